// One comparative tester of FLAGS fields: random fields of plain, numeric and
// bare flags, domains from a domain file and "domain:" prefixes, aliases,
// built at every optimisation level, with pre-split buckets of every kind;
// approximate recall in every scoring mode, re-evaluation, facet and cross
// counts, each against a plain per-record scorer; the same answers at every
// level, after a save and read, with half of the records added instantly,
// and on eight threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/dime_flags_method.h"
#include "kernel/dime/test/dime_flags_support.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_parallel.h"

namespace {

using dime_flags_test::Context;
using dime_flags_test::CrossQuery;
using dime_flags_test::Field;
using dime_flags_test::FieldSpec;
using dime_flags_test::Query;
using dime_flags_test::Record;
using dime_flags_test::Scorer;
using dime_test::Hits;

// Wide limits: every hit at or above the minimum comes back.
const char* const kRecallOpts[] = {"-num_cands 1000000 -max_dist 255 -min_value 1",
                                   "-num_cands 1000000 -max_dist 255 -min_value 150 -approx_model QUERY"};

const DastOptions::Call kModes[] = {DastOptions::EMPTY, DastOptions::EXACT, DastOptions::COMPLETE,
                                    DastOptions::APPROX, DastOptions::DETECT};

struct Level {
  const char* name;
  const char* option;
  const char* traceSwitch;  // a pre-split switch, or null
  int value;
};

const Level kLevels[] = {
    {"not at all", "NOT_AT_ALL", nullptr, 0},
    {"quality", "FAVOR_QUALITY", nullptr, 0},
    {"balanced", "BALANCED", nullptr, 0},
    {"speed", "FAVOR_SPEED", nullptr, 0},
    {"strongly speed", "STRONGLY_FAVOR_SPEED", nullptr, 0},
    {"pre-split by frequency", "BALANCED", "FLAGS_PRE_SPLIT", 7},
    {"pre-split by co-occurrence", "BALANCED", "FLAGS_COOC_BUCKET", 1},
    {"pre-split round robin", "BALANCED", "FLAGS_RANDOM_BUCKET", 1},
};

FieldSpec field_params(int labels, int records, unsigned seed) {
  FieldSpec spec;
  spec.numLabels = labels;
  spec.numRecords = records;
  spec.seed = seed;
  return spec;
}

// A method built from `field` at `level`.
std::unique_ptr<DimeFlagsMethod> build_at(const Field& field, const Level& level, zod_test::TempDir& dir,
                                          const char* recall_opts) {
  std::unique_ptr<dime_flags_test::ScopedSwitch> split, kind;
  if (level.traceSwitch != nullptr) {
    split = std::make_unique<dime_flags_test::ScopedSwitch>("FLAGS_PRE_SPLIT", 7);
    if (strcmp(level.traceSwitch, "FLAGS_PRE_SPLIT") != 0)
      kind = std::make_unique<dime_flags_test::ScopedSwitch>(level.traceSwitch, level.value);
  }
  return dime_flags_test::build(field.lines(), field.build_options(dir, level.option), recall_opts);
}

std::vector<const Record*> pointers(const std::vector<Record>& records) {
  std::vector<const Record*> out;
  for (const Record& r : records) out.push_back(&r);
  return out;
}

std::vector<const Record*> pointers(const std::vector<Record>& a, const std::vector<Record>& b) {
  std::vector<const Record*> out = pointers(a);
  for (const Record& r : b) out.push_back(&r);
  return out;
}

// The re-evaluation of every record by the method's query object; -1 when
// the method gives none.
std::map<Large, int> evaluated(DimeFlagsMethod* m, const Query& q, DastOptions::Call mode,
                               const std::vector<const Record*>& records) {
  std::map<Large, int> out;
  TeraQuery* query = m->eval(mode, q.text.c_str(), ZodReporter::null());
  for (const Record* r : records) out[r->id] = query ? query->compare(r->id) : -1;
  if (query) query->unref();
  return out;
}

std::map<Large, int> plain_evaluated(const Scorer& s, const Query& q, DastOptions::Call mode,
                                     const std::vector<const Record*>& records) {
  std::map<Large, int> out;
  int invalid;
  const bool any = !s.decompose(q, &invalid).empty();
  for (const Record* r : records) out[r->id] = any ? s.compare(q, mode, *r) : -1;
  return out;
}

// Facet counts through the method's worker over a context.
std::map<std::string, int> facets(DimeFlagsMethod* m, const char* query, DastOptions::Call mode,
                                  const Context& c, Large size) {
  std::unique_ptr<MethodCountWorker> w(m->create_method_count_worker(query, mode, false));
  EXPECT_NE(w, nullptr) << mode;
  if (!w) return {};
  w->set_primary_worker(dime_flags_test::primary_worker(c, size));
  EXPECT_GE(w->count_items(), 0) << (query ? query : "");
  return dime_flags_test::worker_counts(*m, w.get());
}

// Random cross queries over plain labels: two or three facets, some with no
// selection, some selecting two values.
std::vector<CrossQuery> cross_queries(const Field& f, const Scorer& s, int num, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<const dime_flags_test::Label*> plain;
  for (const auto& l : f.labels)
    if (l.kind == dime_flags_test::Label::PLAIN) plain.push_back(&l);
  std::vector<CrossQuery> out;
  while ((int)out.size() < num && plain.size() >= 3) {
    CrossQuery q;
    std::set<std::string> used;
    const int n = 2 + (int)(rng() % 2);
    const size_t base = rng() % plain.size();
    for (int k = 0; k < n; ++k) {
      const auto* l = plain[rng() % 2 ? (base + (size_t)k) % plain.size() : rng() % plain.size()];
      if (used.count(l->name)) continue;
      used.insert(l->name);
      std::set<std::string> sel;
      const int nsel = rng() % 4 == 0 ? 0 : 1 + (int)(rng() % 2);
      for (int v = 0; v < nsel; ++v) {
        const std::string flag = l->name + "=" + l->values[rng() % l->values.size()];
        if (s.known.count(flag)) sel.insert(flag);
      }
      q.emplace_back(l->name, sel);
    }
    out.push_back(q);
  }
  return out;
}

// Recall, re-evaluation and counts of `m` against the scorers, over
// `records` (built, then added ones) with entries below `size`.
void check_all(DimeFlagsMethod* m, const Field& f, const std::vector<const Record*>& records,
               const std::vector<Query>& queries, Large size, const std::string& what) {
  Scorer s(f, *m);
  std::vector<const Record*> sample;
  for (size_t i = 0; i < records.size(); i += 7) sample.push_back(records[i]);
  for (const Query& q : queries)
    for (DastOptions::Call mode : kModes) {
      ASSERT_EQ(dime_test::show(dime_test::lookup_hits(m, q.text, mode)),
                dime_test::show(s.recall(q, mode, records)))
          << what << " query " << q.text << " mode " << mode;
      ASSERT_EQ(evaluated(m, q, mode, sample), plain_evaluated(s, q, mode, sample))
          << what << " query " << q.text << " mode " << mode;
    }
  // Random weights over 10% and 100% of the records, then one weight over
  // every record: exactly, with a few odd records, with too many of them.
  std::vector<std::pair<unsigned, Context>> contexts;
  for (int percent : {10, 100})
    contexts.emplace_back((unsigned)percent, dime_flags_test::random_context(records, percent, (unsigned)percent));
  contexts.emplace_back(1, dime_flags_test::uniform_context(records, 1, 0, 1));
  contexts.emplace_back(2, dime_flags_test::uniform_context(records, 2, 5, 2));
  contexts.emplace_back(3, dime_flags_test::uniform_context(records, 1, (int)records.size() / 3, 3));
  for (const auto& [percent, c] : contexts) {
    EXPECT_EQ(facets(m, nullptr, DastOptions::EMPTY, c, size), dime_flags_test::plain_facets(records, c))
        << what << " context " << percent;
    for (size_t i = 0; i < queries.size(); i += 5) {
      int invalid;
      std::set<std::string> only;
      for (const auto& k : s.decompose(queries[i], &invalid))
        for (const auto& [name, neg] : k.values)
          if (!neg) only.insert(name);
      // Numeric labels count all their bits; negated values none.
      bool plain = true;
      for (const auto& k : s.decompose(queries[i], &invalid)) plain = plain && !k.q->numeric;
      if (!plain || only.empty()) continue;
      EXPECT_EQ(facets(m, queries[i].text.c_str(), DastOptions::EXACT, c, size),
                dime_flags_test::plain_facets(records, c, only))
          << what << " facets of " << queries[i].text;
    }
    for (const CrossQuery& q : cross_queries(f, s, 12, (unsigned)percent)) {
      const std::string text = dime_flags_test::cross_text(q);
      EXPECT_EQ(facets(m, text.c_str(), DastOptions::DETECT0, c, size), dime_flags_test::plain_cross(records, c, q))
          << what << " cross " << text << " context " << percent;
    }
  }
}

TEST(FlagsCompare, EveryLevelAsThePlainScorers) {
  zod_test::ScopedCollect quiet;
  for (int numLabels : {20, 60}) {
    FieldSpec spec;
    spec.numLabels = numLabels;
    spec.numRecords = numLabels * 60;
    spec.seed = (unsigned)numLabels;
    const Field f(spec);
    const std::vector<Query> queries = dime_flags_test::random_queries(f, 30, 5, 7);
    // Each level with one of the two limits, the other one at the other size.
    for (size_t i = 0; i < std::size(kLevels); ++i) {
      const Level& level = kLevels[i];
      const char* recall = kRecallOpts[(i + (numLabels == 20 ? 0 : 1)) % 2];
      zod_test::TempDir dir;
      auto m = build_at(f, level, dir, recall);
      ASSERT_GT(m->numFlags, 0) << level.name;
      check_all(m.get(), f, pointers(f.records), queries, (Large)m->numCombinations,
                std::string(level.name) + " " + recall + " labels " + std::to_string(numLabels));
    }
  }
}

// Whether every label of `q` needs a flag of the record: no negated value
// and no numeric test that a record without the label passes. Only such
// queries score alike over any grouping of labels into domains, since a
// record gets nothing from a domain where it has no flag.
bool needs_flags(const Query& q) {
  for (const auto& l : q.labels) {
    if (l.numeric) {
      const bool a = dime_flags_test::numeric_pass(l.type1, 0, l.f1);
      const bool b = l.ranged && dime_flags_test::numeric_pass(l.type2, 0, l.f2);
      if (l.ranged ? (l.intersect ? a && b : a || b) : a) return false;
    }
    for (const auto& v : l.values)
      if (v.second) return false;
  }
  return true;
}

// Queries with at most four labels, each needing a flag, score alike
// whatever domains the optimiser forms; so do counts.
TEST(FlagsCompare, SameAnswersAtEveryLevel) {
  zod_test::ScopedCollect quiet;
  FieldSpec spec;
  spec.numLabels = 200;
  spec.numRecords = 6000;
  spec.seed = 3;
  const Field f(spec);
  std::vector<Query> queries;
  for (const Query& q : dime_flags_test::random_queries(f, 80, 4, 11))
    if (needs_flags(q)) queries.push_back(q);
  ASSERT_GE(queries.size(), 20u);
  const Context c = dime_flags_test::random_context(pointers(f.records), 30, 5);
  std::vector<std::string> first;
  for (const Level& level : kLevels) {
    zod_test::TempDir dir;
    auto m = build_at(f, level, dir, kRecallOpts[0]);
    std::vector<std::string> answers;
    for (const Query& q : queries)
      for (DastOptions::Call mode : {DastOptions::EXACT, DastOptions::APPROX})
        answers.push_back(dime_test::show(dime_test::lookup_hits(m.get(), q.text, mode)));
    std::string counted;
    for (const auto& [flag, n] : facets(m.get(), nullptr, DastOptions::EMPTY, c, (Large)m->numCombinations))
      counted += flag + ":" + std::to_string(n) + " ";
    answers.push_back(counted);
    if (first.empty()) first = answers;
    ASSERT_EQ(answers.size(), first.size());
    for (size_t i = 0; i < answers.size(); ++i)
      EXPECT_EQ(answers[i], first[i]) << level.name << " answer " << i;
    // And the scorer agrees with this level's domains.
    Scorer s(f, *m);
    for (const Query& q : queries)
      ASSERT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), q.text, DastOptions::APPROX)),
                dime_test::show(s.recall(q, DastOptions::APPROX, pointers(f.records))))
          << level.name << " query " << q.text;
  }
}

