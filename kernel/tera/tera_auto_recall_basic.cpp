// TeraAutoRecallBasic: the object, its state cache and the exact lookups.
#include "kernel/tera/tera_auto_recall_basic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_auto_recall_basic_impl.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

using namespace tera_auto_walk;

namespace {

// The position after the one starting at q (a class counts as one); q itself
// at the end, and the end for an unclosed class.
const Token* next_query_pos(const Token* q) {
    if (*q == 0)
        return q;
    if (*q != Q_ALT_START)
        return q + 1;
    const Token* p = q + 1;
    while (*p != 0 && *p != Q_ALT_STOP)
        p++;
    return *p == Q_ALT_STOP ? p + 1 : p;
}

bool class_has(const Token* q, Token t) {
    for (const Token* p = q + 1; *p != 0 && *p != Q_ALT_STOP; p++)
        if (*p == t)
            return true;
    return false;
}

// Whether query position q matches the stored token t (equal, or a class
// holding it).
bool query_matches(const Token* q, Token t) {
    return *q == Q_ALT_START ? class_has(q, t) : *q == t;
}

}  // namespace

TeraAutoRecallBasic::TeraAutoRecallBasic(const TeraAutoDataInterface* auto_data)
    : autoData(auto_data), editStateCache(nullptr) {}

TeraAutoRecallBasic::~TeraAutoRecallBasic() {
    if (editStateCache != nullptr) {
        delete editStateCache->editCon;
        delete editStateCache;
    }
}

VInt TeraAutoRecallBasic::get_num_paths() const { return autoData != nullptr ? autoData->get_num_paths() : 0; }

int TeraAutoRecallBasic::get_longest_path() const {
    return autoData != nullptr ? autoData->get_longest_path() : 0;
}

const TeraMap* TeraAutoRecallBasic::get_map_ref() const {
    return autoData != nullptr ? autoData->get_map_ref() : nullptr;
}

bool TeraAutoRecallBasic::walkable() const {
    return autoData != nullptr && autoData->get_num_paths() > 0 && autoData->is_state(0) &&
           !autoData->is_sequence(0);
}

int TeraAutoRecallBasic::get_text_buffer_size() const { return 4 * get_longest_path() + 1; }

int TeraAutoRecallBasic::compile_state_cache() {
    if (!walkable() || !autoData->needs_cache() || editStateCache != nullptr)
        return 0;
    EditStateCache* cache = new EditStateCache{new ZodContainer(1000), nullptr, nullptr};
    try {
        EditState start{nullptr, 0, 0, 0};
        TeraAutoOp op(autoData, cache->editCon);
        op.length_use(&start, &cache->oneEdit);
        op.length_use(cache->oneEdit, &cache->twoEdit);
    } catch (...) {
        delete cache->editCon;
        delete cache;
        throw;
    }
    editStateCache = cache;
    return 0;
}

const EditState* TeraAutoRecallBasic::cached_one(int start_state, int start_path) const {
    return editStateCache != nullptr && start_state == 0 && start_path == 0 ? editStateCache->oneEdit : nullptr;
}

const EditState* TeraAutoRecallBasic::cached_two(int start_state, int start_path) const {
    return editStateCache != nullptr && start_state == 0 && start_path == 0 ? editStateCache->twoEdit : nullptr;
}

// ---------------------------------------------------------------- prefix walk

int TeraAutoRecallBasic::get_info(const char* str, int imode, Large* state, int* path, int* corr) const {
    if (*state == 0) {
        *path = 0;
        *corr = 0;
    }
    if (!walkable())
        return 0;
    TeraScan scan(get_map_ref(), str, false);
    int remembered = 0;
    bool have = false;
    int pos = 0;
    for (Token t = scan.get_next_token(0); t != 0; t = scan.get_next_token(0)) {
        Large s = *state;
        if (autoData->is_sequence(s)) {
            Large n = s;
            if (autoData->seq_token(&n) != t)
                goto mismatch;
            *state = n;
        } else {
            AutoChain ch(autoData, s);
            if (ch.accepts() && imode != FULL) {
                remembered = static_cast<int>(ch.accept_value());
                have = true;
                *corr = pos;
                if (imode == FIRST)
                    return remembered;
            }
            const TeraAutoTrans* r = ch.trans(t);
            if (r == nullptr)
                goto mismatch;
            *state = r->nextState;
            *path = path_add(*path, autoData->get_index(r));
        }
        pos = scan.get_current_off();
    }
    if (autoData->is_sequence(*state))
        return remembered;
    {
        AutoChain ch(autoData, *state);
        if (ch.accepts()) {
            *corr = str != nullptr ? static_cast<int>(strlen(str)) : 0;
            return static_cast<int>(ch.accept_value());
        }
    }
    return remembered;
mismatch:
    if (!have)
        *corr = pos;
    return 0;
}

