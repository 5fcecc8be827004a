// Info maps: the translation between two numberings of the same records --
// the entry ids of a field and the record ids of its base or view. Every map
// has a fine side and a coarse side: `up` turns fine ids into coarse ids,
// `down` coarse ids into fine ids. Three kinds:
//   DastOffsetInfoMap    coarse id = fine id + a constant;
//   DastSingleInfoMap    every coarse id owns one run of fine ids, kept as a
//                        run list (DastInterval) indexed by the coarse id;
//   DastIntervalInfoMap  a many-to-many relation as two id maps, one per
//                        direction.
// The level tells the orientation: entries of a COARSER field cover runs of
// records; `entry2abstraction`, `reverse` and `get_range` hide it.
//
// Ownership: maps are reference counted (one reference after construction
// or `read_map`; `ref` adds a holder, the last `unref` deletes the map unless
// `isMapped`). A map owns its id maps and run list; a run list's border
// array is shared with the list it was made from (see DastInterval), and
// maps read from a mapped file point into the mapping, which must outlive
// them. Lists and arrays an operation returns live in the `ZodAttach` given;
// `down` of a single map returns a REFERENCE list over the map's own border
// array (valid while the map lives) and, for SINGLE input, the input's ids.
//
// Threads: a finished map is read by any number of threads without locks;
// the reference count is atomic. The only lazily built part, a single map's
// fine-to-coarse id map, is built under a once-flag, so concurrent first
// readers build it once and all see the finished map.
#ifndef DAST_INFO_MAP_H
#define DAST_INFO_MAP_H

#include <atomic>
#include <mutex>

#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodFile;
class ZodIdMap;
class DastInfoList;
class DastInterval;

class DastInfoMap {
public:
    enum FieldLevel {
        SIMILAR = 0,  // neither side groups the other (offset, overlap maps)
        COARSER = 1,  // each entry covers a run of records
        FINER = 2,    // each record covers a run of entries
    };
    enum Speedup {
        SPEEDUP_AUTOMATIC = 0,  // forward id map at once for FINER only
        SPEEDUP_ALWAYS = 1,
        SPEEDUP_NEVER = 2,
    };
    // Kinds in the saved form.
    enum Kind { SINGLE_MAP = 1, INTERVAL_MAP = 2, OFFSET_MAP = 3 };

    static constexpr Large NO_ID = 0xFFFFFFFFU;

    int isMapped = 0;                // non-zero: the last unref keeps the map
    std::atomic<int> refCount{1};    // holders
    FieldLevel fieldLevel;

    explicit DastInfoMap(FieldLevel level) : fieldLevel(level) {}
    DastInfoMap(const DastInfoMap&) = delete;
    DastInfoMap& operator=(const DastInfoMap&) = delete;

    // ---- virtual operations ----
    // The kind's part of the saved form (the kind first); 0 or -1.
    virtual int read(ZodFile* file) = 0;
    virtual int save(ZodFile* file) const = 0;
    virtual ~DastInfoMap();
    // The entry of record `rid` and, when both pointers are given, its run
    // [*from, *to). 0.
    virtual int range(Large rid, Large* entry_id, Large* from, Large* to) const = 0;
    // The fine-to-coarse id map, or null.
    virtual const ZodIdMap* get_entries() const { return nullptr; }
    // The run list, or null.
    virtual const DastInterval* get_intervals() const { return nullptr; }
    virtual Large get_num_entries() const = 0;
    // The number of coarse ids a context touches; by default the ids it covers.
    virtual VInt get_num_entries(const DastInfoList* context) const;
    // List translations; the result is a new list in `at`. A REFERENCE input
    // is first converted to FROM_TO. A null or unset input gives an unset list.
    virtual DastInfoList* up(const DastInfoList* input, ZodAttach* at) const = 0;
    virtual DastInfoList* down(const DastInfoList* input, ZodAttach* at) const = 0;
    // One id to a list in `at`.
    virtual DastInfoList* up(Large id, ZodAttach* at) const = 0;
    virtual DastInfoList* down(Large id, ZodAttach* at) const = 0;
    // Array forms: `input_len` single ids, or borders of pairs with
    // `has_intervals`; the result array (in `at`) through `output`, its
    // length returned (-1 on failure).
    virtual int up(int input_len, const Large* input, Large** output, int has_intervals,
                   ZodAttach* at) const;
    virtual int down(int input_len, const Large* input, Large** output, int has_intervals,
                     ZodAttach* at) const;
    // One id to one id; NO_ID when none.
    virtual Large up(Large id) const = 0;
    virtual Large down(Large id) const = 0;
    // The entries of record `rec` through `entries` (in `at`, or the map's
    // own array) and the record range they were taken for; returns their
    // number.
    virtual int get_entries(Large rec, const Large** entries, Large* rec_from, Large* rec_to,
                            ZodAttach* at) const = 0;
    virtual bool is_hierarchical_to(const DastInterval* a) const = 0;
    virtual DastInfoMap* make_hierarchical_copy(const DastInterval* a) const = 0;
    virtual DastInfoMap* make_reverse() const = 0;

