// Bit-sliced counters: carry-save counting, per-word arithmetic, the
// word-vector operations, and the selection of candidates from the counts.
#include "kernel/tera/tera_proc.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_task_pool.h"

namespace {

// One full adder over 64 entries: s = a + b + c mod 2, carry = majority.
inline void full_add(VBit a, VBit b, VBit c, VBit& s, VBit& carry) {
    VBit u = a ^ b;
    s = u ^ c;
    carry = (a & b) | (u & c);
}

// Adds the bit-sliced number x (xw levels) into acc (width levels), modulo
// 2^width; the ripple stops as soon as no carry is left above x.
inline void ripple_add(VBit* acc, int width, const VBit* x, int xw) {
    VBit carry = 0;
    for (int i = 0; i < width; i++) {
        VBit b = i < xw ? x[i] : 0;
        if (i >= xw && carry == 0)
            break;
        VBit a = acc[i];
        acc[i] = a ^ b ^ carry;
        carry = (a & b) | (carry & (a ^ b));
    }
}

// Sum of up to 7 planes as a 3-bit number (carry-save tree of four adders).
inline void sum7(const VBit* x, int n, VBit out[3]) {
    VBit v[7];
    for (int i = 0; i < 7; i++)
        v[i] = i < n ? x[i] : 0;
    VBit s1, c1, s2, c2, c3;
    full_add(v[0], v[1], v[2], s1, c1);
    full_add(v[3], v[4], v[5], s2, c2);
    full_add(s1, s2, v[6], out[0], c3);
    full_add(c1, c2, c3, out[1], out[2]);
}

// Bit-sliced count of set bits among the words in[0..n-1], modulo
// 2^width, into acc[0..width-1]: seven at a time into 3 bits, rippled up.
void count_words(const VBit* in, int n, VBit* acc, int width) {
    for (int i = 0; i < width; i++)
        acc[i] = 0;
    for (int i = 0; i < n; i += 7) {
        VBit part[3];
        sum7(in + i, std::min(7, n - i), part);
        ripple_add(acc, width, part, 3);
    }
}

}  // namespace

// ---------------------------------------------------------------- sizing

TeraProc::TeraProc(int num_count, int bit_len)
    : numAdds(0),
      bitLen(bit_len),
      wordLen((bit_len + 63) / 64),
      allocLen((bit_len + 63) / 64),
      numCount(std::max(num_count, 3)),
      numWaits(0),
      numReuse(0),
      exactVector(nullptr) {
    countArray = static_cast<VBit**>(zod_alloc(numCount * sizeof(VBit*), 0));
    carryArray = static_cast<VBit**>(zod_alloc(numCount * sizeof(VBit*), 0));
    reuseArray = static_cast<VBit**>(zod_alloc(numCount * sizeof(VBit*), 0));
    std::memset(waitArray, 0, sizeof(waitArray));
}

TeraProc::TeraProc(int n)
    : numAdds(0),
      bitLen(64),
      wordLen(1),
      allocLen(1),
      numCount(std::max(n, 3)),
      numWaits(0),
      numReuse(0),
      carryArray(nullptr),
      reuseArray(nullptr),
      exactVector(nullptr) {
    countArray = static_cast<VBit**>(zod_alloc(numCount * sizeof(VBit*), 0));
    std::memset(waitArray, 0, sizeof(waitArray));
}

TeraProc::TeraProc(VBit* exact, int l)
    : numAdds(0),
      bitLen(l),
      wordLen((l + 63) / 64),
      allocLen((l + 63) / 64),
      numCount(1),
      numWaits(0),
      numReuse(0),
      carryArray(nullptr),
      reuseArray(nullptr),
      exactVector(exact) {
    // The slot array is ours; the vector in it stays the caller's.
    countArray = static_cast<VBit**>(zod_alloc(sizeof(VBit*), 0));
    countArray[0] = exact;
    std::memset(waitArray, 0, sizeof(waitArray));
}

TeraProc::~TeraProc() {
    if (exactVector) {
        zod_delete(countArray);
        return;
    }
    for (int i = 0; i < numReuse; i++)
        zod_delete(reuseArray[i]);
    for (int k = 0; k < numCount; k++) {
        if (carryArray)
            zod_delete(carryArray[k]);
        zod_delete(countArray[k]);
    }
    zod_delete(reuseArray);
    zod_delete(carryArray);
    zod_delete(countArray);
}

int TeraProc::count_levels(int max_add, int ishalf) {
    long top = ishalf ? 2L * max_add : (long)max_add;
    if (top < 64)
        return BASIC_LEVELS;
    return std::bit_width((unsigned long)top);
}

int TeraProc::reduce(int red_len) {
    wordLen = std::min(wordLen, (red_len + 63) / 64);
    return wordLen;
}

VBit* TeraProc::next_counter() {
    if (numReuse > 0)
        return reuseArray[--numReuse];
    return static_cast<VBit*>(zod_alloc(std::max(allocLen, 1) * sizeof(VBit)));
}

void TeraProc::recycle(VBit* plane) {
    if (plane == nullptr)
        return;
    if (reuseArray && numReuse < numCount)
        reuseArray[numReuse++] = plane;
    else
        zod_delete(plane);
}

int TeraProc::make_level(int k) {
    if (countArray[k] == nullptr) {
        countArray[k] = next_counter();
        if (countArray[k] == nullptr)
            return ZOD_ERROR("zod_new(countArray[i], allocLen)", -1, -1);
    }
    return 0;
}

int TeraProc::basic_counters() {
    for (int i = 2; i >= 0; i--)
        if (make_level(i) < 0)
            return -1;
    return 0;
}

