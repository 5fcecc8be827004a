// Whole-list operations of result sets (re-sorting, cuts, deduplication,
// grouping, enlarging, merge, concat, add) checked against plain
// std::vector / std::map models, plus tables of small cases.
#include "kernel/dare/dare_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/test/dare_result_model.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_time.h"

namespace {

using namespace dast_result_test;

struct Sugg {
    std::vector<std::string> fields;
    int quality;
    Large id;
    bool operator==(const Sugg&) const = default;
};

void PrintTo(const Sugg& s, std::ostream* os) {
    *os << "{";
    for (const std::string& f : s.fields) *os << f << ",";
    *os << " q" << s.quality << " id" << s.id << "}";
}

using Cands = std::vector<Cand>;
using Suggs = std::vector<Sugg>;

// A result of `nf` fields; a field without model candidates has no array.
ResultPtr make_result(int nf, const Suggs& suggs, const std::vector<Cands>& cands = {},
                      int max_dist = 255, int max_num = 1000) {
    ResultPtr r(new DastResult((Tiny)nf, 0, max_dist, max_num));
    for (size_t f = 0; f < cands.size(); f++) {
        if (cands[f].empty()) continue;
        EXPECT_EQ(r->set_field_alts((int)cands[f].size(), make_cands(cands[f]), (int)f, 1),
                  (int)cands[f].size());
    }
    if (!suggs.empty()) {
        DastSuggestion* s = (DastSuggestion*)zod_alloc(sizeof(DastSuggestion) * suggs.size());
        for (size_t i = 0; i < suggs.size(); i++) {
            std::vector<const char*> strings;
            for (const std::string& v : suggs[i].fields) strings.push_back(v.c_str());
            new (&s[i]) DastSuggestion();
            s[i].set((int)suggs[i].id, new DastRecord(strings.data(), (Tiny)strings.size(), 0), 0);
            s[i].set_quality(suggs[i].quality);
        }
        EXPECT_EQ(r->set_current_suggs((int)suggs.size(), s), (int)suggs.size());
    }
    return r;
}

Suggs suggs_of(const DastResult& r) {
    Suggs out;
    for (int i = 0; i < r.get_num_suggs(); i++) {
        const DastSuggestion* s = r.get_sugg(i);
        Sugg m{{}, s->get_quality(), s->get_record_id()};
        for (int f = 0; f < r.get_num_fields(); f++) {
            const char* v = s->get_field(f);
            m.fields.push_back(v ? v : "");
        }
        out.push_back(m);
    }
    return out;
}

std::vector<int> qualities_of(const DastResult& r) {
    std::vector<int> q;
    for (const Sugg& s : suggs_of(r)) q.push_back(s.quality);
    return q;
}

// ---- the comparators as the model states them (true: a before b) ----
bool by_quality(const Cand& a, const Cand& b) {
    if (a.status != b.status) return a.status > b.status;
    if (a.quality != b.quality) return a.quality > b.quality;
    return a.rep < b.rep;
}
bool by_freq(const Cand& a, const Cand& b) {
    if (a.status != b.status) return a.status > b.status;
    if (a.quality != b.quality) return a.quality > b.quality;
    return a.hits > b.hits;
}
bool by_collation(const Cand& a, const Cand& b) {
    if (a.rep != b.rep) return a.rep < b.rep;
    if (a.status != b.status) return a.status > b.status;
    return a.quality > b.quality;
}

void model_sort(Cands& c, int mode) {
    auto pick = [](int m) -> bool (*)(const Cand&, const Cand&) {
        switch (m < 0 ? -m : m) {
        case 1: return by_freq;
        case 2: return by_collation;
        default: return by_quality;
        }
    };
    bool (*less)(const Cand&, const Cand&) = pick(mode);
    if (mode == -1 || mode == -2 || mode == -4)
        std::stable_sort(c.begin(), c.end(), [&](const Cand& a, const Cand& b) { return less(b, a); });
    else if (mode == 1 || mode == 2 || mode == 4)
        std::stable_sort(c.begin(), c.end(), less);
    else
        std::stable_sort(c.begin(), c.end(), by_quality);
}

void model_sort_suggs(Suggs& s) {
    std::stable_sort(s.begin(), s.end(),
                     [](const Sugg& a, const Sugg& b) { return a.quality > b.quality; });
}

int add_hits(int a, int b) {
    return a < 0 || b < 0 ? -1 : a + b;
}

// Later equal strings join the first: known positive hits add, unknown
// makes it unknown.
Cands model_join(const Cands& in) {
    Cands out;
    std::map<std::string, size_t> first;
    for (const Cand& c : in) {
        auto it = first.find(c.rep);
        if (it == first.end()) {
            first[c.rep] = out.size();
            out.push_back(c);
        } else if (c.hits < 0) {
            out[it->second].hits = -1;
        } else if (c.hits > 0) {
            out[it->second].hits = add_hits(out[it->second].hits, c.hits);
        }
    }
    return out;
}

Cands random_cands(std::mt19937& rng, int n) {
    static const char* words[] = {"a", "b", "c", "d", "e"};
    Cands c;
    for (int i = 0; i < n; i++)
        c.push_back({words[rng() % 5], (int)(rng() % 3), (int)(rng() % 6) - 1,
                     (int)(rng() % 4) * 50});
    return c;
}

Suggs random_suggs(std::mt19937& rng, int n) {
    static const char* keys[] = {"x", "y", "z", "w"};
    static const char* vals[] = {"", "a", "a|b", "b|c|a", "c", "b|b"};
    Suggs s;
    for (int i = 0; i < n; i++)
        s.push_back({{keys[rng() % 4], vals[rng() % 6]}, (int)(rng() % 4) * 10 + 50,
                     (Large)(rng() % 8)});
    return s;
}

// ------------------------------------------------------------------ sorting

TEST(DastResultResort, EveryModeMatchesStableSortModel) {
    std::mt19937 rng(7);
    const int modes[] = {0, 1, 2, 3, 4, -1, -2, -4, 9};
    for (int round = 0; round < 40; round++) {
        std::vector<Cands> cands;
        for (int f = 0; f < 9; f++) cands.push_back(random_cands(rng, (int)(rng() % 12)));
        Suggs suggs = random_suggs(rng, (int)(rng() % 15));
        ResultPtr r = make_result(9, {}, cands);
        ResultPtr rs = make_result(2, suggs);
        for (int f = 0; f < 9; f++) r->set_field_sort(f, modes[f]);
        EXPECT_EQ(r->resort(), 0);
        EXPECT_EQ(rs->resort(), 0);
        for (int f = 0; f < 9; f++) {
            Cands want = cands[f];
            model_sort(want, modes[f]);
            EXPECT_EQ(cands_of(*r, f), want) << "mode " << modes[f];
        }
        model_sort_suggs(suggs);
        EXPECT_EQ(suggs_of(*rs), suggs);
    }
}

TEST(DastResultResort, ReversedQualityModeKeepsTiesStable) {
    ResultPtr r = make_result(1, {}, {{{"c", 0, 1, 200}, {"a", 0, 1, 100}, {"b", 0, 1, 100}}});
    r->set_field_sort(0, -4);
    r->resort();
    Cands got = cands_of(*r, 0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].rep + got[1].rep + got[2].rep, "bac");
}

