// The form evaluation against a plain per-record scorer of its weights, on
// generated forms, queries and hits; and evaluators on many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/tera_flex_form.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_flex_form_support.h"

using namespace tera_flex_test;

namespace {

constexpr int kEntries = 6;

// Record r's value of the secondary field is entry 1 + r % 5.
Large entry_of(Large r) {
    return 1 + r % 5;
}

// One generated evaluation: a form, a query graph with field hits, and the
// cache of the secondary field (when it has one).
struct Case {
    TeraFlexConfig cfg;
    std::unique_ptr<QueryGraph> q;
    std::unique_ptr<TeraFlexCache> cache;
    int numParts = 0;
    int numRecords = 0;
    int secondary = -1;  // the secondary field, -1 for none
    std::set<Large> emptyRecords;
    std::map<Large, int> completion;

    Case(unsigned seed, int max_records, int max_edges) {
        std::mt19937 rng(seed);
        auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const int fields = pick(1, 4);
        cfg.set_num_fields(fields);
        for (int f = 0; f < fields; ++f) {
            cfg.set_field_weight(f, pick(1, 100));
            cfg.set_field_mandatory(f, pick(0, 9) < 3);
            cfg.set_field_additive(f, pick(0, 9) < 3);
            cfg.set_query_mandatory(f, pick(0, 9) < 3);
        }
        if (fields > 1 && pick(0, 1)) {
            secondary = fields - 1;
            cfg.set_field_secondary(secondary, true);
        }
        cfg.set_no_dedup(pick(0, 3) == 0);
        cfg.set_completion(pick(0, 9) < 3);
        cfg.set_def_weight(pick(1, 20));
        cfg.set_min_qual(pick(1, 60));
        static const char* const models[] = {"MEAN", "LONG", "SHORT", "QUERY", "MAXIMUM"};
        cfg.set_eval_model(models[pick(0, 4)]);

        numParts = pick(1, 6);
        std::vector<std::string> words;
        for (int p = 0; p < numParts; ++p)
            words.push_back(std::string(static_cast<size_t>(pick(1, 5)), static_cast<char>('a' + pick(0, 25))));
        q.reset(new QueryGraph(words));
        numRecords = pick(1, max_records);

        static const char* const reps[] = {"a", "b", "c|x", "c|y", "", nullptr};
        const int edges = pick(0, max_edges);
        for (int k = 0; k < edges; ++k) {
            int from = pick(0, numParts - 1);
            int to = from + pick(1, std::min(3, numParts - from));
            int field = pick(0, fields - 1);
            int groups = pick(1, 2);
            for (int g = 0; g < groups; ++g) {
                int quality = pick(0, 9) == 0 ? 0 : pick(1, 255);
                int cands = pick(1, 3);
                for (int c = 0; c < cands; ++c) {
                    if (field != secondary && pick(0, 19) == 0) {
                        TeraResult* r = q->edge_result(from, to, field);
                        r->add(quality, pick(0, 1) ? TeraCand::create_null_cand("n") : TeraCand::create_frequent_cand("f"));
                        continue;
                    }
                    std::set<Large> ids;
                    int n = field == secondary ? pick(1, 2) : pick(1, 4);
                    for (int i = 0; i < n; ++i)
                        ids.insert(field == secondary ? static_cast<Large>(pick(1, kEntries - 1))
                                                      : static_cast<Large>(pick(1, numRecords)));
                    q->hit(from, to, field, quality, std::vector<Large>(ids.begin(), ids.end()), reps[pick(0, 5)]);
                }
            }
        }
        for (int r = 1; r <= numRecords; ++r) {
            if (pick(0, 4) == 0)
                emptyRecords.insert(static_cast<Large>(r));
            completion[static_cast<Large>(r)] = pick(-1, 255);
        }
        if (secondary >= 0 && pick(0, 4) > 0) {
            std::set<Large> empty = emptyRecords;
            cache.reset(new TeraFlexCache([empty](Large r) { return empty.count(r) > 0; }));
            cache->init(kEntries, entry_of);
            std::map<Large, int> done = completion;
            if (pick(0, 1))
                cache->set_completion_hook([done](Large r) {
                    auto it = done.find(r);
                    return it == done.end() ? -1 : it->second;
                });
            EXPECT_EQ(cache->cache_graph(q->graph.get(), secondary), 0);
        }
    }

