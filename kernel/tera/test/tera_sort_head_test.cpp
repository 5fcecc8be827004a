#include "kernel/tera/tera_sort_head.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

using zod_test::CollectReporter;
using zod_test::ScopedCollect;

// One record of a test input: its descriptors in the order they are added
// (repeats allowed) and its old index.
struct InRecord {
    Huge oldIndex;
    std::vector<int> descs;
};

struct Input {
    std::vector<VInt> declared;  // reserved links per descriptor
    std::vector<VInt> addPrio;
    std::vector<InRecord> records;
    Large prioWeight = 50;
};

// Declares every descriptor with exactly the links it gets.
void declare_exact(Input* in, int num_descs) {
    in->declared.assign(num_descs, 0);
    in->addPrio.resize(num_descs, 0);
    for (const InRecord& r : in->records) {
        std::vector<int> seen;
        for (int d : r.descs)
            if (std::find(seen.begin(), seen.end(), d) == seen.end()) {
                seen.push_back(d);
                ++in->declared[d];
            }
    }
}

// Makes the sorter's room and descriptors for `in` (plus the terminal one).
void declare(SortHead* head, const Input& in, std::vector<SortDesc*>* descs) {
    VInt refs = 0;
    for (VInt c : in.declared)
        refs += c;
    ASSERT_EQ(head->init(refs, static_cast<Large>(in.declared.size()), static_cast<Large>(in.records.size())), 0);
    for (size_t i = 0; i < in.declared.size(); ++i) {
        descs->push_back(head->make_desc(in.declared[i], "d", in.addPrio[i]));
        ASSERT_NE(descs->back(), nullptr);
    }
    ASSERT_NE(head->make_desc(0, "<TERM>", 0), nullptr);
}

void link_one(SortHead* head, const InRecord& r, const std::vector<SortDesc*>& descs) {
    ASSERT_NE(head->begin_record(r.oldIndex), nullptr);
    for (int d : r.descs)
        ASSERT_EQ(head->add_rec_ref(descs[d]), 0);
    ASSERT_EQ(head->finish_record(), 0);
}

// Fills a sorter from `in` and finishes it.
void fill(SortHead* head, const Input& in) {
    std::vector<SortDesc*> descs;
    declare(head, in, &descs);
    for (const InRecord& r : in.records)
        link_one(head, r, descs);
    ASSERT_EQ(head->finish_build(), 0);
}

std::vector<Huge> read_order(const SortHead& head) {
    std::vector<Huge> out;
    for (SortRecord* r = SortHead::next_record(head.start_record()); r != nullptr; r = SortHead::next_record(r))
        out.push_back(SortHead::get_old_index(r));
    return out;
}

// large_top_group: 0 keeps the sorter's own.
std::vector<Huge> sorted_order(const Input& in, int workers = 1, Large large_top_group = 0) {
    SortHead head(static_cast<Large>(in.records.size()), nullptr, in.prioWeight);
    if (large_top_group > 0)
        head.largeTopGroup = large_top_group;
    fill(&head, in);
    EXPECT_EQ(head.sort(nullptr, workers), 0);
    EXPECT_EQ(head.check_list(), 0);
    // Every link is used up once, and counted once as progress.
    EXPECT_EQ(head.processedRefs, head.numRrefs);
    for (Large k = 0; k < head.numRrefs; ++k)
        if (head.recRef[k] != SortHead::USED_UP) {
            ADD_FAILURE() << "link " << k << " left";
            break;
        }
    head.clean_temp();
    std::vector<Huge> order = read_order(head);
    // With workers the order is also laid out as array slots.
    if (workers > 1) {
        std::vector<Huge> laid_out;
        for (Large pos = 0; pos < head.get_order_size(); ++pos)
            laid_out.push_back(SortHead::get_old_index(head.get_ordered(pos)));
        EXPECT_EQ(laid_out, order);
    }
    return order;
}

// ---------------------------------------------------------------- model

// The sorter written plainly: one vector of records per descriptor and level,
// a std::list for the order, recursion for the groups. A descriptor's vector
// lists its records in slot order: a link moved one level down goes to the
// front of the lower level's vector, and the last link of the upper level
// takes the place of the one moved.
struct ModelDesc {
    VInt addPrio = 0;
    std::vector<int> recs;
    int pos = -1;
    ModelDesc* next = nullptr;
    VInt prio() const { return static_cast<VInt>(recs.size()) + addPrio; }
};

