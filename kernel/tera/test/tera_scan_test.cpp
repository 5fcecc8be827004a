// The token scanner: entry forms, characters that vanish or expand, the
// Unicode table, glob syntax and sets, malformed UTF-8, unget, offsets and
// skipping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"

namespace {

using tera_test::MapBuilder;
using tera_test::seq;

const int WC = TeraToken::WILDCARD;
const int AS = TeraToken::ALT_START;
const int AE = TeraToken::ALT_STOP;
const int WS = TeraToken::WILDSEQUENCE;

std::vector<int> scan_all(const TeraMap& map, const char* text, bool no_glob) {
    TeraScan scan(&map, text, no_glob);
    std::vector<int> out;
    for (int t; (t = scan.get_next_token(0)) != 0;)
        out.push_back(t);
    return out;
}

// Tokens a=1 b=2 c=3 d=4 s=5 e=6, upper case folded; 'ß' to s s, 'Æ' to a e,
// 'é' to e; '-' and U+00B7 vanish; the glob characters bound.
TeraMap& test_map() {
    static MapBuilder b;
    static bool built = false;
    if (!built) {
        b.tokens("abcdse").pairs("ABCDSE", "abcdse").maps("ß", "ss").maps("Æ", "ae").maps("é", "e");
        b.globs();
        b.build();
        built = true;
    }
    return b.map;
}

typedef std::vector<int> V;

TEST(TeraScan, TableOfTexts) {
    const TeraMap& m = test_map();
    const struct {
        const char* text;
        bool no_glob;
        V tokens;
    } cases[] = {
        {"abc", true, V{1, 2, 3}},
        {"ABC", true, V{1, 2, 3}},
        {"a-b", true, V{1, 2}},                    // '-' vanishes
        {"---", true, V{}},
        {"", true, V{}},
        {"aßb", true, V{1, 5, 5, 2}},              // one character, two tokens
        {"Æé", true, V{1, 6, 6}},
        {"a·b", true, V{1, 2}},                    // lead byte without entry
        {"aöb", true, V{1, 2}},                    // marked lead byte, no Unicode entry
        {"a?c", false, V{1, WC, 3}},
        {"a?c", true, V{1, 3}},
        {"a*", false, V{1, WS}},
        {"[[ab]]", false, V{AS, 1, 2, AE}},        // inner start, outer stop dropped
        {"[[ab]]", true, V{1, 2}},
        {"]a", false, V{1}},                       // a stop outside a set is dropped
        {"[ab", false, V{AS, 1, 2}},
        {"[ßa]", false, V{AS, 5, 5, 1, AE}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan_all(m, c.text, c.no_glob), c.tokens) << c.text << " no_glob " << c.no_glob;
}

TEST(TeraScan, EntryWithTwoTokens) {
    MapBuilder b;
    b.tokens("abcdefg").raw('x', 0x0705);
    const TeraMap& m = b.build();
    EXPECT_EQ(scan_all(m, "xa", true), (V{5, 7, 1}));
}

TEST(TeraScan, FourTokenEntriesAndZeroBytesInside) {
    MapBuilder b;
    b.tokens("abcd").raw('x', seq({1, 2, 3, 4})).raw('y', 0x03000201);  // a zero ends it
    const TeraMap& m = b.build();
    EXPECT_EQ(scan_all(m, "xa", true), (V{1, 2, 3, 4, 1}));
    EXPECT_EQ(scan_all(m, "yd", true), (V{1, 2, 4}));
}

TEST(TeraScan, SyntaxEntryWithTrailingTokens) {
    MapBuilder b;
    b.tokens("ab").raw('#', seq({0, WC, 1, 2}));
    const TeraMap& m = b.build();
    EXPECT_EQ(scan_all(m, "#b", false), (V{WC, 1, 2, 2}));
    EXPECT_EQ(scan_all(m, "#b", true), (V{1, 2, 2}));
}

// A Unicode character bound to query syntax follows the glob rules like an
// ASCII one, so text read without glob syntax never holds a reserved code.
TEST(TeraScan, UnicodeSyntaxCharacterHonoursNoGlob) {
    MapBuilder b;
    b.tokens("ab").raw(0xFF1F, (TeraMap::Sequence)WC << 8).raw(0xFF3B, (TeraMap::Sequence)AS << 8);
    b.raw(0xFF3D, (TeraMap::Sequence)AE << 8);
    const TeraMap& m = b.build();
    EXPECT_EQ(scan_all(m, "a？b", true), (V{1, 2}));
    EXPECT_EQ(scan_all(m, "a？b", false), (V{1, WC, 2}));
    EXPECT_EQ(scan_all(m, "［ab］", false), (V{AS, 1, 2, AE}));
    EXPECT_EQ(scan_all(m, "［ab］", true), (V{1, 2}));
}

// A map read from a corrupt file may give byte 0 an entry: the terminator
// still ends the text. The text is exactly sized, so a read past it shows
// under ASan.
TEST(TeraScan, TerminatorEndsTextWhateverItsEntry) {
    MapBuilder b;
    b.tokens("ab").raw(0, tera_test::seq({1, 2}));
    const TeraMap& m = b.build();
    std::vector<char> text = {'a', 'b', 0};
    EXPECT_EQ(scan_all(m, text.data(), true), (V{1, 2}));
    TeraScan scan(&m, text.data(), true);
    EXPECT_EQ(scan.skip_no_token() - text.data(), 0);
    scan.get_next_token(0);
    scan.get_next_token(0);
    EXPECT_EQ(scan.skip_no_token() - text.data(), 2);
}

TEST(TeraScan, UnclosedSetLeavesInAlt) {
    const TeraMap& m = test_map();
    TeraScan scan(&m, "[ab", false);
    EXPECT_EQ(scan.get_next_token(0), AS);
    EXPECT_EQ(scan.get_next_token(0), 1);
    EXPECT_EQ(scan.get_next_token(0), 2);
    EXPECT_EQ(scan.get_next_token(0), 0);
    EXPECT_TRUE(scan.inAlt);
    EXPECT_EQ(scan.rewind(), 0);
    EXPECT_EQ(scan.alt_len(), -1);
}

TEST(TeraScan, AltLenAndTokenCounts) {
    const TeraMap& m = test_map();
    const struct {
        const char* text;
        bool no_glob;
        int positions;
        int tokens;  // added to a start value of 100 (stored with no_glob)
    } cases[] = {
        {"a[bc]d", false, 3, 106},
        {"a[ß]", false, 2, 105},
        {"a[]b", false, -1, 100},
        {"[ab", false, -1, 100},
        {"a[bc]d", true, 4, 4},
        {"a?b", false, 3, 103},
        {"", false, 0, 100},
    };
    for (const auto& c : cases) {
        TeraScan scan(&m, c.text, c.no_glob);
        int toklen = 100;
        EXPECT_EQ(scan.alt_len(&toklen), c.positions) << c.text;
        EXPECT_EQ(toklen, c.tokens) << c.text;
        if (c.positions >= 0) {
            EXPECT_EQ(scan.get_current_off(), 0) << "rewound";
            EXPECT_EQ(scan.alt_len(), c.positions);
        }
    }
}

// Texts around the edges of a given buffer and of the conversion's own
// block: the same tokens as one at a time, in the buffer when they fit
// (terminator included), else in the owner.
TEST(TeraScan, ConvertAcrossBufferAndBlockEdges) {
    const TeraMap& m = test_map();
    const struct {
        std::string text;
        int room;  // 0: no buffer
    } cases[] = {
        {"", 0},
        {"", 1},
        {"abc", 4},
        {"abcd", 4},                          // one token too many for the buffer
        {std::string(255, 'a') + "b", 0},     // the block's size
        {std::string(256, 'a') + "b", 0},     // past the block
        {std::string(700, 'c'), 0},
        {std::string(299, 'd'), 300},         // fits exactly
        {std::string(300, 'd'), 300},
        {std::string(200, 'a') + "ß" + std::string(120, 'b'), 256},  // a character of two tokens
    };
    for (const auto& c : cases) {
        const V want = scan_all(m, c.text.c_str(), true);
        std::vector<Token> buf(size_t(c.room > 0 ? c.room : 1), Token(0xEE));
        ZodAttach at;
        TeraScan scan(&m, c.text.c_str(), true);
        Token* t = scan.convert(&at, c.room > 0 ? buf.data() : nullptr, c.room);
        ASSERT_NE(t, nullptr) << c.text.size();
        EXPECT_EQ(V(t, t + want.size()), want) << c.text.size() << " room " << c.room;
        EXPECT_EQ(t[want.size()], 0) << c.text.size();
        const bool fits = int(want.size()) < c.room;
        EXPECT_EQ(t == buf.data(), fits) << c.text.size() << " room " << c.room;
    }
}

TEST(TeraScan, VanishingTextGivesNothing) {
    const TeraMap& m = test_map();
    TeraScan scan(&m, "--·--", true);
    EXPECT_EQ(scan.tok_len(), 0);
    ZodAttach at;
    Token* t = scan.convert(&at);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0], 0);
}

