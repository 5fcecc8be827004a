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
#include "kernel/zod/zod_prefetch.h"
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

int TeraHashSet::fill(Large* arr, bool remove) {
    int n = 0;
    for (size_t w = 0; w < bits.size(); ++w) {
        for (uint64_t x = bits[w]; x != 0; x &= x - 1)
            arr[n++] = (Large)(w * 64 + (size_t)std::countr_zero(x));
    }
    if (remove) {
        std::vector<uint64_t>().swap(bits);
        count = 0;
    }
    return n;
}

namespace {

// Progress is told every this many slots: a report per slot would cost more
// than placing it.
constexpr VInt kProgressStep = 1024;

// Bits p .. p + 63 of a bit map (bit k of the answer: bit p + k); the map
// holds a word beyond every position asked for.
inline uint64_t window(const uint64_t* bits, VInt p) {
    const size_t w = (size_t)p >> 6;
    const unsigned o = (unsigned)p & 63;
    return o == 0 ? bits[w] : (bits[w] >> o) | (bits[w + 1] << (64 - o));
}

inline void set_bit(uint64_t* bits, VInt p) { bits[(size_t)p >> 6] |= 1ULL << (p & 63); }

}  // namespace

void TeraTestFlag::fit_bits() {
    const size_t words = ((size_t)get_fill() >> 6) + 2;
    if (stateBits.size() < words) {
        stateBits.resize(words, 0);
        transBits.resize(words, 0);
    }
}

void TeraTestFlag::make_bits() {
    fit_bits();
    for (Large p = 0; p < get_fill(); ++p) {
        if (elemArray[p] & NO_STATE)
            set_bit(stateBits.data(), p);
        if (elemArray[p] & NO_TRANS)
            set_bit(transBits.data(), p);
    }
    bitsMade = true;
}

// First fit, 64 bases at a time: a base is taken when its own slot lacks
// NO_STATE (and NO_TRANS for an accepting state) and each token's slot lacks
// NO_TRANS; the first free base of the 64 wins.
VInt TeraTestFlag::search(bool accepts, const Token* toks, int num, VInt from, VInt to) const {
    const uint64_t* sb = stateBits.data();
    const uint64_t* tb = transBits.data();
    for (VInt b = from; b < to; b += 64) {
        uint64_t taken = window(sb, b);
        if (accepts)
            taken |= window(tb, b);
        for (int i = 0; i < num && taken != ~0ULL; ++i)
            taken |= window(tb, b + toks[i]);
        if (to - b < 64)
            taken |= ~0ULL << (to - b);
        if (taken != ~0ULL)
            return b + std::countr_zero(~taken);
    }
    return -1;
}

int TeraTestFlag::grow() {
    int old = maxIndex;
    maxIndex = old + (int)((double)(transNum - loadFactor) * 100.0 / fillPortion) + MAX_TRANS;
    if (size((Large)maxIndex + MAX_TRANS + kSlack) < 0)
        throw std::bad_alloc();
    fit_bits();
    return old;
}

int TeraTestFlag::place(TeraAutoState* state) {
    if (state->flags & TeraAutoState::HAS_PATH) {
        state->uniqueId = pathBuf;
        pathBuf += (Large)std::strlen(reinterpret_cast<const char*>(state->transArray)) + 5;
        return 1;
    }
    if (!bitsMade)
        make_bits();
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
        set_bit(stateBits.data(), b);
        set_bit(transBits.data(), b);
        state->uniqueId = (Large)b;
        ++loadFactor;
        if (loadFactor % kProgressStep == 0 && ZodReporter::ppset(repHandle, loadFactor, "") < 0)
            return ZOD_ERROR("repHandle->ppset(loadFactor)", -1, -1);
        h = 1;
    } else {
        f[0] |= NO_STATE;
        set_bit(stateBits.data(), b);
        state->uniqueId = (Large)b + state->lastToken;
    }
    // The hash index of a transition adds up the sizes of the targets before
    // it: the first target's is read from it, the others' from the list, and
    // the last target is never needed (for most states the only one; targets
    // lie anywhere in memory).
    if (state->nextState == nullptr)
        return 1;
    auto mark_trans = [&](Token t) -> int {
        ++loadFactor;
        allHashes.put(h);
        f[t] |= NO_TRANS;
        set_bit(transBits.data(), b + t);
        if (loadFactor % kProgressStep == 0 && ZodReporter::ppset(repHandle, loadFactor, "") < 0)
            return ZOD_ERROR("repHandle->ppset(loadFactor)", -1, -1);
        return 1;
    };
    if (mark_trans(state->lastToken) < 0)
        return -1;
    if (state->numTrans > 1)
        h += state->nextState->numPaths;
    for (int i = state->numTrans - 2; i >= 0; --i) {
        const TeraAutoState::Trans& tr = state->transArray[i];
        if (mark_trans(tr.transToken) < 0)
            return -1;
        h += tr.targetPaths;
    }
    return 1;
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

// Placement and filling walk the states in registry order, which is not
// their order in memory: a state is fetched some steps ahead, its list and
// first target a few steps later, the targets in its list later still, so
// the misses overlap instead of coming one by one. Placement reads only the
// first target of a state of several transitions (`all_targets` false).
// Inlined by force: out of line, the compiler sees a call without effects
// and drops it.
[[gnu::always_inline]] inline void fetch_ahead(TeraAutoState* const* st, size_t i, int dir, size_t n,
                                               bool all_targets) {
    constexpr size_t kState = 24, kList = 12, kTargets = 6;
    if (dir < 0 ? i >= kState : i + kState < n)
        zod_prefetch(st[dir < 0 ? i - kState : i + kState]);
    if (dir < 0 ? i >= kList : i + kList < n) {
        const TeraAutoState* s = st[dir < 0 ? i - kList : i + kList];
        if (s->numTrans > 1) {
            zod_prefetch(s->nextState);
            zod_prefetch(s->transArray);
        } else if (all_targets) {
            zod_prefetch(s->nextState);
        }
    }
    if (all_targets && (dir < 0 ? i >= kTargets : i + kTargets < n)) {
        const TeraAutoState* s = st[dir < 0 ? i - kTargets : i + kTargets];
        if (s->numTrans > 1 && !(s->flags & TeraAutoState::HAS_PATH)) {
            const int k = std::min(s->numTrans - 1, 8);
            for (int t = 0; t < k; ++t)
                zod_prefetch(s->transArray[t].nextState);
        }
    }
}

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
        TeraAutoState* const* st = gen->suffixSet.elements();
        for (size_t i = (size_t)gen->suffixSet.size(); i-- > 0;) {
            fetch_ahead(st, i, -1, (size_t)gen->suffixSet.size(), false);
            TeraAutoState* s = st[i];
            if (s->flags & TeraAutoState::IS_UNLINKED)
                continue;
            int rc = mark.place(s);
            if (rc < 0)
                return -1;
            placed += rc;
        }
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
    TeraAutoState* const* st = gen->suffixSet.elements();
    const size_t n = (size_t)gen->suffixSet.size();
    for (size_t i = 0; i < n; ++i) {
        fetch_ahead(st, i, 1, n, true);
        if (!(st[i]->flags & TeraAutoState::IS_UNLINKED))
            sum += fill_transition(st[i]);
    }
    if (sum < 0)
        return ZOD_ERROR("rc", (int)sum, -1);
    return 0;
}