TEST(FlagsCompare, SavedAndReadAnswersAlike) {
  zod_test::ScopedCollect quiet;
  FieldSpec spec;
  spec.seed = 17;
  const Field f(spec);
  zod_test::TempDir dir;
  auto m = build_at(f, kLevels[2], dir, kRecallOpts[0]);
  // The read method points into the image: it must outlive the method.
  const std::string image = dime_test::section_image(*m);
  std::unique_ptr<DastBaseMethod> copy = dime_test::reread(image);
  ASSERT_NE(copy, nullptr);
  auto* read = dynamic_cast<DimeFlagsMethod*>(copy.get());
  ASSERT_NE(read, nullptr);
  check_all(read, f, pointers(f.records), dime_flags_test::random_queries(f, 25, 5, 19),
            (Large)read->numCombinations, "read back");
}

// Half of the records built, the other half added to the instant extension
// and visible through a snapshot: the answers over all of them.
TEST(FlagsCompare, InstantRecordsAsThePlainScorers) {
  zod_test::ScopedCollect quiet;
  for (const Level& level : {kLevels[0], kLevels[2], kLevels[5]}) {
    FieldSpec spec;
    spec.numLabels = 30;
    spec.numRecords = 1500;
    spec.aliasShare = 0;  // an added record carries only the flags it names
    spec.repeatLabels = false;
    spec.seed = 23;
    Field f(spec);
    const Large first = f.records.back().id + 5;
    std::vector<Record> added = f.more_records(1200, first);
    // Some added records repeat built strings, so they reuse built combinations.
    for (size_t i = 0; i < added.size(); i += 6) {
      const Large id = added[i].id;
      added[i] = f.records[(i * 13) % f.records.size()];
      added[i].id = id;
    }
    zod_test::TempDir dir;
    auto m = build_at(f, level, dir, kRecallOpts[0]);
    dime_instant_test::InstantFile file;
    auto mem = file.open();
    ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), first, DimeFlagsMethod::BASIC_FEATURES));
    ASSERT_EQ(m->first_instant_entry(), first);
    // A snapshot after the first part sees that part only, also once the
    // rest has been added.
    const std::vector<Record> part(added.begin(), added.begin() + 500);
    const std::vector<Query> queries = dime_flags_test::random_queries(f, 25, 5, 29, false);
    dime_instant_test::Snapshots snaps(m.get());
    for (const Record& r : part)
      ASSERT_EQ(m->add_instant_item(r.id, r.text.c_str(), ZodReporter::null()), r.id) << r.text;
    Snapshot* first_part = snaps.take();
    for (size_t i = part.size(); i < added.size(); ++i)
      ASSERT_EQ(m->add_instant_item(added[i].id, added[i].text.c_str(), ZodReporter::null()), added[i].id);
    Snapshot* everything = snaps.take();
    snaps.activate(first_part);
    check_all(m.get(), f, pointers(f.records, part), queries, added.back().id + 1,
              std::string("instant first part ") + level.name);
    snaps.activate(everything);
    check_all(m.get(), f, pointers(f.records, added), queries, added.back().id + 1,
              std::string("instant ") + level.name);
  }
}

