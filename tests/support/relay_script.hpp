// Reads an evaluated relay script as the page would run it: one call, or several queued calls
// that the bridge client sent in one evaluation. Fakes of the bridge page answer call by call, so
// two threads whose calls happened to share an evaluation are both answered.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/relay_calls.hpp"

namespace kivo::test {

// Each call of `script` in order, written as a single-call script (CALL_PREFIX + call); a script
// that is no relay call comes back whole.
inline std::vector<std::string> relay_calls(std::string_view script) {
    constexpr std::string_view line_head = "try { k.";
    constexpr std::string_view line_tail = "; } catch (e) {}";
    if (!script.starts_with("(function (k) {")) return {std::string(script)};
    std::vector<std::string> calls;
    // Arguments are JSON literals, whose strings never hold a raw line break.
    for (std::size_t at = 0; at < script.size();) {
        std::size_t end = script.find('\n', at);
        if (end == std::string_view::npos) end = script.size();
        std::string_view line = script.substr(at, end - at);
        if (line.starts_with(line_head) && line.ends_with(line_tail)) {
            line.remove_prefix(line_head.size());
            line.remove_suffix(line_tail.size());
            calls.push_back(std::string(bridge::CALL_PREFIX) + std::string(line));
        }
        at = end + 1;
    }
    return calls;
}

// An eval hook that hands `per_call` one call at a time.
inline std::function<void(const std::string&, const std::string&)> per_relay_call(
    std::function<void(const std::string& label, const std::string& call)> per_call) {
    return [per_call = std::move(per_call)](const std::string& label, const std::string& script) {
        for (const auto& call : relay_calls(script)) per_call(label, call);
    };
}

}  // namespace kivo::test
