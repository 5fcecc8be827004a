// Instant updates of the AUTO method: a method built from part of a field's
// values and given the rest while served answers every call mode as a
// method built from all of them at once; item ids, the record-to-item
// array, values and sort keys of added records; a second map object sees
// the same; snapshots hide later values; the from limit hides records, not
// the strings new to the base (a BASIC field's ids lie far above the item
// ids).
#include "kernel/dime/dime_auto_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

using dime_instant_test::InstantFile;
using dime_instant_test::Snapshots;
using dime_test::Hits;
using dime_test::Lines;

namespace {

constexpr Large kFirstBaseId = 1000;

std::unique_ptr<DimeAutoMethod> build(const Lines& lines, const char* build_opts = "",
                                      const char* recall_opts = "-min_value 0",
                                      int field_type = FIELD_IN_INDEX) {
  auto m = std::make_unique<DimeAutoMethod>();
  EXPECT_EQ(m->configure_build_options(build_opts, nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_GE(m->make(&reader, field_type, ZodReporter::null(), nullptr), 1);
  return m;
}

// (edge, quality, shown string, sorted ids) of every candidate with ids.
typedef std::vector<std::tuple<std::string, int, std::string, std::vector<Large>>> Cands;

Cands cands_of(const TeraScanGraph* g) {
  Cands out;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      const std::string edge = std::to_string(i) + "-" + std::to_string(e->get_target());
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) {
          const Large* arr = nullptr;
          int n = c->has_values() ? c->get(&arr) : 0;
          if (n <= 0) continue;
          std::vector<Large> ids(arr, arr + n);
          std::sort(ids.begin(), ids.end());
          out.emplace_back(edge, (int)grp->candValue, TeraCand::shown(c->get_string()), ids);
        }
    }
  std::sort(out.begin(), out.end());
  return out;
}

std::string show(const Cands& cands) {
  std::string s;
  for (const auto& [edge, q, text, ids] : cands) {
    s += " " + edge + ":" + text + "/" + std::to_string(q) + "[";
    for (Large id : ids) s += std::to_string(id) + ",";
    s += "]";
  }
  return s;
}

Cands lookup_cands(DastBaseMethod* m, const std::string& query, DastOptions::Call mode) {
  TeraScanGraph* g = m->lookup(query.c_str(), mode, ZodReporter::null());
  EXPECT_NE(g, nullptr) << query << " mode " << mode;
  if (g == nullptr) return {};
  Cands c = cands_of(g);
  g->unref();
  return c;
}

// The field's values: a built part and a part added while served, which
// repeats some built values, some of its own and brings new ones.
struct Split {
  Lines built;
  Lines added;
  Lines all() const {
    Lines a = built;
    a.insert(a.end(), added.begin(), added.end());
    return a;
  }
};

Split split_values(int num_built, int num_added, unsigned seed) {
  Lines words = tera_edit_test::generated_words(num_built + num_added / 2, 7, seed, "abcd");
  Split s;
  s.built.assign(words.begin(), words.begin() + num_built);
  Large id = kFirstBaseId;
  for (int i = 0; i < num_added; ++i) {
    // Every third a built value, every fifth a repeated new one.
    std::string text;
    if (i % 3 == 0)
      text = s.built[(size_t)(i * 7) % s.built.size()].first;
    else if (i % 5 == 0 && !s.added.empty())
      text = s.added[(size_t)i % s.added.size()].first;
    else
      text = words[(size_t)num_built + (size_t)i / 2].first;
    s.added.emplace_back(text, id++);
  }
  return s;
}

void add_values(DimeAutoMethod* m, const Lines& lines) {
  for (const auto& [text, id] : lines)
    ASSERT_EQ(m->add_instant_item(id, text.c_str(), ZodReporter::null()), id) << text;
}

struct ModeCase {
  DastOptions::Call mode;
  const char* recallOptions;
};

const ModeCase kModes[] = {
    {DastOptions::EXACT, "-min_value 0"},
    {DastOptions::COMPLETE, "-min_value 0"},
    {DastOptions::APPROX, "-min_value 0"},
    {DastOptions::APPROX, "-min_value 0 -eval_type PREFIX -eval_model SHORT"},
    {DastOptions::EMPTY, "-min_value 0 -max_edit 1"},
    {DastOptions::DETECT, "-min_value 0"},
    {DastOptions::FS_DETECT, "-min_value 0"},
    {DastOptions::FS_COMPLETE, "-min_value 0"},
};

// Exact values, typos of built and added values, and two-word texts for
// the detecting modes.
std::vector<std::string> queries_of(const Split& s, DastOptions::Call mode) {
  std::vector<std::string> qs = dime_test::typo_queries(s.all(), 40, 5, "abcd");
  for (size_t i = 0; i < s.added.size(); i += 4) qs.push_back(s.added[i].first);
  if (mode == DastOptions::DETECT || mode == DastOptions::FS_DETECT ||
      mode == DastOptions::FS_COMPLETE)
    for (size_t i = 1; i < s.added.size(); i += 6)
      qs.push_back(s.built[i % s.built.size()].first + " " + s.added[i].first);
  return qs;
}

class AutoInstantVsBuilt : public ::testing::TestWithParam<const char*> {};

// Every call mode on the served method against one built from all values.
TEST_P(AutoInstantVsBuilt, EveryModeAsOneBuild) {
  const Split s = split_values(150, 60, 11);
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(DastOptions::get_call_string(c.mode));
    auto all = build(s.all(), GetParam(), c.recallOptions);
    auto served = build(s.built, GetParam(), c.recallOptions);
    ASSERT_EQ(served->autoStruct->has_phonetics(), std::string(GetParam()).find("phon") != std::string::npos);
    InstantFile file;
    auto mem = file.open();
    ASSERT_TRUE(dime_instant_test::extend(served.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX));
    add_values(served.get(), s.added);
    Snapshots snaps(served.get());
    snaps.take_and_activate();
    int nonempty = 0, added = 0;
    for (const std::string& q : queries_of(s, c.mode)) {
      Cands want = lookup_cands(all.get(), q, c.mode);
      Cands got = lookup_cands(served.get(), q, c.mode);
      EXPECT_EQ(show(got), show(want)) << "query '" << q << "'";
      nonempty += !got.empty();
      added += std::any_of(got.begin(), got.end(),
                           [](const auto& c) { return std::get<3>(c).back() >= kFirstBaseId; });
    }
    EXPECT_GT(nonempty, 10);
    // Added records answer a good share of the queries.
    EXPECT_GT(added, 10);
  }
}

