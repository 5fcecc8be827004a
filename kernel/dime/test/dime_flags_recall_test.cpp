// FLAGS recall through the method's own build: worked cases of the
// approximate recall (qualities, domain minimums, unknown flags, exact mode,
// collection and full candidates, numeric values and ranges, negations),
// the recall over flag names, the re-evaluation query objects, a recall
// whose domains lie 64 apart, and random fields and queries checked against
// a plain per-record scorer, from one and from eight threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/dime_flags_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"

using dime_test::Hits;
using dime_test::Lines;

namespace {

// A built method; the numeric-labels file lives as long as it.
struct Built {
  std::unique_ptr<zod_test::TempDir> dir;
  std::unique_ptr<DimeFlagsMethod> method;
  bool ok = false;
  DimeFlagsMethod* operator->() const { return method.get(); }
};

Built build(const Lines& lines, const std::vector<std::string>& numeric = {}, const std::string& options = "",
            const char* recall_opts = "") {
  Built b;
  b.dir = std::make_unique<zod_test::TempDir>();
  std::string opts = "-optimization NOT_AT_ALL " + options;
  if (!numeric.empty()) {
    const std::string file = b.dir->file("numeric.txt");
    std::ofstream out(file);
    for (const std::string& label : numeric) out << label << "\n";
    opts += " -numeric_labels " + file;
  }
  b.method = std::make_unique<DimeFlagsMethod>();
  EXPECT_EQ(b.method->configure_build_options(opts.c_str(), nullptr), 0);
  EXPECT_EQ(b.method->configure_recall_options(recall_opts), 0);
  dime_test::VectorReader reader(lines);
  b.ok = b.method->make(&reader, 0, ZodReporter::null(), nullptr) == 0;
  EXPECT_TRUE(b.ok) << "the build failed";
  return b;
}

// Entry -> quality of a recall result.
Hits hits_of(const TeraResult* r) {
  Hits out;
  for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) dime_test::add_cand_ids(c, g->candValue, &out);
  return out;
}

Hits recall(DimeFlagsMethod* m, const std::string& query, DastOptions::Call mode = DastOptions::APPROX) {
  std::unique_ptr<TeraResult> r(m->scan(query.c_str(), mode, ZodReporter::null()));
  EXPECT_NE(r, nullptr) << query;
  return r ? hits_of(r.get()) : Hits();
}

// Candidate texts with their number of entries, per quality.
std::multiset<std::string> texts_of(const TeraResult* r) {
  std::multiset<std::string> out;
  for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->has_values() ? c->get(&ids) : 0;
      out.insert(std::to_string(g->candValue) + " " + TeraCand::shown(c->get_string()) + " #" + std::to_string(n));
    }
  return out;
}

struct QueryRef {
  explicit QueryRef(TeraQuery* query) : q(query) {}
  ~QueryRef() {
    if (q != nullptr) q->unref();
  }
  TeraQuery* q;
};

int union_quality(int query_len, int matched, int entry_len) {
  return std::clamp(TeraEval::get_model_func(TeraEval::UNION, 0)(query_len, matched, entry_len), 0, 255);
}

// ------------------------------------------------------------ worked cases

TEST(FlagsRecall, TwoLabelsInTwoDomainsScoreByUnion) {
  Built m = build({{"dA:color=red&dA:size=XL&dB:shape=round", 0}, {"dA:color=red&dB:shape=square", 1}}, {}, "",
                  "-min_value 100");
  ASSERT_TRUE(m.ok);
  Hits h = recall(m.method.get(), "color=red&shape=round");
  // One label satisfied in each domain of an entry of 3 groups: 2*255/3.
  EXPECT_EQ(h[0], 170);
  EXPECT_EQ(union_quality(2, 2, 3), 170);
  // Entry 1 satisfies only the colour: 255 / (2 + 2 - 1) = 85, below 190.
  EXPECT_EQ(h.count(1), 0u);
}

