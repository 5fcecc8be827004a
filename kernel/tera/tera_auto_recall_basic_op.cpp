// TeraAutoOp: edit-state lists over one automaton and their candidates.
#include <climits>

#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_auto_recall_basic_impl.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

using namespace tera_auto_walk;

namespace {

// Forward-only insertion into one list; it starts over from the head only
// when a caller passes an element below the previous one (the '?' successor
// of a state comes before its plain successors, and class members need not
// be sorted). An element is present when its key and its state are equal:
// lists that hold the targets of an entry '*' may see two states under one
// key (a prefix and the same prefix followed by '*').
class ListCursor {
public:
    ListCursor(EditState** head, bool by_len, ZodContainer* con)
        : listHead(head), curPos(head), byLen(by_len), memCon(con) {}

    // The element with this key and state, inserted when missing.
    EditState* insert(int path_index, int state, int len) {
        if (prevElem != nullptr && same(prevElem, path_index, state, len))
            return prevElem;
        if (prevElem != nullptr && before(path_index, len, prevElem->pathIndex, prevElem->pathLen)) {
            curPos = listHead;
            prevElem = nullptr;
        }
        while (*curPos != nullptr && before((*curPos)->pathIndex, (*curPos)->pathLen, path_index, len)) {
            prevElem = *curPos;
            curPos = &prevElem->nextSame;
        }
        for (EditState* e = *curPos; e != nullptr && !before(path_index, len, e->pathIndex, e->pathLen);
             e = e->nextSame) {
            if (same(e, path_index, state, len))
                return e;
        }
        EditState* e = static_cast<EditState*>(memCon->get(sizeof(EditState)));
        if (e == nullptr)
            throw std::bad_alloc();
        e->nextSame = *curPos;
        e->pathIndex = path_index;
        e->autoState = state;
        e->pathLen = len;
        *curPos = e;
        prevElem = e;
        curPos = &e->nextSame;
        return e;
    }

private:
    // Whether key (i1, l1) sorts before key (i2, l2).
    bool before(int i1, int l1, int i2, int l2) const {
        if (byLen && l1 != l2)
            return l1 > l2;
        return i1 < i2;
    }
    bool same(const EditState* e, int path_index, int state, int len) const {
        return e->pathIndex == path_index && e->autoState == state && (!byLen || e->pathLen == len);
    }

    EditState** listHead;
    EditState** curPos;
    EditState* prevElem = nullptr;
    bool byLen;
    ZodContainer* memCon;
};

// Calls f(target state, hash index) for every successor of (state) under the
// query position `tstr`. `wild`: an automaton '?' matches any query token
// (its successor first, and, when `only_wild`, instead of the plain one).
template <class A, class F>
void follow(const A* a, Large state, const Token* tstr, bool wild, bool only_wild, F f) {
    Token first_tok = *tstr;
    if (a->is_sequence(state)) {
        Large next = state;
        Token t = a->seq_token(&next);
        bool hit = false;
        if (wild && t == Q_WILD)
            hit = true;
        else if (first_tok == Q_ALT_START) {
            for (const Token* p = tstr + 1; *p != 0 && *p != Q_ALT_STOP; p++)
                hit = hit || *p == t;
        } else {
            hit = first_tok == t;
        }
        if (hit)
            f(next, 0);
        return;
    }
    AutoChainOf<A> ch(a, state);
    // Most automata hold no '?': skip the probe, a likely cache miss.
    if (wild && a->may_have_wildcard()) {
        const TeraAutoTrans* w = ch.trans(Q_WILD);
        if (w != nullptr) {
            f(w->nextState, a->get_index(w));
            if (only_wild)
                return;
        }
    }
    if (first_tok == Q_ALT_START) {
        for (const Token* p = tstr + 1; *p != 0 && *p != Q_ALT_STOP; p++) {
            const TeraAutoTrans* r = ch.trans(*p);
            if (r != nullptr)
                f(r->nextState, a->get_index(r));
        }
    } else {
        const TeraAutoTrans* r = ch.trans(first_tok);
        if (r != nullptr)
            f(r->nextState, a->get_index(r));
    }
}

// Calls f(target, hash index) for every transition of the state (the one
// token of a sequence position), the accept transition left out.
template <class A, class F>
void use_all(const A* a, Large state, F f) {
    if (a->is_sequence(state)) {
        Large next = state;
        a->seq_token(&next);
        f(next, 0);
        return;
    }
    AutoChainOf<A> ch(a, state);
    for (Token t = ch.first_token(); t != 0;) {
        const TeraAutoTrans* r = ch.at(t);
        f(r->nextState, a->get_index(r));
        t = r->nextToken;
    }
}

// Runs f with the automaton as its concrete storage when that is the static
// array, so the walks' accessors inline instead of going through the table.
template <class F>
void with_storage(const TeraAutoDataInterface* a, F f) {
    if (const TeraAutoData* d = dynamic_cast<const TeraAutoData*>(a))
        f(d);
    else
        f(a);
}

// The target of the '*' transition of a state; false when it has none.
bool wild_target(const TeraAutoDataInterface* a, Large state, Large* target, int* hash) {
    if (a->is_sequence(state)) {
        Large next = state;
        if (a->seq_token(&next) != Q_WILDSEQ)
            return false;
        *target = next;
        *hash = 0;
        return true;
    }
    AutoChain ch(a, state);
    const TeraAutoTrans* r = ch.trans(Q_WILDSEQ);
    if (r == nullptr)
        return false;
    *target = r->nextState;
    *hash = a->get_index(r);
    return true;
}

}  // namespace

