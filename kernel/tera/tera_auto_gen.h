// Working objects of one automaton build (TeraAutoData::make): the generator
// that enters sorted entries into a minimal acyclic automaton, its states, and
// the placement state that lays the states out in the transition array.
//
// Entries arrive in descending byte order. Only the states on the latest
// entry's path are unfrozen; whatever lies below the point where a new entry
// parts from the previous one is frozen at once: looked up in the registry of
// frozen states and replaced by an equal one, or registered. Because targets
// are frozen before their parents, equal targets are one object, and two
// states are equal exactly when they accept alike and lead by the same tokens
// to the same objects.
//
// Ownership: states and their frozen transition lists live in the generator's
// state container; an unfrozen state's list of two or more transitions is a
// heap block of 254 records, freed when it is frozen or dropped. Info lists
// come from the caller's tree or from a bulk pool of make.
//
// Threads: one build on one thread; nothing here is shared.
#ifndef TERA_AUTO_GEN_H
#define TERA_AUTO_GEN_H

#include <cstdint>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_types.h"

class ZodReporter;
class TeraAutoState;

// The registry of frozen states. An equal state is found through a hash of
// the state's acceptance, tokens and target objects (O(1) where an ordered
// tree costs O(log n) comparisons, each a cache miss); the registry order
// that placement walks (TeraAutoGen::cmp_states) is made once by sorting,
// when entering ends. Its minimum element is a zeroed state without
// transitions, which is placed like the others.
class TeraAutoSuffix {
public:
    explicit TeraAutoSuffix(TeraAutoState* min_elem);

    // The registered state equal to `c`, or `c` itself, registered now.
    TeraAutoState* find_or_add(TeraAutoState* c);
    // Puts the registry into registry order; the hash index is dropped.
    // Requires: entering has ended (no registered state changes any more).
    void order();
    VInt size() const { return (VInt)states.size(); }

    // fn(state) for every element in ascending (`action`) or descending
    // (`back`) registry order; the sum of the results.
    template <class F>
    VInt action(F fn) const {
        VInt sum = 0;
        for (TeraAutoState* s : states)
            sum += fn(s);
        return sum;
    }
    template <class F>
    VInt back(F fn) const {
        VInt sum = 0;
        for (size_t i = states.size(); i-- > 0;)
            sum += fn(states[i]);
        return sum;
    }

private:
    std::vector<TeraAutoState*> states;  // registration order; after order(), registry order
    std::vector<uint64_t> table;         // hash << 32 | (index in states + 1); 0 free
    size_t used = 0;

    static uint32_t hash_of(const TeraAutoState* s);
    static bool same(const TeraAutoState* a, const TeraAutoState* b);
    void grow();
};

class TeraAutoState {
public:
    struct Trans {
        Token transToken;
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

    Large uniqueId;          // 0 while building; state number or heap offset once placed
    int numPaths;            // size of the state's language (entries through it while building)
    int acceptInfo;          // 1 when an entry ends here
    Small numTrans;          // outgoing transitions
    Token flags;
    Token lastToken;         // token of the most recent (smallest) transition
    TeraAutoState* nextState;  // its target; null without transitions
    Trans* transArray;       // the earlier transitions (entry 0 the largest token)
    Large createNum;         // creation number: the fixed identity order of states

    bool accepts() const { return acceptInfo != 0; }
    bool is_frozen() const { return (flags & IS_ACCEPTED) != 0; }
    // Slots the state takes in the transition array.
    int size() const { return (flags & HAS_PATH) ? 0 : numTrans + (acceptInfo ? 1 : 0); }

    // Freezes the subtree below the most recent transition: the target is
    // replaced by its registered equal or registered itself.
    // `chain` (optional) is scratch space reused between calls.
    void accept(TeraAutoSuffix* suffix_set, ZodTypeContainer* state_con,
                DynStack<TeraAutoState*>* chain = nullptr);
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
    // Enters token string w (below every string entered before) with its
    // info list; its length, or -1 when no path index is left (an estimate
    // too small).
    int enter(const Token* w, ZodBulk::List* list);
    // After entering: cuts unused path indexes, freezes the start state and
    // puts the registry into registry order.
    void finish_entering();
    // Slots the transition array must hold.
    VInt count_slots();

    // The registry order: size, acceptance, then the transitions, targets by
    // creation number.
    static int cmp_states(const TeraAutoState* a, const TeraAutoState* b);

private:
    Large nextCreate;               // creation numbers handed out
    bool enteringDone;              // every state frozen: no heap lists left
    DynStack<TeraAutoState*> chainBuf;  // scratch of accept
    static TeraAutoState* min_state(ZodTypeContainer* con);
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
    AvlIntSet allHashes;     // distinct hash indexes of the placed transitions
    ZodReporter* repHandle;

    // `trans_num` slots at `fill_portion` percent (already clamped).
    TeraTestFlag(VInt trans_num, int fill_portion, ZodReporter* rep);

    // Places one state: 1, or -1 (reported) on failure. Reads the flag bytes
    // only, so they may be set beforehand through the array.
    int place(TeraAutoState* state);

    VInt get_arr_size() const { return (VInt)maxIndex + MAX_TRANS; }
    int get_num_hashes() const { return allHashes.size(); }
    Large get_seq_size() const { return pathBuf; }

    // Clamps a requested fill: 0 gives 70, then 30..99.
    static int clamp_capacity(int capacity);

private:
    // Bytes read beyond the last candidate base + MAX_TRANS by the 8-wide search.
    static constexpr int kSlack = 16;
    // The first base in [from, to) that takes a state accepting per `accepts`
    // with the `num` tokens `toks`; -1 when none does.
    VInt search(bool accepts, const Token* toks, int num, VInt from, VInt to) const;
    int grow();
};

#endif
