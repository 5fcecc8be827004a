// Field recall of real bases against a plain reference: random bases of
// generated person records with EDIT and AUTO fields, queries with typos,
// and every recall (`full_scan_resolve`, resolved to entry ids, taken to the
// records of each entry) checked against a scan that scores the stored value
// of every record with the method's own measure and threshold. One field is
// also recalled from eight threads at once and compared with the answers of
// one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/dime_auto_method.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_wrap.h"

using dime_test::Hits;
using dime_test::Lines;

namespace {

const char* const kNames[] = {"LAST", "STREET", "CITY"};
const char* const kTypes[] = {"ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|FULL|ORIGINAL",
                              "ADVANCED|OPTIMIZED|FULL|ORIGINAL"};
const char* const kMethods[] = {"AUTO", "AUTO", "EDIT"};
const char* const kBuild[] = {"", "-fast", "-filter 0"};
const char* const kRecall[] = {"-min_value 0", "-min_value 0 -max_edit 1 -no_transpose",
                               "-min_value 160"};

std::string field_of(const std::string& line, int k) {
  size_t at = 0;
  for (int i = 0; i < k; ++i) at = line.find('\t', at) + 1;
  size_t end = line.find('\t', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Person records cut to last name, street and city.
std::vector<std::string> records(size_t n, uint64_t seed) {
  std::vector<std::string> out;
  for (const std::string& l : dast_test::person_lines(n, seed))
    out.push_back(field_of(l, 1) + "\t" + field_of(l, 2) + "\t" + field_of(l, 5));
  return out;
}

// A base of `n` generated records, its three fields configured as above.
DastBase* make_base(const zod_test::TempDir& dir, size_t n, uint64_t seed) {
  const std::string src = dir.file("people.txt");
  EXPECT_TRUE(dast_test::write_lines_file(src, records(n, seed)));
  DastBase* b = new DastBase(3, kNames, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b->assign(kNames[i], kTypes[i], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, -1, ZodReporter::null(), 0),
              0);
    DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create(kMethods[i]);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(m->configure_build_options(kBuild[i], nullptr), 0);
    EXPECT_EQ(m->configure_recall_options(kRecall[i]), 0);
    EXPECT_EQ(b->configure_field(kNames[i], m), i);
  }
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0);
  EXPECT_EQ(b->make_all_access(&quiet.collect), 0);
  return b;
}

// The stored value of every record of the field (empty values left out).
Lines record_values(const DastBaseField* f, Large num_records) {
  Lines out;
  ZodAttach at;
  for (Large r = 1; r < num_records; ++r) {
    const char* s = f->get_content(r, &at);
    if (s != nullptr && s[0] != 0) out.emplace_back(s, r);
  }
  return out;
}

// The records of a resolved recall: each entry candidate's quality given to
// the records of that entry.
Hits recalled_records(const DastBaseField* f, Large num_records, const char* query,
                      DastOptions::Call mode) {
  TeraScanGraph* g = f->full_scan_resolve(mode, query, nullptr, 0, 0, ZodReporter::null());
  EXPECT_NE(g, nullptr) << query;
  if (g == nullptr) return Hits();
  Hits entries = dime_test::hits_of(g);
  g->unref();
  Hits out;
  for (Large r = 1; r < num_records; ++r) {
    auto it = entries.find(f->get_entry_id_by_rec_id(r));
    if (it != entries.end()) out[r] = it->second;
  }
  return out;
}

// The plain reference: every record's value scored by the method's own
// comparison at its threshold; AUTO also bounds the edits its walks make.
Hits reference_records(const DastBaseField* f, const Lines& values, const std::string& q) {
  const DastBaseMethod* m = f->get_method();
  dime_test::Settings s{};
  Lines reachable;
  if (auto* a = dynamic_cast<const DimeAutoMethod*>(m)) {
    const DimeAutoRecallOptions& o = a->recallOpts;
    s = {o.get_eval_mode(DastOptions::APPROX), o.get_eval_model(DastOptions::APPROX), o.get_options(),
         o.get_min_value(DastOptions::APPROX), o.get_max_dist(DastOptions::APPROX)};
    for (const auto& v : values)
      if (tera_auto_test::edit_distance(q, v.first, !o.noTranspose) <= o.maxEdit) reachable.push_back(v);
  } else {
    auto* e = dynamic_cast<const DimeEditMethod*>(m);
    EXPECT_NE(e, nullptr);
    const DimeEditRecallOptions& o = e->recallOpts;
    s = {o.get_eval_algorithm(DastOptions::APPROX), o.get_eval_model(DastOptions::APPROX),
         o.get_no_transpose(DastOptions::APPROX) ? 0 : TeraEval::TRANSPOSE,
         o.get_min_value(DastOptions::APPROX), o.get_max_dist(DastOptions::APPROX)};
    reachable = values;
  }
  return dime_test::reference(reachable, q.c_str(), m->get_map(), s);
}

std::vector<Large> ids_of(const Hits& h) {
  std::vector<Large> ids;
  for (const auto& [id, quality] : h) ids.push_back(id);
  return ids;
}

struct BaseCase {
  size_t records;
  uint64_t seed;
};

std::string base_name(const BaseCase& c) {
  return std::to_string(c.records) + "_records_seed_" + std::to_string(c.seed);
}
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BaseCase& c, std::ostream* os) { *os << base_name(c); }

