#include "kernel/tera/tera_instant_trie.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_info.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

inline Large load_word(const volatile Large& word) { return shared_load_acquire(&word); }

bool verbose_on() {
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    return verbose != 0;
}

}  // namespace

TeraInstantTrie::TeraInstantTrie(ZodFileMapMem* mem)
    : ZodFileMapTrie(mem),
      nodeLimitTo(FM_NONE),
      suffixLimitTo(FM_NONE),
      idLimitFrom(0),
      idLimitTo(FM_NONE),
      maxBranchLengthTo(FM_NONE),
      numAcceptingNodes(FM_NONE) {}

TeraInstantTrie::~TeraInstantTrie() = default;

// ---------------------------------------------------------------- snapshots

void TeraInstantTrie::trace_limits(const char* what) const {
    ZodReporter* rep = ZodReporter::use_default();
    rep->printf("[IU_VERBOSE] %s TeraInstantTrie::nodeLimitTo = %u", what, nodeLimitTo);
    rep->printf("[IU_VERBOSE] %s TeraInstantTrie::suffixLimitTo = %u", what, suffixLimitTo);
    rep->printf("[IU_VERBOSE] %s TeraInstantTrie::idLimitTo = %u", what, idLimitTo);
    rep->printf("[IU_VERBOSE] %s TeraInstantTrie::maxBranchLengthTo = %u", what, maxBranchLengthTo);
    rep->printf("[IU_VERBOSE] %s TeraInstantTrie::numAcceptingNodes = %u", what, numAcceptingNodes);
}

int TeraInstantTrie::snapshot_len() const { return 5; }

int TeraInstantTrie::create_snapshot(SnapshotIter* iter) const {
    volatile ZodFileMapTrieRoot* root = sharedRoot;
    // Without shared items the record opens the view.
    Large words[5] = {FM_NONE, FM_NONE, FM_NONE, FM_NONE, FM_NONE};
    if (root != nullptr) {
        words[0] = load_word(root->maxLeafIdx);
        words[1] = load_word(root->maxSuffixIdx);
        words[2] = load_word(root->maxIdArrayIdx);
        words[3] = load_word(root->maxBranchLength);
        words[4] = load_word(root->numAcceptingNodes);
    }
    for (Large w : words)
        iter->append(w);
    if (verbose_on()) {
        ZodReporter* rep = ZodReporter::use_default();
        rep->printf("[IU_VERBOSE] Create TeraInstantTrie::nodeLimitTo = %u", words[0]);
        rep->printf("[IU_VERBOSE] Create TeraInstantTrie::suffixLimitTo = %u", words[1]);
        rep->printf("[IU_VERBOSE] Create TeraInstantTrie::idLimitTo = %u", words[2]);
        rep->printf("[IU_VERBOSE] Create TeraInstantTrie::maxBranchLengthTo = %u", words[3]);
        rep->printf("[IU_VERBOSE] Create TeraInstantTrie::numAcceptingNodes = %u", words[4]);
    }
    return 5;
}

int TeraInstantTrie::activate_snapshot(SnapshotIter* iter) {
    if (iter != nullptr) {
        nodeLimitTo = iter->fetch();
        suffixLimitTo = iter->fetch();
        idLimitTo = iter->fetch();
        maxBranchLengthTo = iter->fetch();
        numAcceptingNodes = iter->fetch();
    }
    if (verbose_on())
        trace_limits("Activate");
    return 5;
}

int TeraInstantTrie::release_snapshot() {
    nodeLimitTo = FM_NONE;
    suffixLimitTo = FM_NONE;
    idLimitTo = FM_NONE;
    maxBranchLengthTo = FM_NONE;
    numAcceptingNodes = FM_NONE;
    if (verbose_on())
        trace_limits("Release");
    return 0;
}

int TeraInstantTrie::clean_snapshot(SnapshotIter* iter) {
    if (iter == nullptr)
        return 5;
    Large words[5];
    for (Large& w : words)
        w = iter->fetch();
    if (verbose_on()) {
        ZodReporter* rep = ZodReporter::use_default();
        rep->printf("[IU_VERBOSE] Clean TeraInstantTrie::nodeLimitTo = %u", words[0]);
        rep->printf("[IU_VERBOSE] Clean TeraInstantTrie::suffixLimitTo = %u", words[1]);
        rep->printf("[IU_VERBOSE] Clean TeraInstantTrie::idLimitTo = %u", words[2]);
        rep->printf("[IU_VERBOSE] Clean TeraInstantTrie::maxBranchLengthTo = %u", words[3]);
        rep->printf("[IU_VERBOSE] Clean TeraInstantTrie::numAcceptingNodes = %u", words[4]);
    }
    return 5;
}

