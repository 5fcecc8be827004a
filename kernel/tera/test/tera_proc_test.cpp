// Bit-sliced counters checked against plain integer models: streaming
// counts, per-word arithmetic, the static vector operations and the
// selection of candidates (against sorting plain counts).
#include "kernel/tera/tera_proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_task_pool.h"

namespace {

// The value of entry e: levels plus pending carries (0 for absent planes).
long counter_of(const TeraProc& p, int e) {
    long v = 0;
    for (int k = 0; k < p.numCount; k++) {
        if (p.countArray[k] && ((p.countArray[k][e / 64] >> (e % 64)) & 1))
            v += 1L << k;
        if (p.carryArray && p.carryArray[k] && ((p.carryArray[k][e / 64] >> (e % 64)) & 1))
            v += 1L << k;
    }
    return v;
}

std::vector<VBit> random_plane(std::mt19937_64& rng, int words, int density) {
    std::vector<VBit> v(words);
    for (VBit& w : v) {
        w = rng();
        for (int i = 1; i < density; i++)
            w &= rng();
    }
    return v;
}

bool bit_of(const std::vector<VBit>& v, int e) { return (v[e / 64] >> (e % 64)) & 1; }

TEST(TeraProcStream, MatchesPlainSumsAcrossBatchBoundaries) {
    std::mt19937_64 rng(7);
    // Plane counts around the batch sizes: none, fewer than nine, exactly
    // eight and nine, and long runs with carries into high levels.
    for (int planes : {0, 1, 2, 7, 8, 9, 10, 16, 17, 63, 64, 65, 200, 300}) {
        const int bit_len = 64 * 3 + 17;
        const int words = (bit_len + 63) / 64;
        TeraProc proc(9, bit_len);
        std::vector<std::vector<VBit>> store;
        store.reserve(planes);
        std::vector<long> model(bit_len, 0);
        int nulls = 0;
        for (int i = 0; i < planes; i++) {
            if (rng() % 11 == 0) {
                ASSERT_EQ(0, proc.add(nullptr));
                nulls++;
                continue;
            }
            store.push_back(random_plane(rng, words, 1 + (int)(rng() % 3)));
            for (int e = 0; e < bit_len; e++)
                model[e] += bit_of(store.back(), e);
            ASSERT_EQ(0, proc.add(store.back().data()));
        }
        ASSERT_EQ(0, proc.finish());
        EXPECT_EQ(planes, proc.numAdds);
        for (int e = 0; e < bit_len; e++)
            ASSERT_EQ(model[e], counter_of(proc, e)) << "planes " << planes << " entry " << e;
        // Counting resumes after finish; a second finish changes nothing.
        std::vector<VBit> extra = random_plane(rng, words, 1);
        ASSERT_EQ(0, proc.add(extra.data()));
        ASSERT_EQ(0, proc.finish());
        ASSERT_EQ(0, proc.finish());
        for (int e = 0; e < bit_len; e++)
            ASSERT_EQ(model[e] + bit_of(extra, e), counter_of(proc, e));
    }
}

TEST(TeraProcStream, NoPlanesGiveZeroAndNullChangesNothing) {
    TeraProc proc(3, 64);
    EXPECT_EQ(0, proc.add(nullptr));
    EXPECT_EQ(0, proc.finish());
    EXPECT_EQ(1, proc.numAdds);
    for (int e = 0; e < 64; e++)
        EXPECT_EQ(0, counter_of(proc, e));
}

TEST(TeraProcStream, CountsWrapModuloWidth) {
    TeraProc proc(3, 64);
    std::vector<VBit> ones(1, ~(VBit)0);
    for (int i = 0; i < 21; i++)
        proc.add(ones.data());
    proc.finish();
    EXPECT_EQ(21 % 8, counter_of(proc, 5));
}

TEST(TeraProcStream, HalfDropsTheRemainder) {
    const int values[] = {0, 1, 2, 3, 7};
    std::vector<std::vector<VBit>> planes(7, std::vector<VBit>(1, 0));
    for (int e = 0; e < 5; e++)
        for (int i = 0; i < values[e]; i++)
            planes[i][0] |= (VBit)1 << e;
    TeraProc proc(4, 64);
    for (auto& p : planes)
        proc.add(p.data());
    ASSERT_EQ(0, proc.half());
    const int expect[] = {0, 0, 1, 1, 3};
    for (int e = 0; e < 5; e++)
        EXPECT_EQ(expect[e], counter_of(proc, e)) << e;
}

// Halving between runs of added planes, against plain integers: counting
// goes on after a halving whether or not the upper levels were ever reached
// (up to eight planes reach none of them).
TEST(TeraProcStream, CountingContinuesAfterHalving) {
    std::mt19937_64 rng(41);
    const int bit_len = 64 * 2 + 9;
    const int words = (bit_len + 63) / 64;
    for (int width : {3, 4, 6, 9}) {
        for (int before : {0, 1, 5, 8, 9, 17, 40}) {
            for (int after : {0, 1, 3, 8, 9, 30}) {
                TeraProc proc(width, bit_len);
                const long wrap = 1L << width;
                std::vector<long> model(bit_len, 0);
                std::vector<std::vector<VBit>> store;
                store.reserve(before + after);
                auto feed = [&](int n) {
                    for (int i = 0; i < n; i++) {
                        store.push_back(random_plane(rng, words, 1 + (int)(rng() % 2)));
                        for (int e = 0; e < bit_len; e++)
                            model[e] = (model[e] + bit_of(store.back(), e)) % wrap;
                        ASSERT_EQ(0, proc.add(store.back().data()));
                    }
                };
                feed(before);
                ASSERT_EQ(0, proc.half());
                for (long& m : model)
                    m /= 2;
                feed(after);
                ASSERT_EQ(0, proc.finish());
                for (int e = 0; e < bit_len; e++)
                    ASSERT_EQ(model[e], counter_of(proc, e))
                        << "width " << width << " before " << before << " after " << after << " entry " << e;
            }
        }
    }
}

TEST(TeraProcStream, SetFillsEveryCounter) {
    struct Case {
        int levels, value, expect;
    };
    for (Case c : {Case{3, 5, 5}, Case{3, 9, 1}, Case{6, 0, 0}, Case{6, 63, 63}}) {
        TeraProc proc(c.levels, 130);
        ASSERT_EQ(0, proc.set(c.value));
        for (int e = 0; e < 130; e++)
            ASSERT_EQ(c.expect, counter_of(proc, e));
    }
}

TEST(TeraProcStream, ExactModeKeepsEntriesInEveryPlane) {
    std::mt19937_64 rng(3);
    std::vector<VBit> exact(2, ~(VBit)0);
    std::vector<std::vector<VBit>> store;
    for (int i = 0; i < 12; i++)
        store.push_back({~(VBit)0 ^ ((VBit)1 << (rng() % 64)), ~(VBit)0 ^ ((VBit)1 << (rng() % 64))});
    TeraProc proc(exact.data(), 128);
    std::vector<VBit> model = exact;
    for (auto& p : store) {
        proc.add(p.data());
        model[0] &= p[0];
        model[1] &= p[1];
    }
    proc.finish();
    EXPECT_EQ(model, exact);
}

// ----------------------------------------------------- per-word arithmetic

long word_counter(const TeraProc& p, int sect, int e) {
    long v = 0;
    for (int k = 0; k < p.numCount; k++)
        if ((p.countArray[k][sect] >> e) & 1)
            v += 1L << k;
    return v;
}

TEST(TeraProcWord, RandomAddSubtractCompareAgainstPlainIntegers) {
    std::mt19937_64 rng(11);
    const int levels = 7;  // counters 0..127
    TeraProc proc(levels, 64 * 3);
    TeraProc other(levels, 64 * 3);
    ASSERT_EQ(0, proc.set(-1));
    ASSERT_EQ(0, other.set(0));
    std::vector<std::vector<long>> model(3, std::vector<long>(64, 0));
    for (int s = 0; s < 3; s++)
        proc.diff_array(s, 0, nullptr, nullptr, 0);
    for (int step = 0; step < 3000; step++) {
        int sect = (int)(rng() % 3);
        int op = (int)(rng() % 5);
        int n = (int)(rng() % 40);
        std::vector<VBit> plus(n), minus(n);
        for (int i = 0; i < n; i++) {
            VBit a = rng() & rng(), b = rng() & rng() & rng();
            plus[i] = a & ~b;
            minus[i] = b & ~a;
        }
        std::vector<long>& m = model[sect];
        if (op == 0) {  // add_array: counters become the counts
            ASSERT_EQ(0, proc.add_array(sect, n, plus.data()));
            for (int e = 0; e < 64; e++) {
                m[e] = 0;
                for (int i = 0; i < n; i++)
                    m[e] += (plus[i] >> e) & 1;
            }
        } else if (op <= 2) {  // diff_array, continuing or from a start value
            int beg = op == 1 ? -1 : (int)(rng() % 20);
            ASSERT_EQ(0, proc.diff_array(sect, n, plus.data(), minus.data(), beg));
            for (int e = 0; e < 64; e++) {
                long v = beg < 0 ? m[e] : beg;
                for (int i = 0; i < n; i++)
                    v += (long)((plus[i] >> e) & 1) - (long)((minus[i] >> e) & 1);
                m[e] = std::max(0L, v);
            }
        } else if (op == 3) {  // compare: filter against the plain test
            int minc = (int)(rng() % 100);
            std::vector<VBit> marks(3, 0);
            ASSERT_EQ(0, proc.filter(marks.data(), minc, sect, 1));
            for (int e = 0; e < 64; e++)
                ASSERT_EQ(m[e] >= minc, (marks[sect] >> e) & 1) << "minc " << minc;
        } else {  // copy through another object with a summand
            int summand = (int)(rng() % 9) - 4;
            other.copy_value(sect, &proc, 0);
            int carried = proc.copy_value(sect, &other, summand);
            bool any_carry = false;
            for (int e = 0; e < 64; e++) {
                long v = m[e] + summand;
                any_carry |= summand > 0 ? v >= 128 : (summand < 0 && v >= 0);
                m[e] = ((v % 128) + 128) % 128;
            }
            ASSERT_EQ(any_carry, carried != 0);
        }
        // Keep the model where the width holds results exactly.
        for (int e = 0; e < 64; e++)
            if (m[e] > 80) {
                proc.diff_array(sect, 0, nullptr, nullptr, 0);
                std::fill(m.begin(), m.end(), 0);
                break;
            }
        for (int e = 0; e < 64; e++)
            ASSERT_EQ(m[e], word_counter(proc, sect, e)) << "step " << step << " op " << op;
    }
}

TEST(TeraProcWord, DiffArrayClampsInsteadOfWrapping) {
    TeraProc proc(6);
    proc.set(-1);
    std::vector<VBit> plus(1, 0b01), minus(3, 0b11);
    // Entry 0: 2 + 1 - 3 = 0, entry 1: 2 - 3 < 0 -> 0.
    ASSERT_EQ(0, proc.diff_array(0, 1, plus.data(), minus.data(), 2));
    minus.assign(1, 0b11);
    ASSERT_EQ(0, proc.diff_array(0, 1, plus.data(), minus.data(), 2));
    EXPECT_EQ(2, word_counter(proc, 0, 0));
    EXPECT_EQ(1, word_counter(proc, 0, 1));
    std::vector<VBit> many(3, 0b10);
    std::vector<VBit> none(3, 0);
    ASSERT_EQ(0, proc.diff_array(0, 3, none.data(), many.data(), -1));
    EXPECT_EQ(2, word_counter(proc, 0, 0));
    EXPECT_EQ(0, word_counter(proc, 0, 1));
}

TEST(TeraProcWord, AddArrayManyInputsAndAdd64Result) {
    std::mt19937_64 rng(5);
    for (int n : {0, 1, 6, 7, 63, 64, 65, 200, 1000}) {
        std::vector<VBit> in(n);
        for (VBit& w : in)
            w = rng();
        TeraProc proc(12, 64);
        proc.set(-1);
        ASSERT_EQ(0, proc.add_array(0, n, in.data()));
        for (int e = 0; e < 64; e++) {
            long c = 0;
            for (VBit w : in)
                c += (w >> e) & 1;
            ASSERT_EQ(c, word_counter(proc, 0, e)) << n;
        }
        if (n < 64) {
            int result[64];
            ASSERT_EQ(0, proc.add_64(0, n, in.data(), result));
            for (int e = 0; e < 64; e++)
                EXPECT_EQ(word_counter(proc, 0, e), result[e]);
        }
    }
    TeraProc narrow(4);
    narrow.set(0);
    VBit one = 1;
    EXPECT_EQ(-1, narrow.add_64(0, 1, &one, nullptr));
    EXPECT_EQ(0, word_counter(narrow, 0, 0));
}

TEST(TeraProcWord, HalfModeWidthHoldsDoubledCountsOfLongEntries) {
    // Half mode doubles every hit: a full match of a 40-token entry counts
    // 80, which six levels (sized from max_add 40) would wrap to 16.
    const int max_add = 40;
    EXPECT_EQ(6, TeraProc::count_levels(max_add, 0));
    EXPECT_EQ(7, TeraProc::count_levels(max_add, 1));
    EXPECT_EQ(7, TeraProc::count_levels(64, 0));
    EXPECT_EQ(8, TeraProc::count_levels(64, 1));
    EXPECT_EQ(6, TeraProc::count_levels(31, 1));
    std::vector<VBit> in(2 * max_add, ~(VBit)0);
    TeraProc proc(TeraProc::count_levels(max_add, 1), 64);
    proc.set(-1);
    proc.add_array(0, (int)in.size(), in.data());
    EXPECT_EQ(80, word_counter(proc, 0, 9));
    // The candidate gets the quality of a full match, not of 16 hits.
    int sum[max_add + 1];
    for (int l = 0; l <= max_add; l++)
        sum[l] = l < max_add ? 0 : 64;
    TeraResult result("q", 0, 1000, -1, nullptr);
    auto eval = [](int q, int m, int c) { return 255 * m / std::max(q, c); };
    ASSERT_EQ(0, proc.get_cands(0, max_add, sum, max_add, +eval, 1, &result, 0));
    ASSERT_NE(nullptr, result.candGroups);
    EXPECT_EQ(255, result.candGroups->candValue);
    EXPECT_EQ(64, result.num_cands());
}

// ------------------------------------------------------ static operations

TEST(TeraProcStatic, VectorOperationsMatchPlainLoops) {
    std::mt19937_64 rng(17);
    const int len = 13;
    std::vector<VBit> a = random_plane(rng, len, 2), b = random_plane(rng, len, 1), out(len);
    TeraProc::bit_and(len, a.data(), b.data(), out.data());
    for (int i = 0; i < len; i++)
        EXPECT_EQ(a[i] & b[i], out[i]);
    TeraProc::bit_or_not(len, a.data(), b.data(), out.data());
    for (int i = 0; i < len; i++)
        EXPECT_EQ(a[i] | ~b[i], out[i]);
    TeraProc::bit_and_not(len, a.data(), b.data(), out.data());
    for (int i = 0; i < len; i++)
        EXPECT_EQ(a[i] & ~b[i], out[i]);
    out = a;
    TeraProc::bit_or(len, out.data(), b.data(), out.data());  // in place
    for (int i = 0; i < len; i++)
        EXPECT_EQ(a[i] | b[i], out[i]);
    TeraProc::bit_not(len, a.data(), out.data());
    for (int i = 0; i < len; i++)
        EXPECT_EQ(~a[i], out[i]);
    int na = 0, nab = 0;
    for (int i = 0; i < len; i++) {
        na += std::popcount(a[i]);
        nab += std::popcount(a[i] & b[i]);
    }
    EXPECT_EQ(na, TeraProc::num_bits(len, a.data()));
    EXPECT_EQ(nab, TeraProc::num_and_bits(len, a.data(), b.data()));
    std::vector<int> pos(64 * len);
    int n = TeraProc::get_bits(len, a.data(), pos.data(), (int)pos.size());
    ASSERT_EQ(na, n);
    for (int i = 0; i < n; i++)
        EXPECT_TRUE(bit_of(a, pos[i]));
    EXPECT_TRUE(std::is_sorted(pos.begin(), pos.begin() + n));
    EXPECT_EQ(5, TeraProc::get_bits(len, a.data(), pos.data(), 5));
    EXPECT_EQ(pos[0], TeraProc::first(len, a.data()));
    int r = TeraProc::any(len, a.data());
    ASSERT_GE(r, 0);
    EXPECT_TRUE(bit_of(a, r));
    std::vector<VBit> zero(len, 0);
    EXPECT_EQ(-1, TeraProc::first(len, zero.data()));
    EXPECT_EQ(-1, TeraProc::any(len, zero.data()));
    EXPECT_EQ(1, TeraProc::is_empty(len, zero.data()));
    EXPECT_EQ(0, TeraProc::is_empty(len, a.data()));
}

TEST(TeraProcStatic, TransposeByteBothWidths) {
    std::mt19937_64 rng(23);
    BiBit b[8];
    Bit s[8];
    for (int k = 0; k < 8; k++) {
        b[k] = rng();
        s[k] = (Bit)rng();
    }
    int wide[64], narrow[32];
    TeraProc::transpose_byte(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], wide);
    TeraProc::transpose_byte(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], narrow);
    for (int i = 0; i < 64; i++) {
        int v = 0;
        for (int k = 0; k < 8; k++)
            v |= (int)((b[k] >> i) & 1) << k;
        EXPECT_EQ(v, wide[i]) << i;
    }
    for (int i = 0; i < 32; i++) {
        int v = 0;
        for (int k = 0; k < 8; k++)
            v |= (int)((s[k] >> i) & 1) << k;
        EXPECT_EQ(v, narrow[i]) << i;
    }
}