TEST(FlagsRecall, DomainMinimumKeepsHalfOfTenLabels) {
  Lines lines;
  // Entry k carries the labels L0 .. L(k-1) of one domain.
  for (int k = 1; k <= 10; ++k) {
    std::string s;
    for (int i = 0; i < k; ++i) s += (i ? "&" : "") + std::string("dA:L") + std::to_string(i) + "=x";
    lines.push_back({s, (Large)k});
  }
  Built m = build(lines, {}, "", "-min_value 0");
  ASSERT_TRUE(m.ok);
  std::string q;
  for (int i = 0; i < 10; ++i) q += (i ? "&" : "") + std::string("L") + std::to_string(i) + "=x";
  Hits h = recall(m.method.get(), q);
  // The domain keeps combinations of at least 5 of 10 labels (quality 250).
  for (int k = 1; k <= 10; ++k) {
    if (k < 5)
      EXPECT_EQ(h.count(k), 0u) << k;
    else
      EXPECT_EQ(h[k], union_quality(10, k, k)) << k;
  }
  // One label: the domain asks for 254, so only the entries holding it.
  Hits one = recall(m.method.get(), "L9=x");
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one[10], union_quality(1, 1, 10));
}

TEST(FlagsRecall, UnknownValueLengthensTheQuery) {
  Built m = build({{"dA:color=red", 4}, {"dA:color=blue&dA:size=S", 5}}, {}, "", "-min_value 0");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(recall(m.method.get(), "color=red")[4], 255);
  // size=qqq names no flag: its label is dropped, the query counts it.
  Hits h = recall(m.method.get(), "color=red&size=qqq");
  EXPECT_EQ(h[4], union_quality(2, 1, 1));
  EXPECT_EQ(h.count(5), 0u);
  // The re-evaluation counts decomposed labels only.
  QueryRef q(m->eval(DastOptions::APPROX, "color=red&size=qqq", ZodReporter::null()));
  ASSERT_NE(q.q, nullptr);
  EXPECT_EQ(q.q->compare((Large)4), 255);
}

TEST(FlagsRecall, ExactModeWantsEveryLabelAndNoMoreGroups) {
  Built m = build({{"dA:color=red", 0}, {"dA:color=red&dA:size=XL", 1}, {"dA:color=blue", 2}});
  ASSERT_TRUE(m.ok);
  Hits h = recall(m.method.get(), "color=red", DastOptions::EXACT);
  EXPECT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0], 255);
  Hits both = recall(m.method.get(), "color=red&size=XL", DastOptions::EXACT);
  EXPECT_EQ(both.size(), 1u);
  EXPECT_EQ(both[1], 255);
}

TEST(FlagsRecall, CollectionCandidatesShowQueryFlagsPadded) {
  Lines lines = {{"dA:color=red&dA:size=XL", 0}, {"dA:color=red&dA:size=S", 1}, {"dA:color=red", 2}};
  Built m = build(lines, {}, "", "-min_value 0");
  ASSERT_TRUE(m.ok);
  std::unique_ptr<TeraResult> r(m->scan("color=red", DastOptions::APPROX, ZodReporter::null()));
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->is_artificial_cands());
  EXPECT_TRUE(r->does_use_collection());
  // Entries 0 and 1 agree on the query flag, their length and quality.
  const int two = union_quality(1, 1, 2);
  EXPECT_EQ(texts_of(r.get()), (std::multiset<std::string>{std::to_string(two) + " color=red& #2", "255 color=red #1"}));
  for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) EXPECT_TRUE(c->is_collection());

  Built full = build(lines, {}, "", "-full_cands -min_value 0");
  ASSERT_TRUE(full.ok);
  std::unique_ptr<TeraResult> rf(full->scan("color=red", DastOptions::APPROX, ZodReporter::null()));
  ASSERT_NE(rf, nullptr);
  EXPECT_FALSE(rf->is_artificial_cands());
  EXPECT_EQ(texts_of(rf.get()),
            (std::multiset<std::string>{std::to_string(two) + " color=red&size=XL #1",
                                        std::to_string(two) + " color=red&size=S #1", "255 color=red #1"}));
}

