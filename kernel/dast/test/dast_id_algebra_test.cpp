// The record-id algebra against a plain model: random lists in every form
// (single ids, from-to pairs, references to a border array, and the lists
// that single and overlap info maps hand out) are intersected, united,
// subtracted (complement, then intersection), translated and walked by every
// iterator kind, and each answer is compared with std::set arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_info_iterator.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_id_map.h"

namespace {

using Set = std::set<Large>;
constexpr Large kEnd = DastInfoIterator::END;
constexpr Large kUniverse = 120;  // ids 1 .. kUniverse - 1

// A list with what it stands for: `unset` means no restriction.
struct Item {
    DastInfoList list;
    bool unset = false;
    Set ids;
};

// The ids a list covers, read straight from its arrays.
Set ids_of(const DastInfoList& l) {
    Set s;
    const Large* a = l.infoList;
    int n = l.infoLength;
    for (int i = 0; a != nullptr && i < n; ++i) {
        switch (l.listType) {
        case DastInfoList::SINGLE:
            s.insert(a[i]);
            break;
        case DastInfoList::FROM_TO:
            if (i % 2 == 0 && i + 1 < n)
                for (Large id = a[i]; id < a[i + 1]; ++id)
                    s.insert(id);
            break;
        case DastInfoList::REFERENCE:
            for (Large id = l.refList[a[i]]; id < l.refList[a[i] + 1]; ++id)
                s.insert(id);
            break;
        default:
            break;
        }
    }
    return s;
}

// Whether a list keeps its form's rules (ascending, disjoint, in range).
bool well_formed(const DastInfoList& l) {
    const Large* a = l.infoList;
    int n = l.infoLength;
    if (l.listType == DastInfoList::NOT_USED)
        return n == -1;
    if (n > 0 && a == nullptr)
        return false;
    if (l.listType == DastInfoList::FROM_TO) {
        if (n % 2)
            return false;
        for (int i = 0; i < n; i += 2)
            if (a[i] >= a[i + 1] || (i > 0 && a[i] < a[i - 1]))
                return false;
        return true;
    }
    for (int i = 1; i < n; ++i)
        if (a[i] <= a[i - 1])
            return false;
    return true;
}

Set cut(const Set& a, const Set& b) {
    Set r;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
    return r;
}

Set join(const Set& a, const Set& b) {
    Set r = a;
    r.insert(b.begin(), b.end());
    return r;
}

Set minus(const Set& a, const Set& b) {
    Set r;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
    return r;
}

Set from(const Set& s, Large lo, Large hi = kEnd) {
    Set r;
    for (Large id : s)
        if (id >= lo && id < hi)
            r.insert(id);
    return r;
}

class Algebra : public ::testing::Test {
protected:
    std::mt19937 rng{20260101};
    ZodAttach at;
    std::vector<std::unique_ptr<DastInterval>> runLists;
    std::vector<DastInfoMap*> maps;

    ~Algebra() override {
        for (DastInfoMap* m : maps)
            m->unref();
    }

    Large pick(Large n) { return (Large)(rng() % n); }

    Large* copy(const std::vector<Large>& v) {
        Large* a = static_cast<Large*>(at.alloc(v.size() * sizeof(Large) + 4));
        std::copy(v.begin(), v.end(), a);
        return a;
    }

    // Borders 0, 1, then strictly ascending up to kUniverse.
    DastInterval* random_runs() {
        auto* r = new DastInterval();
        r->add(0);
        r->add(1);
        Large b = 1;
        while (b < kUniverse) {
            b = std::min<Large>(kUniverse, b + 1 + pick(rng() % 4 == 0 ? 20 : 5));
            r->add(b);
        }
        runLists.emplace_back(r);
        return r;
    }

    DastInfoMap* random_single_map(const DastInterval* runs) {
        auto speed = (DastInfoMap::Speedup)pick(3);
        DastInfoMap* m = DastInfoMap::make_map(runs, nullptr, speed, DastInfoMap::COARSER);
        maps.push_back(m);
        return m;
    }

    Item single() {
        Item it;
        std::vector<Large> v;
        Large density = 2 + pick(8);
        for (Large id = 1; id < kUniverse; ++id)
            if (pick(density) == 0)
                v.push_back(id);
        it.list = DastInfoList((int)v.size(), copy(v), false);
        it.ids = Set(v.begin(), v.end());
        return it;
    }

