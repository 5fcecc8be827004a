// Plain per-record reference of the multi-word interval evaluation, for the
// comparative tests of the evaluator and of the recall.
//
// It reads the scan graph the recall handed to the evaluator (edges holding
// record-list candidates) and scores every record on its own: per query word
// the best candidate quality hitting the record above the word's base value,
// alias length corrections, and shared word strings handed out first come,
// first served in the evaluator's iterator order; then f(Q, M', L x 255) with
// the 254 rule. No interval, bound or heap is involved, so the evaluator must
// give exactly these records and qualities.
//
// Test code only: one thread, nothing kept between calls.
#ifndef TERA_MULTI_REFERENCE_H
#define TERA_MULTI_REFERENCE_H

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/tera_get_string.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_multi_recall.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

namespace multi_reference {

struct Input {
    TeraScanGraph* graph = nullptr;       // after the record-list conversion
    MultiQuery* query = nullptr;          // weights and score function
    std::function<int(Large)> length;     // token length of a record number
    Large numRecords = 0;                 // main plus visible added records
    GetString fetch;                      // record text with its leading separator
    bool reeval = false;                  // REEVALUATE
    DupRemoval* dup = nullptr;            // shared strings, or null
    int minQual = 0;                      // the result's minimum value
    bool correctEntryLength = false;      // "WORDS_CORRECT_ENTRY_LENGTH"
};

// One (candidate, query word) pair, as the evaluator makes its iterators.
struct Hit {
    const Large* list;
    int n;
    int part;
    uint64_t flag;
    long long contrib;
    int bias;
    int dupNumber;  // 0: not shared
    int seq;