TEST(DastResultResort, ResortCandsJoinsEqualStringsLikeModel) {
    std::mt19937 rng(11);
    for (int round = 0; round < 60; round++) {
        Cands cands = random_cands(rng, 1 + (int)(rng() % 12));
        int freq = (int)(rng() % 2);
        ResultPtr r = make_result(1, {}, {cands});
        EXPECT_EQ(r->resort_cands(freq), 0);
        Cands want = cands;
        std::stable_sort(want.begin(), want.end(), by_quality);
        int best = want[0].quality;
        Cands joined;
        for (const Cand& c : want) {
            if (!joined.empty() && joined.back().rep == c.rep)
                joined.back().hits = add_hits(joined.back().hits, c.hits);
            else
                joined.push_back(c);
        }
        if (freq) std::stable_sort(joined.begin(), joined.end(), by_freq);
        EXPECT_EQ(cands_of(*r, 0), joined);
        EXPECT_EQ(r->get_field_status(0)->best_cand(), best);
    }
}

// --------------------------------------------------------------------- cuts

Suggs with_qualities(const std::vector<int>& q) {
    Suggs s;
    for (size_t i = 0; i < q.size(); i++) s.push_back({{"k" + std::to_string(i)}, q[i], (Large)i + 1});
    return s;
}

