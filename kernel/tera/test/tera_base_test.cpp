// Token strings, UTF-8 and UTF-16 text, wide tokens, word and part splitting,
// the entry test, random numbers and the 256-entry byte tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_rand.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"

namespace {

using tera_test::str;
using tera_test::toks;
using tera_test::tp;

// ---------------------------------------------------------------- token strings

TEST(TeraToken, WalkingPositions) {
    const struct {
        const char* text;   // '[' ']' '?' '*' stand for the reserved codes
        int positions;      // -1: broken
        const char* turned;
    } cases[] = {
        {"abc", 3, "cba"},
        {"", 0, ""},
        {"a[bc]d", 3, "d[bc]a"},
        {"a[cb]d", 3, "d[cb]a"},
        {"[ab][c]", 2, "[c][ab]"},
        {"a?c*", 4, "*c?a"},
        {"a[?b]", 2, "[?b]a"},
        {"a[]d", -1, nullptr},
        {"a[b", -1, nullptr},
        {"[", -1, nullptr},
        {"a]b", -1, nullptr},
        {"]", -1, nullptr},
        {"[a[b]]", -1, nullptr},
    };
    for (const auto& c : cases) {
        std::string s = toks(c.text);
        EXPECT_EQ(TeraToken::alt_len(tp(s)), c.positions) << c.text;
        std::vector<Token*> pos(s.size() + 1);
        EXPECT_EQ(TeraToken::token_pos(tp(s), pos.data()), c.positions) << c.text;
        EXPECT_EQ(TeraToken::token_pos_reverse(tp(s), pos.data()), c.positions) << c.text;
        ZodAttach at;
        Token* turned = TeraToken::turn(tp(s), &at);
        if (c.turned == nullptr)
            EXPECT_EQ(turned, nullptr) << c.text;
        else
            EXPECT_EQ(str(turned), toks(c.turned)) << c.text;
    }
}

TEST(TeraToken, PositionPointers) {
    std::string s = toks("a[bc]d");
    Token* pos[4];
    ASSERT_EQ(TeraToken::token_pos(tp(s), pos), 3);
    EXPECT_EQ(pos[0] - tp(s), 0);
    EXPECT_EQ(pos[1] - tp(s), 1);
    EXPECT_EQ(pos[2] - tp(s), 5);
    ASSERT_EQ(TeraToken::token_pos_reverse(tp(s), pos), 3);
    EXPECT_EQ(pos[0] - tp(s), 5);  // d
    EXPECT_EQ(pos[1] - tp(s), 4);  // the stop of the set
    EXPECT_EQ(pos[2] - tp(s), 0);  // a
    EXPECT_EQ(TeraToken::token_pos(tp(s), nullptr), -1);
    EXPECT_EQ(TeraToken::token_pos_reverse(tp(s), nullptr), -1);

    EXPECT_EQ(TeraToken::next_pos(tp(s) + 1), tp(s) + 5);
    EXPECT_EQ(TeraToken::next_pos(tp(s) + 6), tp(s) + 6);  // the terminator stays
    std::string open = toks("[ab");
    EXPECT_EQ(TeraToken::next_pos(tp(open)), nullptr);
}

TEST(TeraToken, SortAlternatives) {
    std::string s = toks("[cab]");
    EXPECT_EQ(TeraToken::sort_alt(tp(s)), 1);
    EXPECT_EQ(s, toks("[abc]"));
    s = toks("z[dca]y[ba]");
    EXPECT_EQ(TeraToken::sort_alt(tp(s)), 4);
    EXPECT_EQ(s, toks("z[acd]y[ab]"));
    s = toks("[cb][a");
    EXPECT_EQ(TeraToken::sort_alt(tp(s)), -1);
    EXPECT_EQ(s, toks("[cb][a")) << "a broken string stays as it was";
    EXPECT_EQ(TeraToken::sort_alt(nullptr), -1);
}

TEST(TeraToken, HasGlob) {
    EXPECT_EQ(TeraToken::has_glob(tp(toks("a?b"))), 1);
    EXPECT_EQ(TeraToken::has_glob(tp(toks("a[b]"))), 1);
    EXPECT_EQ(TeraToken::has_glob(tp(toks("ab*"))), 1);
    std::string seps = "a";
    seps.push_back((char)TeraToken::WORD_SEP);
    seps.push_back((char)TeraToken::ALT_SEG);
    EXPECT_EQ(TeraToken::has_glob(tp(seps)), 0);
    EXPECT_EQ(TeraToken::has_glob(tp(toks("abc"))), 0);
}

TEST(TeraToken, Ndiffer) {
    const struct {
        const char* s1;
        const char* s2;
        int n;
        int no_glob;
        int expected;
    } cases[] = {
        {"abc", "a?c", 10, 0, 3},   {"abc", "a[xb]c", 10, 0, 3}, {"abc", "a[]c", 10, 0, 1},
        {"abc", "a[bx", 10, 0, -1}, {"abc", "a[xy]c", 10, 0, 1}, {"abc", "abd", 10, 0, 2},
        {"abc", "abc", 2, 0, 2},    {"ab", "abc", 10, 0, 2},     {"abc", "", 10, 0, 0},
        {"abc", "abd", 10, 1, 2},   {"abc", "a?c", 10, 1, 1},    {"abc", "abc", 2, 1, 2},
        {"abc", "abcd", 10, 1, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TeraToken::ndiffer(tp(toks(c.s1)), tp(toks(c.s2)), c.n, c.no_glob), c.expected)
            << c.s1 << " / " << c.s2 << " n " << c.n << " no_glob " << c.no_glob;
}

TEST(TeraToken, PrintAndRead) {
    ZodAttach at;
    std::string s = toks("a[bc]*");
    char* text = TeraToken::print(tp(s), &at);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(str(TeraToken::read(text, &at)), s);
    EXPECT_STREQ(TeraToken::print(tp(std::string("abc")), &at), "YWJj");
    EXPECT_STREQ(TeraToken::print(tp(std::string("")), &at), "");
    EXPECT_EQ(str(TeraToken::read("", &at)), "");
    EXPECT_EQ(TeraToken::read("YW@j", &at), nullptr);
    EXPECT_EQ(TeraToken::read(nullptr, &at), nullptr);
    EXPECT_EQ(TeraToken::print(nullptr, &at), nullptr);
}

// ---------------------------------------------------------------- UTF-8

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back((char)b);
    return s;
}

TEST(TeraUtf, CharSize) {
    const struct {
        int lead;
        int size;
    } cases[] = {{'a', 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC2, 2}, {0xDF, 2}, {0xE0, 3},
                 {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 1}, {0xFF, 1}, {0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(TeraUtf::char_size((char)c.lead), c.size) << c.lead;
    EXPECT_TRUE(TeraUtf::is_continue((char)0x80));
    EXPECT_FALSE(TeraUtf::is_continue((char)0xC0));
    EXPECT_EQ(TeraUtf::in_utf("\x80\xBF" "a"), 2);
    EXPECT_EQ(TeraUtf::in_utf("a\x80"), 0);
}

TEST(TeraUtf, EncodeAndDecodeEveryRange) {
    const struct {
        int uni;
        std::string utf;
    } cases[] = {
        {0x41, bytes({0x41})},
        {127, bytes({0x7F})},
        {128, bytes({0xC2, 0x80})},
        {0xE4, bytes({0xC3, 0xA4})},
        {0x7FF, bytes({0xDF, 0xBF})},
        {0x800, bytes({0xE0, 0xA0, 0x80})},
        {0x20AC, bytes({0xE2, 0x82, 0xAC})},
        {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
        {0x10000, bytes({0xF0, 0x90, 0x80, 0x80})},
        {0x1F600, bytes({0xF0, 0x9F, 0x98, 0x80})},
        {0x1FFFF, bytes({0xF0, 0x9F, 0xBF, 0xBF})},
        // Beyond the second plane the lead byte is no longer F0.
        {0x20000, bytes({0xF0, 0xA0, 0x80, 0x80})},
        {0x2A6D2, bytes({0xF0, 0xAA, 0x9B, 0x92})},
        {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
    };
    for (const auto& c : cases) {
        char out[4];
        int len = TeraUtf::from_uni(c.uni, out);
        EXPECT_EQ(std::string(out, (size_t)len), c.utf) << std::hex << c.uni;
        EXPECT_EQ(TeraUtf::uni_size(c.uni), len) << std::hex << c.uni;
        EXPECT_EQ(TeraUtf::get_first(c.uni), (int)(unsigned char)c.utf[0]) << std::hex << c.uni;
        int back = -1;
        EXPECT_EQ(TeraUtf::to_uni(&back, c.utf.c_str()), len);
        EXPECT_EQ(back, c.uni);
    }
}

TEST(TeraUtf, LimitsThrow) {
    char out[4];
    EXPECT_THROW(TeraUtf::from_uni(0x110000, out), ZodException);
    EXPECT_THROW(TeraUtf::from_uni(-1, out), ZodException);
    EXPECT_EQ(TeraUtf::uni_size(0x1FFFFF), 4);
    zod_test::ScopedCollect collect;
    try {
        TeraUtf::uni_size(0x200000);
        ADD_FAILURE() << "no exception";
    } catch (const ZodException& ex) {
        EXPECT_STREQ(ex.get_cond(), "Cannot handle more than 4 byte of UTF-8 values");
    }
    EXPECT_TRUE(collect.collect.has("unicode = 0x200000"));
    EXPECT_THROW(TeraUtf::get_first(0x200000), ZodException);
}

TEST(TeraUtf, MalformedInputThrows) {
    const std::string bad[] = {
        bytes({0x80}), bytes({0xBF, 0x41}), bytes({0xF8, 0x80, 0x80, 0x80}), bytes({0xFF}),
        bytes({0xC3}), bytes({0xC3, 0x41}), bytes({0xE2, 0x82}), bytes({0xF0, 0x9F, 0x98}),
        bytes({0xC0, 0x80}), bytes({0xE0, 0x80, 0x80}), bytes({0xF0, 0x80, 0x80, 0x80}),
    };
    for (const std::string& s : bad) {
        int uni;
        try {
            TeraUtf::to_uni(&uni, s.c_str());
            ADD_FAILURE() << "no exception for lead " << (int)(unsigned char)s[0];
        } catch (const ZodException& ex) {
            EXPECT_STREQ(ex.get_cond(), "ERROR: non UTF-8 char in stream");
            char expect[32];
            snprintf(expect, sizeof(expect), "first byte = %X  stream ='", (unsigned char)s[0]);
            EXPECT_EQ(std::string(ex.get_info()).rfind(expect, 0), 0u) << ex.get_info();
        }
    }
    std::string long_text = bytes({0xC3}) + std::string(40, 'x');
    int uni;
    try {
        TeraUtf::to_uni(&uni, long_text.c_str());
        ADD_FAILURE();
    } catch (const ZodException& ex) {
        std::string info = ex.get_info();
        EXPECT_NE(info.find("...'"), std::string::npos) << info;
        EXPECT_EQ(info.find(std::string(33, 'x')), std::string::npos) << "cut to 32 bytes";
    }
}

TEST(TeraUtf, LengthTurnAnonymizeCommon) {
    ZodAttach at;
    EXPECT_EQ(TeraUtf::length("äbc"), 3);
    EXPECT_EQ(TeraUtf::length("a€😀"), 3);
    EXPECT_EQ(TeraUtf::length(""), 0);
    EXPECT_STREQ(TeraUtf::turn("aä€😀b", &at), "b😀€äa");
    EXPECT_STREQ(TeraUtf::anonymize("Anna Maria", &at), "A*** *****");
    EXPECT_STREQ(TeraUtf::anonymize("Ärger ist", &at), "Ä**** ***");
    EXPECT_STREQ(TeraUtf::anonymize("", &at), "");
    EXPECT_EQ(TeraUtf::anonymize(nullptr, &at), nullptr);
    EXPECT_EQ(TeraUtf::common("äbc", "äbd"), 3);
    EXPECT_EQ(TeraUtf::common("ä", "ö"), 0);  // same lead byte, other character
    EXPECT_EQ(TeraUtf::common("abc", "abc"), 3);
    EXPECT_EQ(TeraUtf::common("abc", "ab"), 2);
    EXPECT_EQ(TeraUtf::common("", "abc"), 0);
}

// Texts that end inside a character: each helper stops at the terminator.
// The strings are exactly sized so that a read past them shows under ASan.
TEST(TeraUtf, TruncatedCharactersStopAtTerminator) {
    ZodAttach at;
    const struct {
        std::string s;
        int common;  // with itself: the whole characters before the cut one
    } cases[] = {{bytes({'a', 0xE2, 0x82}), 1}, {bytes({0xF0, 0x9F}), 0}, {bytes({0xC3}), 0}};
    for (const auto& c : cases) {
        const std::string& s = c.s;
        std::vector<char> exact(s.begin(), s.end());
        exact.push_back(0);
        EXPECT_GE(TeraUtf::length(exact.data()), 1);
        EXPECT_EQ(strlen(TeraUtf::turn(exact.data(), &at)), s.size());
        EXPECT_LE(strlen(TeraUtf::anonymize(exact.data(), &at)), s.size());
        EXPECT_EQ(TeraUtf::common(exact.data(), exact.data()), c.common);
    }
}

// ---------------------------------------------------------------- UTF-16

std::vector<char> units(std::initializer_list<unsigned> list) {
    std::vector<char> out;
    for (unsigned u : list) {
        uint16_t v = (uint16_t)u;
        char b[2];
        memcpy(b, &v, 2);
        out.push_back(b[0]);
        out.push_back(b[1]);
    }
    return out;
}

TEST(TeraUtf16, FromUni) {
    const struct {
        int uni;
        std::vector<char> expect;
    } cases[] = {
        {0x41, units({0x41})},
        {0xFFFF, units({0xFFFF})},
        {0x10000, units({0xD800, 0xDC00})},
        {0x1F600, units({0xD83D, 0xDE00})},
        {0x10FFFF, units({0xDBFF, 0xDFFF})},
        {0xD800, units({0xFFFD})},
        {0xDFFF, units({0xFFFD})},
        {0x110000, units({0xFFFD})},
        {-5, units({0xFFFD})},
    };
    for (const auto& c : cases) {
        char out[4];
        int len = TeraUtf::utf16_from_uni(c.uni, out);
        EXPECT_EQ(std::vector<char>(out, out + len), c.expect) << std::hex << c.uni;
    }
}

TEST(TeraUtf16, ToUniPairsOnlyHighWithLow) {
    const struct {
        std::vector<char> text;  // terminated by the test
        int uni;
        int len;
    } cases[] = {
        {units({0x41}), 0x41, 2},
        {units({0xD83D, 0xDE00}), 0x1F600, 4},
        {units({0xDBFF, 0xDFFF}), 0x10FFFF, 4},
        {units({0xD83D, 0x41}), 0xFFFD, 2},    // high without low
        {units({0xD83D}), 0xFFFD, 2},          // high before the terminator
        {units({0xDE00, 0xD83D}), 0xFFFD, 2},  // low first
        {units({0xDC00}), 0xFFFD, 2},
        {units({0xD800, 0xD800}), 0xFFFD, 2},
    };
    for (const auto& c : cases) {
        std::vector<char> text = c.text;
        text.push_back(0);
        text.push_back(0);
        int uni = -1;
        EXPECT_EQ(TeraUtf::utf16_to_uni(&uni, text.data()), c.len);
        EXPECT_EQ(uni, c.uni);
    }
}

TEST(TeraUtf16, ConversionsRoundTrip) {
    ZodAttach at;
    const char* texts[] = {"", "abc", "äöü", "€uro", "😀x𠀀", "a\xF0\xAA\x9B\x92z", "日本語テキスト"};
    for (const char* text : texts) {
        int len = -1;
        char* u = TeraUtf::utf8_to_utf16(text, &at, &len);
        EXPECT_EQ(TeraUtf::utf16_len(u), len) << text;
        EXPECT_STREQ(TeraUtf::utf16_to_utf8(u, &at), text);
    }
    int len = -1;
    char* u = TeraUtf::utf8_to_utf16("a😀", &at, &len);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(std::vector<char>(u, u + 8), units({0x61, 0xD83D, 0xDE00, 0}));
    EXPECT_EQ(TeraUtf::utf8_to_utf16(nullptr, &at, &len), nullptr);
    EXPECT_EQ(TeraUtf::utf16_to_utf8(nullptr, &at), nullptr);
    EXPECT_THROW(TeraUtf::utf8_to_utf16("a\x80", &at, nullptr), ZodException);
}

// Every unit of U+0800 and up takes three bytes of UTF-8: the buffer must
// hold 1.5 times the UTF-16 length, not just that length.
TEST(TeraUtf16, ThreeByteCharactersFitTheBuffer) {
    ZodAttach at;
    std::vector<char> text = units({0x20AC, 0x20AC, 0x20AC, 0x65E5, 0xDC00, 0xD800, 0});
    char* utf = TeraUtf::utf16_to_utf8(text.data(), &at);
    EXPECT_STREQ(utf, "€€€日\xEF\xBF\xBD\xEF\xBF\xBD");
}

// ---------------------------------------------------------------- wide tokens

TEST(TeraWideToken, Helpers) {
    const WideToken chain[] = {12, 4, 13, 5, 0};
    EXPECT_EQ(TeraWideToken::length(chain), 4);
    EXPECT_EQ(TeraWideToken::length(nullptr), 0);
    for (int max : {-1, 2, 4, 10}) {
        WideToken* copy = TeraWideToken::attach(chain, max);
        int expect = max < 0 || max >= 4 ? 4 : max;
        EXPECT_EQ(TeraWideToken::length(copy), expect);
        EXPECT_EQ(memcmp(copy, chain, (size_t)expect * sizeof(WideToken)), 0);
        zod_delete(copy);
    }
    EXPECT_EQ(TeraWideToken::attach(nullptr, 3), nullptr);
    WideToken dest[5];
    EXPECT_EQ(TeraWideToken::copy(dest, chain), 4);
    EXPECT_EQ(dest[4], 0u);
    EXPECT_EQ(TeraWideToken::has_alternatives(chain), 1);
    EXPECT_EQ(TeraWideToken::has_ocr_classes(chain), 0);
    const WideToken ocr[] = {11, 7, 12, 0};
    EXPECT_EQ(TeraWideToken::has_alternatives(ocr), 0);
    EXPECT_EQ(TeraWideToken::has_ocr_classes(ocr), 1);
}

// ---------------------------------------------------------------- parts and words

std::vector<std::string> partition(const char* word, const char* seps, int min_len, int is_utf) {
    Token map[256] = {};
    for (const char* p = seps; *p; ++p)
        map[(Token)*p] = 1;
    ZodAttach at;
    int n = -1;
    char** runs = tera_partition(word, &n, map, min_len, is_utf, &at);
    EXPECT_NE(runs, nullptr);
    return std::vector<std::string>(runs, runs + n);
}

TEST(TeraPartition, Runs) {
    typedef std::vector<std::string> V;
    EXPECT_EQ(partition("a-b-c", "-", 1, 0), (V{"a", "a-b", "b", "b-c", "c"}));
    EXPECT_EQ(partition("a-b-c", "-", 3, 0), (V{"a-b", "b-c"}));
    EXPECT_EQ(partition("abc", "-", 1, 0), V{});
    EXPECT_EQ(partition("", "-", 1, 0), V{});
    EXPECT_EQ(partition("--a--b--", "-", 1, 0), (V{"a", "b"}));
    EXPECT_EQ(partition("a b-c", " -", 1, 0), (V{"a", "a b", "b", "b-c", "c"}));
    EXPECT_EQ(partition("äö-b-c", "-", 2, 1), (V{"äö", "äö-b", "b-c"}));
    EXPECT_EQ(partition("äö-b-c", "-", 5, 0), (V{"äö-b"}));
}

std::vector<std::string> decompose(const char* text, char sep, int front, int back, int group,
                                   int max = 10) {
    const char* words[10];
    ZodAttach at;
    int n = tera_decompose(text, words, max, sep, front, back, group, &at);
    return std::vector<std::string>(words, words + n);
}

TEST(TeraDecompose, Words) {
    typedef std::vector<std::string> V;
    EXPECT_EQ(decompose("one \"two three\" four", ' ', 0, 0, 1), (V{"one", "two three", "four"}));
    EXPECT_EQ(decompose("one \"two three\" four", ' ', 0, 0, 0),
              (V{"one", "\"two", "three\"", "four"}));
    EXPECT_EQ(decompose("  a  b ", ' ', 0, 0, 0), (V{"a", "b"}));
    EXPECT_EQ(decompose("a b", ' ', 1, 1, 0), (V{" a ", " b "}));
    EXPECT_EQ(decompose("a b", ' ', 1, 0, 0), (V{" a", " b"}));
    EXPECT_EQ(decompose("a \"\" b", ' ', 0, 0, 1), (V{"a", "b"}));
    EXPECT_EQ(decompose("a \"b c", ' ', 0, 0, 1), (V{"a", "b c"}));
    EXPECT_EQ(decompose("ab\"cd e\"f", ' ', 0, 0, 1), (V{"ab", "cd e", "f"}));
    EXPECT_EQ(decompose("a b c", ' ', 0, 0, 0, 2), (V{"a", "b"}));
    EXPECT_EQ(decompose("a b c", ' ', 0, 0, 0, 0), V{});
    EXPECT_EQ(decompose("", ' ', 0, 0, 0), V{});
}

TEST(TeraRealLen, Groups) {
    int pos[8];
    EXPECT_EQ(tera_real_len("a[bc]d", pos), 3);
    EXPECT_EQ(std::vector<int>(pos, pos + 4), (std::vector<int>{0, 1, 5, 6}));
    EXPECT_EQ(tera_real_len("abc", nullptr), 3);
    EXPECT_EQ(tera_real_len("a]b", nullptr), 3);
    EXPECT_EQ(tera_real_len("a[]d", pos), -1);
    EXPECT_EQ(tera_real_len("a[b", pos), -1);
    EXPECT_EQ(tera_real_len("", pos), 0);
    EXPECT_EQ(pos[0], 0);
}

TEST(TeraAccept, Options) {
    EXPECT_EQ(tera_accept("aaaaab", 4), 0);
    EXPECT_EQ(tera_accept("aaaab", 4), 0);
    EXPECT_EQ(tera_accept("aaabc", 4), 1);
    EXPECT_EQ(tera_accept("", 5), 1);
    std::string s32(32, 'x');
    for (size_t i = 0; i < s32.size(); i += 2)
        s32[i] = 'y';
    EXPECT_EQ(tera_accept(s32.c_str(), 1), 1);
    EXPECT_EQ(tera_accept((s32 + "y").c_str(), 1), 0);
    EXPECT_EQ(tera_accept((s32 + "y").c_str(), 2), 1);
    EXPECT_EQ(tera_accept("aaaaab", 2), 1);
}

// ---------------------------------------------------------------- random numbers

TEST(TeraRand, DrawsThreeCallsOfRandAndNeverReseeds) {
    srand(1234);
    std::vector<int> raw;
    for (int i = 0; i < 30; ++i)
        raw.push_back(rand());
    srand(1234);
    for (int i = 0; i < 10; ++i) {
        Large r1 = (Large)raw[3 * i], r2 = (Large)raw[3 * i + 1], r3 = (Large)raw[3 * i + 2];
        Large v = ((r1 >> 4) & 0x7FF) | ((r2 >> 4) & 0x7FF) << 11 | ((r3 >> 4) & 0x3FF) << 22;
        EXPECT_EQ(tera_rand(1000003), v % 1000003);
    }
    // Exactly three calls, and the host's sequence goes on from there.
    srand(99);
    for (int i = 0; i < 3; ++i)
        rand();
    int fourth = rand();
    srand(99);
    (void)tera_rand(10);
    EXPECT_EQ(rand(), fourth);
    EXPECT_EQ(tera_rand(0), 0u);
    EXPECT_EQ(tera_rand(1), 0u);
}

TEST(TeraRand, ShuffleIsAPermutation) {
    srand(7);
    std::vector<Large> ids(100);
    for (Large i = 0; i < ids.size(); ++i)
        ids[i] = i;
    EXPECT_EQ(tera_shuffle(ids.data(), (int)ids.size()), 100);
    EXPECT_FALSE(std::is_sorted(ids.begin(), ids.end()));
    std::sort(ids.begin(), ids.end());
    for (Large i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], i);
    EXPECT_EQ(tera_shuffle(ids.data(), 1), 1);
    EXPECT_EQ(tera_shuffle(ids.data(), 0), 0);
}

// The first `n` draws of tera_rand(bound) after srand(seed).
std::vector<Large> fresh_draws(unsigned seed, int n, Large bound) {
    srand(seed);
    std::vector<Large> out;
    for (int i = 0; i < n; ++i)
        out.push_back(tera_rand(bound));
    return out;
}

TEST(TeraRand, OwnGeneratorRepeatsTheLibrarySequence) {
    for (unsigned seed : {1u, 42u, 0xFFFFFFFFu}) {
        srand(seed);
        TeraRandom own(seed);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(own.next(), rand()) << seed << " draw " << i;
    }
}

// Under a scope, tera_rand draws what a fresh process's first draws are,
// leaves the process-wide sequence alone, and an inner scope starts anew.
TEST(TeraRand, ScopeDrawsOnItsOwnAndNests) {
    const std::vector<Large> fresh = fresh_draws(1, 20, 1000003);
    srand(77);
    const int host_first = rand();
    srand(77);
    std::vector<Large> got;
    {
        TeraRandScope draws;
        for (int i = 0; i < 10; ++i)
            got.push_back(tera_rand(1000003));
        {
            TeraRandScope inner;
            EXPECT_EQ(tera_rand(1000003), fresh[0]);
        }
        for (int i = 10; i < 20; ++i)
            got.push_back(tera_rand(1000003));
    }
    EXPECT_EQ(got, fresh);
    EXPECT_EQ(TeraRandScope::current(), nullptr);
    EXPECT_EQ(rand(), host_first);
}

// Scopes on several threads draw the same sequence each, however they
// interleave.
TEST(TeraRand, ScopesOnThreadsDoNotShareDraws) {
    const std::vector<Large> fresh = fresh_draws(1, 5000, 97);
    std::vector<std::vector<Large>> got(4);
    std::vector<std::thread> threads;
    for (auto& out : got)
        threads.emplace_back([&out] {
            TeraRandScope draws;
            std::vector<Large> ids(5000);
            for (Large& v : ids)
                v = tera_rand(97);
            out = ids;
        });
    for (std::thread& t : threads)
        t.join();
    for (const auto& g : got)
        EXPECT_EQ(g, fresh);
}

TEST(TeraHex, Digits) {
    const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(hex_from_num(i), digits[i]);
        EXPECT_EQ(num_from_hex(digits[i]), i);
    }
    EXPECT_EQ(num_from_hex('F'), 15);
    EXPECT_EQ(num_from_hex('g'), -1);
    EXPECT_EQ(num_from_hex(' '), -1);
}

// ---------------------------------------------------------------- byte tables

TEST(TeraByteTables, TokenMap) {
    Token map[256];
    memset(map, 7, sizeof(map));
    EXPECT_EQ(tera_token_map("a-c\\x41", map), 4);
    EXPECT_EQ(map[(int)'a'], 'a');
    EXPECT_EQ(map[(int)'c'], 'c');
    EXPECT_EQ(map[(int)'A'], 'A');
    EXPECT_EQ(map[(int)'d'], 0);
    EXPECT_EQ(tera_token_map("aba", map), -1);
    zod_test::ScopedCollect collect;
    EXPECT_EQ(tera_token_map("c-a", map), -1);
    EXPECT_EQ(collect.collect.texts.size(), 1u) << "a malformed set is reported";
}

TEST(TeraByteTables, MapSetWarnsOnOverwrite) {
    Token map[256];
    tera_token_map("a-z", map);
    zod_test::ScopedCollect collect;
    EXPECT_EQ(tera_map_set(map, "a", "\\x10\\x80\\x11"), 1);  // the set stops above 127
    EXPECT_EQ(map[0x10], 'a');
    EXPECT_TRUE(collect.collect.texts.empty());
    EXPECT_EQ(tera_map_set(map, "e", "x"), 1);
    EXPECT_EQ(map[(int)'x'], 'e');
    EXPECT_TRUE(collect.collect.has("'x' => 'e', maps a valid token"));
    EXPECT_EQ(tera_map_set(map, "", "x"), -1);
    EXPECT_EQ(tera_map_set(map, "\\x62", "A-C"), 3);
    EXPECT_EQ(map[(int)'B'], 'b');
}

TEST(TeraByteTables, CaseMaps) {
    Token map[256];
    tera_token_map("A-Z", map);
    tera_map_upper(map);
    EXPECT_EQ(map[(int)'q'], 'Q');
    tera_token_map("a-z", map);
    tera_map_lower(map);
    EXPECT_EQ(map[(int)'Q'], 'q');
    EXPECT_EQ(map[(int)'1'], 0);
}

// The accented letters lie above 127, where set descriptions stop: they must
// still be mapped.
TEST(TeraByteTables, IsoAccents) {
    Token map[256];
    tera_token_map("A-Za-z ", map);
    EXPECT_EQ(tera_map_iso_accents(map), 0);
    const struct {
        int byte;
        char base;
    } cases[] = {{0xC0, 'A'}, {0xC5, 'A'}, {0xC4, 'A'}, {0xC7, 'C'}, {0xD8, 'O'}, {0x9F, 'Y'},
                 {0xDD, 'Y'}, {0x8A, 'S'}, {0xE6, 'a'}, {0xE9, 'e'}, {0xF8, 'o'}, {0x9C, 'o'},
                 {0xFF, 'y'}, {0xDF, 's'}, {0x9A, 's'}, {0x83, 'f'}, {0xA9, 'c'}, {0xAE, 'R'},
                 {0xA0, ' '}, {0xFE, 'p'}};
    for (const auto& c : cases)
        EXPECT_EQ(map[c.byte], (Token)c.base) << std::hex << c.byte;
    EXPECT_EQ(map[0xD7], 0) << "the multiplication sign is no letter";
}

}  // namespace
