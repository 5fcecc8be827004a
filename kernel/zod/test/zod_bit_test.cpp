// Packed bit arrays, flag arrays, block indexes and the bit helpers: known
// examples, models, saved images in every load mode, truncated and corrupt
// images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_report.h"

namespace {

// ---------------------------------------------------------------- image harness

using namespace zod_test;

// Every strict prefix of the image fails to read with one error line.
void expect_truncations_fail(const std::string& path, const std::string& bytes,
                             const std::function<VInt(ZodFile*)>& read) {
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        for (Mode mode : kModes) {
            if (cut == 0 && mode != STREAM)
                continue;  // an empty buffer or mapping does not open
            ScopedCollect collect;
            Loaded in(mode, path, bytes.substr(0, cut));
            ASSERT_TRUE(in.ok) << mode_name(mode) << " cut " << cut;
            EXPECT_LT(read(&in.file), 0) << mode_name(mode) << " cut " << cut;
            EXPECT_EQ(collect.collect.texts.size(), 1u) << mode_name(mode) << " cut " << cut;
        }
    }
}

// Each byte of the image overwritten by each of a few values: the read either
// fails with one error line or gives a structure `use` can work on.
void expect_corruptions_safe(const std::string& bytes, const std::function<VInt(ZodFile*)>& read,
                             const std::function<void()>& use) {
    const unsigned char values[] = {0x00, 0x01, 0x7f, 0x80, 0xff};
    for (size_t at = 0; at < bytes.size(); ++at) {
        for (unsigned char v : values) {
            std::string bad = bytes;
            bad[at] = (char)v;
            ScopedCollect collect;
            Loaded in(BUFFER, "", bad);
            if (read(&in.file) < 0) {
                EXPECT_EQ(collect.collect.texts.size(), 1u) << "byte " << at;
            } else {
                use();
            }
        }
    }
}

// ---------------------------------------------------------------- ZodBits

struct WidthCase {
    int requested;
    VInt count;
    int stored;
    VInt words;
};

TEST(BitCount, CountsEverySetBit) {
    for (uint64_t w : {0ULL, 1ULL, 0x8000000000000000ULL, ~0ULL, 0x5555555555555555ULL, 0xF0F0F0F00000FFFFULL})
        EXPECT_EQ(bit_count(w), std::popcount(w)) << w;
    std::mt19937_64 rng(5);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t w = rng() & rng();
        ASSERT_EQ(bit_count(w), std::popcount(w)) << w;
    }
}

TEST(ZodBits, StoredWidths) {
    const WidthCase cases[] = {
        {7, 10, 8, 2},   {5, 13, 5, 2},   {0, 0, 0, 0},    {0, 5, 1, 1},    {1, 64, 1, 1},
        {6, 10, 6, 1},   {13, 5, 13, 2},  {14, 4, 16, 1},  {15, 4, 16, 1},  {16, 4, 16, 1},
        {27, 3, 27, 2},  {28, 2, 32, 1},  {31, 2, 32, 1},  {33, 2, 33, 2},  {55, 1, 55, 1},
        {56, 1, 64, 1},  {63, 3, 64, 3},  {64, 3, 64, 3},
    };
    for (const WidthCase& c : cases) {
        ZodBits bits(c.requested, c.count);
        EXPECT_EQ(bits.numBits, c.stored) << c.requested;
        EXPECT_EQ(bits.arrSize, c.words) << c.requested;
        EXPECT_EQ(bits.numIndices, c.count);
        EXPECT_EQ(bits.bitArray == nullptr, c.words == 0);
    }
    ZodBits bad;
    EXPECT_EQ(bad.prepare(65, 3), -1);
    EXPECT_EQ(bad.prepare(-1, 3), -1);
    EXPECT_EQ(bad.prepare(5, -1), -1);
    EXPECT_EQ(bad.bitArray, nullptr);
}

