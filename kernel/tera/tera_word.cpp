// Query words on a character map: conversion around the token-word measures,
// plain-string comparison, coverage scores, teasers and the speed index.
#include "kernel/tera/tera_word.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"

namespace {

bool is_zero_width(Token t) {
    return t == TeraToken::WORD_SEP || t == TeraToken::WILDSEQUENCE;
}

// Positions as the measures read a compared string: a set is one position,
// every other token one; an unclosed set ends the string.
int text_positions(const Token* s) {
    int n = 0;
    while (*s) {
        if (*s == TeraToken::ALT_START) {
            const Token* p = s + 1;
            while (*p && *p != TeraToken::ALT_STOP)
                ++p;
            if (*p == 0)
                break;
            s = p + 1;
        } else {
            ++s;
        }
        ++n;
    }
    return n;
}

// Positions as a query word counts them: separators and wildcard sequences
// take none.
int word_positions(const Token* s) {
    int n = 0;
    while (*s) {
        if (*s == TeraToken::ALT_START) {
            const Token* p = s + 1;
            while (*p && *p != TeraToken::ALT_STOP)
                ++p;
            if (*p == 0)
                break;
            s = p + 1;
            ++n;
            continue;
        }
        if (!is_zero_width(*s))
            ++n;
        ++s;
    }
    return n;
}

char* empty_string(ZodAttach* at) {
    return at ? at->attach("") : nullptr;
}

}  // namespace

// ------------------------------------------------------------------ building

TeraWord::TeraWord(const char* query, const TeraMap* map, bool no_glob)
    : mapConfig(map), tokenString(nullptr) {
    if (map && query)
        tokenString = map->convert(query, no_glob, &memAt);
    tokenWord.build(tokenString);
}

TeraWord::TeraWord(int num_query, const char* const* query, const TeraMap* map, bool no_glob)
    : mapConfig(map), tokenString(nullptr) {
    if (map && query && num_query >= 0) {
        ZodAttach local;
        std::vector<const Token*> parts;
        size_t total = 1;
        for (int i = 0; i < num_query; ++i) {
            const Token* t = map->convert(query[i], no_glob, &local);
            if (t == nullptr || *t == 0)
                continue;
            parts.push_back(t);
            total += std::strlen(reinterpret_cast<const char*>(t)) + 1;
        }
        tokenString = static_cast<Token*>(memAt.alloc(total));
        Token* o = tokenString;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0)
                *o++ = TeraToken::WORD_SEP;
            size_t len = std::strlen(reinterpret_cast<const char*>(parts[i]));
            std::memcpy(o, parts[i], len);
            o += len;
        }
        *o = 0;
    }
    tokenWord.build(tokenString);
}

Token* TeraWord::get_pos(Token* string, int pos) {
    if (string == nullptr || pos <= 0)
        return string;
    int n = 0;
    Token* s = string;
    while (*s) {
        if (is_zero_width(*s)) {
            ++s;
            continue;
        }
        if (n == pos)
            return s;
        if (*s == TeraToken::ALT_START) {
            Token* p = s + 1;
            while (*p && *p != TeraToken::ALT_STOP)
                ++p;
            if (*p == 0)
                return nullptr;
            s = p + 1;
        } else {
            ++s;
        }
        ++n;
    }
    return s;
}

int TeraWord::cut(const char* string, int from, int to, int options, ZodAttach* at,
                  char** prefix, char** infix, char** suffix) const {
    if (string == nullptr || mapConfig == nullptr || at == nullptr)
        return -1;
    return mapConfig->cut(string, from, to, at, prefix, infix, suffix,
                          (options & INCL_UNMAP) != 0);
}

int TeraWord::validate_options(int options) {
    if ((options & INSERT_PREFIX) && (options & DELETE_SUFFIX))
        return -1;
    if ((options & INSERT_SUFFIX) && (options & DELETE_PREFIX))
        return -1;
    return 0;
}

Token* TeraWord::convert_text(const char* text, int options, ZodAttach* at) const {
    if (text == nullptr || mapConfig == nullptr)
        return nullptr;
    return mapConfig->convert(text, (options & TeraEval::NO_GLOB) != 0, at);
}

Token* TeraWord::convert_text(const char* text, int options, TextTokens* local) const {
    if (text == nullptr || mapConfig == nullptr)
        return nullptr;
    return mapConfig->convert(text, (options & TeraEval::NO_GLOB) != 0, &local->at, local->buf,
                              int(std::size(local->buf)));
}

