// Ranked full-text recall: the query parser, the recall of the query words
// into hit iterators, and the iterators themselves.
#include "kernel/dime/dime_fulltext_recall.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/dime/dime_fulltext.h"
#include "kernel/dime/dime_fulltext_recall_options.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_compound.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_teaser.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

// ---------------------------------------------------------------- iterators

FtIterator::FtIterator(NoPromote, const FulltextBits* bits, const Large* list, Large count, Large quality,
                       Large query_flag, int phrase_flag, Large num_words, int mod, Large idf)
    : ftBits(bits),
      lowerMask(bits != nullptr ? bits->bitmaskLower : 0xFFFFFFFFU),
      infoList(list),
      maxIndex(list != nullptr ? count : 0),
      candQuality(quality),
      queryFlag(query_flag),
      phraseFlag(phrase_flag),
      numWords(num_words),
      modifier(mod),
      inverseDf(idf) {}

FtIterator::FtIterator(const FulltextBits* bits, const Large* list, Large count, Large quality, Large query_flag,
                       int phrase_flag, Large num_words, int mod, Large idf)
    : FtIterator(NoPromote{}, bits, list, count, quality, query_flag, phrase_flag, num_words, mod, idf) {
    FtIterator::promote();
}

Large FtIterator::doc_of(Large hit) const { return ftBits->document(hit); }

int FtIterator::promote() {
    if (curIndex >= maxIndex) {
        curRecord = EXHAUSTED;
        return 0;
    }
    if (curIndex < runEnd) {
        // Still in the document counted last.
        ++curIndex;
        return 1;
    }
    // Called per hit: the bucket's split is read inline, not through doc_of.
    const FulltextBits& bits = *ftBits;
    const Large doc = bits.document(infoList[curIndex]);
    Large end = curIndex + 1;
    while (end < maxIndex && bits.document(infoList[end]) == doc)
        ++end;
    // One occurrence counts 2, so that its log2 is 1.
    if (doc != lastRecord)
        repeat = end - curIndex + 1;
    runEnd = end;
    curRecord = doc;
    lastRecord = doc;
    ++curIndex;
    return 1;
}

int FtIterator::key(FtIterator* a, FtIterator* b) {
    if (a->curRecord != b->curRecord)
        return a->curRecord < b->curRecord ? -1 : 1;
    if (a->candQuality != b->candQuality)
        return a->candQuality > b->candQuality ? -1 : 1;
    if (a->numWords != b->numWords)
        return a->numWords > b->numWords ? -1 : 1;
    const Large va = a->hit_val();
    const Large vb = b->hit_val();
    if (va != vb)
        return va > vb ? -1 : 1;
    Large pa = a->position();
    Large pb = b->position();
    if (pa != pb)
        return pa < pb ? -1 : 1;
    if (a->queryFlag != b->queryFlag)
        return a->queryFlag < b->queryFlag ? -1 : 1;
    return 0;
}

DecFtIterator::DecFtIterator(const FulltextBits* bits, const Large* left, Large num_left, const Large* right,
                             Large num_right, Large quality, Large query_flag, int mod, Large idf)
    : FtIterator(NoPromote{}, bits, left, num_left, quality, query_flag, 0, 1, mod, idf),
      rightList(right),
      maxRight(right != nullptr ? num_right : 0) {
    DecFtIterator::promote();
}

// A right hit at the left hit's position or the next one joins the pair.
static bool joins(Large left, Large right) { return right == left || (left != 0xFFFFFFFFU && right == left + 1); }

Large DecFtIterator::count_pairs(Large li, Large ri) const {
    const Large doc = ftBits->document(infoList[li]);
    Large n = 0;
    while (li < maxIndex && ri < maxRight && ftBits->document(infoList[li]) == doc &&
           ftBits->document(rightList[ri]) == doc) {
        Large l = infoList[li];
        Large r = rightList[ri];
        if (joins(l, r)) {
            ++n;
            ++li;
            ++ri;
        } else if (r < l) {
            ++ri;
        } else {
            ++li;
        }
    }
    return n;
}

