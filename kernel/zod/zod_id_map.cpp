#include "kernel/zod/zod_id_map.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_btree.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

typedef ZodBulk::List List;
typedef ZodIdMapStats Stats;

namespace {

constexpr Large kNone = ZodIdMap::NONE;
constexpr Huge kMaxRelative = 0xFFFFFFFFLL;
// Sharing is weighed only above this many keys, and only while the distinct
// lists stay few enough for 16-bit list numbers with 0xFFFF left free.
constexpr Large kShareMinKeys = 65535;
constexpr int kMaxShared = 65534;
// Up to this many distinct lists the numbers fit a byte with 0xFF left free.
constexpr int kMaxTinyShared = 254;

enum SavedFlag { KEYS = 1, PRIMARY = 2, OFFSETS = 4, DEDUP = 8, DEDUP_TINY = 16 };

inline Large list_len(const List* l) { return l == nullptr ? 0 : l->num; }

int cmp_list(List* a, List* b) { return List::cmp_len(a, b); }

template <class T>
T* alloc_array(VUint count) {
    return static_cast<T*>(zod_alloc((size_t)std::max<VUint>(count, 1) * sizeof(T)));
}

// Whether every section of 2^shift offset indexes spans at most 2^32 - 1 ids;
// `lens[i]` leads from offset i to offset i + 1.
bool sections_fit(const Large* lens, VInt last, int shift) {
    Huge span = 0;
    for (VInt i = 0; i < last; ++i) {
        if (((i + 1) >> shift) != (i >> shift)) {
            span = 0;
            continue;
        }
        span += lens[i];
        if (span > kMaxRelative)
            return false;
    }
    return true;
}

int floor_log2(VUint n) { return 63 - __builtin_clzll(n); }

// The distinct lists met so far, by content. Most keys repeat a list met
// before: the tree is searched only for a list not met yet, and the dedup
// pass finds a list's number here instead of in the tree.
class ListMemo {
public:
    struct Slot {
        const List* list = nullptr;  // null: a free slot
        uint32_t hash = 0;
        int number = 0;
    };

    // `room`: slots to begin with, a power of two (0: never used).
    explicit ListMemo(size_t room) : slots(room) {}

    // The slot holding a list equal to `l`, or the free slot where it goes.
    Slot* find(const List* l) { return probe(l, hash_of(l)); }
    // Puts `l` into the free slot `s` that find(l) answered.
    void add(Slot* s, const List* l) {
        s->list = l;
        s->hash = hash_of(l);
        if (++used * 2 > slots.size())
            grow();
    }

private:
    static uint32_t hash_of(const List* l) {
        uint64_t h = 0x9E3779B97F4A7C15ULL ^ l->num;
        for (Large i = 0; i < l->num; ++i)
            h = (h ^ l->array[i]) * 0xFF51AFD7ED558CCDULL;
        return static_cast<uint32_t>(h >> 32);
    }
    Slot* probe(const List* l, uint32_t h) {
        const size_t mask = slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots[i];
            if (s.list == nullptr || (s.hash == h && List::cmp_len(s.list, l) == 0))
                return &s;
        }
    }
    void grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        for (const Slot& s : old)
            if (s.list != nullptr)
                *probe(s.list, s.hash) = s;
    }

    std::vector<Slot> slots;  // a power of two, at most half used
    size_t used = 0;
};

}  // namespace

// ---------------------------------------------------------------- statistics

void ZodIdMapStats::add(Large key, const List* list) {
    Large len = list_len(list);
    if (len == 0)
        return;
    ++numUsedKeys;
    totalValues += len;
    if (len >= 2) {
        ++numMultiKeys;
        multiValues += len;
    }
    highestUsedKey = std::max(highestUsedKey, key);
    for (Large id : *list)
        maxValue = std::max(maxValue, id);
}

VInt ZodIdMapStats::size(Mode mode) const {
    VInt w = (VInt)highestUsedKey + 1;
    switch (mode) {
    case DENSE:
        return totalValues + w;
    case SPARSE:
        return totalValues + 2 * (VInt)numUsedKeys;
    case MIXED:
        return multiValues + numMultiKeys + w;
    case SPARSE_MIXED:
        return multiValues + numMultiKeys + 2 * (VInt)numUsedKeys;
    case SINGLE:
        return w;
    }
    return INT64_MAX;
}