TEST(ZodBits, StraddlingValueAndEmptyArray) {
    ZodBits bits(5, 13);
    for (int i = 0; i < 13; ++i)
        bits.set(i, (Mask)(i + 17) & 31);
    // Value 12 occupies bits 60 to 64: four in word 0, one in word 1.
    EXPECT_EQ(bits.get(12), (Mask)(29 & 31));
    EXPECT_EQ(bits.bitArray[0] >> 60, (Mask)(29 & 15));
    EXPECT_EQ(bits.bitArray[1] & 1, (Mask)(29 >> 4));
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(bits.get(i), (Mask)(i + 17) & 31);

    ZodBits none(0, 0);
    EXPECT_EQ(none.get(0), 0u);
    EXPECT_EQ(none.search(0, 1), -1);
    EXPECT_EQ(none.set(0, 1), -1);
}

TEST(ZodBits, MatchesVectorModelInEveryWidth) {
    std::mt19937_64 rng(42);
    for (int width = 1; width <= 64; ++width) {
        const VInt n = 257;
        ZodBits bits(width, n);
        Mask limit = width == 64 ? ~(Mask)0 : ((Mask)1 << width) - 1;
        std::vector<Mask> model((size_t)n, 0);
        for (int step = 0; step < 2000; ++step) {
            VInt pos = (VInt)(rng() % n);
            Mask v = rng() & limit;
            bits.set(pos, v);
            model[(size_t)pos] = v;
            VInt probe = (VInt)(rng() % n);
            ASSERT_EQ(bits.get(probe), model[(size_t)probe]) << "width " << width;
        }
        for (VInt i = 0; i < n; ++i)
            ASSERT_EQ(bits.get(i), model[(size_t)i]) << "width " << width << " pos " << i;
    }
}

TEST(ZodBits, TooWideValueLeavesNeighboursAlone) {
    for (int width : {3, 5, 13, 17, 33}) {
        ZodBits bits(width, 20);
        for (int i = 0; i < 20; ++i)
            bits.set(i, 1);
        bits.set(10, ~(Mask)0);
        EXPECT_EQ(bits.get(10), bits.posMask) << width;
        EXPECT_EQ(bits.get(9), 1u) << width;
        EXPECT_EQ(bits.get(11), 1u) << width;
    }
}

TEST(ZodBits, SignedValuesAndWholeArrayOperations) {
    ZodBits bits(5, 4);
    bits.set(0, 31);
    bits.set(1, 15);
    bits.set(2, 16);
    EXPECT_EQ(bits.get_signed(0), -1);
    EXPECT_EQ(bits.get_signed(1), 15);
    EXPECT_EQ(bits.get_signed(2), -16);
    ZodBits wide(64, 1);
    wide.set(0, ~(Mask)0);
    EXPECT_EQ(wide.get_signed(0), -1);
    EXPECT_EQ(bits.set_all(), 1);
    EXPECT_EQ(bits.get(3), 31u);
    EXPECT_EQ(bits.clear_all(), 0);
    EXPECT_EQ(bits.get(0), 0u);
}

TEST(ZodBits, SearchRounding) {
    ZodBits bits(4, 3);
    bits.set(0, 2);
    bits.set(1, 4);
    bits.set(2, 8);
    EXPECT_EQ(bits.search(5, 1), 2);
    EXPECT_EQ(bits.search(5, -1), 1);
    EXPECT_EQ(bits.search(5, 0), -1);
    EXPECT_EQ(bits.search(4, 0), 1);
    EXPECT_EQ(bits.search(1, -1), -1);
    EXPECT_EQ(bits.search(9, 1), 3);
}

TEST(ZodBits, SearchMatchesLowerBound) {
    std::mt19937_64 rng(7);
    std::vector<Mask> values(500);
    for (Mask& v : values)
        v = rng() % 100000;
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    ZodBits bits(ZodBits::num_bits(values.back()), (VInt)values.size());
    for (size_t i = 0; i < values.size(); ++i)
        bits.set((VInt)i, values[i]);
    for (int probe = 0; probe < 3000; ++probe) {
        Mask v = rng() % 100010;
        VInt ins = std::lower_bound(values.begin(), values.end(), v) - values.begin();
        bool found = ins < (VInt)values.size() && values[(size_t)ins] == v;
        EXPECT_EQ(bits.search(v, 1), ins);
        EXPECT_EQ(bits.search(v, -1), found ? ins : ins - 1);
        EXPECT_EQ(bits.search(v, 0), found ? ins : -1);
    }
}