int TeraInstantTrie::set_from_limit(Large from_limit) {
    idLimitFrom = from_limit;
    if (verbose_on())
        ZodReporter::use_default()->printf("[IU_VERBOSE] Blend TeraInstantTrie::idLimitFrom = %u", idLimitFrom);
    return 0;
}

// ---------------------------------------------------------------- nodes and lists

TeraInstantTrie::TrieNodePtr TeraInstantTrie::visible_node(Large idx) const {
    return node_visible(idx) ? nodeArray.get_ref(idx) : nullptr;
}

Large TeraInstantTrie::list_start(Large parent) const {
    if (parent == FM_NONE)
        return sharedRoot != nullptr ? load_word(sharedRoot->rootIdx) : FM_NONE;
    TrieNodePtr node = nodeArray.get_ref(parent);
    // An end node's first child is an id, not a node.
    if (node == nullptr || node->transToken == 0)
        return FM_NONE;
    return load_word(node->firstChild);
}

Large TeraInstantTrie::next_in_list(TrieNodePtr node) const {
    Large next = load_word(node->nextSibling);
    TrieNodePtr after = nodeArray.get_ref(next);
    // Tokens ascend in a list: a list of at most 256 nodes, whatever the
    // links of a damaged map say.
    return after != nullptr && after->transToken > node->transToken ? next : FM_NONE;
}

Large TeraInstantTrie::first_visible_from(Large idx) const {
    // Newer nodes may sit in front of or between visible ones.
    for (Large cur = idx; cur != FM_NONE;) {
        TrieNodePtr node = nodeArray.get_ref(cur);
        if (node == nullptr)
            return FM_NONE;
        if (node_visible(cur))
            return cur;
        cur = next_in_list(node);
    }
    return FM_NONE;
}

Large TeraInstantTrie::first_member_from(Large idx, Large owner) const {
    for (Large cur = idx; cur != FM_NONE;) {
        TrieNodePtr node = nodeArray.get_ref(cur);
        if (node == nullptr)
            return FM_NONE;
        // Node 0 is the empty entry: as a transition it can only accept, so
        // no walk ever comes back to state 0.
        if (node_visible(cur) && load_word(node->parentNode) == owner && (cur != 0 || node->transToken == 0))
            return cur;
        cur = next_in_list(node);
    }
    return FM_NONE;
}

Large TeraInstantTrie::visible_count(TrieNodePtr node) const {
    return get_num_suffixes(load_word(node->suffixIndex));
}

Large TeraInstantTrie::get_num_suffixes(Large suffix_array_index) const {
    Large s = suffix_array_index;
    const volatile SuffixItem* item = suffixArray.get_ref(s);
    if (item == nullptr)
        return 0;
    while (suffixLimitTo != FM_NONE && s > suffixLimitTo) {
        // Older versions always have lower indexes; anything else ends the
        // chain, as does the end of the history (the node is newer).
        Large next = item->nextItem;
        if (next >= s)
            return 0;
        s = next;
        item = suffixArray.get_ref(s);
        if (item == nullptr)
            return 0;
    }
    return item->suffixNumber;
}

Large TeraInstantTrie::get_first_child_index(Large node_index) const {
    TrieNodePtr node = nodeArray.get_ref(node_index);
    return node != nullptr ? load_word(node->firstChild) : FM_NONE;
}

Large TeraInstantTrie::get_first_child_index(TrieNodePtr parent_node) const {
    if (parent_node == nullptr || parent_node->transToken == 0)
        return FM_NONE;
    return first_visible_from(load_word(parent_node->firstChild));
}

Large TeraInstantTrie::get_sibling_index(TrieNodePtr trie_node) const {
    if (trie_node == nullptr)
        return FM_NONE;
    return first_visible_from(next_in_list(trie_node));
}

