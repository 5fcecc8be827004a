// Instant updates of the STREET method: streets added to a served field go
// into the extension's file map, and recall over the built streets plus the
// extension answers what a method built over all streets at once answers
// (same candidates, qualities and records), in every call mode; a second
// map object attached to the same files answers the same; a snapshot hides
// the streets added after it. Also the extension's own steps: gaps in the
// name store, known and new stems, alias stems, refused loads and a map
// that can supply no more space. Last, a served base with a STREET field
// among others whose map runs out while its items are created.
#include "kernel/dime/dime_street_method_extension.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/test/dast_instant_limit.h"
#include "kernel/dime/dime_street_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_street_support.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_instant_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_snapshot.h"

using dime_test::Lines;

namespace {

using namespace dime_street_test;

constexpr Large kMapSize = 1u << 14;

// ---------------------------------------------------------------- streets

// A stem of two or three random syllables, capitalised.
std::string make_stem(std::mt19937* rng, const char* const* syllables, int num_syllables) {
  std::string w;
  const int parts = 2 + (int)((*rng)() % 2);
  for (int i = 0; i < parts; ++i) w += syllables[(*rng)() % (unsigned)num_syllables];
  w[0] = (char)(w[0] - 'a' + 'A');
  return w;
}

// The street kinds of a grammar: suffixes written apart or joined, or
// prefixes written apart.
struct Grammar {
  const char* affixFile;
  const char* grammarFile;
  const char* affixes[4];
  bool prefix;
};
const Grammar kSuffix = {kSuffixAffixes, kSuffixGrammar, {"strasse", "weg", "gasse", "allee"}, false};
const Grammar kPrefix = {kPrefixAffixes, kPrefixGrammar, {"rue", "avenue", "boulevard", "place"}, true};

// A street of a stem and affix k: written apart, joined (suffixes only), or
// no affix.
std::string street_name(const Grammar& g, const std::string& stem, unsigned k, unsigned style) {
  const std::string affix = g.affixes[k % 4];
  const std::string apart = std::string(1, (char)(affix[0] - 'a' + 'A')) + affix.substr(1);
  if (style == 0) return g.prefix ? apart + " " + stem : stem + " " + apart;
  if (style == 1) return g.prefix ? apart + " " + stem : stem + affix;
  return stem;
}

// The streets of one test: built ones, then the instant ones of three
// kinds (new stems, known stems with another affix, two-word stems that
// the abbreviator shortens) and two repeated built names.
struct StreetSet {
  Lines built;
  Lines added;
  std::vector<std::string> twoWordStems;  // of added streets
};

StreetSet make_streets(unsigned seed, const Grammar& g = kSuffix) {
  static const char* const kOld[] = {"ber", "lin", "ha", "mo", "ster", "gar", "ten", "ro"};
  // Syllables of new stems differ from the built ones in their first letter.
  static const char* const kNew[] = {"ku", "pel", "vi", "zan", "dro", "nu", "wel", "ja"};
  std::mt19937 rng(seed);
  StreetSet s;
  std::set<std::string> names;
  std::vector<std::pair<std::string, unsigned>> stems;  // built stems and their affix
  Large id = 1;
  while (s.built.size() < 40) {
    const std::string stem = make_stem(&rng, kOld, 8);
    const unsigned affix = rng() % 4;
    const std::string name = street_name(g, stem, affix, rng() % 3);
    if (!names.insert(name).second) continue;
    stems.push_back({stem, affix});
    s.built.push_back({name, id});
    id += 1 + (Large)(rng() % 3 == 0);
  }
  // Instant ids start at the first id behind the built ones, with gaps.
  auto add = [&](const std::string& name) {
    if (!names.insert(name).second) return;
    s.added.push_back({name, id});
    id += 1 + (Large)(rng() % 4 == 0);
  };
  ++id;
  for (int i = 0; i < 8; ++i) add(street_name(g, make_stem(&rng, kNew, 8), rng() % 4, rng() % 3));
  for (int i = 0; i < 6; ++i) {
    const auto& [stem, affix] = stems[rng() % stems.size()];
    add(street_name(g, stem, affix + 1 + rng() % 3, rng() % 2));
  }
  for (int i = 0; i < 4; ++i) {
    const std::string stem = make_stem(&rng, kNew, 8) + " " + make_stem(&rng, kNew, 8);
    s.twoWordStems.push_back(stem);
    add(street_name(g, stem, rng() % 4, 0));
  }
  // Three words fit no grammar rule: the whole name is the stem.
  add(make_stem(&rng, kNew, 8) + " " + make_stem(&rng, kNew, 8) + " " + make_stem(&rng, kNew, 8));
  // A built name again under a new record: stem and affix are known.
  for (int i = 0; i < 2; ++i) {
    const std::string name = s.built[rng() % s.built.size()].first;
    s.added.push_back({name, id++});
  }
  return s;
}

// Misspelt, shortened and completed forms of the streets.
std::vector<std::string> make_queries(const StreetSet& s, const Grammar& g = kSuffix) {
  std::vector<std::string> q;
  auto forms = [&q](const std::string& name) {
    q.push_back(name);
    if (name.size() > 6) {
      std::string typo = name;
      typo.erase(2, 1);
      q.push_back(typo);
      q.push_back(name.substr(0, name.size() - 3));
    }
  };
  for (const auto& [name, id] : s.added) forms(name);
  for (size_t i = 0; i < s.built.size(); i += 7) forms(s.built[i].first);
  for (const std::string& stem : s.twoWordStems) {
    const size_t blank = stem.find(' ');
    // The first word abbreviated, or left out.
    q.push_back(street_name(g, stem.substr(0, 1) + ". " + stem.substr(blank + 1), 0, 0));
    q.push_back(street_name(g, stem.substr(blank + 1), 0, 1));
    q.push_back(stem);
  }
  q.push_back("Hauptstrasse");  // no such street
  return q;
}

// ---------------------------------------------------------------- graphs

// Every candidate of every edge: its span, quality, text and sorted record
// ids, one line each, sorted.
std::vector<std::string> dump(const TeraScanGraph* graph) {
  std::vector<std::string> out;
  if (graph == nullptr) return {"(null)"};
  for (int n = 0; n < graph->get_num_nodes(); ++n)
    for (const TeraScanGraph::Edge* e = graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      const std::string span = std::to_string(graph->get_node(n)->get_char_position()) + "-" +
                               std::to_string(graph->get_node(e->get_target())->get_char_position());
      for (const TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
          std::vector<Large> ids;
          if (c->is_inline())
            ids.push_back(c->infoValue);
          else if (c->infoArray != nullptr)
            ids.assign(c->infoArray, c->infoArray + c->entryNumber);
          std::sort(ids.begin(), ids.end());
          std::string line = span + " q" + std::to_string(g->candValue) + " " + TeraCand::shown(c->repString);
          for (Large id : ids) line += " " + std::to_string(id);
          out.push_back(line);
        }
    }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> lookup(DimeStreetMethod* m, const std::string& query, DastOptions::Call mode) {
  TeraScanGraph* g = m->lookup(query.c_str(), mode, ZodReporter::null());
  std::vector<std::string> lines = dump(g);
  if (g != nullptr) g->unref();
  return lines;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.substr(std::min(text.size(), text.find_first_not_of(' ')));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

const DastOptions::Call kModes[] = {
    DastOptions::EXACT,   DastOptions::COMPLETE, DastOptions::APPROX,    DastOptions::DETECT,
    DastOptions::DETECT0, DastOptions::DETECT3,  DastOptions::DETECT9,   DastOptions::FS_DETECT,
    DastOptions::FS_COMPLETE,
};

// ---------------------------------------------------------------- fixture

// Snapshots taken of one method, cleaned with it.
class Snapshots {
public:
  explicit Snapshots(DastBaseMethod* method) : m(method) {}
  ~Snapshots() {
    for (auto& s : held) {
      SnapshotIter it(s.get());
      m->clean_snapshot(&it);
    }
  }
  Snapshot* take() {
    held.push_back(std::make_unique<Snapshot>((Large)m->snapshot_len()));
    SnapshotIter it(held.back().get());
    EXPECT_EQ(m->create_snapshot(&it), m->snapshot_len());
    return held.back().get();
  }
  // A copy of another object's words, as a publication would hand them over.
  Snapshot* adopt(const Snapshot* other) { return adopt_words((int)other->get_num_items(), other->get_array()); }
  Snapshot* adopt_words(int len, const Large* words) {
    held.push_back(std::make_unique<Snapshot>((Large)len, 0, words));
    return held.back().get();
  }
  void activate(Snapshot* s) {
    SnapshotIter it(s);
    EXPECT_EQ(m->activate_snapshot(&it), m->snapshot_len());
  }

private:
  DastBaseMethod* m;
  std::vector<std::unique_ptr<Snapshot>> held;
};

class StreetInstantTest : public ::testing::Test {
protected:
  explicit StreetInstantTest(const Grammar& g = kSuffix) : files(g.affixFile, g.grammarFile) {}

  // A method built over `lines`, extended over the map `name` (created or
  // loaded) with instant recall enabled.
  std::unique_ptr<DimeStreetMethod> extended(const Lines& lines, std::unique_ptr<ZodFileMapMem>* mem) {
    auto m = build(files, lines);
    *mem = std::make_unique<ZodFileMapMem>(mapName.c_str(), kMapSize);
    const bool is_new = (*mem)->is_new();
    EXPECT_EQ(m->instant_extend(mem->get(), m->numEntries, 0), 0);
    if (is_new)
      EXPECT_EQ(m->instant_ext_create(), 0);
    else
      EXPECT_EQ(m->instant_ext_load(), 0);
    EXPECT_EQ((*mem)->commit(), 0);
    EXPECT_EQ(m->set_instant_enabled(true), 0);
    return m;
  }

  void add(DimeStreetMethod* m, const Lines& lines) {
    for (const auto& [name, id] : lines) EXPECT_EQ(m->add_instant_item(id, name.c_str(), nullptr), id) << name;
  }

  // Every query in every mode answers as `want` does.
  void expect_same(DimeStreetMethod* got, DimeStreetMethod* want, const std::vector<std::string>& queries) {
    int compared = 0;
    for (const std::string& q : queries)
      for (DastOptions::Call mode : kModes) {
        const std::vector<std::string> a = lookup(got, q, mode);
        const std::vector<std::string> b = lookup(want, q, mode);
        EXPECT_EQ(joined(a), joined(b)) << "query '" << q << "' mode " << mode;
        compared += !b.empty() && b[0] != "(null)";
      }
    // The comparison saw hits, not only empty answers.
    EXPECT_GT(compared, (int)queries.size());
  }

  GrammarFiles files;
  zod_test::TempDir dir;
  std::string mapName = dir.file("street");
};

// ---------------------------------------------------------------- recall

struct SeedCase {
  unsigned seed;
  const Grammar* grammar;
};

void PrintTo(const SeedCase& c, std::ostream* os) { *os << (c.grammar->prefix ? "prefix " : "suffix ") << c.seed; }

class StreetInstantSeeds : public StreetInstantTest, public ::testing::WithParamInterface<SeedCase> {
protected:
  StreetInstantSeeds() : StreetInstantTest(*GetParam().grammar) {}
};

TEST_P(StreetInstantSeeds, RecallMatchesAMethodBuiltOverAllStreets) {
  const Grammar& g = *GetParam().grammar;
  const StreetSet s = make_streets(GetParam().seed, g);
  Lines all = s.built;
  all.insert(all.end(), s.added.begin(), s.added.end());
  auto reference = build(files, all);
  std::unique_ptr<ZodFileMapMem> mem;
  auto m = extended(s.built, &mem);
  add(m.get(), s.added);
  Snapshots snaps(m.get());
  snaps.activate(snaps.take());
  expect_same(m.get(), reference.get(), make_queries(s, g));

  // Instant records show their names and lookups; beyond them nothing.
  for (const auto& [name, id] : s.added) {
    ZodAttach at;
    const char* shown = m->show(id, &at);
    ASSERT_NE(shown, nullptr) << id;
    EXPECT_STREQ(shown, name.c_str());
    EXPECT_EQ(m->get_affix_id(id), reference->get_affix_id(id)) << name;
    EXPECT_EQ(m->get_completion_quality(id), reference->get_completion_quality(id)) << name;
    // A stem written apart keeps its blanks; the instant record takes the
    // first stem of its automaton entry, which may be the other spelling.
    ZodAttach a1, a2;
    const char* stem = m->get_stem_string(m->get_stem_id(id), &a1);
    const char* want = reference->get_stem_string(reference->get_stem_id(id), &a2);
    ASSERT_NE(stem, nullptr) << name;
    ASSERT_NE(want, nullptr) << name;
    EXPECT_EQ(trimmed(stem), trimmed(want)) << name;
  }
  ZodAttach at;
  EXPECT_EQ(m->show(s.added.back().second + 1, &at), nullptr);

  // Re-evaluation scores the instant records as the reference scores them.
  const std::vector<std::string> queries = make_queries(s, g);
  for (DastOptions::Call mode : {DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::APPROX})
    for (size_t k = 0; k < queries.size(); k += 3) {
      std::unique_ptr<TeraQuery> got(m->eval(mode, queries[k].c_str(), nullptr));
      std::unique_ptr<TeraQuery> want(reference->eval(mode, queries[k].c_str(), nullptr));
      ASSERT_NE(got, nullptr);
      ASSERT_NE(want, nullptr);
      for (const auto& [name, id] : s.added)
        EXPECT_EQ(got->compare(id), want->compare(id)) << "query '" << queries[k] << "' mode " << mode << " " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, StreetInstantSeeds,
                         ::testing::Values(SeedCase{11, &kSuffix}, SeedCase{12, &kSuffix}, SeedCase{13, &kSuffix},
                                           SeedCase{14, &kSuffix}, SeedCase{15, &kSuffix}, SeedCase{21, &kPrefix},
                                           SeedCase{22, &kPrefix}, SeedCase{23, &kPrefix}),
                         [](const ::testing::TestParamInfo<SeedCase>& info) {
                           return std::string(info.param.grammar->prefix ? "Prefix" : "Suffix") +
                                  std::to_string(info.param.seed);
                         });

TEST_F(StreetInstantTest, ASecondMapObjectAnswersTheSame) {
  const StreetSet s = make_streets(23);
  std::unique_ptr<ZodFileMapMem> mem;
  auto writer = extended(s.built, &mem);
  add(writer.get(), s.added);
  Snapshots writer_snaps(writer.get());
  Snapshot* published = writer_snaps.take();
  writer_snaps.activate(published);

  std::unique_ptr<ZodFileMapMem> mem2;
  auto reader = extended(s.built, &mem2);
  ASSERT_FALSE(mem2->is_new());
  Snapshots reader_snaps(reader.get());
  reader_snaps.activate(reader_snaps.adopt(published));
  expect_same(reader.get(), writer.get(), make_queries(s));
}

TEST_F(StreetInstantTest, ASnapshotHidesLaterStreets) {
  const StreetSet s = make_streets(37);
  const Lines first(s.added.begin(), s.added.begin() + (long)s.added.size() / 2);
  const Lines later(s.added.begin() + (long)s.added.size() / 2, s.added.end());
  Lines known = s.built;
  known.insert(known.end(), first.begin(), first.end());
  auto reference = build(files, known);

  std::unique_ptr<ZodFileMapMem> mem;
  auto m = extended(s.built, &mem);
  Snapshots snaps(m.get());
  Snapshot* empty = snaps.take();
  add(m.get(), first);
  Snapshot* middle = snaps.take();
  add(m.get(), later);
  Snapshot* full = snaps.take();

  snaps.activate(middle);
  expect_same(m.get(), reference.get(), make_queries(s));
  // The streets of the first half are found under the later snapshot too.
  snaps.activate(full);
  for (const auto& [name, id] : first)
    EXPECT_TRUE(dime_test::lookup_hits(m.get(), name, DastOptions::EXACT).count(id)) << name;
  snaps.activate(empty);
  for (const auto& [name, id] : s.added)
    EXPECT_FALSE(dime_test::lookup_hits(m.get(), name, DastOptions::APPROX).count(id)) << name;
}

TEST_F(StreetInstantTest, ScansNeedAnActiveSnapshot) {
  const StreetSet s = make_streets(5);
  std::unique_ptr<ZodFileMapMem> mem;
  auto m = extended(s.built, &mem);
  add(m.get(), s.added);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(m->lookup(s.added[0].first.c_str(), DastOptions::APPROX, ZodReporter::null()), nullptr);
  // Disabled, recall sees the built streets only.
  ASSERT_EQ(m->set_instant_enabled(false), 0);
  auto reference = build(files, s.built);
  expect_same(m.get(), reference.get(), make_queries(s));
}

TEST_F(StreetInstantTest, MissingAndEmptyValuesAndForwardedSlots) {
  const StreetSet s = make_streets(3);
  std::unique_ptr<ZodFileMapMem> mem;
  auto m = extended(s.built, &mem);
  EXPECT_TRUE(m->is_extendable());
  EXPECT_EQ(m->snapshot_len(), 22 + 1 + 1 + 2);
  const Large first = m->numEntries;
  // A missing value is kept as the empty name, under the built empty stem.
  ASSERT_EQ(m->add_instant_item(first, nullptr, nullptr), first);
  ASSERT_EQ(m->add_instant_item(first + 1, "", nullptr), first + 1);
  Snapshots snaps(m.get());
  snaps.activate(snaps.take());
  for (Large id : {first, first + 1}) {
    ZodAttach at;
    const char* shown = m->show(id, &at);
    ASSERT_NE(shown, nullptr);
    EXPECT_STREQ(shown, "");
    EXPECT_EQ(m->get_stem_id(id), 0u);
    EXPECT_EQ((int32_t)m->get_affix_id(id), -1);
    EXPECT_EQ(m->get_completion_quality(id), -1);
  }
  // A taken id is refused, reported.
  {
    zod_test::ScopedCollect errors;
    EXPECT_EQ((int32_t)m->add_instant_item(first, "Kupelweg", nullptr), -1);
    EXPECT_TRUE(errors.collect.has("instExt->append_item(&item, base_id)"));
  }
  // Without instant use the extension's records are not shown.
  ASSERT_EQ(m->set_instant_enabled(false), 0);
  ZodAttach at;
  EXPECT_EQ(m->show(first, &at), nullptr);
  // A method without extension has nothing to attach.
  DimeStreetMethod plain;
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(plain.instant_ext_load(), -1);
  EXPECT_EQ(plain.instant_extend(nullptr, 1, 0), -1);
}

TEST_F(StreetInstantTest, FromLimitHidesTheRecordsBelowIt) {
  const StreetSet s = make_streets(41);
  std::unique_ptr<ZodFileMapMem> mem;
  auto m = extended(s.built, &mem);
  add(m.get(), s.added);
  const Large limit = s.added[s.added.size() / 2].second;
  ASSERT_EQ(m->set_from_limit(limit), 0);
  Snapshots snaps(m.get());
  snaps.activate(snaps.take());
  for (const auto& [name, id] : s.added) {
    const dime_test::Hits hits = dime_test::lookup_hits(m.get(), name, DastOptions::EXACT);
    EXPECT_EQ(hits.count(id) == 1, id >= limit) << name << " " << id;
  }
}

TEST_F(StreetInstantTest, ReaderProcessesSeeExactlyTheirSnapshot) {
  const StreetSet s = make_streets(53);
  const int per_round = 3;
  const int num_readers = 3;
  std::unique_ptr<ZodFileMapMem> mem;
  auto writer = extended(s.built, &mem);
  Snapshots snaps(writer.get());
  const int len = writer->snapshot_len();
  struct sigaction ignore = {}, old_pipe = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);

  // Each reader: its own map object and method; for every snapshot handed
  // over (count of streets, then the words) the streets below the count are
  // found, the next ones are not. Exit code 0 when all held.
  std::vector<pid_t> pids;
  std::vector<int> pipes;
  for (int r = 0; r < num_readers; ++r) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[1]);
      for (int w : pipes) close(w);
      int rc = 0;
      {
        std::unique_ptr<ZodFileMapMem> own;
        auto reader = extended(s.built, &own);
        Snapshots held(reader.get());
        std::vector<Large> words((size_t)len + 1);
        while (rc == 0 && tera_instant_test::read_full(fds[0], words.data(), words.size() * sizeof(Large))) {
          const size_t count = words[0];
          held.activate(held.adopt_words(len, words.data() + 1));
          for (size_t i = 0; i < s.added.size() && i < count + per_round; ++i) {
            const auto& [name, id] = s.added[i];
            const bool found = dime_test::lookup_hits(reader.get(), name, DastOptions::EXACT).count(id) == 1;
            if (found != (i < count)) rc = 1 + (int)i;
          }
        }
      }
      _exit(rc);
    }
    ASSERT_GT(pid, 0);
    close(fds[0]);
    pids.push_back(pid);
    pipes.push_back(fds[1]);
  }
  for (size_t done = 0; done < s.added.size();) {
    const size_t until = std::min(s.added.size(), done + per_round);
    add(writer.get(), Lines(s.added.begin() + (long)done, s.added.begin() + (long)until));
    done = until;
    const Snapshot* taken = snaps.take();
    std::vector<Large> words{(Large)done};
    words.insert(words.end(), taken->get_array(), taken->get_array() + len);
    for (int w : pipes)
      ASSERT_EQ(write(w, words.data(), words.size() * sizeof(Large)), (ssize_t)(words.size() * sizeof(Large)));
  }
  for (int w : pipes) close(w);
  for (pid_t pid : pids) EXPECT_EQ(zod_test::wait_child(pid, 60), 0);
  sigaction(SIGPIPE, &old_pipe, nullptr);
}

