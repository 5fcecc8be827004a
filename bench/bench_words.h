// Word lists of the benchmarks: a reader that hands a vector of words to a
// build (record id i + 1 for word i), distinct generated words with an
// English-like letter skew, and queries made from field words by up to two
// random edits. Everything is seeded, so every run measures the same words.
//
// Single-threaded helpers; a reader belongs to one build.
#ifndef BENCH_WORDS_H
#define BENCH_WORDS_H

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

}  // namespace bench_words

#endif
