// Field lookups by string, id mappings, strings of ids and range limits, on
// hand-built fields (dast_lookup_fixture.h), with a fake instant extension
// for the roads through it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_iterator.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/test/dast_lookup_fixture.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dast/test/dast_test_maps.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"

using namespace dast_lookup_test;

namespace {

constexpr Large kNone = 0xFFFFFFFFu;

struct BaseDeleter {
  void operator()(DastBase* b) const { b->destroy(); }
};
using BasePtr = std::unique_ptr<DastBase, BaseDeleter>;

std::vector<Large> records_of(const DastBaseField* f, const char* value, int* rc) {
  ZodAttach at;
  Large* ids = nullptr;
  *rc = f->get_records_by_string(value, &ids, &at, ZodReporter::null());
  return *rc > 0 ? std::vector<Large>(ids, ids + *rc) : std::vector<Large>();
}

std::vector<Large> singles(const DastInfoList* list) {
  ZodAttach at;
  Large* ids = nullptr;
  VInt n = list ? list->get_single(&ids, &at) : 0;
  return n > 0 ? std::vector<Large>(ids, ids + n) : std::vector<Large>();
}

std::vector<Large> ids_of(const TeraCand* c) {
  const Large* a = nullptr;
  int n = c->get(&a);
  if (c->is_inline()) return {c->infoValue};
  return a ? std::vector<Large>(a, a + n) : std::vector<Large>();
}

// A base whose last field carries an enabled fake extension: instant base
// id 4 "baker" with instant entry 7 (record 7).
FakeFieldExt* extend_last(DastBase* b) {
  DastBaseField* last = b->get_base_field(0);
  FakeFieldExt* ext = new FakeFieldExt();
  ext->firstBaseId = 4;
  ext->strings[4] = "baker";
  ext->entriesOfBase[4] = {7};
  ext->entriesOfBase[0] = {8};
  ext->basesOfEntry[7] = {4};
  ext->basesOfEntry[8] = {0};
  ext->records[7] = {7, 8};
  ext->records[8] = {8, 9};
  ext->entryOfRecord[7] = 7;
  ext->entryOfRecord[8] = 8;
  last->instFieldExt = ext;
  last->instExtEnabled = true;
  return ext;
}

}  // namespace

TEST(DastFieldLookup, BaseIdsOfValues) {
  BasePtr b(person_base());
  struct Case {
    int field;
    const char* value;
    Large want;
  } cases[] = {
      {0, "", 0},              // the empty value, without a lookup
      {0, "jones", 2},
      {0, "nobody", kNone},
      {2, "bonnland", 3},
      {3, "k3", 3},            // the smallest exact hit of 3 and alias 7
      {3, "x5", 8},
      {3, "k9", kNone},
  };
  for (const Case& c : cases) {
    Large offset = 77;
    EXPECT_EQ(b->get_base_field(c.field)->get_base_id(c.value, &offset, ZodReporter::null()), c.want)
        << c.field << " " << c.value;
    EXPECT_EQ(offset, 0u);
  }
  EXPECT_EQ(b->get_base_field(0)->get_base_id(nullptr, nullptr, ZodReporter::null()), kNone);
  auto* m = static_cast<ExactMethod*>(b->get_base_field(3)->baseMethod);
  int before = m->lookups;
  b->get_base_field(3)->set_type(FIELD_BASIC);
  EXPECT_EQ(b->get_base_field(3)->get_base_id("k3", nullptr, ZodReporter::null()), kNone);
  EXPECT_EQ(m->lookups, before);  // without an index there is nothing to ask
}

TEST(DastFieldLookup, RecordsByString) {
  BasePtr b(person_base());
  struct Case {
    int field;
    const char* value;
    int rc;
    std::vector<Large> records;
  } cases[] = {
      {0, "smith", 2, {1, 3}},
      {0, "jones", 2, {2, 6}},
      {0, "nobody", 0, {}},
      {0, "", -1, {}},             // frequent: its records are not listed
      {1, "carl", 2, {2, 3}},      // a record with two values
      {2, "berlin", 3, {1, 2, 3}}, // one entry of three records
      {2, "bonn", 2, {4, 5}},
      {3, "k3", 1, {3}},           // basic: through the resolved exact recall
      {3, "x5", 1, {5}},           // basic: an alias leads to its entry
      {3, "nobody", 0, {}},
  };
  for (const Case& c : cases) {
    int rc = 0;
    EXPECT_EQ(records_of(b->get_base_field(c.field), c.value, &rc), c.records) << c.value;
    EXPECT_EQ(rc, c.rc) << c.value;
  }
  // A basic field whose strings do not live in its method cannot look up.
  b->get_base_field(3)->set_type(FIELD_BASIC);
  int rc = 0;
  records_of(b->get_base_field(3), "k3", &rc);
  EXPECT_EQ(rc, -1);
}

