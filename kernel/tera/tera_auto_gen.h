// Working objects of one automaton build (TeraAutoData::make): the generator
// that enters sorted entries into a minimal acyclic automaton, its states, and
// the placement state that lays the states out in the transition array.
//
// Entries arrive in descending byte order. Only the states on the latest
// entry's path, and a few chains waiting to be frozen, are unfrozen; the
// chain below the point where a new entry parts from the previous one is
// frozen a few entries later (so the registry lines of several chains are
// asked for before the first is needed), in the order the chains arose:
// looked up in the registry of frozen states and replaced by an equal one, or
// registered. Because targets are frozen before their parents, equal targets
// are one object, and two states are equal exactly when they accept alike and
// lead by the same tokens to the same objects.
//
// Ownership: states and their frozen transition lists live in the generator's
// state container; an unfrozen state's list of two or more transitions is a
// heap block of 254 records, handed back to the generator's spare blocks when
// the state is frozen or dropped and freed with the generator. Info lists
// come from the caller's tree or from a bulk pool of make.
//
// Threads: one build on one thread; nothing here is shared.
#ifndef TERA_AUTO_GEN_H
#define TERA_AUTO_GEN_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_radix.h"
#include "kernel/zod/zod_types.h"

class ZodReporter;
class TeraAutoState;
// Set on a thread that builds an automaton beside another build (the back
// automaton's): such a build leaves the process's named timers alone.
extern thread_local bool tera_auto_side_build;

class TeraAutoGen;

// The registry of frozen states. An equal state is found through a hash
// table (O(1) where an ordered tree costs O(log n) comparisons, each a cache
// miss). A state of at most one transition is keyed exactly by its
// acceptance, token and target object, so finding its equal reads the table
// only; other states are keyed by a hash and compared on a match. Where a
// state is looked for depends on its language hash alone (uniqueId while
// building, equal for equal states), not on its targets: the lines of a whole
// chain can be asked for before its lowest state is resolved. The registry
// order that placement walks (TeraAutoGen::cmp_states) is made once by
// sorting, when entering ends. Its minimum element is a zeroed state without
// transitions, which is placed like the others.
class TeraAutoSuffix {
public:
    // `expected`: the registrations to make room for at once (the table
    // grows beyond them as needed).
    TeraAutoSuffix(TeraAutoState* min_elem, size_t expected);

    // The registered state equal to `c`, or `c` itself, registered now.
    // Requires: the targets of `c` are registered, its uniqueId is its
    // language hash.
    TeraAutoState* find_or_add(TeraAutoState* c);
    // Registers `c`, known to equal no registered state, under its `key`.
    void add_new(TeraAutoState* c, uint64_t key);
    // Asks for the table line where a state of language hash `hash` is looked for.
    void fetch(Large hash) const { zod_prefetch(&table[slot_of(hash)]); }
    // Puts the registry into registry order; the hash index is dropped.
    // Requires: entering has ended (no registered state changes any more).
    void order();
    VInt size() const { return (VInt)states.size(); }
    // The elements, in registry order once order() ran.
    TeraAutoState* const* elements() const { return states.data(); }
    // Slots the registered states take as they were registered (before any
    // folding into sequences).
    VInt registered_slots() const { return slotSum; }

    // fn(state) for every element in ascending registry order; the sum of
    // the results.
    template <class F>
    VInt action(F fn) const {
        VInt sum = 0;
        for (TeraAutoState* s : states)
            sum += fn(s);
        return sum;
    }

    // The table key of a state: exact (top bit set) for a state of at most
    // one transition, else a hash of its acceptance, tokens and targets.
    static uint64_t key_of(const TeraAutoState* s);
    // Same acceptance and the same tokens to the same target objects.
    static bool same(const TeraAutoState* a, const TeraAutoState* b);
    // A 64-bit prefix of the registry order (size, acceptance, target of the
    // most recent transition by creation number, its token): the sort
    // touches states only where the prefixes are equal.
    static uint64_t order_key(const TeraAutoState* s);

private:
    struct Slot {
        uint64_t key;
        TeraAutoState* state;  // null: free
    };
    std::vector<TeraAutoState*> states;  // registration order; after order(), registry order
    std::vector<Slot> table;
    size_t used = 0;
    bool keysDecide = true;  // every acceptance 0 or 1, so the prefix is exact
    VInt slotSum = 0;
    int shift = 54;  // 64 - log2(table size)

    size_t slot_of(Large hash) const { return (size_t)(((uint64_t)hash * 0x9E3779B97F4A7C15ULL) >> shift); }
    void grow();
    void enlist(TeraAutoState* c);
};

