// Build statistics: word statistics on one and on several threads against a
// std::map model, the spill path of the value sets, the record sort from the
// whole-value counts, presort keys, alias preparation and the entry state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_alias_cache.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_stats.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_record_iterator.h"
#include "kernel/dast/dast_string_slots.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_sort_head.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"

namespace {

typedef std::map<std::string, long> Counts;

// A base of named fields with the given type words; destroyed with the scope.
class TestBase {
public:
  TestBase(std::vector<std::string> names, std::vector<int> types) {
    std::vector<const char*> ptrs;
    for (const std::string& n : names) ptrs.push_back(n.c_str());
    base = new DastBase(int(ptrs.size()), ptrs.data(), nullptr, nullptr, nullptr, nullptr, 0, 0,
                        nullptr, 0, 0);
    for (size_t i = 0; i < types.size(); i++) base->fieldComp[i]->set_type(types[i]);
  }
  ~TestBase() { base->destroy(); }
  TestBase(const TestBase&) = delete;
  TestBase& operator=(const TestBase&) = delete;
  DastBase* base;
};

// Build worker threads for one scope, back to 1 afterwards.
class WorkerThreads {
public:
  explicit WorkerThreads(int n) { DastParallelResource::set_build_worker_threads(n); }
  ~WorkerThreads() { DastParallelResource::set_build_worker_threads(1); }
};

// Record lines from memory.
class VecIterator : public RecordIterator {
public:
  explicit VecIterator(std::vector<std::string> l) : lines(std::move(l)) {}
  char* get_next(ZodAttach* at) override {
    return pos < lines.size() ? at->attach(lines[pos++].c_str()) : nullptr;
  }
  int rewind() override {
    pos = 0;
    return 1;
  }
  VInt estimate_records() override { return VInt(lines.size()); }
  std::vector<std::string> lines;
  size_t pos = 0;
};

// Alias pairs (to, from); a null text stands for a missing one.
class PairReader : public TeraAliasReader {
public:
  std::vector<std::pair<const char*, const char*>> pairs;
  size_t pos = 0;
  int read_entry(const char** to, const char** from, int* penalty, VInt* line_num) override {
    if (pos >= pairs.size()) return 0;
    *to = pairs[pos].first;
    *from = pairs[pos].second;
    if (penalty) *penalty = 0;
    *line_num = VInt(pos++);
    return 1;
  }
  int rewind() override {
    pos = 0;
    return 0;
  }
};

std::string exception_text(const ZodException& e) {
  ZodAttach at;
  const char* t = e.what(&at);
  return t ? t : "";
}

// Keys with a positive count (the trees and sets always hold the empty key).
Counts tree_counts(ZodBigTree<Huge>* tree) {
  Counts out;
  tree->const_action([&](const char* key, const Huge* c) -> long {
    if (*c > 0) out[key] = long(*c);
    return 0;
  });
  return out;
}

Counts set_counts(ZodBSInterface* set) {
  Counts out;
  ZodReader* r = set->create_reader();
  const char* key = nullptr;
  VInt count = 0;
  std::string last;
  bool first = true;
  while (r->read_line(&key, &count) != 0 && key != nullptr) {
    // Every key comes once, ascending.
    EXPECT_TRUE(first || last < key) << key;
    first = false;
    last = key;
    if (count > 0) out[key] = long(count);
  }
  delete r;
  return out;
}

size_t bset_files(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    n += e.path().string().find(".bset") != std::string::npos;
  return n;
}

// The plain model of the word statistics.
struct StatModel {
  long records = 0;
  long maxLine = 0;
  std::vector<Counts> whole, single;
  std::vector<long> singles, locals, withAliases, maxNum;

  explicit StatModel(size_t fields)
      : whole(fields), single(fields), singles(fields), locals(fields), withAliases(fields), maxNum(fields) {}

  void add(const std::string& line) {
    maxLine = std::max(maxLine, long(line.size()) + 1);
    size_t start = 0;
    for (size_t f = 0; f < whole.size(); f++) {
      size_t tab = line.find('\t', start);
      std::string v = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      start = tab + 1;
      whole[f][v]++;
      long k = long(std::count(v.begin(), v.end(), '|'));
      locals[f] += k;
      withAliases[f] += k > 0;
      size_t s = 0;
      for (;;) {
        size_t bar = v.find('|', s);
        std::string w = v.substr(s, bar == std::string::npos ? std::string::npos : bar - s);
        singles[f]++;
        single[f][w]++;
        maxNum[f] = std::max(maxNum[f], long(strtonum_v(w.c_str(), nullptr)));
        if (bar == std::string::npos) break;
        s = bar + 1;
      }
    }
    records++;
  }
};

const std::vector<std::string> kFields = {"city", "name", "num"};
const std::vector<int> kTypes = {FIELD_OPTIMIZED | FIELD_ADVANCED, FIELD_ADVANCED, FIELD_NUMERIC | FIELD_ADVANCED};

// Records of three fields: a skewed interval value (some empty), one to three
// names joined by '|' from a large pool, a number or a word.
std::vector<std::string> person_lines(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; i++) {
    unsigned a = rng() % 3000, b = rng() % 3000;
    std::string city = rng() % 50 == 0 ? "" : "c" + std::to_string(std::min(a, b));
    std::string name = "n" + std::to_string(rng() % 60000);
    for (unsigned k = rng() % 8; k >= 6; k--) name += "|n" + std::to_string(rng() % 60000);
    unsigned r = rng() % 10;
    std::string num = r == 0 ? "x" : r == 1 ? std::to_string(rng() % 100) + "|" + std::to_string(rng() % 5000000)
                                            : std::to_string(rng() % 1000000);
    out.push_back(city + "\t" + name + "\t" + num);
  }
  return out;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& l : lines) out << l << '\n';
  ASSERT_TRUE(out.good());
}

