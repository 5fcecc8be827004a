// TeraInstEdit: error-tolerant recall and scan. The entries are stored as
// plain token strings grouped by length, so the 64-entry blocks that the
// bit-parallel kernels compare at once are assembled at query time from the
// length index, one length after the other, into bit-sliced counters.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_edit_reeval.h"
#include "kernel/tera/tera_filter.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

namespace {

bool has_reserved_token(const Token* s) {
    for (; *s; ++s)
        if (*s >= TeraToken::WILDCARD)
            return true;
    return false;
}

// Counter width for counts up to `max_add`; doubled counts in half mode.
int counter_bits(int max_add, bool half) { return TeraProc::count_levels(max_add, half ? 1 : 0); }

// A copy of `n` item numbers followed by FM_NONE up to a whole block of 64.
const Large* padded(const Large* items, Large n, ZodAttach* at) {
    const Large whole = (n + 63) / 64 * 64;
    Large* out = static_cast<Large*>(at->alloc(static_cast<size_t>(whole > 0 ? whole : 1) * sizeof(Large)));
    if (n > 0)
        std::memcpy(out, items, static_cast<size_t>(n) * sizeof(Large));
    for (Large i = n; i < whole; ++i)
        out[i] = FM_NONE;
    return out;
}

}  // namespace

// ---------------------------------------------------------------- recall

int TeraInstEdit::recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options,
                         int orig_weight, ZodReporter* rep) const {
    TimerScope ts("INST_EDIT_RECALL", 1);
    if (result == nullptr)
        return -1;
    const char* text = result->queryString != nullptr ? result->queryString : "";
    const bool no_glob = (options & TeraEval::NO_GLOB) != 0;
    const int query_len = mapConfig.alt_len(text, no_glob);
    if (query_len < 0)
        return ZOD_ERROR("query_len", query_len, -1);
    if (query_len == 0 || get_num_items() == 0)
        return 0;
    const Token* query = mapConfig.convert(text, no_glob, result);
    if (query == nullptr || *query == 0)
        return 0;
    if (mode == TeraEval::EXACT || mode == TeraEval::WILDCARD)
        mode = has_reserved_token(query) ? TeraEval::WILDCARD : TeraEval::EXACT;
    result->add_query(new TeraStandardQuery(text, mode, model, &mapConfig, options & TeraEval::COMMON_OPT), 0);

    if (mode == TeraEval::EXACT)
        return exact(result, options);
    if (mode == TeraEval::WILDCARD)
        return wildcard(result, query, options);
    if (query_len == 1) {
        if (mode == TeraEval::PREFIX || mode == TeraEval::FRONT)
            result->cut(254);
        return wildcard(result, query, options);
    }
    if (full_eval(result, mode, model, options, orig_weight, rep) < 0)
        return ZOD_ERROR("full_eval(result, mode, model, options, orig_weight, rep)", -1, -1);
    if (!(options & TeraEval::DONT_RESOLVE))
        resolve(result);
    return 0;
}

int TeraInstEdit::wildcard(TeraResult* result, const Token* query, int options) const {
    if (result == nullptr || query == nullptr)
        return -1;
    const int positions = TeraToken::alt_len(query);
    if (positions < 0)
        return ZOD_ERROR("TeraToken::alt_len(query)", positions, -1);
    const int stars = strcount(reinterpret_cast<const char*>(query), TeraToken::WILDSEQUENCE);
    const int shortest = positions - stars;
    if (shortest <= 0)
        return 0;
    if (result->singleQuery == nullptr)
        return ZOD_ERROR("tera_query", -1, -1);
    const Large max_len = get_max_length();
    for (Large len = static_cast<Large>(shortest); len <= max_len; ++len) {
        ZodAttach lat;
        const Large* items = nullptr;
        const Large n = length_items(len, &items, &lat);
        for (Large i = 0; i < n; ++i) {
            const Token* tokens = get_tokens(items[i], &lat);
            if (tokens == nullptr)
                continue;
            const char* entry = mapConfig.convert_reverse(tokens, &lat);
            const int quality = result->singleQuery->compare(entry);
            if (quality < 0 || !result->accept(quality))
                continue;
            const size_t bytes = std::strlen(entry) + 1;
            char* copy = static_cast<char*>(result->alloc(bytes));
            std::memcpy(copy, entry, bytes);
            result->add(quality, TeraCand::for_entry(items[i] + itemOffset, copy));
        }
    }
    if (!(options & TeraEval::DONT_RESOLVE))
        resolve(result);
    return 0;
}