INSTANTIATE_TEST_SUITE_P(BuildOptions, AutoInstantVsBuilt,
                         ::testing::Values("", "-fast", "-phonetics SOUNDEX", "-fast -phonetics SOUNDEX"));

TEST(AutoInstantItems, NewStringsTakeItemIdsAfterTheStaticPaths) {
  Lines built = {{"anna", 1}, {"bert", 2}, {"carl", 3}};
  auto m = build(built);
  const Large paths = (Large)m->get_num_items();
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX));
  DimeAutoMethodExt* ext = m->get_extension();
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->firstItemId, paths);
  // A built value only gains a hit under its path.
  add_values(m.get(), {{"bert", 1000}});
  EXPECT_EQ(m->get_num_items(), (int)paths);
  EXPECT_EQ(ext->get_item_of(1000), m->autoStruct->get_internal_id("bert"));
  // New strings: first item id + 1, then + 2; a repeated one keeps its item.
  add_values(m.get(), {{"dora", 1001}, {"emil", 1002}, {"dora", 1003}});
  EXPECT_EQ(ext->get_item_of(1001), paths + 1);
  EXPECT_EQ(ext->get_item_of(1002), paths + 2);
  EXPECT_EQ(ext->get_item_of(1003), paths + 1);
  EXPECT_EQ(m->get_num_items(), (int)paths + 2);
  ZodAttach at;
  EXPECT_STREQ(m->get_item(paths + 1, &at), "dora");
  EXPECT_STREQ(m->get_item(paths + 2, &at), "emil");
  EXPECT_STREQ(m->get_item(0, &at), "");
  // Values of added records: built strings through the static automaton.
  EXPECT_STREQ(m->show(1000, &at), "bert");
  EXPECT_STREQ(m->show(1003, &at), "dora");
  EXPECT_STREQ(m->show(2, &at), "bert");
  EXPECT_EQ(m->show(1999, &at), nullptr);
  EXPECT_FALSE(m->can_sort());
  Large* keys = nullptr;
  EXPECT_EQ(m->get_items(1001, &keys, &at), 1);
  ASSERT_NE(keys, nullptr);
  Large dora = keys[0];
  EXPECT_EQ(m->get_items(1002, &keys, &at), 1);
  EXPECT_LT(dora, keys[0]);
  // A record of a built string has the rank of its path.
  EXPECT_EQ(m->get_items(1000, &keys, &at), 1);
  EXPECT_EQ(keys[0], m->autoStruct->get_internal_id("bert"));
  // Switching instant recall off shows only the built method again.
  EXPECT_EQ(m->set_instant_enabled(false), 0);
  EXPECT_EQ(m->get_num_items(), (int)paths);
  EXPECT_EQ(m->show(1001, &at), nullptr);
  EXPECT_TRUE(m->can_sort());
}