TEST(DastResultCut, KeepsPrefixAndCountsRemoved) {
    struct Case {
        int size;
        int removed;
        int kept;
    } cases[] = {{5, 0, 3}, {3, 0, 3}, {1, 2, 1}, {0, 3, 0}, {-1, 0, 3}};
    for (const Case& c : cases) {
        ResultPtr r = make_result(1, with_qualities({90, 80, 70}));
        r->set_max_suggs(9);
        EXPECT_EQ(r->cut(c.size), c.removed) << c.size;
        EXPECT_EQ(r->get_num_suggs(), c.kept) << c.size;
        if (c.size >= 0 && c.size <= 3) EXPECT_EQ(r->get_max_suggs(), c.size);
        else EXPECT_EQ(r->get_max_suggs(), 9);
        std::vector<int> want = {90, 80, 70};
        want.resize((size_t)c.kept);
        EXPECT_EQ(qualities_of(*r), want);
    }
}

TEST(DastResultCutSuggs, TieAndDistanceBorders) {
    struct Case {
        std::vector<int> q;
        int num;
        int dist;
        int kept;
    } cases[] = {
        {{90, 80, 80, 70}, 2, -1, 3},  // a tie at the border takes one more
        {{90, 80, 80, 80}, 2, -1, 3},  // a single step only
        {{90, 80, 70}, 5, -1, 3},
        {{90, 80, 70}, 0, -1, 0},
        {{90, 85, 80, 70}, 4, 15, 3},  // 70 is more than 15 below 90
        {{90, 50, 40, 30}, 4, 0, 2},   // never fewer than two
        {{90, 50}, 2, 0, 2},
        {{}, 3, 5, 0},
        {{90, 80}, -1, -1, 2},         // a negative count does nothing
    };
    for (const Case& c : cases) {
        ResultPtr r = make_result(1, with_qualities(c.q));
        r->cut_suggs(c.num, c.dist);
        EXPECT_EQ(r->get_num_suggs(), c.kept) << c.num << " " << c.dist;
        std::vector<int> want = c.q;
        want.resize((size_t)c.kept);
        EXPECT_EQ(qualities_of(*r), want);
    }
}

TEST(DastResultCutCands, KeepsFirstOrNothingChanges) {
    Cands four = {{"a", 0, 1, 90}, {"b", 0, 2, 80}, {"c", 0, 3, 70}, {"d", 0, 4, 60}};
    struct Case {
        int field;
        int n;
        size_t kept;
    } cases[] = {{0, 2, 2}, {0, 0, 0}, {0, 4, 4}, {0, 9, 4}, {0, -1, 4}, {-1, 1, 4}, {2, 1, 4}};
    for (const Case& c : cases) {
        ResultPtr r = make_result(1, {}, {four});
        EXPECT_EQ(r->cut_cands(c.field, c.n), 0);
        Cands want(four.begin(), four.begin() + (long)c.kept);
        EXPECT_EQ(cands_of(*r, 0), want) << c.field << " " << c.n;
    }
}

// ------------------------------------------------------ dedup and grouping

TEST(DastResultDedupCands, MatchesFirstPerStringModel) {
    std::mt19937 rng(3);
    for (int round = 0; round < 60; round++) {
        Cands cands = random_cands(rng, (int)(rng() % 14));
        ResultPtr r = make_result(2, {}, {{}, cands});
        r->set_cur_field(1);
        Cands want = cands;
        std::stable_sort(want.begin(), want.end(), by_quality);
        Cands kept;
        std::set<std::string> seen;
        for (const Cand& c : want)
            if (seen.insert(c.rep).second) kept.push_back(c);
        EXPECT_EQ(r->dedup_cands(-1), (int)kept.size());
        EXPECT_EQ(cands_of(*r, 1), kept);
    }
    ResultPtr r = make_result(2, {});
    EXPECT_EQ(r->dedup_cands(2), -1);
    EXPECT_EQ(r->dedup_cands(0), 0);
}

