// Scan of a query split into words against the automaton word index: every
// stretch between two nodes of the split that matches an entry becomes an
// edge of the scan graph. The forward automaton finds entries starting at a
// node, the back automaton (over the reversed text) entries ending at one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_auto_recall.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

namespace {

using Basic = TeraAutoRecallBasic;
constexpr int DEFAULT_ORIGIN = (int)0x80000000u;

void time_step(const char* name) { time_analysis_message(name, 0, 0, 0, 1, 0); }

bool word_start(const TeraSplitResult* split, int node) {
    return (split->tokMark[split->nodePos[node].tokOut] & TeraSplitter::WORD_START) != 0;
}

// Tokens from the node to the end of the query, at most `len`.
int tokens_left(const TeraSplitResult* split, int node, int len) {
    return std::min(len, split->logLen - split->nodePos[node].tokOut);
}

// The later edits of a walk from `node` start in the middle of its word.
int word_limit(const TeraSplitResult* split, int node, int len) {
    int half = (split->nodePos[node + 1].tokIn - split->nodePos[node].tokOut) / 2;
    return std::max(2, std::min(len, half));
}

}  // namespace

// ---------------------------------------------------------------- pair

int TeraBidirectAuto::scan_bidirectional(TeraScanGraph* graph, const TeraSplitResult* split_res, int options,
                                         int max_edit, TeraEval::Eval* func) const {
    ZodTimeSection ts("\"SCAN_FORWARD_BACKWARD\"");
    const int front = options & TeraAutoRecall::FRONT_MODE;
    const int back_mode = options & TeraAutoRecall::BACK_MODE;
    if (max_edit == 0) {
        if (forward->exact_scan(graph, split_res) < 0) return ZOD_ERROR("forward->exact_scan(graph, split_res)", -1, -1);
    } else if ((max_edit < 2 && !back_mode) || !can_turn_back()) {
        time_step("UNIDIRECT_SCAN");
        int len = max_edit + forward->get_longest_path();
        const int last = front ? 1 : split_res->numNodes - 1;
        for (int node = 0; split_res->numNodes >= 2 && node < last; ++node) {
            len = tokens_left(split_res, node, len);
            if (forward->get_any_edit(nullptr, nullptr, len, options, max_edit, func, 0, 0, 0, graph, split_res, node) <
                0)
                return ZOD_ERROR("forward->get_any_edit(nullptr, nullptr, len, options, max_edit, func, 0, 0, 0, graph, split_res, node)",
                                 -1, -1);
        }
    } else {
        time_step("BIDIRECT_SCAN");
        if (!(back_mode && !front)) {
            time_step("\"FORWARD_SCAN\"");
            int len = max_edit + forward->get_longest_path();
            for (int node = 0; node < split_res->numNodes - 1; ++node) {
                if (!word_start(split_res, node)) continue;
                len = tokens_left(split_res, node, len);
                int limit = word_limit(split_res, node, len);
                if (forward->get_any_edit(nullptr, nullptr, len, options, max_edit, func, 0, 0, limit, graph,
                                          split_res, node) < 0)
                    return ZOD_ERROR("forward->get_any_edit(nullptr,nullptr,len,options,max_edit,func,0,0,limit,graph,split_res,node)",
                                     -1, -1);
                if (front) break;
            }
        }
        if (!(front && !back_mode)) {
            ZodAttach at;
            char* rev_query = strturn(graph->origQuery ? graph->origQuery : "", &at);
            TeraScanGraph* bgraph =
                new TeraScanGraph(graph->optFlags & (TeraScanGraph::ALLOW_COLLECTIONS | TeraScanGraph::ADD_LITERAL_MATCH),
                                  rev_query, graph->minValue, graph->numCands, graph->maxDist, graph->defaultOriginId);
            int rc = backward_scan(bgraph, split_res, options, max_edit, func);
            if (rc < 0) {
                delete bgraph;
                return ZOD_ERROR("backward_scan( &bgraph,split_res,options,max_edit, func)", -1, -1);
            }
            rc = merge_back_graph(graph, bgraph);
            delete bgraph;
            if (rc < 0) return ZOD_ERROR("merge_back_graph(graph, &bgraph)", -1, -1);
        }
    }
    if (!(options & Basic::KEEP_FULL_GRAPH)) graph->dedup_unresolved(0);
    return 0;
}

