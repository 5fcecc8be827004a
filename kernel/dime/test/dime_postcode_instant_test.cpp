// Instant updates of the POSTCODE method: a method built from part of a
// field's postcodes and given the rest while served finds the same records
// at the same qualities in every call mode as a method built from all of
// them; leading-zero aliases of added postcodes and their auto ids; the
// translation of instant hits into records with the from limit; a second
// map object sees the same; snapshots hide later postcodes.
#include "kernel/dime/dime_postcode_method.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

using dime_instant_test::InstantFile;
using dime_instant_test::Snapshots;
using dime_test::Hits;
using dime_test::Lines;

namespace {

constexpr Large kFirstBaseId = 1000;

// ASCII with the glob characters, as a field's map has them.
TeraMap* glob_map() {
  static TeraMap* map = [] {
    TeraMapConfig config("utf-8");
    config.set_tokens(nullptr);
    config.map_glob_chars(1);
    return config.compile();
  }();
  return map;
}

std::unique_ptr<DimePostCodeMethod> build(const Lines& lines, const char* recall_opts = "") {
  auto m = std::make_unique<DimePostCodeMethod>();
  EXPECT_EQ(m->configure_build_options(nullptr, glob_map()), 0);
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_GE(m->make(&reader, FIELD_IN_INDEX, ZodReporter::null(), nullptr), 1);
  return m;
}

// An extended method over a fresh file, with its snapshots.
struct Served {
  explicit Served(const Lines& built, const char* recall_opts = "")
      : m(build(built, recall_opts)), mem(file.open()) {
    EXPECT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX));
    snaps = std::make_unique<Snapshots>(m.get());
  }
  void add(const Lines& lines) {
    for (const auto& [text, id] : lines)
      ASSERT_EQ(m->add_instant_item(id, text.c_str(), ZodReporter::null()), id) << text;
  }
  DimePostCodeExt* ext() const { return m->get_extension(); }

  std::unique_ptr<DimePostCodeMethod> m;
  InstantFile file;
  std::unique_ptr<ZodFileMapMem> mem;
  std::unique_ptr<Snapshots> snaps;  // cleaned before the method goes
  ~Served() { snaps.reset(); }
};

// Five-digit postcodes, one in four with one leading zero, some of them
// repeated; the first `num_built` are built, the others added with record
// ids from kFirstBaseId on.
void make_postcodes(int num_built, int num_added, unsigned seed, Lines* built, Lines* added) {
  std::mt19937 rng(seed);
  auto postcode = [&rng] {
    std::string s(5, '0');
    for (char& c : s) c = (char)('0' + rng() % 10);
    if (rng() % 4 == 0)
      s[0] = '0';
    else if (s[0] == '0')
      s[0] = '1';
    // One leading zero only: the static build aliases every leading zero,
    // the instant side only the first.
    if (s[0] == '0' && s[1] == '0') s[1] = '7';
    return s;
  };
  for (int i = 0; i < num_built; ++i) built->emplace_back(postcode(), (Large)i + 1);
  for (int i = 0; i < num_added; ++i) {
    std::string s = i % 4 == 3 ? (*built)[(size_t)i % built->size()].first
                   : i % 5 == 4 ? (*added)[(size_t)i / 2].first
                                : postcode();
    added->emplace_back(s, kFirstBaseId + (Large)i);
  }
}

std::vector<std::string> queries_of(const Lines& all, DastOptions::Call mode) {
  std::vector<std::string> qs = dime_test::typo_queries(all, 40, 9, "0123456789");
  for (size_t i = 0; i < all.size(); i += 5) {
    qs.push_back(all[i].first);
    // Leading-zero aliases and the query that lacks the zero.
    if (all[i].first[0] == '0') qs.push_back(all[i].first.substr(1));
    if (mode == DastOptions::EXACT) qs.push_back(all[i].first.substr(0, 3) + "*");
    if (mode == DastOptions::DETECT || mode == DastOptions::FS_DETECT ||
        mode == DastOptions::FS_COMPLETE)
      qs.push_back(all[i].first + " " + all[(i * 7 + 3) % all.size()].first);
  }
  return qs;
}