void expect_matches(DastBaseStats* stats, const StatModel& m) {
  EXPECT_EQ(stats->numRecords, m.records);
  EXPECT_EQ(stats->get_max_line(), m.maxLine);
  for (int f = 0; f < stats->get_num_fields(); f++) {
    DastBaseStats::Field* s = stats->get_field_stats(f);
    EXPECT_EQ(long(s->numSingleWords), m.singles[f]) << f;
    EXPECT_EQ(long(s->numLocalAliases), m.locals[f]) << f;
    EXPECT_EQ(long(s->numWithAliases), m.withAliases[f]) << f;
    EXPECT_EQ(long(s->maxNumeric), m.maxNum[f]) << f;
    if (s->fullStrings) {
      EXPECT_TRUE(tree_counts(s->fullStrings) == m.whole[f]) << f;
    }
    if (s->aliasStrings) {
      EXPECT_TRUE(set_counts(s->aliasStrings) == m.single[f]) << f;
    }
  }
}

// Collects `file` into fresh statistics and checks them against the model.
void collect_file(const std::string& dir, const std::string& file, int threads, Huge mem_limit,
                  const StatModel& model) {
  // Flush notes come from every reading thread: a reporter that keeps
  // nothing takes them.
  NullReporter quiet;
  zod_test::ScopedDefault scoped(&quiet);
  TestBase tb(kFields, kTypes);
  WorkerThreads workers(threads);
  std::string basename = dir + "/base";
  DastBaseStats stats(tb.base, FIELD_OPTIMIZED | FIELD_NUMERIC | FIELD_ADVANCED, basename.c_str(), nullptr,
                      nullptr);
  if (mem_limit > 0) stats.bsetManager->memLimit = mem_limit;
  FileChunkProvider provider(file.c_str(), nullptr);
  EXPECT_EQ(stats.collect_word_stat(&provider), model.records);
  expect_matches(&stats, model);
  if (mem_limit > 0) {
    // The value sets did go to their files.
    EXPECT_GT(bset_files(dir), 0u);
  }
}

}  // namespace

// ---------------------------------------------------------------- word statistics

