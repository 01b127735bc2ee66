// The read-aloud job: speaks a text with a voice of the voice service, playing the audio while it
// streams in. A Right Shift double tap reads the selection; the settings page's sample button reads
// a fixed sentence. Esc, or any job started later, stops it (stop_gen moves on).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/jobs.hpp"
#include "kit/clock.hpp"
#include "kit/runtime.hpp"

namespace kivo::read_aloud {

inline constexpr std::string_view SPEAK_TEST_SENTENCE = "Xin chào, đây là giọng đọc của Kivo.";

// How long, beyond the length of the audio received, the job waits for the player to report that
// everything was played: a device that stops calling back never reports it.
inline constexpr Duration DRAIN_GRACE = std::chrono::seconds(5);

// The Listen job: captures the selection and reads it. `generation` is stop_gen after the
// dispatcher's bump for this job; the job is current while stop_gen still holds it.
void listen(const JobEnv& env, std::uint64_t generation);

// Reads `text` aloud while stop_gen equals `generation`. Shows its progress and failures in the
// HUD; when stopped it silences the speakers at once and shows nothing more.
void read_aloud(const JobEnv& env, std::string_view text, std::uint64_t generation);

// The speak_test command: stops any running job (bumps stop_gen) and reads SPEAK_TEST_SENTENCE with
// the stored voice as a task of its own. Returns at once with that task.
TaskHandle start_speak_test(const JobEnv& env);

}  // namespace kivo::read_aloud
