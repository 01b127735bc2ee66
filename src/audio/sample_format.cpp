// Names and sizes of the device sample types.
#include "audio/sample_format.hpp"

namespace kivo::audio {

// Each enumerator maps to its own name.
std::string_view short_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32:
            return "F32";
        case SampleFormat::I16:
            return "I16";
        case SampleFormat::U16:
            return "U16";
        case SampleFormat::I32:
            return "I32";
        case SampleFormat::I8:
            return "I8";
        case SampleFormat::I64:
            return "I64";
        case SampleFormat::U8:
            return "U8";
        case SampleFormat::U32:
            return "U32";
        case SampleFormat::U64:
            return "U64";
        case SampleFormat::F64:
            return "F64";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to SampleFormat.
    return "?";
}

// These four are exactly the types downmix and write_frames convert; every other type returns 0
// samples or writes nothing, so streams must be refused before they open.
bool is_accepted(SampleFormat format) {
    return format == SampleFormat::F32 || format == SampleFormat::I16 ||
           format == SampleFormat::U16 || format == SampleFormat::I32;
}

// Integer and float types of the same width share a size: U32 and F32 are both 4.
std::size_t sample_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8:
            return 1;
        case SampleFormat::I16:
        case SampleFormat::U16:
            return 2;
        case SampleFormat::F32:
        case SampleFormat::I32:
        case SampleFormat::U32:
            return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64:
            return 8;
    }
    // A value outside the enumerators counts as one byte.
    return 1;
}

// A value outside the enumerators gives "unsupported sample format ?".
std::string unsupported_format_error(SampleFormat format) {
    return "unsupported sample format " + std::string(short_name(format));
}

}  // namespace kivo::audio
