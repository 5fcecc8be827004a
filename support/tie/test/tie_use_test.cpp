// The read and change marks of running commands (tie_use.h) and the one-step
// registry operations they rely on: a look-up that pins, and a delete's
// check together with its erase. The marks are checked against a plain
// model of readers and writers; the threaded tests drive each race in a
// bounded loop over values that carry a generation number, so a torn or
// freed value shows.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/tie/test/tie_test_support.h"
#include "support/tie/tie.h"
#include "support/tie/tie_use.h"

namespace {

using Kind = TieUseKind;

// What a set of marks should get, by the plain rule: readers share, a
// change needs the object alone, and a set is granted whole or not at all.
bool model_grants(const std::map<const void*, std::pair<int, bool>>& held, const std::vector<TieUseItem>& items) {
    std::map<const void*, Kind> wanted;
    for (const TieUseItem& i : items)
        if (i.object && (wanted.count(i.object) == 0 || i.kind == Kind::CHANGE))
            wanted[i.object] = i.kind;
    for (auto [object, kind] : wanted) {
        auto it = held.find(object);
        if (it == held.end())
            continue;
        if (it->second.second || (kind == Kind::CHANGE && it->second.first > 0))
            return false;
    }
    return true;
}

TEST(TieUse, MarksFollowTheReaderWriterRule) {
    int a = 0, b = 0;
    struct Case {
        const char* name;
        std::vector<std::vector<TieUseItem>> held;  // taken first, in order
        std::vector<TieUseItem> asked;
    };
    const Case cases[] = {
        {"read beside read", {{{&a, Kind::READ}}}, {{&a, Kind::READ}}},
        {"change beside read", {{{&a, Kind::READ}}}, {{&a, Kind::CHANGE}}},
        {"read beside change", {{{&a, Kind::CHANGE}}}, {{&a, Kind::READ}}},
        {"change beside change", {{{&a, Kind::CHANGE}}}, {{&a, Kind::CHANGE}}},
        {"other object", {{{&a, Kind::CHANGE}}}, {{&b, Kind::CHANGE}}},
        {"all or none", {{{&b, Kind::READ}}}, {{&a, Kind::CHANGE}, {&b, Kind::CHANGE}}},
        {"same object twice", {}, {{&a, Kind::READ}, {&a, Kind::CHANGE}}},
        {"twice beside a reader", {{{&a, Kind::READ}}}, {{&a, Kind::READ}, {&a, Kind::CHANGE}}},
        {"null skipped", {{{&a, Kind::CHANGE}}}, {{nullptr, Kind::CHANGE}, {&b, Kind::READ}}},
        {"two readers, a change", {{{&a, Kind::READ}}, {{&a, Kind::READ}}}, {{&a, Kind::CHANGE}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<TieUse>> held;
        std::map<const void*, std::pair<int, bool>> model;
        for (const auto& items : c.held) {
            held.push_back(std::make_unique<TieUse>(items.data(), static_cast<int>(items.size())));
            ASSERT_TRUE(held.back()->granted());
            for (const TieUseItem& i : items) {
                if (i.kind == Kind::CHANGE)
                    model[i.object].second = true;
                else
                    ++model[i.object].first;
            }
        }
        bool expected = model_grants(model, c.asked);
        {
            TieUse asked(c.asked.data(), static_cast<int>(c.asked.size()));
            EXPECT_EQ(asked.granted(), expected);
        }
        // A refused set leaves nothing behind; a granted one releases all.
        held.clear();
        TieUse after(c.asked.data(), static_cast<int>(c.asked.size()));
        EXPECT_TRUE(after.granted());
        TieUse all({{&a, Kind::CHANGE}, {&b, Kind::CHANGE}});
        EXPECT_FALSE(all.granted());
    }
    TieUse free_again({{&a, Kind::CHANGE}, {&b, Kind::CHANGE}});
    EXPECT_TRUE(free_again.granted());
}

TEST(TieRegistry, LookUpPinsOnlyWhatItHandsOut) {
    int object = 0, other = 0;
    const char* types[2] = {"P4This", "P4That"};
    tie_declare("P4That", &object);
    const char* recorded = nullptr;
    EXPECT_EQ(tie_lookup_pin(reinterpret_cast<long>(&object), types, 2, &recorded), 1);
    EXPECT_STREQ(recorded, "P4That");
    EXPECT_TRUE(tie_in_use(&object));
    tie_unpin(&object);
    EXPECT_EQ(tie_lookup_pin(reinterpret_cast<long>(&object), types, 1, &recorded), -1);
    EXPECT_STREQ(recorded, "P4That");
    EXPECT_EQ(tie_lookup_pin(reinterpret_cast<long>(&other), types, 2, &recorded), -1);
    EXPECT_EQ(recorded, nullptr);
    EXPECT_FALSE(tie_in_use(&object));
    EXPECT_FALSE(tie_in_use(&other));
    tie_erase(&object);
}

TEST(TieRegistry, EraseUnusedChecksAndErasesInOneStep) {
    int owner = 0, part = 0, loose = 0;
    tie_declare("P5Owner", &owner);
    tie_declare("P4Part", &part, &owner);
    // A pinned part keeps its owner; the caller's own pins do not count.
    tie_pin(&part);
    EXPECT_FALSE(tie_erase_unused(&owner));
    const void* own[1] = {&part};
    EXPECT_TRUE(tie_in_use_except(&owner, own, 0));
    EXPECT_FALSE(tie_in_use_except(&owner, own, 1));
    EXPECT_STREQ(tie_type(reinterpret_cast<long>(&owner)), "P5Owner");
    EXPECT_TRUE(tie_erase_unused(&owner, own, 1));
    tie_unpin(&part);
    EXPECT_EQ(tie_type(reinterpret_cast<long>(&owner)), nullptr);
    EXPECT_EQ(tie_type(reinterpret_cast<long>(&part)), nullptr);
    // Not recorded (another delete was first): nothing to let go.
    EXPECT_FALSE(tie_erase_unused(&owner));
    EXPECT_FALSE(tie_erase_unused(&loose));
    // Two pins by one caller, counted as two.
    tie_declare("P5Loose", &loose);
    tie_pin(&loose);
    tie_pin(&loose);
    const void* mine[2] = {&loose, &loose};
    EXPECT_FALSE(tie_erase_unused(&loose, mine, 1));
    EXPECT_TRUE(tie_erase_unused(&loose, mine, 2));
    tie_unpin(&loose);
    tie_unpin(&loose);
}

// An object handed out again and again: its generation tells a reader which
// one it holds; a freed one is poisoned first, so a reader of freed memory
// (without a sanitizer) sees it.
struct Generation {
    long first;
    long second;
};

TEST(TieRegistry, LookUpAndDeleteFromTwoThreads) {
    const char* type = "P10Generation";
    std::atomic<Generation*> current{nullptr};
    std::atomic<bool> done{false};
    std::atomic<int> pinned{0}, refused{0};
    std::thread deleter([&] {
        for (long gen = 1; gen <= 3000; ++gen) {
            auto* g = new Generation{gen, gen};
            tie_declare(type, g);
            current.store(g);
            // Retries until no lookup holds it: the other thread's pins are
            // short, and a pin taken after the erase cannot exist.
            while (!tie_erase_unused(g)) {
                refused.fetch_add(1);
                std::this_thread::yield();
            }
            current.store(nullptr);
            g->first = -1;
            g->second = -2;
            delete g;
        }
        done.store(true);
    });
    std::thread user([&] {
        while (!done.load()) {
            Generation* g = current.load();
            if (g == nullptr)
                continue;
            const char* recorded = nullptr;
            if (tie_lookup_pin(reinterpret_cast<long>(g), &type, 1, &recorded) < 0)
                continue;  // deleted meanwhile: refused, never read
            pinned.fetch_add(1);
            EXPECT_GT(g->first, 0);
            EXPECT_EQ(g->first, g->second);
            tie_unpin(g);
        }
    });
    deleter.join();
    user.join();
    EXPECT_EQ(tie_structures_walk([type](long, const char* t) { return t == type ? 1 : 0; }), 0);
    // Both sides met at least once; the counts vary with the scheduling.
    RecordProperty("pinned", pinned.load());
    RecordProperty("refused", refused.load());
}

// A writer that changes a pair under a change mark and readers that read it
// under read marks: a reader granted its mark never sees half a change.
TEST(TieUse, ReadersNeverSeeHalfAChange) {
    struct Pair {
        long a = 0;
        long b = 0;
    } pair;
    std::atomic<int> writes{0}, reads{0};
    std::atomic<bool> written{false};
    // Bounded: the writer stops after 500 changes, the readers after 50
    // reads each once it stopped; the readers yield between their marks,
    // so the writer gets its turns.
    auto writer = [&] {
        for (long i = 1; i <= 1000000 && writes.load() < 500; ++i) {
            TieUse use({{&pair, Kind::CHANGE}});
            if (!use.granted()) {
                std::this_thread::yield();
                continue;
            }
            pair.a = i;
            std::this_thread::yield();
            pair.b = i;
            writes.fetch_add(1);
        }
        written.store(true);
    };
    auto reader = [&] {
        int mine = 0;
        for (long i = 0; i < 1000000 && (!written.load() || mine < 50); ++i) {
            {
                TieUse use({{&pair, Kind::READ}});
                if (use.granted()) {
                    EXPECT_EQ(pair.a, pair.b);
                    ++mine;
                }
            }
            std::this_thread::yield();
        }
        reads.fetch_add(mine);
    };
    std::thread w(writer), r1(reader), r2(reader);
    w.join();
    r1.join();
    r2.join();
    EXPECT_GT(writes.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

// The commands of two threads' interpreters on one handle: every handle
// argument is pinned in the step that looks it up, so a delete of another
// thread either finds it in use or was first and the command is refused.
class TieUseCommandTest : public tie_test::Interp {};

TEST_F(TieUseCommandTest, DeleteCommandsNeverFreeWhatAnotherThreadLookedUp) {
    for (int round = 0; round < 40; ++round) {
        std::string handle = result("ZodReporter -handler list");
        std::atomic<bool> stop{false};
        std::string codes;
        std::thread other([&] {
            Tcl_Interp* mine = Tcl_CreateInterp();
            ASSERT_EQ(Zdcppt_Init(mine), TCL_OK);
            for (int i = 0; i < 2000 && !stop.load(); ++i) {
                int rc = Tcl_EvalEx(mine, ("ZodReporter::ident " + handle).c_str(), -1, TCL_EVAL_GLOBAL);
                if (rc != TCL_OK) {
                    codes = Tcl_GetVar(mine, "errorCode", TCL_GLOBAL_ONLY);
                    break;
                }
            }
            int n = 0;
            TieModule* const* modules = devoz_modules(&n);
            for (int k = 0; k < n; ++k)
                modules[k]->cancel(mine);
            Tcl_DeleteInterp(mine);
            Tcl_FinalizeThread();  // Tcl's per-thread data
        });
        std::string code;
        for (int tries = 0; tries < 100000; ++tries) {
            if (eval("~ZodReporter " + handle) == TCL_OK)
                break;
            code = result("set ::errorCode");
            ASSERT_EQ(code, "TIE ~ZodReporter IN_USE");
        }
        stop.store(true);
        other.join();
        EXPECT_EQ(tie_type(std::stol(handle)), nullptr);
        if (!codes.empty()) {
            EXPECT_EQ(codes, "TIE ZodReporter::ident BAD_HANDLE P11ZodReporter");
        }
    }
}

}  // namespace