int TeraProc::set(int value) {
    // Counters restart: pending carries and waiting planes no longer count.
    if (carryArray)
        for (int k = 0; k < numCount; k++) {
            recycle(carryArray[k]);
            carryArray[k] = nullptr;
        }
    numWaits = 0;
    for (int k = 0; k < numCount; k++) {
        if (make_level(k) < 0)
            return -1;
        if (value >= 0) {
            VBit fill = k < 31 && ((value >> k) & 1) ? ~(VBit)0 : 0;
            std::fill(countArray[k], countArray[k] + wordLen, fill);
        }
    }
    return 0;
}

int TeraProc::reset(int value) {
    wordLen = allocLen;
    return set(value);
}

// ------------------------------------------------------- streaming counting

int TeraProc::start() {
    VBit* l0 = countArray[0];
    VBit* l1 = countArray[1];
    VBit* l2 = countArray[2];
    for (int w = wordLen - 1; w >= 0; w--) {
        VBit x[7];
        for (int i = 0; i < 7; i++)
            x[i] = waitArray[i][w];
        VBit out[3];
        sum7(x, 7, out);
        l0[w] = out[0];
        l1[w] = out[1];
        l2[w] = out[2];
    }
    return 0;
}

void TeraProc::add_waiting(int n, VBit* p) {
    VBit* l0 = countArray[0];
    VBit* l1 = countArray[1];
    VBit* l2 = countArray[2];
    for (int w = wordLen - 1; w >= 0; w--) {
        VBit x[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < n; i++)
            x[i] = waitArray[i][w];
        // Weight 1: eight planes and level 0; weight 2: the carries and
        // level 1; weight 4: theirs and level 2. The total is at most 15.
        VBit s1, c1, s2, c2, s3, c3, n0, d1, t0, e1, n1, e2, n2, f1;
        full_add(x[0], x[1], x[2], s1, c1);
        full_add(x[3], x[4], x[5], s2, c2);
        full_add(x[6], x[7], l0[w], s3, c3);
        full_add(s1, s2, s3, n0, d1);
        full_add(c1, c2, c3, t0, e1);
        full_add(d1, l1[w], t0, n1, e2);
        full_add(e1, e2, l2[w], n2, f1);
        l0[w] = n0;
        l1[w] = n1;
        l2[w] = n2;
        if (p)
            p[w] = f1;
    }
}

int TeraProc::carry_up(VBit* p) {
    for (int k = 3; k < numCount; k++) {
        if (countArray[k] == nullptr) {
            countArray[k] = p;
            return 0;
        }
        if (carryArray[k] == nullptr) {
            carryArray[k] = p;
            return 0;
        }
        VBit* level = countArray[k];
        VBit* carry = carryArray[k];
        for (int w = 0; w < wordLen; w++) {
            VBit s, c;
            full_add(level[w], carry[w], p[w], s, c);
            level[w] = s;
            p[w] = c;
        }
        recycle(carry);
        carryArray[k] = nullptr;
    }
    // Out of the top level: the count wraps.
    recycle(p);
    return 0;
}

int TeraProc::flush_carries(VBit* p) {
    for (int k = 3; k < numCount; k++) {
        VBit* level = countArray[k];
        VBit* carry = carryArray[k];
        if (level == nullptr) {
            countArray[k] = p;
            p = nullptr;
        } else if (carry && p) {
            for (int w = 0; w < wordLen; w++) {
                VBit s, c;
                full_add(level[w], carry[w], p[w], s, c);
                level[w] = s;
                p[w] = c;
            }
            recycle(carry);
            carryArray[k] = nullptr;
        } else if (carry) {
            for (int w = 0; w < wordLen; w++) {
                VBit c = level[w] & carry[w];
                level[w] ^= carry[w];
                carry[w] = c;
            }
            p = carry;
            carryArray[k] = nullptr;
        } else if (p) {
            for (int w = 0; w < wordLen; w++) {
                VBit c = level[w] & p[w];
                level[w] ^= p[w];
                p[w] = c;
            }
        }
    }
    recycle(p);
    return 0;
}

// Reached only with every waiting place taken (numWaits is MAX_WAIT): the
// same AND as at the end; the caller refills the waiting planes.
int TeraProc::middle_exact() { return finish_exact(); }

int TeraProc::finish_exact() {
    for (int w = 0; w < wordLen; w++) {
        VBit v = exactVector[w];
        for (int i = 0; i < numWaits; i++)
            v &= waitArray[i][w];
        exactVector[w] = v;
    }
    numWaits = 0;
    return 0;
}

int TeraProc::finish_full() {
    if (basic_counters() < 0)
        return -1;
    for (int k = 0; k < 3; k++)
        std::fill(countArray[k], countArray[k] + wordLen, (VBit)0);
    VBit* p = nullptr;
    if (numWaits == 8) {
        p = next_counter();
        if (p == nullptr)
            return ZOD_ERROR("procc=next_counter()", -1, -1);
    }
    add_waiting(numWaits, p);
    if (p) {
        if (numCount > 3)
            countArray[3] = p;
        else
            recycle(p);
    }
    numWaits = 0;
    return 0;
}

int TeraProc::add(VBit* bit) {
    numAdds++;
    if (bit == nullptr)
        return 0;
    if (numWaits < MAX_WAIT) {
        waitArray[numWaits++] = bit;
        return 0;
    }
    if (exactVector) {
        middle_exact();
    } else if (countArray[0] == nullptr) {
        if (basic_counters() < 0)
            return -1;
        start();
        waitArray[0] = waitArray[7];
        waitArray[1] = bit;
        numWaits = 2;
        return 0;
    } else {
        VBit* p = next_counter();
        if (p == nullptr)
            return ZOD_ERROR("procc=next_counter()", -1, -1);
        add_waiting(MAX_WAIT, p);
        carry_up(p);
    }
    waitArray[0] = bit;
    numWaits = 1;
    return 0;
}

