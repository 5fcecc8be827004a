#include "kernel/dast/dast_instant_index.h"

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr VUint NO_WIDE_KEY = ~VUint{0};

void trace_to_base_id(const char* what, Large value) {
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    if (verbose)
        ZodReporter::use_default()->printf("[IU_VERBOSE] %s DastInstantIndex::toBaseId = %u", what, value);
}

}  // namespace

// ---- DastFileMapIndex ----

// The sort tree works on string ids (index offset 0): the search tree and
// the sort tree then call the same `cmp` with the same kind of id, and the
// offset is applied at this class's surface only.
DastFileMapIndex::DastFileMapIndex(ZodFileMapMem* mem, Large index_offset, Large key_bucket_size,
                                   const TeraCollation* collation)
    : ZodFileMapIndex(mem), sortedTree(mem, this, 0, key_bucket_size),
      collationRef(collation ? collation : &colFallback), indexOffset(index_offset),
      keyBucketSize(key_bucket_size) {
    colFallback.collationName = "ascii";
}

DastFileMapIndex::~DastFileMapIndex() = default;

int DastFileMapIndex::create() {
    if (ZodFileMapIndex::create() < 0)
        return ZOD_ERROR("ZodFileMapIndex::create()", -1, -1);
    if (sortedTree.create() < 0)
        return ZOD_ERROR("sortedTree.create()", -1, -1);
    return 0;
}

int DastFileMapIndex::load() {
    if (ZodFileMapIndex::load() < 0)
        return ZOD_ERROR("ZodFileMapIndex::load()", -1, -1);
    if (sortedTree.load() < 0)
        return ZOD_ERROR("sortedTree.load()", -1, -1);
    return 0;
}

Large DastFileMapIndex::append(const char* str, Large main_index_pos) {
    if (str == nullptr)
        return ZOD_ERROR("str != nullptr", -1, FM_NONE);
    if (sortedTree.get_root_item() == nullptr)
        return ZOD_ERROR("sortedTree.get_root_item()", -1, FM_NONE);
    // Node i belongs to string i; a map where the two disagree cannot be
    // appended to without mixing up keys.
    Large id = get_size();
    if (sortedTree.get_num_nodes() != id)
        return ZOD_ERROR("sortedTree.get_num_nodes() == get_size()", -1, FM_NONE);
    // The node's room is taken before the string is published, so that a
    // full map refuses the string as a whole.
    if (sortedTree.reserve_node(id) < 0)
        return ZOD_ERROR("sortedTree.reserve_node(id)", -1, FM_NONE);
    Large got = ZodFileMapIndex::append(str);
    if (got == FM_NONE)
        return ZOD_ERROR("ZodFileMapIndex::append(str)", -1, FM_NONE);
    // Only a damaged tree (a broken end link) fails here; the count check
    // above then refuses every later append.
    if (sortedTree.insert(main_index_pos, str) != got)
        return ZOD_ERROR("sortedTree.insert(main_index_pos, str)", -1, FM_NONE);
    return got;
}

Large DastFileMapIndex::append(const char* str) {
    return append(str, 0);
}

int DastFileMapIndex::cmp(const char* str, Large key) {
    ZodAttach local;
    return collationRef->compare_sort(str, get_string(key, &local), 0);
}

int DastFileMapIndex::cmp(Large key1, Large key2) {
    ZodAttach local;
    return collationRef->compare_sort(get_string(key1, &local), get_string(key2, &local), 0);
}

Large DastFileMapIndex::get_main_index_pos(Large id) const {
    if (id == FM_NONE)
        return FM_NONE;
    return sortedTree.get_data(id - indexOffset);
}

Large DastFileMapIndex::sort_rank(Large idx, Large* main_pos) {
    Large key = sortedTree.get_sort_key(idx);
    Large data = sortedTree.get_data(idx);
    if (key == FM_NONE || data == FM_NONE)
        return FM_NONE;
    // The tree's key is data * bucket + rank in 32-bit arithmetic, which
    // gives the rank back exactly however far the rank runs.
    *main_pos = data;
    return key - data * keyBucketSize;
}

Large DastFileMapIndex::get_lexicographic_sort_key(Large id) {
    if (id == FM_NONE)
        return FM_NONE;
    Large pos = 0;
    Large rank = sort_rank(id - indexOffset, &pos);
    if (rank == FM_NONE)
        return FM_NONE;
    // The rank stops below the bucket: the key of the next built base id
    // belongs to that id alone.
    Large cap = keyBucketSize > 0 ? keyBucketSize - 1 : 0;
    VUint key = static_cast<VUint>(pos) * keyBucketSize + (rank < cap ? rank : cap);
    return key < FM_NONE ? static_cast<Large>(key) : FM_NONE - 1;
}

VUint DastFileMapIndex::get_wide_sort_key(Large id) {
    if (id == FM_NONE)
        return NO_WIDE_KEY;
    Large pos = 0;
    Large rank = sort_rank(id - indexOffset, &pos);
    if (rank == FM_NONE)
        return NO_WIDE_KEY;
    return wide_key_of_main(pos) + rank;
}