int DecFtIterator::promote() {
    while (curIndex < maxIndex) {
        const Large left = infoList[curIndex];
        while (rightIndex < maxRight && rightList[rightIndex] < left)
            ++rightIndex;
        if (rightIndex >= maxRight)
            break;
        if (joins(left, rightList[rightIndex])) {
            curRecord = ftBits->document(left);
            if (curRecord != lastRecord)
                repeat = count_pairs(curIndex, rightIndex);
            ++curIndex;
            ++rightIndex;
            lastRecord = curRecord;
            return 1;
        }
        ++curIndex;
    }
    curRecord = EXHAUSTED;
    return 0;
}

// ---------------------------------------------------------------- query parser

int ft_split_groups(char* text, FtQueryGroup* groups, int max_groups) {
    int n = 0;
    int sign = 0;
    char* p = text;
    while (p != nullptr && *p != '\0' && n < max_groups) {
        if (*p == '+' || *p == '-') {
            sign = *p == '+' ? 1 : -1;
            ++p;
            continue;
        }
        if (*p == ' ') {
            ++p;
            continue;
        }
        bool quoted = *p == '"';
        if (quoted)
            ++p;
        groups[n++] = FtQueryGroup{p, sign, quoted};
        sign = 0;
        if (quoted) {
            char* end = std::strchr(p, '"');
            if (end == nullptr)
                break;
            *end = '\0';
            p = end + 1;
            continue;
        }
        while (*p != '\0' && *p != ' ' && *p != '"')
            ++p;
        if (*p == '"') {
            // The quote ends the word and opens a phrase at once.
            *p++ = '\0';
            if (n == max_groups)
                break;
            groups[n++] = FtQueryGroup{p, 0, true};
            char* end = std::strchr(p, '"');
            if (end == nullptr)
                break;
            *end = '\0';
            p = end + 1;
        } else if (*p == ' ') {
            *p++ = '\0';
        }
    }
    if (n > 0 && groups[n - 1].text[0] == '\0')
        --n;
    return n;
}

void ft_blank_separators(char* group, const unsigned char* sep_map, const char* add_sep, int add_len) {
    long last = -1;  // the group start counts as a blank just before it
    for (long i = 0; group[i] != '\0'; ++i) {
        const unsigned char c = (unsigned char)group[i];
        if (c == ' ' || (sep_map != nullptr && sep_map[c] == 1)) {
            group[i] = ' ';
            last = i;
        } else if (add_sep != nullptr && std::strchr(add_sep, c) != nullptr && i - last > add_len) {
            group[i] = ' ';
            last = i;
        }
    }
}

int ft_split_words(char* group, char** words, int max_words) {
    int n = 0;
    char* p = group;
    while (*p != '\0' && n < max_words) {
        while (*p == ' ')
            ++p;
        if (*p == '\0')
            break;
        words[n++] = p;
        while (*p != '\0' && *p != ' ')
            ++p;
        if (*p == ' ')
            *p++ = '\0';
    }
    return n;
}

TeraEval::Mode DimeFulltext::choose_mode(char** string, bool can_suffix) {
    char* s = *string;
    if (s[0] == '*' && can_suffix) {
        *string = s + 1;
        return TeraEval::SUFFIX;
    }
    if (s[0] == '=') {
        *string = s + 1;
        return TeraEval::EXACT;
    }
    size_t n = std::strlen(s);
    if (n == 0)
        return TeraEval::EXACT;
    if (s[n - 1] == '*') {
        s[n - 1] = '\0';
        return n == 1 ? TeraEval::EXACT : TeraEval::PREFIX;
    }
    return TeraEval::LEVENSHTEIN;
}

// ---------------------------------------------------------------- recall