    // ---- orientation-free operations ----
    // Entry ids to record ids (down for COARSER, up otherwise); null / NO_ID
    // for a level outside SIMILAR .. FINER. (The id forms answer 0 there.)
    DastInfoList* entry2abstraction(const DastInfoList* input, ZodAttach* at) const;
    Large entry2abstraction(Large id) const;
    // Record ids to entry ids (up for COARSER, down otherwise).
    DastInfoList* reverse(const DastInfoList* input, ZodAttach* at) const;
    Large reverse(Large id) const;
    int get_range(Large rid, Large* entry_id, Large* from, Large* to) const;

    // ---- reference counting ----
    void ref() { refCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one holder; deletes the map when it was the last and the map is
    // not mapped. Returns the holders left.
    int unref();
    FieldLevel get_level() const { return fieldLevel; }

    // ---- saved form ----
    // The level, then the kind's part. 0, or -1 (reported).
    static int save_map(const DastInfoMap* map, ZodFile* file);
    // A new map (one reference), or null (reported) for an unknown kind or a
    // damaged block.
    static DastInfoMap* read_map(ZodFile* file);
    // Whether a map read from a base of `num_records` records stays within
    // them: a single map's runs end at or below the record count (and a
    // saved forward map holds only its runs' ids), an interval map holds
    // ids below it, an offset shifts by no more than it. A read map that
    // fails is refused before anything is built from its claims.
    static bool fits_records(const DastInfoMap* map, Large num_records);

    // ---- makers: each answers a new map with one reference, or null ----
    // With `other`: the overlap map of `runs` and other's run list at
    // `level`; without: a single map over `runs` (sharing its borders).
    static DastInfoMap* make_map(const DastInterval* runs, const DastInfoMap* other,
                                 Speedup speedup, FieldLevel level);
    // An interval map (SIMILAR) from copies of fwd (values + offset) and rev
    // (keys + offset).
    static DastInfoMap* make_map(const ZodIdMap* fwd, const ZodIdMap* rev, int offset);
    static DastInfoMap* make_offset_map(int offset);
    // The master interval map of a multi-table base: a COARSER single map.
    static DastInfoMap* make_interval_map(const DastInterval* runs);
    // `in` followed by `out`. With one of them null: the other's reverse
    // when `reverse`, else the other with one more reference. Two single
    // maps chain only when in's records are coarse ids of out (in's last
    // border below out's border count); otherwise null.
    static DastInfoMap* make_chained_map(DastInfoMap* in, DastInfoMap* out, bool reverse);
    // The map of a main base updated by an incremental base's map.
    static DastInfoMap* make_updated_map(DastInfoMap* base, DastInfoMap* incr, bool reverse);

protected:
    // A list of `type` placed in `at`.
    static DastInfoList* new_list(ZodAttach* at, int n, const Large* ids, int type,
                                  const Large* ref_list = nullptr);
};

class DastOffsetInfoMap : public DastInfoMap {
public:
    int offsetVal;

    explicit DastOffsetInfoMap(int offset, FieldLevel level = SIMILAR)
        : DastInfoMap(level), offsetVal(offset) {}
    int get_offset() const { return offsetVal; }

    int read(ZodFile* file) override;
    int save(ZodFile* file) const override;
    int range(Large rid, Large* entry_id, Large* from, Large* to) const override;
    Large get_num_entries() const override { return 0; }
    using DastInfoMap::get_num_entries;
    DastInfoList* up(const DastInfoList* input, ZodAttach* at) const override;
    DastInfoList* down(const DastInfoList* input, ZodAttach* at) const override;
    DastInfoList* up(Large id, ZodAttach* at) const override;
    DastInfoList* down(Large id, ZodAttach* at) const override;
    int up(int input_len, const Large* input, Large** output, int has_intervals,
           ZodAttach* at) const override;
    Large up(Large id) const override { return id + (Large)offsetVal; }
    Large down(Large id) const override { return id - (Large)offsetVal; }
    using DastInfoMap::down;
    int get_entries(Large rec, const Large** entries, Large* rec_from, Large* rec_to,
                    ZodAttach* at) const override;
    bool is_hierarchical_to(const DastInterval*) const override { return true; }
    DastInfoMap* make_hierarchical_copy(const DastInterval*) const override { return nullptr; }
    DastInfoMap* make_reverse() const override;
};

class DastSingleInfoMap : public DastInfoMap {
public:
    // Fine id -> its coarse id; built at construction or on first need.
    // Readers without the once-flag load it with acquire order and fall back
    // to the run list while it is absent (both give the same answers).
    mutable std::atomic<ZodIdMap*> singleForward{nullptr};
    DastInterval* singleReverse;           // the run list (owned, borders shared)
    Speedup speedUp;

