// Record-id lists: the sets of record ids ("infos") of a base -- session
// contexts, filters, deletion sets, the records of a word candidate, the
// results of abstraction and context mapping.
//
// A list keeps one of three forms, whichever is smallest for its content:
//   SINGLE     ascending ids, each once;
//   FROM_TO    pairs (from, to), ascending and disjoint, for from <= id < to;
//   REFERENCE  ascending indexes k into a shared border array B, index k
//              standing for B[k] <= id < B[k + 1].
// Lists of any two forms are combined pairwise without expanding ranges;
// only `get_single` writes ranges out id by id. An unset list (NOT_USED,
// length -1) means "no restriction" to an intersection and "nothing" to a
// union.
//
// Ownership: a list owns nothing. Its arrays belong to the `ZodAttach` an
// operation was given, or to the object they were taken from (a candidate,
// an info map's border array), and must outlive the list. An operation that
// replaces the array never frees the old one.
//
// Threads: a list (and a cache) is used by one thread at a time; a list read
// by several threads must not be changed meanwhile.
#ifndef DAST_INFO_LIST_H
#define DAST_INFO_LIST_H

#include <cstddef>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class TeraCand;
class DastInfoIterator;

class DastInfoList {
public:
    enum Type {
        NOT_USED = 0,   // unset; length -1
        SINGLE = 1,     // ascending ids
        FROM_TO = 2,    // (from, to) pairs, `to` excluded
        REFERENCE = 3,  // indexes of runs of `refList`
    };

    const Large* infoList = nullptr;  // ids, borders or run indexes (not owned)
    const Large* refList = nullptr;   // REFERENCE: the shared border array
    int infoLength = -1;              // entries of infoList; -1 when unset
    Type listType = NOT_USED;

    DastInfoList() = default;
    // REFERENCE over `ref_list` when it is given, else SINGLE; arrays taken over.
    DastInfoList(int n, const Large* infos, const Large* ref_list);
    DastInfoList(int n, const Large* infos, std::nullptr_t) : DastInfoList(n, infos, false) {}
    // FROM_TO when `from_to` is true, else SINGLE; the array is taken over.
    DastInfoList(int n, const Large* infos, bool from_to);
    // The ids of a word candidate (its array taken over, not copied): after a
    // leading 0 in an array of 3 or more, FROM_TO borders; else SINGLE. A
    // candidate that holds no id array gives an empty SINGLE list.
    explicit DastInfoList(const TeraCand* cand);
    // The inverse: gives `cand` the ids of `list` (FROM_TO as a group
    // candidate, a leading 0 before the borders) with the string `shown`; a
    // null or empty list gives an empty id list (a null one would read as an
    // entry). Arrays come from `at`; a REFERENCE list is copied there first.
    static void set_cand(DastInfoList* list, TeraCand* cand, const char* shown, ZodAttach* at);
    // A copy whose array lives in `at`; a REFERENCE copy shares the borders.
    DastInfoList(const DastInfoList& orig, ZodAttach* at);
    DastInfoList(const DastInfoList&) = default;
    DastInfoList& operator=(const DastInfoList&) = default;

    // A new list placed in `at` (lists are trivially destructible: releasing
    // the owner frees it).
    static DastInfoList* create(ZodAttach* at);
    static DastInfoList* create(ZodAttach* at, const DastInfoList& init);

    int init_from_to(int n, const Large* array);
    int reset();

    // The array and its length; -1 and null when unset.
    int get(const Large** array) const;
    int get_length() const { return infoLength; }
    Type get_type() const { return listType; }
    // Ids covered; -1 when unset.
    VInt get_size() const;
    // False when unset; true for a set list of length 0.
    bool is_empty() const { return listType != NOT_USED && infoLength <= 0; }
    // 1 when `id` lies in a SINGLE or FROM_TO list; 0 otherwise (always for
    // REFERENCE and unset lists).
    int has(Large id) const;
    // 1 when both lists share an id (any forms, one merge walk); 0 when
    // either is unset or empty.
    int has_intersection(const DastInfoList* other) const;
    // The ids one by one in a new array of `at`; returns their number. A
    // list of size 0 or -1 stores nothing and returns its size. -1 (reported)
    // for more than INT_MAX ids.
    VInt get_single(Large** array, ZodAttach* at) const;
    // As above, but a SINGLE list hands out its own array.
    VInt get_single(const Large** array, ZodAttach* at) const;
    // The iterator of the list (the caller deletes it); null for an unset list.
    DastInfoIterator* create_iterator() const;

    // Combining: this list becomes the result, arrays from `at`. 0, or -1
    // (reported, list unchanged) when a result would exceed INT_MAX entries.
    // A null `other` counts as unset.
    int intersect_with(const DastInfoList* other, ZodAttach* at);
    // A set list united with an unset one stays unchanged.
    int union_with(const DastInfoList* other, ZodAttach* at);
    // n >= 1 lists; -1 (list unchanged) for n < 1 or null `lists`.
    int intersect_lists(int n, const DastInfoList* const* lists, ZodAttach* at);
    int union_lists(int n, const DastInfoList* const* lists, ZodAttach* at);
    // REFERENCE becomes the equivalent (compressed) FROM_TO list.
    int ensure_no_reference(ZodAttach* at);
    // The FROM_TO complement of `other` within 1 .. n - 1; unchanged when
    // `other` is unset or null.
    int invert(const DastInfoList* other, Large n, ZodAttach* at);
    // Every id or border plus `offset` (modulo 2^32), copied into `at`.
    // Requires: no id or border crosses 0 or 2^32 by the shift.
    int apply_offset(int offset, ZodAttach* at);

private:
    int take_result(int rc, Large* out, Type type, const char* what);
};

// Splits a list over a main base and an incremental base whose ids follow
// the main base's from `splitRecord` on. One thread at a time.
class DastInfoListCache {
public:
    ZodAttach memAt;                  // arrays of the two parts
    int splitRecord = -1;             // first id of the incremental base; -1: none
    const DastInfoList* fullList;     // not owned
    DastInfoList mainList;
    DastInfoList incrList;            // shifted so that its ids start at 1
    DastInfoListCache* mainCache = nullptr;  // owned; null until cut
    DastInfoListCache* incrCache = nullptr;

    explicit DastInfoListCache(const DastInfoList* full_list);
    ~DastInfoListCache();
    DastInfoListCache(const DastInfoListCache&) = delete;
    DastInfoListCache& operator=(const DastInfoListCache&) = delete;

    // A different split invalidates the cache; the same one changes nothing.
    int set_split(int split_record);
    // Makes both parts and their child caches; nothing when already cut.
    int cut();
    int invalidate();

    const DastInfoList* get_full_list() const { return fullList; }
    DastInfoListCache* get_main_cache() const { return mainCache; }
    DastInfoListCache* get_incr_cache() const { return incrCache; }
};

#endif