// --------------------------------------------------------------- selection

// Counters holding the given values (per-word, through add_array).
void load_counts(TeraProc& proc, const std::vector<int>& values) {
    proc.set(-1);
    int words = (int)(values.size() + 63) / 64;
    for (int s = 0; s < words; s++) {
        int top = 0;
        for (int e = 0; e < 64 && 64 * s + e < (int)values.size(); e++)
            top = std::max(top, values[64 * s + e]);
        std::vector<VBit> in(top, 0);
        for (int e = 0; e < 64 && 64 * s + e < (int)values.size(); e++)
            for (int i = 0; i < values[64 * s + e]; i++)
                in[i] |= (VBit)1 << e;
        proc.add_array(s, top, in.data());
    }
}

std::set<std::pair<int, int>> cands_of(const TeraResult& r) {
    std::set<std::pair<int, int>> out;
    for (TeraCandGroup* g = r.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand)
            out.insert({c->entryNumber, g->candValue});
    return out;
}

TEST(TeraProcSelect, LengthFreeModelAgainstSortedIntegers) {
    std::mt19937_64 rng(29);
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::QUERY, 0);
    for (int round = 0; round < 40; round++) {
        const int n = 64 * (1 + (int)(rng() % 4));
        const int feat = 20;
        std::vector<int> values(n);
        for (int& v : values)
            v = (int)(rng() % (feat + 1)) * (int)(rng() % 2);
        TeraProc proc(6, n);
        load_counts(proc, values);
        int min_value = (int)(rng() % 200);
        const int offset = 1000;
        TeraResult result("q", min_value, TeraResult::MAX_NUM_CANDS, -1, nullptr);
        ASSERT_EQ(0, proc.get_cands(offset, 0, nullptr, feat, eval, 0, &result, 0));
        std::set<std::pair<int, int>> expect;
        for (int e = 0; e < n; e++)
            if (values[e] > 0 && eval(feat, values[e], 0) >= min_value)
                expect.insert({offset + e, eval(feat, values[e], 0)});
        ASSERT_EQ(expect, cands_of(result)) << "round " << round;
    }
}

