// Untrusted pattern strings and texts (a category string and query values as
// a face hands them over) through the string trie. The input splits at its
// first byte 0 into the pattern string and the text. Each answer is checked
// against the patterns listed plainly from the notation; a wrong answer, a
// crash or a deep walk that exhausts the stack traps.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/tera/tera_string_trie.h"

namespace {

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// The root-to-leaf patterns of the notation.
std::vector<std::string> patterns_of(const std::string& notation) {
    struct Node {
        std::string path;
        bool leaf = true;
    };
    std::vector<Node> nodes(1);
    std::vector<size_t> stack{0};
    for (char c : notation) {
        if (c == '<') {
            if (stack.size() == 1)
                break;
            stack.pop_back();
            continue;
        }
        nodes[stack.back()].leaf = false;
        nodes.push_back(Node{nodes[stack.back()].path + c});
        stack.push_back(nodes.size() - 1);
    }
    std::vector<std::string> out;
    for (size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i].leaf)
            out.push_back(nodes[i].path);
    return out;
}

// The first n bytes of the text match the pattern's first n bytes.
bool matches(const std::string& pattern, const std::string& text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (pattern[i] != '?' && pattern[i] != text[i])
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    size_t cut = in.find('\0');
    std::string notation = in.substr(0, cut);
    std::string text = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    text = text.substr(0, text.find('\0'));

    StringTrie trie(notation.c_str());
    int exact = trie.is_exact(text.c_str());
    int prefix = trie.is_prefix(text.c_str());
    int extension = trie.is_extension(text.c_str());
    int part = trie.is_part(text.c_str());
    if (size > 4096)
        return 0;  // the plain listing is quadratic

    size_t n = text.size();
    bool is_exact = false, is_prefix = false;
    std::vector<size_t> ext;  // lengths of the patterns the text begins with
    for (const std::string& p : patterns_of(notation)) {
        if (p.size() == n && matches(p, text, n))
            is_exact = true;
        if (n <= p.size() && matches(p, text, n))
            is_prefix = true;
        if (p.size() <= n && matches(p, text, p.size()))
            ext.push_back(p.size());
    }
    auto in_ext = [&](int v) {
        for (size_t e : ext)
            if ((int)e == v)
                return true;
        return false;
    };
    check(exact == (is_exact && n > 0 ? (int)n : 0));
    check(prefix == (is_prefix && n > 0 ? (int)n : 0));
    check(ext.empty() ? extension == 0 : in_ext(extension));
    if (n > 0 && is_prefix)
        check(part == (int)n || in_ext(part));
    else
        check(ext.empty() ? part == 0 : in_ext(part));
    return 0;
}