    std::vector<Scored> evaluate() const {
        TeraFlexForm form(&cfg);
        form.init(q->graph.get(), 0);
        if (cache)
            form.add_cache(cache.get(), secondary);
        std::unique_ptr<TeraResult> res(new TeraResult("query", 1, 1000000, 255, nullptr));
        form.evaluate(res.get(), record_name);
        return scored_of(res.get());
    }
};

// ---------------------------------------------------------------- reference

struct RefHit {
    int field, first, parts;
    long long weight, full;
    std::string dupKey;  // empty: never a duplicate
    int uid;
    std::vector<Large> ids;

    long long share(long long w, int part) const { return part == first ? w / parts + w % parts : w / parts; }
};

std::string dup_string(int field, const char* rep) {
    std::string s = std::to_string(field / 10) + std::to_string(field % 10) + " ";
    const char* shown = TeraCand::shown(rep);
    return s + std::string(shown, std::strcspn(shown, "|"));
}

// Scores every record by the form's weights, record by record: the best hit
// of each part in hit order, at most one hit per duplicate group, then the
// estimate, the cached hits of the secondary field and the penalties.
std::vector<Scored> reference(const Case& c) {
    const TeraFlexConfig& cfg = c.cfg;
    const TeraScanGraph* g = c.q->graph.get();
    const int P = c.numParts;
    const int F = cfg.get_num_fields();
    TeraEval::Eval* eval = TeraEval::fine_model_func(TeraEval::get_model_func(cfg.get_eval_model(), 0));
    auto clamp = [eval](long long q, long long m, long long e) {
        int s = eval(static_cast<int>(static_cast<Large>(q)), static_cast<int>(static_cast<Large>(m)),
                     static_cast<int>(static_cast<Large>(e)));
        return std::max(0, std::min(255, s));
    };
    const bool reeval = c.cache != nullptr;

    // Strings of additive fields seen twice or more form duplicate groups.
    std::map<std::string, int> seen;
    for (int n = 0; n < g->get_num_nodes(); ++n)
        for (const TeraScanGraph::Edge* e = g->get_node(n)->get_first_edge(); e; e = e->get_next())
            if (e->get_origin() >= 0 && e->get_origin() < F && cfg.get_field_additive(e->get_origin()))
                for (const TeraCandGroup* gr = e->get_result()->candGroups; gr; gr = gr->nextGroup)
                    for (const TeraCand* cd = gr->candList; cd; cd = cd->nextCand)
                        ++seen[dup_string(e->get_origin(), cd->repString)];

    std::vector<RefHit> hits;
    std::vector<long long> pot(P, 0);
    int uid = 0;
    for (int s = 0; s < P; ++s)
        for (const TeraScanGraph::Edge* e = g->get_node(s)->get_first_edge(); e; e = e->get_next()) {
            int f = e->get_origin();
            long long w = cfg.get_field_weight(f);
            for (const TeraCandGroup* gr = e->get_result()->candGroups; gr; gr = gr->nextGroup)
                for (const TeraCand* cd = gr->candList; cd; cd = cd->nextCand) {
                    if (f == c.secondary) {
                        for (int p = s; reeval && p < e->get_target(); ++p)
                            pot[p] = std::max(pot[p], gr->candValue * w);
                        continue;
                    }
                    const Large* ids = nullptr;
                    int n = cd->has_values() ? cd->get(&ids) : 0;
                    if (n == 0 || (n == 1 && ids[0] == TeraCand::INVALID_ID))
                        continue;
                    RefHit h{f, s, e->get_target() - s, gr->candValue * w, 255 * w, "", uid++,
                             std::vector<Large>(ids, ids + n)};
                    if (!cfg.get_no_dedup()) {
                        if (!cfg.get_field_additive(f))
                            h.dupKey = "f" + std::to_string(f);
                        else if (seen[dup_string(f, cd->repString)] > 1)
                            h.dupKey = "s" + dup_string(f, cd->repString);
                    }
                    hits.push_back(h);
                }
        }
    std::sort(hits.begin(), hits.end(), [](const RefHit& a, const RefHit& b) {
        if (a.weight != b.weight)
            return a.weight > b.weight;
        if (a.parts != b.parts)
            return a.parts > b.parts;
        if (a.first != b.first)
            return a.first < b.first;
        if (a.field != b.field)
            return a.field < b.field;
        return a.uid < b.uid;
    });

    std::vector<long long> def(P);
    for (int p = 0; p < P; ++p) {
        int chars = static_cast<int>(c.q->graph->get_node(p + 1)->get_char_position() -
                                     c.q->graph->get_node(p)->get_char_position()) - (p + 1 < P ? 1 : 0);
        def[p] = 255LL * chars * cfg.get_def_weight();
    }
    auto missing = [&](int f) { return cfg.get_field_mandatory(f) ? 255LL * cfg.get_field_weight(f) : 0LL; };

    std::vector<Scored> out;
    for (Large r = 1; r <= static_cast<Large>(c.numRecords); ++r) {
        std::vector<RefHit> slot(P);
        std::vector<bool> taken(P, false);
        std::set<std::string> groups;
        bool any = false;
        for (const RefHit& h : hits) {
            if (!std::binary_search(h.ids.begin(), h.ids.end(), r))
                continue;
            any = true;
            if (!h.dupKey.empty() && !groups.insert(h.dupKey).second)
                continue;
            for (int p = h.first; p < h.first + h.parts; ++p)
                if (!taken[p]) {
                    taken[p] = true;
                    slot[p] = h;
                }
        }
        if (!any)
            continue;
        long long Q = 0, M = 0, E = 0;
        std::set<int> hitFields;
        for (int p = 0; p < P; ++p) {
            if (!taken[p]) {
                if (pot[p] == 0)
                    Q += def[p];
                continue;
            }
            Q += slot[p].share(slot[p].full, p);
            E += slot[p].share(slot[p].full, p);
            M += slot[p].share(slot[p].weight, p);
            hitFields.insert(slot[p].field);
        }
        for (int f = 0; f < F; ++f)
            if (!(reeval && f == c.secondary) && !hitFields.count(f))
                E += missing(f);
        if (static_cast<Large>(M) == 0)
            continue;

        // The estimate: what the secondary field could still add.
        long long potential = 0, q = Q, m = M, e = E;
        for (int p = 0; p < P; ++p) {
            if (pot[p] <= 0)
                continue;
            if (taken[p]) {
                if (pot[p] > slot[p].weight) {
                    potential += pot[p] - slot[p].weight;
                    m += pot[p] - slot[p].weight;
                }
            } else {
                potential += pot[p];
                q += pot[p];
                m += pot[p];
                e += pot[p];
            }
        }
        int quality = clamp(q, m, e);
        if (quality < cfg.get_min_qual())
            continue;
        if (reeval && !hitFields.count(c.secondary))
            potential += missing(c.secondary);

        if (reeval && potential > 0) {
            const int f = c.secondary;
            const long long w = cfg.get_field_weight(f);
            for (const CacheEntry* ce = c.cache->get_cached_entries(r); ce; ce = ce->nextEntry) {
                int first = ce->hitPosition, len = ce->hitLength;
                if (len < 1 || first + len > P)
                    continue;
                bool ok = true;
                for (int p = first; p < first + len; ++p)
                    if (taken[p] && w * ce->hitQuality < slot[p].weight)
                        ok = false;
                if (!ok)
                    continue;
                RefHit h{f, first, len, w * ce->hitQuality, 255 * w, "", -1, {}};
                for (int p = first; p < first + len; ++p) {
                    if (taken[p]) {
                        Q -= slot[p].share(slot[p].full, p);
                        E -= slot[p].share(slot[p].full, p);
                        M -= slot[p].share(slot[p].weight, p);
                    }
                    taken[p] = true;
                    slot[p] = h;
                }
                Q += 255 * w;
                E += 255 * w;
                M += w * ce->hitQuality;
                hitFields.insert(f);
            }
            if (c.cache->is_empty(r))
                hitFields.insert(f);
            if (cfg.do_completion() && taken[P - 1] && !hitFields.count(f)) {
                int done = c.cache->get_complete_quality(r);
                if (done >= 0) {
                    Q += 255 * w;
                    E += 255 * w;
                    M += w * done;
                    hitFields.insert(f);
                }
            }
            for (int p = 0; p < P; ++p)
                if (pot[p] > 0 && !taken[p])
                    Q += def[p];
            if (!hitFields.count(f)) {
                E += missing(f);
                if (cfg.get_query_mandatory(f))
                    Q += missing(f);
            }
            quality = clamp(Q, M, E);
        }
        if (quality >= 1)
            out.push_back({r, quality, record_name(r)});
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(TeraFlexFormCompare, EvaluateEqualsPerRecordScorer) {
    int with_results = 0, with_cache = 0;
    for (unsigned seed = 1; seed <= 4000; ++seed) {
        Case c(seed, 15, 10);
        std::vector<Scored> want = reference(c);
        ASSERT_EQ(c.evaluate(), want) << "seed " << seed;
        with_results += !want.empty();
        with_cache += c.cache && !want.empty();
    }
    EXPECT_GT(with_results, 2000);
    EXPECT_GT(with_cache, 500);
}

// ---------------------------------------------------------------- threads

namespace {

std::vector<SpanHit> detect_once(const Case& c) {
    // Detection writes its graph: each run takes a fresh copy of the hits.
    TeraScanGraph copy(c.q->graph.get(), true);
    copy.origQuery = c.q->text.c_str();
    for (int n = 0; n < c.q->graph->get_num_nodes(); ++n)
        for (const TeraScanGraph::Edge* e = c.q->graph->get_node(n)->get_first_edge(); e; e = e->get_next()) {
            TeraResult* r = new TeraResult("q", 0, 1000000, 255, nullptr);
            for (const TeraCandGroup* gr = e->get_result()->candGroups; gr; gr = gr->nextGroup)
                for (const TeraCand* cd = gr->candList; cd; cd = cd->nextCand)
                    r->add(gr->candValue, new TeraCand(*cd));
            copy.get_node(n)->add(new TeraScanGraph::Edge(e->get_target(), r, e->get_origin(), 0, 0));
        }
    TeraFlexForm form(&c.cfg);
    form.init(&copy, 0);
    if (c.cache)
        form.add_cache(c.cache.get(), c.secondary);
    form.detect(&copy, record_name);
    return span_hits_of(&copy);
}

}  // namespace

TEST(TeraFlexFormThreads, EightThreadsEqualOne) {
    std::vector<std::unique_ptr<Case>> cases;
    for (unsigned seed = 7; cases.size() < 6; ++seed) {
        auto c = std::make_unique<Case>(seed, 3000, 40);
        if (c->cache)
            cases.push_back(std::move(c));
    }
    std::vector<std::vector<Scored>> want;
    std::vector<std::vector<SpanHit>> want_spans;
    for (const auto& c : cases) {
        want.push_back(c->evaluate());
        want_spans.push_back(detect_once(*c));
    }
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (size_t i = 0; i < cases.size(); ++i) {
                    mismatches[t] += cases[i]->evaluate() != want[i];
                    mismatches[t] += detect_once(*cases[i]) != want_spans[i];
                }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}
