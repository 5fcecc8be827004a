// Short query words (up to 63 positions) on 64-bit masks; longer ones are
// handed to TeraQuadWord. The measures themselves live in
// tera_token_word_kernels.h, shared with the long form.
#include "kernel/tera/tera_token_word.h"

#include <algorithm>
#include <cstring>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_quad_word.h"
#include "kernel/tera/tera_token_word_kernels.h"

namespace K = tera_word_kernels;

namespace {

// Query positions of a token string as the builders count them: a set is
// one, separators and wildcard sequences none; the string ends inside an
// unclosed set.
int query_positions(const Token* s) {
    return K::count_positions(s, true, true, true);
}

K::WordView<Mask> view(const TeraTokenWord& w) {
    return K::WordView<Mask>(w.tokenPattern, w.wordLength, 64, false);
}

}  // namespace

// ------------------------------------------------------------------ Match

void TeraTokenWord::Match::update(int over, int ct, int pos) {
    int w = over - last_sep_over;
    int l = ct - last_sep_ct;
    last_sep_pos = pos;
    last_sep_ct = ct;
    last_sep_over = over;
    if (l <= 0) {
        // Two separators in a row hold no word.
        if (matched_len == 0 && fromPos)
            *fromPos = pos;
        return;
    }
    bool matched = (l <= 2 && w == l) || (l > 2 && w >= l - 1) || (l >= 9 && w >= l - 2);
    if (matched) {
        matched_len += suffix_len + l;
        matched_over += suffix_over + w;
        suffix_len = suffix_over = 0;
        if (toPos)
            *toPos = pos;
    } else if (matched_len > 0) {
        suffix_len += l;
        suffix_over += w;
    } else if (fromPos) {
        *fromPos = pos;
    }
}

int TeraTokenWord::Match::get_quality() const {
    if (matched_len > 0 && matched_over > 0)
        return matched_over * 255 / matched_len;
    return last_sep_ct > 0 ? last_sep_over * 255 / last_sep_ct : 0;
}

// ------------------------------------------------------------------ building

TeraTokenWord::TeraTokenWord() {
    std::memset(tokenPattern, 0, sizeof tokenPattern);
}

TeraTokenWord::~TeraTokenWord() {
    clear_long();
}

void TeraTokenWord::clear_long() {
    delete longVersion;
    longVersion = nullptr;
    if (halfPattern)
        zod_delete(halfPattern);
    halfPattern = nullptr;
}

int TeraTokenWord::build(const Token* string) {
    clear_long();
    std::memset(tokenPattern, 0, sizeof tokenPattern);
    numWords = 0;
    if (!string) {
        wordLength = -1;
        return -1;
    }
    numWords = 1 + (int)std::count(string, string + std::strlen((const char*)string),
                                   (Token)TeraToken::WORD_SEP);
    // alt_len counts separators too; the own count guards broken sets.
    if (TeraToken::alt_len(string) > MAX_SHORT || query_positions(string) > MAX_SHORT) {
        longVersion = new TeraQuadWord();
        wordLength = longVersion->build(string);
        return wordLength;
    }
    tokenPattern[TeraToken::WORD_SEP] = 1;
    int p = 0;
    for (const Token* s = string; *s;) {
        Token t = *s;
        if (t == TeraToken::ALT_START) {
            const Token* e = s + 1;
            while (*e && *e != TeraToken::ALT_STOP)
                ++e;
            if (*e == 0)
                break;
            for (const Token* m = s + 1; m < e; ++m)
                tokenPattern[*m] |= (Mask)1 << p;
            ++p;
            s = e + 1;
            continue;
        }
        tokenPattern[t] |= (Mask)1 << p;
        if (t != TeraToken::WORD_SEP && t != TeraToken::WILDSEQUENCE)
            ++p;
        ++s;
    }
    tokenPattern[TeraToken::WORD_SEP] |= (Mask)1 << p;
    Mask any = tokenPattern[TeraToken::WILDCARD];
    if (any)
        for (int t = 0; t < TeraToken::MAX_TOKEN; ++t)
            tokenPattern[t] |= any;
    tokenPattern[TeraToken::WILDCARD] = ~(Mask)0;
    wordLength = p;
    return p;
}

int TeraTokenWord::add_halfs(const Token* sim_lists) {
    if (!sim_lists)
        return -1;
    if (halfPattern || longVersion)
        return 0;
    halfPattern = (Mask*)zod_alloc(sizeof(Mask) * 256);
    std::memcpy(halfPattern, tokenPattern, sizeof(Mask) * 256);
    const Token* p = sim_lists;
    while (*p) {
        Token t = *p++;
        while (*p)
            halfPattern[*p++] |= tokenPattern[t];
        ++p;
    }
    return 0;
}

int TeraTokenWord::dropped_positions() const {
    return longVersion ? longVersion->droppedPositions : 0;
}

// ------------------------------------------------------------------ measures

int TeraTokenWord::count(const Token* string, TeraEval::Eval* eval, int options) const {
    if (longVersion)
        return longVersion->count(string, eval, options);
    return K::count(view(*this), string, eval, options);
}

int TeraTokenWord::app_count(const Token* string, TeraEval::Eval* eval) const {
    if (longVersion)
        return longVersion->app_count(string, eval);
    return K::app_count(view(*this), string, eval);
}

int TeraTokenWord::match(const Token* string) const {
    if (longVersion)
        return longVersion->match_positions(string);
    return K::match(view(*this), string);
}

int TeraTokenWord::wildcard(const Token* string) const {
    if (longVersion)
        return longVersion->wildcard(string);
    return K::wildcard(view(*this), string);
}

