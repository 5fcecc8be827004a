// Query words side by side in 64-bit blocks, one separator position after
// each word. The separator bits stop every carry and borrow at the end of
// its word, and every shift is masked to the word positions, so one pass of
// a measure over the compared string serves all words of a block.
#include "kernel/tera/tera_words.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_bipartite.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_str_util.h"

namespace {

enum Which { COUNT, LCS, LEVEN, FACTOR };

using TW = TeraTokenWord;

constexpr Mask ALL = ~(Mask)0;
constexpr int MAX_WORDS_IN_TEXT = 256;

inline Mask bit(int p) { return (Mask)1 << p; }
inline Mask low(int n) { return n >= 64 ? ALL : bit(n) - 1; }
inline int bits(Mask x) { return TeraEval::count((uint64_t)x); }
inline int bits_in(Mask x, int start, int len) { return bits((x >> start) & low(len)); }

inline bool contradictory(int options) {
    return ((options & TW::INSERT_PREFIX) && (options & TW::DELETE_SUFFIX)) ||
           ((options & TW::INSERT_SUFFIX) && (options & TW::DELETE_PREFIX));
}

// Positions of a query word as a block lays it out: a set of alternatives is
// one, a wildcard sequence none, every other token (the word separator
// included) one; the word ends inside an unclosed set.
int block_positions(const Token* w) {
    int p = 0;
    for (const Token* s = w; *s;) {
        if (*s == TeraToken::ALT_START) {
            const Token* e = s + 1;
            while (*e && *e != TeraToken::ALT_STOP)
                ++e;
            if (*e == 0)
                break;
            ++p;
            s = e + 1;
            continue;
        }
        if (*s != TeraToken::WILDSEQUENCE)
            ++p;
        ++s;
    }
    return p;
}

// Calls f(k, start, length) for every word of a block, in order. The length
// of word k is packed at its first position below its separator bit.
template <class F>
void each_word(const TeraTokenWords& b, F f) {
    int s = 0;
    for (int k = 0; k < b.numWords; ++k) {
        Mask sep = b.sepMask >> s;
        Mask lowest = sep & (0 - sep);
        int d = (int)((b.wordLength >> s) & (lowest ? lowest - 1 : ALL));
        f(k, s, d);
        s += d + 1;
    }
}

// Reads a compared token string position by position: a token gives its
// pattern, a set of alternatives (unless `groups` is off) the OR of its
// members' patterns, all cut to the word positions of the block. A string
// that ends inside a set ends before it.
struct Reader {
    const Token* s;
    const Mask* pat;
    Mask used;
    bool groups;

    bool next(Mask& x) {
        Token t = *s;
        if (t == 0)
            return false;
        if (t == TeraToken::ALT_START && groups) {
            const Token* p = s + 1;
            Mask acc = 0;
            while (*p && *p != TeraToken::ALT_STOP)
                acc |= pat[*p++];
            if (*p == 0) {
                s = p;
                return false;
            }
            s = p + 1;
            x = acc & used;
            return true;
        }
        ++s;
        x = pat[t] & used;
        return true;
    }
};

// With TRANSPOSE a token also matches position i when it equals the word's
// token at i - 1 and the previous compared token the one at i. The previous
// pattern holds no separator bit, so no word borrows from its neighbour.
struct Widen {
    Mask prev = 0;
    bool on;
    explicit Widen(int options) : on((options & TeraEval::TRANSPOSE) != 0) {}
    Mask operator()(Mask x) {
        Mask r = on ? (x | ((x << 1) & prev)) : x;
        prev = x;
        return r;
    }
};

// One column of the edit-distance tables of all words of a block. Bit i of
// P / M: the cell below row i of the word is one more / one less. `down` and
// `up` are the -1 and +1 horizontal deltas shifted one row up: on a
// separator bit they are the deltas of the word's last row.
struct Column {
    Mask P, M, down = 0, up = 0;

