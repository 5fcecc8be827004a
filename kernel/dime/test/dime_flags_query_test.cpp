// FLAGS query operations on a model put together by hand (bit matrices and id
// maps, no flag-name index): distribution of labels over domains, entry
// lengths, exact find of combinations and of whole items, the domain recall
// on the bit matrix, the holder of signature flags and the re-evaluation
// query by entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "kernel/dime/dime_flags_method.h"
#include "kernel/tera/tera_count.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace {

// One domain: its flag count and, per combination, the local flags and
// the entries that carry it.
struct DomainPlan {
  int numFlags;
  std::vector<std::vector<int>> combos;
  std::vector<std::vector<Large>> entries;
};

// A method whose domains are built here; the members the fixture sets are
// taken back before the method is destroyed.
class HandModel {
public:
  DimeFlagsMethod method;

  HandModel(const std::vector<DomainPlan>& plans, const std::vector<Small>& lengths) {
    lengthArray = lengths;
    domainArray.resize(plans.size());
    int offset = 1;
    for (size_t d = 0; d < plans.size(); ++d) {
      const DomainPlan& plan = plans[d];
      auto* domain = new FlagsDomain();
      domain->flagOffset = offset;
      domain->numFlags = plan.numFlags;
      domain->numEntry = (int)plan.combos.size();
      domain->bitCount = new TeraCount((int)plan.combos.size(), plan.numFlags);
      for (size_t c = 0; c < plan.combos.size(); ++c)
        domain->bitCount->set_flags_horizontal((int)c, (int)plan.combos[c].size(), plan.combos[c].data());
      domain->bitCount->enable_all();
      ZodBulk bulk(100);
      std::vector<ZodBulk::List*> lists;
      for (const auto& entries : plan.entries) {
        ZodBulk::List* list = bulk.get(0);
        for (Large e : entries) bulk.inc(list, e);
        lists.push_back(list);
      }
      domain->infoHandle = new ZodIdMap();
      EXPECT_EQ(domain->infoHandle->build((Large)lists.size(), lists.data(), ZodReporter::null()), 0);
      EXPECT_EQ(domain->infoHandle->build_reverse(), 0);
      domainArray[d] = domain;
      offset += plan.numFlags;
    }
    method.numDomains = (int)plans.size();
    method.flagDomains = domainArray.data();
    method.numFlags = offset - 1;
    method.numLabels = 4;
    method.entryLength = lengthArray.data();
    method.numCombinations = (Large)lengths.size();
  }

  ~HandModel() {
    method.flagDomains = nullptr;
    method.numDomains = 0;
    method.entryLength = nullptr;
    method.numCombinations = 0;
    method.numLabels = 0;
    method.numFlags = -1;
    for (FlagsDomain* domain : domainArray) {
      delete domain->bitCount;
      delete domain->infoHandle;
      domain->bitCount = nullptr;
      domain->infoHandle = nullptr;
      delete domain;
    }
  }

  FlagsDomain* domain(int d) { return domainArray[d]; }

private:
  std::vector<FlagsDomain*> domainArray;
  std::vector<Small> lengthArray;
};

// Domain 0 (ids 1..5): color red 1, green 2, blue 3; size S 4, M 5.
// Domain 1 (ids 6..11): numeric n with bits B00..B03 (ids 6..9); shape
// round 10, square 11.
//   entry 0: red S, n=5, round       entry 3: red S, square
//   entry 1: green M, n=0            entry 4: square
//   entry 2: red blue M, n=5, round  entry 5: blue, n=2
std::unique_ptr<HandModel> sample_model() {
  DomainPlan colors{5, {{0, 3}, {1, 4}, {0, 2, 4}, {2}}, {{0, 3}, {1}, {2}, {5}}};
  // n=5 is stored as 6 (bits 1, 2), n=0 as 1 (bit 0), n=2 as 3 (bits 0, 1).
  DomainPlan shapes{6, {{1, 2, 4}, {0}, {5}, {0, 1}}, {{0, 2}, {1}, {3, 4}, {5}}};
  return std::make_unique<HandModel>(std::vector<DomainPlan>{colors, shapes},
                                     std::vector<Small>{4, 3, 4, 3, 1, 2});
}