namespace {

constexpr int kMaxWords = FtQueryWords::MAX_WORDS;

Large bit_of(int i) { return i >= 0 && i < kMaxWords ? 1U << i : 0; }

// Score offsets are ints; options may multiply large settings by counts.
int add_clamped(int a, long long b) {
    const long long sum = (long long)a + b;
    return (int)std::clamp<long long>(sum, INT32_MIN, INT32_MAX);
}

// Bits from..to-1, within the 32 query words.
Large bit_range(int from, int to) {
    Large bits = 0;
    for (int i = std::max(from, 0); i < to && i < kMaxWords; ++i)
        bits |= 1U << i;
    return bits;
}

// Whether the map turns the word into at least one token that is not the
// blank's.
bool has_token(const TeraMap* map, const char* word) {
    if (map == nullptr)
        return word[0] != '\0';
    Token blank[4] = {};
    map->convert(" ", blank, 4, true);
    Token tokens[256];
    int n = map->convert(word, tokens, 256, true);
    for (int i = 0; i < n; ++i)
        if (tokens[i] != 0 && tokens[i] != blank[0])
            return true;
    return false;
}

// A candidate's string as shown, cut at the first '|'; `*cut` tells whether
// it was.
const char* shown_cut(const TeraCand* cand, ZodAttach* at, bool* cut) {
    const char* s = TeraCand::shown(cand->get_string());
    const char* bar = std::strchr(s, '|');
    *cut = bar != nullptr;
    return bar != nullptr ? at->attach(s, bar - s) : s;
}

// The number of the teaser's query word equal to `text`, -1 when the teaser
// does not know it.
int known_query_word(const TeraTeaser* teaser, const char* text, ZodAttach* at) {
    const char* norm = teaser->markMap != nullptr ? teaser->markMap->normalize(text, true, at) : text;
    for (int i = 0; norm != nullptr && i < teaser->numWords; ++i)
        if (std::strcmp(teaser->get_query_word(i), norm) == 0)
            return i;
    return -1;
}

}  // namespace

int DimeFulltext::recall(TeraResult* result, DastOptions::Call mode, const DimeFulltextRecallOptions* ro) const {
    ZodTimeSection section("FULLTEXT_RECALL");
    FtIterator::Heap lists;
    FtQueryWords q;
    ZodAttach at;
    FulltextQuery* query = recall_words(result, mode, ro, &lists, &q, &at);
    if (q.num_groups > 0)
        evaluate(&lists, result, q.num_words, q.base, q.weight_base, q.base_weight, q.skip_flag, q.idf_map, 5.0, ro);
    result->add_query(query, 0);
    return 0;
}

FulltextQuery* DimeFulltext::recall_words(TeraResult* result, DastOptions::Call mode,
                                          const DimeFulltextRecallOptions* ro, FtIterator::Heap* lists,
                                          FtQueryWords* qw, ZodAttach* scratch) const {
    FtQueryWords& q = *qw;
    ZodAttach& at = *scratch;
    int options = ro->get_transpose(mode) ? TeraEval::TRANSPOSE : 0;
    const bool complete = ro->get_completion(mode);
    const TeraMap* map = singleIndex.get_tera_map();
    const bool can_suffix = singleIndex.has_back_auto();

    const VInt paths = idIndex.has_data() ? idIndex.get_num_paths() : 0;
    q.num_docs = idIndex.has_data() ? (Large)(paths - 1) : 0xFFFFFFFFU;
    q.base_weight = paths > 0 ? std::max(1, ft_score::ilog2((VUint)paths) / 3) : 1;

    char* copy = at.attach(result->get_string() != nullptr ? result->get_string() : "");
    FtQueryGroup groups[kMaxWords];
    const int num_groups = ft_split_groups(copy, groups, kMaxWords);
    q.num_groups = num_groups;
    for (int g = 0; g < num_groups; ++g)
        ft_blank_separators(groups[g].text, sepMap, addSep, addLen);

    FulltextQuery* query =
        plainText != nullptr
            ? new FulltextQuery(this, map, ro->prefixMarker, ro->postfixMarker, ro->teaserLength)
            : new FulltextQuery(FILENAME, nullptr);
    if (num_groups == 0)
        return query;

    for (int g = 0; g < num_groups && q.num_words < kMaxWords; ++g) {
        const FtQueryGroup& group = groups[g];
        if (group.sign < 0) {
            recall_minus(group.text, ft_score::MINUS_VALUE, options, lists);
            continue;
        }
        char* teaser_text = query->is_teaser() ? at.attach(group.text, (long)std::strcspn(group.text, "|")) : nullptr;
        char* raw[kMaxWords];
        const int num_raw = ft_split_words(group.text, raw, kMaxWords);
        char* words[kMaxWords];
        TeraEval::Mode modes[kMaxWords];
        int num = 0;
        for (int i = 0; i < num_raw; ++i) {
            if (!has_token(map, raw[i]))
                continue;
            words[num] = raw[i];
            modes[num] = choose_mode(&words[num], can_suffix);
            ++num;
        }
        if (num == 0)
            continue;
        if (g == num_groups - 1 && complete && modes[num - 1] == TeraEval::LEVENSHTEIN)
            modes[num - 1] = TeraEval::PREFIX;
        const int mod = group.sign > 0 ? ft_score::MUST_BONUS : 0;
        Large span = 0;
        if (num >= 2) {
            q.weight_base += q.base_weight;
            span = bit_range(q.num_words, q.num_words + num);
            const int qw = teaser_text != nullptr ? known_query_word(query->tTeaser, teaser_text, &at) : -1;
            if (qw >= 0)
                query->tTeaser->add_match(teaser_text, qw, 255, true);
        } else if (ro->doDecompose && std::strlen(words[0]) >= 5 && q.num_words < kMaxWords) {
            decompose_word(words[0], result, q.num_words, mod, q.base_weight, options, lists);
        }
        for (int i = 0; i < num && q.num_words < kMaxWords; ++i) {
            const int n = q.num_words++;
            q.word[n] = words[i];
            q.nlogic[n] = group.sign > 0 ? 1 : 0;
            q.span[n] = span;
            q.mode[n] = modes[i];
            if (modes[i] == TeraEval::EXACT)
                q.exact_flag |= bit_of(n);
            if (modes[i] == TeraEval::EXACT || modes[i] == TeraEval::PREFIX || modes[i] == TeraEval::SUFFIX)
                recall_complete(words[i], modes[i], result, q.num_docs, span, options, complete, mod, lists, n,
                                query, &at, ro->origWeight);
        }
    }

    if (q.num_words > 0) {
        fill_idf(&q);
        const int num_seq = q.num_words - q.num_skip - 1;
        if (ro->sequenceBonus != 0 && num_seq > 0)
            q.base = add_clamped(q.base, -(long long)ro->sequenceBonus * num_seq);
        const Large all = bit_range(0, q.num_words);
        if ((q.exact_flag & all) == all) {
            // Every word was recalled exactly: the scan would only take the
            // must shares, its candidates all being skipped.
            for (int i = 0; i < q.num_words; ++i)
                if (q.nlogic[i] > 0)
                    q.base = add_clamped(q.base, -(long long)ft_score::MUST_BONUS);
        } else {
            scan_words(result, options, complete, &q, lists, query, ro, &at);
        }
    }
    return query;
}