TEST(DastBaseStatsWords, SingleValueCountsOfOneFieldValue) {
  struct Case {
    const char* value;
    Large singles, locals, withAliases;
    Huge maxNumeric;
  } cases[] = {
      {"a|b|c", 3, 2, 1, 0},
      {"12|x|7", 3, 2, 1, 12},
      {"", 1, 0, 0, 0},
      {"42", 1, 0, 0, 42},
      {"|", 2, 1, 1, 0},
      {"abc12", 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    DastBaseStats::Field f;
    f.fullStrings = new ZodBigTree<Huge>();
    EXPECT_EQ(DastBaseStats::collect_field_stat(c.value, &f), 0);
    EXPECT_EQ(f.numSingleWords, c.singles) << c.value;
    EXPECT_EQ(f.numLocalAliases, c.locals) << c.value;
    EXPECT_EQ(f.numWithAliases, c.withAliases) << c.value;
    EXPECT_EQ(f.maxNumeric, c.maxNumeric) << c.value;
    // The whole value is counted with its separators.
    EXPECT_EQ(*f.fullStrings->search(c.value), 1);
    // Five more at once count as five calls.
    EXPECT_EQ(DastBaseStats::collect_field_stat(c.value, &f, 5), 0);
    EXPECT_EQ(f.numSingleWords, 6 * c.singles) << c.value;
    EXPECT_EQ(f.numLocalAliases, 6 * c.locals) << c.value;
    EXPECT_EQ(f.numWithAliases, 6 * c.withAliases) << c.value;
    EXPECT_EQ(*f.fullStrings->search(c.value), 6);
    delete f.fullStrings;
  }
}

TEST(DastBaseStatsWords, PartsFollowTheTypeBitsAndOptions) {
  zod_test::TempDir dir;
  TestBase tb({"a", "b", "c"}, {FIELD_OPTIMIZED | FIELD_BASIC, FIELD_ADVANCED, FIELD_NUMERIC | FIELD_BASIC});
  std::string base = dir.file("b");
  DastBaseStats all(tb.base, FIELD_OPTIMIZED | FIELD_NUMERIC | FIELD_ADVANCED, base.c_str(), nullptr, nullptr);
  EXPECT_NE(all.get_field_stats(0)->fullStrings, nullptr);
  EXPECT_EQ(all.get_field_stats(0)->aliasStrings, nullptr);
  EXPECT_EQ(all.get_field_stats(1)->fullStrings, nullptr);
  ASSERT_NE(all.get_field_stats(1)->aliasStrings, nullptr);
  EXPECT_STREQ(static_cast<ZodBoundedSet*>(all.get_field_stats(1)->aliasStrings)->get_prefix(),
               (base + ".b.aliases").c_str());
  EXPECT_EQ(all.bsetManager->numSets, 1);
  DastBaseStats no_sort(tb.base, FIELD_NUMERIC | FIELD_ADVANCED, base.c_str(), nullptr, nullptr);
  EXPECT_EQ(no_sort.get_field_stats(0)->fullStrings, nullptr);
}

TEST(DastBaseStatsWords, NoSortFieldIsRefused) {
  TestBase tb({"a", "b"}, {FIELD_BASIC, FIELD_ADVANCED});
  try {
    DastBaseStats stats(tb.base, FIELD_OPTIMIZED, "x", nullptr, nullptr);
    FAIL() << "no exception";
  } catch (const ZodException& e) {
    EXPECT_EQ(exception_text(e), "Error: No sort field specified!");
  }
}

TEST(DastBaseStatsWords, SpillPrefixesThatCannotBeFileNamesAreRefused) {
  zod_test::TempDir dir;
  struct Case {
    std::string field, basename;
    bool ok;
  } cases[] = {
      {"city", dir.file("b"), true},
      {"ci/ty", dir.file("b"), false},
      {"..", dir.file("b"), false},
      {"city", "", false},
      // "<basename>.city.aliases" of exactly 254 characters, and one more.
      {"city", dir.file(std::string(254 - dir.path().size() - 1 - 13, 'b')), true},
      {"city", dir.file(std::string(254 - dir.path().size() - 1 - 13 + 1, 'b')), false},
  };
  for (const Case& c : cases) {
    TestBase tb({c.field}, {FIELD_ADVANCED});
    bool made = false;
    try {
      DastBaseStats stats(tb.base, FIELD_ADVANCED, c.basename.c_str(), nullptr, nullptr);
      made = true;
    } catch (const ZodException&) {
    }
    EXPECT_EQ(made, c.ok) << c.field << " " << c.basename.size();
  }
}

TEST(DastBaseStatsWords, PerThreadSpillPrefixesEndInTheThreadSuffix) {
  zod_test::TempDir dir;
  TestBase tb({"city"}, {FIELD_ADVANCED});
  WorkerThreads workers(3);
  std::string b = dir.file("b");
  DastBaseStats stats(tb.base, FIELD_ADVANCED, b.c_str(), nullptr, nullptr);
  VecIterator iter({"x", "y"});
  IterChunkProvider provider(&iter, nullptr);
  EXPECT_EQ(stats.collect_word_stat(&provider), 2);
  MultiBoundedSet* multi = dynamic_cast<MultiBoundedSet*>(stats.get_field_stats(0)->aliasStrings);
  ASSERT_NE(multi, nullptr);
  ASSERT_EQ(multi->get_num_sets(), 3);
  const char* expected[] = {".city.aliases.thread_0", ".city.aliases.thread_1", ".city.aliases"};
  for (int i = 0; i < 3; i++)
    EXPECT_STREQ(static_cast<ZodBoundedSet*>(multi->get_set(i))->get_prefix(), (b + expected[i]).c_str());
  EXPECT_EQ(set_counts(multi), (Counts{{"x", 1}, {"y", 1}}));
}

TEST(DastBaseStatsWords, TooLongPerThreadPrefixFailsBeforeAnyThreadStarts) {
  zod_test::TempDir dir;
  TestBase tb({"city"}, {FIELD_ADVANCED});
  // The main prefix just fits; ".thread_0" does not.
  std::string b = dir.file(std::string(254 - dir.path().size() - 1 - 13, 'b'));
  DastBaseStats stats(tb.base, FIELD_ADVANCED, b.c_str(), nullptr, nullptr);
  WorkerThreads workers(2);
  VecIterator iter({"x"});
  IterChunkProvider provider(&iter, nullptr);
  EXPECT_THROW(stats.collect_word_stat(&provider), ZodException);
  EXPECT_EQ(iter.pos, 0u);
}

TEST(DastBaseStatsWords, FieldCountOfEachLine) {
  struct Case {
    std::vector<std::string> lines;
    long error_line;  // -1: no error
    Counts first;     // whole values of field 0 when no error
  } cases[] = {
      {{"a\tb\tc", "a\tb\tc", "a\tb\tc", "a\tb\tc", "a\tb"}, 4, {}},
      {{"a\tb"}, 0, {}},
      {{"a\tb\tc", "a"}, 1, {}},
      // Further values pass: each kept value ends at its TAB.
      {{"a\tb\tc\td\te", "x\ty\tz"}, -1, {{"a", 1}, {"x", 1}}},
      {{"\t\t"}, -1, {{"", 1}}},
  };
  for (int threads : {1, 3}) {
    for (const Case& c : cases) {
      TestBase tb({"f0", "f1", "f2"}, {FIELD_OPTIMIZED, FIELD_BASIC, FIELD_OPTIMIZED});
      WorkerThreads workers(threads);
      DastBaseStats stats(tb.base, FIELD_OPTIMIZED, nullptr, nullptr, nullptr);
      VecIterator iter(c.lines);
      IterChunkProvider provider(&iter, nullptr);
      if (c.error_line < 0) {
        EXPECT_EQ(stats.collect_word_stat(&provider), Huge(c.lines.size()));
        EXPECT_EQ(tree_counts(stats.get_field_stats(0)->fullStrings), c.first);
        EXPECT_EQ(stats.get_field_stats(2)->fullStrings->search("c\td"), nullptr);
        continue;
      }
      try {
        stats.collect_word_stat(&provider);
        ADD_FAILURE() << "no exception";
      } catch (const ZodException& e) {
        EXPECT_EQ(exception_text(e), "Wrong number of fields in line " + std::to_string(c.error_line));
      }
    }
  }
}

TEST(DastBaseStatsWords, MergeAddsCountsOfEveryThread) {
  zod_test::TempDir dir;
  TestBase tb({"v"}, {FIELD_OPTIMIZED | FIELD_ADVANCED});
  std::string b = dir.file("b");
  DastBaseStats main(tb.base, FIELD_OPTIMIZED | FIELD_ADVANCED, b.c_str(), nullptr, nullptr);
  DastBaseStats t0(&main, "thread_0", 2);
  char v[] = "v|9";
  char* fields[] = {v};
  for (int i = 0; i < 3; i++) t0.process_fields(fields);
  for (int i = 0; i < 4; i++) main.process_fields(fields);
  DastBaseStats* parts[] = {&t0};
  EXPECT_EQ(main.merge(parts, 1), 7);
  EXPECT_EQ(tree_counts(main.get_field_stats(0)->fullStrings), (Counts{{"v|9", 7}}));
  EXPECT_EQ(set_counts(main.get_field_stats(0)->aliasStrings), (Counts{{"9", 7}, {"v", 7}}));
  EXPECT_EQ(main.get_field_stats(0)->numSingleWords, 14u);
  EXPECT_EQ(main.get_field_stats(0)->maxNumeric, 9);
  // The thread's tree was emptied and its set taken over.
  EXPECT_TRUE(tree_counts(t0.get_field_stats(0)->fullStrings).empty());
  EXPECT_EQ(t0.get_field_stats(0)->aliasStrings, nullptr);
}

// The main comparison: every build worker setting reads the same file into
// the same statistics as the model, with and without spilling.
TEST(DastBaseStatsWords, ThreadCountsGiveTheSameStatisticsAsTheModel) {
  zod_test::TempDir dir;
  std::vector<std::string> lines = person_lines(310000, 7);
  std::string file = dir.file("records.txt");
  write_lines(file, lines);
  StatModel model(kFields.size());
  for (const std::string& l : lines) model.add(l);
  for (int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    collect_file(dir.path(), file, threads, 0, model);
    EXPECT_EQ(bset_files(dir.path()), 0u);
  }
  // Spilling: the manager flushes the largest set after every chunk.
  for (int threads : {1, 4}) {
    SCOPED_TRACE("spilling, threads " + std::to_string(threads));
    collect_file(dir.path(), file, threads, 1, model);
    // The spill files go with the statistics.
    EXPECT_EQ(bset_files(dir.path()), 0u);
  }
}

TEST(DastBaseStatsWords, FirstBadLineIsRaisedWhateverTheThreads) {
  zod_test::TempDir dir;
  std::vector<std::string> lines = person_lines(350000, 3);
  lines[150001] = "only\tone";
  lines[250000] = "short";
  std::string file = dir.file("bad.txt");
  write_lines(file, lines);
  for (int threads : {1, 2, 4, 8}) {
    TestBase tb(kFields, kTypes);
    WorkerThreads workers(threads);
    std::string b = dir.file("b");
    DastBaseStats stats(tb.base, FIELD_OPTIMIZED | FIELD_ADVANCED, b.c_str(), nullptr, nullptr);
    FileChunkProvider provider(file.c_str(), nullptr);
    try {
      stats.collect_word_stat(&provider);
      ADD_FAILURE() << "no exception, threads " << threads;
    } catch (const ZodException& e) {
      EXPECT_EQ(exception_text(e), "Wrong number of fields in line 150001") << threads;
    }
  }
  EXPECT_EQ(bset_files(dir.path()), 0u);
}

TEST(DastBaseStatsWords, RefusedThreadStartsLeaveTheirChunksToTheOthers) {
  std::vector<std::string> lines;
  Counts model;
  for (int i = 0; i < 250000; i++) {
    lines.push_back("v" + std::to_string(i % 977));
    model[lines.back()]++;
  }
  TestBase tb({"v"}, {FIELD_OPTIMIZED});
  WorkerThreads workers(4);
  DastBaseStats stats(tb.base, FIELD_OPTIMIZED, nullptr, nullptr, nullptr);
  VecIterator iter(lines);
  IterChunkProvider provider(&iter, nullptr);
  zod_fail_next_thread_starts(2);
  EXPECT_EQ(stats.collect_word_stat(&provider), 250000);
  zod_fail_next_thread_starts(0);
  EXPECT_EQ(tree_counts(stats.get_field_stats(0)->fullStrings), model);
}

TEST(DastBaseStatsWords, MemoryLimitSwitchCountsGibibytes) {
  struct Case {
    int gib;
    Huge bytes;
  } cases[] = {{0, 4294967295LL}, {-3, 4294967295LL}, {1, 1LL << 30}, {6, 6LL << 30}};
  for (const Case& c : cases) {
    ZodTracer::set("BOUNDED_SET_LIMIT", c.gib);
    EXPECT_EQ(BoundedSetManager::default_limit(), c.bytes) << c.gib;
  }
  ZodTracer::set("BOUNDED_SET_LIMIT", 0);
}

TEST(DastBaseStatsWords, ManagerFlushesTheLargestSetAtTheLimit) {
  zod_test::TempDir dir;
  NullReporter quiet;
  zod_test::ScopedDefault scoped(&quiet);
  ZodBoundedSet small(dir.file("s").c_str(), 1 << 20), large(dir.file("l").c_str(), 1 << 20);
  small.update("a", 1);
  for (int i = 0; i < 5000; i++) large.update(("k" + std::to_string(i)).c_str(), 1);
  BoundedSetManager manager(small.get_current_memory() + large.get_current_memory() + 1);
  manager.add_set(&small);
  manager.add_set(&large);
  EXPECT_EQ(manager.check_memory_usage(), 0);
  EXPECT_EQ(large.get_num_files(), 0);
  manager.memLimit = small.get_current_memory() + large.get_current_memory();
  EXPECT_EQ(manager.check_memory_usage(), 0);
  EXPECT_EQ(large.get_num_files(), 1);
  EXPECT_EQ(small.get_num_files(), 0);
  EXPECT_EQ(set_counts(&large).size(), 5000u);
  for (int i = 2; i < BoundedSetManager::MAX_SETS; i++) EXPECT_EQ(manager.add_set(&small), 0);
  EXPECT_EQ(manager.add_set(&small), -1);
}

TEST(DastBaseStatsWords, MissingFileGivesNoRecords) {
  zod_test::TempDir dir;
  TestBase tb({"a"}, {FIELD_OPTIMIZED});
  DastBaseStats stats(tb.base, FIELD_OPTIMIZED, nullptr, nullptr, nullptr);
  zod_test::ScopedCollect collect;
  FileChunkProvider provider(dir.file("none.txt").c_str(), nullptr);
  EXPECT_EQ(provider.input, nullptr);
  EXPECT_EQ(collect.collect.errors(), 1);
  EXPECT_EQ(stats.collect_word_stat(&provider), 0);
}

// ---------------------------------------------------------------- record sort

namespace {

// Statistics of one interval field whose values carry the given counts
// (value "v<i>" counted counts[i] times).
struct SortFixture {
  SortFixture(const std::vector<long>& counts, Huge records, const int* fth = nullptr)
      : tb({"f"}, {FIELD_OPTIMIZED}), stats(tb.base, FIELD_OPTIMIZED, nullptr, fth, nullptr) {
    char name[32];
    for (size_t i = 0; i < counts.size(); i++) {
      snprintf(name, sizeof name, "v%07zu", i);
      *stats.get_field_stats(0)->fullStrings->insert(name) = counts[i];
    }
    stats.numRecords = records;
  }
  TestBase tb;
  DastBaseStats stats;
};

// The kept values by the plain rule: rank by count (higher first, then tree
// order); a partial sort keeps ranks below 500,000 whose count is above 4.
std::set<std::string> reference_kept(const Counts& counts, bool full) {
  std::vector<std::pair<long, std::string>> ranked;
  for (const auto& [k, c] : counts)
    if (!k.empty() && c > 0) ranked.push_back({c, k});
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::set<std::string> kept;
  for (size_t r = 0; r < ranked.size(); r++) {
    if (!full && (r >= 500000 || ranked[r].first <= 4)) break;
    kept.insert(ranked[r].second);
  }
  return kept;
}

std::set<std::string> keys_of(ZodBigTree<Huge>* tree) {
  std::set<std::string> out;
  tree->const_action([&](const char* key, const Huge* v) -> long {
    if (*v != 0) out.insert(key);
    return 0;
  });
  return out;
}

}  // namespace

TEST(DastBaseStatsSort, KeptDescriptorsAndPlannedSizes) {
  struct Case {
    std::vector<long> counts;
    int level;
    Large descs;  // planned descriptors, the terminal one included
    VInt links;
  } cases[] = {
      {{1, 2, 7, 9}, 60, 3, 16},
      {{1, 2, 7, 9}, 0, 3, 16},
      {{1, 2, 7, 9}, 100, 5, 19},
      {{5, 5, 4, 4}, 60, 3, 10},
      {{3, 3}, 60, 1, 0},
      {{}, 60, 1, 0},
      {{}, 100, 1, 0},
  };
  for (const Case& c : cases) {
    SortFixture fx(c.counts, 100);
    Counts counts = tree_counts(fx.stats.get_field_stats(0)->fullStrings);
    std::unique_ptr<SortHead> head(fx.stats.create_sort_head(c.level));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->numDescs, c.descs) << c.level;
    EXPECT_EQ(head->numDrefs, c.links) << c.level;
    EXPECT_EQ(keys_of(fx.stats.get_field_stats(0)->fullStrings), reference_kept(counts, c.level > 99));
  }
}

