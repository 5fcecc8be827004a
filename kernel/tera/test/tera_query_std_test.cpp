// Standard and scan queries: the worked cases, and a table over every mode
// (with and without TRANSPOSE) checking that a query answers what the word
// measure of its mode gives with the mode's option bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_word.h"
#include "kernel/tera/tera_words.h"
#include "kernel/tera/test/tera_test_maps.h"

namespace {

using E = TeraEval;
using W = TeraWord;
using Q = TeraStandardQuery;

// Lower-case letters, digits and blank as tokens, upper case folded, the
// glob characters '?', '[', ']', '*'.
const TeraMap* query_map() {
    static tera_test::MapBuilder* b = [] {
        auto* m = new tera_test::MapBuilder();
        m->tokens("abcdefghijklmnopqrstuvwxyz0123456789 ")
            .pairs("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")
            .globs();
        m->build();
        return m;
    }();
    return &b->map;
}

std::string S(const char* s) {
    return s ? std::string(s) : std::string("<null>");
}

E::Model default_model(E::Mode mode) {
    E::Model m = E::UNKNOWN;
    E::get_mode(E::get_mode_name(mode), &m);
    return m;
}

// ------------------------------------------------------------------ the measure table

typedef std::function<int(const W&, const char*, E::Eval*, int)> Measure;

struct Row {
    E::Mode mode;
    Measure measure;
    int bits;       // option bits without TRANSPOSE
    int bitsTrans;  // with it
    Q::EditWord* single;
    Q::EditWord* singleTrans;
    bool multi;     // has a measure over alternatives
};

Measure leven() {
    return [](const W& w, const char* r, E::Eval* e, int o) { return w.leven(r, e, o); };
}

const std::vector<Row>& table() {
    static const std::vector<Row> rows = {
        {E::LEVENSHTEIN, leven(), 1, 3, Q::edit_leven_word, Q::edit_leven_word_trans, true},
        {E::PREFIX, leven(), 32769, 32771, Q::edit_prefix_word, Q::edit_prefix_word_trans, true},
        {E::SUFFIX, leven(), 16385, 16387, Q::edit_suffix_word, Q::edit_suffix_word_trans, true},
        {E::FACTOR, leven(), 49153, 49155, Q::edit_factor_word, Q::edit_factor_word_trans, true},
        {E::COVER, leven(), 12289, 12291, Q::edit_cover_word, Q::edit_cover_word_trans, true},
        {E::CLOSE, leven(), 4097, 4099, Q::edit_close_word, Q::edit_close_word_trans, true},
        {E::EXTEND, leven(), 8193, 8195, Q::edit_extend_word, Q::edit_extend_word_trans, true},
        {E::POSITION, [](const W& w, const char* r, E::Eval* e, int o) { return w.count(r, e, o); },
         1, 3, Q::count_pos_word, Q::count_pos_word_trans, false},
        {E::BIPOS, [](const W& w, const char* r, E::Eval* e, int o) { return w.app_count(r, e, o); },
         1, 1, Q::count_bipos_word, Q::count_bipos_word, false},
        {E::SEQ, [](const W& w, const char* r, E::Eval* e, int o) { return w.lcs(r, e, o); },
         0, 0, Q::edit_seq_word, Q::edit_seq_word, false},
        {E::BISEQ, [](const W& w, const char* r, E::Eval* e, int o) { return w.biseq(r, e, o); },
         0, 0, Q::edit_biseq_word, Q::edit_biseq_word, false},
        {E::WILDCARD,
         [](const W& w, const char* r, E::Eval*, int o) { return 255 * w.wildcard(r, o); }, 1, 1,
         Q::wildcard_check, Q::wildcard_check, false},
        {E::FRONT, leven(), 40961, 40963, Q::edit_front_word, Q::edit_front_word_trans, true},
        {E::BACK, leven(), 20481, 20483, Q::edit_back_word, Q::edit_back_word_trans, true},
        {E::MID, leven(), 61441, 61443, Q::edit_mid_word, Q::edit_mid_word_trans, true},
        {E::BIGRAMS, [](const W& w, const char* r, E::Eval* e, int o) { return w.bigrams(r, e, o); },
         4097, 4099, Q::edit_bigrams_word, Q::edit_bigrams_word_trans, false},
        {E::SUBSET, [](const W& w, const char* r, E::Eval* e, int o) { return w.superset(r, e, o); },
         1, 3, Q::edit_subset_word, Q::edit_subset_word_trans, false},
        {E::SUPERSET, [](const W& w, const char* r, E::Eval* e, int o) { return w.subset(r, e, o); },
         1, 3, Q::edit_superset_word, Q::edit_superset_word_trans, false},
        {E::BLOCKEDIT,
         [](const W& w, const char* r, E::Eval* e, int o) { return w.blockedit(r, e, o); }, 1, 3,
         Q::edit_blockedit_word, Q::edit_blockedit_word_trans, false},
        {E::SUBWORD, [](const W& w, const char* r, E::Eval* e, int o) { return w.subword(r, e, o); },
         1, 3, Q::edit_subword_word, Q::edit_subword_word_trans, false},
        {E::SCAN, [](const W& w, const char* r, E::Eval* e, int o) { return w.scan(r, e, o); }, 1,
         3, Q::edit_scan_word, Q::edit_scan_word_trans, false},
    };
    return rows;
}

TEST(TeraStandardQueryTable, SelectsTheMeasureOfEachMode) {
    for (const Row& r : table()) {
        SCOPED_TRACE(E::get_mode_name(r.mode));
        EXPECT_EQ(Q::select_word_edit(r.mode, 0), r.single);
        EXPECT_EQ(Q::select_word_edit(r.mode, E::TRANSPOSE), r.singleTrans);
        EXPECT_EQ(Q::select_word_edit(r.mode, E::TRANSPOSE | E::NO_GLOB), r.singleTrans);
        EXPECT_EQ(Q::select_words_edit(r.mode, 0) != nullptr, r.multi);
        EXPECT_EQ(Q::select_words_edit(r.mode, E::TRANSPOSE) != nullptr, r.multi);
        if (r.multi) {
            EXPECT_NE(Q::select_words_edit(r.mode, 0), Q::select_words_edit(r.mode, E::TRANSPOSE));
        }
    }
    for (E::Mode m : {E::EXACT, E::UNDEF, (E::Mode)22, (E::Mode)-7}) {
        EXPECT_EQ(Q::select_word_edit(m, 0), nullptr);
        EXPECT_EQ(Q::select_words_edit(m, E::TRANSPOSE), nullptr);
    }
    // SEQ uses the same measure with TRANSPOSE.
    EXPECT_EQ(Q::select_word_edit(E::SEQ, E::TRANSPOSE), Q::select_word_edit(E::SEQ, 0));
}

const char* const REFS[] = {
    "anna", "Hanna", "ann", "annamaria", "nana", "", "a n n a", "xyz", "maria anna", "nnaa",
    "an?a", "a[bn]na", "anna*",
};

TEST(TeraStandardQueryTable, EveryModeAnswersItsMeasure) {
    const TeraMap* map = query_map();
    for (const char* query : {"anna", "an?a", "Maria Anna", "a", ""}) {
        for (const Row& r : table()) {
            for (int trans : {0, (int)E::TRANSPOSE}) {
                SCOPED_TRACE(std::string(query) + " " + E::get_mode_name(r.mode) + " " +
                             std::to_string(trans));
                E::Model model = default_model(r.mode);
                E::Eval* eval = E::get_model_func(model, 0);
                Q q(query, r.mode, model, map, trans);
                W w(query, map, false);
                for (const char* ref : REFS) {
                    int expect = *query ? r.measure(w, ref, eval, trans ? r.bitsTrans : r.bits) : 0;
                    EXPECT_EQ(q.compare(ref), expect) << ref;
                }
            }
        }
    }
}

// A query that takes converted references answers for them what it answers
// for their texts; the others take none.
TEST(TeraStandardQueryTable, TokensAnswerAsTheirText) {
    const TeraMap* map = query_map();
    for (const char* query : {"anna", "an?a", "Maria Anna", "a", "", "anna|hanna"}) {
        for (const Row& r : table()) {
            for (int trans : {0, (int)E::TRANSPOSE}) {
                for (E::Model model : {default_model(r.mode), E::SHORT, E::QUERY}) {
                    SCOPED_TRACE(std::string(query) + " " + E::get_mode_name(r.mode) + " " +
                                 std::to_string(trans) + " " + std::to_string(model));
                    Q q(query, r.mode, model, map, trans);
                    const bool single = std::string(query).find('|') == std::string::npos;
                    ASSERT_EQ(q.token_map() != nullptr,
                              r.mode == E::LEVENSHTEIN && single && E::get_model_func(model, 0) != nullptr);
                    for (const char* ref : REFS) {
                        ZodAttach at;
                        const Token* tokens = map->convert(ref, true, &at);
                        const int want = q.token_map() == nullptr ? TeraQuery::NOT_SUPPORTED : q.compare(ref);
                        EXPECT_EQ(q.compare_tokens(tokens), want) << ref;
                    }
                }
            }
        }
    }
    Q exact("anna", E::EXACT, E::MAXIMUM, map, 0);
    EXPECT_EQ(exact.token_map(), nullptr);
    Q leven("anna", E::LEVENSHTEIN, E::MAXIMUM, map, 0);
    EXPECT_EQ(leven.token_map(), map);
    EXPECT_EQ(leven.compare_tokens(nullptr), 0);
    // A query built from null compares nothing, by text or by tokens.
    Q none(nullptr, E::LEVENSHTEIN, E::MAXIMUM, map, 0);
    ZodAttach at;
    const int want = none.token_map() == nullptr ? TeraQuery::NOT_SUPPORTED : none.compare("abc");
    EXPECT_EQ(none.compare_tokens(map->convert("abc", true, &at)), want);
}

// ------------------------------------------------------------------ worked cases

TEST(TeraStandardQueryCases, NullReference) {
    for (E::Mode m : {E::EXACT, E::LEVENSHTEIN, E::SCAN}) {
        Q q("abc", m, E::MAXIMUM, query_map(), 0);
        EXPECT_EQ(q.compare(nullptr), 0);
    }
    // Nothing prepared: the comparison could not be made.
    Q noQuery(nullptr, E::LEVENSHTEIN, E::MAXIMUM, query_map(), 0);
    EXPECT_EQ(noQuery.compare("abc"), -1);
    Q noMap("abc", E::LEVENSHTEIN, E::MAXIMUM, nullptr, 0);
    EXPECT_EQ(noMap.compare("abc"), -1);
    Q noMode("abc", E::UNDEF, E::MAXIMUM, query_map(), 0);
    EXPECT_EQ(noMode.compare("abc"), -1);
    Q noModel("abc", E::LEVENSHTEIN, E::UNKNOWN, query_map(), 0);
    EXPECT_EQ(noModel.compare("abc"), -1);
    // The record-id comparison is not offered.
    EXPECT_EQ(noMode.compare((Large)7), TeraQuery::NOT_SUPPORTED);
}

TEST(TeraStandardQueryCases, Exact) {
    struct Case {
        const char* query;
        const char* ref;
        int answer;
    } cases[] = {
        {"ab*", "ab", 255},   {"ab*", "abc", 255},  {"ab*", "abxyz", 255}, {"ab*", "a", 0},
        {"a?c", "abc", 255},  {"a?c", "ac", 0},     {"a?c", "abcd", 0},    {"abc", "ABC", 255},
        {"abc", "ab", 0},     {"", "", 255},        {"", "a", 0},          {"*", "", 255},
        // A star takes the rest of the reference, whatever follows it.
        {"a*c", "abxc", 255}, {"a*c", "ac", 255},   {"a*c", "abx", 255},   {"a*", "", 0},
        {"b*", "abc", 0},
    };
    for (const Case& k : cases) {
        Q q(k.query, E::EXACT, E::MAXIMUM, query_map(), 0);
        EXPECT_EQ(q.compare(k.ref), k.answer) << k.query << " / " << k.ref;
    }
    // Without glob syntax the query's glob characters vanish.
    Q plain("ab*", E::EXACT, E::MAXIMUM, query_map(), E::NO_GLOB);
    EXPECT_EQ(plain.compare("ab"), 255);
    EXPECT_EQ(plain.compare("abc"), 0);
}

TEST(TeraStandardQueryCases, PrefixAndSuffixDiffer) {
    const TeraMap* map = query_map();
    Q prefix("abc", E::PREFIX, E::SHORT, map, 0);
    Q suffix("abc", E::SUFFIX, E::SHORT, map, 0);
    EXPECT_EQ(prefix.compare("abcde"), 255 - E::length_reduction(2));
    EXPECT_LT(suffix.compare("abcde"), prefix.compare("abcde"));
    EXPECT_EQ(suffix.compare("xxabc"), prefix.compare("abcde"));
}

TEST(TeraStandardQueryCases, Wildcard) {
    Q q("a*c?", E::WILDCARD, E::QUERY, query_map(), 0);
    EXPECT_EQ(q.compare("abbbcd"), 255);
    EXPECT_EQ(q.compare("acx"), 255);
    EXPECT_EQ(q.compare("abd"), 0);
    EXPECT_EQ(q.compare("acxy"), 0);
}

TEST(TeraStandardQueryCases, Alternatives) {
    const TeraMap* map = query_map();
    const char* query = "anna|hanna|maria";
    TeraWords words(query, '|', map, false);
    for (const Row& r : table()) {
        SCOPED_TRACE(E::get_mode_name(r.mode));
        E::Model model = default_model(r.mode);
        E::Eval* eval = E::get_model_func(model, 0);
        Q q(query, r.mode, model, map, 0);
        W anna("anna", map, false), hanna("hanna", map, false), maria("maria", map, false);
        for (const char* ref : REFS) {
            int expect;
            if (r.multi) {
                // The measure over all alternatives at once.
                expect = words.leven(ref, eval, r.bits, nullptr, 1);
            } else {
                // The best single-word answer over the alternatives.
                expect = std::max({r.measure(anna, ref, eval, r.bits),
                                   r.measure(hanna, ref, eval, r.bits),
                                   r.measure(maria, ref, eval, r.bits)});
            }
            EXPECT_EQ(q.compare(ref), expect) << ref;
        }
        // A query with alternatives displays the reference unmarked.
        ZodAttach at;
        EXPECT_STREQ(q.display("hanna", &at), "hanna");
    }
}

TEST(TeraStandardQueryCases, Display) {
    const TeraMap* map = query_map();
    ZodAttach at;
    struct Case {
        E::Mode mode;
        const char* query;
        const char* ref;
        const char* shown;
    } cases[] = {
        {E::LEVENSHTEIN, "abc", "abd", "abd!==o"},
        {E::LEVENSHTEIN, "abc", "ab", "ab!==+"},
        {E::PREFIX, "abc", "abcde", "abcde!==="},
        {E::FACTOR, "bc", "abcd", "abcd!=="},
        {E::EXTEND, "abcde", "abc", "abc!===++"},
        {E::CLOSE, "xxabc", "abc", "abc!++==="},
        {E::SEQ, "abc", "axc", "axc!=o="},
        {E::EXACT, "abc", "abd", "abd"},
        {E::POSITION, "abc", "abd", "abd"},
        {E::BIPOS, "abc", "abd", "abd"},
        {E::BISEQ, "abc", "abd", "abd"},
        {E::WILDCARD, "abc", "abd", "abd"},
        {E::BIGRAMS, "abc", "abd", "abd"},
    };
    for (const Case& k : cases) {
        Q q(k.query, k.mode, default_model(k.mode), map, 0);
        EXPECT_EQ(S(q.display(k.ref, &at)), k.shown) << E::get_mode_name(k.mode);
    }
    // The unmarked modes hand back the reference itself.
    Q exact("abc", E::EXACT, E::MAXIMUM, map, 0);
    const char* ref = "abd";
    EXPECT_EQ(exact.display(ref, &at), ref);
    // The marks of the other modes come from the word's own mark operations.
    W abc("abc", map, false);
    ZodAttach a2;
    const char* edit = nullptr;
    int from = 0, to = 0;
    abc.wordMatch("abc def", &from, &to, 0, &edit, &a2);
    EXPECT_EQ(S(Q("abc", E::SUBWORD, E::ENTRY, map, 0).display("abc def", &at)),
              std::string("abc def!") + edit);
    EXPECT_EQ(S(Q("abc", E::SCAN, E::MAXIMUM, map, 0).display("xx abc", &at)),
              std::string("xx abc!") + abc.scan_mark("xx abc", 0, &a2));
    EXPECT_EQ(S(Q("abc", E::SUPERSET, E::ENTRY, map, 0).display("axbc", &at)),
              std::string("axbc!") + abc.subset_mark("axbc", 0, &a2));
    W axbc("axbc", map, true);
    EXPECT_EQ(S(Q("abc", E::SUBSET, E::QUERY, map, 0).display("axbc", &at)),
              std::string("axbc!") + axbc.subset_mark("abc", 0, &a2));
    // BLOCKEDIT: a shorter reference marks as SUPERSET, a longer one as SUBSET.
    EXPECT_EQ(S(Q("abcd", E::BLOCKEDIT, E::PARTIAL, map, 0).display("bd", &at)),
              std::string("bd!") + W("abcd", map, false).subset_mark("bd", 0, &a2));
    EXPECT_EQ(S(Q("ab", E::BLOCKEDIT, E::PARTIAL, map, 0).display("axb", &at)),
              std::string("axb!") + W("axb", map, true).subset_mark("ab", 0, &a2));
    // FRONT: shorter: sequence with a free query end; otherwise localize.
    EXPECT_EQ(S(Q("abcd", E::FRONT, E::PARTIAL, map, 0).display("ab", &at)), "ab!==++");
    EXPECT_EQ(S(Q("ab", E::FRONT, E::PARTIAL, map, 0).display("abcd", &at)), "abcd!==");
    // MID marks although its comparison is refused.
    Q mid("abc", E::MID, E::PARTIAL, map, 0);
    EXPECT_EQ(mid.compare("xabcx"), -1);
    EXPECT_EQ(S(mid.display("xabcx", &at)), "xabcx!===");
    EXPECT_EQ(mid.display(nullptr, &at), nullptr);
}

// ------------------------------------------------------------------ scan query

TEST(TeraScanQueryCases, RunsWithinTheWindow) {
    const TeraMap* map = query_map();
    const char* words[] = {"new", "york", "city"};
    TeraScanQuery byList(map, E::MAXIMUM, 3, words, 0);
    TeraScanQuery byText(map, E::MAXIMUM, "new  york city", 0);
    ASSERT_EQ(byText.numWords, 3);
    for (TeraScanQuery* q : {&byList, &byText}) {
        // The run york answers 255; the run of all three (13 tokens) lies
        // beyond the limit 4 + 4.
        EXPECT_EQ(q->compare("york"), 255);
        EXPECT_EQ(q->singleLengths[0] + 1 + q->singleLengths[1] + 1 + q->singleLengths[2], 13);
        EXPECT_EQ(q->compare("new york"), 255);
        EXPECT_EQ(q->compare("new york city"), 255);
        EXPECT_EQ(q->compare(nullptr), 0);
        // york against yorc, scored with the swapped model.
        TeraStandardQuery ref("yorc", E::LEVENSHTEIN, E::MAXIMUM, map, 0);
        EXPECT_EQ(q->compare("yorc"), ref.compare("york"));
    }
    // Runs shorter or longer than the reference by more than 4 tokens are
    // never compared.
    const char* shortWord[] = {"a"};
    EXPECT_EQ(TeraScanQuery(map, E::MAXIMUM, 1, shortWord, 0).compare("abcdef"), 0);
    EXPECT_GT(TeraScanQuery(map, E::MAXIMUM, 1, shortWord, 0).compare("abcde"), 0);
    const char* longWord[] = {"abxxxxx"};
    EXPECT_EQ(TeraScanQuery(map, E::MAXIMUM, 1, longWord, 0).compare("ab"), 0);
    EXPECT_GT(TeraScanQuery(map, E::MAXIMUM, 1, longWord, 0).compare("abx"), 0);
    // The swapped model: QUERY scores the runs as ENTRY.
    const char* one[] = {"abcd"};
    TeraScanQuery q(map, E::QUERY, 1, one, 0);
    EXPECT_EQ(q.evalModel, E::ENTRY);
    EXPECT_EQ(q.compare("ab"), TeraStandardQuery("ab", E::LEVENSHTEIN, E::ENTRY, map, 0).compare("abcd"));
    EXPECT_EQ(TeraScanQuery(nullptr, E::MAXIMUM, 1, one, 0).compare("ab"), -1);
    EXPECT_EQ(TeraScanQuery(map, E::MAXIMUM, nullptr, 0).compare("ab"), 0);
}

TEST(TeraQueryHolders, StandardQueryIsReferenceCounted) {
    TeraQuery* q = new Q("abc", E::LEVENSHTEIN, E::MAXIMUM, query_map(), 0);
    q->ref();
    EXPECT_EQ(q->unref(), 0);
    EXPECT_EQ(q->compare("abc"), 255);
    q->unref();  // the last holder deletes it
    TeraQuery* s = new TeraScanQuery(query_map(), E::MAXIMUM, "new york", 0);
    EXPECT_EQ(s->compare("york"), 255);
    s->unref();
}

}  // namespace
