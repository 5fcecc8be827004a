// Placement of a built automaton into the transition array: first-fit bases
// from the previous one, the extra array of large hash indexes, and the
// records of every state.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_auto_gen.h"
#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

// ---------------------------------------------------------------- TeraTestFlag

int TeraTestFlag::clamp_capacity(int capacity) {
    if (capacity == 0)
        capacity = 70;
    return std::clamp(capacity, 30, 99);
}

TeraTestFlag::TeraTestFlag(VInt trans_num, int fill_portion, ZodReporter* rep)
    : DynArray<unsigned char>(2),
      maxIndex((int)((double)trans_num * 100.0 / fill_portion) + MAX_TRANS),
      lastPos(0),
      loadFactor(0),
      pathBuf(0),
      transNum(trans_num),
      fillPortion(fill_portion),
      repHandle(rep) {
    if (size((Large)maxIndex + MAX_TRANS + kSlack) < 0)
        throw std::bad_alloc();
}

namespace {

// Bit k set when the flag byte p[k] (k < 8) has `bit` (a single bit).
inline unsigned flags8(const unsigned char* p, unsigned bit) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    x = (x >> std::countr_zero(bit)) & 0x0101010101010101ULL;
    return (unsigned)((x * 0x0102040810204080ULL) >> 56);
}

}  // namespace

// First fit, eight bases at a time: a base is taken when its own flag byte
// lacks NO_STATE (and NO_TRANS for an accepting state) and the flag byte of
// each token's slot lacks NO_TRANS; the first free base of the eight wins.
VInt TeraTestFlag::search(bool accepts, const Token* toks, int num, VInt from, VInt to) const {
    for (VInt b = from; b < to; b += 8) {
        const unsigned char* f = elemArray + b;
        unsigned taken = flags8(f, NO_STATE);
        if (accepts)
            taken |= flags8(f, NO_TRANS);
        for (int i = 0; i < num && taken != 0xFF; ++i)
            taken |= flags8(f + toks[i], NO_TRANS);
        if (to - b < 8)
            taken |= 0xFFu << (to - b);
        unsigned free_bases = ~taken & 0xFF;
        if (free_bases != 0)
            return b + std::countr_zero(free_bases);
    }
    return -1;
}

int TeraTestFlag::grow() {
    int old = maxIndex;
    maxIndex = old + (int)((double)(transNum - loadFactor) * 100.0 / fillPortion) + MAX_TRANS;
    if (size((Large)maxIndex + MAX_TRANS + kSlack) < 0)
        throw std::bad_alloc();
    return old;
}

int TeraTestFlag::place(TeraAutoState* state) {
    if (state->flags & TeraAutoState::HAS_PATH) {
        state->uniqueId = pathBuf;
        pathBuf += (Large)std::strlen(reinterpret_cast<const char*>(state->transArray)) + 5;
        return 1;
    }
    // The tokens in the order their slots are tested: the largest first,
    // since high slots of a dense region are the likeliest to be taken.
    Token toks[MAX_TRANS];
    int num = 0;
    state->each_trans([&](Token t, TeraAutoState*) { toks[num++] = t; });
    std::reverse(toks, toks + num);
    const bool accepts = state->accepts();
    VInt low = std::max(lastPos - MAX_TRANS, 0);
    VInt b = search(accepts, toks, num, low, maxIndex);
    if (b < 0 && lastPos > MAX_TRANS + 1)
        b = search(accepts, toks, num, 1, low);
    if (b < 0) {
        int old = grow();
        b = search(accepts, toks, num, old, maxIndex);
    }
    if (b < 0) {
        lastPos = -1;
        return ZOD_ERROR("lastPos = locate(state)", -1, -1);
    }
    lastPos = (int)b;
    unsigned char* f = elemArray + b;
    VInt h = 0;
    if (state->accepts()) {
        f[0] = NO_STATE + NO_TRANS;
        state->uniqueId = (Large)b;
        ++loadFactor;
        if (ZodReporter::ppset(repHandle, loadFactor, "") < 0)
            return ZOD_ERROR("repHandle->ppset(loadFactor)", -1, -1);
        h = 1;
    } else {
        f[0] |= NO_STATE;
        state->uniqueId = (Large)b + state->lastToken;
    }
    int rc = 1;
    state->each_trans([&](Token t, TeraAutoState* target) {
        if (rc < 0)
            return;
        ++loadFactor;
        allHashes.put(h);
        f[t] |= NO_TRANS;
        if (ZodReporter::ppset(repHandle, loadFactor, "") < 0) {
            rc = ZOD_ERROR("repHandle->ppset(loadFactor)", -1, -1);
            return;
        }
        h += target->numPaths;
    });
    return rc;
}

// ---------------------------------------------------------------- extra array

