// Which forms of the clipboard a snapshot asks for, how it keeps their answers, and its bound.
#include "platform/clipboard_snapshot.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

ClipboardItem form(std::string bytes, std::string type = "", int format = 8) {
    return {"", std::move(type), format, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

std::vector<std::string> targets_of(const std::vector<ClipboardItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.target);
    return out;
}

TEST(ClipboardSnapshot, AsksForEveryOfferedFormOnceButNotTheProtocolsOwn) {
    const SnapshotBuilder b({"TARGETS", "image/png", "MULTIPLE", "TIMESTAMP", "text/uri-list",
                             "SAVE_TARGETS", "DELETE", "image/png", "", "UTF8_STRING", "targets",
                             "x-special/gnome-copied-files"});
    // Atom names are case-sensitive: "targets" is an ordinary form.
    EXPECT_EQ(b.wanted(), (std::vector<std::string>{"image/png", "text/uri-list", "UTF8_STRING",
                                                    "targets", "x-special/gnome-copied-files"}));
    EXPECT_TRUE(SnapshotBuilder({"TARGETS", "TIMESTAMP"}).wanted().empty());
    EXPECT_TRUE(SnapshotBuilder({"TARGETS"}).complete());
}

TEST(ClipboardSnapshot, KeepsWhatCameBackInTheOwnersOrderAndNamesWhatWasLost) {
    SnapshotBuilder b({"TARGETS", "UTF8_STRING", "TEXT", "text/html", "image/png"});
    b.add("image/png", form("\x89PNG"));
    b.add("TEXT", form("chữ", "UTF8_STRING"));
    b.add("text/html", std::unexpected(std::string("refused")));
    b.add("TARGETS", form("not wanted"));
    b.add("image/png", form("a second answer"));
    EXPECT_FALSE(b.complete());
    EXPECT_EQ(b.lost(), (std::vector<std::pair<std::string, std::string>>{
                            {"UTF8_STRING", "no answer"}, {"text/html", "refused"}}));
    b.add("UTF8_STRING", form("chữ", "UTF8_STRING"));
    EXPECT_TRUE(b.complete());
    EXPECT_FALSE(b.too_large());

    const auto items = b.take_items();
    EXPECT_EQ(targets_of(items), (std::vector<std::string>{"UTF8_STRING", "TEXT", "image/png"}));
    // The answer's own type and bytes stay as the owner gave them.
    EXPECT_EQ(items[1], (ClipboardItem{"TEXT", "UTF8_STRING", 8, {'c', 'h', 0xE1, 0xBB, 0xAF}}));
    EXPECT_EQ(items[2].bytes, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
}

TEST(ClipboardSnapshot, ContentUpToTheBoundIsKeptBeyondItNothing) {
    struct Case {
        std::vector<std::size_t> sizes;
        bool too_large;
    };
    const Case cases[] = {
        {{10, 6}, false},     // exactly the bound
        {{10, 7}, true},      // one byte over
        {{17}, true},         // one form alone over it
        {{0, 0, 16}, false},  // empty answers cost nothing
        {{10, 7, 1}, true},   // an answer after the bound was passed changes nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sizes));
        std::vector<std::string> offered;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) offered.push_back("f" + std::to_string(i));
        SnapshotBuilder b(offered, 16);
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            b.add(offered[i], form(std::string(c.sizes[i], 'x')));
        EXPECT_EQ(b.too_large(), c.too_large);
        EXPECT_TRUE(b.complete());
        EXPECT_EQ(b.take_items().size(), c.too_large ? 0 : c.sizes.size());
    }

    // Over the bound, the snapshot is complete at once: nothing else would be kept.
    SnapshotBuilder early({"a", "b", "c"}, 16);
    early.add("b", form(std::string(17, 'x')));
    EXPECT_TRUE(early.complete());
}

// An image offered under several names (a 4K bitmap is 24 MiB a name) is kept once: its names
// share the bytes and count once against the bound.
TEST(ClipboardSnapshot, FormsWithTheSameBytesShareOneCopy) {
    SnapshotBuilder b({"image/bmp", "image/x-bmp", "image/x-MS-bmp", "image/png"}, 16);
    b.add("image/bmp", form(std::string(10, 'b')));
    b.add("image/x-bmp", form(std::string(10, 'b')));
    b.add("image/x-MS-bmp", form(std::string(10, 'b')));
    b.add("image/png", form(std::string(6, 'p')));
    EXPECT_FALSE(b.too_large());
    const auto snapshot = b.take_snapshot();
    EXPECT_TRUE(snapshot.complete);
    ASSERT_EQ(snapshot.items.size(), 4u);
    EXPECT_TRUE(snapshot.items[1].bytes.shares_with(snapshot.items[0].bytes));
    EXPECT_TRUE(snapshot.items[2].bytes.shares_with(snapshot.items[0].bytes));
    EXPECT_EQ(snapshot.items[2].bytes, std::vector<std::uint8_t>(10, 'b'));
    EXPECT_EQ(targets_of(snapshot.items), (std::vector<std::string>{"image/bmp", "image/x-bmp",
                                                                  "image/x-MS-bmp", "image/png"}));
}

// A snapshot is complete only when every form answered, with content or a refusal, within the
// bound: otherwise putting it back would lose what it left out.
TEST(ClipboardSnapshot, IsCompleteOnlyWhenNothingWasLeftOutUnanswered) {
    SnapshotBuilder refused({"text/html", "UTF8_STRING"});
    refused.add("text/html", std::unexpected(std::string("refused")));
    refused.add("UTF8_STRING", form("x"));
    EXPECT_TRUE(refused.take_snapshot().complete);

    SnapshotBuilder silent({"text/html", "UTF8_STRING"});
    silent.add("UTF8_STRING", form("x"));
    const auto partial = silent.take_snapshot();
    EXPECT_FALSE(partial.complete);
    EXPECT_EQ(targets_of(partial.items), (std::vector<std::string>{"UTF8_STRING"}));

    SnapshotBuilder over({"a"}, 4);
    over.add("a", form("12345"));
    EXPECT_FALSE(over.take_snapshot().complete);
}

TEST(ClipboardSnapshot, TheDefaultBoundIs256MiBOfDistinctBytes) {
    const std::size_t mib = std::size_t{1} << 20;
    for (std::size_t extra : {0, 1}) {
        SnapshotBuilder b({"image/png", "image/bmp"});
        b.add("image/png", ClipboardItem{"", "", 8, std::vector<std::uint8_t>(200 * mib)});
        b.add("image/bmp", ClipboardItem{"", "", 8, std::vector<std::uint8_t>(56 * mib + extra)});
        EXPECT_EQ(b.too_large(), extra == 1);
    }
}

}  // namespace
}  // namespace kivo
