// Comparison modes, score models and option bits shared by every word
// comparison, and the score functions themselves.
//
// A score function (`TeraEval::Eval`) turns the raw outcome of a comparison,
// a match value m measured against a query length q and an entry length c,
// into a quality, 255 being a perfect match. Every recall, re-evaluation and
// word measure ends in one, so they are plain integer expressions over
// precomputed tables. Each named model has four forms: plain, inverse (a
// cost, 255 minus the quality, for callers that minimise), fine (lengths in
// units of 255 per token, 256 for table lookups) and fine inverse.
//
// A comparison whose denominator vanishes scores 0, or 255 when both sides
// are empty; a length outside a table's range never reads outside it.
//
// Ownership: TeraEval has no instances and hands out nothing that needs
// freeing; name texts and function pointers are static.
//
// Threads: the score functions and lookups only read process-wide tables and
// settings and are safe from any thread. The setters (`set_length_bias`,
// `set_bias_base_model`, `set_var_model`) write those settings without a lock:
// call them while no comparison runs. The tables are built once at library
// load, before any face runs.
#ifndef TERA_EVAL_H
#define TERA_EVAL_H

#include <array>
#include <cstdint>

#include "kernel/zod/zod_bit.h"

class ZodReporter;

class TeraEval {
public:
    // Quality of a match value m of a query of length q against an entry of length c.
    typedef int Eval(int q, int m, int c);

    // How a query word is laid against an entry.
    enum Mode {
        UNDEF = -1,
        EXACT = 0,
        LEVENSHTEIN = 1,
        PREFIX = 2,
        SUFFIX = 3,
        FACTOR = 4,
        COVER = 5,
        CLOSE = 6,
        EXTEND = 7,
        POSITION = 8,
        BIPOS = 9,
        SEQ = 10,
        BISEQ = 11,
        WILDCARD = 12,
        FRONT = 13,
        BACK = 14,
        MID = 15,
        BIGRAMS = 16,
        SUBSET = 17,
        SUPERSET = 18,
        BLOCKEDIT = 19,  // displayed as "BLOCK"
        SUBWORD = 20,
        SCAN = 21
    };

    // How a match value and two lengths become a quality.
    enum Model {
        UNKNOWN = -1,
        QUERY = 0,
        QUERY_RAW = 1,
        SHORT = 2,
        EM_QUERY = 3,
        MEAN = 4,
        EM_ENTRY = 5,
        LONG = 6,
        ENTRY = 7,
        ENTRY_RAW = 8,
        UNION = 9,
        MAXIMUM = 10,
        MINIMUM = 11,
        PRODUCT = 12,
        GEO = 13,
        ERRORS = 14,  // displayed as "ERROR"
        RAW = 15,
        REDUNDANT = 16,
        PARTIAL = 17,
        BIAS = 18,
        SWAP_BIAS = 19,
        VAR = 20,
        NUM_MODELS = 21,   // count, no model
        CUSTOM_MODEL = 22  // a score function supplied by a caller
    };

    // Why a localised match differs from the query.
    enum Reason {
        MISSING_PREFIX = 0,
        EXTRA_PREFIX = 1,
        MISSING_SUFFIX = 2,
        EXTRA_SUFFIX = 3,
        VARIATION = 4,
        TYPING_ERROR = 5,
        CAPITALIZATION = 6,
        WORD_REORDER = 7,
        ABBREVIATION = 8,
        NUM_REASONS = 9
    };

    // Bit numbers of the common option bits.
    enum OptionBit {
        BIT_NO_GLOB = 0,
        BIT_TRANSPOSE = 1,
        BIT_NO_ALIAS = 2,
        BIT_DONT_RESOLVE = 3,
        BIT_SPLIT_AT_UNMAPPED = 4,
        NUM_BITS = 5
    };

    // Option bits common to every comparison and recall; word measures add
    // their own from 32 upward.
    enum Option {
        NO_GLOB = 1,             // '?', '*', '[', ']' are ordinary characters
        TRANSPOSE = 2,           // exchanging two neighbouring tokens is one edit
        NO_ALIAS = 4,            // alias maps are not consulted
        DONT_RESOLVE = 8,        // candidates keep their entries, not record ids
        SPLIT_AT_UNMAPPED = 16,  // a query splits at characters the map lacks
        COMMON_OPT = 31
    };

    // Chunking of a 64-bit word into 13-bit pieces for the bit tables.
    enum { BISIZE = 13, B2SIZE = 26, B3SIZE = 39, B4SIZE = 52, BMASK = 8191 };

    // ---- process-wide tables and settings ----
    // Display names in value order, each table ended by a null entry.
    static const char* const modeNames[23];
    static const char* const modelNames[22];

