// TeraProc: bit-sliced counters over the entries of an edit-distance
// dictionary, and the word-vector operations the dictionary runs on planes.
//
// A counter of n bits over N entries is held as n planes ("levels") of N
// bits; level k holds bit k of every counter. 64 counters change with one
// word operation: planes are summed by carry-save adders, and the selection
// of candidates reads the counts value by value without ever forming a
// per-entry integer.
//
// Streaming use: construct (num_count, bit_len), `add` planes, `finish`, then
// select. Per-word use: construct, `set(-1)`, one per-word operation per
// word, select. Exact mode (the caller's vector ANDed with every plane) stays
// part of the class.
//
// Ownership: level, carry and spare planes are `zod_alloc` blocks owned by
// the object. Planes handed to `add` stay the caller's and must stay
// unchanged until consumed (by the `add` that finds eight waiting, or by
// `finish`). In exact mode the exact vector is the caller's.
//
// Width: counts wrap modulo 2^numCount; the caller picks the width
// (`count_levels` gives the recall's choice, doubled counts in half mode).
// No operation checks `sect` or a length against the allocation.
//
// Threads: one thread per object. The static operations touch only their
// arguments; `any` and `get_best(.., do_rand)` draw from `tera_rand`.
#ifndef TERA_PROC_H
#define TERA_PROC_H

#include <cstddef>
#include <cstdint>

#include "kernel/zod/zod_types.h"

class TeraCand;
class TeraResult;
class ZodAttach;

// Shows the candidates get_cands makes into an empty result, each in the
// task that makes it while its line is at hand: a later pass over them all
// would fetch every one of them again, from the cores that made them.
class TeraCandShow {
public:
    // Before the candidates: shows come from tasks 0 .. tasks - 1, about
    // `cands` of them in all.
    virtual void start(size_t tasks, size_t cands) = 0;
    // Task t's candidate c of quality q, before the result takes it.
    virtual void show(size_t t, TeraCand* c, int q) = 0;
    // Task t has shown all of its candidates (each task once, unless it
    // failed).
    virtual void shown(size_t /*t*/) {}

protected:
    ~TeraCandShow() = default;
};

// What the caller of a recall does with the candidates its show hands on,
// in the task that made them: the record layer resolves a date's thousands
// of candidates there, while they lie in that core's cache, instead of
// walking them all afterwards from other cores. Set for the recalls of a
// thread by `Scope`; a show hands on only candidates the recall leaves as
// shown (see TeraEdit::recall).
class TeraMadeHook {
public:
    // Before the candidates of `result`, from tasks 0 .. tasks - 1 in the
    // order get_cands takes them, about `cands` of them: the last task's are
    // those shown one by one after the others ended, the result may refuse
    // the last ones, and the recall keeps none below `min_value`. False: the
    // hook takes none of them.
    virtual bool start(const TeraResult* result, size_t tasks, size_t cands, int min_value) = 0;
    // Task t's candidate c of quality q, shown. Never throws.
    virtual void made(size_t t, TeraCand* c, int q) = 0;
    // Task t has made all of its candidates. Never throws.
    virtual void done(size_t t) = 0;

    // The hook of this thread's recalls, or null.
    static TeraMadeHook* current();
    class Scope {
    public:
        explicit Scope(TeraMadeHook* hook);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TeraMadeHook* was_;
    };

protected:
    ~TeraMadeHook() = default;
};

typedef uint32_t Bit;   // 32 entries

class TeraProc {
public:
    // Same function type as TeraEval::Eval: quality of m matches of a query
    // of q features against an entry of length c.
    typedef int Eval(int q, int m, int c);

    static constexpr int MAX_WAIT = 8;           // planes gathered before one pass over levels 0 to 2
    static constexpr int BASIC_LEVELS = 6;       // default counter width of the recalls
    static constexpr int MAX_ARRAY_LEVELS = 16;  // widest sum add_array forms from 64 inputs or more
    static constexpr int MAX_DIFF_LEVELS = 33;   // widest difference (sign included) of diff_array

