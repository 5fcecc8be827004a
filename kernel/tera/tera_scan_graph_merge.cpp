// Scan graphs: merging graphs over one query, restructuring the node list and
// collapsing a graph into one result or one query.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"

namespace {

typedef TeraScanGraph::Edge Edge;
typedef TeraScanGraph::Node Node;

int* zeroed_ints(ZodAttach* at, int n) {
    return static_cast<int*>(at->calloc(static_cast<size_t>(std::max(n, 1)) * sizeof(int)));
}

// Moves the edges of `from` to `to`, each target mapped through `map`; with
// dedup an edge equal in target and origin to one there merges into it.
void move_mapped_edges(Node* from, Node* to, const int* map, int map_size, bool dedup) {
    Edge* e = from->detach_edge_list();
    while (e != nullptr) {
        Edge* next = e->nextEdge;
        e->nextEdge = nullptr;
        if (e->toTarget < 0 || e->toTarget >= map_size) {
            delete e;  // a target outside its graph has no place in the merge
        } else {
            e->toTarget = map[e->toTarget];
            if (dedup)
                to->add_and_dedup(e);
            else
                to->add(e);
        }
        e = next;
    }
}

// Merges `moving` (its result detached from its edge) into `same`; false when
// the merge was refused and `moving` keeps its result.
bool merge_into_edge(Edge* same, Edge* moving) {
    if (moving->hitResult == nullptr)
        return true;
    if (same->hitResult == nullptr) {
        same->hitResult = moving->detach_result();
        return true;
    }
    return same->merge_results(moving->hitResult) >= 0;
}

}  // namespace

// ---------------------------------------------------------------- merging graphs

int TeraScanGraph::merge_graph(TeraScanGraph* other) {
    if (other == nullptr || other == this)
        return 0;
    if (other->numNodes == 0) {
        other->unref();
        return 0;
    }
    if (numNodes == 0) {
        take_nodes(other);
        optFlags = other->optFlags;
        stateFlags = other->stateFlags;
        merge(other);
        other->unref();
        return 0;
    }
    int na = numNodes;
    int nb = other->numNodes;
    ZodAttach work;
    int* a_map = zeroed_ints(&work, na);
    int* b_map = zeroed_ints(&work, nb);
    int* positions = zeroed_ints(&work, na + nb);
    int k = 0;
    for (int i = 0, j = 0; i < na || j < nb;) {
        int pa = i < na ? nodeArray[i].charPos : 0;
        int pb = j < nb ? other->nodeArray[j].charPos : 0;
        bool take_a = j >= nb || (i < na && pa <= pb);
        bool take_b = i >= na || (j < nb && pb <= pa);
        positions[k] = take_a ? pa : pb;
        if (take_a)
            a_map[i++] = k;
        if (take_b)
            b_map[j++] = k;
        ++k;
    }
    Node* fresh = new_nodes(k, positions);
    for (int i = 0; i < na; ++i)
        move_mapped_edges(&nodeArray[i], &fresh[a_map[i]], a_map, na, false);
    for (int j = 0; j < nb; ++j)
        move_mapped_edges(&other->nodeArray[j], &fresh[b_map[j]], b_map, nb, true);
    delete_nodes();
    nodeArray = fresh;
    numNodes = k;
    optFlags &= other->optFlags;
    stateFlags &= other->stateFlags;
    merge(other);
    other->unref();
    return 0;
}

TeraScanGraph* TeraScanGraph::merge_graphs(TeraScanGraph* a, TeraScanGraph* b) {
    if (a == nullptr)
        return b;
    if (b != nullptr)
        a->merge_graph(b);
    return a;
}

int TeraScanGraph::get_num_combined_nodes(const TeraScanGraph* other, int* a_edges, int* b_edges, int* a_map,
                                          int* b_map, int* node_positions) const {
    int na = numNodes;
    int nb = other->numNodes;
    auto mark = [](const Node& node, int* counts, int index, int n) {
        for (const Edge* e = node.edgeList; e != nullptr; e = e->nextEdge) {
            ++counts[index];
            if (e->toTarget >= 0 && e->toTarget < n)
                ++counts[e->toTarget];
        }
    };
    int k = 0;
    auto put = [&](int pos) {
        if (k == 0 && pos > 0)
            node_positions[k++] = 0;
        node_positions[k] = pos;
        return k++;
    };
    for (int i = 0, j = 0; i < na || j < nb;) {
        int pa = i < na ? nodeArray[i].charPos : 0;
        int pb = j < nb ? other->nodeArray[j].charPos : 0;
        bool take_a = j >= nb || (i < na && pa <= pb);
        bool take_b = i >= na || (j < nb && pb <= pa);
        if (take_a)
            mark(nodeArray[i], a_edges, i, na);
        if (take_b)
            mark(other->nodeArray[j], b_edges, j, nb);
        bool keep_a = take_a && a_edges[i] > 0;
        bool keep_b = take_b && b_edges[j] > 0;
        if (keep_a || keep_b) {
            int index = put(keep_a ? pa : pb);
            if (keep_a)
                a_map[i] = index;
            if (keep_b)
                b_map[j] = index;
        }
        i += take_a;
        j += take_b;
    }
    if (k == 0)
        node_positions[k++] = 0;
    int len = origQuery != nullptr ? static_cast<int>(std::strlen(origQuery)) : 0;
    if (node_positions[k - 1] != len)
        node_positions[k++] = len;
    return k;
}