int TeraInstEdit::full_eval(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options,
                            int orig_weight, ZodReporter* rep) const {
    TeraEval::Eval* eval = TeraEval::get_model_func(model, 0);
    if (eval == nullptr)
        return ZOD_ERROR("(void *)model_func", -1, -1);
    const char* text = result->queryString != nullptr ? result->queryString : "";
    const bool no_glob = (options & TeraEval::NO_GLOB) != 0;
    const int query_len = mapConfig.alt_len(text, no_glob);
    if (query_len <= 0)
        return 0;
    const int min_value = std::max(result->minValue, 128);
    // Lengths are int-sized from here on: a longer bound is a damaged map.
    int max_len = static_cast<int>(std::min<Large>(get_max_length(), 0x7FFFFFFF));
    int min_len = 1;
    if (mode == TeraEval::BIPOS || mode == TeraEval::SUBSET || mode == TeraEval::SUPERSET) {
        // These counts are not bounded by the shorter length (a neighbour
        // count reaches one past the entry's, a subset count the query's):
        // narrow by what each length can reach, as the static recall does.
        auto reach = [&](int c) {
            const int best = mode == TeraEval::BIPOS    ? std::min(query_len, c + 1)
                             : mode == TeraEval::SUBSET ? query_len
                                                        : c;
            return eval(query_len, best, c) >= min_value;
        };
        while (max_len > 0 && !reach(max_len))
            --max_len;
        while (min_len < max_len && !reach(min_len))
            ++min_len;
    } else {
        while (max_len > 0 && eval(query_len, std::min(max_len, query_len), max_len) < min_value)
            --max_len;
        if (max_len >= 2)
            while (min_len < max_len && eval(query_len, min_len, min_len) < min_value)
                ++min_len;
    }
    if (max_len < 1)
        return 0;

    EditTableau* kernel = nullptr;
    if (select_edit_tableau(mode, options, &kernel) < 0)
        return -1;
    const Token* query = mapConfig.convert(text, no_glob, result);
    if (query == nullptr)
        return -1;

    ZodAttach lat;
    // The visible items per length; they size the counters, so a damaged
    // map cannot make them larger than the lists it really holds.
    const Large** len_infos = static_cast<const Large**>(lat.calloc((max_len + 1) * sizeof(Large*)));
    Large* len_count = static_cast<Large*>(lat.calloc((max_len + 1) * sizeof(Large)));
    int* len_sum = static_cast<int*>(lat.calloc((max_len + 1) * sizeof(int)));
    if (len_infos == nullptr || len_count == nullptr || len_sum == nullptr)
        return ZOD_ERROR("lat.calloc(len_infos, max_len + 1)", -1, -1);
    VUint sections = 0;
    for (int n = min_len; n <= max_len; ++n) {
        len_count[n] = length_items(static_cast<Large>(n), &len_infos[n], &lat);
        sections += (len_count[n] + 63) / 64;
        len_infos[n] = padded(len_infos[n], len_count[n], &lat);
    }
    if (sections == 0)
        return 0;
    if (sections * 64 > 0x7FFFFFFF)
        return ZOD_ERROR("sections * 64", -1, -1);

    // The bisequence kernel counts a full hit twice: its counters are read
    // in half mode, as the static recall reads them.
    const bool half = mode == TeraEval::BISEQ;
    TeraProc proc(counter_bits(std::max(query_len, max_len), half), static_cast<int>(sections * 64));
    if (proc.set(-1) < 0)
        return -1;
    EditReeval reeval(kernel, max_len, query, query_len, 0);
    const Token** block = static_cast<const Token**>(lat.calloc(64 * sizeof(Token*)));
    int section = 0;
    for (int n = 1; n <= max_len; ++n) {
        len_sum[n] = len_sum[n - 1];
        if (n < min_len || len_count[n] == 0)
            continue;
        len_sum[n] += static_cast<int>((len_count[n] + 63) / 64 * 64);
        for (Large first = 0; first < len_count[n]; first += 64) {
            ZodAttach bat;
            const int size = static_cast<int>(std::min<Large>(64, len_count[n] - first));
            for (int j = 0; j < size; ++j)
                block[j] = get_tokens(len_infos[n][first + j], &bat);
            reeval.clean(n);
            if (reeval.add_token_block(block, size) < 0)
                return ZOD_ERROR("reeval.add_token_block(block, size)", -1, -1);
            reeval.finish_section();
            reeval.process(0, n, query_len, &proc, section++);
        }
    }
    proc.reduce(64 * section);
    if (proc.get_cands(0, max_len, len_sum, query_len, eval, half ? 1 : 0, result, 0) < 0)
        return ZOD_ERROR("proc.get_cands(0, max_len, len_sum, query_len, TeraEval::get_model_func(model), 0, result)",
                         -1, -1);
    map_len_result(result, max_len, len_sum, len_infos);
    add_strings(result);
    if (phoneEdit != nullptr && phoneCoding != nullptr && orig_weight < 100)
        return add_phonetics(result, mode, model, options, orig_weight, rep);
    return 0;
}

