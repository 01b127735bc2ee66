// A fake AudioHost for unit tests: configurable devices and failures, and streams whose callback
// the test calls itself, standing in for the audio library's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "audio/audio_host.hpp"

namespace kivo::test {

class FakeAudioHost final : public audio::AudioHost {
  public:
    // One opened stream, shared by the fake stream and the test.
    struct Stream {
        audio::StreamConfig config;
        audio::InputCallback input;
        audio::OutputCallback output;
        audio::FailureCallback failed;

        // Runs the input callback on one buffer, as the library would. Nothing happens before
        // the start or after the close. Returns whether the callback ran.
        bool deliver(const void* samples, std::size_t n) {
            std::lock_guard lock(mutex);
            if (!started || closing || !input) return false;
            input(samples, n);
            return true;
        }
        template <typename T>
        bool deliver(const std::vector<T>& samples) {
            return deliver(samples.data(), samples.size());
        }
        // Asks the output callback for one buffer of n samples of type T.
        template <typename T>
        std::vector<T> pull(std::size_t n) {
            std::vector<T> out(n, T{});
            std::lock_guard lock(mutex);
            if (started && !closing && output) output(out.data(), n);
            return out;
        }
        // Reports the stream failed, as the library would when the sound server goes away.
        // Nothing happens before the start or after the close began.
        bool fail(const std::string& reason) {
            audio::FailureCallback report;
            {
                std::lock_guard lock(mutex);
                if (!started || closing || !failed) return false;
                report = std::move(failed);
            }
            report(reason);
            return true;
        }
        bool is_started() {
            std::lock_guard lock(mutex);
            return started;
        }
        bool is_closed() {
            std::lock_guard lock(mutex);
            return closed;
        }
        // Waits (really, up to a generous limit) until the stream is closed.
        bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
            std::unique_lock lock(mutex);
            return cv.wait_for(lock, limit, [&] { return closed; });
        }
        // Waits (really, up to a generous limit) until the close has begun.
        bool wait_closing(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
            std::unique_lock lock(mutex);
            return cv.wait_for(lock, limit, [&] { return closing; });
        }
        // While held, closing the stream blocks (a device that will not let go).
        void hold_close() {
            std::lock_guard lock(mutex);
            close_held = true;
        }
        void release_close() {
            {
                std::lock_guard lock(mutex);
                close_held = false;
            }
            cv.notify_all();
        }
        // Lets a start held by the host's `hold_start` go on.
        void release_start() {
            {
                std::lock_guard lock(mutex);
                start_held = false;
            }
            cv.notify_all();
        }

        std::mutex mutex;
        std::condition_variable cv;
        bool started = false;
        bool closing = false;  // the close has begun: the callback no longer runs
        bool closed = false;
        bool close_held = false;
        bool start_held = false;
    };

    // The devices and what the host answers.
    std::optional<audio::DeviceId> input_device = 1;
    std::optional<audio::DeviceId> output_device = 2;
    std::expected<audio::StreamConfig, std::string> input_cfg =
        audio::StreamConfig{48000, 2, audio::SampleFormat::F32};
    std::expected<audio::StreamConfig, std::string> output_cfg =
        audio::StreamConfig{48000, 2, audio::SampleFormat::F32};
    std::string open_error;       // when set, opening fails with it
    std::string start_error;      // when set, starting fails with it
    bool throw_on_query = false;  // a query throws, as a broken library might
    bool hold_start = false;  // starting blocks until the stream's release_start (a hung server)
    std::size_t buffer_frames = 480;
    std::optional<Duration> stall_bound;  // what the streams report; by default none

    std::optional<audio::DeviceId> default_input_device() override {
        if (throw_on_query) throw std::runtime_error("broken");
        return input_device;
    }
    std::optional<audio::DeviceId> default_output_device() override {
        if (throw_on_query) throw std::runtime_error("broken");
        return output_device;
    }
    std::expected<audio::StreamConfig, std::string> input_config(audio::DeviceId) override {
        return input_cfg;
    }
    std::expected<audio::StreamConfig, std::string> output_config(audio::DeviceId) override {
        return output_cfg;
    }
    std::expected<std::unique_ptr<audio::AudioStream>, std::string> open_input(
        audio::DeviceId, const audio::StreamConfig& config, audio::InputCallback cb,
        audio::FailureCallback failed) override {
        return open(config, std::move(cb), nullptr, std::move(failed));
    }
    std::expected<std::unique_ptr<audio::AudioStream>, std::string> open_output(
        audio::DeviceId, const audio::StreamConfig& config, audio::OutputCallback cb,
        audio::FailureCallback failed) override {
        return open(config, nullptr, std::move(cb), std::move(failed));
    }

    // Streams opened so far, in order.
    std::vector<std::shared_ptr<Stream>> streams() {
        std::lock_guard lock(mutex_);
        return streams_;
    }
    std::shared_ptr<Stream> last_stream() {
        std::lock_guard lock(mutex_);
        return streams_.empty() ? nullptr : streams_.back();
    }
    // Waits (really, up to a generous limit) until a stream has been opened; the last one.
    std::shared_ptr<Stream> wait_stream(
        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        streams_cv_.wait_for(lock, limit, [&] { return !streams_.empty(); });
        return streams_.empty() ? nullptr : streams_.back();
    }

  private:
    class FakeStream final : public audio::AudioStream {
      public:
        FakeStream(std::shared_ptr<Stream> s, std::string start_error, std::size_t frames,
                   std::optional<Duration> stall_bound)
            : s_(std::move(s)),
              start_error_(std::move(start_error)),
              frames_(frames),
              stall_bound_(stall_bound) {}
        ~FakeStream() override {
            std::unique_lock lock(s_->mutex);
            s_->closing = true;
            s_->cv.notify_all();
            s_->cv.wait(lock, [&] { return !s_->close_held; });
            s_->closed = true;
            s_->cv.notify_all();
        }
        std::expected<void, std::string> start() override {
            std::unique_lock lock(s_->mutex);
            s_->cv.wait(lock, [&] { return !s_->start_held; });
            if (!start_error_.empty()) return std::unexpected(start_error_);
            s_->started = true;
            return {};
        }
        std::size_t buffer_frames() const override { return frames_; }
        std::optional<Duration> stall_bound() const override { return stall_bound_; }

      private:
        std::shared_ptr<Stream> s_;
        std::string start_error_;
        std::size_t frames_;
        std::optional<Duration> stall_bound_;
    };

    std::expected<std::unique_ptr<audio::AudioStream>, std::string> open(
        const audio::StreamConfig& config, audio::InputCallback in, audio::OutputCallback out,
        audio::FailureCallback failed) {
        if (!open_error.empty()) return std::unexpected(open_error);
        auto s = std::make_shared<Stream>();
        s->config = config;
        s->input = std::move(in);
        s->output = std::move(out);
        s->failed = std::move(failed);
        s->start_held = hold_start;
        {
            std::lock_guard lock(mutex_);
            streams_.push_back(s);
        }
        streams_cv_.notify_all();
        return std::make_unique<FakeStream>(s, start_error, buffer_frames, stall_bound);
    }

    std::mutex mutex_;
    std::condition_variable streams_cv_;
    std::vector<std::shared_ptr<Stream>> streams_;
};

}  // namespace kivo::test