bool ZodIdMapStats::mixed_possible() const { return maxValue < 0xFFFFFFFFU - numMultiKeys; }

// ---------------------------------------------------------------- look-ups

IdList ZodIdMap::resolve(Large entry) const {
    if (primArray != nullptr) {
        Large prim = primArray[entry];
        if (prim == kNone)
            return {0, nullptr};
        if (prim < sideThreshold)
            return {1, primArray + entry};
        entry = SIDE_MARKER - prim;
    }
    if (offsetArray == nullptr)
        return {0, nullptr};
    Huge begin = offset(entry);
    Large len = (Large)(offset((VInt)entry + 1) - begin);
    return len == 0 ? IdList{0, nullptr} : IdList{len, valueArray + begin};
}

IdList ZodIdMap::get(Large key) const {
    if (key >= numKeys)
        return {0, nullptr};
    Large entry = key;
    if (dedupTinyArray != nullptr) {
        if (dedupTinyArray[key] == 0xFF)
            return {0, nullptr};
        entry = dedupTinyArray[key];
    } else if (dedupArray != nullptr) {
        if (dedupArray[key] == 0xFFFF)
            return {0, nullptr};
        entry = dedupArray[key];
    }
    if (keyArray != nullptr) {
        const Large* end = keyArray + arraySize;
        const Large* at = std::lower_bound((const Large*)keyArray, end, entry);
        if (at == end || *at != entry)
            return {0, nullptr};
        entry = (Large)(at - keyArray);
    }
    return resolve(entry);
}

Large ZodIdMap::get_array(Large key, const Large** values) const {
    IdList l = get(key);
    *values = l.values;
    return l.length;
}

VInt ZodIdMap::get_array_copy(Large key, Large* target, VInt num_max) const {
    IdList l = get(key);
    if ((VInt)l.length > num_max)
        return -1;
    if (l.length > 0)
        std::memcpy(target, l.values, (size_t)l.length * sizeof(Large));
    return l.length;
}

Large ZodIdMap::get_first(Large key) const {
    IdList l = get(key);
    return l.length == 0 ? kNone : l.values[0];
}

VInt ZodIdMap::get_by_index(Large index, Large* key, const Large** values) const {
    *values = nullptr;
    IdList l;
    if (keyArray != nullptr) {
        if (index >= arraySize)
            return -1;
        if (key != nullptr)
            *key = keyArray[index];
        l = resolve(index);
    } else {
        if (index >= numKeys)
            return -1;
        if (key != nullptr)
            *key = index;
        l = get(index);
    }
    *values = l.values;
    return l.length;
}

Large ZodIdMap::get_key(Large index) const {
    if (keyArray != nullptr)
        return index < arraySize ? keyArray[index] : kNone;
    return index < numKeys ? index : kNone;
}

Large ZodIdMap::get_index(Large id) const {
    VInt hint = -1;
    return get_index(id, &hint);
}

Large ZodIdMap::get_index(Large id, VInt* hint) const {
    if (reverseInfo == nullptr || id > maxValue)
        return kNone;
    return key_at(blockIndex != nullptr ? blockIndex->get_key(id, hint) : (VInt)id);
}

Large ZodIdMap::key_at(VInt pos) const {
    // A read image is not trusted to cover every id up to maxValue.
    if (pos < 0 || pos >= reverseInfo->numIndices)
        return kNone;
    Mask key = reverseInfo->get(pos);
    if (key == reverseInfo->posMask || key >= numKeys)
        return kNone;
    return (Large)key;
}

void ZodIdMap::get_indexes(const Large* ids, VInt n, Large* keys) const {
    if (reverseInfo == nullptr) {
        std::fill(keys, keys + n, kNone);
        return;
    }
    // A chunk's positions first (the id index walked once), then their keys.
    constexpr VInt kChunk = 512;
    constexpr VInt kAhead = 16;
    VInt pos[kChunk];
    for (VInt start = 0; start < n; start += kChunk) {
        const VInt m = std::min(kChunk, n - start);
        const Large* chunk = ids + start;
        if (blockIndex != nullptr)
            blockIndex->get_keys(chunk, m, pos);
        else
            for (VInt k = 0; k < m; ++k)
                pos[k] = chunk[k];
        for (VInt k = 0; k < m; ++k) {
            if (k + kAhead < m)
                reverseInfo->prefetch(pos[k + kAhead]);
            keys[start + k] = chunk[k] <= maxValue ? key_at(pos[k]) : kNone;
        }
    }
}