    int numAdds;          // calls of add, null planes included
    int bitLen;           // entries covered
    int wordLen;          // words every operation processes (<= allocLen)
    int allocLen;         // words per level plane as allocated
    int numCount;         // levels (counter width in bits)
    int numWaits;         // planes waiting to be added (0 to 8)
    int numReuse;         // spare planes in reuseArray
    VBit** countArray;    // numCount slots: plane of level k (null until made)
    VBit** carryArray;    // numCount slots: pending carry of weight 2^k (k >= 3)
    VBit** reuseArray;    // spare planes, capacity numCount
    VBit* exactVector;    // exact mode: the caller's AND vector; else null
    VBit* waitArray[MAX_WAIT];  // the caller's planes waiting, by pointer
    const Large* blockStarts = nullptr;  // map_entries; null: entries as counted
    int blockLog = 0;
    TeraCandShow* showMade = nullptr;  // show_made
    bool madeShown = false;

    // Streaming counters over bit_len entries, all 0; numCount >= 3.
    TeraProc(int num_count, int bit_len);
    // Counters for one word (64 entries); per-word operations only.
    explicit TeraProc(int n);
    // Exact mode over l entries: level 0 is the caller's vector.
    TeraProc(VBit* exact, int l);
    ~TeraProc();
    TeraProc(const TeraProc&) = delete;
    TeraProc& operator=(const TeraProc&) = delete;

    // Counter width for counts up to max_add (doubled in half mode, where a
    // full hit counts 2): BASIC_LEVELS, or the bit length of the largest
    // count when that reaches 64.
    static int count_levels(int max_add, int ishalf);

    // ---- sizing ----
    // wordLen = min(wordLen, words of red_len entries); the new wordLen.
    int reduce(int red_len);
    // value >= 0: every counter = value mod 2^numCount over wordLen words;
    // negative: only creates missing levels (contents undefined). Pending
    // carries and waiting planes are dropped. 0, or -1 (reported) when a
    // plane cannot be had.
    int set(int value);
    // wordLen = allocLen, then set(value).
    int reset(int value);

    // ---- streaming counting ----
    // +1 for every entry set in `bit` (null: only numAdds). 0, or -1 reported.
    int add(VBit* bit);
    // Completes pending additions: the levels then hold the plain counts.
    int finish();
    // finish, then every counter halved (remainder dropped).
    int half();

    // ---- per-word arithmetic on word `sect` of every level ----
    // Counters = number of set bits among in[0..num_ins-1].
    int add_array(int sect, int num_ins, VBit* in);
    // num_ins < 64, numCount >= 6 (else -1): the 6-bit count of set bits;
    // into result[0..63] (counters untouched) or, result null, levels 0 to 5.
    int add_64(int sect, int num_ins, VBit* in, int* result);
    // Counter = max(0, start + #plus - #minus); start = beg (> 0), the
    // current counter (< 0) or 0 (0). Exact for results up to 2^numCount - 1.
    int diff_array(int sect, int num_ins, VBit* plus, VBit* minus, int beg);
    // Counters = from_proc's + summand (mod 2^numCount); non-zero when some
    // entry carried out of the top level.
    int copy_value(int sect, TeraProc* from_proc, int summand);