    Item from_to() {
        Item it;
        std::vector<Large> v;
        Large id = 1 + pick(6);
        while (id < kUniverse) {
            Large end = std::min<Large>(kUniverse, id + 1 + pick(12));
            v.push_back(id);
            v.push_back(end);
            for (Large x = id; x < end; ++x)
                it.ids.insert(x);
            id = end + pick(10);  // pairs may touch
        }
        it.list = DastInfoList((int)v.size(), copy(v), true);
        return it;
    }

    Item reference() {
        const DastInterval* runs = random_runs();
        Item it;
        std::vector<Large> v;
        for (Large e = 1; e + 1 < runs->numInts; ++e)
            if (pick(3) == 0)
                v.push_back(e);
        it.list = DastInfoList((int)v.size(), copy(v), runs->intList);
        it.ids = ids_of(it.list);
        return it;
    }

    // The lists a single info map hands out for random coarse ids.
    Item from_map() {
        const DastInterval* runs = random_runs();
        DastInfoMap* m = random_single_map(runs);
        std::vector<Large> coarse;
        for (Large e = 1; e + 1 < runs->numInts; ++e)
            if (pick(3) == 0)
                coarse.push_back(e);
        Item it;
        for (Large e : coarse)
            for (Large id = runs->intList[e]; id < runs->intList[e + 1]; ++id)
                it.ids.insert(id);
        if (pick(2) == 0 || coarse.empty()) {
            DastInfoList in((int)coarse.size(), copy(coarse), false);
            it.list = *m->down(&in, &at);
            EXPECT_EQ(it.list.listType, DastInfoList::REFERENCE);
            EXPECT_EQ(it.list.refList, runs->intList);
        } else {
            std::vector<Large> pairs;
            for (Large e : coarse)
                if (!pairs.empty() && pairs.back() == e)
                    pairs.back() = e + 1;
                else {
                    pairs.push_back(e);
                    pairs.push_back(e + 1);
                }
            DastInfoList in((int)pairs.size(), copy(pairs), true);
            it.list = *m->down(&in, &at);
            EXPECT_EQ(it.list.listType, DastInfoList::FROM_TO);
        }
        return it;
    }

    Item random_item(bool allow_unset = true) {
        switch (pick(allow_unset ? 6 : 5)) {
        case 0:
            return single();
        case 1:
            return from_to();
        case 2:
            return reference();
        case 3:
            return from_map();
        case 4: {
            Item e;  // an empty list of some form
            e.list = DastInfoList(0, nullptr, pick(2) == 0);
            return e;
        }
        default: {
            Item u;
            u.unset = true;
            return u;
        }
        }
    }

