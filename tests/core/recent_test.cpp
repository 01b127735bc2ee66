// The session's recent items: bounds, order, clearing and the state member they become.
#include "core/recent.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

// Adds 23 dictations and 3 translations. Each list keeps the newest CAPACITY items (20, per the
// JSON size below), newest first, so dictations 1 to 3 drop out and "nói 4" is last.
TEST(RecentItems, KeepsTheNewestTwentyOfEachKindNewestFirst) {
    RecentItems recent;
    for (int i = 1; i <= 23; ++i) {
        // Only item 22 is marked not inserted; the third field is the time, set equal to i.
        recent.add_dictation({"nói " + std::to_string(i), i != 22, i});
        if (i <= 3) recent.add_translation({"source " + std::to_string(i), "dịch", i});
    }
    const auto d = recent.dictations();
    ASSERT_EQ(d.size(), RecentItems::CAPACITY);
    EXPECT_EQ(d.front(), (RecentDictation{"nói 23", true, 23}));
    // A dictation whose insertion failed is kept, and says so.
    EXPECT_EQ(d[1], (RecentDictation{"nói 22", false, 22}));
    EXPECT_EQ(d.back().text, "nói 4");
    EXPECT_EQ(recent.last_dictation(), d.front());
    const auto t = recent.translations();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t.front().source, "source 3");

    // to_json keeps the newest-first order and carries the time as "at", so index 2 of the
    // translations is the oldest, "source 1".
    const auto j = recent.to_json();
    EXPECT_EQ(j["dictations"].size(), 20u);
    EXPECT_EQ(j["dictations"][1],
              (nlohmann::json{{"text", "nói 22"}, {"inserted", false}, {"at", 22}}));
    EXPECT_EQ(j["translations"][2],
              (nlohmann::json{{"source", "source 1"}, {"text", "dịch"}, {"at", 1}}));

    EXPECT_FALSE(recent.empty());
    // After clear both lists are empty, last_dictation is nullopt, and to_json still has both
    // keys, as empty arrays.
    recent.clear();
    EXPECT_TRUE(recent.empty());
    EXPECT_TRUE(recent.dictations().empty());
    EXPECT_TRUE(recent.translations().empty());
    EXPECT_EQ(recent.last_dictation(), std::nullopt);
    EXPECT_EQ(recent.to_json(), (nlohmann::json{{"dictations", nlohmann::json::array()},
                                                {"translations", nlohmann::json::array()}}));
}

}  // namespace
}  // namespace kivo
