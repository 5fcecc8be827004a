// Long query words (64 to 127 positions) on 128-bit masks. The measures are
// those of the short form (tera_token_word_kernels.h) on QuadBit.
#include "kernel/tera/tera_quad_word.h"

#include <cstring>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/tera_token_word_kernels.h"

namespace K = tera_word_kernels;

namespace {

K::WordView<QuadBit> view(const TeraQuadWord& w) {
    return K::WordView<QuadBit>(w.tokenPattern, w.wordLength, 128, true);
}

}  // namespace

int TeraQuadWord::build(const Token* word) {
    for (QuadBit& p : tokenPattern)
        p = QuadBit();
    wordLength = 0;
    droppedPositions = 0;
    if (!word)
        return 0;
    tokenPattern[TeraToken::WORD_SEP].set_bit(0);
    int p = 0;
    const Token* s = word;
    while (*s) {
        if (p == MAX_LONG) {
            // The rest is not compared; say how much of it there was.
            droppedPositions = K::count_positions(s, true, true, true);
            break;
        }
        Token t = *s;
        if (t == TeraToken::ALT_START) {
            const Token* e = s + 1;
            while (*e && *e != TeraToken::ALT_STOP)
                ++e;
            if (*e == 0)
                break;
            for (const Token* m = s + 1; m < e; ++m)
                tokenPattern[*m].set_bit(p);
            ++p;
            s = e + 1;
            continue;
        }
        tokenPattern[t].set_bit(p);
        if (t != TeraToken::WORD_SEP && t != TeraToken::WILDSEQUENCE)
            ++p;
        ++s;
    }
    tokenPattern[TeraToken::WORD_SEP].set_bit(p);
    // Unlike the short form, a `?` of a long word is not spread over the other
    // tokens: only a compared `?` (all ones) matches its position.
    tokenPattern[TeraToken::WILDCARD] = QB1;
    wordLength = p;
    return p;
}

int TeraQuadWord::count(const Token* string, TeraEval::Eval* eval, int options) const {
    return K::count(view(*this), string, eval, options);
}

char* TeraQuadWord::count_mark(const Token* string, int options, ZodAttach* at) const {
    return K::count_mark(view(*this), string, options, at);
}

int TeraQuadWord::app_count(const Token* string, TeraEval::Eval* eval) const {
    return K::app_count(view(*this), string, eval);
}

int TeraQuadWord::wildcard(const Token* string) const {
    return K::wildcard(view(*this), string);
}

int TeraQuadWord::lcs(const Token* string, TeraEval::Eval* eval) const {
    return K::lcs(view(*this), string, eval);
}

char* TeraQuadWord::lcs_mark(const Token* string, ZodAttach* at) const {
    return K::lcs_mark(view(*this), string, at);
}

int TeraQuadWord::biseq(const Token* string, TeraEval::Eval* eval) const {
    return K::biseq(view(*this), string, eval);
}

int TeraQuadWord::subset(const Token* string, TeraEval::Eval* eval, int options) const {
    return K::subset(view(*this), string, eval, options);
}

int TeraQuadWord::subset_eval_hits(const QuadBit* hits, TeraEval::Eval* eval, int wlen,
                                   int qlen) {
    if (!hits || wlen < 0)
        return -1;
    ZodAttach scratch;
    Mask* rows = (Mask*)scratch.alloc(sizeof(Mask) * (2 * (size_t)wlen + 2));
    for (int i = 0; i < wlen; ++i) {
        rows[2 * i] = hits[i].lowWord;
        rows[2 * i + 1] = hits[i].highWord;
    }
    return K::eval_hit_rows(rows, 2, eval, wlen, qlen, rows + 2 * (size_t)wlen);
}

int TeraQuadWord::superset(const Token* string, TeraEval::Eval* eval, int options) const {
    return K::superset(view(*this), string, eval, options);
}

int TeraQuadWord::subword(const Token* string, TeraEval::Eval* eval, int options) const {
    return K::subword(view(*this), string, eval, options);
}

int TeraQuadWord::leven(const Token* string, TeraEval::Eval* eval, int options) const {
    return K::leven(view(*this), string, eval, options);
}

int TeraQuadWord::factor(const Token* string, TeraEval::Eval* eval, int options) const {
    return K::factor(view(*this), string, eval, options);
}

int TeraQuadWord::scan(const Token* string, TeraEval::Eval* eval, int options, int,
                       const int* word_pos, int* from, int* to) const {
    return K::scan(view(*this), string, eval, options, word_pos, from, to);
}

int TeraQuadWord::sequence(const Token* string, TeraEval::Eval* eval, int options,
                           const char** edit, ZodAttach* edit_at) const {
    return K::sequence(view(*this), string, eval, options, edit, edit_at);
}

int TeraQuadWord::localize(const Token* string, int options, TeraWordResult* result) const {
    return K::localize(view(*this), string, options, result);
}

int TeraQuadWord::wordMatch(const Token* string, int* from, int* to, int options,
                            const char** edit, ZodAttach* at) const {
    return K::word_match(view(*this), string, from, to, options, edit, at);
}

char* TeraQuadWord::subset_mark(const Token* string, int options, ZodAttach* at) const {
    return K::subset_mark(view(*this), string, options, at);
}

int TeraQuadWord::match_positions(const Token* string) const {
    return K::match(view(*this), string);
}

int TeraQuadWord::bigrams_of(const Token* string, TeraEval::Eval* eval, int options) const {
    return K::bigrams(view(*this), string, eval, options);
}
