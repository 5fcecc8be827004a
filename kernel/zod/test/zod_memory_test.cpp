// Tests of the process memory figures and of memory point graphs.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "kernel/zod/zod_memory.h"
#include "kernel/zod/zod_mem_point.h"

TEST(ZodMemory, FiguresArePlausible) {
    long total = -1, resident = -1, shared = -1;
    ASSERT_EQ(zod_mem_info(&total, &resident, &shared), 0);
    EXPECT_GT(total, 0);
    EXPECT_GT(resident, 0);
    EXPECT_GE(shared, 0);
    EXPECT_GE(total, resident);
    EXPECT_EQ(total % 4096, 0);
    EXPECT_EQ(zod_mem_info(nullptr, nullptr, nullptr), 0);
    long only = 0;
    EXPECT_EQ(zod_mem_info(nullptr, &only, nullptr), 0);
    EXPECT_GT(only, 0);
    EXPECT_EQ(zod_max_working_set(), -1);
}

TEST(ZodMemPoint, ConstructionAndComments) {
    char text[] = "borrowed";
    ZodMemPoint* a = new ZodMemPoint(10, 1, 2, text, ZodMemPoint::DOWN, 0);
    EXPECT_EQ(a->get_comment(), text);
    ZodMemPoint* b = new ZodMemPoint(20, 3, 4, text, ZodMemPoint::MESSAGE, 1, a);
    EXPECT_NE(b->get_comment(), text);
    EXPECT_STREQ(b->get_comment(), "borrowed");
    EXPECT_EQ(b->get_pos(), 20);
    EXPECT_EQ(b->get_aux1(), 3);
    EXPECT_EQ(b->get_aux2(), 4);
    EXPECT_EQ(b->get_type(), 2);
    EXPECT_EQ(b->get_num_out(), 1);
    EXPECT_EQ(b->get_next(0), a);
    EXPECT_EQ(b->get_next(1), nullptr);
    EXPECT_EQ(b->get_next(-1), nullptr);
    EXPECT_EQ(b->get_next(ZodMemPoint::MAX_NEXT), nullptr);
    EXPECT_EQ(a->get_num_in(), 1);
    EXPECT_EQ(b->get_num_in(), 0);
    EXPECT_EQ(b->travMarker, 0);
    ZodMemPoint::remove(b);
}

TEST(ZodMemPoint, ChainIsFreedFromTheNewest) {
    ZodMemPoint* p1 = new ZodMemPoint(1, 0, 0, "one", ZodMemPoint::TITLE, 1);
    ZodMemPoint* p2 = new ZodMemPoint(2, 0, 0, "two", ZodMemPoint::TITLE, 1, p1);
    ZodMemPoint* p3 = new ZodMemPoint(3, 0, 0, "three", ZodMemPoint::TITLE, 1, p2);
    EXPECT_EQ(p1->get_num_in(), 1);
    EXPECT_EQ(p2->get_num_in(), 1);
    EXPECT_EQ(p3->get_num_in(), 0);
    ZodMemPoint::remove(p3);  // the leak check of the sanitizer build sees the rest
}

TEST(ZodMemPoint, SharedPointSurvivesOneRemove) {
    ZodMemPoint* shared = new ZodMemPoint(1, 0, 0, "shared", ZodMemPoint::TITLE, 1);
    ZodMemPoint* a = new ZodMemPoint(2, 0, 0, "a", ZodMemPoint::TITLE, 0, shared);
    ZodMemPoint* b = new ZodMemPoint(3, 0, 0, "b", ZodMemPoint::TITLE, 0, shared);
    EXPECT_EQ(shared->get_num_in(), 2);
    ZodMemPoint::remove(a);
    EXPECT_EQ(shared->get_num_in(), 1);
    EXPECT_STREQ(shared->get_comment(), "shared");
    ZodMemPoint::remove(b);
}

TEST(ZodMemPoint, SeveralSuccessors) {
    ZodMemPoint* x = new ZodMemPoint(1, 0, 0, "x", 0, 0);
    ZodMemPoint* y = new ZodMemPoint(2, 0, 0, "y", 0, 0);
    ZodMemPoint* z = new ZodMemPoint(3, 0, 0, "z", 0, 0);
    ZodMemPoint* arr[] = {x, y, nullptr, z};
    ZodMemPoint* join = new ZodMemPoint(4, 0, 0, "join", 0, 0, arr, 4);
    EXPECT_EQ(join->get_num_out(), 2);  // stops at the first null
    EXPECT_EQ(x->get_num_in(), 1);
    EXPECT_EQ(z->get_num_in(), 0);
    ZodMemPoint::remove(join);
    ZodMemPoint::remove(z);
}

