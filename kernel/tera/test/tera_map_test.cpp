// The character map: the shared identity maps, copies, conversions both ways,
// comparison and search through scanners, cutting, words, printing, and the
// saved section (round trip in every load mode, every truncation and
// corruption refused or harmless).
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"

namespace {

using tera_test::MapBuilder;
using tera_test::str;
using zod_test::CollectReporter;
using zod_test::ScopedCollect;

typedef std::vector<int> V;

V tokens_of(const Token* t) {
    V out;
    for (; t && *t; ++t)
        out.push_back(*t);
    return out;
}

V convert(const TeraMap& m, const char* text, bool no_glob = true) {
    ZodAttach at;
    return tokens_of(m.convert(text, no_glob, &at));
}

// Letters a-z as tokens 1..26 with upper case folded, blank as token 27,
// digits unmapped, 'é' to e, 'ß' to s s, '€' to e u r, glob characters
// bound. A Unicode map.
const TeraMap& fold_map() {
    static MapBuilder b;
    static bool built = false;
    if (!built) {
        b.tokens("abcdefghijklmnopqrstuvwxyz ");
        b.pairs("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz");
        b.maps("éÉ", "e").maps("ß", "ss").maps("€", "eur").tokens("ø").globs();
        b.build();
        built = true;
    }
    return b.map;
}

// Letters a-f only: a byte map.
const TeraMap& small_map() {
    static MapBuilder b;
    static bool built = false;
    if (!built) {
        b.tokens("abcdef").globs();
        b.build();
        built = true;
    }
    return b.map;
}

// ---------------------------------------------------------------- construction

TEST(TeraMap, IdentityMaps) {
    const TeraMap* ident = TeraMap::get_ident_map();
    EXPECT_EQ(ident, TeraMap::get_ident_map());
    EXPECT_EQ(ident->numToken, 256);
    EXPECT_EQ(convert(*ident, "abc"), (V{97, 98, 99}));
    EXPECT_EQ(convert(*ident, "a b"), (V{97, 32, 98}));
    EXPECT_EQ(ident->get_unmapped(), -1);
    const TeraMap* nospace = TeraMap::get_nospace_map();
    EXPECT_NE(nospace, ident);
    EXPECT_EQ(convert(*nospace, "a b"), (V{97, 98}));
    EXPECT_EQ(nospace->indexMap[32], 0);
    EXPECT_EQ(nospace->get_unmapped(), 32);
    EXPECT_FALSE(ident->is_unicode());
}

// First use from several threads at once builds each shared map once; many
// threads then read one map together.
TEST(TeraMap, SharedMapsFromManyThreads) {
    const TeraMap* seen[8][2];
    int tokens[8] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &seen, &tokens] {
            seen[i][0] = TeraMap::get_ident_map();
            seen[i][1] = TeraMap::get_nospace_map();
            Token out[64];
            for (int k = 0; k < 200; ++k)
                tokens[i] = seen[i][1]->convert("a b c d e f g", out, 64, true);
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[i][0], TeraMap::get_ident_map());
        EXPECT_EQ(seen[i][1], TeraMap::get_nospace_map());
        EXPECT_EQ(tokens[i], 7);
    }
}

TEST(TeraMap, EmptyAndCopies) {
    TeraMap empty;
    EXPECT_EQ(empty.numToken, 0);
    EXPECT_EQ(convert(empty, "abc"), V{});
    EXPECT_EQ(empty.get_unmapped(), ' ');

    TeraMap from_null(static_cast<const TeraMap*>(nullptr));
    EXPECT_EQ(convert(from_null, "a b"), (V{97, 32, 98}));

    const TeraMap& orig = fold_map();
    TeraMap copy(&orig);
    EXPECT_NE(copy.unicodeMap, orig.unicodeMap);
    EXPECT_EQ(copy.isMapped, 0);
    for (int cp = 0; cp < 0x2100; ++cp)
        ASSERT_EQ(copy.map_unicode(cp), orig.map_unicode(cp)) << cp;
    EXPECT_EQ(convert(copy, "Éß€"), convert(orig, "Éß€"));
    copy.copy(&copy);
    EXPECT_EQ(convert(copy, "é"), (V{5}));
    copy.copy(nullptr);
    EXPECT_EQ(copy.numToken, 1);
    EXPECT_FALSE(copy.is_unicode());
    EXPECT_EQ(copy.map_unicode(0xE9), 0u);
}

