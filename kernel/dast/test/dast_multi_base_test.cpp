// The main-plus-incremental view against a plain reference: a main base of
// the first persons, an incremental base of the rest, and one base of all
// records built at once. Built without sorting, union record r and
// reference record r are the same person, so every answer of the view must
// equal the reference's (base and entry ids compared through their strings).
// Then the merging rules on small hand-made results, and the checks that
// make the view fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_count.h"
#include "kernel/dast/dast_field_limits.h"
#include "kernel/dast/dast_hitlist.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_multi_base.h"
#include "kernel/dast/dast_multi_base_field.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/dast/test/dast_recall_test_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"

using namespace dast_test;
using dast_recall_test::RecallTestMethod;

namespace {

constexpr Large kNone = 0xFFFFFFFFu;
constexpr size_t kMainPersons = 900;
constexpr size_t kAllPersons = 1300;

struct GraphUnref {
  void operator()(TeraScanGraph* g) const {
    if (g) g->unref();
  }
};
typedef std::unique_ptr<TeraScanGraph, GraphUnref> GraphPtr;

struct BaseDestroy {
  void operator()(DastBaseRecall* b) const {
    if (b) b->destroy();
  }
};

// A base of `lines` in its own directory, records in line order, every
// indexed field recalled by the plain test method.
DastBase* build_base(const zod_test::TempDir& dir, const std::vector<std::string>& lines) {
  std::string src = dir.file("persons.txt");
  zod_test::spit(src, zod_test::lines_text(lines));
  auto* b = new DastBase(kPersonMaxFields, kPersonFieldNames, nullptr, "unset", dir.path().c_str(),
                         "utf-8", 0, 0, "v1", 0, 0);
  zod_test::ScopedCollect quiet;
  for (int i = 0; i < kPersonMaxFields; ++i)
    EXPECT_EQ(b->assign(kPersonFieldNames[i], kPersonBaseTypes[i], 30, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, -1, &quiet.collect, 0),
              0);
  EXPECT_EQ(b->make(src.c_str(), "NONE", nullptr, nullptr, nullptr, &quiet.collect), 0);
  for (int i = 0; i < kPersonMaxFields; ++i)
    if (b->get_field_type(i) & FIELD_INDEXED) b->access(i, new RecallTestMethod());
  EXPECT_EQ(b->make_all_access(&quiet.collect), 0);
  return b;
}

// The three bases and the view, built once for the suite.
struct Trio {
  std::vector<std::string> lines;
  zod_test::TempDir mainDir, incrDir, refDir;
  DastBase* mainBase = nullptr;
  DastBase* incrBase = nullptr;
  DastBase* ref = nullptr;
  DastMultiBase* view = nullptr;

  Trio() : lines(person_lines(kAllPersons, 42)) {
    std::vector<std::string> head(lines.begin(), lines.begin() + kMainPersons);
    std::vector<std::string> tail(lines.begin() + kMainPersons, lines.end());
    mainBase = build_base(mainDir, head);
    incrBase = build_base(incrDir, tail);
    ref = build_base(refDir, lines);
    view = DastMultiBase::create(mainBase, incrBase);
  }
  ~Trio() {
    if (view) view->destroy();
    mainBase->destroy();
    incrBase->destroy();
    ref->destroy();
  }
  Large num_records() const { return (Large)lines.size() + 1; }
  std::string value(Large r, int f) const { return field_of(lines[r - 1], f); }
  const DastBaseFieldRecall* vf(int f) const { return view->get_field(f); }
  const DastBaseField* rf(int f) const { return ref->get_base_field(f); }
};

class DastMultiBaseCompare : public ::testing::Test {
protected:
  static void SetUpTestSuite() { trio = new Trio(); }
  static void TearDownTestSuite() {
    delete trio;
    trio = nullptr;
  }
  static Trio* trio;
};
Trio* DastMultiBaseCompare::trio = nullptr;

const int kIndexedFields[] = {FIRST, LAST, STREET, HOUSE, POSTCODE, CITY, BIRTH};
// Fields without record intervals: their entries are records on both sides.
const int kPlainFields[] = {FIRST, LAST, HOUSE, BIRTH};

std::set<Large> singles(const DastInfoList* list) {
  ZodAttach at;
  Large* ids = nullptr;
  VInt n = list ? list->get_single(&ids, &at) : 0;
  return n > 0 ? std::set<Large>(ids, ids + n) : std::set<Large>();
}

// The records a hit list covers: starts open a hit, ends close it; a list
// without end events covers its start records only.
std::set<Large> walk(HitList* l) {
  std::set<Large> out;
  std::vector<Large> open;
  Mask flags = 0;
  for (int guard = 0; l != nullptr && !l->is_exhausted() && guard < 1000000; ++guard) {
    Large r = l->nextRecord;
    int w = l->promote(&flags);
    if (w > 0) {
      open.push_back(r);
    } else if (w < 0 && !open.empty()) {
      for (Large x = open.back(); x < r; ++x) out.insert(x);
      open.pop_back();
    }
  }
  out.insert(open.begin(), open.end());
  delete l;
  return out;
}

// Record -> best quality over a resolved graph, through the record lists
// and, separately, through the hit lists.
struct Recalled {
  std::map<Large, int> byList, byHits;
};

Recalled recalled(const DastBaseFieldRecall* f, TeraScanGraph* g) {
  Recalled out;
  for (int n = 0; n < g->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = g->get_node(n)->get_first_edge(); e; e = e->get_next()) {
      TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* gr = r->get_first_group(); gr; gr = gr->nextGroup)
        for (TeraCand* c = gr->candList; c; c = c->nextCand) {
          if (c->is_frequent()) continue;
          ZodAttach at;
          for (Large rec : singles(f->get_info_list(c, &at)))
            out.byList[rec] = std::max(out.byList[rec], (int)gr->candValue);
          int num = 0;
          for (Large rec : walk(f->create_hitlist(&num, c, gr->candValue, 1, 1, 0, 0, 0, 0, false)))
            out.byHits[rec] = std::max(out.byHits[rec], (int)gr->candValue);
        }
    }
  return out;
}

// (string, count) of every candidate of a count result, in list order.
std::vector<std::pair<std::string, Large>> counted(const TeraResult* r) {
  std::vector<std::pair<std::string, Large>> out;
  for (TeraCandGroup* g = r->get_first_group(); g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      int n = c->get(&ids);
      out.emplace_back(TeraCand::shown(c->get_string()), n > 0 && ids ? ids[0] : 0);
    }
  return out;
}

