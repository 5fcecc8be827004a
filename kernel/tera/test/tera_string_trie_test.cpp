// String trie: the four questions on small tries of the notation, wildcards,
// branches that share their first bytes, the end of construction above the
// root, and deep patterns.
#include <gtest/gtest.h>

#include <string>

#include "kernel/tera/tera_string_trie.h"

namespace {

struct Case {
    const char* patterns;
    const char* text;
    int exact, prefix, extension, part;
};

TEST(StringTrie, Questions) {
    const Case cases[] = {
        {"ab<c", "ab", 2, 2, 2, 2},
        {"ab<c", "a", 0, 1, 0, 1},
        {"ab<c", "abz", 0, 0, 2, 2},
        {"ab<c", "ad", 0, 0, 0, 0},
        {"ab<c", "ac", 2, 2, 2, 2},
        {"ab<c", "", 0, 0, 0, 0},
        {"ab<c", "b", 0, 0, 0, 0},
        {"a?c", "axc", 3, 3, 3, 3},
        {"a?c", "a?c", 3, 3, 3, 3},
        {"a?c", "ax", 0, 2, 0, 2},
        {"ab<<cd", "cd", 2, 2, 2, 2},
        {"ab<<cd", "cdef", 0, 0, 2, 2},
        {"abc", "ab", 0, 2, 0, 2},        // only leaves end patterns
        {"ab<<<cd", "cd", 0, 0, 0, 0},    // the third '<' ends the string
        {"ab<<<cd", "ab", 2, 2, 2, 2},
        {"", "a", 0, 0, 0, 0},
        {"", "", 0, 0, 0, 0},
        {"<ab", "ab", 0, 0, 0, 0},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9s", 0, 0, 5, 5},  // bytes above 127
    };
    for (const Case& c : cases) {
        StringTrie trie(c.patterns);
        SCOPED_TRACE(std::string("trie '") + c.patterns + "' text '" + c.text + "'");
        EXPECT_EQ(trie.is_exact(c.text), c.exact);
        EXPECT_EQ(trie.is_prefix(c.text), c.prefix);
        EXPECT_EQ(trie.is_extension(c.text), c.extension);
        EXPECT_EQ(trie.is_part(c.text), c.part);
    }
}

TEST(StringTrie, NullTextAndNullPatterns) {
    StringTrie trie("ab<c");
    EXPECT_EQ(trie.is_exact(nullptr), 0);
    EXPECT_EQ(trie.is_prefix(nullptr), 0);
    EXPECT_EQ(trie.is_extension(nullptr), 0);
    EXPECT_EQ(trie.is_part(nullptr), 0);
    StringTrie none(nullptr);
    EXPECT_EQ(none.is_part("a"), 0);
}

// Children are never shared, so one byte may head several branches. A walk
// that only followed the newest matching child answered 0 for ab below: the
// newest 'a' (or '?') branch does not hold b.
TEST(StringTrie, EveryMatchingBranchIsTried) {
    const Case cases[] = {
        {"ab<<ac", "ab", 2, 2, 2, 2},
        {"ab<<ac", "ac", 2, 2, 2, 2},
        {"ax<<?b", "ax", 2, 2, 2, 2},
        {"ax<<?b", "zb", 2, 2, 2, 2},
        {"ab<<abc", "ab", 2, 2, 2, 2},   // a leaf in the older branch
        {"a<ab", "abz", 0, 0, 2, 2},     // the newest branch's pattern first
        {"ab<<a", "abz", 0, 0, 1, 1},
        {"abc<<<abd<<<abe", "abe", 3, 3, 3, 3},
        {"abc<<<abd<<<abe", "abc", 3, 3, 3, 3},
    };
    for (const Case& c : cases) {
        StringTrie trie(c.patterns);
        SCOPED_TRACE(std::string("trie '") + c.patterns + "' text '" + c.text + "'");
        EXPECT_EQ(trie.is_exact(c.text), c.exact);
        EXPECT_EQ(trie.is_prefix(c.text), c.prefix);
        EXPECT_EQ(trie.is_extension(c.text), c.extension);
        EXPECT_EQ(trie.is_part(c.text), c.part);
    }
}

// A pattern far deeper than the call stack could follow by recursion, and
// many patterns spread over several pool chunks.
TEST(StringTrie, DeepAndWidePatterns) {
    std::string deep(1 << 20, 'x');
    StringTrie trie(deep.c_str());
    EXPECT_EQ(trie.is_exact(deep.c_str()), 1 << 20);
    EXPECT_EQ(trie.is_prefix(deep.substr(0, 1000).c_str()), 1000);
    EXPECT_EQ(trie.is_exact((deep + "y").c_str()), 0);
    EXPECT_EQ(trie.is_extension((deep + "y").c_str()), 1 << 20);

    std::string wide;
    for (int i = 0; i < 2000; ++i)
        wide += "k" + std::to_string(i) + std::string(1 + std::to_string(i).size(), '<');
    StringTrie many(wide.c_str());
    for (int i : {0, 7, 999, 1999})
        EXPECT_EQ(many.is_exact(("k" + std::to_string(i)).c_str()),
                  1 + (int)std::to_string(i).size())
            << i;
    EXPECT_EQ(many.is_exact("k2000"), 0);
}

}  // namespace
