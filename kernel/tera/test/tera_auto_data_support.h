// Test helpers for automaton data: a reader over a list of lines, builds from
// string sets, a reference minimal automaton, and a check of a built
// automaton against its std::set model.
#ifndef TERA_AUTO_DATA_SUPPORT_H
#define TERA_AUTO_DATA_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace auto_test {

// Delivers fixed (string, info) lines; a negative `fail_at` line number
// keeps answering -1 from that line on.
class LineReader : public TeraReader {
public:
    std::vector<std::pair<std::string, Large>> lines;
    size_t next = 0;
    long failAt = -1;
    int calls = 0;

    int get_line(const char** string, Large* info, VInt* line_num) override {
        ++calls;
        if (failAt >= 0 && (long)next >= failAt)
            return -1;
        if (next >= lines.size())
            return 0;
        *string = lines[next].first.c_str();
        *info = lines[next].second;
        *line_num = (VInt)next;
        ++next;
        return 1;
    }
    int rewind() override {
        next = 0;
        return 0;
    }
    VInt get_estimate() override { return (VInt)lines.size(); }
};

// A reader of the set in descending byte order, info = rank + 100.
inline LineReader descending(const std::set<std::string>& words) {
    LineReader r;
    Large rank = (Large)words.size();
    for (auto it = words.rbegin(); it != words.rend(); ++it)
        r.lines.emplace_back(*it, 100 + rank--);
    return r;
}

// Collects warning events and text lines while installed as the default.
class CaptureReporter : public ZodReporter {
public:
    std::vector<std::string> texts;
    std::vector<std::string> events;
    ZodReporter* previous;

    CaptureReporter() : previous(ZodReporter::use_default()) { set_as_default(); }
    ~CaptureReporter() override { previous->set_as_default(); }
    int report_func(const char* text) override {
        texts.emplace_back(text);
        return 0;
    }
    int event_func(const char* text, const char* code) override {
        events.emplace_back(std::string(code) + ":" + text);
        return 0;
    }
};

struct Built {
    std::unique_ptr<TeraAutoData> data;
    std::unique_ptr<ZodIdMap> infos;
    int rc = 0;
};

inline Built build(const std::set<std::string>& words, bool compress = false, int capacity = 0) {
    Built b;
    b.data = std::make_unique<TeraAutoData>(TeraMap::get_ident_map(), 0);
    b.infos = std::make_unique<ZodIdMap>();
    LineReader r = descending(words);
    b.rc = b.data->make(nullptr, &r, capacity, false, false, compress, (Large)words.size() + 1,
                        b.infos.get(), ZodReporter::null());
    return b;
}

// Number of states of the minimal acyclic automaton of the set, computed
// plainly: a trie, then equal sub-tries merged by signature.
inline size_t minimal_states(const std::set<std::string>& words) {
    struct Node {
        bool accept = false;
        std::map<unsigned char, int> kids;
    };
    std::vector<Node> trie(1);
    for (const std::string& w : words) {
        int n = 0;
        for (unsigned char c : w) {
            auto it = trie[n].kids.find(c);
            if (it == trie[n].kids.end()) {
                trie.emplace_back();
                int id = (int)trie.size() - 1;
                trie[n].kids[c] = id;
                n = id;
            } else {
                n = it->second;
            }
        }
        trie[n].accept = true;
    }
    trie[0].accept = true;  // the empty entry
    std::map<std::vector<int>, int> classes;
    std::vector<int> cls(trie.size(), -1);
    for (int n = (int)trie.size() - 1; n >= 0; --n) {  // children have larger ids
        std::vector<int> sig{trie[n].accept ? 1 : 0};
        for (auto& [c, k] : trie[n].kids) {
            sig.push_back(c);
            sig.push_back(cls[k]);
        }
        auto [it, fresh] = classes.emplace(sig, (int)classes.size());
        cls[n] = it->second;
    }
    return classes.size();
}

// Everything the model says about a built automaton.
inline void check_model(const TeraAutoDataInterface& a, const std::set<std::string>& words,
                        const ZodIdMap* infos = nullptr) {
    ASSERT_EQ(a.get_num_paths(), (VInt)words.size() + 1);
    ZodAttach at;
    Large rank = 0;
    size_t longest = 0;
    for (const std::string& w : words) {
        ++rank;
        longest = std::max(longest, w.size());
        ASSERT_EQ(a.get_path_index(w.c_str()), rank) << w;
        ASSERT_EQ(a.get_token_path_index(reinterpret_cast<const Token*>(w.c_str())), rank) << w;
        char* back = a.get_entry((int)rank, &at);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(std::string(back), w);
        // Neighbours that are not entries are rejected.
        std::string longer = w + "\x01";
        if (!words.count(longer)) {
            ASSERT_EQ(a.get_path_index(longer.c_str()), 0u) << longer;
        }
        std::string shorter = w.substr(0, w.size() - 1);
        if (!shorter.empty() && !words.count(shorter)) {
            ASSERT_EQ(a.get_path_index(shorter.c_str()), 0u) << shorter;
        }
        if (rank % 64 == 0)
            at.release();
    }
    ASSERT_EQ(a.get_longest_path(), (int)longest);
    ASSERT_EQ(std::string(a.get_entry(0, &at)), "");
    ASSERT_EQ(a.get_entry((int)a.get_num_paths(), &at), nullptr);
    ASSERT_EQ(a.get_entry(-1, &at), nullptr);
    ASSERT_EQ(a.get_path_index(""), 0u);

    // Enumeration: ascending byte order, path indexes 1, 2, 3, ...
    std::vector<std::string> listed;
    int expect = 1;
    bool in_order = true;
    int sum = a.for_each([&](unsigned char* buf, int index) {
        in_order = in_order && index == expect++;
        listed.emplace_back(reinterpret_cast<const char*>(buf));
        return 1;
    });
    ASSERT_TRUE(in_order);
    ASSERT_EQ(sum, (int)words.size());
    ASSERT_EQ(listed, std::vector<std::string>(words.begin(), words.end()));

    if (infos != nullptr) {
        AutoReader reader(const_cast<TeraAutoDataInterface*>(&a), const_cast<ZodIdMap*>(infos));
        auto it = words.begin();
        const char* s;
        Large info;
        Large index;
        VInt line;
        Large want = 0;
        while (reader.get_line(&s, &info, &index, &line) == 1) {
            ASSERT_NE(it, words.end());
            ++want;
            ASSERT_EQ(std::string(s), *it);
            ASSERT_EQ(index, want);
            ++it;
        }
        ASSERT_EQ(it, words.end());
    }
}

// Random words over a small alphabet, lengths 1..max_len.
inline std::set<std::string> random_words(std::mt19937* rng, int count, int alphabet, int max_len) {
    std::set<std::string> out;
    std::uniform_int_distribution<int> len(1, max_len);
    std::uniform_int_distribution<int> tok(0, alphabet - 1);
    while ((int)out.size() < count) {
        std::string w;
        int n = len(*rng);
        for (int i = 0; i < n; ++i)
            w.push_back((char)('a' + tok(*rng)));
        out.insert(w);
    }
    return out;
}

// The system word list (wamerican), empty when it is not installed.
inline std::set<std::string> dict_words() {
    std::set<std::string> out;
    std::ifstream in("/usr/share/dict/american-english");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty())
            out.insert(line);
    }
    return out;
}

}  // namespace auto_test

#endif
