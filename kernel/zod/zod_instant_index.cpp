#include "kernel/zod/zod_instant_index.h"

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

ZodInstantIndex::ZodInstantIndex(ZodFileMapMem* mem, Large offset)
    : strIndex(mem), idxOffset(offset), toBaseId(FM_NONE) {}

ZodInstantIndex::~ZodInstantIndex() = default;

int ZodInstantIndex::create() {
    return strIndex.create();
}

int ZodInstantIndex::load() {
    return strIndex.load();
}

Large ZodInstantIndex::append_string(const char* str) {
    Large local = strIndex.append(str);
    return local == FM_NONE ? FM_NONE : local + idxOffset;
}

Large ZodInstantIndex::get_size() const {
    return toBaseId != FM_NONE ? toBaseId : strIndex.get_size();
}

Large ZodInstantIndex::visible_local(Large id) const {
    Large local = id - idxOffset;
    return local < toBaseId ? local : FM_NONE;
}

const char* ZodInstantIndex::get_string(Large id, ZodAttach* at) const {
    Large local = visible_local(id);
    return local == FM_NONE ? nullptr : strIndex.get_line(local, at);
}

char* ZodInstantIndex::get_string_copy(Large id, ZodAttach* at) const {
    Large local = visible_local(id);
    return local == FM_NONE ? nullptr : strIndex.get_line_copy(local, at);
}

Large ZodInstantIndex::get_id(const char* str) const {
    if (str == nullptr)
        return FM_NONE;
    // The tree may already hold strings appended after the snapshot.
    Large local = strIndex.search(str);
    if (local == FM_NONE || local >= toBaseId)
        return FM_NONE;
    return local + idxOffset;
}

void ZodInstantIndex::print() const {
    ZodReporter* rep = ZodReporter::use_default();
    Large num = get_size();
    rep->printf("ZodInstantIndex\n");
    rep->printf("number of strings %d\n", static_cast<int>(num));
    // The count comes from the map or a snapshot word and may claim far more
    // strings than the map holds. The string index answers its own empty
    // text for an id it has no string for; every id below a sound count has
    // one, so the listing ends at the first id without.
    ZodAttach local;
    const char* none = strIndex.get_line(FM_NONE, &local);
    for (Large i = 0; i < num; ++i) {
        const char* text = strIndex.get_line(i, &local);
        if (text == none)
            break;
        rep->printf("string %u +offset %u %s\n", i, i + idxOffset, text);
        local.release();
    }
}

int ZodInstantIndex::create_snapshot(SnapshotIter* iter) const {
    Large count = strIndex.get_size();
    iter->append(count);
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    if (verbose)
        ZodReporter::use_default()->printf("[IU_VERBOSE] Create ZodInstantIndex::toBaseId = %u", count);
    return 1;
}

int ZodInstantIndex::activate_snapshot(SnapshotIter* iter) {
    if (iter == nullptr)
        return 0;
    toBaseId = iter->fetch();
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    if (verbose)
        ZodReporter::use_default()->printf("[IU_VERBOSE] Activate ZodInstantIndex::toBaseId = %u", toBaseId);
    return 1;
}

int ZodInstantIndex::release_snapshot() {
    toBaseId = FM_NONE;
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    if (verbose)
        ZodReporter::use_default()->printf("[IU_VERBOSE] Release ZodInstantIndex::toBaseId = %u", toBaseId);
    return 0;
}

int ZodInstantIndex::clean_snapshot(SnapshotIter* iter) {
    if (iter == nullptr)
        return 0;
    iter->fetch();
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    if (verbose)
        ZodReporter::use_default()->printf("[IU_VERBOSE] Clean ZodInstantIndex::toBaseId = %u", toBaseId);
    return 1;
}
