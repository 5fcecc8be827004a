#include "kernel/zod/zod_filemap_trie.h"

#include <cstring>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_filemap_info.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"

namespace {

// Link fields and root counters: stored with release order once what they
// make reachable is complete, loaded with acquire order before following.
inline Large load_word(const volatile Large& word) { return shared_load_acquire(&word); }
inline void store_word(volatile Large& word, Large value) { shared_store_release(&word, value); }

size_t token_length(const Token* str) { return std::strlen(reinterpret_cast<const char*>(str)); }

}  // namespace

Large ZodFileMapTrieRoot::magic() { return static_cast<Large>(magic_number("TRIER")); }

ZodFileMapTrie::ZodFileMapTrie(ZodFileMapMem* mem)
    : mapMem(mem),
      nodeArray(mem, BLOCK_SIZE, TrieNode(0, FM_NONE, FM_NONE, FM_NONE, 0)),
      sharedRoot(nullptr),
      idArray(mem, BLOCK_SIZE, IdItem(FM_NONE, FM_NONE)),
      suffixArray(mem, BLOCK_SIZE, SuffixItem(0, FM_NONE)) {}

ZodFileMapTrie::~ZodFileMapTrie() = default;

int ZodFileMapTrie::create() {
    if (nodeArray.create() < 0)
        return -1;
    volatile ZodFileMapTrieRoot* root = mapMem->create_item<ZodFileMapTrieRoot>();
    if (root == nullptr)
        return -1;
    root->init(ZodFileMapTrieRoot::magic(), sizeof(ZodFileMapTrieRoot));
    root->rootIdx = FM_NONE;
    root->maxLeafIdx = FM_NONE;
    root->maxSuffixIdx = FM_NONE;
    root->maxIdArrayIdx = FM_NONE;
    sharedRoot = root;
    if (idArray.create() < 0 || suffixArray.create() < 0)
        return -1;
    // The empty key with user data 0.
    if (idArray.set(0, IdItem(0, FM_NONE)) < 0 || suffixArray.append(SuffixItem(1, FM_NONE)) != 0 ||
        nodeArray.append(TrieNode(0, 0, FM_NONE, FM_NONE, 0)) != 0)
        return -1;
    store_word(root->rootIdx, 0);
    store_word(root->maxLeafIdx, 0);
    store_word(root->maxSuffixIdx, 0);
    store_word(root->maxIdArrayIdx, 0);
    store_word(root->maxBranchLength, 0);
    store_word(root->numAcceptingNodes, 1);
    return 0;
}

int ZodFileMapTrie::load() {
    if (nodeArray.load() < 0)
        return ZOD_ERROR("nodeArray.load()", -1, -1);
    sharedRoot = mapMem->attach_item<ZodFileMapTrieRoot>();
    if (sharedRoot == nullptr)
        return ZOD_ERROR("sharedRoot = mapMem->attach_item<ZodFileMapTrieRoot>()", -1, -1);
    if (idArray.load() < 0)
        return ZOD_ERROR("idArray.load()", -1, -1);
    if (suffixArray.load() < 0)
        return ZOD_ERROR("suffixArray.load()", -1, -1);
    return 0;
}

// ---- inserting ----

Large ZodFileMapTrie::insert(const Token* str, Large user_data) {
    if (str == nullptr || sharedRoot == nullptr || user_data == FM_NONE)
        return FM_NONE;
    // An id item already in use would be linked into a list a second time,
    // possibly to itself, and every later walk of that list would loop.
    const volatile IdItem* used = idArray.get_ref(user_data);
    if (used != nullptr && load_word(used->nodeIndex) != FM_NONE)
        return FM_NONE;
    size_t length = token_length(str);
    if (length >= FM_NONE)
        return FM_NONE;
    Large old_id = load_word(sharedRoot->maxIdArrayIdx);
    store_word(sharedRoot->maxIdArrayIdx, user_data);
    Large result;
    if (length == 0) {
        result = push_id(load_word(sharedRoot->rootIdx), user_data);
    } else {
        if (length > load_word(sharedRoot->maxBranchLength))
            store_word(sharedRoot->maxBranchLength, static_cast<Large>(length));
        ZodAttach local;
        Large* path = static_cast<Large*>(local.alloc(length * sizeof(Large)));
        result = insert_walk(str, user_data, path);
    }
    if (result == FM_NONE)
        store_word(sharedRoot->maxIdArrayIdx, old_id);
    return result;
}

