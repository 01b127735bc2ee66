// The failure kinds of the voice service's operations.
#pragma once

namespace kivo::grok {

// The failures of every voice-service operation; the codes are fixed.
enum class VoiceError { SignedOut = 0, Unreachable = 1, RateLimited = 2, NoAnswer = 3 };
// Why no access token: the service says the user is signed out, or anything else.
enum class TokenError { SignedOut, Failed };

}  // namespace kivo::grok
