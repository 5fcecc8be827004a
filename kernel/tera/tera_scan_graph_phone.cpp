// Scan graphs: folding a phonetic scan graph into the literal one.
//
// Every literal candidate's quality is blended with the phonetic quality its
// entry reached; entries found only phonetically are compared with the
// literal query text of their span and added as new candidates.
#include <algorithm>
#include <climits>
#include <vector>

#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_word.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

namespace {

typedef TeraScanGraph::Edge Edge;

// The best phonetic hit of an entry, packed into one value of the entries
// map: start node in bits 36.., end node in bits 8..35, quality in bits
// 0..7. Node indexes up to 2^27 - 1 fit, so no graph the splitter allows
// (16-bit positions) comes near the limit. A present hit is always above 0
// (its end node is above its start node); consumed hits are -1.
constexpr int START_SHIFT = 36;
constexpr int END_SHIFT = 8;
constexpr long END_MASK = (1L << (START_SHIFT - END_SHIFT)) - 1;

long pack_hit(int start, int end, int qual) {
    return static_cast<long>(start) << START_SHIFT | static_cast<long>(end) << END_SHIFT | (qual & 255);
}
int hit_start(long v) {
    return static_cast<int>(v >> START_SHIFT);
}
int hit_end(long v) {
    return static_cast<int>((v >> END_SHIFT) & END_MASK);
}
int hit_qual(long v) {
    return static_cast<int>(v & 255);
}

// Key of the span between two nodes in the literal texts and prepared words.
VInt span_key(int start, int end) {
    return static_cast<VInt>(start) << 32 | static_cast<unsigned>(end);
}

// A's string joined with '|' and b, in memory of `at`.
const char* join_literal(const char* a, const char* b, ZodAttach* at) {
    return strjoin(TeraCand::shown(a), b != nullptr ? b : "", '|', at);
}

// A group list taken out of an edge result, deleted with its candidates
// unless handed on.
struct TakenGroups {
    int node;
    Edge* edge;
    TeraCandGroup* groups;
};

void delete_groups(TeraCandGroup* g) {
    while (g != nullptr) {
        TeraCandGroup* next = g->nextGroup;
        delete g;
        g = next;
    }
}

}  // namespace

// The re-evaluation of the entries that only the phonetic graph found.
class PhoneReevalScan {
public:
    TeraScanGraph* resGraph;
    const GetString* strFunc;
    AVLMap<const char*>* litStrings;
    AVLMap<TeraWord*> litWords{nullptr};
    const TeraMap* litMap;
    TeraEval::Eval* evalFunc;
    int myWeight;
    int minValue;
    int numReeval = 0;
    int numAdded = 0;

    PhoneReevalScan(TeraScanGraph* res_graph, const GetString* str_func, AVLMap<const char*>* lit_strings,
                    const TeraMap* map, TeraEval::Eval* eval_func, int weight, int min)
        : resGraph(res_graph), strFunc(str_func), litStrings(lit_strings), litMap(map), evalFunc(eval_func),
          myWeight(weight), minValue(min) {}
    ~PhoneReevalScan() {
        time_analysis_print(0, 0, "Reevaluated %d literal strings", numReeval);
        time_analysis_print(0, 0, "Added %d phonetic candidates", numAdded);
        del_words();
    }
    PhoneReevalScan(const PhoneReevalScan&) = delete;
    PhoneReevalScan& operator=(const PhoneReevalScan&) = delete;

    int exec(VInt key, long value);
    int del_words() {
        litWords.remove([](VInt, TeraWord* word) {
            delete word;
            return 0;
        });
        return 0;
    }

private:
    // The literal quality of `ref` against the query text of a span.
    int literal_quality(VInt span, const char* lit, const char* ref);
};

int PhoneReevalScan::literal_quality(VInt span, const char* lit, const char* ref) {
    if (lit == nullptr || *lit == 0)
        return 0;
    TeraWord*& word = litWords[span];
    if (word == nullptr)
        word = new TeraWord(lit, litMap, true);
    ++numReeval;
    return word->leven(ref, evalFunc, 0);
}

