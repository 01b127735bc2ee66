// One instance per session, with real processes under Wine: this test program starts itself again
// as the running Kivo (a child that claims the name and waits in its message loop), then claims
// the name as a second start would: it is secondary, its request reaches the child, which shows
// (here: exits 0). Once the first one has ended, or was killed, the name is free again.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/windows/single_instance.hpp"

namespace kivo {
namespace {

constexpr const char* kAppId = "io.github.kivo.KivoInstanceTest";
constexpr const wchar_t* kReadyEvent = L"Local\\io.github.kivo.KivoInstanceTest.ready";

// The running instance: claims the name, says it is ready, and ends with 0 when asked to show
// itself (3 when not asked within 20 s).
int run_child() {
    auto instance = platform::SingleInstance::claim(kAppId);
    if (!instance || instance->secondary()) return 2;
    bool shown = false;
    instance->on_activate([&] { shown = true; });
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kReadyEvent);
    SetEvent(ready);
    const DWORD end = GetTickCount() + 20000;
    while (!shown && GetTickCount() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    CloseHandle(ready);
    return shown ? 0 : 3;
}

struct Child {
    PROCESS_INFORMATION process{};
    Child() {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --running-instance";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kReadyEvent);
        ResetEvent(ready);
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process))
            WaitForSingleObject(ready, 20000);
        CloseHandle(ready);
    }
    ~Child() {
        if (process.hProcess != nullptr) {
            TerminateProcess(process.hProcess, 9);
            WaitForSingleObject(process.hProcess, 5000);  // the kill completes asynchronously
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }
    DWORD wait_exit() {
        WaitForSingleObject(process.hProcess, 20000);
        DWORD code = 99;
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }
};

TEST(SingleInstance, ASecondStartAsksTheRunningOneToShowItself) {
    Child running;
    ASSERT_NE(running.process.hProcess, nullptr);
    {
        auto second = platform::SingleInstance::claim(kAppId);
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->secondary());
        auto asked = second->activate_running(std::chrono::seconds(5));
        EXPECT_TRUE(asked) << asked.error();
    }
    EXPECT_EQ(running.wait_exit(), 0u);  // it was asked and showed itself

    auto next = platform::SingleInstance::claim(kAppId);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->secondary());
}

TEST(SingleInstance, AKilledInstanceLeavesTheNameFree) {
    {
        Child running;
        ASSERT_NE(running.process.hProcess, nullptr);
        auto second = platform::SingleInstance::claim(kAppId);
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->secondary());
    }  // killed here
    auto next = platform::SingleInstance::claim(kAppId);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->secondary());
}

}  // namespace
}  // namespace kivo

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--running-instance") == 0) return kivo::run_child();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
