// The sample types an audio device can deliver or take, and which of them we convert.
#pragma once

#include <string>
#include <string_view>

namespace kivo::audio {

// F32, I16, U16 and I32 are converted; the others are refused.
enum class SampleFormat { F32, I16, U16, I32, I8, I64, U8, U32, U64, F64 };

// Short name of the type: "F32", "I16", "U8", ...
std::string_view short_name(SampleFormat format);

bool is_accepted(SampleFormat format);

// Bytes one sample of the type takes.
std::size_t sample_bytes(SampleFormat format);

// The error text for a refused type: "unsupported sample format U8".
std::string unsupported_format_error(SampleFormat format);

}  // namespace kivo::audio