int PhoneReevalScan::exec(VInt key, long value) {
    if (value <= 0)
        return 0;
    int from = hit_start(value);
    int to = hit_end(value);
    int p = hit_qual(value);
    Edge* edge = resGraph->get_edge(from, to, TeraScanGraph::NO_ORIGIN, 0, 0);
    VInt span = span_key(from, to);
    const char* lit = (*litStrings)(span);
    // The candidate's strings live in the result that receives it.
    ZodAttach scratch;
    ZodAttach* at = edge != nullptr ? static_cast<ZodAttach*>(edge->hitResult) : &scratch;
    if (at == nullptr)
        at = &scratch;
    const char* ref = strFunc != nullptr && *strFunc ? (*strFunc)(static_cast<unsigned>(key), at) : nullptr;
    int quality = TeraEval::phone_eval(literal_quality(span, lit, ref), p, myWeight);
    if (quality < minValue)
        return 0;
    if (edge == nullptr) {
        edge = resGraph->create_edge(from, to, lit, TeraScanGraph::NO_ORIGIN, 0, 0);
        if (edge == nullptr)
            return 0;
        ref = edge->hitResult->attach(ref);
    } else if (edge->hitResult == nullptr) {
        return 0;
    }
    if (resGraph->has_literal_matches())
        ref = join_literal(ref, lit, edge->hitResult);
    if (edge->add_cand(quality, new TeraCand(static_cast<int>(key), nullptr, ref)) > 0)
        ++numAdded;
    return 0;
}

// ---------------------------------------------------------------- same node layout

namespace {

// Registers, for every literal entry the phonetic graph lists, its best hit,
// and the literal query text of every phonetic span.
void register_phonetic_hits(const TeraScanGraph* lit_graph, const TeraScanGraph* phone_graph,
                            AVLMap<long>* entries, AVLMap<const char*>* lit_strings, ZodAttach* texts) {
    int limit = std::min(lit_graph->numNodes, phone_graph->numNodes);
    for (int n = 0; n < limit; ++n) {
        for (const Edge* e = phone_graph->nodeArray[n].edgeList; e != nullptr; e = e->nextEdge) {
            int t = e->toTarget;
            // A span this graph does not have cannot take a candidate.
            if (e->hitResult == nullptr || t <= n || t >= lit_graph->numNodes)
                continue;
            const char*& text = (*lit_strings)[span_key(n, t)];
            if (text == nullptr)
                text = lit_graph->get_orig_query_part(n, t, texts);
            for (const TeraCandGroup* g = e->hitResult->get_first_group(); g != nullptr; g = g->nextGroup) {
                for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
                    for (TeraCand::Info it(c); it.infoArray != nullptr; it.next()) {
                        int entry = static_cast<int>(it.get());
                        if (entry < 0)
                            continue;
                        long& v = (*entries)[entry];
                        if (v == 0 || hit_qual(v) <= g->candValue)
                            v = pack_hit(n, t, g->candValue);
                    }
                }
            }
        }
    }
}

// One literal candidate of a taken group, re-made with its blended quality
// on its own edge or on the longer span its entry was found on.
void re_add(TeraScanGraph* graph, AVLMap<long>* entries, const TakenGroups& t, int o, const TeraCand* c,
            int weight) {
    int p = 0;
    int target = t.edge->toTarget;
    long v = (*entries)(c->entryNumber);
    if (v >= 1) {
        p = hit_qual(v);
        if (hit_start(v) == t.node && hit_end(v) >= target) {
            target = hit_end(v);
            (*entries)[c->entryNumber] = -1;
        }
    }
    Edge* dest = graph->get_edge(t.node, target, TeraScanGraph::NO_ORIGIN, 0, 0);
    if (dest == nullptr)
        dest = graph->create_edge(t.node, target, t.edge->get_query(), TeraScanGraph::NO_ORIGIN, 0, 0);
    if (dest == nullptr || dest->hitResult == nullptr)
        return;
    // The copy lives in the receiving result, which may outlive the graph.
    const char* s = dest->hitResult->attach(TeraCand::shown(c->repString));
    dest->add_cand(TeraEval::phone_eval(o, p, weight), new TeraCand(c->entryNumber, nullptr, s));
}