TEST(ZodBits, NumBits) {
    EXPECT_EQ(ZodBits::num_bits(0), 0);
    EXPECT_EQ(ZodBits::num_bits(1), 1);
    EXPECT_EQ(ZodBits::num_bits(255), 8);
    EXPECT_EQ(ZodBits::num_bits(256), 9);
    EXPECT_EQ(ZodBits::num_bits(~(VUint)0), 64);
}

TEST(ZodBits, SetMakeSortsTheNumbersOfABoundedSet) {
    ZodBoundedSet set(temp_path("make").c_str(), 0);
    for (const char* text : {"10", "3", "abc", "5", "03", "10"})
        set.update(text, 1);
    ZodBits bits;
    ASSERT_EQ(bits.set_make(&set, 1), 0);
    // The leading 0, then "03", "10", "3", "5" as numbers; "" and "abc" are skipped.
    const Mask expected[] = {0, 3, 3, 5, 10};
    ASSERT_EQ(bits.numIndices, 5);
    EXPECT_EQ(bits.numBits, 4);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bits.get(i), expected[i]);
}

TEST(ZodBits, SavedImageRoundTripsInEveryMode) {
    std::string path = temp_path("bits");
    ZodBits bits(13, 100);
    for (int i = 0; i < 100; ++i)
        bits.set(i, (Mask)(i * 77) & 8191);
    std::string bytes = save_image(path, [&](ZodFile* f) { bits.save(f); });
    // int, padding, two vints, then the words.
    EXPECT_EQ(bytes.size(), 24u + 8u * (size_t)bits.arrSize);
    for (Mode mode : kModes) {
        Loaded in(mode, path, bytes);
        ASSERT_TRUE(in.ok);
        ZodBits back;
        ASSERT_EQ(back.read(&in.file), 100) << mode_name(mode);
        EXPECT_TRUE(in.file.is_fully_read());
        EXPECT_EQ(back.fileMapped, mode == STREAM ? 0 : 1);
        if (mode != STREAM) {
            EXPECT_TRUE(in.inside(back.bitArray));
        }
        EXPECT_EQ(back.posMask, bits.posMask);
        EXPECT_EQ(back.negMask, bits.negMask);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(back.get(i), bits.get(i));
    }
    unlink(path.c_str());
}

// The comments of a memory report from its title on.
std::vector<std::string> report_of(const SaveFn& save) {
    ZodFile f;
    f.scan("title");
    save(&f);
    std::vector<std::string> texts;
    ZodMemPoint* points = f.get_points();
    for (ZodMemPoint* p = points; p; p = p->get_next(0))
        texts.push_back(p->get_comment());
    ZodMemPoint::remove(points);
    return texts;
}

TEST(ZodBits, MemoryReportLabels) {
    ZodBits bits(3, 10);
    std::vector<std::string> texts = report_of([&](ZodFile* f) { bits.save(f); });
    EXPECT_EQ(texts, (std::vector<std::string>{"title", "Variable Bit Array", "Number of bits: 3",
                                               "Number of indices: 10", "Array size: 1", "---END---"}));
    ZodFlags flags;
    flags.init(70);
    texts = report_of([&](ZodFile* f) { flags.save(f); });
    EXPECT_EQ(texts, (std::vector<std::string>{"title", "Simple Flag Array", "Number of indices: 70",
                                               "Array size: 2", "---END---"}));
}