Large ZodFileMapTrie::push_id(Large terminal, Large user_data) {
    volatile TrieNode* node = is_accepting_ptr(terminal);
    if (node == nullptr)
        return FM_NONE;
    // The id item is complete before the terminal's list head moves to it.
    if (idArray.set(user_data, IdItem(terminal, load_word(node->firstChild))) < 0)
        return FM_NONE;
    store_word(node->firstChild, user_data);
    return terminal;
}

Large ZodFileMapTrie::insert_walk(const Token* str, Large user_data, Large* path) {
    volatile ZodFileMapTrieRoot* root = sharedRoot;
    Large current = load_word(root->rootIdx);
    Large parent = FM_NONE;
    Large left = FM_NONE;
    Large depth = 0;
    const Token* pos = str;
    Large steps = 0;
    bool at_end = false;  // the whole string matched
    Large next_sibling = FM_NONE;
    while (!at_end) {
        if (current == FM_NONE)
            break;  // an empty list: the branch has no next sibling
        volatile TrieNode* node = node_at(current);
        if (node == nullptr || ++steps > MAX_SIBLINGS + 1)
            return FM_NONE;  // a damaged list
        Token token = node->transToken;
        if (*pos == token) {
            path[depth++] = current;
            ++pos;
            parent = current;
            left = FM_NONE;
            current = load_word(node->firstChild);
            steps = 0;
            at_end = *pos == 0;
        } else if (*pos < token) {
            next_sibling = current;
            break;
        } else {
            left = current;
            current = load_word(node->nextSibling);
        }
    }

    if (at_end) {
        // 7a: the key is stored; 7b: it is a prefix of stored keys only.
        volatile TrieNode* head = is_accepting_ptr(current);
        if (head != nullptr)
            return push_id(current, user_data);
        Large suffix = suffixArray.append(SuffixItem(1, FM_NONE));
        if (suffix == FM_NONE)
            return FM_NONE;
        Large terminal = nodeArray.append(TrieNode(0, user_data, current, parent, suffix));
        if (terminal == FM_NONE)
            return FM_NONE;
        Large first_item = prepare_suffix_values(path, depth);
        if (first_item == FM_NONE || idArray.set(user_data, IdItem(terminal, FM_NONE)) < 0)
            return FM_NONE;
        store_word(node_at(parent)->firstChild, terminal);
        store_word(root->maxLeafIdx, terminal);
        store_word(root->maxSuffixIdx, suffix);
        store_word(root->numAcceptingNodes, load_word(root->numAcceptingNodes) + 1);
        update_suffix_values(path, depth, first_item);
        return terminal;
    }

    // A new branch for the rest of the string, linked by one final store.
    Large leaf = FM_NONE;
    Large top = build_branch(pos, user_data, &leaf, next_sibling, parent);
    if (top == FM_NONE)
        return FM_NONE;
    Large first_item = FM_NONE;
    if (depth > 0) {
        first_item = prepare_suffix_values(path, depth);
        if (first_item == FM_NONE)
            return FM_NONE;
    }
    if (idArray.set(user_data, IdItem(leaf, FM_NONE)) < 0)
        return FM_NONE;
    store_word(root->numAcceptingNodes, load_word(root->numAcceptingNodes) + 1);
    store_word(root->maxSuffixIdx, load_word(node_at(top)->suffixIndex));
    if (left != FM_NONE)
        store_word(node_at(left)->nextSibling, top);
    else if (parent != FM_NONE)
        store_word(node_at(parent)->firstChild, top);
    else
        store_word(root->rootIdx, top);
    store_word(root->maxLeafIdx, top);
    if (depth > 0)
        update_suffix_values(path, depth, first_item);
    return leaf;
}