int TeraInstEdit::add_phonetics(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options,
                                int orig_weight, ZodReporter* rep) const {
    TimerScope ts("ADD_INST_PHONETICS", 1);
    const char* text = result->queryString != nullptr ? result->queryString : "";
    char* code = const_cast<TeraTransform*>(phoneCoding)->code(text, result);
    if (code != nullptr)
        strcut(code, '|');
    TeraResult phone(code != nullptr ? code : "", result);
    phoneEdit->recall(&phone, mode, model, options | TeraEval::DONT_RESOLVE, orig_weight, rep);
    resolve_phone(&phone);
    result->add_phonetic(&phone, orig_weight,
                         [this](unsigned int item_id, ZodAttach* at) { return get_entry(item_id, at); });
    result->add_query(new TeraMixQuery(result->singleQuery, phone.singleQuery, orig_weight, phoneCoding), 1);
    return 0;
}

void TeraInstEdit::resolve_phone(TeraResult* phone) const {
    if (phone->is_resolved())
        return;
    const Large visible = get_num_items();
    phone->resolve(
        [this, phone, visible](Large entry, const Large** ids) -> int {
            const Large* all = nullptr;
            const Large n = phoneEdit->hitList.get_forward(entry, &all, phone, nullptr);
            if (n == FM_NONE || all == nullptr) {
                *ids = nullptr;
                return 0;
            }
            // The array belongs to the result: filtered in place.
            Large* kept = const_cast<Large*>(all);
            int k = 0;
            for (Large i = 0; i < n; ++i)
                if (all[i] >= itemOffset && all[i] - itemOffset < visible)
                    kept[k++] = all[i];
            *ids = kept;
            return k;
        },
        nullptr);
    phone->set_resolved();
}

// ---------------------------------------------------------------- mapping

int TeraInstEdit::map_len_result(TeraResult* result, int max_len, const int* len_sum,
                                 const Large* const* len_infos) const {
    // Position p of length n: len_sum[n - 1] <= p < len_sum[n]. Positions
    // that pad a length to whole blocks hold FM_NONE in len_infos.
    auto item_of = [&](VInt p) -> Large {
        int n = max_len;
        while (n > 1 && len_sum[n - 1] > p)
            --n;
        if (n < 1 || p >= len_sum[n] || len_infos[n] == nullptr)
            return FM_NONE;
        const Large number = len_infos[n][p - len_sum[n - 1]];
        return number == FM_NONE ? FM_NONE : number + itemOffset;
    };
    bool stray = false;
    for (TeraCandGroup* g = result->candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            const VInt p = c->single_entry();
            if (p < 0)
                continue;
            set_item(c, item_of(p));
            stray = stray || c->single_entry() == static_cast<VInt>(FM_NONE);
        }
    if (stray)
        drop_strays(result);
    return 0;
}