void DimeFulltext::scan_words(TeraResult* result, int options, bool complete, FtQueryWords* q, FtIterator::Heap* lists,
                              FulltextQuery* query, const DimeFulltextRecallOptions* ro, ZodAttach* at) const {
    const char* scan_query = strjoin(q->num_words, q->word, ' ', at);
    const char* phon_query = nullptr;
    if (phonTrans != nullptr) {
        const char* codes[kMaxWords];
        for (int i = 0; i < q->num_words; ++i) {
            const char* c = phonTrans->code(q->word[i], at);
            codes[i] = c != nullptr ? c : q->word[i];
        }
        phon_query = strjoin(q->num_words, codes, ' ', at);
    }
    recall_scan(scan_query, phon_query, result, options, complete, q->exact_flag, &q->base, ft_score::MUST_BONUS,
                lists, q->num_docs, q->nlogic, q->span, query, q->idf_map, ro);
}

Large DimeFulltext::entry_df(Large entry) const {
    if (dfMap == nullptr || entry >= (Large)singleIndex.get_num_paths())
        return 0;
    return dfMap[entry];
}

Large DimeFulltext::entry_infos(Large entry, const Large** infos) const {
    *infos = nullptr;
    const ZodIdMap* map = singleIndex.get_info_handle();
    return map != nullptr ? map->get_array(entry, infos) : 0;
}

void DimeFulltext::fill_idf(FtQueryWords* q) const {
    for (int i = 0; i < q->num_words; ++i) {
        TeraResult r(q->word[i], 255, 2000, 0, nullptr);
        Large df = 1;
        if (singleIndex.exact(&r, TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS) == 0) {
            TeraCand* cand = r.get_best_cand();
            if (cand != nullptr && cand->single_entry() >= 0) {
                df = entry_df((Large)cand->single_entry());
                if (df == 0) {
                    ++q->num_skip;
                    q->skip_flag |= bit_of(i);
                    q->idf_map[i] = 0;
                    continue;
                }
            }
        }
        q->idf_map[i] = ft_score::idf(q->num_docs, df);
    }
}