// ---------------------------------------------------------------- enumeration

int TeraAutoRecallBasic::complete(const char* str, int maxloc, char** array) const {
    if (str == nullptr || !walkable())
        return 0;
    Large state = 0;
    int path = 0;
    int corr = 0;
    if (get_info(str, FULL, &state, &path, &corr) == 0 || corr != static_cast<int>(strlen(str)))
        return 0;
    // The buffer holds UTF-8: up to four bytes for every token below the
    // reached state.
    size_t len = strlen(str);
    size_t size = len + static_cast<size_t>(get_text_buffer_size());
    char* buf = static_cast<char*>(malloc(size));
    if (buf == nullptr)
        throw std::bad_alloc();
    memcpy(buf, str, len + 1);
    TeraScan scan(get_map_ref(), str, false);
    int depth = scan.tok_len();
    int found = get_strings_impl(nullptr, state, buf, static_cast<VInt>(len), depth, get_longest_path(), maxloc,
                                 array, 0, 255);
    free(buf);
    return found;
}

int TeraAutoRecallBasic::get_strings(TeraResult* result, int state, char* current, VInt loc, VInt max_length,
                                     VInt num_strings, char** str, int entry, int quality) const {
    if (!walkable())
        return -1;
    if (state < 0)
        state = 0;
    return get_strings_impl(result, static_cast<Large>(state), current, loc, 0, max_length, num_strings, str,
                            entry, quality);
}

// `loc` counts bytes of the buffer, `depth` tokens of the walk; the limit
// `max_length` is in tokens, so multi-byte texts are not cut short. The walk
// keeps its own stack: an entry may be far longer than the call stack is deep.
int TeraAutoRecallBasic::get_strings_impl(TeraResult* result, Large state, char* current, VInt loc, VInt depth,
                                          VInt max_length, VInt num_strings, char** str, int entry,
                                          int quality) const {
    if (!autoData->is_state(state))
        return -1;
    if (num_strings < 1)
        return 0;
    const TeraMap* map = get_map_ref();
    // One level of the walk: a state with the next transition to follow.
    struct Level {
        Large state;
        VInt loc;
        VInt depth;
        int entry;
        Token next;
    };
    std::vector<Level> stack;
    int found = 0;
    // Enters a state reached with (loc, depth, entry): follows its sequence
    // positions, delivers it when it accepts, and stacks it when the walk goes
    // on below it. False for a broken state.
    auto enter = [&](Large s, VInt at_loc, VInt at_depth, int at_entry) -> bool {
        while (autoData->is_sequence(s)) {
            Token t = autoData->seq_token(&s);
            at_loc += map->token2utf(t, current + at_loc);
            at_depth++;
            if (at_depth > max_length)
                return true;
            if (!autoData->is_state(s))
                return false;
        }
        AutoChain ch(autoData, s);
        // The empty entry is never delivered, but what lies below it is.
        if (ch.accepts() && at_loc >= 1) {
            current[at_loc] = 0;
            if (result == nullptr) {
                if (str != nullptr) {
                    str[found] = strdup(current);
                    if (str[found] == nullptr)
                        throw std::bad_alloc();
                }
            } else {
                // The storage names the entry (a path index, or an end node).
                char* text = result->attach(current);
                Large id = autoData->get_internal_id(static_cast<Large>(at_entry), ch.accept_value(), text);
                result->add(quality, new TeraCand(static_cast<int>(id), nullptr, text));
            }
            found++;
        }
        if (at_depth < max_length && found < num_strings)
            stack.push_back(Level{s, at_loc, at_depth, at_entry, ch.first_token()});
        return true;
    };
    if (!enter(state, loc, depth, entry) && found == 0)
        return -1;
    while (!stack.empty() && found < num_strings) {
        Level& top = stack.back();
        if (top.next == 0) {
            stack.pop_back();
            continue;
        }
        const TeraAutoTrans* r = AutoChain(autoData, top.state).at(top.next);
        top.next = r->nextToken;
        const VInt next_loc = top.loc + map->token2utf(r->transToken, current + top.loc);
        // `top` may move when the stack grows.
        const Level here = top;
        enter(r->nextState, next_loc, here.depth + 1, path_add(here.entry, autoData->get_index(r)));
    }
    return found;
}