// ---------------------------------------------------------------- offsets

int ZodIdMap::prepare_sections(VInt num_offsets, Huge total) {
    zod_delete(sectionBase);
    sectionBase = nullptr;
    numSections = 0;
    sectionShift = 0;
    Large* o = offsetArray;
    VInt last = num_offsets - 1;
    if (total <= kMaxRelative) {
        Huge run = 0;
        for (VInt i = 0; i < last; ++i) {
            Large len = o[i];
            o[i] = (Large)run;
            run += len;
        }
        o[last] = (Large)run;
        return 0;
    }
    // Even sections of the offset indexes (2^t of them) serve when the ids
    // spread evenly; where they crowd into one section its offsets would pass
    // 32 bits, so the sections are halved until every one fits (at shift 0
    // each offset is its own section and fits trivially).
    int t = floor_log2((VUint)total) - 31;
    int shift = std::max(0, ZodBits::num_bits((VUint)last) - t);
    while (shift > 0 && !sections_fit(o, last, shift))
        --shift;
    VInt count = (last >> shift) + 1;
    sectionBase = static_cast<Huge*>(zod_alloc((size_t)count * sizeof(Huge), 0));
    numSections = (Large)count;
    sectionShift = shift;
    VInt first_mask = ((VInt)1 << shift) - 1;
    Huge run = 0;
    for (VInt i = 0; i <= last; ++i) {
        if ((i & first_mask) == 0)
            sectionBase[i >> shift] = run;
        Large len = i < last ? o[i] : 0;
        o[i] = (Large)(run - sectionBase[i >> shift]);
        run += len;
    }
    return 0;
}

// ---------------------------------------------------------------- layouts

int ZodIdMap::build_dense(Large num_entries, List* const* lists) {
    arraySize = num_entries;
    VInt total = 0;
    offsetArray = alloc_array<Large>((VUint)num_entries + 1);
    for (Large i = 0; i < num_entries; ++i) {
        offsetArray[i] = list_len(lists[i]);
        total += offsetArray[i];
    }
    totalValues = total;
    valueArray = alloc_array<Large>((VUint)total);
    VInt pos = 0;
    for (Large i = 0; i < num_entries; ++i) {
        Large len = offsetArray[i];
        if (len > 0)
            std::memcpy(valueArray + pos, lists[i]->array, (size_t)len * sizeof(Large));
        pos += len;
    }
    return prepare_sections((VInt)num_entries + 1, total);
}

int ZodIdMap::build_sparse(Large num_entries, List* const* lists) {
    Large used = 0;
    VInt total = 0;
    for (Large i = 0; i < num_entries; ++i) {
        if (list_len(lists[i]) > 0) {
            ++used;
            total += lists[i]->num;
        }
    }
    arraySize = used;
    totalValues = total;
    keyArray = alloc_array<Large>(used);
    offsetArray = alloc_array<Large>((VUint)used + 1);
    valueArray = alloc_array<Large>((VUint)total);
    Large j = 0;
    VInt pos = 0;
    for (Large i = 0; i < num_entries; ++i) {
        Large len = list_len(lists[i]);
        if (len == 0)
            continue;
        keyArray[j] = i;
        offsetArray[j++] = len;
        std::memcpy(valueArray + pos, lists[i]->array, (size_t)len * sizeof(Large));
        pos += len;
    }
    return prepare_sections((VInt)used + 1, total);
}

