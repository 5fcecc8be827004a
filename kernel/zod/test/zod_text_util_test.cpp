// Tests of the text utilities: case maps, copying, splitting, trimming,
// escapes, character sets, tolerant comparison, numbers and flags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

std::vector<std::string> words_of(char** word, int n) {
    return std::vector<std::string>(word, word + n);
}

Token* map_of(const char* seps, Token* map) {
    memset(map, 0, 256);
    return strgenmap(seps, map, 1);
}

}  // namespace

TEST(ZodTextCase, MapsOnlyTheTwentySixLetters) {
    zod_string_init();
    EXPECT_EQ(toupper_C('a'), 'A');
    EXPECT_EQ(toupper_C('z'), 'Z');
    EXPECT_EQ(toupper_C('A'), 'A');
    EXPECT_EQ(toupper_C('1'), '1');
    EXPECT_EQ(toupper_C((char)0xE4), (char)0xE4);
    EXPECT_EQ(tolower_C('Q'), 'q');
    EXPECT_EQ(to_upper_char('b'), 'B');
    EXPECT_EQ(to_upper_char('B'), 0);
    EXPECT_EQ(to_upper_char('-'), 0);
    for (int b = 0; b < 256; ++b) {
        bool lower = b >= 'a' && b <= 'z';
        bool upper = b >= 'A' && b <= 'Z';
        EXPECT_EQ(toupper_C_map[b], lower ? b - 32 : 0) << b;
        EXPECT_EQ(tolower_C_map[b], upper ? b + 32 : 0) << b;
    }
    char text[] = "Hello, Wörld 9";
    EXPECT_EQ(strtoupper(text), text);
    EXPECT_STREQ(text, "HELLO, WöRLD 9");
    strtolower(text);
    EXPECT_STREQ(text, "hello, wörld 9");
}