    bool holds(Large r) const {
        if (n <= 0 || list == nullptr)
            return false;
        if (list[0] != 0)
            return std::binary_search(list, list + n, r);
        for (int k = 1; k + 1 < n; k += 2)
            if (list[k] <= r && r < list[k + 1])
                return true;
        return false;
    }
    // An interval list without shared string entered this range before r.
    bool entered_before(Large r) const {
        if (dupNumber != 0 || n <= 0 || list[0] != 0)
            return false;
        for (int k = 1; k + 1 < n; k += 2)
            if (list[k] < r && r < list[k + 1])
                return true;
        return false;
    }
};

inline int parts_of(const Input& in) {
    return std::clamp(in.graph->get_num_nodes() - 1, 0, 64);
}

inline std::vector<int> base_values(const Input& in) {
    int parts = parts_of(in);
    std::vector<int> base(64, 0);
    for (int i = 0; i < parts; ++i) {
        for (auto* e = in.graph->get_node(i)->get_first_edge(); e; e = e->get_next()) {
            TeraResult* res = e->get_result();
            int t = e->get_target();
            if (!res || !res->get_first_group() || t > parts)
                continue;
            for (int j = i; j < t; ++j)
                if (in.reeval)
                    base[j] = std::max(base[j], res->next_value() - 20);
            for (auto* g = res->get_first_group(); g; g = g->nextGroup)
                for (auto* c = g->candList; c; c = c->nextCand)
                    if (c->is_frequent())
                        for (int j = i; j < t; ++j)
                            base[j] = std::max(base[j], (int)g->candValue);
        }
    }
    return base;
}

inline std::vector<Hit> hits_of(const Input& in, const std::vector<int>& base) {
    std::vector<Hit> hits;
    int parts = parts_of(in);
    const int* w = in.query->wordWeight;
    int seq = 0;
    for (int i = 0; i < parts; ++i) {
        for (auto* e = in.graph->get_node(i)->get_first_edge(); e; e = e->get_next()) {
            int t = e->get_target();
            if (!e->get_result() || t > parts)
                continue;
            for (auto* g = e->get_result()->get_first_group(); g; g = g->nextGroup) {
                int q = g->candValue;
                for (auto* c = g->candList; c; c = c->nextCand) {
                    const Large* ids = nullptr;
                    int n = c->get(&ids);
                    if (n == 0 || ids == nullptr)
                        continue;
                    std::string s = c->get_string() ? c->get_string() : "";
                    size_t bar = s.find('|');
                    bool alias = in.correctEntryLength || bar != std::string::npos;
                    std::vector<long long> share(t - i, 0);
                    std::string word = s;
                    uint64_t extra = 0;
                    if (alias) {
                        word = s.substr(0, bar);
                        int total = 0;
                        for (int j = i; j < t; ++j)
                            total += w[j];
                        int d = in.correctEntryLength ? total - c->mappedLen
                                : bar == std::string::npos ? 0
                                                           : (int)(s.size() - bar - 1) - (int)bar;
                        if (t - i == 1 || d == 0 || total == 0) {
                            share[0] = d;
                        } else {
                            // Proportional shares; the rest to the first heaviest word.
                            long long given = 0;
                            int heavy = i;
                            for (int j = i; j < t; ++j) {
                                share[j - i] = (long long)d * w[j] / total;
                                given += share[j - i];
                                if (w[j] > w[heavy])
                                    heavy = j;
                            }
                            share[heavy - i] += d - given;
                        }
                    }
                    int dup = in.dup ? in.dup->get_number(word.c_str()) : 0;
                    if (alias && dup > 0)
                        for (int j = i; j < t; ++j)
                            extra |= uint64_t{1} << j;
                    for (int j = i; j < t; ++j) {
                        if (base[j] >= q)
                            continue;
                        long long contrib = (long long)(q - base[j]) * w[j] * 4096 + share[j - i];
                        hits.push_back(Hit{ids, n, j, (uint64_t{1} << j) | extra, contrib, q, dup, seq++});
                    }
                }
            }
        }
    }
    return hits;
}

// Models whose 255 needs equal lengths as well as a full match.
inline bool needs_equal_length(TeraEval::Model m) {
    return m >= TeraEval::UNION && m <= TeraEval::REDUNDANT;
}

// Every record that reaches minQual, with its quality.
inline std::map<Large, int> score(const Input& in) {
    std::map<Large, int> out;
    int parts = parts_of(in);
    std::vector<int> base = base_values(in);
    std::vector<Hit> hits = hits_of(in, base);
    const int* w = in.query->wordWeight;
    long long base_weight = 0;
    for (int i = 0; i < parts; ++i)
        base_weight += (long long)base[i] * w[i] * 4096;
    int total = in.query->totalWeight;
    ZodAttach scratch;
    for (Large r = 1; r < in.numRecords; ++r) {
        std::vector<std::vector<long long>> stack(parts);
        std::vector<const Hit*> entering;
        for (const Hit& h : hits) {
            if (!h.holds(r))
                continue;
            if (h.entered_before(r))
                stack[h.part].push_back(h.contrib);
            else
                entering.push_back(&h);
        }
        std::sort(entering.begin(), entering.end(), [](const Hit* a, const Hit* b) {
            return std::make_tuple(-a->bias, -a->contrib, a->part, a->seq) <
                   std::make_tuple(-b->bias, -b->contrib, b->part, b->seq);
        });
        std::map<int, uint64_t> masks;
        auto top = [&](int p) { return *std::max_element(stack[p].begin(), stack[p].end()); };
        for (const Hit* h : entering) {
            if (h->dupNumber == 0) {
                stack[h->part].push_back(h->contrib);
                continue;
            }
            uint64_t& mask = masks[h->dupNumber];
            if ((mask == 0 || mask == h->flag) && (stack[h->part].empty() || top(h->part) < h->contrib)) {
                mask = h->flag;
                stack[h->part].push_back(h->contrib);
            }
        }
        long long weight = base_weight;
        uint64_t flag = 0;
        for (int p = 0; p < parts; ++p) {
            if (stack[p].empty())
                continue;
            flag |= uint64_t{1} << p;
            weight += top(p);
        }
        if (flag == 0)
            continue;
        int m = (int)((weight + 2047) >> 12);
        int corr = (int)(((weight + 2047) & 4095) - 2047);
        int len = in.length(r);
        int l = len + corr;
        if (l <= 0)
            l = -corr / 2;
        scratch.release();
        const char* text = in.fetch(r, &scratch);
        if (text == nullptr)
            continue;
        if (in.reeval) {
            for (int p = 0; p < parts; ++p) {
                if (flag & (uint64_t{1} << p))
                    continue;
                if (w[p] <= 0)
                    m -= w[p] * base[p];
                else
                    m += in.query->match_single(p, text, base[p], len);
            }
        }
        int qual = in.query->evalFunc(total * 255, m, l * 255);
        if (qual > 255)
            qual = 254;
        else if (qual == 255 && l != total && needs_equal_length(in.query->evalModel))
            qual = 254;
        if (qual >= in.minQual)
            out[r] = qual;
    }
    return out;
}

// The records and qualities of a result of unresolved record candidates.
inline std::map<Large, int> result_records(TeraResult* res) {
    std::map<Large, int> out;
    for (auto* g = res->get_first_group(); g; g = g->nextGroup)
        for (auto* c = g->candList; c; c = c->nextCand)
            out[(Large)c->single_entry()] = std::max(out[(Large)c->single_entry()], (int)g->candValue);
    return out;
}

}  // namespace multi_reference

#endif