int TeraTokenWord::lcs(const Token* string, TeraEval::Eval* eval) const {
    if (longVersion)
        return longVersion->lcs(string, eval);
    return K::lcs(view(*this), string, eval);
}

int TeraTokenWord::biseq(const Token* string, TeraEval::Eval* eval) const {
    if (longVersion)
        return longVersion->biseq(string, eval);
    return K::biseq(view(*this), string, eval);
}

int TeraTokenWord::bigrams(const Token* string, TeraEval::Eval* eval, int options) const {
    if (longVersion)
        return longVersion->bigrams_of(string, eval, options);
    return K::bigrams(view(*this), string, eval, options);
}

int TeraTokenWord::leven(const Token* string, TeraEval::Eval* eval, int options) const {
    if (longVersion)
        return longVersion->leven(string, eval, options);
    return K::leven(view(*this), string, eval, options);
}

int TeraTokenWord::factor(const Token* string, TeraEval::Eval* eval, int options) const {
    if (longVersion)
        return longVersion->factor(string, eval, options);
    return K::factor(view(*this), string, eval, options);
}

// Half units: every token counts 2, a substitution by a half-similar token
// 1. The value is the match value 2 max(q, n) - distance, so compared
// strings shorter than the query lose 2 (q - n) at least. The rows are few
// (at most 63), so one column of the table is kept.
int TeraTokenWord::half_lev(const Token* string, TeraEval::Eval* eval, int options) const {
    if (!string || wordLength < 0 || !halfPattern || longVersion)
        return -1;
    const int q = wordLength;
    int col[MAX_SHORT + 2];
    for (int i = 0; i <= q; ++i)
        col[i] = 2 * i;
    K::WordView<Mask> w = view(*this);
    K::Reader<Mask> rd(string, w, true);
    K::Widen<Mask> wd(options);
    Mask x;
    int n = 0, tok;
    while (rd.next(x, tok)) {
        Mask exact = wd(x);
        Mask half = tok >= 0 ? halfPattern[tok] & w.qmask : exact;
        int diag = col[0];
        col[0] = 2 * (n + 1);
        for (int i = 1; i <= q; ++i) {
            int cost = ((exact >> (i - 1)) & 1) ? 0 : ((half >> (i - 1)) & 1) ? 1 : 2;
            int v = std::min({col[i] + 2, col[i - 1] + 2, diag + cost});
            diag = col[i];
            col[i] = v;
        }
        ++n;
    }
    int v = 2 * std::max(q, n) - col[q];
    if (v != 0 && eval)
        return eval(2 * n, v, 2 * q);
    return v;
}

int TeraTokenWord::subset(const Token* string, TeraEval::Eval* eval, int options) const {
    if (longVersion)
        return longVersion->subset(string, eval, options);
    return K::subset(view(*this), string, eval, options);
}

int TeraTokenWord::superset(const Token* string, TeraEval::Eval* eval, int options) const {
    if (longVersion)
        return longVersion->superset(string, eval, options);
    return K::superset(view(*this), string, eval, options);
}

int TeraTokenWord::subset_eval_hits(const Mask* hits, TeraEval::Eval* eval, int wlen,
                                    int qlen) {
    if (!hits || wlen < 0)
        return -1;
    Mask allowed;
    return K::eval_hit_rows(hits, 1, eval, wlen, qlen, &allowed);
}

int TeraTokenWord::subword(const Token* string, TeraEval::Eval* eval, int options) const {
    if (longVersion)
        return longVersion->subword(string, eval, options);
    return K::subword(view(*this), string, eval, options);
}

int TeraTokenWord::scan(const Token* string, TeraEval::Eval* eval, int options, int alt_len,
                        const int* word_pos, int* from, int* to) const {
    if (longVersion)
        return longVersion->scan(string, eval, options, alt_len, word_pos, from, to);
    return K::scan(view(*this), string, eval, options, word_pos, from, to);
}

int TeraTokenWord::sequence(const Token* string, TeraEval::Eval* eval, int options,
                            const char** edit, ZodAttach* edit_at) const {
    if (longVersion)
        return longVersion->sequence(string, eval, options, edit, edit_at);
    return K::sequence(view(*this), string, eval, options, edit, edit_at);
}

int TeraTokenWord::localize(const Token* string, int options, TeraWordResult* result) const {
    if (longVersion)
        return longVersion->localize(string, options, result);
    return K::localize(view(*this), string, options, result);
}

int TeraTokenWord::wordMatch(const Token* string, int* from, int* to, int options,
                             const char** edit, ZodAttach* at) const {
    if (longVersion)
        return longVersion->wordMatch(string, from, to, options, edit, at);
    return K::word_match(view(*this), string, from, to, options, edit, at);
}

char* TeraTokenWord::count_mark(const Token* string, int options, ZodAttach* at) const {
    if (longVersion)
        return longVersion->count_mark(string, options, at);
    return K::count_mark(view(*this), string, options, at);
}

char* TeraTokenWord::lcs_mark(const Token* string, ZodAttach* at) const {
    if (longVersion)
        return longVersion->lcs_mark(string, at);
    return K::lcs_mark(view(*this), string, at);
}

char* TeraTokenWord::subset_mark(const Token* string, int options, ZodAttach* at) const {
    if (longVersion)
        return longVersion->subset_mark(string, options, at);
    return K::subset_mark(view(*this), string, options, at);
}

char* TeraTokenWord::edit_buffer(int len, int word_len, ZodAttach* at) {
    size_t size = (size_t)std::max(word_len, 0) + 2 * (size_t)std::max(len, 0) + 12;
    char* buf = (char*)at->alloc(size);
    char* last = buf + size - 1;
    *last = 0;
    return last;
}
