// Compact integer storage for the indexes of the upper layers:
//   ZodBits     unsigned numbers of one bit width packed into 64-bit words;
//   ZodFlags    one-bit flags;
//   BlockIndex  a two-way map between an ascending set of sparse 32-bit keys
//               and dense positions, keeping runs of nearby keys as blocks;
// small helpers for packed fields in 32-bit words and square bit matrices, and
// the 128-bit word `QuadBit`.
//
// Ownership: the structures own their arrays, except when they were read from
// a mapped file or an in-memory buffer (`fileMapped`): the arrays then point
// into that memory, are never freed here, and the memory must outlive them.
// A reader of a saved form checks every count against the data left and
// fails with -1 (one `zod_error` line) on a truncated or inconsistent image.
//
// Threads: finished structures are read-only and safe for concurrent readers;
// building, `set` and `read` need exclusive use.
#ifndef ZOD_BIT_H
#define ZOD_BIT_H

#include <cstring>

#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_types.h"

class ZodFile;
class ZodBSInterface;

// Two 64-bit words taken as one unsigned 128-bit value.
struct QuadBit {
    Mask lowWord;
    Mask highWord;

    constexpr QuadBit() : lowWord(0), highWord(0) {}
    constexpr QuadBit(Mask low) : lowWord(low), highWord(0) {}
    constexpr QuadBit(Mask low, Mask high) : lowWord(low), highWord(high) {}

    constexpr QuadBit operator~() const { return QuadBit(~lowWord, ~highWord); }
    constexpr QuadBit operator&(const QuadBit& o) const {
        return QuadBit(lowWord & o.lowWord, highWord & o.highWord);
    }
    constexpr QuadBit operator|(const QuadBit& o) const {
        return QuadBit(lowWord | o.lowWord, highWord | o.highWord);
    }
    constexpr QuadBit operator^(const QuadBit& o) const {
        return QuadBit(lowWord ^ o.lowWord, highWord ^ o.highWord);
    }
    constexpr QuadBit operator+(const QuadBit& o) const {
        Mask low = lowWord + o.lowWord;
        return QuadBit(low, highWord + o.highWord + (low < lowWord ? 1 : 0));
    }
    constexpr QuadBit operator-(const QuadBit& o) const {
        return QuadBit(lowWord - o.lowWord, highWord - o.highWord - (lowWord < o.lowWord ? 1 : 0));
    }
    // Shifts by 128 or more give 0.
    constexpr QuadBit operator<<(int n) const {
        if (n <= 0)
            return *this;
        if (n >= 128)
            return QuadBit();
        if (n >= 64)
            return QuadBit(0, lowWord << (n - 64));
        return QuadBit(lowWord << n, (highWord << n) | (lowWord >> (64 - n)));
    }
    constexpr QuadBit operator>>(int n) const {
        if (n <= 0)
            return *this;
        if (n >= 128)
            return QuadBit();
        if (n >= 64)
            return QuadBit(highWord >> (n - 64), 0);
        return QuadBit((lowWord >> n) | (highWord << (64 - n)), highWord >> n);
    }
    QuadBit& operator&=(const QuadBit& o) { return *this = *this & o; }
    QuadBit& operator|=(const QuadBit& o) { return *this = *this | o; }
    QuadBit& operator^=(const QuadBit& o) { return *this = *this ^ o; }
    QuadBit& operator+=(const QuadBit& o) { return *this = *this + o; }
    QuadBit& operator-=(const QuadBit& o) { return *this = *this - o; }
    QuadBit& operator<<=(int n) { return *this = *this << n; }
    QuadBit& operator>>=(int n) { return *this = *this >> n; }

    constexpr bool operator==(const QuadBit& o) const {
        return lowWord == o.lowWord && highWord == o.highWord;
    }
    constexpr bool operator!=(const QuadBit& o) const { return !(*this == o); }
    constexpr bool operator<(const QuadBit& o) const {
        return highWord != o.highWord ? highWord < o.highWord : lowWord < o.lowWord;
    }
    constexpr bool operator>(const QuadBit& o) const { return o < *this; }
    constexpr bool operator<=(const QuadBit& o) const { return !(o < *this); }
    constexpr bool operator>=(const QuadBit& o) const { return !(*this < o); }

