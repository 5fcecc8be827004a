// TeraCount: a bit matrix of entries (flag combinations) by values (flags),
// stored by value: one bit vector of `numWords` 64-bit words per value, bit
// j of word w standing for entry 64 * w + j. Answers which entries have all,
// any or none of a list of flags, which hold a stored number, and scores all
// entries against flag groups by bit-sliced counting (TeraProc).
//
// Flag lists: v >= 0 asks for flag v set, ~v (that is -v - 1) for flag v not
// set. A value outside 0 .. numValues - 1 reads as a value without vector.
//
// Ownership: the matrix owns its arrays (zod_alloc blocks). After `read` from
// a mapped file or buffer the vectors, densities, filter and fill offsets
// point into that memory (`fileMapped`), which must outlive the matrix; such
// a matrix is read-only and its setters refuse. Vectors the queries return
// belong to the caller's owner, except `get_group` of one set-flag (the
// value's own vector). Every returned vector has its bits past `numEntry`
// clear.
//
// Threads: one thread changes a matrix at a time; a matrix that is no longer
// changed may be queried from several threads.
#ifndef TERA_COUNT_H
#define TERA_COUNT_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_types.h"

class TeraResult;
class ZodFile;
class ZodReporter;

class TeraCount {
public:
    // Entries per number of set flags, the input of the fill offsets.
    struct Histo {
        ZodAttach memAt;
        int* groupFreq = nullptr;  // index 0 .. maxGroups
        int maxGroups = 0;
        int didSum = 0;            // groupFreq already holds running sums
    };

    // Bits of the presence word of the saved form.
    enum Presence {
        HAS_ARRAYS = 1,
        HAS_DENSITIES = 2,
        HAS_FILTER = 4,
        HAS_OFFSETS = 8,
        HAS_MARKER = 32,  // always written; fill offsets need it
    };

    int numValues;     // columns
    int maxGroups;     // largest number of set flags of an entry (0 without histogram)
    int numEntry;      // rows
    int numWords;      // (numEntry + 63) / 64
    int totalBits;     // bits set through set_flags_horizontal
    int maxBits;       // most flags given for one entry to set_flags_horizontal
    int* bitDensity;   // numValues set-bit counts; null without values
    int* fillOffset;   // maxGroups + 1 running sums; null without histogram
    VBit** bitArray;   // numValues vectors, each null until first used
    VBit* bitFilter;   // enabled entries; null without entries
    int fileMapped;    // the arrays point into a mapped file or buffer

    // Negative sizes count as 0. A histogram's frequencies are turned into
    // running sums (once) and copied into `fillOffset`.
    TeraCount(int entries, int values, Histo* histo = nullptr);
    ~TeraCount();
    TeraCount(const TeraCount&) = delete;
    TeraCount& operator=(const TeraCount&) = delete;

    // Frees every array (a mapped file's stay), zeroes the counts except totalBits. 0.
    int clean();
    // Writes the saved form; numEntry.
    int save(ZodFile* file) const;
    // Reads the saved form into this matrix; 0, or -1 (reported, matrix left
    // empty) for a wrong magic code or a form that disagrees with itself or
    // with the bytes the file holds.
    int read(ZodFile* file);
    int print(ZodReporter* rep) const;
    // Set bits per available bit: total density / (numValues * numWords * 64); 0 when empty.
    double get_density() const;

    // ---- filling (refused on a file-mapped matrix) ----
    // Makes the value's zeroed vector when missing; 0, or -1 for a value out
    // of range or a file-mapped matrix.
    int check_array(int value);
    // Copies numWords words into the value's vector and adds their set bits
    // to its density; 0, or -1 for a value out of range.
    int set_flags_vertical(int value, const VBit* vector);
    // Sets the entry's bit in each listed flag (values out of range skipped)
    // and enables the entry; the number of bits newly set. 0 for an entry out
    // of range.
    int set_flags_horizontal(int entry, int count, const int* flags);
    // Clears the entry's bit in every existing vector (densities stay). 0.
    int clear_flags(int entry);
    // ORs the vector of `to` (when it has one) into that of `from` (made when
    // missing). 0, or -1 for a value out of range.
    int map(int to, int from);

    // ---- reading one entry or value ----
    // Entries set in the value's vector, ascending, in an array of `at` (null
    // when none); their number.
    int get_all_combis(int value, int** combis, ZodAttach* at) const;
    // The values set for the entry, ascending, each plus offset, at most max
    // of them into `flags`; without `flags` their number.
    int get_flags(int entry, int max, int* flags, int offset) const;
    // The number whose bit i (0 <= i <= width, width capped at 30) is the
    // entry's bit in value start + i.
    int get_numeric_flag(int entry, int start, int width) const;
    // Number of set flags of the entry, from the fill offsets; 0 without them.
    int num_groups(int entry) const;
    bool enabled(int entry) const;
    void enable(int entry);
    void disable(int entry);
    // Sets every bit of the filter, the tail past numEntry included. 0.
    int enable_all();

    // Packs the entry's bits of the listed flags 31 to a word (flag i at bit
    // i mod 31), bit 31 marking a word followed by more; appends the words to
    // `list` through the bulk and returns the list (which may have moved).
    ZodBulk::List* fold(int entry, int count, const int* flags, ZodBulk::List* list,
                        ZodBulk* bulk) const;
    // Matching flags whose label differs from that of the previous matching
    // flag.
    int reeval(int entry, int count, const int* flags, const int* labels) const;
    // Adds to `result` the entries scored by how many of the `count` vectors
    // hold them under the model (a TeraEval::Model); numEntry, or -1.
    int match(TeraResult* result, int count, VBit* const* vectors, int model) const;

    // ---- queries into vectors of `at` ----
    VBit* get_exact(int count, const int* flags, ZodAttach* at) const;
    VBit* get_group(int count, const int* flags, ZodAttach* at) const;
    // Numbers stored over the values lowest .. lowest + top_bit.
    VBit* get_numeric_exact(int number, int lowest, int top_bit, int negated, ZodAttach* at) const;
    VBit* get_numeric_geq(int number, int lowest, int top_bit, ZodAttach* at) const;
    VBit* get_numeric_smaller(int number, int lowest, int top_bit, ZodAttach* at) const;

    // ---- vectors of numWords words ----
    VBit* trim_bits(VBit* vector) const;
    // Lowest set bit, or -1.
    int get_first_entry(const VBit* vector) const;
    void intersect(const VBit* a, const VBit* b, VBit* result) const;
    void bit_union(const VBit* a, const VBit* b, VBit* result) const;

private:
    const VBit* vector_of(int value) const;
    bool has_bit(int value, int entry) const;
    VBit* new_vector(ZodAttach* at, VBit fill) const;
    int read_form(ZodFile* file);
    int read_arrays(ZodFile* file);
    void* read_block(ZodFile* file, VInt bytes);
};

#endif
