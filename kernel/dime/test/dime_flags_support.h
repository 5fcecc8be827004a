// Shared by the FLAGS tests: random flag fields with plain, numeric and bare
// (label-less) flags, domains from a domain file and from "domain:" prefixes,
// aliases; the files the build reads; random queries with negations, numeric
// ranges and unknown flags; and plain per-record scorers of recall,
// re-evaluation, facet counts and cross counts, written apart from the
// method's code. The scorers know each record's flags as a set of flag names
// and take from the method only which domain a label landed in (that is the
// optimiser's choice).
//
// Test-only; a field and its scorers belong to one thread, the method they
// read may be shared by readers.
#ifndef DIME_FLAGS_SUPPORT_H
#define DIME_FLAGS_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_count_worker.h"
#include "kernel/dime/dime_flags_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_trace.h"

namespace dime_flags_test {

using dime_test::Hits;
using dime_test::Lines;

// ------------------------------------------------------------------ field

struct Label {
  enum Kind { PLAIN, NUMERIC, BARE };
  enum Where { DEFAULT, FILE, PREFIX };
  std::string name;                 // a bare label's name is its one value
  Kind kind = PLAIN;
  Where where = DEFAULT;
  std::string domain;               // FILE and PREFIX: the domain name
  std::vector<std::string> values;  // PLAIN: value names; BARE: {name}
  int maxValue = 0;                 // NUMERIC: values 0..maxValue
};

// One record as the scorers see it: every flag name it carries (aliases
// joined, numeric values as "label=Bnn" bits), numeric values by label,
// and its number of distinct labels.
struct Record {
  Large id = 0;
  std::string text;
  std::set<std::string> flags;
  std::map<std::string, int> numbers;
  int length = 0;
};

// How a field is generated.
struct FieldSpec {
  int numLabels = 40;
  int numRecords = 2000;
  int numericShare = 15;  // percent of labels that are numeric
  int bareShare = 5;      // percent that are bare values
  int fileShare = 20;     // percent placed by the domain file
  int prefixShare = 15;   // percent written with a "domain:" prefix
  int aliasShare = 10;    // percent of plain labels with an alias of one value
  bool repeatLabels = true;  // records may repeat a label in two groups
  unsigned seed = 1;
};

inline std::string bits_name(const std::string& label, int bit) {
  char b[16];
  snprintf(b, sizeof b, "B%02i", bit);
  return label + "=" + b;
}

inline int highest_bit(unsigned v) {
  int h = 0;
  while (v >>= 1) ++h;
  return h;
}

// The label of a flag name (a bare value is its own label).
inline std::string flag_label(const std::string& flag) {
  const size_t eq = flag.find('=');
  return eq == std::string::npos ? flag : flag.substr(0, eq);
}

class Field {
public:
  std::vector<Label> labels;
  std::vector<Record> records;
  std::vector<std::pair<std::string, std::string>> aliases;  // (target, source) flag names
  std::map<std::string, int> maxBit;  // numeric label -> highest bit seen in the build

  explicit Field(const FieldSpec& s) : spec(s), rng(s.seed) {
    make_labels();
    for (int i = 0; i < s.numRecords; ++i) records.push_back(make_record((Large)(1 + i + i / 7), i));
    for (const Record& r : records)
      for (const auto& [name, v] : r.numbers) maxBit[name] = std::max(maxBit[name], highest_bit((unsigned)v + 1));
    for (const Label& l : labels)
      if (l.kind == Label::PLAIN && (int)(rng() % 100) < s.aliasShare)
        aliases.emplace_back(l.name + "=" + l.values[0], l.name + "=w" + std::to_string(aliases.size()));
    for (Record& r : records) join_aliases(&r);
  }

  // Records over the same labels for instant adds: known flags only, numbers
  // inside the built range, no repeated label.
  std::vector<Record> more_records(int num, Large first_id) {
    std::vector<Record> out;
    const bool repeat = spec.repeatLabels;
    spec.repeatLabels = false;
    const std::set<std::string> known = known_flags();
    while ((int)out.size() < num) {
      Record r = make_record(first_id + (Large)out.size(), -1);
      bool fits = true;
      for (const std::string& flag : r.flags) fits = fits && known.count(flag) > 0;
      if (!fits) continue;
      join_aliases(&r);
      out.push_back(r);
    }
    spec.repeatLabels = repeat;
    return out;
  }

