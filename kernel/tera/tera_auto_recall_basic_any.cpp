// TeraAutoRecallBasic: the any-edit and substitution traversals.
#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_auto_recall_basic_impl.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

EditState** new_lists(ZodAttach* at, int n) { return static_cast<EditState**>(at->calloc(sizeof(EditState*) * n)); }

EditState*** new_levels(ZodAttach* at, int levels, int n) {
    EditState*** l = static_cast<EditState***>(at->calloc(sizeof(EditState**) * levels));
    for (int e = 0; e < levels; e++)
        l[e] = new_lists(at, n);
    return l;
}

int complete_len_switch() {
    static int value = ZodTracer::announce("AUTO_SCAN_COMPLETE_LEN", &value, __FILE__, __LINE__);
    return value;
}

// State of one any-edit walk.
struct AnyWalk {
    TeraAutoOp* op;
    TeraEval::Eval* completeFunc;
    EditState** completeStack;  // path-index lists by consumed plus completed tokens
    int slots;
    int longest;

    // Completion of `list` (level e, after position p): entries continuing it
    // get completeFunc(c, c - e, length).
    void complete(const EditState* list, int e, int p) {
        if (list == nullptr || p < complete_len_switch() || p + 1 >= longest)
            return;
        int c = p + 1;
        op->update_use(list, &completeStack[p + 2]);
        int last = p + 2;
        int quality = completeFunc(c, c - e, p + 2);
        if (quality >= op->get_min_value() && op->add_candidate(completeStack[p + 2], quality, c) == 0) {
            for (int k = p + 2; k < longest; k++) {
                op->update_use(completeStack[k], &completeStack[k + 1]);
                if (completeStack[k + 1] == nullptr)
                    break;
                last = k + 1;
                quality = completeFunc(c, c - e, k + 1);
                if (quality < op->get_min_value() || op->add_candidate(completeStack[k + 1], quality, c) == 1)
                    break;
            }
        }
        time_analysis_print(0, 0, "Added completion candidates up to length: %i of possible: %i", last, longest);
        for (int k = 0; k < slots; k++)
            completeStack[k] = nullptr;
    }
};

}  // namespace