std::map<std::string, Large> count_map(const TeraResult* r) {
  std::map<std::string, Large> out;
  for (const auto& sc : counted(r)) out[sc.first] += sc.second;
  return out;
}

// Candidate strings by quality of an unresolved graph, base ids read back
// through the field (a shifted candidate's ids are moved by its shift). A
// value both bases hold is detected on both sides: compared as a set.
std::set<std::pair<int, std::string>> detected(const DastBaseFieldRecall* f, TeraScanGraph* g) {
  std::set<std::pair<int, std::string>> out;
  if (g == nullptr) return out;
  ZodAttach at;
  for (int n = 0; n < g->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = g->get_node(n)->get_first_edge(); e; e = e->get_next())
      if (TeraResult* r = e->get_result())
        for (TeraCandGroup* gr = r->get_first_group(); gr; gr = gr->nextGroup)
          for (TeraCand* c = gr->candList; c; c = c->nextCand) {
            Large id = c->get_resolved();
            const char* s = id == kNone ? nullptr : f->get_string_by_baseid(id, &at);
            out.emplace(gr->candValue, TeraCand::shown(s));
          }
  return out;
}

std::vector<std::string> distinct_values(const Trio& t, int f) {
  std::set<std::string> all;
  for (Large r = 1; r < t.num_records(); ++r)
    for (const std::string& v : values_of(t.value(r, f))) all.insert(v);
  return std::vector<std::string>(all.begin(), all.end());
}

}  // namespace

// ---------------------------------------------------------------- id spaces

TEST_F(DastMultiBaseCompare, CountsAndOffsetsFollowTheTwoBases) {
  ASSERT_NE(trio->view, nullptr);
  const DastMultiBase* v = trio->view;
  EXPECT_EQ(v->get_num_records(), trio->ref->get_num_records());
  EXPECT_EQ(v->numMainRecords, (Large)kMainPersons + 1);
  EXPECT_EQ(v->get_num_fields(), kPersonMaxFields);
  for (int f = 0; f < kPersonMaxFields; ++f) {
    const DastMultiBaseField* u = v->fieldComp[f];
    const DastBaseField* m = trio->mainBase->get_base_field(f);
    const DastBaseField* i = trio->incrBase->get_base_field(f);
    EXPECT_EQ(u->numMainRecords, v->numMainRecords) << f;
    EXPECT_EQ(u->numMainEntries, std::max(m->get_num_entry_ids(), v->numOrigMainRecords)) << f;
    EXPECT_EQ(u->numMainBaseIDs, m->get_all_base_ids()) << f;
    EXPECT_EQ(u->get_num_entry_ids(), m->get_num_entry_ids() + i->get_num_entry_ids() - 1) << f;
    EXPECT_EQ(u->get_all_base_ids(), m->get_all_base_ids() + i->get_all_base_ids()) << f;
    EXPECT_FALSE(u->is_parallelizable());
    EXPECT_EQ(std::string(u->get_name()), kPersonFieldNames[f]);
  }
  EXPECT_EQ(v->get_field(-1), nullptr);
  EXPECT_EQ(v->get_field(kPersonMaxFields), nullptr);
  EXPECT_FALSE(v->is_instant_new());
}