// ---------------------------------------------------------------- conversion

TEST(TeraMap, ConvertIntoBuffer) {
    const TeraMap& m = fold_map();
    Token out[4];
    EXPECT_EQ(m.convert("abcdef", out, 4, true), 3);
    EXPECT_EQ(tokens_of(out), (V{1, 2, 3}));
    EXPECT_EQ(m.convert("abc", out, 1, true), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(m.convert(nullptr, out, 4, true), 0);
    ZodAttach at;
    EXPECT_EQ(m.convert(nullptr, true, &at), nullptr);
}

// Bytes of several tokens: 'x' as k s, 'w' as a sequence cut by a zero byte,
// and the terminator with a token, as a corrupt saved map may have it. A
// byte map.
const TeraMap& sequence_map() {
    static MapBuilder b;
    static bool built = false;
    if (!built) {
        b.tokens("abcks").maps("x", "ks").raw('w', (TeraMap::Sequence)1 | (TeraMap::Sequence)2 << 16);
        b.raw(0, 3).globs();
        b.build();
        built = true;
    }
    return b.map;
}

// convert reads plain bytes itself: it must still give what the scanner
// gives token by token, through sequences, Unicode, globs and unmapped bytes.
TEST(TeraMap, ConvertMatchesTheScannerTokenByToken) {
    const char* const pieces[] = {"a", "Z", " ", "7", "é", "ß", "€", "ø", "*", "?", "[", "]",
                                  "{", "}", "\\", "q", "x", "w", "k"};
    std::mt19937 rng(5);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int k = (int)(rng() % 12); k > 0; --k) text += pieces[rng() % std::size(pieces)];
        for (const TeraMap* m : {&fold_map(), &small_map(), &sequence_map()})
            for (bool no_glob : {true, false}) {
                TeraScan scan(m, text.c_str(), no_glob);
                V want;
                for (Token t = scan.get_next_token(0); t != 0; t = scan.get_next_token(0)) want.push_back(t);
                EXPECT_EQ(want, convert(*m, text.c_str(), no_glob)) << text << " no_glob " << no_glob;
            }
    }
}

TEST(TeraMap, ConvertSep) {
    const TeraMap& m = fold_map();
    Token out[16];
    Token sep[16];
    // Blank is a token: it and the token after it start words.
    EXPECT_EQ(m.convert_sep("ab cd", out, 16, ' ', sep, true), 5);
    EXPECT_EQ(std::vector<int>(sep, sep + 6), (V{1, 0, 1, 1, 0, 1}));
    // '-' has no token: the token whose characters hold it starts a word.
    EXPECT_EQ(m.convert_sep("ab-cd", out, 16, '-', sep, true), 4);
    EXPECT_EQ(std::vector<int>(sep, sep + 5), (V{1, 0, 1, 0, 1}));
    EXPECT_EQ(m.convert_sep("ab", out, 16, '-', nullptr, true), -1);
}

TEST(TeraMap, ReverseAndNormalize) {
    const TeraMap& m = fold_map();
    ZodAttach at;
    EXPECT_STREQ(m.normalize("Hello Wörld", true, &at), "hello wrld");
    EXPECT_STREQ(m.normalize("Éß€", true, &at), "esseur");
    EXPECT_STREQ(m.normalize("A?[bc]", false, &at), "a?[bc]");
    EXPECT_STREQ(m.normalize("A?[bc]", true, &at), "abc");
    EXPECT_STREQ(m.normalize("ø", true, &at), "ø");
    const Token oslash[] = {28, 1, 0};
    EXPECT_STREQ(m.convert_reverse(oslash, &at), "øa");
    EXPECT_EQ(m.convert_reverse(nullptr, &at), nullptr);
    EXPECT_EQ(m.is_normalized("hello"), 1);
    EXPECT_EQ(m.is_normalized("a?[bc]"), 1);
    EXPECT_EQ(m.is_normalized("Hello"), 0);
    EXPECT_EQ(m.is_normalized("he-llo"), 0);
    EXPECT_EQ(m.is_normalized("hello-"), 0);
    EXPECT_EQ(m.is_normalized("ø"), 1);
    EXPECT_EQ(m.is_normalized("é"), 0);
    char utf[4];
    EXPECT_EQ(m.token2utf(28, utf), 2);
    EXPECT_EQ(std::string(utf, 2), "ø");
    EXPECT_EQ(m.token2utf(200, utf), 0);
}

