// TeraAutoRecallBasic: the one-edit, two-edit and completion traversals.
#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_auto_recall_basic_impl.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_time.h"

namespace {

// One zeroed array of `n` list heads from the walk's owner.
EditState** new_lists(ZodAttach* at, int n) { return static_cast<EditState**>(at->calloc(sizeof(EditState*) * n)); }

// A list the walk only reads (a cache list) seen as a head slot value.
EditState* shared(const EditState* list) { return const_cast<EditState*>(list); }

bool full(const TeraResult* result) { return result->num_cands() >= result->numCands; }

}  // namespace

namespace {

// The one-edit walk; with `wild`, every list also passes through the entry's
// '*' (persistent lists of the states behind one, one per class).
int one_edit_walk(const TeraAutoDataInterface* data, TeraResult* result, const Token* const* query_pos, int len,
                  int options, TeraEval::Eval* func, int start_state, int start_path, bool wild) {
    ZodContainer con(1000);
    ZodAttach at;
    TeraAutoOp op(data, result, &con);
    EditState** N = new_lists(&at, len + 1);
    EditState** D = new_lists(&at, len + 1);
    EditState** S = new_lists(&at, len + 1);
    EditState** I = new_lists(&at, len + 1);
    EditState* wn = nullptr;
    EditState* wd = nullptr;
    EditState* ws = nullptr;
    EditState* wi = nullptr;
    auto scan_merge = [&](EditState** list, EditState** wild_list) {
        if (!wild)
            return;
        op.update_wild(*list, wild_list);
        op.update_delete(*wild_list, list);
    };
    op.enter_jump(start_path, start_state, &N[0]);
    for (int i = 0; i < len; i++) {
        op.update_match(N[i], &N[i + 1], query_pos[i]);
        scan_merge(&N[i + 1], &wn);
    }
    op.add_candidate(N[len], 255, 0);
    if (full(result))
        return 0;
    op.update_use(N[0], &I[0]);
    bool transpose = (options & TeraEval::TRANSPOSE) != 0;
    for (int i = 0; i < len; i++) {
        const Token* q = query_pos[i];
        op.update_match(D[i], &D[i + 1], q);
        scan_merge(&D[i + 1], &wd);
        op.update_delete(N[i], &D[i + 1]);
        op.update_match(S[i], &S[i + 1], q);
        scan_merge(&S[i + 1], &ws);
        op.update_use(N[i], &S[i + 1]);
        if (transpose && i > 0)
            op.update_double(N[i - 1], &S[i + 1], query_pos[i], query_pos[i - 1]);
        op.update_clean(N[i + 1], &S[i + 1]);
        op.update_use(N[i + 1], &I[i + 1]);
        op.update_match(I[i], &I[i + 1], q);
        scan_merge(&I[i + 1], &wi);
    }
    op.add_candidate(I[len], func(len, len, len + 1), 0);
    op.add_candidate(S[len], func(len, len - 1, len), 0);
    if (len > 1)
        op.add_candidate(D[len], func(len, len - 1, len - 1), 0);
    return 0;
}

}  // namespace

int TeraAutoRecallBasic::get_one_edit(TeraResult* result, const Token* const* query_pos, int len, int options,
                                      TeraEval::Eval* func, int start_state, int start_path) const {
    if (len < 1 || !walkable())
        return 0;
    return one_edit_walk(autoData, result, query_pos, len, options, func, start_state, start_path, false);
}

int TeraAutoRecallBasic::get_one_edit_wild(TeraResult* result, const Token* const* query_pos, int len, int options,
                                           TeraEval::Eval* func, int start_state, int start_path) const {
    if (len < 1 || !walkable())
        return 0;
    return one_edit_walk(autoData, result, query_pos, len, options, func, start_state, start_path, true);
}

namespace {

// Adds the accepting states of a two-edit list as plain entry candidates
// (never joined with the query, never stopping early).
void two_edit_candidates(TeraAutoOp* op, TeraResult* result, const EditState* list, int quality, bool avoid_doubles) {
    for (const EditState* e = list; e != nullptr; e = e->nextSame) {
        Large s = static_cast<Large>(e->autoState);
        if (s == 0 || op->teraAuto->is_sequence(s) || !tera_auto_walk::accepts(op->teraAuto, s))
            continue;
        op->add_entry(result, e, quality, false, avoid_doubles);
    }
}

}  // namespace

