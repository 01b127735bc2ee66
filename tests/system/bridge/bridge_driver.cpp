// Drives the bridge client of the real application (GTK shell, WebKitGTK bridge pages, start-up
// routine, command router) from a test: one JSON request a line on standard input, one JSON
// answer a line on standard output. The GTK loop runs on the main thread; requests run on a
// worker, as jobs do.
//
// Requests: {"op": "wait_ready"|"reload"|"fetch"|"stream"|"cookie"|"echo"|"navigate"|
//            "bench_frames"|"bench_fetch"|"bench_checks"|"quit",
//            "kind": "claude"|"xai", ...} (see handle() below).
#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/app.hpp"
#include "bridge/bridges.hpp"
#include "core/endpoints.hpp"
#include "dictation/account_check.hpp"
#include "grok/tokens.hpp"
#include "kit/base64.hpp"
#include "kit/clock.hpp"
#include "kit/runtime.hpp"
#include "platform/assets.hpp"
#include "platform/linux/gtk_shell.hpp"

namespace {

using json = nlohmann::json;
using namespace kivo;
using bridge::BridgeKind;

// Flattens a bridge response into short keys: "ct" is the content type and "cf" is cf_mitigated.
json response_json(const bridge::BridgeResponse& r) {
    return {{"status", r.status}, {"ct", r.content_type}, {"cf", r.cf_mitigated}, {"body", r.body}};
}

// CPU seconds used so far by this process and every process below it (the web processes).
double tree_cpu_seconds() {
    // Filled from /proc/<pid>/stat for every process visible at the time of the call.
    std::map<int, std::pair<int, double>> procs;  // pid -> (parent, cpu seconds)
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            // Entries that are not process ids, such as "self", parse to 0 and are skipped.
            int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(in)), {});
            // The command name in parentheses may itself hold spaces or ')', so the fields are
            // read after the last ')'. The +2 skips ") ".
            auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            std::string state;
            int ppid = 0;
            long skip = 0, utime = 0, stime = 0;
            rest >> state >> ppid;
            // In /proc/<pid>/stat, nine fields lie between the parent id and utime and stime, the
            // 14th and 15th fields, given in clock ticks. For example, 250 ticks at 100 ticks a
            // second is 2.5 s.
            for (int i = 0; i < 9; ++i) rest >> skip;
            rest >> utime >> stime;
            procs[pid] = {ppid, (utime + stime) / tick};
        }
        closedir(d);
    }
    double total = 0;
    for (const auto& [pid, info] : procs) {
        // Walks up the parent chain from each process. The walk starts at the process itself, so
        // this process's own time counts too. A chain that leaves the map stops there, and the
        // 64-hop cap ends any walk that loops.
        for (int p = pid, hops = 0; p > 0 && hops < 64; ++hops) {
            if (p == getpid()) {
                total += info.second;
                break;
            }
            auto it = procs.find(p);
            if (it == procs.end()) break;
            p = it->second.first;
        }
    }
    return total;
}

