// The build road of a base field: value entry, statistics compilation with
// frequent values, termination into the id maps and the strings files,
// checked against a plain model of records, entries and values.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_stats.h"
#include "kernel/dast/dast_field_writer.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_btree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace {

using Ids = std::vector<Large>;
using Lines = std::vector<std::pair<Large, std::string>>;

// A private directory, removed with its files.
class ScratchDir {
public:
  ScratchDir() {
    char tmpl[] = "/tmp/dast_field_build_XXXXXX";
    char* made = mkdtemp(tmpl);
    path = made ? made : "";
  }
  ~ScratchDir() {
    for (const std::string& f : files()) unlink((path + "/" + f).c_str());
    rmdir(path.c_str());
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string path;
};

// Record lines handed to the statistics in chunks.
class LinesProvider : public ChunkProvider {
public:
  explicit LinesProvider(const std::vector<std::string>* l) : lines(l) {}
  VInt provide(RecordChunk* chunk) override {
    std::lock_guard<std::mutex> guard(mutEx);
    chunk->release_lines();
    chunk->startRec = curLine;
    VInt n = 0;
    while (n < chunk->inputSize && next < lines->size()) chunk->inputLines[n++] = chunk->attach((*lines)[next++].c_str());
    chunk->numLines = n;
    curLine += n;
    return n;
  }
  const std::vector<std::string>* lines;
  size_t next = 0;
};

Lines read_strings_file(const std::string& name) {
  Lines lines;
  std::ifstream in(name);
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      ADD_FAILURE() << "strings-file line without TAB: " << line;
      continue;
    }
    lines.emplace_back((Large)std::stoul(line.substr(0, tab), nullptr, 16), line.substr(tab + 1));
  }
  return lines;
}

Ids ids_of(const ZodIdMap* map, Large key) {
  const Large* values = nullptr;
  Large n = map ? map->get_array(key, &values) : 0;
  return Ids(values, values + n);
}

Ids ids_of(const ZodBulk::List* list) { return list ? Ids(list->begin(), list->end()) : Ids(); }