    void expect_matches(const DastInfoList& l, const Item& model, const std::string& what) {
        SCOPED_TRACE(what);
        if (model.unset) {
            EXPECT_EQ(l.listType, DastInfoList::NOT_USED);
            return;
        }
        ASSERT_NE(l.listType, DastInfoList::NOT_USED);
        EXPECT_TRUE(well_formed(l));
        EXPECT_EQ(ids_of(l), model.ids);
        EXPECT_EQ(l.get_size(), (VInt)model.ids.size());
    }
};

// The ids an iterator shows from its current border on, with every answer
// of promote() checked against the border kind it lands on.
Set walk_ids(DastInfoIterator* it, bool* answers_ok) {
    Set s;
    *answers_ok = true;
    Large start = it->get_record();
    int guard = 0;
    while (start != kEnd && guard++ < 100000) {
        if (it->promote() != +1)
            *answers_ok = false;
        Large end = it->get_record();
        if (end == kEnd) {
            *answers_ok = false;  // a run must end before exhaustion
            break;
        }
        for (Large id = start; id < end; ++id)
            s.insert(id);
        if (it->promote() != -1)
            *answers_ok = false;
        start = it->get_record();
    }
    return s;
}

// A clone of it for [lo, hi) (hi 0: no upper end) shows the model's ids there,
// and is nullptr when there are none.
void expect_clone(const DastInfoIterator* it, const Set& model, Large lo, Large hi, ZodAttach* at) {
    std::unique_ptr<DastInfoIterator> c(it->clone(lo, at, hi));
    Set part = from(model, lo, hi == 0 ? kEnd : hi);
    if (part.empty()) {
        EXPECT_EQ(c, nullptr) << lo << " " << hi;
        return;
    }
    ASSERT_NE(c, nullptr) << lo << " " << hi;
    EXPECT_EQ(c->get_record(), *part.begin());
    bool ok;
    EXPECT_EQ(walk_ids(c.get(), &ok), part) << lo << " " << hi;
    EXPECT_TRUE(ok);
}

TEST_F(Algebra, IntersectUniteSubtract) {
    for (int round = 0; round < 3000; ++round) {
        Item a = random_item(), b = random_item();
        SCOPED_TRACE(round);
        // Intersection.
        {
            DastInfoList r = a.list;
            if (a.unset)
                r.reset();
            DastInfoList bl = b.list;
            if (b.unset)
                bl.reset();
            ASSERT_EQ(r.intersect_with(&bl, &at), 0);
            Item m;
            m.unset = a.unset || b.unset;
            if (!m.unset)
                m.ids = cut(a.ids, b.ids);
            expect_matches(r, m, "intersect");
            if (!m.unset) {
                bool single = a.list.listType == DastInfoList::SINGLE || b.list.listType == DastInfoList::SINGLE;
                EXPECT_EQ(r.listType, single ? DastInfoList::SINGLE : DastInfoList::FROM_TO);
                EXPECT_EQ(a.list.has_intersection(&b.list), m.ids.empty() ? 0 : 1);
            }
        }
        // Union.
        {
            DastInfoList r = a.list;
            if (a.unset)
                r.reset();
            DastInfoList bl = b.list;
            if (b.unset)
                bl.reset();
            ASSERT_EQ(r.union_with(&bl, &at), 0);
            Item m;
            if (b.unset) {
                m = a;
            } else if (a.unset) {
                m = b;
            } else {
                m.ids = join(a.ids, b.ids);
                bool single = a.list.listType == DastInfoList::SINGLE || b.list.listType == DastInfoList::SINGLE;
                EXPECT_EQ(r.listType, single ? DastInfoList::SINGLE : DastInfoList::FROM_TO);
            }
            expect_matches(r, m, "union");
        }
        // Difference a \ b: the complement of b within the universe, cut with a.
        if (!a.unset && !b.unset) {
            DastInfoList comp;
            ASSERT_EQ(comp.invert(&b.list, kUniverse, &at), 0);
            EXPECT_EQ(comp.listType, DastInfoList::FROM_TO);
            Set all;
            for (Large id = 1; id < kUniverse; ++id)
                all.insert(id);
            Item cm;
            cm.ids = minus(all, b.ids);
            expect_matches(comp, cm, "complement");
            DastInfoList d = a.list;
            ASSERT_EQ(d.intersect_with(&comp, &at), 0);
            Item dm;
            dm.ids = minus(a.ids, b.ids);
            expect_matches(d, dm, "difference");
        }
    }
}

TEST_F(Algebra, MembershipSizesAndExpansion) {
    for (int round = 0; round < 1000; ++round) {
        Item a = random_item(false);
        SCOPED_TRACE(round);
        EXPECT_EQ(a.list.get_size(), (VInt)a.ids.size());
        if (a.list.listType == DastInfoList::SINGLE || a.list.listType == DastInfoList::FROM_TO) {
            for (Large id = 0; id <= kUniverse; ++id)
                ASSERT_EQ(a.list.has(id), a.ids.count(id) ? 1 : 0) << id;
        }
        Large* out = nullptr;
        VInt n = a.list.get_single(&out, &at);
        EXPECT_EQ(n > 0 ? Set(out, out + n) : Set(), a.ids);
        DastInfoList plain = a.list;
        ASSERT_EQ(plain.ensure_no_reference(&at), 0);
        EXPECT_NE(plain.listType, DastInfoList::REFERENCE);
        EXPECT_TRUE(well_formed(plain));
        EXPECT_EQ(ids_of(plain), a.ids);
        DastInfoList copy(a.list, &at);
        EXPECT_EQ(ids_of(copy), a.ids);
        DastInfoList moved = a.list;
        ASSERT_EQ(moved.apply_offset(7, &at), 0);
        Set shifted;
        for (Large id : a.ids)
            shifted.insert(id + 7);
        EXPECT_EQ(ids_of(moved), shifted);
    }
}

TEST_F(Algebra, ListsOfLists) {
    for (int round = 0; round < 500; ++round) {
        std::vector<Item> items;
        int n = 1 + (int)pick(4);
        for (int i = 0; i < n; ++i)
            items.push_back(random_item(false));
        std::vector<const DastInfoList*> lists;
        for (auto& it : items)
            lists.push_back(&it.list);
        Item c, u;
        c.ids = items[0].ids;
        u.ids = items[0].ids;
        for (int i = 1; i < n; ++i) {
            c.ids = cut(c.ids, items[i].ids);
            u.ids = join(u.ids, items[i].ids);
        }
        DastInfoList rc, ru;
        ASSERT_EQ(rc.intersect_lists(n, lists.data(), &at), 0);
        ASSERT_EQ(ru.union_lists(n, lists.data(), &at), 0);
        EXPECT_EQ(ids_of(rc), c.ids) << round;
        EXPECT_EQ(ids_of(ru), u.ids) << round;
    }
}

TEST_F(Algebra, IteratorsOfEveryForm) {
    for (int round = 0; round < 2000; ++round) {
        Item a = random_item(false);
        SCOPED_TRACE(round);
        std::unique_ptr<DastInfoIterator> it(a.list.create_iterator());
        ASSERT_NE(it, nullptr);
        bool ok;
        EXPECT_EQ(walk_ids(it.get(), &ok), a.ids);
        EXPECT_TRUE(ok);
        EXPECT_EQ(it->get_record(), kEnd);
        it->reset();
        EXPECT_EQ(it->get_record(), a.ids.empty() ? kEnd : *a.ids.begin());
        // Skipping ahead from the start.
        Large cs = 1 + pick(kUniverse + 5);
        if (it->get_record() < cs) {
            Set rest = from(a.ids, cs);
            Large got = it->promote(cs);
            EXPECT_EQ(got, rest.empty() ? kEnd : *rest.begin()) << "cs " << cs;
            // A single-id iterator moves to the next id; the others may stand
            // inside a run.
            EXPECT_EQ(walk_ids(it.get(), &ok), rest) << "cs " << cs;
            EXPECT_TRUE(ok);
        }
        // Clones of a part.
        Large lo = pick(kUniverse + 5);
        Large hi = pick(3) == 0 ? 0 : lo + pick(60);
        expect_clone(it.get(), a.ids, lo, hi, &at);
    }
}

TEST_F(Algebra, UnionsAndIntersectionsOfIterators) {
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        int n = 1 + (int)pick(3);
        std::vector<Item> items;
        for (int i = 0; i < n; ++i)
            items.push_back(random_item(false));
        Set u = items[0].ids, c = items[0].ids;
        for (int i = 1; i < n; ++i) {
            u = join(u, items[i].ids);
            c = cut(c, items[i].ids);
        }
        std::vector<DastInfoIterator*> subs_or, subs_and;
        for (auto& it : items) {
            subs_or.push_back(it.list.create_iterator());
            subs_and.push_back(it.list.create_iterator());
        }
        DastInfoOrIterator uni(n, subs_or.data());
        DastInfoAndIterator inter(n, subs_and.data());
        bool ok;
        EXPECT_EQ(walk_ids(&uni, &ok), u);
        EXPECT_TRUE(ok);
        EXPECT_EQ(walk_ids(&inter, &ok), c);
        EXPECT_TRUE(ok);
        Large cs = 1 + pick(kUniverse);
        for (DastInfoIterator* it : {(DastInfoIterator*)&uni, (DastInfoIterator*)&inter}) {
            const Set& model = it == &uni ? u : c;
            it->reset();
            EXPECT_EQ(it->get_record(), model.empty() ? kEnd : *model.begin());
            if (it->get_record() < cs) {
                Set rest = from(model, cs);
                EXPECT_EQ(it->promote(cs), rest.empty() ? kEnd : *rest.begin());
                EXPECT_EQ(walk_ids(it, &ok), rest);
                EXPECT_TRUE(ok);
            }
            Large lo = pick(kUniverse);
            Large hi = pick(3) == 0 ? 0 : lo + 1 + pick(60);
            expect_clone(it, model, lo, hi, &at);
        }
    }
}