TeraAutoOp::TeraAutoOp(const TeraAutoDataInterface* automaton, ZodContainer* con)
    : memContainer(con), teraAuto(automaton), teraResult(nullptr), scanGraph(nullptr), queryString(nullptr),
      splitRes(nullptr), startNode(0) {}

TeraAutoOp::TeraAutoOp(const TeraAutoDataInterface* automaton, TeraResult* result, ZodContainer* con)
    : memContainer(con), teraAuto(automaton), teraResult(result), scanGraph(nullptr),
      queryString(result != nullptr ? result->queryString : nullptr), splitRes(nullptr), startNode(0) {}

TeraAutoOp::TeraAutoOp(const TeraAutoDataInterface* automaton, TeraResult* result, TeraScanGraph* graph,
                       ZodContainer* con, const TeraSplitResult* split, int start_node)
    : memContainer(con), teraAuto(automaton), teraResult(result), scanGraph(graph),
      queryString(graph != nullptr ? graph->origQuery : (result != nullptr ? result->queryString : nullptr)),
      splitRes(split), startNode(start_node) {}

int TeraAutoOp::get_min_value() const {
    if (teraResult != nullptr)
        return teraResult->minValue;
    return scanGraph != nullptr ? scanGraph->minValue : 0;
}

bool TeraAutoOp::accept(int value) {
    if (teraResult != nullptr)
        return teraResult->accept(value);
    return scanGraph == nullptr || value >= scanGraph->minValue;
}

TeraResult* TeraAutoOp::get_result(int end_pos) {
    if (scanGraph == nullptr)
        return teraResult;
    if (splitRes == nullptr)
        return nullptr;
    int pos = end_pos + splitRes->nodePos[startNode].tokOut;
    if (pos < 0 || pos > splitRes->logLen)
        return nullptr;
    int end_node = splitRes->get_node_num(pos);
    if (end_node < 0)
        return nullptr;
    int origin = scanGraph->defaultOriginId;
    TeraScanGraph::Edge* edge = scanGraph->get_edge(startNode, end_node, origin, 0, 0);
    if (edge == nullptr) {
        const char* lit = splitRes->get_lit_string(startNode, end_node, scanGraph);
        edge = scanGraph->create_edge(startNode, end_node, lit, origin, 0, 0);
        if (edge == nullptr)
            return nullptr;
    }
    return edge->get_result();
}