    static int sInitialized;                    // result of init (1)
    // Bit tables, fixed at compile time.
    static const std::array<unsigned char, 8192> sCount;  // set bits of each 13-bit value
    static const std::array<unsigned char, 8192> sFirst;  // lowest set bit; 255 for 0
    static const std::array<unsigned char, 256> sFlip;    // each byte with its bits reversed
    static int redundant_length[256];           // cumulative weight per whole token
    static int fine_red_length[4096];           // the same in steps of 1/16 token
    static int bias_length_bias[256];           // additive bias of BIAS by length
    static Model bias_base_model;               // model scored by BIAS and SWAP_BIAS
    static Eval* bias_base_func;                // its plain form
    static Eval* bias_base_fine_func;           // its fine form
    static Model var_model_name;                // model VAR applies to redundant lengths
    static Eval* var_func;                      // its plain form

    // ---- models and modes ----
    // The plain (inverse 0) or inverse form of a model 0..20; null otherwise.
    static Eval* get_model_func(Model model, int inverse);
    // The model that scores the comparison with query and entry exchanged;
    // -1 outside 0..20.
    static Model get_swap_model(Model model);
    // The same on any form of a named model's function; other functions unchanged.
    static Eval* swap_model_func(Eval* eval);
    // The fine twin of a plain or inverse function; other functions unchanged.
    static Eval* fine_model_func(Eval* eval);
    // 0 only for the plain QUERY function, which ignores the entry length.
    static int needs_entry_length(Eval* eval);

    // Mode of a name (any case); LEVENSHTEIN for null, and with a warning
    // event for an unknown name. `defmodel`, when given, gets the mode's
    // default model (MAXIMUM for null and unknown names).
    static Mode get_mode(const char* name, Model* defmodel);
    // Null outside 0..21: takes a stored integer before it becomes a Mode.
    static const char* get_mode_name(int mode);
    // Model of a name (any case); MAXIMUM for null, UNKNOWN for "" and unknown names.
    static Model get_model_enum(const char* name);
    // Null outside 0..20: takes a stored integer before it becomes a Model.
    static const char* get_model_name(int model);

    // ---- weights and penalties ----
    // redundant_length of a length: 0 below 0, entry 255 above 255.
    static int redundant(int length);
    // Penalty of a length difference, 0..48.
    static int length_reduction(int diff);
    // Stronger penalty of a length, 0..128 (PARTIAL).
    static int strong_reduction(int diff);

    // ---- process-wide tuning (no lock; see the thread rules above) ----
    // Sets bias entries from .. to-1 (from < 0: 0; to < 0: from + 1;
    // to > 256: 256) to value; -1 for a value outside -100..255, else value.
    static int set_length_bias(int from, int to, int value);
    // -1 below 0; lengths above 255 use entry 255.
    static int get_length_bias(int length);
    // Base model of BIAS and SWAP_BIAS by name (null: MAXIMUM); 0, or -1
    // leaving the setting alone for BIAS, SWAP_BIAS, UNKNOWN, or VAR while
    // VAR applies a bias model (the two would call each other forever).
    static int set_bias_base_model(const char* name);
    static Model get_bias_base_model();
    // Model behind VAR by name; 0, or -1 leaving the setting alone for null,
    // VAR, UNKNOWN, or a bias model while the bias base is VAR.
    static int set_var_model(const char* name);
    static const char* get_var_model();

    // ---- pruning by length ----
    // A null function throughout stands for the raw match value (m).
    // func(to1 - from1, overlap, to2 - from2) of two half-open intervals;
    // 0 when either is empty or they do not overlap.
    static int overlap(Eval* func, int from1, int to1, int from2, int to2);
    // 1 when func(q, min(q, c), c) >= min_value, else 0.
    static int can_satisfy(Eval* func, int q, int c, int min_value);
    // Least match value with which an entry of length c still reaches
    // min_value; at least 1.
    static int get_min_hits(Eval* eval, int q, int c, int min_value);
    // Longest query length, from c up to max_query, that a fully matched
    // entry of length c still serves.
    static int get_max_query(Eval* eval, int c, int min_value, int max_query);
    // Narrows [len_min, len_max] to the entry lengths that can reach min_value.
    static void limit_lengths(Eval* func, int query_len, int min_value, int& len_min,
                              int& len_max);

    // Blend of an original and a phonetic quality (-1: not found
    // phonetically); orig_weight 0..100 is the weight of the original.
    static int phone_eval(int orig_value, int phone_value, int orig_weight);

    // Builds the weight tables and checks the name tables; run once at
    // library load. Throws ZodException when a display name does not parse back.
    static int init();

    // Explains through rep (information events) how the fine form of model
    // gave qual from the fine lengths qw, mw, ew; 0, or the recomputed
    // quality for BIAS and SWAP_BIAS. A null rep prints nothing.
    static int print_fine_eval_model(Model model, ZodReporter* rep, int qual, int qw, int mw,
                                     int ew);

