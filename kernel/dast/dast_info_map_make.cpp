// Info map construction: single maps over run lists, overlap maps of two
// partitions, copies of id maps, reverses, chaining of two maps and the
// update of a main map by an incremental one.
#include <algorithm>
#include <climits>
#include <vector>

#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_time.h"

namespace {

constexpr Large kNoId = DastInfoMap::NO_ID;

// One growing value list per key, collected in the bulk list allocator and
// built into a compact id map once. Keys from `num_keys` on are dropped; the
// key array grows with the keys that get values, so a key count read from a
// file does not size an allocation by itself.
class KeyLists {
public:
    KeyLists(Large num_keys, VInt expected) : bulk(std::max<VInt>(expected, 1024)), numKeys(num_keys) {}

    void add(Large key, Large value) {
        if (key >= numKeys)
            return;
        if (key >= lists.size())
            lists.resize((size_t)key + 1, nullptr);
        bulk.inc(lists[key], value);
    }
    void add(Large key, IdList values) {
        for (Large i = 0; i < values.length; ++i)
            add(key, values.values[i]);
    }
    bool empty(Large key) const { return key >= lists.size() || lists[key] == nullptr || lists[key]->num == 0; }

    // A new id map (empty when no key holds a value).
    ZodIdMap* build() {
        auto* map = new ZodIdMap();
        if (!lists.empty() && map->build((Large)lists.size(), lists.data(), nullptr) < 0)
            ZOD_ERROR("map->build(numKeys, lists)", -1, 0);
        return map;
    }

private:
    ZodBulk bulk;
    std::vector<ZodBulk::List*> lists;
    Large numKeys;
};

// Calls f(key, values) for every key of the map that holds values, walking
// the stored entries (a sparse map is not walked key by key).
template <class F>
void each_entry(const ZodIdMap* m, F&& f) {
    for (Large index = 0;; ++index) {
        Large key = 0;
        const Large* values = nullptr;
        VInt n = m->get_by_index(index, &key, &values);
        if (n < 0)
            return;
        if (n > 0 && values != nullptr)
            f(key, IdList{(Large)n, values});
    }
}

// The ids of run `e` of a run list as [*from, *to); false when e is no run.
bool run_of(const DastInterval* runs, Large e, Large* from, Large* to) {
    return runs->get_range(e, from, to);
}

Large run_keys(const DastInterval* runs) { return runs->numInts == 0 ? 0 : runs->numInts - 1; }

// ---- chain primitives: key 0 stays empty, key count of the first argument

ZodIdMap* chain(const ZodIdMap* p, const ZodIdMap* q) {
    KeyLists out(p->numKeys, (VInt)p->totalValues);
    each_entry(p, [&](Large k, IdList pl) {
        if (k == 0)
            return;
        for (Large i = 0; i < pl.length; ++i)
            out.add(k, q->get(pl.values[i]));
    });
    return out.build();
}

ZodIdMap* chain(const ZodIdMap* p, const DastInterval* runs) {
    KeyLists out(p->numKeys, (VInt)p->totalValues);
    each_entry(p, [&](Large k, IdList pl) {
        if (k == 0)
            return;
        for (Large i = 0; i < pl.length; ++i) {
            Large from, to;
            if (run_of(runs, pl.values[i], &from, &to))
                for (Large t = from; t < to; ++t)
                    out.add(k, t);
        }
    });
    return out.build();
}

ZodIdMap* chain(const DastInterval* runs, const ZodIdMap* q) {
    Large keys = run_keys(runs);
    KeyLists out(keys, runs->get_num_records());
    for (Large k = 1; k < keys; ++k) {
        Large from, to;
        if (run_of(runs, k, &from, &to))
            for (Large t = from; t < to; ++t)
                out.add(k, q->get(t));
    }
    return out.build();
}

// Whether every record of run list i is a coarse id of run list j, so that
// each border of i names a border of j.
bool chains_into(const DastInterval* i, const DastInterval* j) {
    return i->numInts == 0 || i->get_num_records() < j->numInts;
}

// Borders of i translated through j (a run list, not an id map).
// Requires: chains_into(i, j).
DastInterval* chain(const DastInterval* i, const DastInterval* j) {
    auto* out = new DastInterval();
    for (Large x = 0; x < i->numInts; ++x)
        out->add(j->get_record(i->intList[x]));
    return out;
}

// ---- update primitives: key count the larger of the two, key 0 empty

bool filtered(const ZodIdMap* filter, Large v) { return filter != nullptr && filter->get(v).length > 0; }

// The incremental lists go first; a base list follows for a key without
// incremental values, or always (filtered) when a filter is given.
ZodIdMap* update(const ZodIdMap* base, const ZodIdMap* incr, const ZodIdMap* filter) {
    Large keys = std::max(base->numKeys, incr->numKeys);
    KeyLists out(keys, (VInt)(base->totalValues + incr->totalValues));
    each_entry(incr, [&](Large k, IdList l) {
        if (k != 0)
            out.add(k, l);
    });
    each_entry(base, [&](Large k, IdList bl) {
        if (k == 0 || (filter == nullptr && incr->get(k).length > 0))
            return;
        for (Large i = 0; i < bl.length; ++i)
            if (!filtered(filter, bl.values[i]))
                out.add(k, bl.values[i]);
    });
    return out.build();
}

ZodIdMap* update(const DastInterval* base, const ZodIdMap* incr, const ZodIdMap* filter) {
    Large keys = std::max(run_keys(base), incr->numKeys);
    KeyLists out(keys, (VInt)(base->get_num_records() + incr->totalValues));
    each_entry(incr, [&](Large k, IdList l) {
        if (k != 0)
            out.add(k, l);
    });
    for (Large k = 1; k < run_keys(base); ++k) {
        Large from, to;
        if ((filter != nullptr || incr->get(k).length == 0) && run_of(base, k, &from, &to))
            for (Large t = from; t < to; ++t)
                if (!filtered(filter, t))
                    out.add(k, t);
    }
    return out.build();
}

// A copy of `src` with every key moved by `key_shift` and every value by
// `value_shift`; results outside 0 .. 0xFFFFFFFE are dropped, key 0 stays
// empty. The key count is src's plus the key shift.
ZodIdMap* shifted_copy(const ZodIdMap* src, VInt key_shift, VInt value_shift) {
    VInt keys = (VInt)src->numKeys + key_shift;
    if (src->numKeys == 0 || keys <= 0)
        return new ZodIdMap();
    keys = std::min<VInt>(keys, kNoId);
    KeyLists out((Large)keys, (VInt)src->totalValues);
    each_entry(src, [&](Large k, IdList l) {
        VInt nk = (VInt)k + key_shift;
        if (k == 0 || nk < 1 || nk >= keys)
            return;
        for (Large i = 0; i < l.length; ++i) {
            VInt v = (VInt)l.values[i] + value_shift;
            if (v >= 0 && v < (VInt)kNoId)
                out.add((Large)nk, (Large)v);
        }
    });
    return out.build();
}

const DastSingleInfoMap* as_single(const DastInfoMap* m) { return dynamic_cast<const DastSingleInfoMap*>(m); }
const DastIntervalInfoMap* as_interval(const DastInfoMap* m) { return dynamic_cast<const DastIntervalInfoMap*>(m); }
const DastOffsetInfoMap* as_offset(const DastInfoMap* m) { return dynamic_cast<const DastOffsetInfoMap*>(m); }

DastInfoMap* other_map(DastInfoMap* map, bool reverse) {
    if (reverse)
        return map->make_reverse();
    map->ref();
    return map;
}

}  // namespace

