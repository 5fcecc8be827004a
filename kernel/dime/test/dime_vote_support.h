// Test helpers of the VOTE strategy: a scripted sub-method whose qualities
// are written into the field's entries, last names of generated person
// records, and strategies over EDIT and AUTO sub-methods built from them.
//
// The scripted method "VTFAK" reads entries "word;a200;b220": recalled with
// "word" (or "*" for every entry), the method of tag 'a' finds the record at
// 200, the one of tag 'b' at 220; a tag missing from the entry means not
// found. Its queries score an entry text the same way.
//
// Test-only. The scripted method is safe for concurrent lookups (it only
// reads); its call log takes a lock.
#ifndef DIME_VOTE_SUPPORT_H
#define DIME_VOTE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/dime_vote_strategy.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_wrap.h"

namespace dime_vote_test {

using dime_test::Hits;
using dime_test::Lines;
using dime_test::VectorReader;

// The quality tag `tag` gives `entry` ("word;a200"), -1 when it has none.
inline int tag_quality(const char* entry, char tag) {
  if (entry == nullptr) return -1;
  for (const char* p = strchr(entry, ';'); p != nullptr; p = strchr(p + 1, ';'))
    if (p[1] == tag) return atoi(p + 2);
  return -1;
}

// The word of an entry or of a candidate string ("a:word;a200").
inline std::string word_of(const char* entry) {
  if (entry != nullptr && entry[0] != 0 && entry[1] == ':') entry += 2;
  const char* semi = entry ? strchr(entry, ';') : nullptr;
  return entry == nullptr ? std::string() : semi ? std::string(entry, (size_t)(semi - entry)) : std::string(entry);
}

class ScriptQuery : public TeraQuery {
public:
  ScriptQuery(char t, std::string w) : tag(t), word(std::move(w)) {}
  using TeraQuery::compare;
  int compare(const char* ref) override {
    if (word != "*" && word_of(ref) != word) return 0;
    return std::max(0, tag_quality(ref, tag));
  }
  const char* display(const char* ref, ZodAttach* at) override {
    std::string shown = std::string("[") + tag + "]" + ref;
    return at->attach(shown.c_str());
  }
  char tag;
  std::string word;
};

// What a scripted method's lookup answers instead of its result.
// SPLIT: the result on an edge from the start to a node after the query's
// first character (a split inside the first word).
enum class Graph { NORMAL, NO_NODES, NO_EDGES, NONE, SPLIT };

class ScriptMethod : public DastBaseMethod {
public:
  char tag = 'a';
  bool secondary = false;  // make answers NO_PRIMARY_ACCESS
  bool mapped = false;     // get_map answers the identity map
  bool parallel = true;
  int forcedBuild = 0;  // non-zero: what make answers (after reading)
  Graph graph = Graph::NORMAL;
  std::vector<std::pair<Large, std::string>> entries;
  std::string builtFrom;  // the file make was given

  ScriptMethod() = default;
  explicit ScriptMethod(char t) : tag(t) {}