TEST_F(Algebra, MergedAndIntersectedSingleIterators) {
    for (int round = 0; round < 500; ++round) {
        Item a = single(), b = single(), f = from_to();
        Large off = pick(5);
        DastInfoSingleIterator x(a.list.infoLength, a.list.infoList, 0);
        DastInfoSingleIterator y(b.list.infoLength, b.list.infoList, off);
        Set shifted;
        for (Large id : b.ids)
            shifted.insert(id + off);
        ASSERT_EQ(x.merge(&y, &at), (int)join(a.ids, shifted).size());
        bool ok;
        EXPECT_EQ(walk_ids(&x, &ok), join(a.ids, shifted));
        DastInfoFromToIterator ft(f.list.infoLength, f.list.infoList);
        ASSERT_GE(x.intersect(&ft, &at), 0);
        EXPECT_EQ(walk_ids(&x, &ok), cut(join(a.ids, shifted), f.ids));
    }
}

// ---------------------------------------------------------------- info maps

TEST_F(Algebra, SingleMapTranslations) {
    zod_test::ScopedCollect quiet;  // reference contexts cannot be counted
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        const DastInterval* runs = random_runs();
        DastInfoMap* m = random_single_map(runs);
        std::map<Large, Large> coarse_of;
        for (Large e = 1; e + 1 < runs->numInts; ++e)
            for (Large id = runs->intList[e]; id < runs->intList[e + 1]; ++id)
                coarse_of[id] = e;
        for (Large id = 1; id < kUniverse; ++id)
            ASSERT_EQ(m->up(id), coarse_of[id]) << id;
        Item recs = random_item(false);
        Set coarse;
        for (Large id : recs.ids)
            coarse.insert(coarse_of[id]);
        DastInfoList* up = m->up(&recs.list, &at);
        ASSERT_NE(up, nullptr);
        EXPECT_TRUE(well_formed(*up));
        EXPECT_EQ(ids_of(*up), coarse);
        // And back down: every record of the touched runs.
        DastInfoList* down = m->down(up, &at);
        Set covered;
        for (Large e : coarse)
            for (Large id = runs->intList[e]; id < runs->intList[e + 1]; ++id)
                covered.insert(id);
        EXPECT_EQ(ids_of(*down), covered);
        EXPECT_EQ(m->get_num_entries(&recs.list),
                  recs.list.listType == DastInfoList::REFERENCE ? -1 : (VInt)coarse.size());
    }
}

