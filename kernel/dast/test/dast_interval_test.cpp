// Record-interval lists: appending, lookups, union, the hierarchy test and
// re-expression, shared border arrays, and the "INTER" section written and
// read back in every load mode, including damaged images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_interval.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"

namespace {

using Borders = std::vector<Large>;

Borders borders_of(const DastInterval& l) {
    return l.numInts ? Borders(l.intList, l.intList + l.numInts) : Borders();
}

void fill(DastInterval* l, const Borders& b) {
    for (Large x : b)
        l->add(x, 1);
}

// f(t) on threads t = 0 .. n - 1 at once.
template <class F>
void on_threads(int n, F f) {
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back(f, t);
    for (std::thread& t : threads)
        t.join();
}

TEST(DastInterval, AddDropsRepeatsUnlessForced) {
    DastInterval l;
    for (Large x : {0u, 1u, 4u, 4u, 9u})
        l.add(x);
    EXPECT_EQ(borders_of(l), (Borders{0, 1, 4, 9}));
    DastInterval forced;
    for (Large x : {0u, 1u, 4u})
        forced.add(x);
    forced.add(4, 1);
    EXPECT_EQ(borders_of(forced), (Borders{0, 1, 4, 4}));
}

TEST(DastInterval, AddGrowsPastFirstBlock) {
    DastInterval l;
    for (Large x = 0; x < 5000; ++x)
        ASSERT_EQ(l.add(x), 0);
    EXPECT_EQ(l.numInts, 5000u);
    EXPECT_GE(l.intSpace, 5000u);
    EXPECT_EQ(l.get_record(4999), 4999u);
}

TEST(DastInterval, LookupsOnRuns) {
    DastInterval l;
    fill(&l, {0, 1, 4, 9});
    EXPECT_EQ(l.get_entry(0), 0u);
    EXPECT_EQ(l.get_entry(3), 1u);
    EXPECT_EQ(l.get_entry(4), 2u);
    EXPECT_EQ(l.get_entry(8), 2u);
    Large from = 0, to = 0;
    ASSERT_TRUE(l.get_range(2, &from, &to));
    EXPECT_EQ(from, 4u);
    EXPECT_EQ(to, 9u);
    EXPECT_FALSE(l.get_range(3, &from, &to));
    EXPECT_EQ(l.get_record(4), 0xFFFFFFFFu);
    EXPECT_EQ(l.get_num_records(), 9u);
    EXPECT_EQ(l.get_num_entries(), 3u);
    EXPECT_EQ(l.get_range_end(5), 9u);
    EXPECT_EQ(l.get_range_end(9), 0xFFFFFFFFu);  // the closing border holds no run
    DastInterval empty;
    EXPECT_EQ(empty.get_entry(3), 0xFFFFFFFFu);
    EXPECT_EQ(empty.get_record(0), 0xFFFFFFFFu);
}

// The last border at or below a record, by a plain search.
Large last_border_at_or_below(const Borders& b, Large record) {
    return Large(std::upper_bound(b.begin(), b.end(), record) - b.begin()) - 1;
}

void expect_runs_as_plain_search(const DastInterval& l, const Borders& b, const char* what) {
    const Large top = b.empty() ? 10 : b.back() + 10;
    for (Large r = 0; r <= top; ++r)
        ASSERT_EQ(l.find_run(r), last_border_at_or_below(b, r)) << what << " record " << r;
    for (Large r : {0xFFFFFFFEu, 0xFFFFFFFFu})
        ASSERT_EQ(l.find_run(r), last_border_at_or_below(b, r)) << what << " record " << r;
}

// Short and long lists (the long ones answer through the guide table), with
// gaps, empty runs, a first border above 0, and borders added after lookups.
TEST(DastInterval, FindRunAsPlainSearch) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const size_t n = round < 10 ? size_t(1 + round * 3) : size_t(200 + rng() % 3000);
        Borders b;
        Large x = round % 3 == 0 ? Large(rng() % 50) : 0;
        for (size_t i = 0; i < n; ++i) {
            b.push_back(x);
            // Mostly short steps, some long gaps, some empty runs.
            const unsigned kind = rng() % 10;
            x += kind == 0 ? 0 : kind == 1 ? 1000 + rng() % 5000 : 1 + rng() % 8;
        }
        DastInterval l;
        fill(&l, b);
        expect_runs_as_plain_search(l, b, "built");
        // Appending drops the guide: lookups see the new borders.
        for (int k = 0; k < 300; ++k) {
            x += 1 + rng() % 40;
            b.push_back(x);
            l.add(x, 1);
        }
        expect_runs_as_plain_search(l, b, "grown");
        DastInterval copy(&l, true);
        expect_runs_as_plain_search(copy, b, "shared");
    }
    DastInterval empty;
    EXPECT_EQ(empty.find_run(3), 0xFFFFFFFFu);
}