Suggs model_dedup(const Suggs& in, int field) {
    std::map<std::string, int> best;
    for (const Sugg& s : in) {
        auto it = best.find(s.fields[field]);
        if (it == best.end() || s.quality > it->second) best[s.fields[field]] = s.quality;
    }
    Suggs out;
    std::set<std::string> done;
    for (const Sugg& s : in)
        if (s.quality == best[s.fields[field]] && done.insert(s.fields[field]).second)
            out.push_back(s);
    return out;
}

TEST(DastResultDedupSuggs, MatchesBestFirstPerStringModel) {
    std::mt19937 rng(5);
    for (int round = 0; round < 60; round++) {
        Suggs suggs = random_suggs(rng, (int)(rng() % 16));
        int field = (int)(rng() % 2);
        ResultPtr r = make_result(2, suggs);
        Suggs want = model_dedup(suggs, field);
        EXPECT_EQ(r->dedup_suggs(field), (int)want.size());
        EXPECT_EQ(suggs_of(*r), want);
        EXPECT_EQ(r->get_max_suggs(), (int)want.size());
    }
    ResultPtr r = make_result(1, {{{"x"}, 70, 1}, {{"y"}, 90, 2}, {{"x"}, 80, 3}, {{"x"}, 80, 4}});
    EXPECT_EQ(r->dedup_suggs(-1), 2);
    EXPECT_EQ(suggs_of(*r), (Suggs{{{"y"}, 90, 2}, {{"x"}, 80, 3}}));
    EXPECT_EQ(r->dedup_suggs(1), -1);
}

std::vector<std::string> split_bar(const std::string& v) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t bar = v.find('|', start);
        parts.push_back(v.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return parts;
        start = bar + 1;
    }
}

std::string model_union(const std::string& k, const std::string& o) {
    if (o.empty()) return k;
    if (k.empty()) return o;
    std::vector<std::string> taken = split_bar(k);
    std::string out = k;
    for (const std::string& p : split_bar(o)) {
        if (std::find(taken.begin(), taken.end(), p) != taken.end()) continue;
        taken.push_back(p);
        out += "|" + p;
    }
    return out;
}

Suggs model_group(const Suggs& in, int field) {
    Suggs out;
    std::map<std::string, size_t> pos;
    for (const Sugg& s : in) {
        auto it = pos.find(s.fields[field]);
        if (it == pos.end()) {
            pos[s.fields[field]] = out.size();
            out.push_back(s);
            continue;
        }
        Sugg& entry = out[it->second];
        Sugg keeper = entry.quality >= s.quality ? entry : s;
        const Sugg& other = entry.quality >= s.quality ? s : entry;
        for (size_t f = 0; f < keeper.fields.size(); f++)
            keeper.fields[f] = model_union(keeper.fields[f], other.fields[f]);
        entry = keeper;
    }
    return out;
}

TEST(DastResultGroupSuggs, MatchesUnionPerStringModel) {
    std::mt19937 rng(9);
    for (int round = 0; round < 80; round++) {
        Suggs suggs = random_suggs(rng, (int)(rng() % 16));
        ResultPtr r = make_result(2, suggs);
        Suggs want = model_group(suggs, 0);
        EXPECT_EQ(r->group_suggs(0), (int)want.size());
        EXPECT_EQ(suggs_of(*r), want);
        EXPECT_EQ(r->get_max_suggs(), (int)want.size());
    }
}