class TeraAutoState {
public:
    struct Trans {
        Token transToken;
        int targetPaths;  // the target's numPaths (placement reads no target for it)
        TeraAutoState* nextState;
    };

    enum {
        IS_ACCEPTED = 1,    // frozen into the registry (and the start once entering ends)
        HAS_MULTI_IN = 2,   // target of more than one transition
        IS_COMPRESSED = 4,  // visited by compress
        HAS_PATH = 8,       // heads a sequence: transArray is its token string
        IS_UNLINKED = 16,   // folded into a sequence: nothing reaches it, never placed
    };

    // Transitions a heap block of an unfrozen state holds.
    static constexpr int kMaxTrans = 254;

    Large uniqueId;          // while building, the language hash once known; state number or heap offset once placed
    int numPaths;            // size of the state's language (entries through it while building)
    int acceptInfo;          // 1 when an entry ends here
    Small numTrans;          // outgoing transitions
    Token flags;
    Token lastToken;         // token of the most recent (smallest) transition
    TeraAutoState* nextState;  // its target; null without transitions
    Trans* transArray;       // the earlier transitions (entry 0 the largest token)
    Large createNum;         // creation number: the fixed identity order of states
    Large transHash;         // while building: hash of transArray's tokens and target hashes

    // One transition (or, with token 0, the acceptance) folded into a hash.
    static Large fold_hash(Large h, Token token, Large target_hash) {
        uint64_t x = ((uint64_t)h << 32 | target_hash) + token * 0x9E3779B97F4A7C15ULL;
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ULL;
        x ^= x >> 29;
        return (Large)(x >> 32) ^ (Large)x;
    }
    // The language hash from transHash, the most recent transition (its
    // target's hash `next_hash`) and the acceptance.
    Large language_hash(Large next_hash) const {
        Large h = nextState != nullptr ? fold_hash(transHash, lastToken, next_hash) : transHash;
        return fold_hash(h, 0, (Large)acceptInfo);
    }

    bool accepts() const { return acceptInfo != 0; }
    bool is_frozen() const { return (flags & IS_ACCEPTED) != 0; }
    // Slots the state takes in the transition array.
    int size() const { return (flags & HAS_PATH) ? 0 : numTrans + (acceptInfo ? 1 : 0); }

    // Marks states reached by more than one transition (clearing
    // IS_ACCEPTED as the visited mark); the number of transitions that
    // reach an already visited state.
    int mark_multi_in();
    // Folds chains of simple states into sequences; the number of sequences.
    int compress(ZodTypeContainer* state_con);

    // Calls fn(token, target) for every transition in ascending token order.
    template <class F>
    void each_trans(F fn) const {
        if (nextState == nullptr)
            return;
        fn(lastToken, nextState);
        for (int i = numTrans - 2; i >= 0; --i)
            fn(transArray[i].transToken, transArray[i].nextState);
    }
};

class TeraAutoGen : public ZodAttach {
public:
    TeraAutoState* startState;
    ZodBulk::List** bulkLists;   // info list per path index
    Large numLists;              // initial number of slots
    Large numPaths;              // next free path index plus one (counts down)
    Large maxPaths;              // path indexes; after entering, the entries
    Large numNodes;
    Large loadFactor;
    int longestPath;
    ZodReporter* repHandle;
    ZodTypeContainer stateContainer;
    TeraAutoSuffix suffixSet;

    // `num_paths`: the path indexes to provide (tree keys or the estimate).
    TeraAutoGen(Large num_paths, ZodReporter* rep);
    ~TeraAutoGen() override;

    // A zeroed state with numPaths 1, from the free list first.
    TeraAutoState* new_state();
    // Returns an unfrozen state (and its heap list) to the free list.
    void free_state(TeraAutoState* state);
    // A heap list of kMaxTrans records for an unfrozen state, and its return:
    // only the states on one entry's path hold one, so a few blocks serve
    // the whole build.
    TeraAutoState::Trans* get_list();
    void put_list(TeraAutoState::Trans* list);
    // Registers `c` or finds its equal (the state that stays), moving a
    // registered state's heap list into container memory.
    TeraAutoState* freeze(TeraAutoState* c);
    // Queues the unfrozen chain of most recent transitions that starts at
    // *link (a transition of a state that stays unfrozen) to be frozen, and
    // asks for its registry lines; the oldest chains are frozen so that at
    // most queueDepth stay queued. The language hash of *link.
    Large defer_chain(TeraAutoState** link);
    // Freezes the oldest queued chain: bottom up, every state is replaced by
    // its registered equal or registered; its top is written to its link.
    void freeze_oldest();
    // Moves a registered state's heap list into container memory.
    void keep_frozen(TeraAutoState* c);
    // Enters token string w (below every string entered before) with its
    // info list; its length, or -1 when no path index is left (an estimate
    // too small).
    int enter(const Token* w, ZodBulk::List* list);
    // After entering: cuts unused path indexes, freezes the start state and
    // puts the registry into registry order.
    void finish_entering();
    // Slots the transition array must hold.
    VInt count_slots();
    bool folded = false;  // compress ran: sizes changed since registration
    // Chains queued at most (0: each is frozen when it arises; the result is
    // the same for every depth).
    static constexpr size_t kQueued = 8;
    size_t queueDepth = kQueued;

