// Generated documents for the full-text tests and benchmark: words of the
// system dictionary (lower-case ASCII words only), written as one file per
// document into a directory, with a plain inverted index as reference.
#ifndef DIME_FULLTEXT_DOCS_H
#define DIME_FULLTEXT_DOCS_H

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/zod/zod_types.h"

namespace dime_ft_test {

inline const char* dictionary_path() { return "/usr/share/dict/american-english"; }

// Lower-case ASCII words of 3 to 12 letters; empty when the dictionary is
// missing.
inline std::vector<std::string> dictionary_words() {
  std::vector<std::string> out;
  std::ifstream in(dictionary_path());
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 3 || line.size() > 12) continue;
    bool plain = true;
    for (char c : line) plain = plain && c >= 'a' && c <= 'z';
    if (plain) out.push_back(line);
  }
  return out;
}

struct Corpus {
  std::string dir;                              // documents' directory
  std::vector<std::string> names;               // document i + 1 is names[i]
  std::vector<std::vector<std::string>> words;  // its words in order
  // The (identifier, record id) lines of a field holding the documents.
  std::vector<std::pair<std::string, Large>> lines() const {
    std::vector<std::pair<std::string, Large>> out;
    for (size_t i = 0; i < names.size(); ++i) out.emplace_back(names[i], (Large)(i + 1));
    return out;
  }
  // Word -> records whose document holds it.
  std::map<std::string, std::set<Large>> inverted() const {
    std::map<std::string, std::set<Large>> index;
    for (size_t i = 0; i < words.size(); ++i)
      for (const std::string& w : words[i]) index[w].insert((Large)(i + 1));
    return index;
  }
};

// `n` documents of `min_words` to `max_words` words drawn from the first
// `pool` words of a seeded shuffle of `dict`, written to `dir`/d<i>.txt
// (blank-separated, a line feed every 12 words).
inline Corpus write_documents(const std::vector<std::string>& dict, const std::string& dir,
                              size_t n, int min_words, int max_words, size_t pool, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> chosen = dict;
  std::shuffle(chosen.begin(), chosen.end(), rng);
  if (chosen.size() > pool) chosen.resize(pool);
  Corpus c;
  c.dir = dir;
  for (size_t i = 0; i < n; ++i) {
    std::string name = "d" + std::to_string(i + 1) + ".txt";
    int len = min_words + (int)(rng() % (unsigned)(max_words - min_words + 1));
    std::vector<std::string> doc;
    std::ofstream out(dir + "/" + name);
    for (int k = 0; k < len; ++k) {
      doc.push_back(chosen[rng() % chosen.size()]);
      out << doc.back() << ((k + 1) % 12 == 0 ? '\n' : ' ');
    }
    out << '\n';
    c.names.push_back(name);
    c.words.push_back(std::move(doc));
  }
  return c;
}

}  // namespace dime_ft_test

#endif