    // ---- bit operations of the bit-parallel measures ----
    static int count(uint32_t x) {
        return sCount[x & BMASK] + sCount[(x >> BISIZE) & BMASK] + sCount[x >> B2SIZE];
    }
    static int count(uint64_t x) {
        return sCount[x & BMASK] + sCount[(x >> BISIZE) & BMASK] + sCount[(x >> B2SIZE) & BMASK] +
               sCount[(x >> B3SIZE) & BMASK] + sCount[x >> B4SIZE];
    }
    static int count(const QuadBit& x) { return count(x.lowWord) + count(x.highWord); }
    // Index of the lowest set bit; -1 for 0.
    static int first_bit(uint64_t x) {
        for (int shift = 0; shift < 64; shift += BISIZE) {
            unsigned chunk = (unsigned)(x >> shift) & BMASK;
            if (chunk)
                return shift + sFirst[chunk];
        }
        return -1;
    }
    static int first(const QuadBit& x) {
        return x.lowWord ? first_bit(x.lowWord) : x.highWord ? 64 + first_bit(x.highWord) : -1;
    }
    static unsigned char flip(unsigned char b) { return sFlip[b]; }
    // Bit i of the result is bit 63 - i of x.
    static uint64_t flip(uint64_t x) {
        uint64_t r = 0;
        for (int i = 0; i < 8; ++i)
            r = (r << 8) | sFlip[(x >> (8 * i)) & 0xFF];
        return r;
    }

    // ---- score functions: plain, inverse (neg_), fine and fine inverse ----
    static int eval_query(int q, int m, int c);
    static int eval_query_raw(int q, int m, int c);
    static int eval_short(int q, int m, int c);
    static int eval_em_query(int q, int m, int c);
    static int eval_mean(int q, int m, int c);
    static int eval_em_entry(int q, int m, int c);
    static int eval_long(int q, int m, int c);
    static int eval_entry(int q, int m, int c);
    static int eval_entry_raw(int q, int m, int c);
    static int eval_union(int q, int m, int c);
    static int eval_maximum(int q, int m, int c);
    static int eval_minimum(int q, int m, int c);
    static int eval_product(int q, int m, int c);
    static int eval_geo(int q, int m, int c);
    static int eval_errors(int q, int m, int c);
    static int eval_raw(int q, int m, int c);
    static int eval_redundant(int q, int m, int c);
    static int eval_partial(int q, int m, int c);
    static int eval_bias(int q, int m, int c);
    static int eval_swap_bias(int q, int m, int c);
    static int eval_var(int q, int m, int c);

    static int neg_eval_query(int q, int m, int c);
    static int neg_eval_query_raw(int q, int m, int c);
    static int neg_eval_short(int q, int m, int c);
    static int neg_eval_em_query(int q, int m, int c);
    static int neg_eval_mean(int q, int m, int c);
    static int neg_eval_em_entry(int q, int m, int c);
    static int neg_eval_long(int q, int m, int c);
    static int neg_eval_entry(int q, int m, int c);
    static int neg_eval_entry_raw(int q, int m, int c);
    static int neg_eval_union(int q, int m, int c);
    static int neg_eval_maximum(int q, int m, int c);
    static int neg_eval_minimum(int q, int m, int c);
    static int neg_eval_product(int q, int m, int c);
    static int neg_eval_geo(int q, int m, int c);
    static int neg_eval_errors(int q, int m, int c);
    static int neg_eval_raw(int q, int m, int c);
    static int neg_eval_redundant(int q, int m, int c);
    static int neg_eval_partial(int q, int m, int c);
    static int neg_eval_bias(int q, int m, int c);
    static int neg_eval_swap_bias(int q, int m, int c);
    static int neg_eval_var(int q, int m, int c);

    // Fine forms; the ratio models serve as their own.
    static int fine_eval_query_raw(int q, int m, int c);
    static int fine_eval_short(int q, int m, int c);
    static int fine_eval_long(int q, int m, int c);
    static int fine_eval_entry_raw(int q, int m, int c);
    static int fine_eval_raw(int q, int m, int c);
    static int fine_eval_redundant(int q, int m, int c);
    static int fine_eval_partial(int q, int m, int c);
    static int fine_eval_bias(int q, int m, int c);
    static int fine_eval_swap_bias(int q, int m, int c);
    static int fine_eval_var(int q, int m, int c);

    static int neg_fine_eval_query_raw(int q, int m, int c);
    static int neg_fine_eval_short(int q, int m, int c);
    static int neg_fine_eval_long(int q, int m, int c);
    static int neg_fine_eval_entry_raw(int q, int m, int c);
    static int neg_fine_eval_raw(int q, int m, int c);
    static int neg_fine_eval_redundant(int q, int m, int c);
    static int neg_fine_eval_partial(int q, int m, int c);
    static int neg_fine_eval_bias(int q, int m, int c);
    static int neg_fine_eval_swap_bias(int q, int m, int c);
    static int neg_fine_eval_var(int q, int m, int c);
};

#endif
