// The character-map configuration: alphabets in both modes, explicit
// mappings and their errors, glob characters, the switches over the built-in
// tables and their order, map files, compilation (checked against the
// configuration it came from and through the saved section) and the
// ready-made script maps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_translit.h"
#include "kernel/tera/tera_transform_std.h"
#include "kernel/tera/tera_uni_maps.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"

namespace {

using tera_test::seq;
using zod_test::CollectReporter;
using zod_test::ScopedCollect;

typedef std::vector<int> V;
typedef TeraMapConfig::Sequence Sequence;

V convert(const TeraMap& m, const char* text) {
    ZodAttach at;
    V out;
    for (const Token* t = m.convert(text, true, &at); t && *t; ++t)
        out.push_back(*t);
    return out;
}

// The map of a configuration, owned.
std::unique_ptr<TeraMap> compiled(TeraMapConfig& config) {
    return std::unique_ptr<TeraMap>(config.compile());
}

// The exception `f` throws; a test failure when it throws none.
template <class F>
ZodException thrown(F f) {
    try {
        f();
    } catch (const ZodException& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return ZodException("none");
}

std::string info(const ZodException& e) { return e.get_info() ? e.get_info() : ""; }
std::string cond(const ZodException& e) { return e.get_cond() ? e.get_cond() : ""; }

// ---------------------------------------------------------------- alphabet

TEST(TeraMapConfig, ModeFollowsTheCharset) {
    EXPECT_NE(TeraMapConfig("cp1252").uniMap, nullptr);
    EXPECT_EQ(TeraMapConfig("cp1252").uniMap, tera_get_charset_map("cp1252"));
    EXPECT_TRUE(TeraMapConfig("utf-8").is_utf());
    EXPECT_TRUE(TeraMapConfig("no-such-charset").is_utf());
    EXPECT_TRUE(TeraMapConfig(nullptr).is_utf());
    TeraMapConfig fresh("utf-8");
    EXPECT_EQ(fresh.numToken, 1);
    EXPECT_EQ(fresh.tempMap, nullptr);
}

// "A-Z0-9": in byte order in charset mode, in the order written in UTF-8 mode.
TEST(TeraMapConfig, TokenOrderOfEachMode) {
    struct Case {
        const char* charset;
        int result;
        char character;
        int token;
    } cases[] = {
        {"cp1252", 37, '0', 1}, {"cp1252", 37, '9', 10}, {"cp1252", 37, 'A', 11},
        {"cp1252", 37, 'Z', 36}, {"utf-8", 0, 'A', 1},   {"utf-8", 0, 'Z', 26},
        {"utf-8", 0, '0', 27},   {"utf-8", 0, '9', 36},
    };
    for (const Case& c : cases) {
        TeraMapConfig config(c.charset);
        EXPECT_EQ(config.set_tokens("A-Z0-9"), c.result) << c.charset;
        EXPECT_EQ(config.numToken, 37) << c.charset;
        EXPECT_EQ(config.tokenMap[(int)c.character], (Sequence)c.token) << c.charset << c.character;
        EXPECT_EQ(config.indexMap[c.token], c.character) << c.charset;
        EXPECT_EQ(config.indexMap[37], 0);
        EXPECT_EQ(config.tokenMap[(int)'a'], 0u);
    }
}

TEST(TeraMapConfig, DoubleAndMalformedTokenSets) {
    TeraMapConfig bytes("cp1252");
    ZodException e = thrown([&] { bytes.set_tokens("aa"); });
    EXPECT_EQ(cond(e), "Error in token set\n");
    EXPECT_EQ(info(e), "Double Token: a");
    e = thrown([&] { bytes.set_tokens("a-fc"); });
    EXPECT_EQ(info(e), "Double Token: c");
    e = thrown([&] { bytes.set_tokens("z-a"); });
    EXPECT_EQ(cond(e), "Error in token set\n");
    EXPECT_EQ(info(e), "Token Set: z-a");
    // Only ASCII characters can be named; the rest must not vanish silently.
    e = thrown([&] { bytes.set_tokens("ab\xe9"); });
    EXPECT_EQ(info(e), "Token Set: ab\xe9");
    thrown([&] { bytes.set_tokens("ab\\xe9"); });
    EXPECT_EQ(bytes.numToken, 1) << "a refused set changes nothing";

    TeraMapConfig utf("utf-8");
    utf.set_tokens("aa");
    EXPECT_EQ(utf.numToken, 2) << "the second a is ignored";
    EXPECT_EQ(utf.tokenMap[(int)'a'], 1u);
    thrown([&] { utf.set_tokens("a\xc3"); });  // malformed UTF-8
}

TEST(TeraMapConfig, UtfRangesAndDashes) {
    TeraMapConfig config("utf-8");
    config.set_tokens("-a-cé-ëz-");
    // '-', a, b, c, é, è... (é..ë), z; the final '-' is already a token.
    V expect = {'-', 'a', 'b', 'c', 0xE9, 0xEA, 0xEB, 'z'};
    ASSERT_EQ(config.numToken, (int)expect.size() + 1);
    for (size_t i = 0; i < expect.size(); ++i)
        EXPECT_EQ(config.indexMap[i + 1], expect[i]) << i;
    EXPECT_EQ(config.get_uni_mapping(0xEA), 6u);
    EXPECT_EQ(config.tokenMap[0xC3], TeraMap::LEAD_BYTE_MARK);
    EXPECT_EQ(config.tempMap->num_elements(), 3);
}

TEST(TeraMapConfig, AtMost249Tokens) {
    TeraMapConfig config("utf-8");
    for (int i = 1; i <= 249; ++i)
        config.set_uni_token(0x400 + i);
    EXPECT_EQ(config.numToken, 250);
    EXPECT_EQ(config.set_uni_token(0x401), 0) << "a token again is no new token";
    ZodException e = thrown([&] { config.set_uni_token('a'); });
    EXPECT_EQ(cond(e), "Cannot set any more tokens. Maximal number of tokens is 250");
    EXPECT_EQ(config.numToken, 250);
    EXPECT_EQ(config.tokenMap[(int)'a'], 0u);
}

// Byte 0 ends every text: it can never become a token or take an entry.
TEST(TeraMapConfig, TheTerminatorStaysUnmapped) {
    TeraMapConfig config("utf-8");
    thrown([&] { config.set_uni_token(0); });
    thrown([&] { config.set_uni_token(0x110000); });
    EXPECT_EQ(config.add_token(""), -1);
    EXPECT_EQ(config.add_token("\\0"), -1);
    EXPECT_EQ(config.add_token(nullptr), -1);
    config.set_tokens("a");
    EXPECT_EQ(config.enter_uni_mapping(1, 0), -1);
    config.enter_mapping(1, 0);
    EXPECT_EQ(config.tokenMap[0], 0u);
    EXPECT_EQ(config.enter_uni_mapping(0, 'b'), -1) << "a zero sequence is no mapping";
}

TEST(TeraMapConfig, AddTokenTakesOneCharacterOrEscape) {
    TeraMapConfig utf("utf-8");
    utf.add_token("x");
    utf.add_token("\\t");
    utf.add_token("\\xe9");  // the value 233: U+00E9 in UTF-8 mode
    EXPECT_EQ(utf.tokenMap[(int)'x'], 1u);
    EXPECT_EQ(utf.tokenMap[9], 2u);
    EXPECT_EQ(utf.get_uni_mapping(0xE9), 3u);

    // In charset mode the value is a byte of the charset.
    TeraMapConfig bytes("cp1252");
    bytes.add_token("\\xe9");
    EXPECT_EQ(bytes.tokenMap[0xE9], 1u);
    EXPECT_EQ(bytes.indexMap[1], 0xE9);
    EXPECT_EQ(bytes.tempMap, nullptr);
    std::unique_ptr<TeraMap> m = compiled(bytes);
    EXPECT_FALSE(m->is_unicode());
    EXPECT_EQ(convert(*m, "\xe9"), V({1}));
}

// ---------------------------------------------------------------- explicit mappings

TEST(TeraMapConfig, SetMapInEachMode) {
    TeraMapConfig bytes("cp1252");
    bytes.set_tokens("a-z");
    EXPECT_EQ(bytes.set_map("", "x"), 0);
    EXPECT_EQ(bytes.tokenMap[(int)'x'], 0u) << "charset mode unmaps";
    bytes.set_map("ab", "0-2");
    EXPECT_EQ(bytes.tokenMap[(int)'1'], seq({1, 2}));
    bytes.set_map("?b", "3");  // '?' has no entry and adds nothing
    EXPECT_EQ(bytes.tokenMap[(int)'3'], seq({2}));
    EXPECT_EQ(bytes.indexMap[2], 'b') << "a set display character stays";

    TeraMapConfig utf("utf-8");
    utf.set_tokens("a-z");
    EXPECT_EQ(utf.set_map("", "x"), 0);
    EXPECT_EQ(utf.tokenMap[(int)'x'], seq({24})) << "UTF-8 mode changes nothing";
    utf.set_map("ae", "äÄ");
    utf.set_map("o", "ò-ö");
    EXPECT_EQ(utf.get_uni_mapping(0xE4), seq({1, 5}));
    EXPECT_EQ(utf.get_uni_mapping(0xC4), seq({1, 5}));
    EXPECT_EQ(utf.get_uni_mapping(0xF3), seq({15}));
    EXPECT_EQ(utf.get_uni_mapping(0xF6), seq({15}));
    EXPECT_EQ(utf.get_uni_mapping(0xF2), seq({15})) << "x of x-y is a character of the set";
    EXPECT_EQ(utf.get_uni_mapping(0xF7), 0u);
}

TEST(TeraMapConfig, NewSingleTokenTakesDisplayCharacter) {
    TeraMapConfig bytes("cp1252");
    bytes.set_tokens("a");
    bytes.indexMap[1] = 0;
    bytes.set_map("a", "q");
    EXPECT_EQ(bytes.indexMap[1], 'q');
}

TEST(TeraMapConfig, SequenceTooLong) {
    TeraMapConfig bytes("cp1252");
    bytes.set_tokens("a-z");
    ZodException e = thrown([&] { bytes.set_map("abcde", "x"); });
    EXPECT_EQ(cond(e), "Error in token mapping\n");
    EXPECT_EQ(info(e), "Sequence too long: abcde");
    EXPECT_EQ(bytes.tokenMap[(int)'x'], seq({24}));
    bytes.set_map("abcd", "x");
    EXPECT_EQ(bytes.tokenMap[(int)'x'], seq({1, 2, 3, 4}));

    // UTF-8 mode keeps the first four tokens and says so on standard output.
    TeraMapConfig utf("utf-8");
    utf.set_tokens("a-z");
    testing::internal::CaptureStdout();
    Sequence s = utf.get_sequence("abcde");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s, seq({1, 2, 3, 4}));
    EXPECT_EQ(out, "Substitution sequences is longer than 4 characters:abcde\n");
}

TEST(TeraMapConfig, ReplaceSequence) {
    TeraMapConfig config("utf-8");
    config.set_tokens("abé");
    config.set_map("b", "cç");
    config.replace_sequence(seq({2}), seq({1, 1}));
    EXPECT_EQ(config.tokenMap[(int)'b'], seq({1, 1}));
    EXPECT_EQ(config.tokenMap[(int)'c'], seq({1, 1}));
    EXPECT_EQ(config.get_uni_mapping(0xE7), seq({1, 1}));
    EXPECT_EQ(config.get_uni_mapping(0xE9), seq({3}));
    config.replace_sequence(seq({3}), 0);
    EXPECT_EQ(config.get_uni_mapping(0xE9), seq({3})) << "a zero side changes nothing";
}

// ---------------------------------------------------------------- glob characters

TEST(TeraMapConfig, GlobCharacters) {
    TeraMapConfig config("utf-8");
    config.set_tokens(nullptr);  // every ASCII character mapped, '|' included
    config.map_glob_chars(0);
    EXPECT_EQ(config.tokenMap[(int)'|'], 0u);
    EXPECT_EQ(config.tokenMap[(int)'?'], (Sequence)'?') << "mapped: left alone";
    config.map_glob_chars(1);
    EXPECT_EQ(config.tokenMap[(int)'['], 0xFB00u);
    EXPECT_EQ(config.tokenMap[(int)']'], 0xFC00u);
    EXPECT_EQ(config.tokenMap[(int)'?'], 0xFA00u);
    EXPECT_EQ(config.tokenMap[(int)'*'], 0xFF00u);
    EXPECT_EQ(config.indexMap[255], '*');

    TeraMapConfig fresh("utf-8");
    fresh.set_tokens("a-z");
    fresh.map_globs(nullptr);
    EXPECT_EQ(fresh.tokenMap[(int)'?'], 0xFA00u) << "unmapped: bound";
    fresh.map_globs("!|]x");
    EXPECT_EQ(fresh.tokenMap[(int)'!'], 0xFE00u);
    EXPECT_EQ(fresh.tokenMap[(int)'|'], 0xFD00u);
    EXPECT_EQ(fresh.tokenMap[(int)'['], 0xFB00u);
    EXPECT_EQ(fresh.tokenMap[(int)'x'], seq({24}));
}

TEST(TeraMapConfig, MapSpecials) {
    struct Case {
        Token start, stop;
        int result;
        Token open, close;
    } cases[] = {
        {'{', 0, 0, '{', '}'}, {'(', 0, 0, '(', ')'}, {'[', ']', 0, '[', ']'},
        {'<', '>', 0, '<', '>'}, {'[', ')', -1, 0, 0}, {'<', 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        TeraMapConfig config("utf-8");
        config.set_tokens("a-z");
        EXPECT_EQ(config.map_specials(c.start, c.stop, '?', '*', 0, 0), c.result) << c.start;
        if (c.result < 0) {
            EXPECT_EQ(config.tokenMap[c.start], 0u);
            EXPECT_EQ(config.tokenMap[(int)'?'], 0u);
            continue;
        }
        EXPECT_EQ(config.tokenMap[c.open], 0xFB00u);
        EXPECT_EQ(config.tokenMap[c.close], 0xFC00u);
        EXPECT_EQ(config.indexMap[251], c.open);
        EXPECT_EQ(config.indexMap[252], c.close);
        EXPECT_EQ(config.tokenMap[(int)'?'], 0xFA00u);
        EXPECT_EQ(config.tokenMap[(int)'*'], 0xFF00u);
    }
    TeraMapConfig none("utf-8");
    EXPECT_EQ(none.map_specials(0, 0, '?', '*', '_', '!'), 0);
    EXPECT_EQ(none.tokenMap[(int)'?'], 0u) << "no start: nothing happens";
    EXPECT_EQ(none.map_specials('{', 0, 0, 0, '_', '!'), 0);
    EXPECT_EQ(none.tokenMap[(int)'_'], 0xFD00u);
    EXPECT_EQ(none.tokenMap[(int)'!'], 0xFE00u);
}

// ---------------------------------------------------------------- switches

TEST(TeraMapConfig, MapUpperBeforeAndAfterTheAlphabet) {
    TeraMapConfig after("cp1252");
    after.set_tokens("A-Z");
    EXPECT_GT(after.map_upper(), 0);
    for (char c = 'a'; c <= 'z'; ++c)
        EXPECT_EQ(after.tokenMap[(int)c], after.tokenMap[c - 'a' + 'A']) << c;
    EXPECT_EQ(after.tokenMap[0xE9], 0u) << "É is no token, so é stays unmapped";

    TeraMapConfig before("cp1252");
    before.map_upper();
    before.set_tokens("A-Z");
    EXPECT_EQ(before.tokenMap[(int)'a'], 0u) << "the alphabet cleared the table";
}

TEST(TeraMapConfig, ComplexFlagsMapAccentedToPlainUpperCase) {
    TeraMapConfig config("utf-8");
    config.set_tokens("A-Z");
    CollectReporter rep;
    ASSERT_EQ(config.set_complex_flags("-map_upper -map_accents", &rep), 0);
    EXPECT_EQ(config.get_uni_mapping(0xE9), config.tokenMap[(int)'E']);  // é
    EXPECT_EQ(config.get_uni_mapping(0xC9), config.tokenMap[(int)'E']);  // É
    std::unique_ptr<TeraMap> m = compiled(config);
    EXPECT_EQ(convert(*m, "Café"), convert(*m, "CAFE"));
}

// Steps run in a fixed order whatever the order of the flags: umlauts after
// the accents, so ä ends as A E, not as A.
TEST(TeraMapConfig, ComplexFlagsRunInFixedOrder) {
    TeraMapConfig config("utf-8");
    config.set_tokens("A-Z");
    ASSERT_EQ(config.set_complex_flags("-expand_umlauts -map_accents -map_upper", nullptr), 0);
    Sequence ae = seq({'A' - 'A' + 1, 'E' - 'A' + 1});
    EXPECT_EQ(config.get_uni_mapping(0xE4), ae);
    EXPECT_EQ(config.get_uni_mapping(0xDF), seq({19, 19}));   // ß
    EXPECT_EQ(config.get_uni_mapping(0x1E9E), seq({19, 19})); // ẞ
}

TEST(TeraMapConfig, ComplexFlagsRefuseUnknownOptions) {
    ScopedCollect errors;
    TeraMapConfig config("utf-8");
    config.set_tokens("A-Z");
    CollectReporter rep;
    EXPECT_EQ(config.set_complex_flags("-map_upper -no_such_flag", &rep), -1);
    EXPECT_TRUE(errors.collect.has("parser.parse(complex_flags, rep)"));
    EXPECT_EQ(config.tokenMap[(int)'a'], 0u) << "nothing applied";
    EXPECT_EQ(config.set_complex_flags("", &rep), 0);
    EXPECT_EQ(config.set_complex_flags(nullptr, &rep), 0);
}

TEST(TeraMapConfig, SpacesWhitespaceDigitsCurrency) {
    TeraMapConfig config("utf-8");
    config.set_tokens("A-Z0-9 ");
    Sequence blank = config.tokenMap[(int)' '];
    EXPECT_EQ(config.map_spaces(), 4);
    for (char c : std::string("-/\\_"))
        EXPECT_EQ(config.tokenMap[(int)c], blank) << c;
    EXPECT_GT(config.map_whitespaces(), 0);
    EXPECT_EQ(config.tokenMap[(int)'\t'], blank);
    EXPECT_EQ(config.get_uni_mapping(0x3000), blank);
    EXPECT_EQ(config.get_uni_mapping(0xA0), blank);
    EXPECT_EQ(config.map_currency(), 0);
    EXPECT_EQ(config.get_uni_mapping(0x20AC), config.tokenMap[(int)'E']);
    EXPECT_EQ(config.tokenMap[(int)'$'], config.tokenMap[(int)'S']);
    EXPECT_EQ(config.map_digits(), 14);
    EXPECT_EQ(config.tokenMap[(int)'O'], config.tokenMap[(int)'0']);
    EXPECT_EQ(config.tokenMap[(int)'b'], config.tokenMap[(int)'6']);
    EXPECT_EQ(config.tokenMap[(int)'g'], config.tokenMap[(int)'9']);
}

TEST(TeraMapConfig, ExpansionsInUtfMode) {
    TeraMapConfig config("utf-8");
    config.set_tokens("A-Z0-9");
    config.map_upper();
    EXPECT_GT(config.expand_compat(), 0);
    EXPECT_EQ(config.get_uni_mapping(0xBC), seq({28, 31})) << "¼ gives 1 and 4";
    EXPECT_EQ(config.get_uni_mapping(0xFB01), seq({6, 9})) << "ﬁ gives F I";
    EXPECT_GT(config.expand_accents(), 0);
    EXPECT_EQ(config.get_uni_mapping(0x1D5), seq({21})) << "Ǖ gives U";
    EXPECT_GT(config.any_to_latin(), 0);
    EXPECT_EQ(config.get_uni_mapping(0x416), seq({26, 8})) << "Ж gives Z H";
}

TEST(TeraMapConfig, TablesInCharsetMode) {
    TeraMapConfig config("cp1252");
    config.set_tokens("a-z0-9");
    int base = 10;  // digits come first in byte order
    config.deaccentuate();
    EXPECT_EQ(config.tokenMap[0xE9], config.tokenMap[(int)'e']) << "é";
    EXPECT_EQ(config.tokenMap[0xC9], 0u) << "É to E, which is no token";
    config.expand_compat();
    EXPECT_EQ(config.tokenMap[0xBC], seq({2, 5})) << "¼ gives 1 and 4 (U+2044 not in cp1252)";
    config.expand_umlauts();
    EXPECT_EQ(config.tokenMap[0xE4], seq({base + 1, base + 5})) << "ä";
    EXPECT_EQ(config.tokenMap[0xDF], seq({base + 19, base + 19})) << "ß";
    EXPECT_EQ(config.tokenMap[0xC4], seq({base + 5})) << "Ä: A is no token, e is";
    config.map_upper();
    std::unique_ptr<TeraMap> m = compiled(config);
    EXPECT_FALSE(m->is_unicode());
    EXPECT_EQ(convert(*m, "caf\xe9"), convert(*m, "cafe"));
}

// A table applied later sees the results of earlier ones.
TEST(TeraMapConfig, OrderOfSwitchesMatters) {
    TeraMapConfig accents_first("utf-8");
    accents_first.set_tokens("A-Z");
    accents_first.map_upper();
    accents_first.deaccentuate();
    accents_first.any_to_latin();
    TeraMapConfig accents_last("utf-8");
    accents_last.set_tokens("A-Z");
    accents_last.map_upper();
    accents_last.any_to_latin();
    // Ѐ is transliterated to È.
    EXPECT_EQ(accents_first.get_uni_mapping(0x400), accents_first.tokenMap[(int)'E']);
    EXPECT_EQ(accents_last.get_uni_mapping(0x400), 0u);
}

// ---------------------------------------------------------------- map files

TEST(TeraMapConfig, ParseMapFile) {
    zod_test::TempDir dir;
    std::string path = dir.file("good.map");
    zod_test::spit(path, "xy\ta\r\n\n\näöü\tae\textra\nq-s\tb\n");
    TeraMapConfig config("utf-8");
    config.set_tokens("a-z");
    CollectReporter rep;
    ASSERT_EQ(config.parse_map_file(path.c_str(), &rep), 0);
    EXPECT_EQ(config.tokenMap[(int)'x'], seq({1}));
    EXPECT_EQ(config.tokenMap[(int)'y'], seq({1}));
    EXPECT_EQ(config.get_uni_mapping(0xF6), seq({1, 5}));
    EXPECT_EQ(config.tokenMap[(int)'q'], seq({2}));
    EXPECT_EQ(config.tokenMap[(int)'s'], seq({2}));
    EXPECT_EQ(config.tokenMap[(int)'t'], seq({20}));
    EXPECT_TRUE(rep.texts.empty());
}

TEST(TeraMapConfig, MalformedMapFileLine) {
    ScopedCollect errors;
    zod_test::TempDir dir;
    std::string path = dir.file("bad.map");
    zod_test::spit(path, "x\ta\nno tab here\ny\tb\n");
    TeraMapConfig config("utf-8");
    config.set_tokens("a-z");
    CollectReporter rep;
    EXPECT_EQ(config.parse_map_file(path.c_str(), &rep), -1);
    EXPECT_TRUE(rep.has("Bad formatted line in mapping file, expect lines to be tab separated "
                        "from to pairs"));
    EXPECT_EQ(errors.collect.errors(), 1);
    EXPECT_EQ(config.tokenMap[(int)'x'], seq({1})) << "lines before are applied";
    EXPECT_EQ(config.tokenMap[(int)'y'], seq({25})) << "lines after are not";
}

// A line that cannot be applied stops the file with -1 like a malformed one.
TEST(TeraMapConfig, MapFileLinesThatCannotBeApplied) {
    ScopedCollect errors;
    zod_test::TempDir dir;
    struct Case {
        const char* charset;
        const char* text;
    } cases[] = {
        {"cp1252", "x\tabcde\n"},   // sequence too long
        {"cp1252", "z-a\tb\n"},     // malformed set
        {"utf-8", "\xc3\tb\n"},     // malformed UTF-8
    };
    for (const Case& c : cases) {
        std::string path = dir.next_file(".map");
        zod_test::spit(path, c.text);
        TeraMapConfig config(c.charset);
        config.set_tokens("a-z");
        CollectReporter rep;
        EXPECT_EQ(config.parse_map_file(path.c_str(), &rep), -1) << c.text;
        EXPECT_FALSE(rep.texts.empty()) << c.text;
    }
    TeraMapConfig config("utf-8");
    EXPECT_EQ(config.parse_map_file(dir.file("missing.map").c_str(), nullptr), -1);
    EXPECT_EQ(config.parse_map_file(nullptr, nullptr), -1);
}

// ---------------------------------------------------------------- compilation

TEST(TeraMapConfig, FreshConfigCompilesToAsciiIdentity) {
    const char* charsets[] = {"utf-8", "cp1252"};
    const TeraMap* ident = TeraMap::get_ident_map();
    for (const char* cs : charsets) {
        TeraMapConfig config(cs);
        std::unique_ptr<TeraMap> m = compiled(config);
        EXPECT_EQ(m->numToken, 128) << cs;
        EXPECT_EQ(memcmp(m->tokenMap, ident->tokenMap, 128 * sizeof(Sequence)), 0) << cs;
        EXPECT_EQ(memcmp(m->indexMap, ident->indexMap, 128 * sizeof(int)), 0) << cs;
        for (int i = 128; i < 256; ++i) {
            EXPECT_EQ(m->tokenMap[i], 0u) << cs << i;
            EXPECT_EQ(m->indexMap[i], 0) << cs << i;
        }
        EXPECT_FALSE(m->is_unicode());
        EXPECT_EQ(convert(*m, "Az 9~"), V({'A', 'z', ' ', '9', '~'}));
    }
}

TEST(TeraMapConfig, AsciiAlphabetDropsUnicodeEntries) {
    TeraMapConfig config("utf-8");
    config.set_tokens("aé");
    EXPECT_EQ(config.set_tokens(nullptr), 128);
    EXPECT_EQ(config.tempMap, nullptr);
    EXPECT_EQ(config.get_uni_mapping(0xE9), 0u);
    EXPECT_EQ(config.indexMap[128], 0);
}

// The compiled Unicode table against the configuration it came from.
TEST(TeraMapConfig, CompiledMapAgreesWithConfiguration) {
    TeraMapConfig config("utf-8");
    config.set_tokens("A-Z0-9 ");
    ASSERT_EQ(config.set_complex_flags("-map_upper -map_spaces -map_whitespaces -expand_compatibility "
                                       "-map_accents -expand_accents -any_to_latin -expand_umlauts",
                                       nullptr),
              0);
    config.map_globs("?*[");
    std::unique_ptr<TeraMap> m = compiled(config);
    ASSERT_TRUE(m->is_unicode());
    EXPECT_EQ(m->numToken, config.numToken);
    EXPECT_EQ(memcmp(m->tokenMap, config.tokenMap, sizeof(config.tokenMap)), 0);
    EXPECT_EQ(memcmp(m->indexMap, config.indexMap, sizeof(config.indexMap)), 0);
    for (int cp = 128; cp < 0x30000; ++cp)
        ASSERT_EQ(m->get_uni_mapping(cp), config.get_uni_mapping(cp)) << std::hex << cp;
    TeraMap direct(&config);
    for (int cp = 128; cp < 0x30000; ++cp)
        ASSERT_EQ(direct.map_unicode(cp), m->map_unicode(cp)) << std::hex << cp;
    EXPECT_EQ(convert(*m, "Straße-ﬁ Ж"), convert(*m, "STRASSE FI ZH"));
    TeraMap empty(static_cast<const TeraMapConfig*>(nullptr));
    EXPECT_EQ(empty.numToken, 0);
}

TEST(TeraMapConfig, CompiledMapSurvivesSaveAndRead) {
    std::unique_ptr<TeraMap> maps[] = {
        std::unique_ptr<TeraMap>(TeraMapConfig::compile_greek()),
        [] {
            TeraMapConfig bytes("cp1252");
            bytes.set_tokens("a-z");
            bytes.deaccentuate();
            return std::unique_ptr<TeraMap>(bytes.compile());
        }(),
    };
    zod_test::TempDir dir;
    for (const auto& m : maps) {
        std::string image =
            zod_test::save_image(dir.next_file(".map"), [&m](ZodFile* f) { m->save(f); });
        for (zod_test::Mode mode : zod_test::kModes) {
            zod_test::Loaded in(mode, dir.next_file(".map"), image);
            ASSERT_TRUE(in.ok);
            TeraMap back;
            ASSERT_EQ(back.read(&in.file), 0) << zod_test::mode_name(mode);
            EXPECT_EQ(back.numToken, m->numToken);
            EXPECT_EQ(memcmp(back.tokenMap, m->tokenMap, sizeof(m->tokenMap)), 0);
            EXPECT_EQ(memcmp(back.indexMap, m->indexMap, sizeof(m->indexMap)), 0);
            for (int cp = 128; cp < 0x3000; ++cp)
                ASSERT_EQ(back.map_unicode(cp), m->map_unicode(cp)) << cp;
            EXPECT_EQ(convert(back, "Αθήνα caf\xe9"), convert(*m, "Αθήνα caf\xe9"));
        }
    }
}

// ---------------------------------------------------------------- ready-made maps

TEST(TeraMapConfig, ScriptMapsWriteLatin) {
    struct Case {
        TeraMap* (*make)();
        const char* text;
        const char* latin;
    } cases[] = {
        {TeraMapConfig::compile_cyrillic, "Москва", "MOSKVA"},
        {TeraMapConfig::compile_cyrillic, "Жуков", "ZHUKOV"},
        {TeraMapConfig::compile_greek, "Αθήνα", "ATHINA"},
        {TeraMapConfig::compile_arabic, "سلام", "SLAM"},
        {TeraMapConfig::compile_hebrew, "שלום", "SLWM"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TeraMap> m(c.make());
        EXPECT_EQ(m->numToken, 37);
        EXPECT_TRUE(m->is_unicode());
        V latin;
        for (const char* p = c.latin; *p; ++p)
            latin.push_back(*p - 'A' + 1);
        EXPECT_EQ(convert(*m, c.text), latin) << c.text;
        EXPECT_EQ(convert(*m, c.latin), latin) << c.latin;
    }
}

TEST(TeraMapConfig, KanjiMapWritesNormalisedPinyin) {
    testing::internal::CaptureStdout();  // long readings are cut with a line each
    std::unique_ptr<TeraMap> m(TeraMapConfig::compile_kanji());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m->numToken, 71);
    const ConvertMap* rows = get_uni_pinyin_map();
    const ConvertMap* zhong = nullptr;
    for (int i = 0; i < TERA_UNI_PINYIN_ROWS && rows[i].sound; ++i)
        if (rows[i].uni == 0x4E2D)
            zhong = &rows[i];
    ASSERT_NE(zhong, nullptr);
    EXPECT_STREQ(zhong->sound, "zhōng zhòng");
    StandardTransform norm(StandardTransform::NORM_PINYIN);
    ZodAttach at;
    EXPECT_STREQ(norm.code(zhong->sound, &at), ">ō~ >ò~");
    // The toned vowels and the blank are no tokens; '>' is 65 and '~' 70.
    EXPECT_EQ(convert(*m, "中"), V({65, 70, 65, 70}));
    EXPECT_EQ(convert(*m, "a中Z"), V({1, 65, 70, 65, 70, 52}));
}

}  // namespace