// Small fields whose answers are known by hand.
TEST(FlagsCompare, HandCheckedAnswers) {
  zod_test::ScopedCollect quiet;
  zod_test::TempDir dir;
  const std::string domains = dir.file("domains.txt"), numeric = dir.file("numeric.txt");
  zod_test::spit(domains, "color\tlook\nsize\tfit\n");
  zod_test::spit(numeric, "rank\n");
  const dime_test::Lines lines = {{"color=red&size=xl&shape=round", 1},
                                  {"color=red&size=m", 2},
                                  {"color=blue&size=m&rank=5", 3},
                                  {"color=red&size=xl", 4},
                                  {"rank=0&shape=square", 5}};
  auto m = dime_flags_test::build(lines, "-domain_file " + domains + " -numeric_labels " + numeric,
                                  "-num_cands 1000 -max_dist 255 -min_value 1");
  // Two labels in two domains against three groups: 2 * 255 / (2 + 3 - 2).
  Hits h = dime_test::lookup_hits(m.get(), "color=red&size=xl", DastOptions::APPROX);
  EXPECT_EQ(h[1], 170);
  EXPECT_EQ(h[4], 255);
  // EXACT keeps only entries with every label and no further group.
  EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), "color=red&size=xl", DastOptions::EXACT)), "4:255 ");
  // A number is stored as the bits of number + 1 and shown back as the
  // number; groups come in domain order ("", "fit", "look").
  ZodAttach at;
  EXPECT_STREQ(m->show(3, &at), "rank=5&size=m&color=blue");
  const Large* ids = nullptr;
  ASSERT_EQ(m->get_flag_index("rank=B01", &ids), 1);
  ASSERT_EQ(m->get_flag_index("rank=B02", &ids), 1);
  ASSERT_EQ(m->get_flag_index("rank=B00", &ids), 1);
  EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), "rank=5", DastOptions::EXACT)), "");
  h = dime_test::lookup_hits(m.get(), "rank=5", DastOptions::APPROX);
  EXPECT_GT(h[3], 0);
  EXPECT_EQ(h.count(5), 0u);
  h = dime_test::lookup_hits(m.get(), "rank=0", DastOptions::APPROX);
  EXPECT_GT(h[5], 0);
  EXPECT_EQ(h.count(3), 0u);
  // Cross counts of red and xl: red/m counts for m, red/xl for both, blue/m nowhere.
  Context all;
  for (const auto& [text, id] : lines) all[id] = 1;
  const std::map<std::string, int> crossed = {{"color=red", 2}, {"size=m", 1}, {"size=xl", 2}};
  EXPECT_EQ(facets(m.get(), "color=red&size=xl", DastOptions::DETECT0, all, 6), crossed);
  // Facets of one flag; no method worker for ARRAYOP.
  const std::map<std::string, int> red = {{"color=red", 3}};
  EXPECT_EQ(facets(m.get(), "color=red", DastOptions::EXACT, all, 6), red);
  EXPECT_EQ(m->create_method_count_worker("color=red", DastOptions::ARRAYOP, false), nullptr);
}