TEST(TeraProcSelect, LengthFreeModelStopsBelowTheValueThatFillsTheResult) {
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::QUERY, 0);
    std::vector<int> values(64, 0);
    values[3] = 9;
    values[4] = 7;
    values[5] = 7;
    values[6] = 5;
    TeraProc proc(6, 64);
    load_counts(proc, values);
    TeraResult result("q", 0, 2, -1, nullptr);
    ASSERT_EQ(0, proc.get_cands(0, 0, nullptr, 10, eval, 0, &result, 0));
    std::set<int> entries;
    for (auto& c : cands_of(result))
        entries.insert(c.first);
    EXPECT_EQ(0u, entries.count(6));  // value 5 lies below the cut
    EXPECT_EQ(1u, entries.count(3));
}

int by_length_eval(int q, int m, int c) { return 255 * m / std::max(1, std::max(q, c)); }

// Entries sorted by length: fewer than `per_length` of each length from 1
// to max_length, each with a count from 0 to its length (twice it in half
// mode); one entry of count 0 when there are none.
struct ByLength {
    std::vector<int> lenOf;
    std::vector<int> sum;  // sum[l]: the entries of length l or less
    std::vector<int> values;
};

ByLength random_by_length(std::mt19937_64& rng, int max_length, int per_length, bool ishalf) {
    ByLength t;
    t.sum.assign((size_t)max_length + 1, 0);
    for (int l = 1; l <= max_length; l++) {
        int k = (int)(rng() % (unsigned)per_length);
        for (int i = 0; i < k; i++)
            t.lenOf.push_back(l);
        t.sum[(size_t)l] = (int)t.lenOf.size();
    }
    t.values.assign(std::max<size_t>(1, t.lenOf.size()), 0);
    for (size_t e = 0; e < t.lenOf.size(); e++)
        t.values[e] = (int)(rng() % (unsigned)((ishalf ? 2 : 1) * t.lenOf[e] + 1));
    return t;
}