TeraInstantTrie::TrieNodePtr TeraInstantTrie::get_sibling(TrieNodePtr trie_node) const {
    Large idx = get_sibling_index(trie_node);
    return idx != FM_NONE ? nodeArray.get_ref(idx) : nullptr;
}

int TeraInstantTrie::get_level(TrieNodePtr trie_node, int current_level) const {
    if (trie_node == nullptr)
        return -1;
    auto parent_of = [this](Large i) {
        TrieNodePtr n = nodeArray.get_ref(i);
        return n != nullptr ? load_word(n->parentNode) : FM_NONE;
    };
    Large first = load_word(trie_node->parentNode);
    Large steps = filemap_list_length(first, parent_of);
    // Sound only when every parent exists and the last has none.
    Large cur = first;
    for (Large i = 0; i < steps; ++i) {
        if (nodeArray.get_ref(cur) == nullptr)
            return -1;
        cur = parent_of(cur);
    }
    if (cur != FM_NONE)
        return -1;
    return current_level + static_cast<int>(steps);
}

// ---------------------------------------------------------------- ids

Large TeraInstantTrie::next_id(Large node_index, Large id) const {
    const volatile IdItem* item = idArray.get_ref(id);
    if (item == nullptr)
        return FM_NONE;
    Large next = load_word(item->nextId);
    const volatile IdItem* after = idArray.get_ref(next);
    return after != nullptr && load_word(after->nodeIndex) == node_index ? next : FM_NONE;
}

Large TeraInstantTrie::first_id(Large node_index) const {
    TrieNodePtr node = nodeArray.get_ref(node_index);
    if (node == nullptr || node->transToken != 0)
        return FM_NONE;
    Large id = load_word(node->firstChild);
    const volatile IdItem* item = idArray.get_ref(id);
    return item != nullptr && load_word(item->nodeIndex) == node_index ? id : FM_NONE;
}

template <class F>
Large TeraInstantTrie::walk_ids(Large node_index, F f) const {
    Large first = first_id(node_index);
    // A damaged map may link ids in a circle: the walk visits each at most
    // once.
    Large n = filemap_list_length(first, [this, node_index](Large id) { return next_id(node_index, id); });
    Large id = first;
    Large taken = 0;
    for (Large i = 0; i < n && id != FM_NONE; ++i, id = next_id(node_index, id)) {
        if (idLimitTo != FM_NONE && id > idLimitTo)
            continue;
        if (id < idLimitFrom)
            break;
        f(id);
        ++taken;
    }
    return taken;
}

Large* TeraInstantTrie::get_id_array(Large node_index, int* num_entries, ZodAttach* at) const {
    *num_entries = 0;
    if (visible_node(node_index) == nullptr || is_accepting(node_index) == 0)
        return nullptr;
    Large count = walk_ids(node_index, [](Large) {});
    if (count == 0 && idLimitTo != FM_NONE)
        return nullptr;
    Large* ids = static_cast<Large*>(at->alloc(static_cast<size_t>(count) * sizeof(Large)));
    if (ids == nullptr)
        return nullptr;
    Large pos = count;
    walk_ids(node_index, [&](Large id) {
        if (pos > 0)
            ids[--pos] = id;
    });
    *num_entries = static_cast<int>(count);
    return ids;
}

long TeraInstantTrie::get_data_array_by_index(Large node_index, DynArray<Large>* id_array) const {
    if (visible_node(node_index) == nullptr || is_accepting(node_index) == 0)
        return 0;
    long pos = 0;
    walk_ids(node_index, [&](Large id) {
        if (id_array->size(static_cast<Large>(pos) + 1) == 0)
            (*id_array)[static_cast<Large>(pos++)] = id;
    });
    return pos;
}

long TeraInstantTrie::get_data_array_by_string(const Token* token_string, DynArray<Large>* id_array) const {
    return get_data_array_by_index(get_node_index(token_string), id_array);
}

Large TeraInstantTrie::get_node_index_by_id(Large id) const {
    if (!id_visible(id))
        return FM_NONE;
    const volatile IdItem* item = idArray.get_ref(id);
    if (item == nullptr)
        return FM_NONE;
    Large node = load_word(item->nodeIndex);
    return node != FM_NONE && node_visible(node) ? node : FM_NONE;
}

// ---------------------------------------------------------------- lookups