int ZodIdMap::build_mixed(Large num_entries, List* const* lists, bool sparse) {
    VInt side = 0;
    VInt used = 0;
    VInt total = 0;
    Large top_single = 0;
    for (Large i = 0; i < num_entries; ++i) {
        Large len = list_len(lists[i]);
        if (len == 0)
            continue;
        ++used;
        if (len == 1) {
            top_single = std::max(top_single, lists[i]->array[0]);
        } else {
            ++side;
            total += len;
        }
    }
    if (side >= (VInt)0xFFFFFFFFU)
        return -1;
    Large threshold = 0xFFFFFFFFU - (Large)side;
    // A single id at or above the threshold would read as a side reference.
    if (used > side && top_single >= threshold)
        return -1;
    numSideKeys = (Large)side;
    sideThreshold = threshold;
    totalValues = total;
    arraySize = sparse ? (Large)used : num_entries;
    if (sparse)
        keyArray = alloc_array<Large>((VUint)used);
    primArray = alloc_array<Large>(arraySize);
    if (side > 0) {
        offsetArray = alloc_array<Large>((VUint)side + 1);
        valueArray = alloc_array<Large>((VUint)total);
    }
    Large e = 0;
    Large j = 0;
    VInt pos = 0;
    for (Large i = 0; i < num_entries; ++i) {
        Large len = list_len(lists[i]);
        if (len == 0) {
            if (!sparse)
                primArray[e++] = kNone;
            continue;
        }
        if (sparse)
            keyArray[e] = i;
        if (len == 1) {
            primArray[e++] = lists[i]->array[0];
            continue;
        }
        primArray[e++] = SIDE_MARKER - j;
        offsetArray[j++] = len;
        std::memcpy(valueArray + pos, lists[i]->array, (size_t)len * sizeof(Large));
        pos += len;
    }
    return side > 0 ? prepare_sections(side + 1, total) : 0;
}

int ZodIdMap::build_layout(Stats::Mode mode, Large num_entries, List* const* lists) {
    switch (mode) {
    case Stats::DENSE:
        return build_dense(num_entries, lists);
    case Stats::SPARSE:
        return build_sparse(num_entries, lists);
    case Stats::MIXED:
        return build_mixed(num_entries, lists, false);
    case Stats::SPARSE_MIXED:
        return build_mixed(num_entries, lists, true);
    default:
        return -1;
    }
}

// ---------------------------------------------------------------- building

int ZodIdMap::build(Large num_keys, List* const* lists, ZodReporter* rep) {
    if (num_keys == 0)
        return 0;
    if (lists == nullptr)
        return -1;
    clean();
    Stats stats;
    AVLTree<List*, int> tree(cmp_list, 0);
    // With no more keys than that, sharing is never weighed.
    bool sharing = num_keys > kShareMinKeys;
    ListMemo memo(sharing ? 1024 : 0);
    for (Large k = 0; k < num_keys; ++k) {
        List* l = lists[k];
        stats.add(k, l);
        if (sharing && l != nullptr) {
            ListMemo::Slot* met = memo.find(l);
            if (met->list != nullptr)
                continue;
            memo.add(met, l);
            tree.insert(l);
            if (tree.num_elements() > kMaxShared) {
                sharing = false;
                tree.remove();
            }
        }
    }
    if (stats.numUsedKeys == 0)
        return 0;
    numKeys = arraySize = stats.highestUsedKey + 1;
    maxValue = stats.maxValue;
    totalValues = stats.totalValues;

    Stats::Mode mode = 2 * (VInt)stats.numUsedKeys < (VInt)numKeys ? Stats::SPARSE : Stats::DENSE;
    if (stats.mixed_possible()) {
        if (stats.size(Stats::MIXED) < stats.size(mode))
            mode = Stats::MIXED;
        if (stats.size(Stats::SPARSE_MIXED) < stats.size(mode))
            mode = Stats::SPARSE_MIXED;
    }

    ZodAttach owner;  // the numbered lists
    List* const* entries = lists;
    Large num_entries = numKeys;
    try {
        if (sharing && numKeys > kShareMinKeys) {
            int distinct = tree.num_elements();
            List** numbered = static_cast<List**>(owner.alloc((size_t)(distinct + 1) * sizeof(List*)));
            numbered[0] = nullptr;
            Stats shared;
            int number = 0;
            tree.for_each([&](List* l, int& value) {
                value = ++number;
                memo.find(l)->number = number;
                numbered[number] = l;
                shared.add((Large)number, l);
                return 0;
            });
            Stats::Mode shared_mode = Stats::DENSE;
            if (shared.mixed_possible() && shared.size(Stats::MIXED) < shared.size(Stats::DENSE))
                shared_mode = Stats::MIXED;
            bool tiny = distinct <= kMaxTinyShared;
            VInt dedup_words = tiny ? numKeys / 4 : numKeys / 2;
            if (shared.size(shared_mode) + dedup_words < stats.size(mode)) {
                if (tiny)
                    dedupTinyArray = alloc_array<uint8_t>(numKeys);
                else
                    dedupArray = alloc_array<uint16_t>(numKeys);
                List* prev = nullptr;
                int prev_number = 0;
                for (Large k = 0; k < numKeys; ++k) {
                    List* l = lists[k];
                    if (l != nullptr && (prev == nullptr || List::cmp_len(l, prev) != 0)) {
                        prev = l;
                        prev_number = memo.find(l)->number;
                    }
                    int n = l == nullptr ? 0 : prev_number;
                    if (tiny)
                        dedupTinyArray[k] = (uint8_t)n;
                    else
                        dedupArray[k] = (uint16_t)n;
                }
                if (mode != Stats::DENSE && mode != Stats::MIXED)
                    mode = shared_mode;
                entries = numbered;
                num_entries = (Large)distinct + 1;
            }
        }
        if (build_layout(mode, num_entries, entries) < 0) {
            clean();
            return -1;
        }
    } catch (...) {
        clean();
        throw;
    }
    ZodReporter::pset(rep, 100, "");
    return 0;
}

