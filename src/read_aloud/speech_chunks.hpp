// Cutting a text to be read aloud into chunks for speech synthesis: a short first chunk so that
// speech starts soon, longer ones after it, cut at sentence ends or spaces where possible.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::read_aloud {

inline constexpr std::size_t kMaxSpeechLength = 15000;  // code points read at most
inline constexpr std::size_t kFirstChunkLimit = 240;
inline constexpr std::size_t kChunkLimit = 1600;

// Carriage returns removed, lines trimmed, blank lines dropped, at most kMaxSpeechLength code
// points, then cut into trimmed non-empty chunks.
std::vector<std::string> split_for_speech(std::string_view text);

}  // namespace kivo::read_aloud
