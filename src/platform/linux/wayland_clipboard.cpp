#include "platform/linux/wayland_clipboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clipboard_snapshot.hpp"
#include "platform/linux/wayland_connection.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace kivo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Text forms, the preferred first: what we offer and what we read text from.
constexpr std::array<std::string_view, 5> TEXT_TYPES = {"text/plain;charset=utf-8", "UTF8_STRING",
                                                        "text/plain", "STRING", "TEXT"};

// Writes the bytes to a reader's pipe and closes it, off the connection's thread: a reader that
// is slow to read must not hold up the clipboard.
void serve(int fd, std::shared_ptr<const std::vector<ClipboardItem>> items, std::string type) {
    std::thread([fd, items = std::move(items), type = std::move(type)] {
        // A reader may hand over a non-blocking pipe; this thread can afford to wait.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const ClipboardItem* item = nullptr;
        for (const auto& i : *items)
            if (i.target == type) item = &i;
        if (item) {
            const std::uint8_t* p = item->bytes.data();
            std::size_t left = item->bytes.size();
            while (left > 0) {
                const ssize_t n = ::write(fd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                p += n;
                left -= static_cast<std::size_t>(n);
            }
        }
        ::close(fd);
    }).detach();
}

class DataControlClipboard final : public Clipboard {
  public:
    DataControlClipboard(std::unique_ptr<WaylandConnection> connection,
                         std::chrono::milliseconds timeout)
        : connection_(std::move(connection)),
          timeout_(timeout),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        static const zwlr_data_control_device_v1_listener device_listener = {
            &DataControlClipboard::on_data_offer, &DataControlClipboard::on_selection,
            &DataControlClipboard::on_finished, &DataControlClipboard::on_primary_selection};
        device_ = zwlr_data_control_manager_v1_get_data_device(connection_->data_control(),
                                                               connection_->seat());
        zwlr_data_control_device_v1_add_listener(device_, &device_listener, this);
        // The current selection arrives now, before any request can ask for it.
        (void)connection_->roundtrip();
        thread_ = std::thread([this] { loop(); });
    }

    ~DataControlClipboard() override {
        stopping_ = true;
        wake();
        if (thread_.joinable()) thread_.join();
        for (auto& [source, items] : sources_) zwlr_data_control_source_v1_destroy(source);
        for (auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
        if (device_) zwlr_data_control_device_v1_destroy(device_);
        (void)connection_->roundtrip();
        if (wake_ >= 0) ::close(wake_);
    }

    std::expected<std::string, std::string> get_text() override {
        return call<std::string>([this] { return read_text(); });
    }

    std::expected<void, std::string> set_text(std::string_view text) override {
        text_fetched_ = false;
        return call<void>([this, items = text_items(text)]() mutable {
            auto r = offer(std::move(items));
            text_source_ = last_source_;
            return r;
        });
    }

    bool text_fetched() override { return text_fetched_; }

    // A background client cannot tell which window has the focus on Wayland: the copy chord
    // is the way.
    std::expected<std::string, std::string> focused_selection() override {
        return std::unexpected(std::string("no focused window's selection on Wayland"));
    }

    std::expected<void, std::string> clear() override {
        return call<void>([this]() -> std::expected<void, std::string> {
            zwlr_data_control_device_v1_set_selection(device_, nullptr);
            return connection_->roundtrip();
        });
    }

    std::expected<ClipboardSnapshot, std::string> snapshot() override {
        return call<ClipboardSnapshot>([this]() -> std::expected<ClipboardSnapshot, std::string> {
            ClipboardSnapshot snap;
            if (auto r = connection_->roundtrip(); !r) return std::unexpected(r.error());
            if (!selection_) return snap;
            const auto deadline = Clock::now() + timeout_;
            SnapshotBuilder builder(offers_[selection_]);
            for (const auto& type : builder.wanted()) {
                if (builder.complete() || !selection_) break;
                auto bytes = receive(selection_, type, deadline);
                if (bytes)
                    builder.add(type, ClipboardItem{type, type, 8, std::move(*bytes)});
                else
                    builder.add(type, std::unexpected(bytes.error()));
            }
            if (builder.too_large()) {
                if (auto text = read_text()) snap.text = std::move(*text);
                snap.complete = false;
                return snap;
            }
            return builder.take_snapshot();
        });
    }

    std::expected<void, std::string> restore(ClipboardSnapshot snapshot) override {
        return call<void>(
            [this, snapshot = std::move(snapshot)]() mutable -> std::expected<void, std::string> {
                if (!snapshot.items.empty()) return offer(std::move(snapshot.items));
                if (snapshot.text) return offer(text_items(*snapshot.text));
                zwlr_data_control_device_v1_set_selection(device_, nullptr);
                return connection_->roundtrip();
            });
    }

  private:
    static std::vector<ClipboardItem> text_items(std::string_view text) {
        std::vector<ClipboardItem> items;
        for (auto type : TEXT_TYPES)
            items.push_back({std::string(type), std::string(type), 8,
                             std::vector<std::uint8_t>(text.begin(), text.end())});
        return items;
    }

    // Runs `work` on the connection's thread and waits for it, at most the answer time.
    template <typename T>
    std::expected<T, std::string> call(std::function<std::expected<T, std::string>()> work) {
        if (lost_ || stopping_) return std::unexpected(std::string("lost the Wayland connection"));
        auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
        auto future = promise->get_future();
        auto abandoned = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back([promise, abandoned, work = std::move(work)] {
                if (*abandoned) return;
                promise->set_value(work());
            });
        }
        wake();
        if (future.wait_for(timeout_ + std::chrono::seconds(1)) != std::future_status::ready) {
            *abandoned = true;
            return std::unexpected(std::string("the clipboard did not answer in time"));
        }
        try {
            return future.get();
        } catch (const std::future_error&) {
            // The thread ended with the task unrun: the connection is gone.
            return std::unexpected(std::string("lost the Wayland connection"));
        }
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

    void loop() {
        wl_display* display = connection_->display();
        while (!stopping_ && !lost_) {
            run_tasks();
            if (stopping_) break;
            wl_display_flush(display);
            pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[0].revents & (POLLERR | POLLHUP)) lost_ = true;
            if ((fds[0].revents & POLLIN) && wl_display_dispatch(display) < 0) lost_ = true;
            if (fds[1].revents & POLLIN) {
                std::uint64_t n = 0;
                [[maybe_unused]] auto r = ::read(wake_, &n, sizeof n);
            }
        }
        // Callers still waiting learn at once that nothing will answer.
        std::lock_guard lock(mutex_);
        tasks_.clear();
    }

    void run_tasks() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::expected<void, std::string> offer(std::vector<ClipboardItem> items) {
        static const zwlr_data_control_source_v1_listener source_listener = {
            &DataControlClipboard::on_send, &DataControlClipboard::on_cancelled};
        zwlr_data_control_source_v1* source =
            zwlr_data_control_manager_v1_create_data_source(connection_->data_control());
        for (const auto& item : items)
            zwlr_data_control_source_v1_offer(source, item.target.c_str());
        zwlr_data_control_source_v1_add_listener(source, &source_listener, this);
        sources_[source] = std::make_shared<const std::vector<ClipboardItem>>(std::move(items));
        last_source_ = source;
        zwlr_data_control_device_v1_set_selection(device_, source);
        return connection_->roundtrip();
    }

    std::expected<std::string, std::string> read_text() {
        // Catch up with the compositor first: another program may just have set the selection.
        if (auto r = connection_->roundtrip(); !r) return std::unexpected(r.error());
        if (!selection_) return std::unexpected(std::string("the clipboard is empty"));
        const auto& types = offers_[selection_];
        for (auto wanted : TEXT_TYPES) {
            if (std::find(types.begin(), types.end(), wanted) == types.end()) continue;
            auto bytes = receive(selection_, std::string(wanted), Clock::now() + timeout_);
            if (!bytes) return std::unexpected(bytes.error());
            return std::string(bytes->begin(), bytes->end());
        }
        return std::unexpected(std::string("the clipboard holds no text"));
    }

    // Asks the offer's owner for one form and reads it to its end, serving the connection
    // meanwhile (the owner may be this very program).
    std::expected<std::vector<std::uint8_t>, std::string> receive(zwlr_data_control_offer_v1* offer,
                                                                  const std::string& type,
                                                                  Clock::time_point deadline) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return std::unexpected(std::string("cannot make a pipe"));
        // Only our end waits in poll: the owner writes its end as it likes, blocking or not.
        ::fcntl(pipe_fds[0], F_SETFL, ::fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
        zwlr_data_control_offer_v1_receive(offer, type.c_str(), pipe_fds[1]);
        ::close(pipe_fds[1]);
        wl_display* display = connection_->display();
        wl_display_flush(display);
        std::vector<std::uint8_t> bytes;
        std::array<std::uint8_t, 65536> buffer;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                ::close(pipe_fds[0]);
                return std::unexpected("no answer for " + type);
            }
            pollfd fds[2] = {{pipe_fds[0], POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
            if ((fds[1].revents & POLLIN) && wl_display_dispatch(display) < 0) {
                lost_ = true;
                break;
            }
            wl_display_flush(display);
            if (fds[0].revents == 0) continue;
            const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
            if (n > 0) {
                bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
                if (bytes.size() > CLIPBOARD_SNAPSHOT_MAX_BYTES) break;
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            ::close(pipe_fds[0]);
            if (n < 0) return std::unexpected("cannot read " + type);
            return bytes;
        }
        ::close(pipe_fds[0]);
        if (bytes.size() > CLIPBOARD_SNAPSHOT_MAX_BYTES) return bytes;  // the builder refuses it
        return std::unexpected("lost the Wayland connection while reading " + type);
    }

    void replace_offer(zwlr_data_control_offer_v1*& slot, zwlr_data_control_offer_v1* offer) {
        if (slot && slot != offer && slot != selection_other(slot)) {
            offers_.erase(slot);
            zwlr_data_control_offer_v1_destroy(slot);
        }
        slot = offer;
    }
    // The other selection's offer, when both name the same one.
    zwlr_data_control_offer_v1* selection_other(zwlr_data_control_offer_v1* slot) const {
        return slot == selection_ ? primary_ : selection_;
    }

    static void on_data_offer(void* data, zwlr_data_control_device_v1*,
                              zwlr_data_control_offer_v1* offer) {
        static const zwlr_data_control_offer_v1_listener offer_listener = {
            &DataControlClipboard::on_offer_type};
        auto* self = static_cast<DataControlClipboard*>(data);
        self->offers_[offer];
        zwlr_data_control_offer_v1_add_listener(offer, &offer_listener, self);
    }
    static void on_offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        auto& types = static_cast<DataControlClipboard*>(data)->offers_[offer];
        if (std::find(types.begin(), types.end(), type) == types.end()) types.emplace_back(type);
    }
    static void on_selection(void* data, zwlr_data_control_device_v1*,
                             zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<DataControlClipboard*>(data);
        self->replace_offer(self->selection_, offer);
    }
    static void on_primary_selection(void* data, zwlr_data_control_device_v1*,
                                     zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<DataControlClipboard*>(data);
        self->replace_offer(self->primary_, offer);
    }
    static void on_finished(void* data, zwlr_data_control_device_v1*) {
        static_cast<DataControlClipboard*>(data)->lost_ = true;
    }
    static void on_send(void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
        auto* self = static_cast<DataControlClipboard*>(data);
        auto it = self->sources_.find(source);
        if (it == self->sources_.end()) {
            ::close(fd);
            return;
        }
        if (source == self->text_source_) self->text_fetched_ = true;
        serve(fd, it->second, type);
    }
    static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
        auto* self = static_cast<DataControlClipboard*>(data);
        self->sources_.erase(source);
        zwlr_data_control_source_v1_destroy(source);
    }

    std::unique_ptr<WaylandConnection> connection_;
    std::chrono::milliseconds timeout_;
    int wake_;
    zwlr_data_control_device_v1* device_ = nullptr;
    // Every live offer with its forms; the clipboard's and the primary selection's current ones.
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
    zwlr_data_control_offer_v1* selection_ = nullptr;
    zwlr_data_control_offer_v1* primary_ = nullptr;
    // What we offer, per source still in place.
    std::map<zwlr_data_control_source_v1*, std::shared_ptr<const std::vector<ClipboardItem>>>
        sources_;

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::atomic<bool> stopping_ = false;
    // The source of our last set_text, and whether another program has asked it for its text.
    zwlr_data_control_source_v1* last_source_ = nullptr;  // on the connection's thread
    std::atomic<zwlr_data_control_source_v1*> text_source_ = nullptr;
    std::atomic<bool> text_fetched_ = false;
    std::atomic<bool> lost_ = false;
    std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<Clipboard>, std::string> make_data_control_clipboard(
    std::chrono::milliseconds answer_timeout) {
    auto connection = WaylandConnection::connect();
    if (!connection) return std::unexpected(connection.error());
    if (!(*connection)->seat()) return std::unexpected(std::string("the compositor has no seat"));
    if (!(*connection)->data_control())
        return std::unexpected(std::string("the compositor offers no data control"));
    return std::make_unique<DataControlClipboard>(std::move(*connection), answer_timeout);
}

}  // namespace kivo::platform