// ---------------------------------------------------------------- single maps

void DastSingleInfoMap::build_forward() const {
    if (singleForward.load(std::memory_order_acquire) == nullptr)
        singleForward.store(make_forward(0), std::memory_order_release);
}

ZodIdMap* DastSingleInfoMap::make_forward(Large num_fine) const {
    const DastInterval* runs = singleReverse;
    if (num_fine == 0)
        num_fine = runs->get_num_records();
    KeyLists lists(num_fine, num_fine);
    // Real runs only: the fine ids of the reserved entry 0 get no value.
    for (Large e = 1; e + 1 < runs->numInts; ++e)
        for (Large id = runs->intList[e]; id < runs->intList[e + 1] && id < num_fine; ++id)
            lists.add(id, e);
    return lists.build();
}

DastSingleInfoMap::DastSingleInfoMap(const DastInterval* abstraction, Speedup speedup, FieldLevel abstr_level)
    : DastInfoMap(abstr_level), singleReverse(new DastInterval(abstraction, true)), speedUp(speedup) {
    ZodTimeSection section("ABSTRACTION_MAP_SINGLE");
    if (speedup == SPEEDUP_ALWAYS || (speedup == SPEEDUP_AUTOMATIC && abstr_level == FINER))
        get_entries();
}

DastSingleInfoMap::DastSingleInfoMap(const DastInfoMap* in, const DastInfoMap* out, FieldLevel abstr_level)
    : DastInfoMap(abstr_level), singleReverse(new DastInterval()), speedUp(SPEEDUP_AUTOMATIC) {
    const DastSingleInfoMap* s = as_single(in);
    if (s == nullptr)
        return;
    speedUp = s->speedUp;
    const DastInterval* runs = s->singleReverse;
    if (const DastSingleInfoMap* o = as_single(out)) {
        // Records of `in` beyond the coarse ids of `out` have no border to
        // go to; the result stays empty rather than end in NO_ID.
        if (!chains_into(runs, o->singleReverse))
            return;
        DastInterval* chained = chain(runs, o->singleReverse);
        singleReverse->duplicate(chained);
        delete chained;
    } else if (const DastOffsetInfoMap* off = as_offset(out)) {
        VInt shift = off->offsetVal;
        if (s->fieldLevel == FINER) {
            // The coarse ids move: shift empty runs in front.
            for (VInt i = 0; i < shift; ++i)
                singleReverse->add(0, 1);
            for (Large x = 0; x < runs->numInts; ++x)
                singleReverse->add(runs->intList[x], 1);
        } else {
            for (Large x = 0; x < runs->numInts; ++x)
                singleReverse->add((Large)((VInt)runs->intList[x] + shift));
        }
    }
    get_entries();
}