// A binary max-heap by priority: an entry rises while its parent's priority
// is lower; a sinking entry takes the child of higher priority (the left one
// on a tie) and stops when its priority is at least that child's.
struct ModelHeap {
    std::vector<ModelDesc*> a;

    bool holds(const ModelDesc* d) const {
        return d->pos >= 0 && d->pos < static_cast<int>(a.size()) && a[d->pos] == d;
    }
    void put(ModelDesc* d, int i) {
        a[i] = d;
        d->pos = i;
    }
    void rise(int i) {
        ModelDesc* d = a[i];
        while (i > 0 && a[(i - 1) / 2]->prio() < d->prio()) {
            put(a[(i - 1) / 2], i);
            i = (i - 1) / 2;
        }
        put(d, i);
    }
    void sink(int i) {
        ModelDesc* d = a[i];
        int n = static_cast<int>(a.size());
        for (int c = 2 * i + 1; c < n; c = 2 * i + 1) {
            if (c + 1 < n && a[c]->prio() < a[c + 1]->prio())
                ++c;
            if (d->prio() >= a[c]->prio())
                break;
            put(a[c], i);
            i = c;
        }
        put(d, i);
    }
    void push(ModelDesc* d) {
        if (holds(d)) {
            rise(d->pos);
            return;
        }
        a.push_back(d);
        d->pos = static_cast<int>(a.size()) - 1;
        rise(d->pos);
    }
    ModelDesc* pop() {
        if (a.empty())
            return nullptr;
        ModelDesc* top = a[0];
        ModelDesc* last = a.back();
        a.pop_back();
        if (!a.empty()) {
            a[0] = last;
            sink(0);
        }
        top->pos = -1;
        return top;
    }
};

class Model {
public:
    std::vector<Huge> run(const Input& in) {
        std::vector<ModelDesc*> base;
        for (size_t i = 0; i < in.declared.size(); ++i) {
            store.emplace_back();
            store.back().addPrio = in.addPrio[i] + in.declared[i] * in.prioWeight / 100;
            base.push_back(&store.back());
        }
        std::vector<int> unsorted;
        for (const InRecord& r : in.records) {
            std::vector<int> links;
            for (int d : r.descs)
                if (std::find(links.begin(), links.end(), d) == links.end())
                    links.push_back(d);
            if (links.empty()) {
                unsorted.push_back(static_cast<int>(oldIndex.size()));
                oldIndex.push_back(r.oldIndex);
                holder.emplace_back();
                continue;
            }
            int id = static_cast<int>(oldIndex.size());
            oldIndex.push_back(r.oldIndex);
            holder.emplace_back();
            for (int d : links) {
                base[d]->recs.push_back(id);
                holder.back().push_back(base[d]);
            }
            where.resize(oldIndex.size());
            where[id] = order.insert(order.end(), id);
        }
        where.resize(oldIndex.size());
        for (size_t i = unsorted.size(); i-- > 0;)
            order.push_back(unsorted[i]);
        ModelHeap top;
        for (ModelDesc* d : base)
            top.push(d);
        sub_sort(&top, static_cast<size_t>(in.records.size() - unsorted.size()));
        std::vector<Huge> out;
        for (int id : order)
            out.push_back(oldIndex[id]);
        return out;
    }

private:
    void sub_sort(ModelHeap* heap, size_t size) {
        while (ModelDesc* t = heap->pop()) {
            size_t f = t->recs.size();
            if (f == 0)
                continue;
            if (f == 1 || f == size) {
                for (int r : t->recs)
                    for (ModelDesc*& h : holder[r])
                        if (h == t)
                            h = nullptr;
                t->recs.clear();
                continue;
            }
            ModelHeap sub;
            std::vector<int> group = t->recs;
            for (int r : group) {
                order.erase(where[r]);
                where[r] = order.insert(order.begin(), r);
                for (ModelDesc*& h : holder[r]) {
                    if (h == nullptr)
                        continue;
                    if (h == t) {
                        h = nullptr;
                        continue;
                    }
                    ModelDesc* p = h;
                    if (p->next == nullptr) {
                        store.emplace_back();
                        store.back().addPrio = p->addPrio;
                        p->next = &store.back();
                    }
                    ModelDesc* q = p->next;
                    auto at = std::find(p->recs.begin(), p->recs.end(), r);
                    *at = p->recs.back();
                    p->recs.pop_back();
                    q->recs.insert(q->recs.begin(), r);
                    h = q;
                    if (heap->holds(p))
                        heap->sink(p->pos);
                    sub.push(q);
                }
            }
            t->recs.clear();
            sub_sort(&sub, f);
        }
    }