TEST(DastResultGroupSuggs, UnionTable) {
    struct Case {
        Suggs in;
        Suggs out;
    } cases[] = {
        {{{{"x", "a|b"}, 80, 1}, {{"y", "c"}, 70, 2}, {{"x", "b|d"}, 80, 3}},
         {{{"x", "a|b|d"}, 80, 1}, {{"y", "c"}, 70, 2}}},
        // the better newcomer keeps its own parts first and takes the place
        {{{{"x", "a|b"}, 60, 1}, {{"y", "c"}, 70, 2}, {{"x", "b|d"}, 80, 3}},
         {{{"x", "b|d|a"}, 80, 3}, {{"y", "c"}, 70, 2}}},
        // the keeper's own duplicates stay; an empty side adds nothing
        {{{{"x", "a|a"}, 90, 1}, {{"x", ""}, 50, 2}, {{"x", "a|c|c"}, 50, 3}},
         {{{"x", "a|a|c"}, 90, 1}}},
    };
    for (const Case& c : cases) {
        ResultPtr r = make_result(2, c.in);
        EXPECT_EQ(r->group_suggs(-1), (int)c.out.size());
        EXPECT_EQ(suggs_of(*r), c.out);
    }
    ResultPtr r = make_result(2, {});
    EXPECT_EQ(r->group_suggs(0), 0);
    EXPECT_EQ(r->group_suggs(5), -1);
}

// ---------------------------------------------------------------- enlarging

TEST(DastResultAddCands, AppendsEmptyCandidates) {
    Cands two = {{"a", 1, 4, 90}, {"b", 0, 2, 80}};
    ResultPtr r = make_result(2, {}, {two});
    EXPECT_EQ(r->add_cands(0, 2), 2);
    Cands want = two;
    want.push_back({"", 0, 0, 0});
    want.push_back({"", 0, 0, 0});
    EXPECT_EQ(cands_of(*r, 0), want);
    r->set_cur_field(1);
    EXPECT_EQ(r->add_cands(1), 0);
    EXPECT_EQ(cands_of(*r, 1), (Cands{{"", 0, 0, 0}}));
    EXPECT_EQ(r->add_cands(1, 0), 1);
    EXPECT_EQ(r->add_cands(2, 1), -1);
    EXPECT_EQ(r->add_cands(-1, 1), -1);
    EXPECT_EQ(r->add_cands(0, -3), -1);
    EXPECT_EQ(r->get_num_alts(0), 4);
    ResultPtr none = make_result(0, {});
    EXPECT_EQ(none->add_cands(0, 1), -1);
}

TEST(DastResultAddSuggs, InsertsEmptySuggestions) {
    struct Case {
        int num;
        int position;
        std::vector<Large> ids;  // 0: a new suggestion
    } cases[] = {
        {2, -1, {1, 2, 3, 0, 0}},
        {1, 5, {1, 2, 3, 0, 0, 0}},
        {2, 1, {1, 0, 0, 2, 3}},
        {1, 0, {0, 1, 2, 3}},
        {1, 3, {1, 2, 3, 0}},
        {0, 1, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        ResultPtr r = make_result(2, with_qualities({90, 80, 70}));
        EXPECT_EQ(r->add_suggs(c.num, c.position), (int)c.ids.size());
        EXPECT_EQ(r->get_max_suggs(), (int)c.ids.size());
        for (int i = 0; i < r->get_num_suggs(); i++) {
            const DastSuggestion* s = r->get_sugg(i);
            EXPECT_EQ(s->get_record_id(), c.ids[(size_t)i]);
            ASSERT_NE(s->get_rep(), nullptr);
            if (c.ids[(size_t)i] == 0) {
                EXPECT_EQ(s->get_quality(), 0);
                EXPECT_EQ(s->get_rep()->get_num_strings(), 2);
                EXPECT_FALSE(s->get_rep()->has_strings());
                EXPECT_EQ(s->is_raw_strings(), 0);
            }
        }
    }
    ResultPtr r = make_result(1, with_qualities({90}));
    EXPECT_EQ(r->add_suggs(-1, 0), -1);
    EXPECT_EQ(r->get_num_suggs(), 1);
}

TEST(DastResultSumAltHits, UnknownStaysUnknown) {
    struct Case {
        Cands cands;
        int sum;
    } cases[] = {{{}, 0}, {{{"a", 0, 3, 1}, {"b", 0, 4, 1}}, 7}, {{{"a", 0, 5, 1}, {"b", 0, -1, 1}}, -1}};
    for (const Case& c : cases) {
        ResultPtr r = make_result(1, {}, {c.cands});
        EXPECT_EQ(r->sum_alt_hits(-1), c.sum);
        EXPECT_EQ(r->sum_alt_hits(0), c.sum);
        EXPECT_EQ(r->sum_alt_hits(1), -1);
    }
}

// ---------------------------------------------------------------- combining

Cands model_merge_by_quality(const Cands& a, const Cands& b) {
    Cands out;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) out.push_back(a[i].quality >= b[j].quality ? a[i++] : b[j++]);
    while (i < a.size()) out.push_back(a[i++]);
    while (j < b.size()) out.push_back(b[j++]);
    return out;
}