int TeraProc::finish() {
    if (exactVector)
        return finish_exact();
    if (countArray[0] == nullptr)
        return finish_full();
    if (numWaits == 0)
        return 0;
    if (numWaits > MAX_WAIT)
        return -1;
    VBit* p = next_counter();
    if (p == nullptr)
        return ZOD_ERROR("procc=next_counter()", -1, -1);
    add_waiting(numWaits, p);
    numWaits = 0;
    return flush_carries(p);
}

int TeraProc::half() {
    if (finish() < 0)
        return -1;
    if (exactVector || countArray[0] == nullptr)
        return 0;
    VBit* low = countArray[0];
    std::fill(low, low + wordLen, (VBit)0);
    for (int k = 0; k + 1 < numCount; k++)
        countArray[k] = countArray[k + 1];
    countArray[numCount - 1] = low;
    // A level never reached was null and moved down with the others; the
    // adders read levels 0 to 2 unchecked, so those hold zero planes.
    for (int k = 0; k < 3 && k < numCount; k++) {
        if (countArray[k] != nullptr)
            continue;
        if (make_level(k) < 0)
            return -1;
        std::fill(countArray[k], countArray[k] + wordLen, (VBit)0);
    }
    return 0;
}

// ------------------------------------------------------ per-word arithmetic

int TeraProc::add_64(int sect, int num_ins, VBit* in, int* result) {
    if (numCount < 6)
        return -1;
    VBit acc[6];
    count_words(in, num_ins, acc, 6);
    if (result)
        return transpose_byte(acc[0], acc[1], acc[2], acc[3], acc[4], acc[5], (BiBit)0, (BiBit)0,
                              result);
    for (int k = 0; k < 6; k++) {
        if (make_level(k) < 0)
            return -1;
        countArray[k][sect] = acc[k];
    }
    return 0;
}

int TeraProc::add_array(int sect, int num_ins, VBit* in) {
    if (num_ins < 64) {
        if (add_64(sect, num_ins, in, nullptr) < 0)
            return -1;
        for (int k = 6; k < numCount; k++) {
            if (make_level(k) < 0)
                return -1;
            countArray[k][sect] = 0;
        }
        return 0;
    }
    VBit acc[MAX_ARRAY_LEVELS];
    count_words(in, num_ins, acc, MAX_ARRAY_LEVELS);
    for (int k = 0; k < numCount; k++) {
        if (make_level(k) < 0)
            return -1;
        countArray[k][sect] = k < MAX_ARRAY_LEVELS ? acc[k] : 0;
    }
    return 0;
}

int TeraProc::diff_array(int sect, int num_ins, VBit* plus, VBit* minus, int beg) {
    // Two's complement over numCount + 1 levels, the top one the sign.
    const int width = std::min(numCount + 1, MAX_DIFF_LEVELS);
    VBit acc[MAX_DIFF_LEVELS];
    VBit sub[MAX_DIFF_LEVELS];
    for (int k = 0; k < width; k++) {
        if (beg > 0)
            acc[k] = k < 31 && ((beg >> k) & 1) ? ~(VBit)0 : 0;
        else if (beg < 0)
            acc[k] = k < numCount && countArray[k] ? countArray[k][sect] : 0;
        else
            acc[k] = 0;
    }
    for (int i = 0; i < num_ins; i += 7) {
        VBit part[3];
        sum7(plus + i, std::min(7, num_ins - i), part);
        ripple_add(acc, width, part, 3);
    }
    count_words(minus, num_ins, sub, width);
    // acc - sub = acc + ~sub + 1.
    VBit carry = ~(VBit)0;
    for (int k = 0; k < width; k++) {
        VBit a = acc[k];
        VBit b = ~sub[k];
        acc[k] = a ^ b ^ carry;
        carry = (a & b) | (carry & (a ^ b));
    }
    VBit keep = ~acc[width - 1];
    for (int k = 0; k < numCount; k++) {
        if (make_level(k) < 0)
            return -1;
        countArray[k][sect] = k < width - 1 ? acc[k] & keep : 0;
    }
    return 0;
}

int TeraProc::copy_value(int sect, TeraProc* from_proc, int summand) {
    VBit carry = 0;
    for (int k = 0; k < numCount; k++) {
        if (make_level(k) < 0)
            return -1;
        VBit c = k < from_proc->numCount && from_proc->countArray[k]
                     ? from_proc->countArray[k][sect]
                     : 0;
        if (summand == 0) {
            countArray[k][sect] = c;
        } else if ((summand >> std::min(k, 31)) & 1) {
            countArray[k][sect] = ~c ^ carry;
            carry = carry | c;
        } else {
            countArray[k][sect] = c ^ carry;
            carry = carry & c;
        }
    }
    return carry != 0;
}

// ------------------------------------------------------ static operations

int TeraProc::is_empty(int len, const VBit* bit) {
    for (int i = 0; i < len; i++)
        if (bit[i])
            return 0;
    return 1;
}

int TeraProc::bit_not(int len, const VBit* in, VBit* out) {
    for (int i = 0; i < len; i++)
        out[i] = ~in[i];
    return 0;
}

int TeraProc::bit_or(int len, const VBit* in1, const VBit* in2, VBit* out) {
    for (int i = 0; i < len; i++)
        out[i] = in1[i] | in2[i];
    return 0;
}