int ZodIdMap::build(BMap<List*>* map, ZodReporter*) {
    if (map == nullptr || map->rootSet == nullptr || map->size() == 0)
        return -1;
    // Keys are kept as unsigned 32-bit numbers searched in ascending order,
    // and numKeys is the highest key plus 1: both must stay in range.
    bool in_range = true;
    map->action([&](VInt key, List** list) -> long {
        if (list_len(*list) > 0 && (key < 0 || key >= (VInt)0xFFFFFFFFU))
            in_range = false;
        return 0;
    });
    if (!in_range)
        return -1;
    clean();
    try {
        VInt total = 0;
        map->action([&](VInt key, List** list) -> long {
            Large len = list_len(*list);
            if (len == 0)
                return 0;
            ++arraySize;
            numKeys = std::max(numKeys, (Large)key + 1);
            total += len;
            for (Large id : **list)
                maxValue = std::max(maxValue, id);
            return 0;
        });
        totalValues = total;
        if (arraySize == 0)
            return 0;
        keyArray = alloc_array<Large>(arraySize);
        offsetArray = alloc_array<Large>((VUint)arraySize + 1);
        valueArray = alloc_array<Large>((VUint)total);
        Large j = 0;
        VInt pos = 0;
        map->action([&](VInt key, List** list) -> long {
            Large len = list_len(*list);
            if (len == 0)
                return 0;
            keyArray[j] = (Large)key;
            offsetArray[j++] = len;
            std::memcpy(valueArray + pos, (*list)->array, (size_t)len * sizeof(Large));
            pos += len;
            return 0;
        });
        return prepare_sections((VInt)arraySize + 1, total);
    } catch (...) {
        clean();
        throw;
    }
}

// ---------------------------------------------------------------- reverse mapping

