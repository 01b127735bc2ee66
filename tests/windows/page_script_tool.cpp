// Prints the script a WebView2 window registers for its documents, for the page API's test in
// Node: reads one JSON request per line on standard input,
//   {"label": L, "kind": "asset" | "bridge" | "sign-in", "secret": S, "init": [script, ...]}
// and answers each with the script as one JSON string line.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/windows/webview2_page_text.hpp"

int main() {
    using json = nlohmann::json;
    std::string line;
    while (std::getline(std::cin, line)) {
        const json request = json::parse(line, nullptr, false);
        if (!request.is_object()) {
            std::cerr << "page_script_tool: not a request: " << line << "\n";
            return 2;
        }
        kivo::WindowOptions options;
        options.label = request.value("label", "");
        const std::string kind = request.value("kind", "asset");
        options.kind = kind == "bridge"    ? kivo::WindowOptions::Kind::Bridge
                       : kind == "sign-in" ? kivo::WindowOptions::Kind::SignIn
                                           : kivo::WindowOptions::Kind::Asset;
        options.init_scripts = request.value("init", std::vector<std::string>{});
        std::cout
            << json(kivo::platform::window_script(options, request.value("secret", ""))).dump()
            << std::endl;
    }
    return 0;
}
