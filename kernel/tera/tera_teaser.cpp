#include "kernel/tera/tera_teaser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_word.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

namespace {

const char SOURCE[] = "tera_teaser";
const char ELLIPSES[] = "...";
const char DEFAULT_PREFIX[] = "<b>";
const char DEFAULT_SUFFIX[] = "</b>";

int fail(int line, const char* what) { return zod_error(SOURCE, line, what, -1, 0, -1); }

bool is_cont(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

int norm_length(int len) { return len <= 0 || len > TeraTeaser::MAXIMUM_LENGTH ? TeraTeaser::MAXIMUM_LENGTH : len; }
int context_for(int len) { return len >= 60 ? 15 : len / 4; }
int infix_for(int len) { return len >= 60 ? 33 : (len / 4) * 2 + 3; }

// Tokens of a text from a position: through the map, or one byte each when
// the teaser has none.
class TokenReader {
public:
    TokenReader(const TeraMap* map, const char* p)
        : byMap(map != nullptr), scan(map ? map : TeraMap::get_ident_map(), p, true), pos(p) {}
    Token next() {
        if (byMap)
            return scan.get_next_token(0);
        Token t = (Token)*pos;
        if (t)
            ++pos;
        return t;
    }
    const char* current() const { return byMap ? scan.get_current_pos() : pos; }
    const char* skip() { return byMap ? scan.skip_no_token() : pos; }

private:
    bool byMap;
    TeraScan scan;
    const char* pos;
};

// Appends into a buffer of fixed room; never writes past it.
class Out {
public:
    Out(char* buf, int room) : buffer(buf), cap(room) {}
    void put(const char* s, int n) {
        if (n <= 0)
            return;
        int k = std::min(n, cap - 1 - len);
        if (k > 0) {
            std::memcpy(buffer + len, s, (size_t)k);
            len += k;
        }
    }
    void put(const char* s) { put(s, (int)std::strlen(s)); }
    int size() const { return len; }
    char* finish() {
        buffer[len] = 0;
        return buffer;
    }

private:
    char* buffer;
    int cap;
    int len = 0;
};

// Text order: start ascending, then length ascending.
TeraTeaser::Match* sort_matches(TeraTeaser::Match* list) {
    std::vector<TeraTeaser::Match*> v;
    for (TeraTeaser::Match* m = list; m; m = m->next)
        v.push_back(m);
    std::stable_sort(v.begin(), v.end(), [](const TeraTeaser::Match* a, const TeraTeaser::Match* b) {
        if (a->from != b->from)
            return a->from < b->from;
        return a->to - a->from < b->to - b->from;
    });
    for (size_t i = 0; i < v.size(); ++i)
        v[i]->next = i + 1 < v.size() ? v[i + 1] : nullptr;
    return v.empty() ? nullptr : v[0];
}

TeraTeaser::MatchValue* value_of(const TeraTeaser::Match* m) {
    return static_cast<TeraTeaser::MatchValue*>(m->value);
}

}  // namespace

const unsigned char TeraTeaser::sepMap[256] = {
#define S16 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1
    S16, S16, S16,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1,              // 0-9
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // @, A-O
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,              // P-Z
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // `, a-o
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,              // p-z
    S16, S16, S16, S16, S16, S16, S16, S16,
#undef S16
};

// ---------------------------------------------------------------- life cycle

TeraTeaser::TeraTeaser(const TeraMap* map, const char* pre, const char* post, int len)
    : markPrefix(attach(pre ? pre : DEFAULT_PREFIX)),
      markSuffix(attach(post ? post : DEFAULT_SUFFIX)),
      maxLength(norm_length(len)),
      totalMarkLength((int)(std::strlen(markPrefix) + std::strlen(markSuffix))),
      minContextLength(context_for(maxLength)),
      minInfixLength(infix_for(maxLength)),
      markMap(map),
      matchTrie(new ZodVTrie(trieIndexThreshold)) {}

TeraTeaser::TeraTeaser(const TeraTeaser* other)
    : TeraTeaser(other->markMap, other->markPrefix, other->markSuffix, other->maxLength) {}

TeraTeaser::~TeraTeaser() {
    delete_words();
    delete matchTrie;
}

void TeraTeaser::delete_words() {
    for (int i = 0; i < numWords; ++i)
        delete tWords[i];
    std::free(tWords);
    std::free(queryWords);
    tWords = nullptr;
    queryWords = nullptr;
    numWords = 0;
    queryWordsSpace = 0;
}

const TeraMap* TeraTeaser::word_map(const TeraMap* map) const {
    if (map)
        return map;
    // Without any map the words compare byte for byte.
    return markMap ? markMap : TeraMap::get_ident_map();
}

bool TeraTeaser::is_utf8() const { return markMap && markMap->is_unicode(); }

// ---------------------------------------------------------------- query words

int TeraTeaser::grow_words() {
    if (queryWordsSpace == 0) {
        char** qw = static_cast<char**>(std::calloc(MIN_QUERY_SPACE, sizeof(char*)));
        if (qw == nullptr)
            return fail(__LINE__, "malloc(queryWords,MIN_QUERY_SPACE)");
        TeraWord** tw = static_cast<TeraWord**>(std::calloc(MIN_QUERY_SPACE, sizeof(TeraWord*)));
        if (tw == nullptr) {
            std::free(qw);
            return fail(__LINE__, "malloc(tWords, MIN_QUERY_SPACE)");
        }
        std::free(queryWords);
        std::free(tWords);
        queryWords = qw;
        tWords = tw;
        queryWordsSpace = MIN_QUERY_SPACE;
        return 0;
    }
    int old_space = queryWordsSpace;
    size_t space = (size_t)old_space * 2;
    char** qw = static_cast<char**>(std::realloc(queryWords, space * sizeof(char*)));
    if (qw == nullptr)
        return fail(__LINE__, "resize(queryWords, queryWords, queryWordsSpace, old_space)");
    queryWords = qw;
    std::memset(queryWords + old_space, 0, (space - (size_t)old_space) * sizeof(char*));
    TeraWord** tw = static_cast<TeraWord**>(std::realloc(tWords, space * sizeof(TeraWord*)));
    if (tw == nullptr)
        return fail(__LINE__, "resize(tWords, tWords, queryWordsSpace, old_space)");
    tWords = tw;
    std::memset(tWords + old_space, 0, (space - (size_t)old_space) * sizeof(TeraWord*));
    queryWordsSpace = (int)space;
    return 0;
}

int TeraTeaser::add_query_word(const char* query_word, const TeraMap* map) {
    if (numWords >= queryWordsSpace && grow_words() < 0)
        return -1;
    queryWords[numWords] = attach(query_word ? query_word : "");
    tWords[numWords] = new TeraWord(query_word, word_map(map), false);
    return numWords++;
}

int TeraTeaser::set_query_words(int num_words, const char* const* words) {
    delete_words();
    if (num_words <= 0 || words == nullptr)
        return 0;
    size_t space = (size_t)num_words * 2;
    queryWords = static_cast<char**>(std::calloc(space, sizeof(char*)));
    tWords = static_cast<TeraWord**>(std::calloc(space, sizeof(TeraWord*)));
    if (queryWords == nullptr || tWords == nullptr) {
        delete_words();
        return fail(__LINE__, "malloc(queryWords,MIN_QUERY_SPACE)");
    }
    queryWordsSpace = (int)space;
    for (int i = 0; i < num_words; ++i) {
        const char* w = words[i] ? words[i] : "";
        queryWords[i] = markMap ? markMap->normalize(w, true, this) : attach(w);
        tWords[i] = new TeraWord(w, word_map(nullptr), false);
        numWords = i + 1;
    }
    return num_words;
}

int TeraTeaser::get_query_word_id(const char* query_word) {
    if (query_word == nullptr)
        return -1;
    ZodAttach local;
    const char* norm = markMap ? markMap->normalize(query_word, true, &local) : query_word;
    for (int i = 0; i < numWords; ++i)
        if (std::strcmp(queryWords[i], norm) == 0)
            return i;
    return add_query_word(norm, nullptr);
}

const char* TeraTeaser::get_query_word(int query_word) const {
    return query_word >= 0 && query_word < numWords ? queryWords[query_word] : "";
}

int TeraTeaser::get_quality(const char* string, int query_word) const {
    if (string == nullptr || query_word < 0 || query_word >= numWords)
        return -1;
    return tWords[query_word]->leven(string, TeraEval::get_model_func(TeraEval::QUERY, 0),
                                     (int)TeraEval::NO_GLOB | (int)TeraEval::TRANSPOSE);
}

// ---------------------------------------------------------------- matches

int TeraTeaser::add_match(const char* string, int query_word, int qual, bool is_alias) {
    if (qual >= 0 && qual < minQual)
        return 0;
    if (string == nullptr)
        return 0;
    ZodAttach local;
    const char* key = markMap ? reinterpret_cast<const char*>(markMap->convert(string, true, &local))
                              : string;
    if (key == nullptr || *key == 0)
        return 0;
    ZodVTrie::Node* node = matchTrie->insert(key);
    if (node->value == nullptr)
        node->value = new (calloc(sizeof(MatchValue))) MatchValue;
    MatchValue* v = static_cast<MatchValue*>(node->value);
    if (v->queryWord < 0 && !v->isAliasMatch) {
        v->queryWord = query_word;
        v->isAliasMatch = is_alias;
        v->quality = qual;
        return 1;
    }
    if (qual == -1 && is_alias)
        qual = 255;
    if (v->quality < qual) {
        v->queryWord = query_word;
        v->isAliasMatch = is_alias;
        v->quality = qual;
    }
    return 0;
}

int TeraTeaser::add_query_matches(int num_matches, const char* const* matches, const char* query,
                                  int quality) {
    time_analysis_message("Teaser add matches", 0, 0, 0, 0, 0);
    if (query == nullptr || *query == 0 || matches == nullptr)
        return 0;
    int qw = get_query_word_id(query);
    if (qw < 0)
        return fail(__LINE__, "get_query_word_id(query)");
    int added = 0;
    for (int i = 0; i < num_matches; ++i)
        added += add_match(matches[i], qw, quality, false);
    return added;
}

int TeraTeaser::add_result_matches(const TeraResult* res, bool with_alias, int min_qual) {
    time_analysis_message("Teaser add matches", 0, 0, 0, 0, 0);
    if (res == nullptr || res->queryString == nullptr || *res->queryString == 0)
        return 0;
    int qw = get_query_word_id(res->queryString);
    if (qw < 0)
        return fail(__LINE__, "get_query_word_id(res->queryString)");
    int added = 0;
    ZodAttach local;
    for (const TeraCandGroup* g = res->candGroups; g; g = g->nextGroup) {
        int val = g->candValue;
        if (val < min_qual)
            continue;
        for (const TeraCand* c = g->candList; c; c = c->nextCand) {
            const char* rep = c->repString;
            if (rep == nullptr || *rep == 0) {
                added += add_match(TeraCand::shown(rep), qw, val, false);
                continue;
            }
            const char* bar = std::strchr(rep, '|');
            if (bar == nullptr) {
                added += add_match(rep, qw, val, false);
                continue;
            }
            added += add_match(bar + 1, qw, val, false);
            if (with_alias)
                added += add_match(local.attach(rep, bar - rep), qw, val, true);
        }
    }
    return added;
}

int TeraTeaser::add_graph_matches(const TeraScanGraph* graph, bool with_alias, int min_val) {
    if (graph == nullptr)
        return 0;
    for (int i = 0; i + 1 < graph->numNodes; ++i)
        for (const TeraScanGraph::Edge* e = graph->nodeArray[i].edgeList; e; e = e->nextEdge)
            if (add_result_matches(e->hitResult, with_alias, min_val) < 0)
                return fail(__LINE__, "add_result_matches(result, with_alias != 0, min_val)");
    return 0;
}

int TeraTeaser::num_matches() const { return (int)matchTrie->numKeys; }

// ---------------------------------------------------------------- generating

TeraTeaser::Match* TeraTeaser::find_matches(const char* text, bool allow_prefix, bool allow_suffix,
                                            ZodAttach* scratch) const {
    const ZodVTrie::Node* root = matchTrie->rootNode;
    if (root == nullptr)
        return nullptr;
    Match* list = nullptr;
    bool utf8 = is_utf8();
    bool flag = true;
    for (const char* p = text; *p;) {
        if (flag) {
            p = TokenReader(markMap, p).skip();
            if (*p == 0)
                break;
            TokenReader rd(markMap, p);
            const ZodVTrie::Node* node = root;
            const char* s = node->string;
            for (;;) {
                Token t = rd.next();
                if (t == 0)
                    break;
                if (*s == 0) {
                    node = matchTrie->find_follow(node, (char)t);
                    if (node == nullptr)
                        break;
                    s = node->string + 1;
                } else if ((Token)*s == t) {
                    ++s;
                } else {
                    break;
                }
                if (*s != 0 || node->value == nullptr)
                    continue;
                const char* end = rd.current();
                if (!allow_suffix && *end != 0 && !sepMap[(Token)*end])
                    continue;
                // Merging and demotion change this copy only, never the
                // registered value.
                MatchValue* v = new (scratch->alloc(sizeof(MatchValue)))
                    MatchValue(*static_cast<const MatchValue*>(node->value));
                Match* m = static_cast<Match*>(scratch->alloc(sizeof(Match)));
                *m = Match{list, v, (VInt)(p - text), (VInt)(end - text)};
                list = m;
            }
        }
        if (!allow_prefix)
            flag = sepMap[(Token)*p] != 0;
        ++p;
        if (utf8)
            while (is_cont(*p))
                ++p;
    }
    return list;
}

char* TeraTeaser::generate(const char* text, ZodAttach* at, bool allow_prefix, bool allow_suffix,
                           int max_length) {
    if (text == nullptr || at == nullptr)
        return nullptr;
    if (*text == 0)
        return const_cast<char*>(text);
    int limit = max_length == -1 ? maxLength : norm_length(max_length);
    int len = (int)std::min(std::strlen(text), (size_t)INT32_MAX);
    if (*markPrefix == 0)
        return len > limit ? clip(text, at, limit) : const_cast<char*>(text);
    if (num_matches() == 0)
        return TeraWord::generate_teaser(text, numWords, tWords, word_map(nullptr), markPrefix,
                                         markSuffix, maxLength, 10, at);
    ZodAttach scratch;
    Match* list = find_matches(text, allow_prefix, allow_suffix, &scratch);
    if (list == nullptr)
        return len > limit ? clip(text, at, limit) : const_cast<char*>(text);
    if (len > limit)
        return build_merged(text, merge_matches(list), at, limit);
    return build_marked(text, list, at);
}

char* TeraTeaser::clip(const char* text, ZodAttach* at, int length) const {
    int len = (int)std::strlen(text);
    if (len < length || length < 0)
        return at->attach(text);
    int cut = length;
    if (is_utf8())
        while (cut > 0 && is_cont(text[cut]))
            --cut;
    return strjoin_no_sep(at->attach(text, cut), ELLIPSES, at);
}

char* TeraTeaser::build_marked(const char* text, Match*& matches, ZodAttach* at) const {
    matches = sort_matches(matches);
    size_t len = std::strlen(text);
    size_t regions = 0;
    VInt end = -1;
    for (const Match* m = matches; m; m = m->next)
        if (m->from > end) {
            ++regions;
            end = m->to;
        } else {
            end = std::max(end, m->to);
        }
    size_t room = len + regions * (size_t)totalMarkLength + 1;
    Out out(static_cast<char*>(at->alloc(room)), (int)room);
    VInt pos = 0;
    for (const Match* m = matches; m;) {
        VInt from = m->from, to = m->to;
        for (m = m->next; m && m->from <= to; m = m->next)
            to = std::max(to, m->to);
        out.put(text + pos, (int)(from - pos));
        out.put(markPrefix);
        out.put(text + from, (int)(to - from));
        out.put(markSuffix);
        pos = to;
    }
    out.put(text + pos, (int)((VInt)len - pos));
    return out.finish();
}

TeraTeaser::Match* TeraTeaser::merge_matches(Match* matches) {
    Match* head = sort_matches(matches);
    Match* cur = head;
    while (cur && cur->next) {
        Match* m = cur->next;
        if (m->from > cur->to) {
            cur = m;
            continue;
        }
        cur->to = std::max(cur->to, m->to);
        MatchValue* cv = value_of(cur);
        const MatchValue* mv = value_of(m);
        cv->queryWord = mv->queryWord;
        cv->quality = std::max(cv->quality, mv->quality);
        cur->next = m->next;
    }
    return head;
}

int TeraTeaser::count_len(const Match* regions, int text_len, int context, int limit,
                          int* fitting) const {
    *fitting = 0;
    if (regions == nullptr)
        return 0;
    long total = 0;
    const Match* prev = nullptr;
    for (const Match* m = regions; m; prev = m, m = m->next) {
        long gap = prev ? m->from - prev->to : m->from;
        long cap = prev ? 2L * context + LENGTH_ELLIPSES : (long)context + LENGTH_ELLIPSES;
        total += std::min(gap, cap);
        total += (m->to - m->from) + totalMarkLength;
        if (total < limit)
            ++*fitting;
    }
    long rest = text_len - prev->to;
    total += rest < context ? rest : (long)context + LENGTH_ELLIPSES;
    return (int)std::min(total, (long)INT32_MAX);
}

char* TeraTeaser::build_merged(const char* text, Match* regions, ZodAttach* at, int max_len) const {
    int len = (int)std::strlen(text);
    int context = max_len == maxLength ? minContextLength : context_for(max_len);
    int infix = max_len == maxLength ? minInfixLength : infix_for(max_len);

    // Demote repeats: every query word, however many, has its own flag.
    int top = -1;
    for (const Match* m = regions; m; m = m->next)
        top = std::max(top, value_of(m)->queryWord);
    std::vector<char> seen((size_t)(top + 1), 0);
    for (Match* m = regions; m; m = m->next) {
        MatchValue* v = value_of(m);
        if (v->queryWord < 0)
            continue;
        if (seen[(size_t)v->queryWord] && v->quality != 255)
            v->quality = 0;
        seen[(size_t)v->queryWord] = 1;
    }

    int fitting = 0;
    int room = max_len - count_len(regions, len, context, max_len, &fitting);
    if (room < 0 && regions) {
        bool removed = false;
        for (Match* m = regions; m->next;) {
            if (value_of(m->next)->quality == 0) {
                m->next = m->next->next;
                removed = true;
            } else {
                m = m->next;
            }
        }
        if (removed)
            room = max_len - count_len(regions, len, context, max_len, &fitting);
        if (room < 0) {
            Match* m = regions;
            for (int i = 1; i < std::max(fitting, 1) && m->next; ++i)
                m = m->next;
            m->next = nullptr;
            room = max_len - count_len(regions, len, context, max_len, &fitting);
        }
    }
    int c = context;
    if (room > 5)
        while (c < len && max_len - count_len(regions, len, c + 1, max_len, &fitting) > 5)
            ++c;

    bool utf8 = is_utf8();
    auto forward = [&](int p) {
        while (utf8 && p < len && is_cont(text[p]))
            ++p;
        return p;
    };
    auto backward = [&](int p, int floor) {
        while (utf8 && p > floor && is_cont(text[p]))
            --p;
        return p;
    };
    int size = max_len + 10;
    Out out(static_cast<char*>(at->alloc((size_t)size)), size);
    auto free_room = [&] { return max_len - out.size(); };

    const Match* prev = nullptr;
    for (const Match* m = regions; m; prev = m, m = m->next) {
        int from = (int)m->from, to = (int)m->to;
        if (prev == nullptr) {
            if (from > c + 2) {
                out.put(ELLIPSES);
                int s = forward(std::max(from - c, 0));
                out.put(text + s, from - s);
            } else {
                out.put(text, from);
            }
        } else {
            int pto = (int)prev->to;
            int gap = from - pto;
            if (gap < infix) {
                if (gap > free_room()) {
                    out.put(ELLIPSES);
                    return out.finish();
                }
                out.put(text + pto, gap);
            } else {
                int after_end = pto;
                if (c + LENGTH_ELLIPSES < free_room()) {
                    after_end = backward(std::min(pto + c, from), pto);
                    out.put(text + pto, after_end - pto);
                }
                out.put(ELLIPSES);
                if (free_room() < c)
                    return out.finish();
                int s = std::max(forward(std::max(from - c, 0)), after_end);
                out.put(text + s, from - s);
            }
        }
        if (free_room() < totalMarkLength + (to - from)) {
            out.put(ELLIPSES);
            return out.finish();
        }
        out.put(markPrefix);
        out.put(text + from, to - from);
        out.put(markSuffix);
    }
    if (prev) {
        int pto = (int)prev->to;
        int rest = len - pto;
        if (rest < free_room()) {
            out.put(text + pto, rest);
        } else {
            if (free_room() >= c) {
                int e = backward(pto + std::max(free_room() - LENGTH_ELLIPSES, 0), pto);
                out.put(text + pto, e - pto);
            }
            out.put(ELLIPSES);
        }
    }
    return out.finish();
}