// ------------------------------------------------------------------ measures

int TeraWord::count(const char* text, TeraEval::Eval* eval, int options) const {
    TextTokens local;
    return tokenWord.count(convert_text(text, options, &local), eval, options);
}

int TeraWord::app_count(const char* text, TeraEval::Eval* eval, int options) const {
    TextTokens local;
    return tokenWord.app_count(convert_text(text, options, &local), eval);
}

int TeraWord::bigrams(const char* text, TeraEval::Eval* eval, int options) const {
    TextTokens local;
    return tokenWord.bigrams(convert_text(text, options, &local), eval, options);
}

int TeraWord::match(const char* text, int options) const {
    TextTokens local;
    return tokenWord.match(convert_text(text, options, &local));
}

int TeraWord::wildcard(const char* text, int options) const {
    TextTokens local;
    return tokenWord.wildcard(convert_text(text, options, &local));
}

int TeraWord::lcs(const char* text, TeraEval::Eval* eval, int options) const {
    TextTokens local;
    return tokenWord.lcs(convert_text(text, options, &local), eval);
}

int TeraWord::biseq(const char* text, TeraEval::Eval* eval, int options) const {
    TextTokens local;
    return tokenWord.biseq(convert_text(text, options, &local), eval);
}

int TeraWord::half_lev(const char* text, TeraEval::Eval* eval, int options) const {
    TextTokens local;
    return tokenWord.half_lev(convert_text(text, options, &local), eval, options);
}

int TeraWord::subset(const char* text, TeraEval::Eval* eval, int options) const {
    TextTokens local;
    return tokenWord.subset(convert_text(text, options, &local), eval, options);
}

int TeraWord::superset(const char* text, TeraEval::Eval* eval, int options) const {
    TextTokens local;
    return tokenWord.superset(convert_text(text, options, &local), eval, options);
}

int TeraWord::subword(const char* text, TeraEval::Eval* eval, int options) const {
    TextTokens local;
    return tokenWord.subword(convert_text(text, options, &local), eval, options);
}

int TeraWord::leven(const char* text, TeraEval::Eval* eval, int options) const {
    if (validate_options(options) < 0)
        return -1;
    TextTokens local;
    return tokenWord.leven(convert_text(text, options, &local), eval, options);
}

int TeraWord::leven_tokens(const Token* tokens, TeraEval::Eval* eval, int options) const {
    if (validate_options(options) < 0 || mapConfig == nullptr)
        return -1;
    return tokenWord.leven(tokens, eval, options);
}

int TeraWord::blockedit(const char* text, TeraEval::Eval* eval, int options) const {
    TextTokens local;
    const Token* t = convert_text(text, options, &local);
    if (t == nullptr)
        return -1;
    if (length() < word_positions(t))
        return tokenWord.superset(t, eval, options);
    return tokenWord.subset(t, eval, options);
}

namespace {

// The compared text of a scan as tokens with its word boundaries: the
// position of every word separator, then the total.
struct ScanText {
    Token* tokens = nullptr;
    int* wordPos = nullptr;
    int altLen = 0;
};

bool prepare_scan(const TeraMap* map, const char* text, int options, ZodAttach* at,
                  ScanText* out) {
    if (map == nullptr || text == nullptr)
        return false;
    bool no_glob = (options & TeraEval::NO_GLOB) != 0;
    TeraScan scanner(map, text, no_glob);
    int tokens = scanner.tok_len();
    out->tokens = static_cast<Token*>(at->alloc((size_t)tokens + 1));
    int n = map->convert(text, out->tokens, tokens + 1, no_glob);
    out->tokens[n] = 0;
    int words = 1;
    for (int i = 0; i < n; ++i)
        if (out->tokens[i] == TeraToken::WORD_SEP)
            ++words;
    out->wordPos = static_cast<int*>(at->alloc(sizeof(int) * ((size_t)words + 1)));
    int k = 0, pos = 0;
    for (const Token* s = out->tokens; *s;) {
        if (*s == TeraToken::WORD_SEP) {
            // Separators in a row close one word only.
            if (k == 0 || out->wordPos[k - 1] != pos)
                out->wordPos[k++] = pos;
            ++s;
            continue;
        }
        if (*s == TeraToken::ALT_START) {
            const Token* p = s + 1;
            while (*p && *p != TeraToken::ALT_STOP)
                ++p;
            if (*p == 0)
                break;
            s = p + 1;
        } else {
            ++s;
        }
        ++pos;
    }
    out->wordPos[k] = pos;
    out->altLen = pos;
    return true;
}

}  // namespace

