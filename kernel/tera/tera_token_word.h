// Bit-parallel comparison of one query word (a token string) with many
// compared token strings.
//
// `TeraTokenWord` keeps, for every token value, a 64-bit mask of the query
// positions where the token may stand. Every measure then reads the compared
// string once, left to right, with a fixed number of word operations per
// compared position, and ends in a raw value or a `TeraEval::Eval` score.
// A query of more than 63 positions is kept in a `TeraQuadWord` (128-bit
// masks, at most 127 positions) and every measure forwards to it; a query of
// more than 127 positions keeps its first 127 and says so through
// `dropped_positions()`.
//
// Query positions: every token is one position, except the word separator
// (253) and the wildcard sequence (255); a set of alternatives is one
// position. A single wildcard (250) in the query matches every token; a 250
// in the compared string matches every query position.
//
// Ownership: the word owns its long version and its half patterns. Mark and
// edit strings are allocated in the `ZodAttach` the caller passes; a
// `TeraWordResult` owns the strings it points to. Scratch memory of a measure
// lives in an owner local to the call.
//
// Threads: building needs exclusive use; a built word is read-only and may be
// compared from several threads at once.
#ifndef TERA_TOKEN_WORD_H
#define TERA_TOKEN_WORD_H

#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class TeraQuadWord;

// The characters of edit sequences and mark strings.
struct TeraSign {
    enum Sign : char {
        MATCH = '=',    // query and compared token agree
        SUBST = 'o',    // one replaces the other
        INSERT = '+',   // query token missing in the compared string
        REMOVE = 'x',   // compared token not in the query
        TRANSL = '>',   // first half of an exchange of neighbours
        TRANSR = '<',   // second half of it
        JUMPL = '\\',  // the match resumes at a higher query position
        JUMPR = '/',    // the match resumes at a lower one, or stops short of the end
        WORDSEP = '|',  // jump to a word boundary of the query
        ABBREV = '*'    // jump within a query word (abbreviation)
    };
};

// Where and how well a word was found inside a compared string. Owns every
// string it points to; start it with `TeraWordResult r;` (all zero) and
// release it (or let it go out of scope) when done.
class TeraWordResult : public ZodAttach {
public:
    int normQuality = 0;   // 0..255 by the mode's own denominator
    int rawValue = 0;      // the match value
    int insertPrefix = 0;  // query positions left out before the match
    int insertSuffix = 0;  // query position just after the matched part
    int deletePrefix = 0;  // compared position where the match begins
    int deleteSuffix = 0;  // compared position just after the match
    int reasonFlags = 0;   // bits of TeraEval::Reason; not set by the measures
    const char* editSeq = nullptr;
    const char* inputPrefix = nullptr;  // set by the word layer above, not here
    const char* inputMatch = nullptr;
    const char* inputSuffix = nullptr;
};

class TeraTokenWord {
public:
    // Option bits of the word measures (1 and 2 are TeraEval::NO_GLOB and
    // TeraEval::TRANSPOSE).
    enum Option {
        MATCH_LAST = 32,       // a later, equally good end replaces the earlier
        LONGEST = 64,          // the longest path with the fewest errors
        SHORTTAB = 128,        // short tableau drawing
        TABLEAU = 256,         // tableau drawing instead of the edit sequence
        INCL_UNMAP = 512,      // for the map's cut; unused here
        EDIT_SEQ = 1024,       // localize writes the edit sequence
        DECOMPOSE = 2048,      // for the word layer above; unused here
        INSERT_PREFIX = 4096,  // query tokens before the match are free
        INSERT_SUFFIX = 8192,  // query tokens after the match are free
        DELETE_PREFIX = 16384, // compared tokens before the match are free
        DELETE_SUFFIX = 32768, // compared tokens after the match are free
        APPEND_MATCH = 65536   // marks start with one sign per query position and ','
    };

    // Positions of the short form; a longer query goes to TeraQuadWord.
    static constexpr int MAX_SHORT = 63;

    // Bookkeeping of wordMatch: which words of a text the query matches.
    struct Match {
        int* fromPos = nullptr;  // written: first position of the matched run
        int* toPos = nullptr;    // written: position after it
        int last_sep_pos = 0;    // position, token count and matches at the
        int last_sep_ct = 0;     // last word separator
        int last_sep_over = 0;
        int matched_len = 0;     // tokens and matches of the accepted run
        int matched_over = 0;
        int suffix_len = 0;      // words after the run not (yet) accepted
        int suffix_over = 0;

