// Speech synthesis through the voice service's bridge page: the chunks of a text are requested one
// after another as streamed POSTs of "/v1/tts", and every block of 24 kHz mono 16-bit PCM goes to
// the sink the moment it arrives, unchanged, so playback can start while the first chunk is still
// being made.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "grok/tokens.hpp"
#include "kit/sync.hpp"

namespace kivo::grok {

inline constexpr std::string_view TTS_PATH = "/v1/tts";

// A stream that delivers nothing for this long is given up as Unreachable: a bridge page that was
// reloaded or closed never ends its streams, and the listener would otherwise wait for ever.
inline constexpr Duration TTS_STALL_LIMIT = std::chrono::seconds(20);

// One block of PCM as the service streamed it (any length, odd ones included).
using PcmBlock = std::vector<std::uint8_t>;

// The request body of one chunk. Only the first chunk of a reading asks for the lowest latency.
nlohmann::json speech_request_body(std::string_view chunk, std::string_view voice, bool first);

// Requests the chunks strictly one after another (the next only after the previous stream's final
// answer) and forwards each audio block to `sink` as it arrives. A 401, or a stream that ends
// without its final answer, is retried once with a newly requested token. Ends with success after
// the last chunk, or as soon as the listener stopped: `stop` became ready (the moment it does,
// even while the service is silent) or the sink's receiver is gone (at the next block). Then the
// stream being read is aborted and no further chunk is requested. Otherwise it ends with the
// first failure. The sink is dropped on return, which its receiver sees as the end of the audio.
std::expected<void, VoiceError> synthesize_speech(AppState& state,
                                                  const std::vector<std::string>& chunks,
                                                  const std::string& voice, Sender<PcmBlock> sink,
                                                  Waitable* stop = nullptr);

}  // namespace kivo::grok
