// Word scan of the multi-word recall and the turn of word candidates into
// record candidates.
#include <cstring>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/tera/tera_multi_recall.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_result_qual.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_time.h"

int DupRemoval::add(const char* text) {
    int& id = dupCands.insert(text);
    if (id < 0)
        id = 0;
    else if (id == 0)
        id = ++maxDupId;
    return id;
}

int DupRemoval::get_number(const char* text) const {
    int id = dupCands.search(text);
    return id > 0 ? id : 0;
}

uint64_t* DupRemoval::get_mask(int n) {
    if (!dupIds)
        dupIds.reset(new uint64_t[static_cast<size_t>(maxDupId) + 1]());
    if (n < 0 || n > maxDupId)
        return nullptr;
    return &dupIds[n];
}

namespace {

// The common comparison options a word lookup of the scan may see.
constexpr int SCAN_OPTION_MASK = TeraEval::NO_GLOB | TeraEval::TRANSPOSE | TeraEval::SPLIT_AT_UNMAPPED;

}  // namespace

int TeraMulti::scan_instant(TeraScanGraph* graph, TeraSplitResult* split, TeraEval::Model s_model, int options,
                            int sub_options, ZodReporter* rep, int s_minval, int s_maxedit, int orig_weight,
                            const char* last_word) const {
    TeraScanGraph inst_scan_graph(TeraScanGraph::CHAR_POSITIONS, graph->get_orig_query(), s_minval,
                                  graph->get_num_cands(), 255, -1);
    if (instExt->autoStructExt != nullptr) {
        int rc = instExt->autoStructExt->scan(&inst_scan_graph, s_model, sub_options, s_maxedit, orig_weight, split);
        if (rc < 0)
            return zod_error("tera_multi_recall", __LINE__,
                             "instExt->autoStructExt->scan(&inst_scan_graph, s_model, sub_options, s_maxedit, "
                             "orig_weight, split)",
                             rc, 0, -1);
        instExt->autoStructExt->resolve(&inst_scan_graph);
    } else if (instExt->editStructExt != nullptr) {
        int rc = instExt->editStructExt->scan(&inst_scan_graph, TeraEval::REDUNDANT, sub_options, split, orig_weight,
                                              rep);
        if (rc < 0)
            return zod_error("tera_multi_recall", __LINE__,
                             "instExt->editStructExt->scan(&inst_scan_graph, TeraEval::REDUNDANT, sub_options, "
                             "split, orig_weight,rep)",
                             rc, 0, -1);
        if (options & COMPLETE) {
            rc = completion_recall(&inst_scan_graph, last_word, true, sub_options, orig_weight, rep);
            if (rc < 0)
                return zod_error("tera_multi_recall", __LINE__,
                                 "completion_recall(&inst_scan_graph, last_word, true, sub_options, orig_weight, rep)",
                                 rc, 0, -1);
        }
        instExt->editStructExt->resolve_graph(&inst_scan_graph);
    }
    graph->merge_edges(&inst_scan_graph);
    return 0;
}

int TeraMulti::scan_single(TeraScanGraph* graph, TeraSplitResult* split, int options, ZodReporter* rep, int s_minval,
                           int s_maxedit, int orig_weight) const {
    ZodTimeSection section("SCAN_SINGLE");
    time_analysis_message("Single word lookup", 0, 0, 0, 1, 0);
    TeraEval::Model s_model = TeraEval::REDUNDANT;
    if (options & EXACT) {
        // Only the extension's graph takes this minimum; the main graph keeps its maker's.
        s_model = TeraEval::MAXIMUM;
        s_minval = 255;
    }
    ZodAttach at;
    const char* last_word = split->numNodes >= 2 ? split->get_lit_string(split->numNodes - 2, split->numNodes - 1, &at)
                                                 : nullptr;
    if (last_word == nullptr)
        last_word = "";
    int sub_options = (options & SCAN_OPTION_MASK) | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE;
    const ZodIdMap* id_map = nullptr;
    if (autoStruct != nullptr) {
        if (options & COMPLETE)
            sub_options |= TeraAutoRecall::COMPLETE_QUERY;
        int rc = autoStruct->scan(graph, s_model, sub_options, s_maxedit, orig_weight, split);
        if (rc < 0)
            return zod_error("tera_multi_recall", __LINE__,
                             "autoStruct->scan(graph, s_model, sub_options, s_maxedit, orig_weight, split)", rc, 0,
                             -1);
        autoStruct->add_aliases(graph, 0);
        id_map = autoStruct->get_info_handle();
    } else if (editStruct != nullptr) {
        int rc = editStruct->scan(graph, s_model, sub_options, split, orig_weight, rep);
        if (rc < 0)
            return zod_error("tera_multi_recall", __LINE__,
                             "editStruct->scan(graph, s_model, sub_options, split, orig_weight,rep)", rc, 0, -1);
        if (options & COMPLETE) {
            rc = completion_recall(graph, last_word, false, sub_options, orig_weight, rep);
            if (rc < 0)
                return zod_error("tera_multi_recall", __LINE__,
                                 "completion_recall(graph, last_word, false, sub_options, orig_weight, rep)", rc, 0,
                                 -1);
        }
        editStruct->add_aliases(graph, 0);
        id_map = editStruct->get_info_handle();
    }
    int rc = graph->resolve(id_map);
    if (rc < 0)
        return zod_error("tera_multi_recall", __LINE__, "graph->resolve(id_map)", rc, 0, -1);
    if (instExtEnabled && instExt != nullptr)
        return scan_instant(graph, split, s_model, options, sub_options, rep, s_minval, s_maxedit, orig_weight,
                            last_word);
    return 0;
}

