// Scan graphs: everything the word indexes found for a query of several parts.
//
// Nodes are the boundaries between the parts of a query, left to right, each
// with its byte offset (`charPos`) in the original query text. An edge leads
// from a node to a later node, stands for the query text between them and
// holds the `TeraResult` a word index recalled for that text, with the origin
// (the source that produced it), edge options and a caller-defined state.
// Several edges may join the same two nodes when those three differ. The
// origin NO_ORIGIN (the smallest int) stands for the graph's default origin.
//
// Invariants: 0 <= an edge's target < numNodes and the target is greater than
// the index of the node that holds the edge; within a graph the nodes stand in
// increasing `charPos` (when the graph has positions).
//
// Ownership: the graph owns its node array, each node its edges, each edge its
// result. As a `ZodMerge` the graph owns what it copies (query texts, literal
// texts of edges); merging graphs hands whole owners over, so a string the
// graph returns lives as long as the graph (or the graph that consumed it).
// `origQuery` given to the constructor by parameters is the caller's text and
// must outlive the graph. Graphs are shared by holder count: 0 means one
// holder; `unref` deletes the graph when it is the last holder. Operations
// that consume another graph (`merge_graph`, `merge_graphs`, `merge_nodes`)
// give the consumer's share back through `unref`.
//
// Threads: none inside. A graph, its nodes, edges and results are used by one
// thread at a time; `refCount` is a plain counter.
#ifndef TERA_SCAN_GRAPH_H
#define TERA_SCAN_GRAPH_H

#include <cstddef>
#include <functional>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_get_string.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class TeraCand;
class TeraMap;
class TeraQuery;
class TeraResult;
class ZodIdMap;
class ZodInstMultiInfo;
class ZodReporter;

// A candidate's key for deduplication (an entry or a record number).
typedef Large (*GetInfo)(const TeraCand* cand);

// One span [fromPos, toPos) of the query over which one key was seen with one
// quality; the spans of a key form a list, newest first. Lives in the local
// owner of one deduplication.
class EdgeRange {
public:
    EdgeRange* nextRange;
    int fromPos;
    int toPos;
    int hitQual;
    int entryNum;            // not used by the deduplication
    const char* repString;   // not used by the deduplication

    EdgeRange(int from, int to, int qual, EdgeRange* next, int entry, const char* rep)
        : nextRange(next), fromPos(from), toPos(to), hitQual(qual), entryNum(entry), repString(rep) {}

    // False only when the half-open spans are disjoint.
    bool has_overlap(int from, int to) const;
    // Folds one more occurrence into the span: a better quality takes the
    // span over; an equal one grows it to the union (keep_longest) or shrinks
    // it to the intersection.
    void update(int qual, int start, int target, bool keep_longest);
    // [from, to) strictly contains this span.
    bool is_longer(int from, int to) const;
    // Whether a candidate of quality qual on [from, to) is beaten by a span of
    // this list (this span and the ones behind it).
    bool is_broken(int qual, int from, int to, bool keep_longer) const;
};

// The span lists of the keys one deduplication met, by key: open
// addressing, kept at most half full (a long text's scan meets thousands
// of entries, each looked up once per edge it is on).
class EdgeRangeMap {
public:
    EdgeRangeMap() : slots(kFirstSlots) {}

    // The key's list; an empty one (nullptr) made for a key not met yet.
    EdgeRange*& operator[](Large key);
    // The key's list, nullptr for a key not met.
    const EdgeRange* find(Large key) const;

private:
    static constexpr size_t kFirstSlots = 64;
    struct Slot {
        uint64_t key = kFree;
        EdgeRange* head = nullptr;
    };
    static constexpr uint64_t kFree = UINT64_MAX;  // no key is
    static size_t mix(Large key) { return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32); }
    void grow();

    std::vector<Slot> slots;
    size_t used = 0;
};

class TeraScanGraph : public ZodMerge, public ZodCheckType<TeraScanGraph> {
public:
    // Option bits (`optFlags`); the BIT_ enumerators give their bit numbers.
    enum Options {
        BIT_ORIGINAL_EDGES = 0,
        BIT_CHAR_POSITIONS = 1,
        BIT_ALLOW_COLLECTIONS = 2,
        BIT_ADD_LITERAL_MATCH = 3,
        BIT_ARTIFICIAL_CANDS = 4,
        BIT_NO_ALIAS_STRINGS = 5,
        ORIGINAL_EDGES = 1,      // init from a split also makes one edge per part
        CHAR_POSITIONS = 2,      // nodes carry offsets into origQuery
        ALLOW_COLLECTIONS = 4,   // new results get USE_COLLECTION
        ADD_LITERAL_MATCH = 8,   // new results get ADD_LITERAL_MATCH
        ARTIFICIAL_CANDS = 16,   // new results get ARTIFICIAL_CANDS
        NO_ALIAS_STRINGS = 32,   // new results get NO_ALIAS_STRINGS
    };
    enum State {
        IS_RESOLVED = 1,  // edge results hold record ids
        IS_ABSTRACT = 2,  // set and read by callers only
        HIGH_FIRST = 4,   // every edge result runs best first
    };
    enum EdgeOptions {
        UNIFY_HITS = 1,     // the edge's hits count as one hit over its span
        AMORTIZE_HITS = 2,  // the multi-word index resolves these hits itself
    };
    // Stands for the graph's default origin wherever an origin is given.
    static constexpr int NO_ORIGIN = -2147483647 - 1;