        // Closes the text word that ends at `pos` with `over` matches and
        // `ct` tokens counted from the start of the text.
        void update(int over, int ct, int pos);
        // 0..255: the accepted run's share of matches, or over all tokens
        // when no word was accepted.
        int get_quality() const;
    };

    Mask tokenPattern[256];
    int wordLength = -1;  // -1 until built, and after building from null
    int numWords = 0;
    Mask* halfPattern = nullptr;
    TeraQuadWord* longVersion = nullptr;

    TeraTokenWord();
    ~TeraTokenWord();
    TeraTokenWord(const TeraTokenWord&) = delete;
    TeraTokenWord& operator=(const TeraTokenWord&) = delete;

    // Compiles a token string (query syntax honoured); its positions, or -1
    // for null. Rebuilding drops the previous long version and half patterns.
    int build(const Token* string);
    // Widens the patterns by half-similar tokens: groups of a token and its
    // similar tokens, each group ended by 0, the list by an empty group.
    // 0; -1 for null; nothing when half patterns exist.
    int add_halfs(const Token* sim_lists);
    int length() const { return wordLength; }
    // Query positions beyond the 127 a long word keeps; 0 when nothing was cut.
    int dropped_positions() const;

    // Measures. A null string or a word built from null gives -1; a null
    // `eval` gives the raw value. See the comparison modes of TeraEval.
    int count(const Token* string, TeraEval::Eval* eval, int options) const;
    int app_count(const Token* string, TeraEval::Eval* eval) const;
    int match(const Token* string) const;
    int wildcard(const Token* string) const;
    int lcs(const Token* string, TeraEval::Eval* eval) const;
    int biseq(const Token* string, TeraEval::Eval* eval) const;
    int bigrams(const Token* string, TeraEval::Eval* eval, int options) const;
    // Edit distance in the mode the insert/delete bits choose; -1 for the
    // contradictory pairs INSERT_PREFIX + DELETE_SUFFIX and
    // INSERT_SUFFIX + DELETE_PREFIX.
    int leven(const Token* string, TeraEval::Eval* eval, int options) const;
    int factor(const Token* string, TeraEval::Eval* eval, int options) const;
    // Levenshtein in half units; -1 without half patterns.
    int half_lev(const Token* string, TeraEval::Eval* eval, int options) const;
    int subset(const Token* string, TeraEval::Eval* eval, int options) const;
    int superset(const Token* string, TeraEval::Eval* eval, int options) const;
    // Ordered hits over hits[i], the compared positions (bits) that query
    // position i may take, for i < wlen; qlen is the compared length.
    static int subset_eval_hits(const Mask* hits, TeraEval::Eval* eval, int wlen, int qlen);
    int subword(const Token* string, TeraEval::Eval* eval, int options) const;
    // Best word-aligned window [*from, *to) of a text of words. word_pos,
    // when given, lists the position of every word boundary (the first
    // position of each word after the first) followed by the total length;
    // otherwise the word separators of the string are the boundaries.
    // `alt_len` is not needed and may be anything.
    int scan(const Token* string, TeraEval::Eval* eval, int options, int alt_len,
             const int* word_pos, int* from, int* to) const;
    // Levenshtein (TRANSPOSE, INSERT_PREFIX, INSERT_SUFFIX) with the edit
    // sequence, or with TABLEAU / SHORTTAB a drawing of the table, in
    // *edit (owned by edit_at) when edit is given.
    int sequence(const Token* string, TeraEval::Eval* eval, int options, const char** edit,
                 ZodAttach* edit_at) const;
    // The match value; fills `result` (which owns the edit sequence).
    int localize(const Token* string, int options, TeraWordResult* result) const;
    // Quality 0..255 of the text words the query matches, with their range
    // in *from, *to and, when edit is given, the sign string in *edit.
    int wordMatch(const Token* string, int* from, int* to, int options, const char** edit,
                  ZodAttach* at) const;

    char* count_mark(const Token* string, int options, ZodAttach* at) const;
    char* lcs_mark(const Token* string, ZodAttach* at) const;
    char* subset_mark(const Token* string, int options, ZodAttach* at) const;

    // The last byte (set to 0) of a fresh buffer of word_len + 2 * len + 12
    // bytes owned by `at`, for writing a sign string backwards.
    static char* edit_buffer(int len, int word_len, ZodAttach* at);

private:
    void clear_long();
};

#endif
