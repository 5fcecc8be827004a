// SortHead::add_records: a batch of records linked side by side.
//
// Linking one record after another writes each link at its descriptor's next
// slot, a cache miss per link that one thread pays in turn. Here the batch's
// record ranges first count their links per descriptor; a pass over the
// descriptors turns the counts into each range's first slot; then every range
// writes its links at once. Slots, record places and link numbers are those
// of the one-by-one calls.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernel/tera/tera_sort_head.h"
#include "kernel/zod/zod_task_pool.h"

namespace {

// Below this many records the threads' hand-overs cost more than they save.
constexpr size_t kMinBatchRecords = 4096;

// The first index of range r when [0, n) is cut into `ranges` ranges.
size_t range_start(size_t n, size_t r, size_t ranges) { return n * r / ranges; }

}  // namespace

int SortHead::add_records(const Huge* old_indexes, SortDesc* const* descs, size_t n, int width, int workers) {
    if (workers < 2 || n < kMinBatchRecords || width < 1 || recArray == nullptr || built)
        return 0;
    // Every record needs a slot below the records without link, and one
    // slot stays free for the terminal record.
    if (static_cast<Huge>(numRecords) + n >= nextUnsorted)
        return 0;
    const size_t ranges = static_cast<size_t>(workers);
    const size_t num_descs = static_cast<size_t>(numDescs);
    // The passes over the descriptors must stay small beside the links.
    if (num_descs == 0 || num_descs > n * static_cast<size_t>(width))
        return 0;
    if (batchSlots.size() != (ranges + 1) * num_descs)
        batchSlots.assign((ranges + 1) * num_descs, 0);
    VInt* slots = batchSlots.data();
    VInt* totals = slots + ranges * num_descs;
    const size_t w = static_cast<size_t>(width);
    ZodTaskPool& pool = ZodTaskPool::get();

    // Per record its distinct descriptors in order; per range its links,
    // records kept and records without link.
    struct Range {
        VInt links = 0;
        Large kept = 0;
        Large dropped = 0;
        bool foreign = false;
    };
    std::vector<uint32_t> links(n * w);
    std::vector<uint32_t> counts(n);
    std::vector<Range> parts(ranges);
    pool.run(ranges, workers, [&](size_t r) {
        Range& part = parts[r];
        VInt* mine = slots + r * num_descs;
        for (size_t k = range_start(n, r, ranges), end = range_start(n, r + 1, ranges); k < end; ++k) {
            uint32_t* out = &links[k * w];
            uint32_t m = 0;
            for (size_t f = 0; f < w; ++f) {
                SortDesc* d = descs[k * w + f];
                if (d == nullptr)
                    continue;
                if (d < descArray || d >= descArray + numDescs) {
                    part.foreign = true;
                    continue;
                }
                uint32_t i = static_cast<uint32_t>(d - descArray);
                if (std::find(out, out + m, i) != out + m)
                    continue;  // a record links a descriptor once
                out[m++] = i;
                ++mine[i];
            }
            counts[k] = m;
            part.links += m;
            if (m > 0)
                ++part.kept;
            else
                ++part.dropped;
        }
    });

    VInt batch_links = 0;
    bool fits = true;
    for (const Range& p : parts) {
        batch_links += p.links;
        fits = fits && !p.foreign;
    }
    fits = fits && numRrefs + batch_links <= refCapacity && numRrefs + batch_links <= static_cast<VInt>(UINT32_MAX);

    // Counts become each range's first slot past the descriptor's links so
    // far; a descriptor whose reserved slots would not hold the batch stops it.
    std::vector<char> over(ranges, 0);
    if (fits)
        pool.run(ranges, workers, [&](size_t r) {
            for (size_t i = range_start(num_descs, r, ranges), end = range_start(num_descs, r + 1, ranges); i < end;
                 ++i) {
                VInt sum = 0;
                for (size_t p = 0; p < ranges; ++p) {
                    VInt here = slots[p * num_descs + i];
                    slots[p * num_descs + i] = sum;
                    sum += here;
                }
                totals[i] = sum;
                if (sum > 0 && static_cast<VInt>(descArray[i].descFreq) + sum > reserved_refs(&descArray[i]))
                    over[r] = 1;
            }
        });
    fits = fits && std::find(over.begin(), over.end(), 1) == over.end();

    if (fits) {
        std::vector<VInt> first_ref(ranges);
        std::vector<Large> first_rec(ranges), first_drop(ranges);
        VInt ref = numRrefs;
        Large rec = numRecords, drop = 0;
        for (size_t r = 0; r < ranges; ++r) {
            first_ref[r] = ref;
            first_rec[r] = rec;
            first_drop[r] = drop;
            ref += parts[r].links;
            rec += parts[r].kept;
            drop += parts[r].dropped;
        }
        pool.run(ranges, workers, [&](size_t r) {
            VInt* mine = slots + r * num_descs;
            VInt ref = first_ref[r];
            Large rec = first_rec[r], drop = first_drop[r];
            for (size_t k = range_start(n, r, ranges), end = range_start(n, r + 1, ranges); k < end; ++k) {
                const uint32_t m = counts[k];
                // A record without link goes below the others, as finish_record puts it.
                SortRecord* record = m == 0 ? &recArray[nextUnsorted - 1 - drop++] : &recArray[rec];
                record->refOffset = m == 0 ? 0 : ref;
                record->oldIndex = old_indexes[k];
                record->prevRecord = nullptr;
                record->nextRecord = nullptr;
                if (m == 0)
                    continue;
                recStart[rec] = ref;
                for (const uint32_t* l = &links[k * w]; l != &links[k * w] + m; ++l) {
                    SortDesc* d = &descArray[*l];
                    VInt slot = d->refOffset + static_cast<VInt>(d->descFreq) + mine[*l]++;
                    descRef[slot] = static_cast<uint32_t>(ref);
                    recRef[ref] = static_cast<uint32_t>(slot);
                    refRecord[ref] = static_cast<uint32_t>(rec);
                    linkDesc[ref] = d;
                    ++ref;
                }
                ++rec;
            }
        });
    }

    // The descriptors take their new links; the table is left zero.
    pool.run(ranges, workers, [&](size_t r) {
        for (size_t i = range_start(num_descs, r, ranges), end = range_start(num_descs, r + 1, ranges); i < end; ++i) {
            if (fits)
                descArray[i].descFreq += totals[i];
            for (size_t p = 0; p <= ranges; ++p)
                slots[p * num_descs + i] = 0;
        }
    });
    if (!fits)
        return 0;

    Large kept = 0, dropped = 0;
    for (const Range& p : parts) {
        kept += p.kept;
        dropped += p.dropped;
    }
    numRrefs += batch_links;
    numRecords += kept;
    nextUnsorted -= dropped;
    curRecord = counts[n - 1] > 0 ? &recArray[numRecords - 1] : nullptr;
    return 1;
}