EditState* TeraAutoOp::new_state(int path_index, int state, int len, EditState* next) {
    EditState* e = static_cast<EditState*>(memContainer->get(sizeof(EditState)));
    if (e == nullptr)
        throw std::bad_alloc();
    e->nextSame = next;
    e->pathIndex = path_index;
    e->autoState = state;
    e->pathLen = len;
    return e;
}

// ---------------------------------------------------------------- update family

EditState** TeraAutoOp::enter_jump(int path_index, int state, EditState** to) {
    while (*to != nullptr && (*to)->pathIndex < path_index)
        to = &(*to)->nextSame;
    if (*to == nullptr || (*to)->pathIndex != path_index)
        *to = new_state(path_index, state, 0, *to);
    return &(*to)->nextSame;
}

int TeraAutoOp::update_match(const EditState* from, EditState** to, const Token* tstr) {
    ListCursor cur(to, false, memContainer);
    with_storage(teraAuto, [&](auto* au) {
        for (const EditState* s = from; s != nullptr; s = s->nextSame) {
            follow(au, s->autoState, tstr, true, false, [&](Large next, int hash) {
                cur.insert(path_add(s->pathIndex, hash), static_cast<int>(next), s->pathLen + 1);
            });
        }
    });
    return 0;
}

int TeraAutoOp::update_use(const EditState* from, EditState** to) {
    ListCursor cur(to, false, memContainer);
    with_storage(teraAuto, [&](auto* au) {
        for (const EditState* s = from; s != nullptr; s = s->nextSame) {
            use_all(au, s->autoState, [&](Large next, int hash) {
                cur.insert(path_add(s->pathIndex, hash), static_cast<int>(next), s->pathLen + 1);
            });
        }
    });
    return 0;
}

int TeraAutoOp::update_double(const EditState* from, EditState** to, const Token* tstr1, const Token* tstr2) {
    ListCursor cur(to, false, memContainer);
    for (const EditState* s = from; s != nullptr; s = s->nextSame) {
        follow(teraAuto, s->autoState, tstr1, false, false, [&](Large mid, int hash1) {
            follow(teraAuto, mid, tstr2, false, false, [&](Large next, int hash2) {
                cur.insert(path_add(path_add(s->pathIndex, hash1), hash2), static_cast<int>(next), s->pathLen + 2);
            });
        });
    }
    return 0;
}

int TeraAutoOp::update_single(int path_index, int state, EditState** to, const Token* tstr) {
    ListCursor cur(to, false, memContainer);
    follow(teraAuto, state, tstr, false, false, [&](Large next, int hash) {
        cur.insert(path_add(path_index, hash), static_cast<int>(next), 0);
    });
    return 0;
}

int TeraAutoOp::update_delete(const EditState* from, EditState** to) {
    ListCursor cur(to, false, memContainer);
    for (const EditState* s = from; s != nullptr; s = s->nextSame)
        cur.insert(s->pathIndex, s->autoState, s->pathLen);
    return 0;
}

int TeraAutoOp::update_wild(const EditState* from, EditState** to) {
    ListCursor cur(to, false, memContainer);
    for (const EditState* s = from; s != nullptr; s = s->nextSame) {
        Large target;
        int hash;
        if (wild_target(teraAuto, s->autoState, &target, &hash))
            cur.insert(path_add(s->pathIndex, hash), static_cast<int>(target), s->pathLen);
    }
    return 0;
}

