// Automaton lookups and edit walks on small automata: completion (also of
// multi-byte tokens), globs, intervals, the walk variants and the
// forward/backward split of the two-edit walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/test/tera_auto_data_support.h"
#include "kernel/zod/zod_bulk.h"

namespace {

typedef std::set<std::string> Words;

int model(int q, int m, int c) { return 10 + (m * 13 + c * 5 + q * 3) % 240; }

std::unique_ptr<TeraResult> new_result(const std::string& q, int min_value = 0) {
    return std::make_unique<TeraResult>(q.c_str(), min_value, TeraResult::MAX_NUM_CANDS, -1, nullptr);
}

// (text, quality) of every candidate, texts through the automaton when a
// candidate has none.
std::multiset<std::pair<std::string, int>> cands(const TeraResult* r, const TeraAutoDataInterface* a) {
    std::multiset<std::pair<std::string, int>> out;
    ZodAttach at;
    for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            out.emplace(c->repString != nullptr ? c->repString : a->get_entry(c->entryNumber, &at), g->candValue);
    return out;
}

std::vector<const Token*> positions(const std::string& q) {
    std::vector<const Token*> p;
    for (size_t i = 0; i < q.size(); i++)
        p.push_back(reinterpret_cast<const Token*>(q.c_str()) + i);
    return p;
}

std::string glob_tokens(const std::string& q) {
    std::string t = q;
    for (char& c : t)
        c = c == '?' ? (char)250 : c == '[' ? (char)251 : c == ']' ? (char)252 : c == '*' ? (char)255 : c;
    return t;
}

struct Fixture {
    auto_test::Built built;
    std::unique_ptr<TeraAutoRecallBasic> recall;
    explicit Fixture(const Words& w, bool compress = false) : built(auto_test::build(w, compress)) {
        recall = std::make_unique<TeraAutoRecallBasic>(built.data.get());
        recall->compile_state_cache();
    }
    const TeraAutoDataInterface* data() const { return built.data.get(); }
};

std::vector<std::string> complete_all(const TeraAutoRecallBasic& r, const std::string& s, int maxloc, int* n) {
    std::vector<char*> arr(maxloc + 1, nullptr);
    *n = r.complete(s.c_str(), maxloc, arr.data());
    std::vector<std::string> out;
    for (char* p : arr) {
        if (p != nullptr)
            out.emplace_back(p);
        free(p);
    }
    return out;
}

TEST(TeraAutoRecallBasicCases, CompleteListsAnEntryAndItsContinuations) {
    Fixture f({"ab", "abc", "abd", "b"});
    int n;
    EXPECT_EQ(complete_all(*f.recall, "ab", 5, &n), (std::vector<std::string>{"ab", "abc", "abd"}));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(complete_all(*f.recall, "ab", 2, &n).size(), 2u);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(complete_all(*f.recall, "a", 5, &n).size(), 0u);
    EXPECT_EQ(n, 0);
    // The empty text is the empty entry: never delivered itself, but every
    // entry lies below it.
    EXPECT_EQ(complete_all(*f.recall, "", 10, &n), (std::vector<std::string>{"ab", "abc", "abd", "b"}));
}

// Completion buffers hold UTF-8, up to four bytes per token.
TEST(TeraAutoRecallBasicCases, CompletionOfMultiByteTokensIsWhole) {
    std::string head = "\xC0";
    std::string tail = "\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9";
    Fixture f({head, head + tail});
    const TeraMap* map = TeraMap::get_ident_map();
    std::string utf = head;
    for (unsigned char c : tail) {
        char b[4];
        utf.append(b, map->token2utf(c, b));
    }
    ASSERT_GT(utf.size(), head.size() + tail.size());
    int n;
    EXPECT_EQ(complete_all(*f.recall, head, 5, &n), (std::vector<std::string>{head, utf}));

    auto r = new_result("x");
    std::vector<char> buf(f.recall->get_text_buffer_size());
    std::string prefix = glob_tokens(head);
    int got = f.recall->get_interval(r.get(), reinterpret_cast<const Token*>(prefix.c_str()), 0, 0,
                                     (int)f.recall->get_num_paths(), 10, buf.data(), 0, 100);
    EXPECT_EQ(got, 2);
    std::string first;
    char b[4];
    first.append(b, map->token2utf(0xC0, b));
    auto c = cands(r.get(), f.data());
    EXPECT_EQ(c.count({first, 100}), 1u);
    EXPECT_EQ(c.count({first + utf.substr(1), 100}), 1u);
}

TEST(TeraAutoRecallBasicCases, ExactGlobsMatchTheirEntries) {
    Fixture f({"a", "ab", "b"});
    struct Row {
        const char* glob;
        std::set<std::string> want;
    } rows[] = {{"a*", {"a", "ab"}}, {"a?", {"ab"}}, {"[ab]", {"a", "b"}}, {"ab", {"ab"}}, {"c", {}}};
    for (const Row& row : rows) {
        auto r = new_result(row.glob);
        std::string t = glob_tokens(row.glob);
        EXPECT_EQ(f.recall->get_exact(r.get(), reinterpret_cast<const Token*>(t.c_str()), 0, 0, 0), 0);
        std::set<std::string> got;
        for (auto& [s, q] : cands(r.get(), f.data())) {
            got.insert(s);
            EXPECT_EQ(q, 255);
        }
        EXPECT_EQ(got, row.want) << row.glob;
    }
    auto r = new_result("a b");
    f.recall->get_exact(r.get(), reinterpret_cast<const Token*>("a b"), 0, 0, ' ');
    EXPECT_EQ(cands(r.get(), f.data()), (std::multiset<std::pair<std::string, int>>{{"ab", 255}}));
}

TEST(TeraAutoRecallBasicCases, IntervalOfAPrefix) {
    Fixture f({"a", "ab", "abc", "b"});
    auto r = new_result("ab");
    const Token* ab = reinterpret_cast<const Token*>("ab");
    EXPECT_EQ(f.recall->get_interval(r.get(), ab, 0, 0, (int)f.recall->get_num_paths(), 10, nullptr, 0, 200), 2);
    std::set<int> entries;
    for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            entries.insert(c->entryNumber);
    EXPECT_EQ(entries, (std::set<int>{2, 3}));
    auto r1 = new_result("ab");
    EXPECT_EQ(f.recall->get_interval(r1.get(), ab, 0, 0, (int)f.recall->get_num_paths(), 1, nullptr, 0, 200), 1);
    EXPECT_EQ(r1->num_cands(), 1);
}

TEST(TeraAutoRecallBasicCases, SubstringsOfAQuery) {
    Fixture f({"a", "ab", "by", "c"});
    auto r = new_result("xaby");
    EXPECT_EQ(f.recall->get_substrings(r.get(), reinterpret_cast<const Token*>("xaby"), 0, 0), 0);
    std::set<std::string> got;
    for (auto& [s, q] : cands(r.get(), f.data()))
        got.insert(s);
    EXPECT_EQ(got, (std::set<std::string>{"a", "ab", "by"}));
    EXPECT_EQ(f.recall->get_substrings(r.get(), reinterpret_cast<const Token*>("x"), 1 << 30, 0), -1);
}

TEST(TeraAutoRecallBasicCases, PrefixWalkModes) {
    Fixture f({"a", "abcd"});
    struct Row {
        const char* text;
        int mode;
        bool found;
        int corr;
    } rows[] = {
        {"abc", TeraAutoRecallBasic::LAST, true, 1},  {"abc", TeraAutoRecallBasic::FULL, false, 0},
        {"abcd", TeraAutoRecallBasic::FULL, true, 4}, {"abcd", TeraAutoRecallBasic::FIRST, true, 0},
        {"x", TeraAutoRecallBasic::FULL, false, 0},
    };
    for (const Row& row : rows) {
        Large state = 0;
        int path = -1, corr = -1;
        int acc = f.recall->get_info(row.text, row.mode, &state, &path, &corr);
        EXPECT_EQ(acc != 0, row.found) << row.text << " " << row.mode;
        EXPECT_EQ(corr, row.corr) << row.text << " " << row.mode;
    }
}

TEST(TeraAutoRecallBasicCases, OneEditWildAndPlain) {
    std::string entry = std::string("a") + (char)255 + "d";
    Fixture f({entry, "x"});
    struct Row {
        const char* query;
        int wild_quality;
        int plain_quality;  // -1: not found
    } rows[] = {{"ad", 255, model(2, 2, 3)}, {"abd", 255, model(3, 2, 3)}, {"abcd", 255, -1}};
    for (const Row& row : rows) {
        std::string q = row.query;
        auto pos = positions(q);
        auto rw = new_result(q);
        f.recall->get_one_edit_wild(rw.get(), pos.data(), (int)q.size(), 0, model, 0, 0);
        // The '*' match is exact; an edit class may reach the entry too.
        EXPECT_EQ(cands(rw.get(), f.data()).count({entry, row.wild_quality}), 1u) << q;
        auto rp = new_result(q);
        f.recall->get_one_edit(rp.get(), pos.data(), (int)q.size(), 0, model, 0, 0);
        std::multiset<std::pair<std::string, int>> want;
        if (row.plain_quality >= 0)
            want.emplace(entry, row.plain_quality);
        EXPECT_EQ(cands(rp.get(), f.data()), want) << q;
    }
}

TEST(TeraAutoRecallBasicCases, ExactCandidatesThatFillTheResultStopTheWalk) {
    Fixture f({"ab", "abc", "b"});
    std::string q = "ab";
    auto pos = positions(q);
    for (int two = 0; two < 2; two++) {
        auto r = std::make_unique<TeraResult>("ab", 0, 1, -1, nullptr);
        if (two)
            f.recall->get_two_edit(r.get(), pos.data(), 2, 0, model, 0, 0, 0);
        else
            f.recall->get_one_edit(r.get(), pos.data(), 2, 0, model, 0, 0);
        EXPECT_EQ(cands(r.get(), f.data()), (std::multiset<std::pair<std::string, int>>{{"ab", 255}}));
    }
}

TEST(TeraAutoRecallBasicCases, CandidatesOfAListSkipTheStartAndLowValues) {
    Fixture f({"ab", "b"});
    ZodContainer con(1000);
    auto r = new_result("query", 50);
    TeraAutoOp op(f.data(), r.get(), &con);
    EditState* list = nullptr;
    op.enter_jump(0, 0, &list);
    EXPECT_EQ(op.add_candidate(list, 200, 0), 0);
    EXPECT_EQ(r->num_cands(), 0);
    EditState* next = nullptr;
    op.update_use(list, &next);  // "a" (no entry) and "b" (entry)
    EXPECT_EQ(op.add_candidate(next, 40, 0), 1);
    EXPECT_EQ(r->num_cands(), 0);
    r->add_literal_matches();
    EXPECT_EQ(op.add_candidate(next, 90, 0), 0);
    ASSERT_EQ(r->num_cands(), 1);
    TeraCand* c = r->get_best_cand();
    EXPECT_STREQ(c->repString, "b|query");
    EXPECT_EQ(c->entryNumber, (int)f.data()->get_path_index("b"));
}

TEST(TeraAutoRecallBasicCases, MatchOfTheWildcardTokens) {
    std::string qmark = std::string("a") + (char)250;
    Fixture f({"ab", qmark, "ac"});
    ZodContainer con(1000);
    TeraAutoOp op(f.data(), &con);
    EditState* start = nullptr;
    op.enter_jump(0, 0, &start);
    EditState* a = nullptr;
    op.update_match(start, &a, reinterpret_cast<const Token*>("a"));
    ASSERT_NE(a, nullptr);
    ZodAttach at;
    auto texts = [&](const EditState* l) {
        std::vector<std::string> out;
        for (; l != nullptr; l = l->nextSame)
            out.emplace_back(f.data()->get_entry(l->pathIndex, &at));
        return out;
    };
    Token wild[] = {250, 0};
    EditState* w = nullptr;
    op.update_match(a, &w, wild);
    EXPECT_EQ(texts(w), (std::vector<std::string>{qmark}));
    EditState* b = nullptr;
    op.update_match(a, &b, reinterpret_cast<const Token*>("b"));
    EXPECT_EQ(texts(b), (std::vector<std::string>{"ab", qmark}));
    Token group[] = {251, 'c', 'b', 'c', 252, 0};
    EditState* g = nullptr;
    op.update_match(a, &g, group);
    EXPECT_EQ(texts(g), (std::vector<std::string>{"ab", "ac", qmark}));
    // Cleaning with nothing keeps the list; cleaning with itself empties it.
    op.update_clean(nullptr, &g);
    EXPECT_EQ(texts(g).size(), 3u);
    op.update_clean(b, &g);
    EXPECT_EQ(texts(g), (std::vector<std::string>{"ac"}));
    op.update_clean(g, &g);
    EXPECT_EQ(g, nullptr);
}

TEST(TeraAutoRecallBasicCases, LengthCandidatesByOverlapMode) {
    Fixture f({"ab", "abcd"});
    ZodContainer con(1000);
    auto r = new_result("abc");
    TeraAutoOp op(f.data(), r.get(), &con);
    EditState* start = nullptr;
    op.enter_jump(0, 0, &start);
    EditState* l[5] = {start, nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < 4; i++)
        op.length_use(l[i], &l[i + 1]);
    EditState* merged = nullptr;
    op.length_delete(l[4], &merged);
    op.length_delete(l[2], &merged);
    EXPECT_EQ(merged->pathLen, 4);
    op.length_candidate(merged, model, 3, 1, 0, TeraAutoOp::QUERY, 0);
    EXPECT_EQ(cands(r.get(), f.data()),
              (std::multiset<std::pair<std::string, int>>{{"ab", model(3, 2, 2)}, {"abcd", model(3, 2, 4)}}));
}

TEST(TeraAutoRecallBasicCases, AnyEditVariants) {
    Fixture f({"bcd", "abc", "abcde", "xbcd"});
    std::string q = "abcd";
    auto pos = positions(q);
    auto r = new_result("abcd");
    f.recall->get_any_edit(r.get(), pos.data(), 4, TeraAutoRecallBasic::SKIP_PREFIX, 0, model, 0, 0, 0, nullptr,
                           nullptr, 0);
    EXPECT_EQ(cands(r.get(), f.data()).count({"bcd", model(4, 3, 3)}), 1u);

    auto rs = new_result("abcd");
    f.recall->get_any_edit(rs.get(), pos.data(), 4, TeraAutoRecallBasic::SKIP_SUFFIX, 0, model, 0, 0, 0, nullptr,
                           nullptr, 0);
    EXPECT_EQ(cands(rs.get(), f.data()), (std::multiset<std::pair<std::string, int>>{{"abc", model(4, 3, 3)}}));

    auto rc = new_result("abcd");
    f.recall->get_any_edit(rc.get(), pos.data(), 4, TeraAutoRecallBasic::COMPLETE_QUERY, 0, model, 0, 0, 0,
                           nullptr, nullptr, 0);
    TeraEval::Eval* shortf = TeraEval::get_model_func(TeraEval::SHORT, 0);
    EXPECT_EQ(cands(rc.get(), f.data()).count({"abcde", shortf(4, 4, 5)}), 1u);
}

TEST(TeraAutoRecallBasicCases, OneTokenCompletionNeedsAMinimum) {
    Fixture f({"a", "ab", "abc", "b"});
    std::string q = "a";
    auto pos = positions(q);
    auto r0 = new_result("a", 0);
    f.recall->get_two_complete(r0.get(), pos.data(), 1, 0, 2, model, 0, 0);
    EXPECT_EQ(r0->num_cands(), 0);
    auto r1 = new_result("a", 1);
    f.recall->get_two_complete(r1.get(), pos.data(), 1, 0, 0, model, 0, 0);
    EXPECT_EQ(cands(r1.get(), f.data()), (std::multiset<std::pair<std::string, int>>{
                                             {"a", model(1, 1, 1)}, {"ab", model(1, 1, 2)}, {"abc", model(1, 1, 3)}}));
}

// The bidirectional two-edit recall: the back automaton with the reversed
// query and the later edits from len - half on, then the forward one with
// AVOID_DOUBLES from half on, together give the plain two-edit result.
TEST(TeraAutoRecallBasicCases, TwoEditSplitOverForwardAndBackAutomata) {
    std::mt19937 rng(5);
    for (int round = 0; round < 3; round++) {
        Words words, back;
        std::uniform_int_distribution<int> len(1, 6), tok(0, 2);
        while (words.size() < 120) {
            std::string s;
            for (int i = len(rng); i > 0; i--)
                s += (char)('a' + tok(rng));
            words.insert(s);
        }
        for (const std::string& w : words)
            back.insert(std::string(w.rbegin(), w.rend()));
        Fixture fwd(words, round == 1), bwd(back, round == 2);
        for (int i = 0; i < 40; i++) {
            std::string q;
            for (int k = 2 + (int)(rng() % 5); k > 0; k--)
                q += (char)('a' + tok(rng));
            bool transpose = i % 2 == 1;
            int opts = transpose ? TeraEval::TRANSPOSE : 0;
            int n = (int)q.size(), half = n / 2;

            auto plain = new_result(q);
            auto pos = positions(q);
            fwd.recall->get_two_edit(plain.get(), pos.data(), n, opts, model, 0, 0, 0);

            std::string rq(q.rbegin(), q.rend());
            auto rpos = positions(rq);
            auto rb = new_result(rq);
            bwd.recall->get_two_edit(rb.get(), rpos.data(), n, opts, model, 0, 0, n - half);
            auto both = new_result(q);
            for (auto& [s, quality] : cands(rb.get(), bwd.data())) {
                std::string t(s.rbegin(), s.rend());
                Large entry = fwd.data()->get_path_index(t.c_str());
                both->add(quality, new TeraCand((int)entry, nullptr, both->attach(t.c_str())));
            }
            fwd.recall->get_two_edit(both.get(), pos.data(), n, opts | TeraAutoRecallBasic::AVOID_DOUBLES, model, 0,
                                     0, half);
            EXPECT_EQ(cands(plain.get(), fwd.data()), cands(both.get(), fwd.data())) << q << " " << transpose;
        }
    }
}

TEST(TeraAutoRecallBasicCases, ExactScanAddsEntriesEndingAtWordEnds) {
    Fixture f({"a", "ab", "ab cd", "cd"});
    TeraSplitResult split("ab cd", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    ASSERT_GE(split.logLen, 0);
    TeraScanGraph graph(0, "ab cd", 0, 100, -1, 0);
    ASSERT_GT(graph.init(&split, 0, 0), 0);
    EXPECT_EQ(f.recall->exact_scan(&graph, &split), 0);
    std::multiset<std::string> texts;
    for (int n = 0; n < graph.get_num_nodes(); n++)
        for (auto* e = graph.get_node(n)->get_first_edge(); e != nullptr; e = e->get_next())
            for (auto& [s, q] : cands(e->get_result(), f.data()))
                texts.insert(std::to_string(n) + ">" + std::to_string(e->get_target()) + ":" + s);
    EXPECT_EQ(texts, (std::multiset<std::string>{"0>1:ab", "0>2:ab cd", "1>2:cd"}));
}

}  // namespace

namespace {

// Scan graphs keep qualities from 128 up.
int high_model(int q, int m, int c) { return 130 + 20 * m - 3 * c + q; }

// Inside a text scan the any-edit walk starts at a node's word and files
// what ends at a word end under the edge to that node.
TEST(TeraAutoRecallBasicCases, AnyEditInsideAScan) {
    Fixture f({"abc", "abd", "xyz", "q"});
    TeraSplitResult split("abx xyz", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    ASSERT_GE(split.logLen, 0);
    TeraScanGraph graph(0, "abx xyz", 0, 100, -1, 0);
    ASSERT_GT(graph.init(&split, 0, 0), 0);
    for (int node = 0; node + 1 < split.numNodes; node++)
        f.recall->get_any_edit(nullptr, nullptr, split.logLen - split.nodePos[node].tokOut, 0, 1, high_model, 0, 0, 0,
                               &graph, &split, node);
    std::multiset<std::string> texts;
    for (int n = 0; n < graph.get_num_nodes(); n++)
        for (auto* e = graph.get_node(n)->get_first_edge(); e != nullptr; e = e->get_next())
            for (auto& [s, q] : cands(e->get_result(), f.data()))
                texts.insert(std::to_string(n) + ">" + std::to_string(e->get_target()) + ":" + s + ":" +
                             std::to_string(q));
    std::string sub = std::to_string(high_model(3, 2, 3));
    std::string exact = std::to_string(high_model(3, 3, 3));
    EXPECT_EQ(texts, (std::multiset<std::string>{"0>1:abc:" + sub, "0>1:abd:" + sub, "1>2:xyz:" + exact}));
}

}  // namespace