TEST(TeraMap, SingleCharacterLookups) {
    const TeraMap& m = fold_map();
    EXPECT_EQ(m.map_unicode(0xE9), 5u);
    EXPECT_EQ(m.map_unicode(0xDF), tera_test::seq({19, 19}));
    EXPECT_EQ(m.map_unicode(0xF6), 0u);  // ö is unmapped
    EXPECT_EQ(m.map_unicode(-1), 0u);
    EXPECT_EQ(m.map_unicode(0x10FFFF), 0u);
    EXPECT_EQ(m.map_any_char('B'), 2u);
    EXPECT_EQ(m.map_any_char(0xE9), 5u);
    EXPECT_EQ(m.map_any_char(-3), 0u);
    EXPECT_EQ(m.get_uni_mapping('c'), 3u);
    EXPECT_EQ(m.get_uni_mapping(0x20AC), tera_test::seq({5, 21, 18}));
    EXPECT_EQ(m.get_uni_mapping(0x1F600), 0u);
    EXPECT_EQ(m.get_uni_mapping(0x7FFFFFFF), 0u);
    // A byte map looks bytes up in its own table.
    const TeraMap* ident = TeraMap::get_ident_map();
    EXPECT_EQ(ident->map_any_char(0xE9), 0xE9u);
}

// ---------------------------------------------------------------- comparison

TEST(TeraMap, Compare) {
    const TeraMap& m = fold_map();
    EXPECT_LT(m.compare("abc", "abd", true), 0);
    EXPECT_EQ(m.compare("ab", "abc", true), -1);
    EXPECT_EQ(m.compare("abc", "ab", true), 1);
    EXPECT_EQ(m.compare("ABC", "a-b-c", true), 0);
    EXPECT_EQ(m.compare("a?c", "abc", false), 0);
    EXPECT_NE(m.compare("a?c", "abc", true), 0);
    EXPECT_EQ(m.compare("c", "a", true), 2);
    const Token abc[] = {1, 2, 3, 0};
    EXPECT_EQ(m.compare(abc, "ABC", true), 0);
    EXPECT_EQ(m.compare(abc, "AB", true), 1);
    EXPECT_LT(TeraMap::compare_static(nullptr, "ABC", "abc", true), 0);
    EXPECT_EQ(TeraMap::compare_static(nullptr, nullptr, "", true), 0);
    EXPECT_EQ(TeraMap::compare_static(&m, "ABC", "abc", true), 0);
}

TEST(TeraMap, ContainsAndEquality) {
    const TeraMap& m = fold_map();
    EXPECT_EQ(m.contains("bc", "ABCD", true), 1);
    EXPECT_EQ(m.contains("bd", "abcd", true), 0);
    EXPECT_EQ(m.contains("abab", "aabab", true), 1);
    EXPECT_EQ(m.contains("cx", "abc", true), 0);
    EXPECT_EQ(m.contains("", "abc", true), 0);
    EXPECT_EQ(m.contains("--", "abc", true), 0);
    // The match starts at the second token of a character that expands to two.
    EXPECT_EQ(m.contains("sa", "ßa", true), 1);
    EXPECT_EQ(m.contains("ss", "aßb", true), 1);
    EXPECT_EQ(m.contains("eur", "5€", true), 1);
    EXPECT_EQ(m.contains("ur", "€", true), 1);

    EXPECT_EQ(m.is_equal("abc", "a?c"), 1);
    EXPECT_EQ(m.is_equal("abc", "a[xb]c"), 1);
    EXPECT_EQ(m.is_equal("abc", "a[xy]c"), 0);
    EXPECT_EQ(m.is_equal("abc", "a[b"), -1);
    EXPECT_EQ(m.is_equal("ab", "abc"), 0);
    EXPECT_EQ(m.is_equal("abc", "ab"), 0);
    EXPECT_EQ(m.is_equal("a?c", "abc"), 0) << "the text side reads no glob syntax";

    EXPECT_EQ(m.strings_are_equal("A-B", "ab"), 1);
    EXPECT_EQ(m.strings_are_equal("a?", "a"), 1);
    EXPECT_EQ(m.strings_are_equal("ab", "abc"), 0);
    EXPECT_EQ(m.tok_len("a?[bc]", false), 6);
    EXPECT_EQ(m.alt_len("a?[bc]", false), 3);
    EXPECT_EQ(m.alt_len("a?[bc]", true), 3);
}

