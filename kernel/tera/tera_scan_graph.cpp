// Scan graphs: construction, nodes, edges and the bulk operations over all
// edge results.
#include "kernel/tera/tera_scan_graph.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_error.h"

// ---------------------------------------------------------------- edges

TeraScanGraph::Edge::~Edge() {
    delete hitResult;
}

const char* TeraScanGraph::Edge::get_query() const {
    return hitResult != nullptr ? hitResult->get_string() : nullptr;
}

bool TeraScanGraph::Edge::is_empty() const {
    return hitResult == nullptr || hitResult->num_cands() <= 0;
}

int TeraScanGraph::Edge::add_cand(int val, TeraCand* cand) {
    if (hitResult == nullptr) {
        delete cand;
        return -1;
    }
    return hitResult->add(val, cand);
}

int TeraScanGraph::Edge::merge_results(TeraResult* result) {
    if (hitResult == nullptr)
        return -1;
    TeraResult* const list[1] = {result};
    return hitResult->merge_by_string(1, list);
}

int TeraScanGraph::Edge::replace_result(TeraResult* res) {
    if (res == hitResult)
        return 0;
    if (hitResult != nullptr) {
        // Strings the new result shares with the old one stay valid.
        if (res != nullptr)
            res->merge(hitResult);
        delete hitResult;
    }
    hitResult = res;
    return 0;
}

TeraResult* TeraScanGraph::Edge::detach_result() {
    TeraResult* r = hitResult;
    hitResult = nullptr;
    return r;
}

int TeraScanGraph::Edge::set_query(const char* query) {
    if (hitResult == nullptr)
        return -1;
    hitResult->set_string(query);
    return 0;
}

int TeraScanGraph::Edge::adjust_limits(const TeraResult* result) {
    if (hitResult == nullptr || result == nullptr)
        return -1;
    hitResult->set_max_dist(result->get_max_dist());
    hitResult->set_num_cands(result->get_num_cands());
    hitResult->set_min_value(result->get_min_value());
    return 0;
}

int TeraScanGraph::Edge::high_first() {
    return hitResult != nullptr ? hitResult->high_first() : 0;
}

int TeraScanGraph::Edge::low_first() {
    return hitResult != nullptr ? hitResult->low_first() : 0;
}

// ---------------------------------------------------------------- nodes

TeraScanGraph::Node::~Node() {
    while (edgeList != nullptr) {
        Edge* next = edgeList->nextEdge;
        delete edgeList;
        edgeList = next;
    }
}

void TeraScanGraph::Node::copy(Node* node, bool keep_edges) {
    if (node == this)
        return;
    // Edges this node held before would otherwise be lost.
    while (edgeList != nullptr) {
        Edge* next = edgeList->nextEdge;
        delete edgeList;
        edgeList = next;
    }
    numEdges = node->numEdges;
    edgeList = node->edgeList;
    stateFlags = node->stateFlags;
    charPos = node->charPos;
    if (!keep_edges) {
        node->numEdges = 0;
        node->edgeList = nullptr;
    }
}

int TeraScanGraph::Node::add(Edge* edge) {
    edge->nextEdge = edgeList;
    edgeList = edge;
    ++numEdges;
    return 1;
}

int TeraScanGraph::Node::add_and_dedup(Edge* edge) {
    if (edge->hitResult != nullptr) {
        for (Edge* e = edgeList; e != nullptr; e = e->nextEdge) {
            if (e->toTarget != edge->toTarget || e->originId != edge->originId)
                continue;
            if (e->hitResult == nullptr) {
                e->hitResult = edge->detach_result();
                delete edge;
                return 0;
            }
            // A refused merge leaves the new result untouched: keep it as an
            // edge of its own rather than lose its candidates.
            if (e->merge_results(edge->hitResult) < 0)
                break;
            delete edge;
            return 0;
        }
    }
    return add(edge);
}

TeraScanGraph::Edge* TeraScanGraph::Node::detach_edge_list() {
    Edge* list = edgeList;
    edgeList = nullptr;
    numEdges = 0;
    return list;
}

int TeraScanGraph::Node::low_first() {
    int rc = 0;
    for (Edge* e = edgeList; e != nullptr; e = e->nextEdge)
        rc |= e->low_first();
    return rc;
}

// ---------------------------------------------------------------- construction

TeraScanGraph::TeraScanGraph(int opts, const char* query, int min_value, int num_cands, int max_dist, int def_id)
    : optFlags(opts), origQuery(query), minValue(std::max(min_value, 128)), numCands(num_cands),
      maxDist(max_dist), defaultOriginId(def_id) {}