  std::vector<int> calls() const {
    std::lock_guard<std::mutex> hold(lock);
    return modes;
  }
  std::vector<std::string> queries() const {
    std::lock_guard<std::mutex> hold(lock);
    return texts;
  }

  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter*) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      modes.push_back(mode);
      texts.push_back(query ? query : "<null>");
    }
    if (graph == Graph::NONE) return nullptr;
    if (graph == Graph::NO_NODES) return new TeraScanGraph(0, query, 0, 10, 255, -1);
    if (graph == Graph::NO_EDGES) {
      auto* g = new TeraScanGraph(0, query, 0, 10, 255, -1);
      g->init(2);
      return g;
    }
    auto* r = new TeraResult(query, 0, 100000, 255, nullptr);
    const std::string q = query ? query : "";
    if (mode != DastOptions::NOOP)
      for (const auto& [id, text] : entries) {
        const int quality = tag_quality(text.c_str(), tag);
        if (quality >= 0 && (q == "*" || word_of(text.c_str()) == q))
          r->add(quality, new TeraCand(id, r->attach((std::string(1, tag) + ":" + text).c_str())));
      }
    r->set_resolved();
    if (graph == Graph::SPLIT) {
      auto* g = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, query, 0, 10, 255, -1);
      g->init(3);
      g->set_char_pos(0, 0);
      g->set_char_pos(1, 1);
      g->set_char_pos(2, (int)q.size());
      g->get_node(0)->add(new TeraScanGraph::Edge(1, r, -1, 0, 0));
      return g;
    }
    return new TeraScanGraph(r, query, -1);
  }
  int make(TeraReader* reader, int, ZodReporter*, const char* filename) override {
    builtFrom = filename ? filename : "";
    entries.clear();
    if (reader)
      TeraReaderStream(reader).for_each([&](const char* s, Large id) {
        entries.emplace_back(id, s);
        return 1;
      });
    if (forcedBuild != 0) return forcedBuild;
    return secondary ? NO_PRIMARY : (int)entries.size();
  }
  using DastBaseMethod::make;
  int clean() override {
    entries.clear();
    return 0;
  }
  int magic() const override { return magic_number("VTFAK"); }
  const char* get_name() const override { return "VTFAKE"; }
  const TeraMap* get_map() const override { return mapped ? TeraMap::get_nospace_map() : nullptr; }
  VInt read(ZodFile* file) override {
    tag = (char)file->get_int();
    secondary = file->get_bool();
    mapped = file->get_bool();
    const int n = file->get_int();
    if (file->has_failed() || n < 0 || (Huge)n > file->get_size()) return -1;
    entries.clear();
    for (int i = 0; i < n; ++i) {
      const Large id = (Large)file->get_int();
      char* s = file->get_string(&at);
      if (file->has_failed() || s == nullptr) return -1;
      entries.emplace_back(id, s);
    }
    return 0;
  }
  VInt save(ZodFile* file) const override {
    file->put_int((int)tag);
    file->put_bool(secondary);
    file->put_bool(mapped);
    file->put_int((int)entries.size());
    for (const auto& [id, text] : entries) {
      file->put_int(id);
      file->put_string(text.c_str());
    }
    return 0;
  }
  bool is_parallelizable() const override { return parallel; }
  using DastBaseMethod::reconfigure;
  int reconfigure(DastBaseMethod*) override { return 0; }
  int configure_recall_options(const char*) override { return 0; }
  int configure_build_options(const char*, TeraMap*) override { return 0; }
  TeraQuery* eval(DastOptions::Call, const char* query, ZodReporter*) override {
    return new ScriptQuery(tag, word_of(query));
  }
  char* show(Large base_id, ZodAttach* out) const override {
    for (const auto& [id, text] : entries)
      if (id == base_id) return out->attach(text.c_str());
    return nullptr;
  }
  int get_items(Large, Large**, ZodAttach*) override { return -1; }
  int get_num_items() override { return -1; }
  int can_sort() const override { return 0; }
  char* get_item(Large, ZodAttach*) override { return nullptr; }

  static constexpr int NO_PRIMARY = DimeVoteStrategy::NO_PRIMARY_ACCESS;

private:
  mutable std::mutex lock;
  std::vector<int> modes;
  std::vector<std::string> texts;
  ZodAttach at;
};

inline MagicConstructor<DastBaseMethod> script_registration([]() -> DastBaseMethod* { return new ScriptMethod; });

// record id -> (quality, string) of every candidate of a result.
struct Hit {
  int quality;
  std::string rep;
  bool operator==(const Hit& o) const { return quality == o.quality && rep == o.rep; }
};
inline std::map<Large, Hit> result_hits(const TeraResult* r) {
  std::map<Large, Hit> out;
  if (r == nullptr) return out;
  for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->has_values() ? c->get(&ids) : 0;
      for (int k = 0; k < n; ++k) out[ids[k]] = Hit{g->candValue, TeraCand::shown(c->get_string())};
    }
  return out;
}

// The last names of `n` person records, record ids from 1.
inline Lines person_last_names(size_t n, uint64_t seed = 11) {
  Lines lines;
  const std::vector<std::string> records = dast_test::person_lines(n, seed, 2);
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string& r = records[i];
    const size_t tab = r.find('\t');
    lines.emplace_back(tab == std::string::npos ? r : r.substr(tab + 1), (Large)(i + 1));
  }
  return lines;
}

}  // namespace dime_vote_test

#endif
