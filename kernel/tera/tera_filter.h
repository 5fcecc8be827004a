// The pre-filter of a large edit-distance dictionary.
//
// A filtered dictionary keeps, instead of bit columns over its own slots, a
// `TeraFilter`: a smaller dictionary of the same shape whose entry f stands for
// a block of 2^filterLog consecutive slots of one length and carries, at every
// position, every token any slot of the block has there. A recall first counts
// over the filter's columns; only blocks whose filter entry can still reach the
// threshold are examined slot by slot. Every recall form answers one mark word
// per filter section: bit k of word i marks filter entry 64 (first + i) + k,
// first being the first section of the admissible lengths.
//
// Invariants:
//   1. lengthSum[L] counts the filter entries of lengths 0 to L; every length
//      class is a multiple of 64 entries, so each section holds one length.
//   2. sectionStart[s] is the first word of section s in every column;
//      sectionStart[numSections] == numWords.
//   3. Bit k of word sectionStart[s] + p of column t is set when filter entry
//      64 s + k has token t at position p.
//
// Ownership: the filter owns lengthSum, sectionStart, its columns and the
// similarity columns; with `fileMapped` the first three point into the mapping
// of the file it was read from. Mark arrays of the recall forms come from the
// caller's owner `at` and stay with it, also after a failure.
//
// Threads: built or read by one thread; afterwards any number of recalls may run
// at once (each on its own counters, cache and marks).
#ifndef TERA_FILTER_H
#define TERA_FILTER_H

#include <cstdint>

#include "kernel/tera/tera_edit_segment.h"
#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class TeraModule;
class TeraProc;
class ZodAttach;
class ZodFile;
class ZodReporter;

// A kernel with similarity planes: (section start, entry length, query
// positions, planes, half planes, four work arrays). A result n >= 0: n count
// planes in the first array; n < 0: -n plus planes in the first, minus planes in
// the second. Full hits count 2, similar hits 1.
typedef int HalfTableau(int section_start, int section_size, int num_modules,
                        const VBit* const* module, const VBit* const* half, VBit* first,
                        VBit* second, VBit* third, VBit* fourth);

class TeraFilter {
public:
    typedef TeraEval::Eval Eval;

    int numEntry = 0;                 // filter entries (slots)
    int maxLength = 0;                // one more than the longest entry length
    int* lengthSum = nullptr;         // maxLength: entries of lengths 0..L
    int numSections = 0;              // (numEntry + 63) / 64
    int* sectionStart = nullptr;      // numSections + 1: first word per section
    int numCols = 0;                  // one column per token code of the map
    int numWords = 0;                 // words per column
    TeraModule* bitModule = nullptr;  // numCols columns
    TeraModule** simModule = nullptr; // similarity columns of build_half; never saved
    int fileMapped = 0;               // arrays point into a mapped file
    // Per section the entries that are not padding, made once by build and
    // read (so that concurrent recalls only read it); owned, never saved.
    VBit* occupiedMarks = nullptr;

    TeraFilter();
    ~TeraFilter();
    TeraFilter(const TeraFilter&) = delete;
    TeraFilter& operator=(const TeraFilter&) = delete;

    // Builds from the dictionary's slot strings (null or empty for padding);
    // len_histo[L] filter entries of length L, `sum` in all, blocks of
    // 2^filter slots, master_sum the dictionary's length sums. numEntry.
    int build(int* len_histo, Token const** entries, int sum, int filter, int* master_sum,
              int max_length, int num_token);
    // Similarity columns from groups "t s1 s2 ... 0", the list ended by 0; 0.
    int build_half(Token const* sim_lists);
    // Marks filter entry `ind` with every position of tokenstr; -1 for an
    // unclosed set of alternatives.
    int enter(Token const* tokenstr, int ind);

    // Requires: 1 <= length < maxLength.
    int num_sections(int length) const;
    int first_section(int length) const;

    // Mark words of the entries of lengths len_min..len_max that can reach
    // min_value; null after a reported failure. `num_help` takes no part.
    // A transposition twin is run as its plain kernel over planes widened by
    // the exchange match, whose count bounds the twin's for every slot.
    VBit* recall(Token const* query, int bits, Eval* function, int min_value, int len_min,
                 int len_max, int num_help, EditTableau* edit_tableau, ZodAttach* at) const;
    // As recall with similarity-weighted counts (full hit 2, similar hit 1).
    VBit* half_recall(Token const* query, int bits, Eval* function, int min_value, int len_min,
                      int len_max, int num_help, HalfTableau* edit_tableau, ZodAttach* at) const;
    // Mark words for a query with wildcard sequences (255); sets the length
    // range looked at. Null for a query of stars only or an empty range.
    VBit* wildcard(Token const* query, ZodAttach* at, int* len_min, int* len_max) const;
    // Mark words for a segment query.
    VBit* segment(Token const* query, int bits, Eval* function, int min_value, int len_min,
                  long len_max, EditSegmentTableau* edit_section, ZodAttach* at) const;
    // pmarks[g] (g < numNodes - 1) receives the marks of the gap after node g:
    // a superset of the blocks holding an entry that reaches min_value in a
    // span ending at node g + 1 (with TRANSPOSE as for recall).
    int scan(int bits, int options, int len_min, int len_max, Eval* eval, int min_value,
             TeraSplitResult const* str_split, VBit** pmarks, ZodAttach* at) const;
    // Start-cost planes of a split query: first half of every gap in fp,
    // second half in fm. 0.
    static int fill_scan_start_cost(TeraSplitResult const* split_res, VBit* fp, VBit* fm);

    // The filter block inside "EDITC". read answers -1 for a block whose
    // counts do not fit each other or the file.
    int read(ZodFile* file);
    int save(ZodFile* file) const;
    // Word-list text of the filter entries; entries visited, -1 on failure
    // (a compressed column, a file that cannot be written).
    int write(char const* filename, TeraMap* map) const;
    int print(ZodReporter* rep) const;
    int clean_sim();
    // marks[0 .. s1-s0-1]: the entries of sections s0..s1-1 that are not
    // padding (from occupiedMarks when made, else from the columns).
    void mark_occupied(int s0, int s1, VBit* marks) const;
    // Makes occupiedMarks from the columns (none when it cannot be had).
    // Build and read call it; not while recalls run.
    void cache_occupied();

private:
    int length_of(int entry) const;
    // The marks of the sections s0..s1 (counted from section `first`): every
    // occupied block when an entry without a hit already scores `min_value`
    // for length L, else the blocks whose counts reach `min_hits`.
    void mark_sections(TeraProc* counters, TeraEval::Eval* function, int query_len, int L, int min_value,
                       int min_hits, int first, int s0, int s1, VBit* marks) const;
};

#endif