    std::deque<ModelDesc> store;
    std::vector<Huge> oldIndex;
    std::vector<std::vector<ModelDesc*>> holder;
    std::list<int> order;
    std::vector<std::list<int>::iterator> where;
};

// Records with 0 to `max_links` descriptors, drawn with a skew so that
// frequent descriptors share records and groups nest.
Input random_input(std::mt19937* rng, int num_records, int num_descs, int max_links, int max_add) {
    Input in;
    std::uniform_int_distribution<int> links(0, max_links);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < num_records; ++i) {
        InRecord r{static_cast<Huge>(i) * 37 + 5, {}};
        int n = links(*rng);
        for (int k = 0; k < n; ++k) {
            double u = unit(*rng);
            r.descs.push_back(static_cast<int>(u * u * num_descs));
        }
        in.records.push_back(r);
    }
    declare_exact(&in, num_descs);
    std::uniform_int_distribution<int> add(0, max_add);
    for (int d = 0; d < num_descs; ++d) {
        in.addPrio[d] = add(*rng);
        if (unit(*rng) < 0.1)
            in.declared[d] += 2;  // unused reserved slots only raise the priority
    }
    return in;
}

// Sets a trace switch for one scope.
class ScopedSwitch {
public:
    explicit ScopedSwitch(const char* n) : name(n) { ZodTracer::set(name, 1); }
    ~ScopedSwitch() { ZodTracer::set(name, 0); }

private:
    const char* name;
};

enum { A = 100, B = 200, C = 300, D = 400 };

// A, B, C, D begun in order; A and D carry x and y, B only x, C only y.
Input four_records() {
    Input in;
    in.records = {{A, {0, 1}}, {B, {0}}, {C, {1}}, {D, {0, 1}}};
    declare_exact(&in, 2);
    return in;
}

// ---------------------------------------------------------------- cases

// The sorter's heap against the shared IndexHeap on the same operations:
// pushes, re-pushes after a rise, relaxes after a fall, pops, with small
// priorities so that ties are everywhere. Every pop and every position must
// agree.
TEST(SortDescHeap, PopsAndPlacesLikeTheSharedHeap) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 200; ++round) {
        const int n = 1 + static_cast<int>(rng() % 300);
        std::vector<SortDesc> a(n), b(n);
        IndexHeap<SortDesc> shared(0);
        SortDescHeap local;
        std::uniform_int_distribution<int> prio(0, round % 2 == 0 ? 3 : 40);
        for (int i = 0; i < n; ++i) {
            a[i].descFreq = b[i].descFreq = static_cast<Large>(prio(rng));
            a[i].addPrio = b[i].addPrio = round % 5 == 0 ? 0 : prio(rng);
        }
        for (int step = 0; step < 4 * n; ++step) {
            int i = static_cast<int>(rng() % n);
            switch (rng() % 4) {
            case 0:  // push, or a rise of one in the heap
                if (a[i].heapIndex != -1) {
                    ++a[i].descFreq;
                    ++b[i].descFreq;
                }
                ASSERT_EQ(shared.push(&a[i]) < 0, local.push(&b[i]) < 0);
                break;
            case 1:  // a fall
                if (a[i].descFreq > 0) {
                    --a[i].descFreq;
                    --b[i].descFreq;
                }
                ASSERT_EQ(shared.relax(&a[i]), local.relax(&b[i]));
                break;
            case 2: {
                SortDesc* x = shared.pop();
                SortDesc* y = local.pop();
                ASSERT_EQ(x == nullptr, y == nullptr);
                if (x != nullptr) {
                    ASSERT_EQ(x - a.data(), y - b.data()) << "round " << round << " step " << step;
                }
                break;
            }
            default:
                ASSERT_EQ(shared.push(&a[i]) < 0, local.push(&b[i]) < 0);
            }
            ASSERT_EQ(shared.get_size(), local.get_size());
            for (int k = 0; k < n; ++k)
                ASSERT_EQ(a[k].heapIndex, b[k].heapIndex) << "round " << round << " step " << step;
        }
        while (SortDesc* x = shared.pop()) {
            SortDesc* y = local.pop();
            ASSERT_NE(y, nullptr);
            ASSERT_EQ(x - a.data(), y - b.data());
        }
        EXPECT_EQ(local.pop(), nullptr);
        local.clear();
    }
}

