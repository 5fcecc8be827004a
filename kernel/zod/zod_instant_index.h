// The instant string index: a file-map string index whose ids continue
// after those of a structure built earlier (`idxOffset` is added to every
// local id) and whose visible part is fixed by the snapshot this object
// activated.
//
// Snapshot word (1): the published string count. Under an active snapshot
// only the strings below that count exist for this object, however many a
// writer appends meanwhile; without one (`toBaseId` FM_NONE) every published
// string is visible.
//
// Threads and processes: as the file-map string index, one writer appends
// and readers in any process read without locks. The visible count belongs
// to this object: objects in different processes, or different objects over
// one map, may see different prefixes of the same strings. One thread at a
// time changes an object's snapshot.
//
// Ownership: texts answered as pointers into the map live as long as the map
// object; copies belong to the caller's owner.
#ifndef ZOD_INSTANT_INDEX_H
#define ZOD_INSTANT_INDEX_H

#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodFileMapMem;

class ZodInstantIndex : public ZodSnapshotInterface {
public:
    // Nothing is mapped or written yet; no snapshot is active.
    ZodInstantIndex(ZodFileMapMem* mem, Large offset);
    ~ZodInstantIndex() override;
    ZodInstantIndex(const ZodInstantIndex&) = delete;
    ZodInstantIndex& operator=(const ZodInstantIndex&) = delete;

    // New map: the string index's items; 0, or -1 when the map is exhausted.
    int create();
    // Existing map: attaches them; 0 or -1.
    int load();

    // Stores the string under the next id (local id + offset); an equal
    // string is stored again. FM_NONE when the string index refuses it.
    // Requires: one writer.
    Large append_string(const char* str);

    // Visible strings.
    Large get_size() const;
    Large get_offset() const { return idxOffset; }

    // The text of a visible id (a pointer into the map, a copy owned by `at`,
    // or the empty string for an id beyond the published count); null for an
    // id outside the view.
    const char* get_string(Large id, ZodAttach* at) const;
    char* get_string_copy(Large id, ZodAttach* at) const;
    // The id of a visible equal string; FM_NONE for a null, absent or
    // invisible string.
    Large get_id(const char* str) const;
    bool contains(const char* str) const { return get_id(str) != FM_NONE; }

    // The index has no limit of its own: answers `limit` and changes nothing.
    int set_from_limit(Large limit) const { return static_cast<int>(limit); }

    // The visible strings with their ids, through the default reporter. The
    // listing ends at the first id the map holds no string for, whatever
    // count the map or the snapshot claims.
    void print() const;

    int snapshot_len() const override { return 1; }
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;

    // The string index underneath, for owners that build on it.
    ZodFileMapIndex* get_index() { return &strIndex; }

private:
    // The local id of a caller's id when visible; FM_NONE otherwise.
    Large visible_local(Large id) const;

    ZodFileMapIndex strIndex;
    Large idxOffset;  // added to a local id to form a caller's id
    Large toBaseId;   // visible strings; FM_NONE: every published string
};

#endif