    void step(Mask X, Mask entry, Mask used) {
        Mask T = X & P;
        Mask A = ((~P - T) | T) & P;
        down = A << 1;
        Mask B = ~(P | X | down) | M;
        up = ((B & used) << 1) | entry;
        Mask oldM = M;
        M = up & (X | M) & used;
        P = (~(up | X | oldM) | down) & used;
    }

    // Reshapes each word's column so that its minus bits count the largest
    // fall below its top cell: every plus bit cancels the nearest minus bit
    // above it. The separator bits stop the borrows at each word's end.
    void reduce(Mask sep) {
        for (;;) {
            Mask t = (sep | M) - P;
            Mask nM = M & t;
            P &= ~t;
            if (nM == M || P == 0) {
                M = nM;
                return;
            }
            M = nM;
        }
    }
};

// Eight-bit counters in the 64 lanes of a block, bit-sliced.
struct LaneCounter {
    static constexpr int WIDTH = 8;
    Mask slice[WIDTH] = {};

    Mask nonzero() const {
        Mask r = 0;
        for (Mask s : slice)
            r |= s;
        return r;
    }
    Mask full() const {
        Mask r = ALL;
        for (Mask s : slice)
            r &= s;
        return r;
    }
    void inc(Mask lanes) {
        lanes &= ~full();
        for (int k = 0; k < WIDTH && lanes; ++k) {
            Mask carry = slice[k] & lanes;
            slice[k] ^= lanes;
            lanes = carry;
        }
    }
    // Requires: the lanes are not zero.
    void dec(Mask lanes) {
        for (int k = 0; k < WIDTH && lanes; ++k) {
            Mask borrow = ~slice[k] & lanes;
            slice[k] ^= lanes;
            lanes = borrow;
        }
    }
    int value(int lane) const {
        int v = 0;
        for (int k = 0; k < WIDTH; ++k)
            v |= (int)((slice[k] >> lane) & 1) << k;
        return v;
    }
};

// Per lane the largest surplus of minus over plus marks over all prefixes
// of the columns seen, never below 0: a minus mark counts when the lane is
// at its best so far, else it pays back one step of the lane's deficit.
// The deficit saturates at 255; a last row never falls by more than twice
// the word length (at most 126) from any earlier cell, so a deficit that
// large is never paid back and saturation loses nothing.
struct BestSurplus {
    LaneCounter best, deficit;

    void add(Mask minus, Mask plus) {
        if ((minus | plus) == 0)
            return;
        Mask owing = deficit.nonzero();
        best.inc(minus & ~owing);
        deficit.dec(minus & owing);
        deficit.inc(plus);
    }
};

inline int keep_best(int best, int v, bool smallest) {
    return smallest ? std::min(best, v) : std::max(best, v);
}

inline int* slot(int* result, int k, int offset) {
    return result ? result + (ptrdiff_t)k * offset : nullptr;
}

// Compared positions of a string as the measures read it.
int compared_positions(const Token* s, bool groups) {
    static const Mask none[TeraTokenWords::TOKEN] = {};
    Reader rd{s, none, 0, groups};
    Mask x;
    int n = 0;
    while (rd.next(x))
        ++n;
    return n;
}

// What a block answers for a word without position. A long word may have
// none for the single-word kernel, which takes word separators as
// boundaries where a block takes them as positions; the kernel would answer
// -1 for it.
int empty_word(Which which, const Token* s, TeraEval::Eval* eval, int options) {
    const bool groups = which <= LCS || !(options & TeraEval::NO_GLOB);
    int n = compared_positions(s, groups);
    if (which == COUNT)
        n = std::min(n, TeraTokenWords::POSITIONS);
    int error = 0;
    if (which == LEVEN && ((options & TW::INSERT_SUFFIX) || !(options & TW::DELETE_PREFIX)))
        error = n;
    return eval ? eval(0, 0, n) : error;
}

}  // namespace

// ------------------------------------------------------------------ building

TeraTokenWords::TeraTokenWords() {
    std::memset(tokenPattern, 0, sizeof tokenPattern);
}

TeraTokenWords::~TeraTokenWords() {
    clear();
}