  Lines lines() const {
    Lines out;
    for (const Record& r : records) out.emplace_back(r.text, r.id);
    return out;
  }

  // Every flag name of the built field.
  std::set<std::string> known_flags() const {
    std::set<std::string> out;
    for (const Record& r : records) out.insert(r.flags.begin(), r.flags.end());
    for (const auto& [name, h] : maxBit)
      for (int b = 0; b <= h; ++b) out.insert(bits_name(name, b));
    return out;
  }

  // The build files in `dir` and the option string naming them.
  std::string build_options(zod_test::TempDir& dir, const char* level) const {
    std::string domains = "# label TAB domain\n", numeric = "# numeric labels\n", alias;
    for (const Label& l : labels) {
      if (l.where == Label::FILE) domains += l.name + "\t" + l.domain + "\n";
      if (l.kind == Label::NUMERIC) numeric += l.name + "\n";
    }
    for (const auto& [to, from] : aliases) alias += to + "\t" + from + "\n";
    std::string opts = std::string("-optimization ") + level;
    const std::string dfile = dir.file("domains.txt"), nfile = dir.file("numeric.txt");
    zod_test::spit(dfile, domains);
    zod_test::spit(nfile, numeric);
    opts += " -domain_file " + dfile + " -numeric_labels " + nfile;
    if (!aliases.empty()) {
      const std::string afile = dir.file("alias.txt");
      zod_test::spit(afile, alias);
      opts += " -alias_file " + afile;
    }
    return opts;
  }

private:
  FieldSpec spec;
  std::mt19937 rng;

  void make_labels() {
    const int ndomains = 3;
    for (int i = 0; i < spec.numLabels; ++i) {
      Label l;
      const int kind = (int)(rng() % 100);
      if (kind < spec.bareShare) {
        l.kind = Label::BARE;
        l.name = "t" + std::to_string(i);
        l.values = {l.name};
      } else if (kind < spec.bareShare + spec.numericShare) {
        l.kind = Label::NUMERIC;
        l.name = "n" + std::to_string(i);
        const int caps[] = {1, 6, 30, 200, 3000};
        l.maxValue = caps[rng() % 5];
      } else {
        l.name = "l" + std::to_string(i);
        const int nv = 2 + (int)(rng() % 7);
        for (int v = 0; v < nv; ++v) l.values.push_back("v" + std::to_string(v));
      }
      const int where = (int)(rng() % 100);
      if (where < spec.fileShare) {
        l.where = Label::FILE;
        l.domain = "f" + std::to_string(rng() % ndomains);
      } else if (where < spec.fileShare + spec.prefixShare && l.kind != Label::BARE) {
        l.where = Label::PREFIX;
        l.domain = "p" + std::to_string(rng() % ndomains);
      }
      labels.push_back(l);
    }
  }

  std::string group_of(const Label& l, Record* r) {
    std::string head = l.where == Label::PREFIX ? l.domain + ":" : "";
    switch (l.kind) {
    case Label::BARE:
      r->flags.insert(l.name);
      return head + l.name;
    case Label::NUMERIC: {
      // Small numbers are frequent, the largest rare.
      int v = (int)(rng() % (unsigned)(l.maxValue + 1));
      if (rng() % 2) v = v % 8 < l.maxValue ? v % 8 : v;
      r->numbers[l.name] = v;
      const unsigned x = (unsigned)v + 1;
      for (int b = 0; b < 31; ++b)
        if (x >> b & 1) r->flags.insert(bits_name(l.name, b));
      return head + l.name + "=" + std::to_string(v);
    }
    default: {
      std::string v = l.values[rng() % l.values.size()];
      r->flags.insert(l.name + "=" + v);
      if (rng() % 10 == 0) {
        const std::string w = l.values[rng() % l.values.size()];
        r->flags.insert(l.name + "=" + w);
        v += "," + w;
      }
      return head + l.name + "=" + v;
    }
    }
  }