TEST(DastFieldLookup, RecordsByStringExtMapsAliasesAndInstantEntries) {
  BasePtr b(person_base());
  ZodAttach at;
  // The alias k3 (base id 7) and the main value k3 both lead to record 3: once.
  DastInfoList* l = b->get_base_field(3)->get_records_by_string_ext("k3", &at, ZodReporter::null());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(singles(l), (std::vector<Large>{3}));
  EXPECT_EQ(singles(b->get_base_field(3)->get_records_by_string_ext("x5", &at, nullptr)),
            (std::vector<Large>{5}));
  l = b->get_base_field(2)->get_records_by_string_ext("berlin", &at, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), DastInfoList::FROM_TO);
  EXPECT_EQ(singles(l), (std::vector<Large>{1, 2, 3}));
  l = b->get_base_field(0)->get_records_by_string_ext("nobody", &at, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(l->is_empty());

  FakeFieldExt* ext = extend_last(b.get());
  EXPECT_EQ(singles(b->get_base_field(0)->get_records_by_string_ext("baker", &at, nullptr)),
            (std::vector<Large>{7}));
  EXPECT_EQ(b->get_base_field(0)->get_base_id("baker", nullptr, nullptr), 4u);
  ext->entriesOfBase[2] = {9};
  ext->records[9] = {9, 10};
  EXPECT_EQ(singles(b->get_base_field(0)->get_records_by_string_ext("jones", &at, nullptr)),
            (std::vector<Large>{2, 6, 9}));
  // The method of the basic field does not extend itself: the extension scans.
  b->get_base_field(3)->instFieldExt = new FakeFieldExt();
  b->get_base_field(3)->instExtEnabled = true;
  b->get_base_field(3)->get_base_id("k1", nullptr, nullptr);
  EXPECT_EQ(static_cast<FakeFieldExt*>(b->get_base_field(3)->instFieldExt)->scans, 1);
}

TEST(DastFieldLookup, InitialAndEmptyCandidates) {
  BasePtr b(person_base());
  ZodAttach at;
  DastBaseField* last = b->get_base_field(0);
  EXPECT_EQ(last->get_initial_candidate("", "q", &at, nullptr), nullptr);
  EXPECT_EQ(last->get_initial_candidate("nobody", "q", &at, nullptr), nullptr);
  std::unique_ptr<TeraCand> c(last->get_initial_candidate("jones", "jo", &at, nullptr));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ids_of(c.get()), (std::vector<Large>{2}));
  EXPECT_STREQ(c->get_string(), "jones|jo");

  std::unique_ptr<TeraCand> e(last->get_empty_candidate(&at));
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->is_frequent());  // the empty value is marked frequent
  EXPECT_STREQ(e->get_string(), "-BLANK-");
  std::unique_ptr<TeraCand> basic(b->get_base_field(3)->get_empty_candidate(&at));
  EXPECT_TRUE(basic->is_frequent());

  // With empty values indexed, the empty value lists its entries; the
  // extension's instant entries follow in a second candidate.
  DastBaseField indexed;
  make_advanced(&indexed, {"", "a"}, {{1}, {0}, {0}}, FIELD_INDEX_EMPTY);
  std::unique_ptr<TeraCand> listed(indexed.get_empty_candidate(&at));
  EXPECT_FALSE(listed->is_frequent());
  EXPECT_EQ(ids_of(listed.get()), (std::vector<Large>{2, 3}));
  EXPECT_EQ(listed->nextCand, nullptr);
  FakeFieldExt* ext = new FakeFieldExt();
  ext->entriesOfBase[0] = {4};
  indexed.instFieldExt = ext;
  indexed.instExtEnabled = true;
  std::unique_ptr<TeraCand> two(indexed.get_empty_candidate(&at));
  ASSERT_NE(two->nextCand, nullptr);
  std::unique_ptr<TeraCand> second(two->nextCand);
  EXPECT_EQ(ids_of(second.get()), (std::vector<Large>{4}));
  EXPECT_STREQ(second->get_string(), "-BLANK-");
}