TEST(SortHead, GroupsInsideGroupsOfTheTopDescriptor) {
    Input in = four_records();
    ASSERT_EQ(in.declared, (std::vector<VInt>{3, 3}));
    EXPECT_EQ(sorted_order(in), (std::vector<Huge>{A, D, B, C}));
    EXPECT_EQ(Model().run(in), (std::vector<Huge>{A, D, B, C}));
}

TEST(SortHead, DescriptorOfOneRecordOrOfWholeGroupFormsNoGroup) {
    Input in;
    // x is on every record, y on B only: neither splits the set.
    in.records = {{A, {0}}, {B, {0, 1}}, {C, {0}}};
    declare_exact(&in, 2);
    SortHead head(3, nullptr, 50);
    fill(&head, in);
    ASSERT_EQ(head.sort(nullptr), 0);
    EXPECT_EQ(read_order(head), (std::vector<Huge>{A, B, C}));
    EXPECT_EQ(head.processedRefs, 4u);
    EXPECT_EQ(head.debug(), 0u);
    for (Large k = 0; k < head.numRrefs; ++k)
        EXPECT_EQ(head.recRef[k], SortHead::USED_UP) << k;
}

TEST(SortHead, RecordsWithoutDescriptorFollowTheKeptRecords) {
    Input in;
    in.records = {{A, {}}, {B, {0}}, {C, {}}, {D, {0}}, {500, {1}}, {600, {1}}};
    declare_exact(&in, 2);
    SortHead head(6, nullptr, 50);
    fill(&head, in);
    EXPECT_EQ(head.get_num_records(), 4u);
    EXPECT_EQ(head.check_list(), 0);
    EXPECT_EQ(read_order(head), (std::vector<Huge>{B, D, 500, 600, C, A}));
    ASSERT_EQ(head.sort(nullptr), 0);
    // Later groups go in front of earlier ones; x and y tie, x goes first.
    EXPECT_EQ(read_order(head), (std::vector<Huge>{600, 500, D, B, C, A}));
    EXPECT_EQ(Model().run(in), read_order(head));
}

TEST(SortHead, RepeatedDescriptorOfOneRecordLinksOnce) {
    Input in;
    in.records = {{A, {0, 0}}, {B, {0, 1, 0}}, {C, {1}}};
    declare_exact(&in, 2);
    SortHead head(3, nullptr, 50);
    fill(&head, in);
    EXPECT_EQ(head.numRrefs, 4u);
    EXPECT_EQ(head.debug(), 2u);
    EXPECT_EQ(head.descArray[1].descFreq, 2u);
    EXPECT_EQ(head.get_record(2), &head.recArray[1]);
    EXPECT_EQ(head.get_desc(head.recRef[2]), &head.descArray[1]);
}

TEST(SortHead, NewOrderNamesThePositionOfEachArraySlot) {
    Input in = four_records();
    in.records.push_back({600, {}});
    SortHead head(5, nullptr, 50);
    fill(&head, in);
    ASSERT_EQ(head.sort(nullptr), 0);
    head.clean_temp();
    EXPECT_EQ(read_order(head), (std::vector<Huge>{A, D, B, C, 600}));
    EXPECT_EQ(head.set_new_order(), 5u);
    // Slots 0..3 hold A, B, C, D; the record without descriptor sits at the top.
    const Large expect[] = {0, 2, 3, 1};
    for (Large i = 0; i < 4; ++i)
        EXPECT_EQ(head.get_new_order(i), expect[i]) << i;
    EXPECT_EQ(head.get_new_order(5), 4u);
    EXPECT_EQ(head.get_new_order(6), 0xFFFFFFFFu);
}

