// The copy_text page command through the router, wired to the clipboard the way start-up wires it:
// the answer comes back later, from a blocking worker.
#include <gtest/gtest.h>

#include <future>

#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "insertion/text_io.hpp"
#include "support/desktop_fakes.hpp"
#include "support/manual_clock.hpp"

namespace kivo {
namespace {

// The router receives a copy_text command from the hud page and hands it to the hook, which
// answers later from a TextIo worker, so every check waits on a promise.
TEST(CopyTextCommand, WritesTheClipboardAndAnswersNullOrTheError) {
    test::ManualClock clock;
    Runtime runtime(1);
    test::FakeDesktop desktop(clock);
    TextIo io(clock, runtime, desktop.clipboard_factory(), desktop.key_factory());
    AppState state(nullptr, Endpoints{}, Prefs{}, clock, runtime);
    // The hook forwards the text and the reply callback untouched to copy_text_command, as
    // start-up wires it.
    state.hooks.copy_text = [&io](const std::string& text, auto reply) {
        io.copy_text_command(text, std::move(reply));
    };
    // Blocks on the future until the worker replies, then renders success as the JSON dump (null
    // here) and failure as its message after "error: ".
    auto call = [&](nlohmann::json args) {
        std::promise<CommandResult> answer;
        route_command(state, {"hud", "kivo://app/hud.html", "copy_text", std::move(args)},
                      [&](CommandResult r) { answer.set_value(std::move(r)); });
        auto r = answer.get_future().get();
        return r ? r->dump() : "error: " + r.error();
    };

    EXPECT_EQ(call({{"text", "Xin chào ✓"}}), "null");
    EXPECT_EQ(desktop.clipboard_now(), "Xin chào ✓");

    // With the write refused, the library's message reaches the page and the earlier text stays on
    // the clipboard.
    desktop.failures["set"] = "selection refused";
    EXPECT_EQ(call({{"text", "again"}}), "error: selection refused");
    // A number for `text` fails argument checking with the router's own message, before anything
    // is written.
    EXPECT_EQ(call({{"text", 5}}), "error: invalid args `text` for command `copy_text`");
    EXPECT_EQ(desktop.clipboard_now(), "Xin chào ✓");
}

}  // namespace
}  // namespace kivo