Large ZodFileMapTrie::build_branch(const Token* rest, Large user_data, Large* leaf, Large next_sibling,
                                   Large parent) {
    *leaf = FM_NONE;
    if (rest == nullptr)
        return FM_NONE;
    size_t n = token_length(rest);
    Large below = FM_NONE;  // the node created just before
    // From the terminating 0 back to the first token: every node is complete
    // before the one above it points to it.
    for (size_t i = n + 1; i-- > 0;) {
        Large suffix = suffixArray.append(SuffixItem(1, FM_NONE));
        if (suffix == FM_NONE)
            return FM_NONE;
        Large idx = nodeArray.append(TrieNode(rest[i], i == n ? user_data : below, i == 0 ? next_sibling : FM_NONE,
                                              FM_NONE, suffix));
        if (idx == FM_NONE)
            return FM_NONE;
        if (below != FM_NONE)
            store_word(node_at(below)->parentNode, idx);
        else
            *leaf = idx;
        below = idx;
    }
    store_word(node_at(below)->parentNode, parent);
    return below;
}

Large ZodFileMapTrie::prepare_suffix_values(const Large* path, Large length) {
    if (length == 0)
        return FM_NONE;
    ZodAttach local;
    SuffixItem* items = static_cast<SuffixItem*>(local.alloc(static_cast<size_t>(length) * sizeof(SuffixItem)));
    for (Large i = 0; i < length; ++i) {
        Large s = load_word(node_at(path[i])->suffixIndex);
        items[i] = SuffixItem(suffixArray.get(s).suffixNumber + 1, s);
    }
    return suffixArray.append(items, length);
}

void ZodFileMapTrie::update_suffix_values(const Large* path, Large length, Large first_item) {
    for (Large i = 0; i < length; ++i)
        store_word(node_at(path[i])->suffixIndex, first_item + i);
    if (length > 0)
        store_word(sharedRoot->maxSuffixIdx, first_item + length - 1);
}

// ---- reading ----

Large ZodFileMapTrie::get_max_leaf_index() const {
    return sharedRoot != nullptr ? load_word(sharedRoot->maxLeafIdx) : FM_NONE;
}

int ZodFileMapTrie::is_accepting(Large idx) const { return is_accepting_ptr(idx) != nullptr ? 1 : 0; }

volatile ZodFileMapTrie::TrieNode* ZodFileMapTrie::is_accepting_ptr(Large idx) const {
    volatile TrieNode* node = node_at(idx);
    return node != nullptr && node->transToken == 0 ? node : nullptr;
}

Large ZodFileMapTrie::get_matching_sibling(Large first, Token token) const {
    Large current = first;
    for (Large steps = 0; current != FM_NONE && steps <= MAX_SIBLINGS; ++steps) {
        volatile TrieNode* node = node_at(current);
        if (node == nullptr)
            return FM_NONE;
        if (node->transToken == token)
            return current;
        current = load_word(node->nextSibling);
    }
    return FM_NONE;
}

Large ZodFileMapTrie::consume_tokens(const Token* str, const Token** rest) const {
    if (str == nullptr || sharedRoot == nullptr) {
        if (rest != nullptr)
            *rest = nullptr;
        return FM_NONE;
    }
    Large current = load_word(sharedRoot->rootIdx);
    Large parent = FM_NONE;
    const Token* pos = str;
    while (current != FM_NONE && *pos != 0) {
        Large match = get_matching_sibling(current, *pos);
        if (match == FM_NONE)
            break;
        parent = match;
        current = load_word(node_at(match)->firstChild);
        ++pos;
    }
    if (rest != nullptr)
        *rest = pos;
    if (*pos != 0)
        return parent;
    return is_accepting(current) ? current : parent;
}