int TeraAutoRecallBasic::get_two_edit(TeraResult* result, const Token* const* query_pos, int len, int options,
                                      TeraEval::Eval* func, int start_state, int start_path, int restricted) const {
    if (len < 1 || !walkable())
        return 0;
    ZodContainer con(1000);
    ZodAttach at;
    TeraAutoOp op(autoData, result, &con);
    const bool avoid = (options & AVOID_DOUBLES) != 0;
    const bool skip_suffix = (options & SKIP_SUFFIX) != 0;
    const bool transpose = (options & TeraEval::TRANSPOSE) != 0;
    EditState** N = new_lists(&at, len + 1);
    op.enter_jump(start_path, start_state, &N[0]);
    for (int i = 0; i < len; i++)
        op.update_match(N[i], &N[i + 1], query_pos[i]);
    if (!avoid) {
        if (skip_suffix)
            for (int k = 1; k < len; k++)
                op.add_candidate(N[k], func(len, k, k), 0);
        op.add_candidate(N[len], 255, 0);
        if (full(result))
            return 0;
    }
    if (len == 1)
        return 0;

    EditState** D = new_lists(&at, len + 1);
    EditState** S = new_lists(&at, len + 1);
    EditState** I = new_lists(&at, len + 1);
    EditState** F = new_lists(&at, len + 1);
    const EditState* one = cached_one(start_state, start_path);
    if (one != nullptr)
        F[0] = shared(one);
    else
        op.update_use(N[0], &F[0]);
    op.update_delete(F[0], &S[1]);
    op.update_clean(N[1], &S[1]);
    op.update_match(F[0], &I[1], query_pos[0]);
    op.update_use(N[1], &F[1]);
    op.update_clean(F[1], &I[1]);
    for (int k = 1; k < len; k++) {
        const Token* q = query_pos[k];
        int j = k + 1;
        op.update_match(D[k], &D[j], q);
        op.update_match(N[k - 1], &D[j], q);
        op.update_clean(N[k], &D[j]);
        op.update_match(S[k], &S[j], q);
        op.update_delete(F[k], &S[j]);
        if (transpose)
            op.update_double(N[k - 1], &S[j], query_pos[k], query_pos[k - 1]);
        op.update_clean(N[j], &S[j]);
        op.update_match(I[k], &I[j], q);
        op.update_match(F[k], &I[j], q);
        op.update_use(N[j], &F[j]);
        op.update_clean(F[j], &I[j]);
        if (skip_suffix) {
            // A list of e edits counts its entry length minus e as matched.
            if (k > 2)
                op.add_candidate(D[j], func(len, k - 1, k), 0);
            if (k > 1)
                op.add_candidate(S[j], func(len, j - 1, j), 0);
            op.add_candidate(I[j], func(len, j, j + 1), 0);
        }
    }
    if (!avoid && !skip_suffix) {
        int qd = func(len, len - 1, len - 1);
        op.add_candidate(D[len], qd, 0);
        op.add_candidate(N[len - 1], qd, 0);
        op.add_candidate(S[len], func(len, len - 1, len), 0);
        int qi = func(len, len, len + 1);
        op.add_candidate(I[len], qi, 0);
        op.add_candidate(F[len], qi, 0);
        if (full(result))
            return 0;
    }

    // Two-edit classes: Tc holds candidates of length len - 2 + c.
    EditState** T[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    auto class_quality = [&](int c) {
        int cand_len = len - 2 + c;
        int matched = cand_len < len ? len - 2 : cand_len - 2;
        return func(len, matched, cand_len);
    };
    for (int c = 0; c < 5; c++)
        if (len - 2 + c > 0 && op.accept(class_quality(c)))
            T[c] = new_lists(&at, len + 1);

    int first_pos;
    if (restricted < 1) {
        if (T[4] != nullptr) {
            const EditState* two = cached_two(start_state, start_path);
            if (two != nullptr)
                T[4][0] = shared(two);
            else
                op.update_use(F[0], &T[4][0]);
        }
        if (T[3] != nullptr) {
            op.update_use(S[1], &T[3][1]);
            op.update_clean(I[1], &T[3][1]);
        }
        if (T[4] != nullptr) {
            op.update_use(F[1], &T[4][1]);
            op.update_use(I[1], &T[4][1]);
            op.update_match(T[4][0], &T[4][1], query_pos[0]);
        }
        first_pos = 1;
    } else {
        first_pos = restricted;
        if (!avoid && T[4] != nullptr && restricted <= len) {
            op.update_use(F[restricted], &T[4][restricted]);
            op.update_use(I[restricted], &T[4][restricted]);
        }
    }

    for (int p = first_pos; p < len; p++) {
        const Token* q = query_pos[p];
        const Token* qq = transpose && p > 0 ? query_pos[p - 1] : nullptr;
        int j = p + 1;
        if (EditState** t = T[0]) {
            op.update_match(t[j - 1], &t[j], q);
            op.update_delete(D[j - 1], &t[j]);
            if (j >= 2)
                op.update_delete(N[j - 2], &t[j]);
        }
        if (EditState** t = T[1]) {
            op.update_use(D[j - 1], &t[j]);
            op.update_match(t[j - 1], &t[j], q);
            op.update_delete(S[j - 1], &t[j]);
            if (qq != nullptr && j >= 2)
                op.update_double(D[j - 2], &t[j], q, qq);
            op.update_clean(D[j], &t[j]);
            op.update_clean(N[j - 1], &t[j]);
        }
        if (EditState** t = T[2]) {
            op.update_use(D[j], &t[j]);
            op.update_use(S[j - 1], &t[j]);
            op.update_match(t[j - 1], &t[j], q);
            op.update_delete(I[j - 1], &t[j]);
            if (qq != nullptr && j >= 2)
                op.update_double(S[j - 2], &t[j], q, qq);
            op.update_clean(S[j], &t[j]);
            op.update_clean(N[j], &t[j]);
        }
        if (EditState** t = T[3]) {
            op.update_use(S[j], &t[j]);
            op.update_use(I[j - 1], &t[j]);
            op.update_match(t[j - 1], &t[j], q);
            if (qq != nullptr && j >= 2)
                op.update_double(I[j - 2], &t[j], q, qq);
            op.update_clean(I[j], &t[j]);
            op.update_clean(F[j], &t[j]);
        }
        if (EditState** t = T[4]) {
            op.update_use(I[j], &t[j]);
            op.update_use(F[j], &t[j]);
            op.update_match(t[j - 1], &t[j], q);
        }
    }

    for (int c = 4; c >= 0; c--) {
        if (T[c] == nullptr)
            continue;
        int quality = class_quality(c);
        if (op.accept(quality))
            two_edit_candidates(&op, result, T[c][len], quality, avoid);
    }
    return 0;
}

// ---------------------------------------------------------------- completion

namespace {

// Extends a completion list token by token: list[k + 1] = use(list[k]) minus
// the lists of fewer edits, reported with quality(k + 1) until the list
// empties, the quality falls below the minimum or a candidate is refused.
// Answers 1 when it stopped because of the quality, else 0; *last gets the
// last length reached.
template <class Q>
int extend_completion(TeraAutoOp* op, EditState** list, EditState** fewer1, EditState** fewer2, int from,
                      int longest, Q quality, int* last) {
    for (int k = from; k < longest; k++) {
        op->update_use(list[k], &list[k + 1]);
        if (fewer1 != nullptr)
            op->update_clean(fewer1[k + 1], &list[k + 1]);
        if (fewer2 != nullptr)
            op->update_clean(fewer2[k + 1], &list[k + 1]);
        *last = k + 1;
        if (list[k + 1] == nullptr)
            return 0;
        int q = quality(k + 1);
        if (q < op->get_min_value() || op->add_candidate(list[k + 1], q, 0) == 1)
            return 1;
    }
    return 0;
}

}  // namespace

int TeraAutoRecallBasic::get_two_complete(TeraResult* result, const Token* const* query_pos, int len, int options,
                                          int max_edit, TeraEval::Eval* func, int start_state,
                                          int start_path) const {
    if (len < 1 || (len == 1 && result->minValue == 0) || !walkable())
        return 0;
    ZodContainer con(1000);
    ZodAttach at;
    TeraAutoOp op(autoData, result, &con);
    const bool transpose = (options & TeraEval::TRANSPOSE) != 0;
    const bool no_lead = (options & NO_LEADING_INSERT) != 0;
    const int longest = get_longest_path();
    const int slots = (longest > len ? longest : len) + 3;
    EditState** N = new_lists(&at, slots);
    op.enter_jump(start_path, start_state, &N[0]);
    for (int i = 0; i < len; i++)
        op.update_match(N[i], &N[i + 1], query_pos[i]);

    // Exact completion.
    if (N[len] != nullptr) {
        op.add_candidate(N[len], func(len, len, len), 0);
        int last = len;
        for (int k = len; k < longest; k++) {
            op.update_use(N[k], &N[k + 1]);
            if (N[k + 1] == nullptr)
                break;
            last = k + 1;
            int q = func(len, len, k + 1);
            if (q < result->minValue || op.add_candidate(N[k + 1], q, 0) == 1)
                break;
        }
        time_analysis_print(0, 0, "Added completion candidates up to length: %i of possible: %i", last, longest);
    }
    if (max_edit < 1)
        return 0;

    // One-edit lists inside the query (the deletion list holds the copy of
    // N[i], the insertion list the insertion right after a position).
    EditState** D = new_lists(&at, len + 2);
    EditState** S = new_lists(&at, len + 2);
    EditState** I = new_lists(&at, len + 2);
    if (!no_lead) {
        const EditState* one = cached_one(start_state, start_path);
        if (one != nullptr)
            I[0] = shared(one);
        else
            op.update_use(N[0], &I[0]);
    }
    for (int i = 0; i + 1 < len; i++) {
        const Token* q = query_pos[i];
        op.update_match(D[i], &D[i + 1], q);
        op.update_delete(N[i], &D[i + 1]);
        op.update_match(S[i], &S[i + 1], q);
        op.update_use(N[i], &S[i + 1]);
        if (transpose && i > 0)
            op.update_double(N[i - 1], &S[i + 1], query_pos[i], query_pos[i - 1]);
        op.update_clean(N[i + 1], &S[i + 1]);
        op.update_use(N[i + 1], &I[i + 1]);
        op.update_match(I[i], &I[i + 1], q);
    }

    // One-edit end and its completion (E1 is indexed by entry length).
    const Token* q = query_pos[len - 1];
    const Token* qq = transpose && len > 1 ? query_pos[len - 2] : nullptr;
    EditState** E1 = new_lists(&at, slots);
    op.update_match(D[len - 1], &E1[len - 1], q);
    op.update_delete(N[len - 1], &E1[len - 1]);
    if (len > 1)
        op.add_candidate(E1[len - 1], func(len, len - 1, len - 1), 0);
    op.update_match(S[len - 1], &E1[len], q);
    op.update_use(N[len - 1], &E1[len]);
    if (qq != nullptr)
        op.update_double(N[len - 2], &E1[len], q, qq);
    // The deletion variants continue too: a variant one token short of the
    // query followed by any token is still one edit inside the query.
    op.update_use(E1[len - 1], &E1[len]);
    op.update_clean(N[len], &E1[len]);
    int q1 = func(len, len - 1, len);
    if (q1 >= result->minValue && op.add_candidate(E1[len], q1, 0) == 0 && len < longest) {
        op.update_use(N[len], &E1[len + 1]);
        op.update_match(I[len - 1], &E1[len + 1], q);
        op.update_use(E1[len], &E1[len + 1]);
        op.update_clean(N[len + 1], &E1[len + 1]);
        if (op.add_candidate(E1[len + 1], func(len, len - 1, len + 1), 0) == 1)
            return 0;
        int last = len + 1;
        if (extend_completion(&op, E1, N, nullptr, len + 1, longest,
                              [&](int k) { return func(len, len - 1, k); }, &last) == 1)
            return 0;
        time_analysis_print(0, 0, "Added completion candidates up to length: %i of possible: %i", last, longest);
    }
    if (max_edit == 1)
        return 0;

    // Two-edit classes inside the query.
    EditState** T[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    if (len >= 3 && op.accept(func(len, len - 2, len - 2)))
        T[0] = new_lists(&at, len + 2);
    if (len >= 2 && op.accept(func(len, len - 2, len - 1)))
        T[1] = new_lists(&at, len + 2);
    if (op.accept(func(len, len - 2, len)))
        T[2] = new_lists(&at, len + 2);
    if (op.accept(func(len, len - 1, len + 1)))
        T[3] = new_lists(&at, len + 2);
    if (op.accept(func(len, len, len + 2)))
        T[4] = new_lists(&at, len + 2);
    if (!no_lead && T[4] != nullptr) {
        const EditState* two = cached_two(start_state, start_path);
        if (two != nullptr)
            T[4][0] = shared(two);
        else
            op.update_use(I[0], &T[4][0]);
    }
    for (int p = 0; p + 1 < len; p++) {
        const Token* qp = query_pos[p];
        const Token* qpp = transpose && p > 0 ? query_pos[p - 1] : nullptr;
        int j = p + 1;
        if (EditState** t = T[0]) {
            op.update_match(t[j - 1], &t[j], qp);
            op.update_delete(D[j - 1], &t[j]);
        }
        if (EditState** t = T[1]) {
            op.update_use(D[j - 1], &t[j]);
            op.update_match(t[j - 1], &t[j], qp);
            op.update_delete(S[j - 1], &t[j]);
            if (qpp != nullptr && j >= 2)
                op.update_double(D[j - 2], &t[j], qp, qpp);
            op.update_clean(D[j], &t[j]);
        }
        if (EditState** t = T[2]) {
            op.update_use(D[j], &t[j]);
            op.update_use(S[j - 1], &t[j]);
            op.update_match(t[j - 1], &t[j], qp);
            op.update_delete(I[j - 1], &t[j]);
            if (qpp != nullptr && j >= 2)
                op.update_double(S[j - 2], &t[j], qp, qpp);
            op.update_clean(S[j], &t[j]);
            op.update_clean(N[j], &t[j]);
        }
        if (EditState** t = T[3]) {
            op.update_use(S[j], &t[j]);
            op.update_use(I[j - 1], &t[j]);
            op.update_match(t[j - 1], &t[j], qp);
            if (qpp != nullptr && j >= 2)
                op.update_double(I[j - 2], &t[j], qp, qpp);
            op.update_clean(I[j], &t[j]);
        }
        if (EditState** t = T[4]) {
            op.update_use(I[j], &t[j]);
            op.update_match(t[j - 1], &t[j], qp);
        }
    }

    // Two-edit end and its completion.
    EditState** E2 = new_lists(&at, slots);
    const int n = len - 1;
    if (len >= 2 && T[0] != nullptr) {
        op.update_match(T[0][n], &E2[len - 2], q);
        op.update_delete(D[n], &E2[len - 2]);
        if (len > 2 && op.add_candidate(E2[len - 2], func(len, len - 2, len - 2), 0) == 1)
            return 0;
    }
    if (len >= 2 && T[1] != nullptr) {
        op.update_use(D[n], &E2[len - 1]);
        op.update_match(T[1][n], &E2[len - 1], q);
        op.update_delete(S[n], &E2[len - 1]);
        if (qq != nullptr)
            op.update_double(D[len - 2], &E2[len - 1], q, qq);
        // Continuations of the two-deletion variants (see E1 above).
        op.update_use(E2[len - 2], &E2[len - 1]);
        op.update_clean(E1[len - 1], &E2[len - 1]);
        if (op.add_candidate(E2[len - 1], func(len, len - 2, len - 1), 0) == 1)
            return 0;
    }
    if (T[2] == nullptr)
        return 0;
    op.update_use(S[n], &E2[len]);
    op.update_match(T[2][n], &E2[len], q);
    op.update_delete(I[n], &E2[len]);
    if (qq != nullptr)
        op.update_double(S[len - 2], &E2[len], q, qq);
    if (len >= 2)
        op.update_use(E2[len - 1], &E2[len]);
    op.update_clean(E1[len], &E2[len]);
    op.update_clean(N[len], &E2[len]);
    if (op.add_candidate(E2[len], func(len, len - 2, len), 0) == 1 || len >= longest || T[3] == nullptr)
        return 0;
    op.update_use(I[n], &E2[len + 1]);
    op.update_match(T[3][n], &E2[len + 1], q);
    if (qq != nullptr)
        op.update_double(I[len - 2], &E2[len + 1], q, qq);
    op.update_use(E2[len], &E2[len + 1]);
    op.update_clean(N[len + 1], &E2[len + 1]);
    op.update_clean(E1[len + 1], &E2[len + 1]);
    if (op.add_candidate(E2[len + 1], func(len, len - 2, len + 1), 0) == 1 || len + 1 >= longest ||
        T[4] == nullptr)
        return 0;
    op.update_match(T[4][n], &E2[len + 2], q);
    op.update_use(E2[len + 1], &E2[len + 2]);
    op.update_clean(N[len + 2], &E2[len + 2]);
    op.update_clean(E1[len + 2], &E2[len + 2]);
    if (op.add_candidate(E2[len + 2], func(len, len - 2, len + 2), 0) == 1)
        return 0;
    int last = len + 2;
    extend_completion(&op, E2, N, E1, len + 2, longest, [&](int k) { return func(len, len - 2, k); }, &last);
    time_analysis_print(0, 0, "Added completion candidates up to length: %i of possible: %i", last, longest);
    return 0;
}
