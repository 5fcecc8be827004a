// The standard query with its per-mode measure table, and the scan query.
#include "kernel/tera/tera_query_std.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_word.h"
#include "kernel/tera/tera_words.h"
#include "kernel/zod/zod_str_util.h"

namespace {

using TSQ = TeraStandardQuery;
using E = TeraEval;

constexpr int G = E::NO_GLOB;
constexpr int T = E::TRANSPOSE;
constexpr int IP = TeraWord::INSERT_PREFIX;
constexpr int IS = TeraWord::INSERT_SUFFIX;
constexpr int DP = TeraWord::DELETE_PREFIX;
constexpr int DS = TeraWord::DELETE_SUFFIX;

// Option bits of the Levenshtein family, by mode.
constexpr int LEVEN = G;
constexpr int PREFIX = G | DS;
constexpr int SUFFIX = G | DP;
constexpr int FACTOR = G | DP | DS;
constexpr int COVER = G | IP | IS;
constexpr int CLOSE = G | IP;
constexpr int EXTEND = G | IS;
constexpr int FRONT = G | DS | IS;
constexpr int BACK = G | DP | IP;
constexpr int MID = G | IP | IS | DP | DS;

int words_leven(const TeraWords* w, const char* ref, E::Eval* eval, int options, int* result) {
    return w->leven(ref, eval, options, result, 1);
}

}  // namespace

// ------------------------------------------------------------------ the measure table

// clang-format off
int TSQ::edit_leven_word(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, LEVEN); }
int TSQ::edit_leven_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, LEVEN | T); }
int TSQ::edit_prefix_word(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, PREFIX); }
int TSQ::edit_prefix_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, PREFIX | T); }
int TSQ::edit_suffix_word(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, SUFFIX); }
int TSQ::edit_suffix_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, SUFFIX | T); }
int TSQ::edit_factor_word(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, FACTOR); }
int TSQ::edit_factor_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, FACTOR | T); }
int TSQ::edit_cover_word(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, COVER); }
int TSQ::edit_cover_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, COVER | T); }
int TSQ::edit_close_word(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, CLOSE); }
int TSQ::edit_close_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, CLOSE | T); }
int TSQ::edit_extend_word(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, EXTEND); }
int TSQ::edit_extend_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, EXTEND | T); }
int TSQ::count_pos_word(const TeraWord* w, const char* r, E::Eval* e) { return w->count(r, e, G); }
int TSQ::count_pos_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->count(r, e, G | T); }
int TSQ::count_bipos_word(const TeraWord* w, const char* r, E::Eval* e) { return w->app_count(r, e, G); }
int TSQ::edit_seq_word(const TeraWord* w, const char* r, E::Eval* e) { return w->lcs(r, e, 0); }
int TSQ::edit_biseq_word(const TeraWord* w, const char* r, E::Eval* e) { return w->biseq(r, e, 0); }
int TSQ::edit_front_word(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, FRONT); }
int TSQ::edit_front_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, FRONT | T); }
int TSQ::edit_back_word(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, BACK); }
int TSQ::edit_back_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, BACK | T); }
int TSQ::edit_mid_word(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, MID); }
int TSQ::edit_mid_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->leven(r, e, MID | T); }
int TSQ::edit_bigrams_word(const TeraWord* w, const char* r, E::Eval* e) { return w->bigrams(r, e, G | IP); }
int TSQ::edit_bigrams_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->bigrams(r, e, G | IP | T); }
int TSQ::edit_subset_word(const TeraWord* w, const char* r, E::Eval* e) { return w->superset(r, e, G); }
int TSQ::edit_subset_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->superset(r, e, G | T); }
int TSQ::edit_superset_word(const TeraWord* w, const char* r, E::Eval* e) { return w->subset(r, e, G); }
int TSQ::edit_superset_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->subset(r, e, G | T); }
int TSQ::edit_blockedit_word(const TeraWord* w, const char* r, E::Eval* e) { return w->blockedit(r, e, G); }
int TSQ::edit_blockedit_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->blockedit(r, e, G | T); }
int TSQ::edit_subword_word(const TeraWord* w, const char* r, E::Eval* e) { return w->subword(r, e, G); }
int TSQ::edit_subword_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->subword(r, e, G | T); }
int TSQ::edit_scan_word(const TeraWord* w, const char* r, E::Eval* e) { return w->scan(r, e, G); }
int TSQ::edit_scan_word_trans(const TeraWord* w, const char* r, E::Eval* e) { return w->scan(r, e, G | T); }