TEST(TeraMap, SortKey) {
    const TeraMap* ident = TeraMap::get_ident_map();
    EXPECT_EQ(ident->sort_key("a", true), (Mask)97 << 55);
    Mask key = ident->sort_key("abcdefghij", true);
    Mask expect = 0;
    for (int k = 1; k <= 7; ++k)
        expect |= (Mask)('a' + k - 1) << (64 - 9 * k);
    EXPECT_EQ(key, expect) << "seven tokens of nine bits";
    EXPECT_EQ(ident->sort_key("", true), 0u);
    EXPECT_EQ(ident->sort_key(nullptr, true), 0u);

    const TeraMap& m = small_map();  // 7 tokens: three bits each
    EXPECT_EQ(m.numToken, 7);
    EXPECT_EQ(m.sort_key("b", false), (Mask)2 << 61);
    EXPECT_EQ(m.sort_key("[ca]b", false), ((Mask)3 << 61) | ((Mask)2 << 58));
    EXPECT_EQ(m.sort_key("?*b", false), (Mask)2 << 61) << "reserved codes take no position";
    EXPECT_LT(m.sort_key("ab", true), m.sort_key("b", true));
    EXPECT_EQ(TeraMap().sort_key("a", true), 0u);
}

TEST(TeraMap, Localize) {
    const TeraMap& m = fold_map();
    int from = 0;
    int to = 0;
    EXPECT_EQ(m.localize("Hello World", "world", &from, &to), 5);
    EXPECT_EQ(from, 6);
    EXPECT_EQ(to, 11);
    EXPECT_EQ(m.localize("Hello World", "worlds", &from, &to), 0);
    EXPECT_EQ(from, -1);
    EXPECT_EQ(to, -1);
    EXPECT_EQ(m.localize("Hello", "", &from, &to), 0);
    EXPECT_EQ(m.localize("Hello", "123", &from, &to), 0);
    EXPECT_EQ(m.localize(nullptr, "a", &from, &to), 0);

    EXPECT_EQ(m.localize_prefix("ab--cd", "AB"), 4);
    EXPECT_EQ(m.localize_prefix("ab--cd", "ax"), -1);
    EXPECT_EQ(m.localize_prefix("ab", "abc"), -1);
    EXPECT_EQ(m.localize_prefix("", "a"), -1);
    EXPECT_EQ(m.localize_suffix("xxABC", "abc"), 2);
    EXPECT_EQ(m.localize_suffix("xx-abc", "abc"), 2) << "the unmapped '-' vanishes";
    EXPECT_EQ(m.localize_suffix("xxabc", "abd"), -1);
    EXPECT_EQ(m.localize_suffix("abc", nullptr), -1);
}

TEST(TeraMap, FindAndCut) {
    const TeraMap& m = fold_map();
    const char* s = "ab--cd";
    EXPECT_EQ(m.find(s, 2) - s, 2);
    EXPECT_EQ(m.find(s, 3) - s, 5);
    EXPECT_EQ(m.find(s, 9) - s, 6);
    EXPECT_EQ(m.find(s, s) - s, 0);
    EXPECT_EQ(m.find(s, s + 3) - s, 5);
    const char* sharp = "aßb";
    EXPECT_EQ(m.find(sharp, sharp + 2) - sharp, 3) << "inside ß: after it";

    const struct {
        int from;
        int to;
        bool incl;
        const char* prefix;
        const char* infix;
        const char* suffix;
    } cases[] = {
        {2, 4, true, "ab", "--cd", ""},
        {2, 4, false, "ab--", "cd", ""},
        {2, 2, true, "ab", "--", "cd"},
        {2, 2, false, "ab--", "", "cd"},
        {0, 1, true, "", "a", "b--cd"},
        {1, 3, true, "a", "b--c", "d"},
        {1, 3, false, "a", "b--c", "d"},
        {0, 9, false, "", "ab--cd", ""},
    };
    for (const auto& c : cases) {
        ZodAttach at;
        char* prefix = nullptr;
        char* infix = nullptr;
        char* suffix = nullptr;
        EXPECT_EQ(m.cut(s, c.from, c.to, &at, &prefix, &infix, &suffix, c.incl), 0);
        EXPECT_STREQ(prefix, c.prefix) << c.from << " " << c.to << " " << c.incl;
        EXPECT_STREQ(infix, c.infix) << c.from << " " << c.to << " " << c.incl;
        EXPECT_STREQ(suffix, c.suffix) << c.from << " " << c.to << " " << c.incl;
    }
    ZodAttach at;
    char* infix = nullptr;
    EXPECT_EQ(m.cut(s, 1, 2, &at, nullptr, &infix, nullptr, false), 0);
    EXPECT_STREQ(infix, "b");
}