// A number beyond a numeric label's bits: no entry holds it, so every entry
// with a combination in the label's domain differs from it.
TEST(FlagsCompare, NumberBeyondTheBitsDiffersFromEveryEntry) {
  zod_test::ScopedCollect quiet;
  zod_test::TempDir dir;
  const std::string numeric = dir.file("numeric.txt");
  zod_test::spit(numeric, "rank\n");
  // rank 5 is stored in bits 0 to 2: 9 + 1 needs bit 3.
  const dime_test::Lines lines = {{"shape=round", 1}, {"rank=5", 3}, {"rank=0&shape=square", 5}};
  auto m = dime_flags_test::build(lines, "-optimization NOT_AT_ALL -numeric_labels " + numeric,
                                  "-num_cands 1000 -max_dist 255 -min_value 1");
  EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), "rank=9", DastOptions::APPROX)), "");
  const Hits h = dime_test::lookup_hits(m.get(), "rank=~9", DastOptions::APPROX);
  EXPECT_EQ(dime_test::show(h), "1:255 3:255 5:127 ");
  // The re-evaluation agrees.
  TeraQuery* q = m->eval(DastOptions::APPROX, "rank=~9", ZodReporter::null());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->compare(1), 255);
  EXPECT_EQ(q->compare(3), 255);
  EXPECT_EQ(q->compare(5), 127);
  q->unref();
}

