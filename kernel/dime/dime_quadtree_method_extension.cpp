#include "kernel/dime/dime_quadtree_method_extension.h"

#include <algorithm>
#include <cstring>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_quadtree_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

template class ZodFileMapTree<InstQuadIndex, long>;

namespace {

const char kExtFile[] = "dime_quadtree_method_extension";
const char kIndexFile[] = "dime_inst_quad_index";
const char kMethodFile[] = "dime_quadtree_method";

int ext_fail(int line, const char* statement) { return zod_error(kExtFile, line, statement, -1, 0, -1); }
int index_fail(int line, const char* statement) { return zod_error(kIndexFile, line, statement, -1, 0, -1); }

int instant_verbose() {
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    return verbose;
}

void trace_count(const char* operation, Large count) {
    if (!instant_verbose()) return;
    ZodReporter::use_default()->printf("[IU_VERBOSE] %s InstQuadIndex::numItems = %u", operation, count);
}

// A level count's first leaf index; 0 for the levels 0 and 1.
int64_t first_leaf_id(int levels) {
    return levels <= 1 ? 0 : QuadIndex::first_of_level(std::min(levels, (int)QuadIndex::MAX_LEVELS) - 1);
}

}  // namespace

// ---------------------------------------------------------------- values

int InstQuadValues::stage(Large idx, long value) {
    if (get_root() == nullptr || idx == FM_NONE) return -1;
    volatile char* block = write_block(idx >> numBits);
    if (block == nullptr) return -1;
    // A plain store: no reader reaches the position before the tree link
    // to it is stored with release order.
    reinterpret_cast<volatile long*>(block)[idx & bitMask] = value;
    return 0;
}

long InstQuadValues::peek(Large idx) const {
    if (get_root() == nullptr || idx == FM_NONE) return -1;
    volatile char* block = read_block(idx >> numBits);
    return block ? reinterpret_cast<volatile long*>(block)[idx & bitMask] : -1;
}

// ---------------------------------------------------------------- index

InstQuadIndex::InstQuadIndex(ZodFileMapMem* mem, Large offset)
    : idxOffset(offset), idxStorage(mem, VALUES_PER_BLOCK), idxTree(mem, this) {}

InstQuadIndex::~InstQuadIndex() = default;

int InstQuadIndex::create() {
    if (idxStorage.create() < 0) return index_fail(__LINE__, "idxStorage.create()");
    if (idxTree.create() < 0) return index_fail(__LINE__, "idxTree.create()");
    return 0;
}

int InstQuadIndex::load() {
    if (idxStorage.load() < 0) return index_fail(__LINE__, "idxStorage.load()");
    if (idxTree.load() < 0) return index_fail(__LINE__, "idxTree.load()");
    return 0;
}

int InstQuadIndex::cmp(long key, Large position) const {
    const long value = idxStorage.peek(position);
    return key < value ? -1 : (key > value ? 1 : 0);
}

Large InstQuadIndex::append(int64_t quad_idx) {
    const Large known = search_stored(quad_idx);
    if (known != FM_NONE) return known;
    const Large pos = idxStorage.get_num_items();
    if (pos >= FM_NONE - idxOffset)
        return zod_error(kIndexFile, __LINE__, "position + idxOffset below FM_NONE", -1, 0, FM_NONE);
    if (idxStorage.stage(pos, quad_idx) < 0)
        return zod_error(kIndexFile, __LINE__, "idxStorage.stage(pos, quad_idx)", -1, 0, FM_NONE);
    // A refused tree node leaves the tree as it was: the staged value stays
    // uncounted and the next append writes over it.
    if (idxTree.insert(pos, quad_idx) < 0)
        return zod_error(kIndexFile, __LINE__, "idxTree.insert(pos, quad_idx)", -1, 0, FM_NONE);
    idxStorage.publish(pos);
    return pos;
}

Large InstQuadIndex::search_stored(int64_t quad_idx) const {
    const Large pos = idxTree.search(quad_idx);
    return pos != FM_NONE && pos < idxStorage.get_num_items() ? pos : FM_NONE;
}

Large InstQuadIndex::search(int64_t quad_idx) const {
    const Large pos = idxTree.search(quad_idx);
    // A position beyond the visible count is one appended after the snapshot.
    return pos != FM_NONE && pos < get_num_items() ? pos + idxOffset : FM_NONE;
}