// ---------------------------------------------------------------- the extension

class StreetExtTest : public ::testing::Test {
protected:
  StreetExtTest()
      : mem(std::make_unique<ZodFileMapMem>(dir.file("ext").c_str(), kMapSize)),
        ext(std::make_unique<DimeStreetMethodExt>(mem.get(), 5, 100, street_map())) {
    ok = ext->create() == 0 && mem->commit() == 0;
  }
  int append(const char* name, const char* stem, Large base_id, uint32_t stem_id = 0xFFFFFFFFU,
             uint32_t affix_id = 0xFFFFFFFFU) {
    StreetItem item;
    item.streetName = name;
    item.stemString = stem;
    item.stemId = stem_id;
    item.affixId = affix_id;
    return ext->append_item(&item, base_id);
  }

  zod_test::TempDir dir;
  std::unique_ptr<ZodFileMapMem> mem;
  std::unique_ptr<DimeStreetMethodExt> ext;
  bool ok = false;
};

TEST_F(StreetExtTest, GapsInTheNameStoreGetEmptyNames) {
  ASSERT_TRUE(ok);
  ASSERT_EQ(append("Kupelweg", "Kupel", 5, 0xFFFFFFFFU, 2), 0);
  ASSERT_EQ(append("Vizanstrasse", "Vizan", 7, 0xFFFFFFFFU, 1), 0);
  // Ids up to 7 are held: 10 stores empty names under 8 and 9 first.
  ASSERT_EQ(append("Dronu Allee", "Dronu", 10), 0);
  const struct {
    Large id;
    const char* name;
    int stem;
    int affix;
  } want[] = {
      {5, "Kupelweg", 100, 2}, {6, "", -1, -1},         {7, "Vizanstrasse", 101, 1},
      {8, "", -1, -1},         {9, "", -1, -1},         {10, "Dronu Allee", 102, -1},
  };
  for (const auto& w : want) {
    ZodAttach at;
    const char* name = ext->get_street_string(w.id, &at);
    ASSERT_NE(name, nullptr) << w.id;
    EXPECT_STREQ(name, w.name) << w.id;
    EXPECT_EQ(ext->get_stem_id(w.id), w.stem) << w.id;
    EXPECT_EQ(ext->get_affix_id(w.id), w.affix) << w.id;
  }
  // Never appended, or below the first instant id.
  EXPECT_EQ(ext->get_stem_id((Large)11), -1);
  EXPECT_EQ(ext->get_stem_id((Large)4), -1);
  EXPECT_EQ(ext->get_affix_id((Large)4000), -1);
  // A taken id is refused.
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(append("Wel Gasse", "Wel", 9), -1);
}