TEST(TeraScan, MalformedUtf8EndsTheText) {
    const TeraMap& m = test_map();
    zod_test::ScopedCollect quiet;
    std::string text = std::string("ab") + "\xC3" + "cd";  // lead byte without continuation
    TeraScan scan(&m, text.c_str(), true);
    EXPECT_EQ(scan.tok_len(), 2);
    EXPECT_EQ(scan.get_next_token(0), 1);
    EXPECT_EQ(scan.get_next_token(0), 2);
    EXPECT_EQ(scan.get_next_token(0), 0);
    EXPECT_EQ(scan.get_current_off(), 2) << "left at the malformed byte";
    EXPECT_EQ(scan.get_next_token(0), 0);
    // Only a marked lead byte is decoded; a byte map reads bytes.
    MapBuilder b;
    b.tokens("ab");
    const TeraMap& bytes = b.build();
    EXPECT_EQ(scan_all(bytes, "\xC3" "a\x80", true), (V{1}));
}

TEST(TeraScan, Unget) {
    const TeraMap& m = test_map();
    TeraScan scan(&m, "b", true);
    EXPECT_EQ(scan.unget(0), -1);
    EXPECT_EQ(scan.unget(3), 0);
    EXPECT_EQ(scan.unget(4), 0);
    EXPECT_EQ(scan.unget(5), 0);
    EXPECT_EQ(scan.unget(6), 0);
    Large pending = scan.curSequence;
    EXPECT_EQ(scan.unget(1), -1);
    EXPECT_EQ(scan.curSequence, pending);
    EXPECT_EQ(scan.get_next_token(0), 6);
    EXPECT_EQ(scan.get_next_token(0), 5);
    EXPECT_EQ(scan.get_next_token(0), 4);
    EXPECT_EQ(scan.get_next_token(0), 3);
    EXPECT_EQ(scan.get_next_token(0), 2);
    EXPECT_EQ(scan.get_next_token(0), 0);
}