// A plain query value of flag `id` (negated: its complement).
FlagsValue* plain(int id, bool negated = false) {
  auto* v = new FlagsValue();
  v->valID = negated ? ~id : id;
  return v;
}

// A numeric value with its text, the number + 1, a comparison and the
// label's "B00" id.
FlagsValue* numeric(const char* text, int number, FlagsValue::FlagRelation cmp, int b00 = 6) {
  auto* v = new FlagsValue();
  v->valStr = const_cast<char*>(text);
  v->valNum = number < 0 ? 0 : number + 1;
  v->valID = b00;
  v->cmpType = cmp;
  return v;
}

FlagsLabel* label(std::vector<FlagsValue*> values, int numeric_idx = -1, int max_bit = 0) {
  auto* l = new FlagsLabel();
  for (FlagsValue* v : values) l->add_value(v);
  l->numericIdx = numeric_idx;
  l->maxBit = max_bit;
  return l;
}

std::unique_ptr<FlagsRecall> query(std::vector<FlagsLabel*> labels, int invalid = 0) {
  auto q = std::make_unique<FlagsRecall>();
  for (FlagsLabel* l : labels) q->add_label(l);
  q->numInvalid = invalid;
  return q;
}

// Distributes the query; the domain queries and the range.
struct Distributed {
  std::unique_ptr<FlagsRecall[]> parts;
  int minDomain = INT_MAX;
  int maxDomain = INT_MIN;
};

Distributed distribute(const DimeFlagsMethod& m, const FlagsRecall* q) {
  Distributed out;
  out.parts.reset(new FlagsRecall[m.numDomains]);
  EXPECT_EQ(m.extract_domains(q, out.parts.get(), &out.minDomain, &out.maxDomain), 0);
  return out;
}

// Entry -> quality of a query object over the sample's six entries.
std::vector<int> rate_all(TeraQuery* q) {
  std::vector<int> out;
  for (Large e = 0; e < 6; ++e) out.push_back(q->compare(e));
  return out;
}

// Combinations -> quality of a domain result, before resolution is not
// visible: the result's entries per quality.
std::map<int, std::vector<Large>> entries_by_quality(TeraResult* r) {
  std::map<int, std::vector<Large>> out;
  for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->has_values() ? c->get(&ids) : 0;
      for (int i = 0; i < n; ++i) out[g->candValue].push_back(ids[i]);
    }
  for (auto& [q, ids] : out) std::sort(ids.begin(), ids.end());
  return out;
}

TEST(FlagsQueryHand, LabelsGoToTheDomainsOfTheirFirstFlag) {
  auto model = sample_model();
  // color=red and shape=square: one label in each domain.
  auto q = query({label({plain(1)}), label({plain(11)})});
  Distributed d = distribute(model->method, q.get());
  EXPECT_EQ(d.minDomain, 0);
  EXPECT_EQ(d.maxDomain, 1);
  EXPECT_EQ(d.parts[0].numLabels, 1);
  EXPECT_EQ(d.parts[1].numLabels, 1);
  EXPECT_EQ(d.parts[1].flagLabels.elemArray[0]->flagValues.elemArray[0]->valID, 11);

  // A negated flag goes by the flag it negates; a numeric label by "B00";
  // a label without values is skipped.
  auto q2 = query({label({plain(6, true)}), label({numeric("3", 3, FlagsValue::NUMERIC_EQUAL)}, 0, 3), label({})});
  Distributed d2 = distribute(model->method, q2.get());
  EXPECT_EQ(d2.minDomain, 1);
  EXPECT_EQ(d2.maxDomain, 1);
  EXPECT_EQ(d2.parts[0].numLabels, 0);
  EXPECT_EQ(d2.parts[1].numLabels, 2);
  // The copy of a numeric label keeps its numeric index and highest bit.
  EXPECT_EQ(d2.parts[1].flagLabels.elemArray[1]->numericIdx, 0);
  EXPECT_EQ(d2.parts[1].flagLabels.elemArray[1]->maxBit, 3);

  // Nothing reaches a domain: the range stays empty.
  auto q3 = query({label({})});
  Distributed d3 = distribute(model->method, q3.get());
  EXPECT_GT(d3.minDomain, d3.maxDomain);
}