std::vector<std::string> split_bar(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    out.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

// One configured field of a hand-built base.
struct FieldSpec {
  const char* name;
  const char* type;
  int partial = 0;
  int indexEmpty = 0;
  TeraAliasReader* globalAlias = nullptr;  // handed to the base
  const char* generator = nullptr;         // a generic generator kind
};

// A base of the given fields built the way the driver does: statistics over
// the record lines, compilation, entry record by record, the advanced
// strings files, termination.
class FieldBuild {
public:
  FieldBuild(std::vector<FieldSpec> specs, std::vector<std::string> records)
      : fieldSpecs(std::move(specs)), lines(std::move(records)) {
    std::vector<const char*> names;
    for (const FieldSpec& s : fieldSpecs) names.push_back(s.name);
    base = new DastBase((int)names.size(), names.data(), nullptr, "records.txt", dir.path.c_str(), "utf-8",
                        0, 1, "v1", 1, 1);
    for (const FieldSpec& s : fieldSpecs)
      EXPECT_EQ(base->assign_reader(s.name, s.type, s.partial, nullptr, s.globalAlias, nullptr,
                                    s.generator ? "generic" : nullptr, s.generator, s.generator ? "" : nullptr,
                                    nullptr, nullptr, -1, ZodReporter::null(), s.indexEmpty),
                0)
          << s.type;
  }
  ~FieldBuild() {
    writers.reset();
    entry.reset();
    stats.reset();
    base->destroy();
  }

  int num_fields() const { return (int)fieldSpecs.size(); }
  DastBaseField* field(int i) const { return base->get_base_field(i); }
  DastBaseEntryStats::Field* entry_field(int i) const { return entry->get_field(i); }
  std::string stem() const { return dir.path + "/base"; }
  std::string tera_name(int i) const { return dir.path + "/" + fieldSpecs[i].name + ".tera"; }

  // Statistics and compilation; numRecords = records + 1.
  void compile() {
    int options = FIELD_NUMERIC | FIELD_ADVANCED;
    for (int i = 0; i < num_fields(); ++i)
      if (field(i)->fieldType & FIELD_OPTIMIZED) options |= FIELD_OPTIMIZED;
    stats.reset(new DastBaseStats(base, options, stem().c_str(), nullptr, ZodReporter::null()));
    LinesProvider provider(&lines);
    numRecords = (Large)stats->collect_word_stat(&provider) + 1;
    entry.reset(new DastBaseEntryStats(num_fields()));
    for (int i = 0; i < num_fields(); ++i)
      ASSERT_EQ(field(i)->compile_stats(entry_field(i), stats->get_field_stats(i), numRecords, stem().c_str(),
                                        nullptr, ZodReporter::null()),
                0);
    // Aliases are finished after every field is compiled, before entry.
    for (int i = 0; i < num_fields(); ++i)
      if (field(i)->globalAlias || field(i)->antiAlias || entry_field(i)->generatedAliases) {
        ASSERT_EQ(field(i)->finish_aliases(entry_field(i)), 0);
      }
    writers.reset(new FieldWriter[num_fields()]);
    for (int i = 0; i < num_fields(); ++i) ASSERT_EQ(writers[i].init(field(i)->fieldType, tera_name(i).c_str()), 0);
  }

  // Enters every record with ids 1, 2, ...; the answers of `enter` per field.
  std::vector<std::vector<int>> enter_all(int force = 0) {
    std::vector<std::vector<int>> answers(num_fields());
    Large record_id = 1;
    for (const std::string& line : lines) {
      std::vector<std::string> values;
      size_t start = 0;
      for (int i = 0; i < num_fields(); ++i) {
        size_t tab = line.find('\t', start);
        values.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        start = tab == std::string::npos ? line.size() : tab + 1;
      }
      for (int i = 0; i < num_fields(); ++i) {
        std::vector<char> text(values[i].begin(), values[i].end());
        text.push_back(0);
        answers[i].push_back(field(i)->enter(entry_field(i), text.data(), record_id, &writers[i], force));
      }
      ++record_id;
    }
    return answers;
  }

  void finish() {
    for (int i = 0; i < num_fields(); ++i) ASSERT_EQ(field(i)->dump_tera_file(&writers[i]), 0);
    for (int i = 0; i < num_fields(); ++i) {
      ASSERT_EQ(field(i)->terminate(entry_field(i), numRecords, &writers[i], ZodReporter::null()), 0);
      writers[i].close();
    }
  }

  void build() {
    compile();
    enter_all();
    finish();
  }

  Lines strings_file(int i) const { return read_strings_file(tera_name(i)); }

  ScratchDir dir;
  std::vector<FieldSpec> fieldSpecs;
  std::vector<std::string> lines;
  DastBase* base;
  std::unique_ptr<DastBaseStats> stats;
  std::unique_ptr<DastBaseEntryStats> entry;
  std::unique_ptr<FieldWriter[]> writers;
  Large numRecords = 0;
};

// The plain model of one field's column: entries, values, base ids.
struct FieldModel {
  std::vector<std::string> entryText;     // per entry id (0 unused)
  Ids borders;                            // first record of each entry, after 0
  std::vector<std::string> distinct;      // sorted, "" first: base id = position
  std::map<std::string, Large> baseId;
  std::map<std::string, long> counts;     // single values over all records
  Large numEntryIDs = 0;

  FieldModel(const std::vector<std::string>& column, bool intervals) {
    entryText.push_back("");
    borders.push_back(0);
    std::set<std::string> values{""};
    for (size_t r = 0; r < column.size(); ++r) {
      for (const std::string& v : split_bar(column[r])) {
        values.insert(v);
        ++counts[v];
      }
      if (intervals && r > 0 && column[r] == column[r - 1]) continue;
      entryText.push_back(column[r]);
      borders.push_back((Large)r + 1);
    }
    distinct.assign(values.begin(), values.end());
    for (size_t i = 0; i < distinct.size(); ++i) baseId[distinct[i]] = (Large)i;
    numEntryIDs = intervals ? (Large)borders.size() : (Large)column.size() + 1;
  }
  Large num_entries() const { return (Large)entryText.size(); }

  Ids entry_bases(Large e) const {
    Ids ids;
    for (const std::string& v : split_bar(entryText[e])) ids.push_back(baseId.at(v));
    return ids;
  }
  // The expected base-to-entry list of every base id.
  std::vector<Ids> base_entries(int partial, bool index_empty) const {
    std::vector<std::set<Large>> sets(distinct.size());
    for (Large e = 1; e < num_entries(); ++e)
      for (Large b : entry_bases(e)) sets[b].insert(e);
    std::vector<Ids> lists(distinct.size());
    for (size_t b = 0; b < distinct.size(); ++b) {
      auto c = counts.find(distinct[b]);
      bool frequent = partial > 0 && c != counts.end() && c->second > partial;
      if (b == 0 && !index_empty && !sets[0].empty()) frequent = true;
      lists[b] = frequent ? Ids{0} : Ids(sets[b].begin(), sets[b].end());
    }
    return lists;
  }
};

// Generated field texts: short words of a small alphabet, some empty, some
// with '|'-separated further values, runs of equal texts when `runs`.
std::vector<std::string> gen_column(std::mt19937& rng, int n, bool runs, int vocabulary = 14) {
  std::vector<std::string> words;
  for (int i = 0; i < vocabulary; ++i) words.push_back(std::string(1, (char)('a' + i % 7)) + std::string(1 + i / 7, (char)('k' + i % 5)));
  std::vector<std::string> column;
  for (int r = 0; r < n; ++r) {
    if (runs && r > 0 && rng() % 2 == 0) {
      column.push_back(column.back());
      continue;
    }
    if (rng() % 12 == 0) {
      column.push_back("");
      continue;
    }
    std::string text = words[rng() % words.size()];
    int extra = rng() % 5 == 0 ? 1 + (int)(rng() % 2) : 0;
    for (int k = 0; k < extra; ++k) text += "|" + (rng() % 6 == 0 ? std::string() : words[rng() % words.size()]);
    column.push_back(text);
  }
  return column;
}

std::vector<std::string> join_columns(const std::vector<std::vector<std::string>>& columns) {
  std::vector<std::string> lines(columns[0].size());
  for (size_t r = 0; r < lines.size(); ++r)
    for (size_t c = 0; c < columns.size(); ++c) lines[r] += (c ? "\t" : "") + columns[c][r];
  return lines;
}

// ---- comparative: advanced fields ----

struct AdvancedCase {
  const char* type;
  bool intervals;
  int partial;
  int indexEmpty;
};

void check_advanced(const FieldBuild& b, int i, const FieldModel& m, const AdvancedCase& c) {
  const DastBaseField* f = b.field(i);
  SCOPED_TRACE(c.type);
  EXPECT_EQ(f->numEntryIDs, m.numEntryIDs);
  EXPECT_EQ(f->numBaseIDs, (Large)m.distinct.size());
  EXPECT_EQ(f->allBaseIDs, (Large)m.distinct.size());
  // Base ids are the positions of the sorted distinct values.
  if (f->fieldType & FIELD_ORIGINAL) {
    ASSERT_NE(f->stringStorage, nullptr);
    ZodAttach at;
    for (size_t id = 0; id < m.distinct.size(); ++id)
      EXPECT_STREQ(f->stringStorage->get_string((Large)id, &at), m.distinct[id].c_str());
  }
  if (f->fieldType & FIELD_NO_STRINGS) {
    EXPECT_EQ(f->entryToBase, nullptr);
  } else {
    ASSERT_NE(f->entryToBase, nullptr);
    for (Large e = 1; e < m.num_entries(); ++e) EXPECT_EQ(ids_of(f->entryToBase, e), m.entry_bases(e)) << e;
  }
  ASSERT_NE(f->baseToEntry, nullptr);
  std::vector<Ids> expected = m.base_entries(c.partial, c.indexEmpty != 0);
  for (size_t id = 0; id < expected.size(); ++id)
    EXPECT_EQ(ids_of(f->baseToEntry, (Large)id), expected[id]) << m.distinct[id];
  if (c.intervals) {
    ASSERT_NE(f->infoMap, nullptr);
    const DastInterval* iv = b.entry_field(i)->intervalArray;
    ASSERT_NE(iv, nullptr);
    Ids borders(iv->intList, iv->intList + iv->numInts);
    Ids want = m.borders;
    want.push_back(b.numRecords);
    EXPECT_EQ(borders, want);
  } else {
    EXPECT_EQ(f->infoMap, nullptr);
  }
  // The strings file lists the non-empty values under their base ids.
  Lines want;
  for (size_t id = 1; id < m.distinct.size(); ++id)
    if (!m.distinct[id].empty()) want.emplace_back((Large)id, m.distinct[id]);
  EXPECT_EQ(b.strings_file(i), want);
}

TEST(DastFieldBuild, AdvancedFieldsMatchTheModel) {
  const AdvancedCase cases[] = {
      {"ADVANCED|CHANGING|FULL|ORIGINAL", false, 0, 0},
      {"ADVANCED|OPTIMIZED|FULL|ORIGINAL", true, 0, 0},
      {"ADVANCED|CHANGING|FULL|ORIGINAL", false, 0, 1},
      {"ADVANCED|CHANGING|PARTIAL|ORIGINAL", false, 9, 0},
      {"ADVANCED|OPTIMIZED|PARTIAL|ORIGINAL", true, 6, 1},
      {"ADVANCED|CHANGING|FULL|NOT_AT_ALL", false, 0, 0},
  };
  const char* names[] = {"f0", "f1", "f2", "f3", "f4", "f5"};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    std::vector<FieldSpec> specs;
    std::vector<std::vector<std::string>> columns;
    for (size_t i = 0; i < std::size(cases); ++i) {
      specs.push_back({names[i], cases[i].type, cases[i].partial, cases[i].indexEmpty});
      columns.push_back(gen_column(rng, 150 + 40 * (int)seed, cases[i].intervals));
    }
    FieldBuild b(specs, join_columns(columns));
    b.build();
    for (size_t i = 0; i < std::size(cases); ++i)
      check_advanced(b, (int)i, FieldModel(columns[i], cases[i].intervals), cases[i]);
  }
}