DastInfoMap* DastSingleInfoMap::make_hierarchical_copy(const DastInterval* a) const {
    DastInterval* abstract = singleReverse->make_abstract(a);
    if (abstract == nullptr)
        return nullptr;
    // The new map shares the re-expressed borders; the temporary list goes.
    auto* map = new DastSingleInfoMap(abstract, speedUp, fieldLevel);
    delete abstract;
    return map;
}

DastInfoMap* DastSingleInfoMap::make_reverse() const {
    const DastInterval* runs = singleReverse;
    Large keys = run_keys(runs);
    KeyLists rev(keys, runs->get_num_records());
    for (Large e = 1; e < keys; ++e)
        for (Large id = runs->intList[e]; id < runs->intList[e + 1]; ++id)
            rev.add(e, id);
    ZodIdMap* r = rev.build();
    ZodIdMap* f = shifted_copy(get_entries(), 0, 0);
    return new DastIntervalInfoMap(f, r, SIMILAR);
}

// ---------------------------------------------------------------- interval maps

DastIntervalInfoMap::DastIntervalInfoMap(const DastInterval* abstraction, const DastInfoMap* other_map,
                                         FieldLevel abstr_level)
    : DastInfoMap(abstr_level) {
    ZodTimeSection section("ABSTRACTION_MAP_INTERVAL");
    const DastInterval* b = other_map != nullptr ? other_map->get_intervals() : nullptr;
    const DastInterval* a = abstraction;
    Large nb = b != nullptr ? b->numInts : 0;
    Large na = a != nullptr ? a->numInts : 0;
    KeyLists fwd(nb, nb), rev(na, nb);
    if (nb >= 3 && na < 3) {
        fwd.add(1, 0);
    } else if (nb >= 3) {
        const Large* bb = b->intList;
        const Large* ab = a->intList;
        Large last_a = na - 2;  // the last real run of a
        Large j = 1;
        std::vector<Large> pending;
        for (Large i = 1; i + 1 < nb; ++i) {
            if (j > last_a) {
                fwd.add(i, last_a);
                break;
            }
            Large end = bb[i + 1];
            if (end < ab[j + 1]) {
                fwd.add(i, j);
                pending.push_back(i);
                continue;
            }
            fwd.add(i, j);
            for (Large p : pending)
                rev.add(j, p);
            rev.add(j, i);
            ++j;
            while (j <= last_a && end >= ab[j + 1]) {
                fwd.add(i, j);
                rev.add(j, i);
                ++j;
            }
            pending.clear();
            if (j <= last_a && ab[j] < end) {
                fwd.add(i, j);
                pending.push_back(i);
            }
        }
        if (!pending.empty() && j <= last_a)
            for (Large p : pending)
                rev.add(j, p);
    }
    intForward = fwd.build();
    intReverse = rev.build();
}