TEST(TeraMap, PositionsOfTokenStrings) {
    std::string s = tera_test::toks("a[bc]de");
    Token* t = tera_test::tp(s);
    EXPECT_EQ(TeraMap::get_pos(t, 0), t);
    EXPECT_EQ(TeraMap::get_pos(t, 2), t + 5);
    EXPECT_EQ(TeraMap::get_pos(t, 9), t + s.size());
    std::string broken = tera_test::toks("a[bc");
    EXPECT_EQ(TeraMap::get_pos(tera_test::tp(broken), 2), nullptr);
    Token* part = TeraMap::cut_token(t, 1, 3);
    EXPECT_EQ(str(part), tera_test::toks("[bc]d"));
    std::string s2 = tera_test::toks("abcd");
    EXPECT_EQ(str(TeraMap::cut_token(tera_test::tp(s2), 3, 1)), "");
    EXPECT_EQ(s2.c_str()[3], 0);
}

// ---------------------------------------------------------------- words

std::vector<std::string> decompose(const TeraMap& m, const char* text, char sep, int group,
                                   int max = 10, int front = 0, int back = 0) {
    const char* words[10];
    ZodAttach at;
    int n = m.decompose(text, words, max, sep, front, back, group, &at, nullptr);
    EXPECT_GE(n, 0) << text;
    return std::vector<std::string>(words, words + (n > 0 ? n : 0));
}

TEST(TeraMap, Decompose) {
    typedef std::vector<std::string> W;
    const TeraMap& m = fold_map();
    EXPECT_EQ(decompose(m, "one  two-x three", ' ', 0), (W{"one", "two-x", "three"}));
    EXPECT_EQ(decompose(m, " -a- b ", ' ', 0), (W{"-a-", "b"})) << "unmapped characters stay";
    EXPECT_EQ(decompose(m, "one \"two three\" four", ' ', 1), (W{"one", "two three", "four"}));
    EXPECT_EQ(decompose(m, "one \"two three\" four", ' ', 0),
              (W{"one", "\"two", "three\"", "four"}));
    EXPECT_EQ(decompose(m, "a \"\" b", ' ', 1), (W{"a", "b"}));
    EXPECT_EQ(decompose(m, "a \"b c", ' ', 1), (W{"a", "b c"}));
    EXPECT_EQ(decompose(m, "a b c", ' ', 0, 2), (W{"a", "b"}));
    EXPECT_EQ(decompose(m, "a b", ' ', 0, 10, 1, 1), (W{" a ", " b "}));

    CollectReporter rep;
    const char* words[4];
    ZodAttach at;
    EXPECT_EQ(m.decompose("a-b", words, 4, '-', 0, 0, 0, &at, &rep), -1);
    EXPECT_EQ(rep.texts,
              std::vector<std::string>{"ERROR: Decomposition of string failed. Separator char must be mapped!"});
}

// ---------------------------------------------------------------- printing

std::string printed(const TeraMap& m) {
    CollectReporter rep;
    m.print(&rep);
    return rep.joined();
}

TEST(TeraMap, Print) {
    std::string out = printed(fold_map());
    EXPECT_EQ(out.rfind("NUM_TOKEN\t29\nTOKENS\t{abcdefghijklmnopqrstuvwxyz ø?[]*}\n", 0), 0u) << out;
    EXPECT_NE(out.find("MAPPING\t'A' to 'a'\n"), std::string::npos);
    EXPECT_NE(out.find("MAPPING\t'é' to 'e'\n"), std::string::npos);
    EXPECT_NE(out.find("MAPPING\t'ß' to 'ss'\n"), std::string::npos);
    EXPECT_NE(out.find("MAPPING\t'€' to 'eur'\n"), std::string::npos);
    EXPECT_EQ(out.find("MAPPING\t'a'"), std::string::npos) << "identity entries are not listed";
    EXPECT_EQ(out.find("MAPPING\t'?'"), std::string::npos) << "syntax characters are not listed";
    EXPECT_EQ(printed(*TeraMap::get_ident_map()).find("MAPPING"), std::string::npos);
}