TeraScanGraph::TeraScanGraph(TeraResult* result, const char* query, int def_id)
    : optFlags(0), origQuery(nullptr), minValue(0), numCands(2147483647), maxDist(255), defaultOriginId(def_id) {
    const char* text = query != nullptr ? query : (result != nullptr ? result->get_string() : nullptr);
    origQuery = attach(text);
    int len = origQuery != nullptr ? static_cast<int>(std::strlen(origQuery)) : 0;
    const int positions[2] = {0, len};
    nodeArray = new_nodes(2, positions);
    numNodes = 2;
    optFlags |= CHAR_POSITIONS;
    if (result == nullptr)
        return;
    try {
        nodeArray[0].add(new Edge(1, result, defaultOriginId, 0, 0));
    } catch (...) {
        delete_nodes();
        throw;
    }
}

TeraScanGraph::TeraScanGraph(const TeraScanGraph* prototype, bool clone_node_array)
    : optFlags(prototype->optFlags), origQuery(prototype->origQuery), minValue(prototype->minValue),
      numCands(prototype->numCands), maxDist(prototype->maxDist), defaultOriginId(prototype->defaultOriginId) {
    if (!clone_node_array)
        return;
    nodeArray = new_nodes(prototype->numNodes, nullptr);
    numNodes = prototype->numNodes;
    if (has_char_positions())
        for (int i = 0; i < numNodes; ++i)
            nodeArray[i].charPos = prototype->nodeArray[i].charPos;
}

TeraScanGraph::~TeraScanGraph() {
    delete_nodes();
}

int TeraScanGraph::unref() {
    if (refCount == 0)
        delete this;
    else
        --refCount;
    return 0;
}

TeraScanGraph::Node* TeraScanGraph::new_nodes(int n, const int* positions) {
    if (n <= 0)
        return nullptr;
    Node* nodes = new Node[n];
    if (positions != nullptr)
        for (int i = 0; i < n; ++i)
            nodes[i].charPos = positions[i];
    return nodes;
}

void TeraScanGraph::delete_nodes() {
    delete[] nodeArray;
    nodeArray = nullptr;
    numNodes = 0;
}

void TeraScanGraph::take_nodes(TeraScanGraph* other) {
    nodeArray = other->nodeArray;
    numNodes = other->numNodes;
    other->nodeArray = nullptr;
    other->numNodes = 0;
}

int TeraScanGraph::init(int num_nodes) {
    if (nodeArray != nullptr || num_nodes < 0)
        return -1;
    nodeArray = new_nodes(num_nodes, nullptr);
    numNodes = num_nodes;
    return num_nodes;
}

int TeraScanGraph::init(const TeraSplitResult* split, int origin, int options) {
    if (nodeArray != nullptr || split == nullptr || split->logLen < 0 || split->numNodes <= 0 ||
        split->nodePos == nullptr)
        return -1;
    int n = split->numNodes;
    nodeArray = new_nodes(n, nullptr);
    numNodes = n;
    for (int i = 0; i < n; ++i)
        nodeArray[i].charPos = split->nodePos[i].litOut;
    optFlags |= CHAR_POSITIONS;
    if (has_original_edges())
        for (int i = 0; i + 1 < n; ++i)
            create_edge(i, i + 1, split->get_lit_string(i, i + 1, this), origin, options, 0);
    return n;
}

int TeraScanGraph::set_char_pos(int node, int pos) {
    if (node < 0 || node >= numNodes)
        return -1;
    nodeArray[node].charPos = pos;
    return pos;
}

// ---------------------------------------------------------------- nodes and edges

TeraScanGraph::Node* TeraScanGraph::get_node(int i) {
    return i >= 0 && i < numNodes ? &nodeArray[i] : nullptr;
}

const TeraScanGraph::Node* TeraScanGraph::get_node(int i) const {
    return i >= 0 && i < numNodes ? &nodeArray[i] : nullptr;
}

int TeraScanGraph::get_node_index(int char_pos) const {
    if (!has_char_positions())
        return -1;
    for (int i = 0; i < numNodes; ++i)
        if (nodeArray[i].charPos == char_pos)
            return i;
    return -1;
}

bool TeraScanGraph::has_node(int char_pos) const {
    for (int i = 0; i < numNodes; ++i)
        if (nodeArray[i].charPos == char_pos)
            return true;
    return false;
}

TeraScanGraph::Edge* TeraScanGraph::create_edge(int from, int to, const char* query, int origin, int options,
                                                int state) {
    if (from < 0 || to <= from || to >= numNodes)
        return nullptr;
    if (origin == NO_ORIGIN)
        origin = defaultOriginId;
    std::unique_ptr<TeraResult> result(new TeraResult(query, minValue, numCands, maxDist, nullptr));
    if (optFlags & ADD_LITERAL_MATCH)
        result->add_literal_matches();
    if (optFlags & ALLOW_COLLECTIONS)
        result->use_collection();
    if (optFlags & ARTIFICIAL_CANDS)
        result->set_artificial_cands();
    if (optFlags & NO_ALIAS_STRINGS)
        result->set_no_alias_strings();
    if (stateFlags & IS_RESOLVED)
        result->set_resolved();
    Edge* edge = new Edge(to, result.get(), origin, options, state);
    result.release();
    nodeArray[from].add(edge);
    return edge;
}

