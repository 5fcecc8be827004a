#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Every test uses names of its own ("ZT<n>_..."): the switches are
// process-wide and shared with every other suite of this executable.

int announce_site(const char* flag, int* var) {
    return ZodTracer::announce(flag, var, "trace_test.cpp", 1);
}

// Site integers that outlive their registration: every test withdraws what
// it registered, so that no later setting writes into a dead frame.
class Sites {
public:
    ~Sites() {
        for (auto& s : sites)
            ZodTracer::withdraw(s.first.c_str(), s.second.get());
    }
    int* add(const char* flag, int line = 1, const char* file = "trace_test.cpp") {
        sites.emplace_back(flag, std::make_unique<int>(0));
        int* var = sites.back().second.get();
        ZodTracer::announce(flag, var, file, line);
        return var;
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<int>>> sites;
};

// A death test re-runs only itself in a fresh process, where no other
// suite's site integers are registered.
void fresh_child_process() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

TEST(ZodTracer, SiteHoldsSumOfItsNames) {
    ZodTracer::set("ZT1_A", 2);
    ZodTracer::set("ZT1_B", 3);
    Sites sites;
    int x = 0;
    EXPECT_EQ(announce_site("ZT1_A|ZT1_B", &x), 5);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(ZodTracer::withdraw("ZT1_A|ZT1_B", &x), 1);
    int* y = sites.add("ZT1_A|ZT1_B");
    EXPECT_EQ(*y, 5);
    ZodTracer::set("ZT1_B", 0);
    EXPECT_EQ(*y, 2);
    ZodTracer::set("ZT1_A ZT1_B", 4);   // both names at once
    EXPECT_EQ(*y, 8);
    ZodTracer::set("ZT1_A;ZT1_B", 0);
    EXPECT_EQ(*y, 0);
}

TEST(ZodTracer, SeparatorsDoNotChangeTheExpression) {
    ZodTracer spaced("ZT2_A ZT2_B");
    ZodTracer semi(";ZT2_A;;ZT2_B;");
    ZodTracer piped("|ZT2_A | ZT2_B|");
    ZodTracer reversed("ZT2_B|ZT2_A");
    ZodTracer single("ZT2_A");
    EXPECT_EQ(spaced.numFlags, 2);
    EXPECT_EQ(ZodTracer::compare(&spaced, &semi), 0);
    EXPECT_EQ(ZodTracer::compare(&spaced, &piped), 0);
    EXPECT_NE(ZodTracer::compare(&spaced, &reversed), 0);
    EXPECT_LT(ZodTracer::compare(&single, &spaced), 0);   // fewer names sort first
    EXPECT_GT(ZodTracer::compare(&spaced, &single), 0);
    EXPECT_EQ(ZodTracer::compare(&reversed, &spaced) > 0, ZodTracer::compare(&spaced, &reversed) < 0);
}

TEST(ZodTracer, ForAllAnnouncesListsEachExpressionOnceWithItsNewestSite) {
    Sites sites;
    int* a = sites.add("ZT3_A ZT3_B", 100);
    int* b = sites.add("ZT3_A;ZT3_B", 200);
    int* c = sites.add("ZT3_B|ZT3_A", 300);
    sites.add("ZT3_C", 0);   // line 0, as the timers register: never listed
    std::map<int, int> seen;   // line -> times listed
    TraceFunction collect = [&seen](const char* file, int line) {
        if (std::string(file) == "trace_test.cpp")
            seen[line]++;
        return 1;
    };
    EXPECT_GE(ZodTracer::for_all_announces(&collect), 2);
    EXPECT_EQ(seen.count(100), 0u);
    EXPECT_EQ(seen[200], 1);
    EXPECT_EQ(seen[300], 1);
    EXPECT_EQ(seen.count(0), 0u);

    // Both sites of the shared expression follow it.
    ZodTracer::set("ZT3_A", 1);
    EXPECT_EQ(*a, 1);
    EXPECT_EQ(*b, 1);
    EXPECT_EQ(*c, 1);
    ZodTracer::set("ZT3_A", 0);
}

TEST(ZodTracer, WalksStopAtTheFirstNegativeResult) {
    ZodTracer::set("ZT4_A", 1);
    int calls = 0;
    TraceFunction stop = [&calls](const char*, int) {
        calls++;
        return -7;
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZodTracer::for_all_flags(&stop), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, 1);

    Sites sites;
    sites.add("ZT4_A", 5);
    calls = 0;
    EXPECT_EQ(ZodTracer::for_all_announces(&stop), -7);
    EXPECT_EQ(calls, 1);

    // Name order, values as set.
    ZodTracer::set("ZT4_B", 9);
    std::vector<std::string> names;
    TraceFunction mine = [&names](const char* name, int value) {
        if (std::string(name).rfind("ZT4_", 0) == 0)
            names.push_back(std::string(name) + "=" + std::to_string(value));
        return 0;
    };
    EXPECT_EQ(ZodTracer::for_all_flags(&mine), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"ZT4_A=1", "ZT4_B=9"}));
}

