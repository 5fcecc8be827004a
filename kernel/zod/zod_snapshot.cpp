#include "kernel/zod/zod_snapshot.h"

#include <cstdint>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"

namespace {

// One flag per code site, as every site registers on its own.
#define SNAPSHOT_TRACE(...)                                                                          \
    do {                                                                                             \
        static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__); \
        if (verbose)                                                                                 \
            ZodReporter::use_default()->printf(__VA_ARGS__);                                         \
    } while (0)

Large* new_words(Large num) {
    return static_cast<Large*>(zod_alloc(static_cast<size_t>(num) * sizeof(Large)));
}

}  // namespace

Snapshot::Snapshot(Large num) : refCount(1), numItems(num), writeSign(0), itemArr(new_words(num)) {
    SNAPSHOT_TRACE(
        "[IU_VERBOSE] Snapshot %p constructed with item array %p of size %u and signature 0. Item array has not "
        "been initialized.",
        static_cast<void*>(this), static_cast<void*>(itemArr), numItems);
}

Snapshot::Snapshot(Large num, Large sign, const volatile Large* words)
    : refCount(1), numItems(num), writeSign(sign), itemArr(new_words(num)) {
    for (Large i = 0; i < num; i++)
        itemArr[i] = words[i];
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    if (verbose) {
        ZodAttach at;
        ZodReporter::use_default()->printf(
            "[IU_VERBOSE] Snapshot %p constructed with item array %p of size %u and signature %u: %s",
            static_cast<void*>(this), static_cast<void*>(itemArr), numItems, writeSign, get_string(&at));
    }
}

Snapshot::~Snapshot() {
    SNAPSHOT_TRACE("[IU_VERBOSE] Snapshot %p (ref %d, num %u, sign %u) destructor deletes item array",
                   static_cast<void*>(this), refCount, numItems, writeSign);
    zod_delete(itemArr);
}

int Snapshot::incr_ref_count() {
    ++refCount;
    SNAPSHOT_TRACE("[IU_VERBOSE] Snapshot %p (sign %u) incr ref %d", static_cast<void*>(this), writeSign, refCount);
    return refCount;
}

int Snapshot::decr_ref_count() {
    --refCount;
    SNAPSHOT_TRACE("[IU_VERBOSE] Snapshot %p (sign %u) decr ref %d", static_cast<void*>(this), writeSign, refCount);
    return refCount;
}

bool Snapshot::operator==(const Snapshot& other) const {
    if (numItems != other.numItems)
        return false;
    for (Large i = 0; i < numItems; i++)
        if (itemArr[i] != other.itemArr[i])
            return false;
    return true;
}

char* Snapshot::get_string(ZodAttach* at) const {
    ZodAttach tmp;
    const char** words = static_cast<const char**>(tmp.alloc(static_cast<size_t>(numItems) * sizeof(char*)));
    for (Large i = 0; i < numItems; i++)
        words[i] = strfrom(static_cast<VUint>(itemArr[i]), 10u, 0, 0, &tmp);
    return strjoin(static_cast<int>(numItems), words, ' ', at);
}

void SnapshotIter::put_pointer(Large* at, void* pointer) {
    uint64_t bits = reinterpret_cast<uintptr_t>(pointer);
    at[0] = static_cast<Large>(bits);
    at[1] = static_cast<Large>(bits >> 32);
}

void SnapshotIter::append_pointer(void* pointer) {
    put_pointer(currPos, pointer);
    currPos += pointer_len();
}

void* SnapshotIter::peek_pointer() const {
    uint64_t bits = static_cast<uint64_t>(currPos[0]) | (static_cast<uint64_t>(currPos[1]) << 32);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(bits));
}

void SnapshotIter::replace_pointer(void* pointer) {
    put_pointer(currPos - pointer_len(), pointer);
}
