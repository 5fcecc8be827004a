#include "kernel/tera/tera_synonym.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

int clamp_quality(VInt q) {
    return static_cast<int>(std::clamp<VInt>(q, 0, 255));
}

// "alias|source" in `at`; the alias string is fetched into `scratch`.
const char* alias_string(Large alias, const TeraCand* source, const GetString& get_string, ZodAttach* scratch,
                         ZodAttach* at) {
    const char* alias_text = get_string(alias, scratch);
    return strjoin(TeraCand::shown(alias_text), TeraCand::shown(source->repString), '|', at);
}

// ---------------------------------------------------------------- word results

// The cap of an entry: qualities below `threshold` are capped by
// `lowerLimit`, the others by `upperLimit`.
struct Limit {
    Tiny lowerLimit;
    Tiny threshold;
    Tiny upperLimit;

    int cap(int q) const { return std::min(q, q < threshold ? static_cast<int>(lowerLimit) : upperLimit); }
};

constexpr Limit kNoLimit = {255, 255, 255};

class LimitMap : public AVLMap<Limit> {
public:
    LimitMap() : AVLMap<Limit>(kNoLimit) {}
    ~LimitMap() override { remove(); }
};

// Entry -> best quality given so far (0 without record).
class QualMap : public AVLMap<int> {
public:
    QualMap() : AVLMap<int>(0) {}
    ~QualMap() override { remove(); }
};

void apply_anti_alias(LimitMap* limits, Large target, int q, int penalty) {
    int n = TeraAlias::anti_alias_limit(q, penalty);
    Limit& rec = (*limits)[target];
    if (n >= rec.lowerLimit)
        return;
    if (q < rec.threshold) {
        rec.threshold = static_cast<Tiny>(q);
        rec.upperLimit = rec.lowerLimit;
    }
    rec.lowerLimit = static_cast<Tiny>(n);
}

// Expands one candidate of group value v; the candidate ends in the result
// or deleted.
void expand_cand(TeraResult* result, TeraCand* c, int v, const GetAlias& get_alias, const GetString& get_string,
                 int global_penalty, LimitMap* limits, QualMap* quals, ZodAttach* scratch) {
    VInt e = c->single_entry();
    if (e < 0) {
        result->add(v, c);
        return;
    }
    int q = (*limits)(e).cap(v);
    for (const TeraAlias& alias : get_alias(static_cast<unsigned>(e))) {
        if (alias.penalty < 0) {
            apply_anti_alias(limits, alias.ID, q, alias.penalty);
            continue;
        }
        int a = clamp_quality(static_cast<VInt>(q) - alias.penalty - global_penalty);
        // The target's own cap: an anti-alias must hold however the target
        // is reached.
        a = (*limits)(alias.ID).cap(a);
        if (a <= (*quals)(alias.ID))
            continue;
        (*quals)[alias.ID] = a;
        const char* s = alias_string(alias.ID, c, get_string, scratch, result);
        if (result->add(a, TeraCand::for_entry(alias.ID, s)) > 0)
            result->set_aliases();
    }
    if (q > (*quals)(e)) {
        (*quals)[e] = q;
        result->add(q, c);
    } else {
        delete c;
    }
}

// Keeps, per entry, the candidate at the entry's recorded best quality.
void keep_best(TeraResult* result, QualMap* quals) {
    TeraCandGroup* groups = result->detach_group_list();
    while (groups != nullptr) {
        TeraCandGroup* g = groups;
        groups = g->nextGroup;
        int v = g->candValue;
        TeraCand* list = g->detach_cand_list();
        while (list != nullptr) {
            TeraCand* c = list;
            list = c->nextCand;
            c->nextCand = nullptr;
            VInt e = c->single_entry();
            if (e < 0 || v == (*quals)(e))
                result->add(v, c);
            else
                delete c;
        }
        delete g;
    }
}

// ---------------------------------------------------------------- scan graphs

// One piece of an entry's cap over the node span [from, to): qualities
// below `value` are capped by `limit`.
struct EntryLimit {
    EntryLimit* next;
    int from;
    int to;
    int limit;
    int value;
};

// Entry -> its pieces, sorted by `from` and free of overlaps.
class EntryLimitMap {
public:
    EntryLimitMap() : pieces(nullptr) {}
    ~EntryLimitMap() {
        pieces.remove([](VInt, EntryLimit* p) {
            while (p != nullptr) {
                EntryLimit* next = p->next;
                delete p;
                p = next;
            }
            return 0;
        });
    }
    EntryLimitMap(const EntryLimitMap&) = delete;
    EntryLimitMap& operator=(const EntryLimitMap&) = delete;