TEST(FlagsRecall, DetectModesRecallFlagNames) {
  Built m = build({{"dA:color=red&dA:size=XL", 0}, {"dA:color=green", 1}});
  ASSERT_TRUE(m.ok);
  std::unique_ptr<TeraResult> r(m->scan("color=red", DastOptions::DETECT0, ZodReporter::null()));
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->is_artificial_cands());
  ASSERT_GT(r->num_cands(), 0);
  bool found = false;
  for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      EXPECT_TRUE(c->is_artificial());
      EXPECT_FALSE(c->has_values());
      if (std::string(TeraCand::shown(c->get_string())) == "color=red") found = true;
    }
  EXPECT_TRUE(found);
  ASSERT_NE(r->get_query(), nullptr);
  EXPECT_EQ(r->get_query()->compare("color=red"), 255);
}

TEST(FlagsRecall, NumericValuesRangesAndNegativeValues) {
  Lines lines;
  for (int v = 0; v <= 9; ++v)
    lines.push_back({"dB:n=" + std::to_string(v) + "&dB:shape=round", (Large)v});
  lines.push_back({"dB:shape=square", 10});  // no number in the domain
  Built m = build(lines, {"n"}, "", "-min_value 0");
  ASSERT_TRUE(m.ok);
  auto with_quality = [&](const std::string& q) {
    std::set<Large> out;
    for (const auto& [e, quality] : recall(m.method.get(), q))
      if (quality == 255) out.insert(e);
    return out;
  };
  struct Row {
    const char* query;
    std::set<Large> entries;  // those scored 255 (one label, its entry of one... two groups)
  };
  // Entries 0..9 hold two groups, so a one-label query scores 127 for them;
  // the table asks for n together with shape to reach 255.
  const Row rows[] = {
      {"n=5&shape=round", {5}},
      {"n=~5&shape=round", {0, 1, 2, 3, 4, 6, 7, 8, 9}},
      {"n=2,6&shape=round", {2, 3, 4, 5}},
      {"n=~2,6&shape=round", {0, 1, 6, 7, 8, 9}},
      {"n=7,unlimited&shape=round", {7, 8, 9}},
  };
  for (const Row& row : rows) EXPECT_EQ(with_quality(row.query), row.entries) << row.query;
  // A negative value means the stored 0: combinations without bits of n.
  Hits neg = recall(m.method.get(), "n=-3");
  EXPECT_EQ(neg.size(), 1u);
  EXPECT_EQ(neg.count(10), 1u);
}

TEST(FlagsRecall, NegatedFlagSelectsCombinationsWithoutIt) {
  Built m = build({{"dA:color=red", 0}, {"dA:color=blue", 1}, {"dA:color=green", 2}, {"dB:shape=round", 3}});
  ASSERT_TRUE(m.ok);
  Hits h = recall(m.method.get(), "color=~red");
  EXPECT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1], 255);
  EXPECT_EQ(h[2], 255);
}

TEST(FlagsRecall, FixedPositionsGiveEveryEntryAllLabels) {
  Built m = build({{"red&XL", 0}, {"blue&S", 1}}, {}, "-labels color&size", "-min_value 0");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m->get_entry_length(0), 2);
  EXPECT_EQ(m->get_entry_length(1), 2);
  EXPECT_EQ(m->get_entry_length(12345), 2);
  Hits h = recall(m.method.get(), "color=red");
  EXPECT_EQ(h[0], union_quality(1, 1, 2));
}