int TeraMulti::multi_resolve(TeraScanGraph* graph, int options, bool use_fast, DupRemoval* dup_remove,
                             ZodReporter* rep) const {
    TeraQualSet better_cands;
    int num_nodes = graph->get_num_nodes();
    for (int n = 0; n < num_nodes; n++) {
        bool skip_bad = n == num_nodes - 2 && (options & COMPLETE);
        for (TeraScanEdge* e = graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next()) {
            if (e->get_result() == nullptr)
                continue;
            e->set_amortized();
            generate_cands(e->get_result(), use_fast, &better_cands, skip_bad, dup_remove);
        }
    }
    if (options & DECOMPOSE) {
        for (int n = 0; n < num_nodes; n++)
            for (TeraScanEdge* e = graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next())
                if (e->get_target() == n + 1 && e->get_result() != nullptr)
                    decompose(e->get_result(), use_fast, rep);
    }
    return 0;
}

int TeraMulti::get_word_records(Large word, bool use_fast, const Large** list, ZodAttach* at) const {
    *list = nullptr;
    // Fast lists exist only on an index built with them.
    if (use_fast && fastSingle == nullptr)
        return 0;
    if (instExtEnabled && instExt != nullptr)
        return use_fast ? instExt->get_fast_infos(list, word, fastSingle, at)
                        : instExt->get_infos(list, word, singleInfo, at);
    const ZodIdMap* map = use_fast ? fastSingle : singleInfo;
    if (map == nullptr)
        return 0;
    return static_cast<int>(map->get_array(word, list));
}

const char* TeraMulti::word_text(Large word, ZodAttach* at) const {
    if (instExtEnabled && instExt != nullptr && word >= static_cast<Large>(numWords))
        return instExt->get_singleword_copy(word, at);
    return stringArray.get_line_copy(word, at);
}

TeraResult* TeraMulti::generate_cands(TeraResult* res, bool use_fast, TeraQualSet* better_cands, bool skip_bad,
                                      DupRemoval* dup_remove) const {
    res->low_first();
    TeraCandGroup* group = res->detach_group_list();
    while (group != nullptr) {
        int q = group->candValue;
        for (TeraCand* c = group->candList; c != nullptr; c = c->nextCand) {
            const char* s = c->get_string();
            if (s == nullptr || *s == 0)
                continue;
            if (better_cands != nullptr) {
                int& best = better_cands->insert(s);
                if (q >= best)
                    best = q;
                else if (skip_bad)
                    continue;
            }
            if (!c->has_values())
                continue;
            const Large* words = nullptr;
            int num_words = c->get(&words);
            const char* bar = strchr(s, '|');
            int mapped_len = bar != nullptr ? static_cast<int>(bar - s) : static_cast<int>(strlen(s));
            for (int k = 0; k < num_words; k++) {
                const Large* list = nullptr;
                int n = get_word_records(words[k], use_fast, &list, res);
                if (n <= 0 || list == nullptr)
                    continue;
                const char* display = word_text(words[k], res);
                if (display == nullptr)
                    display = "";
                if (dup_remove != nullptr)
                    dup_remove->add(display);
                if (bar != nullptr) {
                    size_t dl = strlen(display);
                    size_t al = strlen(bar + 1);
                    char* joined = static_cast<char*>(res->alloc(dl + al + 2));
                    memcpy(joined, display, dl);
                    joined[dl] = '|';
                    memcpy(joined + dl + 1, bar + 1, al + 1);
                    display = joined;
                }
                TeraCand* nc = n == 1 && list[0] == 0 ? TeraCand::create_frequent_cand(display)
                                                      : TeraCand::create_collection_cand(display, n, list);
                nc->mappedLen = static_cast<Small>(mapped_len);
                res->add(q, nc);
            }
        }
        TeraCandGroup* next = group->nextGroup;
        delete group;
        group = next;
    }
    return res;
}