    class Edge : public ZodCheckType<Edge> {
    public:
        Edge* nextEdge = nullptr;
        TeraResult* hitResult;
        int edgeOptions;
        int toTarget;
        int originId;
        int stateOptions;

        // Takes over the result.
        Edge(int target, TeraResult* result, int origin, int options, int state)
            : hitResult(result), edgeOptions(options), toTarget(target), originId(origin), stateOptions(state) {}
        ~Edge();  // deletes the result
        Edge(const Edge&) = delete;
        Edge& operator=(const Edge&) = delete;

        Edge* get_next() const { return nextEdge; }
        int get_target() const { return toTarget; }
        TeraResult* get_result() const { return hitResult; }
        int get_origin() const { return originId; }
        bool get_unify() const { return edgeOptions & UNIFY_HITS; }
        bool get_amortized() const { return edgeOptions & AMORTIZE_HITS; }
        int get_options() const { return edgeOptions; }
        int get_state() const { return stateOptions; }
        // The result's query string; null without result.
        const char* get_query() const;
        // No result, or no candidate in it.
        bool is_empty() const;

        void set_target(int target) { toTarget = target; }
        void set_origin(int origin) { originId = origin; }
        void set_unify() { edgeOptions |= UNIFY_HITS; }
        void set_amortized() { edgeOptions |= AMORTIZE_HITS; }
        void set_state(int state) { stateOptions = state; }

        // TeraResult::add of the candidate; without result the candidate is
        // deleted and -1 returned.
        int add_cand(int val, TeraCand* cand);
        // Merges `result` (which stays the caller's) into the edge's result by
        // string; what the merge returns, -1 without result.
        int merge_results(TeraResult* result);
        // `res` takes over the old result's memory, the old result is deleted
        // and `res` becomes the edge's result. 0.
        int replace_result(TeraResult* res);
        // The result, now the caller's; the edge is left without one.
        TeraResult* detach_result();
        // Copies `query` into the result as its query string; 0, -1 without result.
        int set_query(const char* query);
        // Takes maximum distance, candidate limit and minimum value of `result`;
        // 0, or -1 when either result is missing.
        int adjust_limits(const TeraResult* result);
        // Forwarded to the result; 0 without one.
        int high_first();
        int low_first();

        // Second pass of the deduplication for this edge, which starts at node
        // `from`: keeps the candidates no span of their key breaks. 0, or -1
        // without result.
        int dedup(EdgeRangeMap* map, int from, GetInfo get_info, bool keep_longer);

        // Folds the result of one phonetic edge into this edge's result. 0, or
        // -1 (reported).
        int merge_phonetic_edge(const Edge* phone_edge, int orig_weight, TeraEval::Eval* eval_func,
                                const GetString& str_func, const TeraMap* map);
    };

    class Node : public ZodCheckType<Node> {
    public:
        int numEdges = 0;
        Edge* edgeList = nullptr;  // newest first
        int stateFlags = 0;
        int charPos = -1;

        Node() = default;
        ~Node();  // deletes every edge
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        // Takes over all four fields of `node`; unless keep_edges, `node` is
        // left without edges (the edges move). Requires with keep_edges: only
        // one of the two nodes is destroyed with the edges still linked.
        void copy(Node* node, bool keep_edges);
        // Puts the edge at the head; 1.
        int add(Edge* edge);
        // When an edge of the same target and origin exists and `edge` has a
        // result, merges it into that edge and deletes `edge` (0); otherwise
        // adds it (1).
        int add_and_dedup(Edge* edge);
        // The edge list, now the caller's; the node is left without edges.
        Edge* detach_edge_list();
        int low_first();
        int get_num_edges() const { return numEdges; }
        Edge* get_first_edge() const { return edgeList; }
        int get_char_position() const { return charPos; }
        void set_char_position(int pos) { charPos = pos; }
        // Moves the edges of `node` here, their targets raised by offset; an
        // edge meeting one of the same target and origin merges into it. 0
        // when `node` has no edges, else 1.
        int merge_egde_list(Node* node, int offset);
    };

