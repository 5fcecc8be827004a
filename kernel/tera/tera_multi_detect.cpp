// Detection entries of the multi-word index: records found inside a longer
// text, reported as edges of a scan graph over the text's words.
#include <memory>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_eval.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_multi_recall.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_time.h"

int TeraMulti::single_detect(TeraScanGraph* graph, int options, int s_maxedit, int orig_weight,
                             const char* complete_markers, ZodReporter* rep) const {
    ZodTimeSection section("TERA_SINGLE_DETECT");
    const char* query = graph != nullptr ? graph->get_orig_query() : nullptr;
    if (query == nullptr || mapConfig == nullptr || mapConfig->tok_len(query, options & TeraEval::NO_GLOB) <= 0)
        return 0;
    // The candidates of this road are infos from the fast lists; an index
    // built without them has nothing to give.
    if (fastSingle == nullptr)
        return zod_error("tera_multi_recall", __LINE__, "fastSingle", -1, 0, -1);
    TeraSplitResult split(query, options, mapConfig, addSeps, complete_markers);
    int rc = scan_single(graph, &split, options, rep, -1, s_maxedit, orig_weight);
    if (rc < 0)
        return zod_error("tera_multi_recall", __LINE__,
                         "scan_single(graph, &split, options, rep, -1, s_maxedit, orig_weight)", rc, 0, -1);
    rc = multi_resolve(graph, options, true, nullptr, rep);
    if (rc < 0)
        return zod_error("tera_multi_recall", __LINE__, "multi_resolve(graph, options, true,nullptr, rep)", rc, 0,
                         -1);
    return 0;
}

namespace {

struct QueryRelease {
    void operator()(MultiQuery* q) const { q->unref(); }
};

}  // namespace

int TeraMulti::multi_detect(TeraScanGraph* graph, int options, TeraEval::Model model, ZodReporter* rep,
                            int s_minval, int s_maxedit, int orig_weight, const char* complete_markers) const {
    ZodTimeSection section("MULTI_DETECT");
    if (graph == nullptr)
        return zod_error("tera_multi_recall", __LINE__, "graph", -1, 0, -1);
    if (s_minval < 0)
        s_minval = graph->get_min_value() - 15;
    const char* query = graph->get_orig_query();
    if (query == nullptr || *query == 0 || mapConfig == nullptr)
        return 0;
    time_analysis_message("Single word lookup", 0, 0, 0, 1, 0);
    TeraScanGraph scan_graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, query, s_minval,
                             graph->get_num_cands(), 255, -1);
    std::unique_ptr<MultiQuery, QueryRelease> mquery(new MultiQuery(options, model, ' ', mapConfig));
    TeraSplitResult split(query, options, mapConfig, addSeps, complete_markers);
    const char** words = nullptr;
    int num_words = split.get_words(&words, graph);
    if (num_words < 0)
        return zod_error("tera_multi_recall", __LINE__, "num_words = split.get_words(&words, graph)", num_words, 0,
                         -1);
    if (num_words == 0)
        return 0;
    int rc = mquery->set_words(num_words, words);
    if (rc < 0)
        return zod_error("tera_multi_recall", __LINE__, "mquery->set_words(num_words,words)", rc, 0, -1);
    rc = scan_single(&scan_graph, &split, options, rep, s_minval, s_maxedit, orig_weight);
    if (rc < 0)
        return zod_error("tera_multi_recall", __LINE__,
                         "scan_single(&scan_graph, &split, options, rep, s_minval, s_maxedit, orig_weight)", rc, 0,
                         -1);
    if (!(options & NO_TEASER))
        mquery->add_teaser(&scan_graph, &TeraMulti::get_line_static, this);
    DupRemoval dup_remove;
    rc = multi_resolve(&scan_graph, options, false, &dup_remove, rep);
    if (rc < 0)
        return zod_error("tera_multi_recall", __LINE__, "multi_resolve(&scan_graph, options, false, &dup_remove, rep)",
                         rc, 0, -1);
    graph->init(&split, TeraScanGraph::NO_ORIGIN, 1);
    time_analysis_message("Combine intervals", 0, 0, 0, 1, 0);
    TeraMultiEval eval_obj(&scan_graph, mquery.get(), words, tokenLengths, static_cast<int>(numRecords),
                           get_max_line(), get_string_hook(), instExtEnabled ? instExt : nullptr,
                           (options & REEVALUATE) != 0, &dup_remove);
    rc = eval_obj.evaluate_detect(graph);
    if (rc < 0)
        return zod_error("tera_multi_recall", __LINE__, "eval_obj.evaluate_detect(graph)", rc, 0, -1);
    build_analysis_message("Resolving detect graph", 0, 0, 0);
    rc = resolve_graph(graph);
    if (rc < 0)
        return zod_error("tera_multi_recall", __LINE__, "resolve_graph(graph)", rc, 0, -1);
    return 0;
}