TEST(TeraProcSelect, LengthModelAgainstSortedIntegers) {
    std::mt19937_64 rng(31);
    for (int round = 0; round < 40; round++) {
        const int max_length = 12;
        const int ishalf = round % 3 == 0;
        // Entries sorted by length, counts at most the length (doubled in
        // half mode).
        const ByLength t = random_by_length(rng, max_length, 40, ishalf);
        const std::vector<int>& len_of = t.lenOf;
        const std::vector<int>& values = t.values;
        const int* sum = t.sum.data();
        const int n = (int)values.size();
        TeraProc proc(7, n);
        load_counts(proc, values);
        const int feat = 8;
        int min_value = (int)(rng() % 220);
        TeraResult result("q", min_value, TeraResult::MAX_NUM_CANDS, -1, nullptr);
        ASSERT_EQ(0, proc.get_cands(0, max_length, sum, feat, by_length_eval, ishalf, &result, 0));
        std::set<std::pair<int, int>> expect;
        int f = ishalf ? 2 * feat : feat;
        for (int e = 0; e < (int)len_of.size(); e++) {
            int c = ishalf ? 2 * len_of[e] : len_of[e];
            int q = by_length_eval(f, values[e], c);
            if (values[e] > 0 && q >= min_value)
                expect.insert({e, q});
        }
        ASSERT_EQ(expect, cands_of(result)) << "round " << round << " half " << ishalf;
    }
}