    int optFlags;
    int numNodes = 0;
    Node* nodeArray = nullptr;
    const char* origQuery;
    int stateFlags = 0;
    const int minValue;
    const int numCands;
    const int maxDist;
    int defaultOriginId;
    int refCount = 0;

    // ---- construction and lifetime
    // An empty graph; `query` is kept (not copied); min_value is at least 128.
    TeraScanGraph(int opts, const char* query, int min_value, int num_cands, int max_dist, int def_id);
    // Wraps `result` (taken over) as a graph of two nodes and one edge; the
    // query (the result's query string when null) is copied.
    TeraScanGraph(TeraResult* result, const char* query, int def_id);
    // An empty graph with the prototype's settings; with clone_node_array as
    // many fresh nodes as the prototype (with its positions), but no edges.
    TeraScanGraph(const TeraScanGraph* prototype, bool clone_node_array);
    ~TeraScanGraph() override;
    TeraScanGraph(const TeraScanGraph&) = delete;
    TeraScanGraph& operator=(const TeraScanGraph&) = delete;

    int incr_ref() { return ++refCount; }
    int decr_ref() { return --refCount; }
    // Gives one holder's share back: deletes the graph when refCount is 0,
    // otherwise lowers it by one. 0.
    int unref();

    // num_nodes fresh nodes; num_nodes, or -1 when the graph has nodes already
    // or num_nodes is negative.
    int init(int num_nodes);
    // Nodes (and with ORIGINAL_EDGES the literal edges) of a split query; the
    // node count, or -1 when the graph has nodes already or the split is
    // missing or broken.
    int init(const TeraSplitResult* split, int origin, int options);
    int set_char_pos(int node, int pos);
    void set_has_char_pos() { optFlags |= CHAR_POSITIONS; }
    void set_resolved() { stateFlags |= IS_RESOLVED; }
    void set_abstract() { stateFlags |= IS_ABSTRACT; }

    int get_options() const { return optFlags; }
    bool has_original_edges() const { return optFlags & ORIGINAL_EDGES; }
    bool has_char_positions() const { return optFlags & CHAR_POSITIONS; }
    bool does_use_collection() const { return optFlags & ALLOW_COLLECTIONS; }
    bool has_literal_matches() const { return optFlags & ADD_LITERAL_MATCH; }
    bool is_artificial_cands() const { return optFlags & ARTIFICIAL_CANDS; }
    bool is_resolved() const { return stateFlags & IS_RESOLVED; }
    bool is_abstract() const { return stateFlags & IS_ABSTRACT; }
    bool is_high_first() const { return stateFlags & HIGH_FIRST; }
    int get_state() const { return stateFlags; }
    int get_num_nodes() const { return numNodes; }
    int get_default_origin_id() const { return defaultOriginId; }
    int get_min_value() const { return minValue; }
    int get_num_cands() const { return numCands; }
    int get_max_dist() const { return maxDist; }
    const char* get_orig_query() const { return origQuery; }

    // ---- nodes and edges
    // Null outside 0..numNodes-1.
    Node* get_node(int i);
    const Node* get_node(int i) const;
    // First node at char_pos; -1 when none or without CHAR_POSITIONS.
    int get_node_index(int char_pos) const;
    bool has_node(int char_pos) const;
    // A new edge from..to with a new empty result under the graph's limits;
    // null (nothing made) unless 0 <= from < to < numNodes.
    Edge* create_edge(int from, int to, const char* query, int origin, int options, int state);
    // The newest edge of node from matching all four values; null when none.
    Edge* get_edge(int from, int to, int origin, int options, int state) const;
    // `res` merged into the edge from..to of the default origin (and deleted),
    // else put on a new such edge; the graph owns it afterwards.
    void add_result(int from, int to, TeraResult* res);
    TeraResult* get_first_result() const;
    // The query text between two nodes, copied into the graph's memory (or
    // `at`); null without positions or query, for a node that does not exist,
    // or for positions outside the query text or in the wrong order.
    const char* get_literal_string(int from, int to);
    const char* get_orig_query_part(int from, int to, ZodAttach* at) const;

    // ---- reading and bulk settings
    int get_num_candidates() const;
    VInt get_num_infos() const;
    int get_max_value(int bfid) const;
    int get_min_value(int bfid) const;
    int high_first();
    int low_first();
    int set_next_value(int val);
    int force_exact();
    // Every edge result of nodes 0..numNodes-2 through TeraResult::print; 0,
    // or -1 (reported) after the first failing print.
    int print(ZodReporter* rep, const char* fieldname) const;

