// String trie. Construction and walks keep their path on an explicit stack,
// so a long pattern string cannot exhaust the call stack.
//
// A walk tries the matching children newest first and backs up to the next
// matching sibling when a branch gives no answer: children are never shared,
// so one byte (or a '?') may head several branches, and a text is a pattern
// when any of them leads it to a leaf. Each node lies at a fixed depth, so a
// walk visits every node at most once.
#include "kernel/tera/tera_string_trie.h"

#include <new>
#include <vector>

namespace {

constexpr int kWildcard = '?';
// Bytes per pool chunk.
constexpr VInt kChunk = 1000;

bool matches(const StringTrie::Node* n, unsigned char c) {
    return n->transToken == c || n->transToken == kWildcard;
}

// The first sibling from `n` on (n itself included) that matches `c`.
const StringTrie::Node* first_match(const StringTrie::Node* n, unsigned char c) {
    while (n != nullptr && !matches(n, c))
        n = n->nextNode;
    return n;
}

}  // namespace

StringTrie::StringTrie(const char* patterns) : nodeContainer(kChunk) {
    rootNode.nextNode = nullptr;
    rootNode.sonNode = nullptr;
    rootNode.transToken = ' ';
    if (patterns == nullptr)
        return;
    std::vector<Node*> path{&rootNode};
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(patterns); *p != 0; ++p) {
        if (*p == Node::DELIMITER) {
            if (path.size() == 1)
                break;  // above the root: the rest is ignored
            path.pop_back();
            continue;
        }
        Node* n = static_cast<Node*>(nodeContainer.get(sizeof(Node)));
        if (n == nullptr)
            throw std::bad_alloc();
        Node* parent = path.back();
        n->nextNode = parent->sonNode;
        n->sonNode = nullptr;
        n->transToken = *p;
        parent->sonNode = n;
        path.push_back(n);
    }
}

int StringTrie::Node::traverse(const unsigned char* s, int flags, int level) const {
    // path[k] is the node that matched s[k]; the walk stands at `node` with
    // k bytes matched.
    std::vector<const Node*> path;
    const Node* node = this;
    for (;;) {
        size_t k = path.size();
        int answer = 0;
        bool descend = false;
        if (s[k] == 0)
            answer = node->sonNode == nullptr || (flags & PREFIX) ? level + (int)k : 0;
        else if (node->sonNode == nullptr)
            answer = (flags & EXTEND) ? level + (int)k : 0;
        else
            descend = true;
        if (answer != 0)
            return answer;
        const Node* next = descend ? first_match(node->sonNode, s[k]) : nullptr;
        // Back up to the deepest level with another matching sibling.
        while (next == nullptr && !path.empty()) {
            const Node* tried = path.back();
            path.pop_back();
            next = first_match(tried->nextNode, s[path.size()]);
        }
        if (next == nullptr)
            return 0;
        path.push_back(next);
        node = next;
    }
}

int StringTrie::ask(const char* s, int flags) const {
    if (s == nullptr)
        return 0;
    return rootNode.traverse(reinterpret_cast<const unsigned char*>(s), flags, 0);
}