TEST(FlagsRecall, QueryObjectsByModeAndByBestFlag) {
  Built m = build({{"dA:color=red&dA:size=XL", 0}, {"dA:color=green", 1}});
  ASSERT_TRUE(m.ok);
  // A text that is no flag string still gives the name query.
  QueryRef detect(m->eval(DastOptions::DETECT3, "&&==,,", ZodReporter::null()));
  ASSERT_NE(detect.q, nullptr);
  EXPECT_NE(dynamic_cast<SingleFlagsQuery*>(detect.q), nullptr);
  EXPECT_EQ(detect.q->compare((Large)0), TeraQuery::NOT_SUPPORTED);
  // The best flag of the stored string counts, not an average.
  QueryRef close(m->eval(DastOptions::DETECT3, "color=red", ZodReporter::null()));
  ASSERT_NE(close.q, nullptr);
  EXPECT_EQ(close.q->compare("color=red&size=XL"), 255);
  EXPECT_EQ(close.q->compare("size=XL&color=red"), 255);
  EXPECT_LT(close.q->compare("size=XL"), 255);
  // Other modes: the entry query; a text without labels gives none.
  QueryRef approx(m->eval(DastOptions::APPROX, "color=green", ZodReporter::null()));
  ASSERT_NE(approx.q, nullptr);
  EXPECT_NE(dynamic_cast<FlagsQuery*>(approx.q), nullptr);
  EXPECT_EQ(approx.q->compare((Large)1), 255);
  EXPECT_EQ(approx.q->compare("color=green"), TeraQuery::NOT_SUPPORTED);
  EXPECT_EQ(m->eval(DastOptions::APPROX, "size=qqq", ZodReporter::null()), nullptr);
}

TEST(FlagsRecall, LabelsOfTwoDomainsAreDistributed) {
  Built m = build({{"dA:color=red&dB:size=XL", 0}});
  ASSERT_TRUE(m.ok);
  ASSERT_EQ(m->numDomains, 2);
  FlagsDecomposeRecall decomposer(m.method.get(), true, false);
  ASSERT_GE(decomposer.decompose_string("color=red&size=XL", ZodReporter::null()), 1);
  std::unique_ptr<FlagsRecall[]> parts(new FlagsRecall[2]);
  int lo = INT_MAX;
  int hi = INT_MIN;
  EXPECT_EQ(m->extract_domains(decomposer.get_flags_list(), parts.get(), &lo, &hi), 0);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(parts[0].numLabels, 1);
  EXPECT_EQ(parts[1].numLabels, 1);
  int combos[2] = {-1, -1};
  Small length = 0;
  EXPECT_EQ(m->find_exact(parts.get(), lo, hi, combos, &length), 0);
  EXPECT_EQ(combos[0], 0);
  EXPECT_EQ(combos[1], 0);
  EXPECT_EQ(length, 2);
}

TEST(FlagsRecall, DomainsSixtyFourApartEachCountOnce) {
  // 130 domains, one label each; entries hit in domains 0, 64 and 128 must
  // collect all three weights.
  Lines lines;
  auto dom = [](int d) {
    char name[16];
    snprintf(name, sizeof name, "d%03d", d);
    return std::string(name);
  };
  for (int e = 0; e < 13; ++e) {
    std::string s;
    for (int d = 0; d < 130; ++d)
      if (d % 64 == 0 || d % 13 == e % 13) s += (s.empty() ? "" : "&") + dom(d) + ":L" + std::to_string(d) + "=a";
    lines.push_back({s, (Large)e});
  }
  Built m = build(lines, {}, "", "-min_value 0");
  ASSERT_TRUE(m.ok);
  ASSERT_EQ(m->numDomains, 130);
  Hits h = recall(m.method.get(), "L0=a&L64=a&L128=a");
  ASSERT_EQ(h.size(), 13u);
  for (Large e = 0; e < 13; ++e) EXPECT_EQ(h[e], union_quality(3, 3, m->get_entry_length(e))) << e;
}

// ------------------------------------------------------------ random fields

// A generated field: labels color, size (domain dA), shape and numeric n
// (domain dB), tag with several values per record (domain dC).
struct Record {
  std::map<std::string, std::set<std::string>> plain;  // label -> values
  int number = -1;                                      // n, or none
};