int TeraBidirectAuto::forward_scan(TeraScanGraph* graph, const TeraSplitResult* split_res, int options,
                                   int max_edit, TeraEval::Eval* func) const {
    ZodTimeSection ts("\"FORWARD_SCAN\"");
    if (split_res->numNodes < 2) return 0;
    int len = max_edit + forward->get_longest_path();
    const int last = (options & TeraAutoRecall::FRONT_MODE) ? 1 : split_res->numNodes - 1;
    for (int node = 0; node < last; ++node) {
        len = tokens_left(split_res, node, len);
        int limit = word_limit(split_res, node, len);
        if (forward->get_any_edit(nullptr, nullptr, len, options, max_edit, func, 0, 0, limit, graph, split_res,
                                  node) < 0)
            return ZOD_ERROR("forward->get_any_edit(nullptr ,nullptr, len, options, max_edit, func, 0, 0,limit,graph, split_res,node)",
                             -1, -1);
    }
    return 0;
}

int TeraBidirectAuto::backward_scan(TeraScanGraph* bgraph, const TeraSplitResult* split_res, int options,
                                    int max_edit, TeraEval::Eval* func) const {
    ZodTimeSection ts("\"BACKWARD_SCAN\"");
    TeraSplitResult reverse_split;
    if (reverse_split.init_rev(split_res) < 0) return ZOD_ERROR("reverse_split.init_rev(split_res)", -1, -1);
    bgraph->init(reverse_split.numNodes);
    // A missing prefix of an entry is a missing suffix of its reversal.
    int boptions = options & ~(Basic::SKIP_PREFIX | Basic::SKIP_SUFFIX | Basic::COMPLETE_QUERY);
    if (options & Basic::SKIP_PREFIX) boptions |= Basic::SKIP_SUFFIX;
    if (options & Basic::SKIP_SUFFIX) boptions |= Basic::SKIP_PREFIX;
    int len = max_edit + back->get_longest_path();
    for (int node = 0; node < reverse_split.numNodes - 1; ++node) {
        if (!word_start(&reverse_split, node)) continue;
        len = tokens_left(&reverse_split, node, len);
        int limit = (options & TeraAutoRecall::BACK_MODE) ? 0 : word_limit(&reverse_split, node, len);
        if (back->get_any_edit(nullptr, nullptr, len, boptions, max_edit, func, 0, 0, limit, bgraph, &reverse_split,
                               node) < 0)
            return ZOD_ERROR("back->get_any_edit(nullptr, nullptr, len, boptions, max_edit, func, 0,0,limit,bgraph,&reverse_split,node)",
                             -1, -1);
    }
    return 0;
}

