// The address a WebKit navigation goes to, for the policies that keep windows where they belong.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace kivo::platform {

// The target of a navigation or new-window decision; nothing for any other decision (responses).
inline std::optional<std::string> navigation_target(WebKitPolicyDecision* decision,
                                                    WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return std::nullopt;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return std::string(uri ? uri : "");
}

}  // namespace kivo::platform