TEST(FlagsQueryHand, EntryLengthComesFromTheArrayOrTheFixedLabels) {
  auto model = sample_model();
  EXPECT_EQ(model->method.get_entry_length(0), 4);
  EXPECT_EQ(model->method.get_entry_length(4), 1);
  EXPECT_EQ(model->method.get_entry_length(5), 2);
  // An entry beyond the build has no length.
  EXPECT_EQ(model->method.get_entry_length(99), 0);
  model->method.useFixedPos = 1;
  EXPECT_EQ(model->method.get_entry_length(4), 4);
  EXPECT_EQ(model->method.get_entry_length(99), 4);
  model->method.useFixedPos = 0;
}

TEST(FlagsQueryHand, FindExactTable) {
  auto model = sample_model();
  struct Row {
    const char* what;
    std::vector<int> colorFlags;   // plain flag ids of domain 0
    int numericValue;              // -1: no numeric label
    std::vector<int> shapeFlags;   // plain flag ids of domain 1
    int missing;
    int combo0;
    int combo1;
    int length;
  };
  const Row rows[] = {
      {"red S and n=5 round", {1, 4}, 5, {10}, 0, 0, 0, 3},
      {"green M and n=0", {2, 5}, 0, {}, 0, 1, 1, 2},
      {"blue alone", {3}, -1, {}, 0, 3, -7, 1},
      // red and blue occur only together with M.
      {"red blue without M", {1, 3}, -1, {}, 1, -1, -7, 1},
      {"n=2 alone", {}, 2, {}, 0, -7, 3, 1},
      {"n=4 is stored nowhere", {}, 4, {}, 1, -7, -1, 1},
      // 16 does not fit four bits: no bit is asked for, so only a
      // combination without flags would match.
      {"n=15 overflows the label", {}, 15, {}, 1, -7, -1, 1},
  };
  for (const Row& row : rows) {
    std::vector<FlagsLabel*> labels;
    if (!row.colorFlags.empty()) {
      std::vector<FlagsValue*> values;
      for (int id : row.colorFlags) values.push_back(plain(id));
      labels.push_back(label(values));
    }
    if (row.numericValue >= 0)
      labels.push_back(label({numeric("x", row.numericValue, FlagsValue::NUMERIC_EQUAL)}, 0, 3));
    if (!row.shapeFlags.empty()) {
      std::vector<FlagsValue*> values;
      for (int id : row.shapeFlags) values.push_back(plain(id));
      labels.push_back(label(values));
    }
    auto q = query(labels);
    Distributed d = distribute(model->method, q.get());
    int combos[2] = {-7, -7};
    Small length = 0;
    EXPECT_EQ(model->method.find_exact(d.parts.get(), d.minDomain, d.maxDomain, combos, &length), row.missing)
        << row.what;
    EXPECT_EQ(combos[0], row.combo0) << row.what;
    EXPECT_EQ(combos[1], row.combo1) << row.what;
    EXPECT_EQ(length, row.length) << row.what;
  }
}

TEST(FlagsQueryHand, FindExactOfAThirtyOneBitLabel) {
  auto model = sample_model();
  // A label of highest bit 31 holds numbers up to 2^32 - 1 (64-bit
  // arithmetic); 2147483646 is stored as bits 0..30, more flags than the
  // domain has: the ones beyond it are not asked for, and no combination
  // holds all the rest.
  auto q = query({label({numeric("x", 2147483646, FlagsValue::NUMERIC_EQUAL)}, 0, 31)});
  Distributed d = distribute(model->method, q.get());
  int combos[2] = {-7, -7};
  Small length = 0;
  EXPECT_EQ(model->method.find_exact(d.parts.get(), d.minDomain, d.maxDomain, combos, &length), 1);
  EXPECT_EQ(combos[1], -1);
  EXPECT_EQ(length, 1);
}