// The groups of a result worst first: each group's quality and entries in
// list order, then the limits the adds leave.
std::vector<std::vector<int>> groups_of(TeraResult& r) {
    r.low_first();
    std::vector<std::vector<int>> out;
    for (TeraCandGroup* g = r.candGroups; g; g = g->nextGroup) {
        std::vector<int> group{g->candValue, g->numCands, g->betterCands};
        for (TeraCand* c = g->candList; c; c = c->nextCand)
            group.push_back(c->entryNumber);
        out.push_back(group);
    }
    out.push_back({r.minValue, r.nextValue, r.get_best_frequent()});
    return out;
}

// Into an empty result the entries go in runs, made side by side on a task
// budget; a result standing best first takes them one by one. Both must
// end alike under every limit: the wanted number, the biggest group, the
// distance from the best, and the threshold.
TEST(TeraProcSelect, RunsIntoAnEmptyResultEndAsOneByOne) {
    std::mt19937_64 rng(43);
    for (int round = 0; round < 120; round++) {
        const int max_length = 6, feat = 7;
        const int ishalf = round % 4 == 0;
        // Some rounds hold enough entries for several tasks.
        const ByLength t = random_by_length(rng, max_length, round % 5 == 0 ? 700 : 40, ishalf);
        const std::vector<int>& values = t.values;
        // The counters may stand for entries from any offset on.
        const int offset = round % 3 == 1 ? 64 * (int)(rng() % 5) + (int)(rng() % 64) : 0;
        std::vector<int> sums = t.sum;
        for (int& s : sums)
            s += offset;
        const int* sum = sums.data();
        const int n = (int)values.size();
        const int min_value = (int)(rng() % 200);
        const int wanted = round % 3 == 0 ? TeraResult::MAX_NUM_CANDS : 1 + (int)(rng() % 300);
        const int biggest = round % 2 == 0 ? INT_MAX / 2 : (int)(rng() % 60) - 1;
        const int dist = round % 7 == 0 ? (int)(rng() % 80) : -1;
        auto make = [&] {
            auto r = std::make_unique<TeraResult>("q", min_value, wanted, dist, nullptr);
            r->set_biggest_group(biggest);
            return r;
        };
        std::unique_ptr<TeraResult> in_runs = make(), one_by_one = make();
        one_by_one->high_first();
        {
            ZodTaskBudget budget(4);
            TeraProc proc(7, n);
            load_counts(proc, values);
            ASSERT_EQ(0, proc.get_cands(offset, max_length, sum, feat, by_length_eval, ishalf, in_runs.get(), 0));
        }
        TeraProc proc(7, n);
        load_counts(proc, values);
        ASSERT_EQ(0, proc.get_cands(offset, max_length, sum, feat, by_length_eval, ishalf, one_by_one.get(), 0));
        ASSERT_EQ(groups_of(*one_by_one), groups_of(*in_runs)) << "round " << round << " wanted " << wanted
                                                               << " biggest " << biggest << " dist " << dist
                                                               << " offset " << offset;
    }
}