    // The registry order: size, acceptance, then the transitions, targets by
    // creation number.
    static int cmp_states(const TeraAutoState* a, const TeraAutoState* b);

private:
    Large nextCreate;               // creation numbers handed out
    bool enteringDone;              // every state frozen: no heap lists left
    // Chains waiting to be frozen, a ring of kQueued: states top first, and
    // the transition that leads to the top.
    struct Chain {
        std::vector<TeraAutoState*> states;
        TeraAutoState** link = nullptr;
    };
    Chain queued[kQueued];
    size_t queueHead = 0;  // oldest chain
    size_t queueSize = 0;
    std::vector<TeraAutoState::Trans*> spareLists;
    static TeraAutoState* min_state(ZodTypeContainer* con);
};

// Sorts `items` ascending by their 64-bit member `key`; equal keys keep
// their order.
template <class Item>
void sort_by_key(std::vector<Item>* items) {
    zod_radix_sort(items, [](const Item& it) { return it.key; });
}

// The distinct hash indexes of the placed transitions, one bit per value:
// the values stay below the number of paths, so the bits are few and an
// insertion is one bit operation.
class TeraHashSet {
public:
    // 1 when `v` (not negative) is new, else 0.
    int put(VInt v) {
        size_t w = (size_t)v >> 6;
        if (w >= bits.size())
            bits.resize(std::max(w + 1, bits.size() * 2), 0);
        uint64_t m = 1ULL << (v & 63);
        if (bits[w] & m)
            return 0;
        bits[w] |= m;
        ++count;
        return 1;
    }
    int size() const { return count; }
    // Writes the members in ascending order into arr (size() values); with
    // `remove` the set is emptied. The number written.
    int fill(Large* arr, bool remove);

private:
    std::vector<uint64_t> bits;
    int count = 0;
};

// Placement state: one flag byte per slot of the transition array.
class TeraTestFlag : public DynArray<unsigned char> {
public:
    enum {
        NO_STATE = 1,    // the slot is the base of a placed state
        NO_TRANS = 16,   // the slot holds a transition or an accept transition
        MAX_TRANS = 256, // token values: every base needs this many slots behind it
    };

    int maxIndex;            // end of the range of candidate bases
    int lastPos;             // base of the latest placement
    VInt loadFactor;         // slots taken so far
    Large pathBuf;           // next free offset of the sequence heap
    VInt transNum;           // slots to place in all
    int fillPortion;         // target fill in percent, 30..99
    TeraHashSet allHashes;   // distinct hash indexes of the placed transitions
    ZodReporter* repHandle;

    // `trans_num` slots at `fill_portion` percent (already clamped).
    TeraTestFlag(VInt trans_num, int fill_portion, ZodReporter* rep);

    // Places one state: 1, or -1 (reported) on failure. The flag bytes may
    // be set beforehand through the array: the first placement takes them
    // over, later ones keep bytes and bit maps alike.
    int place(TeraAutoState* state);

    VInt get_arr_size() const { return (VInt)maxIndex + MAX_TRANS; }
    int get_num_hashes() const { return allHashes.size(); }
    Large get_seq_size() const { return pathBuf; }

    // Clamps a requested fill: 0 gives 70, then 30..99.
    static int clamp_capacity(int capacity);

private:
    // Zeroed flag bytes kept beyond the last candidate base + MAX_TRANS.
    static constexpr int kSlack = 16;
    // The flag bits as bit maps (bit p: slot p), searched 64 bases at a time.
    std::vector<uint64_t> stateBits;  // NO_STATE
    std::vector<uint64_t> transBits;  // NO_TRANS
    bool bitsMade = false;
    // The first base in [from, to) that takes a state accepting per `accepts`
    // with the `num` tokens `toks`; -1 when none does.
    VInt search(bool accepts, const Token* toks, int num, VInt from, VInt to) const;
    int grow();
    // Bit maps as long as the flag array, taken over from its bytes.
    void make_bits();
    void fit_bits();
};

#endif