TEST_F(StreetExtTest, KnownStemsAddNoStem) {
  ASSERT_TRUE(ok);
  ASSERT_EQ(append("Kupelweg", "Kupel", 5), 0);
  EXPECT_EQ(ext->get_stem_id("Kupel"), 100u);
  // Known instant stem, and a stem of the built method (id 7).
  ASSERT_EQ(append("Kupelstrasse", "Kupel", 6, 100), 0);
  ASSERT_EQ(append("Rosenweg", "Rosen", 7, 7), 0);
  EXPECT_EQ(ext->stemStrings.get_size(), 1u);
  EXPECT_EQ(ext->get_stem_id("Rosen"), FM_NONE);
  const Large* ids = nullptr;
  ZodAttach at;
  ASSERT_EQ(ext->baseIdByStem.get_forward(100, &ids, &at), 2u);
  EXPECT_EQ(ids[0], 5u);
  EXPECT_EQ(ids[1], 6u);
  ASSERT_EQ(ext->baseIdByStem.get_forward(7, &ids, &at), 1u);
  EXPECT_EQ(ids[0], 7u);
}

TEST_F(StreetExtTest, StemAliasesAreMadeOnceAndLinkBothWays) {
  ASSERT_TRUE(ok);
  ASSERT_EQ(append("Kupel Vizan Weg", "Kupel Vizan", 5), 0);
  // Equal strings: nothing.
  ASSERT_EQ(ext->add_stem_alias("Kupel Vizan", "Kupel Vizan", 10), 0);
  EXPECT_EQ(ext->stemStrings.get_size(), 1u);
  // A new alias becomes stem 101, once.
  ASSERT_EQ(ext->add_stem_alias("Kupel Vizan", "K Vizan", 10), 0);
  ASSERT_EQ(ext->add_stem_alias("Kupel Vizan", "K Vizan", 10), 0);
  EXPECT_EQ(ext->stemStrings.get_size(), 2u);
  EXPECT_EQ(ext->get_stem_id("K Vizan"), 101u);
  ZodAttach at;
  EXPECT_STREQ(ext->get_stem_string(101, &at), "K Vizan");
  const TeraAliasList forward = ext->get_alias_list(100, &at);
  const TeraAliasList backward = ext->get_alias_list(101, &at);
  ASSERT_GE(forward.size(), 1);
  ASSERT_GE(backward.size(), 1);
  EXPECT_EQ(forward.aliasList[0].ID, 101u);
  EXPECT_EQ(forward.aliasList[0].penalty, 10);
  EXPECT_EQ(backward.aliasList[0].ID, 100u);
}

