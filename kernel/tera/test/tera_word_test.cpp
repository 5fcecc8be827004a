// Query words on a character map: cases of plain-string
// comparison, coverage, teasers and the speed index, and a comparative
// tester that checks every measure against the token-word measure on the
// converted strings, over generated words and real English words.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_word.h"
#include "kernel/tera/test/tera_test_maps.h"

namespace {

using E = TeraEval;
using W = TeraWord;

// Lower-case letters, digits, blank, apostrophe and hyphen as tokens;
// upper case folded; '?', '[', ']', '*' and '|' as query syntax.
const TeraMap& word_map() {
    static tera_test::MapBuilder* b = [] {
        auto* m = new tera_test::MapBuilder();
        m->tokens("abcdefghijklmnopqrstuvwxyz0123456789 '-")
            .pairs("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")
            .globs()
            .glob('|', TeraToken::WORD_SEP);
        m->build();
        return m;
    }();
    return b->map;
}

std::string tokens_of(const char* text, bool no_glob) {
    ZodAttach at;
    const Token* t = word_map().convert(text, no_glob, &at);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
}

const Token* T(const std::string& s) {
    return reinterpret_cast<const Token*>(s.c_str());
}

std::string S(const char* s) {
    return s ? std::string(s) : std::string("<null>");
}

// Positions as a query word counts them (sets one, separators and wildcard
// sequences none).
int word_positions(const Token* s) {
    int n = 0;
    while (*s) {
        if (*s == TeraToken::ALT_START) {
            const Token* e = s + 1;
            while (*e && *e != TeraToken::ALT_STOP)
                ++e;
            if (*e == 0)
                break;
            s = e + 1;
            ++n;
            continue;
        }
        if (*s != TeraToken::WORD_SEP && *s != TeraToken::WILDSEQUENCE)
            ++n;
        ++s;
    }
    return n;
}

// ------------------------------------------------------------------ comparative tester

const int LEVEN_MODES[] = {
    0,
    W::INSERT_PREFIX,
    W::DELETE_PREFIX,
    W::DELETE_PREFIX | W::INSERT_PREFIX,
    W::INSERT_SUFFIX,
    W::INSERT_SUFFIX | W::INSERT_PREFIX,
    W::DELETE_SUFFIX,
    W::DELETE_SUFFIX | W::DELETE_PREFIX,
    W::DELETE_SUFFIX | W::INSERT_SUFFIX,
};

// Every measure of the word against the token word's on the conversions.
void check_against_tokens(const std::string& query, const std::string& text, bool no_glob_query) {
    SCOPED_TRACE("query '" + query + "' text '" + text + "'");
    const TeraMap& map = word_map();
    W word(query.c_str(), &map, no_glob_query);
    std::string qt = tokens_of(query.c_str(), no_glob_query);
    ASSERT_EQ(S(reinterpret_cast<const char*>(word.get_token_string())), qt);
    TeraTokenWord ref;
    ref.build(T(qt));
    ASSERT_EQ(word.length(), ref.length());
    E::Eval* eval = E::eval_maximum;
    const char* s = text.c_str();
    for (int common : {0, (int)E::NO_GLOB, (int)E::TRANSPOSE, (int)(E::NO_GLOB | E::TRANSPOSE)}) {
        SCOPED_TRACE(common);
        std::string ct = tokens_of(s, common & E::NO_GLOB);
        const Token* c = T(ct);
        EXPECT_EQ(word.count(s, eval, common), ref.count(c, eval, common));
        EXPECT_EQ(word.app_count(s, eval, common), ref.app_count(c, eval));
        EXPECT_EQ(word.bigrams(s, eval, common | W::INSERT_PREFIX),
                  ref.bigrams(c, eval, common | W::INSERT_PREFIX));
        EXPECT_EQ(word.match(s, common), ref.match(c));
        EXPECT_EQ(word.wildcard(s, common), ref.wildcard(c));
        EXPECT_EQ(word.lcs(s, eval, common), ref.lcs(c, eval));
        EXPECT_EQ(word.biseq(s, eval, common), ref.biseq(c, eval));
        EXPECT_EQ(word.half_lev(s, eval, common), ref.half_lev(c, eval, common));
        EXPECT_EQ(word.subset(s, eval, common), ref.subset(c, eval, common));
        EXPECT_EQ(word.superset(s, eval, common), ref.superset(c, eval, common));
        EXPECT_EQ(word.subword(s, eval, common), ref.subword(c, eval, common));
        for (int mode : LEVEN_MODES) {
            SCOPED_TRACE(mode);
            EXPECT_EQ(word.leven(s, nullptr, common | mode), ref.leven(c, nullptr, common | mode));
            EXPECT_EQ(word.leven(s, eval, common | mode), ref.leven(c, eval, common | mode));
            TeraWordResult a, b;
            int rr = ref.localize(c, common | mode | W::EDIT_SEQ, &b);
            EXPECT_EQ(word.localize(s, common | mode | W::EDIT_SEQ, &a), rr < 0 ? -1 : 0);
            EXPECT_EQ(a.rawValue, b.rawValue);
            EXPECT_EQ(a.normQuality, b.normQuality);
            EXPECT_EQ(a.deletePrefix, b.deletePrefix);
            EXPECT_EQ(a.deleteSuffix, b.deleteSuffix);
            EXPECT_EQ(a.insertPrefix, b.insertPrefix);
            EXPECT_EQ(S(a.editSeq), S(b.editSeq));
            ZodAttach at;
            EXPECT_EQ(S(word.leven_mark(s, common | mode, &at)), S(b.editSeq));
        }
        // blockedit: the shorter side's ordered subset in the longer one.
        int be = word.blockedit(s, eval, common);
        EXPECT_EQ(be, word.length() < word_positions(c) ? ref.superset(c, eval, common)
                                                         : ref.subset(c, eval, common));
        int from = -1, to = -1;
        EXPECT_EQ(word.scan(s, eval, common), ref.scan(c, eval, common, 0, nullptr, &from, &to));
        ZodAttach at, at2;
        const char *e1 = nullptr, *e2 = nullptr;
        for (int seq : {0, (int)W::INSERT_PREFIX, (int)W::INSERT_SUFFIX}) {
            int r1 = word.sequence(s, eval, common | seq, &e1, &at);
            if (ct.empty() || word.length() == 0) {
                EXPECT_EQ(r1, 0);
                EXPECT_EQ(S(e1), "");
            } else {
                EXPECT_EQ(r1, ref.sequence(c, eval, common | seq, &e2, &at2));
                EXPECT_EQ(S(e1), S(e2));
            }
        }
        int f1 = -1, t1 = -1, f2 = -1, t2 = -1;
        int w1 = word.wordMatch(s, &f1, &t1, common, &e1, &at);
        if (ct.empty() || word.length() == 0) {
            EXPECT_EQ(w1, 0);
            EXPECT_EQ(f1, 0);
            EXPECT_EQ(t1, 0);
        } else {
            EXPECT_EQ(w1, ref.wordMatch(c, &f2, &t2, common, &e2, &at2));
            EXPECT_EQ(f1, f2);
            EXPECT_EQ(t1, t2);
            EXPECT_EQ(S(e1), S(e2));
            EXPECT_EQ(S(word.subword_mark(s, common, &at)), w1 < 0 ? "" : S(e2));
        }
        EXPECT_EQ(S(word.count_mark(s, common, &at)), S(ref.count_mark(c, common, &at2)));
        EXPECT_EQ(S(word.lcs_mark(s, common, &at)), S(ref.lcs_mark(c, &at2)));
        EXPECT_EQ(S(word.subset_mark(s, common, &at)), S(ref.subset_mark(c, common, &at2)));
    }
}

// Short words over a small alphabet with upper case, blanks and glob syntax.
std::string gen_text(std::mt19937& rng, int len, bool glob) {
    static const char plain[] = "abcAB ";
    static const char syntax[] = "?[]*|";
    std::string s;
    for (int i = 0; i < len; ++i) {
        int r = (int)(rng() % 100);
        if (glob && r < 10)
            s += syntax[rng() % 5];
        else
            s += plain[rng() % 6];
    }
    return s;
}

TEST(TeraWordCompare, GeneratedWords) {
    std::mt19937 rng(4115);
    for (int k = 0; k < 600; ++k) {
        std::string q = gen_text(rng, (int)(rng() % 12), k % 2);
        std::string t = gen_text(rng, (int)(rng() % 16), k % 3 == 0);
        check_against_tokens(q, t, k % 4 == 0);
        if (HasFailure())
            return;
    }
    // Across the short / long limit of the token word.
    for (int len : {62, 63, 64, 70, 127, 130}) {
        std::string q = gen_text(rng, len, false);
        std::string t = q;
        t[(size_t)len / 2] = 'x';
        check_against_tokens(q, t, true);
    }
}

std::vector<std::string> dictionary() {
    std::vector<std::string> words;
    std::ifstream in("/usr/share/dict/american-english");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            words.push_back(line);
    return words;
}

TEST(TeraWordCompare, RealWords) {
    std::vector<std::string> words = dictionary();
    if (words.empty())
        GTEST_SKIP() << "no /usr/share/dict/american-english";
    std::mt19937 rng(2081);
    auto pick = [&]() { return words[rng() % words.size()]; };
    for (int k = 0; k < 300; ++k) {
        std::string q = pick();
        std::string t = k % 3 == 0 ? q : k % 3 == 1 ? pick() : pick() + " " + q + " " + pick();
        check_against_tokens(q, t, true);
        if (HasFailure())
            return;
    }
}

// ------------------------------------------------------------------ construction

TEST(TeraWordCases, NullQueryOrMap) {
    W none(nullptr, &word_map(), false);
    W nomap("abc", nullptr, false);
    for (W* w : {&none, &nomap}) {
        EXPECT_EQ(w->length(), -1);
        EXPECT_EQ(w->leven("abc", nullptr, 0), -1);
        EXPECT_EQ(w->count("abc", nullptr, 0), -1);
        ZodAttach at;
        EXPECT_STREQ(w->leven_mark("abc", 0, &at), "");
        EXPECT_STREQ(w->scan_mark("abc", 0, &at), "");
    }
    W word("abc", &word_map(), false);
    EXPECT_EQ(word.leven(nullptr, nullptr, 0), -1);
    EXPECT_EQ(word.lcs(nullptr, nullptr, 0), -1);
    TeraWordResult r;
    EXPECT_EQ(word.localize(nullptr, 0, &r), -1);
    ZodAttach at;
    EXPECT_STREQ(word.count_mark(nullptr, 0, &at), "");
    EXPECT_STREQ(word.subword_mark(nullptr, 0, &at), "");
    int from = 0, to = 0;
    EXPECT_EQ(word.wordMatch("abc", nullptr, &to, 0, nullptr, &at), -1);
    EXPECT_EQ(word.wordMatch("abc", &from, nullptr, 0, nullptr, &at), -1);
}

TEST(TeraWordCases, MultiTextConstructor) {
    const char* texts[] = {"ab", "", nullptr, "--", "C?d"};
    // '-' is a token here, so "--" stays; "" and null add no word.
    W w(5, texts, &word_map(), false);
    std::string expect = tokens_of("ab", false) + (char)TeraToken::WORD_SEP + tokens_of("--", false) +
                         (char)TeraToken::WORD_SEP + tokens_of("C?d", false);
    EXPECT_EQ(S(reinterpret_cast<const char*>(w.get_token_string())), expect);
    EXPECT_EQ(w.length(), 7);
    EXPECT_EQ(w.tokenWord.numWords, 3);
    W empty(0, texts, &word_map(), false);
    EXPECT_EQ(empty.length(), 0);
}

TEST(TeraWordCases, GetPos) {
    struct Case {
        const char* tokens;  // '[' ']' '|' '*' as the reserved codes
        int pos;
        int offset;          // -1: null
    } cases[] = {
        {"ab|cd", 0, 0}, {"ab|cd", -3, 0}, {"ab|cd", 1, 1}, {"ab|cd", 2, 3},
        {"ab|cd", 4, 5}, {"ab|cd", 9, 5}, {"[xy]c", 1, 4}, {"a*bc", 1, 2},
        {"a[xy", 1, 1}, {"a[xy", 2, -1}, {"a[xy", 0, 0},
    };
    for (const Case& k : cases) {
        std::string s = tera_test::toks(k.tokens);
        std::replace(s.begin(), s.end(), '|', (char)TeraToken::WORD_SEP);
        Token* base = tera_test::tp(s);
        Token* p = W::get_pos(base, k.pos);
        SCOPED_TRACE(std::string(k.tokens) + " @" + std::to_string(k.pos));
        if (k.offset < 0)
            EXPECT_EQ(p, nullptr);
        else
            EXPECT_EQ(p - base, k.offset);
    }
}

TEST(TeraWordCases, ValidateOptions) {
    const struct {
        int options;
        int answer;
    } cases[] = {
        {0, 0},
        {W::INSERT_PREFIX | W::INSERT_SUFFIX, 0},
        {W::DELETE_PREFIX | W::DELETE_SUFFIX, 0},
        {W::INSERT_PREFIX | W::DELETE_PREFIX, 0},
        {W::INSERT_SUFFIX | W::DELETE_SUFFIX, 0},
        {W::INSERT_PREFIX | W::DELETE_SUFFIX, -1},
        {W::INSERT_SUFFIX | W::DELETE_PREFIX, -1},
        {W::INSERT_PREFIX | W::INSERT_SUFFIX | W::DELETE_PREFIX | W::DELETE_SUFFIX, -1},
    };
    W word("abc", &word_map(), false);
    for (const auto& k : cases) {
        EXPECT_EQ(W::validate_options(k.options), k.answer) << k.options;
        if (k.answer < 0) {
            EXPECT_EQ(word.leven("abc", E::eval_maximum, k.options | E::NO_GLOB), -1);
            TeraWordResult r;
            EXPECT_EQ(word.localize("abc", k.options, &r), -1);
            ZodAttach at;
            EXPECT_STREQ(word.leven_mark("abc", k.options, &at), "");
        }
    }
}

// ------------------------------------------------------------------ measures around the kernels

TEST(TeraWordCases, LocalizeDecompose) {
    W word("york", &word_map(), false);
    TeraWordResult r;
    ASSERT_EQ(word.localize("New York City", W::DELETE_PREFIX | W::DELETE_SUFFIX | W::DECOMPOSE, &r),
              0);
    EXPECT_EQ(r.rawValue, 4);
    EXPECT_EQ(r.deletePrefix, 4);
    EXPECT_EQ(r.deleteSuffix, 8);
    EXPECT_STREQ(r.inputPrefix, "New ");
    EXPECT_STREQ(r.inputMatch, "York");
    EXPECT_STREQ(r.inputSuffix, " City");
}

TEST(TeraWordCases, TableauNamesTheComparedTokens) {
    W word("ab", &word_map(), false);
    ZodAttach at;
    const char* edit = nullptr;
    EXPECT_EQ(word.sequence("AxZ", nullptr, W::TABLEAU, &edit, &at), 1);
    ASSERT_NE(edit, nullptr);
    std::string first(edit, std::strchr(edit, '\n'));
    EXPECT_EQ(first, "      a___ x___ z___");
    word.sequence("ba", nullptr, W::SHORTTAB, &edit, &at);
    EXPECT_EQ(std::string(edit).substr(0, 8), "b___a___");
    // Nothing to compare: an empty sequence.
    EXPECT_EQ(word.sequence("", nullptr, 0, &edit, &at), 0);
    EXPECT_STREQ(edit, "");
}

TEST(TeraWordCases, ScanMarkLocalizesInTheWindow) {
    W word("york", &word_map(), false);
    ZodAttach at;
    // The window is the text word york; the word is found there unchanged.
    EXPECT_STREQ(word.scan_mark("new|york|city", 0, &at), "====");
    EXPECT_STREQ(word.scan_mark("new|yorc|city", 0, &at), "===o");
    EXPECT_EQ(word.scan("new|york|city", nullptr, 0), 0);
    EXPECT_EQ(word.scan("new|york|city", E::eval_maximum, 0), 255);
}

// ------------------------------------------------------------------ cmp

TEST(TeraWordCmp, EmptyNullAndUnusableInputsAnswerAsTheModelSays) {
    const TeraMap* map = &word_map();
    std::string forty = "hello" + std::string(35, 'z');
    struct Case {
        const char* a;
        const char* b;
        E::Model model;
        int options;
        int answer;
    } cases[] = {
        {"", "abc", E::MAXIMUM, 0, 0},
        {"abc", "", E::MAXIMUM, 0, 0},
        {"", "", E::MAXIMUM, 0, 0},
        {"a[bc]d", "x[yz]", E::MAXIMUM, 0, -1},
        {"abc", "abd", E::MAXIMUM, 0, 170},
        {"abc", "abc", E::MAXIMUM, W::INSERT_PREFIX | W::DELETE_SUFFIX, -1},
        {nullptr, "abc", E::MAXIMUM, 0, -1},
        {"abc", "abc", E::UNKNOWN, 0, -1},
        // Read without glob syntax the brackets vanish.
        {"a[bc]d", "a[bc]d", E::MAXIMUM, E::NO_GLOB, 255},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(S(k.a) + " / " + S(k.b));
        EXPECT_EQ(W::cmp(k.a, k.b, map, k.model, k.options), k.answer);
    }
    // A 40-token first string with QUERY: the 5-token second is compiled
    // and the model swapped to ENTRY.
    W hello("hello", map, false);
    int expect = hello.leven(forty.c_str(), E::eval_entry, 0);
    EXPECT_EQ(expect, 255 * 5 / 40);
    EXPECT_EQ(W::cmp(forty.c_str(), "hello", map, E::QUERY, 0), expect);
    // Up to 32 positions the first string stays the query.
    std::string thirty = "hello" + std::string(27, 'z');
    W thirtyWord(thirty.c_str(), map, false);
    EXPECT_EQ(W::cmp(thirty.c_str(), "hello", map, E::QUERY, 0),
              thirtyWord.leven("hello", E::eval_query, 0));
    // Sets only in the second string: that one is compiled.
    EXPECT_EQ(W::cmp("abc", "a[xb]c", map, E::QUERY, 0), 255);
}

// ------------------------------------------------------------------ mcmp

TEST(TeraWordMcmp, Coverage) {
    const TeraMap* map = &word_map();
    struct Case {
        const char* input;
        const char* text;
        int answer;  // -2: just above 0
    } cases[] = {
        {"new york", "new york", 255},
        // " new" and " york" cover 9 of the 14 positions of " new york city".
        {"new york", "new york city", 255 * 9 / 14},
        {"+new york", "new york city", 255 * 9 / 14},
        // A matching negative word lowers the total: (9 - 5) of 14.
        {"new york -city", "new york city", 255 * 4 / 14},
        {"-york", "new york", 0},
        {"-york", "boston", 0},
        {"", "new york", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.input) + " / " + k.text);
        EXPECT_EQ(W::mcmp(k.input, k.text, map, E::MAXIMUM, 0), k.answer);
    }
    // With '*' it may match inside a word.
    EXPECT_GT(W::mcmp("*ork", "new york", map, E::MAXIMUM, 0), 0);
    EXPECT_EQ(W::mcmp("*ork", "new york", map, E::MAXIMUM, 0), 255 * 3 / 9);
    // A word that matches nothing still counts in the input length.
    EXPECT_LT(W::mcmp("new zzzz", "new", map, E::MAXIMUM, 0),
              W::mcmp("new", "new", map, E::MAXIMUM, 0));
    EXPECT_EQ(W::mcmp(nullptr, "x", map, E::MAXIMUM, 0), -1);
    EXPECT_EQ(W::mcmp("x", "x", nullptr, E::MAXIMUM, 0), -1);
    EXPECT_EQ(W::mcmp("x", "x", map, E::UNKNOWN, 0), -1);
}