    // Index of the highest (lowest) set bit, -1 for 0.
    int msb() const;
    int lsb() const;
    // Sets bit n (0 to 127); other n change nothing.
    QuadBit& set_bit(int n);
};

static constexpr QuadBit QB0(0, 0);
static constexpr QuadBit QB1(~(Mask)0, ~(Mask)0);

// The set bits of a word: one instruction where the build targets it, a
// few shifts and adds elsewhere, never a library call.
inline int bit_count(uint64_t w) {
#ifdef __POPCNT__
    return __builtin_popcountll(w);
#else
    w -= (w >> 1) & 0x5555555555555555ULL;
    w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return (int)((w * 0x0101010101010101ULL) >> 56);
#endif
}

// A loop that counts the bits of word after word may take a version built
// for the popcount instruction (ZOD_TARGET_POPCNT, where the builtin is that
// instruction) when zod_cpu_popcount(): every x86-64 of the last fifteen
// years has it, the baseline the library is built for does not.
#if defined(__x86_64__) && !defined(__POPCNT__)
#define ZOD_TARGET_POPCNT __attribute__((target("popcnt")))
// Static initialisers ask it too: the detection must have run first.
inline bool zod_cpu_popcount() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt");
}
#else
#define ZOD_TARGET_POPCNT
inline bool zod_cpu_popcount() { return false; }
#endif

// The same for AVX2 (with the popcount instruction beside it), where the
// AVX-512 below is missing.
#if defined(__x86_64__)
#define ZOD_TARGET_AVX2 __attribute__((target("popcnt,avx2")))
inline bool zod_cpu_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("avx2");
}
#else
#define ZOD_TARGET_AVX2
inline bool zod_cpu_avx2() { return false; }
#endif

// The same for AVX-512 with byte compression (VBMI2), which turns a word's
// bits into their positions in one instruction.
#if defined(__x86_64__)
#define ZOD_TARGET_VBMI2 __attribute__((target("popcnt,avx512f,avx512bw,avx512vbmi2")))
inline bool zod_cpu_vbmi2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
}
#else
#define ZOD_TARGET_VBMI2
inline bool zod_cpu_vbmi2() { return false; }
#endif

// Unsigned numbers of `numBits` bits; value i occupies bits i * numBits up to
// i * numBits + numBits - 1, least significant first, and may straddle two
// words.
class ZodBits {
public:
    int numBits = 0;          // 0, or 1 to 64
    VInt numIndices = 0;      // number of values
    VInt arrSize = 0;         // 64-bit words: (numBits * numIndices + 63) / 64
    Mask posMask = 0;         // (1 << numBits) - 1
    Mask negMask = 0;         // ones from the sign bit numBits - 1 upward
    Mask* bitArray = nullptr;
    int fileMapped = 0;       // bitArray points into a mapped file or buffer

    ZodBits() = default;
    ZodBits(int num_bits, VInt num_indices);
    ~ZodBits() { clean(); }
    ZodBits(const ZodBits&) = delete;
    ZodBits& operator=(const ZodBits&) = delete;

    // Frees the old contents and makes `num_indices` zero values. Widths just
    // below 8, 16, 32 and 64 are widened to them; a width of 0 with values
    // becomes 1. 0, or -1 (empty) for a width outside 0..64 or a negative count.
    int prepare(int num_bits, VInt num_indices);
    void clean();