DastIntervalInfoMap::DastIntervalInfoMap(const ZodIdMap* forward_map, const ZodIdMap* reverse_map,
                                         FieldLevel abstr_level, int offset)
    : DastInfoMap(abstr_level), intForward(shifted_copy(forward_map, 0, offset)),
      intReverse(shifted_copy(reverse_map, offset, 0)) {}

DastIntervalInfoMap::DastIntervalInfoMap(const DastInfoMap* in, const DastInfoMap* out, FieldLevel abstr_level,
                                         bool reverse, bool update_mode)
    : DastInfoMap(abstr_level) {
    const DastSingleInfoMap* s = as_single(in);
    const DastIntervalInfoMap* m = as_interval(out);
    if (s != nullptr && m != nullptr) {
        const DastInterval* r = s->singleReverse;
        const ZodIdMap* f = s->get_entries();
        if (!update_mode && !reverse) {
            intForward = chain(r, m->intForward);
            intReverse = chain(m->intReverse, f);
        } else if (!update_mode) {
            intForward = chain(f, m->intForward);
            intReverse = chain(m->intReverse, r);
        } else if (!reverse) {
            intForward = update(r, m->intForward, m->intReverse);
            intReverse = update(f, m->intReverse, nullptr);
        } else {
            intForward = update(f, m->intForward, m->intReverse);
            intReverse = update(r, m->intReverse, nullptr);
        }
        return;
    }
    m = as_interval(in);
    s = as_single(out);
    if (m != nullptr && s != nullptr && !update_mode) {
        const DastInterval* r = s->singleReverse;
        const ZodIdMap* f = s->get_entries();
        if (!reverse) {
            intForward = chain(m->intForward, r);
            intReverse = chain(f, m->intReverse);
        } else {
            intForward = chain(m->intForward, f);
            intReverse = chain(r, m->intReverse);
        }
        return;
    }
    intForward = new ZodIdMap();
    intReverse = new ZodIdMap();
}

DastInfoMap* DastIntervalInfoMap::make_reverse() const {
    return new DastIntervalInfoMap(shifted_copy(intReverse, 0, 0), shifted_copy(intForward, 0, 0), SIMILAR);
}

// ---------------------------------------------------------------- makers

DastInfoMap* DastInfoMap::make_map(const DastInterval* runs, const DastInfoMap* other, Speedup speedup,
                                   FieldLevel level) {
    if (runs == nullptr)
        return nullptr;
    if (other != nullptr)
        return other->get_intervals() != nullptr ? new DastIntervalInfoMap(runs, other, level) : nullptr;
    return new DastSingleInfoMap(runs, speedup, level);
}