TEST(DastBaseStatsSort, TiesAtTheCapKeepTheEarliestValues) {
  SortFixture fx(std::vector<long>(600000, 10), 1000);
  Counts counts = tree_counts(fx.stats.get_field_stats(0)->fullStrings);
  std::unique_ptr<SortHead> head(fx.stats.create_sort_head(60));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->numDescs, 500001u);
  EXPECT_EQ(head->numDrefs, 5000000);
  std::set<std::string> kept = keys_of(fx.stats.get_field_stats(0)->fullStrings);
  EXPECT_EQ(kept.size(), 500000u);
  EXPECT_EQ(kept, reference_kept(counts, false));
  EXPECT_EQ(*kept.rbegin(), "v0499999");
}

TEST(DastBaseStatsSort, HierarchyRaisesThePriority) {
  const int fth[] = {2};
  SortFixture fx({8}, 1000, fth);
  std::unique_ptr<SortHead> head(fx.stats.create_sort_head(100));
  ASSERT_NE(head, nullptr);
  SortDesc* d = reinterpret_cast<SortDesc*>(*fx.stats.get_field_stats(0)->fullStrings->search("v0000000"));
  ASSERT_NE(d, nullptr);
  // 2 * 1,000 * 3, and the sorter's 8 * 50 / 100.
  EXPECT_EQ(d->addPrio, 6000 + 4);
}