int TeraWord::scan(const char* text, TeraEval::Eval* eval, int options) const {
    ZodAttach local;
    ScanText st;
    if (!prepare_scan(mapConfig, text, options, &local, &st))
        return -1;
    int from = 0, to = 0;
    return tokenWord.scan(st.tokens, eval, options, st.altLen, st.wordPos, &from, &to);
}

int TeraWord::sequence(const char* text, TeraEval::Eval* eval, int options, const char** edit,
                       ZodAttach* edit_at) const {
    TextTokens local;
    const Token* t = convert_text(text, options, &local);
    if (t == nullptr || length() < 0)
        return -1;
    if (*t == 0 || length() == 0) {
        if (edit)
            *edit = empty_string(edit_at);
        return 0;
    }
    int r = tokenWord.sequence(t, eval, options, edit, edit_at);
    if (edit && *edit && edit_at && (options & (TABLEAU | SHORTTAB))) {
        // The drawing is a fresh block of edit_at: name the compared tokens
        // in its header cells, one cell per compared position.
        char* cell = const_cast<char*>(*edit);
        for (const Token* s = t; *s;) {
            cell = std::strstr(cell, "____");
            if (cell == nullptr)
                break;
            Token shown = *s;
            if (*s == TeraToken::ALT_START) {
                const Token* p = s + 1;
                while (*p && *p != TeraToken::ALT_STOP)
                    ++p;
                if (*p == 0)
                    break;
                shown = s[1];
                s = p + 1;
            } else {
                ++s;
            }
            char utf[4];
            int len = mapConfig->token2utf(shown, utf);
            std::memcpy(cell, utf, (size_t)std::min(len, 4));
            cell += 4;
        }
    }
    return r;
}

int TeraWord::wordMatch(const char* text, int* from, int* to, int options, const char** edit,
                        ZodAttach* at) const {
    if (from == nullptr || to == nullptr)
        return -1;
    TextTokens local;
    const Token* t = convert_text(text, options, &local);
    if (t == nullptr || length() < 0)
        return -1;
    if (*t == 0 || length() == 0) {
        *from = *to = 0;
        if (edit)
            *edit = empty_string(at);
        return 0;
    }
    return tokenWord.wordMatch(t, from, to, options, edit, at);
}

int TeraWord::localize(const char* text, int options, TeraWordResult* result) const {
    if (result == nullptr || validate_options(options) < 0)
        return -1;
    const Token* t = convert_text(text, options, result);
    if (tokenWord.localize(t, options, result) < 0)
        return -1;
    if (options & DECOMPOSE) {
        char *prefix = nullptr, *infix = nullptr, *suffix = nullptr;
        mapConfig->cut(text, result->deletePrefix, result->deleteSuffix, result, &prefix, &infix,
                       &suffix, (options & INCL_UNMAP) != 0);
        result->inputPrefix = prefix;
        result->inputMatch = infix;
        result->inputSuffix = suffix;
    }
    return 0;
}

// ------------------------------------------------------------------ marks

// Null only without an owner.
template <class Mark>
char* TeraWord::kernel_mark(const char* text, int options, ZodAttach* at, Mark mark) const {
    if (at == nullptr)
        return nullptr;
    TextTokens local;
    const Token* t = convert_text(text, options, &local);
    char* m = t ? mark(t) : nullptr;
    return m ? m : empty_string(at);
}

char* TeraWord::count_mark(const char* text, int options, ZodAttach* at) const {
    return kernel_mark(text, options, at,
                       [&](const Token* t) { return tokenWord.count_mark(t, options, at); });
}

char* TeraWord::lcs_mark(const char* text, int options, ZodAttach* at) const {
    return kernel_mark(text, options, at, [&](const Token* t) { return tokenWord.lcs_mark(t, at); });
}

char* TeraWord::subset_mark(const char* text, int options, ZodAttach* at) const {
    return kernel_mark(text, options, at,
                       [&](const Token* t) { return tokenWord.subset_mark(t, options, at); });
}