TEST(DastFieldLookup, ScanEmptyStringAddsTheEmptyValue) {
  BasePtr b(person_base());
  DastBaseField* last = b->get_base_field(0);
  for (bool literal : {false, true}) {
    TeraResult r("que", 100, 10, 255, nullptr);
    r.add_literal_matches(literal);
    EXPECT_EQ(last->scan_empty_string(180, &r, "que"), 0);
    TeraCand* c = r.get_cand(literal ? "-BLANK-|que" : "", 180);
    ASSERT_NE(c, nullptr) << literal;
    EXPECT_EQ(ids_of(c), (std::vector<Large>{0}));
  }
  TeraScanGraph g(0, "a b", 0, 10, 255, 0);
  ASSERT_EQ(g.init(3), 3);
  g.create_edge(0, 1, "a", 0, 0, 0);
  g.create_edge(1, 2, "b", 0, 0, 0)->get_result()->set_min_value(200);  // refuses 150
  EXPECT_EQ(last->scan_empty_string(150, &g), 0);
  EXPECT_EQ(g.get_node(0)->get_first_edge()->get_result()->num_cands(), 1);
  EXPECT_EQ(g.get_node(1)->get_first_edge()->get_result()->num_cands(), 0);
}

TEST(DastFieldLookup, ExactHitSummaryTakesPerfectGroupsOnly) {
  TeraScanGraph g(0, "a b", 0, 10, 255, 0);
  ASSERT_EQ(g.init(3), 3);
  TeraResult* r1 = g.create_edge(0, 1, "a", 0, 0, 0)->get_result();
  r1->add(255, new TeraCand((Large)9, "a"));
  r1->add(255, new TeraCand((Large)4, "a"));
  r1->add(200, new TeraCand((Large)1, "x"));
  TeraResult* r2 = g.create_edge(1, 2, "b", 0, 0, 0)->get_result();
  r2->add(255, new TeraCand((Large)4, "b"));
  TeraResult* r3 = g.create_edge(0, 2, "ab", 0, 0, 0)->get_result();
  r3->add(230, new TeraCand((Large)2, "ab"));
  ZodAttach at;
  Large* ids = nullptr;
  int n = DastBaseField::get_exact_hit_summary(&g, &ids, &at);
  EXPECT_EQ(std::vector<Large>(ids, ids + n), (std::vector<Large>{4, 4, 9}));
  EXPECT_EQ(DastBaseField::get_exact_hit_summary(nullptr, &ids, &at), 0);
  EXPECT_EQ(ids, nullptr);
}

TEST(DastFieldLookup, CrossCountCandidatesFollowTheSortOrder) {
  BasePtr b(person_base());
  DastBaseField* last = b->get_base_field(0);
  Large counts[6] = {1, 2, 0, 5, 7, 3};
  TeraResult none("", 0, 100, 255, nullptr);
  EXPECT_EQ(last->get_cross_count_candidates_ext(counts, 6, &none, 1, 0), 0);  // no extension
  FakeFieldExt* ext = extend_last(b.get());
  ext->strings[5] = "zeta";
  ext->sortWalk = {{4, 1}, {5, 3}};  // baker after brown, zeta after smith
  struct Case {
    int reverse, no_blank;
    std::vector<std::string> order;
  } cases[] = {
      {1, 0, {"", "brown", "baker", "smith", "zeta"}},
      {1, 1, {"brown", "baker", "smith", "zeta"}},
      {0, 0, {"zeta", "smith", "baker", "brown", ""}},
      {0, 1, {"zeta", "smith", "baker", "brown"}},
  };
  for (const Case& c : cases) {
    TeraResult r("", 0, 100, 255, nullptr);
    r.set_info_mode(TeraResult::INFO_CONCAT);
    int n = last->get_cross_count_candidates_ext(counts, 6, &r, c.reverse, c.no_blank);
    EXPECT_EQ(n, (int)c.order.size());
    // The group lists its candidates newest first.
    std::vector<std::string> got;
    for (TeraCand* k = r.get_first_group()->candList; k; k = k->nextCand) got.insert(got.begin(), k->get_string());
    EXPECT_EQ(got, c.order) << c.reverse << c.no_blank;
  }
  ext->sortWalk.clear();
  TeraResult r("", 0, 100, 255, nullptr);
  EXPECT_EQ(last->get_cross_count_candidates_ext(counts, 6, &r, 1, 0), 0);
}