TEST(ZodTracer, SetOfUnusedNameIsSeenByLaterSites) {
    ZodTracer::set("ZT5_X", 1);
    EXPECT_EQ(ZodTracer::get_flag("ZT5_X"), 1);
    Sites sites;
    EXPECT_EQ(*sites.add("ZT5_X"), 1);
    EXPECT_EQ(ZodTracer::get_flag("ZT5_UNKNOWN"), 0);
}

TEST(ZodTracer, GetFlagDoesNotSplitOrRegister) {
    ZodTracer::set("ZT6_A|ZT6_B", 1);
    EXPECT_EQ(ZodTracer::get_flag("ZT6_A"), 1);
    EXPECT_EQ(ZodTracer::get_flag("ZT6_A|ZT6_B"), 0);
    EXPECT_EQ(ZodTracer::get_flag(nullptr), 0);
    bool listed = false;
    TraceFunction find = [&listed](const char* name, int) {
        listed = listed || std::string(name) == "ZT6_NEVER";
        return 0;
    };
    ZodTracer::get_flag("ZT6_NEVER");
    ZodTracer::for_all_flags(&find);
    EXPECT_FALSE(listed);
}

struct InvalidCase {
    const char* text;
    char bad;
};

TEST(ZodTracer, InvalidCharacterSetsNothing) {
    const InvalidCase cases[] = {
        {"ZT7_A,ZT7_B", ','}, {"ZT7_A(ZT7_B)", '('}, {"ZT7_A ZT7_B*", '*'}, {"ZT7_A'", '\''},
        {"ZT7_A\"", '"'},     {"ZT7_A`", '`'},       {"ZT7_A&ZT7_B%", '&'},
    };
    Sites sites;
    int* refreshed = sites.add("ZT7_SITE");
    for (const InvalidCase& c : cases) {
        *refreshed = -5;
        testing::internal::CaptureStdout();
        EXPECT_EQ(ZodTracer::set(c.text, 1), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string("'") + c.bad + "' was in trace string '" + c.text + "'\n");
        EXPECT_EQ(ZodTracer::get_flag("ZT7_A"), 0) << c.text;
        EXPECT_EQ(*refreshed, 0) << "an invalid text still refreshes every site";
    }
    testing::internal::CaptureStdout();
    int* invalid = sites.add("ZT7_A?");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(*invalid, 0);
}

TEST(ZodTracer, MoreThanTenNamesKeepsTheFirstTen) {
    ZodTracer::set("ZT8_10", 0);
    testing::internal::CaptureStdout();
    ZodTracer tracer("ZT8_1 ZT8_2 ZT8_3 ZT8_4 ZT8_5 ZT8_6 ZT8_7 ZT8_8 ZT8_9 ZT8_10 ZT8_11 ZT8_12");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tracer.numFlags, 10);
    EXPECT_EQ(out, "ignoring remainder: ZT8_12\nignoring remainder: \n");
    EXPECT_EQ(ZodTracer::get_flag("ZT8_10"), 0);
    ZodTracer::set("ZT8_10", 4);
    EXPECT_EQ(tracer.eval(), 4);
    EXPECT_EQ(tracer.curValue, 4);
    ZodTracer::set("ZT8_10", 0);
}