// Runs on the reader thread and blocks until the bridge answers. Any kind other than "xai" falls
// back to Claude.
json handle(App& app, Shell& shell, const json& req) {
    auto& bridges = *app.state()->bridges;
    std::string op = req.value("op", "");
    BridgeKind kind = req.value("kind", "claude") == "xai" ? BridgeKind::Xai : BridgeKind::Claude;
    // Turns fractional seconds into a deadline on the program's clock; for example, 0.5 becomes
    // now plus 500 ms.
    auto deadline_in = [](double seconds) {
        return system_clock().now() +
               std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
    };

    if (op == "wait_ready") return {{"ready", bridges.wait_ready(kind)}};
    if (op == "reload") {
        // Waits after the reload, so the answer is about the reloaded page.
        bridges.reload_page(kind);
        return {{"ready", bridges.wait_ready(kind)}};
    }
    if (op == "navigate") {
        // Navigates the bridge window through the shell directly, without the bridge client
        // knowing.
        shell.navigate(std::string(bridge::window_label(kind)), req.at("url"));
        return {{"ok", true}};
    }
    if (op == "fetch")
        return response_json(bridges.fetch(kind, req.at("url"), req.value("init", json())));
    if (op == "cookie") return {{"value", bridges.read_cookie(kind, req.at("name"))}};
    if (op == "echo") {
        // Opens a socket, sends binary frames, reads until as many messages came back (or 10 s),
        // then drops the socket.
        auto socket = bridges.open_socket(kind, req.at("url"),
                                          req.value("protocols", std::vector<std::string>{}));
        if (!socket) return {{"error", "no socket"}};
        auto frames = req.at("frames");
        for (const auto& f : frames) {
            auto bytes =
                bridge::base64_decode(f.get<std::string>()).value_or(std::vector<std::uint8_t>{});
            socket->send_binary(bytes);
        }
        json events = json::array();
        std::size_t msgs = 0;
        auto deadline = deadline_in(10);
        // Ends after as many messages as frames were sent. Open and close events are recorded but
        // do not count, and a time-out or closed socket ends early with whatever came.
        while (msgs < frames.size()) {
            std::optional<bridge::SocketEvent> e;
            if (socket->recv_until(deadline, e) != RecvStatus::Value) break;
            using T = bridge::SocketEvent::Type;
            if (e->type == T::Open) events.push_back({{"t", "open"}});
            if (e->type == T::Msg) {
                events.push_back({{"t", "msg"}, {"text", e->text}});
                ++msgs;
            }
            if (e->type == T::Close) events.push_back({{"t", "close"}});
        }
        return {{"events", events}, {"id", socket->id()}};
    }
    if (op == "stream") {
        // Reads a streamed fetch; with "abortAfter" n, aborts after n chunks.
        auto stream = bridges.fetch_stream(kind, req.at("url"), req.value("init", json()));
        if (!stream) return {{"error", "no stream"}};
        int abort_after = req.value("abortAfter", -1);
        std::vector<std::uint8_t> bytes;
        int chunks = 0;
        // Stays null unless a Done event arrives before the 20 s deadline.
        json done = nullptr;
        bool aborted = false;
        auto deadline = deadline_in(20);
        for (;;) {
            std::optional<bridge::StreamEvent> e;
            if (stream->events.recv_until(system_clock(), deadline, e) != RecvStatus::Value) break;
            if (e->type == bridge::StreamEvent::Type::Done) {
                done = response_json(e->response);
                // Reading goes on after Done until the channel ends or the deadline passes, so
                // later chunks are still counted.
                continue;
            }
            ++chunks;
            bytes.insert(bytes.end(), e->bytes.begin(), e->bytes.end());
            // The abort fires once, at exactly the n-th chunk; the default -1 never matches.
            // Reading continues after it, so a later Done is still reported.
            if (chunks == abort_after) {
                bridges.abort_stream(*stream);
                aborted = true;
            }
        }
        // Read after the stream has ended, so a test can check that its route was removed.
        auto counts = bridges.route_counts();
        return {{"chunks", chunks},
                {"bytes", bridge::base64_encode(bytes)},
                {"done", done},
                {"aborted", aborted},
                {"stream_routes", counts.streams}};
    }
    if (op == "bench_checks") {
        // Runs each sign-in check `count` times, one after the other; answers each round trip
        // in milliseconds and the statuses of the last ones.
        int count = req.at("count");
        json speech = json::array();
        json voice = json::array();
        // With count 0 the answer has empty arrays and both statuses stay Unknown.
        SignInStatus last_speech = SignInStatus::Unknown;
        SignInStatus last_voice = SignInStatus::Unknown;
        auto ms_since = [](TimePoint t0) {
            return std::chrono::duration<double, std::milli>(system_clock().now() - t0).count();
        };
        for (int i = 0; i < count; ++i) {
            auto t0 = system_clock().now();
            last_speech = check_speech_account(*app.state());
            speech.push_back(ms_since(t0));
            t0 = system_clock().now();
            last_voice = grok::check_voice_sign_in(*app.state());
            voice.push_back(ms_since(t0));
        }
        return {{"speech_ms", speech},
                {"voice_ms", voice},
                {"speech", sign_in_status_name(last_speech)},
                {"voice", sign_in_status_name(last_voice)}};
    }
    if (op == "bench_frames") {
        // Sends `count` binary frames of `size` bytes, one every `interval_ms`, through an echo
        // socket; answers each frame's round trip and the CPU used by the whole process tree.
        auto socket = bridges.open_socket(kind, req.at("url"), {});
        if (!socket) return {{"error", "no socket"}};
        std::optional<bridge::SocketEvent> e;
        // The first event, whatever its type, must come within 10 s before any frame is sent.
        if (socket->recv_until(deadline_in(10), e) != RecvStatus::Value)
            return {{"error", "no open"}};
        int count = req.at("count");
        std::vector<std::uint8_t> frame(req.at("size").get<std::size_t>(), 0x41);
        auto interval = std::chrono::milliseconds(req.value("interval_ms", 0));
        std::vector<TimePoint> sent;
        json latencies = json::array();
        auto wall_start = system_clock().now();
        double cpu_start = tree_cpu_seconds();
        std::size_t received = 0;
        const auto total = static_cast<std::size_t>(count);
        // Scheduling starts at wall_start, so the first frame goes out at once.
        auto next = wall_start;
        while (received < total) {
            // Paced: send on schedule. Unpaced: one round trip at a time.
            bool may_send =
                sent.size() < total &&
                (interval.count() > 0 ? system_clock().now() >= next : sent.size() == received);
            if (may_send) {
                sent.push_back(system_clock().now());
                socket->send_binary(frame);
                // next moves by the schedule, not from the actual send time, so a late send does
                // not shift later ones; a loop that falls behind sends back to back.
                next += interval;
                continue;
            }
            bool more_to_send = sent.size() < total && interval.count() > 0;
            std::optional<bridge::SocketEvent> m;
            // While frames remain to be sent on schedule, waits only until the next send time;
            // otherwise it waits up to 10 s for an echo.
            auto st = socket->recv_until(more_to_send ? next : deadline_in(10), m);
            if (st == RecvStatus::Closed) break;
            if (st == RecvStatus::Timeout) {
                if (more_to_send) continue;
                break;  // an echo never came
            }
            if (m->type != bridge::SocketEvent::Type::Msg) continue;
            // Echoes are matched to sends in order, so the i-th message counts as the echo of the
            // i-th frame.
            auto rtt = system_clock().now() - sent.at(received++);
            latencies.push_back(std::chrono::duration<double, std::micro>(rtt).count());
        }
        double wall = std::chrono::duration<double>(system_clock().now() - wall_start).count();
        double cpu = tree_cpu_seconds() - cpu_start;
        // The tree may use several cores, so this can exceed 100. For example, 0.3 s of CPU over 2
        // s of wall time gives 15.
        return {{"latencies_us", latencies}, {"cpu_percent", wall > 0 ? 100.0 * cpu / wall : 0.0}};
    }
    if (op == "bench_send") {
        // Sends `count` binary frames of `size` bytes, one every `interval_ms`, to a socket that
        // answers nothing (a dictation's audio going up); answers the CPU the whole process tree
        // used from the first frame until one interval after the last.
        auto socket = bridges.open_socket(kind, req.at("url"), {});
        if (!socket) return {{"error", "no socket"}};
        std::optional<bridge::SocketEvent> e;
        if (socket->recv_until(deadline_in(10), e) != RecvStatus::Value)
            return {{"error", "no open"}};
        int count = req.at("count");
        std::vector<std::uint8_t> frame(req.at("size").get<std::size_t>(), 0x41);
        auto interval = std::chrono::milliseconds(req.at("interval_ms").get<int>());
        auto start = system_clock().now();
        double cpu_start = tree_cpu_seconds();
        for (int i = 0; i < count; ++i) {
            // Sleeps until absolute times from start, so a slow send does not push later ones
            // back.
            std::this_thread::sleep_until(start + interval * i);
            socket->send_binary(frame);
        }
        // The measured window ends one interval after the last frame; for example, count 50 at 20
        // ms gives 1 s.
        std::this_thread::sleep_until(start + interval * count);
        double wall = std::chrono::duration<double>(system_clock().now() - start).count();
        double cpu = tree_cpu_seconds() - cpu_start;
        return {{"cpu_percent", wall > 0 ? 100.0 * cpu / wall : 0.0}};
    }
    if (op == "bench_fetch") {
        json latencies = json::array();
        int count = req.at("count");
        for (int i = 0; i < count; ++i) {
            auto t0 = system_clock().now();
            auto r = bridges.fetch(kind, req.at("url"), json());
            // Any status other than 200 ends the run with an error, and the latencies gathered so
            // far are dropped.
            if (r.status != 200) return {{"error", "status " + std::to_string(r.status)}};
            latencies.push_back(
                std::chrono::duration<double, std::micro>(system_clock().now() - t0).count());
        }
        return {{"latencies_us", latencies}};
    }
    return {{"error", "unknown op " + op}};
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // Static so the reader thread's lambda can use app without capturing it. _Exit later skips
    // their destructors, so neither is torn down under that thread.
    static Runtime runtime;
    auto config = platform::GtkShell::default_config({}, embedded::app_icons());
    auto shell = std::make_shared<platform::GtkShell>(std::move(config));
    static App app(shell, system_clock(), runtime);
    shell->set_handlers(app.handlers());
    auto endpoints = load_endpoints();
    if (!endpoints) {
        std::fprintf(stderr, "%s\n", endpoints.error().c_str());
        return 1;
    }
    if (auto r = app.set_up(*endpoints, Prefs{}); !r) {
        std::fprintf(stderr, "set-up failed: %s\n", r.error().c_str());
        return 1;
    }
    std::thread([shell] {
        std::string line;
        while (std::getline(std::cin, line)) {
            // Parses with exceptions off, so a malformed line does not throw here.
            json req = json::parse(line, nullptr, false);
            if (req.value("op", "") == "quit") break;
            json answer = handle(app, *shell, req);
            // One answer per line. The replace handler turns invalid UTF-8 in strings, such as raw
            // bodies, into replacement characters instead of throwing.
            std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
        }
        // Reached on "quit" or at the end of input, and ends the GTK loop that main is running.
        shell->quit(0);
    }).detach();
    int code = shell->run_loop();
    std::fflush(nullptr);
    // _Exit does not flush stdio buffers, hence the fflush before it. It also runs no static
    // destructors or exit handlers while the detached thread may still be running.
    std::_Exit(code);
}
