// The string index of a served field's instant values, kept in the base's
// shared file map so that every process serving the base finds a string's
// id, reads the string of an id and walks the strings in sort order.
//
// `DastFileMapIndex` is a file-map string index (strings numbered from 0 in
// the order of appending, found by a balanced tree under the collation)
// with an instant sort tree over the same strings: node i stands for string
// i and carries its main position, the built base id at or just before the
// string in sort order (given by the caller). Its sort keys interleave the
// instant strings with the built ones (see below).
//
// `DastInstantIndex` shows a `DastFileMapIndex` through an id offset (the
// field's first instant base id) and limits it by the string count of the
// snapshot it activated. It is what a field extension owns.
//
// Items, created and attached in this order: the character array, the
// offset array, the search-tree nodes, "TREER", "IDXSH", the sort-tree
// nodes ("ARRAQ") and "STRER".
//
// Sort keys. A built base id b has the 32-bit key b * bucket (bucket 64 in
// fields and alias sets); the k-th instant string (k from 1, in sort order)
// whose main position is p has the key p * bucket + min(k, bucket - 1), so
// that however many strings share a position none reaches the key of the
// next built base id; from the (bucket - 1)-th on they tie. The wide key
// (64-bit, compared unsigned) orders all of them: (p << 32) + k for an
// instant string, b << 32 for a built base id (`wide_key_of_main`).
//
// Threads and processes: one writer appends; readers in any process read
// without locks. A string is published by raising the "IDXSH" count after
// its bytes, offset and search-tree node; its sort-tree node follows, so a
// walk never meets a string that `get_size` does not count yet. A reader
// that stays within its snapshot sees only complete strings. The walk stack,
// the sort-key cache and the snapshot limits belong to the object: one
// thread at a time walks, asks for sort keys or changes snapshots.
//
// Ownership: texts answered as pointers into the map live as long as the
// map object; copies belong to the caller's `ZodAttach`. The collation is
// the caller's and must outlive the index.
#ifndef DAST_INSTANT_INDEX_H
#define DAST_INSTANT_INDEX_H

#include "kernel/tera/tera_collation.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_instant_sort_tree.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodFileMapMem;

class DastFileMapIndex : public ZodFileMapIndex, public ZodSnapshotInterface {
public:
    // The key bucket size of field extensions and alias sets.
    static constexpr Large KEY_BUCKET_SIZE = 64;

    // Process-local set-up only. `index_offset` is added to a string id to
    // give the ids of the sort-key and walk operations; a null collation
    // means the fallback "ascii".
    DastFileMapIndex(ZodFileMapMem* mem, Large index_offset, Large key_bucket_size,
                     const TeraCollation* collation);
    ~DastFileMapIndex() override;

    // New map: the seven items; 0, or -1 when the map cannot hold them.
    int create() override;
    // Existing map: attaches the seven items; 0, or -1 after `zod_error`.
    int load() override;

    // Stores the string under the next id, with its main position; the new
    // id. FM_NONE for a null string, an exhausted map, or an index that a
    // damaged map or an earlier failure left inconsistent (later appends are
    // refused then); the string count and the sort tree stay as they were,
    // except that a broken link of the sort tree (damage) is found only
    // after the string is published. Requires: one writer.
    Large append(const char* str, Large main_index_pos);
    // An append at main position 0, so that an owner holding the plain
    // string index still keeps the sort tree in step.
    Large append(const char* str) override;

    // The collation's `compare_sort(str, string of key, 0)`, and of the
    // strings of two keys; keys are string ids.
    int cmp(const char* str, Large key) override;
    int cmp(Large key1, Large key2) override;
    const TeraCollation* get_collation() const { return collationRef; }

    // Ids of these operations are string id + index offset.
    // The main position of a visible string; FM_NONE outside the view.
    Large get_main_index_pos(Large id) const;
    // The 32-bit sort key of a visible string; FM_NONE for FM_NONE and
    // outside the view (a string appended after the view was fixed).
    Large get_lexicographic_sort_key(Large id);
    // The wide key; all bits set where the key above is FM_NONE.
    VUint get_wide_sort_key(Large id);
    // The wide key of built base id `base_id`.
    static VUint wide_key_of_main(Large base_id) { return static_cast<VUint>(base_id) << 32; }
    // The in-order walk of the view: ids with their main positions (stored
    // when `main_pos` is not null); FM_NONE at the end.
    Large get_first_index_ext(Large* main_pos);
    Large get_next_index_ext(Large* main_pos);

    Large get_index_offset() const { return indexOffset; }
    Large get_key_bucket_size() const { return keyBucketSize; }
    // Sort-tree nodes (the string count once every append completed).
    Large get_num_nodes() const { return sortedTree.get_num_nodes(); }

    // Two words: the sort tree's root and node count.
    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;

private:
    // The rank of a visible string among the strings of its main position,
    // in sort order, from 1; FM_NONE outside the view.
    Large sort_rank(Large idx, Large* main_pos);

    ZodInstantSortTree<ZodFileMapIndex, const char*> sortedTree;
    const TeraCollation* collationRef;  // not owned; &colFallback when none given
    TeraAscii colFallback;
    Large indexOffset;
    Large keyBucketSize;
};

class DastInstantIndex : public ZodSnapshotInterface {
public:
    // Process-local set-up; `offset` is the id of string 0 to the outside
    // (the field's first instant base id). No snapshot is active.
    DastInstantIndex(ZodFileMapMem* mem, Large offset, Large key_bucket_size, const TeraCollation* collation);
    ~DastInstantIndex() override;
    DastInstantIndex(const DastInstantIndex&) = delete;
    DastInstantIndex& operator=(const DastInstantIndex&) = delete;

    int create() { return strIndex.create(); }
    int load() { return strIndex.load(); }

    // The new string's base id; FM_NONE when the index refuses it.
    // Requires: one writer.
    Large append_string(const char* str, Large main_pos_index);

    // Strings of the active snapshot, or the live count without one.
    Large get_size() const;
    Large get_offset() const { return idxOffset; }
    const TeraCollation* get_collation() const { return strIndex.get_collation(); }

    // The string of a visible base id (the empty string beyond the live
    // count); null outside the view, also below the offset.
    const char* get_string(Large base_id, ZodAttach* at) const;
    char* get_string_copy(Large base_id, ZodAttach* at) const;
    // The base id of the first visible string equal under the collation;
    // FM_NONE for null, absent or invisible.
    Large get_id(const char* str) const;

    // Sort keys and walk in base ids (see DastFileMapIndex).
    Large get_lexicographic_sort_key(Large base_id);
    VUint get_wide_sort_key(Large base_id);
    Large get_main_index_pos(Large base_id) const;
    Large get_first_index_ext(Large* main_pos);
    Large get_next_index_ext(Large* main_pos);

    DastFileMapIndex* get_index() { return &strIndex; }

    // Three words: the sort tree's two, then the string count.
    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;

private:
    // Whether a base id lies in the view: at or above the offset and below
    // the snapshot's count (any count without a snapshot).
    bool in_view(Large base_id) const;
    Large to_base_id(Large local) const { return local == FM_NONE ? FM_NONE : local + idxOffset; }

    DastFileMapIndex strIndex;
    Large idxOffset;  // base id of string 0
    Large toBaseId;   // string count of the active snapshot; FM_NONE: none active
};

#endif
