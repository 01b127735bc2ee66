// The exact bytes of the client frames the realtime socket is given.
#include "grok/realtime_frames.hpp"

#include <gtest/gtest.h>

namespace kivo::grok {
namespace {

// The reminder sentence follows the caller's instructions after a line feed. Keys are expected in
// sorted order, with tool_choice "required" and turn_detection null.
TEST(RealtimeFrames, SessionUpdateAppendsTheToolReminder) {
    EXPECT_EQ(
        session_update_frame("Translate.\nKeep \"tags\"."),
        R"({"session":{"instructions":"Translate.\nKeep \"tags\".\nAlways return the result by calling deliver_text.","modalities":["text"],"tool_choice":"required","tools":[{"description":"Deliver the finished text. Call it exactly once per message, with the whole result.","name":"deliver_text","parameters":{"properties":{"text":{"description":"The complete result, keeping every line tag the message has.","type":"string"}},"required":["text"],"type":"object"},"type":"function"}],"turn_detection":null},"type":"session.update"})");
}

TEST(RealtimeFrames, MessageAndAcknowledgement) {
    EXPECT_EQ(
        user_message_frame("[#0] Xin chào\n[#1] \"a\\b\"\t"),
        R"({"item":{"content":[{"text":"[#0] Xin chào\n[#1] \"a\\b\"\t","type":"input_text"}],"role":"user","type":"message"},"type":"conversation.item.create"})");
    // The output member is itself a JSON text, {"ok":true}, carried as an escaped string inside
    // the frame.
    EXPECT_EQ(
        function_call_output_frame("call_7"),
        R"({"item":{"call_id":"call_7","output":"{\"ok\":true}","type":"function_call_output"},"type":"conversation.item.create"})");
    // Text that is not UTF-8 still makes a frame.
    EXPECT_EQ(
        user_message_frame("a\xff"),
        R"({"item":{"content":[{"text":"a�","type":"input_text"}],"role":"user","type":"message"},"type":"conversation.item.create"})");
}

}  // namespace
}  // namespace kivo::grok
