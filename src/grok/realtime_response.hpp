// Following one response of the realtime model, one server event at a time: the function-call
// arguments and the transcript accumulate, partial text is reported as it grows, error events are
// answered by the two fallbacks, and "response.done" gives the answer. No input or output of its
// own: the caller sends the frames it returns and reports the progress.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::grok {

struct ResponseStep {
    std::vector<std::string> frames;      // to send now, in order
    std::optional<std::string> progress;  // the partial text, when there is a new one
    bool finished = false;                // the response has ended
    std::optional<std::string> answer;    // when finished: the trimmed answer; nothing: no answer
};

class ResponseMachine {
  public:
    // `tools_on`: the session still offers the tool (the tool fallback has not been used).
    explicit ResponseMachine(bool tools_on) : tools_on_(tools_on) {}

    // One server message as received. Messages that are not JSON objects with a string "type",
    // and unknown types, change nothing; after the end every message is ignored.
    ResponseStep on_message(std::string_view text);

    bool tools_on() const { return tools_on_; }
    bool finished() const { return finished_; }

  private:
    ResponseStep report(std::string partial);
    ResponseStep finish(std::optional<std::string> answer);

    bool tools_on_;
    bool finished_ = false;
    std::string arguments_;  // the "delta" pieces of the call's arguments, joined
    std::optional<std::string> final_arguments_;
    std::string transcript_;
    std::optional<std::string> final_transcript_;
    std::optional<std::string> call_id_;
    std::string reported_;  // the last partial text reported
};

}  // namespace kivo::grok