    // `value` capped by the first piece overlapping [from, to), when value
    // lies below that piece's threshold.
    int limit(VInt entry, int from, int to, int value) {
        for (const EntryLimit* p = pieces(entry); p != nullptr; p = p->next) {
            if (p->from < to && from < p->to)
                return value < p->value ? std::min(value, p->limit) : value;
        }
        return value;
    }

    void create_limit(VInt entry, int lim, int from, int to, int value) {
        if (from >= to)
            return;
        EntryLimit** pp = &pieces[entry];
        while (*pp != nullptr) {
            EntryLimit* p = *pp;
            if (to <= p->from) {
                *pp = new EntryLimit{p, from, to, lim, value};
                return;
            }
            if (p->to <= from) {
                pp = &p->next;
                continue;
            }
            if (p->from > from) {
                EntryLimit* front = new EntryLimit{p, from, p->from, lim, value};
                *pp = front;
                pp = &front->next;
                from = p->from;
                continue;
            }
            if (p->from < from) {
                // The front keeps the piece's cap; the walk goes on with the rest.
                EntryLimit* rest = new EntryLimit{p->next, from, p->to, p->limit, p->value};
                p->to = from;
                p->next = rest;
                pp = &p->next;
                continue;
            }
            int smaller = std::min(lim, p->limit);
            if (p->to > to) {
                p->from = to;
                *pp = new EntryLimit{p, from, to, smaller, value};
                return;
            }
            p->limit = smaller;
            if (p->to == to)
                return;
            from = p->to;
            pp = &p->next;
        }
        *pp = new EntryLimit{nullptr, from, to, lim, value};
    }

private:
    AVLMap<EntryLimit*> pieces;
};

// The group of one edge result due next.
struct GraphAliasGroup {
    int node;
    TeraScanGraph::Edge* edge;
    TeraResult* result;
    TeraCandGroup* group;

    int span() const { return edge->toTarget - node; }
    // Higher group value first, then the longer span.
    static int cmp(GraphAliasGroup* g1, GraphAliasGroup* g2) {
        if (g1->group->candValue != g2->group->candValue)
            return g2->group->candValue - g1->group->candValue;
        return g2->span() - g1->span();
    }
};

using GraphGroupHeap = DynHeap<GraphAliasGroup*>;

void expand_graph_group(GraphAliasGroup* g, const GetAlias& get_alias, const GetString& get_string,
                        int global_penalty, EntryLimitMap* limits, ZodAttach* scratch) {
    int from = g->node;
    int to = g->edge->toTarget;
    int v = g->group->candValue;
    TeraCand* list = g->group->detach_cand_list();
    while (list != nullptr) {
        TeraCand* c = list;
        list = c->nextCand;
        c->nextCand = nullptr;
        VInt e = c->single_entry();
        if (e < 0) {
            g->result->add(v, c);
            continue;
        }
        int q = limits->limit(e, from, to, v);
        if (q < 1) {
            delete c;
            continue;
        }
        // The source may be refused and deleted by the add; its string
        // lives in its owner, not in the candidate.
        const char* source_rep = c->repString;
        g->result->add(q, c);
        for (const TeraAlias& alias : get_alias(static_cast<unsigned>(e))) {
            if (alias.penalty < 0) {
                // The threshold is the group value, not q.
                limits->create_limit(alias.ID, TeraAlias::anti_alias_limit(q, alias.penalty), from, to, v);
                continue;
            }
            // Wide, so that no penalty read from a map can overflow; below 1
            // nothing is added, above 255 the result takes 255 anyway.
            VInt wide = static_cast<VInt>(q) - alias.penalty - global_penalty;
            int a = limits->limit(alias.ID, from, to, clamp_quality(wide));
            if (a < 1)
                continue;
            const char* alias_text = get_string(alias.ID, scratch);
            const char* s =
                strjoin(TeraCand::shown(alias_text), TeraCand::shown(source_rep), '|', g->result);
            if (g->result->add(a, TeraCand::for_entry(alias.ID, s)) > 0)
                g->result->set_aliases();
        }
    }
}