// Contexts of one weight over more records than one block of the scan that
// proves them uniform (odd records in full blocks and in the last one), and
// EXACT recall over as many records, where most listed entries are too long
// to be accepted.
TEST(FlagsCompare, UniformContextsOverSeveralBlocks) {
  zod_test::ScopedCollect quiet;
  const Field f(field_params(20, 10000, 43));
  zod_test::TempDir dir;
  auto m = build_at(f, kLevels[2], dir, kRecallOpts[0]);
  const std::vector<const Record*> records = pointers(f.records);
  const Large size = (Large)m->numCombinations;
  std::set<Large> ids;
  for (const Record* r : records) ids.insert(r->id);
  for (const auto& [weight, odd] : {std::pair<int, int>{1, 0}, {3, 9}, {2, 200}, {1, 600}}) {
    Context c = dime_flags_test::uniform_context(records, weight, odd, (unsigned)(weight * 1000 + odd));
    // Entries between the records' ids carry the weight too: whole blocks
    // without an odd entry.
    for (Large id = 1; id < *ids.rbegin(); ++id)
      if (ids.count(id) == 0) c[id] = weight;
    EXPECT_EQ(facets(m.get(), nullptr, DastOptions::EMPTY, c, size), dime_flags_test::plain_facets(records, c))
        << "weight " << weight << " odd " << odd;
  }
  Scorer s(f, *m);
  for (const Query& q : dime_flags_test::random_queries(f, 15, 3, 47))
    ASSERT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), q.text, DastOptions::EXACT)),
              dime_test::show(s.recall(q, DastOptions::EXACT, records)))
        << q.text;
}

