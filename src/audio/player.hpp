// Playback of a stream of 24 kHz mono 16-bit PCM chunks on the default output device, with an
// end-of-input marker and a one-time notice once everything has been handed to the device.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "audio/audio_host.hpp"
#include "audio/playback_pipeline.hpp"
#include "kit/sync.hpp"

namespace kivo::audio {

// One player. Dropping it stops playback at once: the player thread closes the stream, queued
// audio is discarded and `drained` never fires. Dropping does not wait for the stream to close.
class PlayerHandle {
  public:
    PlayerHandle(PlayerHandle&&) noexcept = default;
    PlayerHandle& operator=(PlayerHandle&& other) noexcept;
    ~PlayerHandle();

  private:
    friend std::expected<PlayerHandle, std::string> start_player(AudioHost&, Clock&);
    friend void push_pcm(PlayerHandle&, std::span<const std::uint8_t>);
    friend void finish(PlayerHandle&);
    friend OneShotReceiver<std::monostate>& drained(PlayerHandle&);
    friend OneShotReceiver<std::string>& failed(PlayerHandle&);
    PlayerHandle(OneShotReceiver<std::monostate> drained, OneShotReceiver<std::string> failed,
                 OneShotSender<std::monostate> stop, std::shared_ptr<PlayerShared> shared);

    OneShotReceiver<std::monostate> drained_;
    OneShotReceiver<std::string> failed_;
    OneShotSender<std::monostate> stop_;
    std::shared_ptr<PlayerShared> shared_;
};

// Opens the default output device on a new player thread and waits until it plays, at most 3 s.
// `clock` times the start and the stall watch.
// Fails with "no output device", "unsupported sample format X", "player thread ended", "player
// thread did not start" or the library's text.
// The host and the clock must outlive the player thread (the program's own host and clock do).
std::expected<PlayerHandle, std::string> start_player(AudioHost& host,
                                                      Clock& clock = system_clock());

// Queues one chunk of PCM (any length; a byte left over joins the next chunk). Converts it before
// taking the lock the device callback needs, which it holds only for the hand-over. Never fails.
void push_pcm(PlayerHandle& handle, std::span<const std::uint8_t> chunk);

// Marks the end of input: `drained` fires once the queue has been played out.
void finish(PlayerHandle& handle);

// Ready once everything queued before `finish` has been handed to the device; wait on it with
// wait_any or recv.
OneShotReceiver<std::monostate>& drained(PlayerHandle& handle);

// Ready once the playing stream has failed by itself (the sound server went away, or the stream
// stopped calling back for longer than its stall bound), with the reason; a player thread that
// ended without one counts as failed too. `drained` never fires after that.
OneShotReceiver<std::string>& failed(PlayerHandle& handle);

}  // namespace kivo::audio