Large ZodFileMapTrie::get_index(const Token* str) const {
    const Token* rest = nullptr;
    Large idx = consume_tokens(str, &rest);
    return is_accepting(idx) ? idx : FM_NONE;
}

Large ZodFileMapTrie::get_data_by_index(Large idx) const {
    volatile TrieNode* node = is_accepting_ptr(idx);
    return node != nullptr ? load_word(node->firstChild) : FM_NONE;
}

Large ZodFileMapTrie::parent_of(Large idx) const {
    volatile TrieNode* node = node_at(idx);
    return node != nullptr ? load_word(node->parentNode) : FM_NONE;
}

Large ZodFileMapTrie::path_length(Large idx) const {
    // A damaged map may link parents in a circle: the count stops at the
    // first node met twice, and the path is sound only when every node on
    // it exists and the last one's parent is FM_NONE.
    Large n = filemap_list_length(idx, [this](Large i) { return parent_of(i); });
    Large current = idx;
    for (Large i = 0; i < n; ++i) {
        if (node_at(current) == nullptr)
            return FM_NONE;
        current = parent_of(current);
    }
    return current == FM_NONE ? n : FM_NONE;
}

Token* ZodFileMapTrie::get_string_by_index(Large idx, ZodAttach* at) const {
    if (idx == FM_NONE || sharedRoot == nullptr)
        return nullptr;
    // Sized by the nodes of the path, never by a length the map claims.
    Large n = path_length(idx);
    if (n == FM_NONE)
        return nullptr;
    Token* result = static_cast<Token*>(at->calloc(static_cast<size_t>(n) + 1));
    // The tokens arrive last first: collect them at the end, then move them
    // to the front.
    size_t pos = n;
    Large current = idx;
    for (Large i = 0; i < n; ++i) {
        volatile TrieNode* node = node_at(current);
        if (node == nullptr)
            return nullptr;
        Token token = node->transToken;
        if (token != 0)
            result[--pos] = token;
        current = load_word(node->parentNode);
    }
    std::memmove(result, result + pos, n - pos);
    std::memset(result + (n - pos), 0, pos + 1);
    return result;
}

Large ZodFileMapTrie::get_suffix_count(Large idx, Large limit) const {
    volatile TrieNode* node = node_at(idx);
    if (node == nullptr)
        return 0;
    Large s = load_word(node->suffixIndex);
    while (s != FM_NONE) {
        const volatile SuffixItem* item = suffixArray.get_ref(s);
        if (item == nullptr)
            return 0;
        if (s <= limit)
            return item->suffixNumber;
        // Versions are appended, so an older one always has a lower index.
        Large next = item->nextItem;
        if (next >= s)
            return 0;
        s = next;
    }
    return 0;
}

// ---- printing ----

void ZodFileMapTrie::print(Large idx, int level) const {
    if (sharedRoot == nullptr)
        return;
    if (idx == FM_NONE) {
        ZodReporter::use_default()->printf("[FILEMAP_TRIE] maxLeafIndex: %u maxSuffixIndex: %u\n",
                                           load_word(sharedRoot->maxLeafIdx), load_word(sharedRoot->maxSuffixIdx));
        idx = load_word(sharedRoot->rootIdx);
    }
    // Without a sound path up from the first node, a walk down could come
    // back to it.
    if (path_length(idx) != FM_NONE)
        print_nodes(idx, level);
}