const std::vector<std::string> kColors = {"red", "green", "blue", "black"};
const std::vector<std::string> kSizes = {"s", "m", "xl"};
const std::vector<std::string> kShapes = {"round", "square"};
const std::vector<std::string> kTags = {"alpha", "beta", "gamma", "delta", "omega"};

std::string domain_of(const std::string& label) {
  if (label == "color" || label == "size") return "dA";
  if (label == "shape" || label == "n") return "dB";
  return "dC";
}

std::string text_of(const Record& r) {
  std::string s;
  for (const auto& [label, values] : r.plain) {
    std::string joined;
    for (const std::string& v : values) joined += (joined.empty() ? "" : ",") + v;
    s += (s.empty() ? "" : "&") + domain_of(label) + ":" + label + "=" + joined;
  }
  if (r.number >= 0) s += (s.empty() ? "" : "&") + std::string("dB:n=") + std::to_string(r.number);
  return s;
}

std::vector<Record> random_records(int n, std::mt19937* rng) {
  std::vector<Record> out;
  auto pick = [&](const std::vector<std::string>& from) { return from[(*rng)() % from.size()]; };
  for (int i = 0; i < n; ++i) {
    Record r;
    if ((*rng)() % 4 != 0) r.plain["color"].insert(pick(kColors));
    if ((*rng)() % 3 != 0) r.plain["size"].insert(pick(kSizes));
    if ((*rng)() % 2 != 0) r.plain["shape"].insert(pick(kShapes));
    const int tags = (int)((*rng)() % 3);
    for (int t = 0; t < tags; ++t) r.plain["tag"].insert(pick(kTags));
    if ((*rng)() % 3 != 0) r.number = (int)((*rng)() % 21);
    if (r.plain.empty() && r.number < 0) r.plain["color"].insert("red");
    out.push_back(r);
  }
  // The highest bit of n is 4 (20 + 1 = 10101b).
  out[0].number = 20;
  return out;
}

// One query label: plain values (with negation) or a numeric comparison.
struct QLabel {
  std::string label;
  std::vector<std::pair<std::string, bool>> values;  // value, negated; unknown ones included
  int low = -1;                                      // numeric: first number
  int high = -1;                                     // numeric: second number (range), -2 unlimited
  bool negated = false;
};

bool is_known(const std::string& label, const std::string& value) {
  const auto& pool = label == "color" ? kColors : label == "size" ? kSizes : label == "shape" ? kShapes : kTags;
  return std::find(pool.begin(), pool.end(), value) != pool.end();
}

std::string text_of(const std::vector<QLabel>& q) {
  std::string s;
  for (const QLabel& l : q) {
    std::string part = l.label + "=";
    if (l.label == "n") {
      part += (l.negated ? "~" : "") + std::to_string(l.low);
      if (l.high == -2) part += ",unlimited";
      if (l.high >= 0) part += "," + std::to_string(l.high);
    } else {
      for (size_t i = 0; i < l.values.size(); ++i)
        part += (i ? "," : "") + std::string(l.values[i].second ? "~" : "") + l.values[i].first;
    }
    s += (s.empty() ? "" : "&") + part;
  }
  return s;
}

std::vector<QLabel> random_query(std::mt19937* rng) {
  std::vector<QLabel> q;
  const std::vector<std::string> labels = {"color", "size", "shape", "tag", "n"};
  for (const std::string& label : labels) {
    if ((*rng)() % 2 == 0) continue;
    QLabel l;
    l.label = label;
    if (label == "n") {
      l.low = (int)((*rng)() % 40);  // beyond the highest bit (4) as well
      const int kind = (int)((*rng)() % 4);
      if (kind == 1) l.high = l.low + 1 + (int)((*rng)() % 8);
      if (kind == 2) l.high = -2;
      l.negated = (*rng)() % 3 == 0;
    } else {
      const auto& pool = label == "color" ? kColors : label == "size" ? kSizes : label == "shape" ? kShapes : kTags;
      const int n = 1 + (int)((*rng)() % 2);
      for (int i = 0; i < n; ++i) {
        const bool unknown = (*rng)() % 6 == 0;
        l.values.push_back({unknown ? "qqq" : pool[(*rng)() % pool.size()], (*rng)() % 5 == 0});
      }
    }
    q.push_back(l);
  }
  if (q.empty()) q.push_back(QLabel{"color", {{"red", false}}});
  return q;
}