// ---- comparative: basic fields ----

TEST(DastFieldBuild, BasicFieldsMatchTheModel) {
  const struct {
    const char* type;
    bool intervals;
  } cases[] = {{"BASIC|CHANGING|FULL|ORIGINAL", false}, {"BASIC|OPTIMIZED|FULL|ORIGINAL", true}};
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(100 + seed);
    std::vector<std::vector<std::string>> columns;
    std::vector<FieldSpec> specs;
    for (size_t i = 0; i < std::size(cases); ++i) {
      specs.push_back({i ? "b1" : "b0", cases[i].type});
      columns.push_back(gen_column(rng, 120 + 30 * (int)seed, cases[i].intervals));
    }
    FieldBuild b(specs, join_columns(columns));
    b.build();
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].type);
      FieldModel m(columns[i], cases[i].intervals);
      const DastBaseField* f = b.field((int)i);
      EXPECT_EQ(f->numEntryIDs, m.numEntryIDs);
      // Main values under their entries, then the further values numbered
      // after the entries in entry order.
      Lines want;
      std::vector<std::pair<Large, std::string>> further;
      for (Large e = 1; e < m.num_entries(); ++e) {
        std::vector<std::string> v = split_bar(m.entryText[e]);
        if (!v[0].empty()) want.emplace_back(e, v[0]);
        for (size_t k = 1; k < v.size(); ++k) further.emplace_back(e, v[k]);
      }
      for (size_t k = 0; k < further.size(); ++k)
        if (!further[k].second.empty()) want.emplace_back(f->numEntryIDs + (Large)k, further[k].second);
      EXPECT_EQ(b.strings_file((int)i), want);
      EXPECT_EQ(f->allBaseIDs, f->numEntryIDs + (Large)further.size());
      EXPECT_EQ(f->numBaseIDs, f->numEntryIDs);
      ASSERT_NE(f->stringStorage, nullptr);
      ZodAttach at;
      for (Large e = 1; e < m.num_entries(); ++e)
        EXPECT_STREQ(f->stringStorage->get_string(e, &at), split_bar(m.entryText[e])[0].c_str());
      ASSERT_FALSE(further.empty());
      ASSERT_NE(f->aliasBits, nullptr);
      ASSERT_NE(f->compAliasArray, nullptr);
      ASSERT_EQ(f->compAliasArray->numIndices, (VInt)further.size());
      std::set<Large> owners;
      for (size_t k = 0; k < further.size(); ++k) {
        owners.insert(further[k].first);
        EXPECT_EQ(f->compAliasArray->get((VInt)k), further[k].first);
        EXPECT_STREQ(f->stringStorage->get_string(f->numEntryIDs + (Large)k, &at), further[k].second.c_str());
      }
      for (Large e = 0; e < f->numEntryIDs; ++e) EXPECT_EQ(f->aliasBits->get(e), owners.count(e) ? 1 : 0) << e;
      EXPECT_TRUE(f->fieldType & FIELD_MULTI_VALUE);
      if (cases[i].intervals) {
        EXPECT_NE(f->infoMap, nullptr);
      }
    }
  }
}