int TeraAutoRecallBasic::get_any_edit(TeraResult* result, const Token* const* query_pos, int len, int options,
                                      int max_edit, TeraEval::Eval* func, int start_state, int start_path,
                                      int restricted, TeraScanGraph* graph, const TeraSplitResult* split,
                                      int start_node) const {
    if (!walkable())
        return 0;
    const Token* marks = nullptr;
    bool split_complete = false;
    if (split != nullptr) {
        query_pos = split->get_tok_pos(start_node);
        marks = split->get_tok_marks(start_node);
        if ((marks[0] & TeraSplitter::WORD_START) == 0)
            return 0;
        split_complete = (split->genMark & TeraSplitter::COMPLETE) != 0;
    }
    const int longest = get_longest_path();
    if (len < 1)
        return 0;
    const bool transpose = (options & TeraEval::TRANSPOSE) != 0;
    const bool no_lead = (options & NO_LEADING_INSERT) != 0;
    const bool avoid = (options & AVOID_DOUBLES) != 0;
    const bool skip_suffix = (options & SKIP_SUFFIX) != 0;
    const bool skip_prefix = (options & SKIP_PREFIX) != 0;
    const bool check_wild = (options & CHECK_WILD) != 0;
    const bool complete_query = (options & COMPLETE_QUERY) != 0;
    int levels = max_edit < 0 ? 3 : (max_edit > 4 ? 4 : max_edit);
    if (levels > len - 1)
        levels = len - 1;
    if (levels < 0)
        levels = 0;

    ZodContainer con(1000);
    ZodAttach at;
    TeraAutoOp op(autoData, result, graph, &con, split, start_node);
    EditState*** stacks = new_levels(&at, levels + 1, len + 1);
    EditState*** inserted = new_levels(&at, levels + 2, len + 1);
    EditState** edit_clean = new_lists(&at, len + 1);
    int* cleaned = static_cast<int*>(at.calloc(sizeof(int) * (len + 1)));
    int* last_prod = static_cast<int*>(at.calloc(sizeof(int) * (levels + 1)));
    EditState** wild = new_lists(&at, levels + 1);
    AnyWalk walk{&op, TeraEval::get_model_func(TeraEval::SHORT, 0), nullptr, 0, longest};
    walk.slots = (longest > len ? longest : len) + 3;
    walk.completeStack = new_lists(&at, walk.slots);
    const TeraAutoOp::OverlapMode overlap =
        skip_prefix ? TeraAutoOp::ENTRY : (complete_query ? TeraAutoOp::QUERY : TeraAutoOp::LEVEN);
    auto completes_at = [&](int pos) {
        return (pos == len && complete_query) || (split_complete && marks != nullptr &&
                                                  (marks[pos] & TeraSplitter::COMPLETE) != 0);
    };
    auto word_end = [&](int pos) { return marks != nullptr && (marks[pos] & TeraSplitter::WORD_END) != 0; };
    auto match = [&](const EditState* from, EditState** to, const Token* q) {
        return check_wild ? op.length_match_wild_card(from, to, q) : op.length_match(from, to, q);
    };

    op.length_jump(start_path, start_state, 0, &stacks[0][0]);
    time_analysis_message("edit distance: 0", 0, 0, 0, 1, 0);
    if (skip_prefix)
        for (int p = 1; p <= len; p++)
            op.length_delete(stacks[0][0], &stacks[0][p]);

    // Level 0: exact prefixes.
    last_prod[0] = len;
    for (int p = 0; p < len; p++) {
        EditState** next = &stacks[0][p + 1];
        match(stacks[0][p], next, query_pos[p]);
        if (check_wild) {
            op.length_wild(*next, &wild[0]);
            op.length_delete(wild[0], next);
        }
        if (!skip_prefix && levels > 0)
            op.length_use(*next, &inserted[1][p + 1]);
        if (skip_suffix)
            op.length_candidate(*next, func, len, 0, 0, TeraAutoOp::ENTRY, p + 1);
        if (word_end(p + 1))
            op.length_candidate(*next, func, p + 1, 0, 0, TeraAutoOp::ENTRY, p + 1);
        if (levels > 0)
            cleaned[p + 1] += op.length_delete(*next, &edit_clean[p + 1]);
        if (*next == nullptr && !skip_prefix) {
            last_prod[0] = p - 1;
            break;
        }
        if (completes_at(p + 1))
            walk.complete(*next, 0, p);
    }
    if (split == nullptr && !skip_suffix && !avoid)
        op.length_candidate(stacks[0][len], func, len, 0, 0, overlap, len);

    if (!no_lead && levels > 0) {
        const EditState* one = cached_one(start_state, start_path);
        if (one != nullptr)
            inserted[1][0] = const_cast<EditState*>(one);
        else
            op.length_use(stacks[0][0], &inserted[1][0]);
        if (restricted == 0 && levels >= 2) {
            const EditState* two = cached_two(start_state, start_path);
            if (two != nullptr)
                inserted[2][0] = const_cast<EditState*>(two);
            else
                op.length_use(inserted[1][0], &inserted[2][0]);
        }
    }

    for (int e = 1; e <= levels; e++) {
        time_analysis_print(0, 0, "Next edit distance, current distance: %i", e);
        if (!op.accept(func(len, len, len + e)))
            break;
        int start = 0;
        if (restricted >= 1 && e > 1) {
            start = restricted;
            if (restricted <= len && e + 1 <= levels && (e + 1 < levels || !avoid))
                op.length_use(inserted[e][restricted], &inserted[e + 1][restricted]);
        }
        last_prod[e] = len;
        for (int p = start; p < len; p++) {
            const Token* q = query_pos[p];
            const Token* qq = transpose && p > 0 ? query_pos[p - 1] : nullptr;
            EditState** next = &stacks[e][p + 1];
            int added = match(stacks[e][p], next, q);
            added += match(inserted[e][p], next, q);
            added += op.length_use(stacks[e - 1][p], next);
            if (check_wild) {
                op.length_wild(*next, &wild[e]);
                op.length_delete(wild[e], next);
            }
            int n = op.length_clean_con(&edit_clean[p + 1], &inserted[e][p + 1]);
            if (n > 0)
                cleaned[p + 1] += n;
            if (skip_suffix && p + 1 == len)
                op.length_candidate(inserted[e][p + 1], func, len, e, 0, TeraAutoOp::ENTRY, p + 1);
            if (p + 1 >= restricted && e < levels && cleaned[p + 1] + added < 1000) {
                op.length_use(inserted[e][p + 1], &inserted[e + 1][p + 1]);
                op.length_use(*next, &inserted[e + 1][p + 1]);
            }
            added += op.length_delete(stacks[e - 1][p], next);
            if (qq != nullptr)
                added += op.length_double(stacks[e - 1][p - 1], next, q, qq);
            if ((e < levels && p >= restricted) || cleaned[p + 1] + added > 999) {
                n = op.length_clean_con(&edit_clean[p + 1], next);
                if (n > 0)
                    cleaned[p + 1] += n;
            } else {
                op.length_clean(edit_clean[p + 1], next);
            }
            if (skip_suffix) {
                op.length_candidate(*next, func, len, e, 0, TeraAutoOp::ENTRY, p);
            } else if (word_end(p + 1)) {
                TeraAutoOp::OverlapMode mode = skip_prefix ? TeraAutoOp::ENTRY : TeraAutoOp::LEVEN;
                op.length_candidate(*next, func, p + 1, e, 0, mode, p + 1);
                op.length_candidate(inserted[e][p + 1], func, p + 1, e, 0, mode, p + 1);
            }
            if (added > 0) {
                last_prod[e] = p;
            } else if (p >= last_prod[e - 1] + 2) {
                last_prod[e] = p;
                break;
            }
            if (completes_at(p + 1))
                walk.complete(*next, e, p);
        }
        if (split == nullptr && !skip_suffix && !(e == 1 && avoid)) {
            int dedup = e > 1 && avoid ? 1 : 0;
            op.length_candidate(stacks[e][len], func, len, e, dedup, overlap, 0);
            op.length_candidate(inserted[e][len], func, len, e, dedup, overlap, 0);
        }
    }
    return 0;
}