// Pushes every edge result's group list, detached best first.
void push_edge_groups(TeraScanGraph* graph, GraphGroupHeap* heap) {
    for (int n = 0; n < graph->numNodes; ++n) {
        for (TeraScanGraph::Edge* edge = graph->nodeArray[n].edgeList; edge != nullptr; edge = edge->nextEdge) {
            TeraResult* r = edge->hitResult;
            if (r == nullptr)
                continue;
            r->high_first();
            TeraCandGroup* list = r->detach_group_list();
            r->low_first();
            if (list != nullptr)
                heap->push(new GraphAliasGroup{n, edge, r, list});
        }
    }
}

// In each edge result, every candidate of an entry at the entry's best value.
void keep_best_per_edge(TeraScanGraph* graph) {
    for (int n = 0; n < graph->numNodes; ++n) {
        for (TeraScanGraph::Edge* edge = graph->nodeArray[n].edgeList; edge != nullptr; edge = edge->nextEdge) {
            TeraResult* r = edge->hitResult;
            if (r == nullptr)
                continue;
            QualMap best;
            r->high_first();
            for (const TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup) {
                for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
                    VInt e = c->single_entry();
                    if (e >= 0 && g->candValue > best(e))
                        best[e] = g->candValue;
                }
            }
            r->low_first();
            TeraCandGroup* groups = r->detach_group_list();
            while (groups != nullptr) {
                TeraCandGroup* g = groups;
                groups = g->nextGroup;
                int v = g->candValue;
                TeraCand* list = g->detach_cand_list();
                while (list != nullptr) {
                    TeraCand* c = list;
                    list = c->nextCand;
                    c->nextCand = nullptr;
                    VInt e = c->single_entry();
                    if (e < 0 || v >= best(e))
                        r->add(v, c);
                    else
                        delete c;
                }
                delete g;
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- aliases and lists

int TeraAlias::anti_alias_limit(int quality, int penalty) {
    return clamp_quality(510 - (static_cast<VInt>(quality) - penalty));
}

const TeraAlias* TeraAliasList::merge(const TeraAliasList& first, const TeraAliasList& second, ZodAttach* at) {
    if (!first)
        return second.aliasList;
    if (!second)
        return first.aliasList;
    size_t n1 = static_cast<size_t>(first.size());
    size_t n2 = static_cast<size_t>(second.size());
    TeraAlias* joined = static_cast<TeraAlias*>(at->alloc((n1 + n2) * sizeof(TeraAlias)));
    std::memcpy(joined, first.aliasList, n1 * sizeof(TeraAlias));
    std::memcpy(joined + n1, second.aliasList, n2 * sizeof(TeraAlias));
    return joined;
}

TeraAliasList::TeraAliasList(const TeraAliasList& first, const TeraAliasList& second, ZodAttach* at)
    : aliasList(merge(first, second, at)), numAliases(first.size() + second.size()) {}

// ---------------------------------------------------------------- static map

TeraAliasList TeraAliasMap::get_aliases(Large entry) const {
    IdList words = get(entry);
    if (words.values == nullptr || words.length < 2)
        return {};
    return {reinterpret_cast<const TeraAlias*>(words.values), static_cast<int>(words.length / 2)};
}

int TeraAliasMap::get_num_aliases(Large entry) const {
    return static_cast<int>(get(entry).length / 2);
}

GetAlias TeraAliasMap::get_alias_hook() const {
    return [this](unsigned int entry) { return get_aliases(entry); };
}

int TeraAliasMap::add_aliases(TeraResult* result, const GetAlias& get_alias, const GetString& get_string,
                              int global_penalty) {
    TimerScope mark("RESULT_ADD_ALIAS", 1);
    ZodAttach scratch;
    LimitMap limits;
    QualMap quals;
    result->high_first();
    TeraCandGroup* groups = result->detach_group_list();
    result->low_first();
    while (groups != nullptr) {
        TeraCandGroup* g = groups;
        groups = g->nextGroup;
        int v = g->candValue;
        TeraCand* list = g->detach_cand_list();
        while (list != nullptr) {
            TeraCand* c = list;
            list = c->nextCand;
            c->nextCand = nullptr;
            expand_cand(result, c, v, get_alias, get_string, global_penalty, &limits, &quals, &scratch);
        }
        delete g;
    }
    keep_best(result, &quals);
    return 0;
}

int TeraAliasMap::add_aliases(TeraScanGraph* graph, const GetAlias& get_alias, const GetString& get_string,
                              int global_penalty) {
    TimerScope mark("GRAPH_ADD_ALIAS", 1);
    ZodAttach scratch;
    EntryLimitMap limits;
    GraphGroupHeap heap(GraphAliasGroup::cmp, 4);
    push_edge_groups(graph, &heap);
    while (!heap.empty()) {
        GraphAliasGroup* g = heap.get_min();
        expand_graph_group(g, get_alias, get_string, global_penalty, &limits, &scratch);
        TeraCandGroup* next = g->group->nextGroup;
        delete g->group;
        g->group = next;
        if (next == nullptr) {
            heap.del_min();
            delete g;
        } else {
            heap.demote_min();
        }
    }
    keep_best_per_edge(graph);
    return 0;
}

// ---------------------------------------------------------------- instant map

namespace {

int instant_verbose() {
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    return verbose;
}

}  // namespace

TeraInstantAliasMap::TeraInstantAliasMap(ZodFileMapMem* mem, Large key_offset) : aliasInfo(mem, key_offset) {}

TeraInstantAliasMap::~TeraInstantAliasMap() = default;

int TeraInstantAliasMap::add_alias(Large from, Large to, int penalty) {
    if (instant_verbose())
        ZodReporter::use_default()->printf("[IU_VERBOSE] TeraInstantAliasMap::add_alias %i --- %i ----> %i",
                                           static_cast<int>(from), penalty, static_cast<int>(to));
    if (aliasInfo.append(from, to) < 0 || aliasInfo.append(from, static_cast<Large>(penalty)) < 0)
        return -1;
    return 1;
}

TeraAliasList TeraInstantAliasMap::get_aliases(Large entry, ZodAttach* at) const {
    const Large* values = nullptr;
    Large n = aliasInfo.get_forward(entry, &values, at);
    int count = (n == FM_NONE || values == nullptr) ? 0 : static_cast<int>(n / 2);
    if (instant_verbose())
        ZodReporter::use_default()->printf("[IU_VERBOSE] TeraInstantAliasMap::get entry=%i returned a list of %i aliases",
                                           static_cast<int>(entry), count);
    if (count == 0)
        return {};
    return {reinterpret_cast<const TeraAlias*>(values), count};
}

int TeraInstantAliasMap::snapshot_len() const { return aliasInfo.snapshot_len(); }

int TeraInstantAliasMap::create_snapshot(SnapshotIter* iter) const { return aliasInfo.create_snapshot(iter); }

int TeraInstantAliasMap::activate_snapshot(SnapshotIter* iter) { return aliasInfo.activate_snapshot(iter); }

int TeraInstantAliasMap::release_snapshot() { return aliasInfo.release_snapshot(); }

int TeraInstantAliasMap::clean_snapshot(SnapshotIter* iter) { return aliasInfo.clean_snapshot(iter); }

// ---------------------------------------------------------------- reader

AliasMapReader::AliasMapReader(const TeraAliasMap* map, GetString get_string)
    : getString(std::move(get_string)),
      internalMap(map),
      maxEntry(map->keyArray != nullptr ? map->arraySize : map->numKeys) {}

AliasMapReader::~AliasMapReader() = default;

int AliasMapReader::read_entry(const char** to, const char** from, int* penalty, VInt* line_num) {
    while (aliasArrPos >= aliasList.size()) {
        if (currentEntry >= maxEntry) {
            *to = nullptr;
            *from = nullptr;
            if (penalty != nullptr)
                *penalty = 0;
            if (line_num != nullptr)
                *line_num = lineNum;
            return 0;
        }
        currentKey = internalMap->get_key(currentEntry);
        ++currentEntry;
        aliasList = internalMap->get_aliases(currentKey);
        aliasArrPos = 0;
    }
    const TeraAlias& alias = aliasList.aliasList[aliasArrPos];
    *from = getString(currentKey, &memAt);
    *to = getString(alias.ID, &memAt);
    if (penalty != nullptr)
        *penalty = alias.penalty;
    if (line_num != nullptr)
        *line_num = lineNum;
    ++aliasArrPos;
    ++lineNum;
    return 1;
}

int AliasMapReader::rewind() {
    memAt.release();
    currentEntry = 0;
    lineNum = 0;
    currentKey = 0;
    aliasList = {};
    aliasArrPos = 0;
    return 0;
}