// ---------------------------------------------------------------- exact match

namespace {

// The exact walk with its candidate sink. It keeps its own stack, so neither
// a long entry under a '*' query nor a long query deepens the call stack;
// branches are stacked in reverse, so they are walked in the order of the
// transitions, stored '*' branches first.
//
// Query globs ('?', '*', '[...]') apply unless NO_GLOB; a stored '*' is a
// glob only with CHECK_WILD (an automaton built with wildcards). Without
// stored globs every configuration (query position, state, path index) lies
// on one path only and the walk is a plain tree walk. A stored '*' absorbs
// one query position or more, so different splits of the query can lead to
// one configuration: configurations behind a stored '*' are remembered and
// walked once, every entry is emitted once, and a walk that would remember
// more than kMaxGlobConfigs of them fails instead of exhausting memory.
class ExactWalk {
public:
    static constexpr size_t kMaxGlobConfigs = size_t(1) << 20;

    ExactWalk(const TeraAutoDataInterface* a, TeraResult* r, const Token* query, Token sep, int options)
        : autoData(a),
          result(r),
          queryStart(query),
          ignoreSep(sep),
          queryGlobs((options & TeraEval::NO_GLOB) == 0),
          storedGlobs((options & TeraAutoRecallBasic::CHECK_WILD) != 0) {}

    // 0, or -1 when the walk passed its bound (the candidates found so far
    // stay in the result).
    int run(Large state, int ind) {
        todo.push_back(Config{queryStart, state, ind, false});
        while (!todo.empty()) {
            Config c = todo.back();
            todo.pop_back();
            if (!walk(c))
                return -1;
        }
        return 0;
    }

private:
    // A query position, a state, the path index so far, and whether a stored
    // '*' lies behind (only such configurations can be reached twice).
    struct Config {
        const Token* q;
        Large s;
        int ind;
        bool afterStar;
    };
    struct Key {
        size_t q;
        Large s;
        int ind;
        bool operator==(const Key& o) const { return q == o.q && s == o.s && ind == o.ind; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            uint64_t h = (uint64_t)k.q * 0x9E3779B97F4A7C15ull;
            h ^= ((uint64_t)k.s << 32 | (uint32_t)k.ind) * 0xC2B2AE3D27D4EB4Full;
            return (size_t)(h ^ (h >> 29));
        }
    };

    // The query position after matching the stored token st at q, or null.
    const Token* match_stored(const Token* q, Token st) const {
        if (queryGlobs && *q == Q_ALT_START)
            return class_has(q, st) ? next_query_pos(q) : nullptr;
        if (*q == st || (queryGlobs && *q == Q_WILD))
            return q + 1;
        // A query '*' absorbs the stored token.
        if (queryGlobs && *q == Q_WILDSEQ)
            return q;
        return nullptr;
    }

    bool is_query_glob(Token t) const {
        return queryGlobs && (t == Q_ALT_START || t == Q_WILD || t == Q_WILDSEQ);
    }