int TeraProc::bit_or_not(int len, const VBit* in1, const VBit* in2, VBit* out) {
    for (int i = 0; i < len; i++)
        out[i] = in1[i] | ~in2[i];
    return 0;
}

int TeraProc::bit_and(int len, const VBit* in1, const VBit* in2, VBit* out) {
    for (int i = 0; i < len; i++)
        out[i] = in1[i] & in2[i];
    return 0;
}

int TeraProc::bit_and_not(int len, const VBit* in1, const VBit* in2, VBit* out) {
    for (int i = 0; i < len; i++)
        out[i] = in1[i] & ~in2[i];
    return 0;
}

int TeraProc::num_bits(int len, const VBit* bit) {
    int n = 0;
    for (int i = 0; i < len; i++)
        n += TeraEval::count((uint64_t)bit[i]);
    return n;
}

int TeraProc::num_and_bits(int len, const VBit* bit, const VBit* in) {
    int n = 0;
    for (int i = 0; i < len; i++)
        n += TeraEval::count((uint64_t)(bit[i] & in[i]));
    return n;
}

int TeraProc::get_bits(int len, const VBit* bit, int* arr, int bmax) {
    int n = 0;
    for (int i = 0; i < len && n < bmax; i++) {
        VBit w = bit[i];
        while (w && n < bmax) {
            arr[n++] = 64 * i + std::countr_zero(w);
            w &= w - 1;
        }
    }
    return n;
}

int TeraProc::first(int num, const VBit* bit) {
    for (int i = 0; i < num; i++)
        if (bit[i])
            return 64 * i + std::countr_zero(bit[i]);
    return -1;
}

int TeraProc::any(int num, const VBit* bit) {
    if (num <= 0)
        return -1;
    int r = (int)tera_rand((Large)num);
    for (int i = r; i < num; i++)
        if (bit[i])
            return 64 * i + std::countr_zero(bit[i]);
    for (int i = 0; i < r; i++)
        if (bit[i])
            return 64 * i + std::countr_zero(bit[i]);
    return -1;
}

namespace {

// Transposes the 8 x 8 bit blocks of eight planes: afterwards byte g of
// plane k holds the eight levels of entry 8g + k.
template <class W>
void transpose8(W* b) {
    const W m1 = (W)0x5555555555555555ULL;
    const W m2 = (W)0x3333333333333333ULL;
    const W m4 = (W)0x0f0f0f0f0f0f0f0fULL;
    const W masks[3] = {m1, m2, m4};
    for (int step = 0; step < 3; step++) {
        int s = 1 << step;
        for (int k = 0; k < 8; k++) {
            if (k & s)
                continue;
            W t = ((b[k] >> s) ^ b[k + s]) & masks[step];
            b[k + s] ^= t;
            b[k] ^= t << s;
        }
    }
}

template <class W>
int transpose_planes(W* b, int* value) {
    transpose8(b);
    const int groups = (int)sizeof(W);
    for (int g = 0; g < groups; g++)
        for (int k = 0; k < 8; k++)
            value[8 * g + k] = (int)((b[k] >> (8 * g)) & 0xff);
    return 0;
}

}  // namespace

int TeraProc::transpose_byte(Bit b0, Bit b1, Bit b2, Bit b3, Bit b4, Bit b5, Bit b6, Bit b7,
                             int* value) {
    Bit b[8] = {b0, b1, b2, b3, b4, b5, b6, b7};
    return transpose_planes(b, value);
}

int TeraProc::transpose_byte(BiBit b0, BiBit b1, BiBit b2, BiBit b3, BiBit b4, BiBit b5,
                             BiBit b6, BiBit b7, int* value) {
    BiBit b[8] = {b0, b1, b2, b3, b4, b5, b6, b7};
    return transpose_planes(b, value);
}

// -------------------------------------------------------------- selection
// Counts are read value by value: the entries of one value are split off a
// vector one level at a time, never turned into per-entry integers.

int TeraProc::most() {
    for (int k = numCount - 1; k >= 1; k--)
        if (countArray[k] && !is_empty(wordLen, countArray[k]))
            return k;
    return 0;
}

int TeraProc::get_best(int* value, VBit* mask, int do_rand) {
    int t = most();
    if (countArray[t] == nullptr)
        return -1;
    ZodAttach at;
    VBit* best = static_cast<VBit*>(at.alloc(std::max(wordLen, 1) * sizeof(VBit)));
    VBit* next = static_cast<VBit*>(at.alloc(std::max(wordLen, 1) * sizeof(VBit)));
    int k = t;
    if (mask) {
        for (; k >= 0; k--) {
            if (countArray[k] == nullptr)
                continue;
            bit_and(wordLen, mask, countArray[k], best);
            if (!is_empty(wordLen, best))
                break;
        }
        if (k < 0)
            return -1;
    } else {
        std::memcpy(best, countArray[t], wordLen * sizeof(VBit));
    }
    int v = 1 << k;
    for (int j = k - 1; j >= 0; j--) {
        if (countArray[j] == nullptr)
            continue;
        bit_and(wordLen, best, countArray[j], next);
        if (!is_empty(wordLen, next)) {
            std::swap(best, next);
            v += 1 << j;
        }
    }
    *value = v;
    return do_rand ? any(wordLen, best) : first(wordLen, best);
}