TEST_F(Algebra, OverlapMapRelations) {
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const DastInterval* a = random_runs();
        const DastInterval* b = random_runs();
        DastInfoMap* fine = random_single_map(b);
        DastInfoMap* m = DastInfoMap::make_map(a, fine, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::SIMILAR);
        maps.push_back(m);
        auto* im = dynamic_cast<DastIntervalInfoMap*>(m);
        ASSERT_NE(im, nullptr);
        // Model: run i of b and run j of a share a record.
        for (Large i = 1; i + 1 < b->numInts; ++i) {
            std::vector<Large> expect;
            for (Large j = 1; j + 1 < a->numInts; ++j)
                if (b->intList[i] < a->intList[j + 1] && a->intList[j] < b->intList[i + 1])
                    expect.push_back(j);
            IdList got = im->intForward->get(i);
            EXPECT_EQ(std::vector<Large>(got.values, got.values + got.length), expect) << "fine run " << i;
        }
        for (Large j = 1; j + 1 < a->numInts; ++j) {
            std::vector<Large> expect;
            for (Large i = 1; i + 1 < b->numInts; ++i)
                if (b->intList[i] < a->intList[j + 1] && a->intList[j] < b->intList[i + 1])
                    expect.push_back(i);
            IdList got = im->intReverse->get(j);
            EXPECT_EQ(std::vector<Large>(got.values, got.values + got.length), expect) << "coarse run " << j;
        }
        // down of coarse runs: all fine runs sharing a record with them.
        std::vector<Large> js;
        Set expect;
        for (Large j = 1; j + 1 < a->numInts; ++j)
            if (pick(2)) {
                js.push_back(j);
                IdList l = im->intReverse->get(j);
                expect.insert(l.values, l.values + l.length);
            }
        DastInfoList in((int)js.size(), copy(js), false);
        EXPECT_EQ(ids_of(*m->down(&in, &at)), expect);
    }
}

}  // namespace