namespace {

// The old indexes of the sorted order, as line numbers of `offsets`.
std::vector<size_t> sorted_lines(SortHead* head, const std::map<Huge, size_t>& offsets) {
  std::vector<size_t> order;
  for (SortRecord* r = SortHead::next_record(head->start_record()); r; r = SortHead::next_record(r)) {
    auto it = offsets.find(Huge(SortHead::get_old_index(r)));
    EXPECT_NE(it, offsets.end());
    if (it == offsets.end()) break;
    order.push_back(it->second);
  }
  return order;
}

}  // namespace

TEST(DastBaseStatsSort, SortedRecordsGroupEachKeptValue) {
  zod_test::TempDir dir;
  std::mt19937 rng(11);
  std::vector<std::string> lines, keys;
  for (int i = 0; i < 5000; i++) {
    unsigned a = rng() % 400, b = rng() % 400;
    std::string key = rng() % 40 == 0 ? "" : "k" + std::to_string(std::min(a, b));
    keys.push_back(key);
    lines.push_back("r" + std::to_string(i) + "\t" + key);
  }
  std::string file = dir.file("sort.txt");
  write_lines(file, lines);
  std::map<Huge, size_t> offsets;
  Huge off = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    offsets[off] = i;
    off += Huge(lines[i].size()) + 1;
  }
  std::map<std::string, long> count;
  for (const std::string& k : keys) count[k]++;

  for (int level : {100, 60}) {
    SCOPED_TRACE("level " + std::to_string(level));
    TestBase tb({"id", "key"}, {FIELD_BASIC, FIELD_OPTIMIZED});
    DastBaseStats stats(tb.base, FIELD_OPTIMIZED, nullptr, nullptr, nullptr);
    FileChunkProvider provider(file.c_str(), nullptr);
    ASSERT_EQ(stats.collect_word_stat(&provider), Huge(lines.size()));
    ZodFile f;
    ASSERT_EQ(f.prep(file.c_str(), nullptr), 0);
    std::unique_ptr<SortHead> head(stats.sort(&f, level));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(stats.get_field_stats(1)->fullStrings, nullptr);
    std::vector<size_t> order = sorted_lines(head.get(), offsets);
    // A permutation of all records.
    std::vector<size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), lines.size());
    for (size_t i = 0; i < sorted.size(); i++) ASSERT_EQ(sorted[i], i);
    // Records of a kept value are neighbours; records without a descriptor
    // come after every record with one.
    auto kept = [&](const std::string& k) { return !k.empty() && (level > 99 || count[k] > 4); };
    std::set<std::string> closed;
    bool in_tail = false;
    for (size_t p = 0; p < order.size(); p++) {
      const std::string& k = keys[order[p]];
      if (!kept(k)) {
        in_tail = true;
        continue;
      }
      EXPECT_FALSE(in_tail) << "kept value " << k << " after the unsorted tail";
      EXPECT_EQ(closed.count(k), 0u) << "value " << k << " split";
      if (p + 1 < order.size() && keys[order[p + 1]] != k) closed.insert(k);
    }
  }
}