    // ---- merging and restructuring
    // Merges `other` into this graph over the union of both position lists
    // and gives other back (unref). 0.
    int merge_graph(TeraScanGraph* other);
    static TeraScanGraph* merge_graphs(TeraScanGraph* a, TeraScanGraph* b);
    // Merges `other` over the positions some edge touches; gives other back.
    // The new node count.
    int merge_nodes(TeraScanGraph* other);
    // The counting and mapping step of merge_nodes. Requires: zero-filled
    // arrays of this graph's node count (a_edges, a_map), other's (b_edges,
    // b_map) and of both counts plus 2 (node_positions). The number of
    // combined positions written.
    int get_num_combined_nodes(const TeraScanGraph* other, int* a_edges, int* b_edges, int* a_map, int* b_map,
                               int* node_positions) const;
    // Moves the edges of a graph of the same layout here; equal edges merge.
    // Edges that do not fit this graph's nodes stay with other. This graph.
    TeraScanGraph* merge_edges(TeraScanGraph* other);
    // Inserts a fresh node for char_pos; its index, or -1 without nodes.
    int insert_node(int char_pos);
    // Removes a node with the edges that start or end there; the new node
    // count, or -1 for an index outside the graph.
    int remove_node(int node_pos);
    // Merges the earlier of two nodes into the later one; the new node count,
    // or -1 for an index outside the graph.
    int merge_nodes(int first_node, int second_node);
    int remove_empty_edges();
    bool is_empty_node(int pos, int offset) const;
    void adjust_edge_target(int start_node, int offset);
    int remove_empty_nodes(int first_node);
    // Re-cuts the graph along a new split; 0, or -1.
    int prune(const TeraSplitResult* split_res);
    // Node layout and literal edges of another graph; the node count, or -1
    // when this graph has nodes already.
    int init_from_other(const TeraScanGraph* other);
    // The graph collapsed into one result (the caller's); null without result.
    TeraResult* merge_to_result();
    // Merges the non-empty edge results into `result`; how many, or -1.
    int merge_into_result(TeraResult* result);
    // One query for the whole graph; the caller holds one reference.
    TeraQuery* create_merged_query() const;

    // ---- deduplication and resolution
    static Large entry_key(const TeraCand* cand);
    static Large record_key(const TeraCand* cand);
    int dedup(GetInfo get_info, bool keep_longer);
    // `edges_unique`: no edge's result lists an entry twice (the caller knows
    // how they were made), so only the graph-wide pass runs.
    int dedup_unresolved(bool keep_longer, bool edges_unique = false);
    int dedup_resolved(bool keep_longer);
    int resolve(const ZodIdMap* info_handle);
    int resolve_ext(const ZodIdMap* info_handle, const ZodInstMultiInfo* inst_info_handle);
    // The graph state left after clearing IS_RESOLVED here and in every result.
    int clear_resolved();
    void set_unify();
    int set_edge_origin(int origin);
    int set_cand_offset(Large offset);
    // Shifts the candidates of every edge by offsets_by_bid[its origin] (0:
    // unchanged). -1 and nothing changed when an edge's origin lies outside
    // 0..num_offsets-1; else 0.
    int set_cand_offsets(const Large* offsets_by_bid, int num_offsets);
    TeraCand* find_any(const std::function<bool(int, TeraCand*)>& predicate) const;
    int remove_no_info_cands();

    // ---- phonetic additions
    // Folds a phonetic graph of the same node layout into this literal graph.
    // 0; -1 (reported) for a graph too large to pack its node indexes.
    int add_phonetic(const TeraScanGraph* phone_graph, const GetString& str_func, int literal_weight, int min,
                     TeraEval::Eval* eval_func, const TeraMap* map);
    // Folds a phonetic graph of its own node layout in, edge by edge, nodes
    // matched by position (orig_pos: the position of every node of this
    // graph). 0, or -1 (reported).
    int add_phonetics(const GetString& str_func, const TeraScanGraph* phone_graph, const int* orig_pos,
                      int orig_weight, TeraEval::Model model, const TeraMap* map);

private:
    // Node index that the entries of add_phonetic can hold.
    static constexpr int MAX_PACKED_NODE = (1 << 27) - 1;

    // Below this many candidates in all the edges, the bulk operations over
    // the edge results take them in turn.
    static constexpr size_t kMinCandsForTasks = 2048;

    // Deletes every node with its edges.
    void delete_nodes();
    // Takes over another graph's nodes (this graph has none).
    void take_nodes(TeraScanGraph* other);
    // A new array of n fresh nodes with the given positions (null: none).
    static Node* new_nodes(int n, const int* positions);
};

typedef TeraScanGraph::Node TeraScanNode;
typedef TeraScanGraph::Edge TeraScanEdge;

#endif