TEST(ZodTextCase, StrcapitalHeadAndTailPositions) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"hello world", "Hello World"},
        {"hELLO wORLD", "Hello World"},
        {"a  b", "A  b"},  // the second blank stands in a head position
        {" x", " x"},
        {"", ""},
        {"ab\tcd", "Ab\tCd"},
    };
    for (const Case& c : cases) {
        char buf[64];
        strcpy(buf, c.in);
        EXPECT_EQ(strcapital(buf), (int)strlen(c.in)) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(ZodTextCopy, CopyFunctions) {
    char to[16] = "untouched";
    EXPECT_EQ(strcopy(to, nullptr), 0);
    EXPECT_STREQ(to, "untouched");
    EXPECT_EQ(strcopy(to, "abc"), 3);
    EXPECT_STREQ(to, "abc");

    char small[8];
    memset(small, 'x', sizeof(small));
    EXPECT_EQ(strncopy(small, "abcdefghij", 4), 4);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(strncopy(small, "abc", 0), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(strncopy(small, "ab", 5), 2);
    EXPECT_STREQ(small, "ab");

    Token map[256];
    for (int i = 0; i < 256; ++i)
        map[i] = (Token)i;
    map[(Token)'a'] = 'b';
    EXPECT_EQ(strmapcopy(to, "aXa", map), 3);
    EXPECT_STREQ(to, "bXb");
    EXPECT_EQ(strmapcopy(to, "aXa", nullptr), 0);
}

TEST(ZodTextCopy, NewTurnEmbed) {
    char* s = strnew("abc");
    EXPECT_STREQ(s, "abc");
    zod_delete(s);
    EXPECT_EQ(strnew(nullptr), nullptr);

    ZodAttach at;
    EXPECT_STREQ(strnew("base", ".ext", &at), "base.ext");
    EXPECT_STREQ(strnew("base", nullptr, &at), "base");
    EXPECT_EQ(strnew(nullptr, "x", &at), nullptr);

    char* t = strturn("abc");
    EXPECT_STREQ(t, "cba");
    zod_delete(t);
    EXPECT_STREQ(strturn("", &at), "");
    EXPECT_STREQ(strturn("xy", &at), "yx");

    EXPECT_STREQ(strembed("hello", 3, '|', 1, 1, &at), "|hel|");
    EXPECT_STREQ(strembed("hello", 5, '|', 0, 1, &at), "hello|");
    EXPECT_STREQ(strembed("hello", 2, '|', 1, 0, &at), "|he");
}

TEST(ZodTextCopy, Strext) {
    struct Case {
        const char* orig;
        const char* ext;
        const char* out;  // null: no result
    } cases[] = {
        {"base.old", "new", "base.new"},
        {"archive.backup", "new", "archive.backup.new"},
        {"name", "txt", "name.txt"},
        {"dizav.tera", "Word", "dizav.Word"},
        {"a.b.cd", "x", "a.b.x"},
        {"file.txt", ".txt", nullptr},
    };
    ZodAttach at;
    for (const Case& c : cases) {
        char* r = strext(c.orig, c.ext, &at);
        if (!c.out)
            EXPECT_EQ(r, nullptr) << c.orig;
        else
            EXPECT_STREQ(r, c.out) << c.orig;
    }
}

TEST(ZodTextCopy, Joins) {
    ZodAttach at;
    EXPECT_STREQ(strjoin("a", "b", ',', &at), "a,b");
    EXPECT_STREQ(strjoin_no_sep("ab", "cd", &at), "abcd");

    const char* parts[] = {"x", nullptr, "z"};
    char* j = strjoin(3, parts, ',');
    EXPECT_STREQ(j, "x,,z");
    zod_delete(j);
    j = strjoin(0, parts, ',');
    EXPECT_STREQ(j, "");
    zod_delete(j);
    EXPECT_STREQ(strjoin(3, parts, ';', &at), "x;;z");
    EXPECT_STREQ(strjoin(0, parts, ';', &at), "");
    EXPECT_STREQ(strjoin_no_sep(3, parts, &at), "xz");
    EXPECT_STREQ(strjoin_no_sep(0, parts, &at), "");
    EXPECT_STREQ(strjoin(3, parts, ", ", &at), "x, , z");
    EXPECT_STREQ(strjoin(1, parts, ", ", &at), "x");
}

TEST(ZodTextCopy, Strfield) {
    ZodAttach at;
    EXPECT_STREQ(strfield("a:bb:ccc", ':', 0, &at), "a");
    EXPECT_STREQ(strfield("a:bb:ccc", ':', 1, &at), "bb");
    EXPECT_STREQ(strfield("a:bb:ccc", ':', 2, &at), "ccc");
    EXPECT_EQ(strfield("a:bb:ccc", ':', 3, &at), nullptr);
    EXPECT_STREQ(strfield("a::", ':', 2, &at), "");
    EXPECT_EQ(strfield(nullptr, ':', 0, &at), nullptr);
}

TEST(ZodTextNumbers, Strfrom) {
    ZodAttach at;
    struct Case {
        VInt num;
        int base;
        const char* out;
    } cases[] = {
        {0, 10, "0"},      {-255, 16, "-FF"}, {255, 2, "11111111"},
        {35, 36, "Z"},     {-1, 10, "-1"},    {INT64_MIN, 16, "-8000000000000000"},
        {INT64_MAX, 10, "9223372036854775807"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(strfrom(c.num, c.base, &at), c.out);
        char buf[72];
        EXPECT_EQ(strfrom(buf, c.num, c.base), (int)strlen(c.out));
        EXPECT_STREQ(buf, c.out);
    }
    EXPECT_STREQ(strfrom((VUint)255, 16u, 0, 0, &at), "ff");
    EXPECT_STREQ(strfrom((VUint)255, 16u, 1, 0, &at), "FF");
    EXPECT_STREQ(strfrom((VUint)0, 10u, 0, 0, &at), "0");
    EXPECT_STREQ(strfrom(UINT64_MAX, 2u, 0, 0, &at), std::string(64, '1').c_str());
    EXPECT_STREQ(strfrom((VUint)7, 10u, 0, 3, &at), "007");
}

TEST(ZodTextNumbers, WordsToNumbers) {
    EXPECT_EQ(strtonum("42", -1), 42);
    EXPECT_EQ(strtonum("  -7x", -1), -7);
    EXPECT_EQ(strtonum("x", -1), -1);
    EXPECT_EQ(strtolarge("4000000000", 1), 4000000000u);
    EXPECT_EQ(strtolarge("", 9), 9u);
    int err = -5;
    EXPECT_EQ(strtonum_v("123456789012", &err), 123456789012ull);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(strtonum_v("-3", &err), 0u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(strtonum_v("abc", &err), 0u);
    EXPECT_EQ(err, 1);
    EXPECT_EQ(strtonum_v("12", nullptr), 12u);

    EXPECT_EQ(strenum("b", "a", "b", "c", (char*)nullptr), 1);
    EXPECT_EQ(strenum("d", "a", "b", "c", (char*)nullptr), -1);
    EXPECT_EQ(strenum("a", (char*)nullptr), -1);
}

TEST(ZodTextNumbers, RomanNumerals) {
    const char* expect[] = {"I",   "II",   "III",   "IV",  "V",  "VI",  "VII",
                            "VIII", "IX",  "X",     "XI",  "XII", "XIII", "XIV",
                            "XV",  "XVI",  "XVII", "XVIII", "XIX", "XX", "XXI"};
    for (int i = 1; i <= 21; ++i) {
        EXPECT_STREQ(itor(i), expect[i - 1]);
        EXPECT_EQ(rtoi(expect[i - 1]), i);
    }
    EXPECT_STREQ(itor(0), "ERROR");
    EXPECT_STREQ(itor(22), "ERROR");
    EXPECT_EQ(rtoi("XIV"), 14);
    EXPECT_EQ(rtoi("XXII"), -1);
    EXPECT_EQ(rtoi("iv"), -1);
    EXPECT_EQ(rtoi(nullptr), -1);
}

TEST(ZodTextFlags, PatternsNumbersAndOneWarning) {
    zod_test::ScopedCollect warnings;
    warn_unknown = 1;

    const char* patterns[] = {"BLUE", "RED", nullptr};
    EXPECT_EQ(strflags_arr("RED,7", ",", patterns), 0x42u);
    EXPECT_EQ(warn_unknown, 0);
    EXPECT_TRUE(warnings.collect.texts.empty());

    warn_unknown = 1;
    EXPECT_EQ(strflags_arr("BLUE 32 REDX", " ", patterns), 0x1u);
    ASSERT_EQ(warnings.collect.texts.size(), 2u);
    EXPECT_EQ(warnings.collect.texts[0], "Unknown pattern [32] in flags evaluation\n");
    EXPECT_EQ(warnings.collect.texts[1], "Unknown pattern [REDX] in flags evaluation\n");

    // Only the first call of the process reports.
    EXPECT_EQ(strflags_arr("nothing", " ", patterns), 0u);
    EXPECT_EQ(warnings.collect.texts.size(), 2u);
    EXPECT_EQ(strflags_arr(nullptr, " ", patterns), 0u);
    EXPECT_EQ(strflags(",,1,,31,RED", ",", "BLUE", "RED", (char*)nullptr), 0x40000003u);
}

TEST(ZodTextSearch, SearchingAndCounting) {
    EXPECT_EQ(hasstr(nullptr), 0);
    EXPECT_EQ(hasstr(""), 0);
    EXPECT_EQ(hasstr("a"), 1);

    EXPECT_EQ(strpos("abc", 'c', 10), 2);
    EXPECT_EQ(strpos("abc", 'c', 2), -1);
    EXPECT_EQ(strpos("abc", 0, 10), 3);
    EXPECT_EQ(strpos("abc", 'x', 10), -1);
    EXPECT_EQ(strpos("abc", 'a', 0), -1);

    EXPECT_EQ(strnot("abc", 'b'), 1);
    EXPECT_EQ(strnot("abc", 'x'), 3);

    char text[] = "key=value=x";
    EXPECT_EQ(strcut(text, '='), 1);
    EXPECT_STREQ(text, "key");
    EXPECT_EQ(strcut(text, '='), 0);
    EXPECT_STREQ(text, "key");

    EXPECT_EQ(strcount("banana", 'a'), 3);
    EXPECT_EQ(strcount("\xff\xff", 255), 2);
    EXPECT_EQ(strcount_escaped("a,b\\,c\\\\,d", ',', '\\'), 2);
    EXPECT_EQ(strcount_escaped(",,", ',', '\\'), 2);

    EXPECT_EQ(strwidth(nullptr), 0);
    EXPECT_EQ(strwidth(""), 0);
    EXPECT_EQ(strwidth("ab\nabcd\nx"), 4);
    EXPECT_EQ(strwidth("abc\n"), 3);

    EXPECT_EQ(strlocate("the quick fox", "quick"), 1);
    EXPECT_EQ(strlocate("the quick fox", "qui"), 0);

    EXPECT_EQ(strcommon("abcd", "abxy"), 2);
    EXPECT_EQ(strcommon("", "abc"), 0);
    EXPECT_EQ(strcommonrev("abc", "abc"), 3);
    EXPECT_EQ(strcommonrev("", "abc"), 0);
    EXPECT_EQ(strcommonrev("xbc", "abc"), 2);
    EXPECT_EQ(strcommonrev("c", "abc"), 1);
}

TEST(ZodTextSearch, StrncountMatchesPlainCount) {
    // Lengths around the 16-byte steps, NUL bytes inside.
    std::string data;
    for (int i = 0; i < 100; ++i)
        data += (char)(i % 7 == 0 ? 0 : (i % 3 == 0 ? 'x' : 'y'));
    for (int len = -1; len <= (int)data.size(); ++len) {
        for (int c : {0, (int)'x', (int)'y'}) {
            int expect = 0;
            for (int i = 0; i < len; ++i)
                expect += (unsigned char)data[i] == c;
            EXPECT_EQ(strncount(data.data(), c, len), expect) << len << " " << c;
        }
    }
}

TEST(ZodTextCompare, OneAndTwoEdits) {
    struct Case {
        const char* a;
        const char* b;
        bool cmp1_zero;
        bool cmp2_zero;
        int diff1;
        int diff2;
    } cases[] = {
        {"abc", "abc", true, true, 0, 0},   {"abc", "abd", true, true, 1, 1},
        {"abc", "ac", true, true, 1, 1},    {"abc", "abxc", true, true, 1, 1},
        {"abcd", "abdc", false, true, 2, 2}, {"abc", "xyz", false, false, 2, 3},
        {"abc", "ab", true, true, 1, 1},    {"", "a", true, true, 1, 1},
        {"", "ab", false, true, 2, 2},      {"abcde", "abxye", false, true, 2, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strcmp1(c.a, c.b) == 0, c.cmp1_zero) << c.a << " " << c.b;
        EXPECT_EQ(strcmp1(c.b, c.a) == 0, c.cmp1_zero) << c.b << " " << c.a;
        EXPECT_EQ(strcmp2(c.a, c.b) == 0, c.cmp2_zero) << c.a << " " << c.b;
        EXPECT_EQ(strdiff1(c.a, c.b), c.diff1) << c.a << " " << c.b;
        EXPECT_EQ(strdiff2(c.a, c.b), c.diff2) << c.a << " " << c.b;
    }
    // When both continue, the nonzero answer is the order of the rests.
    EXPECT_LT(strcmp1("aaa", "bbb"), 0);
    EXPECT_GT(strcmp1("bbb", "aaa"), 0);
}

TEST(ZodTextSplit, SplitAtByte) {
    struct Case {
        const char* in;
        int max;
        std::vector<std::string> words;
    } cases[] = {
        {"a,b,c", 2, {"a", "b"}},
        {"a,b,c", 5, {"a", "b", "c"}},
        {"a,", 5, {"a", ""}},
        {"", 3, {""}},
        {",", 3, {"", ""}},
        {"abc", 0, {}},
    };
    for (const Case& c : cases) {
        char buf[32];
        strcpy(buf, c.in);
        char* word[8];
        int n = strsplit(buf, ',', word, c.max);
        EXPECT_EQ(words_of(word, n), c.words) << c.in;

        strcpy(buf, c.in);
        const char* cword[8];
        EXPECT_EQ(strsplit(buf, ',', cword, c.max), (int)c.words.size());
    }
}

TEST(ZodTextSplit, Positions) {
    char buf[] = "ab,c,,def";
    char* word[8];
    int pos[9];
    EXPECT_EQ(strsplit(buf, ',', word, 8, pos), 4);
    EXPECT_EQ(std::vector<int>(pos, pos + 5), (std::vector<int>{0, 3, 5, 6, 9}));

    char buf2[] = "a,b,c";
    int pos2[3] = {-1, -1, -1};
    EXPECT_EQ(strsplit(buf2, ',', word, 2, pos2), 2);
    EXPECT_EQ(pos2[0], 0);
    EXPECT_EQ(pos2[1], 2);
}

TEST(ZodTextSplit, NsplitNeverLooksPastLen) {
    char buf[] = "a,b,c,d";
    char* word[8];
    int n = strnsplit(buf, ',', word, 8, 3);  // sees "a,b"
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(word[0], "a");
    EXPECT_EQ(strncmp(word[1], "b", 1), 0);
    EXPECT_EQ(buf[3], ',');  // the separator at offset 3 was not examined
}

TEST(ZodTextSplit, SplitAtMapAndNoEmpty) {
    Token map[256];
    map_of(",", map);
    struct Case {
        const char* in;
        int max;
        std::vector<std::string> plain;
        std::vector<std::string> noempty;
    } cases[] = {
        {",,a,,b", 8, {"", "", "a", "", "b"}, {"a", "b"}},
        {"a,", 8, {"a", ""}, {"a", ""}},
        {"", 8, {""}, {""}},
        {",,", 8, {"", "", ""}, {""}},
        {"a,,b", 2, {"a", ""}, {"a", ""}},  // the last permitted word still counts
        {"a,b,,", 8, {"a", "b", "", ""}, {"a", "b", ""}},
    };
    for (const Case& c : cases) {
        char buf[32];
        char* word[8];
        strcpy(buf, c.in);
        EXPECT_EQ(words_of(word, strsplit(buf, map, word, c.max)), c.plain) << c.in;
        strcpy(buf, c.in);
        EXPECT_EQ(words_of(word, strsplit_noempty(buf, map, word, c.max)), c.noempty) << c.in;
    }
}

TEST(ZodTextSplit, EscapedAndProtected) {
    char buf[] = "a\\,b,c\\\\,d";
    char* word[8];
    int pos[8];
    int n = strsplit_escaped(buf, ',', word, 8, pos, '\\');
    EXPECT_EQ(words_of(word, n), (std::vector<std::string>{"a\\,b", "c\\\\", "d"}));
    EXPECT_EQ(pos[1], 5);
    EXPECT_EQ(strsplit_escaped(nullptr, ',', word, 8, nullptr, '\\'), 0);
    char tail[] = "a\\";
    EXPECT_EQ(strsplit_escaped(tail, ',', word, 8, nullptr, '\\'), 1);

    char quoted[] = "x,\"a,b\",y";
    const char* cword[8];
    n = strsplit_protected(quoted, ',', cword, 8, '"', '"');
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(cword[1], "\"a,b\"");

    char braces[] = "-o {a b} -p {c}";
    n = strsplit_protected(braces, ' ', word, 8, '{', '}');
    EXPECT_EQ(words_of(word, n), (std::vector<std::string>{"-o", "{a b}", "-p", "{c}"}));
    EXPECT_EQ(strsplit_protected(braces, ' ', word, 0, '{', '}'), 0);
}

TEST(ZodTextSplit, FixedWidthFields) {
    ZodAttach at;
    char* words[4];
    int stops[] = {2, 5, 9, 100};
    int n = strsplitf("abcdefghij", stops, words, 4, &at, 0);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(words[0], "ab");
    EXPECT_STREQ(words[1], "cde");
    EXPECT_STREQ(words[2], "fghi");
    int bad[] = {2, -1};
    EXPECT_EQ(strsplitf("abcdef", bad, words, 2, &at, 0), 1);
    int back[] = {4, 2};
    EXPECT_EQ(strsplitf("abcdef", back, words, 2, &at, 0), 1);
}

TEST(ZodTextSplit, Tokenizers) {
    const Token* ws = zod_wordsepmap();
    const char* token;
    const char* next;
    EXPECT_EQ(strsep("  ab-cd", ws, &token, &next), 2);
    EXPECT_EQ(strncmp(token, "ab", 2), 0);
    EXPECT_STREQ(next, "cd");
    EXPECT_EQ(strsep(next, ws, &token, &next), 2);
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(strsep(" ;", ws, &token, &next), 0);
    EXPECT_EQ(*token, 0);
    EXPECT_EQ(next, nullptr);

    const Token* ls = zod_linesepmap();
    EXPECT_EQ(ls[(Token)'\n'], 1);
    EXPECT_EQ(ls[(Token)'\r'], 1);
    EXPECT_EQ(ls[(Token)' '], 0);
    EXPECT_EQ(ls[0], 0);
    EXPECT_EQ(strnsep("abc\ndef", 10, ls, &next), 3);
    EXPECT_STREQ(next, "def");
    EXPECT_EQ(strnsep("abc\ndef", 3, ls, &next), 3);
    EXPECT_EQ(next, nullptr);
}

TEST(ZodTextClean, Strtrim) {
    struct Case {
        const char* in;
        int left, mid, right, all;
        char sep;
        const char* out;
    } cases[] = {
        {"  a   b  ", 1, 1, 1, 0, ' ', "a b"},
        {"  a   b  ", 1, 0, 0, 0, ' ', "a   b  "},
        {"  a   b  ", 0, 0, 1, 0, ' ', "  a   b"},
        {"  a   b  ", 0, 1, 0, 0, ' ', " a b "},
        {"   ", 1, 1, 1, 0, ' ', ""},
        {"\t a \n", 1, 0, 1, 1, ' ', "a"},
        {"__x__y__", 1, 1, 1, 0, '_', "x_y"},
        {"a \t b", 0, 1, 0, 1, '_', "a_b"},
        {"", 0, 0, 1, 0, ' ', ""},
    };
    for (const Case& c : cases) {
        char to[32];
        EXPECT_EQ(strtrim(to, c.in, c.left, c.mid, c.right, c.all, c.sep), (int)strlen(c.out))
            << c.in;
        EXPECT_STREQ(to, c.out) << c.in;
        char same[32];
        strcpy(same, c.in);
        strtrim(same, same, c.left, c.mid, c.right, c.all, c.sep);
        EXPECT_STREQ(same, c.out) << c.in;
    }
    EXPECT_EQ(strtrim(nullptr, "a", 1, 1, 1, 0, ' '), 0);
}

TEST(ZodTextClean, EditsInPlace) {
    char buf[32];
    strcpy(buf, "a-b-c");
    EXPECT_EQ(strstrip(buf, buf, '-'), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(strstrip(nullptr, "x", '-'), 0);

    Token map[256];
    map_of(" .", map);
    strcpy(buf, "a. b .c");
    EXPECT_EQ(strrmsep(buf, map), 3);
    EXPECT_STREQ(buf, "abc");

    strcpy(buf, "a\tb\nc\rd");
    EXPECT_STREQ(strclean(buf), "a b c d");

    strcpy(buf, "a.b.c");
    EXPECT_EQ(strreplace(buf, '.', '/'), 0);
    EXPECT_STREQ(buf, "a/b/c");
    EXPECT_EQ(strreplace(nullptr, '.', '/'), -1);

    strcpy(buf, "abc:de");
    EXPECT_EQ(strrev(buf, ':'), 3);
    EXPECT_STREQ(buf, "cba:de");
    strcpy(buf, "abcd");
    EXPECT_EQ(strrev(buf, ':'), 4);
    EXPECT_STREQ(buf, "dcba");
}

TEST(ZodTextClean, Strunwrap) {
    ZodAttach at;
    EXPECT_EQ(strunwrap(nullptr, &at, 0), nullptr);
    EXPECT_STREQ(strunwrap("", &at, 0), "");
    EXPECT_STREQ(strunwrap("\r\n", &at, 0), "");
    EXPECT_STREQ(strunwrap("\nab\r\ncd\r\n\n", &at, 0), "ab\r\ncd");
    EXPECT_STREQ(strunwrap("\nab\r\ncd\r\n\n", &at, 1), "ab  cd");
    EXPECT_STREQ(strunwrap("plain", &at, 1), "plain");
}

TEST(ZodTextClean, RemoveEscapes) {
    struct Case {
        const char* in;
        const char* out;
    } drop[] = {
        {"a\\,b", "a,b"}, {"a\\\\b", "a\\b"}, {"ab\\", "ab"}, {"", ""}, {"\\\\\\", "\\"},
    };
    for (const Case& c : drop) {
        char buf[32];
        strcpy(buf, c.in);
        remove_escape_char(buf, '\\');
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    Case keep[] = {
        {"a\\\"b", "a\"b"},         // escaped protect byte loses its escape
        {"a\\nb", "a\\nb"},         // other escapes stay
        {"a\\\\\"b", "a\\\\\"b"},   // an escaped escape shields nothing else
        {"x\\", "x\\"},
    };
    for (const Case& c : keep) {
        char buf[32];
        strcpy(buf, c.in);
        remove_escaping(buf, '\\', '"');
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(ZodTextEscape, Strtochar) {
    struct Case {
        const char* in;
        int value;
        int advance;
    } cases[] = {
        {"\\x41z", 65, 4}, {"\\101", 65, 4},  {"\\q", 'q', 2},   {"\\\\", '\\', 2},
        {"\\-", '-', 2},   {"\\n", 10, 2},    {"\\t", 9, 2},     {"\\a", 7, 2},
        {"\\v", 11, 2},    {"\\f", 12, 2},    {"\\b", 8, 2},     {"\\r", 13, 2},
        {"\\", 0, 1},      {"\\x", 0, 2},     {"\\xfF", 255, 4}, {"\\0", 0, 2},
        {"\\777", 511, 4}, {"\xe4", 0xe4, 1}, {"a", 'a', 1},
    };
    for (const Case& c : cases) {
        const char* p = c.in;
        EXPECT_EQ(strtochar(&p), c.value) << c.in;
        EXPECT_EQ(p - c.in, c.advance) << c.in;
    }
    ZodAttach at;
    EXPECT_STREQ(strunescape("a\\tb\\x41\\\\", &at), "a\tbA\\");
    EXPECT_EQ(strunescape(nullptr, &at), nullptr);
}

TEST(ZodTextEscape, Strset) {
    struct Case {
        const char* in;
        const char* out;  // null: refused
    } cases[] = {
        {"a-e", "abcde"}, {"e-a", nullptr}, {"-a-", "-a-"}, {"a-c-e", "abc-e"},
        {"a-z0-9_", "abcdefghijklmnopqrstuvwxyz0123456789_"},
        {"~-\\x7f", "~\x7f"},  // a range ending at byte 127
        {"ab\xe4x", "ab"},     // a byte of 128 or more ends the set
        {"", ""},
        {"\\--/", "-./"},      // an escaped dash may open a range
        {"aa", "aa"},
    };
    for (const Case& c : cases) {
        char set[ZOD_STRSET_SIZE];
        int n = strset(c.in, set);
        if (!c.out) {
            EXPECT_EQ(n, -1) << c.in;
            continue;
        }
        EXPECT_EQ(n, (int)strlen(c.out)) << c.in;
        EXPECT_STREQ(set, c.out) << c.in;
    }
}

TEST(ZodTextEscape, StrsetNeverWritesPastItsBuffer) {
    // The full range fits a standard buffer exactly.
    char set[ZOD_STRSET_SIZE + 8];
    memset(set, '#', sizeof(set));
    EXPECT_EQ(strset("\\x01-\\x7f", set), 127);
    EXPECT_EQ(set[127], 0);
    EXPECT_EQ(set[128], '#');

    // Duplicates can make a set longer than any fixed buffer: it is refused.
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "a-z";
    memset(set, '#', sizeof(set));
    EXPECT_EQ(strset(many.c_str(), set), -1);
    for (size_t i = ZOD_STRSET_SIZE; i < sizeof(set); ++i)
        EXPECT_EQ(set[i], '#') << i;

    char small[8];
    memset(small, '#', sizeof(small));
    EXPECT_EQ(strset("a-f", small, 7), 6);
    EXPECT_STREQ(small, "abcdef");
    memset(small, '#', sizeof(small));
    EXPECT_EQ(strset("a-g", small, 7), -1);
    EXPECT_EQ(small[7], '#');
    EXPECT_EQ(strset("abcdefgh", small, 7), -1);
    EXPECT_EQ(small[7], '#');
}

TEST(ZodTextHead, InitialsOfWords) {
    char head[16];
    EXPECT_EQ(str_head("new york city", head, 10), 3);
    EXPECT_STREQ(head, "nyc");
    EXPECT_EQ(str_head("  a  b ", head, 10), 2);
    EXPECT_STREQ(head, "ab");
    EXPECT_EQ(str_head("", head, 10), 0);
    EXPECT_STREQ(head, "");
}

TEST(ZodTextHead, StopsAtMaxHeadWithoutOverflow) {
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "w ";
    char head[8];
    memset(head, '#', sizeof(head));
    EXPECT_EQ(str_head(many.c_str(), head, 4), 4);
    EXPECT_EQ(std::string(head, 4), "wwww");
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(head[i], '#') << i;  // no NUL and nothing else behind the initials

    memset(head, '#', sizeof(head));
    EXPECT_EQ(str_head("a b", head, 3), 2);
    EXPECT_STREQ(head, "ab");
    EXPECT_EQ(str_head("a b", head, 0), 0);
    EXPECT_EQ(head[0], 'a');
}