    // Stores `value` cut to the width; -1 for width 0. Requires: pos < numIndices.
    int set(VInt pos, Mask value) {
        switch (numBits) {
        case 0:
            return -1;
        case 1:
            if (value & 1)
                bitArray[pos >> 6] |= (Mask)1 << (pos & 63);
            else
                bitArray[pos >> 6] &= ~((Mask)1 << (pos & 63));
            return 0;
        case 8:
            reinterpret_cast<unsigned char*>(bitArray)[pos] = (unsigned char)value;
            return 0;
        case 16: {
            uint16_t v = (uint16_t)value;
            std::memcpy(reinterpret_cast<char*>(bitArray) + pos * 2, &v, 2);
            return 0;
        }
        case 32: {
            uint32_t v = (uint32_t)value;
            std::memcpy(reinterpret_cast<char*>(bitArray) + pos * 4, &v, 4);
            return 0;
        }
        case 64:
            bitArray[pos] = value;
            return 0;
        default:
            return set_packed(pos, value);
        }
    }
    // The value at `pos`; 0 for width 0. Requires: pos < numIndices.
    Mask get(VInt pos) const {
        switch (numBits) {
        case 0:
            return 0;
        case 1:
            return (bitArray[pos >> 6] >> (pos & 63)) & 1;
        case 8:
            return reinterpret_cast<const unsigned char*>(bitArray)[pos];
        case 16: {
            uint16_t v;
            std::memcpy(&v, reinterpret_cast<const char*>(bitArray) + pos * 2, 2);
            return v;
        }
        case 32: {
            uint32_t v;
            std::memcpy(&v, reinterpret_cast<const char*>(bitArray) + pos * 4, 4);
            return v;
        }
        case 64:
            return bitArray[pos];
        default:
            return get_packed(pos);
        }
    }
    // Asks the processor to fetch the word of the value at `pos` ahead of a
    // read; nothing beyond the values.
    void prefetch(VInt pos) const {
        if (pos >= 0 && pos < numIndices)
            zod_prefetch(reinterpret_cast<const char*>(bitArray) + ((VUint)pos * (VUint)numBits >> 3));
    }
    // The value sign-extended from its top bit.
    VInt get_signed(VInt pos) const {
        Mask v = get(pos);
        return (VInt)(v & negMask ? v | negMask : v);
    }

    int set_all();    // every word all ones; 1
    int clear_all();  // every word zero; 0

    // In contents sorted ascending: the position of `value`; when absent the
    // insertion point for round > 0, the insertion point - 1 for round < 0,
    // -1 for round 0. -1 for width 0 or no array.
    VInt search(Mask value, int round) const;

    // The smallest b in 0..64 with n >> b == 0.
    static int num_bits(VUint n);

    // The sorted numbers of the set's texts, with a leading 0 (texts that are
    // not numbers are skipped). The second argument is not used. 0, or -1
    // when the set estimates fewer than one key.
    int set_make(ZodBSInterface* bset, int unused);

    // read: numIndices, or -1 (reported, the array empty) for a bad image.
    VInt read(ZodFile* file);
    int save(ZodFile* file) const;

private:
    int set_packed(VInt pos, Mask value);
    Mask get_packed(VInt pos) const;
    void set_masks();
};

// One-bit flags: flag i is bit i mod 64 of word i / 64.
class ZodFlags {
public:
    VInt numIndices = 0;
    VInt arrSize = 0;  // (numIndices + 63) / 64
    Mask* bitArray = nullptr;
    int fileMapped = 0;

    ZodFlags() = default;
    ~ZodFlags() { release(); }
    ZodFlags(const ZodFlags&) = delete;
    ZodFlags& operator=(const ZodFlags&) = delete;

    // Releases an owned array and makes `num_indices` clear flags; the word
    // count (0 and empty for a negative count).
    VInt init(VInt num_indices);
    // No effect without an array; the word count.
    VInt set_all();
    VInt clear_all();

    // Requires: i < numIndices.
    void set(VInt i) { bitArray[i >> 6] |= (Mask)1 << (i & 63); }
    void clear(VInt i) { bitArray[i >> 6] &= ~((Mask)1 << (i & 63)); }
    int get(VInt i) const { return (int)((bitArray[i >> 6] >> (i & 63)) & 1); }
    VInt get_num_ind() const { return numIndices; }

    // numIndices, or -1 (reported, the flags empty) for a bad image.
    VInt read(ZodFile* file);
    int save(ZodFile* file) const;

private:
    void release();
};

// A map between strictly ascending 32-bit keys and dense positions, in one
// of three forms chosen by memory cost:
//   identity  position = key (no arrays);
//   list      position = rank of the key (blockKey holds the keys);
//   blocks    keys at most 3 apart share a block that takes one position for
//             every value from its first to its last key (blockKey holds the
//             first keys, blockStart the first positions and the total).
// Built in two passes: in_order_count of every key, prepare, in_order_insert
// of the same keys in the same order, finish. Then read-only.
class BlockIndex {
public:
    Large numBlock = 0;         // blocks: blocks + 1; building: blocks so far
    Large* blockKey = nullptr;  // list: the keys; blocks: each block's first key
    Large blockSize = 0;        // dense positions; building: current block's start
    Large* blockStart = nullptr;
    Large numKeys = 0;          // list: keys; blocks: blocks; building: keys so far
    Large maxEntry = 0;         // largest key; building: the last key seen
    Large blockFirst = 0;       // building: first key of the current block
    Large allocKeys = 0;        // building: room in blockKey
    Large allocBlocks = 0;      // building: room in blockStart
    int fileMapped = 0;