TEST(DastFieldIds, StringsOfRecordsByDisplay) {
  BasePtr b(person_base());
  ZodAttach at;
  DastBaseField* first = b->get_base_field(1);
  struct Case {
    Large record;
    AliasDisplay display;
    const char* want;
  } cases[] = {
      {2, ALIAS_DISPLAY_FIRST, "bob"},  {2, ALIAS_DISPLAY_ALL, "bob|carl"},
      {2, ALIAS_DISPLAY_BEST, "bob|carl"}, {2, ALIAS_DISPLAY_NONE, ""},
      {1, ALIAS_DISPLAY_ALL, "anna"},   {6, ALIAS_DISPLAY_ALL, ""},
      {9, ALIAS_DISPLAY_ALL, nullptr},
  };
  for (const Case& c : cases) {
    const char* s = first->get_string_by_recordid(c.record, nullptr, nullptr, &at, c.display);
    if (c.want == nullptr) {
      EXPECT_EQ(s, nullptr) << c.record;
    } else {
      EXPECT_STREQ(s, c.want) << c.record << " " << c.display;
    }
  }
  Large from = 5, to = 5;
  EXPECT_STREQ(first->get_string_by_recordid(2, &from, &to, &at, ALIAS_DISPLAY_NONE), "");
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(to, kNone);
  EXPECT_STREQ(b->get_base_field(2)->get_string_by_recordid(5, &from, &to, &at, ALIAS_DISPLAY_ALL), "bonn");
  EXPECT_EQ(from, 4u);
  EXPECT_EQ(to, 6u);
  EXPECT_STREQ(b->get_base_field(3)->get_string_by_recordid(5, nullptr, nullptr, &at, ALIAS_DISPLAY_ALL), "k5|x5");
  EXPECT_STREQ(b->get_base_field(3)->get_content(4, &at), "k4");
  EXPECT_STREQ(first->get_string_by_entry_id(2, &at), "bob|carl");
  EXPECT_STREQ(first->get_alias_string(3, 2, &at), "bob|carl");
  EXPECT_EQ(first->get_alias_string(3, 9, &at), nullptr);
}

// A field that numbers the aliases of its reverse alias map apart, as the
// union of a main and an incremental field does: ids move by `shift`.
class ShiftedAliasField : public DastBaseField {
public:
  Large shift = 0;
  TeraAliasList get_global_aliases(Large base_id, Large* offset) const override {
    TeraAliasList list = DastBaseField::get_global_aliases(base_id, offset);
    *offset += shift;
    return list;
  }
};

// The EVERYTHING display adds a record's global aliases (their ids plus the
// field's offset) after its own values; the other displays do not.
TEST(DastFieldIds, EverythingDisplayShowsGlobalAliasesAtTheirOffset) {
  ShiftedAliasField f;
  // Base ids: bob 1, robert 2, rob 3, ann 4, bobby 5 (an alias id above
  // numBaseIDs); bob and bobby have the global alias robert.
  make_advanced(&f, {"", "bob", "robert", "rob", "ann", "bobby"}, {{1, 4}, {3}});
  f.numBaseIDs = 5;
  ZodBulk bulk(1024);
  std::vector<ZodBulk::List*> lists(6, nullptr);
  for (Large from : {1u, 5u}) {
    bulk.inc(lists[from], 2);
    bulk.inc(lists[from], 10);  // penalty
  }
  f.reverseAliasMap = new TeraAliasMap();
  ASSERT_EQ(f.reverseAliasMap->build(6, lists.data(), nullptr), 0);
  ZodAttach at;
  struct Case {
    Large shift;
    Large record;
    AliasDisplay display;
    const char* want;
  } cases[] = {
      {0, 1, ALIAS_DISPLAY_ALL, "bob|ann"},
      {0, 1, ALIAS_DISPLAY_EVERYTHING, "bob|ann|robert"},
      {1, 1, ALIAS_DISPLAY_EVERYTHING, "bob|ann|rob"},
      {1, 1, ALIAS_DISPLAY_BEST, "bob|ann"},
      {0, 2, ALIAS_DISPLAY_EVERYTHING, "rob"},  // one value: no aliases gathered
  };
  for (const Case& c : cases) {
    f.shift = c.shift;
    EXPECT_STREQ(f.get_string_by_recordid(c.record, nullptr, nullptr, &at, c.display), c.want)
        << "shift " << c.shift << " record " << c.record << " display " << c.display;
  }
  Large offset = 99;
  f.shift = 0;
  EXPECT_EQ(f.get_global_aliases(1, &offset).numAliases, 1);
  EXPECT_EQ(offset, 0u);
  EXPECT_STREQ(f.get_base_alias_string(5, &at), "robert");
  f.shift = 1;
  EXPECT_STREQ(f.get_base_alias_string(5, &at), "rob");
  EXPECT_STREQ(f.get_base_alias_string(1, &at), "bob");  // no alias id: its own string
}