// ------------------------------------------------------------------ teasers

std::string teaser(const char* text, std::vector<const char*> words, const char* pre,
                   const char* post, int max_len, int max_part) {
    ZodAttach at;
    char* t = W::make_teaser(text, (int)words.size(), words.data(), &word_map(), pre, post,
                             max_len, max_part, &at);
    return S(t);
}

TEST(TeraWordTeaser, Cases) {
    const char* text = "abc xyz abc xyz abc";
    struct Case {
        const char* text;
        std::vector<const char*> words;
        const char* pre;
        int max_len;
        int max_part;
        const char* answer;
    } cases[] = {
        // Without marks: cut at the place of token max_len - 3.
        {"the quick brown fox", {}, nullptr, 10, 0, "the qui..."},
        {"the quick brown fox", {"quick"}, "", 10, 0, "the qui..."},
        // Fewer than three characters after that place: kept whole.
        {"abcdefghi", {}, nullptr, 10, 0, "abcdefghi"},
        {"abcdefghi", {}, nullptr, 3, 0, "abcdefghi"},
        // A word occurring three times is marked twice.
        {text, {"abc"}, "<", 0, 0, "<abc> xyz <abc> xyz abc"},
        {text, {"ABC"}, "<", 0, 0, "<abc> xyz <abc> xyz abc"},
        // A later word needs its factor match in the whole text.
        {text, {"abc", "xyq"}, "<", 0, 0, "<abc> <xyz> <abc> <xyz> abc"},
        {text, {"abc", "qqqq"}, "<", 0, 0, "<abc> xyz <abc> xyz abc"},
        {text, {"abc", "xyz"}, "<", 0, 0, "<abc> <xyz> <abc> <xyz> abc"},
        {text, {nullptr, "xyz"}, "<", 0, 0, "abc <xyz> abc <xyz> abc"},
        // The list ends with the fragment that passes max_len.
        {text, {"abc"}, "<", 5, 0, "<abc> xyz ..."},
        // Shortened unmarked parts: the first keeps its end, the last its
        // start, a middle one both ends.
        {"0123456789mid0123456789", {"mid"}, "<", 0, 4, "...6789<mid>0123..."},
        {"01234mid0123456789end56789", {"mid", "end"}, "<", 0, 4,
         "01234<mid>01...89<end>56789"},
        // Nothing to mark: the single fragment is the last one.
        {"0123456789", {"zz"}, "<", 0, 4, "0123..."},
        {"012345", {"zz"}, "<", 0, 4, "012345"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.text) + " " + std::to_string(k.words.size()));
        EXPECT_EQ(teaser(k.text, k.words, k.pre, ">", k.max_len, k.max_part), k.answer);
    }
}