  // Record `index` of the build carries label `index` (every label occurs).
  Record make_record(Large id, int index) {
    Record r;
    r.id = id;
    std::vector<int> chosen;
    if (index >= 0 && index < (int)labels.size()) chosen.push_back(index);
    const int nclusters = (int)(labels.size() + 4) / 5;
    const int c1 = (int)(rng() % (unsigned)nclusters), c2 = (int)(rng() % (unsigned)nclusters);
    const int num = 1 + (int)(rng() % 5);
    for (int k = 0; k < num; ++k) {
      const int c = k % 3 == 2 ? c2 : c1;
      const int i = std::min((int)labels.size() - 1, c * 5 + (int)(rng() % 5));
      chosen.push_back(i);
    }
    std::vector<std::string> groups;
    std::set<std::string> names;
    std::set<int> used;
    for (int i : chosen) {
      const Label& l = labels[(size_t)i];
      // A numeric label once per record; a plain one may repeat.
      if (used.count(i) && (l.kind != Label::PLAIN || !spec.repeatLabels)) continue;
      used.insert(i);
      groups.push_back(group_of(l, &r));
      names.insert(l.name);
    }
    if (rng() % 25 == 0) groups.push_back(labels[rng() % labels.size()].name + "=");  // empty: skipped
    std::shuffle(groups.begin(), groups.end(), rng);
    for (size_t g = 0; g < groups.size(); ++g) r.text += (g ? "&" : "") + groups[g];
    r.length = (int)names.size();
    return r;
  }