void TeraTokenWords::clear() {
    // Iteratively, so that a long chain does not recurse deeply.
    TeraTokenWords* b = nextWords;
    nextWords = nullptr;
    while (b) {
        TeraTokenWords* next = b->nextWords;
        b->nextWords = nullptr;
        delete b;
        b = next;
    }
    delete longWord;
    longWord = nullptr;
    std::memset(tokenPattern, 0, sizeof tokenPattern);
    sepMask = wordLength = usedMask = 0;
    numWords = 0;
}

int TeraTokenWords::build(int num_query, const Token* const* query) {
    clear();
    if (num_query <= 0 || query == nullptr)
        return 0;
    static const Token empty[1] = {0};
    TeraTokenWords* blk = this;
    int e = 0;           // next free position of blk
    bool closed = false; // blk takes no further word (it holds a long one)
    for (int i = 0; i < num_query; ++i) {
        const Token* w = query[i] ? query[i] : empty;
        int len = block_positions(w);
        bool is_long = len > MAX_SHORT;
        // Every word of a block keeps its separator bit (the last row of the
        // word is read there), so a word fits when it ends below 64.
        if (closed || (blk->numWords > 0 && (is_long || e + len >= POSITIONS))) {
            blk->nextWords = new TeraTokenWords();
            blk = blk->nextWords;
            e = 0;
            closed = false;
        }
        if (is_long) {
            blk->longWord = new TeraTokenWord();
            blk->longWord->build(w);
            blk->numWords = 1;
            closed = true;
            continue;
        }
        int p = e;
        for (const Token* s = w; *s;) {
            Token t = *s;
            if (t == TeraToken::ALT_START) {
                const Token* end = s + 1;
                while (*end && *end != TeraToken::ALT_STOP)
                    ++end;
                if (*end == 0)
                    break;
                for (const Token* m = s + 1; m < end; ++m)
                    blk->tokenPattern[*m] |= bit(p);
                ++p;
                s = end + 1;
                continue;
            }
            if (t == TeraToken::WILDSEQUENCE) {
                // Marks the position that follows; at the word's end that is
                // the separator, which no compared pattern reaches.
                blk->tokenPattern[t] |= bit(p);
            } else {
                blk->tokenPattern[t] |= bit(p);
                ++p;
            }
            ++s;
        }
        blk->wordLength |= (Mask)len << e;
        blk->usedMask |= low(len) << e;
        blk->sepMask |= bit(e + len);
        blk->numWords++;
        e += len + 1;
    }
    for (TeraTokenWords* b = this; b; b = b->nextWords) {
        // A single wildcard of a query word matches every token there.
        Mask any = b->tokenPattern[TeraToken::WILDCARD];
        if (any)
            for (int t = 0; t < TeraToken::MAX_TOKEN; ++t)
                b->tokenPattern[t] |= any;
        b->tokenPattern[TeraToken::WILDCARD] = ALL;
    }
    return num_query;
}

int TeraTokenWords::total_words() const {
    int n = 0;
    for (const TeraTokenWords* b = this; b; b = b->nextWords)
        n += b->numWords;
    return n;
}

int TeraTokenWords::dropped_positions() const {
    int n = 0;
    for (const TeraTokenWords* b = this; b; b = b->nextWords)
        if (b->longWord)
            n += b->longWord->dropped_positions();
    return n;
}

// ------------------------------------------------------------------ measures

int TeraTokenWords::count(const Token* string, TeraEval::Eval* eval, int options, int* result,
                          int offset) const {
    if (!string || numWords == 0)
        return -1;
    if (longWord) {
        int v = longWord->length() > 0 ? longWord->count(string, eval, options)
                                       : empty_word(COUNT, string, eval, options);
        if (result)
            *result = v;
        return v;
    }
    Reader rd{string, tokenPattern, usedMask, true};
    Widen wd(options);
    // Each word's lane starts at its first position and dies at its
    // separator; the compared length counts up to 64 positions whatever the
    // words' places in the block, as for a single word.
    Mask lane = ((sepMask << 1) | 1) & usedMask, hits = 0, x;
    int n = 0;
    while (n < POSITIONS && rd.next(x)) {
        Mask X = wd(x);
        hits |= lane & X;
        lane = (lane << 1) & usedMask;
        ++n;
    }
    int best = 0;
    each_word(*this, [&](int k, int s, int d) {
        // A word without hit (or without position) goes through the model
        // too: phrase reads the inverse model's answer as a cost, and a bare
        // 0 would be a perfect pair.
        int v = bits_in(hits, s, d);
        if (eval)
            v = eval(d, v, n);
        best = k == 0 ? v : std::max(best, v);
        if (int* r = slot(result, k, offset))
            *r = v;
    });
    return best;
}

