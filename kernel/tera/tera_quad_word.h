// Bit-parallel comparison of long query words: the measures of
// `TeraTokenWord` on 128-bit masks (`QuadBit`), for queries of 64 to 127
// positions.
//
// A query of more than 127 positions keeps its first 127 positions;
// `droppedPositions` tells how many were left out, so a caller can see that
// the comparison saw only the front of the query. The measures that walk
// the compared string per position (count, count_mark, app_count) read at
// most 128 compared positions. A query made only of word separators and
// wildcard sequences has no position: count, lcs, leven, localize, wordMatch
// answer -1 for it (the marks an empty string).
//
// Ownership: created and freed by the owning `TeraTokenWord`, never shared.
// Strings go to the caller's `ZodAttach`; scratch memory to an owner local
// to the call.
//
// Threads: read-only after build; safe for concurrent comparisons.
#ifndef TERA_QUAD_WORD_H
#define TERA_QUAD_WORD_H

#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_types.h"

class TeraWordResult;

class TeraQuadWord : public ZodCheckType<TeraQuadWord> {
public:
    static constexpr int MAX_LONG = 127;

    QuadBit tokenPattern[256];
    int wordLength = 0;
    int droppedPositions = 0;  // positions after the first 127, not compared

    TeraQuadWord() = default;
    TeraQuadWord(const TeraQuadWord&) = delete;
    TeraQuadWord& operator=(const TeraQuadWord&) = delete;

    // Number of positions kept (at most 127); 0 for null.
    int build(const Token* word);

    int count(const Token* string, TeraEval::Eval* eval, int options) const;
    char* count_mark(const Token* string, int options, ZodAttach* at) const;
    int app_count(const Token* string, TeraEval::Eval* eval) const;
    int wildcard(const Token* string) const;
    int lcs(const Token* string, TeraEval::Eval* eval) const;
    char* lcs_mark(const Token* string, ZodAttach* at) const;
    int biseq(const Token* string, TeraEval::Eval* eval) const;
    int subset(const Token* string, TeraEval::Eval* eval, int options) const;
    static int subset_eval_hits(const QuadBit* hits, TeraEval::Eval* eval, int wlen, int qlen);
    int superset(const Token* string, TeraEval::Eval* eval, int options) const;
    int subword(const Token* string, TeraEval::Eval* eval, int options) const;
    int leven(const Token* string, TeraEval::Eval* eval, int options) const;
    int factor(const Token* string, TeraEval::Eval* eval, int options) const;
    int scan(const Token* string, TeraEval::Eval* eval, int options, int alt_len,
             const int* word_pos, int* from, int* to) const;
    int sequence(const Token* string, TeraEval::Eval* eval, int options, const char** edit,
                 ZodAttach* edit_at) const;
    int localize(const Token* string, int options, TeraWordResult* result) const;
    int wordMatch(const Token* string, int* from, int* to, int options, const char** edit,
                  ZodAttach* at) const;
    char* subset_mark(const Token* string, int options, ZodAttach* at) const;

    // Serve TeraTokenWord for a long query; not measures of their own.
    int match_positions(const Token* string) const;
    int bigrams_of(const Token* string, TeraEval::Eval* eval, int options) const;
};

#endif