int64_t InstQuadIndex::get(Large position) const {
    return position < get_num_items() ? idxStorage.get(position) : -1;
}

Large InstQuadIndex::get_num_items() const { return std::min(numItems, idxStorage.get_num_items()); }

int InstQuadIndex::snapshot_len() const { return 1; }

int InstQuadIndex::create_snapshot(SnapshotIter* iter) const {
    const Large count = idxStorage.get_num_items();
    iter->append(count);
    trace_count("Create", count);
    return 1;
}

int InstQuadIndex::activate_snapshot(SnapshotIter* iter) {
    numItems = iter->fetch();
    trace_count("Activate", numItems);
    return 1;
}

int InstQuadIndex::release_snapshot() {
    numItems = FM_NONE;
    trace_count("Release", numItems);
    return 0;
}

int InstQuadIndex::clean_snapshot(SnapshotIter* iter) {
    trace_count("Clean", iter->fetch());
    return 1;
}

// ---------------------------------------------------------------- reverse array

int InstOffsetArray::create() { return infoArr.create() < 0 ? ext_fail(__LINE__, "infoArr.create()") : 0; }

int InstOffsetArray::load() { return infoArr.load() < 0 ? ext_fail(__LINE__, "infoArr.load()") : 0; }

Large InstOffsetArray::get(Large idx) const {
    if (idx < idxOffset || idx == FM_NONE) return FM_NONE;
    return infoArr.get(idx - idxOffset);
}

int InstOffsetArray::set(Large idx, Large info) {
    if (idx < idxOffset || idx == FM_NONE) return ext_fail(__LINE__, "idx >= idxOffset");
    if (infoArr.set(idx - idxOffset, info) < 0) return ext_fail(__LINE__, "infoArr.set(idx - idxOffset, info)");
    return 0;
}

// ---------------------------------------------------------------- extension

DimeQuadTreeMethodExt::DimeQuadTreeMethodExt(ZodFileMapMem* mem, Large num_leaves, Large first_base_id,
                                             bool reverse, int levels)
    : leafIndex(mem, num_leaves),
      nodeIndex(mem, 0),
      hitList(mem, num_leaves),
      revInfo(reverse ? std::make_unique<InstOffsetArray>(mem, first_base_id) : nullptr),
      firstLeafId(first_leaf_id(levels)),
      firstBaseId(first_base_id),
      leafLevel(std::min(levels, (int)QuadIndex::MAX_LEVELS) - 1) {}

DimeQuadTreeMethodExt::~DimeQuadTreeMethodExt() = default;

int DimeQuadTreeMethodExt::create() {
    if (leafIndex.create() < 0) return ext_fail(__LINE__, "leafIndex.create()");
    if (nodeIndex.create() < 0) return ext_fail(__LINE__, "nodeIndex.create()");
    if (hitList.create() < 0) return ext_fail(__LINE__, "hitList.create()");
    if (revInfo != nullptr && revInfo->create() < 0) return ext_fail(__LINE__, "revInfo->create()");
    if (nodeIndex.append(0) != 0) return ext_fail(__LINE__, "nodeIndex.append(0)");
    return 0;
}

int DimeQuadTreeMethodExt::load() {
    if (leafIndex.load() < 0) return ext_fail(__LINE__, "leafIndex.load()");
    if (nodeIndex.load() < 0) return ext_fail(__LINE__, "nodeIndex.load()");
    if (hitList.load() < 0) return ext_fail(__LINE__, "hitList.load()");
    if (revInfo != nullptr && revInfo->load() < 0) return ext_fail(__LINE__, "revInfo->load()");
    return 0;
}

Large DimeQuadTreeMethodExt::leaf_item(int64_t quad_idx) {
    const Large known = leafIndex.search_stored(quad_idx);
    if (known != FM_NONE) return known + leafIndex.idxOffset;
    // The ancestors up to the first known one (the root at the latest),
    // appended from the top down so that each hangs below a published cell.
    int64_t missing[QuadIndex::MAX_LEVELS + 1];
    int num_missing = 0;
    for (int64_t a = QuadIndex::father(quad_idx); num_missing <= QuadIndex::MAX_LEVELS; a = QuadIndex::father(a)) {
        if (nodeIndex.search_stored(a) != FM_NONE) break;
        missing[num_missing++] = a;
        if (a == 0) break;
    }
    while (num_missing > 0)
        if (nodeIndex.append(missing[--num_missing]) == FM_NONE)
            return zod_error(kExtFile, __LINE__, "nodeIndex.append(father)", -1, 0, FM_NONE);
    const Large pos = leafIndex.append(quad_idx);
    if (pos == FM_NONE) return zod_error(kExtFile, __LINE__, "leafIndex.append(quad_idx)", -1, 0, FM_NONE);
    return pos + leafIndex.idxOffset;
}

