// The start-up sign-in job's fixture: the application state on a fake shell and a fake relay page,
// with a data folder of the test's own for the import file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/session_import.hpp"
#include "bridge/bridges.hpp"
#include "support/fake_relay.hpp"
#include "support/service_state.hpp"
#include "support/temp_dir.hpp"

namespace kivo {

using Calls = std::vector<std::string>;

inline Endpoints test_endpoints() {
    Endpoints e;
    e.speech_origin = "https://speech.localhost:9001";
    e.voice_console_origin = "https://console.voice.localhost:9002";
    e.voice_accounts_origin = "https://accounts.voice.localhost:9002";
    e.voice_api_host = "api.voice.localhost:9002";
    e.voice_domain = "voice.localhost";
    return e;
}

class StartUpTest : public ::testing::Test, protected test::ServiceState {
  protected:
    StartUpTest() : ServiceState(test_endpoints()) {
        std::filesystem::create_directories(dir.path() / "kivo");
        relay.ready_both();
        shell->add_window("main", "kivo://app/index.html");
        shell->clear_calls();
    }
    std::filesystem::path import_file() const {
        return dir.path() / "kivo" / "import-session.json";
    }
    void write_import(const std::string& text) { std::ofstream(import_file()) << text; }
    // The cookies stored, as "name domain expires".
    Calls stored() const {
        Calls out;
        for (const auto& c : shell->calls("set_cookie"))
            out.push_back(c.args["name"].get<std::string>() + " " +
                          c.args["domain"].get<std::string>() + " " + c.args["expires"].dump());
        return out;
    }
    // Runs `fn` with the debug log on and returns what it wrote.
    template <class F>
    std::string logged(F&& fn) {
        test::ScopedEnv debug("KIVO_DEBUG", "1");  // Windows has no empty variables
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    }

    test::TempDir dir;
    test::ScopedEnv config{"XDG_CONFIG_HOME", dir.path().c_str()};
    test::FakeRelay relay{*shell, *state.bridges};
};

}  // namespace kivo
