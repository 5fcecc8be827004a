// Fixed-form searches over generated person bases, for the comparative tests
// and the benchmark of the evaluation: a base of generated persons with EDIT
// or AUTO fields and every record's values kept beside it, queries with
// typos, a session that plays the steps a search session takes before an
// evaluation (recall of every logic field into a scan graph, evaluation
// fields with weight, logic id, evaluation query and base value, a result
// with the combination's limits) and runs `DareEvaluate`, and a plain
// reference scorer that visits every record and combines the fields'
// qualities by the logic's integer formulas.
//
// Ownership: a PersonEvalBase owns its base and its temporary directory; a
// PersonSession owns its logic, fields and scan graphs and reads the base,
// which outlives it. The reference reads a prepared session.
// Threads: test and bench code, one thread at a time (the evaluation may run
// parts on threads of its own).
#ifndef DARE_PERSON_EVAL_H
#define DARE_PERSON_EVAL_H

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/dare/dare_evaluate.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_logic.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_rescale.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_report.h"

namespace dare_test {

// One field of a person base: a column of the generated person lines
// (dast_test::kPersonFieldNames order), its storage type and its method.
struct PersonFieldSpec {
  const char* name;
  int column;
  const char* type;
  const char* method;  // "EDIT" or "AUTO"
  const char* build;   // build options of the method
  const char* recall;  // recall options of the method
  int partialFreq = 0; // with a PARTIAL index: values of more records are frequent
};

// The values of one field for every record: record r has the values
// strings[ids[k]] for k in [offs[r], offs[r + 1]); record 0 has none.
struct FieldValues {
  std::vector<uint32_t> offs;
  std::vector<uint32_t> ids;
  std::vector<std::string> strings;

  int count(Large r) const { return (int)(offs[r + 1] - offs[r]); }
  const std::string& value(Large r, int k) const { return strings[ids[offs[r] + (uint32_t)k]]; }
};

// The '|'-separated non-empty values of a column value.
inline std::vector<std::string> split_values(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t bar = text.find('|', at);
    if (bar == std::string::npos) bar = text.size();
    if (bar > at) out.push_back(text.substr(at, bar - at));
    at = bar + 1;
  }
  return out;
}