TeraScanGraph::Edge* TeraScanGraph::get_edge(int from, int to, int origin, int options, int state) const {
    if (from < 0 || from >= numNodes)
        return nullptr;
    if (origin == NO_ORIGIN)
        origin = defaultOriginId;
    for (Edge* e = nodeArray[from].edgeList; e != nullptr; e = e->nextEdge)
        if (e->toTarget == to && e->originId == origin && e->edgeOptions == options && e->stateOptions == state)
            return e;
    return nullptr;
}

void TeraScanGraph::add_result(int from, int to, TeraResult* res) {
    if (Edge* e = get_edge(from, to, NO_ORIGIN, 0, 0)) {
        e->merge_results(res);
        delete res;
        return;
    }
    nodeArray[from].add(new Edge(to, res, defaultOriginId, 0, 0));
}

TeraResult* TeraScanGraph::get_first_result() const {
    if (numNodes < 2 || nodeArray[0].edgeList == nullptr)
        return nullptr;
    return nodeArray[0].edgeList->hitResult;
}

const char* TeraScanGraph::get_literal_string(int from, int to) {
    return get_orig_query_part(from, to, this);
}

const char* TeraScanGraph::get_orig_query_part(int from, int to, ZodAttach* at) const {
    if (!has_char_positions() || origQuery == nullptr || at == nullptr)
        return nullptr;
    if (from < 0 || from >= numNodes || to < 0 || to >= numNodes)
        return nullptr;
    // Positions are set by callers; a text is never read outside the query.
    long a = nodeArray[from].charPos;
    long b = nodeArray[to].charPos;
    if (a < 0 || b < a || b > static_cast<long>(std::strlen(origQuery)))
        return nullptr;
    return at->attach(origQuery + a, b - a);
}

// ---------------------------------------------------------------- reading

int TeraScanGraph::get_num_candidates() const {
    int n = 0;
    for (int i = 0; i + 1 < numNodes; ++i)
        for (const Edge* e = nodeArray[i].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr)
                n += e->hitResult->num_cands();
    return n;
}

VInt TeraScanGraph::get_num_infos() const {
    VInt n = 0;
    for (int i = 0; i < numNodes; ++i)
        for (const Edge* e = nodeArray[i].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr)
                n += e->hitResult->get_num_infos();
    return n;
}

int TeraScanGraph::get_max_value(int bfid) const {
    int best = 0;
    for (int i = 0; i + 1 < numNodes; ++i)
        for (const Edge* e = nodeArray[i].edgeList; e != nullptr; e = e->nextEdge)
            if (e->originId == bfid && e->hitResult != nullptr)
                best = std::max(best, static_cast<int>(e->hitResult->get_max_value()));
    return best;
}

int TeraScanGraph::get_min_value(int bfid) const {
    int least = 255;
    for (int i = 0; i + 1 < numNodes; ++i) {
        for (const Edge* e = nodeArray[i].edgeList; e != nullptr; e = e->nextEdge) {
            if (e->originId != bfid || e->hitResult == nullptr)
                continue;
            int v = e->hitResult->get_min_value();
            if (v >= 1 && v <= 254)
                least = std::min(least, v);
        }
    }
    return least;
}

int TeraScanGraph::high_first() {
    if (stateFlags & HIGH_FIRST)
        return 0;
    int rc = 0;
    for (int i = 0; i < numNodes; ++i)
        for (Edge* e = nodeArray[i].edgeList; e != nullptr; e = e->nextEdge)
            rc |= e->high_first();
    stateFlags |= HIGH_FIRST;
    return rc;
}

int TeraScanGraph::low_first() {
    if (!(stateFlags & HIGH_FIRST))
        return 0;
    int rc = 0;
    for (int i = 0; i < numNodes; ++i)
        rc |= nodeArray[i].low_first();
    stateFlags &= ~HIGH_FIRST;
    return rc;
}

int TeraScanGraph::set_next_value(int val) {
    for (int i = 0; i < numNodes; ++i)
        for (Edge* e = nodeArray[i].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr)
                e->hitResult->set_next_value(val);
    return 0;
}

int TeraScanGraph::force_exact() {
    for (int i = 0; i < numNodes; ++i)
        for (Edge* e = nodeArray[i].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr)
                e->hitResult->force_exact();
    return 0;
}

int TeraScanGraph::print(ZodReporter* rep, const char* fieldname) const {
    for (int i = 0; i + 1 < numNodes; ++i) {
        for (const Edge* e = nodeArray[i].edgeList; e != nullptr; e = e->nextEdge) {
            const TeraResult* result = e->hitResult;
            if (result == nullptr)
                continue;
            int rc = result->print(rep, fieldname);
            if (rc < 0)
                return ZOD_ERROR("result->print(rep, fieldname)", -1, -1);
        }
    }
    return 0;
}