    // ---- selection (reads completed counters, never changes them) ----
    // Highest level >= 1 with a set bit in wordLen words; 0 when none.
    int most();
    // An entry with the highest counter (within mask when given), lowest
    // position or drawn at random; its value in *value. -1 when none.
    int get_best(int* value, VBit* mask, int do_rand);
    // marks[offset .. offset+length-1] = entries with counter >= minc (none
    // for minc = 2^numCount); -1 (marks untouched) when minc exceeds 2^numCount.
    int filter(VBit* marks, int minc, int offset, int length);
    // The same for word 0 into marks[0].
    int mini_filter(VBit* marks, int minc);
    // set_bits = mask, not_bits = ~mask over num words; bits of mask.
    static int init_select(int num, VBit* not_bits, VBit* set_bits, const VBit* mask);
    // band = bit & mask, bit &= ~mask; the number of bits moved.
    static int select(int num, VBit* bit, VBit* band, const VBit* mask);
    // Makes bits[level] hold the entries whose counter equals `level` (over
    // `len` words, levels read from word `offset`); nbits[level], or -1.
    static int level_bits(int len, VBit** bit, VBit** bits, int* nbits, int level, int offset,
                          ZodAttach* at);
    // Adds the entries to `result`, highest counts first, as qualities of
    // eval(features, count, length). 0; -1 on allocation failure or a null
    // eval for a length-dependent model; in exact mode the entries found.
    // Requires: no counter exceeds its entry's length (twice it in half mode).
    int get_cands(int offset, int max_length, const int* sum, int num_feat, Eval* eval,
                  int ishalf, TeraResult* result, int combine);
    // Entries counted in blocks of 2^block_log picked out of a dictionary:
    // get_cands stores entry e as block_starts[e >> block_log] plus its place
    // in the block, as the candidates are made (in parallel), instead of a
    // later walk over them. The starts must ascend and outlive the calls.
    void map_entries(const Large* block_starts, int block_log) {
        blockStarts = block_starts;
        blockLog = block_log;
    }
    // Every candidate get_cands makes into an empty result goes through
    // `show` first; `made_shown` tells whether the last get_cands added only
    // such candidates (it may take another way, which shows none). `show`
    // must outlive the calls.
    void show_made(TeraCandShow* show) { showMade = show; }
    bool made_shown() const { return madeShown; }
    // An entry as get_cands stores it.
    Large stored_entry(Large e) const {
        return blockStarts == nullptr ? e : blockStarts[e >> blockLog] | (e & ((Large(1) << blockLog) - 1));
    }

    // ---- static operations on bit vectors of len words ----
    static int is_empty(int len, const VBit* bit);
    static int bit_not(int len, const VBit* in, VBit* out);
    static int bit_or(int len, const VBit* in1, const VBit* in2, VBit* out);
    static int bit_or_not(int len, const VBit* in1, const VBit* in2, VBit* out);
    static int bit_and(int len, const VBit* in1, const VBit* in2, VBit* out);
    static int bit_and_not(int len, const VBit* in1, const VBit* in2, VBit* out);
    static int num_bits(int len, const VBit* bit);
    static int num_and_bits(int len, const VBit* bit, const VBit* in);
    // Positions of set bits, ascending, at most bmax; the number written.
    static int get_bits(int len, const VBit* bit, int* arr, int bmax);
    // Lowest set bit; -1 when none.
    static int first(int num, const VBit* bit);
    // First set bit from a random start word, wrapping; -1 when none.
    static int any(int num, const VBit* bit);
    // Eight level planes (b0 = level 0) into 32 or 64 integers:
    // value[i] = sum_k (bit i of b_k) << k. 0.
    static int transpose_byte(Bit b0, Bit b1, Bit b2, Bit b3, Bit b4, Bit b5, Bit b6, Bit b7,
                              int* value);
    static int transpose_byte(BiBit b0, BiBit b1, BiBit b2, BiBit b3, BiBit b4, BiBit b5,
                              BiBit b6, BiBit b7, int* value);

private:
    int basic_counters();
    VBit* next_counter();
    void recycle(VBit* plane);
    int start();
    int middle_exact();
    int finish_exact();
    int finish_full();
    // Adds the n waiting planes into levels 0 to 2; the weight-8 carry to p.
    void add_waiting(int n, VBit* p);
    // Carries plane p upward from level 3 (pending carries kept lazily).
    int carry_up(VBit* p);
    // Absorbs plane p (may be null) and every pending carry from level 3 on.
    int flush_carries(VBit* p);
    int make_level(int k);
};

#endif