TEST(ZodMemPoint, ScaleOnceAcrossSharedPaths) {
    // Diamond: top -> left, right -> bottom.
    ZodMemPoint* bottom = new ZodMemPoint(100, 0, 0, "bottom", 0, 0);
    ZodMemPoint* left = new ZodMemPoint(50, 0, 0, "left", 0, 0, bottom);
    ZodMemPoint* right = new ZodMemPoint(-7, 0, 0, "right", 0, 0, bottom);
    ZodMemPoint* pair[] = {left, right};
    ZodMemPoint* top = new ZodMemPoint(9, 0, 0, "top", 0, 0, pair, 2);
    ZodMemPoint::reset_marker(top, 7);
    for (ZodMemPoint* p : {top, left, right, bottom})
        EXPECT_EQ(p->travMarker, 7);
    ZodMemPoint::scale(top, 0.5, 7);
    EXPECT_EQ(top->get_pos(), 4);
    EXPECT_EQ(left->get_pos(), 25);
    EXPECT_EQ(right->get_pos(), -3);  // truncated toward zero
    EXPECT_EQ(bottom->get_pos(), 50);
    for (ZodMemPoint* p : {top, left, right, bottom})
        EXPECT_EQ(p->travMarker, 8);
    // A second scale with the old marker enters nothing.
    ZodMemPoint::scale(top, 0.5, 7);
    EXPECT_EQ(bottom->get_pos(), 50);
    ZodMemPoint::remove(top);
}

TEST(ZodMemPoint, TurnReversesChain) {
    ZodMemPoint* head = nullptr;
    std::vector<ZodMemPoint*> made;
    for (int i = 0; i < 5; ++i) {
        head = new ZodMemPoint(i, 0, 0, "p", 0, 0, head);
        made.push_back(head);
    }
    ZodMemPoint* first = ZodMemPoint::turn(head);
    EXPECT_EQ(first, made[0]);
    int expect = 0;
    for (ZodMemPoint* p = first; p; p = p->get_next(0))
        EXPECT_EQ(p->get_pos(), expect++);
    EXPECT_EQ(expect, 5);
    EXPECT_EQ(ZodMemPoint::turn(nullptr), nullptr);
    for (ZodMemPoint* p : made)
        delete p;
}

TEST(ZodMemPoint, TurnPathCopiesOnePathReversed) {
    // a <- b <- c (c newest); c also lists a side point as second successor.
    ZodMemPoint* a = new ZodMemPoint(1, 11, 0, "a", ZodMemPoint::DOWN, 1);
    ZodMemPoint* b = new ZodMemPoint(2, 22, 0, "b", 0, 0, a);
    ZodMemPoint* side = new ZodMemPoint(99, 0, 0, "side", 0, 0);
    ZodMemPoint* succ[] = {b, side};
    ZodMemPoint* c = new ZodMemPoint(3, 33, 0, "c", ZodMemPoint::UP, 0, succ, 2);
    c->travMarker = 4;

    EXPECT_EQ(ZodMemPoint::turn_path(nullptr, 0), nullptr);
    // Index 5 does not fit: the first successor is followed.
    ZodMemPoint* copy = ZodMemPoint::turn_path(c, 5);
    std::vector<Huge> pos;
    for (ZodMemPoint* p = copy; p; p = p->get_next(0))
        pos.push_back(p->get_pos());
    EXPECT_EQ(pos, (std::vector<Huge>{1, 2, 3}));  // the oldest point comes first
    EXPECT_EQ(copy->get_type(), ZodMemPoint::DOWN);
    EXPECT_EQ(copy->get_aux1(), 11);
    EXPECT_EQ(copy->get_num_in(), 0);
    EXPECT_EQ(copy->get_num_out(), 1);
    EXPECT_EQ(copy->get_next(0)->get_num_in(), 1);
    EXPECT_STREQ(copy->get_comment(), "a");
    EXPECT_NE(copy->get_comment(), a->get_comment());  // a volatile comment is copied again
    ZodMemPoint* last = copy->get_next(0)->get_next(0);
    EXPECT_EQ(last->get_num_out(), 0);
    EXPECT_EQ(last->get_type(), ZodMemPoint::UP);
    EXPECT_EQ(last->travMarker, 4);
    EXPECT_EQ(last->get_comment(), c->get_comment());  // a borrowed one stays borrowed

    ZodMemPoint* via_side = ZodMemPoint::turn_path(c, 1);
    EXPECT_EQ(via_side->get_pos(), 99);
    EXPECT_EQ(via_side->get_next(0)->get_pos(), 3);
    EXPECT_EQ(via_side->get_next(0)->get_next(0), nullptr);

    ZodMemPoint::remove(copy);
    ZodMemPoint::remove(via_side);
    ZodMemPoint::remove(c);
}

TEST(ZodMemPoint, LongChainsNeedNoDeepRecursion) {
    ZodMemPoint* head = nullptr;
    for (int i = 0; i < 10000; ++i)
        head = new ZodMemPoint(i, 0, 0, nullptr, 0, 0, head);
    ZodMemPoint::reset_marker(head, 3);
    ZodMemPoint::scale(head, 2.0, 3);
    EXPECT_EQ(head->get_pos(), 2 * 9999);
    ZodMemPoint::remove(head);
}

TEST(ZodMemPoint, ThreadsLinkToOneSharedPoint) {
    ZodMemPoint* shared = new ZodMemPoint(0, 0, 0, "shared", 0, 0);
    const int threads = 4, per_thread = 500;
    std::vector<std::vector<ZodMemPoint*>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                made[t].push_back(new ZodMemPoint(i, 0, 0, nullptr, 0, 0, shared));
        });
    }
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(shared->get_num_in(), threads * per_thread);
    for (auto& list : made)
        for (ZodMemPoint* p : list)
            ZodMemPoint::remove(p);
}