Large TeraInstantTrie::get_node_index(const Token* token_string) const {
    Large idx = ZodFileMapTrie::get_index(token_string);
    return idx != FM_NONE && node_visible(idx) ? idx : FM_NONE;
}

Large TeraInstantTrie::get_data_by_index(Large node_index) const {
    if (!node_visible(node_index))
        return FM_NONE;
    return ZodFileMapTrie::get_data_by_index(node_index);
}

Large TeraInstantTrie::get_data_by_string(const Token* token_string) const {
    return get_data_by_index(get_node_index(token_string));
}

Large TeraInstantTrie::get_internal_id(Large external_id) const {
    Large end = get_node_index_by_id(external_id);
    if (end == FM_NONE || is_accepting(end) == 0)
        return FM_NONE;
    auto parent_of = [this](Large i) {
        TrieNodePtr n = nodeArray.get_ref(i);
        return n != nullptr ? load_word(n->parentNode) : FM_NONE;
    };
    Large steps = filemap_list_length(end, parent_of);
    Large rank = 0;
    Large cur = end;
    for (Large i = 0; i < steps; ++i) {
        TrieNodePtr node = nodeArray.get_ref(cur);
        if (node == nullptr)
            return FM_NONE;
        Large parent = load_word(node->parentNode);
        if (node->transToken != 0) {
            // Every visible entry under an earlier sibling sorts before.
            Large s = list_start(parent);
            for (; s != cur; ) {
                TrieNodePtr sib = nodeArray.get_ref(s);
                if (sib == nullptr)
                    return FM_NONE;
                if (node_visible(s))
                    rank += visible_count(sib);
                s = next_in_list(sib);
                if (s == FM_NONE)
                    return FM_NONE;  // the node is not in its parent's list
            }
        }
        cur = parent;
    }
    return cur == FM_NONE ? rank : FM_NONE;
}

char* TeraInstantTrie::get_entry_by_node_index(Large node_index, const TeraMap* tera_map, ZodAttach* at) const {
    if (visible_node(node_index) == nullptr)
        return nullptr;
    Token* tokens = get_string_by_index(node_index, at);
    if (tokens == nullptr)
        return nullptr;
    const TeraMap* map = tera_map != nullptr ? tera_map : TeraMap::get_ident_map();
    return map->convert_reverse(tokens, at);
}

// Callers size buffers by these two: neither exceeds the nodes the map holds
// (every entry has its own end node, every token of it a node), whatever a
// record or the root claims.
Large TeraInstantTrie::get_num_accepting_nodes() const {
    Large n = numAcceptingNodes;
    if (n == FM_NONE)
        n = sharedRoot != nullptr ? load_word(sharedRoot->numAcceptingNodes) : 0;
    return std::min(n, nodeArray.get_num_backed(nodeArray.get_num_items()));
}

Large TeraInstantTrie::get_longest_path() const {
    Large n = maxBranchLengthTo;
    if (n == FM_NONE)
        n = sharedRoot != nullptr ? load_word(sharedRoot->maxBranchLength) : 0;
    return std::min(n, nodeArray.get_num_backed(nodeArray.get_num_items()));
}

Large TeraInstantTrie::get_array_size() const {
    if (sharedRoot == nullptr)
        return 0;
    Large limit = nodeLimitTo != FM_NONE ? nodeLimitTo : load_word(sharedRoot->maxLeafIdx);
    VUint size = static_cast<VUint>(limit) + 1;
    // Never more than the nodes the map holds, whatever a record claims.
    Large held = nodeArray.get_num_backed(nodeArray.get_num_items());
    return size < held ? static_cast<Large>(size) : held;
}

// ---------------------------------------------------------------- transitions

Large TeraInstantTrie::get_transition_start_node(Large node_id, Token* start_token) const {
    TrieNodePtr node = visible_node(node_id);
    if (node == nullptr || sharedRoot == nullptr)
        return FM_NONE;
    Large start;
    if (node_id == 0) {
        start = first_member_from(load_word(sharedRoot->rootIdx), FM_NONE);
    } else {
        if (node->transToken == 0)
            return FM_NONE;  // an end node is no state
        // The parents lead to the top without a loop and within the longest
        // entry: the children, naming this node as parent, stand one level
        // deeper, so no walk goes round (two nodes of a damaged map naming
        // each other as parent) or deeper than the longest entry.
        const int level = get_level(node, 0);
        if (level < 0 || static_cast<Large>(level) >= get_longest_path())
            return FM_NONE;
        start = first_member_from(load_word(node->firstChild), node_id);
    }
    TrieNodePtr first = nodeArray.get_ref(start);
    if (first == nullptr)
        return FM_NONE;
    if (start_token != nullptr)
        *start_token = first->transToken;
    return start;
}