int TeraTokenWords::lcs(const Token* string, TeraEval::Eval* eval, int options, int* result,
                        int offset) const {
    if (!string || numWords == 0)
        return -1;
    (void)options;
    if (longWord) {
        int v = longWord->length() > 0 ? longWord->lcs(string, eval)
                                       : empty_word(LCS, string, eval, options);
        if (result)
            *result = v;
        return v;
    }
    Reader rd{string, tokenPattern, usedMask, true};
    // The separator bits stay set, so each borrow ends at its word's end.
    Mask V = sepMask, x;
    int n = 0;
    while (rd.next(x)) {
        ++n;
        if (x)
            V = sepMask | ((V | x) & (V - (x & ~V)));
    }
    int best = 0;
    each_word(*this, [&](int k, int s, int d) {
        int v = bits_in(V, s, d);
        if (eval)
            v = eval(d, v, n);
        best = k == 0 ? v : std::max(best, v);
        if (int* r = slot(result, k, offset))
            *r = v;
    });
    return best;
}

int TeraTokenWords::leven(const Token* string, TeraEval::Eval* eval, int options, int* result,
                          int offset) const {
    if (!string || numWords == 0 || contradictory(options))
        return -1;
    if (options & TW::DELETE_SUFFIX)
        return factor(string, eval, options, result, offset);
    if (longWord) {
        int v = longWord->length() > 0 ? longWord->leven(string, eval, options)
                                       : empty_word(LEVEN, string, eval, options);
        if (result)
            *result = v;
        return v;
    }
    const bool ip = options & TW::INSERT_PREFIX, is = options & TW::INSERT_SUFFIX;
    const bool dp = options & TW::DELETE_PREFIX;
    Column col{ip ? 0 : usedMask, 0};
    Mask entry = dp ? 0 : ((sepMask << 1) | 1) & usedMask, x;
    Reader rd{string, tokenPattern, usedMask, !(options & TeraEval::NO_GLOB)};
    Widen wd(options);
    int n = 0;
    while (rd.next(x)) {
        col.step(wd(x), entry, usedMask);
        ++n;
    }
    if (is)
        col.reduce(sepMask);
    int best = eval ? INT_MIN : INT_MAX;
    each_word(*this, [&](int k, int s, int d) {
        // A word without position has no bit: e = r = 0, which gives the
        // single word's answers for it as well.
        int e = bits_in(col.M, s, d), r = bits_in(col.P, s, d), value, error;
        if (is) {
            value = e;
            error = n - e;
        } else if (dp) {
            value = e + ((!ip || d < n) ? d : n) - r;
            error = r - e;
        } else {
            value = e + ((ip || d < n) ? 0 : d - n) - r;
            error = r + n - e;
        }
        int v = eval ? eval(d, value, n) : error;
        best = keep_best(best, v, !eval);
        if (int* r = slot(result, k, offset))
            *r = v;
    });
    return best;
}

