// What a dictation sends to open its speech-to-text session: the organisation and language rules
// and the session address.
#pragma once

#include <string>
#include <string_view>

#include "core/endpoints.hpp"

namespace kivo {

// The "lastActiveOrg" cookie's value when it is usable as the organisation identifier: not empty
// and nothing but ASCII letters, digits and "-"; otherwise empty (the parameter is left out).
std::string organisation_from_cookie(std::string_view cookie);

// The `stt_language` preference when it is one of the accepted speech codes, otherwise "en".
std::string_view speech_language(std::string_view preference);

// wss://<speech host>/api/ws/speech_to_text/voice_stream?<query in the service's fixed order>,
// with "&organization_uuid=" only when `organisation` is not empty.
std::string speech_session_address(const Endpoints& endpoints, std::string_view language,
                                   std::string_view organisation);

}  // namespace kivo
