#include "kernel/dast/dast_record_base_ids.h"

#include <algorithm>

#include "kernel/dast/dast_interval.h"
#include "kernel/zod/zod_alloc.h"

namespace {

// Records per run below which the table pays: a run of more is asked for once
// and then read from the caller's run cache.
constexpr Large kMaxMeanRun = 8;

}  // namespace

bool DastRecordBaseIds::pays(const DastInterval* runs) {
    if (runs == nullptr || runs->get_array() == nullptr || runs->numInts < 3)
        return false;
    const uint64_t records = runs->get_num_records();
    return records > 0 && records <= uint64_t(kMaxMeanRun) * (runs->numInts - 2);
}

DastRecordBaseIds::DastRecordBaseIds(Large num_records)
    : numRecords(num_records), baseIds(new Large[std::max<Large>(num_records, 1)]),
      sameRun(size_t(num_records) / 64 + 1, 0) {
    // Read at random, record by record: on huge pages most reads find their
    // page table entry cached.
    zod_advise_huge_pages(baseIds.get(), sizeof(Large) * numRecords);
}

DastRecordBaseIds::DastRecordBaseIds(Large num_records, const EntryBaseId& base_id_of)
    : DastRecordBaseIds(num_records) {
    for (Large r = 0; r < numRecords; ++r)
        baseIds[r] = base_id_of(r);
}

DastRecordBaseIds::DastRecordBaseIds(const DastInterval* runs, const EntryBaseId& base_id_of)
    : DastRecordBaseIds(runs != nullptr ? runs->get_num_records() : 0) {
    std::fill(baseIds.get(), baseIds.get() + numRecords, ASK);
    if (numRecords == 0)
        return;
    const Large* borders = runs->get_array();
    // Run 0 is the reserved entry; empty runs (equal borders) hold no record.
    for (Large e = 1; e + 1 < runs->numInts; ++e) {
        const Large from = borders[e], to = std::min(borders[e + 1], numRecords);
        if (from >= to)
            continue;
        std::fill(baseIds.get() + from, baseIds.get() + to, base_id_of(e));
        for (Large r = from; r + 1 < to; ++r)
            sameRun[r >> 6] |= uint64_t(1) << (r & 63);
    }
}

void DastRecordBaseIds::run(Large record, Large* from, Large* to) const {
    // The run ends after the first record at or past `record` whose bit is
    // clear, and starts after the last one before it whose bit is clear.
    Large r = record;
    for (;;) {
        const uint64_t open = ~sameRun[r >> 6] >> (r & 63);
        if (open != 0) {
            *to = r + Large(__builtin_ctzll(open)) + 1;
            break;
        }
        r = (r | 63) + 1;
    }
    r = record;
    while (r > 0) {
        const Large b = r - 1;
        // The clear bits at or below b's place in its word.
        const uint64_t open = ~sameRun[b >> 6] & (~uint64_t(0) >> (63 - (b & 63)));
        if (open != 0) {
            r = (b & ~Large(63)) + Large(63 - __builtin_clzll(open)) + 1;
            break;
        }
        r = b & ~Large(63);
    }
    *from = r;
}
