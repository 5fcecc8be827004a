// Comparison of a query of several words with other texts, all query words
// at once.
//
// `TeraTokenWords` packs the position patterns of many query words side by
// side into 64-bit blocks, one separator position after each word, and runs
// the bit-parallel measures (same-position count, longest common
// subsequence, edit distance, edit distance with a free end) for every word
// of a block in one pass over the compared string. Words that do not fit one
// block go to further blocks chained through `nextWords`. A word of more
// than 63 positions gets a block of its own whose measures are those of a
// single `TeraTokenWord`: no query word is cut below the 127 positions that
// form keeps; `dropped_positions` tells what lies beyond them.
//
// Per word the results equal those of `TeraTokenWord` with the same options
// and model, for words without position as well (the model is always
// called). Differences remain only where the two read a query word
// differently: a word separator (253) inside a query word is a position
// here, and a compared word separator matches no position here.
//
// `TeraWords` is the public object: it converts the query words through a
// character map, keeps the blocks, converts every compared text (globbing
// off) and combines the blocks' answers; `phrase` pairs the words of another
// phrase with the query words by optimal assignment.
//
// Ownership: a block owns the blocks chained behind it and its long word;
// `TeraWords` owns its blocks; the map stays the caller's and must outlive
// the object. Compared texts are converted into an owner local to the call.
//
// Threads: building needs exclusive use; a built object is read-only and may
// be compared from several threads at once.
#ifndef TERA_WORDS_H
#define TERA_WORDS_H

#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class TeraTokenWord;

class TeraTokenWords : public ZodCheckType<TeraTokenWords> {
public:
    static constexpr int TOKEN = 256;      // size of the pattern table
    static constexpr int POSITIONS = 64;   // positions of one block
    static constexpr int MAX_SHORT = 63;   // longer words get a block of their own

    TeraTokenWords* nextWords = nullptr;  // next block, or null
    Mask tokenPattern[TOKEN];             // bit p: the token may stand at position p
    Mask sepMask = 0;     // the separator position after each word (all below 64)
    Mask wordLength = 0;  // each word's length added at its first position
    int numWords = 0;     // words of this block
    Mask usedMask = 0;    // the positions of all words of the block
    TeraTokenWord* longWord = nullptr;  // the block's only word when it is long

    TeraTokenWords();
    ~TeraTokenWords();
    TeraTokenWords(const TeraTokenWords&) = delete;
    TeraTokenWords& operator=(const TeraTokenWords&) = delete;

    // Compiles `num_query` token strings (query syntax honoured) into this
    // block and the chain behind it; a null string is an empty word.
    // Returns num_query (0 for a negative count or a null array).
    int build(int num_query, const Token* const* query);

    // Per-block measures: the value of word k of this block goes to
    // result[k * offset] when `result` is not null; the return is the best
    // over the block's words (for leven and factor without a model the
    // smallest error), or -1 for a null string or a block without word.
    // leven and factor also answer -1 for INSERT_PREFIX with DELETE_SUFFIX
    // and for INSERT_SUFFIX with DELETE_PREFIX (option bits of TeraTokenWord);
    // count reads TRANSPOSE only, lcs no option. count walks at most 64
    // compared positions (128 for a long word), as the single word does.
    int count(const Token* string, TeraEval::Eval* eval, int options, int* result,
              int offset) const;
    int lcs(const Token* string, TeraEval::Eval* eval, int options, int* result,
            int offset) const;
    int leven(const Token* string, TeraEval::Eval* eval, int options, int* result,
              int offset) const;
    int factor(const Token* string, TeraEval::Eval* eval, int options, int* result,
               int offset) const;

    // Scores each of the `nwords` compared words against every query word of
    // the chain with the inverse form of `model` (lcs when `simple`, else
    // leven) and pairs them one to one at least total cost. mate[i] (when
    // not null) receives the query word paired with compared word i or -1,
    // cred[i] its score or 0. Returns the inverse model of (nwords * 255,
    // total cost, query words * 255): 255 for a perfect pairing; 0 without a
    // compared word; -1 for a null word, a model without score function,
    // contradictory options, no query word or no memory for the matrix.
    int phrase(int nwords, const Token* const* word, TeraEval::Model model, bool simple,
               int options, int* mate, int* cred) const;

    // Words of the whole chain from this block on.
    int total_words() const;
    // Query positions beyond what a long word keeps, over the chain; 0 when
    // every word is compared whole.
    int dropped_positions() const;

private:
    friend class TeraWords;
    void clear();
    // One measure over the chain from this block on (0 count, 1 lcs,
    // 2 leven); the best as TeraWords combines it.
    int measure(int which, const Token* string, TeraEval::Eval* eval, int options, int* result,
                int offset) const;
};

class TeraWords : public ZodCheckType<TeraWords> {
public:
    ZodAttach memAt;              // the object's own memory
    TeraTokenWords tokenWords;    // first block; the chain hangs from it
    const TeraMap* mapConfig;     // not owned

    // Each of the `num_query` texts is one query word, converted with
    // `no_glob`. Throws ZodException for a null map.
    TeraWords(int num_query, const char* const* query, const TeraMap* map, bool no_glob);
    // The words of one text: split at the word separator token when `sep`
    // is 0, else at the token of the character `sep` (one word when it has
    // none). At most 256 words; text after the 256th separator is dropped.
    // Throws ZodException for a null map.
    TeraWords(const char* query, int sep, const TeraMap* map, bool no_glob);
    ~TeraWords();
    TeraWords(const TeraWords&) = delete;
    TeraWords& operator=(const TeraWords&) = delete;

    // The measure over every query word: word k's value (k over the chain)
    // goes to result[k * offset] when `result` is not null. Returns the
    // largest value (count, lcs; leven with a model) or the smallest error
    // (leven without model), -1 for a null string, no query word or
    // contradictory options (leven).
    int count(const char* string, TeraEval::Eval* eval, int options, int* result, int offset) const;
    int lcs(const char* string, TeraEval::Eval* eval, int options, int* result, int offset) const;
    int leven(const char* string, TeraEval::Eval* eval, int options, int* result, int offset) const;

    // TeraTokenWords::phrase over the converted words (globbing off).
    int phrase(int num_words, const char* const* word, TeraEval::Model model, bool simple,
               int options, int* mate, int* cred) const;

    int num_words() const { return tokenWords.total_words(); }
    int dropped_positions() const { return tokenWords.dropped_positions(); }

private:
    int measure(int which, const char* string, TeraEval::Eval* eval, int options, int* result,
                int offset) const;
};

#endif