int TeraProc::filter(VBit* marks, int minc, int offset, int length) {
    if (numCount < 62 && (long long)minc > (1LL << numCount))
        return -1;
    if (numCount < 62 && (long long)minc == (1LL << numCount)) {
        // Only the low numCount bits of minc take part in the comparison, so
        // the loop would mark every entry; no counter reaches this value.
        for (int w = offset; w < offset + length; w++)
            marks[w] = 0;
        return 0;
    }
    for (int w = offset; w < offset + length; w++) {
        VBit m = ~(VBit)0;
        for (int k = 0; k < numCount; k++) {
            VBit level = countArray[k] ? countArray[k][w] : 0;
            if (k < 31 && ((minc >> k) & 1))
                m &= level;
            else
                m |= level;
        }
        marks[w] = m;
    }
    return 0;
}

int TeraProc::mini_filter(VBit* marks, int minc) {
    if (numCount < 62 && (long long)minc > (1LL << numCount))
        return -1;
    if (numCount < 62 && (long long)minc == (1LL << numCount)) {
        marks[0] = 0;  // beyond every counter, as in filter
        return 0;
    }
    VBit m = ~(VBit)0;
    for (int k = 0; k < numCount; k++) {
        VBit level = countArray[k] ? countArray[k][0] : 0;
        if (k < 31 && ((minc >> k) & 1))
            m &= level;
        else
            m |= level;
    }
    marks[0] = m;
    return 0;
}

int TeraProc::init_select(int num, VBit* not_bits, VBit* set_bits, const VBit* mask) {
    int n = 0;
    for (int i = 0; i < num; i++) {
        set_bits[i] = mask[i];
        not_bits[i] = ~mask[i];
        n += TeraEval::count((uint64_t)mask[i]);
    }
    return n;
}

int TeraProc::select(int num, VBit* bit, VBit* band, const VBit* mask) {
    int n = 0;
    for (int i = 0; i < num; i++) {
        VBit moved = bit[i] & mask[i];
        band[i] = moved;
        bit[i] &= ~mask[i];
        n += TeraEval::count((uint64_t)moved);
    }
    return n;
}

int TeraProc::level_bits(int len, VBit** bit, VBit** bits, int* nbits, int level, int offset,
                         ZodAttach* at) {
    if (bits[level])
        return nbits[level];
    // `level` is its parent p with the lowest set bit k added: split the
    // parent's entries by level k.
    int p = level & (level - 1);
    int k = std::countr_zero((unsigned)level);
    if (bits[p] == nullptr && level_bits(len, bit, bits, nbits, p, offset, at) < 0)
        return -1;
    if (nbits[p] == 0 || bit[k] == nullptr) {
        // Nothing to split off: the (empty) value shares its parent's plane
        // and keeps a count of 0, so nothing is ever selected out of it.
        bits[level] = bits[p];
        nbits[level] = 0;
        return 0;
    }
    bits[level] = static_cast<VBit*>(at->alloc(std::max(len, 1) * sizeof(VBit)));
    if (bits[level] == nullptr)
        return ZOD_ERROR("at->malloc(bits[level], len)", -1, -1);
    int moved = select(len, bits[p], bits[level], bit[k] + offset);
    nbits[level] = moved;
    nbits[p] -= moved;
    return moved;
}

namespace {

// Below this many candidates a task costs more than it saves: a task starts
// some 6 us after it is posted, and a candidate made and shown costs it
// about 90 ns.
constexpr size_t kMinCandsPerTask = 128;

// Whether a bit of `bits` lies in the positions [from, to), from < to.
bool any_bit(const VBit* bits, long from, long to) {
    const long first = from >> 6, last = (to - 1) >> 6;
    const VBit head = ~(VBit)0 << (from & 63);
    const VBit tail = ~(VBit)0 >> (63 - ((to - 1) & 63));
    if (first == last)
        return (bits[first] & head & tail) != 0;
    if ((bits[first] & head) != 0 || (bits[last] & tail) != 0)
        return true;
    for (long w = first + 1; w < last; ++w)
        if (bits[w] != 0)
            return true;
    return false;
}

// The entries get_cands takes, in the order it adds them: stretches of a
// value's bits between two length bounds, each of one quality. A date's
// walk takes thousands, which listed one by one were a serial pass before
// the tasks that make their candidates: counted by stretch, each task reads
// its own off the bits.
struct TakenStretch {
    const VBit* row;  // the value's bits, positions counted from the offset
    long from;        // at or before its first entry's position
    int quality;
    size_t first;     // its first entry's index among all taken
    size_t count;
};

struct Taken {
    int offset = 0;
    std::vector<TakenStretch> stretches;
    size_t size() const { return stretches.empty() ? 0 : stretches.back().first + stretches.back().count; }
};

// Calls f(entry, quality) for the taken entries [from, to) in order while
// it answers true.
template <class F>
void for_taken(const Taken& taken, size_t from, size_t to, F&& f) {
    if (from >= to)
        return;
    const std::vector<TakenStretch>& st = taken.stretches;
    size_t i = size_t(std::upper_bound(st.begin(), st.end(), from,
                                       [](size_t k, const TakenStretch& s) { return k < s.first; }) -
                      st.begin()) - 1;
    size_t skip = from - st[i].first;
    for (; from < to; ++i, skip = 0) {
        const TakenStretch& s = st[i];
        const size_t n = std::min(s.count - skip, to - from);
        long w = s.from >> 6;
        VBit b = s.row[w] & (~VBit(0) << (s.from & 63));
        // Whole words are skipped by their counts; the stretch holds an
        // entry past the skipped ones, so the next word is still its own.
        for (size_t c; skip > 0; b = s.row[++w], skip -= c)
            if ((c = size_t(TeraEval::count(uint64_t(b)))) > skip) {
                for (; skip > 0; --skip)
                    b &= b - 1;
                break;
            }
        for (size_t k = 0; k < n; ++k, b &= b - 1) {
            while (b == 0)
                b = s.row[++w];
            if (!f(taken.offset + int(64 * w) + std::countr_zero(b), s.quality))
                return;
        }
        from += n;
    }
}

// The set bits of `row` in the positions [from, to), from < to.
size_t count_bits(const VBit* row, long from, long to) {
    const long first = from >> 6, last = (to - 1) >> 6;
    const VBit head = ~(VBit)0 << (from & 63);
    const VBit tail = ~(VBit)0 >> (63 - ((to - 1) & 63));
    if (first == last)
        return size_t(TeraEval::count(uint64_t(row[first] & head & tail)));
    size_t n = size_t(TeraEval::count(uint64_t(row[first] & head)) + TeraEval::count(uint64_t(row[last] & tail)));
    for (long w = first + 1; w < last; ++w)
        n += size_t(TeraEval::count(uint64_t(row[w])));
    return n;
}

// Which of the entries, met in the order get_cands adds them with qualities
// that never rise, an empty result may keep as add() refuses and cuts them
// one by one: none below its threshold or its distance from the best, no
// group once the better ones hold the wanted number, a group beyond the
// biggest cut after the candidate that makes it so. Those and the first one
// beyond them are taken; the count only saves making candidates that would
// go, as the runs' adds cut exactly and the caller adds one by one from the
// first one beyond.
class EmptyCut {
public:
    // The result's limits are read once: a walk asks thousands of times.
    explicit EmptyCut(const TeraResult* result)
        : minValue_(result->minValue),
          maxDist_(result->maxDist),
          numCands_(result->numCands),
          biggest_(result->does_use_collection() ? LONG_MAX : long(result->biggestGroup)),
          beyond_(long(std::max(1, result->biggestGroup + 1))) {}