TeraAutoTrans* TeraInstantTrie::create_trans(Large node_index, TeraAutoTrans* base_trans,
                                             uint16_t* num_long_suffixes, int* long_suffix_values) const {
    Token token = 0;
    Large cur = get_transition_start_node(node_index, &token);
    Large owner = node_index == 0 ? FM_NONE : node_index;
    TeraAutoTrans* last = nullptr;
    Large sum = 0;
    while (cur != FM_NONE) {
        TrieNodePtr node = nodeArray.get_ref(cur);
        Large next = first_member_from(next_in_list(node), owner);
        TrieNodePtr after = nodeArray.get_ref(next);
        TeraAutoTrans* rec = base_trans + node->transToken;
        rec->transToken = node->transToken;
        rec->nextToken = after != nullptr ? after->transToken : 0;
        rec->nextState = cur;
        if (sum < LONG_THRESHOLD) {
            rec->hashIndex = static_cast<uint16_t>(sum);
        } else {
            if (*num_long_suffixes >= LONG_VALUES)
                return nullptr;
            long_suffix_values[*num_long_suffixes] = static_cast<int>(sum);
            rec->hashIndex = static_cast<uint16_t>(LONG_THRESHOLD + *num_long_suffixes);
            ++*num_long_suffixes;
        }
        sum += visible_count(node);
        last = rec;
        cur = next;
    }
    return last;
}

// ---------------------------------------------------------------- dump

void TeraInstantTrie::print(ZodReporter* rep, Large node_index, int offset) const {
    if (rep == nullptr)
        rep = ZodReporter::use_default();
    if (sharedRoot == nullptr)
        return;
    if (node_index == 0) {
        rep->printf(
            "[TERA_TRIE] activated snapshot (open snapshot): nodeLimitTo %u(%u) suffixLimitTo %u(%u) idLimitFrom %u "
            "idLimitTo %u(%u) maxBranchLengthTo %u(%u)\n",
            nodeLimitTo, load_word(sharedRoot->maxLeafIdx), suffixLimitTo, load_word(sharedRoot->maxSuffixIdx),
            idLimitFrom, idLimitTo, load_word(sharedRoot->maxIdArrayIdx), maxBranchLengthTo,
            load_word(sharedRoot->maxBranchLength));
    }
    TrieNodePtr start = nodeArray.get_ref(node_index);
    if (start == nullptr)
        return;
    // A list is followed while its tokens ascend and its nodes name the
    // list's owner as parent. That alone does not stop a damaged map whose
    // nodes name each other (or themselves) as parent and first child, so a
    // node already printed ends its list: every node is met at most once.
    struct Level {
        Large node;
        Large parent;
        int token;  // the last token met in the list; -1 before
        int offset;
    };
    std::vector<Level> stack;
    std::unordered_set<Large> met;
    stack.push_back(Level{node_index, load_word(start->parentNode), -1, offset});
    while (!stack.empty()) {
        Level& top = stack.back();
        TrieNodePtr node = nodeArray.get_ref(top.node);
        if (node == nullptr || node->transToken <= top.token || load_word(node->parentNode) != top.parent ||
            !met.insert(top.node).second) {
            stack.pop_back();
            continue;
        }
        Large current = top.node;
        Token token = node->transToken;
        int depth = top.offset;
        top.token = token;
        top.node = load_word(node->nextSibling);
        if (node_visible(current)) {
            Large sibling = load_word(node->nextSibling);
            std::string indent(static_cast<size_t>(depth > 0 ? depth : 0) * 2, ' ');
            rep->printf("[TRIE_NODE] %s%u sn:%u fc:%u ns:%u\n", indent.c_str(), static_cast<unsigned>(token),
                        load_word(node->suffixIndex), load_word(node->firstChild),
                        sibling == FM_NONE ? 45u : sibling);
        }
        if (token != 0)
            stack.push_back(Level{load_word(node->firstChild), current, -1, depth + 1});
    }
}