char* TeraWord::leven_mark(const char* text, int options, ZodAttach* at) const {
    if (at == nullptr)
        return nullptr;
    TeraWordResult r;
    if (localize(text, options | EDIT_SEQ, &r) < 0 || r.editSeq == nullptr)
        return empty_string(at);
    char* e = const_cast<char*>(r.editSeq);
    at->acquire(&r);
    return e;
}

char* TeraWord::subword_mark(const char* text, int options, ZodAttach* at) const {
    if (at == nullptr)
        return nullptr;
    int from = 0, to = 0;
    const char* edit = nullptr;
    if (text == nullptr || wordMatch(text, &from, &to, options, &edit, at) < 0 || edit == nullptr)
        return empty_string(at);
    return const_cast<char*>(edit);
}

char* TeraWord::scan_mark(const char* text, int options, ZodAttach* at) const {
    if (at == nullptr)
        return nullptr;
    ZodAttach local;
    ScanText st;
    if (!prepare_scan(mapConfig, text, options, &local, &st))
        return empty_string(at);
    int from = 0, to = 0;
    if (tokenWord.scan(st.tokens, nullptr, options, st.altLen, st.wordPos, &from, &to) < 0 ||
        validate_options(options) < 0)
        return empty_string(at);
    Token* start = get_pos(st.tokens, from);
    Token* end = get_pos(st.tokens, to);
    if (start == nullptr || end == nullptr || end < start)
        return empty_string(at);
    // The window ends before the separator that closes it.
    while (end > start && is_zero_width(end[-1]))
        --end;
    *end = 0;
    TeraWordResult r;
    if (tokenWord.localize(start, options | EDIT_SEQ, &r) < 0 || r.editSeq == nullptr)
        return empty_string(at);
    char* e = const_cast<char*>(r.editSeq);
    at->acquire(&r);
    return e;
}

// ------------------------------------------------------------------ plain strings

int TeraWord::cmp(const char* string1, const char* string2, const TeraMap* map,
                  TeraEval::Model model, int options) {
    if (string1 == nullptr || string2 == nullptr || map == nullptr)
        return -1;
    if (*string1 == 0 || *string2 == 0)
        return 0;
    TeraEval::Eval* eval = TeraEval::get_model_func(model, 0);
    if (eval == nullptr)
        return -1;
    bool no_glob = (options & TeraEval::NO_GLOB) != 0;
    int pos1 = map->alt_len(string1, no_glob), pos2 = map->alt_len(string2, no_glob);
    bool groups1 = pos1 != map->tok_len(string1, no_glob);
    bool groups2 = pos2 != map->tok_len(string2, no_glob);
    if (groups1 && groups2)
        return -1;
    if (!groups1 && (groups2 || pos1 > std::max(32, pos2))) {
        std::swap(string1, string2);
        eval = TeraEval::get_model_func(TeraEval::get_swap_model(model), 0);
    }
    TeraWord word(string1, map, no_glob);
    return word.leven(string2, eval, options);
}