    // Walks one configuration: plain positions in a loop, branches onto the
    // stack. False past the bound.
    bool walk(Config c) {
        const Token* q = c.q;
        Large s = c.s;
        int ind = c.ind;
        const bool after_star = c.afterStar;
        for (;;) {
            if (ignoreSep != 0)
                while (*q == ignoreSep)
                    q++;
            if (after_star) {
                if (!seen.insert(Key{static_cast<size_t>(q - queryStart), s, ind}).second)
                    return true;
                if (seen.size() > kMaxGlobConfigs)
                    return false;
            }
            if (autoData->is_sequence(s)) {
                if (*q == 0)
                    return true;
                Large n = s;
                Token st = autoData->seq_token(&n);
                const Token* next_q = match_stored(q, st);
                if (storedGlobs && st == Q_WILDSEQ) {
                    if (next_q != nullptr)
                        todo.push_back(Config{next_q, n, ind, after_star});
                    push_absorbed(q, n, ind);
                    return true;
                }
                if (next_q == nullptr)
                    return true;
                q = next_q;
                s = n;
                continue;
            }
            AutoChain ch(autoData, s);
            if (*q == 0) {
                if (ch.accepts())
                    emit(ind, ch.accept_value());
                return true;
            }
            const TeraAutoTrans* star = storedGlobs ? ch.trans(Q_WILDSEQ) : nullptr;
            if (is_query_glob(*q)) {
                push_query_glob(ch, q, ind, after_star);
            } else if (const TeraAutoTrans* r = ch.trans(*q)) {
                if (star == nullptr) {
                    q++;
                    ind = path_add(ind, autoData->get_index(r));
                    s = r->nextState;
                    continue;
                }
                todo.push_back(Config{q + 1, r->nextState, path_add(ind, autoData->get_index(r)), after_star});
            }
            if (star != nullptr)
                push_absorbed(q, star->nextState, path_add(ind, autoData->get_index(star)));
            return true;
        }
    }

    // '[...]', '?' or '*' of the query at a state that is no sequence
    // position.
    void push_query_glob(const AutoChain& ch, const Token* q, int ind, bool after_star) {
        const size_t first = todo.size();
        if (*q == Q_ALT_START) {
            const Token* after = next_query_pos(q);
            if (after[-1] != Q_ALT_STOP)
                return;
            for (const Token* p = q + 1; *p != Q_ALT_STOP; p++)
                if (const TeraAutoTrans* r = ch.trans(*p))
                    todo.push_back(Config{after, r->nextState, path_add(ind, autoData->get_index(r)), after_star});
        } else {
            // '?' takes one stored token; '*' any number, ending at accepting
            // states.
            if (*q == Q_WILDSEQ && ch.accepts())
                emit(ind, ch.accept_value());
            const Token* rest = *q == Q_WILD ? q + 1 : q;
            for (Token t = ch.first_token(); t != 0;) {
                const TeraAutoTrans* r = ch.at(t);
                todo.push_back(Config{rest, r->nextState, path_add(ind, autoData->get_index(r)), after_star});
                t = r->nextToken;
            }
        }
        std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first), todo.end());
    }

    // A stored '*' reached from query position q absorbs that position and
    // any number after it.
    void push_absorbed(const Token* q, Large next, int ind) {
        const size_t first = todo.size();
        for (const Token* p = next_query_pos(q);; p = next_query_pos(p)) {
            todo.push_back(Config{p, next, ind, true});
            if (*p == 0)
                break;
        }
        std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first), todo.end());
    }

    void emit(int ind, Large accept_value) {
        // Without stored globs an entry is reached once.
        if (storedGlobs && !emitted.insert(ind).second)
            return;
        char* text = autoData->get_entry(ind, result);
        Large id = autoData->get_internal_id(static_cast<Large>(ind), accept_value, text);
        result->add(255, new TeraCand(static_cast<int>(id), nullptr, text));
    }

    const TeraAutoDataInterface* autoData;
    TeraResult* result;
    const Token* queryStart;
    Token ignoreSep;
    bool queryGlobs;
    bool storedGlobs;
    std::vector<Config> todo;
    std::unordered_set<Key, KeyHash> seen;
    std::unordered_set<int> emitted;
};

}  // namespace

int TeraAutoRecallBasic::get_exact(TeraResult* result, const Token* tokenstr, int state, int ind, Token ignore_sep,
                                   int options) const {
    if (result == nullptr || tokenstr == nullptr || !walkable() || !autoData->is_state(state))
        return 0;
    return ExactWalk(autoData, result, tokenstr, ignore_sep, options).run(static_cast<Large>(state), ind);
}