TEST(AutoInstantItems, WithoutIndexStorageNoRecordArrayAndNoValues) {
  Lines built = {{"anna", 1}, {"bert", 2}};
  auto m = build(built, "", "-min_value 0", 0);
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  EXPECT_FALSE(m->get_extension()->has_reverse());
  add_values(m.get(), {{"dora", 1000}, {"anna", 1001}});
  ZodAttach at;
  EXPECT_EQ(m->show(1000, &at), nullptr);
  EXPECT_EQ(m->show(1001, &at), nullptr);
  Snapshots snaps(m.get());
  snaps.take_and_activate();
  Hits hits = dime_test::lookup_hits(m.get(), "dora", DastOptions::EXACT);
  EXPECT_EQ(dime_test::show(hits), "1000:255 ");
}

// The extension's items close the chain in the fixed order: the instant
// automaton's, the item lists, then the record-to-item array (only when the
// field keeps its strings in the index); a second map object attaches them.
TEST(AutoInstantItems, ItemChainInCreationOrder) {
  const std::vector<std::string> lists = {"ARRAR/ARRAM", "ARRAR/ARRAL"};
  for (int field_type : {(int)FIELD_IN_INDEX, 0}) {
    SCOPED_TRACE(field_type);
    auto m = build({{"anna", 1}}, "", "-min_value 0", field_type);
    InstantFile file;
    auto mem = file.open();
    const Large before = (Large)dime_instant_test::chain_tags(mem.get()).size();
    ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, field_type));
    std::vector<std::string> tags = dime_instant_test::chain_tags(mem.get());
    std::vector<std::string> want = lists;
    if (field_type) want.push_back("ARRAR/ARRAL");
    EXPECT_EQ(dime_instant_test::tail(tags, want.size()), want);
    // The instant automaton alone: a map of its own with only its items.
    InstantFile alone;
    auto mem2 = alone.open();
    TeraAutoInstant inst(m->get_map(), mem2.get(), 0, nullptr);
    ASSERT_EQ(inst.ext_create(), 0);
    ASSERT_EQ(mem2->commit(), 0);
    EXPECT_EQ(tags.size() - before, dime_instant_test::chain_tags(mem2.get()).size() + want.size());
    auto reader = build({{"anna", 1}}, "", "-min_value 0", field_type);
    auto mem3 = file.open();
    EXPECT_TRUE(dime_instant_test::extend(reader.get(), mem3.get(), kFirstBaseId, field_type));
  }
}

TEST(AutoInstantItems, WithoutExtensionEnablingIsRefused) {
  auto m = build({{"anna", 1}});
  zod_test::ScopedCollect warnings;
  EXPECT_EQ(m->set_instant_enabled(true), -1);
  EXPECT_EQ(m->set_instant_enabled(false), 0);
  EXPECT_EQ(m->add_instant_item(1000, "anna", ZodReporter::null()), (Large)-1);
  EXPECT_EQ(m->instant_extend(nullptr, kFirstBaseId, FIELD_IN_INDEX), -1);
}

// Readers of the same file through another map object: they attach the
// items in the creation order and find the same records.
TEST(AutoInstantMaps, SecondMapObjectSeesTheSame) {
  const Split s = split_values(120, 40, 23);
  auto writer = build(s.built);
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(writer.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX));
  add_values(writer.get(), s.added);
  auto reader = build(s.built);
  auto mem2 = file.open();
  ASSERT_FALSE(mem2->is_new());
  ASSERT_TRUE(dime_instant_test::extend(reader.get(), mem2.get(), kFirstBaseId, FIELD_IN_INDEX));
  Snapshots wsnaps(writer.get());
  Snapshots rsnaps(reader.get());
  wsnaps.take_and_activate();
  rsnaps.take_and_activate();
  ZodAttach at;
  for (const auto& [text, id] : s.added) {
    EXPECT_EQ(dime_test::lookup_hits(reader.get(), text, DastOptions::EXACT),
              dime_test::lookup_hits(writer.get(), text, DastOptions::EXACT));
    EXPECT_STREQ(reader->show(id, &at), text.c_str());
  }
  for (const std::string& q : dime_test::typo_queries(s.added, 30, 3, "abcd"))
    EXPECT_EQ(lookup_cands(reader.get(), q, DastOptions::APPROX),
              lookup_cands(writer.get(), q, DastOptions::APPROX))
        << q;
}