int TSQ::edit_leven_words(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, LEVEN, res); }
int TSQ::edit_leven_words_trans(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, LEVEN | T, res); }
int TSQ::edit_prefix_words(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, PREFIX, res); }
int TSQ::edit_prefix_words_trans(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, PREFIX | T, res); }
int TSQ::edit_suffix_words(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, SUFFIX, res); }
int TSQ::edit_suffix_words_trans(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, SUFFIX | T, res); }
int TSQ::edit_factor_words(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, FACTOR, res); }
int TSQ::edit_factor_words_trans(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, FACTOR | T, res); }
int TSQ::edit_cover_words(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, COVER, res); }
int TSQ::edit_cover_words_trans(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, COVER | T, res); }
int TSQ::edit_close_words(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, CLOSE, res); }
int TSQ::edit_close_words_trans(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, CLOSE | T, res); }
int TSQ::edit_extend_words(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, EXTEND, res); }
int TSQ::edit_extend_words_trans(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, EXTEND | T, res); }
int TSQ::edit_front_words(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, FRONT, res); }
int TSQ::edit_front_words_trans(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, FRONT | T, res); }
int TSQ::edit_back_words(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, BACK, res); }
int TSQ::edit_back_words_trans(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, BACK | T, res); }
int TSQ::edit_mid_words(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, MID, res); }
int TSQ::edit_mid_words_trans(const TeraWords* w, const char* r, E::Eval* e, int* res) { return words_leven(w, r, e, MID | T, res); }
// clang-format on

int TSQ::wildcard_check(const TeraWord* w, const char* ref, E::Eval*) {
    int r = w->wildcard(ref, G);
    return r < 0 ? r : 255 * r;
}

TSQ::EditWord* TSQ::select_word_edit(E::Mode mode, int options) {
    const bool t = (options & E::TRANSPOSE) != 0;
    switch (mode) {
    case E::LEVENSHTEIN: return t ? edit_leven_word_trans : edit_leven_word;
    case E::PREFIX: return t ? edit_prefix_word_trans : edit_prefix_word;
    case E::SUFFIX: return t ? edit_suffix_word_trans : edit_suffix_word;
    case E::FACTOR: return t ? edit_factor_word_trans : edit_factor_word;
    case E::COVER: return t ? edit_cover_word_trans : edit_cover_word;
    case E::CLOSE: return t ? edit_close_word_trans : edit_close_word;
    case E::EXTEND: return t ? edit_extend_word_trans : edit_extend_word;
    case E::POSITION: return t ? count_pos_word_trans : count_pos_word;
    case E::BIPOS: return count_bipos_word;
    case E::SEQ: return edit_seq_word;
    case E::BISEQ: return edit_biseq_word;
    case E::WILDCARD: return wildcard_check;
    case E::FRONT: return t ? edit_front_word_trans : edit_front_word;
    case E::BACK: return t ? edit_back_word_trans : edit_back_word;
    case E::MID: return t ? edit_mid_word_trans : edit_mid_word;
    case E::BIGRAMS: return t ? edit_bigrams_word_trans : edit_bigrams_word;
    case E::SUBSET: return t ? edit_subset_word_trans : edit_subset_word;
    case E::SUPERSET: return t ? edit_superset_word_trans : edit_superset_word;
    case E::BLOCKEDIT: return t ? edit_blockedit_word_trans : edit_blockedit_word;
    case E::SUBWORD: return t ? edit_subword_word_trans : edit_subword_word;
    case E::SCAN: return t ? edit_scan_word_trans : edit_scan_word;
    default: return nullptr;
    }
}

