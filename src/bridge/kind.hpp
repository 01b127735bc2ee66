// Which hidden bridge page a request goes to, and the fixed names that go with each page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/endpoints.hpp"

namespace kivo::bridge {

enum class BridgeKind { Claude, Xai };

inline constexpr BridgeKind ALL_KINDS[] = {BridgeKind::Claude, BridgeKind::Xai};

constexpr std::string_view window_label(BridgeKind kind) {
    return kind == BridgeKind::Claude ? "bridge-claude" : "bridge-xai";
}

// The page's name in log lines.
constexpr std::string_view log_name(BridgeKind kind) {
    return kind == BridgeKind::Claude ? "Claude" : "Xai";
}

// The calling window's label to the page it is; nothing for every other window.
inline std::optional<BridgeKind> kind_from_label(std::string_view label) {
    if (label == window_label(BridgeKind::Claude)) return BridgeKind::Claude;
    if (label == window_label(BridgeKind::Xai)) return BridgeKind::Xai;
    return std::nullopt;
}

// A small plain-text document on the service's own origin: all the page needs is to be there.
inline std::string start_address(const Endpoints& endpoints, BridgeKind kind) {
    const std::string& origin =
        kind == BridgeKind::Claude ? endpoints.speech_origin : endpoints.voice_console_origin;
    return origin + "/robots.txt";
}

}  // namespace kivo::bridge