TEST(SortHead, CheckMultiDupsRefusesMissingLinks) {
    Input in;
    in.records = {{A, {0, 1}}, {B, {1}}, {C, {0, 1}}};
    declare_exact(&in, 2);
    in.declared[1] = 4;  // y declared with 4 links, gets 3
    {
        SortHead head(3, nullptr, 50);
        fill(&head, in);
        EXPECT_EQ(head.sort(nullptr), 0);
    }
    ScopedSwitch check("CHECK_MULTI_DUPS");
    CollectReporter out;
    SortHead head(3, nullptr, 50);
    fill(&head, in);
    EXPECT_EQ(head.sort(&out), -2);
    EXPECT_TRUE(out.has("ERROR: Cannot sort this structure, because Descriptor 1\n was added 3 times instead 4 times\n"))
        << out.joined();
    // Exact declarations pass the check.
    declare_exact(&in, 2);
    EXPECT_EQ(sorted_order(in), Model().run(in));
}

TEST(SortHead, FindRecordLooksAtBothEnds) {
    SortHead head(4, nullptr, 50);
    ASSERT_EQ(head.init(0, 0, 4), 0);
    for (Huge old : {10, 20, 30, 40})
        head.begin_record(old);
    struct Case {
        Large low, high;
        Huge old;
        VInt slot;
        Large lowAfter, highAfter;
    } cases[] = {
        {0, 4, 10, 0, 1, 4},   // at the low end
        {0, 4, 40, 3, 0, 3},   // before the high end
        {1, 3, 30, 2, 1, 2},   // high end after one step down
        {0, 4, 20, -1, 0, 4},  // in the middle: not looked at
        {5, 0, 10, -1, 5, 0},  // slots outside the array
        {4, 9, 40, -1, 4, 9},
    };
    for (const Case& c : cases) {
        Large low = c.low, high = c.high;
        EXPECT_EQ(head.find_record(&low, &high, c.old), c.slot) << c.old;
        EXPECT_EQ(low, c.lowAfter);
        EXPECT_EQ(high, c.highAfter);
    }
    EXPECT_EQ(head.set_old_index(1, 99), 0);
    Large low = 1, high = 4;
    EXPECT_EQ(head.find_record(&low, &high, 99), 1);
    EXPECT_EQ(head.set_old_index(5, 1), -1);
}

TEST(SortHead, RefusesInputBeyondItsRoom) {
    ScopedCollect quiet;
    SortHead head(2, nullptr, 50);
    EXPECT_EQ(head.begin_record(1), nullptr);  // before init
    EXPECT_EQ(head.init(3, 1, 5), -1);         // more records than the constructor's
    // A link or slot number would meet the used-up mark.
    EXPECT_EQ(head.init(static_cast<VInt>(SortHead::USED_UP), 1, 2), -1);
    ASSERT_EQ(head.init(3, 1, 2), 0);
    EXPECT_EQ(head.init(3, 1, 2), -1);
    EXPECT_EQ(head.make_desc(4, "x", 0), nullptr);  // more links than init's
    SortDesc* x = head.make_desc(2, "x", 0);
    ASSERT_NE(x, nullptr);
    SortDesc* term = head.make_desc(0, "<TERM>", 0);
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(head.make_desc(0, "y", 0), nullptr);  // more descriptors than init's
    EXPECT_EQ(head.add_rec_ref(x), -1);             // no record begun
    SortDesc foreign;
    ASSERT_NE(head.begin_record(1), nullptr);
    EXPECT_EQ(head.add_rec_ref(&foreign), -1);
    EXPECT_EQ(head.add_rec_ref(term), -1);  // no slot reserved
    EXPECT_EQ(head.add_rec_ref(x), 0);
    EXPECT_EQ(head.finish_record(), 0);
    ASSERT_NE(head.begin_record(2), nullptr);
    EXPECT_EQ(head.add_rec_ref(x), 0);
    EXPECT_EQ(head.finish_record(), 0);
    EXPECT_EQ(head.begin_record(3), nullptr);  // the constructor's count is reached
    EXPECT_EQ(head.sort(nullptr), -1);         // not built
    ASSERT_EQ(head.finish_build(), 0);
    EXPECT_EQ(head.finish_build(), -1);
    EXPECT_EQ(head.sort(nullptr), 0);
    EXPECT_EQ(read_order(head), (std::vector<Huge>{1, 2}));
    EXPECT_GE(quiet.collect.errors(), 10);
}

