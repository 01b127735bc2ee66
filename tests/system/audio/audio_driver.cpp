// Test driver for the audio system tests: runs a real capture or player on the default devices
// of whatever PulseAudio server the environment points at, and reports what happened.
//
//   audio_driver capture OUT_DIR       then commands on stdin: "finish", "drop",
//                                      "finish-after-frame MS" (finish MS after the next frame),
//                                      "wait-failure S" (wait up to S seconds for the capture to
//                                      fail by itself, report it, then drop it)
//   audio_driver play PCM_FILE         push 24 kHz PCM in odd chunks, finish, wait for drained
//   audio_driver play-again PCM_FILE   play it, print "played", wait for a line on stdin, play it
//                                      again with the same host
//   audio_driver play-drop PCM_FILE MS push it all, drop the player after MS
//
// Results are "key=value" lines on stdout; OUT_DIR gets capture.raw (every frame in order) and
// frames.txt ("bytes ms" per frame, ms since the capture started).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "audio/player.hpp"
#if defined(_WIN32)
#include "platform/windows/wasapi_host.hpp"
using Host = kivo::audio::WasapiHost;
#else
#include "platform/linux/rtaudio_host.hpp"
using Host = kivo::audio::RtAudioHost;
#endif

using namespace kivo;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

long ms_since(Steady::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t0).count());
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int capture(const std::string& dir) {
    Host host;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<audio::Frame, long>> frames;
    long levels = 0;
    float max_level = 0.0f;
    const auto t0 = Steady::now();
    auto [frames_tx, frames_rx] = make_channel<audio::Frame>();
    // The consumer, as a job would be: takes each frame as it comes, until the channel ends.
    std::thread consumer([&, rx = std::move(frames_rx)]() mutable {
        while (auto f = rx.recv()) {
            {
                std::lock_guard lock(mutex);
                frames.emplace_back(std::move(*f), ms_since(t0));
            }
            cv.notify_all();
        }
    });
    auto started = audio::start_capture(host, std::move(frames_tx), [&](float level) {
        std::lock_guard lock(mutex);
        ++levels;
        max_level = std::max(max_level, level);
    });
    if (!started) {
        consumer.join();
        std::cout << "error=" << started.error() << std::endl;
        return 1;
    }
    std::optional<audio::CaptureHandle> handle(std::move(*started));
    std::cout << "started" << std::endl;

    std::string line;
    long stop_ms = -1;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "finish-after-frame") {
            long wait = 0;
            words >> wait;
            {
                std::unique_lock lock(mutex);
                const auto seen = frames.size();
                cv.wait(lock, [&] { return frames.size() > seen; });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            command = "finish";
        }
        if (command == "wait-failure") {
            long seconds = 0;
            words >> seconds;
            const auto t = Steady::now();
            std::optional<std::string> reason;
            const auto status = audio::failed(*handle).recv_until(
                system_clock(), system_clock().now() + std::chrono::seconds(seconds), reason);
            std::cout << "failed=" << (status == RecvStatus::Value ? *reason : "no")
                      << "\nfailed_ms=" << ms_since(t) << std::endl;
            command = "drop";
        }
        if (command == "finish" || command == "drop") {
            const auto t = Steady::now();
            if (command == "finish") audio::finish_capture(std::move(*handle));
            handle.reset();
            stop_ms = ms_since(t);
            break;
        }
    }
    handle.reset();
    consumer.join();  // the channel has ended: every frame is in
    std::lock_guard lock(mutex);
    std::ofstream raw(dir + "/capture.raw", std::ios::binary);
    std::ofstream log(dir + "/frames.txt");
    for (const auto& [frame, at] : frames) {
        raw.write(reinterpret_cast<const char*>(frame.data()),
                  static_cast<std::streamsize>(frame.size()));
        log << frame.size() << ' ' << at << '\n';
    }
    std::cout << "frames=" << frames.size() << "\nlevels=" << levels << "\nmax_level=" << max_level
              << "\nstop_ms=" << stop_ms << std::endl;
    return 0;
}

// The player on the default output device, or nothing once its error is reported.
std::optional<audio::PlayerHandle> start_player_or_report(Host& host) {
    auto player = audio::start_player(host);
    if (!player) {
        std::cout << "error=" << player.error() << std::endl;
        return std::nullopt;
    }
    return std::move(*player);
}

// Plays `pcm` on a new player of `host` and reports when it drained.
int play_on(Host& host, const std::vector<std::uint8_t>& pcm) {
    auto player = start_player_or_report(host);
    if (!player) return 1;
    const auto t0 = Steady::now();
    // Odd sizes, so samples are split across chunks.
    const std::size_t sizes[] = {4801, 4799, 1, 333, 2047, 77, 9999};
    std::size_t at = 0;
    for (std::size_t i = 0; at < pcm.size(); ++i) {
        const std::size_t n = std::min(sizes[i % std::size(sizes)], pcm.size() - at);
        audio::push_pcm(*player, std::span(pcm).subspan(at, n));
        at += n;
    }
    audio::finish(*player);
    std::optional<std::monostate> done;
    const auto status = audio::drained(*player).recv_until(
        system_clock(), system_clock().now() + std::chrono::seconds(30), done);
    std::cout << "drained=" << (status == RecvStatus::Value ? 1 : 0)
              << "\ndrained_ms=" << ms_since(t0) << std::endl;
    return 0;
}

int play(const std::string& path) {
    Host host;
    return play_on(host, read_file(path));
}

// Plays the file, says "played", and plays it again on the same host once a line comes on
// stdin: as two jobs of one program would, with whatever device is the default by then.
int play_again(const std::string& path) {
    const auto pcm = read_file(path);
    Host host;
    if (const int status = play_on(host, pcm); status != 0) return status;
    std::cout << "played" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return play_on(host, pcm);
}

int play_drop(const std::string& path, long after_ms) {
    const auto pcm = read_file(path);
    Host host;
    auto handle = start_player_or_report(host);
    if (!handle) return 1;
    audio::push_pcm(*handle, pcm);
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    const auto t = Steady::now();
    handle.reset();
    std::cout << "drop_ms=" << ms_since(t) << std::endl;
    std::this_thread::sleep_for(1500ms);  // the recording shows whether the sound went on
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "capture") return capture(args[1]);
    if (args.size() == 2 && args[0] == "play") return play(args[1]);
    if (args.size() == 2 && args[0] == "play-again") return play_again(args[1]);
    if (args.size() == 3 && args[0] == "play-drop") return play_drop(args[1], std::stol(args[2]));
    std::cerr
        << "usage: audio_driver capture DIR | play FILE | play-again FILE | play-drop FILE MS\n";
    return 2;
}