TEST(DastBaseStatsSort, ShortLineFailsTheRecordPass) {
  zod_test::TempDir dir;
  std::string file = dir.file("short.txt");
  write_lines(file, {"a\tx", "b\tx", "c\tx", "d"});
  zod_test::ScopedCollect collect;
  for (bool whole_sort : {false, true}) {
    TestBase tb({"id", "key"}, {FIELD_BASIC, FIELD_OPTIMIZED});
    DastBaseStats stats(tb.base, FIELD_OPTIMIZED, nullptr, nullptr, nullptr);
    *stats.get_field_stats(1)->fullStrings->insert("x") = 3;
    stats.numRecords = 4;
    ZodFile f;
    ASSERT_EQ(f.prep(file.c_str(), nullptr), 0);
    if (whole_sort) {
      EXPECT_EQ(stats.sort(&f, 100), nullptr);
      EXPECT_TRUE(collect.collect.has("build_sort_records(file, sort_head"));
      // The trees held descriptors of the head that failed: they are gone.
      EXPECT_EQ(stats.get_field_stats(1)->fullStrings, nullptr);
      continue;
    }
    std::unique_ptr<SortHead> head(stats.create_sort_head(100));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(stats.build_sort_records(&f, head.get(), 4, nullptr), -1);
  }
}

// With workers the next batch of lines is read and looked up while the links
// of the current one are made: the order, the progress and a short line in a
// later batch stay those of one worker.
TEST(DastBaseStatsSort, BatchesReadBesideTheLinksKeepTheOrderOfOneWorker) {
  zod_test::TempDir dir;
  std::vector<std::string> lines;
  std::vector<Counts> counts(2);
  for (int i = 0; i < 80003; i++) {
    std::string a = "a" + std::to_string(i * 7919 % 1013);
    std::string b = i % 5 == 0 ? "" : "b" + std::to_string(i % 37);
    counts[0][a]++;
    if (!b.empty()) counts[1][b]++;
    lines.push_back(std::to_string(i) + "\t" + a + "\t" + b);
  }
  std::string good = dir.file("good.txt");
  write_lines(good, lines);
  lines[70001] = "short";
  std::string bad = dir.file("bad.txt");
  write_lines(bad, lines);
  struct Outcome {
    int rc = 0;
    std::vector<Huge> order;
    std::vector<std::string> texts;
  };
  auto run = [&](const std::string& file, int threads) {
    Outcome out;
    TestBase tb({"id", "a", "b"}, {FIELD_BASIC, FIELD_OPTIMIZED, FIELD_OPTIMIZED});
    WorkerThreads workers(threads);
    DastBaseStats stats(tb.base, FIELD_OPTIMIZED, nullptr, nullptr, nullptr);
    for (int f = 0; f < 2; f++)
      for (const auto& [value, n] : counts[size_t(f)]) *stats.get_field_stats(f + 1)->fullStrings->insert(value.c_str()) = Huge(n);
    stats.numRecords = VInt(lines.size());
    ZodFile zf;
    EXPECT_EQ(zf.prep(file.c_str(), nullptr), 0);
    std::unique_ptr<SortHead> head(stats.create_sort_head(100));
    EXPECT_NE(head, nullptr);
    if (head == nullptr) return out;
    zod_test::CollectReporter rep;
    out.rc = stats.build_sort_records(&zf, head.get(), VInt(lines.size()), &rep);
    out.texts = rep.texts;
    if (out.rc == 0 && head->sort(nullptr) == 0)
      for (SortRecord* r = head->start_record(); (r = SortHead::next_record(r)) != nullptr;)
        out.order.push_back(SortHead::get_old_index(r));
    return out;
  };
  for (const std::string& file : {good, bad}) {
    Outcome one = run(file, 1);
    EXPECT_EQ(one.rc, file == good ? 0 : -1);
    if (file == good) {
      EXPECT_EQ(one.order.size(), lines.size());
    }
    if (ZodReporter::is_progress()) {
      EXPECT_FALSE(one.texts.empty());
    }
    for (int threads : {2, 4, 8}) {
      Outcome more = run(file, threads);
      EXPECT_EQ(more.rc, one.rc) << threads;
      EXPECT_TRUE(more.order == one.order) << threads;
      EXPECT_TRUE(more.texts == one.texts) << threads;
    }
  }
}

