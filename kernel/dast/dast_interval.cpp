// Record-interval lists: border arrays, their union, the hierarchy test and
// the saved section "INTER".
#include "kernel/dast/dast_interval.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

// The borders follow the header; the last holder frees the block.
struct DastInterval::Block {
    std::atomic<int> refs;
    Large space;
    Large borders[];
};

// Where the runs of each block of 2^shift records begin: `first[b]` is the
// number of borders at or below b << shift, so for a record of block b the
// number of borders at or below it lies in [first[b], first[b + 1]].
struct DastInterval::Guide {
    unsigned shift = 0;
    std::vector<Large> first;
};

namespace {

constexpr Large kFirstSpace = 1024;
// Shorter lists are searched whole: a few cache lines.
constexpr Large kGuideMin = 256;
constexpr int kMaxUnion = 64;

DastInterval::Block* new_block(Large space) {
    size_t bytes = sizeof(DastInterval::Block) + (size_t)space * sizeof(Large);
    auto* b = static_cast<DastInterval::Block*>(zod_alloc(bytes));
    new (&b->refs) std::atomic<int>(1);
    b->space = space;
    return b;
}

}  // namespace

DastInterval::DastInterval(const DastInterval* orig, bool use_mem) {
    if (orig == nullptr)
        return;
    if (use_mem || orig->intList == nullptr) {
        share(orig);
        intSpace = numInts;
        return;
    }
    grow(orig->numInts, 0);
    if (orig->numInts > 0)
        std::memcpy(intList, orig->intList, (size_t)orig->numInts * sizeof(Large));
    numInts = orig->numInts;
}

DastInterval::~DastInterval() { drop(); }

void DastInterval::drop_guide() {
    delete runGuide.exchange(nullptr, std::memory_order_acq_rel);
    longestRun.store(kNoLongest, std::memory_order_relaxed);
}

