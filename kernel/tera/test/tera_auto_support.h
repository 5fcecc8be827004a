// Helpers of the automaton word index tests: in-memory word lists and alias
// pairs, word sources (wamerican, generated small-alphabet words) and the
// plain dynamic-programming reference of the recall.
#ifndef TERA_AUTO_SUPPORT_H
#define TERA_AUTO_SUPPORT_H

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"

namespace tera_auto_test {

// The automaton's entries by path index, 1 .. paths - 1 ("<null>" where an
// index gives none).
inline std::vector<std::string> entries(const TeraAuto& a) {
    std::vector<std::string> out;
    ZodAttach at;
    for (VInt i = 1; i < a.get_num_paths(); ++i) {
        const char* e = a.get_entry((unsigned)i, &at);
        out.push_back(e ? e : "<null>");
    }
    return out;
}

// The record ids of every candidate of a resolved result.
inline std::set<Large> record_ids(const TeraResult& res) {
    std::set<Large> ids;
    for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            const Large* arr = nullptr;
            int n = c->get(&arr);
            for (int i = 0; i < n; ++i) ids.insert(arr[i]);
        }
    return ids;
}

// A word list of (text, record id) lines.
class VecReader : public TeraReader {
public:
    std::vector<std::pair<std::string, Large>> lines;
    size_t pos = 0;

    VecReader() = default;
    explicit VecReader(const std::vector<std::string>& words, Large first_id = 1) {
        for (size_t i = 0; i < words.size(); ++i) lines.emplace_back(words[i], first_id + (Large)i);
    }
    int get_line(const char** string, Large* info, VInt* line_num) override {
        if (pos >= lines.size()) return 0;
        *string = lines[pos].first.c_str();
        *info = lines[pos].second;
        *line_num = (VInt)pos;
        ++pos;
        return 1;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
    VInt get_estimate() override { return (VInt)lines.size(); }
};

// Alias pairs (to, from, penalty); a null text stands for a missing one.
class VecAliasReader : public TeraAliasReader {
public:
    struct Pair {
        const char* to;
        const char* from;
        int penalty;
    };
    std::vector<Pair> pairs;
    size_t pos = 0;

    int read_entry(const char** to, const char** from, int* penalty, VInt* line_num) override {
        if (pos >= pairs.size()) return 0;
        *to = pairs[pos].to;
        *from = pairs[pos].from;
        if (penalty) *penalty = pairs[pos].penalty;
        *line_num = (VInt)pos;
        ++pos;
        return 1;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
};

// Every `step`-th plain word of wamerican (ASCII letters only, so that one
// byte is one token); empty when the list is not installed.
inline std::vector<std::string> wamerican(size_t step) {
    std::vector<std::string> out;
    std::ifstream in("/usr/share/dict/american-english");
    std::string w;
    size_t i = 0;
    while (std::getline(in, w)) {
        bool plain = !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        if (plain && i++ % step == 0) out.push_back(w);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// `count` distinct words of 1 to `max_len` letters of the first `alpha`
// letters, sorted.
inline std::vector<std::string> generated(size_t count, int alpha, int max_len, unsigned seed) {
    std::mt19937 rng(seed);
    std::set<std::string> s;
    size_t limit = 1;
    for (int l = 1; l <= max_len && limit < count * 4; ++l) {
        size_t p = 1;
        for (int i = 0; i < l; ++i) p *= (size_t)alpha;
        limit += p;
    }
    while (s.size() < std::min(count, limit - 1)) {
        int len = 1 + (int)(rng() % (unsigned)max_len);
        std::string w;
        for (int i = 0; i < len; ++i) w += (char)('a' + rng() % (unsigned)alpha);
        s.insert(w);
    }
    return std::vector<std::string>(s.begin(), s.end());
}

// Levenshtein distance; with `transpose` a swap of neighbours counts as one
// edit (optimal string alignment).
inline int edit_distance(const std::string& a, const std::string& b, bool transpose) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = (int)i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = (int)j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            int v = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (transpose && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                v = std::min(v, d[i - 2][j - 2] + 1);
            d[i][j] = v;
        }
    return d[n][m];
}

// The words within `k` edits of `q`.
inline std::set<std::string> within(const std::vector<std::string>& words, const std::string& q, int k,
                                    bool transpose) {
    std::set<std::string> out;
    for (const std::string& w : words) {
        if ((int)w.size() - (int)q.size() > k || (int)q.size() - (int)w.size() > k) continue;
        if (edit_distance(q, w, transpose) <= k) out.insert(w);
    }
    return out;
}

// A temporary base name in /tmp, unique to this process and tag.
inline std::string temp_base(const char* tag) {
    return std::string("/tmp/tera_auto_") + tag + "_" + std::to_string((long)getpid()) + ".words";
}

}  // namespace tera_auto_test

#endif