// ---------------------------------------------------------------- saved section

std::string save_map(const TeraMap& m, zod_test::TempDir& dir) {
    return zod_test::save_image(dir.next_file(".map"), [&m](ZodFile* f) { m.save(f); });
}

void expect_same_map(const TeraMap& a, const TeraMap& b) {
    EXPECT_EQ(a.numToken, b.numToken);
    EXPECT_EQ(memcmp(a.tokenMap, b.tokenMap, sizeof(a.tokenMap)), 0);
    EXPECT_EQ(memcmp(a.indexMap, b.indexMap, sizeof(a.indexMap)), 0);
    EXPECT_EQ(a.blockIndex.blockSize, b.blockIndex.blockSize);
    for (int cp = 0; cp < 0x2200; ++cp)
        ASSERT_EQ(a.map_unicode(cp), b.map_unicode(cp)) << cp;
    EXPECT_EQ(printed(a), printed(b));
}

TEST(TeraMapFile, RoundTripInEveryMode) {
    zod_test::TempDir dir;
    const TeraMap* maps[] = {&fold_map(), &small_map(), TeraMap::get_ident_map()};
    for (const TeraMap* m : maps) {
        std::string image = save_map(*m, dir);
        for (zod_test::Mode mode : zod_test::kModes) {
            zod_test::Loaded in(mode, dir.next_file(".map"), image);
            ASSERT_TRUE(in.ok);
            TeraMap back;
            ASSERT_EQ(back.read(&in.file), 0) << zod_test::mode_name(mode);
            EXPECT_TRUE(in.file.is_fully_read());
            expect_same_map(*m, back);
            if (m->is_unicode() && mode != zod_test::STREAM) {
                EXPECT_EQ(back.isMapped, 1);
                EXPECT_TRUE(in.inside(back.unicodeMap));
            } else {
                EXPECT_EQ(back.isMapped, 0);
            }
            EXPECT_EQ(convert(back, "Grüße, €!"), convert(*m, "Grüße, €!"));
            TeraMap copied(&back);  // a copy owns its table
            EXPECT_EQ(copied.isMapped, 0);
            expect_same_map(*m, copied);
        }
    }
}

// As a saved object of its own: the version magic, then the section.
TEST(TeraMapFile, DumpAndLoadAsSavedObject) {
    zod_test::TempDir dir;
    std::string path = dir.file("fold.map");
    ASSERT_GE(fold_map().dump(path.c_str()), 0);
    for (int mode : {ZodWrap::FROM_FILE, ZodWrap::FROM_MAP}) {
        TeraMap back;
        ASSERT_EQ(back.load(path.c_str(), mode), 0) << mode;
        EXPECT_EQ(back.isMapped, mode == ZodWrap::FROM_MAP ? 1 : 0);
        expect_same_map(fold_map(), back);
    }
}

TEST(TeraMapFile, LayoutOfTheSection) {
    zod_test::TempDir dir;
    const TeraMap& m = small_map();
    std::string image = save_map(m, dir);
    // Count, padding, two tables of 1,024 bytes, the four counts of an empty
    // block index, no arrays.
    ASSERT_EQ(image.size(), 8u + 1024 + 1024 + 16);
    int32_t count;
    memcpy(&count, image.data(), 4);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(memcmp(image.data() + 8, m.tokenMap, 1024), 0);
    EXPECT_EQ(memcmp(image.data() + 8 + 1024, m.indexMap, 1024), 0);
}