  void join_aliases(Record* r) const {
    for (const auto& [to, from] : aliases)
      if (r->flags.count(to)) r->flags.insert(from);
  }
};

// ------------------------------------------------------------------ build

inline std::unique_ptr<DimeFlagsMethod> build(const Lines& lines, const std::string& build_opts,
                                              const std::string& recall_opts) {
  auto m = std::make_unique<DimeFlagsMethod>();
  EXPECT_EQ(m->configure_build_options(build_opts.c_str(), nullptr), 0) << build_opts;
  EXPECT_EQ(m->configure_recall_options(recall_opts.c_str()), 0) << recall_opts;
  dime_test::VectorReader reader(lines);
  EXPECT_EQ(m->make(&reader, 0, ZodReporter::null(), nullptr), 0) << build_opts;
  return m;
}

// A trace switch for a scope.
class ScopedSwitch {
public:
  ScopedSwitch(const char* name, int value) : n(name) { ZodTracer::set(n, value); }
  ~ScopedSwitch() { ZodTracer::set(n, 0); }
  ScopedSwitch(const ScopedSwitch&) = delete;
  ScopedSwitch& operator=(const ScopedSwitch&) = delete;

private:
  const char* n;
};

// ------------------------------------------------------------------ queries

// One query group as the scorers read it.
struct QueryLabel {
  std::string label;  // "" for a bare value
  bool numeric = false;
  std::vector<std::pair<std::string, bool>> values;  // (flag name, negated)
  // Numeric: the tests on x = stored value + 1 (0 without a value).
  int type1 = FlagsValue::NUMERIC_EQUAL, f1 = 0;
  bool ranged = false;
  int type2 = 0, f2 = 0;
  bool intersect = true;
};

struct Query {
  std::string text;
  std::vector<QueryLabel> labels;  // as written, unknown ones included
};

inline bool numeric_pass(int type, int x, int f) {
  switch (type) {
  case FlagsValue::NUMERIC_EQUAL: return x == f;
  case FlagsValue::NUMERIC_NOT_EQUAL: return x != f;
  case FlagsValue::NUMERIC_GREATER_EQUAL: return x >= f;
  case FlagsValue::NUMERIC_SMALLER: return x < f;
  default: return false;
  }
}

// A numeric group and what it tests, from the forms a=v, a=~v, a=v,w,
// a=~v,w, a=v, and a=,w.
inline std::string numeric_group(std::mt19937& rng, const std::string& name, int top, QueryLabel* q) {
  q->numeric = true;
  int a = (int)(rng() % (unsigned)(top + 2)), b = (int)(rng() % (unsigned)(top + 2));
  if (a > b) std::swap(a, b);
  const std::string sa = std::to_string(a), sb = std::to_string(b);
  switch (rng() % 6) {
  case 0:
    q->type1 = FlagsValue::NUMERIC_EQUAL, q->f1 = a + 1;
    return name + "=" + sa;
  case 1:
    q->type1 = FlagsValue::NUMERIC_NOT_EQUAL, q->f1 = a + 1;
    return name + "=~" + sa;
  case 2:
    q->type1 = FlagsValue::NUMERIC_GREATER_EQUAL, q->f1 = a + 1;
    q->ranged = true, q->type2 = FlagsValue::NUMERIC_SMALLER, q->f2 = b + 1, q->intersect = true;
    return name + "=" + sa + "," + sb;
  case 3:
    q->type1 = FlagsValue::NUMERIC_SMALLER, q->f1 = a + 1;
    q->ranged = true, q->type2 = FlagsValue::NUMERIC_GREATER_EQUAL, q->f2 = b + 1, q->intersect = false;
    return name + "=~" + sa + "," + sb;
  case 4:
    q->type1 = FlagsValue::NUMERIC_GREATER_EQUAL, q->f1 = a + 1;
    return name + "=" + sa + ",";
  default:
    q->type1 = FlagsValue::NUMERIC_GREATER_EQUAL, q->f1 = 1;
    q->ranged = true, q->type2 = FlagsValue::NUMERIC_SMALLER, q->f2 = b + 1, q->intersect = true;
    return name + "=," + sb;
  }
}

// Random queries of 1..max_groups groups, mostly over labels of one cluster:
// negated values, OR lists, alias values, numeric tests and ranges, unknown
// values and labels.
inline std::vector<Query> random_queries(const Field& f, int num, int max_groups, unsigned seed,
                                         bool unknown = true) {
  std::mt19937 rng(seed);
  std::vector<Query> out;
  const int nl = (int)f.labels.size();
  while ((int)out.size() < num) {
    Query q;
    const int groups = 1 + (int)(rng() % (unsigned)max_groups);
    const int base = (int)(rng() % (unsigned)nl);
    std::set<int> used;
    for (int g = 0; g < groups; ++g) {
      int i = rng() % 3 ? std::min(nl - 1, base / 5 * 5 + (int)(rng() % 5)) : (int)(rng() % (unsigned)nl);
      if (used.count(i)) continue;
      used.insert(i);
      const Label& l = f.labels[(size_t)i];
      QueryLabel ql;
      std::string text;
      if (unknown && rng() % 25 == 0) {
        ql.label = "zz";
        ql.values = {{"zz=v0", false}};
        text = "zz=v0";
      } else if (l.kind == Label::NUMERIC) {
        ql.label = l.name;
        auto it = f.maxBit.find(l.name);
        const int top = it == f.maxBit.end() ? 0 : (1 << it->second) * 2 - 2;
        text = numeric_group(rng, l.name, std::min(top, l.maxValue + 2), &ql);
      } else if (l.kind == Label::BARE) {
        const bool neg = rng() % 6 == 0;
        ql.values = {{l.name, neg}};
        text = (neg ? "~" : "") + l.name;
      } else {
        ql.label = l.name;
        // Its values and the alias values the alias file gives it.
        std::vector<std::string> pool = l.values;
        for (const auto& a : f.aliases)
          if (flag_label(a.second) == l.name && rng() % 3 == 0) pool.push_back(a.second.substr(l.name.size() + 1));
        const int nv = rng() % 6 == 0 ? 2 : 1;
        for (int k = 0; k < nv; ++k) {
          const bool neg = rng() % 6 == 0;
          const std::string v = unknown && rng() % 12 == 0 ? "x" + std::to_string(k) : pool[rng() % pool.size()];
          ql.values.emplace_back(l.name + "=" + v, neg);
          text += (k ? "," : l.name + "=") + std::string(neg ? "~" : "") + v;
        }
        if (l.where == Label::PREFIX && rng() % 2) text = l.domain + ":" + text;
      }
      q.text += (q.text.empty() ? "" : "&") + text;
      q.labels.push_back(ql);
    }
    if (!q.labels.empty()) out.push_back(q);
  }
  return out;
}

// ------------------------------------------------------------------ scorers

// What the scorers need from a built method: the known flags and the domain
// each label landed in.
class Scorer {
public:
  Scorer(const Field& field, const DimeFlagsMethod& method) : f(field), m(method) {
    known = f.known_flags();
    for (const std::string& name : known) {
      const Large* ids = nullptr;
      const int n = m.get_flag_index(name.c_str(), &ids);
      EXPECT_EQ(n, 1) << name;
      if (n < 1) continue;
      domainOf[label_of(name)] = m.find_domain((int)ids[0]);
    }
  }