    // Whether the entry of quality q is taken (q at most the last one).
    bool take(int q) {
        if (done_)
            return false;
        if (count_ == 0)
            least_ = std::max(minValue_, q - maxDist_);
        if (q != group_) {
            better_ += size_;
            group_ = q;
            size_ = 0;
            if (q < least_ || better_ >= numCands_)
                done_ = true;
        }
        ++size_;
        ++count_;
        if (!done_) {
            if (size_ > biggest_) {
                // The first candidate beyond the biggest stays.
                if (size_ > beyond_)
                    done_ = true;
                else
                    kept_ = count_;
            } else {
                kept_ = count_;
            }
        }
        return true;
    }
    // take(q) n times over: the entries taken. Past the first one only the
    // group's size can end the walk: the entries are kept up to the bigger
    // of the biggest group and the first one beyond, and the next is the
    // last taken.
    size_t take_n(int q, size_t n) {
        if (n == 0 || !take(q))
            return 0;
        if (done_)
            return 1;
        const long rest = long(n) - 1;
        const long kept = std::min(rest, std::max(biggest_, beyond_) - size_);
        size_ += kept;
        count_ += kept;
        if (kept > 0)
            kept_ = count_;
        if (kept == rest)
            return n;
        ++size_;
        ++count_;
        done_ = true;
        return size_t(kept) + 2;
    }
    int last_quality() const { return count_ == 0 ? 255 : group_; }
    // The entries taken that the result may keep: the first ones.
    size_t kept() const { return size_t(kept_); }

private:
    const int minValue_, maxDist_;
    const long numCands_;
    const long biggest_;  // a group's most entries, or no limit
    const long beyond_;
    int least_ = 0;
    int group_ = -1;
    long size_ = 0;   // entries of the quality group_
    long better_ = 0; // entries of better qualities
    long count_ = 0;  // entries taken
    long kept_ = 0;
    bool done_ = false;
};

// The candidates of taken[from, to), as runs of one quality in their order,
// each shown as task `task` of the proc's show when it has one.
void make_runs(const TeraProc& proc, const Taken& taken, size_t from, size_t to, size_t task,
               std::vector<TeraResult::CandRun>* runs) {
    for_taken(taken, from, to, [&](int entry, int q) {
        if (runs->empty() || runs->back().quality != q)
            runs->push_back({q, nullptr, nullptr, 0, 0});
        TeraResult::CandRun& run = runs->back();
        TeraCand* c = TeraCand::for_entry(proc.stored_entry((Large)entry), nullptr);
        // Linked before it is shown: a show that throws leaves it to the
        // runs, which the caller deletes.
        if (run.oldest == nullptr)
            run.oldest = c;
        c->nextCand = run.newest;
        run.newest = c;
        ++run.count;
        if (proc.showMade != nullptr)
            proc.showMade->show(task, c, q);
        return true;
    });
    // Entry candidates are neither frequent nor collections; one a show
    // resolved to frequent is added as the entry it was (the show answers
    // for it).
    for (TeraResult::CandRun& run : *runs)
        run.firstFlagged = run.count;
}

void delete_runs(const std::vector<TeraResult::CandRun>& runs) {
    for (const TeraResult::CandRun& r : runs)
        TeraCand::delete_chain(r.newest);
}

// As get_cands adds `taken` one by one to an empty result, in the order it
// takes them, whose qualities never rise: the candidates it would keep are
// made side by side on the caller's task budget and added as runs, the
// result's limits cutting as they would; the first refusal ends the adds
// (the threshold only rises), as one by one. With the proc's show, every
// candidate is shown before the result takes it, those beyond the runs as
// the last task. 0; -1, nothing added, should the result refuse the runs.
int add_taken(const TeraProc& proc, const Taken& taken, size_t kept, TeraResult* result) {
    const int tasks = (int)std::clamp<size_t>(kept / kMinCandsPerTask, 1, (size_t)std::max(zod_task_budget(), 1));
    if (proc.showMade != nullptr)
        proc.showMade->start((size_t)tasks + 1, taken.size());
    // One task runs on the caller.
    std::vector<std::vector<TeraResult::CandRun>> made((size_t)tasks);
    std::vector<std::exception_ptr> failures((size_t)tasks);
    ZodTaskPool::get().run((size_t)tasks, tasks, [&](size_t t) {
        try {
            make_runs(proc, taken, kept * t / (size_t)tasks, kept * (t + 1) / (size_t)tasks, t, &made[t]);
            if (proc.showMade != nullptr)
                proc.showMade->shown(t);
        } catch (...) {
            failures[t] = std::current_exception();
        }
    });
    std::vector<TeraResult::CandRun> runs;
    for (const std::vector<TeraResult::CandRun>& m : made)
        runs.insert(runs.end(), m.begin(), m.end());
    for (const std::exception_ptr& f : failures)
        if (f) {
            delete_runs(runs);
            std::rethrow_exception(f);
        }
    // An empty result worst first takes runs whose qualities never rise.
    if (!runs.empty() && !result->add_runs(runs.data(), runs.size())) {
        delete_runs(runs);
        return ZOD_ERROR("result->add_runs(runs of an empty result)", -1, -1);
    }
    for_taken(taken, kept, taken.size(), [&](int entry, int q) {
        if (!result->accept(q))
            return false;
        if (proc.showMade == nullptr) {
            result->add(q, proc.stored_entry((Large)entry));
            return true;
        }
        std::unique_ptr<TeraCand> c(TeraCand::for_entry(proc.stored_entry((Large)entry), nullptr));
        proc.showMade->show((size_t)tasks, c.get(), q);
        result->add(q, c.release());
        return true;
    });
    if (proc.showMade != nullptr)
        proc.showMade->shown((size_t)tasks);
    return 0;
}

thread_local TeraMadeHook* tMadeHook = nullptr;

}  // namespace