void DimeFulltext::push_iterators(Large entry, Large quality, Large query_flag, int phrase_flag, Large num_words,
                                  int mod, Large idf, const char* rep, FtIterator::Heap* lists) const {
    const Large* infos = nullptr;
    const Large num_infos = entry_infos(entry, &infos);
    for (Large k = 0; k < num_infos; ++k) {
        const Large* hits = nullptr;
        int bucket = 0;
        const Large num_hits = sub_resolve(infos[k], &hits, &bucket);
        if (num_hits == 0)
            continue;
        auto* it = new FtIterator(get_ft_bits((Large)bucket), hits, num_hits, quality, query_flag, phrase_flag,
                                  num_words, mod, idf);
        it->candRep = rep;
        lists->insert(it);
    }
}

int DimeFulltext::recall_complete(const char* str, TeraEval::Mode mode, TeraResult* result, Large num_docs,
                                  Large span, int options, bool complete, int mod, FtIterator::Heap* lists, int idx,
                                  FulltextQuery* ft_query, ZodAttach* at, int orig_weight) const {
    TeraResult r(str, result);
    const Large flag = bit_of(idx);
    const TeraEval::Model model = mode == TeraEval::EXACT ? TeraEval::MAXIMUM
                                  : (mode == TeraEval::PREFIX || mode == TeraEval::SUFFIX) ? TeraEval::SHORT
                                                                                           : TeraEval::REDUNDANT;
    if (complete)
        options |= TeraAutoRecall::COMPLETE_QUERY;
    if (singleIndex.recall(&r, mode, model, options | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE, 3, 0, nullptr,
                           50) < 0)
        return 0;
    if (phonTrans != nullptr && phonIndex.has_data()) {
        ZodAttach code_at;
        const char* code = phonTrans->code(str, &code_at);
        if (code != nullptr) {
            TeraResult phon(code, result);
            if (phonIndex.recall(&phon, mode, model, options | TeraEval::NO_ALIAS, 0, 0, nullptr, 50) == 0)
                r.add_phonetic(&phon, orig_weight, get_string_hook());
        }
    }
    if (singleIndex.get_alias_map() != nullptr)
        singleIndex.add_aliases(&r, 0);
    int query_word = -1;
    if (ft_query != nullptr && ft_query->is_teaser())
        query_word = ft_query->tTeaser->add_query_word(str, nullptr);
    for (TeraCandGroup* group = r.get_first_group(); group != nullptr; group = group->nextGroup) {
        const Large v = group->candValue;
        for (TeraCand* cand = group->candList; cand != nullptr; cand = cand->nextCand) {
            const VInt entry = cand->single_entry();
            if (entry < 0)
                continue;
            const Large df = entry_df((Large)entry);
            if (df == 0)
                continue;
            const Large idf = ft_score::idf(num_docs, df);
            bool cut = false;
            const char* rep = lists->attach(shown_cut(cand, at, &cut));
            if (query_word >= 0)
                ft_query->tTeaser->add_match(rep, query_word, (int)v, cut);
            if (span > 0)
                push_iterators((Large)entry, FtIterator::PHRASE_QUALITY, flag, (int)span, 1, mod, idf, rep, lists);
            push_iterators((Large)entry, v, flag, 0, 1, mod, idf, rep, lists);
        }
    }
    return 0;
}

int DimeFulltext::recall_minus(const char* str, int mod, int options, FtIterator::Heap* lists) const {
    TeraScanGraph graph(1, str, 255, 1, 255, -1);
    if (singleIndex.scan(&graph, TeraEval::MAXIMUM, options | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE, 0, 50,
                         nullptr, nullptr) < 0)
        return 0;
    const int n = graph.get_num_nodes();
    // The minus words take the top bits, so they never meet a plain word's;
    // bit 0 stays clear so that no phrase flag reads as an alias range.
    const Large phrase = n - 1 >= 2 ? bit_range(std::max(1, 33 - n), 32) : 0;
    for (int p = 0; p < n; ++p) {
        const Large flag = 1U << (unsigned)(((p - n + 1) % 32 + 32) % 32);
        for (TeraScanEdge* edge = graph.get_node(p)->get_first_edge(); edge != nullptr; edge = edge->get_next()) {
            TeraResult* r = edge->get_result();
            if (r == nullptr)
                continue;
            for (TeraCandGroup* group = r->get_first_group(); group != nullptr; group = group->nextGroup)
                for (TeraCand* cand = group->candList; cand != nullptr; cand = cand->nextCand) {
                    const VInt entry = cand->single_entry();
                    if (entry < 0)
                        continue;
                    push_iterators((Large)entry, FtIterator::PHRASE_QUALITY, flag, (int)phrase, (Large)(n - 1), mod,
                                   0, lists->attach(TeraCand::shown(cand->get_string())), lists);
                }
        }
    }
    return 0;
}