int TeraScanGraph::merge_nodes(TeraScanGraph* other) {
    if (other == nullptr || other == this)
        return numNodes;
    if (other->numNodes == 0) {
        merge(other);
        other->unref();
        return numNodes;
    }
    if (numNodes == 0) {
        take_nodes(other);
        optFlags = other->optFlags;
        stateFlags = other->stateFlags;
        merge(other);
        other->unref();
        return numNodes;
    }
    int na = numNodes;
    int nb = other->numNodes;
    ZodAttach work;
    int* a_edges = zeroed_ints(&work, na);
    int* b_edges = zeroed_ints(&work, nb);
    int* a_map = zeroed_ints(&work, na);
    int* b_map = zeroed_ints(&work, nb);
    // A first position 0 and a last at the query's end may come on top.
    int* positions = zeroed_ints(&work, na + nb + 2);
    int k = get_num_combined_nodes(other, a_edges, b_edges, a_map, b_map, positions);
    Node* fresh = new_nodes(k, positions);
    for (int i = 0; i < na; ++i)
        if (a_edges[i] > 0)
            move_mapped_edges(&nodeArray[i], &fresh[a_map[i]], a_map, na, false);
    for (int j = 0; j < nb; ++j)
        if (b_edges[j] > 0)
            move_mapped_edges(&other->nodeArray[j], &fresh[b_map[j]], b_map, nb, true);
    delete_nodes();
    nodeArray = fresh;
    numNodes = k;
    merge(other);
    other->unref();
    return k;
}

TeraScanGraph* TeraScanGraph::merge_edges(TeraScanGraph* other) {
    if (other == nullptr || other == this)
        return this;
    for (int n = 0; n < other->numNodes; ++n) {
        Node* from = &other->nodeArray[n];
        Edge* e = from->detach_edge_list();
        while (e != nullptr) {
            Edge* next = e->nextEdge;
            e->nextEdge = nullptr;
            if (n >= numNodes || e->toTarget <= n || e->toTarget >= numNodes) {
                from->add(e);  // no place here; stays with its holder
            } else {
                Edge* same = get_edge(n, e->toTarget, e->originId, e->edgeOptions, e->stateOptions);
                if (same != nullptr && merge_into_edge(same, e))
                    delete e;
                else
                    nodeArray[n].add(e);
            }
            e = next;
        }
    }
    merge(other);
    return this;
}

// ---------------------------------------------------------------- restructuring

int TeraScanGraph::insert_node(int char_pos) {
    if (numNodes == 0)
        return -1;
    int at = numNodes < 2 ? 1 : numNodes;
    for (int i = 1; i < numNodes; ++i) {
        if (nodeArray[i].charPos >= char_pos) {
            at = i;
            break;
        }
    }
    Node* fresh = new_nodes(numNodes + 1, nullptr);
    for (int i = 0; i < numNodes; ++i)
        fresh[i < at ? i : i + 1].copy(&nodeArray[i], false);
    fresh[at].charPos = char_pos;
    int n = numNodes + 1;
    delete_nodes();
    nodeArray = fresh;
    numNodes = n;
    for (int i = 0; i < numNodes; ++i)
        for (Edge* e = nodeArray[i].edgeList; e != nullptr; e = e->nextEdge)
            if (e->toTarget >= at)
                ++e->toTarget;
    return at;
}