// ---- edge cases of entry ----

TEST(DastFieldBuild, IntervalEntriesFollowRunsOrForce) {
  const struct {
    int force;
    std::vector<int> answers;
    Ids borders;  // after termination
  } cases[] = {
      {0, {1, 0, 1}, {0, 1, 3, 4}},
      {1, {1, 1, 1}, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    FieldBuild b({{"city", "ADVANCED|OPTIMIZED|FULL|ORIGINAL"}}, {"a", "a", "b"});
    b.compile();
    EXPECT_EQ(b.enter_all(c.force)[0], c.answers);
    b.finish();
    const DastInterval* iv = b.entry_field(0)->intervalArray;
    EXPECT_EQ(Ids(iv->intList, iv->intList + iv->numInts), c.borders);
    EXPECT_EQ(b.field(0)->numEntryIDs, (Large)c.borders.size() - 1);
  }
}

TEST(DastFieldBuild, IntervalFieldOfRunsOfTwo) {
  FieldBuild b({{"city", "BASIC|OPTIMIZED|FULL|ORIGINAL"}}, {"a", "a", "b", "b", "c", "c"});
  b.build();
  const DastInterval* iv = b.entry_field(0)->intervalArray;
  EXPECT_EQ(Ids(iv->intList, iv->intList + iv->numInts), (Ids{0, 1, 3, 5, 7}));
  EXPECT_EQ(b.field(0)->numEntryIDs, 4u);
  EXPECT_EQ(b.strings_file(0), (Lines{{1, "a"}, {2, "b"}, {3, "c"}}));
}

TEST(DastFieldBuild, BasicTextOfThreeValuesKeepsTwoFurtherValues) {
  FieldBuild b({{"name", "BASIC|CHANGING|FULL|ORIGINAL"}}, {"x|y|z"});
  b.compile();
  EXPECT_EQ(b.enter_all()[0], (std::vector<int>{1}));
  const DastBaseEntryStats::Field* e = b.entry_field(0);
  ASSERT_EQ(e->numAliasIds, 2u);
  EXPECT_STREQ(e->aliasHeap[0], "y");
  EXPECT_STREQ(e->aliasHeap[1], "z");
  EXPECT_EQ(e->aliasEntries[0], 1u);
  EXPECT_EQ(e->aliasEntries[1], 1u);
  b.writers[0].close();
  EXPECT_EQ(b.strings_file(0), (Lines{{1, "x"}}));
}

TEST(DastFieldBuild, AdvancedValuesMissingFromTheTableRecordNothing) {
  FieldBuild b({{"name", "ADVANCED|CHANGING|FULL|ORIGINAL"}}, {"a", ""});
  b.compile();
  DastBaseField* f = b.field(0);
  DastBaseEntryStats::Field* e = b.entry_field(0);
  char unknown[] = "q|r";
  EXPECT_EQ(f->enter(e, unknown, 1, &b.writers[0], 0), 1);
  EXPECT_TRUE(e->entryToBase[1] == nullptr || e->entryToBase[1]->num == 0);
  EXPECT_TRUE(f->fieldType & FIELD_HAS_VALUES);
  EXPECT_TRUE(f->fieldType & FIELD_MULTI_VALUE);
  // An empty text is the empty value, base id 0.
  char empty[] = "";
  EXPECT_EQ(f->enter(e, empty, 2, &b.writers[0], 0), 1);
  EXPECT_EQ(ids_of(e->entryToBase[2]), (Ids{0}));
}

TEST(DastFieldBuild, EmptyAdvancedTextsLeaveHasValuesClear) {
  FieldBuild b({{"name", "ADVANCED|CHANGING|FULL|ORIGINAL"}}, {"", ""});
  b.build();
  EXPECT_FALSE(b.field(0)->fieldType & FIELD_HAS_VALUES);
  EXPECT_EQ(ids_of(b.field(0)->baseToEntry, 0), (Ids{0}));
}

TEST(DastFieldBuild, MoreFurtherValuesThanCountedAreRefused) {
  FieldBuild b({{"name", "BASIC|CHANGING|FULL|ORIGINAL"}}, {"x|y", "z"});
  b.compile();
  DastBaseField* f = b.field(0);
  DastBaseEntryStats::Field* e = b.entry_field(0);
  ASSERT_EQ(e->aliasHeapSize, 1u);
  char two[] = "p|q|r";
  EXPECT_EQ(f->enter(e, two, 1, &b.writers[0], 0), -1);
  EXPECT_EQ(e->numAliasIds, 0u);
  char one[] = "p|q";
  EXPECT_EQ(f->enter(e, one, 1, &b.writers[0], 0), 1);
  char more[] = "s|t";
  EXPECT_EQ(f->enter(e, more, 2, &b.writers[0], 0), -1);
  EXPECT_EQ(e->numAliasIds, 1u);
}

TEST(DastFieldBuild, EntryIdsBeyondTheStatisticsAreRefused) {
  FieldBuild b({{"name", "ADVANCED|CHANGING|FULL|ORIGINAL"}, {"city", "ADVANCED|OPTIMIZED|FULL|ORIGINAL"}},
               {"a\tx", "b\ty"});
  b.compile();
  ASSERT_EQ(b.numRecords, 3u);
  char a[] = "a";
  EXPECT_EQ(b.field(0)->enter(b.entry_field(0), a, 3, &b.writers[0], 0), -1);
  EXPECT_EQ(b.field(0)->enter(b.entry_field(0), a, 2, &b.writers[0], 0), 1);
  // Interval borders ascend: a record entered again is refused.
  char x[] = "x", y[] = "y";
  EXPECT_EQ(b.field(1)->enter(b.entry_field(1), x, 2, &b.writers[1], 0), 1);
  EXPECT_EQ(b.field(1)->enter(b.entry_field(1), y, 1, &b.writers[1], 0), -1);
  EXPECT_EQ(b.entry_field(1)->intervalArray->numInts, 2u);
}

// ---- statistics compilation ----

TEST(DastFieldBuild, BasicFieldWithoutBarsGetsNoAliasArrays) {
  FieldBuild b({{"name", "BASIC|CHANGING|FULL|ORIGINAL"}}, {"x", "y"});
  b.build();
  EXPECT_EQ(b.entry_field(0)->aliasHeap, nullptr);
  EXPECT_FALSE(b.field(0)->fieldType & FIELD_MULTI_VALUE);
  EXPECT_EQ(b.field(0)->aliasBits, nullptr);
  EXPECT_EQ(b.field(0)->compAliasArray, nullptr);
  EXPECT_EQ(b.field(0)->allBaseIDs, 3u);
}

TEST(DastFieldBuild, AdvancedNumericFieldKeepsNumbers) {
  FieldBuild b({{"age", "ADVANCED|CHANGING|FULL|NUMERIC"}}, {"12", "7", "12|40", ""});
  b.compile();
  DastBaseField* f = b.field(0);
  ASSERT_NE(f->stringStorage, nullptr);
  EXPECT_EQ(f->stringStorage->type, DastStringStorage::NUMERIC);
  EXPECT_EQ(f->stringStorage->stringArray, nullptr);
  b.enter_all();
  b.finish();
  Large id12 = (Large)f->stringStorage->get_id("12", 0, 0);
  Large id40 = (Large)f->stringStorage->get_id("40", 0, 0);
  EXPECT_EQ(ids_of(f->baseToEntry, id12), (Ids{1, 3}));
  EXPECT_EQ(ids_of(f->baseToEntry, id40), (Ids{3}));
}

TEST(DastFieldBuild, PartialFrequencyMarksValuesBeforeEntry) {
  std::vector<std::string> records = {"often", "often", "often", "often", "thrice", "thrice", "thrice", "once"};
  FieldBuild b({{"name", "ADVANCED|CHANGING|PARTIAL|ORIGINAL", 3}}, records);
  b.compile();
  DastBaseField* f = b.field(0);
  EXPECT_EQ(f->partialFreq, 3);
  DastBaseEntryStats::Field* e = b.entry_field(0);
  VInt often = f->stringStorage->get_id("often", 0, 0);
  VInt thrice = f->stringStorage->get_id("thrice", 0, 0);
  ASSERT_GT(often, 0);
  ASSERT_GT(thrice, 0);
  EXPECT_EQ(ids_of(e->baseToEntry[often]), (Ids{0}));
  EXPECT_EQ(ids_of(e->baseToEntry[thrice]), Ids());
  b.enter_all();
  b.finish();
  EXPECT_EQ(ids_of(f->baseToEntry, (Large)often), (Ids{0}));
  EXPECT_EQ(ids_of(f->baseToEntry, (Large)thrice), (Ids{5, 6, 7}));
  // The spill files of the partials set are gone with the set.
  for (const std::string& name : b.dir.files()) EXPECT_EQ(name.find("partials"), std::string::npos) << name;
}

TEST(DastFieldBuild, PartialSpillPrefixNeedsAPlainFieldName) {
  for (const char* bad : {"a/b", "..", ""}) {
    DastBaseField f;
    if (*bad) f.set_name(bad);
    f.set_type(FIELD_ADVANCED | FIELD_PARTIAL | FIELD_STRINGS_FILE | FIELD_ORIGINAL);
    f.set_partial_freq(2);
    DastBaseEntryStats entry(1);
    DastBaseStats::Field stats;
    EXPECT_EQ(f.compile_stats(entry.get_field(0), &stats, 3, "/tmp/stem", nullptr, ZodReporter::null()), -1) << bad;
    EXPECT_EQ(f.stringStorage, nullptr);
  }
}

TEST(DastFieldBuild, FrequentEntryMarks) {
  FieldBuild b({{"name", "ADVANCED|CHANGING|FULL|ORIGINAL"}, {"plain", "BASIC|CHANGING|FULL|ORIGINAL"}},
               {"abc\tx", "def\ty", "ghi\tz"});
  b.compile();
  b.enter_all();
  DastBaseField* f = b.field(0);
  DastBaseEntryStats::Field* e = b.entry_field(0);
  ZodBulk* bulk = e->bulkMem;
  VInt def = f->stringStorage->get_id("def", 0, 0);
  VInt ghi = f->stringStorage->get_id("ghi", 0, 0);
  bulk->inc(e->baseToEntry[def], 2);
  bulk->inc(e->baseToEntry[ghi], 3);
  const struct {
    const char* value;
    int force;
    int answer;
    Ids list;  // of the value afterwards (checked when answer is 0)
  } cases[] = {
      {"abc", 0, 0, {0}},       // empty list: marked
      {"def", 0, 0, {2}},       // entries kept without force
      {"ghi", 1, 0, {0}},       // force replaces the entries
      {"nowhere", 0, -1, {}},   // no base id
      {"", 0, 0, {0}},          // the empty value is base id 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f->make_frequent_entry(e, c.value, c.force, ZodReporter::null()), c.answer) << c.value;
    if (c.answer == 0) {
      EXPECT_EQ(ids_of(e->baseToEntry[f->stringStorage->get_id(c.value, 0, 0)]), c.list) << c.value;
    }
  }
  // A basic field answers 0 and changes nothing.
  Large before = b.entry_field(1)->numBaseToEntry;
  EXPECT_EQ(b.field(1)->make_frequent_entry(b.entry_field(1), "x", 1, ZodReporter::null()), 0);
  EXPECT_EQ(b.entry_field(1)->numBaseToEntry, before);
  b.finish();
  EXPECT_EQ(ids_of(f->baseToEntry, (Large)f->stringStorage->get_id("abc", 0, 0)), (Ids{0}));
  EXPECT_EQ(ids_of(f->baseToEntry, (Large)ghi), (Ids{0}));
}

TEST(DastFieldBuild, BasicNumericFieldWritesTheStoredNumbers) {
  FieldBuild b({{"house", "BASIC|CHANGING|FULL|NUMERIC"}}, {"007", "x", "", "12|013"});
  b.build();
  const DastBaseField* f = b.field(0);
  ASSERT_NE(f->stringStorage, nullptr);
  EXPECT_EQ(f->stringStorage->type, DastStringStorage::NUMERIC);
  EXPECT_EQ(b.strings_file(0), (Lines{{1, "7"}, {2, "0"}, {4, "12"}, {5, "013"}}));
  EXPECT_EQ(f->stringStorage->get_count_weight(5), 13);
}

// Ids in the entry state beyond the arrays they index fail the termination
// with a report instead of reaching past an array.
TEST(DastFieldBuild, CorruptEntryStateIsRefusedAtTermination) {
  const struct {
    const char* type;
    int corruption;  // 0: base id, 1: entry of a further value, 2: alias count
  } cases[] = {
      {"ADVANCED|CHANGING|FULL|ORIGINAL", 0},
      {"BASIC|CHANGING|FULL|ORIGINAL", 1},
      {"BASIC|CHANGING|FULL|ORIGINAL", 2},
  };
  for (const auto& c : cases) {
    FieldBuild b({{"name", c.type}}, {"a|b", "c"});
    b.compile();
    b.enter_all();
    DastBaseEntryStats::Field* e = b.entry_field(0);
    if (c.corruption == 0) e->bulkMem->inc(e->entryToBase[2], e->numBaseToEntry);
    if (c.corruption == 1) e->aliasEntries[0] = b.numRecords;
    if (c.corruption == 2) e->numAliasIds = e->aliasHeapSize + 1;
    EXPECT_EQ(b.field(0)->terminate(e, b.numRecords, &b.writers[0], ZodReporter::null()), -1) << c.corruption;
  }
}

// ---- termination ----

TEST(DastFieldBuild, BasicFurtherValuesGetIdsAfterTheEntries) {
  std::vector<std::string> records(9, "v");
  records[2] = "three|drei";
  records[6] = "seven|sieben";
  FieldBuild b({{"name", "BASIC|CHANGING|FULL|ORIGINAL"}}, records);
  b.build();
  const DastBaseField* f = b.field(0);
  EXPECT_EQ(f->numEntryIDs, 10u);
  EXPECT_EQ(f->allBaseIDs, 12u);
  for (Large e = 0; e < 10; ++e) EXPECT_EQ(f->aliasBits->get(e), e == 3 || e == 7 ? 1 : 0) << e;
  EXPECT_EQ(f->compAliasArray->get(0), 3u);
  EXPECT_EQ(f->compAliasArray->get(1), 7u);
  Lines lines = b.strings_file(0);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[9], (std::pair<Large, std::string>{10, "drei"}));
  EXPECT_EQ(lines[10], (std::pair<Large, std::string>{11, "sieben"}));
}