int ZodIdMap::build_reverse() {
    // Built aside from the (id, key) pairs present and attached only when
    // complete: a failure leaves the map as it was. The table is sized by the
    // ids present: one large id among few must not claim a table (or a walk)
    // over every value below it.
    std::vector<std::pair<Large, Large>> pairs;
    Large num_entries = keyArray != nullptr ? arraySize : numKeys;
    for (Large e = 0; e < num_entries; ++e) {
        Large key = 0;
        const Large* ids = nullptr;
        VInt len = get_by_index(e, &key, &ids);
        for (VInt i = 0; i < len; ++i) {
            if (ids[i] > maxValue)
                return -1;
            pairs.emplace_back(ids[i], key);
        }
    }
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 1; i < pairs.size(); ++i)
        if (pairs[i].first == pairs[i - 1].first)
            return -1;
    std::unique_ptr<BlockIndex> bi(new BlockIndex);
    for (const auto& p : pairs)
        if (bi->in_order_count(p.first) < 0)
            return -1;
    VInt n = bi->prepare();
    if (n < 0)
        return -1;
    const bool dense = n != 0 && n != (VInt)maxValue + 1;
    std::unique_ptr<ZodBits> rev(new ZodBits);
    if (rev->prepare(ZodBits::num_bits(numKeys), dense ? n : (VInt)maxValue + 1) < 0)
        return -1;
    rev->set_all();
    for (const auto& p : pairs) {
        VInt pos = (VInt)p.first;
        if (dense) {
            pos = bi->in_order_insert(p.first);
            if (pos < 0 || pos >= n)
                return -1;
        }
        rev->set(pos, p.second);
    }
    if (dense)
        bi->finish();
    else
        bi.reset();
    drop_reverse();
    reverseInfo = rev.release();
    blockIndex = bi.release();
    return 0;
}

void ZodIdMap::drop_reverse() {
    delete reverseInfo;
    delete blockIndex;
    reverseInfo = nullptr;
    blockIndex = nullptr;
}

// ---------------------------------------------------------------- saved form

int ZodIdMap::save(ZodFile* file) const {
    int flags = (keyArray ? KEYS : 0) | (primArray ? PRIMARY : 0) | (offsetArray ? OFFSETS : 0) |
                (dedupArray ? DEDUP : 0) | (dedupTinyArray ? DEDUP_TINY : 0);
    file->put_magic("IDMAP");
    file->put_int(flags);
    file->put_int(numKeys);
    file->put_int(arraySize);
    file->put_int(maxValue);
    file->put_int(numSideKeys);
    file->put_huge(totalValues);
    if (keyArray)
        file->write((VInt)arraySize * 4, keyArray, 8);
    if (primArray)
        file->write((VInt)arraySize * 4, primArray, 8);
    if (offsetArray) {
        VInt num_offsets = (VInt)(numSideKeys ? numSideKeys : arraySize) + 1;
        file->write(num_offsets * 4, offsetArray, 8);
        file->put_int(numSections);
        if (numSections) {
            file->put_int(sectionShift);
            file->write((VInt)numSections * 8, sectionBase, 8);
        }
        if (totalValues)
            file->write(totalValues * 4, valueArray, 8);
    }
    if (dedupArray)
        file->write((VInt)numKeys * 2, dedupArray, 8);
    if (dedupTinyArray)
        file->write((VInt)numKeys, dedupTinyArray, 8);
    file->put_int(reverseInfo ? 1 : 0);
    if (reverseInfo) {
        if (reverseInfo->save(file) < 0)
            return ZOD_ERROR("reverseInfo->save(file)", -1, -1);
        file->put_int(blockIndex ? 1 : 0);
        if (blockIndex && blockIndex->save(file) < 0)
            return ZOD_ERROR("blockIndex->save(file)", -1, -1);
    }
    return 0;
}

namespace {

// The next saved array (8-aligned) in place or copied; null when the file
// holds fewer bytes. Every array is asked for the same alignment at a
// multiple of 8 of one memory, so all are in place or all are copies.
template <class T>
T* take(ZodFile* file, VUint count, int* file_mapped) {
    int in_place = 0;
    T* p = static_cast<T*>(zod_take_array(file, count * sizeof(T), 8, &in_place));
    if (p != nullptr)
        *file_mapped = in_place;
    return p;
}

}  // namespace

int ZodIdMap::read(ZodFile* file) {
    file->mem_open("ZodIdMap");
    clean();
    int rc = read_main(file);
    if (rc < 0)
        clean();
    else
        rc = read_reverse(file);
    file->mem_close();
    return rc;
}