TEST(PostCodeInstantVsBuilt, EveryModeFindsTheSameRecords) {
  Lines built, added;
  make_postcodes(150, 80, 7, &built, &added);
  Lines all = built;
  all.insert(all.end(), added.begin(), added.end());
  const DastOptions::Call modes[] = {DastOptions::EXACT,   DastOptions::COMPLETE,
                                     DastOptions::APPROX,  DastOptions::DETECT,
                                     DastOptions::DETECT3, DastOptions::FS_DETECT,
                                     DastOptions::FS_COMPLETE};
  // Recall keeps every candidate: a static alias hit arrives twice (the
  // alias at its quality, its postcode 5 below), an instant one once, shown
  // as its postcode at the alias's quality, so a minimum between the two
  // would keep one and not the other before both are scored again.
  for (const char* recall_opts : {"-min_value 0", "-min_value 0 -restricted_length 0"}) {
    auto whole = build(all, recall_opts);
    Served served(built, recall_opts);
    served.add(added);
    served.snaps->take_and_activate();
    for (DastOptions::Call mode : modes) {
      SCOPED_TRACE(std::string(DastOptions::get_call_string(mode)) + " {" + recall_opts + "}");
      int found = 0, found_added = 0;
      for (const std::string& q : queries_of(all, mode)) {
        Hits want = dime_test::lookup_hits(whole.get(), q, mode);
        Hits got = dime_test::lookup_hits(served.m.get(), q, mode);
        EXPECT_EQ(dime_test::show(got), dime_test::show(want)) << "query '" << q << "'";
        found += !got.empty();
        found_added += !got.empty() && got.rbegin()->first >= kFirstBaseId;
      }
      EXPECT_GT(found, 10);
      EXPECT_GT(found_added, 5);
    }
  }
}

// The kinds and auto ids of an added postcode and its alias.
struct AutoIds {
  std::vector<Large> ids;
  std::vector<int> kinds;
};

AutoIds auto_ids(DimePostCodeExt* ext, const char* text) {
  ZodAttach at;
  Large* ids = nullptr;
  int n = ext->instAuto.get_infos_in_open_snapshot(text, &ids, &at);
  AutoIds out;
  for (int i = 0; i < n; ++i) {
    out.ids.push_back(ids[i]);
    out.kinds.push_back(ext->aliasIndicator.get(ids[i]));
  }
  return out;
}