int DimeQuadTreeMethodExt::append_item(Large base_id, int64_t quad_idx) {
    if (quad_idx < 0) return ext_fail(__LINE__, "quad_idx >= 0");
    const Large item = leaf_item(quad_idx);
    if (item == FM_NONE) return -1;
    // The reverse entry first: a refused hit list takes it back, so the
    // record is neither found nor shown.
    if (revInfo != nullptr && revInfo->set(base_id, item) < 0) return ext_fail(__LINE__, "revInfo->set(base_id, item)");
    if (hitList.append(item, base_id) < 0) {
        if (revInfo != nullptr) revInfo->set(base_id, FM_NONE);
        return ext_fail(__LINE__, "hitList.append(item, base_id)");
    }
    return 0;
}

int DimeQuadTreeMethodExt::expand(const QuadWalker& walker, int quality, const DimeBox& target, double sigma_sqrd,
                                  int offset, const DimeCord& zero, const DimeCord& unit, TeraResult* result,
                                  DynHeap<QuadWalker>* heap) const {
    const int64_t cell = walker.quadIdx;
    const int level = std::max(leafLevel, 0);
    if (cell < firstLeafId) {
        for (int c = 0; c < QuadIndex::NUM_CORNERS; ++c) {
            const int64_t child = QuadIndex::child(cell, c);
            const int64_t sep = target.sep_sqrd_cell(child, level);
            const int child_quality = DimeCord::dist2cred(sep, sigma_sqrd, offset);
            // A child scoring 0, or one the result refuses already (the
            // minimum only rises), would end the search when taken: it is
            // not looked up, unless it may still tell the result a better
            // refused quality.
            if (child_quality <= 0) continue;
            const bool refused = child_quality < result->minValue;
            if (refused && child_quality <= result->nextValue) continue;
            const InstQuadIndex& index = child < firstLeafId ? nodeIndex : leafIndex;
            if (index.search(child) == FM_NONE) continue;
            if (refused) {
                result->accept(child_quality);
                continue;
            }
            if (heap->insert(QuadWalker{child, sep}) < 0) return ext_fail(__LINE__, "heap.insert(walker)");
        }
        return 0;
    }
    const Large item = leafIndex.search(cell);
    if (item == FM_NONE) return 0;
    const Large* ids = nullptr;
    const Large num = hitList.get_forward(item, &ids, result);
    // A leaf whose records were appended after the snapshot has none yet.
    if (num == 0 || num == FM_NONE || ids == nullptr) return 0;
    const char* text = DimeQuadTree::print_cell(cell, zero, unit, result);
    TeraCand* cand = num == 1 ? new TeraCand(ids[0], text) : new TeraCand((int)num, ids, text);
    result->add(quality, cand);
    return 0;
}

int DimeQuadTreeMethodExt::find(TeraResult* result, DimeBox target, double sigma_sqrd, int offset,
                                const DimeCord& zero, const DimeCord& unit) const {
    if (result == nullptr) return ext_fail(__LINE__, "result");
    if (get_num_items() == 0) return 0;
    if (target.normalize(zero, unit) < 0) return ext_fail(__LINE__, "target.normalize(zero, unit)");
    DynHeap<QuadWalker> heap(QuadWalker::cmp, 64);
    if (heap.insert(QuadWalker{0, target.sep_sqrd_cell(0, std::max(leafLevel, 0))}) < 0)
        return ext_fail(__LINE__, "heap.insert(root)");
    // Every walker left is at least as far as the one taken: the first one
    // the result refuses, or that scores 0 (no match), ends the search.
    while (!heap.empty()) {
        const QuadWalker walker = heap.del_min();
        const int quality = DimeCord::dist2cred(walker.targetSep, sigma_sqrd, offset);
        if (quality <= 0 || !result->accept(quality)) break;
        if (expand(walker, quality, target, sigma_sqrd, offset, zero, unit, result, &heap) < 0) return -1;
    }
    return 0;
}