int ZodIdMap::read_main(ZodFile* file) {
    try {
        int magic = file->get_magic("IDMAP");
        if (magic != 0)
            return ZOD_ERROR("file->get_magic(\"IDMAP\")", magic, -1);
        int flags = file->get_int();
        Large num_keys = file->get_large();
        Large array_size = file->get_large();
        Large max_value = file->get_large();
        Large num_side = file->get_large();
        Huge total = file->get_huge();
        if (file->has_failed())
            return ZOD_ERROR("totalValues = file->get_huge()", -1, -1);

        // The layout the flags name must be one a build makes, with counts
        // that agree, before anything is taken from the file.
        bool keys = flags & KEYS;
        bool prim = flags & PRIMARY;
        bool offs = flags & OFFSETS;
        bool dedup = flags & DEDUP;
        bool tiny = flags & DEDUP_TINY;
        bool ok;
        if (flags == 0) {
            ok = num_keys == 0 && array_size == 0 && num_side == 0 && total == 0;
        } else {
            ok = (flags & ~31) == 0 && num_keys > 0 && array_size > 0 && !(dedup && tiny) &&
                 !(keys && (dedup || tiny)) && (prim ? offs == (num_side > 0) : offs && num_side == 0) &&
                 num_side <= array_size && total >= 0 && total <= INT64_MAX / 4 && (offs || total == 0);
            if (keys)
                ok = ok && array_size <= num_keys;
            else if (tiny)
                ok = ok && array_size <= 0xFF;
            else if (dedup)
                ok = ok && array_size <= 0xFFFF;
            else
                ok = ok && array_size == num_keys;
        }
        if (!ok)
            return ZOD_ERROR("flags = file->get_int()", flags, -1);
        numKeys = num_keys;
        arraySize = array_size;
        maxValue = max_value;
        numSideKeys = num_side;
        sideThreshold = 0xFFFFFFFFU - num_side;
        totalValues = total;

        if (keys) {
            file->mem_info("%d sparse key entries", (int)arraySize);
            if ((keyArray = take<Large>(file, arraySize, &fileMapped)) == nullptr)
                return ZOD_ERROR("keyArray = file->read(arraySize * 4, 8)", -1, -1);
        }
        if (prim) {
            file->mem_info("%d primary entries", (int)arraySize);
            if ((primArray = take<Large>(file, arraySize, &fileMapped)) == nullptr)
                return ZOD_ERROR("primArray = file->read(arraySize * 4, 8)", -1, -1);
        }
        if (offs) {
            VInt num_offsets = (VInt)(numSideKeys ? numSideKeys : arraySize) + 1;
            file->mem_info("%d offset entries", (int)num_offsets);
            if ((offsetArray = take<Large>(file, (VUint)num_offsets, &fileMapped)) == nullptr)
                return ZOD_ERROR("offsetArray = file->read(numOffsets * 4, 8)", -1, -1);
            Large num_sections = file->get_large();
            if (file->has_failed())
                return ZOD_ERROR("numSections = file->get_int()", -1, -1);
            if (num_sections) {
                int shift = file->get_int();
                if (file->has_failed() || shift < 0 || shift > 63 || ((num_offsets - 1) >> shift) >= num_sections)
                    return ZOD_ERROR("sectionShift = file->get_int()", shift, -1);
                file->mem_info("%d section entries", (int)num_sections);
                if ((sectionBase = take<Huge>(file, num_sections, &fileMapped)) == nullptr)
                    return ZOD_ERROR("sectionBase = file->read(numSections * 8, 8)", -1, -1);
                numSections = num_sections;
                sectionShift = shift;
            }
            if (totalValues) {
                file->mem_info("%ld values", (long)totalValues);
                if ((valueArray = take<Large>(file, (VUint)totalValues, &fileMapped)) == nullptr)
                    return ZOD_ERROR("valueArray = file->read(totalValues * 4, 8)", -1, -1);
            }
        }
        if (dedup) {
            file->mem_info("%d dedup entries", (int)numKeys);
            if ((dedupArray = take<uint16_t>(file, numKeys, &fileMapped)) == nullptr)
                return ZOD_ERROR("dedupArray = file->read(numKeys * 2, 8)", -1, -1);
        }
        if (tiny) {
            file->mem_info("%d tiny dedup entries", (int)numKeys);
            if ((dedupTinyArray = take<uint8_t>(file, numKeys, &fileMapped)) == nullptr)
                return ZOD_ERROR("dedupTinyArray = file->read(numKeys, 8)", -1, -1);
        }
        if (check_image() < 0)
            return ZOD_ERROR("check_image()", -1, -1);
        return 0;
    } catch (const ZodException&) {
        return ZOD_ERROR("file->read(bytes, 8)", -1, -1);
    }
}