// Cross counts over contexts that weigh few entries, the last ones among
// them, with labels spread over several domains: entries looked up one by
// one count as the lists walked. Queries made from the last records' own
// labels make sure those entries count.
TEST(FlagsCompare, CrossCountsOverSparseContexts) {
  zod_test::ScopedCollect quiet;
  const Field f(field_params(60, 5001, 61));
  zod_test::TempDir dir;
  auto m = build_at(f, kLevels[2], dir, kRecallOpts[0]);
  ASSERT_GE(m->numDomains, 2);
  const std::vector<const Record*> records = pointers(f.records);
  const Large size = (Large)m->numCombinations;
  Scorer s(f, *m);
  std::set<std::string> plain;
  for (const auto& l : f.labels)
    if (l.kind == dime_flags_test::Label::PLAIN) plain.insert(l.name);
  std::vector<CrossQuery> queries = cross_queries(f, s, 20, 7);
  for (size_t i = records.size() - 40; i < records.size(); ++i) {
    // Two of its labels in different domains, the first one selected.
    CrossQuery q;
    int first_domain = -1;
    for (const std::string& flag : records[i]->flags) {
      const std::string label = flag.substr(0, flag.find('='));
      const Large* ids = nullptr;
      if (!plain.count(label) || q.size() == 2 || m->get_flag_index(flag.c_str(), &ids) <= 0) continue;
      const int d = m->find_domain((int)ids[0]);
      if (d == first_domain) continue;
      q.emplace_back(label, q.empty() ? std::set<std::string>{flag} : std::set<std::string>{});
      first_domain = d;
    }
    if (q.size() == 2) queries.push_back(q);
  }
  ASSERT_GE(queries.size(), 40u);
  for (int percent : {1, 4, 20}) {
    Context c = dime_flags_test::random_context(records, percent, (unsigned)percent);
    for (size_t i = records.size() - 40; i < records.size(); ++i) c[records[i]->id] = 1 + (int)(i % 4);
    for (const CrossQuery& q : queries) {
      const std::string text = dime_flags_test::cross_text(q);
      EXPECT_EQ(facets(m.get(), text.c_str(), DastOptions::DETECT0, c, size), dime_flags_test::plain_cross(records, c, q))
          << "cross " << text << " context " << percent;
    }
  }
}

// Builds `f` at each of `levels` and once more at BALANCED from its records
// in random order (entry lists out of order), handing each method to `check`.
template <class Check>
void for_levels_and_shuffled(const Field& f, std::initializer_list<Level> levels, unsigned seed,
                             const Check& check) {
  dime_flags_test::Lines shuffled = f.lines();
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
  const Level shuffled_level = {"balanced, records shuffled", "BALANCED", nullptr, 0};
  std::vector<Level> all(levels);
  all.push_back(shuffled_level);
  for (const Level& level : all) {
    zod_test::TempDir dir;
    auto m = level.name == shuffled_level.name
                 ? dime_flags_test::build(shuffled, f.build_options(dir, level.option), kRecallOpts[0])
                 : build_at(f, level, dir, kRecallOpts[0]);
    ASSERT_NE(m, nullptr) << level.name;
    check(level, m.get());
  }
}

// EXACT recalls of `queries` on eight threads of `m` at once, thread t
// starting at query t * stride (so that threads learn different
// combinations first); the answers that differ from `expected`.
int wrong_on_eight_threads(DimeFlagsMethod* m, const std::vector<Query>& queries,
                           const std::vector<std::string>& expected, size_t stride) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ZodThreadSafe registered;
      for (size_t k = 0; k < queries.size(); ++k) {
        const size_t i = (k + (size_t)t * stride) % queries.size();
        wrong += dime_test::show(dime_test::lookup_hits(m, queries[i].text, DastOptions::EXACT)) != expected[i];
      }
    });
  for (auto& t : threads) t.join();
  return wrong.load();
}

// EXACT recall learns per combination the least length of its entries and
// narrows later domains to the entries of the first one every hit needs:
// fresh methods recalled on eight threads at once, then again on one, answer
// as the per-record scorer, at several levels.
TEST(FlagsCompare, ExactRecallOnFreshThreadsAndAgain) {
  zod_test::ScopedCollect quiet;
  FieldSpec spec;
  spec.numLabels = 30;
  spec.numRecords = 6000;
  spec.seed = 53;
  const Field f(spec);
  const std::vector<const Record*> records = pointers(f.records);
  const std::vector<Query> queries = dime_flags_test::random_queries(f, 30, 3, 59);
  for_levels_and_shuffled(f, {kLevels[0], kLevels[2], kLevels[5]}, 61, [&](const Level& level, DimeFlagsMethod* m) {
    Scorer s(f, *m);
    std::vector<std::string> expected;
    for (const Query& q : queries) expected.push_back(dime_test::show(s.recall(q, DastOptions::EXACT, records)));
    EXPECT_EQ(wrong_on_eight_threads(m, queries, expected, 4), 0) << level.name;
    for (size_t i = 0; i < queries.size(); ++i)
      EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m, queries[i].text, DastOptions::EXACT)), expected[i])
          << level.name << ": " << queries[i].text;
  });
}