Large DimeQuadTreeMethodExt::get_item_id(Large base_id) const {
    if (revInfo == nullptr || base_id < firstBaseId) return FM_NONE;
    return revInfo->get(base_id);
}

int64_t DimeQuadTreeMethodExt::get_quad_idx(Large item) const { return leafIndex.get(item); }

int DimeQuadTreeMethodExt::set_from_limit(Large base_id) {
    hitList.set_from_limit(base_id);
    return 0;
}

int DimeQuadTreeMethodExt::snapshot_len() const { return 2 + hitList.snapshot_len(); }

int DimeQuadTreeMethodExt::create_snapshot(SnapshotIter* iter) const {
    leafIndex.create_snapshot(iter);
    nodeIndex.create_snapshot(iter);
    return 2 + hitList.create_snapshot(iter);
}

int DimeQuadTreeMethodExt::activate_snapshot(SnapshotIter* iter) {
    leafIndex.activate_snapshot(iter);
    nodeIndex.activate_snapshot(iter);
    return 2 + hitList.activate_snapshot(iter);
}

int DimeQuadTreeMethodExt::release_snapshot() {
    leafIndex.release_snapshot();
    nodeIndex.release_snapshot();
    if (hitList.release_snapshot() < 0) return ext_fail(__LINE__, "hitList.release_snapshot()");
    return 0;
}

int DimeQuadTreeMethodExt::clean_snapshot(SnapshotIter* iter) {
    leafIndex.clean_snapshot(iter);
    nodeIndex.clean_snapshot(iter);
    return 2 + hitList.clean_snapshot(iter);
}

// ---------------------------------------------------------------- method slots

int DimeQuadTreeMethod::set_instant_enabled(bool value) {
    if (value && instExt == nullptr) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(), "QuadTree method has no instant extension.\n");
        return -1;
    }
    instEnabled = value;
    return 0;
}

int DimeQuadTreeMethod::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) {
    if (mem == nullptr) return zod_error(kMethodFile, __LINE__, "mem", -1, 0, -1);
    const bool primary = (field_type & FIELD_INDEXED) != 0;
    set_extension(new DimeQuadTreeMethodExt(mem, primary ? (Large)qTree.get_num_leaves() : 0,
                                            primary ? first_base_id : 0,
                                            primary && (field_type & FIELD_IN_INDEX) != 0,
                                            primary ? qTree.get_num_levels() : 0));
    return 0;
}

Large DimeQuadTreeMethod::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
    if (instExt == nullptr) return zod_error(kMethodFile, __LINE__, "instExt", -1, 0, FM_NONE);
    try {
        DimeCord cord;
        const int read = DimeCord::parse(entry_str, DimeCord::QUERY_BASE, &cord, rep);
        // An empty value has no coordinate, as in the build: nothing to enter.
        if (read == 1) return base_id;
        if (read < 0) return FM_NONE;
        // Checked before anything is stored: a cell outside the grid has no
        // leaf of its own (its low bits would name another cell).
        const bool inside = cord.normalize(zeroCord, unitCord) == 0 && cord.xPos >= 0 && cord.yPos >= 0 &&
                            cord.xPos <= maxCord.xPos && cord.yPos <= maxCord.yPos;
        if (!inside) {
            ZodReporter::ev_wprintf(rep ? rep : ZodReporter::use_default(),
                                    "Coordinate (%i,%i) lies outside of grid: min=(%i,%i), max=(%i,%i)\n", cord.xPos,
                                    cord.yPos, zeroCord.xPos, zeroCord.yPos, maxCord.xPos, maxCord.yPos);
            return FM_NONE;
        }
        const int levels = std::max(qTree.get_num_levels(), 1);
        if (instExt->append_item(base_id, cord.get_index(levels - 1)) < 0)
            return zod_error(kMethodFile, __LINE__, "instExt->append_item(base_id, quad_idx)", -1, 0, FM_NONE);
        return base_id;
    } catch (const ZodException& e) {
        e.print(rep ? rep : ZodReporter::use_default());
        return FM_NONE;
    }
}