// Entries counted in blocks picked out of a dictionary are stored as their
// dictionary entries when the candidates are made: the same as mapping the
// counted ones afterwards, into runs and one by one.
TEST(TeraProcSelect, MappedEntriesAreThePickedBlocksEntries) {
    std::mt19937_64 rng(47);
    for (int round = 0; round < 60; round++) {
        const int max_length = 6, feat = 7, log = round % 4;
        const ByLength t = random_by_length(rng, max_length, round % 5 == 0 ? 700 : 40, 0);
        const int n = (int)t.values.size();
        // Ascending starts of aligned blocks, apart by random gaps.
        std::vector<Large> starts;
        Large at = 0;
        for (int b = 0; b <= (n >> log); b++) {
            at += (Large)(1 + rng() % 5) << log;
            starts.push_back(at);
        }
        const int min_value = (int)(rng() % 200);
        const int wanted = 1 + (int)(rng() % 300);
        for (int high_first = 0; high_first < 2; high_first++) {
            auto recall = [&](bool mapped) {
                auto r = std::make_unique<TeraResult>("q", min_value, wanted, -1, nullptr);
                if (high_first) r->high_first();
                ZodTaskBudget budget(4);
                TeraProc proc(7, n);
                load_counts(proc, t.values);
                if (mapped) proc.map_entries(starts.data(), log);
                EXPECT_EQ(0, proc.get_cands(0, max_length, t.sum.data(), feat, by_length_eval, 0, r.get(), 0));
                return groups_of(*r);
            };
            std::vector<std::vector<int>> want = recall(false);
            for (size_t g = 0; g + 1 < want.size(); g++)
                for (size_t k = 3; k < want[g].size(); k++) {
                    const Large e = (Large)want[g][k];
                    want[g][k] = (int)(starts[e >> log] | (e & (((Large)1 << log) - 1)));
                }
            ASSERT_EQ(recall(true), want) << "round " << round << " high_first " << high_first;
        }
    }
}

