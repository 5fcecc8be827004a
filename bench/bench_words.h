// Word lists of the benchmarks: a reader that hands a vector of words to a
// build (record id i + 1 for word i), distinct generated words with an
// English-like letter skew, and queries made from field words by up to two
// random edits. Everything is seeded, so every run measures the same words.
//
// Single-threaded helpers; a reader belongs to one build.
#ifndef BENCH_WORDS_H
#define BENCH_WORDS_H

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_reader.h"

namespace bench_words {

// Reads `words`, which must outlive the reader.
class WordsReader : public TeraReader {
public:
    explicit WordsReader(const std::vector<std::string>* w) : words(w) {}
    int get_line(const char** string, Large* info, VInt* line_num) override {
        if (pos >= words->size()) return 0;
        *string = (*words)[pos].c_str();
        *info = (Large)pos + 1;
        *line_num = (VInt)pos;
        ++pos;
        return 1;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
    VInt get_estimate() override { return (VInt)words->size(); }

private:
    const std::vector<std::string>* words;
    size_t pos = 0;
};

// `n` distinct words of 3 to 12 letters, letters drawn with English-like skew.
inline std::vector<std::string> skewed_words(size_t n, unsigned seed) {
    static const char kLetters[] =
        "eeeeeeeeeeeettttttttaaaaaaaaoooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllcccuuummwwffggyyppbbvkjxqz";
    std::mt19937 rng(seed);
    std::set<std::string> seen;
    std::vector<std::string> out;
    while (out.size() < n) {
        std::string w;
        size_t len = 3 + rng() % 10;
        for (size_t i = 0; i < len; ++i) w.push_back(kLetters[rng() % (sizeof(kLetters) - 1)]);
        if (seen.insert(w).second) out.push_back(w);
    }
    return out;
}

// `num` words of `words` with 0 to 2 random edits (replace, insert, delete a
// lower-case letter), each kept only where `keep(query)` says so.
template <class Keep>
std::vector<std::string> typo_queries(const std::vector<std::string>& words, size_t num, Keep keep) {
    std::mt19937 rng(9);
    std::vector<std::string> out;
    while (out.size() < num) {
        std::string q = words[rng() % words.size()];
        for (int e = (int)(rng() % 3); e > 0 && q.size() > 1; --e) {
            size_t p = rng() % q.size();
            switch (rng() % 3) {
            case 0: q[p] = (char)('a' + rng() % 26); break;
            case 1: q.insert(q.begin() + (long)p, (char)('a' + rng() % 26)); break;
            default: q.erase(q.begin() + (long)p);
            }
        }
        if (keep(q)) out.push_back(q);
    }
    return out;
}

// The distinct words of wamerican in byte order (empty when not installed).
inline std::vector<std::string> wamerican() {
    std::vector<std::string> out;
    std::ifstream in("/usr/share/dict/american-english");
    std::string w;
    while (std::getline(in, w))
        if (!w.empty()) out.push_back(w);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A private directory for shared-map files, removed with everything in it.
class MapDir {
public:
    MapDir() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zd_bench_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()) != nullptr) dir = buf.data();
    }
    ~MapDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    MapDir(const MapDir&) = delete;
    MapDir& operator=(const MapDir&) = delete;
    // A new file name inside the directory.
    std::string next() { return dir + "/m" + std::to_string(serial++); }

private:
    std::string dir;
    int serial = 0;
};

}  // namespace bench_words

#endif