// The query as the decomposer sees it: its labels and unknown values.
struct Parsed {
  std::vector<QLabel> labels;  // labels that kept a known value
  int invalid = 0;
};

Parsed parse(const std::vector<QLabel>& q) {
  Parsed p;
  for (const QLabel& l : q) {
    if (l.label == "n") {
      p.labels.push_back(l);
      continue;
    }
    QLabel kept = l;
    kept.values.clear();
    for (const auto& v : l.values) {
      if (is_known(l.label, v.first))
        kept.values.push_back(v);
      else
        p.invalid++;
    }
    if (!kept.values.empty()) p.labels.push_back(kept);
  }
  return p;
}

bool satisfies(const Record& r, const QLabel& l) {
  if (l.label == "n") {
    const int x = r.number < 0 ? 0 : r.number + 1;  // the stored bits
    const int lo = l.low + 1;
    if (l.high == -1) return l.negated ? x != lo : x == lo;
    if (l.high == -2) return l.negated ? x < lo : x >= lo;
    const int hi = l.high + 1;
    return l.negated ? (x < lo || x >= hi) : (x >= lo && x < hi);
  }
  auto it = r.plain.find(l.label);
  for (const auto& [value, negated] : l.values) {
    const bool has = it != r.plain.end() && it->second.count(value) > 0;
    if (has != negated) return true;
  }
  return false;
}

// Whether the record has a combination in the domain.
bool in_domain(const Record& r, const std::string& domain) {
  for (const auto& [label, values] : r.plain)
    if (domain_of(label) == domain) return true;
  return domain == "dB" && r.number >= 0;
}

int entry_length(const Record& r) { return (int)r.plain.size() + (r.number >= 0 ? 1 : 0); }

// The plain scorer: per domain the satisfied labels (counted in the recall
// only when the domain's minimum of max(254 - n/2, 250) lets them through),
// scored by the model on (labels + invalid, sum, entry length).
Hits reference(const std::vector<Record>& records, const std::vector<QLabel>& q, TeraEval::Model model,
               int min_value) {
  Parsed p = parse(q);
  std::map<std::string, std::vector<const QLabel*>> by_domain;
  for (const QLabel& l : p.labels) by_domain[domain_of(l.label)].push_back(&l);
  TeraEval::Eval* score = TeraEval::get_model_func(model, 0);
  Hits out;
  if (p.labels.empty()) return out;
  for (size_t e = 0; e < records.size(); ++e) {
    int sum = 0;
    for (const auto& [domain, labels] : by_domain) {
      if (!in_domain(records[e], domain)) continue;
      const int n = (int)labels.size();
      int m = 0;
      for (const QLabel* l : labels) m += satisfies(records[e], *l) ? 1 : 0;
      if (m >= 1 && m - n + 255 >= std::max(254 - n / 2, 250)) sum += m;
    }
    if (sum == 0) continue;
    const int quality = std::clamp(score((int)p.labels.size() + p.invalid, sum, entry_length(records[e])), 0, 255);
    if (quality >= min_value) out[(Large)e] = quality;
  }
  return out;
}

// The re-evaluation's count: every satisfied label of a domain the entry is in.
int reeval_reference(const Record& r, const std::vector<QLabel>& q) {
  Parsed p = parse(q);
  int m = 0;
  for (const QLabel& l : p.labels)
    if (in_domain(r, domain_of(l.label)) && satisfies(r, l)) ++m;
  return m;
}