void ZodFileMapTrie::print_nodes(Large idx, int level) const {
    // The walk trusts no link: a list is followed while its tokens ascend
    // strictly (at most 256 nodes) and its nodes name the list's owner as
    // their parent. Every node then has one place in the walk, so each is
    // printed at most once, and the explicit stack of lists is no deeper
    // than the nodes the map holds.
    struct Level {
        Large node;    // the next node of the list
        Large parent;  // the owner every node of the list must name
        int token;     // the last token printed in the list; -1 before
        int level;
    };
    volatile TrieNode* start = node_at(idx);
    if (start == nullptr)
        return;
    // Id items belong to one list each and suffix versions to one node, so
    // the whole listing reads no more of them than a sound map holds.
    Large budget = suffixArray.get_num_backed(suffixArray.get_num_items());
    std::vector<Level> stack;
    stack.push_back(Level{idx, load_word(start->parentNode), -1, level});
    while (!stack.empty()) {
        Level& top = stack.back();
        volatile TrieNode* node = node_at(top.node);
        if (node == nullptr || node->transToken <= top.token || load_word(node->parentNode) != top.parent) {
            stack.pop_back();
            continue;
        }
        Large current = top.node;
        Token token = node->transToken;
        int depth = top.level;
        top.token = token;
        top.node = load_word(node->nextSibling);
        print_line(current, depth, &budget);
        if (token != 0)
            stack.push_back(Level{load_word(node->firstChild), current, -1, depth + 1});
    }
}

void ZodFileMapTrie::print_line(Large idx, int level, Large* suffix_budget) const {
    volatile TrieNode* node = node_at(idx);
    Token token = node->transToken;
    std::string indent(static_cast<size_t>(level > 0 ? level : 0) * 2, ' ');
    std::string token_text = token == 0 ? std::string("*") : std::string(1, static_cast<char>(token)) + "\\";
    std::string suffix_text = "(S";
    for (Large s = load_word(node->suffixIndex); s != FM_NONE && *suffix_budget > 0; --*suffix_budget) {
        const volatile SuffixItem* item = suffixArray.get_ref(s);
        if (item == nullptr)
            break;
        suffix_text += " " + std::to_string(item->suffixNumber);
        // Versions are appended, so an older one always has a lower index.
        Large next = item->nextItem;
        s = next < s ? next : FM_NONE;
    }
    suffix_text += ")";
    std::string id_text = "(Id";
    if (token == 0) {
        // An id belongs to the list of the terminal its item names: a list
        // ends at an id of another terminal, and at the first id met twice.
        auto next_id = [this, idx](Large id) {
            const volatile IdItem* item = idArray.get_ref(id);
            Large next = item != nullptr ? load_word(item->nextId) : FM_NONE;
            const volatile IdItem* after = idArray.get_ref(next);
            return after != nullptr && load_word(after->nodeIndex) == idx ? next : FM_NONE;
        };
        Large first = load_word(node->firstChild);
        const volatile IdItem* head = idArray.get_ref(first);
        if (head == nullptr || load_word(head->nodeIndex) != idx)
            first = FM_NONE;
        Large n = filemap_list_length(first, next_id);
        Large id = first;
        for (Large i = 0; i < n; ++i) {
            id_text += " " + std::to_string(id);
            id = next_id(id);
        }
    }
    id_text += ")";
    ZodReporter::use_default()->printf("[FILEMAP_TRIE] %s%s %s %s\n", indent.c_str(), token_text.c_str(),
                                       suffix_text.c_str(), id_text.c_str());
}

// ---- linking ----

Large ZodFileMapTrie::insert_sibling(volatile TrieNode* node, volatile TrieNode* new_node, Large new_idx) {
    if (node == nullptr || new_node == nullptr)
        return FM_NONE;
    store_word(new_node->nextSibling, load_word(node->nextSibling));
    store_word(node->nextSibling, new_idx);
    return new_idx;
}

Large ZodFileMapTrie::append_sibling(volatile TrieNode* node, Large new_idx) {
    if (node == nullptr || load_word(node->nextSibling) != FM_NONE)
        return FM_NONE;
    store_word(node->nextSibling, new_idx);
    return new_idx;
}