TEST(DastFieldIds, BasicAliasesAndArtificialAliases) {
  DastBaseField f;
  f.set_type(FIELD_BASIC);
  f.numEntryIDs = 10;
  f.aliasBits = new ZodFlags();
  f.aliasBits->init(10);
  f.compAliasArray = new ZodBits(4, 7);
  const Large owners[] = {1, 2, 2, 5, 5, 5, 6};
  for (int i = 0; i < 7; ++i) {
    f.compAliasArray->set(i, owners[i]);
    f.aliasBits->set(owners[i]);
  }
  ZodAttach at;
  Large* ids = nullptr;
  VInt n = f.get_base_ids_by_entry_basic(5, &ids, &at);
  EXPECT_EQ(std::vector<Large>(ids, ids + n), (std::vector<Large>{5, 13, 14, 15}));
  EXPECT_EQ(f.get_base_ids_by_entry_basic(4, &ids, &at), -1);
  Large buf[2];
  EXPECT_EQ(f.get_base_ids_arr_basic(5, 2, buf), 2);
  EXPECT_EQ(buf[1], 13u);
  n = f.get_base_ids_by_entry_id(2, &ids, &at, nullptr, 0, 0);
  EXPECT_EQ(std::vector<Large>(ids, ids + n), (std::vector<Large>{2, 11, 12}));
  n = f.get_base_ids_by_entry_id(4, &ids, &at, nullptr, 0, 0);
  EXPECT_EQ(std::vector<Large>(ids, ids + n), (std::vector<Large>{4}));
  EXPECT_EQ(f.get_base_ids_arr_int(4, 2, buf), 1);
  const Large* entries = nullptr;
  EXPECT_EQ(f.get_entry_ids(14, &entries, &at), 1);
  EXPECT_EQ(entries[0], 5u);
  EXPECT_EQ(f.get_entry_ids(99, &entries, &at), 0);  // beyond the alias array
  EXPECT_EQ(f.get_entry_ids(3, &entries, &at), 1);
  EXPECT_EQ(entries[0], 3u);

  DastBaseField a;
  make_advanced(&a, {"", "x", "y", "xx"}, {{1}, {2}});
  a.numBaseIDs = 3;  // base id 3 is generated from x
  a.artificialAlias = id_map(3, {{}, {3}});
  n = a.get_base_ids_by_entry_id(1, &ids, &at, nullptr, 0, 0);
  EXPECT_EQ(std::vector<Large>(ids, ids + n), (std::vector<Large>{1, 3}));
  n = a.get_base_ids_by_entry_id(1, &ids, &at, nullptr, 0, 1);
  EXPECT_EQ(std::vector<Large>(ids, ids + n), (std::vector<Large>{1}));
  const Large* art = nullptr;
  EXPECT_EQ(a.get_artificial_aliases(1, &art), 1);
  EXPECT_EQ(a.get_artificial_aliases(2, &art), 0);
  a.set_type(0);
  EXPECT_EQ(a.get_base_ids_by_entry_id(1, &ids, &at, nullptr, 0, 0), -1);
}

TEST(DastFieldIds, EmptyValuesAndInfoLists) {
  BasePtr b(person_base());
  DastBaseField* last = b->get_base_field(0);
  EXPECT_EQ(last->is_empty_string(5), 1);
  EXPECT_EQ(last->is_empty_string(1), 0);
  EXPECT_EQ(b->get_base_field(3)->is_empty_string(5), 0);  // has further values
  EXPECT_EQ(b->get_base_field(3)->is_empty_string(1), 0);
  EXPECT_EQ(b->get_base_field(2)->get_entry_id_by_rec_id(5), 2u);
  EXPECT_EQ(last->get_entry_id_by_rec_id(5), 5u);

  ZodAttach at;
  DastBaseField* city = b->get_base_field(2);
  Large two[] = {1, 3};
  TeraCand entries(2, two, "x");
  EXPECT_EQ(singles(city->get_info_list(&entries, &at)), (std::vector<Large>{1, 2, 3, 6}));
  Large ranges[] = {0, 2, 4, 5, 6};
  TeraCand group(5, ranges, "g");
  EXPECT_EQ(singles(city->get_info_list(&group, &at)), (std::vector<Large>{2, 3, 5}));
  EXPECT_EQ(singles(last->get_info_list(&entries, &at)), (std::vector<Large>{1, 3}));
  DastInfoList* empty = city->get_info_list(nullptr, &at);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->is_empty());
  std::unique_ptr<DastInfoIterator> it(city->create_info_iterator(&entries, &at));
  EXPECT_NE(it, nullptr);

  EXPECT_EQ(city->get_total_count("berlin", nullptr), 3);  // records, with intervals
  EXPECT_EQ(last->get_total_count("smith", nullptr), 2);   // entries
  EXPECT_EQ(last->get_total_count("nobody", nullptr), 0);
  zod_test::CollectReporter rep;
  EXPECT_EQ(b->get_base_field(3)->get_total_count("k1", &rep), -1);
  EXPECT_NE(rep.joined().find("Function get_total_count is only supported"), std::string::npos);
}