    // An empty map for `read`.
    explicit DastSingleInfoMap(FieldLevel level);
    // A map over `abstraction`'s runs, sharing its borders; the forward id
    // map is built at once for SPEEDUP_ALWAYS, or AUTOMATIC with FINER.
    DastSingleInfoMap(const DastInterval* abstraction, Speedup speedup, FieldLevel abstr_level);
    // `in` (single) chained with a single map, or shifted by an offset map.
    DastSingleInfoMap(const DastInfoMap* in, const DastInfoMap* out, FieldLevel abstr_level);
    ~DastSingleInfoMap() override;

    int read(ZodFile* file) override;
    int save(ZodFile* file) const override;
    int range(Large rid, Large* entry_id, Large* from, Large* to) const override;
    // Builds the forward id map on first need (once, under a once-flag).
    const ZodIdMap* get_entries() const override;
    const DastInterval* get_intervals() const override { return singleReverse; }
    Large get_num_entries() const override;
    VInt get_num_entries(const DastInfoList* context) const override;
    DastInfoList* up(const DastInfoList* input, ZodAttach* at) const override;
    DastInfoList* down(const DastInfoList* input, ZodAttach* at) const override;
    DastInfoList* up(Large id, ZodAttach* at) const override;
    DastInfoList* down(Large id, ZodAttach* at) const override;
    int up(int input_len, const Large* input, Large** output, int has_intervals,
           ZodAttach* at) const override;
    Large up(Large id) const override;
    Large down(Large id) const override;
    using DastInfoMap::down;
    int get_entries(Large rec, const Large** entries, Large* rec_from, Large* rec_to,
                    ZodAttach* at) const override;
    bool is_hierarchical_to(const DastInterval* a) const override;
    DastInfoMap* make_hierarchical_copy(const DastInterval* a) const override;
    DastInfoMap* make_reverse() const override;

private:
    mutable std::once_flag forwardOnce;
    void build_forward() const;
    // The forward map built over `num_fine` fine ids (0: the run list's record count).
    ZodIdMap* make_forward(Large num_fine) const;
};

class DastIntervalInfoMap : public DastInfoMap {
public:
    ZodIdMap* intForward = nullptr;  // fine id -> its coarse ids (up)
    ZodIdMap* intReverse = nullptr;  // coarse id -> its fine ids (down)

    // An empty map for `read`.
    explicit DastIntervalInfoMap(FieldLevel level);
    // The overlap map of `abstraction` (coarse) and the run list of
    // `other_map` (fine).
    DastIntervalInfoMap(const DastInterval* abstraction, const DastInfoMap* other_map,
                        FieldLevel abstr_level);
    // Copies of two id maps: fwd values and rev keys moved by `offset`
    // (values or keys that would leave 0 .. 0xFFFFFFFE are dropped).
    DastIntervalInfoMap(const ZodIdMap* forward_map, const ZodIdMap* reverse_map,
                        FieldLevel abstr_level, int offset);
    // A single map chained (or updated) with an interval map, or an interval
    // map chained with a single map.
    DastIntervalInfoMap(const DastInfoMap* in, const DastInfoMap* out, FieldLevel abstr_level,
                        bool reverse, bool update);
    // Takes over two built id maps.
    DastIntervalInfoMap(ZodIdMap* fwd, ZodIdMap* rev, FieldLevel abstr_level);
    ~DastIntervalInfoMap() override;

    int read(ZodFile* file) override;
    int save(ZodFile* file) const override;
    int range(Large rid, Large* entry_id, Large* from, Large* to) const override;
    Large get_num_entries() const override;
    using DastInfoMap::get_num_entries;
    DastInfoList* up(const DastInfoList* input, ZodAttach* at) const override;
    DastInfoList* down(const DastInfoList* input, ZodAttach* at) const override;
    DastInfoList* up(Large id, ZodAttach* at) const override;
    DastInfoList* down(Large id, ZodAttach* at) const override;
    Large up(Large id) const override;
    Large down(Large id) const override;
    using DastInfoMap::up;
    using DastInfoMap::down;
    int get_entries(Large rec, const Large** entries, Large* rec_from, Large* rec_to,
                    ZodAttach* at) const override;
    bool is_hierarchical_to(const DastInterval*) const override { return false; }
    DastInfoMap* make_hierarchical_copy(const DastInterval*) const override { return nullptr; }
    DastInfoMap* make_reverse() const override;
};

#endif