int TeraBidirectAuto::merge_back_graph(TeraScanGraph* graph, TeraScanGraph* bgraph) const {
    ZodTimeSection ts("MERGE_GRAPHS");
    const int n = bgraph->numNodes;
    int moved = 0;
    int dropped = 0;
    std::vector<VInt> present;
    for (int i = 1; i < n; ++i) {
        TeraScanGraph::Node* bnode = bgraph->get_node(i - 1);
        for (TeraScanGraph::Edge* be = bnode->edgeList; be != nullptr; be = be->nextEdge) {
            TeraResult* bres = be->hitResult;
            if (bres == nullptr) continue;
            turn_back_cands(bres);
            const int from = n - 1 - be->toTarget;
            const int to = n - i;
            const int origin = be->originId;
            present.clear();
            if (TeraScanGraph::Node* fnode = graph->get_node(from))
                for (TeraScanGraph::Edge* fe = fnode->edgeList; fe != nullptr; fe = fe->nextEdge)
                    if (fe->toTarget == to && fe->originId == origin && fe->hitResult != nullptr)
                        for (TeraCandGroup* g = fe->hitResult->candGroups; g != nullptr; g = g->nextGroup)
                            for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
                                present.push_back(c->single_entry());
            std::sort(present.begin(), present.end());
            TeraScanGraph::Edge* fe = graph->get_edge(from, to, origin, 0, 0);
            if (fe == nullptr) fe = graph->create_edge(from, to, be->get_query(), origin, 0, 0);
            if (fe == nullptr || fe->hitResult == nullptr) continue;
            TeraResult* fres = fe->hitResult;
            for (TeraCandGroup* g = bres->candGroups; g != nullptr; g = g->nextGroup) {
                const int quality = g->candValue;
                TeraCand* c = g->detach_cand_list();
                while (c != nullptr) {
                    TeraCand* next = c->nextCand;
                    c->nextCand = nullptr;
                    const VInt entry = c->single_entry();
                    if (entry >= 0 && std::binary_search(present.begin(), present.end(), entry)) {
                        delete c;
                        ++dropped;
                    } else {
                        fres->add(quality, c);
                        ++moved;
                    }
                    c = next;
                }
            }
            fres->merge(bres);
        }
    }
    time_analysis_print(0, 0, "Merged %i candidates from backward graph into forward graph", moved);
    time_analysis_print(0, 0, "Another %i candidates from backward graph were already part of forward graph", dropped);
    return 0;
}

// ---------------------------------------------------------------- driver

int TeraAutoRecall::create_split(TeraSplitResult* split_res, int options, const char* add_sep,
                                 const char* complete_markers, const TeraMap* map) {
    int opts = (options & 31) | TeraSplitter::START_AT_BLANK;
    if (options & COMPLETE_QUERY) opts |= TeraSplitter::COMPLETE_EOS;
    if (options & INWORD_SUFFIX) opts |= TeraSplitter::INWORD_SUFFIX;
    TeraSplitter splitter(add_sep, complete_markers, map, opts);
    return splitter.convert(split_res, nullptr);
}

int TeraAutoRecall::scan(TeraScanGraph* graph, TeraEval::Model model, int options, int max_edit, int orig_weight,
                         const char* add_sep, const char* complete_markers) const {
    if (graph == nullptr || !mainAuto.has_data()) return 0;
    TeraSplitResult split(graph->origQuery);
    create_split(&split, options, add_sep, complete_markers, mainAuto.get_tera_map());
    return scan(graph, model, options, max_edit, orig_weight, &split);
}

int TeraAutoRecall::scan(TeraScanGraph* graph, TeraEval::Model model, int options, int max_edit, int orig_weight,
                         const TeraSplitResult* split_res) const {
    ZodTimeSection ts("AUTO_SCAN");
    if (!can_walk()) return ZOD_ERROR("can_walk()", -1, -1);
    // An unknown model has no score function; the walks call it unchecked.
    TeraEval::Eval* func = TeraEval::get_model_func(model, 0);
    if (func == nullptr) return ZOD_ERROR("(void*)func", -1, -1);
    if (graph == nullptr || split_res == nullptr || !mainAuto.has_data() || split_res->logLen <= 0 ||
        split_res->numNodes < 2)
        return 0;
    graph->init(split_res, DEFAULT_ORIGIN, 0);
    if (mainAuto.scan_bidirectional(graph, split_res, options, max_edit, func) < 0)
        return ZOD_ERROR("mainAuto.scan_bidirectional(graph,split_res,options, max_edit, func)", -1, -1);
    if (!(options & TeraEval::NO_ALIAS)) add_aliases(graph, 0);

    if (phoneAuto.has_data() && orig_weight <= 99 && phoneAuto.transform != nullptr) {
        ZodTimeSection tp("AUTO_SCAN_PHONETICS");
        TeraTransform* trafo = const_cast<TeraTransform*>(phoneAuto.transform);
        const TeraAutoDataInterface* fwd = mainAuto.forward->autoData;
        GetString text = [fwd](unsigned id, ZodAttach* at) -> const char* {
            return fwd->get_literal_string((int)id, at);
        };
        for (int i = 0; i < graph->numNodes; ++i) {
            for (TeraScanGraph::Edge* e = graph->get_node(i)->edgeList; e != nullptr; e = e->nextEdge) {
                TeraResult* eres = e->hitResult;
                if (eres == nullptr) continue;
                char* code = trafo->code(e->get_query(), eres);
                if (code == nullptr) continue;
                strcut(code, '|');
                TeraResult phone_res(code, eres->minValue - 10, eres->numCands, eres->maxDist, nullptr);
                phoneAuto.recall_forward_back(&phone_res, TeraEval::LEVENSHTEIN, model, options, 2, 0, nullptr);
                resolve_phonetic(&phone_res);
                eres->add_phonetic(&phone_res, orig_weight, text);
                if (eres->singleQuery != nullptr)
                    eres->add_query(new TeraMixQuery(eres->singleQuery, phone_res.singleQuery, orig_weight, trafo), 1);
            }
        }
    }
    if (!(options & TeraEval::DONT_RESOLVE) && resolve(graph) < 0) return ZOD_ERROR("resolve(graph)", -1, -1);
    return 0;
}