TEST_F(StreetExtTest, SnapshotWordsAndLoadOrder) {
  ASSERT_TRUE(ok);
  // Automaton with back automaton (22), two string stores, the stem lists.
  EXPECT_EQ(ext->snapshot_len(), 22 + 1 + 1 + 2);
  // Both int arrays: root "ARRAR" of type "ARRAI", blocks of 1,024 values.
  for (const InstIntArray* a : {&ext->affixByBaseId, &ext->stemByBaseId}) {
    ASSERT_NE(a->get_root(), nullptr);
    EXPECT_EQ(a->get_root()->itemMagic, (Large)magic_number("ARRAR"));
    EXPECT_EQ(a->get_root()->typeSign, (Large)magic_number("ARRAI"));
    EXPECT_EQ(a->get_num_bits(), 10u);
    EXPECT_EQ(*a->get_def_value(), -1);
  }
  ASSERT_EQ(append("Kupelweg", "Kupel", 5), 0);
  auto again = std::make_unique<ZodFileMapMem>(dir.file("ext").c_str(), kMapSize);
  DimeStreetMethodExt loaded(again.get(), 5, 100, street_map());
  ASSERT_EQ(loaded.load(), 0);
  EXPECT_EQ(again->commit(), 0);
  EXPECT_EQ(loaded.get_stem_id((Large)5), 100);
  EXPECT_EQ(loaded.get_stem_id("Kupel"), 100u);
}

