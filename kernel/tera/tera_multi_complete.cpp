// Completion of the last query word and compound decomposition of single
// query words in the multi-word recall.
#include <cstdio>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_compound.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_intersect.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_time.h"

int TeraMulti::completion_recall(TeraScanGraph* graph, const char* word, bool ext, int options, int orig_weight,
                                 ZodReporter* rep) const {
    ZodTimeSection section("EDIT_COMPLETE");
    int last = graph->get_num_nodes() - 1;
    if (last < 1)
        return 0;
    TeraScanEdge* edge = graph->get_edge(last - 1, last, TeraScanGraph::NO_ORIGIN, 0, 0);
    if (edge == nullptr)
        edge = graph->create_edge(last - 1, last, word, TeraScanGraph::NO_ORIGIN, 0, 0);
    if (edge == nullptr || edge->get_result() == nullptr)
        return 0;
    TeraResult s_result(word, edge->get_result());
    if (ext) {
        if (instExt == nullptr || instExt->editStructExt == nullptr)
            return 0;
        int rc = instExt->editStructExt->recall(&s_result, TeraEval::PREFIX, TeraEval::SHORT, options, orig_weight,
                                                rep);
        if (rc < 0)
            return zod_error("tera_multi_recall", __LINE__,
                             "instExt->editStructExt->recall(&s_result, TeraEval::PREFIX, TeraEval::SHORT, options, "
                             "orig_weight, rep)",
                             rc, 0, -1);
    } else {
        if (editStruct == nullptr)
            return 0;
        int rc = editStruct->recall(&s_result, TeraEval::PREFIX, TeraEval::SHORT, 0, 0, options, orig_weight, rep);
        if (rc < 0)
            return zod_error("tera_multi_recall", __LINE__,
                             "editStruct->recall(&s_result, TeraEval::PREFIX, TeraEval::SHORT, 0, 0, options, "
                             "orig_weight, rep)",
                             rc, 0, -1);
    }
    edge->merge_results(&s_result);
    return 0;
}

namespace {

bool is_interval_list(int n, const Large* list) {
    return n > 0 && list[0] == 0;
}

bool no_records(int n, const Large* list) {
    return n <= 0 || list == nullptr || (n == 1 && list[0] == 0);
}

// The records in both lists; an interval result keeps its leading 0.
int cut_lists(Large** out, int n1, const Large* l1, int n2, const Large* l2, ZodAttach* at) {
    bool i1 = is_interval_list(n1, l1);
    bool i2 = is_interval_list(n2, l2);
    if (!i1 && !i2)
        return TeraIntersect::cut_single_single(out, n1, l1, 0, n2, l2, 0, at);
    if (i1 && i2)
        return TeraIntersect::cut_fromto_fromto(out, n1, l1, 0, n2, l2, 0, at, true);
    if (i1)
        return TeraIntersect::cut_single_fromto(out, n2, l2, 0, n1, l1, 0, at, true);
    return TeraIntersect::cut_single_fromto(out, n1, l1, 0, n2, l2, 0, at, true);
}

// An interval result holding only its header has no record.
bool empty_cut(int n, const Large* list) {
    return n <= 0 || list == nullptr || (list[0] == 0 && n < 3);
}

}  // namespace

void TeraMulti::merge_decompose(TeraCand* left, TeraCand* right, int quality, TeraResult* result,
                                bool use_fast) const {
    if (!left->has_values() || !right->has_values())
        return;
    const Large* lw = nullptr;
    const Large* rw = nullptr;
    int nl = left->get(&lw);
    int nr = right->get(&rw);
    if ((nl == 1 && lw[0] == 0) || (nr == 1 && rw[0] == 0))
        return;
    // Fast lists are absent on an index built without them: nothing to join.
    if (use_fast && fastSingle == nullptr)
        return;
    std::vector<const Large*> right_lists(static_cast<size_t>(nr), nullptr);
    std::vector<int> right_sizes(static_cast<size_t>(nr), -1);
    const char* joined = nullptr;
    int joined_len = static_cast<int>(left->mappedLen) + static_cast<int>(right->mappedLen);
    for (int k = 0; k < nl; k++) {
        const Large* r1 = nullptr;
        int n1 = get_word_records(lw[k], use_fast, &r1, result);
        if (no_records(n1, r1))
            continue;
        for (int i = 0; i < nr; i++) {
            if (rw[0] == lw[0] && i >= k)
                continue;
            if (right_sizes[i] < 0)
                right_sizes[i] = get_word_records(rw[i], use_fast, &right_lists[i], result);
            if (no_records(right_sizes[i], right_lists[i]))
                continue;
            Large* cut = nullptr;
            int nc = cut_lists(&cut, n1, r1, right_sizes[i], right_lists[i], result);
            if (empty_cut(nc, cut))
                continue;
            if (joined == nullptr) {
                const char* ls = TeraCand::shown(left->get_string());
                const char* rs = TeraCand::shown(right->get_string());
                size_t len = strlen(ls) + strlen(rs) + 2;
                char* s = static_cast<char*>(result->alloc(len));
                snprintf(s, len, "%s#%s", ls, rs);
                joined = s;
            }
            TeraCand* cand = TeraCand::create_collection_cand(joined, nc, cut);
            cand->mappedLen = static_cast<Small>(joined_len);
            result->add(quality, cand);
            if (!result->accept(quality))
                return;
        }
    }
}

void TeraMulti::recall_part(TeraResult* part, TeraEval::Mode mode, TeraEval::Model model, ZodReporter* rep) const {
    bool ext = instExtEnabled && instExt != nullptr;
    if (editStruct != nullptr) {
        editStruct->recall(part, mode, model, 0, 0, 0, 100, rep);
        if (ext && instExt->editStructExt != nullptr) {
            TeraResult second(part->get_string(), part);
            instExt->editStructExt->recall(&second, mode, model, 0, 100, rep);
            part->add_cands_from(&second);
        }
        return;
    }
    if (autoStruct == nullptr)
        return;
    autoStruct->recall(part, mode, model, TeraEval::DONT_RESOLVE, 3, 0, rep, 100);
    part->dedup_unresolved();
    autoStruct->resolve(part);
    if (ext && instExt->autoStructExt != nullptr) {
        TeraResult second(part->get_string(), part);
        instExt->autoStructExt->recall(&second, mode, model, TeraEval::DONT_RESOLVE, 3, 0, rep, 100);
        second.dedup_unresolved();
        instExt->autoStructExt->resolve(&second);
        part->add_cands_from(&second);
    }
}

void TeraMulti::decompose(TeraResult* result, bool use_fast, ZodReporter* rep) const {
    const TeraMap* map = editStruct != nullptr ? editStruct->get_tera_map()
                                               : (autoStruct != nullptr ? autoStruct->get_tera_map() : nullptr);
    if (map == nullptr)
        return;
    TeraDecompose::Recall part_recall = [this, rep](TeraResult* part, TeraDecompose::Direction direction,
                                                    TeraEval::Model model) {
        recall_part(part, direction == TeraDecompose::PREFIX ? TeraEval::EXTEND : TeraEval::CLOSE, model, rep);
    };
    TeraDecompose::Merge pair_merge = [this, use_fast](TeraCand* left, TeraCand* right, int quality,
                                                       TeraResult* res) {
        merge_decompose(left, right, quality, res, use_fast);
    };
    TeraDecompose::decompose(result, addLen, addLen, TeraEval::MAXIMUM, map, part_recall, pair_merge);
}
