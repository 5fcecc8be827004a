// Test helpers of the EDIT and NUMBER methods: the hits of a scan graph by
// record id, a brute-force reference that scores every field string with the
// standard word comparison, queries with typos, image round trips, reads of
// damaged images, the detect table restored after a test, and lookups
// repeated on several threads.
//
// Test-only; single-threaded helpers (the graphs they read belong to one thread).
#ifndef DIME_EDIT_SUPPORT_H
#define DIME_EDIT_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_options.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_wrap.h"

namespace dime_test {

using tera_edit_test::Lines;
using tera_edit_test::VectorReader;
typedef std::map<Large, int> Hits;  // record id -> best quality

// The settings a reference recall scores with.
struct Settings {
  TeraEval::Mode mode;
  TeraEval::Model model;
  int options;  // TeraEval::NO_GLOB, TeraEval::TRANSPOSE
  int minValue;
  int maxDist;
};

inline void add_cand_ids(const TeraCand* c, int quality, Hits* out) {
  std::vector<Large> ids;
  if (c->is_inline())
    ids.push_back(c->infoValue);
  else if (c->infoArray != nullptr)
    ids.assign(c->infoArray, c->infoArray + c->entryNumber);
  for (Large id : ids) {
    int& q = (*out)[id];
    q = std::max(q, quality);
  }
}

// Every hit of every edge of `graph`.
inline Hits hits_of(const TeraScanGraph* graph) {
  Hits out;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) add_cand_ids(c, g->candValue, &out);
    }
  return out;
}

// The records whose string the standard word comparison scores at least the
// minimum, and no further below the best than the distance allows.
inline Hits reference(const Lines& lines, const char* query, const TeraMap* map, const Settings& s) {
  TeraStandardQuery q(query, s.mode, s.model, map, s.options);
  Hits out;
  int best = 0;
  for (const auto& [text, id] : lines) {
    int v = q.compare(text.c_str());
    if (v >= s.minValue) {
      out[id] = v;
      best = std::max(best, v);
    }
  }
  for (auto it = out.begin(); it != out.end();)
    it = it->second < best - s.maxDist ? out.erase(it) : std::next(it);
  return out;
}

inline std::string show(const Hits& h) {
  std::string out;
  for (const auto& [id, q] : h) out += std::to_string(id) + ":" + std::to_string(q) + " ";
  return out;
}

// Texts of `lines` with up to two random edits from `alphabet`, plus a few
// random words.
inline std::vector<std::string> typo_queries(const Lines& lines, int num, unsigned seed,
                                             const char* alphabet) {
  srand(seed);
  std::vector<std::string> out;
  const int na = (int)strlen(alphabet);
  while ((int)out.size() < num) {
    std::string w = lines[(size_t)rand() % lines.size()].first;
    int edits = rand() % 3;
    for (int e = 0; e < edits && w.size() > 1; ++e) {
      size_t p = (size_t)rand() % w.size();
      char c = alphabet[rand() % na];
      switch (rand() % 4) {
      case 0: w[p] = c; break;
      case 1: w.insert(w.begin() + (long)p, c); break;
      case 2: w.erase(w.begin() + (long)p); break;
      default:
        if (p + 1 < w.size()) std::swap(w[p], w[p + 1]);
      }
    }
    out.push_back(w);
  }
  return out;
}

// The hits of one lookup; empty (and a failure) when the lookup answers null.
inline Hits lookup_hits(DastBaseMethod* m, const std::string& query, DastOptions::Call mode) {
  TeraScanGraph* g = m->lookup(query.c_str(), mode, ZodReporter::null());
  EXPECT_NE(g, nullptr) << query << " mode " << mode;
  if (g == nullptr) return Hits();
  Hits h = hits_of(g);
  g->unref();
  return h;
}

// A method saved as a field saves it (magic, then the section), read back
// into a fresh method of the same magic through the constructor list.
inline std::string section_image(const DastBaseMethod& m) {
  return zod_test::image_of([&](ZodFile* f) {
    f->put_int(m.magic());
    m.save(f);
  });
}

// The method a section image holds, read through the constructor list; null
// (and a failure) when it does not read completely.
inline std::unique_ptr<DastBaseMethod> reread(const std::string& image) {
  ZodFile in;
  EXPECT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(in.get_int()));
  EXPECT_NE(m, nullptr);
  if (m == nullptr) return m;
  EXPECT_EQ(m->read(&in), 0);
  EXPECT_TRUE(in.is_fully_read());
  return m;
}

// What `read` of `obj` answers for damaged bytes: -1 where the file layer
// throws instead of answering.
template <class T>
VInt guarded_read(T* obj, ZodFile* in) {
  try {
    return obj->read(in);
  } catch (const ZodException&) {
    return -1;
  }
}

// Restores a row of the detect table at the end of a scope.
class SavedRow {
public:
  explicit SavedRow(int row) : n(row) { memcpy(saved, edit_detect_settings[n], sizeof saved); }
  ~SavedRow() { memcpy(edit_detect_settings[n], saved, sizeof saved); }

private:
  int n;
  int saved[EDIT_DETECT_COLUMNS];
};

// Each of `num_threads` threads repeats the lookups of every query in every
// mode on the shared method `m`; how many hit sets of each thread differ from
// those of one thread alone.
inline std::vector<int> threaded_mismatches(DastBaseMethod* m, const std::vector<std::string>& queries,
                                            const std::vector<DastOptions::Call>& modes,
                                            int num_threads) {
  std::vector<Hits> single;
  for (const std::string& q : queries)
    for (DastOptions::Call mode : modes) single.push_back(lookup_hits(m, q, mode));
  std::vector<int> mismatches((size_t)num_threads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < num_threads; ++t)
    threads.emplace_back([&, t] {
      ZodThreadSafe registered;  // own allocator administration
      size_t k = 0;
      for (const std::string& q : queries)
        for (DastOptions::Call mode : modes) {
          TeraScanGraph* g = m->lookup(q.c_str(), mode, ZodReporter::null());
          Hits h = g ? hits_of(g) : Hits();
          if (g) g->unref();
          mismatches[(size_t)t] += h != single[k++];
        }
    });
  for (auto& th : threads) th.join();
  return mismatches;
}

}  // namespace dime_test

#endif