TEST(FlagsQueryHand, FindExactSkipsInvalidDomainsAndAccumulatesTheLength) {
  auto model = sample_model();
  auto q = query({label({plain(3)})});
  Distributed d = distribute(model->method, q.get());
  // A domain query whose labels are all invalid is left alone.
  d.parts[0].numInvalid = 1;
  int combos[2] = {-7, -7};
  Small length = 5;
  EXPECT_EQ(model->method.find_exact(d.parts.get(), 0, 1, combos, &length), 0);
  EXPECT_EQ(combos[0], -7);
  EXPECT_EQ(combos[1], -7);
  EXPECT_EQ(length, 5);
  d.parts[0].numInvalid = 0;
  EXPECT_EQ(model->method.find_exact(d.parts.get(), 0, 1, combos, &length), 0);
  EXPECT_EQ(combos[0], 3);
  EXPECT_EQ(length, 6);
}

TEST(FlagsQueryHand, MatchItemIntersectsTheDomainsAndChecksTheLength) {
  auto model = sample_model();
  const DimeFlagsMethod& m = model->method;
  int both[2] = {0, 0};  // red S with n=5 round: entries {0,3} and {0,2}
  EXPECT_EQ(m.match_item(both, 4), 0u);
  EXPECT_EQ(m.match_item(both, 3), ZodIdMap::NONE);
  int colors_only[2] = {0, -1};  // entries 0 (length 4) and 3 (length 3)
  EXPECT_EQ(m.match_item(colors_only, 3), 3u);
  int disjoint[2] = {1, 2};
  EXPECT_EQ(m.match_item(disjoint, 3), ZodIdMap::NONE);
  int none[2] = {-1, -1};
  EXPECT_EQ(m.match_item(none, 0), ZodIdMap::NONE);
}

TEST(FlagsQueryHand, CombinationOfAnEntry) {
  auto model = sample_model();
  EXPECT_EQ(model->domain(0)->get_combination(&model->method, 2), 2);
  EXPECT_EQ(model->domain(1)->get_combination(&model->method, 3), 2);
  // Entry 4 has no colour; entry 77 is unknown.
  EXPECT_EQ(model->domain(0)->get_combination(&model->method, 4), -1);
  EXPECT_EQ(model->domain(1)->get_combination(&model->method, 77), -1);
}

TEST(FlagsQueryHand, HolderSortsAndDeduplicates) {
  FlagHolder holder;
  for (int id : {9, 3, 3, 40, 0, 9, 17}) holder.add(id);
  holder.finish();
  ASSERT_EQ(holder.numFlags, 5);
  EXPECT_EQ(std::vector<int>(holder.flagArr, holder.flagArr + 5), (std::vector<int>{0, 3, 9, 17, 40}));
  // Growing past the first block keeps what was added.
  FlagHolder big;
  for (int i = 100; i > 0; --i) big.add(i);
  big.finish();
  ASSERT_EQ(big.numFlags, 100);
  EXPECT_EQ(big.flagArr[0], 1);
  EXPECT_EQ(big.flagArr[99], 100);
}

