// Result sets: construction, copies that outlive their source, candidate
// filling and comparators, and the edits of candidates and suggestions,
// checked against plain std::vector models.
#include "kernel/dare/dare_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/dare/test/dare_result_model.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_time.h"

namespace {

using namespace dast_result_test;

// Suggestion i of the result holds the record {"r<id>", "g<id % 3>"}, quality
// id % 256, record id `id` and raw flag id % 2.
DastSuggestion* make_suggs(const std::vector<Large>& ids) {
    size_t n = ids.empty() ? 1 : ids.size();
    DastSuggestion* s = (DastSuggestion*)zod_alloc(sizeof(DastSuggestion) * n);
    for (size_t i = 0; i < ids.size(); i++) {
        std::string a = "r" + std::to_string(ids[i]);
        std::string b = "g" + std::to_string(ids[i] % 3);
        const char* strings[2] = {a.c_str(), b.c_str()};
        new (&s[i]) DastSuggestion();
        s[i].set((int)ids[i], new DastRecord(strings, 2, 0), (int)(ids[i] % 2));
        s[i].set_quality((int)(ids[i] % 256));
    }
    return s;
}

ResultPtr result_with_suggs(const std::vector<Large>& ids) {
    ResultPtr r(new DastResult(2, 0, 255, 100));
    EXPECT_EQ(r->set_current_suggs((int)ids.size(), make_suggs(ids)), (int)ids.size());
    return r;
}

// The ids of the suggestions, each checked against its record's string.
std::vector<Large> sugg_ids(const DastResult& r) {
    std::vector<Large> ids;
    for (int i = 0; i < r.get_num_suggs(); i++) {
        const DastSuggestion* s = r.get_sugg(i);
        EXPECT_EQ(std::string(s->get_field(0)), "r" + std::to_string(s->get_record_id()));
        ids.push_back(s->get_record_id());
    }
    return ids;
}

std::vector<Large> iota_ids(int n) {
    std::vector<Large> v;
    for (int i = 1; i <= n; i++) v.push_back((Large)i);
    return v;
}

// ------------------------------------------------------------- construction

TEST(DastResultNew, EmptyResultHasDefaults) {
    ResultPtr r(new DastResult(3, 20, 40, 10));
    EXPECT_EQ(r->get_num_fields(), 3);
    EXPECT_EQ(r->get_category(), DastResult::NONE);
    EXPECT_STREQ(r->get_category_name(), "NONE");
    EXPECT_STREQ(r->get_reason(), "ALL_OK");
    EXPECT_EQ(r->get_rule(), nullptr);
    EXPECT_EQ(r->get_size_context(), -1);
    EXPECT_EQ(r->can_undo(), 1);
    EXPECT_EQ(r->can_redo(), 1);
    EXPECT_EQ(r->get_curr_field(), 0);
    EXPECT_EQ(r->get_num_suggs(), 0);
    EXPECT_EQ(r->is_raw_strings(), 0);
    EXPECT_EQ(r->suggMinQual, 20);
    EXPECT_EQ(r->suggMaxDist, 40);
    EXPECT_EQ(r->suggMaxNum, 10);
    for (int f = 0; f < 3; f++) {
        const DastStatus* s = r->get_field_status(f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->get_weight(), 1);
        EXPECT_EQ(s->get_status(), 0);
        EXPECT_EQ(s->num_records(), 0);
        EXPECT_EQ(s->get_field_name(), nullptr);
        EXPECT_EQ(s->get_string(), nullptr);
        EXPECT_EQ(r->get_num_alts(f), 0);
        EXPECT_EQ(r->get_alt(f, 0), nullptr);
    }
    EXPECT_EQ(r->get_field_status(3), nullptr);
    EXPECT_EQ(r->get_field_status(-1), nullptr);
    EXPECT_EQ(r->get_sugg(0), nullptr);
}

TEST(DastResultNew, ZeroFieldsHoldNoArrays) {
    ResultPtr r(new DastResult(0, 0, 0, 0));
    EXPECT_EQ(r->get_field_status(0), nullptr);
    EXPECT_EQ(r->get_num_alts(), 0);
    EXPECT_EQ(r->get_alt(0), nullptr);
    EXPECT_EQ(r->remove_cand(0), -1);
    EXPECT_EQ(r->filter_alts(0, "x"), -1);
}

TEST(DastResultCategory, NamesAndLookupFollowTheTable) {
    struct Row {
        int value;
        const char* name;
    } rows[] = {{0, "NONE"},  {1, "SAMPLE"}, {2, "SUGGEST"}, {3, "SELECT"}, {4, "CONFIRM"},
                {5, "MATCH"}, {6, "EXACT"},  {7, "NONE"},    {8, "NONE"},   {-1, "NONE"}};
    ResultPtr r(new DastResult(1, 0, 0, 0));
    for (const Row& row : rows) {
        EXPECT_EQ(r->set_category((DastResult::Category)row.value), 0);
        EXPECT_STREQ(r->get_category_name(), row.name) << row.value;
    }
    struct Lookup {
        const char* name;
        int category;
    } lookups[] = {{"match", 5}, {"EXACT", 6}, {"Confirm", 4}, {"select", 3}, {"SUGGEST", 2},
                   {"sample", 1}, {"NONE", 0},  {"none", 0},    {"matches", 0}, {"", 0},
                   {nullptr, 0}, {"NO_DECISION", 0}};
    for (const Lookup& l : lookups)
        EXPECT_EQ(DastResult::get_category(l.name), l.category) << (l.name ? l.name : "(null)");
}

TEST(DastResultSetters, ReasonRuleAndStatusStringAreCopies) {
    ResultPtr r(new DastResult(2, 0, 0, 0));
    std::string reason = "TOO_MANY", rule = "rule-7", query = "smith";
    r->set_reason(reason.c_str());
    r->set_rule(rule.c_str());
    const char* q = r->set_status_string(1, query.c_str());
    reason = rule = query = "overwritten";
    EXPECT_STREQ(r->get_reason(), "TOO_MANY");
    EXPECT_STREQ(r->get_rule(), "rule-7");
    EXPECT_STREQ(q, "smith");
    EXPECT_STREQ(r->get_field_status(1)->get_string(), "smith");
    EXPECT_EQ(r->set_status_string(2, "x"), nullptr);
    EXPECT_EQ(r->set_cur_field(1), 0);
    EXPECT_EQ(r->set_cur_field(2), -1);
    EXPECT_EQ(r->get_curr_field(), 1);
    EXPECT_EQ(r->set_field_sort(-2), 0);
    EXPECT_EQ(r->fieldSort[1], -2);
    EXPECT_EQ(r->set_field_sort(5, 1), -1);
}

// ------------------------------------------------------------- candidates

TEST(DastCandidateAdd, UnknownHitsStayUnknown) {
    struct Row {
        int hits, other, sum;
        int status, other_status, max_status;
    } rows[] = {{5, -1, -1, 1, 2, 2}, {5, 2, 7, 3, 1, 3}, {-1, 4, -1, 0, 0, 0}, {0, 0, 0, 2, 2, 2}};
    for (const Row& row : rows) {
        DastCandidate a, b;
        a.set(10, "a", row.status, row.hits);
        b.set(20, "b", row.other_status, row.other);
        a.add(&b);
        EXPECT_EQ(a.get_num_hits(), row.sum);
        EXPECT_EQ(a.get_status(), row.max_status);
        EXPECT_EQ(a.get_quality(), 10);
        EXPECT_STREQ(a.get_rep(), "a");
    }
}

TEST(DastResultSetFieldAlts, SortsAndMergesEqualNeighbours) {
    struct Case {
        const char* what;
        std::vector<Cand> in;
        int no_sort;
        std::vector<Cand> out;
        int best;  // the status's best quality afterwards (starting from 0)
    } cases[] = {
        {"equal strings and qualities merge",
         {{"a", 0, 3, 200}, {"b", 0, 1, 210}, {"a", 0, 2, 200}},
         0,
         {{"b", 0, 1, 210}, {"a", 0, 5, 200}},
         210},
        {"an unknown count makes the merged count unknown",
         {{"a", 0, 3, 200}, {"b", 0, 1, 210}, {"a", 0, -1, 200}},
         0,
         {{"b", 0, 1, 210}, {"a", 0, -1, 200}},
         210},
        {"other qualities stay apart",
         {{"a", 0, 3, 200}, {"a", 0, 2, 190}},
         0,
         {{"a", 0, 3, 200}, {"a", 0, 2, 190}},
         200},
        {"status sorts first and merges by maximum",
         {{"c", 0, 1, 250}, {"a", 2, 1, 10}, {"a", 1, 1, 10}},
         0,
         {{"a", 2, 2, 10}, {"c", 0, 1, 250}},
         10},
        {"no sort keeps the order and sees every candidate",
         {{"z", 0, 1, 5}, {"a", 0, 1, 250}, {"z", 0, 1, 5}},
         1,
         {{"z", 0, 1, 5}, {"a", 0, 1, 250}, {"z", 0, 1, 5}},
         250},
        {"a negative quality counts as 0", {{"n", 0, 1, -4}}, 1, {{"n", 0, 1, -4}}, 0},
        {"no candidates", {}, 0, {}, 0},
    };
    for (const Case& c : cases) {
        ResultPtr r(new DastResult(2, 0, 0, 0));
        int n = r->set_field_alts((int)c.in.size(), make_cands(c.in), 1, c.no_sort);
        EXPECT_EQ(n, (int)c.out.size()) << c.what;
        EXPECT_EQ(cands_of(*r, 1), c.out) << c.what;
        EXPECT_EQ(r->get_field_status(1)->best_cand(), c.best) << c.what;
        EXPECT_EQ(r->get_num_alts(0), 0) << c.what;
    }
}

TEST(DastResultSetFieldAlts, BestQualityOnlyRises) {
    ResultPtr r(new DastResult(1, 0, 0, 0));
    r->get_field_status(0)->update(3, 240);
    r->set_field_alts(1, make_cands({{"a", 1, 1, 200}}), 0, 0);
    EXPECT_EQ(r->get_field_status(0)->best_cand(), 240);
    EXPECT_EQ(r->get_field_status(0)->get_status(), 3);
}

TEST(DastResultSetFieldAlts, ReplacingFreesTheFormerArray) {
    ResultPtr r(new DastResult(1, 0, 0, 0));
    EXPECT_EQ(r->set_current_alts(2, make_cands({{"a", 0, 1, 9}, {"b", 0, 1, 8}}), 0, 0), 2);
    EXPECT_EQ(r->set_current_alts(1, make_cands({{"c", 0, 1, 7}}), 0, 0), 1);
    EXPECT_STREQ(r->get_alt(0)->get_rep(), "c");
    EXPECT_EQ(r->set_field_alts(0, new DastCandidate[1], 0, 0), 0);
    EXPECT_EQ(r->get_alt(0), nullptr);
    // A bad field leaves the array with the caller.
    DastCandidate* mine = make_cands({{"d", 0, 1, 1}});
    EXPECT_EQ(r->set_field_alts(1, mine, 1, 0), -1);
    EXPECT_EQ(r->set_current_alts(1, mine, 3, 0), -1);
    EXPECT_EQ(r->set_field_alts(-1, mine, 0, 0), -1);
    EXPECT_EQ(r->get_curr_field(), 0);
    delete[] mine;
}

// Random candidates over a small alphabet, so that every tie occurs.
std::vector<Cand> random_cands(std::mt19937& rng, int n) {
    std::vector<Cand> v;
    for (int i = 0; i < n; i++) {
        std::string rep(1 + rng() % 2, 'a');
        for (char& ch : rep) ch = (char)('a' + rng() % 3);
        v.push_back({rep, (int)(rng() % 3), (int)(rng() % 4) - 1, (int)(rng() % 3) * 100});
    }
    return v;
}

typedef int (*CandCmp)(const DastCandidate*, const DastCandidate*);

// The model order of the quality and frequency comparators as a sort key,
// smaller first.
std::tuple<int, int, int, std::string> model_key(int kind, const Cand& c) {
    switch (kind) {
    case 1: return {-c.status, -c.quality, -c.hits, ""};
    default: return {-c.status, -c.quality, 0, c.rep};
    }
}

bool model_less(int kind, bool reverse, const Cand& a, const Cand& b) {
    if (reverse) return model_less(kind, false, b, a);
    if (kind == 2)
        return std::make_tuple(a.rep, -a.status, -a.quality) < std::make_tuple(b.rep, -b.status, -b.quality);
    return model_key(kind, a) < model_key(kind, b);
}

TEST(DastCandidateCmp, OrdersMatchAPlainKeyModel) {
    struct Row {
        const char* name;
        int mode;
        CandCmp cmp;
        int kind;  // 0 quality, 1 frequency, 2 collation
        bool reverse;
    } rows[] = {
        {"cmp", 0, DastCandidate::cmp, 0, false},
        {"cmp_quality", 4, DastCandidate::cmp_quality, 0, false},
        {"cmp_freq", 1, DastCandidate::cmp_freq, 1, false},
        {"cmp_collation", 2, DastCandidate::cmp_collation, 2, false},
        {"cmp_rev", 0, DastCandidate::cmp_rev, 0, true},
        {"cmp_quality_rev", -4, DastCandidate::cmp_quality_rev, 0, true},
        {"cmp_freq_rev", -1, DastCandidate::cmp_freq_rev, 1, true},
        {"cmp_collation_rev", -2, DastCandidate::cmp_collation_rev, 2, true},
    };
    std::mt19937 rng(11);
    for (int round = 0; round < 200; round++) {
        std::vector<Cand> model = random_cands(rng, 1 + (int)(rng() % 12));
        for (const Row& row : rows) {
            auto less = [&](const Cand& a, const Cand& b) { return model_less(row.kind, row.reverse, a, b); };
            std::vector<Cand> expect = model;
            std::sort(expect.begin(), expect.end(), less);

            DastCandidate* arr = make_cands(model);
            std::vector<DastCandidate> got(arr, arr + model.size());
            std::sort(got.begin(), got.end(),
                      [&](const DastCandidate& a, const DastCandidate& b) { return row.cmp(&a, &b) < 0; });
            for (size_t i = 0; i < got.size(); i++) {
                // Elements the model ranks equal may come in any order.
                Cand g{got[i].get_rep(), got[i].get_status(), got[i].get_num_hits(), got[i].get_quality()};
                EXPECT_FALSE(less(g, expect[i]) || less(expect[i], g)) << row.name << " at " << i;
            }
            for (size_t i = 0; i < model.size(); i++)
                for (size_t j = 0; j < model.size(); j++) {
                    int ab = row.cmp(&arr[i], &arr[j]);
                    EXPECT_EQ(ab < 0, less(model[i], model[j])) << row.name;
                    EXPECT_EQ(ab > 0, less(model[j], model[i])) << row.name;
                }
            if (row.cmp != DastCandidate::cmp_rev) {
                EXPECT_EQ(DastResult::sort_cmp(row.mode), row.cmp) << row.name;
            }
            delete[] arr;
        }
    }
    // Modes without their own order sort by cmp.
    for (int mode : {0, 3, -3, 5, 8, -8, 100})
        EXPECT_EQ(DastResult::sort_cmp(mode), (CandCmp)DastCandidate::cmp) << mode;
}

TEST(DastCandSet, OrdersByQualityThenStringIgnoringStatus) {
    std::mt19937 rng(5);
    for (int round = 0; round < 50; round++) {
        std::vector<Cand> model = random_cands(rng, 1 + (int)(rng() % 20));
        DastCandidate* arr = make_cands(model);
        DastCandSet set;
        std::set<std::pair<int, std::string>> expect;
        for (size_t i = 0; i < model.size(); i++) {
            set.insert(&arr[i]);
            expect.insert({-model[i].quality, model[i].rep});
        }
        std::vector<std::pair<int, std::string>> got;
        set.for_each([&](DastCandidate* c) {
            got.push_back({-c->get_quality(), c->get_rep()});
            return 0;
        });
        std::vector<std::pair<int, std::string>> want(expect.begin(), expect.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(set.numElements, (int)expect.size());
        delete[] arr;
    }
}

TEST(DastCandidateDeduplicate, JoinsEqualStringsAgainstAModel) {
    std::mt19937 rng(3);
    for (int round = 0; round < 200; round++) {
        std::vector<Cand> in = random_cands(rng, (int)(rng() % 10));
        std::sort(in.begin(), in.end(), [](const Cand& a, const Cand& b) { return a.rep < b.rep; });
        std::vector<Cand> expect;
        for (const Cand& c : in) {
            if (!expect.empty() && expect.back().rep == c.rep) {
                int& h = expect.back().hits;
                h = h < 0 || c.hits < 0 ? -1 : h + c.hits;
            } else {
                expect.push_back(c);
            }
        }
        DastCandidate* arr = make_cands(in);
        int n = DastCandidate::deduplicate(arr, (int)in.size());
        ASSERT_EQ(n, (int)expect.size());
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(std::string(arr[i].get_rep()), expect[i].rep);
            EXPECT_EQ(arr[i].get_num_hits(), expect[i].hits);
            EXPECT_EQ(arr[i].get_quality(), expect[i].quality);
        }
        delete[] arr;
    }
    EXPECT_EQ(DastCandidate::deduplicate(nullptr, 0), 0);
}

TEST(DastResultEditCands, RemoveAndFilterMatchAVectorModel) {
    std::mt19937 rng(17);
    for (int round = 0; round < 100; round++) {
        std::vector<Cand> model = random_cands(rng, 1 + (int)(rng() % 12));
        ResultPtr r(new DastResult(2, 0, 0, 0));
        r->set_current_alts((int)model.size(), make_cands(model), 1, 1);
        for (int step = 0; step < 6; step++) {
            if (rng() % 2) {
                int n = (int)(rng() % (model.size() + 2)) - 1;
                int expect = n >= 0 && n < (int)model.size() ? (int)model.size() - 1 : -1;
                if (expect >= 0) model.erase(model.begin() + n);
                EXPECT_EQ(step % 2 ? r->remove_cand(n) : r->remove_cand(-1, n), expect);
            } else {
                int start = (int)(rng() % 4) - 1;
                std::string str(1 + rng() % 2, (char)('a' + rng() % 3));
                int hits = 0;
                std::vector<Cand> kept;
                for (int i = 0; i < (int)model.size(); i++) {
                    if (i >= start && model[i].rep == str)
                        hits = hits < 0 || model[i].hits < 0 ? -1 : hits + model[i].hits;
                    else
                        kept.push_back(model[i]);
                }
                model = kept;
                EXPECT_EQ(r->filter_alts(start, str.c_str()), hits);
            }
            EXPECT_EQ(cands_of(*r, 1), model);
        }
    }
}

TEST(DastResultEditCands, BadIndexesChangeNothing) {
    ResultPtr r(new DastResult(2, 0, 0, 0));
    r->set_field_alts(2, make_cands({{"a", 0, 1, 9}, {"b", 0, 1, 8}}), 0, 0);
    EXPECT_EQ(r->remove_cand(0, 2), -1);
    EXPECT_EQ(r->remove_cand(0, -1), -1);
    EXPECT_EQ(r->remove_cand(2, 0), -1);
    EXPECT_EQ(r->filter_alts(0, 0, nullptr), -1);
    EXPECT_EQ(r->filter_alts(2, 0, "a"), -1);
    EXPECT_EQ(r->filter_alts(-1, 0, "a"), -1);
    // The current field may be "none".
    EXPECT_EQ(r->set_cur_field(-1), 0);
    EXPECT_EQ(r->remove_cand(0), -1);
    EXPECT_EQ(r->filter_alts(0, "a"), -1);
    EXPECT_EQ(r->get_alt(0), nullptr);
    EXPECT_EQ(r->get_num_alts(0), 2);
    EXPECT_EQ(r->get_alt(0, 2), nullptr);
    EXPECT_EQ(r->get_alt(-1, 0), nullptr);
}

TEST(DastResultEditCands, SetRepAndQualityByIndexWarnOnBadIndex) {
    zod_test::ScopedCollect capture;
    ResultPtr r(new DastResult(1, 0, 0, 0));
    r->set_field_alts(1, make_cands({{"a", 0, 1, 9}}), 0, 0);
    std::string rep = "renamed";
    EXPECT_EQ(r->set_rep(0, 0, rep.c_str()), 0);
    rep = "x";
    EXPECT_STREQ(r->get_alt(0, 0)->get_rep(), "renamed");
    EXPECT_EQ(r->set_quality(0, 0, 77), 0);
    EXPECT_EQ(r->get_alt(0, 0)->get_quality(), 77);
    EXPECT_TRUE(capture.collect.texts.empty());
    EXPECT_EQ(r->set_rep(0, 1, "b"), -1);
    EXPECT_EQ(r->set_quality(1, 0, 5), -1);
    ASSERT_EQ(capture.collect.texts.size(), 2u);
    EXPECT_EQ(capture.collect.texts[0],
              "Cannot set rep string for candidate '1' on field '0'. Wrong field index or no such candidate");
    EXPECT_EQ(capture.collect.texts[1],
              "Cannot set quality for candidate '0' on field '1'. Wrong field index or no such candidate");
    EXPECT_EQ(capture.collect.codes[0].substr(0, 1), "w");
    EXPECT_EQ(r->set_rep(nullptr, "x"), -1);
}

// ------------------------------------------------------------- suggestions

TEST(DastResultSuggs, SecondSuggestionArrayIsRefused) {
    ResultPtr r = result_with_suggs({1, 2});
    DastSuggestion* more = make_suggs({3});
    EXPECT_EQ(r->set_current_suggs(1, more), -1);
    ResultPtr fresh(new DastResult(2, 0, 0, 0));
    EXPECT_EQ(fresh->set_current_suggs(1, nullptr), -1);
    EXPECT_EQ(fresh->set_current_suggs(-1, more), -1);
    EXPECT_EQ(fresh->get_num_suggs(), 0);
    EXPECT_EQ(sugg_ids(*r), (std::vector<Large>{1, 2}));
    more[0].delete_rep();
    zod_delete(more);
}

TEST(DastResultSuggs, RemoveLowersCountAndMaximum) {
    ResultPtr r = result_with_suggs({1, 2, 3});
    EXPECT_EQ(r->get_max_suggs(), 3);
    EXPECT_EQ(r->remove_sugg(1), 2);
    EXPECT_EQ(r->get_num_suggs(), 2);
    EXPECT_EQ(r->get_max_suggs(), 2);
    EXPECT_EQ(sugg_ids(*r), (std::vector<Large>{1, 3}));
    EXPECT_EQ(r->remove_sugg(2), -1);
    EXPECT_EQ(r->remove_sugg(-1), -1);
    EXPECT_EQ(r->get_max_suggs(), 2);
}

TEST(DastResultSuggs, FilterMatchesWholeStringsOnly) {
    ResultPtr r = result_with_suggs({1, 12, 2, 21, 1, 3});
    // Neither a suggestion without record nor one whose record has no strings
    // is filtered.
    r->get_sugg(4)->delete_rep();
    r->get_sugg(5)->delete_rep();
    r->get_sugg(5)->set(5, new DastRecord((Tiny)2), 0);
    EXPECT_EQ(r->filter(0, "r1"), 0);
    std::vector<Large> ids;
    for (int i = 0; i < r->get_num_suggs(); i++) ids.push_back(r->get_sugg(i)->get_record_id());
    EXPECT_EQ(ids, (std::vector<Large>{12, 2, 21, 1, 5}));
    EXPECT_EQ(r->filter(2, "r2"), -1);
    EXPECT_EQ(r->filter(0, nullptr), -1);
    EXPECT_EQ(r->get_num_suggs(), 5);
}

TEST(DastResultSuggs, SwapAndMoveAtTheCountChangeNothing) {
    ResultPtr r = result_with_suggs({1, 2, 3});
    struct Row {
        int a, b;
    } rows[] = {{0, 3}, {3, 0}, {-1, 1}, {1, -1}, {3, 3}, {1, 1}};
    for (const Row& row : rows) {
        EXPECT_EQ(r->swap_suggs(row.a, row.b), 0);
        EXPECT_EQ(r->move_sugg(row.a, row.b), 0);
        EXPECT_EQ(sugg_ids(*r), (std::vector<Large>{1, 2, 3})) << row.a << " " << row.b;
    }
    ResultPtr empty(new DastResult(2, 0, 0, 0));
    EXPECT_EQ(empty->swap_suggs(0, 0), 0);
    EXPECT_EQ(empty->move_sugg(0, 0), 0);
}

TEST(DastResultSuggs, ShuffleRefusesRangesOutsideTheList) {
    ResultPtr r = result_with_suggs({1, 2, 3});
    struct Row {
        int from, to, answer;
    } rows[] = {{-1, 2, -1}, {0, 4, -1}, {2, 1, -1}, {3, 3, 0}, {1, 2, 1}, {0, 0, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(r->shuffle_suggs(row.from, row.to), row.answer) << row.from << " " << row.to;
        EXPECT_EQ(sugg_ids(*r), (std::vector<Large>{1, 2, 3}));
    }
}

TEST(DastResultSuggs, ShuffleReachesEveryOrder) {
    ResultPtr r = result_with_suggs({1, 2, 3});
    std::set<std::vector<Large>> seen;
    srand(99);
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(r->shuffle_suggs(0, 3), 3);
        seen.insert(sugg_ids(*r));
    }
    EXPECT_EQ(seen.size(), 6u);
    // Two elements swap too.
    ResultPtr two = result_with_suggs({1, 2});
    std::set<std::vector<Large>> pairs;
    for (int i = 0; i < 50; i++) {
        two->shuffle_suggs(0, 2);
        pairs.insert(sugg_ids(*two));
    }
    EXPECT_EQ(pairs.size(), 2u);
}

// Random edits of the suggestion list mirrored on a vector of ids.
TEST(DastResultSuggs, EditsMatchAVectorModel) {
    std::mt19937 rng(23);
    for (int round = 0; round < 100; round++) {
        std::vector<Large> model = iota_ids(1 + (int)(rng() % 15));
        ResultPtr r = result_with_suggs(model);
        int max = (int)model.size();
        for (int step = 0; step < 12; step++) {
            int n = (int)model.size();
            int a = (int)(rng() % (n + 2)) - 1, b = (int)(rng() % (n + 2)) - 1;
            bool in = a >= 0 && a < n && b >= 0 && b < n;
            switch (rng() % 6) {
            case 0:
                if (a >= 0 && a < n) {
                    model.erase(model.begin() + a);
                    max--;
                }
                EXPECT_EQ(r->remove_sugg(a), a >= 0 && a < n ? n - 1 : -1);
                break;
            case 1:
                if (in) std::swap(model[a], model[b]);
                EXPECT_EQ(r->swap_suggs(a, b), 0);
                break;
            case 2:
                if (in && a != b) {
                    Large v = model[a];
                    model.erase(model.begin() + a);
                    model.insert(model.begin() + b, v);
                }
                EXPECT_EQ(r->move_sugg(a, b), 0);
                break;
            case 3: {
                Large id = 1 + rng() % 15;
                int start = (int)(rng() % 4) - 1;
                std::vector<Large> kept;
                for (int i = 0; i < n; i++)
                    if (i >= start && model[i] == id)
                        max--;
                    else
                        kept.push_back(model[i]);
                model = kept;
                EXPECT_EQ(r->filter_suggs(start, id), 0);
                break;
            }
            case 4: {
                std::string g = "g" + std::to_string(rng() % 3);
                std::vector<Large> kept;
                for (Large id : model)
                    if ("g" + std::to_string(id % 3) == g)
                        max--;
                    else
                        kept.push_back(id);
                model = kept;
                EXPECT_EQ(r->filter(1, g.c_str()), 0);
                break;
            }
            default: {
                // The same draws reproduce the shuffle on the model.
                int from = std::min(a < 0 ? 0 : a, n), to = std::min(std::max(b, from), n);
                unsigned seed = rng();
                srand(seed);
                EXPECT_EQ(r->shuffle_suggs(from, to), to - from);
                srand(seed);
                for (int k = to - from; k >= 2; k--)
                    std::swap(model[from + k - 1], model[from + tera_rand((Large)k)]);
                break;
            }
            }
            ASSERT_EQ(sugg_ids(*r), model);
            EXPECT_EQ(r->get_max_suggs(), max);
        }
    }
}

int by_quality(const DastSuggestion* a, const DastSuggestion* b, void* arg) {
    ++*(int*)arg;
    return DastSuggestion::cmp_quality(a, b);
}

TEST(DastResultSuggs, ResortFollowsTheComparator) {
    std::mt19937 rng(31);
    for (int round = 0; round < 50; round++) {
        std::vector<Large> ids;
        for (int i = 0, n = (int)(rng() % 20); i < n; i++) ids.push_back(1 + rng() % 600);
        ResultPtr r = result_with_suggs(ids);
        int calls = 0;
        EXPECT_EQ(r->resort_suggs(by_quality, &calls), 0);
        std::vector<int> expect;
        for (Large id : ids) expect.push_back((int)(id % 256));
        std::sort(expect.begin(), expect.end(), std::greater<int>());
        std::vector<int> got;
        std::vector<Large> got_ids = sugg_ids(*r);
        for (int i = 0; i < r->get_num_suggs(); i++) got.push_back(r->get_sugg(i)->get_quality());
        EXPECT_EQ(got, expect);
        std::sort(got_ids.begin(), got_ids.end());
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(got_ids, ids);
        if (ids.size() > 1) {
            EXPECT_GT(calls, 0);
        }
    }
}

// ------------------------------------------------------------- copies

ResultPtr filled_result(int num_suggs) {
    ResultPtr r = result_with_suggs(iota_ids(num_suggs));
    r->set_field_alts(3, make_cands({{"smith", 1, 4, 250}, {"smyth", 0, -1, 200}, {"schmidt", 0, 2, 180}}), 0, 0);
    r->set_field_sort(0, 2);
    r->set_status_string(0, "smith");
    r->get_field_status(0)->fieldName = r->attach("name");
    r->get_field_status(1)->set_weight(3);
    r->set_reason("FOUND");
    r->set_rule("r1");
    r->set_category(DastResult::MATCH);
    r->set_size_context(77);
    r->set_undo_status(0, 1);
    r->set_cur_field(1);
    r->get_sugg(0)->set_record_info("info");
    r->get_sugg(0)->set_field_info(1, "fi");
    r->get_sugg(0)->set_field_quality(0, 33);
    return r;
}

TEST(DastResultCopy, CopyOutlivesItsSource) {
    ResultPtr src = filled_result(5);
    ResultPtr copy(new DastResult(src.get(), 1, 4));
    int stamp = src->timeStamp;
    src.reset();
    EXPECT_EQ(copy->timeStamp, stamp);
    EXPECT_EQ(copy->get_num_fields(), 2);
    EXPECT_EQ(copy->get_category(), DastResult::MATCH);
    EXPECT_STREQ(copy->get_reason(), "FOUND");
    EXPECT_STREQ(copy->get_rule(), "r1");
    EXPECT_EQ(copy->get_size_context(), 77);
    EXPECT_EQ(copy->can_undo(), 0);
    EXPECT_EQ(copy->can_redo(), 1);
    EXPECT_EQ(copy->get_curr_field(), 1);
    EXPECT_EQ(copy->get_max_suggs(), 5);
    EXPECT_EQ(copy->fieldSort[0], 2);
    EXPECT_EQ(cands_of(*copy, 0),
              (std::vector<Cand>{{"smith", 1, 4, 250}, {"smyth", 0, -1, 200}, {"schmidt", 0, 2, 180}}));
    EXPECT_STREQ(copy->get_field_status(0)->get_string(), "smith");
    EXPECT_STREQ(copy->get_field_status(0)->get_field_name(), "name");
    EXPECT_EQ(copy->get_field_status(0)->best_cand(), 250);
    EXPECT_EQ(copy->get_field_status(1)->get_weight(), 3);
    EXPECT_EQ(sugg_ids(*copy), (std::vector<Large>{2, 3, 4}));
    EXPECT_EQ(copy->is_raw_strings(), 1);  // ids 3 carries the raw flag
    EXPECT_STREQ(copy->get_sugg(0)->get_field(1), "g2");
    EXPECT_EQ(copy->get_sugg(0)->get_quality(), 2);
}

TEST(DastResultCopy, RecordsAndStringsAreDeep) {
    ResultPtr src = filled_result(2);
    ResultPtr copy(new DastResult(src.get(), 0, -1));
    EXPECT_NE(copy->get_sugg(0)->get_rep(), src->get_sugg(0)->get_rep());
    EXPECT_NE(copy->get_alt(0, 0)->get_rep(), src->get_alt(0, 0)->get_rep());
    src.reset();
    const DastSuggestion* s = copy->get_sugg(0);
    EXPECT_STREQ(s->get_record_info(), "info");
    EXPECT_STREQ(s->get_field_info(1), "fi");
    EXPECT_STREQ(s->get_field_info(0), "");
    EXPECT_EQ(s->get_field_quality(0), 33);
    EXPECT_EQ(s->get_field_quality(1), 0);
    EXPECT_EQ(s->is_raw_strings(), 1);
    EXPECT_EQ(copy->is_raw_strings(), 1);
}

TEST(DastResultCopy, RangesFollowTheTable) {
    struct Row {
        int from, to;
        std::vector<Large> ids;
        bool warns;
    } rows[] = {
        {0, -1, {1, 2, 3, 4}, false}, {1, 3, {2, 3}, false},  {2, 99, {3, 4}, false},
        {-5, 2, {1, 2}, false},       {2, 2, {}, false},      {4, -1, {}, false},
        {5, -1, {}, true},            {3, 1, {}, false},
    };
    ResultPtr src = filled_result(4);
    for (const Row& row : rows) {
        zod_test::ScopedCollect capture;
        ResultPtr copy(new DastResult(src.get(), row.from, row.to));
        EXPECT_EQ(sugg_ids(*copy), row.ids) << row.from << " " << row.to;
        EXPECT_EQ(copy->get_max_suggs(), 4);
        ASSERT_EQ(capture.collect.texts.size(), row.warns ? 1u : 0u) << row.from;
        if (row.warns) {
            EXPECT_EQ(capture.collect.texts[0],
                      "Invalid range while copying suggestions. From value 5 is greater than the "
                      "number of records 4");
            EXPECT_EQ(copy->is_raw_strings(), 0);
        }
    }
}

TEST(DastResultCopy, CopySuggsRefusesAnotherFieldCount) {
    zod_test::ScopedCollect capture;
    ResultPtr src = filled_result(3);
    ResultPtr other(new DastResult(3, 0, 0, 0));
    EXPECT_EQ(other->copy_suggs(src.get(), 0, -1), -1);
    EXPECT_EQ(other->get_num_suggs(), 0);
    ASSERT_EQ(capture.collect.texts.size(), 1u);
    EXPECT_EQ(capture.collect.texts[0], "Incompatible number of fields while trying to copy suggestions");
    ResultPtr same(new DastResult(2, 0, 0, 0));
    EXPECT_EQ(same->copy_suggs(src.get(), 1, -1), 2);
    EXPECT_EQ(sugg_ids(*same), (std::vector<Large>{2, 3}));
}

TEST(DastResultCopy, CopyAndFilterMarkTheTimeAnalysis) {
    ResultPtr src = filled_result(3);
    time_analysis_reset(0);
    time_analysis_switch(1, 0);
    ResultPtr copy(new DastResult(src.get(), 0, -1));
    copy->filter(0, "r2");
    ZodMemPoint* head = time_analysis_fetch(0);
    time_analysis_switch(0, 0);
    time_analysis_reset(0);
    std::vector<std::string> msgs;
    for (ZodMemPoint* p = head; p; p = p->get_next(0))
        if (p->get_comment()) msgs.push_back(p->get_comment());
    if (head) ZodMemPoint::remove(head);
    std::vector<std::string> marks;
    for (const std::string& m : msgs)
        if (m != "START" && m != "STOP") marks.push_back(m);
    EXPECT_EQ(marks, (std::vector<std::string>{"COPY_RESULT", "Copy Candidates", "Copy Status",
                                                "Copy Suggestions", "---END---", "FILTER_RESULT",
                                                "---END---"}));
}

TEST(DastResultStatus, NewFieldCountResizesThePerFieldArrays) {
    ResultPtr r(new DastResult(1, 0, 0, 0));
    r->set_field_alts(1, make_cands({{"a", 0, 1, 9}}), 0, 0);
    DastStatus* st = (DastStatus*)zod_alloc(sizeof(DastStatus) * 3);
    for (int i = 0; i < 3; i++) new (&st[i]) DastStatus();
    st[2].set_weight(9);
    EXPECT_EQ(r->set_status(3, st), 0);
    EXPECT_EQ(r->get_num_fields(), 3);
    EXPECT_EQ(r->get_num_alts(0), 1);
    EXPECT_EQ(r->get_num_alts(2), 0);
    EXPECT_EQ(r->set_field_alts(1, make_cands({{"b", 0, 1, 9}}), 2, 0), 1);
    EXPECT_EQ(r->get_field_status(2)->get_weight(), 9);
    EXPECT_EQ(r->set_status(2, nullptr), -1);
    EXPECT_EQ(r->get_num_fields(), 3);
    DastStatus* one = (DastStatus*)zod_alloc(sizeof(DastStatus));
    new (one) DastStatus();
    EXPECT_EQ(r->set_status(1, one), 0);
    EXPECT_EQ(r->get_alt(2, 0), nullptr);
    EXPECT_STREQ(r->get_alt(0, 0)->get_rep(), "a");
}

TEST(DastStatusMerge, CombinesByMaximumAndSum) {
    DastStatus a, b;
    a.merge(2, 100, 5);
    b.merge(1, 200, 7);
    a.merge(&b);
    EXPECT_EQ(a.get_status(), 2);
    EXPECT_EQ(a.best_cand(), 200);
    EXPECT_EQ(a.num_records(), 12);
    a.update_status(50);
    EXPECT_EQ(a.best_cand(), 200);
    ZodAttach at;
    std::string name = "city";
    b.fieldName = name.c_str();
    b.set_string("berlin");
    DastStatus c;
    c.copy(&b, &at);
    name = "xxxx";
    EXPECT_STREQ(c.get_field_name(), "city");
    EXPECT_STREQ(c.get_string(), "berlin");
    EXPECT_EQ(c.num_records(), 7);
}

// ------------------------------------------------------------- records

struct RecordDel {
    void operator()(DastRecord* r) const { delete r; }
};
using RecordPtr = std::unique_ptr<DastRecord, RecordDel>;

TEST(DastRecordText, FullStringJoinsFields) {
    const char* abc[] = {"a", nullptr, "c"};
    struct Row {
        RecordPtr rec;
        char sep;
        std::string expect;
    };
    std::vector<Row> rows;
    rows.push_back({RecordPtr(new DastRecord(abc, 3, 0)), '\t', "a\t\tc"});
    rows.push_back({RecordPtr(new DastRecord(abc, 3, 1)), '|', "a||c"});
    rows.push_back({RecordPtr(new DastRecord((Tiny)0)), '\t', ""});
    rows.push_back({RecordPtr(new DastRecord((Tiny)3)), ',', ",,"});
    rows.push_back({RecordPtr(new DastRecord("x|y|z", '|', 2)), '+', "x+y"});
    rows.push_back({RecordPtr(new DastRecord("x|y", '|', 5)), '+', "x+y"});
    rows.push_back({RecordPtr(new DastRecord(nullptr, '|', 5)), '+', ""});
    ZodAttach at;
    for (const Row& row : rows) EXPECT_EQ(std::string(row.rec->get_full_string(row.sep, &at)), row.expect);
}

TEST(DastRecordText, SplitKeepsAtMostTheGivenFields) {
    DastRecord r("a|b|c", '|', 2);
    EXPECT_EQ(r.get_num_strings(), 2);
    EXPECT_STREQ(r.get_field(0), "a");
    EXPECT_STREQ(r.get_field(1), "b");
    EXPECT_EQ(r.get_field(2), nullptr);
    EXPECT_EQ(r.totalLength, 6u);
}

TEST(DastRecordFields, AccessAndLengthFollowTheStrings) {
    const char* abc[] = {"ab", nullptr, "c"};
    RecordPtr r(new DastRecord(abc, 3, 0));
    EXPECT_EQ(r->totalLength, 5u);
    EXPECT_STREQ((*r)[1], "");
    EXPECT_EQ(r->get_field(3), nullptr);
    EXPECT_EQ(r->get_field(-1), nullptr);
    EXPECT_EQ(r->set_string(1, "xyz"), 0);
    EXPECT_EQ(r->totalLength, 9u);
    EXPECT_EQ(r->set_string(0, nullptr), 0);
    EXPECT_EQ(r->totalLength, 6u);
    EXPECT_EQ(r->set_string(3, "q"), -1);
    EXPECT_STREQ(r->get_field_info(2), "");
    EXPECT_EQ(r->get_field_info(3), nullptr);
    EXPECT_EQ(r->set_field_info(2, "i2"), 0);
    EXPECT_EQ(r->set_field_info(3, "i3"), -1);
    EXPECT_EQ(r->set_quality(2, 99), 0);
    EXPECT_EQ(r->get_quality(2), 99);
    EXPECT_EQ(r->drop_head(), 0);
    EXPECT_EQ(r->get_num_strings(), 2);
    EXPECT_STREQ(r->get_field(0), "xyz");
    EXPECT_STREQ(r->get_field_info(1), "i2");
    EXPECT_EQ(r->get_quality(1), 99);
    EXPECT_EQ(r->totalLength, 6u);
    EXPECT_EQ(r->drop_tail(), 0);
    EXPECT_EQ(r->totalLength, 4u);
    EXPECT_EQ(r->drop_tail(), 0);
    EXPECT_EQ(r->drop_tail(), -1);
    EXPECT_EQ(r->drop_head(), -1);
    DastRecord none((Tiny)2);
    EXPECT_EQ(none.get_field(0), nullptr);
    EXPECT_EQ(none.set_string(1, "s"), 0);
    EXPECT_STREQ(none.get_field(0), "");
    EXPECT_STREQ(none.get_field(1), "s");
}

TEST(DastRecordQuality, OutOfRangeIsRefused) {
    struct Row {
        int quality, answer, kept;
    } rows[] = {{256, -1, 7}, {-1, -1, 7}, {0, 0, 0}, {255, 255, 255}};
    for (const Row& row : rows) {
        DastRecord r((Tiny)2);
        r.set_quality(7);
        EXPECT_EQ(r.set_quality(row.quality), row.answer);
        EXPECT_EQ(r.get_quality(), row.kept);
        EXPECT_EQ(r.set_quality(1, row.quality), row.answer < 0 ? -1 : 0);
    }
    DastRecord r((Tiny)2);
    EXPECT_EQ(r.get_quality(0), -1);
    EXPECT_EQ(r.set_quality(2, 5), -1);
}

TEST(DastRecordInfo, AppendJoinsWithABlank) {
    struct Row {
        const char* first;
        const char* appended;
        const char* expect;
    } rows[] = {{nullptr, "x", "x"}, {"", "x", "x"}, {"a", "x", "a x"}, {"a", nullptr, "a"}, {"a", "", "a"}};
    for (const Row& row : rows) {
        DastRecord r((Tiny)1);
        if (row.first) r.set_record_info(row.first);
        EXPECT_EQ(r.append_record_info(row.appended), 0);
        EXPECT_STREQ(r.get_record_info(), row.expect);
    }
}

TEST(DastRecordCopy, DeepCopyOutlivesTheOriginal) {
    const char* abc[] = {"a", nullptr, "c"};
    RecordPtr orig(new DastRecord(abc, 3, 0));
    orig->set_record_info("rec");
    orig->set_field_info(0, "f0");
    orig->set_quality(2, 44);
    orig->set_quality(200);
    RecordPtr copy(new DastRecord(orig.get()));
    orig.reset();
    EXPECT_STREQ(copy->get_field(0), "a");
    EXPECT_STREQ(copy->get_field(1), "");
    EXPECT_FALSE(copy->recordStrings[1]);
    EXPECT_STREQ(copy->get_field(2), "c");
    EXPECT_STREQ(copy->get_record_info(), "rec");
    EXPECT_STREQ(copy->get_field_info(0), "f0");
    EXPECT_EQ(copy->get_quality(2), 44);
    EXPECT_EQ(copy->get_quality(), 200);
    EXPECT_EQ(copy->totalLength, 4u);
}

TEST(DastSuggestionCopy, RefusesAnotherFieldCount) {
    const char* two[] = {"a", "b"};
    const char* three[] = {"x", "y", "z"};
    DastSuggestion src, dst;
    src.set(4, new DastRecord(two, 2, 0), 1);
    dst.set(9, new DastRecord(three, 3, 0), 0);
    EXPECT_EQ(dst.copy(&src), -1);
    EXPECT_EQ(dst.get_record_id(), 9u);
    EXPECT_STREQ(dst.get_field(0), "x");
    EXPECT_EQ(dst.copy(nullptr), -1);
    DastSuggestion empty;
    EXPECT_EQ(dst.copy(&empty), -1);
    DastSuggestion fresh;
    EXPECT_EQ(fresh.copy(&src), 0);
    EXPECT_EQ(fresh.get_record_id(), 4u);
    EXPECT_EQ(fresh.is_raw_strings(), 1);
    EXPECT_NE(fresh.get_rep(), src.get_rep());
    EXPECT_EQ(fresh.set_rep(1, "new"), 0);
    EXPECT_STREQ(fresh.get_field(1), "new");
    EXPECT_STREQ(src.get_field(1), "b");
    EXPECT_EQ(fresh.set_rep(2, "bad"), -1);
    EXPECT_EQ(fresh.get_field_quality(0), -1);
    fresh.set_field_quality(1, 8);
    EXPECT_EQ(fresh.get_field_quality(1), 8);
    EXPECT_EQ(fresh.get_field_quality(2), -1);
    EXPECT_EQ(fresh.get_field_quality(-1), -1);
    EXPECT_FALSE(empty.has_record_info());
    EXPECT_STREQ(empty.get_record_info(), "");
    src.delete_rep();
    dst.delete_rep();
    fresh.delete_rep();
    EXPECT_EQ(fresh.get_rep(), nullptr);
}

}  // namespace