    BlockIndex() = default;
    ~BlockIndex() { clean(); }
    BlockIndex(const BlockIndex&) = delete;
    BlockIndex& operator=(const BlockIndex&) = delete;

    // Frees owned arrays; an empty index (identity).
    void clean();

    // First pass. 0, or -1 when `key` is not above the previous key.
    int in_order_count(Large key);
    // The number of dense positions; 0 when nothing was counted; -1 when the
    // index is mapped.
    VInt prepare();
    // Second pass: the dense position of `key`, or -1 when it is not above
    // the previous key or more keys (or positions) come than were counted.
    VInt in_order_insert(Large key);
    void finish();

    // Dense position of a key, -1 when it is not mapped (identity: the key).
    VInt get_key(Large key) const;
    // get_key for keys met mostly in ascending order: `*hint` (0 at first)
    // keeps the last lookup's place, so the next search runs forward from
    // it. Any order gives get_key's answer.
    VInt get_key(Large key, VInt* hint) const;
    // get_key of `n` keys into `positions`. Keys in ascending order are met
    // walking forward, each search starting where the keys' density puts it
    // and the places of the keys a few ahead fetched meanwhile, so scattered
    // keys overlap their memory reads. Any order gives get_key's answers.
    void get_keys(const Large* keys, VInt n, VInt* positions) const;
    // As get_key, but an unmapped key yields the position of the next mapped
    // key (up != 0) or of the previous one (-1 below the first key).
    VInt get_pos(Large key, int up) const;
    // The key at a dense position (within a block, skipped values included);
    // -1 beyond the last position.
    VInt get_orig(VInt newkey) const;

    // Deep copy of a finished index; the number of positions.
    VInt copy(const BlockIndex* bi);

    // read: 0, or -1 (reported, the index empty) for a bad image.
    int read(ZodFile* file);
    int save(ZodFile* file) const;

private:
    int building = 0;  // between prepare and finish
    // Keys and positions the second pass may hand out, from prepare.
    VUint prepKeys = 0;
    VUint prepPositions = 0;

    bool is_blocks() const { return blockStart != nullptr; }
    bool is_list() const { return blockStart == nullptr && blockKey != nullptr; }
    // Last i in [0, n) with arr[i] <= value, or -1.
    static VInt last_not_above(const Large* arr, VInt n, VUint value);
    // last_not_above, searching forward from `*from` when arr[*from] <=
    // value (doubling steps, then halving); `*from` becomes the answer.
    static VInt last_not_above_from(const Large* arr, VInt n, VUint value, VInt* from);
    // last_not_above, searching from the guess g (0 <= g < n): within a few
    // entries of it without branches, farther in doubling steps towards the
    // value, then halving.
    static VInt last_not_above_near(const Large* arr, VInt n, VUint value, VInt g);
    // The position of `key` in block or list entry i (last_not_above's answer).
    VInt position_at(VInt i, Large key) const;
    int check_image() const;
};

// ORs `value` (cut to nbits) into field `pos` of `nbits` bits of an array of
// 32-bit words (least significant first; a field may straddle two words).
// Requires: the field is zero. nbits 32 assigns the word.
void bit_mset(Large* bits, int nbits, VInt pos, Large value);
Large bit_mget(const Large* bits, int nbits, VInt pos);
// Transposes in place the square bit blocks of side s = 2^(level + 1) held in
// s words: bit c + j of word i and bit c + i of word j are exchanged for every
// block column c. Levels 0 to 4; others do nothing.
void bit_transpose(int level, Large* arr);
// 1, -1 or 0.
int cmp_vuint(const VUint* a, const VUint* b);

// For readers of saved arrays (aligned to 8 in the file):
// true when `bytes` more bytes after the next multiple of 8 lie in the file.
bool zod_file_room(ZodFile* file, VUint bytes);
// The next `bytes` bytes at a multiple of 8: in place (`*in_place` 1) when the
// file lies in memory and the address suits `align`, else a copy the caller
// frees with zod_delete. Null when the file holds fewer bytes.
void* zod_take_array(ZodFile* file, VUint bytes, int align, int* in_place);

#endif