TeraMadeHook* TeraMadeHook::current() { return tMadeHook; }

TeraMadeHook::Scope::Scope(TeraMadeHook* hook) : was_(tMadeHook) { tMadeHook = hook; }

TeraMadeHook::Scope::~Scope() { tMadeHook = was_; }

int TeraProc::get_cands(int offset, int max_length, const int* sum, int num_feat, Eval* eval,
                        int ishalf, TeraResult* result, int combine) {
    madeShown = false;
    ZodAttach at;
    if (exactVector) {
        int* pos = static_cast<int*>(at.alloc(std::max(64 * wordLen, 1) * sizeof(int)));
        int n = get_bits(wordLen, countArray[0], pos, 64 * wordLen);
        for (int i = n - 1; i >= 0; i--) {
            if (!result->accept(255))
                break;
            result->add(255, stored_entry((Large)(offset + pos[i])));
        }
        return n;
    }
    bool by_length = TeraEval::needs_entry_length(eval) != 0;
    if (by_length && eval == nullptr)
        return -1;
    if (countArray[0] == nullptr || wordLen <= 0)
        return 0;
    int t = most();
    if (countArray[t] == nullptr)
        return 0;
    const int high = 1 << t;
    const int V = 2 * high;
    int* num_words = static_cast<int*>(at.calloc(V * sizeof(int)));
    VBit** bits = static_cast<VBit**>(at.calloc(V * sizeof(VBit*)));
    int* nbits = static_cast<int*>(at.calloc(V * sizeof(int)));
    bits[0] = static_cast<VBit*>(at.alloc(wordLen * sizeof(VBit)));
    bits[high] = static_cast<VBit*>(at.alloc(wordLen * sizeof(VBit)));
    nbits[0] = 64 * wordLen;
    nbits[high] = init_select(wordLen, bits[0], bits[high], countArray[t]);
    const int F = ishalf ? 2 * num_feat : num_feat;
    const int min_value = result->minValue;

    int max_level = 0;
    int lowest = V;
    if (!by_length) {
        // Count pass: how far down the values must go to fill the result.
        long total = 0;
        lowest = 1;
        for (int v = V - 1; v >= 0; v--) {
            int n = level_bits(wordLen, countArray, bits, nbits, v, 0, &at);
            if (n < 0)
                return -1;
            max_level = std::max(max_level, n);
            total += n;
            if (total >= result->numCands || eval(F, v, 0) < min_value) {
                lowest = std::max(v, 1);
                break;
            }
        }
        int* ind = static_cast<int*>(at.alloc(std::max(max_level, 1) * sizeof(int)));
        for (int v = V - 1; v >= lowest; v--) {
            int q = eval(F, v, 0);
            if (nbits[v] <= 0)
                continue;
            int n = get_bits(wordLen, bits[v], ind, max_level);
            Large* coll = combine ? static_cast<Large*>(result->alloc(std::max(n, 1) * sizeof(Large)))
                                  : nullptr;
            int taken = 0;
            for (int i = n - 1; i >= 0; i--) {
                if (!result->accept(q))
                    break;
                if (combine)
                    coll[taken++] = stored_entry((Large)(offset + ind[i]));
                else
                    result->add(q, stored_entry((Large)(offset + ind[i])));
            }
            if (combine)
                result->add(q, new TeraCand(taken, coll, nullptr));
        }
        return 0;
    }

    // Count pass: the longest length L still reaching the threshold limits
    // each value to the words holding entries of length L or less.
    int L = max_length;
    for (int v = V - 1; v >= 1; v--) {
        bool stop = false;
        while (eval(F, v, ishalf ? 2 * L : L) < min_value) {
            if (--L <= 0) {
                stop = true;
                break;
            }
        }
        if (stop || sum[L] < offset)
            break;
        num_words[v] = std::min(wordLen, (sum[L] - offset + 63) / 64);
        int n = level_bits(num_words[v], countArray, bits, nbits, v, 0, &at);
        if (n < 0)
            return -1;
        max_level = std::max(max_level, n);
        lowest = v;
    }
    // The entries of each value from the highest, ascending, each with the
    // quality of its length: begin(n) opens a value of n entries, take(entry,
    // q) answers 1 to go on, 0 to end the value, -1 to end the walk, and
    // end(q) closes the value with the last quality. The entries are read
    // off the bits as they are taken: a date's walk ends after a few
    // thousand of the tens of thousands its values hold.
    auto walk = [&](auto begin, auto take, auto end) {
        for (int v = V - 1; v >= lowest; v--) {
            if (nbits[v] <= 0)
                continue;
            const VBit* row = bits[v];
            const int words = num_words[v];
            int n = 0;
            for (int w = 0; w < words; w++)
                n += TeraEval::count((uint64_t)row[w]);
            n = std::min(n, max_level);
            begin(n);
            // Some counts pass their entry's length (a neighbour-position
            // count reaches one past it, a subset count the query's length):
            // the length search starts at the shortest entries, not at the
            // count.
            int len = 1;
            int q = eval(F, v, ishalf ? 2 * len : len);
            // One entry of the value, answered as `take` answers.
            auto value_entry = [&](int entry) {
                if (entry >= sum[len]) {
                    int j = len + 1;
                    while (j <= max_length && entry >= sum[j])
                        j++;
                    if (j > max_length)
                        return 0;  // beyond the length table
                    len = j;
                    q = eval(F, v, ishalf ? 2 * len : len);
                }
                return take(entry, q);
            };
            int go = 1;
            for (int w = 0, i = 0; w < words && i < n && go > 0; w++)
                for (VBit b = row[w]; b != 0 && i < n && go > 0; b &= b - 1, i++)
                    go = value_entry(offset + 64 * w + std::countr_zero(b));
            if (go < 0)
                return;
            end(q);
        }
    };
    // Into an empty result the entries go in runs of one quality while
    // their qualities never rise; once the result would refuse one, the
    // rest are only checked for a quality that rises, which one by one
    // might accept again.
    if (!combine && result->get_first_group() == nullptr && !result->is_high_first()) {
        // As the walk would take them: a value's entries of one length at
        // once, counted, not listed.
        Taken taken;
        taken.offset = offset;
        EmptyCut cut(result);
        bool in_runs = true;
        int stop_value = -1, stop_entry = 0;
        for (int v = V - 1; v >= lowest && in_runs && stop_value < 0; v--) {
            if (nbits[v] <= 0)
                continue;
            const long end = 64L * num_words[v];
            size_t left = size_t(max_level);  // the walk's cap on a value
            for (int len = 1; len <= max_length && left > 0; ++len) {
                const long from = len == 1 ? 0 : std::max(0L, long(sum[len - 1]) - offset);
                const long to = std::min(end, long(sum[len]) - offset);
                if (from >= to)
                    continue;
                const size_t n = std::min(left, count_bits(bits[v], from, to));
                if (n == 0)
                    continue;
                const int q = eval(F, v, ishalf ? 2 * len : len);
                if (q > 255 || q > cut.last_quality()) {
                    in_runs = false;
                    break;
                }
                const size_t m = cut.take_n(q, n);
                if (m > 0)
                    taken.stretches.push_back(TakenStretch{bits[v], from, q, taken.size(), m});
                if (m < n) {
                    stop_value = v;
                    Taken at{offset, {TakenStretch{bits[v], from, q, 0, m + 1}}};
                    for_taken(at, m, m + 1, [&](int entry, int) { return stop_entry = entry, true; });
                    break;
                }
                left -= n;
            }
        }
        // Once the cut takes no more, the rest only matter by a quality
        // that rises, and a value's quality changes only with the length:
        // each length's stretch of entries is asked for a bit, not walked.
        if (in_runs && stop_value >= 0) {
            const int limit = std::min(255, cut.last_quality());
            for (int v = stop_value; v >= lowest && in_runs; v--) {
                if (nbits[v] <= 0)
                    continue;
                const long end = 64L * num_words[v];
                long from = v == stop_value ? long(stop_entry) - offset + 1 : 0;
                for (int len = 1; len <= max_length && from < end && in_runs; ++len) {
                    const long to = std::min(end, long(sum[len]) - offset);
                    if (from < to && any_bit(bits[v], from, to) &&
                        eval(F, v, ishalf ? 2 * len : len) > limit)
                        in_runs = false;
                    from = std::max(from, to);
                }
            }
        }
        if (in_runs) {
            if (add_taken(*this, taken, cut.kept(), result) < 0)
                return -1;
            madeShown = showMade != nullptr;
            return 0;
        }
    }
    Large* coll = nullptr;
    int collected = 0, count = 0;
    walk(
        [&](int n) {
            coll = combine && n > 0 ? static_cast<Large*>(result->alloc(n * sizeof(Large))) : nullptr;
            collected = 0;
            count = n;
        },
        [&](int entry, int q) {
            if (!result->accept(q))
                return 0;
            if (combine)
                coll[collected++] = stored_entry((Large)entry);
            else
                result->add(q, stored_entry((Large)entry));
            return 1;
        },
        [&](int q) {
            if (combine && count > 0)
                result->add(q, new TeraCand(collected, coll, nullptr));
        });
    return 0;
}