// EXACT recall over many records: combinations hold entry lists longer than
// the reads fetched ahead, a candidate resolves many of them at once, and
// queries span several domains; twice each, so that the second recall skips
// what the first learnt. Answers as the per-record scorer, also with entry
// lists out of order.
TEST(FlagsCompare, ExactRecallOverLongListsAsThePlainScorer) {
  zod_test::ScopedCollect quiet;
  FieldSpec spec;
  spec.numLabels = 20;
  spec.numRecords = 30000;
  spec.seed = 67;
  const Field f(spec);
  const std::vector<const Record*> records = pointers(f.records);
  const std::vector<Query> queries = dime_flags_test::random_queries(f, 40, 2, 71);
  for_levels_and_shuffled(f, {kLevels[2]}, 73, [&](const Level& level, DimeFlagsMethod* m) {
    ASSERT_GT(m->numDomains, 1) << level.name;
    Scorer s(f, *m);
    int hits = 0;
    for (const Query& q : queries) {
      const auto expected = s.recall(q, DastOptions::EXACT, records);
      hits += (int)expected.size();
      for (int round = 0; round < 2; ++round)
        EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m, q.text, DastOptions::EXACT)), dime_test::show(expected))
            << level.name << ", round " << round << ": " << q.text;
    }
    EXPECT_GT(hits, 0) << level.name;
  });
}

// EXACT recall without aliases or bare values, where the labels a
// combination holds tell which combinations no accepted entry can come
// from: queries with negated values, numeric tests, OR lists and unknown
// values over several domains answer as the per-record scorer at several
// levels, first on eight threads of a fresh method at once, then twice on
// one.
TEST(FlagsCompare, ExactRecallSkippingCombinationsAsThePlainScorer) {
  zod_test::ScopedCollect quiet;
  for (int numLabels : {20, 60}) {
    FieldSpec spec;
    spec.numLabels = numLabels;
    spec.numRecords = 12000;
    spec.aliasShare = 0;
    spec.bareShare = 0;
    spec.seed = 79 + (unsigned)numLabels;
    const Field f(spec);
    ASSERT_TRUE(f.aliases.empty());
    const std::vector<const Record*> records = pointers(f.records);
    const std::vector<Query> queries = dime_flags_test::random_queries(f, 60, 3, 83 + (unsigned)numLabels);
    for_levels_and_shuffled(f, {kLevels[1], kLevels[2], kLevels[4]}, 89, [&](const Level& level, DimeFlagsMethod* m) {
      ASSERT_GT(m->numDomains, 1) << level.name;
      Scorer s(f, *m);
      int hits = 0;
      std::vector<std::string> expected;
      for (const Query& q : queries) {
        const auto plain = s.recall(q, DastOptions::EXACT, records);
        hits += (int)plain.size();
        expected.push_back(dime_test::show(plain));
      }
      EXPECT_GT(hits, 0) << level.name;
      EXPECT_EQ(wrong_on_eight_threads(m, queries, expected, 7), 0) << level.name << ", labels " << numLabels;
      for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < queries.size(); ++i)
          EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m, queries[i].text, DastOptions::EXACT)), expected[i])
              << level.name << ", labels " << numLabels << ", round " << round << ": " << queries[i].text;
    });
  }
}