// Look-ups index by what the arrays hold: the keys must ascend below
// numKeys, list numbers stay below arraySize, and the offsets climb from 0
// to totalValues by steps that fit a 32-bit length.
int ZodIdMap::check_image() const {
    for (Large i = 0; keyArray && i < arraySize; ++i)
        if (keyArray[i] >= numKeys || (i > 0 && keyArray[i] <= keyArray[i - 1]))
            return -1;
    for (Large k = 0; dedupArray && k < numKeys; ++k)
        if (dedupArray[k] >= arraySize && dedupArray[k] != 0xFFFF)
            return -1;
    for (Large k = 0; dedupTinyArray && k < numKeys; ++k)
        if (dedupTinyArray[k] >= arraySize && dedupTinyArray[k] != 0xFF)
            return -1;
    if (offsetArray == nullptr)
        return 0;
    VInt num_offsets = (VInt)(numSideKeys ? numSideKeys : arraySize) + 1;
    Huge prev = 0;
    for (VInt i = 0; i < num_offsets; ++i) {
        Huge base = numSections ? sectionBase[i >> sectionShift] : 0;
        if (base < 0 || base > totalValues)
            return -1;
        Huge at = base + offsetArray[i];
        if (at < prev || at - prev > kMaxRelative || (i == 0 && at != 0))
            return -1;
        prev = at;
    }
    return prev == totalValues ? 0 : -1;
}

int ZodIdMap::read_reverse(ZodFile* file) {
    try {
        int has_reverse = file->get_int();
        if (file->has_failed() || (has_reverse != 0 && has_reverse != 1))
            return ZOD_ERROR("reverse = file->get_int()", has_reverse, -1);
        if (has_reverse == 0)
            return 0;
        file->mem_message("reverse mapping");
        std::unique_ptr<ZodBits> rev(new ZodBits);
        if (rev->read(file) < 0)
            return ZOD_ERROR("reverseInfo->read(file)", -1, -1);
        int has_block = file->get_int();
        if (file->has_failed() || (has_block != 0 && has_block != 1))
            return ZOD_ERROR("block = file->get_int()", has_block, -1);
        std::unique_ptr<BlockIndex> bi;
        if (has_block) {
            file->mem_message("block index for reverse");
            bi.reset(new BlockIndex);
            if (bi->read(file) < 0)
                return ZOD_ERROR("blockIndex->read(file)", -1, -1);
        }
        reverseInfo = rev.release();
        blockIndex = bi.release();
        return 0;
    } catch (const ZodException&) {
        return ZOD_ERROR("reverse = file->get_int()", -1, -1);
    }
}

// ---------------------------------------------------------------- the rest

int ZodIdMap::print(ZodReporter* rep) const {
    ZodReporter::printf(rep, "numKeys       =%d\n", (int)numKeys);
    ZodReporter::printf(rep, "arraySize     =%d\n", (int)arraySize);
    ZodReporter::printf(rep, "maxValue      =%d\n", (int)maxValue);
    ZodReporter::printf(rep, "totalValues   =%ld\n", (long)totalValues);
    ZodReporter::printf(rep, "numSideKeys   =%d\n", (int)numSideKeys);
    ZodReporter::printf(rep, "sideThreshold =%d\n", (int)sideThreshold);
    return 0;
}

int ZodIdMap::clean() {
    if (!fileMapped) {
        zod_delete(dedupArray);
        zod_delete(dedupTinyArray);
        zod_delete(keyArray);
        zod_delete(primArray);
        zod_delete(offsetArray);
        zod_delete(sectionBase);
        zod_delete(valueArray);
    }
    drop_reverse();
    numKeys = arraySize = maxValue = numSideKeys = sideThreshold = numSections = 0;
    totalValues = 0;
    sectionShift = 0;
    dedupArray = nullptr;
    dedupTinyArray = nullptr;
    keyArray = primArray = offsetArray = valueArray = nullptr;
    sectionBase = nullptr;
    fileMapped = 0;
    return 0;
}