DastInfoMap* DastInfoMap::make_map(const ZodIdMap* fwd, const ZodIdMap* rev, int offset) {
    if (fwd == nullptr || rev == nullptr)
        return nullptr;
    return new DastIntervalInfoMap(fwd, rev, SIMILAR, offset);
}

DastInfoMap* DastInfoMap::make_offset_map(int offset) { return new DastOffsetInfoMap(offset, SIMILAR); }

DastInfoMap* DastInfoMap::make_interval_map(const DastInterval* runs) {
    return make_map(runs, nullptr, SPEEDUP_AUTOMATIC, COARSER);
}

DastInfoMap* DastInfoMap::make_chained_map(DastInfoMap* in, DastInfoMap* out, bool reverse) {
    if (in == nullptr && out == nullptr)
        return nullptr;
    if (in == nullptr || out == nullptr)
        return other_map(in != nullptr ? in : out, reverse);
    const DastSingleInfoMap* si = as_single(in);
    const DastIntervalInfoMap* ii = as_interval(in);
    const DastSingleInfoMap* so = as_single(out);
    const DastIntervalInfoMap* io = as_interval(out);
    const DastOffsetInfoMap* oo = as_offset(out);
    if (si != nullptr && so != nullptr) {
        // `in` must not hold more records than `out` has coarse ids.
        if (!chains_into(si->singleReverse, so->singleReverse))
            return nullptr;
        auto* chained = new DastSingleInfoMap(in, out, COARSER);
        if (!reverse)
            return chained;
        DastInfoMap* rev = chained->make_reverse();
        chained->unref();
        return rev;
    }
    if ((si != nullptr && io != nullptr) || (ii != nullptr && so != nullptr))
        return new DastIntervalInfoMap(in, out, SIMILAR, reverse, false);
    if (ii != nullptr && io != nullptr)
        return new DastIntervalInfoMap(chain(ii->intForward, io->intForward), chain(io->intReverse, ii->intReverse),
                                       SIMILAR);
    if (si != nullptr && oo != nullptr) {
        // Coarse ids shifted by a negative count, records shifted out of the
        // id range, or a SIMILAR single map: no run list describes them.
        const DastInterval* runs = si->singleReverse;
        if (si->fieldLevel == FINER && oo->offsetVal >= 0)
            return new DastSingleInfoMap(in, out, FINER);
        if (si->fieldLevel == COARSER &&
            (runs->numInts == 0 || ((VInt)runs->intList[0] + oo->offsetVal >= 0 &&
                                    (VInt)runs->get_num_records() + oo->offsetVal < (VInt)kNoId)))
            return new DastSingleInfoMap(in, out, COARSER);
        return nullptr;
    }
    if (ii != nullptr && oo != nullptr)
        return new DastIntervalInfoMap(ii->intForward, ii->intReverse, ii->fieldLevel, oo->offsetVal);
    return nullptr;
}

DastInfoMap* DastInfoMap::make_updated_map(DastInfoMap* base, DastInfoMap* incr, bool reverse) {
    if (base == nullptr && incr == nullptr)
        return nullptr;
    if (base == nullptr || incr == nullptr)
        return other_map(base != nullptr ? base : incr, reverse);
    const DastIntervalInfoMap* mi = as_interval(incr);
    if (mi == nullptr)
        return nullptr;
    if (as_single(base) != nullptr)
        return new DastIntervalInfoMap(base, incr, SIMILAR, reverse, true);
    if (const DastIntervalInfoMap* mb = as_interval(base))
        return new DastIntervalInfoMap(update(mb->intForward, mi->intForward, mi->intReverse),
                                       update(mb->intReverse, mi->intReverse, nullptr), SIMILAR);
    return nullptr;
}