std::string show(const Hits& h) { return dime_test::show(h); }

TEST(FlagsRecallCompare, RandomFieldsAgainstPlainScorer) {
  std::mt19937 rng(4711);
  const std::vector<Record> records = random_records(300, &rng);
  Lines lines;
  for (size_t e = 0; e < records.size(); ++e) lines.push_back({text_of(records[e]), (Large)e});
  Built m = build(lines, {"n"});
  ASSERT_TRUE(m.ok);
  size_t total_hits = 0;
  for (int i = 0; i < 200; ++i) {
    const std::vector<QLabel> q = random_query(&rng);
    const std::string text = text_of(q);
    struct ModeRow {
      DastOptions::Call mode;
      TeraEval::Model model;
      int minValue;
    };
    for (const ModeRow& row : {ModeRow{DastOptions::APPROX, TeraEval::UNION, 190},
                               ModeRow{DastOptions::EXACT, TeraEval::MAXIMUM, 255},
                               ModeRow{DastOptions::COMPLETE, TeraEval::SHORT, 190}}) {
      Hits want = reference(records, q, row.model, row.minValue);
      Hits got = recall(m.method.get(), text, row.mode);
      EXPECT_EQ(show(got), show(want)) << text << " mode " << row.mode;
      total_hits += got.size();
    }
    QueryRef eval(m->eval(DastOptions::APPROX, text.c_str(), ZodReporter::null()));
    const Parsed p = parse(q);
    if (p.labels.empty()) {
      EXPECT_EQ(eval.q, nullptr) << text;
      continue;
    }
    ASSERT_NE(eval.q, nullptr) << text;
    TeraEval::Eval* score = TeraEval::get_model_func(TeraEval::UNION, 0);
    for (size_t e = 0; e < records.size(); e += 7) {
      const int want = std::clamp(
          score((int)p.labels.size(), reeval_reference(records[e], q), entry_length(records[e])), 0, 255);
      EXPECT_EQ(eval.q->compare((Large)e), want) << text << " entry " << e;
    }
  }
  // The queries reach a fair share of the records.
  EXPECT_GT(total_hits, 2000u);
}

TEST(FlagsRecallCompare, InstantRecordsAgainstPlainScorer) {
  std::mt19937 rng(31337);
  std::vector<Record> records = random_records(160, &rng);
  const Large first_instant = 100;
  Lines lines;
  std::set<std::pair<std::string, std::string>> known;
  for (Large e = 0; e < first_instant; ++e) {
    lines.push_back({text_of(records[e]), e});
    for (const auto& [label, values] : records[e].plain)
      for (const std::string& v : values) known.insert({label, v});
  }
  Built m = build(lines, {"n"});
  ASSERT_TRUE(m.ok);
  dime_instant_test::InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.method.get(), mem.get(), first_instant, DimeFlagsMethod::BASIC_FEATURES));
  // Records whose flags the build knows are added; the others are left out.
  std::vector<Record> stored(records.begin(), records.begin() + first_instant);
  for (Large e = first_instant; e < records.size(); ++e) {
    bool all_known = true;
    for (const auto& [label, values] : records[e].plain)
      for (const std::string& v : values) all_known = all_known && known.count({label, v}) > 0;
    if (!all_known) {
      stored.push_back(Record{});  // in no domain: never hit
      continue;
    }
    ASSERT_EQ(m->add_instant_item(e, text_of(records[e]).c_str(), ZodReporter::null()), e);
    stored.push_back(records[e]);
  }
  ASSERT_EQ(m->first_instant_entry(), first_instant);
  size_t instant_hits = 0;
  for (int i = 0; i < 150; ++i) {
    const std::vector<QLabel> q = random_query(&rng);
    const std::string text = text_of(q);
    Hits want = reference(stored, q, TeraEval::UNION, 190);
    Hits got = recall(m.method.get(), text, DastOptions::APPROX);
    EXPECT_EQ(show(got), show(want)) << text;
    for (const auto& [e, quality] : got) instant_hits += e >= first_instant ? 1 : 0;
    const Parsed p = parse(q);
    QueryRef eval(m->eval(DastOptions::APPROX, text.c_str(), ZodReporter::null()));
    if (eval.q == nullptr) continue;
    TeraEval::Eval* score = TeraEval::get_model_func(TeraEval::UNION, 0);
    for (Large e = first_instant; e < stored.size(); ++e) {
      const int want_q =
          std::clamp(score((int)p.labels.size(), reeval_reference(stored[e], q), entry_length(stored[e])), 0, 255);
      EXPECT_EQ(eval.q->compare(e), want_q) << text << " entry " << e;
    }
  }
  EXPECT_GT(instant_hits, 100u);
}