TEST(PostCodeInstantAliases, LeadingZeroAliasesAndTheirAutoIds) {
  Served s({{"12345", 1}, {"54321", 2}});
  s.add({{"01234", 1000}});
  DimePostCodeExt* ext = s.ext();
  EXPECT_EQ(auto_ids(ext, "01234").ids, std::vector<Large>({1}));
  EXPECT_EQ(auto_ids(ext, "01234").kinds, std::vector<int>({0}));
  EXPECT_EQ(auto_ids(ext, "1234").ids, std::vector<Large>({2}));
  EXPECT_EQ(auto_ids(ext, "1234").kinds, std::vector<int>({1}));
  // A second record reuses both ids.
  s.add({{"01234", 1001}});
  EXPECT_EQ(ext->sharedAutoId->lastAutoId, 2u);
  // 01 has no alias; 012 has 12.
  s.add({{"01", 1002}, {"012", 1003}});
  EXPECT_TRUE(auto_ids(ext, "1").ids.empty());
  EXPECT_EQ(auto_ids(ext, "12").kinds, std::vector<int>({1}));
  // A string stored as an alias and now added as a postcode gets a second
  // id of kind 0; later records reuse the id of their kind.
  s.add({{"1234", 1004}, {"01234", 1005}, {"1234", 1006}});
  AutoIds both = auto_ids(ext, "1234");
  EXPECT_EQ(both.ids, std::vector<Large>({2, 6}));
  EXPECT_EQ(both.kinds, std::vector<int>({1, 0}));
  EXPECT_EQ(ext->sharedAutoId->lastAutoId, 6u);
  // Auto id a is the method's item first item id + a - 1.
  ZodAttach at;
  EXPECT_STREQ(ext->get_item_string(ext->firstItemId, &at), "01234");
  EXPECT_STREQ(s.m->get_item(ext->firstItemId + 1, &at), "1234");
  EXPECT_EQ(s.m->get_num_items(), (int)ext->firstItemId + 5);
  EXPECT_STREQ(s.m->show(1003, &at), "012");
  EXPECT_STREQ(s.m->show(1004, &at), "1234");
  EXPECT_EQ(s.m->show(1999, &at), nullptr);

  s.snaps->take_and_activate();
  // An alias hit shows the whole postcode first: "01234|1234".
  TeraResult hits("1234", 0, 100, 255, nullptr);
  ASSERT_EQ(ext->instAuto.exact(&hits, 0), 0);
  std::unique_ptr<TeraResult> records(ext->resolve_auto_to_base(&hits));
  ASSERT_NE(records, nullptr);
  EXPECT_TRUE(records->is_resolved());
  std::map<std::string, Hits> by_text;
  for (TeraCandGroup* g = records->candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand)
      if (c->has_values()) dime_test::add_cand_ids(c, g->candValue, &by_text[c->get_string()]);
  EXPECT_EQ(dime_test::show(by_text["01234|1234"]), "1000:255 1001:255 1005:255 ");
  EXPECT_EQ(dime_test::show(by_text["1234"]), "1004:255 1006:255 ");
  EXPECT_EQ(by_text.size(), 2u);
  // The query lacking the zero finds the added 01234 through its alias.
  Hits approx = dime_test::lookup_hits(s.m.get(), "1234", DastOptions::APPROX);
  EXPECT_EQ(approx.count(1000), 1u);
  EXPECT_EQ(approx[1004], 255);
}

// The from limit hides the records below it, never the postcodes.
TEST(PostCodeInstantFromLimit, RecordsBelowTheLimitAreHidden) {
  Served s({{"12345", 1}});
  s.add({{"01234", 1000}, {"01234", 1001}, {"55555", 1002}, {"01234", 1003}});
  const struct {
    Large limit;
    const char* postcode;
    const char* other;
  } rows[] = {
      {1000, "1000:255 1001:255 1003:255 ", "1002:255 "},
      {1001, "1001:255 1003:255 ", "1002:255 "},
      {1003, "1003:255 ", ""},
      {1004, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit);
    EXPECT_EQ(s.m->set_from_limit(row.limit), 0);
    s.snaps->take_and_activate();
    EXPECT_EQ(dime_test::show(dime_test::lookup_hits(s.m.get(), "01234", DastOptions::EXACT)),
              row.postcode);
    EXPECT_EQ(dime_test::show(dime_test::lookup_hits(s.m.get(), "55555", DastOptions::APPROX)),
              row.other);
  }
}

TEST(PostCodeInstantMaps, SecondMapObjectSeesTheSame) {
  Lines built, added;
  make_postcodes(100, 50, 3, &built, &added);
  Served writer(built);
  writer.add(added);
  auto reader = build(built);
  auto mem2 = writer.file.open();
  ASSERT_FALSE(mem2->is_new());
  ASSERT_TRUE(dime_instant_test::extend(reader.get(), mem2.get(), kFirstBaseId, FIELD_IN_INDEX));
  Snapshots rsnaps(reader.get());
  writer.snaps->take_and_activate();
  rsnaps.take_and_activate();
  ZodAttach at;
  for (const auto& [text, id] : added) {
    EXPECT_EQ(dime_test::lookup_hits(reader.get(), text, DastOptions::EXACT),
              dime_test::lookup_hits(writer.m.get(), text, DastOptions::EXACT));
    EXPECT_EQ(dime_test::lookup_hits(reader.get(), text, DastOptions::APPROX),
              dime_test::lookup_hits(writer.m.get(), text, DastOptions::APPROX));
    EXPECT_STREQ(reader->show(id, &at), text.c_str());
  }
}