// ---------------------------------------------------------------- presort keys

TEST(DastBaseStatsPresort, BestTermOfALine) {
  TestBase tb({"a", "b", "c"}, {FIELD_OPTIMIZED, FIELD_OPTIMIZED, FIELD_BASIC});
  DastBaseStats stats(tb.base, FIELD_OPTIMIZED, nullptr, nullptr, nullptr);
  stats.numRecords = 30;  // a third: 10
  std::map<std::string, long> a = {{"seven", 7}, {"ten", 10}, {"one", 1}, {"nine", 9}, {"two", 2}};
  std::map<std::string, long> b = {{"seven", 7}, {"eight", 8}, {"one", 1}, {"big", 20}};
  for (auto& [k, c] : a) *stats.get_field_stats(0)->fullStrings->insert(k.c_str()) = c;
  for (auto& [k, c] : b) *stats.get_field_stats(1)->fullStrings->insert(k.c_str()) = c;
  struct Case {
    const char* line;
    int field;
    const char* value;
  } cases[] = {
      {"seven\tseven\tz", 0, "seven"},  // the first field wins a tie
      {"seven\teight\tz", 1, "eight"},
      {"ten\tone\tz", -1, nullptr},     // a third or more, and once
      {"one\tone\tz", -1, nullptr},
      {"two\tbig\tz", 0, "two"},
      {"\tseven\tz", 1, "seven"},       // empty values are no key
      {"nine\tunknown", 0, "nine"},
      {"", -1, nullptr},
  };
  for (const Case& c : cases) {
    ZodAttach at;
    char* value = nullptr;
    EXPECT_EQ(stats.find_best_term(c.line, &value, &at), c.field) << c.line;
    if (c.value) {
      EXPECT_STREQ(value, c.value) << c.line;
    }
  }
}

// ---------------------------------------------------------------- alias sources

TEST(DastBaseStatsAlias, AliasTextsJoinTheValueSet) {
  zod_test::TempDir dir;
  struct Case {
    std::vector<std::pair<const char*, const char*>> pairs;
    bool with_set;
    Counts after;       // the value set after (with_set)
    bool keeps_table;
    Huge maxNumeric;
  } cases[] = {
      {{{"Robert", "Alice"}}, true, {{"Alice", 1}, {"Robert", 2}, {"9", 1}}, true, 9},
      {{{"Robert", "Bob"}, {"Robert", "Bob"}, {nullptr, "Bob"}},
       true,
       {{"Alice", 1}, {"Bob", 1}, {"Robert", 2}, {"9", 1}},
       false,
       9},
      {{{"Rob", "Rob"}}, true, {{"Alice", 1}, {"Rob", 1}, {"Robert", 2}, {"9", 1}}, false, 9},
      {{{"12", "7"}}, true, {{"Alice", 1}, {"12", 1}, {"7", 1}, {"Robert", 2}, {"9", 1}}, false, 12},
      {{{"12", "7"}}, false, {}, false, 12},
      {{{nullptr, "Alice"}, {"Alice", nullptr}}, true, {{"Alice", 1}, {"Robert", 2}, {"9", 1}}, true, 9},
  };
  for (const Case& c : cases) {
    DastBaseStats::Field f;
    f.maxNumeric = 9;
    if (c.with_set) {
      f.aliasStrings = new ZodBoundedSet(dir.file("v").c_str(), 1 << 20);
      f.aliasStrings->update("Robert", 2);
      f.aliasStrings->update("Alice", 1);
      f.aliasStrings->update("9", 1);
    }
    PairReader reader;
    reader.pairs = c.pairs;
    reader.pos = 1;  // read from the start whatever came before
    EXPECT_EQ(DastBaseStats::prepare_alias_file(&f, &reader), 0);
    EXPECT_EQ(f.maxNumeric, c.maxNumeric);
    if (c.with_set) {
      EXPECT_EQ(set_counts(f.aliasStrings), c.after);
      EXPECT_EQ(f.entryHeap != nullptr, c.keeps_table);
    } else {
      EXPECT_EQ(f.entryHeap, nullptr);
    }
    delete f.entryHeap;
    delete f.aliasStrings;
  }
  EXPECT_EQ(DastBaseStats::prepare_alias_file(nullptr, nullptr), 0);
}

// ---------------------------------------------------------------- entry state

TEST(DastBaseStatsEntry, FieldsOwnTheirParts) {
  DastBaseEntryStats entry(3);
  ASSERT_EQ(entry.numFields, 3);
  for (int i = 0; i < 3; i++) {
    ASSERT_NE(entry.get_field(i), nullptr);
    EXPECT_NE(entry.get_field(i)->bulkMem, nullptr);
  }
  // Everything a record holds goes with it (the leak check sees the rest).
  DastBaseEntryStats::Field* f = entry.get_field(1);
  f->intervalArray = new DastInterval();
  f->aliasArray = new BMap<ZodBulk::List*>();
  *f->aliasArray->insert(5) = f->bulkMem->get(2);
  f->generatedArray = new BMap<ZodBulk::List*>();
  f->generatedAliases = new AliasSet();
  f->aliasHeapSize = 2;
  f->aliasHeap = static_cast<char**>(f->calloc(2 * sizeof(char*)));
  f->aliasHeap[0] = f->attach("further");
  f->baseToEntry = static_cast<ZodBulk::List**>(f->calloc(4 * sizeof(ZodBulk::List*)));
  f->baseToEntry[1] = f->bulkMem->get(3);
  entry.destroy_field(1);
  EXPECT_EQ(entry.get_field(1), nullptr);
  entry.destroy_field(1);   // an empty slot stays empty
  entry.destroy_field(7);   // outside: nothing
  EXPECT_NE(entry.get_field(2), nullptr);
}