TEST_F(DastMultiBaseCompare, RecordLinesMatchTheReference) {
  ZodAttach at;
  int wrong = 0;
  for (Large r = 1; r < trio->num_records(); ++r, at.release())
    for (int f = 0; f < kPersonMaxFields; ++f) {
      const char* a = nullptr;
      const char* b = nullptr;
      ASSERT_EQ(trio->view->get_single_field(f, r, &a, &at), 0) << r;
      ASSERT_EQ(trio->ref->get_single_field(f, r, &b, &at), 0) << r;
      if (std::string(TeraCand::shown(a)) != TeraCand::shown(b)) ++wrong;
      const char* sa = trio->vf(f)->get_string_by_recordid(r, nullptr, nullptr, &at, ALIAS_DISPLAY_ALL);
      const char* sb = trio->rf(f)->get_string_by_recordid(r, nullptr, nullptr, &at, ALIAS_DISPLAY_ALL);
      if (std::string(TeraCand::shown(sa)) != TeraCand::shown(sb)) ++wrong;
      if (trio->vf(f)->is_empty_string(r) != trio->rf(f)->is_empty_string(r)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
  const char* s = nullptr;
  EXPECT_EQ(trio->view->get_single_field(-1, 1, &s, &at), -1);
  EXPECT_EQ(trio->view->get_single_field(kPersonMaxFields, 1, &s, &at), -1);
}

TEST_F(DastMultiBaseCompare, ExactLookupsMatchTheReference) {
  for (int f : kIndexedFields) {
    const DastBaseFieldRecall* u = trio->vf(f);
    const DastBaseField* r = trio->rf(f);
    for (const std::string& value : distinct_values(*trio, f)) {
      ZodAttach at;
      Large* a = nullptr;
      Large* b = nullptr;
      int na = u->get_records_by_string(value.c_str(), &a, &at, ZodReporter::null());
      int nb = r->get_records_by_string(value.c_str(), &b, &at, ZodReporter::null());
      ASSERT_EQ(na, nb) << f << " " << value;
      std::set<Large> sa(a, a + std::max(na, 0)), sb(b, b + std::max(nb, 0));
      EXPECT_EQ(sa, sb) << f << " " << value;
      Large offset = 7;
      Large id = u->get_base_id(value.c_str(), &offset, ZodReporter::null());
      ASSERT_NE(id, kNone) << f << " " << value;
      EXPECT_EQ(offset, id >= trio->view->fieldComp[f]->numMainBaseIDs ? trio->view->fieldComp[f]->numMainBaseIDs : 0u);
      const char* back = u->get_string_by_baseid(id, &at);
      if (back != nullptr) {
        EXPECT_EQ(std::string(back), value) << f;
      }
      std::unique_ptr<TeraCand> init(u->get_initial_candidate(value.c_str(), "q", &at, ZodReporter::null()));
      EXPECT_NE(init, nullptr) << f << " " << value;
      for (TeraCand* c = init ? init->nextCand : nullptr; c;) {
        TeraCand* next = c->nextCand;
        delete c;
        c = next;
      }
    }
    Large offset = 9;
    EXPECT_EQ(u->get_base_id("no such value at all", &offset, ZodReporter::null()), kNone);
    EXPECT_EQ(offset, 0u);
  }
  for (int f : kPlainFields) {
    for (const std::string& value : distinct_values(*trio, f))
      EXPECT_EQ(trio->vf(f)->get_total_count(value.c_str(), ZodReporter::null()),
                trio->rf(f)->get_total_count(value.c_str(), ZodReporter::null()))
          << f << " " << value;
  }
}

TEST_F(DastMultiBaseCompare, FieldRecallMatchesTheReference) {
  std::mt19937 rng(5);
  for (int f : kIndexedFields) {
    std::vector<std::string> vals = distinct_values(*trio, f);
    std::shuffle(vals.begin(), vals.end(), rng);
    vals.resize(std::min<size_t>(vals.size(), 10));
    for (const std::string& v : vals) {
      std::string typo = v.size() > 3 ? v.substr(0, v.size() - 1) + "x" : v + "q";
      for (auto [mode, q] : {std::pair{DastOptions::EXACT, v}, std::pair{DastOptions::APPROX, typo}}) {
        GraphPtr a(trio->vf(f)->full_scan_resolve(mode, q.c_str(), nullptr, 0, 0, ZodReporter::null()));
        GraphPtr b(trio->rf(f)->full_scan_resolve(mode, q.c_str(), nullptr, 0, 0, ZodReporter::null()));
        ASSERT_TRUE(a && b) << f << " " << q;
        Recalled ra = recalled(trio->vf(f), a.get());
        Recalled rb = recalled(trio->rf(f), b.get());
        EXPECT_FALSE(rb.byList.empty()) << f << " " << q;
        EXPECT_EQ(ra.byList, rb.byList) << "field " << f << " query " << q;
        EXPECT_EQ(ra.byHits, rb.byHits) << "field " << f << " query " << q;
        EXPECT_EQ(ra.byHits, ra.byList) << "field " << f << " query " << q;
      }
    }
  }
}

TEST_F(DastMultiBaseCompare, CountsMatchTheReference) {
  std::vector<Large> main_only, incr_only, mixed;
  for (Large r = 1; r < trio->num_records(); ++r) {
    if (r < 300) main_only.push_back(r);
    if (r > kMainPersons + 50 && r % 3 == 0) incr_only.push_back(r);
    if (r % 5 == 1) mixed.push_back(r);
  }
  DastInfoList unset;
  DastInfoList l_main((int)main_only.size(), main_only.data(), nullptr);
  DastInfoList l_incr((int)incr_only.size(), incr_only.data(), nullptr);
  DastInfoList l_mixed((int)mixed.size(), mixed.data(), nullptr);
  const DastInfoList* lists[] = {&unset, &l_main, &l_incr, &l_mixed};
  for (const DastInfoList* list : lists)
    for (int f : {FIRST, LAST, CITY, STREET, HOUSE}) {
      DastInfoListCache ca(list), cb(list);
      TeraResult a("", 0, 1000000, 255, nullptr), b("", 0, 1000000, 255, nullptr);
      int ra = trio->view->count_context(f, &a, &ca, DastOptions::NOOP, 0, 0, 0, 0, 0, 0, 0, nullptr,
                                         DastCount::SUM, -1, ZodReporter::null());
      int rb = trio->ref->count_context(f, &b, &cb, DastOptions::NOOP, 0, 0, 0, 0, 0, 0, 0, nullptr,
                                        DastCount::SUM, -1, ZodReporter::null());
      EXPECT_EQ(ra < 0, rb < 0) << f;
      EXPECT_EQ(count_map(&a), count_map(&b)) << "field " << f;
    }
  // Cross counts: ordered lists, with limits and reverse orders.
  const std::vector<int> fields = {CITY, FIRST, STREET};
  struct Setting {
    std::vector<const char*> limits;
    std::vector<int> reverse;
    int no_blank;
  } settings[] = {{{nullptr, nullptr, nullptr}, {0, 0, 0}, 0},
                  {{nullptr, "Anna-Hanna", nullptr}, {1, 0, 1}, 1}};
  for (const DastInfoList* list : lists)
    for (const Setting& s : settings) {
      std::vector<std::unique_ptr<TeraResult>> own;
      std::vector<TeraResult*> ra, rb;
      for (size_t i = 0; i < fields.size(); ++i) {
        own.emplace_back(new TeraResult("", 0, 1000000, 255, nullptr));
        ra.push_back(own.back().get());
        own.emplace_back(new TeraResult("", 0, 1000000, 255, nullptr));
        rb.push_back(own.back().get());
      }
      DastInfoListCache ca(list), cb(list);
      EXPECT_GE(trio->view->cross_count(3, fields.data(), s.limits.data(), ra.data(), &ca,
                                        s.reverse.data(), s.no_blank),
                0);
      EXPECT_GE(trio->ref->cross_count(3, fields.data(), s.limits.data(), rb.data(), &cb,
                                       s.reverse.data(), s.no_blank),
                0);
      for (size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(counted(ra[i]), counted(rb[i])) << "field " << fields[i];
    }
}

TEST_F(DastMultiBaseCompare, DeduplicationKeepsOneRecordPerValue) {
  std::vector<Large> some;
  for (Large r = 1; r < trio->num_records(); r += 2) some.push_back(r);
  DastInfoList list((int)some.size(), some.data(), nullptr);
  // An advanced field: the reference keeps one record per value too (a
  // basic field deduplicates by its value and alias ids instead).
  for (int f : {LAST}) {
    DastInfoListCache ca(&list), cb(&list);
    TeraResult a("", 0, 1000000, 255, nullptr), b("", 0, 1000000, 255, nullptr);
    ASSERT_GE(trio->view->dedup_context(f, &a, &ca), 0);
    ASSERT_GE(trio->ref->dedup_context(f, &b, &cb), 0);
    auto values = [&](const TeraResult& r, const DastBaseFieldRecall* field) {
      std::multiset<std::string> out;
      ZodAttach at;
      for (TeraCandGroup* g = r.get_first_group(); g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand)
          for (TeraCand::Info it(c); it.get() != kNone; it.next())
            out.insert(TeraCand::shown(field->get_string_by_recordid(it.get() + c->shiftVal, nullptr,
                                                                     nullptr, &at, ALIAS_DISPLAY_ALL)));
      return out;
    };
    std::multiset<std::string> va = values(a, trio->vf(f)), vb = values(b, trio->rf(f));
    EXPECT_EQ(va, vb) << f;
    EXPECT_EQ(std::set<std::string>(va.begin(), va.end()).size(), va.size()) << f;
  }
}

TEST_F(DastMultiBaseCompare, RecordSortMatchesTheReference) {
  std::mt19937 rng(11);
  std::vector<Large> recs;
  for (Large r = 1; r < trio->num_records(); ++r)
    if (rng() % 3 == 0) recs.push_back(r);
  // Fields that sort by their values (a basic field sorts by its method's
  // items, which follow no order of the values).
  for (int f : {FIRST, LAST, CITY, STREET, POSTCODE}) {
    for (int mode : {0, 1}) {
      std::vector<Large> a = recs, b = recs;
      int field[] = {f};
      int sort_mode[] = {mode};
      ASSERT_EQ(trio->view->sort_records(1, field, sort_mode, a.data(), (Large)a.size(), nullptr,
                                         ZodReporter::null()),
                0);
      ASSERT_EQ(trio->ref->sort_records(1, field, sort_mode, b.data(), (Large)b.size(), nullptr,
                                        ZodReporter::null()),
                0);
      std::vector<std::string> sa, sb;
      for (Large r : a) sa.push_back(trio->value(r, f));
      for (Large r : b) sb.push_back(trio->value(r, f));
      EXPECT_EQ(sa, sb) << "field " << f << " mode " << mode;
      EXPECT_EQ(std::set<Large>(a.begin(), a.end()), std::set<Large>(recs.begin(), recs.end()));
    }
  }
}

TEST_F(DastMultiBaseCompare, DetectionMatchesTheReference) {
  int compared = 0;
  for (int f : kIndexedFields) {
    std::vector<std::string> vals = distinct_values(*trio, f);
    vals.resize(std::min<size_t>(vals.size(), 4));
    for (const std::string& v : vals) {
      zod_test::ScopedCollect quiet;
      GraphPtr a(trio->view->field_detect(f, v.c_str(), DastOptions::DETECT0, ZodReporter::null()));
      GraphPtr b(trio->ref->field_detect(f, v.c_str(), DastOptions::DETECT0, ZodReporter::null()));
      ASSERT_EQ(a == nullptr, b == nullptr) << f << " " << v;
      if (!b) continue;
      EXPECT_EQ(detected(trio->vf(f), a.get()), detected(trio->rf(f), b.get())) << f << " " << v;
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

TEST_F(DastMultiBaseCompare, RecordRangesSplitBothBases) {
  Large offsets[9] = {0};
  EXPECT_EQ(trio->view->get_record_ranges(1, offsets), 1);
  EXPECT_EQ(offsets[0], 0u);
  EXPECT_EQ(offsets[1], trio->view->get_num_records());
  for (int parts : {2, 3, 8}) {
    ASSERT_EQ(trio->view->get_record_ranges(parts, offsets), parts);
    EXPECT_EQ(offsets[0], 0u);
    EXPECT_EQ(offsets[parts], trio->view->get_num_records());
    for (int p = 0; p < parts; ++p) EXPECT_LE(offsets[p], offsets[p + 1]) << parts;
  }
}

TEST_F(DastMultiBaseCompare, AbstractCopiesJoinTheCopiesOfBothBases) {
  EXPECT_EQ(trio->view->make_abstract_copy(0), nullptr);
  Mask mask = (Mask)1 << CITY;
  DastBaseRecall* a = trio->view->make_abstract_copy(mask);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(trio->view->make_abstract_copy(mask), a);
  DastBaseRecall* ma = trio->mainBase->make_abstract_copy(mask);
  DastBaseRecall* ia = trio->incrBase->make_abstract_copy(mask);
  EXPECT_EQ(a->get_num_records(), ma->get_num_records() + ia->get_num_records() - 1);
  // A context goes up into the copy and back down to a superset of itself.
  std::vector<Large> some = {3, 4, 5, 200, kMainPersons + 2, kMainPersons + 3, kAllPersons - 1};
  DastInfoList list((int)some.size(), some.data(), nullptr);
  ZodAttach at;
  DastInfoList* up = a->abstract_context(&list, &at);
  ASSERT_NE(up, nullptr);
  DastInfoList* down = a->unabstract_context(up, &at);
  ASSERT_NE(down, nullptr);
  std::set<Large> back = singles(down);
  for (Large r : some) EXPECT_TRUE(back.count(r)) << r;
  for (Large r : back) EXPECT_EQ(trio->value(r, CITY), trio->value(*back.lower_bound(r), CITY));
  // Each record of the copy's context holds the city of its records.
  std::set<std::string> cities, back_cities;
  for (Large r : some) cities.insert(trio->value(r, CITY));
  for (Large r : back) back_cities.insert(trio->value(r, CITY));
  EXPECT_EQ(cities, back_cities);
  EXPECT_EQ(trio->view->abstract_context(&list, &at), nullptr);  // the full view has no map
}

TEST_F(DastMultiBaseCompare, ValuesOfRecordsAndContextsMatchTheReference) {
  // The base ids of every record, read back as strings.
  int wrong = 0;
  for (int f : kIndexedFields) {
    for (Large r = 1; r < trio->num_records(); ++r) {
      ZodAttach at;
      Large buf[2];
      auto strings = [&](const DastBaseFieldRecall* field, Large* usable, int num) {
        Large* ids = nullptr;
        Large from = 0, to = 0;
        VInt n = field->get_base_ids(r, &ids, &at, usable, num, &from, &to, 0);
        std::set<std::string> out;
        for (VInt k = 0; k < n; ++k) out.insert(TeraCand::shown(field->get_string_by_baseid(ids[k], &at)));
        EXPECT_TRUE(from <= r && r < to) << f << " " << r << " " << from << " " << to;
        return out;
      };
      // A one-place buffer is too small for a record of two values.
      if (strings(trio->vf(f), buf, 1) != strings(trio->rf(f), nullptr, 0)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  // The values inside contexts (listed candidates carry no records).
  std::vector<Large> mixed;
  for (Large r = 1; r < trio->num_records(); r += 3) mixed.push_back(r);
  DastInfoList unset;
  DastInfoList l_mixed((int)mixed.size(), mixed.data(), nullptr);
  for (const DastInfoList* list : {&unset, &l_mixed})
    for (int f : kPlainFields) {
      auto listing = [&](const DastBaseFieldRecall* field) {
        DastInfoListCache cache(list);
        TeraResult r("", 0, 1000000, 255, nullptr);
        r.set_biggest_group(INT_MAX);
        EXPECT_GE(field->get_cands(&cache, 1000000, &r, 1, 0), 0);
        std::set<std::string> out;
        for (TeraCandGroup* g = r.get_first_group(); g; g = g->nextGroup)
          for (TeraCand* c = g->candList; c; c = c->nextCand) out.insert(TeraCand::shown(c->get_string()));
        return out;
      };
      std::set<std::string> a = listing(trio->vf(f)), b = listing(trio->rf(f));
      EXPECT_EQ(a, b) << "field " << f;
      EXPECT_GT(b.size(), 10u) << "field " << f;
      DastInfoListCache ca(list), cb(list);
      EXPECT_EQ(trio->vf(f)->get_num_entries(&ca), trio->rf(f)->get_num_entries(&cb)) << "field " << f;
    }
}

TEST_F(DastMultiBaseCompare, EmptyValueCandidatesCoverTheSameRecords) {
  for (int f : {FIRST, STREET, CITY}) {
    ZodAttach at;
    auto covered = [&](const DastBaseFieldRecall* field) {
      std::set<Large> out;
      TeraCand* c = field->get_empty_candidate(&at);
      while (c != nullptr) {
        std::set<Large> recs = singles(field->get_info_list(c, &at));
        out.insert(recs.begin(), recs.end());
        TeraCand* next = c->nextCand;
        delete c;
        c = next;
      }
      return out;
    };
    std::set<Large> a = covered(trio->vf(f)), b = covered(trio->rf(f));
    EXPECT_EQ(a, b) << f;
    if (f == FIRST) {
      EXPECT_FALSE(b.empty());
    }
  }
  // The empty value added to a result: one candidate per side.
  TeraResult r("q", 0, 1000, 255, nullptr);
  r.add_literal_matches();
  ASSERT_EQ(trio->vf(LAST)->scan_empty_string(200, &r, "q"), 0);
  ASSERT_NE(r.get_first_group(), nullptr);
  EXPECT_EQ(r.get_first_group()->numCands, 2);
  for (TeraCand* c = r.get_first_group()->candList; c; c = c->nextCand)
    EXPECT_STREQ(c->get_string(), "-BLANK-|q");
}

TEST_F(DastMultiBaseCompare, LexicographicOrderMatchesTheReference) {
  std::mt19937 rng(13);
  int wrong = 0;
  for (int f : {LAST, CITY, STREET}) {
    for (int k = 0; k < 3000; ++k) {
      Large a = 1 + rng() % (trio->num_records() - 1), b = 1 + rng() % (trio->num_records() - 1);
      auto sign = [](long long x) { return x < 0 ? -1 : x > 0 ? 1 : 0; };
      if (sign(trio->vf(f)->compare_lexicographic(a, b)) != sign(trio->rf(f)->compare_lexicographic(a, b))) ++wrong;
      Huge ka = trio->vf(f)->get_lexicographic_sort_key(a, nullptr, nullptr, nullptr, nullptr);
      Huge kb = trio->vf(f)->get_lexicographic_sort_key(b, nullptr, nullptr, nullptr, nullptr);
      if (sign(ka < kb ? -1 : ka > kb ? 1 : 0) != sign(trio->rf(f)->compare_lexicographic(a, b))) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(DastMultiBaseCompare, FlexformResolutionJoinsBothSidesAndDropsShiftedGroups) {
  const int f = LAST;
  std::vector<std::string> vals = distinct_values(*trio, f);
  ASSERT_GE(vals.size(), 4u);
  const DastMultiBaseField* u = trio->view->fieldComp[f];
  const DastBaseField* main_f = trio->mainBase->get_base_field(f);
  const DastBaseField* incr_f = trio->incrBase->get_base_field(f);
  TeraResult* a = new TeraResult("q", 0, 1000, 255, nullptr);
  TeraResult* b = new TeraResult("q", 0, 1000, 255, nullptr);
  int used = 0;
  for (const std::string& v : vals) {
    Large m = main_f->get_base_id(v.c_str(), nullptr, nullptr);
    Large i = incr_f->get_base_id(v.c_str(), nullptr, nullptr);
    if (m == kNone || i == kNone || m == 0 || i == 0) continue;
    a->add(255, new TeraCand(m, a->attach(v.c_str())));
    TeraCand* c = new TeraCand(i, a->attach(v.c_str()));
    c->shiftVal = u->numMainBaseIDs;
    a->add(255, c);
    b->add(255, new TeraCand(trio->rf(f)->get_base_id(v.c_str(), nullptr, nullptr), b->attach(v.c_str())));
    if (++used == 3) break;
  }
  ASSERT_EQ(used, 3);
  static const Large group_ids[] = {0, 1, 5};
  TeraCand* group = new TeraCand(3, group_ids, a->attach("group"));
  group->shiftVal = u->numMainBaseIDs;
  a->add(255, group);
  ASSERT_GE(u->fs_resolve(&a, nullptr, 0, 1, 0), 0);
  ASSERT_GE(trio->rf(f)->fs_resolve(&b, nullptr, 0, 1, 0), 0);
  auto records = [](const DastBaseFieldRecall* field, TeraResult* r) {
    std::map<std::string, std::set<Large>> out;
    ZodAttach at;
    for (TeraCandGroup* g = r->get_first_group(); g; g = g->nextGroup)
      for (TeraCand* c = g->candList; c; c = c->nextCand) {
        std::set<Large> recs = singles(field->get_info_list(c, &at));
        out[TeraCand::shown(c->get_string())].insert(recs.begin(), recs.end());
      }
    return out;
  };
  auto got = records(u, a);
  EXPECT_EQ(got.count("group"), 0u);
  EXPECT_EQ(got, records(trio->rf(f), b));
  delete a;
  delete b;
}

TEST_F(DastMultiBaseCompare, ASideThatCannotScanFailsTheRecallCleanly) {
  struct Case {
    DastBase* side;
    const char* statement;
  } cases[] = {{trio->mainBase, "main_graph = mainBaseField->full_scan(query, mode, empty_qual, rep)"},
               {trio->incrBase, "incr_graph = incrBaseField->full_scan(query, mode, empty_qual, rep)"}};
  for (const Case& c : cases) {
    auto* m = static_cast<RecallTestMethod*>(c.side->get_base_field(LAST)->baseMethod);
    m->failing = {"Nobody"};
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(trio->vf(LAST)->full_scan_resolve(DastOptions::EXACT, "Nobody", nullptr, 0, 0, ZodReporter::null()),
              nullptr);
    EXPECT_TRUE(quiet.collect.has(c.statement)) << quiet.collect.joined();
    m->failing.clear();
  }
  GraphPtr g(trio->vf(LAST)->full_scan_resolve(DastOptions::EXACT, "Nobody", nullptr, 0, 0, ZodReporter::null()));
  EXPECT_NE(g, nullptr);
}

TEST_F(DastMultiBaseCompare, ListingThatStopsOnTheMainSideLeavesTheIncrementalSideAlone) {
  DastInfoList unset;
  DastInfoListCache cache(&unset);
  TeraResult r("", 0, 1000000, 255, nullptr);
  int status = trio->vf(LAST)->get_cands(&cache, 3, &r, 1, 0);
  ASSERT_GE(status, 0);
  EXPECT_TRUE(status & 2);
  int n = 0;
  for (TeraCandGroup* g = r.get_first_group(); g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand, ++n) EXPECT_EQ(c->shiftVal, 0u);
  EXPECT_GT(n, 0);
}

TEST(DastMultiBaseEmpty, AnEmptyIncrementalBaseLeavesTheMainRanges) {
  zod_test::TempDir d1, d2;
  DastBase* main_base = build_base(d1, person_lines(120, 4));
  auto* empty = new DastBase(kPersonMaxFields, kPersonFieldNames, nullptr, "unset", d2.path().c_str(),
                             "utf-8", 0, 0, "v1", 0, 0);
  for (int i = 0; i < kPersonMaxFields; ++i)
    empty->assign(kPersonFieldNames[i], kPersonBaseTypes[i], 30, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0);
  ASSERT_LE(empty->get_num_records(), 1u);
  DastMultiBase* view = DastMultiBase::create(main_base, empty);
  ASSERT_NE(view, nullptr);
  Large a[5], b[5];
  ASSERT_EQ(view->get_record_ranges(4, a), 4);
  ASSERT_EQ(main_base->get_record_ranges(4, b), 4);
  EXPECT_EQ(std::vector<Large>(a, a + 5), std::vector<Large>(b, b + 5));
  EXPECT_FALSE(view->is_instant_active());
  view->destroy();
  main_base->destroy();
  empty->destroy();
}

// ---------------------------------------------------------------- edge cases of the id spaces

TEST_F(DastMultiBaseCompare, BoundaryRecordBelongsToTheIncrementalBase) {
  const Large m = trio->view->numMainRecords;
  ZodAttach at;
  const char* a = nullptr;
  const char* b = nullptr;
  ASSERT_EQ(trio->view->get_single_field(LAST, m, &a, &at), 0);
  ASSERT_EQ(trio->incrBase->get_single_field(LAST, 1, &b, &at), 0);
  EXPECT_STREQ(TeraCand::shown(a), TeraCand::shown(b));
  EXPECT_EQ(trio->view->get_single_field(LAST, trio->view->get_num_records(), &a, &at), -1);
  // Base id 0 is the empty value; B is the incremental field's own base id 0.
  const DastMultiBaseField* u = trio->view->fieldComp[LAST];
  EXPECT_STREQ(u->get_string_by_baseid(0, &at), "");
  const char* inc0 = trio->incrBase->get_base_field(LAST)->get_string_by_baseid(0, &at);
  EXPECT_STREQ(TeraCand::shown(u->get_string_by_baseid(u->numMainBaseIDs, &at)), TeraCand::shown(inc0));
  // An incremental entry id moves by E - 1.
  Large e = trio->incrBase->get_base_field(LAST)->get_entry_id_by_rec_id(1);
  EXPECT_EQ(u->get_entry_id_by_rec_id(m), e + u->numMainEntries - 1);
}

TEST_F(DastMultiBaseCompare, InitialRangesComeFromEitherSide) {
  const DastMultiBaseField* u = trio->view->fieldComp[LAST];
  ZodAttach at;
  Large* from = nullptr;
  Large* to = nullptr;
  int n = u->get_initial_ranges("A", &from, &to, &at);
  Large lo, hi;
  int want = (u->mainBaseField->get_initial_range("A", &lo, &hi) > 0) +
             (u->incrBaseField->get_initial_range("A", &lo, &hi) > 0);
  EXPECT_EQ(n, want);
  if (n == 2) {
    EXPECT_LT(from[0], u->numMainBaseIDs);
    EXPECT_GE(from[1], u->numMainBaseIDs);
  }
}

TEST_F(DastMultiBaseCompare, LimitsOfTheIncrementalSideAreMovedByB) {
  const DastMultiBaseField* u = trio->view->fieldComp[CITY];
  const Large b = u->numMainBaseIDs;
  ZodAttach at;
  // A limit ending at B stays on the main side; one ending at B + 1 is the
  // incremental field's limit ending at 1.
  DastInfoList all;
  DastInfoListCache context(&all);
  LimitStruct at_b;
  at_b.fromBaseID = 1;
  at_b.toBaseID = b;
  TeraCand* c = u->limit_cand(&context, &at_b, &at);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->shiftVal, 0u);
  delete c;
  LimitStruct past_b;
  past_b.fromBaseID = 1;
  past_b.toBaseID = b + u->incrBaseField->get_all_base_ids();
  c = u->limit_cand(&context, &past_b, &at);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->shiftVal, u->numMainEntries - 1);
  delete c;
  // Parsed limits: the second side's ids lie at or above B.
  LimitsContainer limits(&at);
  ASSERT_EQ(u->get_limits(&limits, "A-Z", &at), 0);
  ASSERT_GE(limits.numLimits, 2);
  EXPECT_GE(limits.limitList[limits.numLimits - 1].fromBaseID, b);
}

// ---------------------------------------------------------------- merging rules

namespace {

TeraCandGroup* group_of(TeraResult& r, int q) {
  for (TeraCandGroup* g = r.get_first_group(); g; g = g->nextGroup)
    if (g->candValue == q) return g;
  return nullptr;
}

std::multiset<std::string> strings_at(TeraResult& r, int q) {
  std::multiset<std::string> out;
  if (TeraCandGroup* g = group_of(r, q))
    for (TeraCand* c = g->candList; c; c = c->nextCand) out.insert(TeraCand::shown(c->get_string()));
  return out;
}

}  // namespace

TEST(DastMultiBaseMerge, FrequentMainCandidateShadowsTheSameIncrementalString) {
  TeraResult main_r("q", 0, 1000, 255, nullptr), incr_r("q", 0, 1000, 255, nullptr);
  main_r.add(200, TeraCand::create_frequent_cand("Berlin"));
  main_r.add(200, new TeraCand((Large)4, "Bonn"));
  main_r.add(250, new TeraCand((Large)1, "Aachen"));
  incr_r.add(200, new TeraCand((Large)7, "Berlin"));
  incr_r.add(200, new TeraCand((Large)8, "Bremen"));
  incr_r.add(150, new TeraCand((Large)9, "Celle"));
  EXPECT_EQ(DastMultiBase::merge_results(&main_r, &incr_r, 10), 0);
  EXPECT_EQ(strings_at(main_r, 200), (std::multiset<std::string>{"Berlin", "Bonn", "Bremen"}));
  EXPECT_EQ(strings_at(main_r, 250), (std::multiset<std::string>{"Aachen"}));
  EXPECT_EQ(strings_at(main_r, 150), (std::multiset<std::string>{"Celle"}));
  EXPECT_EQ(incr_r.get_first_group(), nullptr);
  EXPECT_EQ(DastMultiBase::merge_results(nullptr, &incr_r, 0), -1);
  EXPECT_EQ(DastMultiBase::merge_results(&main_r, nullptr, 0), -1);
}

TEST(DastMultiBaseMerge, GroupsWithoutSpecialCandidatesJoinWhole) {
  TeraResult main_r("q", 0, 1000, 255, nullptr), incr_r("q", 0, 1000, 255, nullptr);
  main_r.add(200, new TeraCand((Large)1, "A"));
  incr_r.add(200, new TeraCand((Large)2, "A"));
  incr_r.add(255, new TeraCand((Large)3, "B"));
  ASSERT_EQ(DastMultiBase::merge_results(&main_r, &incr_r, 10), 0);
  EXPECT_EQ(strings_at(main_r, 200), (std::multiset<std::string>{"A", "A"}));
  EXPECT_EQ(strings_at(main_r, 255), (std::multiset<std::string>{"B"}));
  EXPECT_EQ(main_r.get_query(), nullptr);
}

namespace {

class FixedQuery : public TeraQuery {
public:
  int answer;
  explicit FixedQuery(int a) : answer(a) {}
  using TeraQuery::compare;
  int compare(const char*) override { return answer; }
  int compare(Large id) override { return answer + (int)id; }
};

}  // namespace

TEST(DastMultiBaseMerge, JoinedQuerySendsIdsToTheirSide) {
  TeraResult main_r("q", 0, 1000, 255, new FixedQuery(100));
  TeraResult incr_r("q", 0, 1000, 255, new FixedQuery(200));
  ASSERT_EQ(DastMultiBase::merge_results(&main_r, &incr_r, 50), 0);
  TeraQuery* q = main_r.get_query();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->compare((Large)3), 103);
  EXPECT_EQ(q->compare((Large)53), 203);
  EXPECT_EQ(q->compare("x"), 100);
  IncrementalTeraQuery* none = IncrementalTeraQuery::create_incremental_query(nullptr, nullptr, 5);
  EXPECT_EQ(none->compare((Large)1), -1);
  EXPECT_EQ(none->compare((Large)9), -1);
  EXPECT_EQ(none->compare("x"), -1);
  none->unref();
}

namespace {

class FixedAmortized : public TeraAmortizedQuery {
public:
  int base;
  explicit FixedAmortized(int b) : base(b) {}
  int get_quality(const int*, unsigned id, int) const override { return base + (int)id; }
};

}  // namespace

TEST(DastMultiBaseMerge, AmortizedQuerySplitsBaseIdsAtB) {
  TeraMultiAmortizedQuery q(new FixedAmortized(10), new FixedAmortized(100), 40);
  EXPECT_EQ(q.get_quality(nullptr, 39, 1), 49);
  EXPECT_EQ(q.get_quality(nullptr, 40, 1), 100);
  EXPECT_EQ(q.get_quality(nullptr, 45, 1), 105);
}

TEST_F(DastMultiBaseCompare, CountResultsCombineByCollation) {
  auto count_result = [](std::vector<std::pair<const char*, Large>> items) {
    auto* r = new TeraResult("", 0, 1000, 255, nullptr);
    // Counts list their values ascending from the head.
    for (auto it = items.rbegin(); it != items.rend(); ++it) r->add(255, new TeraCand(it->second, it->first));
    return std::unique_ptr<TeraResult>(r);
  };
  for (int reverse : {0, 1}) {
    auto m = count_result({{"A", 3}, {"C", 1}});
    auto i = count_result({{"A", 2}, {"B", 5}});
    TeraResult out("", 0, 1000, 255, nullptr);
    ASSERT_EQ(trio->view->combine_count_results(LAST, &out, m.get(), i.get(), reverse), 0);
    std::vector<std::pair<std::string, Large>> want = {{"A", 5}, {"B", 5}, {"C", 1}};
    if (reverse) std::reverse(want.begin(), want.end());
    EXPECT_EQ(counted(&out), want) << reverse;
  }
  TeraResult out("", 0, 1000, 255, nullptr);
  EXPECT_EQ(trio->view->combine_count_results(LAST, &out, nullptr, nullptr, 0), 0);
  EXPECT_EQ(out.get_first_group(), nullptr);
}

TEST_F(DastMultiBaseCompare, EmptyContextPartsCountNothing) {
  DastInfoList none(0, nullptr, nullptr);
  DastInfoListCache cache(&none);
  TeraResult r("", 0, 1000, 255, nullptr);
  EXPECT_EQ(trio->view->count_context(CITY, &r, &cache, DastOptions::NOOP, 0, 0, 0, 0, 0, 0, 0, nullptr,
                                      DastCount::SUM, -1, ZodReporter::null()),
            0);
  EXPECT_EQ(r.get_first_group(), nullptr);
  const int fields[] = {CITY};
  TeraResult* results[] = {&r};
  DastInfoListCache cache2(&none);
  EXPECT_EQ(trio->view->cross_count(1, fields, nullptr, results, &cache2, nullptr, 0), 0);
  EXPECT_EQ(r.get_first_group(), nullptr);
  EXPECT_EQ(trio->view->count_context(-1, &r, &cache, DastOptions::NOOP, 0, 0, 0, 0, 0, 0, 0, nullptr,
                                      DastCount::SUM, -1, ZodReporter::null()),
            -1);
}

// ---------------------------------------------------------------- refusals

TEST(DastMultiBaseChecks, BasesOfOtherFieldsAreRefused) {
  zod_test::TempDir d1, d2;
  std::vector<std::string> lines = person_lines(50, 3);
  DastBase* a = build_base(d1, lines);
  const char* names[2] = {"FIRST", "LAST"};
  auto* other = new DastBase(2, names, nullptr, "unset", d2.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
  {
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(DastMultiBase::create(a, other), nullptr);
    EXPECT_EQ(DastMultiBase::create(a, nullptr), nullptr);
    EXPECT_EQ(DastMultiBase::create(nullptr, a), nullptr);
    EXPECT_TRUE(quiet.collect.has("main->get_num_fields() == incr->get_num_fields()"));
  }
  // Same count, one field of another type.
  const char* types_names[kPersonMaxFields];
  for (int i = 0; i < kPersonMaxFields; ++i) types_names[i] = kPersonFieldNames[i];
  auto* retyped = new DastBase(kPersonMaxFields, types_names, nullptr, "unset", d2.path().c_str(),
                               "utf-8", 0, 0, "v1", 0, 0);
  for (int i = 0; i < kPersonMaxFields; ++i)
    retyped->assign(kPersonFieldNames[i], i == LAST ? "BASIC|CHANGING|FULL|ORIGINAL" : kPersonBaseTypes[i],
                    30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1,
                    ZodReporter::null(), 0);
  {
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(DastMultiBase::create(a, retyped), nullptr);
    EXPECT_TRUE(quiet.collect.has("same field types of main and incr"));
  }
  // The refused bases keep their single reference.
  EXPECT_EQ(a->get_ref_count(), 1);
  DastMultiBase* v = DastMultiBase::create(a, a);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(a->get_ref_count(), 3);
  v->destroy();
  EXPECT_EQ(a->get_ref_count(), 1);
  a->destroy();
  other->destroy();
  retyped->destroy();
}

// ---------------------------------------------------------------- instant deletions

// An explicit deletion (only the ID field given) sent to the view reaches
// both bases: every record of that ID, main or incremental, lands in the
// view's deletion set in union ids.
TEST(DastMultiBaseInstant, DeletionsReachBothBasesInUnionIds) {
  std::vector<std::string> lines = person_lines(240, 8);
  const size_t num_main = 150;
  zod_test::TempDir d1, d2, maps;
  DastBase* main_base = build_base(d1, std::vector<std::string>(lines.begin(), lines.begin() + num_main));
  DastBase* incr_base = build_base(d2, std::vector<std::string>(lines.begin() + num_main, lines.end()));
  const int id_fields[] = {LAST};
  ASSERT_EQ(main_base->set_index_fields(id_fields, 1, nullptr, 0), 0);
  ASSERT_EQ(incr_base->set_index_fields(id_fields, 1, nullptr, 0), 0);
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(main_base->load_instant_extension(maps.file("main").c_str(), true), 0) << quiet.collect.joined();
  ASSERT_EQ(incr_base->load_instant_extension(maps.file("incr").c_str(), true), 0) << quiet.collect.joined();
  DastMultiBase* view = DastMultiBase::create(main_base, incr_base);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->is_instant_active());
  EXPECT_FALSE(view->is_instant_new());

  // A last name held on both sides.
  std::map<std::string, std::set<Large>> by_last;
  for (size_t r = 1; r <= lines.size(); ++r) by_last[field_of(lines[r - 1], LAST)].insert((Large)r);
  std::string victim;
  for (const auto& [last, recs] : by_last)
    if (!last.empty() && *recs.begin() <= num_main && *recs.rbegin() > num_main) victim = last;
  ASSERT_FALSE(victim.empty());

  std::vector<const char*> diff(kPersonMaxFields, "");
  diff[LAST] = victim.c_str();
  ASSERT_EQ(view->apply_instant_diff_snapshotted(diff.data(), 1, &quiet.collect), 0) << quiet.collect.joined();
  Snapshot* s = view->get_instant_snapshot();
  ASSERT_NE(s, nullptr);
  ASSERT_GE(view->activate_instant_snapshot(true, s, 1), 0);
  ZodAttach at;
  std::set<Large> deleted = singles(view->make_instant_delset(&at));
  EXPECT_EQ(deleted, by_last[victim]);
  EXPECT_EQ(view->get_num_records(), (Large)lines.size() + 1);
  // A second reference of the snapshot pair, then both dropped.
  Snapshot* again = view->incr_instant_snapshot_ref_count(s);
  ASSERT_NE(again, nullptr);
  view->decr_instant_snapshot_ref_count(again);
  view->decr_instant_snapshot_ref_count(s);
  view->destroy();
  main_base->destroy();
  incr_base->destroy();
}

// A served main base takes the deletion as a new record of its own (which
// carries it and is deleted at once): the incremental records move up by
// one in union ids after the activation, and still match.
TEST(DastMultiBaseInstant, MainRecordOfADeletionMovesTheIncrementalIds) {
  std::vector<std::string> lines = person_lines(240, 9);
  const size_t num_main = 150;
  zod_test::TempDir d1, d2, maps;
  DastBase* main_base = build_base(d1, std::vector<std::string>(lines.begin(), lines.begin() + num_main));
  DastBase* incr_base = build_base(d2, std::vector<std::string>(lines.begin() + num_main, lines.end()));
  const int id_fields[] = {LAST};
  ASSERT_EQ(main_base->set_index_fields(id_fields, 1, nullptr, 0), 0);
  ASSERT_EQ(incr_base->set_index_fields(id_fields, 1, nullptr, 0), 0);
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(main_base->load_instant_extension(maps.file("main").c_str(), false), 0) << quiet.collect.joined();
  ASSERT_EQ(incr_base->load_instant_extension(maps.file("incr").c_str(), true), 0) << quiet.collect.joined();
  DastMultiBase* view = DastMultiBase::create(main_base, incr_base);
  ASSERT_NE(view, nullptr);
  std::map<std::string, std::set<Large>> by_last;
  for (size_t r = 1; r <= lines.size(); ++r) by_last[field_of(lines[r - 1], LAST)].insert((Large)r);
  std::string victim;
  for (const auto& [last, recs] : by_last)
    if (!last.empty() && *recs.begin() <= num_main && *recs.rbegin() > num_main) victim = last;
  ASSERT_FALSE(victim.empty());
  std::vector<const char*> diff(kPersonMaxFields, "");
  diff[LAST] = victim.c_str();
  ASSERT_EQ(view->apply_instant_diff_snapshotted(diff.data(), 1, &quiet.collect), 0) << quiet.collect.joined();
  Snapshot* s = view->get_instant_snapshot();
  ASSERT_GE(view->activate_instant_snapshot(true, s, 1), 0);
  const Large m_old = (Large)num_main + 1;
  EXPECT_EQ(view->numMainRecords, m_old + 1);
  EXPECT_EQ(view->get_num_records(), (Large)lines.size() + 2);
  std::set<Large> want = {m_old};
  for (Large r : by_last[victim]) want.insert(r < m_old ? r : r + 1);
  ZodAttach at;
  EXPECT_EQ(singles(view->make_instant_delset(&at)), want);
  // The moved incremental records read as before.
  const char* text = nullptr;
  ASSERT_EQ(view->get_single_field(LAST, m_old + 1, &text, &at), 0);
  EXPECT_EQ(std::string(text ? text : ""), field_of(lines[num_main], LAST));
  view->decr_instant_snapshot_ref_count(s);
  view->destroy();
  main_base->destroy();
  incr_base->destroy();
}