TEST(PostCodeInstantSnapshots, AnOlderSnapshotHidesLaterPostcodes) {
  Served s({{"12345", 1}});
  s.add({{"01234", 1000}});
  Snapshot* first = s.snaps->take();
  s.add({{"01234", 1001}, {"55555", 1002}});
  Snapshot* second = s.snaps->take();
  const struct {
    Snapshot* snap;
    const char* postcode;
    const char* other;
  } rows[] = {
      {first, "1000:255 ", ""},
      {second, "1000:255 1001:255 ", "1002:255 "},
      {first, "1000:255 ", ""},
  };
  for (const auto& row : rows) {
    s.snaps->activate(row.snap);
    EXPECT_EQ(dime_test::show(dime_test::lookup_hits(s.m.get(), "01234", DastOptions::EXACT)),
              row.postcode);
    EXPECT_EQ(dime_test::show(dime_test::lookup_hits(s.m.get(), "55555", DastOptions::APPROX)),
              row.other);
  }
}

TEST(PostCodeInstantExtension, SharedCounterLayoutAndRefusals) {
  EXPECT_EQ(sizeof(AutoIdCountShare), 12u);
  AutoIdCountShare counter{};
  EXPECT_EQ(reinterpret_cast<char*>(&counter.lastAutoId) - reinterpret_cast<char*>(&counter), 8);
  Served s({{"12345", 1}});
  // After the instant automaton's items: the two lists, the kinds, the
  // counter, closing the chain.
  const std::vector<std::string> want = {"ARRAR/ARRAM", "ARRAR/ARRAL", "ARRAR/ARRAM",
                                         "ARRAR/ARRAL", "ARRAR/ARRAT", "AIDCN"};
  EXPECT_EQ(dime_instant_test::tail(dime_instant_test::chain_tags(s.mem.get()), want.size()), want);
  volatile SharedItem* last = s.mem->map_offset<SharedItem>(s.mem->get_at_point());
  EXPECT_EQ(last->itemMagic, AutoIdCountShare::magic());
  EXPECT_EQ(s.ext()->sharedAutoId->lastAutoId, 0u);
  EXPECT_EQ(s.ext()->aliasIndicator.get_root()->typeSign,
            ZodFileMapArray<unsigned char>::magic());
  zod_test::ScopedCollect warnings;
  EXPECT_EQ(s.m->add_instant_item(1000, nullptr, ZodReporter::null()), (Large)-1);
  EXPECT_EQ(s.ext()->append_item(1000, nullptr), -1);
  // Without extension nothing is added and enabling is refused.
  auto plain = build({{"12345", 1}});
  EXPECT_EQ(plain->add_instant_item(1000, "12345", ZodReporter::null()), (Large)-1);
  EXPECT_EQ(plain->set_instant_enabled(true), -1);
}

// Eight readers follow one writer through published snapshots.
TEST(PostCodeInstantThreads, ReadersSeeExactlyTheirSnapshot) {
  Lines built, added;
  make_postcodes(60, 90, 41, &built, &added);
  dime_instant_test::ReaderCheck check;
  check.make = [&built] { return std::unique_ptr<DastBaseMethod>(build(built)); };
  check.built = built;
  check.added = added;
  check.firstBaseId = kFirstBaseId;
  check.fieldType = FIELD_IN_INDEX;
  dime_instant_test::run_readers_with_writer(check);
}

// Reader processes follow one writer, generation by generation.
TEST(PostCodeInstantProcesses, ReadersSeeExactlyTheirGeneration) {
  Lines built, added;
  make_postcodes(60, 90, 41, &built, &added);
  dime_instant_test::ReaderCheck check;
  check.make = [&built] { return std::unique_ptr<DastBaseMethod>(build(built)); };
  check.built = built;
  check.added = added;
  check.firstBaseId = kFirstBaseId;
  check.fieldType = FIELD_IN_INDEX;
  dime_instant_test::run_reader_processes(check);
}

}  // namespace