// ---------------------------------------------------------------- value ids

TEST(DastValueIds, KeepsEveryValueUntilFull) {
  DastValueIds ids;
  const uint64_t h = dast_text_hash("anna");
  EXPECT_EQ(ids.find("anna", h), -2);  // nothing kept yet
  ids.keep("anna", h, 17);
  EXPECT_EQ(ids.find("anna", h), 17);
  ids.keep("anna", h, -1);  // "not found" is kept as well, in the same slot
  EXPECT_EQ(ids.find("anna", h), -1);
  // Values of the same hash are kept side by side; none is taken for another.
  ids.keep("bert", h, 5);
  ids.keep("carl", h, 7);
  EXPECT_EQ(ids.find("bert", h), 5);
  EXPECT_EQ(ids.find("carl", h), 7);
  EXPECT_EQ(ids.find("anna", h), -1);
  EXPECT_EQ(ids.find("dora", h), -2);
  // Values that do not fit a slot are never kept; the empty value is kept
  // apart.
  std::string longest(47, 'x'), too_long(48, 'x');
  EXPECT_EQ(ids.find("", 3), -2);
  ids.keep(longest.c_str(), 1, 3);
  ids.keep(too_long.c_str(), 2, 4);
  ids.keep("", 3, 0);
  EXPECT_EQ(ids.find(longest.c_str(), 1), 3);
  EXPECT_EQ(ids.find(too_long.c_str(), 2), -2);
  EXPECT_EQ(ids.find("", 3), 0);
  // Through the growth of the table up to its largest size, which takes
  // half as many values: every value kept is found with its id (the same
  // hash as above among them), the values past the last room are not.
  const int room = int(DastValueIds::kMaxSlots / 2) - 4;
  auto text = [](int i) { return "1970-" + std::to_string(i); };
  for (int i = 0; i < room + 100; i++) {
    const std::string v = text(i);
    ids.keep(v.c_str(), i % 1000 == 0 ? h : dast_text_hash(v.c_str()), i);
  }
  for (int i = 0; i < room + 100; i++) {
    const std::string v = text(i);
    ASSERT_EQ(ids.find(v.c_str(), i % 1000 == 0 ? h : dast_text_hash(v.c_str())), i < room ? i : -2) << i;
  }
  EXPECT_EQ(ids.find("bert", h), 5);
  EXPECT_EQ(ids.find(longest.c_str(), 1), 3);
  EXPECT_EQ(ids.find("", 0), 0);
}

// ---------------------------------------------------------------- string slots

// Against a std::map over generated texts with many repeats, through growth
// and clearing: values, order of addition, and absent texts.
TEST(DastStringSlots, MatchesAMapModel) {
  std::mt19937 rng(22);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; i++)
    texts.push_back("v" + std::to_string(rng() % 100000) + std::string(rng() % 5, 'x'));
  for (size_t expected : {size_t(0), size_t(5000)}) {
    DastStringSlots<long> slots(expected);
    for (int round = 0; round < 2; round++) {
      std::map<std::string, long> model;
      std::vector<std::string> order;
      for (int i = 0; i < 20000; i++) {
        const std::string& t = texts[rng() % texts.size()];
        if (model.emplace(t, 0).second)
          order.push_back(t);
        model[t] += i;
        slots.at(t.c_str()) += i;
      }
      ASSERT_EQ(slots.size(), model.size());
      std::vector<std::string> seen;
      slots.for_each([&](const char* t, long v) {
        seen.push_back(t);
        EXPECT_EQ(v, model[t]) << t;
      });
      EXPECT_EQ(seen, order);
      for (const std::string& t : texts) {
        const long* v = slots.find(t.c_str());
        ASSERT_EQ(v != nullptr, model.count(t) == 1) << t;
        if (v != nullptr) {
          EXPECT_EQ(*v, model[t]);
        }
      }
      EXPECT_EQ(slots.find("absent"), nullptr);
      slots.clear();
      EXPECT_EQ(slots.size(), 0u);
      EXPECT_EQ(slots.find(texts[0].c_str()), nullptr);
    }
  }
}

// Texts rebound to copies stay found after the first buffers are rewritten;
// the entries before `first` keep their own texts.
TEST(DastStringSlots, RebindsTheTextsAddedSinceAnEntry) {
  std::vector<std::string> owned = {"alpha", "beta"};
  std::vector<std::string> passing = {"gamma", "delta", "beta"};
  std::vector<std::string> copies;
  copies.reserve(passing.size());
  DastStringSlots<int> slots;
  for (const std::string& t : owned) slots.at(t.c_str()) += 1;
  const size_t first = slots.size();
  for (const std::string& t : passing) slots.at(t.c_str()) += 10;
  slots.rebind_texts(first, [&](const char* t) {
    copies.push_back(t);
    return copies.back().c_str();
  });
  EXPECT_EQ(copies, (std::vector<std::string>{"gamma", "delta"}));
  for (std::string& t : passing) t.assign(t.size(), '?');
  std::vector<std::pair<std::string, int>> seen;
  slots.for_each([&](const char* t, int v) { seen.emplace_back(t, v); });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"alpha", 1}, {"beta", 11}, {"gamma", 10}, {"delta", 10}}));
  ASSERT_NE(slots.find("delta"), nullptr);
  EXPECT_EQ(*slots.find("delta"), 10);
  slots.at("gamma") += 5;
  EXPECT_EQ(*slots.find("gamma"), 15);
}