TEST(ZodTracer, LongNamesAreCutNeverOverflow) {
    const size_t lens[] = {254, 255, 256, 300, 10000};
    Sites sites;
    for (size_t len : lens) {
        std::string name = "ZT9_" + std::string(len - 4, 'N') + std::to_string(len);
        std::string kept = name.substr(0, ZodTracer::MAX_NAME_LEN);
        int* x = sites.add(name.c_str());
        ZodTracer::set(name.c_str(), static_cast<int>(len));
        EXPECT_EQ(*x, static_cast<int>(len));
        EXPECT_EQ(ZodTracer::get_flag(kept.c_str()), static_cast<int>(len));
        if (name.size() > ZodTracer::MAX_NAME_LEN) {
            EXPECT_EQ(ZodTracer::get_flag(name.c_str()), 0);
        }
        ZodTracer::set(kept.c_str(), 0);
        EXPECT_EQ(*x, 0);
    }
}

TEST(ZodTracer, WithdrawnSiteIsNoLongerWritten) {
    int* kept = new int(0);
    int* gone = new int(0);
    announce_site("ZT10_A", kept);
    announce_site("ZT10_A", gone);
    EXPECT_EQ(ZodTracer::withdraw("ZT10_A", gone), 1);
    delete gone;   // a set after this must not write into it
    ZodTracer::set("ZT10_A", 3);
    EXPECT_EQ(*kept, 3);
    int never = 0;
    EXPECT_EQ(ZodTracer::withdraw("ZT10_A", &never), 0);
    EXPECT_EQ(ZodTracer::withdraw("ZT10_NEVER_KNOWN", kept), 0);
    EXPECT_EQ(ZodTracer::get_flag("ZT10_NEVER_KNOWN"), 0);
    EXPECT_EQ(ZodTracer::withdraw("ZT10_A", kept), 1);
    delete kept;
    ZodTracer::set("ZT10_A", 0);
}

TEST(ZodTracer, ReportPrintsEveryName) {
    ZodTracer::set("ZT11_A", 4);
    testing::internal::CaptureStdout();
    int printed = ZodTracer::report();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  4  ZT11_A\n"), std::string::npos);
    int lines = 0;
    for (char ch : out)
        lines += ch == '\n';
    EXPECT_EQ(printed, lines);
}

TEST(ZodTracer, TraceHeadLine) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(zod_trace_head("src/x.cpp", 12, "ZT12_FLAG"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "src/x.cpp:12:ZT12_FLAG\n");
}

// Random sets and registrations against a model of the values.
TEST(ZodTracer, SitesFollowAModel) {
    const char* names[] = {"ZT13_A", "ZT13_B", "ZT13_C", "ZT13_D"};
    std::map<std::string, int> model;
    for (const char* n : names) {
        ZodTracer::set(n, 0);
        model[n] = 0;
    }
    struct Site {
        std::vector<std::string> names;
        int* value;
    };
    std::vector<Site> sites;
    std::mt19937 rng(13);
    for (int step = 0; step < 400; step++) {
        if (rng() % 3 == 0 && sites.size() < 60) {
            Site s{{}, new int(0)};
            std::string text;
            int k = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < k; i++) {
                s.names.push_back(names[rng() % 4]);
                text += (i ? (rng() % 2 ? "|" : " ") : "") + s.names.back();
            }
            ZodTracer::announce(text.c_str(), s.value, "model", step + 1);
            sites.push_back(s);
        } else {
            const char* n = names[rng() % 4];
            int v = static_cast<int>(rng() % 7) - 2;
            ZodTracer::set(n, v);
            model[n] = v;
        }
        for (const Site& s : sites) {
            int sum = 0;
            for (const std::string& n : s.names)
                sum += model[n];
            ASSERT_EQ(*s.value, sum) << "step " << step;
        }
    }
    for (Site& s : sites) {
        std::string text;
        for (const std::string& n : s.names)
            text += n + " ";
        EXPECT_EQ(ZodTracer::withdraw(text.c_str(), s.value), 1);
        delete s.value;
    }
    for (const char* n : names)
        ZodTracer::set(n, 0);
}