Suggs model_merge_suggs(const Suggs& a, const Suggs& b, bool unique_ids, size_t limit, int threshold) {
    Suggs out;
    std::set<Large> taken;
    size_t i = 0, j = 0;
    while (out.size() < limit && (i < a.size() || j < b.size())) {
        bool mine = j >= b.size() || (i < a.size() && a[i].quality >= b[j].quality);
        const Sugg& s = mine ? a[i] : b[j];
        if (s.quality < threshold) break;
        mine ? i++ : j++;
        if (unique_ids && s.id != 0 && !taken.insert(s.id).second) continue;
        out.push_back(s);
    }
    return out;
}

struct Pair {
    std::vector<Cands> ca, cb;
    Suggs sa, sb;
};

Pair random_pair(std::mt19937& rng) {
    Pair p;
    for (int f = 0; f < 3; f++) {
        p.ca.push_back(random_cands(rng, (int)(rng() % 6)));
        p.cb.push_back(random_cands(rng, (int)(rng() % 6)));
    }
    p.sa = random_suggs(rng, (int)(rng() % 8));
    p.sb = random_suggs(rng, (int)(rng() % 8));
    for (Sugg& s : p.sa) s.fields.push_back("");
    for (Sugg& s : p.sb) s.fields.push_back("");
    return p;
}

TEST(DastResultMerge, MatchesMergeByQualityModel) {
    std::mt19937 rng(13);
    for (int round = 0; round < 80; round++) {
        Pair p = random_pair(rng);
        ResultPtr a = make_result(3, p.sa, p.ca);
        ResultPtr b = make_result(3, p.sb, p.cb);
        b->get_field_status(1)->set_num_records(5);
        a->get_field_status(1)->set_num_records(2);
        EXPECT_EQ(a->merge(b.release()), 0);
        bool sort_again = false;
        std::vector<Cands> want;
        for (int f = 0; f < 3; f++) {
            if (!p.ca[f].empty() && !p.cb[f].empty()) {
                sort_again = true;
                want.push_back(model_join(model_merge_by_quality(p.ca[f], p.cb[f])));
            } else {
                Cands c = p.ca[f];
                c.insert(c.end(), p.cb[f].begin(), p.cb[f].end());
                want.push_back(c);
            }
        }
        Suggs ws = model_merge_suggs(p.sa, p.sb, true, SIZE_MAX, INT_MIN);
        if (sort_again) {
            for (Cands& c : want) model_sort(c, 0);
            model_sort_suggs(ws);
        }
        for (int f = 0; f < 3; f++) EXPECT_EQ(cands_of(*a, f), want[(size_t)f]) << f;
        EXPECT_EQ(suggs_of(*a), ws);
        EXPECT_EQ(a->get_max_suggs(), (int)ws.size());
        EXPECT_EQ(a->get_field_status(1)->num_records(), 7);
    }
}

TEST(DastResultMerge, EqualRecordIdsKeepOne) {
    ResultPtr a = make_result(1, {{{"mine"}, 80, 17}, {{"zero"}, 50, 0}});
    ResultPtr b = make_result(1, {{{"theirs"}, 80, 17}, {{"zero2"}, 40, 0}, {{"hi"}, 90, 17}});
    EXPECT_EQ(a->merge(b.release()), 0);
    // This result's 80 wins the tie and takes id 17; id 0 is never taken.
    EXPECT_EQ(suggs_of(*a), (Suggs{{{"mine"}, 80, 17}, {{"zero"}, 50, 0}, {{"zero2"}, 40, 0}}));
    ResultPtr c = make_result(1, {{{"mine"}, 70, 17}});
    ResultPtr d = make_result(1, {{{"theirs"}, 80, 17}});
    c->merge(d.release());
    EXPECT_EQ(suggs_of(*c), (Suggs{{{"theirs"}, 80, 17}}));
}