TEST(DastFieldBuild, SharedAndRepeatedValuesAreListedOnce) {
  FieldBuild b({{"name", "ADVANCED|CHANGING|FULL|ORIGINAL"}}, {"a|a", "a|b", "c"});
  b.build();
  const DastBaseField* f = b.field(0);
  EXPECT_EQ(ids_of(f->baseToEntry, 1), (Ids{1, 2}));
  EXPECT_EQ(ids_of(f->entryToBase, 1), (Ids{1, 1}));
}

TEST(DastFieldBuild, BasicRecommendationForAlmostUniqueValues) {
  const struct {
    const char* type;
    int distinct;
    bool message;
  } cases[] = {
      {"ADVANCED|CHANGING|FULL|ORIGINAL", 12, true},
      {"ADVANCED|CHANGING|FULL|ORIGINAL", 8, false},
      {"ADVANCED|OPTIMIZED|FULL|ORIGINAL", 12, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> records;
    for (int i = 0; i < c.distinct; ++i) records.push_back("v" + std::to_string(100 + i));
    FieldBuild b({{"uniq", c.type}}, records);
    b.compile();
    b.enter_all();
    zod_test::CollectReporter rep;
    ZodReporter::set_num_conf_opt_limit(-1);
    ASSERT_EQ(b.field(0)->terminate(b.entry_field(0), b.numRecords, &b.writers[0], &rep), 0);
    bool said = rep.joined().find("Field uniq: Due to the number of unique strings it could be more efficient to use "
                              "the BASIC feature set if dedup, sorting, counting or global aliases are not used.") !=
                std::string::npos;
    EXPECT_EQ(said, c.message) << c.type << " " << c.distinct << ": " << rep.joined();
  }
}

TEST(DastFieldBuild, FieldWithoutStringsStillListsEntriesPerValue) {
  FieldBuild b({{"name", "ADVANCED|CHANGING|FULL|NOT_AT_ALL"}}, {"b", "a", "b|c"});
  b.build();
  const DastBaseField* f = b.field(0);
  EXPECT_EQ(f->entryToBase, nullptr);
  EXPECT_EQ(f->stringStorage, nullptr);
  EXPECT_EQ(ids_of(f->baseToEntry, 1), (Ids{2}));
  EXPECT_EQ(ids_of(f->baseToEntry, 2), (Ids{1, 3}));
  EXPECT_EQ(ids_of(f->baseToEntry, 3), (Ids{3}));
}

// An alias list of (target, source, penalty) entries.
class PairReader : public TeraAliasReader {
public:
  explicit PairReader(std::vector<std::tuple<std::string, std::string, int>> p) : pairs(std::move(p)) {}
  int read_entry(const char** to, const char** from, int* penalty, VInt* line_num) override {
    if (next >= pairs.size()) return 0;
    const auto& p = pairs[next++];
    *to = std::get<0>(p).c_str();
    *from = std::get<1>(p).c_str();
    if (penalty) *penalty = std::get<2>(p);
    *line_num = (VInt)next;
    return 1;
  }
  int rewind() override {
    next = 0;
    return 0;
  }
  std::vector<std::tuple<std::string, std::string, int>> pairs;
  size_t next = 0;
};

// A generic kind for the tests: the alias of a value is its first letter,
// penalty 5.
class FirstLetterKind : public DastAliasGenericGenerator {
public:
  static DastAliasGenericGenerator* create() { return new FirstLetterKind; }
  static const char* defaults() { return ""; }
  DastAliasGenerator* clone() override { return new FirstLetterKind; }
  int generate_aliases(const char* string, DastAliasResult* result, ZodReporter*) override {
    if (strlen(string) < 2) return 0;
    return result->add_alias(memAt.attach(string, 1), 5);
  }
  int configure(const char*, ZodReporter*) override { return 0; }
};

std::vector<std::pair<Large, int>> pairs_of(const TeraAliasMap* map, Large key) {
  std::vector<std::pair<Large, int>> out;
  if (map == nullptr) return out;
  for (const TeraAlias& a : map->get_aliases(key)) out.emplace_back(a.ID, a.penalty);
  return out;
}

TEST(DastFieldBuild, GeneratedAndGlobalAliasesBecomeMaps) {
  DastAliasGenericGenerator::Kind kind(DastAliasGenerator::EMAIL, FirstLetterKind::create,
                                       FirstLetterKind::defaults);
  using Pairs = std::vector<std::pair<Large, int>>;
  // Values "" a abc axe b bob zzz (ids 0 to 6; zzz comes from the alias
  // list); generated aliases a (7, from abc and axe) and b (8, from bob);
  // bob has the global aliases abc and zzz.
  for (int partial : {0, 2}) {
    SCOPED_TRACE(partial);
    auto* reader = new PairReader({{"abc", "bob", 10}, {"zzz", "bob", 3}});
    FieldBuild b({{"name", partial ? "ADVANCED|CHANGING|PARTIAL|ORIGINAL" : "ADVANCED|CHANGING|FULL|ORIGINAL",
                   partial, 0, reader, "EMAIL"}},
                 {"abc", "axe|abc", "bob", "axe"});
    b.build();
    const DastBaseField* f = b.field(0);
    ZodAttach at;
    const char* want[] = {"", "a", "abc", "axe", "b", "bob", "zzz"};
    for (Large id = 0; id < 7; ++id) EXPECT_STREQ(f->stringStorage->get_string(id, &at), want[id]);
    EXPECT_EQ(f->numBaseIDs, 7u);
    EXPECT_EQ(f->allBaseIDs, 9u);
    EXPECT_EQ(ids_of(f->baseToEntry, 2), (Ids{1, 2}));
    EXPECT_EQ(ids_of(f->baseToEntry, 3), (Ids{2, 4}));
    // Alias a reaches three entries: above the partial frequency 2.
    EXPECT_EQ(ids_of(f->baseToEntry, 7), partial ? Ids{0} : (Ids{1, 2, 4}));
    EXPECT_EQ(ids_of(f->baseToEntry, 8), (Ids{3}));
    EXPECT_EQ(ids_of(f->artificialAlias, 2), (Ids{7}));
    EXPECT_EQ(ids_of(f->artificialAlias, 3), (Ids{7}));
    EXPECT_EQ(ids_of(f->artificialAlias, 5), (Ids{8}));
    EXPECT_EQ(ids_of(f->artificialAlias, 6), Ids());
    // The alias texts a and b lead to their numbers; bob to abc and zzz.
    EXPECT_EQ(pairs_of(f->aliasMap, 1), (Pairs{{7, 5}}));
    EXPECT_EQ(pairs_of(f->aliasMap, 4), (Pairs{{8, 5}}));
    Pairs bob = pairs_of(f->aliasMap, 5);
    EXPECT_EQ(std::count(bob.begin(), bob.end(), std::pair<Large, int>{2, 10}), 1);
    EXPECT_EQ(std::count(bob.begin(), bob.end(), std::pair<Large, int>{6, 3}), 1);
    // Both maps hold exactly the collected pairs, the reverse one per alias
    // in key order.
    std::map<Large, Pairs> forward, reverse;
    b.entry_field(0)->aliasArray->action([&](VInt key, ZodBulk::List** list) -> long {
      for (Large j = 0; j + 1 < (*list)->num; j += 2) {
        forward[(Large)key].emplace_back((*list)->array[j], (int)(*list)->array[j + 1]);
        reverse[(*list)->array[j]].emplace_back((Large)key, (int)(*list)->array[j + 1]);
      }
      return 0;
    });
    for (Large id = 0; id < f->allBaseIDs; ++id) {
      EXPECT_EQ(pairs_of(f->aliasMap, id), forward[id]) << id;
      EXPECT_EQ(pairs_of(f->reverseAliasMap, id), reverse[id]) << id;
    }
    EXPECT_EQ(pairs_of(f->reverseAliasMap, 8), (Pairs{{4, 5}}));
    // The strings file holds the alias texts as values of the field.
    EXPECT_EQ(b.strings_file(0),
              (Lines{{1, "a"}, {2, "abc"}, {3, "axe"}, {4, "b"}, {5, "bob"}, {6, "zzz"}}));
  }
}

TEST(DastFieldBuild, TerminateOrder) {
  auto advanced = [](int type, Large max_entry_value, bool base_map, Large strings) {
    auto f = std::make_unique<DastBaseField>();
    f->set_type(FIELD_ADVANCED | type);
    if (max_entry_value != 0xFFFFFFFFu) {
      f->entryToBase = new ZodIdMap();
      f->entryToBase->maxValue = max_entry_value;
    }
    if (base_map) f->baseToEntry = new ZodIdMap();
    if (strings) {
      f->stringStorage = new DastStringStorage();
      f->stringStorage->numEntries = strings;
    }
    return f;
  };
  const Large none = 0xFFFFFFFFu;
  DastBaseField basic1, basic2;
  basic1.set_type(FIELD_BASIC);
  basic2.set_type(FIELD_BASIC);
  auto adv = advanced(0, none, true, 5);
  EXPECT_EQ(basic1.terminate_order(&basic2), 0);
  EXPECT_EQ(basic1.terminate_order(adv.get()), -1);
  EXPECT_EQ(adv->terminate_order(&basic1), 1);
  const struct {
    std::unique_ptr<DastBaseField> a, b;
    int order;
  } cases[] = {
      {advanced(0, 130, false, 0), advanced(0, 100, false, 0), -1},   // entry-only, larger
      {advanced(0, 100, false, 0), advanced(0, 130, false, 0), 1},
      {advanced(0, 110, false, 3), advanced(0, 100, false, 9), 1},    // within 1.2: by strings
      {advanced(0, 5, false, 0), advanced(0, none, true, 9), -1},     // entry-only first
      {advanced(0, 0, false, 1), advanced(0, none, true, 9), 1},      // m 0: by strings
      {advanced(0, none, true, 9), advanced(0, 5, false, 0), 1},
      {advanced(0, none, true, 9), advanced(0, none, true, 4), -1},  // most strings first
      {advanced(FIELD_ORIGINAL, none, true, 9), advanced(0, none, true, 4), 1},
      {advanced(0, none, true, 4), advanced(0, none, true, 4), 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].a->terminate_order(cases[i].b.get()), cases[i].order) << i;
}

TEST(DastFieldBuild, DumpTeraFileSkipsIdZeroAndEmptyStrings) {
  ScratchDir dir;
  std::string name = dir.path + "/f.tera";
  DastBaseField f;
  f.set_type(FIELD_ADVANCED | FIELD_STRINGS_FILE | FIELD_ORIGINAL);
  TeraIndex* table = new TeraIndex(0, 0);
  const char* strings[] = {"zero", "one", "", "three"};
  for (Large i = 0; i < 4; ++i) table->update(i, strings[i]);
  f.stringStorage = new DastStringStorage(table);
  FieldWriter writer;
  ASSERT_EQ(writer.init(f.fieldType, name.c_str()), 0);
  EXPECT_EQ(f.dump_tera_file(&writer), 0);
  writer.close();
  EXPECT_EQ(read_strings_file(name), (Lines{{1, "one"}, {3, "three"}}));

  // A basic field writes nothing.
  f.set_type(FIELD_BASIC | FIELD_STRINGS_FILE | FIELD_ORIGINAL);
  ASSERT_EQ(writer.init(f.fieldType, name.c_str()), 0);
  EXPECT_EQ(f.dump_tera_file(&writer), 0);
  EXPECT_EQ(writer.close(), 1);
}

TEST(DastFieldBuild, ContributingAbstractionsGrowBeyondEight) {
  DastBaseEntryStats entry(1);
  DastBaseEntryStats::Field* e = entry.get_field(0);
  EXPECT_EQ(DastBaseField::add_contrib_abstr(e, nullptr), -1);
  DastInterval lists[10];
  for (int i = 0; i < 10; ++i) EXPECT_EQ(DastBaseField::add_contrib_abstr(e, &lists[i]), i);
  EXPECT_EQ(e->contribAbstractsSize, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(e->contribAbstracts[i], &lists[i]);
}

}  // namespace
