// The query splitter: positions, marks, nodes and literal words of split
// queries; sets, completion, extra marks, mirrors, node removal, the printed
// form, the length limit, and a comparison of the words with a plain
// reference split.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"

namespace {

using tera_test::MapBuilder;
typedef TeraSplitter TS;
typedef std::vector<std::string> Words;
typedef std::vector<int> V;

// Letters a to h, blank and '-' without tokens, 'ß' to s s, glob characters.
const TeraMap& letter_map() {
    static MapBuilder b;
    static bool built = false;
    if (!built) {
        b.tokens("abcdefghs0123").maps("ß", "ss").globs();
        b.build();
        built = true;
    }
    return b.map;
}

// Every character to four tokens.
const TeraMap& quad_map() {
    static MapBuilder b;
    static bool built = false;
    if (!built) {
        b.tokens("a");
        b.map.tokenMap[(int)'a'] = tera_test::seq({1, 1, 1, 1});
        b.build();
        built = true;
    }
    return b.map;
}

Words words_of(const TS::Result& r) {
    ZodAttach at;
    const char** w = nullptr;
    int n = r.get_words(&w, &at);
    Words out;
    for (int i = 0; i < n; ++i)
        out.push_back(w[i]);
    return out;
}

V marks_of(const TS::Result& r) {
    return V(r.tokMark, r.tokMark + r.logLen + 1);
}

V node_nums(const TS::Result& r) {
    return V(r.nodeNum, r.nodeNum + r.logLen + 1);
}

// (tokOut, tokIn, litOut, litIn) of a node.
V node(const TS::Result& r, int i) {
    const TS::NodePos& p = r.nodePos[i];
    return V{p.tokOut, p.tokIn, p.litOut, p.litIn};
}

int split(TS::Result* r, const TeraMap& map, int options, const char* seps = nullptr,
          const char* markers = nullptr, const Token* extra = nullptr) {
    TeraSplitter sp(seps, markers, &map, options);
    return sp.convert(r, extra);
}

const int WE = TS::WORD_END;
const int WS = TS::WORD_START;
const int CO = TS::COMPLETE;
const int NS = TS::NODE_START;
const int NE = TS::NODE_END;

TEST(TeraSplitter, BlankWithoutToken) {
    TS::Result r("main street", 0, TeraMap::get_nospace_map(), nullptr, nullptr);
    ASSERT_EQ(r.logLen, 10);
    EXPECT_EQ(marks_of(r), (V{WS, 0, 0, 0, WE | WS, 0, 0, 0, 0, 0, WE | NE}));
    ASSERT_EQ(r.numNodes, 3);
    EXPECT_EQ(node(r, 0), (V{0, 0, 0, 0}));
    EXPECT_EQ(node(r, 1), (V{4, 4, 5, 4}));
    EXPECT_EQ(node(r, 2), (V{10, 10, 11, 11}));
    EXPECT_EQ(node_nums(r), (V{0, -1, -1, -1, 1, -1, -1, -1, -1, -1, 2}));
    EXPECT_EQ(words_of(r), (Words{"main", "street"}));
    EXPECT_EQ(std::string((const char*)r.tokStr), "mainstreet");
    EXPECT_EQ(r.genMark, WE | WS | NE);
}

TEST(TeraSplitter, BlankWithToken) {
    TS::Result r("main street", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    ASSERT_EQ(r.logLen, 11);
    EXPECT_EQ(r.tokMark[4], WE);
    EXPECT_EQ(r.tokMark[5], WS);
    ASSERT_EQ(r.numNodes, 3);
    EXPECT_EQ(node(r, 1), (V{5, 4, 5, 4}));
    EXPECT_EQ(node_nums(r)[4], 1);
    EXPECT_EQ(node_nums(r)[5], 1);
    EXPECT_EQ(words_of(r), (Words{"main", "street"}));
}

TEST(TeraSplitter, TrailingWildSequenceCompletesAndIsNotStored) {
    TS::Result r;
    r.litStr = r.attach("ab cd*");
    ASSERT_EQ(split(&r, letter_map(), TS::START_AT_BLANK), 4);
    EXPECT_EQ(r.tokLen, 4);
    EXPECT_EQ(r.tokMark[4], CO | WE | NE);
    EXPECT_TRUE(r.has_completion());
    EXPECT_EQ(words_of(r), (Words{"ab", "cd"}));
}

TEST(TeraSplitter, InwordSuffixMakesEveryPositionANode) {
    TS::Result r("abc");
    ASSERT_EQ(split(&r, letter_map(), TS::START_AT_BLANK | TS::INWORD_SUFFIX), 3);
    ASSERT_EQ(r.numNodes, 4);
    EXPECT_EQ(node_nums(r), (V{0, 1, 2, 3}));
    // Each inner node closes the word before it at its own literal position.
    EXPECT_EQ(node(r, 1), (V{1, 1, 1, 1}));
    EXPECT_EQ(words_of(r), (Words{"a", "b", "c"}));
    EXPECT_EQ(r.get_lit_string(0, 3, &r), std::string("abc"));
}

TEST(TeraSplitter, OnlySeparatorsGiveOneNodeAndNoWords) {
    for (const TeraMap* map : {TeraMap::get_nospace_map(), TeraMap::get_ident_map()}) {
        TS::Result r(" \t  ", 0, map, nullptr, nullptr);
        EXPECT_EQ(r.numNodes, 1);
        EXPECT_EQ(r.get_num_words(), 0);
        EXPECT_EQ(words_of(r), Words{});
        EXPECT_EQ(r.get_node_num(0), 0);
    }
    TS::Result empty("", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    EXPECT_EQ(empty.logLen, 0);
    EXPECT_EQ(empty.numNodes, 1);
    EXPECT_EQ(empty.tokMark[0], 0);
}

TEST(TeraSplitter, MirrorRunsFromTheRight) {
    TS::Result fwd("ab cd", 0, TeraMap::get_nospace_map(), nullptr, nullptr);
    TS::Result rev;
    ASSERT_EQ(rev.init_rev(&fwd), 0);
    ASSERT_EQ(rev.logLen, 4);
    ASSERT_EQ(rev.numNodes, 3);
    // First node at the end of "cd", its literal offsets those of the end node.
    EXPECT_EQ(node(rev, 0), (V{0, 0, 5, 5}));
    EXPECT_EQ(node(rev, 1), (V{2, 2, 2, 3}));
    EXPECT_EQ(node(rev, 2), (V{4, 4, 0, 0}));
    EXPECT_EQ(marks_of(rev), (V{WS, 0, WE | WS, 0, WE}));
    EXPECT_EQ(node_nums(rev), (V{0, -1, 1, -1, 2}));
    // Position i reads the tokens of forward position logLen - 1 - i.
    EXPECT_EQ(*rev.tokPos[0], 'd');
    EXPECT_EQ(*rev.tokPos[3], 'a');
    EXPECT_EQ(words_of(rev), (Words{"cd", "ab"}));

    zod_test::CollectReporter rep;
    zod_test::ScopedDefault scope(&rep);
    TS::Result broken("[ab", 0, &letter_map(), nullptr, nullptr);
    EXPECT_EQ(rev.init_rev(&broken), -1);
    TS::Result none("", 0, &letter_map(), nullptr, nullptr);
    EXPECT_EQ(rev.init_rev(&none), 0);
    EXPECT_EQ(rev.numNodes, 0);
}

TEST(TeraSplitter, BrokenSetsFail) {
    zod_test::CollectReporter rep;
    zod_test::ScopedDefault scope(&rep);
    for (const char* q : {"[ab", "ab []", "x[", "a[b c"}) {
        TS::Result r(q, 0, &letter_map(), nullptr, nullptr);
        EXPECT_EQ(r.logLen, -1) << q;
        EXPECT_EQ(words_of(r), Words{}) << q;
    }
    EXPECT_TRUE(rep.has("result->init(&scanner)"));
    // Without glob syntax the brackets are plain characters without tokens.
    TS::Result plain("[ab", TeraEval::NO_GLOB, &letter_map(), nullptr, nullptr);
    EXPECT_EQ(plain.logLen, 2);
}

TEST(TeraSplitter, SetIsOnePosition) {
    TS::Result r("a[bc]d e", 0, &letter_map(), nullptr, nullptr);
    ASSERT_EQ(r.logLen, 4);
    EXPECT_EQ(r.tokLen, 7);
    EXPECT_EQ(r.tokPos[2] - r.tokPos[1], 4);
    EXPECT_EQ(*r.tokPos[1], TeraToken::ALT_START);
    EXPECT_EQ(words_of(r), (Words{"a[bc]d", "e"}));
}

// The identity map turns byte 0xFB into the set-opening code; without glob
// syntax it is one plain position, not the start of a set.
TEST(TeraSplitter, ReservedByteWithoutGlobSyntax) {
    TS::Result r("a\xfb b", TeraEval::NO_GLOB, TeraMap::get_ident_map(), nullptr, nullptr);
    ASSERT_EQ(r.logLen, 4);
    EXPECT_EQ(words_of(r), (Words{"a\xfb", "b"}));
    zod_test::CollectReporter rep;
    zod_test::ScopedDefault scope(&rep);
    TS::Result glob("a\xfb b", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    EXPECT_EQ(glob.logLen, -1);
}

TEST(TeraSplitter, CharacterWithSeveralTokens) {
    TS::Result r("aß b", 0, &letter_map(), nullptr, nullptr);
    ASSERT_EQ(r.logLen, 4);
    // Tokens a 1, s 9, b 2.
    EXPECT_EQ(V(r.tokStr, r.tokStr + r.tokLen), (V{1, 9, 9, 2}));
    EXPECT_EQ(words_of(r), (Words{"aß", "b"}));
    TS::Result alone("ß", 0, &letter_map(), nullptr, nullptr);
    EXPECT_EQ(words_of(alone), (Words{"ß"}));
}

TEST(TeraSplitter, CompletionMarkers) {
    TS::Result r("ab# cd", 0, &letter_map(), nullptr, "#");
    ASSERT_EQ(r.logLen, 4);
    EXPECT_EQ(r.tokMark[2], CO | WE | WS);
    // The marker belongs to the word it completes.
    EXPECT_EQ(words_of(r), (Words{"ab#", "cd"}));

    TS::Result eos("ab cd");
    ASSERT_EQ(split(&eos, letter_map(), TS::START_AT_BLANK | TS::COMPLETE_EOS), 4);
    EXPECT_EQ(eos.tokMark[4], CO | WE | NE);
    TS::Result plain("ab cd");
    ASSERT_EQ(split(&plain, letter_map(), TS::START_AT_BLANK), 4);
    EXPECT_FALSE(plain.has_completion());
}

TEST(TeraSplitter, AddedSeparators) {
    TS::Result r("ab,cd;e", 0, &letter_map(), ",;", nullptr);
    EXPECT_EQ(words_of(r), (Words{"ab", "cd", "e"}));
    TeraSplitter sp(",", nullptr, &letter_map(), TS::START_AT_BLANK);
    EXPECT_EQ(sp.get_next_sep_pos("abc,d"), 3);
    EXPECT_EQ(sp.get_next_sep_pos("ab cd"), 2);
    EXPECT_EQ(sp.get_next_sep_pos("abcd"), 4);
    EXPECT_TRUE(sp.is_space('\t'));
    EXPECT_FALSE(sp.is_space('a'));
    // Bytes from 128 are not separators of a Unicode map.
    TeraSplitter uni("\xc3", nullptr, &letter_map(), 0);
    EXPECT_FALSE(uni.is_space(0xc3));
    TeraSplitter byte("\xc3", nullptr, TeraMap::get_ident_map(), 0);
    EXPECT_TRUE(byte.is_space(0xc3));
}

TEST(TeraSplitter, UnmappedCharacters) {
    TS::Result joined("ab-cd");
    ASSERT_EQ(split(&joined, letter_map(), TS::START_AT_BLANK), 4);
    EXPECT_EQ(words_of(joined), (Words{"ab-cd"}));
    TS::Result cut("ab-cd");
    ASSERT_EQ(split(&cut, letter_map(), (int)TS::START_AT_BLANK | TeraEval::SPLIT_AT_UNMAPPED), 4);
    EXPECT_EQ(words_of(cut), (Words{"ab", "cd"}));
}

TEST(TeraSplitter, ExtraMarksForceNodes) {
    const char* q = "abcdef";
    std::vector<Token> marks(6, 0);
    marks[2] = 1;  // a word may end before 'c'
    marks[4] = 2;  // a word may start at 'e'
    TS::Result r(q);
    ASSERT_EQ(split(&r, letter_map(), TS::START_AT_BLANK, nullptr, nullptr, marks.data()), 6);
    EXPECT_EQ(r.tokMark[2], WE | NE);
    EXPECT_EQ(r.tokMark[4], WS | NS);
    EXPECT_EQ(words_of(r), (Words{"ab", "cd", "ef"}));

    // Digits after letters make a word boundary only with extra marks.
    std::vector<Token> none(4, 0);
    TS::Result mixed("ab12");
    ASSERT_EQ(split(&mixed, letter_map(), TS::START_AT_BLANK | TS::SPLIT_NUMERIC_TRANS, nullptr,
                    nullptr, none.data()),
              4);
    EXPECT_EQ(mixed.tokMark[2], WE | WS);
    EXPECT_EQ(words_of(mixed), (Words{"ab", "12"}));
    TS::Result unmarked("ab12");
    ASSERT_EQ(split(&unmarked, letter_map(), TS::START_AT_BLANK | TS::SPLIT_NUMERIC_TRANS), 4);
    EXPECT_EQ(words_of(unmarked), (Words{"ab12"}));
}

// A word that ends inside position 0 (a stray ']' dropped by the scanner
// before a separator) gives node 0 an in-side at the very start of the text.
TEST(TeraSplitter, WordEndAtFirstPosition) {
    TS::Result r("] a", 0, &letter_map(), nullptr, nullptr);
    ASSERT_EQ(r.logLen, 1);
    EXPECT_EQ(r.tokMark[0], WE | WS);
    EXPECT_EQ(node(r, 0), (V{0, 0, 0, 0}));
    EXPECT_EQ(words_of(r), (Words{"] a"}));
}

TEST(TeraSplitter, LiteralStrings) {
    TS::Result r("ab cd ef", 0, &letter_map(), nullptr, nullptr);
    ASSERT_EQ(r.numNodes, 4);
    EXPECT_EQ(std::string(r.get_lit_string(0, 2, &r)), "ab cd");
    // From a later node back to an earlier one the offsets are swapped.
    EXPECT_EQ(std::string(r.get_lit_string(3, 1, &r)), " cd ef");
    EXPECT_EQ(r.get_lit_string(0, 4, &r), nullptr);
    EXPECT_EQ(r.get_lit_string(-1, 1, &r), nullptr);
    EXPECT_EQ(r.get_word_len(1), 2);
    EXPECT_EQ(r.get_word_end(1), 4);
    EXPECT_EQ(r.get_lit_start(1), 3);
    EXPECT_EQ(r.get_lit_end(1), 2);
    EXPECT_EQ(r.get_num_words(), 3);
    EXPECT_EQ(r.get_tok_pos(1)[0], r.tokStr + 2);
    EXPECT_TRUE(r.is_word_start(2));
}

TEST(TeraSplitter, NodeNumbers) {
    TS::Result r("a bc", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    // Positions: a, blank, b, c, end.
    EXPECT_EQ(node_nums(r), (V{0, 1, 1, -1, 2}));
    EXPECT_EQ(r.get_node_num(3), 2);
    EXPECT_EQ(r.get_node_num(1), 1);
    EXPECT_EQ(r.get_node_num(5), -1);
    EXPECT_EQ(r.get_node_num(-1), -1);
}

TEST(TeraSplitter, RemoveNode) {
    TS::Result r("a b c", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    ASSERT_EQ(r.numNodes, 4);
    EXPECT_EQ(r.remove_node_data(0), -1);
    EXPECT_EQ(r.remove_node_data(3), -1);
    ASSERT_EQ(r.remove_node_data(1), 0);
    EXPECT_EQ(r.numNodes, 3);
    EXPECT_EQ(node_nums(r), (V{0, -1, -1, 1, 1, 2}));
    EXPECT_EQ(r.tokMark[1], 0);
    EXPECT_EQ(r.tokMark[2], 0);
    EXPECT_EQ(words_of(r), (Words{"a b", "c"}));
}

// A separator token ends a word at position 2; an extra mark ends the
// (wildcard-only) word again at position 3, moving the node's in-side there.
// Removing the node must free position 2 as well.
TEST(TeraSplitter, RemoveNodeWhoseInSideMoved) {
    static MapBuilder b;
    static bool built = false;
    if (!built) {
        b.tokens("abcde ").globs();
        b.build();
        built = true;
    }
    std::vector<Token> extra(8, 0);
    extra[4] = 3;
    TS::Result r("ab *cd e");
    ASSERT_EQ(split(&r, b.map, TS::START_AT_BLANK, nullptr, nullptr, extra.data()), 7);
    EXPECT_EQ(r.tokMark[2], WE);
    EXPECT_EQ(r.tokMark[3], CO | WS | WE);
    EXPECT_EQ(node_nums(r), (V{0, -1, 1, 1, -1, 2, 2, 3}));
    EXPECT_EQ(node(r, 1), (V{3, 3, 3, 3}));
    ASSERT_EQ(r.remove_node_data(1), 0);
    EXPECT_EQ(node_nums(r), (V{0, -1, -1, -1, -1, 1, 1, 2}));
    EXPECT_EQ(words_of(r), (Words{"ab *cd", "e"}));
}

TEST(TeraSplitter, RemoveInnerNodesLeavesNoStaleNumbers) {
    TS::Result r("a b c d", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    ASSERT_EQ(r.numNodes, 5);
    ASSERT_EQ(r.remove_inner_nodes(), 0);
    EXPECT_EQ(r.numNodes, 2);
    EXPECT_EQ(node_nums(r), (V{0, -1, -1, -1, -1, -1, -1, 1}));
    for (int p = 0; p <= r.logLen; ++p)
        EXPECT_LT(r.get_node_num(p), r.numNodes);
    EXPECT_EQ(words_of(r), (Words{"a b c d"}));
    TS::Result two("ab", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    EXPECT_EQ(two.remove_inner_nodes(), 0);
    EXPECT_EQ(two.numNodes, 2);
}

TEST(TeraSplitter, PrintedForm) {
    zod_test::CollectReporter rep;
    TS::Result r("main street", 0, TeraMap::get_nospace_map(), nullptr, nullptr);
    r.print(&rep);
    EXPECT_EQ(rep.joined(),
              "literalString 'main street' length 11\n"
              "token string with length 10\n"
              " 6d 61 69 6e 73 74 72 65 65 74\n"
              "token Position for 11 logical positions  0  1  2  3  4  5  6  7  8  9 10\n"
              "markers for each logical position..>..........<>................<.\n"
              "11 node indeces for each logical position\n"
              "  0 -1 -1 -1  1 -1 -1 -1 -1 -1  2\n"
              "3 node position for each node start (literal position range)\n"
              " 0:  0 ( 0- 0) \n"
              " 1:  4 ( 4- 5) \n"
              " 2: 10 (11-11) \n");
    zod_test::CollectReporter empty_rep;
    TS::Result empty;
    empty.print(&empty_rep);
    EXPECT_EQ(empty_rep.texts, std::vector<std::string>{"Not initialized"});
}

TEST(TeraSplitter, ReleaseEmptiesTheResult) {
    TS::Result r("ab cd", 0, &letter_map(), nullptr, nullptr);
    ASSERT_EQ(r.numNodes, 3);
    r.release();
    EXPECT_EQ(r.litStr, nullptr);
    EXPECT_EQ(r.numNodes, 0);
    EXPECT_EQ(r.get_words(nullptr, nullptr), -1);
    TS::Result s("ab cd", 0, &letter_map(), nullptr, nullptr);
    ZodAttach other;
    other.acquire(&s);
    EXPECT_EQ(s.litStr, nullptr);
    EXPECT_EQ(s.get_lit_string(0, 1, &other), nullptr);
}

TEST(TeraSplitter, MissingQueryOrMap) {
    zod_test::CollectReporter rep;
    zod_test::ScopedDefault scope(&rep);
    TS::Result none;
    EXPECT_EQ(split(&none, letter_map(), 0), -1);
    TS::Result r("ab");
    TeraSplitter sp(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(sp.convert(&r, nullptr), -1);
    EXPECT_EQ(r.logLen, -1);
    EXPECT_EQ(sp.convert(nullptr, nullptr), -1);
    EXPECT_EQ(rep.errors(), 3);
}

// Node offsets are 16-bit: longer queries are refused instead of wrapping.
TEST(TeraSplitter, LengthLimit) {
    zod_test::CollectReporter rep;
    zod_test::ScopedDefault scope(&rep);
    std::string longest(TS::MAX_QUERY_LEN - 2, 'a');
    longest = "b " + longest;
    TS::Result ok(longest.c_str(), 0, &letter_map(), nullptr, nullptr);
    ASSERT_EQ(ok.logLen, TS::MAX_QUERY_LEN - 1);
    EXPECT_EQ(node(ok, 2), (V{TS::MAX_QUERY_LEN - 1, TS::MAX_QUERY_LEN - 1, TS::MAX_QUERY_LEN,
                              TS::MAX_QUERY_LEN}));
    EXPECT_EQ(words_of(ok)[1].size(), (size_t)TS::MAX_QUERY_LEN - 2);
    EXPECT_EQ(rep.errors(), 0);

    std::string too_long(TS::MAX_QUERY_LEN + 1, 'a');
    TS::Result refused(too_long.c_str(), 0, &letter_map(), nullptr, nullptr);
    EXPECT_EQ(refused.logLen, -1);
    EXPECT_EQ(refused.numNodes, 0);
    // Short in bytes, but more positions than 16 bits hold.
    std::string many(10000, 'a');
    TS::Result expanded(many.c_str(), 0, &quad_map(), nullptr, nullptr);
    EXPECT_EQ(expanded.logLen, -1);
    EXPECT_EQ(rep.errors(), 2);
}

// Words of random texts over letters, blanks, tabs and unmapped '-' against
// a plain split at the separators.
TEST(TeraSplitter, WordsMatchReferenceSplit) {
    srand(11);
    const char alphabet[] = "ab \t-";
    for (int round = 0; round < 2000; ++round) {
        std::string q;
        int len = rand() % 12;
        for (int i = 0; i < len; ++i)
            q += alphabet[rand() % 5];
        Words expect;
        std::string w;
        for (char c : q + " ") {
            if (c == ' ' || c == '\t') {
                // A word of characters without tokens only gives no word.
                if (w.find_first_not_of('-') != std::string::npos)
                    expect.push_back(w);
                w.clear();
            } else {
                w += c;
            }
        }
        TS::Result r(q.c_str(), 0, &letter_map(), nullptr, nullptr);
        ASSERT_GE(r.logLen, 0);
        Words got = words_of(r);
        // Unmapped '-' at the edges of a word stays outside its literal.
        for (std::string& e : expect) {
            e.erase(0, e.find_first_not_of('-'));
            e.erase(e.find_last_not_of('-') + 1);
        }
        EXPECT_EQ(got, expect) << "'" << q << "'";
        for (int i = 1; i < r.numNodes; ++i) {
            EXPECT_LE(r.nodePos[i - 1].tokOut, r.nodePos[i].tokIn) << q;
            EXPECT_LE(r.nodePos[i].tokIn, r.nodePos[i].tokOut) << q;
        }
    }
}

}  // namespace