int DimeFulltext::recall_scan(const char* scan_query, const char* phon_query, TeraResult* result, int options,
                              bool complete, Large exact_flag, int* base, int base_mod, FtIterator::Heap* lists,
                              Large num_docs, const int* nlogic, const Large* span, FulltextQuery* ft_query,
                              const Large* idf_map, const DimeFulltextRecallOptions* ro) const {
    if (complete)
        options |= TeraAutoRecall::COMPLETE_QUERY;
    TeraScanGraph graph(3, scan_query, result->get_min_value(), result->get_num_cands(), result->get_max_dist(), -1);
    const int max_edit = singleIndex.has_back_auto() ? 3 : 2;
    if (singleIndex.scan(&graph, TeraEval::REDUNDANT, options | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE,
                         max_edit, 50, nullptr, nullptr) < 0)
        return 0;
    if (phonTrans != nullptr && phon_query != nullptr && phonIndex.has_data()) {
        TeraScanGraph phon(2, phon_query, result->get_min_value(), result->get_num_cands(), result->get_max_dist(),
                           -1);
        if (phonIndex.scan(&phon, TeraEval::REDUNDANT, options | TeraEval::NO_ALIAS, max_edit, 50, nullptr,
                           nullptr) == 0)
            graph.add_phonetic(&phon, get_string_hook(), ro->origWeight, result->get_min_value(),
                               TeraEval::get_model_func(TeraEval::REDUNDANT, 0), singleIndex.get_tera_map());
    }
    if (singleIndex.get_alias_map() != nullptr)
        singleIndex.add_aliases(&graph, 0);
    const int n = graph.get_num_nodes();
    for (int i = 0; i < n - 1 && i < kMaxWords; ++i)
        if (nlogic[i] > 0)
            *base = add_clamped(*base, -(long long)base_mod);

    ZodAttach* at = &graph;
    for (int pos = 0; pos < n - 1 && pos < kMaxWords; ++pos) {
        for (TeraScanEdge* edge = graph.get_node(pos)->get_first_edge(); edge != nullptr; edge = edge->get_next()) {
            TeraResult* r = edge->get_result();
            if (r == nullptr)
                continue;
            const int end = std::min(edge->get_target(), kMaxWords);
            const Large bits = bit_range(pos, end);
            bool stop_phrase = end - pos >= 2;
            for (int i = pos; i < end && stop_phrase; ++i)
                stop_phrase = idf_map[i] == 0;
            const int d = end - pos - 1;
            int modifier = ro->sequenceBonus > 0 && d > 0 ? add_clamped(0, (long long)ro->sequenceBonus * d) : 0;
            if (nlogic[pos] > 0)
                modifier = ft_score::MUST_BONUS;
            int query_word = -1;
            if (!stop_phrase && ft_query != nullptr && ft_query->is_teaser()) {
                const char* text = graph.get_literal_string(pos, end);
                if (text != nullptr)
                    query_word = known_query_word(ft_query->tTeaser, text, &graph);
            }
            if ((bits & exact_flag) != 0)
                continue;
            for (TeraCandGroup* group = r->get_first_group(); group != nullptr; group = group->nextGroup)
                for (TeraCand* cand = group->candList; cand != nullptr; cand = cand->nextCand) {
                    const VInt entry = cand->single_entry();
                    if (entry < 0)
                        continue;
                    Large df = entry_df((Large)entry);
                    if (df == 0)
                        continue;
                    if (phonTrans != nullptr && phonDfMap != nullptr) {
                        const double blended = ((double)phonDfMap[entry] * 100 + (double)df * ro->origWeight) /
                                                   (ro->origWeight + 100) +
                                               0.5;
                        df = std::max<Large>(1, (Large)blended);
                    }
                    const Large idf = ft_score::idf(num_docs, df);
                    bool cut = false;
                    const char* rep = lists->attach(shown_cut(cand, at, &cut));
                    if (query_word >= 0)
                        ft_query->tTeaser->add_match(rep, query_word, group->candValue, true);
                    if (span[pos] > 0)
                        push_iterators((Large)entry, FtIterator::PHRASE_QUALITY, bits, (int)span[pos],
                                       (Large)(d + 1), modifier, idf, rep, lists);
                    for (int i = pos; i < end; ++i)
                        push_iterators((Large)entry, group->candValue, bit_of(i), 0, (Large)(d + 1), modifier, idf,
                                       rep, lists);
                }
        }
    }
    return 0;
}