TEST(DastFieldIds, InstantEntriesGoThroughTheExtension) {
  BasePtr b(person_base());
  extend_last(b.get());
  DastBaseField* last = b->get_base_field(0);
  ZodAttach at;
  EXPECT_STREQ(last->get_string_by_baseid(4, &at), "baker");
  EXPECT_STREQ(last->get_string_by_recordid(7, nullptr, nullptr, &at, ALIAS_DISPLAY_ALL), "baker");
  EXPECT_EQ(last->is_empty_string(8), 1);
  EXPECT_EQ(last->is_empty_string(7), 0);
  Large* ids = nullptr;
  Large from = 0, to = 0;
  EXPECT_EQ(last->get_base_ids(7, &ids, &at, nullptr, 0, &from, &to, 0), 1);
  EXPECT_EQ(ids[0], 4u);
  EXPECT_EQ(from, 7u);
  EXPECT_EQ(to, 8u);
}

TEST(DastFieldLimits, LimitStringsGiveRanges) {
  BasePtr b(person_base());
  DastBaseField* city = b->get_base_field(2);
  ZodAttach at;
  struct Case {
    const char* text;
    int index_empty;
    std::vector<std::pair<Large, Large>> ranges;
  } cases[] = {
      {"berlin-bonn|<LV_EMPTY>", 0, {{1, 4}, {0, 0}}},  // every value beginning with bonn
      {"berlin-bonn|<LV_EMPTY>", 1, {{1, 4}, {0, 1}}},
      {"bonnland", 0, {{3, 4}}},
      {"-BLANK-", 1, {{0, 1}}},
      {"a-berlin", 0, {{1, 2}}},
      {"bonn-", 0, {{2, 4}}},  // an open upper side
  };
  for (const Case& c : cases) {
    city->set_type(c.index_empty ? city->get_type() | FIELD_INDEX_EMPTY
                                 : city->get_type() & ~FIELD_INDEX_EMPTY);
    LimitsContainer limits(&at);
    ASSERT_EQ(city->get_limits(&limits, c.text, &at), (int)c.ranges.size()) << c.text;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(limits.limitList[i].fromBaseID, c.ranges[i].first) << c.text << i;
      EXPECT_EQ(limits.limitList[i].toBaseID, c.ranges[i].second) << c.text << i;
    }
  }
  city->set_type(city->get_type() & ~FIELD_INDEX_EMPTY);
  LimitsContainer limits(&at);
  EXPECT_EQ(city->get_limits(&limits, nullptr, &at), 0);
  EXPECT_EQ(city->get_limits(&limits, "", &at), 0);
  EXPECT_TRUE(limits.numLimits == 0);
  EXPECT_EQ(city->get_limits(&limits, "berlin", &at), 1);
  EXPECT_TRUE(limits.is_allowed(1));
  EXPECT_FALSE(limits.is_allowed(2));
}

TEST(DastFieldLimits, EscapedDashIsPartOfTheWord) {
  DastBaseField town;
  make_advanced(&town, {"", "aachen", "bad-honnef", "bad-honnefer", "bonn"}, {{1}});
  ZodAttach at;
  LimitsContainer limits(&at);
  ASSERT_EQ(town.get_limits(&limits, "bad\\-honnef", &at), 1);
  EXPECT_STREQ(limits.limitList[0].fromWord, "bad-honnef");
  EXPECT_EQ(limits.limitList[0].fromWord, limits.limitList[0].toWord);
  EXPECT_EQ(limits.limitList[0].fromBaseID, 2u);
  EXPECT_EQ(limits.limitList[0].toBaseID, 4u);
  Large from = 0, to = 0;
  EXPECT_EQ(town.limit_query(">b", &from, &to), 0);
  EXPECT_EQ(from, 2u);
  EXPECT_EQ(to, 5u);
  EXPECT_EQ(town.limit_query("<bad", &from, &to), 0);
  EXPECT_EQ(from, 0u);
  EXPECT_EQ(to, 4u);
  EXPECT_EQ(town.limit_query("", &from, &to), 0);
  EXPECT_EQ(to, 0u);
  // Limit items: exact, rounded down, up, or none.
  EXPECT_EQ(town.get_limit_item("bonn", 0, 0), 4u);
  EXPECT_EQ(town.get_limit_item("b", -1, 0), 1u);
  EXPECT_EQ(town.get_limit_item("b", 1, 0), 2u);
  EXPECT_EQ(town.get_limit_item("b", 0, 0), kNone);
  // Initial ranges: the values beginning with the initial.
  Large* lo = nullptr;
  Large* hi = nullptr;
  EXPECT_EQ(town.get_initial_ranges("bad", &lo, &hi, &at), 1);
  EXPECT_EQ(lo[0], 2u);
  EXPECT_EQ(hi[0], 4u);
  DastBaseField basic;
  basic.set_type(FIELD_BASIC);
  EXPECT_EQ(basic.get_initial_range("bad", &from, &to), -1);
}