TEST(ZodTracer, ThreadSafeModeAllowsConcurrentSetAndAnnounce) {
    ZodTracer::make_trace_threadsafe();
    const int threads = 4, rounds = 200;
    std::vector<std::vector<int>> values(threads, std::vector<int>(rounds));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([t, &values] {
            ZodThreadSafe registration;
            std::string own = "ZT14_T" + std::to_string(t);
            for (int r = 0; r < rounds; r++) {
                ZodTracer::announce((own + "|ZT14_SHARED").c_str(), &values[t][r], "thread", r + 1);
                ZodTracer::set(own.c_str(), r);
            }
        });
    }
    for (std::thread& th : pool)
        th.join();
    int shared = ZodTracer::get_flag("ZT14_SHARED");
    for (int t = 0; t < threads; t++) {
        for (int r = 0; r < rounds; r++)
            EXPECT_EQ(values[t][r], rounds - 1 + shared);
        std::string own = "ZT14_T" + std::to_string(t) + "|ZT14_SHARED";
        for (int r = 0; r < rounds; r++)
            ZodTracer::withdraw(own.c_str(), &values[t][r]);
    }
}

// Sites register on their first use, which may come on any thread: in a
// fresh process, where nobody asked for thread safety, threads that announce,
// set and read at once leave every site and name as one thread would.
void child_first_uses_on_several_threads() {
    const int threads = 4, rounds = 200;
    std::vector<std::vector<int>> values(threads, std::vector<int>(rounds));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([t, &values] {
            const std::string own = "ZT17_T" + std::to_string(t);
            for (int r = 0; r < rounds; r++) {
                const std::string name = own + "_" + std::to_string(r);
                ZodTracer::announce((name + "|" + own).c_str(), &values[t][r], "thread", r + 1);
                ZodTracer::set(name.c_str(), 1);
                ZodTracer::get_flag("ZT17_T0_0");
            }
        });
    }
    for (std::thread& th : pool)
        th.join();
    bool ok = true;
    for (int t = 0; t < threads; t++)
        for (int r = 0; r < rounds; r++)
            ok = ok && values[t][r] == 1 &&
                 ZodTracer::get_flag(("ZT17_T" + std::to_string(t) + "_" + std::to_string(r)).c_str()) == 1;
    int listed = 0;
    TraceFunction count = [&listed](const char* file, int) { return listed += std::string(file) == "thread", 0; };
    ZodTracer::for_all_announces(&count);
    std::exit(ok && listed == threads * rounds ? 0 : 1);
}

TEST(ZodTracerDeathTest, FirstUsesOnSeveralThreadsNeedNoThreadSafeMode) {
    fresh_child_process();
    EXPECT_EXIT(child_first_uses_on_several_threads(), testing::ExitedWithCode(0), "");
}

// The tests below change every switch of the process, so they run in a
// child process.

void child_set_all_switches_every_site() {
    int a = 0, b = 0;
    ZodTracer::announce("ZT15_A", &a, "f", 1);
    ZodTracer::announce("ZT15_B|ZT15_A", &b, "f", 2);
    ZodTracer::set_all(2);
    bool ok = a == 2 && b == 4 && ZodTracer::get_flag("ZT15_B") == 2;
    ZodTracer::set_all(0);
    ok = ok && a == 0 && b == 0;
    std::exit(ok ? 0 : 1);
}

TEST(ZodTracerDeathTest, SetAllSwitchesEverySite) {
    fresh_child_process();
    EXPECT_EXIT(child_set_all_switches_every_site(), testing::ExitedWithCode(0), "");
}

void child_remove_all_forgets_names_and_sites() {
    int x = 0;
    ZodTracer::announce("ZT16_A", &x, "f", 1);
    ZodTracer::set("ZT16_A", 5);
    bool ok = x == 5;
    ZodTracer::remove_all();
    ok = ok && ZodTracer::get_flag("ZT16_A") == 0;
    ZodTracer::set("ZT16_A", 7);   // no longer reaches x
    ok = ok && x == 5 && ZodTracer::get_flag("ZT16_A") == 7;
    int listed = 0;
    TraceFunction count = [&listed](const char*, int) { return ++listed, 0; };
    ZodTracer::for_all_announces(&count);
    ok = ok && listed == 0;
    std::exit(ok ? 0 : 1);
}

TEST(ZodTracerDeathTest, RemoveAllForgetsNamesAndSites) {
    fresh_child_process();
    EXPECT_EXIT(child_remove_all_forgets_names_and_sites(), testing::ExitedWithCode(0), "");
}

}  // namespace
