// The exact bytes the realtime socket is given: address, sub-protocol and every client frame.
#include "grok/realtime_frames.hpp"

#include <gtest/gtest.h>

namespace kivo::grok {
namespace {

TEST(RealtimeFrames, AddressAndSubProtocol) {
    EXPECT_EQ(realtime_url("api.x.ai"),
              "wss://api.x.ai/v1/realtime?model=grok-voice-think-fast-2.0");
    EXPECT_EQ(realtime_url("api.voice.localhost:9443"),
              "wss://api.voice.localhost:9443/v1/realtime?model=grok-voice-think-fast-2.0");
    EXPECT_EQ(client_secret_protocol("xai-client-secret.", "cs_abc"), "xai-client-secret.cs_abc");
}

TEST(RealtimeFrames, SessionUpdateAppendsTheToolReminder) {
    EXPECT_EQ(
        session_update_frame("Translate.\nKeep \"tags\"."),
        R"({"session":{"instructions":"Translate.\nKeep \"tags\".\nAlways return the result by calling deliver_text.","modalities":["text"],"tool_choice":"required","tools":[{"description":"Deliver the finished text. Call it exactly once per message, with the whole result.","name":"deliver_text","parameters":{"properties":{"text":{"description":"The complete result, keeping every line tag the message has.","type":"string"}},"required":["text"],"type":"object"},"type":"function"}],"turn_detection":null},"type":"session.update"})");
}

TEST(RealtimeFrames, MessageAndAcknowledgement) {
    EXPECT_EQ(
        user_message_frame("[#0] Xin chào\n[#1] \"a\\b\"\t"),
        R"({"item":{"content":[{"text":"[#0] Xin chào\n[#1] \"a\\b\"\t","type":"input_text"}],"role":"user","type":"message"},"type":"conversation.item.create"})");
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
