// Prints what a WebView2 window runs, for the page API's test in Node: reads one JSON request per
// line on standard input and answers each with one JSON string line.
//   {"op": "window", "label": L, "kind": "asset" | "bridge" | "sign-in", "secret": S,
//    "init": [script, ...], "relay": true}
//     -> the script the window registers for its documents ("relay": the program's relay
//        script, for the speech service's origin "https://speech.example", before `init`)
//   {"op": "cookie_calls", "secret": S, "calls": [[id, name], ...]}
//     -> the evaluation that the bridge client's cookie calls become in a bridge window
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/relay_calls.hpp"
#include "platform/windows/webview2_page_text.hpp"

namespace {

using json = nlohmann::json;

std::string window_script(const json& request) {
    kivo::WindowOptions options;
    options.label = request.value("label", "");
    const std::string kind = request.value("kind", "asset");
    options.kind = kind == "bridge"    ? kivo::WindowOptions::Kind::Bridge
                   : kind == "sign-in" ? kivo::WindowOptions::Kind::SignIn
                                       : kivo::WindowOptions::Kind::Asset;
    if (request.value("relay", false)) {
        kivo::Endpoints endpoints;
        endpoints.speech_origin = "https://speech.example";
        options.init_scripts.push_back(kivo::bridge::bridge_script(endpoints));
    }
    for (const auto& s : request.value("init", std::vector<std::string>{}))
        options.init_scripts.push_back(s);
    return kivo::platform::window_script(options, request.value("secret", ""));
}

std::string cookie_calls(const json& request) {
    std::vector<std::string> calls;
    for (const auto& call : request.value("calls", json::array()))
        calls.push_back(kivo::bridge::cookie_call(call.at(0).get<std::uint64_t>(),
                                                  call.at(1).get<std::string>()));
    return kivo::platform::bridge_eval_script(kivo::bridge::calls_script(calls),
                                              request.value("secret", ""));
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const json request = json::parse(line, nullptr, false);
        const std::string op = request.is_object() ? request.value("op", "") : "";
        if (op != "window" && op != "cookie_calls") {
            std::cerr << "page_script_tool: not a request: " << line << "\n";
            return 2;
        }
        std::cout << json(op == "window" ? window_script(request) : cookie_calls(request)).dump()
                  << std::endl;
    }
    return 0;
}