void DastInterval::drop() {
    drop_guide();
    // acq_rel: the last holder must see every write of the others before
    // it frees the block.
    if (memBlock != nullptr && memBlock->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        zod_delete(memBlock);
    memBlock = nullptr;
    intList = nullptr;
    numInts = 0;
    intSpace = 0;
    isMapped = 0;
}

void DastInterval::share(const DastInterval* orig) {
    if (orig == this)
        return;
    Block* b = orig->memBlock;
    if (b != nullptr)
        b->refs.fetch_add(1, std::memory_order_relaxed);
    drop();
    memBlock = b;
    intList = orig->intList;
    numInts = orig->numInts;
    intSpace = orig->intSpace;
    isMapped = orig->isMapped;
}

void DastInterval::grow(Large space, Large keep) {
    Block* b = new_block(space);
    if (keep > 0)
        std::memcpy(b->borders, intList, (size_t)keep * sizeof(Large));
    drop();
    memBlock = b;
    intList = b->borders;
    numInts = keep;
    intSpace = space;
}

VInt DastInterval::duplicate(const DastInterval* orig) {
    share(orig);
    return numInts;
}

int DastInterval::add(Large number, int force) {
    if (isMapped)
        return -1;
    if (intList != nullptr && numInts > 0 && !force && intList[numInts - 1] == number)
        return 0;
    // A shared array is copied first: the other holders keep their borders.
    bool shared = memBlock != nullptr && memBlock->refs.load(std::memory_order_acquire) > 1;
    if (intList == nullptr)
        grow(kFirstSpace, 0);
    else if (numInts >= intSpace || shared || memBlock == nullptr) {
        Large space = numInts >= intSpace ? (intSpace > UINT32_MAX / 2 ? UINT32_MAX : intSpace * 2) : intSpace;
        if (space <= numInts)
            throw ZodException("Interval overflow", "Too many interval borders (%u)", numInts);
        grow(space, numInts);
    }
    drop_guide();
    intList[numInts++] = number;
    return 0;
}

// ---------------------------------------------------------------- lookups

Large DastInterval::get_record(Large e) const {
    if (intList == nullptr || e >= numInts)
        return 0xFFFFFFFFU;
    return intList[e];
}

bool DastInterval::get_range(Large e, Large* from, Large* to) const {
    if (intList == nullptr || numInts < 2 || e >= numInts - 1)
        return false;
    if (from != nullptr)
        *from = intList[e];
    if (to != nullptr)
        *to = intList[e + 1];
    return true;
}

Large DastInterval::get_entry(Large record) const {
    if (record == 0)
        return 0;
    if (intList == nullptr)
        return 0xFFFFFFFFU;
    Large lo = 0, hi = numInts;
    while (lo != hi) {
        Large mid = lo + (hi - lo) / 2;
        if (record < intList[mid])
            hi = mid;
        else if (record == intList[mid])
            return mid;
        else
            lo = mid + 1;
    }
    return hi - 1;  // 0xFFFFFFFF for a record below the first border
}

Large DastInterval::longest_run() const {
    const uint64_t known = longestRun.load(std::memory_order_relaxed);
    if (known != kNoLongest)
        return Large(known);
    // Readers that race here find the same value.
    Large longest = 0;
    for (Large e = 0; e + 1 < numInts; ++e)
        longest = std::max(longest, intList[e + 1] - intList[e]);
    longestRun.store(longest, std::memory_order_relaxed);
    return longest;
}

const DastInterval::Guide* DastInterval::guide() const {
    if (const Guide* g = runGuide.load(std::memory_order_acquire))
        return g;
    auto* fresh = new Guide;
    // About sixteen borders (a cache line) a block: the table, a sixteenth
    // of the list, mostly stays in cache.
    const uint64_t last = intList[numInts - 1];
    const uint64_t blocks = std::max<uint64_t>(1, numInts / 16);
    while ((last >> fresh->shift) >= blocks)
        ++fresh->shift;
    const uint64_t n = (last >> fresh->shift) + 2;
    fresh->first.resize(n);
    Large i = 0;
    for (uint64_t b = 0; b + 1 < n; ++b) {
        while (i < numInts && intList[i] <= (b << fresh->shift))
            ++i;
        fresh->first[b] = i;
    }
    fresh->first[n - 1] = numInts;
    // Readers that raced here built equal tables; one is kept.
    Guide* expected = nullptr;
    if (runGuide.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
        return fresh;
    delete fresh;
    return expected;
}

Large DastInterval::find_run(Large record) const {
    if (intList == nullptr || numInts == 0)
        return 0xFFFFFFFFU;
    const Large* lo = intList;
    const Large* hi = intList + numInts;
    if (numInts >= kGuideMin) {
        const Guide* g = guide();
        // Past the last border the last block holds it (its end is numInts).
        const uint64_t b = std::min<uint64_t>(uint64_t(record) >> g->shift, g->first.size() - 2);
        lo = intList + g->first[b];
        hi = intList + g->first[b + 1];
    }
    // One past the last border at or below the record, minus one.
    return Large(std::upper_bound(lo, hi, record) - intList) - 1;
}

Large DastInterval::get_range_end(Large record) const {
    Large e = get_entry(record);
    if (e == 0xFFFFFFFFU || numInts == 0 || e + 1 >= numInts)
        return 0xFFFFFFFFU;
    return intList[e + 1];
}

// ---------------------------------------------------------------- union and hierarchy

VInt DastInterval::make(int num, const DastInterval* const* lists) {
    ZodTimeSection section("MAKE_INTERVAL");
    if (num < 1 || num > kMaxUnion || lists == nullptr)
        return ZOD_ERROR("make(num, lists)", num, -1);
    for (int i = 0; i < num; ++i)
        if (lists[i] == nullptr || lists[i]->numInts == 0 || lists[i]->intList == nullptr)
            return ZOD_ERROR("lists[i]->numInts", i, -1);
    if (num == 1)
        return duplicate(lists[0]);
    Large last = lists[0]->get_num_records();
    VUint total = 0;
    for (int i = 0; i < num; ++i) {
        if (lists[i]->get_num_records() != last)
            return ZOD_ERROR("lists[i]->get_num_records()", i, -1);
        total += lists[i]->numInts;
    }
    if (total > UINT32_MAX)
        return ZOD_ERROR("make(num, lists)", -1, -1);
    Large pos[kMaxUnion] = {};
    Block* b = new_block((Large)total);
    Large n = 0;
    for (;;) {
        Large low = 0xFFFFFFFFU;
        bool any = false;
        for (int i = 0; i < num; ++i) {
            Large v = lists[i]->intList[pos[i]];
            if (!any || v < low)
                low = v;
            any = true;
        }
        b->borders[n++] = low;
        bool done = false;
        for (int i = 0; i < num; ++i)
            if (lists[i]->intList[pos[i]] == low && ++pos[i] >= lists[i]->numInts)
                done = true;
        if (done)
            break;
    }
    drop();
    memBlock = b;
    intList = b->borders;
    numInts = n;
    intSpace = n;
    return n;
}

VInt DastInterval::make(const char* filename) {
    if (filename == nullptr)
        return ZOD_ERROR("make(filename)", -1, -1);
    try {
        ZodFileInput input(filename, 10000, true);
        const char* line = nullptr;
        VInt count = 0;
        while (input.read_line(&line, nullptr) >= 0)
            ++count;
        if (count > (VInt)UINT32_MAX)
            return ZOD_ERROR("input.read_line(&line, nullptr)", -1, -1);
        input.rewind();
        Block* b = new_block((Large)count);
        Large n = 0;
        VInt len;
        while (n < (Large)count && (len = input.read_line(&line, nullptr)) >= 0) {
            char* end = nullptr;
            unsigned long v = std::strtoul(line, &end, 10);
            if (end == line || v > UINT32_MAX || line[0] == '-') {
                zod_delete(b);
                return ZOD_ERROR("strtoul(line)", (int)n, -1);
            }
            b->borders[n++] = (Large)v;
        }
        drop();
        memBlock = b;
        intList = b->borders;
        numInts = n;
        intSpace = (Large)count;
        return n;
    } catch (ZodException&) {
        return ZOD_ERROR("ZodFileInput(filename)", -1, -1);
    }
}

bool DastInterval::can_abstract(const DastInterval* a) const {
    ZodTimeSection section("CAN_ABSTRACT");
    if (a == nullptr || a->numInts < numInts || intList == nullptr)
        return false;
    // Each border of this list consumes a's borders up to the first equal
    // one; a border of a above it met first means a run of this list ends
    // inside a run of a.
    Large j = 0;
    for (Large i = 0; i < numInts; ++i) {
        Large v = intList[i];
        while (j < a->numInts && a->intList[j] < v)
            ++j;
        if (j >= a->numInts || a->intList[j] != v)
            return false;
        ++j;
    }
    return j == a->numInts;
}

DastInterval* DastInterval::make_abstract(const DastInterval* a) const {
    ZodTimeSection section("MAKE_ABSTRACT");
    if (!can_abstract(a))
        return nullptr;
    auto* out = new DastInterval();
    out->grow(numInts, 0);
    out->intList[0] = 0;
    Large j = 1;
    for (Large i = 1; i < numInts; ++i) {
        while (j < a->numInts && a->intList[j] != intList[i])
            ++j;
        out->intList[i] = j;
    }
    out->numInts = numInts;
    return out;
}

// ---------------------------------------------------------------- saved form

VInt DastInterval::save(ZodFile* file) const {
    file->mem_open("Interval list");
    file->put_magic("INTER");
    file->mem_info("Number of Intervals: %d", (int)get_num_entries());
    file->put_int(numInts);
    file->put_arr(numInts, intList);
    file->mem_close();
    return numInts;
}

VInt DastInterval::read(ZodFile* file) {
    drop();
    try {
        int magic = file->get_magic("INTER");
        if (magic != 0)
            return ZOD_ERROR("file->get_magic(\"INTER\")", magic, -1);
        Large n = file->get_large();
        if (file->has_failed())
            return ZOD_ERROR("numInts = file->get_large()", -1, -1);
        VUint bytes = (VUint)n * sizeof(Large);
        if (!zod_file_room(file, bytes))
            return ZOD_ERROR("zod_file_room(file, numInts)", (int)n, -1);
        if (n == 0) {
            // The writer aligns even an empty array: so must the reader.
            Large none;
            if (file->copy(0, &none, 8) != 0)
                return ZOD_ERROR("file->copy(borders)", 0, -1);
        } else {
            const char* at = file->is_mapped() ? file->read((VInt)bytes, 8) : nullptr;
            if (at != nullptr && (reinterpret_cast<uintptr_t>(at) & (alignof(Large) - 1)) == 0) {
                intList = const_cast<Large*>(reinterpret_cast<const Large*>(at));
                isMapped = 1;
            } else {
                grow(n, 0);
                if (at != nullptr)
                    std::memcpy(intList, at, (size_t)bytes);
                else if (file->copy((Huge)bytes, intList, 8) != (Huge)bytes) {
                    drop();
                    return ZOD_ERROR("file->copy(borders)", (int)n, -1);
                }
            }
        }
        numInts = n;
        intSpace = n;
        for (Large i = 1; i < n; ++i)
            if (intList[i] < intList[i - 1]) {
                drop();
                return ZOD_ERROR("intList[i] < intList[i - 1]", (int)i, -1);
            }
        return n;
    } catch (ZodException&) {
        drop();
        return ZOD_ERROR("file->read(INTER)", -1, -1);
    }
}

int DastInterval::print(ZodReporter* rep) const {
    if (rep == nullptr)
        rep = ZodReporter::use_default();
    rep->printf("INTERVALS %d(%d)\n", (int)numInts, (int)intSpace);
    return 0;
}