int TeraTokenWords::factor(const Token* string, TeraEval::Eval* eval, int options, int* result,
                           int offset) const {
    if (!(options & TW::DELETE_SUFFIX))
        return leven(string, eval, options, result, offset);
    if (!string || numWords == 0 || contradictory(options))
        return -1;
    if (longWord) {
        int v = longWord->length() > 0 ? longWord->factor(string, eval, options)
                                       : empty_word(FACTOR, string, eval, options);
        if (result)
            *result = v;
        return v;
    }
    const bool is = options & TW::INSERT_SUFFIX;
    Column col{usedMask, 0};
    Mask entry = (options & TW::DELETE_PREFIX) ? 0 : ((sepMask << 1) | 1) & usedMask, x;
    Reader rd{string, tokenPattern, usedMask, !(options & TeraEval::NO_GLOB)};
    Widen wd(options);
    BestSurplus last_row;
    int n = 0;
    while (rd.next(x)) {
        col.step(wd(x), entry, usedMask);
        last_row.add(col.down & sepMask, col.up & sepMask);
        ++n;
    }
    if (is)
        col.reduce(sepMask);
    int best = eval ? INT_MIN : INT_MAX;
    each_word(*this, [&](int k, int s, int d) {
        // An empty word's separator gets no mark: c = 0, error 0, as for a
        // single word.
        int c = last_row.best.value(s + d);
        int error = d - c, value = c;
        if (is) {
            // The free end may lie in the query word instead: the best cell
            // of the last column. Without a score function the measure is
            // what the winning side leaves unmatched.
            const int col_error = n - bits_in(col.M, s, d);
            const bool row_side = error <= col_error;
            error = std::min(error, col_error);
            value = std::min(d, n) - error;
            if (!eval)
                error = row_side ? d - value : n - value;
        }
        int v = eval ? eval(d, value, n) : error;
        best = keep_best(best, v, !eval);
        if (int* r = slot(result, k, offset))
            *r = v;
    });
    return best;
}

int TeraTokenWords::measure(int which, const Token* string, TeraEval::Eval* eval, int options,
                            int* result, int offset) const {
    if (!string || numWords == 0)
        return -1;
    if (which >= LEVEN && contradictory(options))
        return -1;
    bool smallest = which >= LEVEN && !eval;
    int best = smallest ? INT_MAX : INT_MIN, k = 0;
    for (const TeraTokenWords* b = this; b; b = b->nextWords) {
        int* r = slot(result, k, offset);
        int v;
        switch (which) {
        case COUNT: v = b->count(string, eval, options, r, offset); break;
        case LCS: v = b->lcs(string, eval, options, r, offset); break;
        default: v = b->leven(string, eval, options, r, offset); break;
        }
        best = keep_best(best, v, smallest);
        k += b->numWords;
    }
    return best;
}

// ------------------------------------------------------------------ phrase

int TeraTokenWords::phrase(int nwords, const Token* const* word, TeraEval::Model model,
                           bool simple, int options, int* mate, int* cred) const {
    TeraEval::Eval* cost_of = TeraEval::get_model_func(model, -1);
    const int nq = total_words();
    if (!cost_of || nq == 0 || nwords < 0 || (nwords > 0 && !word))
        return -1;
    if (!simple && contradictory(options))
        return -1;
    for (int i = 0; i < nwords; ++i)
        if (!word[i])
            return -1;
    // The final score takes lengths in units of 255 per word.
    if (nwords > INT_MAX / 255 || nq > INT_MAX / 255)
        return -1;
    for (int i = 0; i < nwords; ++i) {
        if (mate)
            mate[i] = -1;
        if (cred)
            cred[i] = 0;
    }
    if (nwords == 0)
        return 0;

    // Rows are the shorter side: query words when there are no more of them
    // than compared words, else compared words.
    const bool by_query = nwords >= nq;
    const int rows = by_query ? nq : nwords, cols = by_query ? nwords : nq;
    ZodAttach at;
    int** matrix = nullptr;
    int* cells = nullptr;
    int* matching = nullptr;
    try {
        matrix = (int**)at.alloc(sizeof(int*) * (size_t)rows);
    } catch (const std::bad_alloc&) {
        return zod_error("tera_words", __LINE__, "at.malloc(matrix,MIN(numWords,nwords))", -1, 0,
                         -1);
    }
    try {
        cells = (int*)at.alloc(sizeof(int) * (size_t)rows * (size_t)cols);
        matching = (int*)at.alloc(sizeof(int) * (size_t)rows);
    } catch (const std::bad_alloc&) {
        return zod_error("tera_words", __LINE__, "at.malloc(matrix[0],nwords*numWords)", -1, 0,
                         -1);
    }
    for (int r = 0; r < rows; ++r)
        matrix[r] = cells + (size_t)r * cols;
    const Which how = simple ? LCS : LEVEN;
    for (int i = 0; i < nwords; ++i) {
        if (by_query)
            measure(how, word[i], cost_of, options, cells + i, nwords);
        else
            measure(how, word[i], cost_of, options, matrix[i], 1);
    }
    int total = tera_bipartite_match(rows, cols, matrix, matching);
    for (int r = 0; r < rows; ++r) {
        int c = matching[r];
        int i = by_query ? c : r, j = by_query ? r : c;
        if (mate)
            mate[i] = j;
        if (cred)
            cred[i] = 255 - matrix[r][c];
    }
    // A perfect pairing (total 0) goes through the model as well and scores
    // best, like any other total.
    return cost_of(nwords * 255, total, nq * 255);
}