// The per-entry rule of the query object, written out plainly.
TEST(FlagsQueryHand, QueryObjectCountsSatisfiedLabels) {
  auto model = sample_model();
  TeraEval::Eval* raw = TeraEval::get_model_func(TeraEval::QUERY_RAW, 0);
  struct Row {
    const char* what;
    std::function<std::unique_ptr<FlagsRecall>()> make;
    std::vector<int> matched;  // per entry 0..5
  };
  const Row rows[] = {
      {"color=red", [] { return query({label({plain(1)})}); }, {1, 0, 1, 1, 0, 0}},
      {"color=red,green", [] { return query({label({plain(1), plain(2)})}); }, {1, 1, 1, 1, 0, 0}},
      // A negated flag: every combination of the domain lacking red; entry 4
      // has no colour combination and gains nothing.
      {"color=~red", [] { return query({label({plain(1, true)})}); }, {0, 1, 0, 0, 0, 1}},
      {"red and square", [] { return query({label({plain(1)}), label({plain(11)})}); }, {1, 0, 1, 2, 1, 0}},
      {"n=5", [] { return query({label({numeric("5", 5, FlagsValue::NUMERIC_EQUAL)}, 0, 3)}); },
       {1, 0, 1, 0, 0, 0}},
      {"n!=5", [] { return query({label({numeric("5", 5, FlagsValue::NUMERIC_NOT_EQUAL)}, 0, 3)}); },
       {0, 1, 0, 1, 1, 1}},
      {"n!=20", [] { return query({label({numeric("20", 20, FlagsValue::NUMERIC_NOT_EQUAL)}, 0, 3)}); },
       {1, 1, 1, 1, 1, 1}},
      {"n>=2", [] { return query({label({numeric("2", 2, FlagsValue::NUMERIC_GREATER_EQUAL)}, 0, 3)}); },
       {1, 0, 1, 0, 0, 1}},
      // n in [1, 3): the smaller end linked to the lower one.
      {"n=1,3",
       [] {
         FlagsValue* high = numeric("3", 3, FlagsValue::NUMERIC_SMALLER);
         high->rangeValue = numeric("1", 1, FlagsValue::NUMERIC_GREATER_EQUAL);
         return query({label({high}, 0, 3)});
       },
       {0, 0, 0, 0, 0, 1}},
      // The negated range ~1,3: below 1 or at least 3; entries 3 and 4 hold
      // no n (a stored 0) and pass the smaller side.
      {"n=~1,3",
       [] {
         FlagsValue* high = numeric("3", 3, FlagsValue::NUMERIC_GREATER_EQUAL);
         high->rangeValue = numeric("1", 1, FlagsValue::NUMERIC_SMALLER);
         high->rangeOperation = FlagsValue::UNION;
         return query({label({high}, 0, 3)});
       },
       {1, 1, 1, 1, 1, 0}},
  };
  for (const Row& row : rows) {
    auto q = row.make();
    Distributed d = distribute(model->method, q.get());
    FlagsQuery fq(&model->method, d.parts.get(), d.minDomain, d.maxDomain, model->method.flagDomains,
                  q->numLabels, raw);
    for (Large e = 0; e < 6; ++e) {
      EXPECT_EQ(fq.matched_labels(e), row.matched[e]) << row.what << " entry " << e;
      EXPECT_EQ(fq.compare(e), std::clamp(raw(q->numLabels, row.matched[e], model->method.get_entry_length(e)), 0, 255))
          << row.what << " entry " << e;
    }
  }
}

TEST(FlagsQueryHand, QueryObjectWithoutNumbersBeyondItsEntries) {
  auto model = sample_model();
  auto q = query({label({plain(1)})});
  Distributed d = distribute(model->method, q.get());
  FlagsQuery fq(&model->method, d.parts.get(), d.minDomain, d.maxDomain, model->method.flagDomains, 1,
                TeraEval::get_model_func(TeraEval::UNION, 0));
  // compare(string) is not supported by the entry query.
  EXPECT_EQ(fq.compare("color=red"), TeraQuery::NOT_SUPPORTED);
  EXPECT_EQ(fq.compare((Large)1000), std::clamp(fq.evalFunc(1, 0, 0), 0, 255));
  // union: 255 * 1 / (1 + 4 - 1)
  EXPECT_EQ(rate_all(&fq)[0], 63);
}

TEST(FlagsQueryHand, DomainRecallScoresCombinationsByLabels) {
  auto model = sample_model();
  // Two labels of domain 0: color=red,blue and size=M.
  auto q = query({label({plain(1), plain(3)}), label({plain(5)})});
  Distributed d = distribute(model->method, q.get());
  TeraResult result("x", 253, 100, 255, nullptr);
  FlagHolder holder;
  EXPECT_EQ(model->domain(0)->recall(&result, &d.parts[0], TeraEval::QUERY_RAW, &holder, ZodReporter::null()), 2);
  auto got = entries_by_quality(&result);
  // Both labels: entry 2 (red blue M); one label: 0, 3 (red S), 1 (green M), 5 (blue).
  EXPECT_EQ(got[255], (std::vector<Large>{2}));
  EXPECT_EQ(got[254], (std::vector<Large>{0, 1, 3, 5}));
  EXPECT_EQ(std::vector<int>(holder.flagArr, holder.flagArr + holder.numFlags), (std::vector<int>{0, 2, 4}));
  EXPECT_TRUE(result.does_use_collection());

  // A minimum of 255 keeps only combinations satisfying both labels.
  TeraResult strict("x", 255, 100, 255, nullptr);
  FlagHolder holder2;
  EXPECT_EQ(model->domain(0)->recall(&strict, &d.parts[0], TeraEval::QUERY_RAW, &holder2, ZodReporter::null()), 2);
  auto got2 = entries_by_quality(&strict);
  EXPECT_EQ(got2.size(), 1u);
  EXPECT_EQ(got2[255], (std::vector<Large>{2}));
}