TEST(FlagsRecallCompare, CombinationBeyondTheVisibleOnesIsIgnored) {
  Built m = build({{"dA:color=red", 0}, {"dA:color=blue", 1}});
  ASSERT_TRUE(m.ok);
  dime_instant_test::InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.method.get(), mem.get(), 10, DimeFlagsMethod::BASIC_FEATURES));
  ASSERT_EQ(m->add_instant_item(10, "color=red", ZodReporter::null()), 10u);
  FlagsDomain* domain = m->flagDomains[0];
  // A combination number no reader knows, as a damaged map could hold it.
  const Large bogus = domain->instExt->get_num_combis() + 1000;
  ASSERT_EQ(domain->instExt->add_hit(bogus, 11), 0);
  ASSERT_EQ(m->instExt->append_item(11, 1), 0);
  // The new record reuses the built combination of entry 0.
  EXPECT_GE(domain->get_combination(m.method.get(), 0), 0);
  EXPECT_EQ(domain->get_combination(m.method.get(), 10), domain->get_combination(m.method.get(), 0));
  EXPECT_EQ(domain->get_combination(m.method.get(), 11), -1);
  QueryRef q(m->eval(DastOptions::APPROX, "color=red", ZodReporter::null()));
  ASSERT_NE(q.q, nullptr);
  EXPECT_EQ(q.q->compare((Large)10), 255);
  EXPECT_EQ(q.q->compare((Large)11), std::clamp(TeraEval::get_model_func(TeraEval::UNION, 0)(1, 0, 1), 0, 255));
  Hits h = recall(m.method.get(), "color=red");
  EXPECT_EQ(show(h), "0:255 10:255 ");
  std::unique_ptr<TeraResult> r(m->scan("color=red", DastOptions::APPROX, ZodReporter::null()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(texts_of(r.get()), (std::multiset<std::string>{"255 color=red #2"}));
}

TEST(FlagsRecallCompare, OneAndEightThreadsAgree) {
  std::mt19937 rng(99);
  const std::vector<Record> records = random_records(200, &rng);
  Lines lines;
  for (size_t e = 0; e < records.size(); ++e) lines.push_back({text_of(records[e]), (Large)e});
  Built m = build(lines, {"n"});
  ASSERT_TRUE(m.ok);
  std::vector<std::string> queries;
  for (int i = 0; i < 64; ++i) queries.push_back(text_of(random_query(&rng)));
  auto run = [&](size_t from, size_t step, std::vector<std::string>* out) {
    for (size_t i = from; i < queries.size(); i += step) {
      std::unique_ptr<TeraResult> r(m->scan(queries[i].c_str(), DastOptions::APPROX, ZodReporter::null()));
      std::string s = r ? show(hits_of(r.get())) : "null";
      for (const std::string& t : r ? texts_of(r.get()) : std::multiset<std::string>()) s += "|" + t;
      (*out)[i] = s;
    }
  };
  std::vector<std::string> single(queries.size());
  run(0, 1, &single);
  std::vector<std::string> multi(queries.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t) threads.emplace_back(run, t, 8, &multi);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(single, multi);
}

}  // namespace
