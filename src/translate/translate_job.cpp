// The translate job: capture, checks, the realtime conversation batch by batch, the card and the
// clipboard.
#include "translate/translate_job.hpp"

#include <expected>
#include <optional>

#include "core/app_state.hpp"
#include "grok/realtime.hpp"
#include "hud/hud.hpp"
#include "insertion/text_io.hpp"
#include "kit/debug_log.hpp"
#include "kit/utf8.hpp"
#include "translate/instructions.hpp"
#include "translate/target.hpp"
#include "translate/translation_run.hpp"

namespace kivo::translate {
namespace {

using grok::VoiceError;

void show_error(AppState& state, std::uint64_t generation, VoiceError error) {
    const std::string& domain = state.endpoints.voice_domain;
    std::string note;
    switch (error) {
        case VoiceError::SignedOut:
            note = "Chưa đăng nhập Grok (" + domain + "): mở Cài đặt từ khay hệ thống";
            break;
        case VoiceError::Unreachable:
            note = "Không kết nối được " + domain;
            break;
        case VoiceError::RateLimited:
            note = "Grok đang giới hạn lượt dùng, thử lại sau ít phút";
            break;
        case VoiceError::NoAnswer:
            note = "Grok không trả lời được";
            break;
    }
    show_hud_while_current(state, generation, "error", "Không dịch được", note);
}

bool is_current(const AppState& state, std::uint64_t generation) {
    return state.stop_gen.get() == generation;
}

// Every batch in order over one session, replaced by a fresh one once it is too old for the
// next message. A failure anywhere ends the whole translation. Esc or a newer job stops it at
// once: the session is closed in the middle of its answer and no later batch is sent, so the
// service does not go on working (and counting) for a result nobody will see.
std::expected<std::string, VoiceError> translate_batches(AppState& state, TranslationRun& run,
                                                         const std::string& instructions,
                                                         const std::string& label,
                                                         std::uint64_t generation) {
    WatchChangedFrom<std::uint64_t> stop(state.stop_gen, generation);
    auto session = grok::open_realtime_session(state, instructions, &stop);
    if (!session) return std::unexpected(session.error());
    const std::string note = label + std::string(NOTE_TRANSLATING);

    for (std::size_t batch = 0; batch < run.batch_count(); ++batch) {
        if (!grok::session_reusable(*session, state.clock.now())) {
            grok::close_realtime_session(*session);
            session = grok::open_realtime_session(state, instructions, &stop);
            if (!session) return std::unexpected(session.error());
        }
        auto sink = [&](const std::string& partial) {
            if (auto shown =
                    run.progress(batch, partial, state.clock.now(), is_current(state, generation)))
                show_hud_while_current(state, generation, "card", *shown, note);
        };
        auto answer = grok::exchange_message(*session, run.message(batch), sink);
        if (!answer) return std::unexpected(answer.error());
        run.merge(batch, *answer);
    }
    grok::close_realtime_session(*session);
    return run.result();
}

}  // namespace

std::string translation_label(std::string_view native_name) {
    return "Dịch sang " + std::string(native_name);
}

void run_translate_job(AppState& state, TextIo& text, std::uint64_t generation) {
    const std::string selection = text.capture_selection();
    if (trim_white_space(selection).empty()) {
        show_hud_while_current(state, generation, "error", "Chưa bôi đen chữ nào",
                               "Bôi đen một đoạn rồi chạm đôi Ctrl trái");
        return;
    }
    if (code_points(selection) > MAX_SELECTION_CHARS) {
        show_hud_while_current(state, generation, "error", "Đoạn bôi đen quá dài",
                               "Tối đa 15.000 ký tự mỗi lần dịch");
        return;
    }

    const Language& target = resolve_target(state.prefs().translate_target, selection);
    const std::string label = translation_label(target.native_name);
    show_hud_while_current(state, generation, "card", "", label + std::string(NOTE_TRANSLATING));

    TranslationRun run(selection, state.clock.now());
    const std::string instructions = build_instructions(target, run.style());
    auto result = translate_batches(state, run, instructions, label, generation);

    // Esc or a newer job: this one's result goes nowhere.
    if (!is_current(state, generation)) {
        debug_log("translation discarded");
        return;
    }
    if (!result) {
        if (result.error() == VoiceError::SignedOut) {
            state.set_grok_status(SignInStatus::Out);
            push_state(state);
        }
        show_error(state, generation, result.error());
        return;
    }
    if (auto copied = text.set_clipboard_text(*result); copied) {
        show_hud_while_current(state, generation, "card", *result,
                               label + std::string(NOTE_COPIED));
    } else {
        debug_log("translation not copied: " + copied.error());
        show_hud_while_current(state, generation, "card", *result, label);
    }
}

}  // namespace kivo::translate
