// Clustering of the entries of one length class of a filtered edit-distance
// dictionary.
//
// Every block (group) of G = 2^filter consecutive slots becomes one filter
// entry that carries the union of its slots' (position, token) pairs. The
// clustering reorders the entries of one length class in place, together with a
// parallel array of info pointers, so that the total number of distinct
// (position, token) pairs over all groups (the bits) becomes small: greedy
// passes, ejection chains ("cont") and batches reassigned by optimal bipartite
// matching ("fine"); groups of two are paired by a stage of their own.
//
// Guarantees of `tera_cluster`, also on failure: the entries and infos are a
// permutation of those given (every entry in exactly one slot, its info beside
// it), and a trace line the reporter refuses is reported once through
// zod_error while the clustering goes on.
//
// Ownership: `ClusterBits` owns its arrays (it is a `ZodAttach`); the entries
// and infos stay the caller's.
//
// Threads: calls on disjoint entry arrays may run on several threads at once
// without locks; the trace switches and the "TERA_GAIN" timer they share serve
// reporting only. Randomness comes from `tera_rand`.
#ifndef TERA_CLUSTER_H
#define TERA_CLUSTER_H

#include <cstdint>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class ZodReporter;
class GroupCounter;

// Cluster stages the dictionary build asks for.
enum {
    USE_GREEDY_CLUSTER = 1,  // greedy passes
    USE_CONT_CLUSTER = 2,    // ejection chains
    USE_FINE_CLUSTER = 4,    // matching in batches
    FULL_CLUSTER = 7         // all three
};

// Per position and token a bit vector over the groups.
class ClusterBits : public ZodAttach {
public:
    VBit*** bitArray = nullptr;  // [position][token]: bit g when group g has that pair
    int numWords = 0;            // words per vector, (numGroups + 63) / 64
    int numGroups = 0;
    int numPos = 0;              // the entry length
    int numToken = 0;            // vectors per position
    int* groupBits = nullptr;
    int* groupFill = nullptr;
    int totalBits = 0;           // found by check
    int numEntries = 0;
    int numActive = 0;
    int posLog = 0;              // smallest c >= 1 with 2^c > numPos
    int numFull = 0;
    int* histoGram = nullptr;    // entries by bits newly set when inserted
    int setAverage = 0;          // decaying average of bits set per insertion
    VBit* bitFilter = nullptr;   // enabled groups

    // All groups enabled, no bit set.
    ClusterBits(int num_pos, int num_token, int num_groups);

    // Sets group ind's bit for every (position, token) of tokenstr; bits newly set.
    int set_bits(Token const* tokenstr, int ind);
    // Clears bit ind in every vector; 0.
    int clear_bits(int ind);
    // Clears the group's bits of the pairs whose count in gc is 1 (the count
    // drops to 0); the number cleared.
    int take_out(Token const* tokenstr, GroupCounter* gc, int group);

    void enable(int group) { bitFilter[group >> 6] |= VBit(1) << (group & 63); }
    void disable(int group) { bitFilter[group >> 6] &= ~(VBit(1) << (group & 63)); }
    int enabled(int group) const { return int((bitFilter[group >> 6] >> (group & 63)) & 1); }
    int enable_all();

    // The enabled group holding most of the string's pairs, *value of them;
    // -1 when no group is enabled.
    int best_group(Token const* tokenstr, int* value, int do_rand);
    // Recounts the bits into totalBits and answers them.
    int check();
};

// Token counts of one group: one byte per (token, position).
class GroupCounter {
public:
    unsigned char* bitCount = nullptr;  // index token * numPos + position
    int numPos = 0;

    // Requires: `at` outlives the counter.
    GroupCounter(int num_pos, int num_token, ZodAttach* at);
    int clear();
    int enter(Token const* tokenstr);
    // Enters the non-null strings of array[0..num-1]; 0.
    int build(Token const* const* array, int num);
    // Positions at which only this string contributes its pair.
    int gain(Token const* tokenstr) const;
    int freq(int token, int pos) const { return bitCount[token * numPos + pos]; }
    int decr(int token, int pos) { return --bitCount[token * numPos + pos]; }

private:
    int numToken = 0;
};

// Reorders entries (and infos when not null) in place; 0, or -1 on failure or
// for a filter outside 1..5 (nothing done then). Entries are token strings of
// `length` positions, null for an empty slot.
// Requires: with filter >= 2 the arrays hold ceil(num_entries / G) * G slots
// (null beyond the last entry); tokens below num_token.
int tera_cluster(int global, int options, Token const** entries, int num_entries, int filter,
                 int length, int num_token, void** infos, ZodReporter* rep);

// One fine pass with batches of at most `chunks` entries; the new bit total or -1.
int tera_fine_cluster(ClusterBits* cb, int total_bits, Token const** array, int filter, int length,
                      int num_token, int chunks, void** infos, ZodReporter* rep);

// Links groups 0..num_groups-1 into a random order through next_group (the
// last -1); the first group.
int shuffle_entries(int num_groups, int* next_group);

#endif