int TeraAutoRecall::recall_s(TeraResult* result, TeraEval::Model model, int options, int max_edit, int orig_weight,
                             const char* add_sep, const char* complete_markers) const {
    if (result == nullptr) return -1;
    int gopts = TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS;
    if (result->stateFlags & TeraResult::ADD_LITERAL_MATCH) gopts |= TeraScanGraph::ADD_LITERAL_MATCH;
    TeraScanGraph scan_graph(gopts, result->queryString, result->minValue, result->numCands, result->maxDist, -1);
    if (scan(&scan_graph, model, options | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE, max_edit, orig_weight, add_sep,
             complete_markers) < 0)
        return ZOD_ERROR("scan(&scan_graph, model, options, max_edit, orig_weight, add_sep, complete_markers)", -1, -1);
    if (scan_graph.numNodes < 2) {
        result->add_query(new FalseQuery(), 0);
        result->merge(&scan_graph);
        return 0;
    }
    if (scan_graph.merge_into_result(result) < 0) return ZOD_ERROR("scan_graph.merge_into_result(result)", -1, -1);
    if (!(options & TeraEval::NO_ALIAS)) add_aliases(result, 5);
    const int nwords = scan_graph.numNodes - 1;
    std::vector<const char*> words((size_t)nwords, nullptr);
    for (int i = 0; i < nwords; ++i) {
        const TeraScanGraph::Edge* found = nullptr;
        for (const TeraScanGraph::Edge* e = scan_graph.get_node(i)->edgeList; e != nullptr && !found; e = e->nextEdge)
            if (e->toTarget == i + 1) found = e;
        words[(size_t)i] = found ? found->get_query() : nullptr;
    }
    result->add_query(new TeraScanQuery(get_tera_map(), model, nwords, words.data(), options), 1);
    result->merge(&scan_graph);
    if (!(options & TeraEval::DONT_RESOLVE) && resolve(result) < 0) return ZOD_ERROR("resolve(result)", -1, -1);
    return 0;
}

char* TeraAutoRecall::create_phone_query(const TeraTransform* trafo, const TeraSplitResult* split_res, int* positions,
                                         ZodAttach* at) {
    const char** words = nullptr;
    int n = split_res->get_words(&words, at);
    if (n < 0) n = 0;
    TeraTransform* coder = const_cast<TeraTransform*>(trafo);
    std::vector<const char*> codes((size_t)n);
    size_t total = 0;
    for (int k = 0; k < n; ++k) {
        const char* c = coder->code(words[k], at);
        codes[(size_t)k] = c ? c : "";
        total += strlen(codes[(size_t)k]) + 1;
    }
    char* out = static_cast<char*>(at->alloc(total + 1));
    size_t off = 0;
    positions[0] = 0;
    for (int k = 0; k < n; ++k) {
        if (k > 0) out[off++] = ' ';
        size_t l = strlen(codes[(size_t)k]);
        memcpy(out + off, codes[(size_t)k], l);
        off += l;
        positions[k + 1] = (int)off;
    }
    out[off] = 0;
    return out;
}