TEST(FlagsQueryHand, DomainRecallOfNumbersAndNegations) {
  auto model = sample_model();
  struct Row {
    const char* what;
    std::function<std::unique_ptr<FlagsRecall>()> make;
    std::vector<Large> hits;
    std::vector<int> holder;
  };
  const Row rows[] = {
      {"n=5", [] { return query({label({numeric("5", 5, FlagsValue::NUMERIC_EQUAL)}, 0, 3)}); }, {0, 2},
       {0, 1, 2, 3}},
      // A negative value counts as the stored 0: combinations without bits.
      {"n=-4", [] { return query({label({numeric("-4", -4, FlagsValue::NUMERIC_EQUAL)}, 0, 3)}); }, {3, 4},
       {0, 1, 2, 3}},
      {"n<3 and n>=1",
       [] {
         FlagsValue* high = numeric("3", 3, FlagsValue::NUMERIC_SMALLER);
         high->rangeValue = numeric("1", 1, FlagsValue::NUMERIC_GREATER_EQUAL);
         return query({label({high}, 0, 3)});
       },
       {5},
       {0, 1, 2, 3}},
      {"shape=~round", [] { return query({label({plain(10, true)})}); }, {1, 3, 4, 5}, {4}},
      // 20 + 1 needs bit 4: it differs from every stored number.
      {"n!=20", [] { return query({label({numeric("20", 20, FlagsValue::NUMERIC_NOT_EQUAL)}, 0, 3)}); },
       {0, 1, 2, 3, 4, 5},
       {0, 1, 2, 3}},
      {"n=20", [] { return query({label({numeric("20", 20, FlagsValue::NUMERIC_EQUAL)}, 0, 3)}); }, {}, {0, 1, 2, 3}},
  };
  for (const Row& row : rows) {
    auto q = row.make();
    Distributed d = distribute(model->method, q.get());
    TeraResult result("x", 254, 100, 255, nullptr);
    FlagHolder holder;
    EXPECT_EQ(model->domain(1)->recall(&result, &d.parts[1], TeraEval::QUERY_RAW, &holder, ZodReporter::null()), 1)
        << row.what;
    auto got = entries_by_quality(&result);
    EXPECT_EQ(got[255], row.hits) << row.what;
    EXPECT_EQ(std::vector<int>(holder.flagArr, holder.flagArr + holder.numFlags), row.holder) << row.what;
  }
}

TEST(FlagsQueryHand, DomainRecallRefusesANumberThatIsNoNumber) {
  auto model = sample_model();
  auto q = query({label({numeric("five", 5, FlagsValue::NUMERIC_EQUAL)}, 0, 3)});
  Distributed d = distribute(model->method, q.get());
  TeraResult result("x", 254, 100, 255, nullptr);
  FlagHolder holder;
  EXPECT_EQ(model->domain(1)->recall(&result, &d.parts[1], TeraEval::QUERY_RAW, &holder, ZodReporter::null()), -1);
  auto q2 = query({label({numeric("5", 5, FlagsValue::NOT_NUMERIC)}, 0, 3)});
  Distributed d2 = distribute(model->method, q2.get());
  TeraResult result2("x", 254, 100, 255, nullptr);
  EXPECT_EQ(model->domain(1)->recall(&result2, &d2.parts[1], TeraEval::QUERY_RAW, &holder, ZodReporter::null()), -1);
}

}  // namespace