TEST(ZodBits, TruncatedAndCorruptImagesFailCleanly) {
    std::string path = temp_path("bits_bad");
    ZodBits bits(9, 40);
    for (int i = 0; i < 40; ++i)
        bits.set(i, (Mask)i * 11);
    std::string bytes = save_image(path, [&](ZodFile* f) { bits.save(f); });
    ZodBits back;
    auto read = [&](ZodFile* f) { return back.read(f); };
    expect_truncations_fail(path, bytes, read);
    expect_corruptions_safe(bytes, read, [&] {
        for (VInt i = 0; i < back.numIndices; ++i)
            back.get(i);
    });

    // A negative width names the fixed statement.
    std::string neg = bytes;
    int minus = -3;
    memcpy(&neg[0], &minus, 4);
    ScopedCollect collect;
    Loaded in(BUFFER, path, neg);
    EXPECT_EQ(back.read(&in.file), -1);
    ASSERT_EQ(collect.collect.texts.size(), 1u);
    EXPECT_NE(collect.collect.texts[0].find("zod_bit:128: ERROR in numBits = file->get_int(), error code -3"),
              std::string::npos);

    // A count that would need gigabytes is refused before anything is allocated.
    std::string huge = bytes;
    VInt many = (VInt)1 << 40;
    VInt words = (9 * many + 63) / 64;
    memcpy(&huge[8], &many, 8);
    memcpy(&huge[16], &words, 8);
    for (Mode mode : kModes) {
        ScopedCollect quiet;
        Loaded bad(mode, path, huge);
        EXPECT_EQ(back.read(&bad.file), -1) << mode_name(mode);
    }
    unlink(path.c_str());
}

// ---------------------------------------------------------------- ZodFlags

TEST(ZodFlags, SetClearAndRoundTrip) {
    std::string path = temp_path("flags");
    ZodFlags flags;
    EXPECT_EQ(flags.set_all(), 0);
    EXPECT_EQ(flags.init(130), 3);
    std::vector<bool> model(130);
    std::mt19937 rng(3);
    for (int step = 0; step < 500; ++step) {
        int i = (int)(rng() % 130);
        if (rng() & 1) {
            flags.set(i);
            model[(size_t)i] = true;
        } else {
            flags.clear(i);
            model[(size_t)i] = false;
        }
    }
    for (int i = 0; i < 130; ++i)
        ASSERT_EQ(flags.get(i), model[(size_t)i] ? 1 : 0);
    std::string bytes = save_image(path, [&](ZodFile* f) { flags.save(f); });
    EXPECT_EQ(bytes.size(), 16u + 24u);
    for (Mode mode : kModes) {
        Loaded in(mode, path, bytes);
        ASSERT_TRUE(in.ok);
        ZodFlags back;
        ASSERT_EQ(back.read(&in.file), 130) << mode_name(mode);
        EXPECT_EQ(back.fileMapped, mode == STREAM ? 0 : 1);
        for (int i = 0; i < 130; ++i)
            ASSERT_EQ(back.get(i), flags.get(i));
    }
    ZodFlags back;
    auto read = [&](ZodFile* f) { return back.read(f); };
    expect_truncations_fail(path, bytes, read);
    expect_corruptions_safe(bytes, read, [&] {
        for (VInt i = 0; i < back.get_num_ind(); ++i)
            back.get(i);
    });
    EXPECT_EQ(flags.set_all(), 3);
    EXPECT_EQ(flags.get(129), 1);
    EXPECT_EQ(flags.clear_all(), 3);
    EXPECT_EQ(flags.get(129), 0);
    unlink(path.c_str());
}

// ---------------------------------------------------------------- BlockIndex

enum class Form { IDENTITY, LIST, BLOCKS };

Form form_of(const BlockIndex& bi) {
    if (bi.blockStart)
        return Form::BLOCKS;
    return bi.blockKey ? Form::LIST : Form::IDENTITY;
}

// Both passes over `keys`; the positions handed out by the second.
std::vector<VInt> build(BlockIndex* bi, const std::vector<Large>& keys) {
    for (Large k : keys)
        EXPECT_EQ(bi->in_order_count(k), 0);
    bi->prepare();
    std::vector<VInt> pos;
    for (Large k : keys)
        pos.push_back(bi->in_order_insert(k));
    bi->finish();
    return pos;
}

std::vector<Large> range(Large from, Large to) {
    std::vector<Large> keys;
    for (Large k = from; k <= to; ++k)
        keys.push_back(k);
    return keys;
}