// ------------------------------------------------------------------ TeraWords

TeraWords::TeraWords(int num_query, const char* const* query, const TeraMap* map, bool no_glob)
    : mapConfig(map) {
    if (map == nullptr)
        throw ZodException("no map specified!");
    if (num_query <= 0 || query == nullptr)
        return;
    ZodAttach at;
    const Token** words = (const Token**)at.alloc(sizeof(Token*) * (size_t)num_query);
    for (int i = 0; i < num_query; ++i)
        words[i] = map->convert(query[i], no_glob, &at);
    tokenWords.build(num_query, words);
}

TeraWords::TeraWords(const char* query, int sep, const TeraMap* map, bool no_glob)
    : mapConfig(map) {
    if (map == nullptr)
        throw ZodException("no map specified!");
    if (query == nullptr)
        return;
    ZodAttach at;
    Token* text = map->convert(query, no_glob, &at);
    Token sep_token = sep == 0 ? (Token)TeraToken::WORD_SEP
                               : (Token)(map->get_uni_mapping(sep) & 0xFF);
    const char* words[MAX_WORDS_IN_TEXT];
    int n = 1;
    words[0] = (const char*)text;
    if (sep_token != 0)
        n = strsplit((char*)text, (char)sep_token, words, MAX_WORDS_IN_TEXT);
    tokenWords.build(n, (const Token* const*)words);
}

TeraWords::~TeraWords() = default;

int TeraWords::measure(int which, const char* string, TeraEval::Eval* eval, int options,
                       int* result, int offset) const {
    if (!string || tokenWords.numWords == 0)
        return -1;
    if (which >= LEVEN && contradictory(options))
        return -1;
    ZodAttach at;
    const Token* s = mapConfig->convert(string, true, &at);
    const TeraTokenWords& w = tokenWords;
    switch (which) {
    case COUNT: return w.measure(COUNT, s, eval, options, result, offset);
    case LCS: return w.measure(LCS, s, eval, options, result, offset);
    default: return w.measure(LEVEN, s, eval, options, result, offset);
    }
}

int TeraWords::count(const char* string, TeraEval::Eval* eval, int options, int* result,
                     int offset) const {
    return measure(COUNT, string, eval, options, result, offset);
}

int TeraWords::lcs(const char* string, TeraEval::Eval* eval, int options, int* result,
                   int offset) const {
    return measure(LCS, string, eval, options, result, offset);
}

int TeraWords::leven(const char* string, TeraEval::Eval* eval, int options, int* result,
                     int offset) const {
    return measure(LEVEN, string, eval, options, result, offset);
}

int TeraWords::phrase(int num_words, const char* const* word, TeraEval::Model model, bool simple,
                      int options, int* mate, int* cred) const {
    if (num_words < 0 || (num_words > 0 && !word))
        return -1;
    ZodAttach at;
    const Token** conv = nullptr;
    if (num_words > 0) {
        conv = (const Token**)at.alloc(sizeof(Token*) * (size_t)num_words);
        for (int i = 0; i < num_words; ++i)
            conv[i] = mapConfig->convert(word[i], true, &at);
    }
    return tokenWords.phrase(num_words, conv, model, simple, options, mate, cred);
}