inline std::string column_of(const std::string& line, int k) {
  size_t at = 0;
  for (int i = 0; i < k; ++i) {
    at = line.find('\t', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  size_t end = line.find('\t', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// `n` generated persons (seed) as a record file: a TAB-separated line a
// person, the fields' columns in field order. False when not written.
inline bool write_person_records(const std::string& path, size_t n, uint64_t seed,
                                 const std::vector<PersonFieldSpec>& specs) {
  dast_test::PersonGen gen(seed);
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < n; ++i) {
    const std::string line = gen.next();
    for (size_t f = 0; f < specs.size(); ++f) {
      if (f) out << '\t';
      out << column_of(line, specs[f].column);
    }
    out << '\n';
  }
  return (bool)out;
}

// A base in `dir` with the given fields and their methods, not yet built;
// null (and `*error` set) when a field or method is refused.
inline DastBase* configured_person_base(const std::vector<PersonFieldSpec>& specs, const std::string& dir,
                                        std::string* error) {
  std::vector<const char*> names;
  for (const PersonFieldSpec& s : specs) names.push_back(s.name);
  DastBase* base = new DastBase((int)specs.size(), names.data(), nullptr, "unset", dir.c_str(), "utf-8", 0,
                                0, "v1", 0, 0);
  auto refuse = [&](const std::string& why) {
    *error = why;
    base->destroy();
    return nullptr;
  };
  for (size_t f = 0; f < specs.size(); ++f) {
    const PersonFieldSpec& s = specs[f];
    if (base->assign(s.name, s.type, s.partialFreq, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, -1, ZodReporter::null(), 0) != 0)
      return refuse(std::string("assign ") + s.name);
    DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create(s.method);
    if (m == nullptr) return refuse(std::string("no method ") + s.method);
    if (m->configure_build_options(s.build, nullptr) != 0 || m->configure_recall_options(s.recall) != 0 ||
        base->configure_field(s.name, m) != (int)f)
      return refuse(std::string("configure ") + s.name);
  }
  return base;
}

// `n` generated persons (seed) built into a base with the given fields; the
// values of every record kept in build order.
class PersonEvalBase {
public:
  PersonEvalBase(size_t n, uint64_t seed, const std::vector<PersonFieldSpec>& defs)
      : fieldSpecs(defs) {
    char tmpl[] = "/tmp/dare_person_eval.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      error = "no temporary directory";
      return;
    }
    dir = tmpl;
    if (!build(n, seed)) return;
    ok = true;
  }
  ~PersonEvalBase() {
    if (base != nullptr) base->destroy();
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  PersonEvalBase(const PersonEvalBase&) = delete;
  PersonEvalBase& operator=(const PersonEvalBase&) = delete;

  int num_fields() const { return (int)fieldSpecs.size(); }
  // One more than the last record id.
  Large num_records() const { return base->get_num_records(); }
  // The field of that name, -1 when none.
  int field_index(const std::string& name) const {
    for (int i = 0; i < num_fields(); ++i)
      if (name == fieldSpecs[(size_t)i].name) return i;
    return -1;
  }
  DastBaseFieldRecall* recall_field(int f) const { return base->get_field(f); }
  // The values of a record in a field, joined by '|'.
  std::string joined(Large r, int f) const {
    std::string out;
    const FieldValues& v = values[(size_t)f];
    for (int k = 0; k < v.count(r); ++k) {
      if (k) out += '|';
      out += v.value(r, k);
    }
    return out;
  }

  std::vector<PersonFieldSpec> fieldSpecs;
  std::string dir;
  DastBase* base = nullptr;
  std::vector<FieldValues> values;  // per field
  bool ok = false;
  std::string error;

private:
  bool build(size_t n, uint64_t seed) {
    const std::string src = dir + "/persons.txt", copy = dir + "/copy.txt";
    if (!write_person_records(src, n, seed, fieldSpecs)) return fail("record file not written");
    base = configured_person_base(fieldSpecs, dir, &error);
    if (base == nullptr) return false;
    NullReporter quiet;
    if (base->make(src.c_str(), "FULL", copy.c_str(), nullptr, nullptr, &quiet) != 0)
      return fail("build failed");
    if (base->make_all_access(&quiet) != 0) return fail("access failed");
    return read_copy(copy);
  }

  // Record r is line r - 1 of the copy the build writes in record order.
  bool read_copy(const std::string& copy) {
    std::ifstream in(copy, std::ios::binary);
    values.assign((size_t)num_fields(), FieldValues());
    std::vector<std::unordered_map<std::string, uint32_t>> interned((size_t)num_fields());
    for (FieldValues& v : values) v.offs = {0, 0};
    std::string line;
    while (std::getline(in, line)) {
      for (int f = 0; f < num_fields(); ++f) {
        FieldValues& v = values[(size_t)f];
        for (const std::string& s : split_values(column_of(line, f))) {
          auto [it, added] = interned[(size_t)f].emplace(s, (uint32_t)v.strings.size());
          if (added) v.strings.push_back(s);
          v.ids.push_back(it->second);
        }
        v.offs.push_back((uint32_t)v.ids.size());
      }
    }
    if (values[0].offs.size() != (size_t)base->get_num_records() + 1)
      return fail("copy does not hold every record");
    return true;
  }

  bool fail(const std::string& why) {
    error = why;
    return false;
  }
};

// splitmix64, so that queries are the same on every platform.
class Rng {
public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }

private:
  uint64_t state_;
};

// `w` with `edits` random typos (substitution, insertion, deletion, swap).
inline std::string with_typos(std::string w, int edits, Rng& rng) {
  static const char alphabet[] = "aeilnorstu";
  for (int e = 0; e < edits && w.size() > 1; ++e) {
    size_t p = rng.below((uint32_t)w.size());
    char c = alphabet[rng.below(sizeof alphabet - 1)];
    switch (rng.below(4)) {
    case 0: w[p] = c; break;
    case 1: w.insert(w.begin() + (long)p, c); break;
    case 2: w.erase(w.begin() + (long)p); break;
    default:
      if (p + 1 < w.size()) std::swap(w[p], w[p + 1]);
    }
  }
  return w;
}

// One query per field of the base: the values of one random record (a field
// empty there takes the value of another record), each with 0 to 2 typos.
inline std::vector<std::string> person_query(const PersonEvalBase& b, Rng& rng) {
  const Large n = b.num_records() - 1;
  const Large r = 1 + rng.below((uint32_t)n);
  std::vector<std::string> q;
  for (int f = 0; f < b.num_fields(); ++f) {
    const FieldValues& v = b.values[(size_t)f];
    Large at = r;
    for (int tries = 0; v.count(at) == 0 && tries < 100; ++tries) at = 1 + rng.below((uint32_t)n);
    std::string w = v.count(at) ? v.value(at, (int)rng.below((uint32_t)v.count(at))) : "x";
    q.push_back(with_typos(w, (int)rng.below(3), rng));
  }
  return q;
}

// The limits of the combination's result.
struct Limits {
  int minConf = 190;
  int numAlts = 50;
  int maxDist = 255;
};

// A search session over one combination of a person base: logic, weights and
// score shapes per base field. `prepare` plays the steps a session takes for
// a query, `evaluate` runs the fixed-form evaluation.
class PersonSession {
public:
  // `weights` and `shapes` (may be empty: identity) per base field.
  PersonSession(const PersonEvalBase* b, const std::string& logic_string,
                const std::vector<int>& weights, Limits lim,
                const std::vector<std::string>& shapes = {})
      : base(b), limits(lim) {
    parsed = logic.parse(logic_string.c_str(), false, ZodReporter::null()) == 0;
    for (int f = 0; f < b->num_fields(); ++f) {
      const char* name = b->fieldSpecs[(size_t)f].name;
      configs.emplace_back(new DareSessionFieldConfig(name, f, f, logic.get_logic_id(name)));
      fields.emplace_back(new DareField(f, b->recall_field(f), configs.back().get(),
                                        (int)b->num_records() - 1));
      DareField* d = fields.back().get();
      d->set_weight(f < (int)weights.size() ? weights[(size_t)f] : 100);
      if (f < (int)shapes.size() && !shapes[(size_t)f].empty())
        d->set_shape_name(shapes[(size_t)f].c_str());
      d->update_rescale();
      // As the session's filter fields: bit i for session field i of shape FILTER.
      if (d->get_rescale_type() == TeraRescaleConfig::FILTER) filterFields.set(f);
    }
  }
  ~PersonSession() { release_graphs(); }
  PersonSession(const PersonSession&) = delete;
  PersonSession& operator=(const PersonSession&) = delete;

  // For every field name of the logic, in the logic's order: recall into a
  // scan graph, a clean field with its logic id, the merged evaluation query
  // and its base value. 0, or -1 when a step fails.
  int prepare(const std::vector<std::string>& queries) {
    release_graphs();
    logicFields.clear();
    queryText.clear();
    std::vector<const char*> names((size_t)logic.get_num_slots() + 1);
    const int num = logic.get_logic_fields(names.data());
    for (int k = 0; k < num; ++k) {
      const int f = base->field_index(names[(size_t)k]);
      if (f < 0) return -1;
      const std::string& q = queries[(size_t)f];
      if (!queryText.empty()) queryText += ';';
      queryText += q;
      TeraScanGraph* g = base->recall_field(f)->full_scan_resolve(DastOptions::APPROX, q.c_str(),
                                                                 nullptr, 0, 0, ZodReporter::null());
      if (g == nullptr) return -1;
      graphs.push_back(g);
      DareField* d = fields[(size_t)f].get();
      d->clean();
      d->clean_cache();
      d->set_field_graph(g);
      d->set_logic_id(logic.get_logic_id(names[(size_t)k]));
      if (d->set_eval_query(nullptr) != 0) return -1;
      d->recalculate_base_val(limits.minConf);
      if (qualCaches) d->create_qual_cache();
      logicFields.push_back(d);
    }
    return 0;
  }

  // A new result of the prepared query, filled by one evaluation; null when
  // it fails. `reevals` receives the fields' re-evaluation counts.
  std::unique_ptr<TeraResult> evaluate(bool create_strings, long* reevals = nullptr) {
    std::unique_ptr<TeraResult> result(
        new TeraResult(queryText.c_str(), limits.minConf, limits.numAlts, limits.maxDist, nullptr));
    DareEvaluate ev(result.get(), (int)logicFields.size(), logicFields.data(), &logic,
                    base->base->get_abstraction() != 0, nullptr, filterFields, create_strings);
    ev.test_allow_early_stop(!partLoop);
    ev.test_share_runs_from(shareRunsFrom);
    ev.test_gather_stretch(gatherStretch);
    ev.test_whole_check(wholeCheck);
    ev.test_merge_range(mergeRange);
    ev.test_share_caches(shareCaches);
    if (ev.init_parallel_parts(base->base) < 0 || ev.do_evaluation(60) != 0) return nullptr;
    lastStopSlack = ev.stopSlack;
    lastSharedGroups = ev.test_shared_groups();
    lastSharedCaches = ev.test_shared_caches();
    if (reevals != nullptr) {
      *reevals = 0;
      for (DareField* d : logicFields) *reevals += d->get_reeval_count();
    }
    result->high_first();
    return result;
  }

  const PersonEvalBase* base;
  Limits limits;
  DareLogicConfig logic;
  bool parsed = false;
  GrandMask filterFields;
  std::vector<std::unique_ptr<DareSessionFieldConfig>> configs;  // per base field
  std::vector<std::unique_ptr<DareField>> fields;                // per base field
  std::vector<DareField*> logicFields;                           // in logic order
  std::string queryText;
  // Run the scoring loop without its early stop, as the loop that empties
  // the interval store.
  bool partLoop = false;
  int lastStopSlack = -1;  // the slack of the last evaluation, -1: no early stop
  // Candidate groups of at least this many gather their run ids once for
  // all parts; the groups the last evaluation gathered so.
  size_t shareRunsFrom = DareEvaluate::SHARED_RUNS_MIN_CANDS;
  int lastSharedGroups = 0;
  // The least candidates a gathering task takes of a group at once.
  size_t gatherStretch = DareEvaluate::GATHER_STRETCH;
  // Run lists longer than this are searched for a part's view.
  int wholeCheck = DareEvaluate::WHOLE_CHECK;
  // The entries of a quality cache one task merges from every part.
  Large mergeRange = DareEvaluate::MERGE_RANGE;
  // Whether parts may share quality caches; the caches the last evaluation's
  // parts shared.
  bool shareCaches = true;
  int lastSharedCaches = 0;
  // Each field starts its evaluation with an empty quality cache, as a
  // session's recalled field does.
  bool qualCaches = false;

private:
  std::vector<TeraScanGraph*> graphs;

  void release_graphs() {
    for (DareField* d : logicFields) d->set_field_graph(nullptr);
    for (TeraScanGraph* g : graphs) g->unref();
    graphs.clear();
  }
};

// Sets the number of evaluation parts while it lives.
class ScopedEvalParts {
public:
  explicit ScopedEvalParts(int parts) : saved_(DastParallelResource::get_multifield_eval_parts()) {
    DastParallelResource::set_multifield_eval_parts(parts);
  }
  ~ScopedEvalParts() { DastParallelResource::set_multifield_eval_parts(saved_); }
  ScopedEvalParts(const ScopedEvalParts&) = delete;
  ScopedEvalParts& operator=(const ScopedEvalParts&) = delete;

private:
  int saved_;
};

// A scored record.
struct Scored {
  Large record;
  int quality;
};

// The plain reference: every record of the base, every field by its values
// compared with the field's evaluation query, mapped through the score table
// and weighted; the logic combined by the evaluation's integer formulas. It
// reads the fields of a prepared session (query, weight, table, base value).
class ReferenceScorer {
public:
  explicit ReferenceScorer(const PersonSession& s) : session_(s), logic_(s.logic) {
    const int n = logic_.get_num_slots();
    fieldOfLid_.assign((size_t)n, -1);
    weightOfLid_.assign((size_t)n, 0);
    usedOfLid_.assign((size_t)n, false);
    for (size_t k = 0; k < s.logicFields.size(); ++k) {
      DareField* d = s.logicFields[k];
      RefField rf;
      rf.field = d;
      rf.base = s.base->field_index(d->get_session_name());
      rf.weight = d->get_weight();
      for (int q = 0; q < 256; ++q) rf.table[q] = d->reshape(q);
      rf.emptyConf = d->get_empty_conf();
      rf.leafBase = d->get_weight() * d->get_base_value();
      rf.filter = s.filterFields.is_set(d->get_array_id());
      rf.used = d->get_eval_query() != nullptr && d->get_weight() != 0 && !d->get_inhibit_eval() &&
                d->get_logic_id() >= 0;
      refFields_.push_back(rf);
      if (d->get_logic_id() >= 0 && d->get_logic_id() < n) fieldOfLid_[(size_t)d->get_logic_id()] = (int)k;
    }
    if (logic_.rootNode != nullptr) {
      mark_used(logic_.rootNode);
      node_weight(logic_.rootNode);
      totalWeight_ = usedOfLid_[0] ? weightOfLid_[0] : 0;
    }
  }

  int total_weight() const { return totalWeight_; }
  // Field values compared so far.
  long compared() const { return compared_; }

  // The slot value of record r in a field; a filter field without a match
  // gives the filter's miss value.
  int field_value(size_t k, Large r) {
    const int v = raw_field_value(k, r);
    return v < 1 && refFields_[k].filter ? DareField::FILTER_MISS : v;
  }

  // The slot value of the record's best value: its quality's score times
  // the weight, or the empty score times the weight for a record without
  // values.
  int raw_field_value(size_t k, Large r) {
    RefField& rf = refFields_[k];
    const FieldValues& v = session_.base->values[(size_t)rf.base];
    int best = -1;
    for (int i = 0; i < v.count(r); ++i) {
      ++compared_;
      best = std::max(best, rf.field->get_eval_query()->compare(v.value(r, i).c_str()));
    }
    if (best > 0) return rf.table[best] * rf.weight;
    if (best == 0) return rf.table[0] * rf.weight;
    if (rf.emptyConf < 0) return DareField::FILTER_MISS * rf.weight;
    return rf.emptyConf * rf.weight;
  }

  // The root value of record r.
  int root_value(Large r) { return node_value(logic_.rootNode, r, false); }
  // The record's quality: the root value / the total weight.
  int quality(Large r) { return totalWeight_ > 0 ? root_value(r) / totalWeight_ : 0; }

  // Every record of quality >= min_quality, best first, then by record id.
  std::vector<Scored> score_all(int min_quality) {
    std::vector<Scored> out;
    if (totalWeight_ <= 0) return out;
    for (Large r = 1; r < session_.base->num_records(); ++r) {
      int q = quality(r);
      if (q >= min_quality) out.push_back({r, q});
    }
    std::sort(out.begin(), out.end(), [](const Scored& a, const Scored& b) {
      return a.quality != b.quality ? a.quality > b.quality : a.record < b.record;
    });
    return out;
  }

private:
  typedef DareLogicConfig::Node Node;
  struct RefField {
    DareField* field = nullptr;
    int base = -1;
    int weight = 0;
    int table[256];
    int emptyConf = 0;
    int leafBase = 0;
    bool filter = false;
    bool used = false;
  };

  const PersonSession& session_;
  const DareLogicConfig& logic_;
  std::vector<RefField> refFields_;
  std::vector<int> fieldOfLid_;
  std::vector<int> weightOfLid_;
  std::vector<bool> usedOfLid_;  // the node has a used leaf below it
  int totalWeight_ = 0;
  long compared_ = 0;

  bool mark_used(const Node* node) {
    bool used = false;
    if (node->nodeType == DareLogicConfig::FIELD) {
      int k = fieldOfLid_[(size_t)node->logicId];
      used = k >= 0 && refFields_[(size_t)k].used;
    } else {
      for (const Node* c = node->firstChild; c != nullptr; c = c->nextNode) used |= mark_used(c);
    }
    usedOfLid_[(size_t)node->logicId] = used;
    return used;
  }

  // A child takes part in its parent's weight when it is a used leaf or an
  // inner node of weight above 0.
  bool counted(const Node* c) const {
    if (!usedOfLid_[(size_t)c->logicId]) return false;
    return c->nodeType == DareLogicConfig::FIELD || weightOfLid_[(size_t)c->logicId] > 0;
  }

  int node_weight(const Node* node) {
    int w = 0;
    if (node->nodeType == DareLogicConfig::FIELD) {
      int k = fieldOfLid_[(size_t)node->logicId];
      w = k >= 0 && refFields_[(size_t)k].used ? refFields_[(size_t)k].weight : 0;
    } else {
      for (const Node* c = node->firstChild; c != nullptr; c = c->nextNode) node_weight(c);
      int n = 0, sum = 0, max = 0;
      const Node* group = node->nodeType == DareLogicConfig::PLUS_AND ? node->firstChild : node;
      for (const Node* c = group ? group->firstChild : nullptr; c != nullptr; c = c->nextNode) {
        if (!counted(c)) continue;
        const int cw = weightOfLid_[(size_t)c->logicId];
        ++n;
        sum += cw;
        max = std::max(max, cw);
      }
      switch (node->nodeType) {
      case DareLogicConfig::AND: w = sum; break;
      case DareLogicConfig::OR:
      case DareLogicConfig::PLUS_OR:
      case DareLogicConfig::NOT: w = max; break;
      case DareLogicConfig::PLUS_AND: {
        const int p = logic_.get_plus_weight();
        w = n == 0 ? 0 : (max * p + (100 - p) * (sum / n)) / 100;
        break;
      }
      default: break;
      }
    }
    weightOfLid_[(size_t)node->logicId] = w;
    return w;
  }

  // The value the evaluation leaves in a node once every leaf is set: a leaf
  // set to its base value is stored one higher.
  int node_value(const Node* node, Large r, bool under_not) {
    switch (node->nodeType) {
    case DareLogicConfig::FIELD: {
      const int k = fieldOfLid_[(size_t)node->logicId];
      int v = field_value((size_t)k, r);
      const int base = under_not ? 0 : refFields_[(size_t)k].leafBase;
      return v == base ? v + 1 : v;
    }
    case DareLogicConfig::AND: {
      int sum = 0;
      for (const Node* c = node->firstChild; c != nullptr; c = c->nextNode)
        if (usedOfLid_[(size_t)c->logicId]) sum += node_value(c, r, under_not);
      return sum;
    }
    case DareLogicConfig::OR:
    case DareLogicConfig::PLUS_OR: {
      const int w = weightOfLid_[(size_t)node->logicId];
      bool any = false;
      int best = 0;
      for (const Node* c = node->firstChild; c != nullptr; c = c->nextNode) {
        const int cw = weightOfLid_[(size_t)c->logicId];
        if (!counted(c) || cw <= 0) continue;
        const int contrib = (int)((long long)w * node_value(c, r, under_not) / cw);
        best = any ? std::max(best, contrib) : contrib;
        any = true;
      }
      return best;
    }
    case DareLogicConfig::PLUS_AND: {
      const Node* group = node->firstChild;
      const long long W = weightOfLid_[(size_t)node->logicId];
      const long long p = logic_.get_plus_weight();
      long long max = 0, sv = 0, sw = 0;
      bool any = false;
      for (const Node* c = group->firstChild; c != nullptr; c = c->nextNode) {
        if (!counted(c)) continue;
        const long long cw = weightOfLid_[(size_t)c->logicId];
        const long long v = node_value(c, r, under_not);
        sv += v;
        sw += cw;
        if (cw > 0) {
          max = any ? std::max(max, W * v / cw) : W * v / cw;
          any = true;
        }
      }
      return sw == 0 ? 0 : (int)((max * p + (100 - p) * (W * sv / sw)) / 100);
    }
    case DareLogicConfig::NOT: {
      const int c = weightOfLid_[(size_t)node->logicId] * 255;
      const int son = node_value(node->firstChild, r, true);
      if (son < 0) return c;
      return c - son + (son != 0 ? 1 : 0);
    }
    default: return 0;
    }
  }
};

// The (record, quality) pairs of a result: every record id of every
// candidate with its group's quality, best first, then by record id.
inline std::vector<Scored> result_records(const TeraResult* result) {
  std::vector<Scored> out;
  for (TeraCandGroup* g = result->candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->get(&ids);
      for (int i = 0; ids != nullptr && i < n; ++i) out.push_back({ids[i], g->candValue});
    }
  std::sort(out.begin(), out.end(), [](const Scored& a, const Scored& b) {
    return a.quality != b.quality ? a.quality > b.quality : a.record < b.record;
  });
  return out;
}

// The displayed strings of a record: its values in the logic's fields.
inline std::string signature(const PersonSession& s, Large r) {
  std::string out;
  for (DareField* d : s.logicFields) {
    out += s.base->joined(r, s.base->field_index(d->get_session_name()));
    out += ';';
  }
  return out;
}

// The qualities a result keeps when every quality of `want` arrives as one
// candidate, best first (what the evaluation does without display strings).
inline std::vector<int> kept_qualities(const std::vector<Scored>& want, const Limits& lim) {
  TeraResult sim("", lim.minConf, lim.numAlts, lim.maxDist, nullptr);
  int last = -1;
  for (const Scored& x : want)
    if (x.quality != last) {
      last = x.quality;
      if (sim.accept(x.quality)) sim.add(x.quality, x.record);
    }
  sim.high_first();
  std::vector<int> out;
  for (TeraCandGroup* g = sim.candGroups; g != nullptr; g = g->nextGroup) out.push_back(g->candValue);
  return out;
}

// How an evaluation's result differs from the reference's records `want`
// (quality >= the minimum, best first); empty when it does not. Every
// suggestion must carry its reference quality. With `complete` recalls
// (every value that reaches a field's minimum quality recalled), above the
// lowest quality of the result the suggestions must show the reference
// records' strings (an interval of records that show the same strings is
// reported by its first record), and without display strings the result
// must keep the qualities that one candidate per quality leaves.
inline std::string differences(const PersonSession& s, const TeraResult* result,
                               const std::vector<Scored>& want, bool create_strings,
                               bool complete = true) {
  const std::vector<Scored> got = result_records(result);
  if (want.empty()) return got.empty() ? "" : "suggestions where the reference has none";
  if (got.empty() && !complete) return "";
  if (got.empty())
    return "no suggestion; best reference record " + std::to_string(want[0].record) + " at " +
           std::to_string(want[0].quality);
  std::unordered_map<Large, int> want_q;
  for (const Scored& x : want) want_q[x.record] = x.quality;
  for (const Scored& x : got) {
    auto it = want_q.find(x.record);
    if (it == want_q.end() || it->second != x.quality)
      return "record " + std::to_string(x.record) + " at " + std::to_string(x.quality) +
             ", reference " + (it == want_q.end() ? "below the minimum" : std::to_string(it->second));
  }
  if (!complete) return "";
  const int cut = got.back().quality;
  std::vector<std::pair<int, std::string>> a, b;
  for (const Scored& x : got)
    if (x.quality > cut) a.emplace_back(x.quality, signature(s, x.record));
  for (const Scored& x : want)
    if (x.quality > cut) b.emplace_back(x.quality, signature(s, x.record));
  for (auto* v : {&a, &b}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  if (a != b) {
    std::vector<std::pair<int, std::string>> only_a, only_b;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
    std::string out = "above " + std::to_string(cut) + ":";
    for (auto& x : only_a) out += " extra " + std::to_string(x.first) + " '" + x.second + "'";
    for (auto& x : only_b) out += " missing " + std::to_string(x.first) + " '" + x.second + "'";
    return out;
  }
  if (!create_strings) {
    std::vector<int> kept = kept_qualities(want, s.limits), have;
    for (TeraCandGroup* g = result->candGroups; g != nullptr; g = g->nextGroup) have.push_back(g->candValue);
    if (kept != have) return "kept qualities differ";
  }
  return "";
}

}  // namespace dare_test

#endif