std::vector<Large> join(std::vector<Large> a, const std::vector<Large>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(BlockIndex, ChoosesTheCheapestForm) {
    struct Case {
        std::vector<Large> keys;
        Form form;
        VInt positions;
    };
    const Case cases[] = {
        {range(0, 99), Form::IDENTITY, 100},
        {{10, 1000, 100000}, Form::LIST, 3},
        {join(range(1000, 1999), range(5000, 5999)), Form::BLOCKS, 2000},
        {join({10}, join(range(12, 18), range(30, 33))), Form::BLOCKS, 13},
        {{10, 12, 20}, Form::LIST, 3},
        {{0xFFFFFFFFu}, Form::LIST, 1},
    };
    for (const Case& c : cases) {
        BlockIndex counted;
        for (Large k : c.keys)
            counted.in_order_count(k);
        EXPECT_EQ(counted.prepare(), c.positions);
        BlockIndex bi;
        std::vector<VInt> pos = build(&bi, c.keys);
        EXPECT_EQ(form_of(bi), c.form) << c.keys.size();
        EXPECT_EQ((VInt)bi.blockSize, c.positions);
        for (size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(bi.get_key(c.keys[i]), pos[i]);
            EXPECT_EQ(bi.get_orig(pos[i]), (VInt)c.keys[i]);
        }
    }
    BlockIndex list;
    std::vector<VInt> pos = build(&list, {10, 1000, 100000});
    EXPECT_EQ(pos, (std::vector<VInt>{0, 1, 2}));
    BlockIndex blocks;
    build(&blocks, join(range(1000, 1999), range(5000, 5999)));
    EXPECT_EQ(blocks.numKeys, 2u);
    EXPECT_EQ(blocks.numBlock, 3u);
    EXPECT_EQ(blocks.get_key(5000), 1000);
    EXPECT_EQ(blocks.get_key(2000), -1);
}

TEST(BlockIndex, LookupsInsideAndBetweenBlocks) {
    BlockIndex bi;
    build(&bi, join({10}, join(range(12, 18), range(30, 33))));
    ASSERT_EQ(form_of(bi), Form::BLOCKS);
    EXPECT_EQ(bi.numKeys, 2u);
    EXPECT_EQ(bi.get_key(11), 1);
    EXPECT_EQ(bi.get_key(20), -1);
    EXPECT_EQ(bi.get_pos(20, 1), 9);
    EXPECT_EQ(bi.get_pos(20, 0), 8);
    EXPECT_EQ(bi.get_orig(9), 30);
    EXPECT_EQ(bi.get_orig(13), -1);
    EXPECT_EQ(bi.get_key(9), -1);
    EXPECT_EQ(bi.get_pos(9, 0), -1);
    EXPECT_EQ(bi.get_pos(9, 1), 0);
    EXPECT_EQ(bi.get_pos(40, 1), 13);
    EXPECT_EQ(bi.get_pos(40, 0), 12);
}

TEST(BlockIndex, BuildingErrors) {
    BlockIndex bi;
    EXPECT_EQ(bi.in_order_count(5), 0);
    EXPECT_EQ(bi.in_order_count(5), -1);
    EXPECT_EQ(bi.in_order_count(4), -1);
    EXPECT_EQ(bi.in_order_count(100), 0);
    EXPECT_EQ(bi.prepare(), 2);  // a list
    EXPECT_EQ(bi.in_order_count(200), -1);  // counting is over
    EXPECT_EQ(bi.in_order_insert(100), 0);
    EXPECT_EQ(bi.in_order_insert(5), -1);  // not ascending
    EXPECT_EQ(bi.in_order_insert(300), 1);
    EXPECT_EQ(bi.in_order_insert(400), -1);  // more keys than counted
    bi.finish();
    bi.finish();
    EXPECT_EQ(bi.get_key(300), 1);

    BlockIndex blocks;
    for (Large k : range(0, 20))
        blocks.in_order_count(k + 1000);
    for (Large k : range(0, 20))
        blocks.in_order_count(k + 9000);
    ASSERT_EQ(blocks.prepare(), 42);
    for (Large k : range(0, 20))
        ASSERT_EQ(blocks.in_order_insert(k + 1000), (VInt)k);
    EXPECT_EQ(blocks.in_order_insert(5000), 21);
    EXPECT_EQ(blocks.in_order_insert(9000), -1);  // a third block was not counted
    for (Large k : range(1, 20))
        ASSERT_EQ(blocks.in_order_insert(5000 + k), (VInt)(21 + k));
    EXPECT_EQ(blocks.in_order_insert(5021), -1);  // past the counted positions

    BlockIndex empty;
    EXPECT_EQ(empty.prepare(), 0);
    EXPECT_EQ(empty.in_order_insert(3), -1);
    empty.finish();
    EXPECT_EQ(empty.get_key(7), 7);
}

// A random ascending key set of nearby runs and far jumps.
std::vector<Large> random_keys(std::mt19937_64& rng, int n, int far_percent, VUint start) {
    std::vector<Large> keys;
    VUint k = start;
    for (int i = 0; i < n && k <= 0xFFFFFFFFu; ++i) {
        keys.push_back((Large)k);
        k += (int)(rng() % 100) < far_percent ? 4 + rng() % 5000 : 1 + rng() % 3;
    }
    return keys;
}

void check_against_keys(const BlockIndex& bi, const std::vector<Large>& keys, const std::vector<VInt>& pos,
                        std::mt19937_64& rng) {
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(bi.get_key(keys[i]), pos[i]);
        ASSERT_EQ(bi.get_orig(pos[i]), (VInt)keys[i]);
    }
    EXPECT_EQ(bi.get_orig(bi.blockSize), form_of(bi) == Form::IDENTITY ? (VInt)bi.blockSize : -1);
    Large top = keys.back() + 10;
    // Hinted lookups answer as plain ones: ascending (keys and the values
    // between them, with gaps of every size), then in random order.
    VInt hint = 0;
    for (Large x = 0, step = 1; x < top; x += step, step = step % 37 + 1)
        ASSERT_EQ(bi.get_key(x, &hint), bi.get_key(x)) << x;
    std::mt19937_64 order(keys.size());
    for (int probe = 0; probe < 500; ++probe) {
        Large x = (Large)(order() % top);
        ASSERT_EQ(bi.get_key(x, &hint), bi.get_key(x)) << x;
    }
    // All at once: every key and the values beside it ascending (near and
    // far steps), scattered ascending values, then random order.
    std::vector<std::vector<Large>> batches(3);
    for (Large k : keys)
        for (Large x : {k - std::min<Large>(k, 1), k, k + 1})
            batches[0].push_back(x);
    batches[0].push_back(top + 5000);
    for (Large x = 0; x < top; x += 1 + (Large)(order() % 400))
        batches[1].push_back(x);
    for (int probe = 0; probe < 700; ++probe)
        batches[2].push_back((Large)(order() % (top + 100)));
    for (const std::vector<Large>& batch : batches) {
        std::vector<VInt> got(batch.size());
        bi.get_keys(batch.data(), (VInt)batch.size(), got.data());
        for (size_t i = 0; i < batch.size(); ++i)
            ASSERT_EQ(got[i], bi.get_key(batch[i])) << batch[i];
    }
    for (int probe = 0; probe < 2000; ++probe) {
        Large x = (Large)(rng() % top);
        VInt g = bi.get_key(x);
        auto next = std::upper_bound(keys.begin(), keys.end(), x);
        bool is_key = next != keys.begin() && *(next - 1) == x;
        if (form_of(bi) == Form::IDENTITY) {
            EXPECT_EQ(g, (VInt)x);
            continue;
        }
        if (is_key) {
            ASSERT_EQ(g, pos[(size_t)(next - keys.begin() - 1)]);
        } else if (g >= 0) {
            ASSERT_EQ(bi.get_orig(g), (VInt)x);  // a skipped value inside a block
        }
        if (g >= 0) {
            ASSERT_EQ(bi.get_pos(x, 1), g);
            ASSERT_EQ(bi.get_pos(x, 0), g);
            continue;
        }
        VInt up = next == keys.end() ? (VInt)bi.blockSize : bi.get_key(*next);
        VInt down = next == keys.begin() ? -1 : bi.get_key(*(next - 1));
        ASSERT_EQ(bi.get_pos(x, 1), next == keys.begin() ? 0 : up) << x;
        ASSERT_EQ(bi.get_pos(x, 0), down) << x;
    }
}