TEST_F(StreetExtTest, LoadNamesTheFirstFailingPart) {
  // A map whose items were made by something else: the automaton's load fails.
  zod_test::TempDir other_dir;
  const std::string other = other_dir.file("other");
  {
    ZodFileMapMem m(other.c_str(), kMapSize);
    InstIntArray a(&m, 1024, -1);
    ASSERT_EQ(a.create(), 0);
    ASSERT_EQ(m.commit(), 0);
  }
  ZodFileMapMem m(other.c_str(), kMapSize);
  DimeStreetMethodExt loaded(&m, 5, 100, street_map());
  zod_test::ScopedCollect errors;
  EXPECT_EQ(loaded.load(), -1);
  EXPECT_TRUE(errors.collect.has("stemAuto.ext_load()"));
}

TEST_F(StreetExtTest, AFullMapFailsWithoutRaisingCounts) {
  ASSERT_TRUE(ok);
  ASSERT_EQ(append("Kupelweg", "Kupel", 5), 0);
  // Nothing more can be allocated.
  mem->get_header()->memNext = 0xFFFFFFFFu - mem->get_ini_size();
  ASSERT_EQ(mem->get_free_bytes(), 0u);
  zod_test::ScopedCollect quiet;
  // Records go on while the blocks at hand have room; the first one that
  // needs a new block fails and is not counted.
  Large id = 6;
  while (id < 5000 && append("Vizanweg", nullptr, id, 100) == 0) ++id;
  ASSERT_LT(id, 5000u);
  EXPECT_EQ(ext->stemByBaseId.get_num_items(), id - 5);
  EXPECT_EQ(ext->affixByBaseId.get_num_items() <= id - 5 + 1, true);
  EXPECT_EQ(ext->get_stem_id(id), -1);
  const Large* ids = nullptr;
  ZodAttach at;
  const Large n = ext->baseIdByStem.get_forward(100, &ids, &at);
  ASSERT_GE(n, 1u);
  EXPECT_LT(ids[n - 1], id);
  // New stems go on while the blocks at hand have room, then fail.
  Large got = 0;
  for (int i = 0; i < 5000 && got != FM_NONE; ++i) got = ext->append_stem(("Zandro" + std::to_string(i)).c_str());
  EXPECT_EQ(got, FM_NONE);
}

