// The application state as the service clients and the jobs see it in unit tests: a fake shell,
// a manual clock, a runtime and the bridge client start-up makes, for a test's endpoints.
#pragma once

#include <cstddef>
#include <memory>

#include "bridge/bridges.hpp"
#include "core/app_state.hpp"
#include "support/fake_shell.hpp"
#include "support/manual_clock.hpp"

namespace kivo::test {

struct ServiceState {
    explicit ServiceState(const Endpoints& endpoints, std::size_t blocking_workers = 1)
        : runtime(blocking_workers),
          state(shell, endpoints, Prefs{}, clock, runtime,
                std::make_shared<bridge::Bridges>(shell, endpoints, clock)) {}

    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    ManualClock clock;
    Runtime runtime;
    AppState state;
};

}  // namespace kivo::test