TEST(DastFieldLimits, IndexedStringsAreSearchedThroughTheMethod) {
  DastBaseField f;
  f.set_type(FIELD_ADVANCED | FIELD_INDEXED | FIELD_IN_INDEX);
  DastTestMethod* m = new DastTestMethod();
  m->entries = {"", "aachen", "bad-honnef", "bad-honnefer", "bonn"};
  f.baseMethod = m;
  f.stringStorage = new DastStringStorage(m, 5);
  f.numBaseIDs = f.allBaseIDs = 5;
  EXPECT_EQ(f.get_limit_item("bonn", 0, 0), 4u);
  EXPECT_EQ(f.get_limit_item("b", -1, 0), 1u);
  EXPECT_EQ(f.get_limit_item("b", 1, 0), 2u);
  EXPECT_EQ(f.get_limit_item("b", 0, 0), kNone);
  Large from = 0, to = 0;
  EXPECT_EQ(f.limit_query("bad-bad", &from, &to), 0);
  EXPECT_EQ(from, 2u);
  EXPECT_EQ(to, 4u);
  EXPECT_EQ(f.get_initial_range("bo", &from, &to), 1);
  EXPECT_EQ(from, 4u);
  EXPECT_EQ(to, 5u);
  m->entries.resize(3);  // the method lost strings: refused
  EXPECT_EQ(f.get_initial_range("bo", &from, &to), -1);
}

TEST(DastFieldLimits, ExtensionAddsInstantLimits) {
  BasePtr b(person_base());
  extend_last(b.get());
  ZodAttach at;
  LimitsContainer limits(&at);
  EXPECT_EQ(b->get_base_field(0)->get_limits(&limits, "b-c", &at), 2);
  ASSERT_EQ(limits.numLimits, 2);
  EXPECT_EQ(limits.limitList[0].fromBaseID, 1u);  // brown
  EXPECT_EQ(limits.limitList[1].fromBaseID, 4u);  // baker, instant
}

TEST(DastFieldLimits, LimitCandidateKeepsContextEntriesInside) {
  BasePtr b(person_base());
  ZodAttach at;
  LimitsContainer limits(&at);
  DastBaseField* last = b->get_base_field(0);
  ASSERT_EQ(last->get_limits(&limits, "jones-smith", &at), 1);
  Large recs[] = {1, 2, 4, 5};
  DastInfoList single(4, recs, nullptr);
  DastInfoListCache ctx(&single);
  std::unique_ptr<TeraCand> c(last->limit_cand(&ctx, &limits.limitList[0], &at));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ids_of(c.get()), (std::vector<Large>{1, 2}));
  EXPECT_STREQ(c->get_string(), "jones-smith");
  DastInfoList all;  // the whole base
  DastInfoListCache whole(&all);
  c.reset(last->limit_cand(&whole, &limits.limitList[0], &at));
  EXPECT_EQ(ids_of(c.get()), (std::vector<Large>{1, 2, 3, 6}));
  // A range context over the interval field: entry by entry.
  DastBaseField* city = b->get_base_field(2);
  LimitsContainer cl(&at);
  ASSERT_EQ(city->get_limits(&cl, "bonn", &at), 1);
  Large pair[] = {2, 6};
  DastInfoList range(2, pair, true);
  DastInfoListCache rc(&range);
  c.reset(city->limit_cand(&rc, &cl.limitList[0], &at));
  EXPECT_EQ(ids_of(c.get()), (std::vector<Large>{2}));  // bonn; bonnland lies outside
  DastInfoList nothing(0, recs, nullptr);
  DastInfoListCache none(&nothing);
  EXPECT_EQ(last->limit_cand(&none, &limits.limitList[0], &at), nullptr);
}