// ---------------------------------------------------------------- intervals

namespace {

class IntervalWalk {
public:
    IntervalWalk(const TeraAutoRecallBasic* rb, TeraResult* r, char* b, int q)
        : recall(rb), autoData(rb->autoData), result(r), buf(b), quality(q) {}

    // Plain positions are followed in a loop; only a set of alternatives
    // branches, so a long query does not deepen the call stack.
    int walk(const Token* q, Large s, int low, int high, int num_cands, int pos) {
        const TeraMap* map = autoData->get_map_ref();
        while (*q != 0) {
            if (autoData->is_sequence(s)) {
                Large n = s;
                Token st = autoData->seq_token(&n);
                if (!query_matches(q, st))
                    return 0;
                if (buf != nullptr)
                    pos += map->token2utf(st, buf + pos);
                q = next_query_pos(q);
                s = n;
                continue;
            }
            AutoChain ch(autoData, s);
            if (*q == Q_ALT_START) {
                const Token* after = next_query_pos(q);
                int used = 0;
                for (const Token* p = q + 1; *p != 0 && *p != Q_ALT_STOP && used < num_cands; p++) {
                    used += step(ch, *p, after, low, high, num_cands - used, pos);
                    if (used >= num_cands)
                        return num_cands;
                }
                return used;
            }
            const TeraAutoTrans* r = ch.trans(*q);
            if (r == nullptr)
                return 0;
            narrow(ch, r, &low, &high, &pos);
            q++;
            s = r->nextState;
        }
        return finish(s, low, high, num_cands, pos);
    }

private:
    // The interval and text position after transition r of the chain.
    void narrow(const AutoChain& ch, const TeraAutoTrans* r, int* low, int* high, int* pos) {
        if (r->nextToken != 0)
            *high = path_add(*low, autoData->get_index(ch.at(r->nextToken)));
        *low = path_add(*low, autoData->get_index(r));
        if (buf != nullptr)
            *pos += autoData->get_map_ref()->token2utf(r->transToken, buf + *pos);
    }

    int step(const AutoChain& ch, Token t, const Token* rest, int low, int high, int num_cands, int pos) {
        const TeraAutoTrans* r = ch.trans(t);
        if (r == nullptr)
            return 0;
        narrow(ch, r, &low, &high, &pos);
        return walk(rest, r->nextState, low, high, num_cands, pos);
    }

    int finish(Large s, int low, int high, int num_cands, int pos) {
        if (buf != nullptr) {
            recall->get_strings(result, static_cast<int>(s), buf, pos, recall->get_longest_path(), num_cands,
                                nullptr, low, quality);
        } else if (result != nullptr) {
            // In 64 bits: a count near INT_MAX must not wrap the end around.
            const long end = std::min<long>((long)low + num_cands, high);
            for (long i = low; i < end; i++)
                result->add(quality, static_cast<Large>(i));
        }
        return num_cands < high - low ? num_cands : high - low;
    }

    const TeraAutoRecallBasic* recall;
    const TeraAutoDataInterface* autoData;
    TeraResult* result;
    char* buf;
    int quality;
};

}  // namespace

int TeraAutoRecallBasic::get_interval(TeraResult* result, const Token* tokenstr, int state, int low, int high,
                                      int num_cands, char* buf, int pos, int quality) const {
    if (tokenstr == nullptr || !walkable() || !autoData->is_state(state))
        return 0;
    return IntervalWalk(this, result, buf, quality).walk(tokenstr, static_cast<Large>(state), low, high, num_cands,
                                                         pos);
}

// ---------------------------------------------------------------- substrings

