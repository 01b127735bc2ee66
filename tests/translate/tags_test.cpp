// Tag styles, tag search and tag removal.
#include "translate/tags.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace kivo::translate {
namespace {

// Styles are tried in a fixed order and the first whose whole open marker is absent wins; once all
// fixed ones appear, ⟦ followed by more and more # is tried, as the last rows show.
TEST(ChooseTagStyle, FallsBackToTheFirstAbsentMarker) {
    struct Case {
        std::string text;
        std::string open;
        std::string close;
    } cases[] = {
        {"plain text with [brackets] and #hashes", "[#", "]"},
        {"see [#1]", "⟦", "⟧"},
        {"[# ⟦", "⟪", "⟫"},
        {"[# ⟦ ⟪", "〔#", "〕"},
        {"[# ⟦ ⟪ 〔#", "{{#", "}}"},
        {"〔 without hash, [# ⟦ ⟪", "〔#", "〕"},
        {"[# ⟦ ⟪ 〔# {{#", "⟦#", "⟧"},
        {"[# ⟦# ⟪ 〔# {{#", "⟦##", "⟧"},
        {"[# ⟦ ⟪ 〔# {{# ⟦### ⟦#", "⟦####", "⟧"},
    };
    for (const Case& c : cases) {
        const TagStyle style = choose_tag_style(c.text);
        EXPECT_EQ(style.open, c.open) << c.text;
        EXPECT_EQ(style.close, c.close) << c.text;
        // Checks the rule behind every row: the chosen open marker never occurs in the text.
        EXPECT_EQ(c.text.find(style.open), std::string::npos) << c.text;
    }
    EXPECT_EQ(make_tag(choose_tag_style("x"), 0), "[#0]");
}

TEST(FindTags, NumbersAndNearMisses) {
    const TagStyle style{"[#", "]"};
    const auto tags =
        find_tags("[#0] a [#] b [#x] [#12 [#3] [#[#4] [#99999999999999999999]", style);
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[0].number, 0u);
    EXPECT_EQ(tags[0].begin, 0u);
    EXPECT_EQ(tags[0].end, 4u);
    EXPECT_EQ(tags[1].number, 3u);
    EXPECT_EQ(tags[2].number, 4u);
    // Too large for 64 bits: read as the largest value.
    EXPECT_EQ(tags[3].number, UINT64_MAX);
    // An empty open marker finds nothing rather than matching everywhere.
    EXPECT_TRUE(find_tags("anything [#1]", TagStyle{"", "]"}).empty());
}

// Text is cut where a tag could still be forming: a prefix of the open marker, even one ending
// inside its UTF-8 bytes, or the marker and digits with the close missing or only partly there;
// anything that can no longer become a tag is returned whole.
TEST(WithoutPartialTag, HoldsBackOnlyWhatCanStillBecomeATag) {
    const TagStyle first{"[#", "]"};
    const TagStyle braces{"{{#", "}}"};
    const TagStyle last_resort{"⟦##", "⟧"};
    struct Case {
        const TagStyle& style;
        std::string text;
        std::string kept;
    };
    const Case cases[] = {
        {first, "Xin chào\n[", "Xin chào\n"},
        {first, "Xin chào\n[#", "Xin chào\n"},
        {first, "Xin chào\n[#12", "Xin chào\n"},
        {first, "[#0] a [#12]", "[#0] a [#12]"},
        // No longer a tag in the making: shown as it is.
        {first, "a[i", "a[i"},
        {first, "a [#x", "a [#x"},
        {first, "a [#]", "a [#]"},
        {first, "a [#1 ", "a [#1 "},
        {first, "[#0] a [#1] b [#", "[#0] a [#1] b "},
        {braces, "x {", "x "},
        {braces, "x {{", "x "},
        {braces, "x {{#4", "x "},
        {braces, "x {{#4}", "x "},
        {braces, "x {{#}", "x {{#}"},
        {braces, "x {{#4}}", "x {{#4}}"},
        // Markers of several characters, cut inside a character.
        {last_resort, "y \xE2\x9F", "y "},
        {last_resort, "y ⟦#", "y "},
        {last_resort, "y ⟦##7", "y "},
        {last_resort, "y ⟦#7", "y ⟦#7"},
        {last_resort, "y ⟦##7⟧", "y ⟦##7⟧"},
        {first, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(without_partial_tag(c.text, c.style), c.kept) << c.text;
}

// Each tag of the style is removed with one blank after it and the result is trimmed; in "A [#2]
// B" one of the two spaces survives, giving "A  B".
TEST(StripTags, RemovesTagsAndOneFollowingBlank) {
    const TagStyle first{"[#", "]"};
    const TagStyle last_resort{"⟦##", "⟧"};
    struct Case {
        std::string text;
        TagStyle style;
        std::string expected;
    } cases[] = {
        {"[#0] Hello", first, "Hello"},
        {"  [#1]\tA [#2]  B  \n", first, "A  B"},
        {"[#1] A\n[#2] B", first, "A\nB"},
        {"keep [#] and [#x] and ⟦1⟧", first, "keep [#] and [#x] and ⟦1⟧"},
        {"⟦##7⟧ bảy ⟦#8⟧", last_resort, "bảy ⟦#8⟧"},
        {"", first, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strip_tags(c.text, c.style), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace kivo::translate