TEST(SortHead, AddingBeyondReservedLinksIsRefused) {
    ScopedCollect quiet;
    SortHead head(3, nullptr, 50);
    ASSERT_EQ(head.init(4, 2, 3), 0);
    SortDesc* x = head.make_desc(1, "x", 0);
    SortDesc* y = head.make_desc(3, "y", 0);
    head.make_desc(0, "<TERM>", 0);
    head.begin_record(1);
    EXPECT_EQ(head.add_rec_ref(x), 0);
    head.finish_record();
    head.begin_record(2);
    EXPECT_EQ(head.add_rec_ref(x), -1);  // would write into y's slots
    EXPECT_EQ(head.add_rec_ref(y), 0);
    head.finish_record();
    EXPECT_EQ(y->descFreq, 1u);
    EXPECT_EQ(head.descRef[1], 1u);
}

// One record per row of `width` descriptors, null where a record has fewer.
std::vector<SortDesc*> batch_rows(const Input& in, size_t from, size_t n, size_t width,
                                  const std::vector<SortDesc*>& descs) {
    std::vector<SortDesc*> rows(n * width, nullptr);
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < in.records[from + k].descs.size(); ++j)
            rows[k * width + j] = descs[in.records[from + k].descs[j]];
    return rows;
}

std::vector<Huge> batch_old_indexes(const Input& in, size_t from, size_t n) {
    std::vector<Huge> out;
    for (size_t k = from; k < from + n; ++k)
        out.push_back(in.records[k].oldIndex);
    return out;
}

// What the sorter holds before finish_build, in terms of the one-by-one calls.
struct LinkState {
    Large refs, records, unsorted;
    long current;
    std::vector<Large> freqs;
    std::vector<VInt> descRefs, recRefs, owners;
    std::vector<std::pair<Large, Huge>> recs;
    bool operator==(const LinkState&) const = default;
};

LinkState link_state(const SortHead& h, size_t num_descs) {
    LinkState s{h.numRrefs, h.numRecords, h.nextUnsorted, h.current_record() ? h.current_record() - h.recArray : -1,
                {}, {}, {}, {}, {}};
    for (size_t i = 0; i < num_descs; ++i) {
        const SortDesc& d = h.descArray[i];
        s.freqs.push_back(d.descFreq);
        s.descRefs.insert(s.descRefs.end(), h.descRef + d.refOffset, h.descRef + d.refOffset + d.descFreq);
    }
    for (Large k = 0; k < h.numRrefs; ++k) {
        s.recRefs.push_back(h.recRef[k]);
        s.owners.push_back(h.get_record(k) - h.recArray);
    }
    for (Large i = 0; i < h.maxRecords; ++i)
        if (i < h.numRecords || i >= h.nextUnsorted)
            s.recs.emplace_back(h.recArray[i].refOffset, h.recArray[i].oldIndex);
    return s;
}

TEST(SortHead, RecordsLinkedSideBySideLeaveTheStateOfOneByOne) {
    struct Shape {
        int records, descs, maxLinks;
    } shapes[] = {
        {30000, 300, 6},   // repeats and records without link
        {20000, 5000, 3},
        {12000, 40, 9},    // few descriptors, many repeats in a record
    };
    std::mt19937 rng(20261217);
    for (const Shape& shape : shapes)
        for (int workers : {2, 3, 8}) {
            Input in = random_input(&rng, shape.records, shape.descs, shape.maxLinks, 2);
            // The last record of the input gets no link.
            in.records.back().descs.clear();
            declare_exact(&in, shape.descs);
            const size_t width = static_cast<size_t>(shape.maxLinks);
            SortHead one(static_cast<Large>(in.records.size()), nullptr, 50);
            SortHead side(static_cast<Large>(in.records.size()), nullptr, 50);
            std::vector<SortDesc*> one_descs, side_descs;
            declare(&one, in, &one_descs);
            declare(&side, in, &side_descs);
            int taken = 0;
            for (size_t from = 0; from < in.records.size();) {
                size_t n = std::min(in.records.size() - from, std::uniform_int_distribution<size_t>(1, 9000)(rng));
                for (size_t k = from; k < from + n; ++k)
                    link_one(&one, in.records[k], one_descs);
                std::vector<SortDesc*> rows = batch_rows(in, from, n, width, side_descs);
                std::vector<Huge> olds = batch_old_indexes(in, from, n);
                if (side.add_records(olds.data(), rows.data(), n, static_cast<int>(width), workers) == 1) {
                    ++taken;
                } else {
                    EXPECT_LT(n, 4096u);
                    for (size_t k = from; k < from + n; ++k)
                        link_one(&side, in.records[k], side_descs);
                }
                from += n;
                ASSERT_EQ(link_state(side, side_descs.size()), link_state(one, one_descs.size()))
                    << shape.records << " records, " << workers << " workers, after " << from;
            }
            EXPECT_GT(taken, 0);
            ASSERT_EQ(one.finish_build(), 0);
            ASSERT_EQ(side.finish_build(), 0);
            ASSERT_EQ(one.sort(nullptr), 0);
            ASSERT_EQ(side.sort(nullptr, workers), 0);
            EXPECT_EQ(read_order(side), read_order(one));
        }
}