TEST(TeraScan, ConvertOffsets) {
    const TeraMap& m = test_map();
    TeraScan scan(&m, "a-ßb", true);
    Token out[8];
    int off[8];
    EXPECT_EQ(scan.convert_off(out, off), 4);
    EXPECT_EQ(std::vector<int>(out, out + 5), (V{1, 5, 5, 2, 0}));
    EXPECT_EQ(std::vector<int>(off, off + 4), (V{1, 4, 4, 5}));
}

TEST(TeraScan, SkipNoToken) {
    const TeraMap& m = test_map();
    {
        TeraScan scan(&m, "--·-a", true);
        EXPECT_EQ(scan.skip_no_token() - scan.scanString, 5);
        EXPECT_EQ(scan.get_next_token(0), 1);
    }
    {
        TeraScan scan(&m, "-?a", false);
        EXPECT_EQ(scan.skip_no_token() - scan.scanString, 1) << "a glob character stops";
        TeraScan loose(&m, "-?a", true);
        EXPECT_EQ(loose.skip_no_token() - loose.scanString, 2);
    }
    {
        TeraScan scan(&m, "ßa", true);
        EXPECT_EQ(scan.get_next_token(0), 5);
        const char* at = scan.get_current_pos();
        EXPECT_EQ(scan.skip_no_token(), at) << "pending tokens: nothing skipped";
        EXPECT_EQ(scan.get_next_token(0), 5);
    }
    {
        zod_test::ScopedCollect quiet;
        TeraScan scan(&m, "-\xC3", true);
        EXPECT_EQ(scan.skip_no_token() - scan.scanString, 1) << "stops at malformed UTF-8";
    }
}

TEST(TeraScan, CheckSkipped) {
    const TeraMap& m = test_map();
    TeraScan scan(&m, "a--b", true);
    scan.get_next_token(0);
    const char* pos = scan.get_current_pos();
    scan.get_next_token(0);
    EXPECT_EQ(scan.check_skipped('-', pos), 1);
    EXPECT_EQ(scan.check_skipped('x', pos), 0);
    EXPECT_EQ(scan.check_skipped('-', scan.get_current_pos()), 0);
}

TEST(TeraScan, ExpandedCharacterInSetWarns) {
    const TeraMap& m = test_map();
    zod_test::ScopedCollect collect;
    ZodAttach at;
    TeraScan scan(&m, "[ßa]", false);
    Token* t = scan.convert(&at);
    EXPECT_EQ(t[0], AS);
    EXPECT_TRUE(collect.collect.has("Character from local alternative expands to multiple tokens"));
}

TEST(TeraScan, NullMapThrowsNullTextIsEmpty) {
    try {
        TeraScan scan(nullptr, "a", true);
        ADD_FAILURE();
    } catch (const ZodException& ex) {
        EXPECT_STREQ(ex.get_cond(), "no map specified!");
    }
    TeraScan scan(&test_map(), nullptr, true);
    EXPECT_EQ(scan.get_next_token(0), 0);
}

}  // namespace
