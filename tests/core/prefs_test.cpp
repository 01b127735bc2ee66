// prefs.json: decoding rules, the exact written text, and a write that cannot truncate the file.
#include "core/prefs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace kivo {
namespace {

// Fills only the first four members, so remember_recent keeps its default, which the encoded
// defaults below show as true.
Prefs with(std::string stt, std::string voice, std::string target, InsertMode mode) {
    return Prefs{std::move(stt), std::move(voice), std::move(target), mode};
}

// One row of the decode table: a name printed on failure, the raw file text, and the Prefs
// expected once a rejected text has fallen back to the defaults.
struct DecodeCase {
    const char* name;
    std::string text;
    Prefs expected;
};

TEST(Prefs, DecodingTable) {
    // Per the expectations, the defaults are stt_language "en", voice "eve", translate_target
    // "auto", Type mode and remember_recent true.
    const Prefs defaults;
    // The rows show that decoding is all or nothing. Any wrong type (null included), a duplicate
    // key (even an unknown one), a malformed number, bad bytes in any string, text after the
    // object or an unknown insert mode rejects the whole file. Valid members are applied over the
    // defaults, and unknown members of any shape are skipped. The NUL rows pass explicit lengths
    // (16 = 15 characters plus the NUL, 31 = 15 + 1 + 15) because a plain literal would end at the
    // NUL.
    const std::vector<DecodeCase> cases = {
        {"voice alone keeps the other defaults", R"({"voice":"leo"})",
         with("en", "leo", "auto", InsertMode::Type)},
        {"unknown members are ignored", R"({"insert_mode":"paste","extra":1})",
         with("en", "eve", "auto", InsertMode::Paste)},
        {"unknown member of any shape", R"({"extra":{"a":[1,2,{"b":null}]},"voice":"rex"})",
         with("en", "rex", "auto", InsertMode::Type)},
        {"all four members",
         R"({"stt_language":"fr","voice":"ara","translate_target":"ja","insert_mode":"type"})",
         with("fr", "ara", "ja", InsertMode::Type)},
        // A file from before the recent-items preference loads with it on (above); this one
        // has it off.
        {"recent items off",
         R"({"stt_language":"fr","voice":"ara","translate_target":"ja","insert_mode":"type",)"
         R"("remember_recent":false})",
         Prefs{"fr", "ara", "ja", InsertMode::Type, false}},
        {"recent items must be a flag", R"({"voice":"leo","remember_recent":"no"})", defaults},
        {"values outside the tables are kept", R"({"translate_target":"xx"})",
         with("en", "eve", "xx", InsertMode::Type)},
        {"surrounding white space", " \t\r\n{\"voice\":\"leo\"}\n\r\t ",
         with("en", "leo", "auto", InsertMode::Type)},
        {"empty object", "{}", defaults},
        {"insert mode is case sensitive", R"({"insert_mode":"Paste"})", defaults},
        {"unknown insert mode", R"({"voice":"leo","insert_mode":"typing"})", defaults},
        {"member given twice", R"({"voice":"leo","voice":"ara"})", defaults},
        {"unknown member given twice", R"({"voice":"leo","x":1,"x":2})", defaults},
        {"wrong type", R"({"voice":"leo","stt_language":5})", defaults},
        {"null is a wrong type", R"({"voice":null})", defaults},
        {"text after the object", R"({"voice":"leo"} x)", defaults},
        {"second object after the first", R"({"voice":"leo"}{})", defaults},
        {"empty file", "", defaults},
        {"white space only", "  \n", defaults},
        {"not an object", R"(["voice","leo"])", defaults},
        {"invalid UTF-8 in a value",
         "{\"voice\":\"l\xff"
         "eo\"}",
         defaults},
        {"invalid UTF-8 in an ignored member", "{\"voice\":\"leo\",\"x\":\"\xc3\x28\"}", defaults},
        {"byte order mark is not white space", "\xef\xbb\xbf{\"voice\":\"leo\"}", defaults},
        {"comments are not JSON", "{\"voice\":\"leo\" /* x */}", defaults},
        {"a NUL byte after the object", std::string("{\"voice\":\"leo\"}\0", 16), defaults},
        {"a NUL byte and more after the object",
         std::string("{\"voice\":\"leo\"}\0{\"voice\":\"ara\"}", 31), defaults},
        {"a NUL byte inside the object", std::string("{\"voice\":\"leo\"\0}", 16), defaults},
        {"a number too large for a double in an ignored member",
         R"({"voice":"leo","x":1e400,"y":[-1E+999,{"z":123456789e9999}]})",
         with("en", "leo", "auto", InsertMode::Type)},
        {"ordinary numbers in an ignored member", R"({"x":[0,-0.5,1e-3,42],"voice":"leo"})",
         with("en", "leo", "auto", InsertMode::Type)},
        {"a huge number is still a wrong type", R"({"voice":1e400})", defaults},
        {"a malformed number in an ignored member", R"({"voice":"leo","x":01})", defaults},
        {"a number cut short", R"({"voice":"leo","x":1e})", defaults},
        {"number-like text in a string is kept", R"({"voice":"1e400","x":"-12.5e3"})",
         with("en", "1e400", "auto", InsertMode::Type)},
    };
    for (const auto& c : cases) {
        // value_or(defaults) turns a rejected text into the defaults, so a defaults row means
        // rejection, except "empty object", which decodes to the defaults themselves.
        EXPECT_EQ(decode_prefs_text(c.text).value_or(defaults), c.expected) << c.name;
    }
}

// The layout is fixed: two-space indent, ": " separators, members in a fixed order with
// remember_recent last, and no trailing newline.
TEST(Prefs, WrittenFileIsByteExact) {
    EXPECT_EQ(encode_prefs(Prefs{}),
              "{\n  \"stt_language\": \"en\",\n  \"voice\": \"eve\",\n"
              "  \"translate_target\": \"auto\",\n  \"insert_mode\": \"type\",\n"
              "  \"remember_recent\": true\n}");
    // Non-default values, Paste mode among them, change only the values, never the layout.
    EXPECT_EQ(encode_prefs(with("zh-CN", "ara", "zh-Hant", InsertMode::Paste)),
              "{\n  \"stt_language\": \"zh-CN\",\n  \"voice\": \"ara\",\n"
              "  \"translate_target\": \"zh-Hant\",\n  \"insert_mode\": \"paste\",\n"
              "  \"remember_recent\": true\n}");
    // Text that needs escaping round-trips.
    Prefs odd = with("a\"b\\c\n", "Tiếng Việt", "中文（简体）", InsertMode::Type);
    // Turning remember_recent off as well makes the round trip cover all five members.
    odd.remember_recent = false;
    // Text with a quote, a backslash and a newline, plus non-ASCII letters, has to come back equal
    // after encoding and decoding.
    EXPECT_EQ(decode_prefs_text(encode_prefs(odd)), odd);
}

TEST(Prefs, LoadAndWriteThroughTheFile) {
    test::TempDir dir;
    // Two folder levels that do not exist yet, so the write has to create them.
    auto file = dir.path() / "nested" / "kivo" / "prefs.json";
    // A missing file loads as the defaults, and loading creates nothing.
    EXPECT_EQ(load_prefs_from(file), Prefs{});  // missing file: defaults
    EXPECT_FALSE(std::filesystem::exists(file));

    auto p = with("de", "leo", "fr", InsertMode::Paste);
    ASSERT_TRUE(write_prefs_file(file, p));  // creates the missing folders
    EXPECT_EQ(load_prefs_from(file), p);

    // Only prefs.json is left behind: no temporary file.
    std::size_t entries = 0;
    // Counts every entry in the folder; a temporary file left over from the write would make two.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(file.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(Prefs, FailedWriteLeavesTheOldFileWhole) {
    test::TempDir dir;
    auto file = dir.path() / "prefs.json";
    auto old = with("fr", "ara", "auto", InsertMode::Type);
    ASSERT_TRUE(write_prefs_file(file, old));
    // The folder can no longer take new files (root ignores permission bits, so use a full
    // "disk": a file with the temporary name's place taken by a directory).
    std::filesystem::create_directory(file.string() + ".tmp-" + std::to_string(test::process_id()));
    // A directory now sits at the write's temporary name (the target path plus ".tmp-" and the
    // process id), so the write fails and returns false.
    EXPECT_FALSE(write_prefs_file(file, with("de", "leo", "ja", InsertMode::Paste)));
    // The failed write left the earlier file intact, so loading still gives the old prefs.
    EXPECT_EQ(load_prefs_from(file), old);
}

}  // namespace
}  // namespace kivo