TEST(SortHead, BatchThatOneByOneWouldRefuseIsLeftUntouched) {
    ScopedCollect quiet;
    std::mt19937 rng(5);
    Input in = random_input(&rng, 10000, 50, 4, 0);
    in.records[7000].descs = {3, 3, 3};
    declare_exact(&in, 50);
    for (int fault = 0; fault < 3; ++fault) {
        Input bad = in;
        if (fault == 0) {
            --bad.declared[3];  // one link more than descriptor 3 reserved
            ++bad.declared[4];
        }
        SortHead head(static_cast<Large>(fault == 2 ? 9000 : 10000), nullptr, 50);
        std::vector<SortDesc*> descs;
        // Room for 9,000 records only: the sorter is declared for that many.
        Input declared = bad;
        if (fault == 2)
            declared.records.resize(9000);
        declare(&head, declared, &descs);
        SortDesc foreign;
        std::vector<SortDesc*> rows = batch_rows(bad, 0, 10000, 4, descs);
        if (fault == 1)
            rows[4 * 8000] = &foreign;
        std::vector<Huge> olds = batch_old_indexes(bad, 0, 10000);
        LinkState before = link_state(head, descs.size());
        // Descriptor 3 over its reserve, a foreign descriptor, more records than room.
        EXPECT_EQ(head.add_records(olds.data(), rows.data(), 10000, 4, 4), 0) << fault;
        EXPECT_EQ(link_state(head, descs.size()), before) << fault;
        // The table left for the next batch is clean: a batch that fits is taken.
        if (fault == 0) {
            EXPECT_EQ(head.add_records(olds.data(), rows.data(), 6000, 4, 4), 1);
            EXPECT_EQ(head.numRecords + (head.maxRecords - head.nextUnsorted), 6000);
        }
    }
}

TEST(SortHead, SortMatchesPlainModel) {
    struct Shape {
        int records, descs, maxLinks, maxAdd;
    } shapes[] = {
        {300, 30, 4, 0},   // many ties
        {300, 30, 6, 3},
        {500, 60, 8, 10},
        {200, 8, 5, 1},    // few descriptors: deep nesting
        {40, 4, 3, 0},
    };
    std::mt19937 rng(20261214);
    for (const Shape& s : shapes)
        for (int round = 0; round < 40; ++round) {
            Input in = random_input(&rng, s.records, s.descs, s.maxLinks, s.maxAdd);
            in.prioWeight = round % 3 == 0 ? 0 : 50;
            ASSERT_EQ(sorted_order(in), Model().run(in)) << s.records << " " << s.descs << " round " << round;
        }
}

TEST(SortHead, WorkersSortTopGroupsLikeOneWorker) {
    struct Shape {
        int records, descs, maxLinks, maxAdd;
    } shapes[] = {
        {300, 30, 4, 0},  // many ties
        {500, 60, 8, 10},
        {200, 8, 5, 1},   // few descriptors: deep nesting
        {2000, 40, 5, 2},
    };
    std::mt19937 rng(20261216);
    for (const Shape& s : shapes)
        for (int round = 0; round < 12; ++round) {
            Input in = random_input(&rng, s.records, s.descs, s.maxLinks, s.maxAdd);
            in.prioWeight = round % 3 == 0 ? 0 : 50;
            std::vector<Huge> want = Model().run(in);
            // Large top-level groups formed by all workers together: none
            // (the sorter's own bound), every group, all but the small ones.
            for (Large large : {0u, 2u, 20u, 150u})
                for (int workers : {2, 3, 4, 8})
                    ASSERT_EQ(sorted_order(in, workers, large), want)
                        << s.records << " " << s.descs << " round " << round << " workers " << workers
                        << " large " << large;
        }
}