// Neighbour-position and subset counts may pass their entry's length: each
// entry is still scored with its own length, and a count above the longest
// length is not dropped.
TEST(TeraProcSelect, CountsAboveTheEntryLengthKeepTheirLength) {
    auto mean = [](int q, int m, int c) { return std::min(255, 510 * m / std::max(1, q + c)); };
    std::mt19937_64 rng(37);
    for (int round = 0; round < 30; round++) {
        const int max_length = 6, feat = 9;
        std::vector<int> len_of;
        int sum[max_length + 1];
        sum[0] = 0;
        for (int l = 1; l <= max_length; l++) {
            for (int i = (int)(rng() % 30); i > 0; i--)
                len_of.push_back(l);
            sum[l] = (int)len_of.size();
        }
        const int n = std::max<int>(1, (int)len_of.size());
        std::vector<int> values(n, 0);
        for (int e = 0; e < (int)len_of.size(); e++)
            values[e] = (int)(rng() % (std::min(feat, len_of[e] + 3) + 1));
        TeraProc proc(7, n);
        load_counts(proc, values);
        int min_value = 100 + (int)(rng() % 120);
        TeraResult result("q", min_value, TeraResult::MAX_NUM_CANDS, -1, nullptr);
        ASSERT_EQ(0, proc.get_cands(0, max_length, sum, feat, +mean, 0, &result, 0));
        std::set<std::pair<int, int>> expect;
        for (int e = 0; e < (int)len_of.size(); e++) {
            int q = mean(feat, values[e], len_of[e]);
            if (values[e] > 0 && q >= min_value)
                expect.insert({e, q});
        }
        ASSERT_EQ(expect, cands_of(result)) << "round " << round;
    }
}

TEST(TeraProcSelect, CombineGivesOneCandidatePerValue) {
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::QUERY, 0);
    std::vector<int> values(128, 0);
    values[1] = values[70] = values[100] = 4;
    values[2] = 2;
    TeraProc proc(6, 128);
    load_counts(proc, values);
    TeraResult result("q", 1, 100, -1, nullptr);
    ASSERT_EQ(0, proc.get_cands(0, 0, nullptr, 4, eval, 0, &result, 1));
    std::map<int, std::vector<Large>> groups;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand)
            groups[g->candValue].assign(c->infoArray, c->infoArray + c->entryNumber);
    ASSERT_EQ(2u, groups.size());
    std::vector<Large> four = groups[eval(4, 4, 0)];
    std::sort(four.begin(), four.end());
    EXPECT_EQ((std::vector<Large>{1, 70, 100}), four);
    EXPECT_EQ((std::vector<Large>{2}), groups[eval(4, 2, 0)]);
}