int TeraAutoData::create_extra_array(TeraTestFlag* mark, ZodReporter* rep) {
    int n = mark->get_num_hashes();
    Large* values = static_cast<Large*>(zod_alloc((size_t)(n > 0 ? n : 1) * sizeof(Large)));
    int got = n > 0 ? mark->allHashes.fill(values, true) : 0;
    if (got != n) {
        zod_delete(values);
        return -1;
    }
    extraLimit = 0xFFFE;
    VInt cap = 1;
    bool overflow = false;
    int i = 0;
    for (; i < n; ++i) {
        Large v = values[n - 1 - i];
        if (v < extraLimit)
            break;
        if (cap < i)
            cap *= 2;
        if (cap > 0xFFFF) {
            overflow = true;
            break;
        }
        extraLimit = (Large)(0xFFFF - cap);
    }
    if (overflow) {
        ZodReporter::printf(rep, "Cannot put %u different hash indexes in extra Array\n", (unsigned)(i + 1));
        zod_delete(values);
        numExtra = arrSize;
        extraArray = static_cast<Large*>(zod_alloc((size_t)arrSize * sizeof(Large), 0));
        extraLimit = 0xFFFF;
        return 0;
    }
    numExtra = (Large)i;
    if (numExtra > 0) {
        extraArray = static_cast<Large*>(zod_alloc((size_t)numExtra * sizeof(Large)));
        std::memcpy(extraArray, values + (n - i), (size_t)numExtra * sizeof(Large));
        ZodReporter::printf(rep, "%u different extra hash indexes {%u - %u}\n", numExtra, extraArray[0],
                            extraArray[numExtra - 1]);
    } else {
        ZodReporter::printf(rep, "no extra hash indexes \n");
    }
    zod_delete(values);
    return 0;
}

// ---------------------------------------------------------------- filling

namespace {

Large target_number(const TeraAutoState* target, Large arr_size) {
    return target->uniqueId + ((target->flags & TeraAutoState::HAS_PATH) ? arr_size : 0);
}

}  // namespace

int TeraAutoData::fill_transition(TeraAutoState* state) {
    if (state->flags & TeraAutoState::HAS_PATH) {
        const char* str = reinterpret_cast<const char*>(state->transArray);
        size_t len = std::strlen(str);
        std::memcpy(seqHeap + state->uniqueId, str, len + 1);
        if (std::memchr(str, TeraToken::WILDCARD, len) != nullptr)
            hasWildcard = true;
        uint32_t next = target_number(state->nextState, arrSize);
        std::memcpy(seqHeap + state->uniqueId + len + 1, &next, sizeof(next));
        return 1;
    }
    Large b;
    VInt h;
    TeraAutoTrans* prev = nullptr;
    if (state->accepts()) {
        b = state->uniqueId;
        TeraAutoTrans& acc = transArray[b];
        acc.transToken = 0;
        acc.nextToken = 0;
        acc.hashIndex = 0;
        acc.nextState = (uint32_t)state->acceptInfo;
        prev = &acc;
        h = 1;
    } else {
        b = state->uniqueId - state->lastToken;
        h = 0;
    }
    state->each_trans([&](Token t, TeraAutoState* target) {
        if (t == TeraToken::WILDCARD)
            hasWildcard = true;
        TeraAutoTrans& r = transArray[b + t];
        r.transToken = t;
        r.nextToken = 0;
        if (prev != nullptr)
            prev->nextToken = t;
        if (h < extraLimit) {
            r.hashIndex = (uint16_t)h;
        } else if (extraLimit == 0xFFFF) {
            r.hashIndex = 0xFFFF;
            extraArray[b + t] = (Large)h;
        } else {
            const Large* at = std::lower_bound(extraArray, extraArray + numExtra, (Large)h);
            r.hashIndex = (uint16_t)(extraLimit + (Large)(at - extraArray));
        }
        r.nextState = target_number(target, arrSize);
        prev = &r;
        h += target->numPaths;
    });
    return 1;
}

// ---------------------------------------------------------------- phase of make

int TeraAutoData::place_and_fill(TeraAutoGen* gen, VInt slots, int capacity, ZodReporter* rep) {
    TeraTestFlag mark(slots, TeraTestFlag::clamp_capacity(capacity), rep);
    ZodReporter::psect(rep, 60, "Placing transitions");
    ZodReporter::printf(rep, "Placing %u transitions in array\n", (unsigned)slots);
    {
        TimerScope scope("Auto place transition", 1);
        ZodReporter::pscale(rep, slots, "");
        VInt placed = 0;
        if (mark.place(gen->startState) < 0)
            return -1;
        bool failed = false;
        gen->suffixSet.back([&](TeraAutoState* s) -> VInt {
            if (failed || (s->flags & TeraAutoState::IS_UNLINKED))
                return 0;
            int rc = mark.place(s);
            if (rc < 0) {
                failed = true;
                return 0;
            }
            placed += rc;
            return rc;
        });
        if (failed)
            return -1;
        numNodes = (Large)(placed + 1);
        ZodReporter::pset(rep, slots, "");
        ZodReporter::pstop(rep, "Placing transitions");
    }
    if (slots != mark.loadFactor)
        return -1;
    numPaths = gen->maxPaths;
    arrSize = (Large)mark.get_arr_size();
    seqSize = mark.get_seq_size();
    longestPath = gen->longestPath;
    if (create_extra_array(&mark, rep) < 0)
        return ZOD_ERROR("create_extra_array(&mark,rep)", -1, -1);
    transArray = static_cast<TeraAutoTrans*>(zod_alloc((size_t)arrSize * sizeof(TeraAutoTrans), 0));
    if (seqSize > 0)
        seqHeap = static_cast<Token*>(zod_alloc((size_t)seqSize, 0));

    ZodReporter::pset(rep, 60, "Filling array");
    TimerScope scope("Filling Array", 1);
    // Filling sees every transition and sequence: it finds any '?'.
    hasWildcard = false;
    VInt sum = fill_transition(gen->startState);
    sum += gen->suffixSet.action([&](TeraAutoState* s) -> VInt {
        return (s->flags & TeraAutoState::IS_UNLINKED) ? 0 : fill_transition(s);
    });
    if (sum < 0)
        return ZOD_ERROR("rc", (int)sum, -1);
    return 0;
}