TSQ::EditWords* TSQ::select_words_edit(E::Mode mode, int options) {
    const bool t = (options & E::TRANSPOSE) != 0;
    switch (mode) {
    case E::LEVENSHTEIN: return t ? edit_leven_words_trans : edit_leven_words;
    case E::PREFIX: return t ? edit_prefix_words_trans : edit_prefix_words;
    case E::SUFFIX: return t ? edit_suffix_words_trans : edit_suffix_words;
    case E::FACTOR: return t ? edit_factor_words_trans : edit_factor_words;
    case E::COVER: return t ? edit_cover_words_trans : edit_cover_words;
    case E::CLOSE: return t ? edit_close_words_trans : edit_close_words;
    case E::EXTEND: return t ? edit_extend_words_trans : edit_extend_words;
    case E::FRONT: return t ? edit_front_words_trans : edit_front_words;
    case E::BACK: return t ? edit_back_words_trans : edit_back_words;
    case E::MID: return t ? edit_mid_words_trans : edit_mid_words;
    default: return nullptr;
    }
}

// ------------------------------------------------------------------ standard query

TSQ::TeraStandardQuery(const char* query, E::Mode mode, E::Model model, const TeraMap* map,
                       int options)
    : tQuery(nullptr), tWord(nullptr), tWords(nullptr), singleFunc(nullptr), multiFunc(nullptr),
      evalFunc(E::get_model_func(model, 0)), wordOptions(options & E::COMMON_OPT),
      rawQuery(memAt.attach(query)), mapConfig(map), evalMode(mode), evalModel(model),
      displayOpt(options & E::COMMON_OPT), altWords(nullptr), numAlt(0) {
    if (query == nullptr || map == nullptr)
        return;
    try {
        prepare(query, mode, options);
    } catch (...) {
        clear();
        throw;
    }
}

void TSQ::prepare(const char* query, E::Mode mode, int options) {
    const bool no_glob = (options & E::NO_GLOB) != 0;
    const bool alternatives = std::strchr(query, '|') != nullptr;
    if (alternatives)
        multiFunc = select_words_edit(mode, options);
    if (multiFunc == nullptr)
        singleFunc = select_word_edit(mode, options);
    if (mode == E::EXACT) {
        tQuery = mapConfig->convert(query, no_glob, &memAt);
        return;
    }
    if (!alternatives) {
        tWord = new TeraWord(query, mapConfig, no_glob);
        return;
    }
    tWords = new TeraWords(query, '|', mapConfig, no_glob);
    if (multiFunc == nullptr && singleFunc != nullptr) {
        // No measure over all alternatives at once: one word each.
        char* copy = memAt.attach(query);
        int n = 1 + strcount(copy, '|');
        const char** parts = static_cast<const char**>(memAt.alloc(sizeof(char*) * (size_t)n));
        n = strsplit(copy, '|', parts, n);
        altWords = static_cast<TeraWord**>(memAt.calloc(sizeof(TeraWord*) * (size_t)n));
        for (; numAlt < n; ++numAlt)
            altWords[numAlt] = new TeraWord(parts[numAlt], mapConfig, no_glob);
    }
}

void TSQ::clear() {
    delete tWord;
    tWord = nullptr;
    delete tWords;
    tWords = nullptr;
    for (int i = 0; i < numAlt; ++i)
        delete altWords[i];
    numAlt = 0;
}

TSQ::~TeraStandardQuery() {
    clear();
}

