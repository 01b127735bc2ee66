/*
 * Turns one relay event, a JSON object whose `t` names its kind, into a RelayEvent. The field
 * readers return a fallback instead of throwing when a member is missing or has the wrong type.
 * decode_event reads the id before anything else, so an event of unknown kind still keeps its id,
 * and then it fills only the fields that the named kind carries.
 */
#include "bridge/events.hpp"

#include "kit/base64.hpp"

namespace kivo::bridge {

namespace {

using json = nlohmann::json;

// Returns null for a non-object event as well as for a missing member, so each caller tests a
// single pointer instead of checking the JSON type itself.
const json* member(const json& ev, const char* name) {
    if (!ev.is_object()) return nullptr;
    auto it = ev.find(name);
    return it == ev.end() ? nullptr : &*it;
}

std::string string_or_empty(const json& ev, const char* name) {
    const json* m = member(ev, name);
    return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

// A negative integer, a float and a string all give 0. For example, an id of -5 becomes 0.
std::uint64_t unsigned_or_zero(const json& ev, const char* name) {
    const json* m = member(ev, name);
    if (m == nullptr || !m->is_number_integer()) return 0;
    // Parsed JSON gives non-negative integers as unsigned; values built in code may be signed.
    if (m->is_number_unsigned()) return m->get<std::uint64_t>();
    auto v = m->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

}  // namespace

RelayEvent decode_event(const json& ev) {
    RelayEvent out;
    out.id = unsigned_or_zero(ev, "id");
    const json* t = member(ev, "t");
    // Without a usable string `t`, the event stays Other, although its id has already been set.
    if (t == nullptr || !t->is_string()) return out;
    const auto& name = t->get_ref<const std::string&>();
    if (name == "ready") {
        out.type = RelayEvent::Type::Ready;
    } else if (name == "ws-open") {
        out.type = RelayEvent::Type::WsOpen;
    } else if (name == "ws-msg") {
        out.type = RelayEvent::Type::WsMsg;
        out.text = string_or_empty(ev, "text");
    } else if (name == "ws-close") {
        out.type = RelayEvent::Type::WsClose;
    } else if (name == "fetch-done") {
        out.type = RelayEvent::Type::FetchDone;
        // The cast keeps only the low 16 bits, so a status of 70000 becomes 4464.
        out.response.status = static_cast<std::uint16_t>(unsigned_or_zero(ev, "status"));
        out.response.content_type = string_or_empty(ev, "ct");
        const json* cf = member(ev, "cf");
        // Only a JSON true sets the flag; the string "true" or the number 1 leaves it false.
        out.response.cf_mitigated = cf != nullptr && cf->is_boolean() && cf->get<bool>();
        out.response.body = string_or_empty(ev, "body");
    } else if (name == "fetch-chunk") {
        const json* b64 = member(ev, "b64");
        auto bytes = b64 != nullptr && b64->is_string()
                         ? base64_decode(b64->get_ref<const std::string&>())
                         : std::nullopt;
        // A missing `b64`, one that is not a string, and one that fails to decode all give
        // BadChunk rather than an empty chunk.
        if (bytes) {
            out.type = RelayEvent::Type::FetchChunk;
            out.bytes = std::move(*bytes);
        } else {
            out.type = RelayEvent::Type::BadChunk;
        }
    }
    return out;
}

}  // namespace kivo::bridge