int TeraScanGraph::remove_node(int node_pos) {
    if (node_pos < 0 || node_pos >= numNodes)
        return -1;
    int n = numNodes - 1;
    Node* fresh = new_nodes(n, nullptr);
    for (int i = 0; i < numNodes; ++i) {
        if (i == node_pos)
            continue;
        Node* dst = &fresh[i < node_pos ? i : i - 1];
        Edge* e = nodeArray[i].detach_edge_list();
        dst->copy(&nodeArray[i], false);
        while (e != nullptr) {
            Edge* next = e->nextEdge;
            if (e->toTarget == node_pos) {
                delete e;
            } else {
                if (e->toTarget > node_pos)
                    --e->toTarget;
                dst->add(e);
            }
            e = next;
        }
    }
    delete_nodes();  // the removed node's own edges go with it
    nodeArray = fresh;
    numNodes = n;
    return n;
}

int TeraScanGraph::merge_nodes(int first_node, int second_node) {
    if (first_node < 0 || first_node >= numNodes || second_node < 0 || second_node >= numNodes)
        return -1;
    if (first_node == second_node)
        return numNodes;
    int i = std::min(first_node, second_node);
    int j = std::max(first_node, second_node);
    int n = numNodes - 1;
    Node* fresh = new_nodes(n, nullptr);
    for (int k = 0; k < numNodes; ++k) {
        if (k == i)
            continue;
        Node* dst = &fresh[k < i ? k : k - 1];
        dst->copy(&nodeArray[k], false);
        for (Edge* e = dst->edgeList; e != nullptr; e = e->nextEdge) {
            if (e->toTarget == i)
                e->toTarget = j - 1;
            else if (e->toTarget > i)
                --e->toTarget;
        }
    }
    Node* merged = &fresh[j - 1];
    Edge* e = nodeArray[i].detach_edge_list();
    while (e != nullptr) {
        Edge* next = e->nextEdge;
        e->nextEdge = nullptr;
        int target = e->toTarget > i ? e->toTarget - 1 : e->toTarget;
        // An edge that ended at or before node j would now end where it starts.
        if (target <= j - 1) {
            delete e;
        } else {
            e->toTarget = target;
            merged->add_and_dedup(e);
        }
        e = next;
    }
    delete_nodes();
    nodeArray = fresh;
    numNodes = n;
    return n;
}

int TeraScanGraph::remove_empty_edges() {
    int removed = 0;
    for (int n = 0; n < numNodes; ++n) {
        Node* node = &nodeArray[n];
        for (Edge** pp = &node->edgeList; *pp != nullptr;) {
            Edge* e = *pp;
            if (e->is_empty()) {
                *pp = e->nextEdge;
                delete e;
                --node->numEdges;
                ++removed;
            } else {
                pp = &e->nextEdge;
            }
        }
    }
    return removed;
}

bool TeraScanGraph::is_empty_node(int pos, int offset) const {
    if (nodeArray[pos].edgeList != nullptr)
        return false;
    for (int k = 0; k < pos; ++k)
        for (const Edge* e = nodeArray[k].edgeList; e != nullptr; e = e->nextEdge)
            if (e->toTarget == pos - offset)
                return false;
    return true;
}

void TeraScanGraph::adjust_edge_target(int start_node, int offset) {
    for (int n = 0; n < numNodes; ++n)
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            if (e->toTarget > start_node)
                e->toTarget += offset;
}

int TeraScanGraph::remove_empty_nodes(int first_node) {
    if (numNodes == 0)
        return 0;
    if (numNodes == 1) {
        // First and last node are kept, even when they are one node.
        Node* fresh = new_nodes(2, nullptr);
        fresh[0].copy(&nodeArray[0], false);
        fresh[1].charPos = fresh[0].charPos;
        delete_nodes();
        nodeArray = fresh;
        numNodes = 2;
        return 2;
    }
    ZodAttach work;
    int* dropped = zeroed_ints(&work, numNodes);
    int removed = 0;
    for (int i = std::max(first_node, 1); i <= numNodes - 2; ++i) {
        if (is_empty_node(i, removed)) {
            adjust_edge_target(i - removed, -1);
            dropped[i] = 1;
            ++removed;
        }
    }
    if (removed == 0)
        return numNodes;
    int n = numNodes - removed;
    Node* fresh = new_nodes(n, nullptr);
    for (int i = 0, k = 0; i < numNodes; ++i)
        if (!dropped[i])
            fresh[k++].copy(&nodeArray[i], false);
    delete_nodes();
    nodeArray = fresh;
    numNodes = n;
    return n;
}

