// The base id of every record of a field whose entries hold one base id each,
// with the borders of the record runs as one bit per record.
//
// Re-evaluation asks a field for the base ids of one record after another in
// no order that a cache would follow: through the run list (a guide table and
// a search in its borders) and the entry's id map (its offsets, then its ids)
// that is four or five lines read from memory a record. Here it is one.
// Built from a field's maps, for fields whose runs are short (records with the
// same value rarely stand together): a field of long runs is asked once a run
// and keeps its memory. Each record takes the fewest bytes that hold the
// field's largest base id: the reads are misses, and a table a quarter or half
// as large stays in the cache beside the other fields' tables more often.
//
// Threads: built by one thread; afterwards read by any number.
#ifndef DAST_RECORD_BASE_IDS_H
#define DAST_RECORD_BASE_IDS_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_types.h"

class DastInterval;

class DastRecordBaseIds {
public:
    // A record whose base ids the field's maps must give: none or several,
    // the reserved run, past the last run.
    static constexpr Large ASK = 0xFFFFFFFFU;

    // The base id of entry e (run e of `runs`), or ASK.
    using EntryBaseId = std::function<Large(Large entry)>;

    DastRecordBaseIds(const DastInterval* runs, const EntryBaseId& base_id_of);
    // Records 0 .. num_records - 1 as their own entries and runs.
    DastRecordBaseIds(Large num_records, const EntryBaseId& base_id_of);
    DastRecordBaseIds(const DastRecordBaseIds&) = delete;
    DastRecordBaseIds& operator=(const DastRecordBaseIds&) = delete;

    // Whether a field with these runs gains by the table: its runs hold few
    // records each.
    static bool pays(const DastInterval* runs);

    Large base_id(Large record) const {
        if (record >= numRecords)
            return ASK;
        uint32_t raw;
        std::memcpy(&raw, place(record), sizeof raw);
        if constexpr (std::endian::native == std::endian::big)
            raw = __builtin_bswap32(raw);
        raw &= mask;
        return raw == mask ? ASK : Large(raw);
    }
    // Starts reading the line of `record`'s base id.
    void prefetch(Large record) const {
        if (record < numRecords)
            zod_prefetch(place(record));
    }
    // The run of a record whose base id is not ASK: [*from, *to).
    void run(Large record, Large* from, Large* to) const;

private:
    explicit DastRecordBaseIds(Large num_records);
    // Stores `ids` (one per record) in the narrowest width.
    void pack(const std::vector<Large>& ids);

    // Where the bytes of `record` begin.
    const unsigned char* place(Large record) const { return bytes.get() + (size_t(record) << shift); }

    struct FreeBytes {
        void operator()(unsigned char* p) const;
    };

    Large numRecords = 0;
    unsigned shift = 2;           // log2 of a record's bytes
    uint32_t mask = 0xFFFFFFFFU;  // a record's bits; all set: ASK
    // Little-endian per record, 3 bytes past the last.
    std::unique_ptr<unsigned char[], FreeBytes> bytes;
    std::vector<uint64_t> sameRun;  // bit r: record r + 1 lies in the run of r
};

#endif