  static std::string label_of(const std::string& flag) { return flag_label(flag); }

  // A decomposed query label: known values only (numeric: the label known).
  struct Kept {
    const QueryLabel* q;
    std::vector<std::pair<std::string, bool>> values;
    int domain;
  };

  // The labels a query keeps and its unknown values.
  std::vector<Kept> decompose(const Query& q, int* invalid) const {
    std::vector<Kept> out;
    *invalid = 0;
    for (const QueryLabel& ql : q.labels) {
      Kept k{&ql, {}, -1};
      if (ql.numeric) {
        if (!known.count(bits_name(ql.label, 0))) {
          ++*invalid;
          continue;
        }
        k.domain = domainOf.at(ql.label);
      } else {
        for (const auto& v : ql.values) {
          if (known.count(v.first)) {
            k.values.push_back(v);
            k.domain = domainOf.at(label_of(v.first));
          } else {
            ++*invalid;
          }
        }
        if (k.values.empty()) continue;
      }
      out.push_back(k);
    }
    return out;
  }

  bool has_domain(const Record& r, int d) const {
    auto it = domainsOf.find(&r);
    if (it == domainsOf.end()) {
      std::set<int> doms;
      for (const std::string& flag : r.flags) doms.insert(domainOf.at(label_of(flag)));
      it = domainsOf.emplace(&r, doms).first;
    }
    return it->second.count(d) > 0;
  }

  static bool satisfies(const Record& r, const Kept& k) {
    if (k.q->numeric) {
      auto it = r.numbers.find(k.q->label);
      const int x = it == r.numbers.end() ? 0 : it->second + 1;
      const bool a = numeric_pass(k.q->type1, x, k.q->f1);
      if (!k.q->ranged) return a;
      const bool b = numeric_pass(k.q->type2, x, k.q->f2);
      return k.q->intersect ? a && b : a || b;
    }
    for (const auto& [name, neg] : k.values)
      if (r.flags.count(name) != neg) return true;
    return false;
  }

  // Per domain: the query labels there and how many of them the record
  // satisfies (records without flags in a domain get nothing from it).
  std::map<int, std::pair<int, int>> per_domain(const Record& r, const std::vector<Kept>& kept) const {
    std::map<int, std::pair<int, int>> out;
    for (const Kept& k : kept) {
      auto& [n, matched] = out[k.domain];
      ++n;
      if (has_domain(r, k.domain) && satisfies(r, k)) ++matched;
    }
    return out;
  }

  // The approximate recall of `q` in `mode` over `records`.
  Hits recall(const Query& q, DastOptions::Call mode, const std::vector<const Record*>& records) const {
    Hits out;
    int invalid;
    const std::vector<Kept> kept = decompose(q, &invalid);
    if (kept.empty()) return out;
    const DimeFlagsRecallOptions& o = m.recallOpts;
    TeraEval::Eval* model = TeraEval::get_model_func(o.get_eval_model(mode), 0);
    const int qlen = (int)kept.size() + invalid;
    for (const Record* r : records) {
      int s = 0;
      for (const auto& [d, nm] : per_domain(*r, kept)) {
        const auto [n, matched] = nm;
        // A domain keeps the combinations within its own minimum quality.
        if (matched - n + 255 >= std::max(254 - n / 2, 250)) s += matched;
      }
      if (s <= 0) continue;
      // Negated flags can match more labels than the record has: 255 at most.
      const int quality = std::clamp(model(qlen, s, r->length), 0, 255);
      if (quality >= o.get_min_value(mode)) out[r->id] = quality;
    }
    return out;
  }

  // The re-evaluation of one record.
  int compare(const Query& q, DastOptions::Call mode, const Record& r) const {
    int invalid;
    const std::vector<Kept> kept = decompose(q, &invalid);
    int matched = 0;
    for (const auto& [d, nm] : per_domain(r, kept)) matched += nm.second;
    TeraEval::Eval* model = TeraEval::get_model_func(m.recallOpts.get_eval_model(mode), 0);
    return std::clamp(model((int)kept.size(), matched, r.length), 0, 255);
  }