TEST(SortHead, WorkersReportTheProgressOfOneWorker) {
    std::mt19937 rng(12);
    Input in = random_input(&rng, 120000, 300, 6, 3);
    bool was = ZodReporter::is_progress();
    ZodReporter::set_progress(1);
    std::vector<std::string> one;
    // The last two form their large top-level groups together.
    const struct {
        int workers;
        Large largeTopGroup;
    } runs[] = {{1, 0}, {2, 1u << 30}, {4, 1u << 30}, {2, 500}, {4, 500}};
    for (const auto& run : runs) {
        CollectReporter out;
        SortHead head(static_cast<Large>(in.records.size()), nullptr, 50);
        if (run.largeTopGroup > 0)
            head.largeTopGroup = run.largeTopGroup;
        fill(&head, in);
        ASSERT_EQ(head.sort(&out, run.workers), 0);
        EXPECT_EQ(head.processedRefs, head.numRrefs);
        if (run.workers == 1)
            one = out.texts;
        else
            EXPECT_EQ(out.texts, one) << run.workers << " workers, large groups from " << run.largeTopGroup;
    }
    ZodReporter::set_progress(was);
    EXPECT_GT(one.size(), 3u);
}

TEST(SortHead, DeeplyNestedGroupsSortLikeTheModel) {
    // Record i carries descriptors 0..i: each group holds the next one.
    const int n = 150;
    Input in;
    for (int i = 0; i < n; ++i) {
        InRecord r{i, {}};
        for (int d = i; d >= 0; --d)
            r.descs.push_back(d);
        in.records.push_back(r);
    }
    declare_exact(&in, n);
    std::vector<Huge> got = sorted_order(in);
    EXPECT_EQ(got, Model().run(in));
    EXPECT_EQ(sorted_order(in, 4), got);
}

TEST(SortHead, KeepsEveryRecordOfALargeInput) {
    const int n = 100000;
    std::mt19937 rng(7);
    Input in = random_input(&rng, n, 2000, 5, 5);
    std::vector<Huge> got = sorted_order(in);
    ASSERT_EQ(sorted_order(in, 4), got);
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    std::sort(got.begin(), got.end());
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(got[i], static_cast<Huge>(i) * 37 + 5);
}

// Refuses every line, as a reporter whose sink has gone away.
class RefusingReporter : public ZodReporter {
public:
    RefusingReporter() : ZodReporter(0) {}
    int report_func(const char*) override { return -1; }
    int event_func(const char*, const char*) override { return -1; }
};

// Turns progress lines on for one scope.
class ScopedProgress {
public:
    ScopedProgress() : was(ZodReporter::is_progress()) { ZodReporter::set_progress(1); }
    ~ScopedProgress() { ZodReporter::set_progress(was); }

private:
    int was;
};

TEST(SortHead, ReportsProgressPerHundredThousandLinks) {
    std::mt19937 rng(11);
    Input in = random_input(&rng, 100000, 500, 5, 0);
    ScopedProgress on;
    {
        CollectReporter out;
        SortHead head(100000, nullptr, 50);
        fill(&head, in);
        ASSERT_GT(head.numRrefs, 200000u);
        ASSERT_EQ(head.sort(&out), 0);
        EXPECT_TRUE(out.has("Building initial descriptor heap\n"));
        EXPECT_TRUE(out.has("PROGRESS\t~\t" + std::to_string(head.numRrefs / 1000) + "\t"));
        EXPECT_TRUE(out.has("PROGRESS\t=\t100\t"));
        EXPECT_TRUE(out.has("PROGRESS\t=\t200\t"));
    }
    ScopedCollect quiet;
    RefusingReporter refusing;
    SortHead head(100000, nullptr, 50);
    fill(&head, in);
    EXPECT_EQ(head.sort(&refusing), -1);
    EXPECT_TRUE(quiet.collect.has("sub_sort(&heap,numRecords,0,rep_l)"));
}

}  // namespace
