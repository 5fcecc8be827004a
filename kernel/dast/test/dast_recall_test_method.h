// A field method for the recall tests that answers lookups with scan graphs:
// it keeps the strings it is made from (as DastTestMethod) and scores every
// non-empty one against the query by the call mode -- EXACT equal texts at
// 255, COMPLETE also the texts the query begins at 200, every other mode
// texts within two edits at 255 - 30 per edit. Its query object scores the
// same way. It notes every query it is asked and answers null for the
// queries listed in `failing`.
//
// Test-only; one thread at a time.
#ifndef DAST_RECALL_TEST_METHOD_H
#define DAST_RECALL_TEST_METHOD_H

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/test/dast_edit_distance.h"
#include "kernel/dast/test/dast_test_method.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"

namespace dast_recall_test {

using dast_test::edit_distance;

// The quality of `value` for `query` in `mode`; 0 for no match.
inline int score(const std::string& value, const std::string& query, DastOptions::Call mode) {
  if (value == query) return 255;
  if (mode == DastOptions::EXACT) return 0;
  if (mode == DastOptions::COMPLETE) return value.compare(0, query.size(), query) == 0 ? 200 : 0;
  int d = edit_distance(value, query);
  return d <= 2 ? 255 - 30 * d : 0;
}

class ScoreQuery : public TeraQuery {
public:
  std::string text;
  DastOptions::Call mode;
  int idQuality;  // the answer for every record id
  ScoreQuery(const char* q, DastOptions::Call m, int id_quality)
      : text(q), mode(m), idQuality(id_quality) {}
  using TeraQuery::compare;
  int compare(const char* ref) override { return score(ref ? ref : "", text, mode); }
  int compare(Large) override { return idQuality; }
};

class RecallTestMethod : public DastTestMethod {
public:
  std::vector<std::string> queries;  // every lookup, in order
  std::set<std::string> failing;     // queries answered with null
  int minValue = 0;                  // of every result
  int idQuality = TeraQuery::NOT_SUPPORTED;  // of the query objects
  int sortable = 1;
  bool extendable = false;
  // The graph keeps the asked text itself (not a copy), as a method may.
  bool keepQueryText = false;

  int can_sort() const override { return sortable; }
  bool is_extendable() const override { return extendable; }

  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter*) override {
    queries.push_back(query);
    if (failing.count(query)) return nullptr;
    TeraResult* r = new TeraResult(query, minValue, 100000, 255, nullptr);
    for (size_t id = 1; id < entries.size(); ++id) {
      if (entries[id].empty()) continue;
      int q = score(entries[id], query, mode);
      if (q > 0) r->add(q, new TeraCand((Large)id, r->attach(entries[id].c_str())));
    }
    if (!keepQueryText) return new TeraScanGraph(r, query, 0);
    TeraScanGraph* g = new TeraScanGraph(0, query, 0, 100000, 255, 0);
    g->init(2);
    g->get_node(0)->add(new TeraScanGraph::Edge(1, r, 0, 0, 0));
    return g;
  }
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter*) override {
    return new ScoreQuery(query, mode, idQuality);
  }
};

}  // namespace dast_recall_test

#endif