  const Field& f;
  const DimeFlagsMethod& m;
  std::set<std::string> known;
  std::map<std::string, int> domainOf;  // label -> domain index
  mutable std::map<const Record*, std::set<int>> domainsOf;
};

// ------------------------------------------------------------------ counts

// A context: a weight per record id (0: not in the context, -1: disabled).
typedef std::map<Large, int> Context;

inline Context random_context(const std::vector<const Record*>& records, int percent, unsigned seed) {
  std::mt19937 rng(seed);
  Context c;
  for (const Record* r : records) {
    const int roll = (int)(rng() % 100);
    if (roll < percent) c[r->id] = 1 + (int)(rng() % 3);
    else if (roll < percent + 3) c[r->id] = -1;
  }
  return c;
}

// Every record with one weight, except `num_odd` random ones: left out,
// disabled or one heavier.
inline Context uniform_context(const std::vector<const Record*>& records, int weight, int num_odd,
                               unsigned seed) {
  std::mt19937 rng(seed);
  Context c;
  for (const Record* r : records) c[r->id] = weight;
  for (int k = 0; k < num_odd && !records.empty(); ++k) {
    const Large id = records[rng() % records.size()]->id;
    switch (rng() % 3) {
      case 0: c.erase(id); break;
      case 1: c[id] = -1; break;
      default: c[id] = weight + 1; break;
    }
  }
  return c;
}

// The primary worker of a context: entry counts, disabled entries marked.
inline FullCountWorker* primary_worker(const Context& c, Large size) {
  auto* w = new DenseAddCountWorker(nullptr);
  w->init((int)size);
  w->enable(0, size);
  for (const auto& [id, weight] : c) {
    if (weight > 0) w->count(-1, id, weight);
    if (weight < 0) w->disable(id);
  }
  return w;
}

// Flag name -> count as the method's worker answers, over every flag id.
inline std::map<std::string, int> worker_counts(const DimeFlagsMethod& m, MethodCountWorker* w) {
  std::map<std::string, int> out;
  for (int id = 1; id <= m.numFlags; ++id) {
    const int n = w->get_count(id);
    if (n == 0) continue;
    ZodAttach at;
    const char* name = w->get_string(id, &at);
    out[name ? name : "?"] += n;
  }
  return out;
}

// Facet counts of a context; `only` limits the counted flags (empty: all).
inline std::map<std::string, int> plain_facets(const std::vector<const Record*>& records, const Context& c,
                                               const std::set<std::string>& only = {}) {
  std::map<std::string, int> out;
  for (const Record* r : records) {
    auto it = c.find(r->id);
    if (it == c.end() || it->second <= 0) continue;
    for (const std::string& flag : r->flags)
      if (only.empty() || only.count(flag)) out[flag] += it->second;
  }
  return out;
}

// Cross counts: (label, selected flag names; empty: no selection) per facet.
typedef std::vector<std::pair<std::string, std::set<std::string>>> CrossQuery;

inline std::string cross_text(const CrossQuery& q) {
  std::string out;
  for (const auto& [label, sel] : q) {
    out += (out.empty() ? "" : "&") + label + "=";
    bool first = true;
    for (const std::string& flag : sel) {
      out += (first ? "" : ",") + flag.substr(flag.find('=') + 1);
      first = false;
    }
  }
  return out;
}

inline std::map<std::string, int> plain_cross(const std::vector<const Record*>& records, const Context& c,
                                              const CrossQuery& q) {
  std::map<std::string, int> out;
  for (const Record* r : records) {
    auto it = c.find(r->id);
    if (it == c.end() || it->second <= 0) continue;
    std::vector<std::vector<std::string>> held(q.size());
    int unsatisfied = 0, which = -1;
    for (size_t i = 0; i < q.size(); ++i) {
      bool hit = q[i].second.empty();
      for (const std::string& flag : r->flags)
        if (flag_label(flag) == q[i].first && flag.find('=') != std::string::npos) {
          held[i].push_back(flag);
          hit = hit || q[i].second.count(flag);
        }
      if (!hit) ++unsatisfied, which = (int)i;
    }
    if (unsatisfied > 1) continue;
    for (size_t i = 0; i < q.size(); ++i)
      if (unsatisfied == 0 || (int)i == which)
        for (const std::string& flag : held[i]) out[flag] += it->second;
  }
  return out;
}

}  // namespace dime_flags_test

#endif