int TSQ::compare_exact(const char* ref) const {
    if (tQuery == nullptr)
        return NOT_COMPARED;
    ZodAttach local;
    const Token* r = mapConfig->convert(ref, true, &local);
    if (r == nullptr)
        return NOT_COMPARED;
    const Token* q = tQuery;
    // A star takes the rest of the reference, whatever follows it in the
    // query: exact mode checks prefixes; full glob matching is WILDCARD mode.
    for (;; ++q, ++r) {
        if (*q == 0)
            return *r == 0 ? 255 : 0;
        if (*q == TeraToken::WILDSEQUENCE)
            return 255;
        if (*r == 0)
            return 0;
        if (*q != *r && *q != TeraToken::WILDCARD && *r != TeraToken::WILDCARD)
            return 0;
    }
}

const TeraMap* TSQ::token_map() const {
    // The two measures convert the reference without glob syntax (LEVEN).
    const bool leven = singleFunc == edit_leven_word || singleFunc == edit_leven_word_trans;
    return evalMode != E::EXACT && evalFunc != nullptr && tWord != nullptr && leven ? tWord->get_map() : nullptr;
}

int TSQ::compare_tokens(const Token* ref) {
    if (token_map() == nullptr)
        return NOT_SUPPORTED;
    if (ref == nullptr)
        return 0;
    // As compare: the word and the measure of its mode.
    if (tWord->get_token_string() == nullptr)
        return NOT_COMPARED;
    if (*tWord->get_token_string() == 0)
        return 0;
    return tWord->leven_tokens(ref, evalFunc, singleFunc == edit_leven_word_trans ? LEVEN | T : LEVEN);
}

int TSQ::compare(const char* ref) {
    if (ref == nullptr)
        return 0;
    if (evalMode == E::EXACT)
        return compare_exact(ref);
    if (evalFunc == nullptr && evalMode != E::WILDCARD)
        return NOT_COMPARED;
    if (tWord != nullptr) {
        if (tWord->get_token_string() == nullptr || singleFunc == nullptr)
            return NOT_COMPARED;
        if (*tWord->get_token_string() == 0)
            return 0;
        return singleFunc(tWord, ref, evalFunc);
    }
    if (tWords != nullptr && multiFunc != nullptr)
        return multiFunc(tWords, ref, evalFunc, nullptr);
    if (numAlt > 0) {
        int best = NOT_COMPARED;
        for (int i = 0; i < numAlt; ++i) {
            const Token* t = altWords[i]->get_token_string();
            int r = t == nullptr ? NOT_COMPARED : *t == 0 ? 0 : singleFunc(altWords[i], ref, evalFunc);
            best = std::max(best, r);
        }
        return best;
    }
    return NOT_COMPARED;
}

const char* TSQ::display(const char* ref, ZodAttach* at) {
    if (ref == nullptr || at == nullptr || tWord == nullptr)
        return ref;
    const int opt = displayOpt;
    const bool shorter = mapConfig->tok_len(ref, true) < tWord->length();
    ZodAttach local;
    TeraWordResult loc;
    const char* edit = nullptr;
    auto sequence = [&](int bits) { tWord->sequence(ref, nullptr, opt | bits, &edit, &local); };
    auto localize = [&](int bits) {
        if (tWord->localize(ref, opt | bits | TeraWord::EDIT_SEQ, &loc) == 0)
            edit = loc.editSeq;
    };
    auto subset_of_query = [&]() {
        TeraWord refWord(ref, mapConfig, true);
        edit = refWord.subset_mark(rawQuery, opt, &local);
    };
    switch (evalMode) {
    case E::LEVENSHTEIN: sequence(0); break;
    case E::PREFIX: localize(DS); break;
    case E::SUFFIX: localize(DP); break;
    case E::FACTOR: localize(DP | DS); break;
    case E::COVER: sequence(IP | IS); break;
    case E::CLOSE: sequence(IP); break;
    case E::EXTEND: sequence(IS); break;
    case E::SEQ: edit = tWord->lcs_mark(ref, opt, &local); break;
    case E::FRONT: shorter ? sequence(IS) : localize(DS); break;
    case E::BACK: shorter ? sequence(IP) : localize(DP); break;
    case E::MID: shorter ? sequence(IP | IS) : localize(DP | DS); break;
    case E::SUBSET: subset_of_query(); break;
    case E::SUPERSET: edit = tWord->subset_mark(ref, opt, &local); break;
    case E::BLOCKEDIT:
        if (shorter)
            edit = tWord->subset_mark(ref, opt, &local);
        else
            subset_of_query();
        break;
    case E::SUBWORD: {
        int from = 0, to = 0;
        tWord->wordMatch(ref, &from, &to, opt, &edit, &local);
        break;
    }
    case E::SCAN: edit = tWord->scan_mark(ref, opt, &local); break;
    default: return ref;  // EXACT, POSITION, BIPOS, BISEQ, WILDCARD, BIGRAMS
    }
    return strjoin(ref, edit ? edit : "", '!', at);
}