// The guide is built by whichever reader needs it first.
TEST(DastInterval, FindRunFromManyThreadsAtOnce) {
    Borders b;
    for (Large x = 0; x < 200000; x += 3)
        b.push_back(x);
    DastInterval l;
    fill(&l, b);
    std::vector<int> wrong(8, 0);
    on_threads(8, [&](int t) {
        for (Large r = Large(t); r < 200010; r += 7)
            wrong[size_t(t)] += l.find_run(r) != last_border_at_or_below(b, r);
    });
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// The longest run as a plain walk over the borders finds it: no runs, equal
// neighbours, the longest first or last; a border added after the first
// answer changes it, and readers on many threads at once agree.
TEST(DastInterval, LongestRunAsPlainWalk) {
    auto plain = [](const Borders& b) {
        Large most = 0;
        for (size_t e = 0; e + 1 < b.size(); ++e)
            most = std::max(most, b[e + 1] - b[e]);
        return most;
    };
    const std::vector<Borders> cases = {{}, {0}, {0, 1}, {0, 1, 1, 1}, {0, 9, 10, 12}, {0, 1, 3, 40}};
    for (const Borders& b : cases) {
        DastInterval l;
        fill(&l, b);
        EXPECT_EQ(l.longest_run(), plain(b)) << b.size() << " borders";
        EXPECT_EQ(l.longest_run(), plain(b)) << "asked again";
    }
    DastInterval grown;
    fill(&grown, {0, 1, 4});
    EXPECT_EQ(grown.longest_run(), 3u);
    grown.add(104);
    EXPECT_EQ(grown.longest_run(), 100u);
    DastInterval copied(&grown, false);
    EXPECT_EQ(copied.longest_run(), 100u);

    Borders b;
    std::mt19937 rng(5);
    for (Large x = 0; x < 300000; x += 1 + rng() % 9)
        b.push_back(x);
    DastInterval l;
    fill(&l, b);
    std::vector<Large> seen(8, 0);
    on_threads(8, [&](int t) { seen[size_t(t)] = l.longest_run(); });
    EXPECT_EQ(seen, std::vector<Large>(8, plain(b)));
}

TEST(DastInterval, UnionOfLists) {
    DastInterval a, b, c;
    fill(&a, {0, 1, 4, 9});
    fill(&b, {0, 1, 6, 9});
    fill(&c, {0, 2, 9});
    const DastInterval* two[] = {&a, &b};
    DastInterval u;
    EXPECT_EQ(u.make(2, two), 5);
    EXPECT_EQ(borders_of(u), (Borders{0, 1, 4, 6, 9}));
    const DastInterval* three[] = {&a, &b, &c};
    EXPECT_EQ(u.make(3, three), 6);
    EXPECT_EQ(borders_of(u), (Borders{0, 1, 2, 4, 6, 9}));
    // One list is shared, not copied.
    const DastInterval* one[] = {&a};
    EXPECT_EQ(u.make(1, one), 4);
    EXPECT_EQ(u.intList, a.intList);
}

TEST(DastInterval, UnionRefusesBadArguments) {
    zod_test::ScopedCollect quiet;
    DastInterval a, b, u;
    fill(&a, {0, 1, 4, 9});
    fill(&b, {0, 1, 6, 10});
    const DastInterval* mismatched[] = {&a, &b};
    EXPECT_EQ(u.make(2, mismatched), -1);
    EXPECT_EQ(u.make(0, mismatched), -1);
    std::vector<const DastInterval*> many(65, &a);
    EXPECT_EQ(u.make(65, many.data()), -1);
}

TEST(DastInterval, HierarchyAndReexpression) {
    DastInterval fine, coarse, cut, small;
    fill(&fine, {0, 1, 4, 9});
    fill(&coarse, {0, 1, 9});
    fill(&cut, {0, 1, 5, 9});
    EXPECT_TRUE(coarse.can_abstract(&fine));
    EXPECT_FALSE(cut.can_abstract(&fine));
    EXPECT_FALSE(fine.can_abstract(&coarse));  // fewer borders
    std::unique_ptr<DastInterval> re(coarse.make_abstract(&fine));
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(borders_of(*re), (Borders{0, 1, 3}));
    EXPECT_EQ(cut.make_abstract(&fine), nullptr);
}

TEST(DastInterval, SharedArraysOutliveTheirBuilder) {
    auto* built = new DastInterval();
    fill(built, {0, 1, 4, 9});
    DastInterval shared(built, true);
    DastInterval copied(built, false);
    EXPECT_EQ(shared.intList, built->intList);
    EXPECT_NE(copied.intList, built->intList);
    delete built;
    EXPECT_EQ(borders_of(shared), (Borders{0, 1, 4, 9}));
    EXPECT_EQ(borders_of(copied), (Borders{0, 1, 4, 9}));
}

TEST(DastInterval, AddToSharedArrayLeavesOtherHoldersAlone) {
    DastInterval a;
    fill(&a, {0, 1, 4});
    DastInterval b;
    b.duplicate(&a);
    a.add(9);
    b.add(7);
    EXPECT_EQ(borders_of(a), (Borders{0, 1, 4, 9}));
    EXPECT_EQ(borders_of(b), (Borders{0, 1, 4, 7}));
}

TEST(DastInterval, BordersFromTextFile) {
    zod_test::TempDir dir;
    std::string path = dir.file("borders.txt");
    zod_test::spit(path, "0\n1\n\n4 first\n9\n");
    DastInterval l;
    EXPECT_EQ(l.make(path.c_str()), 4);
    EXPECT_EQ(borders_of(l), (Borders{0, 1, 4, 9}));
    zod_test::ScopedCollect quiet;
    zod_test::spit(path, "0\nnone\n");
    EXPECT_EQ(l.make(path.c_str()), -1);
    EXPECT_EQ(l.make(dir.file("missing").c_str()), -1);
}

TEST(DastInterval, PrintNamesCountAndCapacity) {
    zod_test::CollectReporter rep;
    DastInterval l;
    fill(&l, {0, 1, 4, 9});
    l.print(&rep);
    EXPECT_TRUE(rep.has("INTERVALS 4(1024)"));
}

// ---------------------------------------------------------------- saved form

std::string saved(const DastInterval& l, const std::string& path) {
    return zod_test::save_image(path, [&](ZodFile* f) { l.save(f); });
}

TEST(DastInterval, SectionLayoutByteForByte) {
    zod_test::TempDir dir;
    DastInterval l;
    fill(&l, {0, 1, 4, 9});
    std::string bytes = saved(l, dir.file("inter.bin"));
    ASSERT_EQ(bytes.size(), 8u + 16u);  // magic, count, 4 borders at 8
    char magic[8] = {};
    ZodFile tag;
    tag.init_write(magic, 4);
    tag.put_magic("INTER");
    EXPECT_EQ(std::memcmp(bytes.data(), magic, 4), 0);
    Large words[6];
    std::memcpy(words, bytes.data(), sizeof words);
    EXPECT_EQ(words[1], 4u);
    EXPECT_EQ((Borders{words[2], words[3], words[4], words[5]}), (Borders{0, 1, 4, 9}));
    ZodFile in;
    in.init_read(bytes.data(), (VInt)bytes.size());
    EXPECT_EQ(in.get_magic("INTER"), 0);
}

TEST(DastInterval, ReadBackInEveryMode) {
    zod_test::TempDir dir;
    DastInterval l;
    for (Large x = 0; x < 3000; x += 3)
        l.add(x);
    std::string bytes = saved(l, dir.file("inter.bin"));
    for (zod_test::Mode mode : zod_test::kModes) {
        SCOPED_TRACE(zod_test::mode_name(mode));
        zod_test::Loaded loaded(mode, dir.file("load.bin"), bytes);
        ASSERT_TRUE(loaded.ok);
        DastInterval back;
        EXPECT_EQ(back.read(&loaded.file), (VInt)l.numInts);
        EXPECT_TRUE(loaded.file.is_fully_read());
        EXPECT_EQ(borders_of(back), borders_of(l));
        EXPECT_EQ(back.isMapped != 0, mode != zod_test::STREAM);
        if (mode != zod_test::STREAM) {
            EXPECT_TRUE(loaded.inside(back.intList));
            EXPECT_EQ(back.add(5000), -1);  // a mapped list is read-only
        }
    }
}

TEST(DastInterval, EmptyListReadsToItsEnd) {
    zod_test::TempDir dir;
    DastInterval empty;
    // A leading word puts the empty border array off a multiple of 8.
    std::string bytes = zod_test::save_image(dir.file("e.bin"), [&](ZodFile* f) {
        f->put_int(1);
        empty.save(f);
        f->put_int(7);
    });
    for (zod_test::Mode mode : zod_test::kModes) {
        zod_test::Loaded loaded(mode, dir.file("load.bin"), bytes);
        ASSERT_TRUE(loaded.ok);
        EXPECT_EQ(loaded.file.get_int(), 1);
        DastInterval back;
        EXPECT_EQ(back.read(&loaded.file), 0) << zod_test::mode_name(mode);
        EXPECT_EQ(loaded.file.get_int(), 7);
        EXPECT_TRUE(loaded.file.is_fully_read());
    }
}

TEST(DastInterval, DamagedSectionsFail) {
    zod_test::TempDir dir;
    zod_test::ScopedCollect quiet;
    DastInterval l;
    fill(&l, {0, 1, 4, 9});
    std::string good = saved(l, dir.file("inter.bin"));
    std::string foreign = good;
    foreign[0] ^= 0x5;
    std::string too_many = good;
    too_many[4] = 100;
    std::string descending = good;
    descending[16] = 10;  // border 2 above border 3
    std::vector<std::string> cases = {foreign, too_many, descending, good.substr(0, 20), good.substr(0, 6)};
    for (const std::string& bytes : cases)
        for (zod_test::Mode mode : zod_test::kModes) {
            zod_test::Loaded loaded(mode, dir.file("bad.bin"), bytes);
            ASSERT_TRUE(loaded.ok);
            DastInterval back;
            EXPECT_EQ(back.read(&loaded.file), -1) << zod_test::mode_name(mode);
            EXPECT_EQ(back.numInts, 0u);
            EXPECT_EQ(back.intList, nullptr);
        }
}

}  // namespace