// Re-makes every literal candidate with its quality blended with the
// phonetic quality of its entry; a candidate whose entry was found
// phonetically over a longer span from the same node moves to that span and
// consumes the entry. Every result gives up its groups before any candidate
// moves, so that a candidate moved to a later edge is not blended twice.
void blend_literal_candidates(TeraScanGraph* graph, AVLMap<long>* entries, AVLMap<const char*>* lit_strings,
                              int weight) {
    std::vector<TakenGroups> taken;
    try {
        for (int n = 0; n < graph->numNodes; ++n) {
            for (Edge* e = graph->nodeArray[n].edgeList; e != nullptr; e = e->nextEdge) {
                if (e->hitResult == nullptr)
                    continue;
                (*lit_strings)[span_key(n, e->toTarget)] = e->get_query();
                taken.push_back({n, e, nullptr});
                taken.back().groups = e->hitResult->detach_group_list();
            }
        }
        for (TakenGroups& t : taken) {
            while (t.groups != nullptr) {
                TeraCandGroup* g = t.groups;
                for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
                    re_add(graph, entries, t, g->candValue, c, weight);
                t.groups = g->nextGroup;
                delete g;
            }
        }
    } catch (...) {
        for (TakenGroups& t : taken)
            delete_groups(t.groups);
        throw;
    }
}

}  // namespace

int TeraScanGraph::add_phonetic(const TeraScanGraph* phone_graph, const GetString& str_func, int literal_weight,
                                int min, TeraEval::Eval* eval_func, const TeraMap* map) {
    if (numNodes > MAX_PACKED_NODE)
        return ZOD_ERROR("numNodes <= MAX_PACKED_NODE", -1, -1);
    ZodAttach texts;
    AVLMap<long> entries(0);
    AVLMap<const char*> lit_strings(nullptr);
    if (phone_graph != nullptr)
        register_phonetic_hits(this, phone_graph, &entries, &lit_strings, &texts);
    literal_weight = std::clamp(literal_weight, 0, 100);
    blend_literal_candidates(this, &entries, &lit_strings, literal_weight);
    time_analysis_message("Adding pure phonetic candidates", 0, 0, 0, 1, 0);
    PhoneReevalScan scan(this, &str_func, &lit_strings, map, eval_func, literal_weight, min);
    entries.for_each([&scan](VInt key, long value) { return scan.exec(key, value); });
    return 0;
}

// ---------------------------------------------------------------- own node layout

namespace {

// Blends the literal candidates of one result with the phonetic qualities of
// `phone`; consumed entries are set to -1.
void adjust_candidates(TeraResult* result, AVLMap<int>* phone, int orig_weight) {
    time_analysis_message("Adjusting candidates", 0, 0, 0, 1, 0);
    TeraCandGroup* groups = result->detach_group_list();
    try {
        while (groups != nullptr) {
            TeraCandGroup* g = groups;
            int q = g->candValue;
            TeraCand* c = g->detach_cand_list();
            while (c != nullptr) {
                TeraCand* next = c->nextCand;
                c->nextCand = nullptr;
                int p = (*phone)(c->entryNumber);
                if (p >= 0)
                    (*phone)[c->entryNumber] = -1;
                result->add(TeraEval::phone_eval(q, p, orig_weight), c);
                c = next;
            }
            groups = g->nextGroup;
            delete g;
        }
    } catch (...) {
        delete_groups(groups);
        throw;
    }
}

// Adds an entry found only phonetically to `result` when it accepts the
// blended quality.
int phone_entries_action(VInt key, int value, const GetString& str_func, TeraResult* result, int orig_weight,
                         const TeraWord& ref_word, TeraEval::Eval* eval_func) {
    if (value <= 0)
        return 0;
    const char* s = str_func ? str_func(static_cast<unsigned>(key), result) : nullptr;
    int quality = TeraEval::phone_eval(ref_word.leven(s, eval_func, 0), value, orig_weight);
    if (!result->accept(quality))
        return 0;
    if (result->has_literal_matches())
        s = join_literal(s, result->get_string(), result);
    result->add(quality, new TeraCand(static_cast<int>(key), nullptr, s));
    return 0;
}

}  // namespace