// A base built from generated person records answers every distinct value
// of its advanced fields (plain, with '|' aliases, with record intervals,
// numeric) as a plain model of value -> records computed from the file does.
TEST(DastFieldLookup, BuiltBaseAgreesWithAPlainModel) {
  zod_test::TempDir dir;
  std::string src = dir.file("persons.txt");
  const int kFields = 6;
  std::vector<std::string> lines = dast_test::person_lines(2500, 7, kFields);
  ASSERT_TRUE(dast_test::write_lines_file(src, lines));
  const char* const types[kFields] = {
      "ADVANCED|CHANGING|FULL|ORIGINAL",   // FIRST, with aliases
      "ADVANCED|CHANGING|FULL|ORIGINAL",   // LAST
      "ADVANCED|OPTIMIZED|FULL|ORIGINAL",  // STREET, intervals
      "BASIC|CHANGING|FULL|ORIGINAL",      // HOUSE
      "ADVANCED|OPTIMIZED|FULL|NUMERIC",   // POSTCODE
      "ADVANCED|OPTIMIZED|FULL|ORIGINAL",  // CITY
  };
  BasePtr b(new DastBase(kFields, dast_test::kPersonFieldNames, nullptr, "unset",
                         dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0));
  for (int f = 0; f < kFields; ++f)
    ASSERT_EQ(b->assign(dast_test::kPersonFieldNames[f], types[f], 0, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
              0);
  const char* files[] = {src.c_str()};
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(b->make_sorted(files, 1, nullptr, nullptr, &quiet.collect), 0);
  ASSERT_EQ(b->numRecords, (Large)lines.size() + 1);

  for (int f : {0, 1, 2, 4, 5}) {
    std::map<std::string, std::set<Large>> model;
    for (size_t r = 0; r < lines.size(); ++r) {
      std::string value = lines[r];
      for (int k = 0; k < f; ++k) value = value.substr(value.find('\t') + 1);
      value = value.substr(0, value.find('\t'));
      size_t at = 0;
      while (at < value.size()) {
        size_t bar = value.find('|', at);
        if (bar == std::string::npos) bar = value.size();
        if (bar > at) model[value.substr(at, bar - at)].insert((Large)r + 1);
        at = bar + 1;
      }
    }
    ASSERT_GT(model.size(), 5u) << f;
    const DastBaseField* field = b->get_base_field(f);
    int wrong = 0;
    ZodAttach at;
    for (const auto& [value, records] : model) {
      at.release();
      Large base_id = field->get_base_id(value.c_str(), nullptr, nullptr);
      wrong += base_id == kNone || base_id == 0;
      int rc = 0;
      std::vector<Large> got = records_of(field, value.c_str(), &rc);
      wrong += std::set<Large>(got.begin(), got.end()) != records || got.size() != records.size();
      std::vector<Large> ext = singles(field->get_records_by_string_ext(value.c_str(), &at, nullptr));
      wrong += std::set<Large>(ext.begin(), ext.end()) != records;
    }
    EXPECT_EQ(wrong, 0) << dast_test::kPersonFieldNames[f];
    EXPECT_EQ(field->get_base_id("no such value", nullptr, nullptr), kNone);
  }
}

// Without strings, limits of an advanced field are base ids as numbers; a
// bound without digits leaves its side open instead of emptying the range.
TEST(DastFieldLimits, NumericBoundsWithoutDigitsAreOpen) {
  DastBaseField f;
  f.set_type(FIELD_ADVANCED);
  std::vector<std::vector<Large>> entries;
  for (Large b = 0; b < 10; ++b) entries.push_back({b});
  f.baseToEntry = id_map(entries);
  struct Case {
    const char* from;
    const char* to;
    Large wantFrom, wantTo;
  } cases[] = {
      {"3", "5", 3, 6}, {"3", nullptr, 3, 10}, {nullptr, "5", 0, 6},
      {"3", "x", 3, 10}, {"3", "", 3, 10}, {"3", "99", 3, 10},
  };
  for (const Case& c : cases) {
    LimitStruct limit;
    limit.fromWord = c.from;
    limit.toWord = c.to;
    EXPECT_EQ(f.limit_query(&limit), 0);
    EXPECT_EQ(limit.fromBaseID, c.wantFrom) << (c.from ? c.from : "-") << " " << (c.to ? c.to : "-");
    EXPECT_EQ(limit.toBaseID, c.wantTo) << (c.from ? c.from : "-") << " " << (c.to ? c.to : "-");
  }
}