void DimeFulltext::decompose_word(const char* word, TeraResult* result, int idx, int mod, int base_weight,
                                  int options, FtIterator::Heap* lists) const {
    TeraResult dec(word, result);
    const TeraMap* map = singleIndex.get_tera_map();
    const int recall_options = options | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE;
    auto part_recall = [&](TeraResult* part, TeraDecompose::Direction direction, TeraEval::Model model) {
        const TeraEval::Mode mode = direction == TeraDecompose::PREFIX ? TeraEval::EXTEND : TeraEval::CLOSE;
        if (singleIndex.recall(part, mode, model, recall_options, 1, 1000, nullptr, 50) < 0)
            return;
        part->dedup_unresolved();
    };
    auto merge = [&](TeraCand* left, TeraCand* right, int quality, TeraResult*) {
        const VInt le = left->single_entry();
        const VInt re = right->single_entry();
        if (le < 0 || re < 0)
            return;
        const Large* left_infos = nullptr;
        const Large* right_infos = nullptr;
        const Large nl = entry_infos((Large)le, &left_infos);
        const Large nr = entry_infos((Large)re, &right_infos);
        for (Large a = 0; a < nl; ++a)
            for (Large b = 0; b < nr; ++b) {
                if (get_bucket(left_infos[a]) != get_bucket(right_infos[b]))
                    continue;
                const Large* lh = nullptr;
                const Large* rh = nullptr;
                int bucket = 0;
                const Large n_left = sub_resolve(left_infos[a], &lh, &bucket);
                const Large n_right = sub_resolve(right_infos[b], &rh, &bucket);
                if (n_left == 0 || n_right == 0)
                    continue;
                // The value ranges must meet within one for a pair to exist.
                if ((VUint)lh[n_left - 1] + 1 < rh[0] || (VUint)rh[n_right - 1] + 1 < lh[0])
                    continue;
                lists->insert(new DecFtIterator(get_ft_bits((Large)bucket), lh, n_left, rh, n_right,
                                                (Large)std::max(0, quality - 5), bit_of(idx), mod,
                                                (Large)base_weight));
            }
    };
    TeraDecompose::decompose(&dec, 3, 3, TeraEval::REDUNDANT, map, part_recall, merge);
}

int DimeFulltext::anti_alias(int from_val, int limit_val, int from, int to, Large entry, FtIterator::Heap* lists,
                             ZodAttach* at) const {
    Large df = entry_df(entry);
    if (df == 0)
        df = 1;
    const VInt paths = idIndex.has_data() ? idIndex.get_num_paths() : 0;
    const Large idf = ft_score::idf((Large)std::max<VInt>(paths - 1, 0), df);
    const char* rep = singleIndex.get_entry(entry, at);
    const Large* infos = nullptr;
    const Large num_infos = entry_infos(entry, &infos);
    for (Large k = 0; k < num_infos; ++k) {
        const Large* hits = nullptr;
        int bucket = 0;
        const Large num_hits = sub_resolve(infos[k], &hits, &bucket);
        if (num_hits == 0)
            continue;
        auto* it = new AAIterator(get_ft_bits((Large)bucket), hits, num_hits, (Large)from_val, limit_val,
                                  bit_range(from, to), (Large)(to - from), idf);
        it->candRep = rep;
        lists->insert(it);
    }
    return 0;
}