class FieldRecallVsReference : public ::testing::TestWithParam<BaseCase> {};

TEST_P(FieldRecallVsReference, EveryRecordScoredAlike) {
  zod_test::TempDir dir;
  DastBase* b = make_base(dir, GetParam().records, GetParam().seed);
  const Large num_records = b->get_num_records();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kNames[i]);
    const DastBaseField* f = b->get_base_field(i);
    ASSERT_NE(f, nullptr);
    const Lines values = record_values(f, num_records);
    ASSERT_GT(values.size(), 10u);
    const bool is_auto = dynamic_cast<const DimeAutoMethod*>(f->get_method()) != nullptr;
    int checked = 0;
    for (const std::string& q : dime_test::typo_queries(values, 40, (unsigned)GetParam().seed + i,
                                                        "aeilnorstu")) {
      // Shorter queries allow the automaton walks fewer edits than the budget.
      if (q.size() <= 2) continue;
      Hits got = recalled_records(f, num_records, q.c_str(), DastOptions::APPROX);
      Hits want = reference_records(f, values, q);
      if (is_auto) {
        EXPECT_EQ(ids_of(got), ids_of(want)) << q;
        // The walk scores the path it took, never above the best alignment.
        for (const auto& [r, quality] : got) {
          if (!want.count(r)) continue;
          EXPECT_LE(quality, want[r]) << q << " record " << r;
        }
      } else {
        EXPECT_EQ(dime_test::show(got), dime_test::show(want)) << q;
      }
      checked += !want.empty();
    }
    EXPECT_GT(checked, 10);
  }
  b->destroy();
}

INSTANTIATE_TEST_SUITE_P(RandomBases, FieldRecallVsReference,
                         ::testing::Values(BaseCase{400, 3}, BaseCase{1500, 8}, BaseCase{3000, 21}),
                         [](const ::testing::TestParamInfo<BaseCase>& info) { return base_name(info.param); });

// Eight threads recall the same fields at once; every answer equals the
// answer of one thread.
TEST(FieldRecallThreads, EightThreadsAnswerAsOne) {
  zod_test::TempDir dir;
  DastBase* b = make_base(dir, 2000, 5);
  const Large num_records = b->get_num_records();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kNames[i]);
    const DastBaseField* f = b->get_base_field(i);
    ASSERT_TRUE(f->get_method()->is_parallelizable());
    const Lines values = record_values(f, num_records);
    const std::vector<std::string> queries = dime_test::typo_queries(values, 60, 11, "aeilnorstu");
    std::vector<Hits> single;
    for (const std::string& q : queries)
      single.push_back(recalled_records(f, num_records, q.c_str(), DastOptions::APPROX));
    std::vector<std::vector<Hits>> threaded(8, std::vector<Hits>(queries.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        ZodThreadSafe registered;
        // Each thread walks the queries from its own start.
        for (size_t k = 0; k < queries.size(); ++k) {
          size_t j = (k + (size_t)t * 7) % queries.size();
          TeraScanGraph* g =
              f->full_scan_resolve(DastOptions::APPROX, queries[j].c_str(), nullptr, 0, 0, ZodReporter::null());
          if (g == nullptr) continue;
          Hits entries = dime_test::hits_of(g);
          g->unref();
          for (Large r = 1; r < num_records; ++r) {
            auto it = entries.find(f->get_entry_id_by_rec_id(r));
            if (it != entries.end()) threaded[(size_t)t][j][r] = it->second;
          }
        }
      });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 8; ++t)
      for (size_t j = 0; j < queries.size(); ++j)
        EXPECT_EQ(threaded[(size_t)t][j], single[j]) << "thread " << t << " query " << queries[j];
  }
  b->destroy();
}

}  // namespace
