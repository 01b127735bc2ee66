// Prints what the program sends to the voice service, for checks by an independent JOSE library:
// reads one JSON request per line on standard input and answers one JSON line each.
//   {"op":"token_request"}                               -> the token request's options
//   {"op":"authorized_init","path":P,"token":T,"body":B} -> the options of an authorised POST
// The console origin is the first argument; the proof key is made once per run, as at start-up.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "grok/tokens.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kivo_proof_tool CONSOLE_ORIGIN\n";
        return 2;
    }
    kivo::Endpoints endpoints;
    endpoints.voice_console_origin = argv[1];
    kivo::Runtime runtime(0);
    kivo::AppState state(nullptr, endpoints, kivo::Prefs{}, kivo::system_clock(), runtime);

    std::string line;
    while (std::getline(std::cin, line)) {
        auto request = nlohmann::json::parse(line, nullptr, false);
        nlohmann::json answer;
        if (request.is_object() && request.value("op", "") == "token_request") {
            answer = kivo::grok::token_request_options(state.proof_key);
        } else if (request.is_object() && request.value("op", "") == "authorized_init") {
            std::optional<nlohmann::json> body;
            if (request.contains("body")) body = request["body"];
            answer = kivo::grok::authorized_init(state, request.value("path", ""),
                                                 request.value("token", ""), body);
        } else {
            answer = {{"error", "unknown request"}};
        }
        std::cout << answer.dump() << std::endl;
    }
    return 0;
}