TEST(DastResultMerge, OneSidedCandidatesAreNotResorted) {
    ResultPtr a = make_result(1, {}, {});
    a->set_cur_field(-1);
    Cands theirs = {{"b", 0, 1, 10}, {"a", 0, 1, 90}};
    ResultPtr b = make_result(1, {}, {theirs});
    EXPECT_EQ(a->merge(b.release()), 0);
    EXPECT_EQ(cands_of(*a, 0), theirs);
    EXPECT_EQ(a->get_curr_field(), 0);
}

TEST(DastResultConcat, MatchesAppendModel) {
    std::mt19937 rng(17);
    for (int round = 0; round < 60; round++) {
        Pair p = random_pair(rng);
        ResultPtr a = make_result(3, p.sa, p.ca);
        ResultPtr b = make_result(3, p.sb, p.cb);
        EXPECT_EQ(a->concat(b.release()), 0);
        for (int f = 0; f < 3; f++) {
            Cands c = p.ca[(size_t)f];
            c.insert(c.end(), p.cb[(size_t)f].begin(), p.cb[(size_t)f].end());
            EXPECT_EQ(cands_of(*a, f), model_join(c));
        }
        Suggs ws = p.sa;
        ws.insert(ws.end(), p.sb.begin(), p.sb.end());
        EXPECT_EQ(suggs_of(*a), ws);
        EXPECT_EQ(a->get_max_suggs(), (int)ws.size());
    }
}

// The add of candidates: a set by quality then string; the other's equal
// ones fold in (status max, hits summed), this result's own repeats count once.
Cands model_add_cands(const Cands& a, const Cands& b) {
    auto key_less = [](const Cand& x, const Cand& y) {
        return x.quality != y.quality ? x.quality > y.quality : x.rep < y.rep;
    };
    std::vector<Cand> set;
    auto find = [&](const Cand& c) {
        for (Cand& m : set)
            if (m.quality == c.quality && m.rep == c.rep) return &m;
        return (Cand*)nullptr;
    };
    for (const Cand& c : a)
        if (!find(c)) set.push_back(c);
    for (const Cand& c : b) {
        if (Cand* m = find(c)) {
            m->status = std::max(m->status, c.status);
            m->hits = add_hits(m->hits, c.hits);
        } else {
            set.push_back(c);
        }
    }
    std::stable_sort(set.begin(), set.end(), key_less);
    return set;
}

TEST(DastResultAdd, MatchesLimitedSumModel) {
    std::mt19937 rng(19);
    for (int round = 0; round < 80; round++) {
        Pair p = random_pair(rng);
        model_sort_suggs(p.sa);
        model_sort_suggs(p.sb);
        int num_a = (int)(rng() % 10), num_b = (int)(rng() % 10);
        int dist_a = (int)(rng() % 40), dist_b = (int)(rng() % 40);
        ResultPtr a = make_result(3, p.sa, p.ca, dist_a, num_a);
        ResultPtr b = make_result(3, p.sb, p.cb, dist_b, num_b);
        a->set_size_context(10);
        b->set_size_context(5);
        EXPECT_EQ(a->add(b.release()), 0);
        EXPECT_EQ(a->get_size_context(), 15);
        for (int f = 0; f < 3; f++) {
            Cands want = p.cb[(size_t)f].empty() ? p.ca[(size_t)f]
                                                  : p.ca[(size_t)f].empty()
                                                        ? p.cb[(size_t)f]
                                                        : model_add_cands(p.ca[(size_t)f], p.cb[(size_t)f]);
            model_sort(want, 0);
            EXPECT_EQ(cands_of(*a, f), want) << f;
        }
        Suggs ws;
        if (p.sb.empty()) {
            ws = p.sa;
        } else if (p.sa.empty()) {
            ws = p.sb;
        } else {
            size_t limit = (size_t)std::min({num_a, num_b, (int)(p.sa.size() + p.sb.size())});
            int threshold = std::max(p.sa[0].quality, p.sb[0].quality) - std::min(dist_a, dist_b);
            ws = model_merge_suggs(p.sa, p.sb, false, limit, threshold);
        }
        model_sort_suggs(ws);
        EXPECT_EQ(suggs_of(*a), ws);
    }
}