int TeraAutoRecallBasic::get_any_subs(TeraResult* result, const Token* const* query_pos, int len, int options,
                                      int max_edit_ops, TeraEval::Eval* func, int start_state, int start_path,
                                      int restricted) const {
    if (len < 1 || !walkable())
        return 0;
    int levels = max_edit_ops > 4 ? 4 : max_edit_ops;
    if (levels < 3)
        levels = 3;
    const bool transpose = (options & TeraEval::TRANSPOSE) != 0;
    const bool avoid = (options & AVOID_DOUBLES) != 0;
    ZodContainer con(1000);
    ZodAttach at;
    TeraAutoOp op(autoData, result, &con);
    EditState*** stacks = new_levels(&at, levels + 1, len + 1);
    EditState** clean = new_lists(&at, len + 1);
    op.length_jump(start_path, start_state, 0, &stacks[0][0]);
    const EditState* one = cached_one(start_state, start_path);
    if (one != nullptr)
        stacks[1][1] = const_cast<EditState*>(one);
    else
        op.length_use(stacks[0][0], &stacks[1][1]);
    if (restricted == 0 && len >= 2) {
        const EditState* two = cached_two(start_state, start_path);
        if (two != nullptr)
            stacks[2][2] = const_cast<EditState*>(two);
        else
            op.length_use(stacks[1][1], &stacks[2][2]);
    }
    for (int p = 0; p < len; p++)
        op.length_match(stacks[0][p], &stacks[0][p + 1], query_pos[p]);
    if (!avoid)
        op.add_candidate(stacks[0][len], 255, 0);
    for (int e = 1; e <= levels; e++) {
        if (!op.accept(func(len, len - 1, len)))
            break;
        int start = e > 1 && restricted > 0 ? restricted : e;
        for (int p = start; p < len; p++) {
            EditState** next = &stacks[e][p + 1];
            op.length_match(stacks[e][p], next, query_pos[p]);
            op.length_use(stacks[e - 1][p], next);
            if (transpose && p > 0)
                op.length_double(stacks[e - 1][p - 1], next, query_pos[p], query_pos[p - 1]);
            if (e == levels || p < restricted)
                op.length_clean(clean[p + 1], next);
            else
                op.length_clean_con(&clean[p + 1], next);
        }
        if (e == 1 && avoid)
            continue;
        int quality = func(len, len - e, len);
        for (const EditState* s = stacks[e][len]; s != nullptr; s = s->nextSame) {
            Large st = static_cast<Large>(s->autoState);
            if (autoData->is_sequence(st) || !tera_auto_walk::accepts(autoData, st))
                continue;
            if (!result->accept(quality))
                continue;
            op.add_entry(result, s, quality, false, e >= 2 && avoid);
        }
    }
    return 0;
}