int TeraScanGraph::prune(const TeraSplitResult* split_res) {
    if (!has_char_positions() || numNodes == 0)
        return -1;
    Node* old = nodeArray;
    int n_old = numNodes;
    nodeArray = nullptr;
    numNodes = 0;
    int rc;
    try {
        rc = init(split_res, defaultOriginId, 0);
    } catch (...) {
        delete_nodes();
        nodeArray = old;
        numNodes = n_old;
        throw;
    }
    if (rc < 0) {
        nodeArray = old;
        numNodes = n_old;
        return ZOD_ERROR("init(split_res)", rc, -1);
    }
    for (int k = 0; k < n_old; ++k) {
        int from = get_node_index(old[k].charPos);
        Edge* e = old[k].detach_edge_list();
        while (e != nullptr) {
            Edge* next = e->nextEdge;
            int to = -1;
            if (from >= 0 && e->toTarget > 0 && e->toTarget < n_old)
                to = get_node_index(old[e->toTarget].charPos);
            if (to > 0 && to > from) {
                e->toTarget = to;
                nodeArray[from].add(e);
            } else {
                delete e;
            }
            e = next;
        }
    }
    delete[] old;
    return 0;
}

int TeraScanGraph::init_from_other(const TeraScanGraph* other) {
    if (other == nullptr || nodeArray != nullptr)
        return -1;
    init(other->numNodes);
    defaultOriginId = other->defaultOriginId;
    if (other->has_char_positions()) {
        optFlags |= CHAR_POSITIONS;
        for (int n = 0; n < numNodes; ++n)
            nodeArray[n].charPos = other->nodeArray[n].charPos;
    }
    if (other->has_original_edges()) {
        optFlags |= ORIGINAL_EDGES;
        for (int n = 0; n + 1 < numNodes; ++n) {
            for (const Edge* e = other->nodeArray[n].edgeList; e != nullptr; e = e->nextEdge) {
                if (e->toTarget == n + 1) {
                    create_edge(n, n + 1, e->get_query(), NO_ORIGIN, 0, 0);
                    break;
                }
            }
        }
    }
    return numNodes;
}

// ---------------------------------------------------------------- collapsing

TeraResult* TeraScanGraph::merge_to_result() {
    TeraResult* final_result = nullptr;
    std::vector<TeraResult*> rest;
    rest.reserve(static_cast<size_t>(std::max(numNodes - 1, 1)));
    for (int n = 0; n < numNodes; ++n) {
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge) {
            if (e->hitResult == nullptr)
                continue;
            if (final_result == nullptr)
                final_result = e->detach_result();
            else
                rest.push_back(e->hitResult);
        }
    }
    if (final_result != nullptr && !rest.empty())
        final_result->merge_by_string(static_cast<int>(rest.size()), rest.data());
    return final_result;
}

int TeraScanGraph::merge_into_result(TeraResult* result) {
    if (result == nullptr || numNodes < 2)
        return -1;
    std::vector<TeraResult*> found;
    found.reserve(static_cast<size_t>(std::max(numNodes - 1, 1)));
    for (int n = 0; n < numNodes; ++n)
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr && e->hitResult != result && e->hitResult->num_cands() > 0)
                found.push_back(e->hitResult);
    if (!found.empty())
        result->merge_by_string(static_cast<int>(found.size()), found.data());
    return static_cast<int>(found.size());
}

TeraQuery* TeraScanGraph::create_merged_query() const {
    if (numNodes < 2)
        return new FalseQuery();
    std::vector<TeraQuery*> queries;
    for (int n = 0; n + 1 < numNodes; ++n)
        for (const Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr && e->hitResult->get_query() != nullptr)
                queries.push_back(e->hitResult->get_query());
    if (queries.empty())
        return new FalseQuery();
    if (queries.size() == 1)
        return queries[0]->ref();
    return TeraQuery::create_merge_query(queries.data(), static_cast<int>(queries.size()));
}

// ---------------------------------------------------------------- node edge lists

int TeraScanGraph::Node::merge_egde_list(Node* node, int offset) {
    if (node == this || node->edgeList == nullptr)
        return 0;
    Edge* e = node->detach_edge_list();
    if (edgeList == nullptr) {
        int count = 0;
        for (Edge* m = e; m != nullptr; m = m->nextEdge) {
            m->toTarget += offset;
            ++count;
        }
        edgeList = e;
        numEdges = count;
        return 1;
    }
    while (e != nullptr) {
        Edge* next = e->nextEdge;
        e->nextEdge = nullptr;
        e->toTarget += offset;
        Edge* same = edgeList;
        while (same != nullptr && (same->toTarget != e->toTarget || same->originId != e->originId))
            same = same->nextEdge;
        if (same != nullptr && merge_into_edge(same, e))
            delete e;
        else
            add(e);
        e = next;
    }
    return 1;
}