Large DastFileMapIndex::get_first_index_ext(Large* main_pos) {
    Large data = FM_NONE;
    Large idx = sortedTree.get_first_index_and_data(&data);
    if (idx == FM_NONE)
        return FM_NONE;
    if (main_pos != nullptr)
        *main_pos = data;
    return idx + indexOffset;
}

Large DastFileMapIndex::get_next_index_ext(Large* main_pos) {
    Large data = FM_NONE;
    Large idx = sortedTree.get_next_index_and_data(&data);
    if (idx == FM_NONE)
        return FM_NONE;
    if (main_pos != nullptr)
        *main_pos = data;
    return idx + indexOffset;
}

int DastFileMapIndex::snapshot_len() const {
    return sortedTree.snapshot_len();
}

int DastFileMapIndex::create_snapshot(SnapshotIter* iter) const {
    return sortedTree.create_snapshot(iter);
}

int DastFileMapIndex::activate_snapshot(SnapshotIter* iter) {
    return sortedTree.activate_snapshot(iter);
}

int DastFileMapIndex::release_snapshot() {
    return sortedTree.release_snapshot();
}

int DastFileMapIndex::clean_snapshot(SnapshotIter* iter) {
    return sortedTree.clean_snapshot(iter);
}

// ---- DastInstantIndex ----

DastInstantIndex::DastInstantIndex(ZodFileMapMem* mem, Large offset, Large key_bucket_size,
                                   const TeraCollation* collation)
    : strIndex(mem, 0, key_bucket_size, collation), idxOffset(offset), toBaseId(FM_NONE) {}

DastInstantIndex::~DastInstantIndex() = default;

Large DastInstantIndex::append_string(const char* str, Large main_pos_index) {
    return to_base_id(strIndex.append(str, main_pos_index));
}

Large DastInstantIndex::get_size() const {
    return toBaseId != FM_NONE ? toBaseId : strIndex.get_size();
}

// An id below the offset is a built base id, never one of these strings,
// with or without a snapshot.
bool DastInstantIndex::in_view(Large base_id) const {
    return base_id >= idxOffset && base_id - idxOffset < toBaseId;
}

const char* DastInstantIndex::get_string(Large base_id, ZodAttach* at) const {
    return in_view(base_id) ? strIndex.get_line(base_id - idxOffset, at) : nullptr;
}

char* DastInstantIndex::get_string_copy(Large base_id, ZodAttach* at) const {
    return in_view(base_id) ? strIndex.get_line_copy(base_id - idxOffset, at) : nullptr;
}

Large DastInstantIndex::get_id(const char* str) const {
    if (str == nullptr)
        return FM_NONE;
    // The search tree takes a string's node before its count is published,
    // and keeps the strings appended after the snapshot.
    Large local = strIndex.search(str);
    if (local == FM_NONE || local >= get_size())
        return FM_NONE;
    return local + idxOffset;
}

Large DastInstantIndex::get_lexicographic_sort_key(Large base_id) {
    if (base_id == FM_NONE)
        return FM_NONE;
    return strIndex.get_lexicographic_sort_key(base_id - idxOffset);
}

VUint DastInstantIndex::get_wide_sort_key(Large base_id) {
    if (base_id == FM_NONE)
        return ~VUint{0};
    return strIndex.get_wide_sort_key(base_id - idxOffset);
}

Large DastInstantIndex::get_main_index_pos(Large base_id) const {
    if (base_id == FM_NONE)
        return FM_NONE;
    return strIndex.get_main_index_pos(base_id - idxOffset);
}

Large DastInstantIndex::get_first_index_ext(Large* main_pos) {
    return to_base_id(strIndex.get_first_index_ext(main_pos));
}

Large DastInstantIndex::get_next_index_ext(Large* main_pos) {
    return to_base_id(strIndex.get_next_index_ext(main_pos));
}

int DastInstantIndex::snapshot_len() const {
    return strIndex.snapshot_len() + 1;
}

int DastInstantIndex::create_snapshot(SnapshotIter* iter) const {
    int words = strIndex.create_snapshot(iter);
    Large count = strIndex.get_size();
    iter->append(count);
    trace_to_base_id("Create", count);
    return words + 1;
}

int DastInstantIndex::activate_snapshot(SnapshotIter* iter) {
    int words = strIndex.activate_snapshot(iter);
    if (iter == nullptr)
        return words;
    toBaseId = iter->fetch();
    trace_to_base_id("Activate", toBaseId);
    return words + 1;
}

int DastInstantIndex::release_snapshot() {
    if (strIndex.release_snapshot() < 0)
        return ZOD_ERROR("strIndex.release_snapshot()", -1, -1);
    toBaseId = FM_NONE;
    trace_to_base_id("Release", toBaseId);
    return 0;
}

int DastInstantIndex::clean_snapshot(SnapshotIter* iter) {
    int words = strIndex.clean_snapshot(iter);
    if (iter == nullptr)
        return words;
    iter->fetch();
    trace_to_base_id("Clean", toBaseId);
    return words + 1;
}