void TeraInstEdit::drop_strays(TeraResult* result) {
    // A padding position reached the threshold: it stands for no entry.
    TeraCandGroup* groups = result->detach_group_list();
    for (TeraCandGroup* g = groups; g != nullptr;) {
        TeraCandGroup* next = g->nextGroup;
        const int value = g->candValue;
        for (TeraCand* c = g->detach_cand_list(); c != nullptr;) {
            TeraCand* after = c->nextCand;
            c->nextCand = nullptr;
            if (c->single_entry() == static_cast<VInt>(FM_NONE))
                delete c;
            else
                result->add(value, c);
            c = after;
        }
        delete g;
        g = next;
    }
}

void TeraInstEdit::set_item(TeraCand* cand, Large item_id) {
    cand->infoArray = nullptr;
    if (item_id <= 0x7FFFFFFFu) {
        cand->entryNumber = static_cast<int>(item_id);
    } else {
        cand->entryNumber = -1;
        cand->infoValue = item_id;
    }
}

int TeraInstEdit::add_strings(TeraResult* result) const {
    for (TeraCandGroup* g = result->candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            const VInt id = c->single_entry();
            if (id >= 0)
                c->repString = get_entry(static_cast<Large>(id), result);
        }
    return 0;
}

int TeraInstEdit::add_literals(TeraResult* result, const char* query_str) {
    result->add_literal_matches(true);
    for (TeraCandGroup* g = result->candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            if (c->repString != nullptr && *c->repString)
                c->repString = strjoin(c->repString, query_str != nullptr ? query_str : "", '|', result);
    return 0;
}

// ---------------------------------------------------------------- scan

namespace {

int tok_out(const TeraSplitResult* split, int node) { return split->nodePos[node].tokOut; }
int tok_in(const TeraSplitResult* split, int node) { return split->nodePos[node].tokIn; }

TeraResult* new_edge_result(const TeraScanGraph* graph, const char* query, int min_value, int max_dist) {
    TeraResult* res = new TeraResult(query, min_value, graph->numCands, max_dist, nullptr);
    if (graph->optFlags & TeraScanGraph::ALLOW_COLLECTIONS)
        res->use_collection();
    if (graph->optFlags & TeraScanGraph::ARTIFICIAL_CANDS)
        res->set_artificial_cands();
    return res;
}

}  // namespace

int TeraInstEdit::scan_sep(TeraScanGraph* graph, TeraEval::Model model, int options, const char* add_seps,
                           int orig_weight, ZodReporter* rep) const {
    if (graph == nullptr)
        return -1;
    TeraSplitResult split(graph->origQuery != nullptr ? graph->origQuery : "", options, &mapConfig, add_seps,
                          nullptr);
    if (split.numNodes == 1)
        return 0;
    return scan(graph, model, options, &split, orig_weight, rep);
}

int TeraInstEdit::scan(TeraScanGraph* graph, TeraEval::Model model, int options, TeraSplitResult* split,
                       int orig_weight, ZodReporter* rep) const {
    TimerScope ts("INST_EDIT_SCAN", 1);
    if (graph == nullptr || split == nullptr)
        return -1;
    if (split->logLen < 1 || split->tokStr == nullptr)
        return 0;
    // One token: scan_single lays out the graph itself, so that it holds one
    // edge from node 0 to node 1, not also the literal edge of the split.
    if (split->logLen == 1)
        return scan_single(graph, options);
    graph->init(split, TeraScanGraph::NO_ORIGIN, 0);
    TeraEval::Eval* eval = TeraEval::get_model_func(model, 0);
    if (eval == nullptr)
        return ZOD_ERROR("(void*)model_func", -1, -1);
    if (split->numNodes > 1 && get_num_items() > 0 && full_scan(graph, split, eval, options) < 0)
        return ZOD_ERROR("full_scan(graph, split, model_func, options)", -1, -1);

    if (phoneEdit != nullptr && phoneCoding != nullptr && orig_weight <= 99) {
        for (int i = 0; i < graph->numNodes; ++i)
            for (TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e != nullptr; e = e->nextEdge) {
                TeraResult* eres = e->hitResult;
                const char* part = e->get_query();
                if (eres == nullptr || part == nullptr)
                    continue;
                char* code = const_cast<TeraTransform*>(phoneCoding)->code(part, graph);
                if (code == nullptr)
                    continue;
                strcut(code, '|');
                TeraResult phone(code, graph->minValue, graph->numCands, graph->maxDist, nullptr);
                phoneEdit->recall(&phone, TeraEval::LEVENSHTEIN, model, options | TeraEval::DONT_RESOLVE,
                                  orig_weight, rep);
                resolve_phone(&phone);
                eres->add_phonetic(&phone, orig_weight,
                                   [this](unsigned int item_id, ZodAttach* at) { return get_entry(item_id, at); });
                if (eres->singleQuery != nullptr)
                    eres->add_query(
                        new TeraMixQuery(eres->singleQuery, phone.singleQuery, orig_weight, phoneCoding), 1);
            }
    }
    graph->dedup_unresolved(0);
    if (!(options & TeraEval::DONT_RESOLVE))
        resolve_graph(graph);
    return 0;
}

int TeraInstEdit::scan_single(TeraScanGraph* graph, int options) const {
    if (graph == nullptr)
        return -1;
    const char* query = graph->origQuery != nullptr ? graph->origQuery : "";
    graph->init(2);
    graph->set_char_pos(0, 0);
    graph->set_char_pos(1, static_cast<int>(std::strlen(query)));
    graph->set_has_char_pos();
    if (graph->optFlags & TeraScanGraph::ORIGINAL_EDGES)
        graph->create_edge(0, 1, query, TeraScanGraph::NO_ORIGIN, 0, 0);
    TeraResult* res = new_edge_result(graph, query, 255, 0);
    exact(res, options);
    res->set_next_value(0);
    if (graph->optFlags & TeraScanGraph::ADD_LITERAL_MATCH)
        add_literals(res, query);
    graph->add_result(0, 1, res);
    if (!(options & TeraEval::DONT_RESOLVE))
        graph->set_resolved();
    return 0;
}

int TeraInstEdit::full_scan(TeraScanGraph* graph, TeraSplitResult* str_split, Eval* eval, int options) const {
    const int log_len = str_split->logLen;
    const int num_nodes = str_split->numNodes;
    const int num_parts = num_nodes - 1;
    if (num_parts < 1 || log_len < 2)
        return 0;
    int tok_min_len = log_len;
    for (int p = 0; p < num_parts; ++p)
        tok_min_len = std::min(tok_min_len, tok_in(str_split, p + 1) - tok_out(str_split, p));
    tok_min_len = std::max(tok_min_len, 1);
    const int min_value = std::max(graph->minValue, 128);
    int max_len = static_cast<int>(std::min<Large>(get_max_length(), 0x7FFFFFFF));
    if (log_len < max_len)
        while (max_len > 0 && eval(log_len, log_len, max_len) < min_value)
            --max_len;
    if (max_len < 1)
        return 0;
    int min_len = 1;
    if (max_len >= 2)
        while (min_len < max_len && eval(tok_min_len, std::min(tok_min_len, min_len), min_len) < min_value)
            ++min_len;
    const int bits = counter_bits(std::max(max_len, log_len), false);

    ZodAttach lat;
    const Large** len_infos = static_cast<const Large**>(lat.calloc((max_len + 1) * sizeof(Large*)));
    Large* len_count = static_cast<Large*>(lat.calloc((max_len + 1) * sizeof(Large)));
    int* length_sum = static_cast<int*>(lat.calloc((max_len + 1) * sizeof(int)));
    int* len_sum_mapped = static_cast<int*>(lat.calloc((max_len + 1) * sizeof(int)));
    if (len_infos == nullptr || len_count == nullptr || length_sum == nullptr || len_sum_mapped == nullptr)
        return ZOD_ERROR("lat.calloc(len_infos, max_len + 1)", -1, -1);
    // Sections come from the lists the map really holds, never from a count
    // it claims.
    VUint sections = 0;
    for (int n = min_len; n <= max_len; ++n) {
        len_count[n] = length_items(static_cast<Large>(n), &len_infos[n], &lat);
        sections += (len_count[n] + 63) / 64;
    }
    if (sections == 0)
        return 0;
    if (sections * 64 > 0x7FFFFFFF)
        return ZOD_ERROR("sections * 64", -1, -1);
    const int max_num_sects = static_cast<int>(sections);
    VBit** marks_arr = static_cast<VBit**>(lat.calloc(num_parts * sizeof(VBit*)));
    VBit* marks = static_cast<VBit*>(lat.calloc(static_cast<size_t>(max_num_sects) * num_parts * sizeof(VBit)));
    if (marks_arr == nullptr || marks == nullptr)
        return ZOD_ERROR("lat.calloc(marks_arr[0], max_num_sects * num_parts)", -1, -1);
    for (int p = 0; p < num_parts; ++p)
        marks_arr[p] = marks + static_cast<size_t>(p) * max_num_sects;

    // Marking: the cheap scan kernel keeps the entries that may match some
    // span ending at each node.
    {
        time_analysis_print(0, 1, "%s:%d", "pre_scan", 360);
        int rc = 0;
        if (log_len < 2) {
            for (int s = 0; s < max_num_sects; ++s)
                for (int p = 0; p < num_parts; ++p)
                    marks_arr[p][s] = ~VBit(0);
        } else {
            TeraProc miniproc(std::max(bits, 6));
            EditReeval reeval(options & TeraEval::TRANSPOSE ? edit_scan_trans : edit_scan, max_len,
                              str_split->tokStr, log_len, 0);
            VBit* fcp = static_cast<VBit*>(reeval.calloc(log_len * sizeof(VBit)));
            VBit* fcm = static_cast<VBit*>(reeval.calloc(log_len * sizeof(VBit)));
            TeraFilter::fill_scan_start_cost(str_split, fcp, fcm);
            int section = 0;
            for (int n = min_len; n <= max_len && rc == 0; ++n) {
                for (Large first = 0; first < len_count[n]; first += 64) {
                    ZodAttach bat;
                    const int size = static_cast<int>(std::min<Large>(64, len_count[n] - first));
                    const Token* block[64];
                    for (int j = 0; j < size; ++j)
                        block[j] = get_tokens(len_infos[n][first + j], &bat);
                    reeval.clean(n);
                    if (reeval.add_token_block(block, size) < 0) {
                        rc = -1;
                        break;
                    }
                    reeval.finish_section();
                    reeval.process_mark(str_split, eval, min_value, 0, n, &miniproc, section, marks_arr, fcp,
                                        fcm);
                    // Bits beyond the block stand for no entry.
                    const VBit used = size == 64 ? ~VBit(0) : ((VBit(1) << size) - 1);
                    for (int p = 0; p < num_parts; ++p)
                        marks_arr[p][section] &= used;
                    ++section;
                }
                length_sum[n] = section;
            }
        }
        time_analysis_close(0, 1);
        if (rc < 0)
            return ZOD_ERROR("pre_scan(str_split->tokStr, log_len,eval, options, min_value, min_len, max_len, "
                             "str_split, marks_arr, len_infos, length_sum, &lat)",
                             -1, -1);
    }

    TimerScope tr("INST_EDIT_REEVAL", 1);
    EditReeval reeval(options & TeraEval::TRANSPOSE ? edit_distance_trans : edit_distance, max_len,
                      str_split->tokStr, log_len, 1);
    std::vector<std::unique_ptr<TeraProc>> counters;
    std::vector<TeraProc*> procs(static_cast<size_t>(num_nodes), nullptr);
    for (int p = 0; p < num_parts; ++p) {
        counters.emplace_back(new TeraProc(bits, 64 * max_num_sects));
        procs[static_cast<size_t>(p)] = counters.back().get();
        procs[static_cast<size_t>(p)]->reset(0);
    }
    Large* hit_item_map = static_cast<Large*>(lat.calloc(static_cast<size_t>(max_num_sects) * 64 * sizeof(Large)));
    if (hit_item_map == nullptr)
        return ZOD_ERROR("lat.calloc(hit_item_map, max_num_sects * 64)", -1, -1);
    TeraResult* pending = nullptr;

    for (int to = 1; to < num_nodes; ++to) {
        const int to_pos = tok_in(str_split, to);
        const int max_parts_len = get_max_query(eval, max_len, min_value, to_pos);
        int low = to - 1;
        for (int from = to - 1; from >= 0; --from) {
            procs[static_cast<size_t>(from)]->reset(0);
            low = from;
            if (to_pos - tok_out(str_split, from) >= max_parts_len)
                break;
        }
        int cs = 0;
        int recorded = 0;
        for (Large i = 0; i < static_cast<Large>(max_num_sects) * 64; ++i)
            hit_item_map[i] = FM_NONE;
        for (int n = 1; n <= max_len; ++n) {
            len_sum_mapped[n] = len_sum_mapped[n - 1];
            if (n < min_len || len_count[n] == 0)
                continue;
            // At least the last part: its span is counted from the first
            // planes whatever their number.
            const int max_q_len =
                std::max(2, std::min(to_pos, std::max(get_max_query(eval, n, min_value, to_pos),
                                                      to_pos - tok_out(str_split, to - 1))));
            ZodAttach bat;
            const Token* block[64];
            int fill = 0;
            reeval.clean(n);
            auto flush = [&]() {
                reeval.add_token_block(block, fill);
                reeval.finish_section();
                reeval.process_scan(str_split, procs.data(), cs++, to, n, max_q_len);
                reeval.clean(n);
                fill = 0;
            };
            const int first_sect = n > 1 ? length_sum[n - 1] : 0;
            const int sects = static_cast<int>((len_count[n] + 63) / 64);
            for (int s = 0; s < sects; ++s) {
                const VBit word = marks_arr[to - 1][first_sect + s];
                for (int b = 0; b < 64; ++b) {
                    if (!(word & (VBit(1) << b)))
                        continue;
                    const Large k = static_cast<Large>(s) * 64 + b;
                    if (k >= len_count[n])
                        break;
                    hit_item_map[recorded++] = len_infos[n][k];
                    block[fill++] = get_tokens(len_infos[n][k], &bat);
                    if (fill == 64)
                        flush();
                }
            }
            if (fill > 0)
                flush();
            recorded = cs * 64;
            len_sum_mapped[n] = recorded;
        }
        for (int from = low; from < to && cs > 0; ++from) {
            if (pending == nullptr)
                pending = new_edge_result(graph, nullptr, graph->minValue, graph->maxDist);
            TeraProc* proc = procs[static_cast<size_t>(from)];
            proc->reduce(len_sum_mapped[max_len]);
            const int span_len = to_pos - tok_out(str_split, from);
            if (proc->get_cands(0, max_len, len_sum_mapped, span_len, eval, 0, pending, 0) < 0) {
                delete pending;
                return ZOD_ERROR("proc->get_cands(0, max_len, len_sum_mapped, span_len, eval, 0, result, 0)", -1,
                                 -1);
            }
            if (pending->num_cands() == 0)
                continue;
            TeraResult* res = pending;
            pending = nullptr;
            res->queryString = str_split->get_lit_string(from, to, res);
            map_scan_result(res, hit_item_map, static_cast<Large>(max_num_sects) * 64);
            add_strings(res);
            if (graph->optFlags & TeraScanGraph::ADD_LITERAL_MATCH)
                add_literals(res, res->queryString != nullptr ? res->queryString : "");
            graph->add_result(from, to, res);
        }
    }
    delete pending;
    return 0;
}

int TeraInstEdit::map_scan_result(TeraResult* result, const Large* map, Large map_len) const {
    bool stray = false;
    for (TeraCandGroup* g = result->candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            const VInt p = c->single_entry();
            if (p < 0)
                continue;
            const Large number = static_cast<Large>(p) < map_len ? map[p] : FM_NONE;
            set_item(c, number == FM_NONE ? FM_NONE : number + itemOffset);
            stray = stray || number == FM_NONE;
        }
    if (stray)
        drop_strays(result);
    return 0;
}