TEST(TeraMapFile, EveryTruncationIsRefused) {
    zod_test::TempDir dir;
    std::string image = save_map(fold_map(), dir);
    std::string path = dir.next_file(".map");
    // Every cut in memory; the file modes (slow to set up) at the edges of
    // the items and a sample in between.
    auto near_edge = [&image](size_t cut) {
        const size_t edges[] = {0, 8, 8 + 1024, 8 + 2048, 8 + 2048 + 16, image.size()};
        for (size_t e : edges)
            if (cut + 9 > e && cut < e + 9)
                return true;
        return cut % 97 == 0;
    };
    for (size_t cut = 0; cut < image.size(); ++cut) {
        for (zod_test::Mode mode : zod_test::kModes) {
            if (cut == 0 && mode != zod_test::STREAM)
                continue;  // an empty buffer or file does not open
            if (mode != zod_test::BUFFER && !near_edge(cut))
                continue;
            ScopedCollect collect;
            zod_test::Loaded in(mode, path, image.substr(0, cut));
            ASSERT_TRUE(in.ok);
            TeraMap back(false);
            ASSERT_LT(back.read(&in.file), 0) << zod_test::mode_name(mode) << " cut " << cut;
            EXPECT_GE(collect.collect.texts.size(), 1u);
            EXPECT_EQ(back.numToken, 0);
            EXPECT_EQ(back.unicodeMap, nullptr);
            EXPECT_EQ(convert(back, "abc"), V{});
        }
    }
}

void put32(std::string* image, size_t at, int32_t value) { memcpy(image->data() + at, &value, 4); }

TEST(TeraMapFile, CountsAreCheckedBeforeUse) {
    zod_test::TempDir dir;
    std::string image = save_map(fold_map(), dir);
    const size_t block = 8 + 2048;  // numKeys, numBlock, blockSize, maxEntry
    const struct {
        size_t at;
        int32_t value;
        const char* what;
    } cases[] = {
        {0, 257, "token count above 256"},
        {0, -1, "negative token count"},
        {8 + 1024 + 4 * 5, -7, "negative display code point"},
        {8 + 1024 + 4 * 5, 0x110000, "display code point beyond Unicode"},
        {block + 8, 0x7FFFFFFF, "table larger than the file"},
        {block + 8, -1, "table of 2^32 - 1 entries"},
        {block, 0x3FFFFFFF, "more keys than the file holds"},
        {block + 4, 5, "block count not keys + 1"},
    };
    for (const auto& c : cases) {
        std::string bad = image;
        put32(&bad, c.at, c.value);
        ScopedCollect collect;
        zod_test::Loaded in(zod_test::BUFFER, "", bad);
        TeraMap back;
        EXPECT_LT(back.read(&in.file), 0) << c.what;
        EXPECT_EQ(back.unicodeMap, nullptr) << c.what;
    }
}

TEST(TeraMapFile, IdentityIndexCannotClaimMoreThanTheFile) {
    zod_test::TempDir dir;
    std::string image = save_map(small_map(), dir);  // empty block index at the end
    const size_t block = 8 + 2048;
    put32(&image, block + 8, 0x7FFFFFFF);
    ScopedCollect collect;
    zod_test::Loaded in(zod_test::BUFFER, "", image);
    TeraMap back;
    EXPECT_LT(back.read(&in.file), 0);
    EXPECT_EQ(back.unicodeMap, nullptr);
    EXPECT_FALSE(back.is_unicode());
}

// Any single byte changed: the read fails, or the map it gives converts,
// compares and prints without harm, and still finds every text equal to
// itself. The magic and the table sizes are checked, so some changes fail.
TEST(TeraMapFile, CorruptBytesGiveAnErrorOrAConsistentMap) {
    zod_test::TempDir dir;
    std::string image = save_map(fold_map(), dir);
    const unsigned char values[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
    int refused = 0;
    for (size_t at = 0; at < image.size(); ++at) {
        if (at >= 8 && at < 8 + 2048 && at % 64 != 0)
            continue;  // table bytes: a sample is enough
        for (unsigned char v : values) {
            std::string bad = image;
            bad[at] = (char)v;
            ScopedCollect collect;
            zod_test::Loaded in(zod_test::BUFFER, "", bad);
            TeraMap back;
            if (back.read(&in.file) < 0) {
                ++refused;
                continue;
            }
            ZodAttach tmp;
            Token* t = back.convert("Grüße [a?b] €ø\xF4\x8F\xBF\xBF", false, &tmp);
            ASSERT_NE(t, nullptr) << "byte " << at;
            back.convert_reverse(t, &tmp);
            back.normalize("Héllo", true, &tmp);
            back.compare("abc", "ABD", false);
            EXPECT_EQ(back.compare("Grüße abc", "Grüße abc", true), 0) << "byte " << at;
            back.sort_key("abc", true);
            CollectReporter rep;
            back.print(&rep);
        }
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