TEST(TeraWordTeaser, CallerTextUnchangedAndNulls) {
    char text[] = "the quick brown fox";
    ZodAttach at;
    char* t = W::generate_teaser(text, 0, nullptr, &word_map(), nullptr, nullptr, 10, 0, &at);
    EXPECT_STREQ(t, "the qui...");
    EXPECT_STREQ(text, "the quick brown fox");
    EXPECT_EQ(W::generate_teaser(nullptr, 0, nullptr, &word_map(), "<", ">", 0, 0, &at), nullptr);
    EXPECT_EQ(W::generate_teaser(text, 0, nullptr, nullptr, "<", ">", 0, 0, &at), nullptr);
    // A null mark suffix marks with the prefix alone.
    const char* words[] = {"fox"};
    EXPECT_EQ(S(W::make_teaser(text, 1, words, &word_map(), "*", nullptr, 0, 0, &at)),
              "the quick brown *fox");
}

// ------------------------------------------------------------------ speed index

TEST(TeraWordSpeed, MiddleHundredOfSortedTimes) {
    // 25 zero, 100 of a millisecond and 25 of 100 seconds, shuffled: only
    // the middle hundred count: 0.618 / 0.1.
    std::vector<double> times;
    times.insert(times.end(), 25, 0.0);
    times.insert(times.end(), 100, 0.001);
    times.insert(times.end(), 25, 100.0);
    std::shuffle(times.begin(), times.end(), std::mt19937(7));
    EXPECT_EQ(W::speed_from_times(times.data(), 150), 6);
    // The sum of the middle entries 25..124 of a ramp 1..150 ms.
    std::vector<double> ramp;
    for (int i = 150; i >= 1; --i)
        ramp.push_back(i / 1e6);
    double sum = 0;
    for (int i = 26; i <= 125; ++i)
        sum += i / 1e6;
    EXPECT_EQ(W::speed_from_times(ramp.data(), 150), (int)(0.618 / sum));
    // Faster than the timer: the largest index, no division by zero.
    std::vector<double> zeros(150, 0.0);
    EXPECT_EQ(W::speed_from_times(zeros.data(), 150), INT_MAX);
    EXPECT_EQ(W::speed_from_times(nullptr, 0), INT_MAX);
}

}  // namespace