int TeraAutoRecallBasic::get_substrings(TeraResult* result, const Token* tokenstr, int state, int ind) const {
    Large s = static_cast<Large>(state);
    if (!walkable() || !autoData->is_state(s))
        return -1;
    const Token* q = tokenstr;
    if (autoData->is_sequence(s)) {
        if (*q == 0)
            return 0;
        Large n = s;
        Token st = autoData->seq_token(&n);
        if (st == Q_WILD || query_matches(q, st))
            get_substrings(result, next_query_pos(q), static_cast<int>(n), ind);
        return 0;
    }
    AutoChain ch(autoData, s);
    if (ch.accepts() && s != 0) {
        char* text = autoData->get_entry(ind, result);
        Large id = autoData->get_internal_id(static_cast<Large>(ind), ch.accept_value(), text);
        result->add(255, new TeraCand(static_cast<int>(id), nullptr, text));
    }
    if (*q == 0)
        return 0;
    const Token* after = next_query_pos(q);
    if (*q == Q_ALT_START) {
        for (const Token* p = q + 1; *p != 0 && *p != Q_ALT_STOP; p++)
            if (const TeraAutoTrans* r = ch.trans(*p))
                get_substrings(result, after, static_cast<int>(r->nextState), path_add(ind, autoData->get_index(r)));
    } else if (const TeraAutoTrans* r = ch.trans(*q)) {
        get_substrings(result, after, static_cast<int>(r->nextState), path_add(ind, autoData->get_index(r)));
    }
    if (ind == 0 && s == 0)
        get_substrings(result, after, 0, 0);
    return 0;
}

// ---------------------------------------------------------------- exact scan

int TeraAutoRecallBasic::exact_scan(TeraScanGraph* graph, const TeraSplitResult* split) const {
    if (graph == nullptr || split == nullptr || split->logLen < 0 || !walkable())
        return 0;
    time_analysis_message("EXACT_SCAN", 0, 0, 1, 1, 0);
    for (int n = 0; n + 1 < split->numNodes; n++)
        exact_sub_scan(graph, 0, 0, split, n, split->nodePos[n].tokOut);
    time_analysis_message("---END---", 0, 0, -1, 1, 0);
    return 0;
}

int TeraAutoRecallBasic::exact_sub_scan(TeraScanGraph* graph, int state, int ind, const TeraSplitResult* split,
                                        int start_node, int log_pos) const {
    Large s = static_cast<Large>(state);
    int p = log_pos;
    if (!walkable() || !autoData->is_state(s))
        return 0;
    if (autoData->is_sequence(s)) {
        if (p >= split->logLen)
            return 0;
        Large n = s;
        Token st = autoData->seq_token(&n);
        if (query_matches(split->tokPos[p], st))
            exact_sub_scan(graph, static_cast<int>(n), ind, split, start_node, p + 1);
        return 0;
    }
    AutoChain ch(autoData, s);
    if (ch.accepts() && s != 0 && p != split->nodePos[start_node].tokOut &&
        (split->tokMark[p] & TeraSplitter::WORD_END) != 0) {
        int node = split->nodeNum[p] >= 0 ? split->nodeNum[p] : split->get_node_num(p);
        if (node > start_node) {
            char* text = autoData->get_entry(ind, graph);
            Large id = autoData->get_internal_id(static_cast<Large>(ind), ch.accept_value(), text);
            const char* lit = split->get_lit_string(start_node, node, graph);
            const char* rep = text;
            if (graph->has_literal_matches())
                rep = strjoin(text, lit, '|', graph);
            int origin = graph->defaultOriginId;
            TeraScanGraph::Edge* edge = graph->get_edge(start_node, node, origin, 0, 0);
            if (edge == nullptr)
                edge = graph->create_edge(start_node, node, lit, origin, 0, 0);
            if (edge != nullptr)
                edge->add_cand(255, new TeraCand(static_cast<int>(id), nullptr, rep));
        }
    }
    if (p >= split->logLen)
        return 0;
    const Token* q = split->tokPos[p];
    if (*q == Q_ALT_START) {
        for (const Token* m = q + 1; *m != 0 && *m != Q_ALT_STOP; m++)
            if (const TeraAutoTrans* r = ch.trans(*m))
                exact_sub_scan(graph, static_cast<int>(r->nextState), path_add(ind, autoData->get_index(r)), split,
                               start_node, p + 1);
    } else if (const TeraAutoTrans* r = ch.trans(*q)) {
        exact_sub_scan(graph, static_cast<int>(r->nextState), path_add(ind, autoData->get_index(r)), split, start_node,
                       p + 1);
    }
    return 0;
}