TEST(AutoInstantSnapshots, AnOlderSnapshotHidesLaterValues) {
  auto m = build({{"anna", 1}, {"bert", 2}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX));
  Snapshots snaps(m.get());
  add_values(m.get(), {{"dora", 1000}, {"anna", 1001}});
  Snapshot* first = snaps.take();
  add_values(m.get(), {{"dora", 1002}, {"emil", 1003}, {"anna", 1004}});
  Snapshot* second = snaps.take();
  const struct {
    Snapshot* snap;
    const char* dora;
    const char* emil;
    const char* anna;
  } rows[] = {
      {first, "1000:255 ", "", "1:255 1001:255 "},
      {second, "1000:255 1002:255 ", "1003:255 ", "1:255 1001:255 1004:255 "},
      {first, "1000:255 ", "", "1:255 1001:255 "},
  };
  for (const auto& row : rows) {
    snaps.activate(row.snap);
    EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), "dora", DastOptions::EXACT)), row.dora);
    EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), "emil", DastOptions::EXACT)), row.emil);
    EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), "anna", DastOptions::EXACT)), row.anna);
    // A completed prefix scores just below a full match.
    std::string completed = row.emil;
    if (!completed.empty()) completed.replace(completed.find(":255"), 4, ":254");
    EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), "emi", DastOptions::COMPLETE)),
              completed);
  }
}

// A BASIC field hands the method its entry and alias ids, far above the
// item ids of new strings: the from limit bounds the records of the item
// lists and leaves every string visible.
TEST(AutoInstantFromLimit, BasicFieldHidesRecordsBelowTheLimitOnly) {
  auto m = build({{"anna", 1}, {"bert", 2}}, "", "-min_value 0", FIELD_BASIC | FIELD_IN_INDEX);
  InstantFile file;
  auto mem = file.open();
  const Large first = 50000;
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), first, FIELD_BASIC | FIELD_IN_INDEX));
  add_values(m.get(), {{"dora", first}, {"anna", first + 1}, {"dora", first + 2}, {"emil", first + 3}});
  Snapshots snaps(m.get());
  const struct {
    Large limit;
    const char* dora;
    const char* anna;
    const char* emil;
  } rows[] = {
      {first, "50000:255 50002:255 ", "1:255 50001:255 ", "50003:255 "},
      {first + 1, "50002:255 ", "1:255 50001:255 ", "50003:255 "},
      {first + 3, "", "1:255 ", "50003:255 "},
      {first + 4, "", "1:255 ", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit);
    EXPECT_EQ(m->set_from_limit(row.limit), 0);
    snaps.take_and_activate();
    EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), "dora", DastOptions::EXACT)), row.dora);
    EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), "anna", DastOptions::EXACT)), row.anna);
    EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), "emil", DastOptions::APPROX)), row.emil);
  }
}

// Eight readers follow one writer through published snapshots.
TEST(AutoInstantThreads, ReadersSeeExactlyTheirSnapshot) {
  const Split s = split_values(60, 90, 31);
  dime_instant_test::ReaderCheck check;
  check.make = [&s] { return std::unique_ptr<DastBaseMethod>(build(s.built)); };
  check.built = s.built;
  check.added = s.added;
  check.firstBaseId = kFirstBaseId;
  check.fieldType = FIELD_IN_INDEX;
  dime_instant_test::run_readers_with_writer(check);
}

// Reader processes follow one writer, generation by generation.
TEST(AutoInstantProcesses, ReadersSeeExactlyTheirGeneration) {
  const Split s = split_values(60, 90, 31);
  dime_instant_test::ReaderCheck check;
  check.make = [&s] { return std::unique_ptr<DastBaseMethod>(build(s.built)); };
  check.built = s.built;
  check.added = s.added;
  check.firstBaseId = kFirstBaseId;
  check.fieldType = FIELD_IN_INDEX;
  dime_instant_test::run_reader_processes(check);
}

}  // namespace
