// Test helpers for scan graphs: building graphs of given node positions and
// edges, and reading every edge and candidate back into plain vectors.
#ifndef TERA_SCAN_GRAPH_SUPPORT_H
#define TERA_SCAN_GRAPH_SUPPORT_H

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"

namespace tera_graph_test {

typedef TeraScanGraph::Edge Edge;
typedef TeraScanGraph::Node Node;

// One candidate of one edge: where it sits and what it holds.
struct Hit {
    int from;
    int to;
    int qual;
    int entry;
    std::string str;
    auto key() const { return std::tie(from, to, qual, entry, str); }
    bool operator==(const Hit& o) const { return key() == o.key(); }
    bool operator<(const Hit& o) const { return key() < o.key(); }
};

inline std::ostream& operator<<(std::ostream& os, const Hit& h) {
    return os << "{" << h.from << "-" << h.to << " q" << h.qual << " e" << h.entry << " '" << h.str << "'}";
}

typedef std::vector<Hit> Hits;

// Every candidate of every edge of every node, sorted.
inline Hits hits_of(const TeraScanGraph& g) {
    Hits out;
    for (int n = 0; n < g.numNodes; ++n)
        for (const Edge* e = g.nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr)
                for (const TeraCandGroup* gr = e->hitResult->candGroups; gr != nullptr; gr = gr->nextGroup)
                    for (const TeraCand* c = gr->candList; c != nullptr; c = c->nextCand)
                        out.push_back({n, e->toTarget, gr->candValue, c->entryNumber, TeraCand::shown(c->repString)});
    std::sort(out.begin(), out.end());
    return out;
}

inline Hits sorted(Hits h) {
    std::sort(h.begin(), h.end());
    return h;
}

// (from, to) of every edge, node by node in list order.
typedef std::vector<std::pair<int, int>> Spans;
inline Spans spans_of(const TeraScanGraph& g) {
    Spans out;
    for (int n = 0; n < g.numNodes; ++n)
        for (const Edge* e = g.nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            out.push_back({n, e->toTarget});
    return out;
}

inline std::vector<int> positions_of(const TeraScanGraph& g) {
    std::vector<int> out;
    for (int n = 0; n < g.numNodes; ++n)
        out.push_back(g.nodeArray[n].charPos);
    return out;
}

// A graph of nodes at the given positions (CHAR_POSITIONS set), limits that
// refuse nothing at or above 128.
inline TeraScanGraph* graph_at(const std::vector<int>& positions, const char* query, int opts = 0, int def_id = 0) {
    TeraScanGraph* g = new TeraScanGraph(opts | TeraScanGraph::CHAR_POSITIONS, query, 0, 1000, 255, def_id);
    g->init(static_cast<int>(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i)
        g->set_char_pos(static_cast<int>(i), positions[i]);
    return g;
}

// An entry candidate (form 3) with a literal string.
inline TeraCand* entry_cand(int entry, const char* s = nullptr) {
    return new TeraCand(entry, nullptr, s);
}

// The edge from..to of the default origin, created when missing.
inline Edge* edge(TeraScanGraph* g, int from, int to, const char* query = nullptr) {
    Edge* e = g->get_edge(from, to, TeraScanGraph::NO_ORIGIN, 0, 0);
    return e ? e : g->create_edge(from, to, query, TeraScanGraph::NO_ORIGIN, 0, 0);
}

}  // namespace tera_graph_test

#endif
