// TeraAutoData: one minimised, acyclic automaton over token strings in its
// final, compact form.
//
// Layout: a double-array of 8-byte transition records in which the states'
// transitions interleave (a state with base b keeps its accept transition in
// slot b and its transition for token t in slot b + t; the slot belongs to
// it exactly when the slot's token is t), an extra array for hash indexes
// that do not fit 16 bits, and a byte heap of folded single-transition chains
// (sequences; state numbers from `arrSize` on address heap positions). A
// state's number is the slot of its first chain element. Every transition
// lookup is O(1). The path index of an entry (its rank in byte order, the
// empty entry 0) is the sum of the hash indexes along its path.
//
// Ownership: unless `isMapped` is set the object owns its three arrays; a
// mapped automaton points into its file's mapping, which must outlive it.
//
// Threads: filled once by `make` or `read` on one thread, then only read;
// any number of readers may walk it at once.
//
// Trust: `read` checks the block against the data it came with (counts
// against the bytes present, every reachable state and transition in range,
// the automaton acyclic and its hash indexes consistent), so the walks of a
// block read cleanly stay inside the arrays.
#ifndef TERA_AUTO_DATA_H
#define TERA_AUTO_DATA_H

#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class TeraReader;
class TeraAutoState;
class TeraAutoGen;
class TeraTestFlag;
class ZodFile;
class ZodIdMap;
class ZodReporter;
template <class V>
class ZodBigTree;

class TeraAutoData final : public TeraAutoDataInterface {
public:
    int longestPath;          // tokens of the longest entry
    Large loadFactor;         // occupied slots (transitions plus accept transitions)
    Large numPaths;           // entries, the empty one included
    Large numNodes;           // states placed by make
    Large numCompressed;      // sequences made by path compression
    VInt dictSize;            // tokens of all entries together
    Large arrSize;            // slots of transArray
    TeraAutoTrans* transArray;
    Large numExtra;           // values of extraArray
    Large* extraArray;
    Large extraLimit;         // first hash index not stored directly; 0xFFFF: per-slot extra array
    Large seqSize;            // bytes of seqHeap
    Token* seqHeap;
    int isMapped;             // arrays are views into a mapping: never freed
    // Some transition or sequence carries '?'; not saved, set by make and
    // read, true (unknown) after the constructor or clean.
    bool hasWildcard;

    TeraAutoData(const TeraMap* map_config, int is_mapped);
    ~TeraAutoData() override;

    // Frees the arrays (unless mapped) and zeroes every count; arrays set by
    // hand afterwards count as holding '?'. 0.
    int clean();

    // ---- TeraAutoDataInterface ----
    bool needs_cache() const override { return true; }
    int for_each(const GetEntry& func) const override;
    VInt get_num_paths() const override { return numPaths; }
    VInt get_num_nodes() const override { return numNodes; }
    int get_longest_path() const override { return longestPath; }
    bool is_state(Large state) const override {
        return (VUint)state < (VUint)arrSize + (VUint)seqSize;
    }
    char* get_literal_string(int index, ZodAttach* at) const override { return get_entry(index, at); }
    Large get_internal_id(Large path_index, Large /*accept_value*/, const char* /*text*/) const override {
        return path_index;
    }
    // Requires: state < arrSize.
    const TeraAutoTrans* get_base(Large state) const override { return transArray + state; }
    int get_index(const TeraAutoTrans* trans) const override {
        if (trans->hashIndex < extraLimit)
            return trans->hashIndex;
        if (extraLimit == 0xFFFF)
            return (int)extraArray[trans - transArray];
        return (int)extraArray[trans->hashIndex - extraLimit];
    }
    bool is_sequence(Large state) const override { return state >= arrSize; }
    // Requires: *state is a sequence position.
    Token seq_token(Large* state) const override;
    bool may_have_wildcard() const override { return hasWildcard; }

    // ---- saved block (no magic of its own; the owner places it) ----
    // Reads the block, arrays in place from a mapping or copied. numPaths, or
    // -1 (reported, object cleaned) for a short or inconsistent block.
    // Requires: the object is clean.
    VInt read(ZodFile* file);
    // Writes the block. 0.
    VInt save(ZodFile* file) const;
    // Eight report lines (LONGEST, SIZE, SPACE, LOADED, PATHS, NODES, LARGE,
    // COMPRESS). 0.
    int print(ZodReporter* rep) const;
    // Fill of the transition array in percent.
    int get_capacity() const;

    // ---- construction ----
    // Builds the automaton from `tree` (entries and their id lists; walked in
    // place with keep_tree, else emptied to its empty key) or, when `tree`
    // is null, from `mapped_reader` (token strings in descending unsigned
    // byte order, equal strings adjacent; estimated_paths at least the
    // distinct strings plus one). capacity: target fill in percent (0: 70,
    // clamped to 30..99). With info_handle the hit lists (one per path index)
    // are built into it, plus the reverse table with reverse_info.
    // numPaths, or -1 on failure (a failing reader included). Throws
    // ZodException "Reader doesn't provide strings in correct order".
    int make(ZodBigTree<ZodBulk::List*>* tree, TeraReader* mapped_reader, int capacity,
             bool reverse_info, bool keep_tree, bool path_compress, Large estimated_paths,
             ZodIdMap* info_handle, ZodReporter* rep);

    // Steps of placement: the extra array from the placed hash indexes
    // (0, or -1 when the hash set is inconsistent) and the records of one
    // state (1).
    int create_extra_array(TeraTestFlag* mark, ZodReporter* rep);
    int fill_transition(TeraAutoState* state);

private:
    // Consistency of a block read from outside: 0, or a negative code. Tells
    // in *wildcard whether a reachable transition or sequence carries '?'.
    int check_block(bool* wildcard) const;
    // Placement, extra array and filling of a built automaton: 0 or -1.
    int place_and_fill(TeraAutoGen* gen, VInt slots, int capacity, ZodReporter* rep);
};

#endif