TEST(BlockIndex, MatchesItsKeysInEveryForm) {
    std::mt19937_64 rng(11);
    std::set<Form> seen;
    for (int trial = 0; trial < 60; ++trial) {
        int far = trial % 4 == 0 ? 0 : trial % 4 == 1 ? 100 : trial % 4 == 2 ? 5 : 30;
        int n = 1 + (int)(rng() % 3000);
        // Far 0: dense keys from 0 (identity); else runs from a random start.
        std::vector<Large> keys = far == 0 ? range(0, (Large)n - 1) : random_keys(rng, n, far, rng() % 50);
        BlockIndex bi;
        std::vector<VInt> pos = build(&bi, keys);
        seen.insert(form_of(bi));
        for (size_t i = 1; i < pos.size(); ++i)
            ASSERT_LT(pos[i - 1], pos[i]);
        check_against_keys(bi, keys, pos, rng);
        BlockIndex copy;
        EXPECT_EQ(copy.copy(&bi), (VInt)bi.blockSize);
        check_against_keys(copy, keys, pos, rng);
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST(BlockIndex, SavedImageRoundTripsInEveryForm) {
    std::string path = temp_path("bi");
    std::mt19937_64 rng(5);
    const std::vector<Large> sets[] = {
        range(0, 99),
        {10, 1000, 100000},
        join({10}, join(range(12, 18), range(30, 33))),
    };
    for (const std::vector<Large>& keys : sets) {
        BlockIndex bi;
        std::vector<VInt> pos = build(&bi, keys);
        std::string bytes = save_image(path, [&](ZodFile* f) { bi.save(f); });
        for (Mode mode : kModes) {
            Loaded in(mode, path, bytes);
            ASSERT_TRUE(in.ok);
            BlockIndex back;
            ASSERT_EQ(back.read(&in.file), 0) << mode_name(mode);
            EXPECT_TRUE(in.file.is_fully_read());
            EXPECT_EQ(form_of(back), form_of(bi));
            EXPECT_EQ(back.blockSize, bi.blockSize);
            check_against_keys(back, keys, pos, rng);
            if (mode != STREAM && back.blockKey) {
                EXPECT_EQ(back.fileMapped, 1);
                EXPECT_TRUE(in.inside(back.blockKey));
                EXPECT_EQ(back.prepare(), -1);  // a mapped index is not rebuilt
            }
        }
    }
    unlink(path.c_str());
}

TEST(BlockIndex, BlockImageLayout) {
    std::string path = temp_path("bi_layout");
    BlockIndex bi;
    build(&bi, join({10}, join(range(12, 18), range(30, 33))));
    std::string bytes = save_image(path, [&](ZodFile* f) { bi.save(f); });
    // Four ints, the two first keys (aligned to 8), the three starts.
    ASSERT_EQ(bytes.size(), 16u + 8u + 12u);
    Large words[9];
    memcpy(words, bytes.data(), sizeof(words));
    const Large expected[] = {2, 3, 13, 33, 10, 30, 0, 9, 13};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(words[i], expected[i]) << i;
    unlink(path.c_str());
}

TEST(BlockIndex, TruncatedAndCorruptImagesFailCleanly) {
    std::string path = temp_path("bi_bad");
    std::mt19937_64 rng(9);
    for (const std::vector<Large>& keys :
         {join({10}, join(range(12, 18), range(30, 33))), std::vector<Large>{10, 1000, 100000, 100001}}) {
        BlockIndex bi;
        build(&bi, keys);
        std::string bytes = save_image(path, [&](ZodFile* f) { bi.save(f); });
        BlockIndex back;
        auto read = [&](ZodFile* f) { return (VInt)back.read(f); };
        expect_truncations_fail(path, bytes, read);
        expect_corruptions_safe(bytes, read, [&] {
            for (int probe = 0; probe < 200; ++probe) {
                Large x = (Large)(rng() % 200000);
                back.get_key(x);
                back.get_pos(x, 1);
                back.get_pos(x, 0);
                back.get_orig((VInt)(rng() % 40));
            }
        });
    }
    unlink(path.c_str());
}

// ---------------------------------------------------------------- helpers

TEST(ZodBitHelpers, PackedFieldsMatchAModel) {
    std::mt19937 rng(13);
    for (int nbits = 1; nbits <= 32; ++nbits) {
        const int n = 100;
        std::vector<Large> words((size_t)(n * nbits + 31) / 32 + 1, 0);
        std::vector<Large> model(n);
        Large mask = nbits == 32 ? ~0u : (1u << nbits) - 1;
        for (int i = 0; i < n; ++i) {
            model[(size_t)i] = rng() & mask;
            bit_mset(words.data(), nbits, i, model[(size_t)i]);
        }
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(bit_mget(words.data(), nbits, i), model[(size_t)i]) << nbits;
    }
}

TEST(ZodBitHelpers, TransposeSwapsMirrorBitsAndTwiceRestores) {
    std::mt19937 rng(17);
    for (int level = 0; level <= 4; ++level) {
        int side = 2 << level;
        Large words[32];
        for (Large& w : words)
            w = rng();
        Large before[32];
        memcpy(before, words, sizeof(words));
        bit_transpose(level, words);
        for (int c = 0; c < 32; c += side)
            for (int i = 0; i < side; ++i)
                for (int j = 0; j < side; ++j)
                    ASSERT_EQ((words[i] >> (c + j)) & 1, (before[j] >> (c + i)) & 1);
        for (int i = side; i < 32; ++i)
            EXPECT_EQ(words[i], before[i]);
        bit_transpose(level, words);
        EXPECT_EQ(memcmp(words, before, sizeof(words)), 0);
    }
    Large words[32] = {1, 2, 3};
    bit_transpose(5, words);
    EXPECT_EQ(words[0], 1u);
}

TEST(ZodBitHelpers, CompareAndQuadBit) {
    VUint a = 1, b = ~(VUint)0;
    EXPECT_EQ(cmp_vuint(&a, &b), -1);
    EXPECT_EQ(cmp_vuint(&b, &a), 1);
    EXPECT_EQ(cmp_vuint(&a, &a), 0);

    std::mt19937_64 rng(23);
    for (int i = 0; i < 1000; ++i) {
        QuadBit x(rng(), rng() >> (rng() % 64));
        QuadBit y(rng(), rng() >> (rng() % 64));
        unsigned __int128 xi = ((unsigned __int128)x.highWord << 64) | x.lowWord;
        unsigned __int128 yi = ((unsigned __int128)y.highWord << 64) | y.lowWord;
        auto same = [](const QuadBit& q, unsigned __int128 v) {
            return q.lowWord == (Mask)v && q.highWord == (Mask)(v >> 64);
        };
        int s = (int)(rng() % 128);
        EXPECT_TRUE(same(x + y, xi + yi));
        EXPECT_TRUE(same(x - y, xi - yi));
        EXPECT_TRUE(same(x << s, xi << s));
        EXPECT_TRUE(same(x >> s, xi >> s));
        EXPECT_TRUE(same(x & y, xi & yi));
        EXPECT_TRUE(same(x | y, xi | yi));
        EXPECT_TRUE(same(x ^ y, xi ^ yi));
        EXPECT_EQ(x < y, xi < yi);
        EXPECT_EQ(x == y, xi == yi);
    }
    EXPECT_EQ(QB0.msb(), -1);
    EXPECT_EQ(QB1.msb(), 127);
    EXPECT_EQ(QB1.lsb(), 0);
    QuadBit q;
    q.set_bit(100).set_bit(3);
    EXPECT_EQ(q.msb(), 100);
    EXPECT_EQ(q.lsb(), 3);
    EXPECT_TRUE(QB0 < QB1);
    EXPECT_TRUE(~QB0 == QB1);
}

}  // namespace