int TeraAutoOp::update_clean(const EditState* from, EditState** to) {
    EditState** pos = to;
    while (from != nullptr && *pos != nullptr) {
        if ((*pos)->pathIndex < from->pathIndex) {
            pos = &(*pos)->nextSame;
        } else if ((*pos)->pathIndex > from->pathIndex) {
            from = from->nextSame;
        } else {
            *pos = (*pos)->nextSame;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- length family

EditState* TeraAutoOp::length_jump(int path_index, int state, int len, EditState** to) {
    ListCursor cur(to, true, memContainer);
    return cur.insert(path_index, state, len);
}

int TeraAutoOp::length_use(const EditState* from, EditState** to) {
    ListCursor cur(to, true, memContainer);
    int count = 0;
    with_storage(teraAuto, [&](auto* au) {
        for (const EditState* s = from; s != nullptr; s = s->nextSame) {
            use_all(au, s->autoState, [&](Large next, int hash) {
                cur.insert(path_add(s->pathIndex, hash), static_cast<int>(next), s->pathLen + 1);
                count++;
            });
        }
    });
    return count;
}

int TeraAutoOp::length_double(const EditState* from, EditState** to, const Token* tstr1, const Token* tstr2) {
    ListCursor cur(to, true, memContainer);
    int count = 0;
    for (const EditState* s = from; s != nullptr; s = s->nextSame) {
        follow(teraAuto, s->autoState, tstr1, false, false, [&](Large mid, int hash1) {
            follow(teraAuto, mid, tstr2, false, false, [&](Large next, int hash2) {
                cur.insert(path_add(path_add(s->pathIndex, hash1), hash2), static_cast<int>(next), s->pathLen + 2);
                count++;
            });
        });
    }
    return count;
}

int TeraAutoOp::length_match(const EditState* from, EditState** to, const Token* tstr) {
    ListCursor cur(to, true, memContainer);
    int count = 0;
    with_storage(teraAuto, [&](auto* au) {
        for (const EditState* s = from; s != nullptr; s = s->nextSame) {
            follow(au, s->autoState, tstr, false, false, [&](Large next, int hash) {
                cur.insert(path_add(s->pathIndex, hash), static_cast<int>(next), s->pathLen + 1);
                count++;
            });
        }
    });
    return count;
}

int TeraAutoOp::length_match_wild_card(const EditState* from, EditState** to, const Token* tstr) {
    ListCursor cur(to, true, memContainer);
    int count = 0;
    for (const EditState* s = from; s != nullptr; s = s->nextSame) {
        follow(teraAuto, s->autoState, tstr, true, true, [&](Large next, int hash) {
            cur.insert(path_add(s->pathIndex, hash), static_cast<int>(next), s->pathLen + 1);
            count++;
        });
    }
    return count;
}

int TeraAutoOp::length_single(int path_index, int state, int len, EditState** to, const Token* tstr) {
    ListCursor cur(to, true, memContainer);
    int count = 0;
    follow(teraAuto, state, tstr, false, false, [&](Large next, int hash) {
        cur.insert(path_add(path_index, hash), static_cast<int>(next), len + 1);
        count++;
    });
    return count;
}

int TeraAutoOp::length_wild(const EditState* from, EditState** to) {
    ListCursor cur(to, true, memContainer);
    int count = 0;
    for (const EditState* s = from; s != nullptr; s = s->nextSame) {
        Large target;
        int hash;
        if (wild_target(teraAuto, s->autoState, &target, &hash)) {
            cur.insert(path_add(s->pathIndex, hash), static_cast<int>(target), s->pathLen);
            count++;
        }
    }
    return count;
}

int TeraAutoOp::length_delete(const EditState* from, EditState** to) {
    ListCursor cur(to, true, memContainer);
    int count = 0;
    for (const EditState* s = from; s != nullptr; s = s->nextSame) {
        cur.insert(s->pathIndex, s->autoState, s->pathLen);
        count++;
    }
    return count;
}

namespace {
// Length order: -1 when a sorts before b, 1 after, 0 equal.
int length_cmp(const EditState* a, const EditState* b) {
    if (a->pathLen != b->pathLen)
        return a->pathLen > b->pathLen ? -1 : 1;
    if (a->pathIndex != b->pathIndex)
        return a->pathIndex < b->pathIndex ? -1 : 1;
    return 0;
}
}  // namespace

int TeraAutoOp::length_clean(const EditState* clean, EditState** to) {
    EditState** pos = to;
    while (clean != nullptr && *pos != nullptr) {
        int c = length_cmp(*pos, clean);
        if (c < 0) {
            pos = &(*pos)->nextSame;
        } else if (c > 0) {
            clean = clean->nextSame;
        } else {
            *pos = (*pos)->nextSame;
        }
    }
    return 0;
}

int TeraAutoOp::length_clean_con(EditState** clean, EditState** to) {
    if (clean == nullptr || to == nullptr)
        return -1;
    // One merge pass: elements of `to` found in `clean` leave `to`; the rest
    // are copied into `clean` at their place.
    EditState** cpos = clean;
    EditState** tpos = to;
    int added = 0;
    while (*tpos != nullptr) {
        while (*cpos != nullptr && length_cmp(*cpos, *tpos) < 0)
            cpos = &(*cpos)->nextSame;
        if (*cpos != nullptr && length_cmp(*cpos, *tpos) == 0) {
            *tpos = (*tpos)->nextSame;
            continue;
        }
        const EditState* t = *tpos;
        *cpos = new_state(t->pathIndex, t->autoState, t->pathLen, *cpos);
        cpos = &(*cpos)->nextSame;
        added++;
        tpos = &(*tpos)->nextSame;
    }
    return added;
}

// ---------------------------------------------------------------- candidates

int TeraAutoOp::add_entry(TeraResult* result, const EditState* elem, int val, bool join_query, bool dedup) {
    const TeraAutoTrans* acc = teraAuto->get_base(static_cast<Large>(elem->autoState));
    char* text = teraAuto->get_entry(elem->pathIndex, result);
    Large id = teraAuto->get_internal_id(static_cast<Large>(elem->pathIndex), acc->nextState, text);
    const char* rep = text;
    if (join_query && (result->stateFlags & TeraResult::ADD_LITERAL_MATCH) && queryString != nullptr)
        rep = strjoin(text, queryString, '|', result);
    if (dedup && result->get_cand(rep, val) != nullptr)
        return 0;
    TeraCand* cand = new TeraCand(static_cast<int>(id), nullptr, rep);
    return result->add(val, cand);
}

int TeraAutoOp::add_candidate(const EditState* elist, int val, int end_pos) {
    int added = 0;
    int checks = 0;
    TeraResult* result = nullptr;
    for (const EditState* e = elist; e != nullptr; e = e->nextSame) {
        Large s = static_cast<Large>(e->autoState);
        if (s == 0 || teraAuto->is_sequence(s))
            continue;
        checks++;
        if (!accepts(teraAuto, s))
            continue;
        if (val < get_min_value()) {
            time_analysis_print(0, 0, "Added %i candidates after %i iterations", added, checks);
            time_analysis_print(0, 0, "Minimum not reached by value %i", val);
            return 1;
        }
        if (result == nullptr) {
            result = get_result(end_pos);
            if (result == nullptr || !result->accept(val)) {
                time_analysis_print(0, 0, "Added %i candidates after %i iterations", added, checks);
                time_analysis_print(0, 0, "Result won't accept value %i", val);
                return 1;
            }
        }
        added += add_entry(result, e, val, true, false);
    }
    time_analysis_print(0, 0, "Added %i candidates after %i iterations", added, checks);
    return 0;
}

void TeraAutoOp::length_candidate(const EditState* elist, TeraEval::Eval* func, int query_len, int errors,
                                  int deduplicate, OverlapMode overlap_mode, int to_pos) {
    TeraResult* result = nullptr;
    bool fetched = false;
    int last_len = INT_MIN;
    int quality = 0;
    for (const EditState* e = elist; e != nullptr; e = e->nextSame) {
        Large s = static_cast<Large>(e->autoState);
        if (e->pathLen == 0 || teraAuto->is_sequence(s) || !accepts(teraAuto, s))
            continue;
        if (e->pathLen != last_len) {
            int matched;
            if (overlap_mode == ENTRY)
                matched = e->pathLen - errors;
            else if (overlap_mode == LEVEN)
                matched = (e->pathLen > query_len ? e->pathLen : query_len) - errors;
            else
                matched = query_len - errors;
            quality = func(query_len, matched, e->pathLen);
            last_len = e->pathLen;
        }
        if (quality < get_min_value())
            continue;
        if (!fetched) {
            result = get_result(to_pos);
            fetched = true;
        }
        if (result == nullptr || !result->accept(quality))
            continue;
        add_entry(result, e, quality, true, deduplicate != 0);
    }
}
