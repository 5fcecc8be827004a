#include "kernel/dast/dast_record_base_ids.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "kernel/dast/dast_interval.h"
#include "kernel/zod/zod_alloc.h"

namespace {

// Records per run below which the table pays: a run of more is asked for once
// and then read from the caller's run cache.
constexpr Large kMaxMeanRun = 8;

constexpr size_t kHugePage = size_t(1) << 21;

// `size` bytes not yet written. Read at random, record by record: a table
// of half a huge page or more starts on one, takes whole ones, and is
// advised onto them before its first write, when the system picks its
// pages; then most reads find their page table entry cached.
unsigned char* table_bytes(size_t size) {
    void* p = nullptr;
    if (size >= kHugePage / 2) {
        const size_t whole = (size + kHugePage - 1) & ~(kHugePage - 1);
        if (posix_memalign(&p, kHugePage, whole) == 0)
            zod_advise_huge_pages(p, whole);
        else
            p = nullptr;
    }
    if (p == nullptr)
        p = std::malloc(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return static_cast<unsigned char*>(p);
}

}  // namespace

bool DastRecordBaseIds::pays(const DastInterval* runs) {
    if (runs == nullptr || runs->get_array() == nullptr || runs->numInts < 3)
        return false;
    const uint64_t records = runs->get_num_records();
    return records > 0 && records <= uint64_t(kMaxMeanRun) * (runs->numInts - 2);
}

DastRecordBaseIds::DastRecordBaseIds(Large num_records)
    : numRecords(num_records), sameRun(size_t(num_records) / 64 + 1, 0) {}

void DastRecordBaseIds::pack(const std::vector<Large>& ids) {
    Large top = 0;
    for (Large b : ids)
        if (b != ASK)
            top = std::max(top, b);
    // All bits set is ASK, so the largest id must stay below it.
    shift = top < 0xFFU ? 0 : top < 0xFFFFU ? 1 : 2;
    mask = shift == 0 ? 0xFFU : shift == 1 ? 0xFFFFU : 0xFFFFFFFFU;
    const size_t width = size_t(1) << shift, size = ids.size() * width + 3;
    bytes.reset(table_bytes(size));
    for (size_t r = 0; r < ids.size(); ++r) {
        const uint32_t v = uint32_t(ids[r]) & mask;
        for (size_t k = 0; k < width; ++k)
            bytes[r * width + k] = (unsigned char)(v >> (8 * k));
    }
    std::fill(bytes.get() + size - 3, bytes.get() + size, 0);
}

void DastRecordBaseIds::FreeBytes::operator()(unsigned char* p) const { std::free(p); }

DastRecordBaseIds::DastRecordBaseIds(Large num_records, const EntryBaseId& base_id_of)
    : DastRecordBaseIds(num_records) {
    std::vector<Large> ids(numRecords);
    for (Large r = 0; r < numRecords; ++r)
        ids[r] = base_id_of(r);
    pack(ids);
}

DastRecordBaseIds::DastRecordBaseIds(const DastInterval* runs, const EntryBaseId& base_id_of)
    : DastRecordBaseIds(runs != nullptr ? runs->get_num_records() : 0) {
    std::vector<Large> ids(numRecords, ASK);
    // Run 0 is the reserved entry; empty runs (equal borders) hold no record.
    const Large* borders = numRecords != 0 ? runs->get_array() : nullptr;
    for (Large e = 1; borders != nullptr && e + 1 < runs->numInts; ++e) {
        const Large from = borders[e], to = std::min(borders[e + 1], numRecords);
        if (from >= to)
            continue;
        std::fill(ids.begin() + from, ids.begin() + to, base_id_of(e));
        for (Large r = from; r + 1 < to; ++r)
            sameRun[r >> 6] |= uint64_t(1) << (r & 63);
    }
    pack(ids);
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