int TeraWord::mcmp(const char* input, const char* compare, const TeraMap* map,
                   TeraEval::Model model, int option) {
    if (input == nullptr || compare == nullptr || map == nullptr)
        return -1;
    TeraEval::Eval* eval = TeraEval::get_model_func(model, 0);
    if (eval == nullptr)
        return -1;
    ZodAttach at;
    const char* words[256];
    int nwords = tera_decompose(input, words, 256, ' ', 1, 0, 0, &at);
    const char* text = strjoin_no_sep(" ", compare, &at);
    bool no_glob = (option & TeraEval::NO_GLOB) != 0;
    int comp_len = text_positions(map->convert(text, no_glob, &at));
    int* cover = nullptr;
    try {
        cover = static_cast<int*>(at.calloc(sizeof(int) * ((size_t)comp_len + 1)));
    } catch (const std::bad_alloc&) {
        return zod_error("tera_word", 446, "at.calloc(cover, comp_len)", -1, 0, -1);
    }
    long negative = 0;
    long input_len = 0;
    for (int i = 0; i < nwords; ++i) {
        char* w = at.attach(words[i]);
        bool neg = false;
        if (w[1] == '+') {
            w[1] = ' ';
            ++w;
        }
        if (w[1] == '-') {
            w[1] = ' ';
            ++w;
            neg = true;
        }
        const char* compiled = w[1] == '*' ? w + 2 : w;
        TeraWord word(compiled, map, no_glob);
        TeraWordResult r;
        int ok = word.localize(text, option | DELETE_PREFIX | DELETE_SUFFIX, &r);
        int m = ok < 0 ? 0 : r.rawValue;
        int from = std::clamp(r.deletePrefix, 0, comp_len);
        int to = std::clamp(r.deleteSuffix, from, comp_len);
        if (neg) {
            if (m != 0)
                negative -= (long)(to - from) * TeraEval::eval_entry(word.length(), m, to - from);
            continue;
        }
        if (m != 0) {
            int quality = TeraEval::eval_entry(word.length(), m, to - from);
            for (int p = from; p < to; ++p)
                cover[p] = std::max(cover[p], quality);
        }
        input_len += std::max(word.length(), 0);
    }
    long total = negative;
    for (int p = 0; p < comp_len; ++p)
        total += cover[p];
    if (total <= 0)
        return 0;
    // Fine units (255 per token) unless the text is too long for them.
    long unit = 255L * comp_len > INT_MAX ? 1 : 255;
    if (unit == 1)
        total /= 255;
    return eval((int)(unit * input_len), (int)total, (int)(unit * comp_len));
}

// ------------------------------------------------------------------ speed

int TeraWord::speed_from_times(double* times, int num) {
    if (times == nullptr || num <= 0)
        return INT_MAX;
    std::sort(times, times + num);
    double sum = 0;
    for (int i = 25; i < 125 && i < num; ++i)
        sum += times[i];
    // Faster than the timer can tell: the largest index rather than a
    // division by nothing.
    if (!(sum > 0.618 / INT_MAX))
        return INT_MAX;
    return (int)(0.618 / sum);
}

int TeraWord::measure_speed() {
    TeraMapConfig cfg(nullptr);
    TeraMap* map = cfg.compile();
    double times[150];
    ZodTimer timer(0, "measure_speed");
    for (double& t : times) {
        TeraWord word("khrqlkhlwrkrwgajjlkfdjhgsklafhk", map, false);
        TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::REDUNDANT, 0);
        timer.reset();
        timer.start();
        word.leven("kjerhklahdfklshalsadhfkjsklfkak", eval, TeraEval::TRANSPOSE);
        timer.stop();
        t = timer.get_sec();
    }
    delete map;
    return speed_from_times(times, 150);
}

// ------------------------------------------------------------------ teasers

char* TeraWord::make_teaser(const char* text, int nwords, const char* const* words,
                            const TeraMap* map, const char* pre, const char* post, int max_chars,
                            int max_part, ZodAttach* at) {
    std::vector<TeraWord*> compiled((size_t)std::max(nwords, 0), nullptr);
    for (int i = 0; i < nwords && words; ++i)
        if (words[i])
            compiled[(size_t)i] = new TeraWord(words[i], map, false);
    char* teaser = nullptr;
    try {
        teaser = generate_teaser(text, (int)compiled.size(), compiled.data(), map, pre, post,
                                 max_chars, max_part, at);
    } catch (...) {
        for (TeraWord* w : compiled)
            delete w;
        throw;
    }
    for (TeraWord* w : compiled)
        delete w;
    return teaser;
}