TEST(DastResultAdd, LimitsAndDistances) {
    Suggs many;
    for (int i = 0; i < 8; i++) many.push_back({{"s" + std::to_string(i)}, 200 - 5 * i, (Large)i + 1});
    Suggs more;
    for (int i = 0; i < 8; i++) more.push_back({{"t" + std::to_string(i)}, 199 - 5 * i, (Large)i + 20});
    ResultPtr a = make_result(1, many, {}, 255, 10);
    ResultPtr b = make_result(1, more, {}, 255, 5);
    EXPECT_EQ(a->add(b.release()), 0);
    EXPECT_EQ(a->get_num_suggs(), 5);
    ResultPtr c = make_result(1, many, {}, 20, 100);
    ResultPtr d = make_result(1, more, {}, 30, 100);
    EXPECT_EQ(c->add(d.release()), 0);
    for (int q : qualities_of(*c)) EXPECT_GE(q, 180);
    EXPECT_EQ(c->get_num_suggs(), 9);  // 200..180 and 199..184
    ResultPtr e = make_result(1, {});
    e->set_size_context(-1);
    ResultPtr g = make_result(1, {});
    e->add(g.release());
    EXPECT_EQ(e->get_size_context(), -1);
}

TEST(DastResultCombine, DifferentFieldCountsChangeNothing) {
    for (int op = 0; op < 3; op++) {
        ResultPtr a = make_result(3, {{{"a", "b", "c"}, 80, 1}}, {{{"x", 0, 1, 9}}});
        ResultPtr b = make_result(4, {{{"a", "b", "c", "d"}, 90, 2}}, {{{"y", 0, 1, 9}}});
        int rc = op == 0 ? a->merge(b.get()) : op == 1 ? a->concat(b.get()) : a->add(b.get());
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(suggs_of(*a), (Suggs{{{"a", "b", "c"}, 80, 1}}));
        EXPECT_EQ(suggs_of(*b), (Suggs{{{"a", "b", "c", "d"}, 90, 2}}));
        EXPECT_EQ(cands_of(*a, 0), (Cands{{"x", 0, 1, 9}}));
        EXPECT_EQ(cands_of(*b, 0), (Cands{{"y", 0, 1, 9}}));
        int self = op == 0 ? a->merge(a.get()) : op == 1 ? a->concat(a.get()) : a->add(a.get());
        EXPECT_EQ(self, -1);
        EXPECT_EQ(suggs_of(*a), (Suggs{{{"a", "b", "c"}, 80, 1}}));
    }
}

TEST(DastResultCombine, OperationsMarkTheTimeAnalysis) {
    ResultPtr a = make_result(1, with_qualities({90, 80}), {{{"x", 0, 1, 9}}});
    ResultPtr b = make_result(1, with_qualities({85}), {{{"y", 0, 1, 7}}});
    time_analysis_reset(0);
    time_analysis_switch(1, 0);
    a->cut(1);
    a->merge(b.release());
    ZodMemPoint* head = time_analysis_fetch(0);
    time_analysis_switch(0, 0);
    time_analysis_reset(0);
    std::vector<std::string> marks;
    for (ZodMemPoint* p = head; p; p = p->get_next(0)) {
        const char* m = p->get_comment();
        if (m && strcmp(m, "START") != 0 && strcmp(m, "STOP") != 0) marks.push_back(m);
    }
    if (head) ZodMemPoint::remove(head);
    EXPECT_EQ(marks, (std::vector<std::string>{
                         "CUT_RESULT", "---END---", "MERGE_RESULT", "Merge Status",
                         "Merge Candidates", "Merge Suggestions", "Merge Memory", "RESORT_RESULT",
                         "Sort Suggestions", "Sort Candidates", "---END---", "---END---"}));
}

}  // namespace