// ------------------------------------------------------------------ scan query

TeraScanQuery::TeraScanQuery(const TeraMap* map, E::Model model, int nwords,
                             const char* const* words, int opts)
    : mapConfig(map), evalModel(E::UNKNOWN), numWords(0), singleWords(nullptr),
      singleLengths(nullptr), tempSize(1), options(0) {
    if (words != nullptr && nwords > 0) {
        numWords = nwords;
        singleWords = memAt.attach_arr(words, nwords);
    }
    init(model, opts);
}

TeraScanQuery::TeraScanQuery(const TeraMap* map, E::Model model, const char* query, int opts)
    : mapConfig(map), evalModel(E::UNKNOWN), numWords(0), singleWords(nullptr),
      singleLengths(nullptr), tempSize(1), options(0) {
    if (query != nullptr) {
        char* copy = memAt.attach(query);
        int most = 1 + (int)strcount(copy, ' ');
        singleWords = static_cast<char**>(memAt.alloc(sizeof(char*) * (size_t)most));
        for (char* p = copy; *p;) {
            if (*p == ' ') {
                ++p;
                continue;
            }
            singleWords[numWords++] = p;
            while (*p && *p != ' ')
                ++p;
            if (*p)
                *p++ = 0;
        }
    }
    init(model, opts);
}

void TeraScanQuery::init(E::Model model, int opts) {
    evalModel = E::get_swap_model(model);
    options = opts;
    singleLengths = static_cast<int*>(memAt.calloc(sizeof(int) * ((size_t)numWords + 1)));
    tempSize = 1;
    for (int i = 0; i < numWords; ++i) {
        tempSize += std::strlen(singleWords[i]) + 1;
        if (mapConfig != nullptr)
            singleLengths[i] = mapConfig->tok_len(singleWords[i], true);
    }
}

int TeraScanQuery::compare(const char* ref) {
    if (ref == nullptr)
        return 0;
    if (mapConfig == nullptr)
        return NOT_COMPARED;
    TeraStandardQuery query(ref, E::LEVENSHTEIN, evalModel, mapConfig, options);
    const int blank = mapConfig->tok_len(" ", true);
    const int len = mapConfig->tok_len(ref, true);
    const int low = len - 4, high = len + 4;
    ZodAttach local;
    char* tempString = static_cast<char*>(local.alloc(tempSize));
    int best = 0;
    for (int i = 0; i < numWords; ++i) {
        if (singleLengths[i] > high)
            continue;
        size_t used = 0;
        int run = 0;
        for (int j = i; j < numWords; ++j) {
            if (j > i) {
                if (run + blank + singleLengths[j] > high)
                    break;
                run += blank;
                tempString[used++] = ' ';
            }
            size_t w = std::strlen(singleWords[j]);
            std::memcpy(tempString + used, singleWords[j], w);
            used += w;
            tempString[used] = 0;
            run += singleLengths[j];
            if (run < low)
                continue;
            int answer = query.compare(tempString);
            if (answer > 254)
                return 255;
            best = std::max(best, answer);
        }
    }
    return best;
}
