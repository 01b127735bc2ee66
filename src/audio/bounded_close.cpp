// A close that never blocks its caller beyond a bound.
#include "audio/bounded_close.hpp"

#include <thread>
#include <variant>

#include "kit/debug_log.hpp"
#include "kit/sync.hpp"

namespace kivo::audio {

bool close_within(std::move_only_function<void()> close, Duration bound, Clock& clock) {
    auto [done_tx, done_rx] = make_oneshot<std::monostate>();
    // The close runs on its own thread and signals the oneshot when it returns, so the wait below
    // can give up while the close is still blocked.
    std::thread helper([close = std::move(close), done_tx = std::move(done_tx)]() mutable {
        close();
        done_tx.send(std::monostate{});
    });
    std::optional<std::monostate> done;
    if (done_rx.recv_until(clock, clock.now() + bound, done) == RecvStatus::Timeout) {
        debug_log("audio: a device stream did not close in time; leaving it to close by itself");
        // Detached, the helper keeps running until the close returns; joining instead would block
        // the caller for as long as the close hangs.
        helper.detach();
        return false;
    }
    helper.join();
    return true;
}

}  // namespace kivo::audio