// Recall, re-evaluation and counts on eight threads answer as on one.
TEST(FlagsCompare, EightThreadsAnswerAsOne) {
  zod_test::ScopedCollect quiet;
  FieldSpec spec;
  spec.seed = 31;
  const Field f(spec);
  zod_test::TempDir dir;
  auto m = build_at(f, kLevels[2], dir, kRecallOpts[0]);
  const std::vector<Query> queries = dime_flags_test::random_queries(f, 20, 5, 37);
  std::vector<std::string> texts;
  for (const Query& q : queries) texts.push_back(q.text);
  const std::vector<DastOptions::Call> modes = {DastOptions::EXACT, DastOptions::APPROX};
  for (int wrong : dime_test::threaded_mismatches(m.get(), texts, modes, 8)) EXPECT_EQ(wrong, 0);

  const std::vector<const Record*> records = pointers(f.records);
  const Context c = dime_flags_test::random_context(records, 50, 41);
  const Large size = (Large)m->numCombinations;
  std::vector<std::map<Large, int>> evals;
  for (const Query& q : queries) evals.push_back(evaluated(m.get(), q, DastOptions::APPROX, records));
  const auto all = facets(m.get(), nullptr, DastOptions::EMPTY, c, size);
  const std::string cross = "l1=v0&l2=&l3=v1,v2";
  const auto crossed = facets(m.get(), cross.c_str(), DastOptions::DETECT0, c, size);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      ZodThreadSafe registered;
      for (size_t i = 0; i < queries.size(); ++i)
        wrong += evaluated(m.get(), queries[i], DastOptions::APPROX, records) != evals[i];
      wrong += facets(m.get(), nullptr, DastOptions::EMPTY, c, size) != all;
      wrong += facets(m.get(), cross.c_str(), DastOptions::DETECT0, c, size) != crossed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A domain's combinations of many entries at once (ranked numbers) answer as
// its id map's own look-up, for ids in order and scattered, in every form
// the map numbers its ids in, and again once the ranks are made.
TEST(FlagsCompare, EntryCombinationsAsTheIdMap) {
  zod_test::ScopedCollect quiet;
  int listed = 0, blocks = 0;
  for (const auto& [labels, records] : {std::pair{20, 5001}, std::pair{60, 5001}, std::pair{200, 3000}}) {
    const Field f(field_params(labels, records, (unsigned)labels));
    zod_test::TempDir dir;
    for (const Level& level : {kLevels[0], kLevels[2]}) {
      auto m = build_at(f, level, dir, kRecallOpts[0]);
      ASSERT_NE(m, nullptr);
      for (int d = 0; d < m->numDomains; ++d) {
        const FlagsDomain* dom = m->flagDomains[d];
        const ZodIdMap* map = dom->infoHandle;
        if (map == nullptr) continue;
        if (map->blockIndex != nullptr && map->blockIndex->blockStart != nullptr) ++blocks;
        else if (map->blockIndex != nullptr && map->blockIndex->blockKey != nullptr) ++listed;
        std::vector<Large> ids;
        for (Large e = 0; e <= map->maxValue + 70; ++e) ids.push_back(e);
        std::vector<Large> scattered = ids;
        std::shuffle(scattered.begin(), scattered.end(), std::mt19937((unsigned)d));
        for (const std::vector<Large>* batch : {&ids, &scattered, &ids}) {
          std::vector<Large> want(batch->size()), got(batch->size());
          map->get_indexes(batch->data(), (VInt)batch->size(), want.data());
          dom->entry_combinations(batch->data(), (VInt)batch->size(), got.data());
          ASSERT_EQ(got, want) << labels << " labels, " << level.name << ", domain " << d;
        }
      }
    }
  }
  EXPECT_GT(listed, 0);
  EXPECT_GT(blocks, 0);
}

// The ranks made on first use by eight threads at once: one is kept, and
// every thread's answers are the id map's.
TEST(FlagsCompare, EntryCombinationsOnFreshThreads) {
  zod_test::ScopedCollect quiet;
  const Field f(field_params(60, 5001, 67));
  zod_test::TempDir dir;
  auto m = build_at(f, kLevels[2], dir, kRecallOpts[0]);
  ASSERT_NE(m, nullptr);
  std::vector<std::vector<Large>> ids(m->numDomains), want(m->numDomains);
  for (int d = 0; d < m->numDomains; ++d) {
    const ZodIdMap* map = m->flagDomains[d]->infoHandle;
    if (map == nullptr) continue;
    for (Large e = 0; e <= map->maxValue + 1; e += 3) ids[d].push_back(e);
    want[d].resize(ids[d].size());
    map->get_indexes(ids[d].data(), (VInt)ids[d].size(), want[d].data());
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int d = 0; d < m->numDomains; ++d) {
        std::vector<Large> got(ids[d].size());
        m->flagDomains[d]->entry_combinations(ids[d].data(), (VInt)ids[d].size(), got.data());
        wrong += got != want[d];
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
