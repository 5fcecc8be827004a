#include "kernel/tera/tera_bipartite.h"

#include <cassert>
#include <cstdio>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_trace.h"

namespace {

int print_switch() {
    static int value = ZodTracer::announce("BIPARTITE_PRINT", &value, __FILE__, __LINE__);
    return value;
}

int prove_switch() {
    static int value = ZodTracer::announce("BIPARTITE_PROVE", &value, __FILE__, __LINE__);
    return value;
}

}  // namespace

TeraBipartite::TeraBipartite(const int* const* cost, int rows, int cols)
    : numRows(rows), numCols(cols) {
    verArr = static_cast<Ver*>(zod_alloc((size_t)cols * sizeof(Ver)));
    horArr = static_cast<Hor*>(zod_alloc((size_t)rows * sizeof(Hor)));
    for (int c = 0; c < cols; ++c)
        verArr[c] = Ver{c, 0, UNTOUCHED, nullptr, nullptr, nullptr};
    for (int r = 0; r < rows; ++r)
        horArr[r] = Hor{nullptr, 0, cost[r], nullptr};
    waitQueue = nullptr;
    waitQueueEnd = &waitQueue;
    scanLink = &waitQueue;
}

TeraBipartite::~TeraBipartite() {
    zod_delete(verArr);
    zod_delete(horArr);
}

void TeraBipartite::append(Hor* r) {
    r->next = nullptr;
    *waitQueueEnd = r;
    waitQueueEnd = &r->next;
}

void TeraBipartite::augment(Hor* r, Ver* c) {
    for (;;) {
        Ver* before = r->matchVer;
        c->matchHor = r;
        r->matchVer = c;
        if (before == nullptr)
            return;
        // A paired row joined the forest through its column.
        assert(before->backHor != nullptr);
        c = before;
        r = before->backHor;
    }
}

int TeraBipartite::init() {
    int missing = 0;
    for (int r = 0; r < numRows; ++r) {
        Hor& h = horArr[r];
        const int* row = h.costVector;
        int best = 0;
        for (int c = numCols - 1; c >= 1; --c)
            if (row[c] < row[best])
                best = c;
        h.costSub = row[best];
        Ver& v = verArr[best];
        if (v.matchHor == nullptr) {
            v.matchHor = &h;
            h.matchVer = &v;
        } else {
            append(&h);
            ++missing;
        }
    }
    return missing;
}

int TeraBipartite::search() {
    while (*scanLink != nullptr) {
        Hor* r = *scanLink;
        for (int c = numCols - 1; c >= 0; --c) {
            Ver& v = verArr[c];
            if (v.verSlack == 0)
                continue;
            long long d = reduced_cost(r, &v);
            if (d >= v.verSlack)
                continue;
            if (d > 0) {
                v.verSlack = (int)d;
                v.slackHor = r;
            } else if (v.matchHor == nullptr) {
                augment(r, &v);
                return 1;
            } else {
                v.verSlack = 0;
                v.backHor = r;
                append(v.matchHor);
            }
        }
        scanLink = &r->next;
    }
    return 0;
}

int TeraBipartite::empty_cell() {
    int delta = UNTOUCHED;
    for (int c = 0; c < numCols; ++c)
        if (verArr[c].verSlack != 0 && verArr[c].verSlack < delta)
            delta = verArr[c].verSlack;
    // Only with costs beyond the int range can no column be reached.
    if (delta == UNTOUCHED)
        return -1;
    for (Hor* r = waitQueue; r != nullptr; r = r->next)
        r->costSub += delta;
    for (int c = numCols - 1; c >= 0; --c) {
        Ver& v = verArr[c];
        if (v.verSlack == 0) {
            v.costAdd += delta;
            continue;
        }
        if (v.verSlack == UNTOUCHED)
            continue;
        v.verSlack -= delta;
        if (v.verSlack != 0)
            continue;
        if (v.matchHor == nullptr) {
            for (int k = c - 1; k >= 0; --k)
                if (verArr[k].verSlack == 0)
                    verArr[k].costAdd += delta;
            augment(v.slackHor, &v);
            return 1;
        }
        v.backHor = v.slackHor;
        append(v.matchHor);
    }
    return 0;
}

int TeraBipartite::reinit() {
    waitQueue = nullptr;
    waitQueueEnd = &waitQueue;
    scanLink = &waitQueue;
    for (int r = 0; r < numRows; ++r)
        if (horArr[r].matchVer == nullptr)
            append(&horArr[r]);
    for (int c = 0; c < numCols; ++c) {
        verArr[c].verSlack = UNTOUCHED;
        verArr[c].backHor = nullptr;
    }
    return 0;
}

int TeraBipartite::get_matching(int* matching) const {
    long long total = 0;
    for (int r = 0; r < numRows; ++r) {
        const Ver* v = horArr[r].matchVer;
        if (matching != nullptr)
            matching[r] = v ? v->matrixIndex : -1;
        if (v != nullptr)
            total += horArr[r].costVector[v->matrixIndex];
    }
    return (int)total;
}

void TeraBipartite::print() const {
    std::printf("Cost Matrix:\n");
    for (int r = 0; r < numRows; ++r) {
        for (int c = 0; c < numCols; ++c)
            std::printf("%3i ", horArr[r].costVector[c]);
        std::printf("\n");
    }
    std::printf("Optimal Matching:\n");
    for (int r = 0; r < numRows; ++r) {
        if (horArr[r].matchVer != nullptr)
            std::printf(" (%d,%d)\n", r, horArr[r].matchVer->matrixIndex);
        else
            std::printf(" (%d,-)\n", r);
    }
    std::fflush(stdout);
}

int TeraBipartite::prove() const {
    for (int r = 0; r < numRows; ++r)
        for (int c = 0; c < numCols; ++c)
            if (reduced_cost(&horArr[r], &verArr[c]) < 0)
                return zod_error(__FILE__, __LINE__, "reduced_cost(row, column) >= 0", -1, 0, -1);
    for (int r = 0; r < numRows; ++r) {
        const Ver* v = horArr[r].matchVer;
        if (v == nullptr || reduced_cost(&horArr[r], v) != 0)
            return zod_error(__FILE__, __LINE__, "reduced_cost(row, matchVer) == 0", -1, 0, -1);
    }
    int raised = 0;
    for (int c = 0; c < numCols; ++c)
        if (verArr[c].costAdd != 0)
            ++raised;
    if (raised > numRows)
        return zod_error(__FILE__, __LINE__, "raised columns <= numRows", -1, 0, -1);
    return 0;
}

int tera_bipartite_match(int num_rows, int num_cols, const int* const* cost, int* matching) {
    if (num_rows == 0)
        return 0;
    // Fewer columns than rows (no columns at all included) leave rows unpaired.
    if (num_rows < 0 || num_cols < num_rows || cost == nullptr)
        return -1;
    for (int r = 0; r < num_rows; ++r)
        if (cost[r] == nullptr)
            return -1;
    TeraBipartite state(cost, num_rows, num_cols);
    int missing = state.init();
    while (missing > 0) {
        int rc = state.search();
        if (rc == 0)
            rc = state.empty_cell();
        if (rc < 0)
            return zod_error(__FILE__, __LINE__, "state.empty_cell()", -1, 0, -1);
        if (rc > 0) {
            if (--missing == 0)
                break;
            state.reinit();
        }
    }
    int total = state.get_matching(matching);
    if (print_switch())
        state.print();
    if (prove_switch())
        state.prove();
    return total;
}