TEST(TeraProcSelect, AllZeroGivesNoCandidate) {
    TeraProc proc(6, 64);
    proc.set(0);
    TeraResult result("q", 0, 100, -1, nullptr);
    ASSERT_EQ(0, proc.get_cands(0, 0, nullptr, 4, TeraEval::get_model_func(TeraEval::QUERY, 0), 0,
                                &result, 0));
    EXPECT_EQ(0, result.num_cands());
    int sum[2] = {0, 64};
    EXPECT_EQ(-1, proc.get_cands(0, 1, sum, 4, nullptr, 0, &result, 0));
}

TEST(TeraProcSelect, GetBestAndFilterAgainstModel) {
    std::mt19937_64 rng(37);
    for (int round = 0; round < 30; round++) {
        const int n = 64 * 3;
        std::vector<int> values(n);
        for (int& v : values)
            v = (int)(rng() % 30) * (int)(rng() % 3 == 0);
        TeraProc proc(6, n);
        load_counts(proc, values);
        std::vector<VBit> mask = random_plane(rng, 3, 1);
        int best_all = *std::max_element(values.begin(), values.end());
        int value = -1;
        int pos = proc.get_best(&value, nullptr, 0);
        if (best_all > 0) {
            EXPECT_EQ(best_all, value);
            EXPECT_EQ(std::find(values.begin(), values.end(), best_all) - values.begin(), pos);
        }
        int best_mask = -1, first_mask = -1;
        for (int e = 0; e < n; e++)
            if (bit_of(mask, e) && values[e] > best_mask && values[e] > 0) {
                best_mask = values[e];
                first_mask = e;
            }
        pos = proc.get_best(&value, mask.data(), round % 2);
        if (best_mask < 0) {
            EXPECT_EQ(-1, pos);
        } else {
            EXPECT_EQ(best_mask, value);
            ASSERT_GE(pos, 0);
            EXPECT_EQ(best_mask, values[pos]);
            EXPECT_TRUE(bit_of(mask, pos));
            if (round % 2 == 0) {
                EXPECT_EQ(first_mask, pos);
            }
        }
        for (int minc : {0, 1, 5, 29, 63}) {
            std::vector<VBit> marks(3, 0);
            ASSERT_EQ(0, proc.filter(marks.data(), minc, 0, 3));
            for (int e = 0; e < n; e++)
                ASSERT_EQ(values[e] >= minc, bit_of(marks, e));
        }
        std::vector<VBit> marks(3, 0);
        EXPECT_EQ(-1, proc.filter(marks.data(), 65, 0, 3));
    }
    TeraProc mini(6);
    mini.set(3);
    VBit m = 0;
    ASSERT_EQ(0, mini.mini_filter(&m, 3));
    EXPECT_EQ(~(VBit)0, m);
    ASSERT_EQ(0, mini.mini_filter(&m, 4));
    EXPECT_EQ(0u, m);
}

// Only the low numCount bits of a threshold take part in the level
// comparison: 2^numCount itself, which no counter reaches, marks nothing.
TEST(TeraProcSelect, FilterAtTwoToTheWidthMarksNothing) {
    for (int levels : {3, 6, 7}) {
        TeraProc proc(levels, 128);
        proc.set((1 << levels) - 1);  // every counter at its largest value
        std::vector<VBit> marks(2, 0x77);
        ASSERT_EQ(0, proc.filter(marks.data(), (1 << levels) - 1, 0, 2));
        EXPECT_EQ(marks, std::vector<VBit>(2, ~(VBit)0)) << levels;
        ASSERT_EQ(0, proc.filter(marks.data(), 1 << levels, 0, 2));
        EXPECT_EQ(marks, std::vector<VBit>(2, 0)) << levels;
        TeraProc mini(levels);
        mini.set((1 << levels) - 1);
        VBit m = 0x77;
        ASSERT_EQ(0, mini.mini_filter(&m, 1 << levels));
        EXPECT_EQ(0u, m) << levels;
    }
}

TEST(TeraProcSelect, ExactModeListsTheSurvivingEntries) {
    std::vector<VBit> exact = {0b1010, (VBit)1 << 63};
    TeraProc proc(exact.data(), 128);
    TeraResult result("q", 0, 100, -1, nullptr);
    EXPECT_EQ(3, proc.get_cands(10, 0, nullptr, 4, nullptr, 0, &result, 0));
    std::set<std::pair<int, int>> expect = {{11, 255}, {13, 255}, {10 + 127, 255}};
    EXPECT_EQ(expect, cands_of(result));
}

}  // namespace
