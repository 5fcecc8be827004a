// The recall entry of the multi-word index: the single road (the whole query
// as one word) and the multi road (word scan, record candidates, interval
// evaluation), and the resolution of record numbers to infos.
#include <cstring>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_eval.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_multi_recall.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

namespace {

// The common comparison options of TeraEval.
constexpr int COMMON_OPTION_MASK = 31;

// How many records an id list stands for: its values, or the covered records
// of an interval list.
VInt count_records(const TeraCand* cand) {
    if (!cand->has_values())
        return 0;
    const Large* ids = nullptr;
    int n = cand->get(&ids);
    if (n <= 0 || ids == nullptr || ids[0] != 0)
        return n > 0 ? n : 0;
    VInt sum = 0;
    for (int i = 1; i + 1 < n; i += 2)
        sum += static_cast<VInt>(ids[i + 1]) - static_cast<VInt>(ids[i]);
    return sum;
}

// Every candidate gets a companion holding the number of its records.
void add_count_cands(TeraResult* result) {
    struct Companion {
        int quality;
        Large count;
        const char* text;
    };
    std::vector<Companion> companions;
    for (TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            companions.push_back({g->candValue, static_cast<Large>(count_records(c)), TeraCand::shown(c->get_string())});
    for (const Companion& k : companions) {
        TeraCand* cand = new TeraCand(k.count, k.text);
        cand->make_artificial();
        result->add(k.quality, cand);
    }
}

// Every candidate loses its ids (an index without fast lists has no infos
// to give on this road).
void drop_ids(TeraResult* result) {
    for (TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            c->set(0, nullptr, TeraCand::shown(c->get_string()));
}

}  // namespace

int TeraMulti::recall(TeraResult* final_result, int options, TeraEval::Model model, ZodReporter* rep, int s_minval,
                      int s_maxedit, int orig_weight, const char* complete_markers) const {
    if (final_result == nullptr)
        return zod_error("tera_multi_recall", __LINE__, "final_result", -1, 0, -1);
    if (options & SINGLE) {
        TeraEval::Mode mode = (options & COMPLETE) ? TeraEval::PREFIX
                                                   : ((options & EXACT) ? TeraEval::EXACT : TeraEval::LEVENSHTEIN);
        return single_recall(final_result, options, mode, model, 3, orig_weight, rep);
    }
    const char* query = final_result->get_string();
    if (query != nullptr) {
        char* trimmed = static_cast<char*>(final_result->alloc(strlen(query) + 1));
        strtrim(trimmed, query, 1, 1, 1, 0, ' ');
        final_result->queryString = trimmed;
    }
    return multi_recall(final_result, options, model, rep, s_minval, s_maxedit, orig_weight, complete_markers);
}

int TeraMulti::multi_recall(TeraResult* final_result, int options, TeraEval::Model model, ZodReporter* rep,
                            int s_minval, int s_maxedit, int orig_weight, const char* complete_markers) const {
    ZodTimeSection section("MULTI_RECALL");
    final_result->use_collection(true);
    if (s_minval < 0)
        s_minval = final_result->get_min_value() - 15;
    const char* query = final_result->get_string();
    if (query == nullptr || *query == 0 || mapConfig == nullptr)
        return 0;
    time_analysis_message("Single word lookup", 0, 0, 0, 1, 0);
    TeraScanGraph scan_graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, query, s_minval,
                             final_result->get_num_cands(), 255, -1);
    TeraSplitResult split(query, options, mapConfig, addSeps, complete_markers);
    int num_words = split.numNodes - 1;
    if (split.logLen < 0 || num_words <= 0)
        return 0;
    const char** words = nullptr;
    if (split.get_words(&words, final_result) < 0)
        return zod_error("tera_multi_recall", __LINE__, "split.get_words(&words, final_result)", -1, 0, -1);
    MultiQuery* mquery = new MultiQuery(options, model, ' ', mapConfig);
    mquery->set_words(num_words, words);
    final_result->add_query(mquery, 1);
    DupRemoval dup_remove;
    int rc = scan_single(&scan_graph, &split, options, rep, s_minval, s_maxedit, orig_weight);
    if (rc < 0)
        return zod_error("tera_multi_recall", __LINE__,
                         "scan_single(&scan_graph, &split, options, rep, s_minval, s_maxedit, orig_weight)", rc, 0,
                         -1);
    if (!(options & NO_TEASER))
        mquery->add_teaser(&scan_graph, &TeraMulti::get_line_static, this);
    rc = multi_resolve(&scan_graph, options, false, &dup_remove, rep);
    if (rc < 0)
        return zod_error("tera_multi_recall", __LINE__, "multi_resolve(&scan_graph, options, false, &dup_remove, rep)",
                         rc, 0, -1);
    time_analysis_message("Combine intervals", 0, 0, 0, 1, 0);
    TeraMultiEval eval_obj(&scan_graph, mquery, words, tokenLengths, static_cast<int>(numRecords), get_max_line(),
                           get_string_hook(), instExtEnabled ? instExt : nullptr, (options & REEVALUATE) != 0,
                           &dup_remove);
    rc = eval_obj.evaluate(final_result, rep);
    if (rc < 0)
        return zod_error("tera_multi_recall", __LINE__, "eval_obj.evaluate(final_result, rep)", rc, 0, -1);
    if (!(options & TeraEval::DONT_RESOLVE)) {
        time_analysis_message("Resolving final result", 0, 0, 0, 1, 0);
        resolve_result(final_result);
        if (!(optionFlags & UNIQUIFY))
            dedup_non_unique(final_result);
    }
    return 0;
}

int TeraMulti::single_recall(TeraResult* final_result, int options, TeraEval::Mode mode, TeraEval::Model model,
                             int s_maxedit, int orig_weight, ZodReporter* rep) const {
    ZodTimeSection section("TERA_MULTI_RECALL_SINGLE");
    final_result->use_collection(true);
    const char* query = final_result->get_string();
    if (query == nullptr || mapConfig == nullptr || mapConfig->tok_len(query, options & TeraEval::NO_GLOB) <= 0)
        return 0;
    int sub_options = (options & COMMON_OPTION_MASK) | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE;
    if (editStruct != nullptr) {
        int rc = editStruct->recall(final_result, mode, model, 0, 0, sub_options, orig_weight, rep);
        if (rc < 0)
            return zod_error("tera_multi_recall", __LINE__,
                             "editStruct->recall(final_result, mode, model, 0, 0, sub_options, orig_weight, rep)", rc,
                             0, -1);
        time_analysis_message("Resolve final result", 0, 0, 0, 1, 0);
        editStruct->add_aliases(final_result, 0);
        editStruct->resolve(final_result);
    } else if (autoStruct != nullptr) {
        if (mode == TeraEval::PREFIX)
            sub_options |= TeraAutoRecall::COMPLETE_QUERY;
        int rc = autoStruct->recall(final_result, mode, model, sub_options, s_maxedit, 0, nullptr, orig_weight);
        if (rc < 0)
            return zod_error("tera_multi_recall", __LINE__,
                             "autoStruct->recall(final_result, mode, model, sub_options, s_maxedit, 0, nullptr, "
                             "orig_weight)",
                             rc, 0, -1);
        autoStruct->add_aliases(final_result, 5);
        autoStruct->resolve(final_result);
    }
    if (instExtEnabled && instExt != nullptr) {
        TeraResult inst_result(query, final_result);
        inst_result.use_collection(true);
        if (editStruct != nullptr && instExt->editStructExt != nullptr) {
            int rc = instExt->editStructExt->recall(&inst_result, mode, model, sub_options, orig_weight, rep);
            if (rc < 0)
                return zod_error("tera_multi_recall", __LINE__,
                                 "instExt->editStructExt->recall(&inst_result, mode, model, sub_options, orig_weight, "
                                 "rep)",
                                 rc, 0, -1);
        } else if (instExt->autoStructExt != nullptr) {
            int rc = instExt->autoStructExt->recall(&inst_result, mode, model, sub_options, s_maxedit, 0, nullptr,
                                                    orig_weight);
            if (rc < 0)
                return zod_error("tera_multi_recall", __LINE__,
                                 "instExt->autoStructExt->recall(&inst_result, mode, model, sub_options, s_maxedit, "
                                 "0, nullptr, orig_weight)",
                                 rc, 0, -1);
        }
        instExt->resolve(&inst_result);
        TeraMultiExt::merge(final_result, &inst_result);
    }
    // Compounds hold record infos already; the conversion of word numbers
    // below must not take them for word numbers, so they wait aside.
    bool compounds_aside = (options & DECOMPOSE) && !(options & SINGLE_COUNT_INFO) && fastSingle != nullptr;
    TeraResult compounds(query, final_result);
    if (options & DECOMPOSE)
        decompose(compounds_aside ? &compounds : final_result, true, rep);
    final_result->add_query(nullptr, 1);
    if (options & SINGLE_COUNT_INFO) {
        add_count_cands(final_result);
    } else if (fastSingle != nullptr) {
        generate_cands(final_result, true, nullptr, false, nullptr);
        final_result->set_artificial_cands();
        if (compounds_aside)
            final_result->add_cands_from(&compounds);
    } else {
        drop_ids(final_result);
    }
    if (final_result->does_use_collection() && !final_result->has_collection())
        final_result->compress();
    return 0;
}

int TeraMulti::resolve_result(TeraResult* result) const {
    ZodTimeSection section("MULTI_RESOLVE");
    if (instExtEnabled && instExt != nullptr)
        return result->resolve_ext(infoHandle, &instExt->infoHandleExt);
    return result->resolve(infoHandle, nullptr);
}

int TeraMulti::resolve_graph(TeraScanGraph* graph) const {
    if (instExtEnabled && instExt != nullptr)
        return graph->resolve_ext(infoHandle, &instExt->infoHandleExt);
    return graph->resolve(infoHandle);
}

int TeraMulti::dedup_non_unique(TeraResult* result) const {
    if (optionFlags & UNIQUIFY)
        return 0;
    result->high_first();
    int removed = 0;
    for (TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup) {
        g->betterCands -= removed;
        int before = g->numCands;
        g->deduplicate(result);
        removed += before - g->numCands;
    }
    if (result->does_use_collection())
        result->compress();
    return 0;
}
