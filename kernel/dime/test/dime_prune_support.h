// Test helpers of the PRUNE strategy: a stub field method whose recall and
// query are given as tables (candidates with their qualities, string
// qualities), and strategies over EDIT methods built from word lists.
//
// Test-only. A stub records the modes it was asked in; use it from one
// thread unless a test says otherwise.
#ifndef DIME_PRUNE_SUPPORT_H
#define DIME_PRUNE_SUPPORT_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_prune_strategy.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"

namespace dime_prune_test {

using dime_test::Hits;
using dime_test::Lines;

// Qualities of strings by table; strings not listed score `otherwise`.
class TableQuery : public TeraQuery {
public:
  TableQuery(std::map<std::string, int> q, int other) : quals(std::move(q)), otherwise(other) {}
  using TeraQuery::compare;
  int compare(const char* ref) override {
    if (ref == nullptr) return 0;
    auto it = quals.find(ref);
    return it == quals.end() ? otherwise : it->second;
  }
  std::map<std::string, int> quals;
  int otherwise;
};

// One filter candidate: its quality, its text and its record ids.
struct StubCand {
  int quality;
  std::string text;
  std::vector<Large> ids;
};

// A method whose lookup answers the table's candidates and whose query
// scores strings by a table. `noEdge`: the lookup answers a graph whose
// first node has no edge.
class StubMethod : public DastBaseMethod {
public:
  std::vector<StubCand> cands;
  std::map<std::string, int> quals;
  int otherwise = 0;
  bool noEdge = false;
  int makeAnswer = 1;
  // In FS_DETECT: a graph with nodes at these character positions of the
  // query and an edge between each two neighbours holding cands[i].
  std::vector<int> detectPositions;
  TeraMap wordMap{false};
  std::vector<int> lookupModes;
  std::vector<int> evalModes;
  std::vector<std::string> lookupQueries;

  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter*) override {
    lookupModes.push_back(mode);
    lookupQueries.push_back(query ? query : "");
    if (mode == DastOptions::FS_DETECT && !detectPositions.empty()) {
      auto* g = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, query, 128, 5000, 255, -1);
      g->init((int)detectPositions.size());
      for (size_t i = 0; i < detectPositions.size(); ++i) g->set_char_pos((int)i, detectPositions[i]);
      for (size_t i = 0; i + 1 < detectPositions.size() && i < cands.size(); ++i) {
        TeraScanGraph::Edge* e = g->create_edge((int)i, (int)i + 1, query, TeraScanGraph::NO_ORIGIN, 0, 0);
        e->add_cand(cands[i].quality, new TeraCand(cands[i].ids[0], e->get_result()->attach(cands[i].text.c_str())));
      }
      return g;
    }
    if (noEdge) {
      auto* g = new TeraScanGraph(0, query, 128, 5000, 255, -1);
      g->init(2);
      return g;
    }
    auto* r = new TeraResult(query, 0, 100000, 255, nullptr);
    for (const StubCand& c : cands) {
      Large* ids = (Large*)r->alloc(sizeof(Large) * (c.ids.size() + 1));
      for (size_t i = 0; i < c.ids.size(); ++i) ids[i] = c.ids[i];
      const char* text = r->attach(c.text.c_str());
      r->add(c.quality, c.ids.size() == 1 ? new TeraCand(c.ids[0], text) : new TeraCand((int)c.ids.size(), ids, text));
    }
    return new TeraScanGraph(r, query, -1);
  }
  int make(TeraReader*, int, ZodReporter*, const char*) override { return makeAnswer; }
  using DastBaseMethod::make;
  int clean() override { return 0; }
  int magic() const override { return 0x53545542; }
  const char* get_name() const override { return "STUB"; }
  const TeraMap* get_map() const override { return &wordMap; }
  VInt read(ZodFile*) override { return 0; }
  VInt save(ZodFile*) const override { return 0; }
  bool is_parallelizable() const override { return true; }
  using DastBaseMethod::reconfigure;
  int reconfigure(DastBaseMethod*) override { return 0; }
  int configure_recall_options(const char*) override { return 0; }
  int configure_build_options(const char*, TeraMap*) override { return 0; }
  TeraQuery* eval(DastOptions::Call mode, const char*, ZodReporter*) override {
    evalModes.push_back(mode);
    return new TableQuery(quals, otherwise);
  }
  char* show(Large base_id, ZodAttach* at) const override { return at->attach(("stub" + std::to_string(base_id)).c_str()); }
  int get_items(Large, Large**, ZodAttach*) override { return 0; }
  int get_num_items() override { return 0; }
  int can_sort() const override { return 0; }
  char* get_item(Large, ZodAttach*) override { return nullptr; }
};

// Every candidate of a result as "quality:text:ids" in result order (best first).
inline std::vector<std::string> listing(TeraResult* r) {
  std::vector<std::string> out;
  r->high_first();
  for (TeraCandGroup* g = r->get_first_group(); g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      std::string s = std::to_string(g->candValue) + ":" + TeraCand::shown(c->repString) + ":";
      const Large* ids = nullptr;
      const int n = c->has_values() ? c->get(&ids) : 0;
      for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(ids[i]);
      out.push_back(s);
    }
  return out;
}

// The last names of `n` generated person records, record i under id i.
inline Lines person_names(int n, uint64_t seed = 7) {
  dast_test::PersonGen gen(seed, 2);
  Lines out;
  for (int i = 0; i < n; ++i) {
    const std::string line = gen.next();
    const size_t tab = line.find('\t');
    out.emplace_back(tab == std::string::npos ? line : line.substr(tab + 1), (Large)i);
  }
  return out;
}

// An EDIT method built from `lines` (not owned by anything yet).
inline DimeEditMethod* edit_method(const Lines& lines, const char* recall = "") {
  auto* m = new DimeEditMethod();
  EXPECT_EQ(m->configure_build_options("", nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall), 0);
  if (!lines.empty()) {
    dime_test::VectorReader reader(lines);
    EXPECT_GT(m->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  }
  return m;
}

// A strategy over two EDIT methods: the filter built by the strategy from
// `lines` (transformed when `transform` is given), the evaluation method
// built beforehand as a face hands it over (its word map scores).
inline std::unique_ptr<DimePruneStrategy> edit_strategy(const Lines& lines, const char* transform, int storage,
                                                        const char* filename = nullptr) {
  auto s = std::make_unique<DimePruneStrategy>(edit_method({}), edit_method(lines), storage, transform);
  dime_test::VectorReader reader(lines);
  EXPECT_GT(s->make(&reader, 0, ZodReporter::null(), filename), 0);
  return s;
}

}  // namespace dime_prune_test

#endif