namespace {

const char ELLIPSIS[] = "...";

TeraFragment* new_fragment(ZodAttach* at, char* text, TeraFragment* next) {
    TeraFragment* f = new (at) TeraFragment;
    f->fragString = text;
    f->nextFragment = next;
    return f;
}

// Marks up to two places of `word` in the unmarked fragments from `head`,
// looking at five unmarked fragments at most.
void mark_word(const TeraWord* word, const TeraMap* map, const char* text, bool later,
               TeraFragment* head, ZodAttach* at) {
    int len = word->length();
    int threshold = len - 2;
    if (later) {
        int d = word->leven(text, nullptr,
                            (int)TeraEval::NO_GLOB | TeraWord::DELETE_PREFIX | TeraWord::DELETE_SUFFIX);
        if (d < 0 || len - d < len - 2)
            return;
        threshold = len - d;
    }
    const int options = (int)TeraEval::NO_GLOB | TeraWord::LONGEST | TeraWord::DELETE_PREFIX |
                        TeraWord::DELETE_SUFFIX;
    int marks = 0;
    TeraFragment* f = head;
    for (int examined = 0; f && examined < 5 && marks < 2; ++examined) {
        TeraWordResult r;
        // A match of nothing marks nothing, whatever a short word's threshold.
        if (word->localize(f->fragString, options, &r) == 0 && r.rawValue > 0 &&
            r.rawValue >= threshold) {
            char *prefix = nullptr, *infix = nullptr, *suffix = nullptr;
            map->cut(f->fragString, r.deletePrefix, r.deleteSuffix, at, &prefix, &infix, &suffix,
                     false);
            TeraFragment* rest = new_fragment(at, suffix, f->nextFragment);
            f->nextFragment = new_fragment(at, infix, rest);
            f->fragString = prefix;
            threshold = r.rawValue;
            ++marks;
            f = rest;
        } else {
            f = f->nextFragment ? f->nextFragment->nextFragment : nullptr;
        }
    }
}

// Shortens an unmarked fragment of more than max_part tokens.
void shorten(TeraFragment* f, bool first, const TeraMap* map, int max_part, ZodAttach* at) {
    char* s = f->fragString;
    int tokens = map->tok_len(s, true);
    if (tokens <= max_part)
        return;
    int h = max_part / 2;
    if (f->nextFragment == nullptr) {
        const char* p = map->find(s, max_part);
        if (std::strlen(p) >= 4)
            f->fragString = strjoin_no_sep(at->attach(s, p - s), ELLIPSIS, at);
    } else if (first) {
        const char* p = map->find(s, tokens - max_part);
        if (p - s > 3)
            f->fragString = strjoin_no_sep(ELLIPSIS, p, at);
    } else {
        const char* p1 = map->find(s, h);
        const char* p2 = map->find(s, tokens - (max_part - h));
        if (p2 - p1 > 3) {
            const char* parts[3] = {at->attach(s, p1 - s), ELLIPSIS, p2};
            f->fragString = strjoin_no_sep(3, parts, at);
        }
    }
}

}  // namespace

char* TeraWord::generate_teaser(const char* text, int nwords, const TeraWord* const* words,
                                const TeraMap* map, const char* mark_prefix,
                                const char* mark_suffix, int max_len, int max_part,
                                ZodAttach* at) {
    if (text == nullptr || map == nullptr || at == nullptr)
        return nullptr;
    if (mark_prefix == nullptr || *mark_prefix == 0) {
        if (max_len > 3) {
            const char* p = map->find(text, max_len - 3);
            if (std::strlen(p) >= 3)
                return strjoin_no_sep(at->attach(text, p - text), ELLIPSIS, at);
        }
        return at->attach(text);
    }
    if (mark_suffix == nullptr)
        mark_suffix = "";

    ZodAttach local;
    TeraFragment* head = new_fragment(&local, local.attach(text), nullptr);
    for (int i = 0; i < nwords && words; ++i) {
        if (words[i] == nullptr)
            continue;
        time_analysis_message("next word", 0, 0, 0, 0, 0);
        mark_word(words[i], map, text, i > 0, head, &local);
    }

    time_analysis_message("Trimming and counting", 0, 0, 0, 0, 0);
    size_t total = 0, pre_len = std::strlen(mark_prefix), suf_len = std::strlen(mark_suffix);
    bool cut = false;
    bool marked = false;
    TeraFragment* f = head;
    for (; f; f = f->nextFragment, marked = !marked) {
        if (!marked && max_part > 0)
            shorten(f, f == head, map, max_part, &local);
        total += std::strlen(f->fragString);
        if (marked)
            total += pre_len + suf_len;
        if (max_len > 0 && total > (size_t)max_len) {
            cut = true;
            break;
        }
    }

    time_analysis_message("Concatenating", 0, 0, 0, 0, 0);
    std::vector<const char*> parts;
    marked = false;
    for (TeraFragment* g = head; g; g = g->nextFragment, marked = !marked) {
        if (marked) {
            parts.push_back(mark_prefix);
            parts.push_back(g->fragString);
            parts.push_back(mark_suffix);
        } else {
            parts.push_back(g->fragString);
        }
        if (g == f)
            break;
    }
    if (cut)
        parts.push_back(ELLIPSIS);
    return strjoin_no_sep((int)parts.size(), parts.data(), at);
}