TEST(StreetExtCreate, AFullMapFailsCreate) {
  zod_test::TempDir dir;
  ZodFileMapMem mem(dir.file("full").c_str(), kMapSize);
  mem.get_header()->memNext = 0xFFFFFFFFu - mem.get_ini_size();
  DimeStreetMethodExt ext(&mem, 1, 1, street_map());
  zod_test::ScopedCollect errors;
  EXPECT_EQ(ext.create(), -1);
  EXPECT_TRUE(errors.collect.has("stemAuto.ext_create()"));
}

// ---------------------------------------------------------------- a served base

// A base of AUTO, STREET, POSTCODE and EDIT fields, attached to maps that run
// out of space part way through the creation, and then to maps with room.
TEST(StreetServedBase, ACreationTheMapCannotHoldFailsAndALaterOneSucceeds) {
  const char* names[] = {"LAST", "STREET", "POSTCODE", "CITY"};
  const char* methods[] = {"AUTO", "STREET", "POSTCODE", "EDIT"};
  const char* types[] = {"BASIC|CHANGING|FULL|ORIGINAL", "ADVANCED|OPTIMIZED|FULL|ORIGINAL",
                         "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|FULL|ORIGINAL"};
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  const zod_test::TempDir& dir = files.dir;
  const std::string src = files.file("people.txt",
                                     "Meier\tHauptstrasse\t10115\tBerlin\n"
                                     "Schulz\tLindenweg\t20095\tHamburg\n"
                                     "Becker\tBahnhofstrasse\t80331\tMuenchen\n"
                                     "Meier\tRosenweg\t50667\tKoeln\n"
                                     "Wolf\tKirchgasse\t10115\tBerlin\n");
  const std::string saved = dir.file("people.zdb");
  zod_test::ScopedCollect quiet;
  {
    DastBase* b = new DastBase(4, names, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(b->assign(names[i], types[i], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, -1, ZodReporter::null(), 0),
                0);
      DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create(methods[i]);
      ASSERT_NE(m, nullptr) << methods[i];
      EXPECT_EQ(m->configure_build_options(i == 1 ? files.options().c_str() : "", street_map()), 0);
      EXPECT_EQ(m->configure_recall_options(""), 0);
      EXPECT_EQ(b->configure_field(names[i], m), i);
    }
    EXPECT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0);
    EXPECT_EQ(b->make_all_access(&quiet.collect), 0);
    EXPECT_GE(b->dump(saved.c_str()), 0);
    b->destroy();
  }
  ASSERT_FALSE(testing::Test::HasFailure()) << quiet.collect.joined();
  auto served = [&saved] {
    DastBase* b = new DastBase();
    EXPECT_EQ(b->load(saved.c_str(), ZodWrap::FROM_MAP), 0);
    return b;
  };
  EXPECT_GT(dast_test::check_creation_under_allocation_limits(
                served, dir, {"Zander", "Quittenweg", "39104", "Magdeburg"}, &quiet.collect),
            0);
}

}  // namespace