int TeraScanGraph::Edge::merge_phonetic_edge(const Edge* phone_edge, int orig_weight, TeraEval::Eval* eval_func,
                                             const GetString& str_func, const TeraMap* map) {
    const TeraResult* phone_result = phone_edge != nullptr ? phone_edge->hitResult : nullptr;
    if (phone_result == nullptr)
        return ZOD_ERROR("phone_result = phone_edge->get_result()", -1, -1);
    if (hitResult == nullptr)
        return ZOD_ERROR("hitResult", -1, -1);
    AVLMap<int> entries(-1);
    for (const TeraCandGroup* g = phone_result->get_first_group(); g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            for (TeraCand::Info it(c); it.infoArray != nullptr; it.next())
                if (it.get() <= static_cast<Large>(INT_MAX))  // an entry number; not the invalid id
                    entries[it.get()] = g->candValue;
    adjust_candidates(hitResult, &entries, orig_weight);
    TeraWord ref_word(hitResult->get_string(), map, true);
    TeraResult* result = hitResult;
    int rc = entries.for_each([=, &str_func, &ref_word](VInt key, int value) -> int {
        return phone_entries_action(key, value, str_func, result, orig_weight, ref_word, eval_func);
    });
    if (rc < 0)
        return ZOD_ERROR("entries.for_each([=,this](VInt key, int value) -> int { return "
                         "phone_entries_action(key, value, str_func, hitResult, orig_weight, ref_word, eval_func); })",
                         rc, -1);
    return 0;
}

int TeraScanGraph::add_phonetics(const GetString& str_func, const TeraScanGraph* phone_graph, const int* orig_pos,
                                 int orig_weight, TeraEval::Model model, const TeraMap* map) {
    TeraEval::Eval* eval_func = TeraEval::get_model_func(model, 0);
    if (phone_graph == nullptr)
        return 0;
    if (orig_pos == nullptr)
        return ZOD_ERROR("orig_pos", -1, -1);
    auto node_at = [&](int pos) {
        for (int k = 0; k < numNodes; ++k)
            if (orig_pos[k] == pos)
                return k;
        return -1;
    };
    for (int i = 0; i < phone_graph->numNodes; ++i) {
        const Node& node = phone_graph->nodeArray[i];
        int from = node_at(node.charPos);
        if (from < 0)
            continue;
        for (const Edge* edge = node.edgeList; edge != nullptr; edge = edge->nextEdge) {
            if (edge->toTarget < 0 || edge->toTarget >= phone_graph->numNodes)
                continue;
            int to = node_at(phone_graph->nodeArray[edge->toTarget].charPos);
            if (to <= 0)
                continue;
            Edge* orig_edge = get_edge(from, to, NO_ORIGIN, 0, 0);
            if (orig_edge == nullptr && to > from)
                orig_edge = create_edge(from, to, get_literal_string(from, to), NO_ORIGIN, 0, 0);
            if (orig_edge == nullptr)
                return ZOD_ERROR("orig_edge = get_original_edge(this, start_node, end_node)", -1, -1);
            if (orig_edge->merge_phonetic_edge(edge, orig_weight, eval_func, str_func, map) < 0)
                return ZOD_ERROR("orig_edge->merge_phonetic_edge(edge, orig_weight, eval_func, str_func, map)", -1,
                                 -1);
        }
    }
    return 0;
}
