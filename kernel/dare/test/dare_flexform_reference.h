// Free-text searches over generated person bases, for the comparative tests
// of the flexform evaluation: the scan graph of a free text built the way a
// free-search scan builds it (each word and each pair of words detected on
// every searched field, the hits resolved into the fields' flexform caches),
// an evaluator driven through the steps a session takes, and a plain
// reference that visits every record.
//
// The reference reads the scan graphs' candidates and reshaped qualities as
// given and decides, record by record, which hit takes each query part the
// way the collection does (per part the heaviest hit, one value per
// exclusive field, duplicates counted once on additive fields, multi-word
// runs spread over their parts); where the engine's heap may order hits of
// equal weight either way, it keeps every outcome. Parts whose weight only
// re-evaluation knows (frequent and secondary hits) count as potentials
// and are settled from the fields' flexform caches; a region run is
// modelled over the region's parts and re-scored from the caches. It also
// scores every assignment of query parts the record's hits allow, which
// bounds what any collection may give the record.
//
// Ownership: a FlexInput owns its evaluation fields and its scan graph and
// reads the base, which outlives it. A FlexReference reads the inputs.
// Threads: test code, one thread at a time.
#ifndef DARE_FLEXFORM_REFERENCE_H
#define DARE_FLEXFORM_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_info_iterator.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"

namespace dare_test {

// One output of a flexform configuration.
struct FlexOutput {
  int field;
  int weight;
  DareFlexConfig::FlexMandatory relevance = DareFlexConfig::FF_OPTIONAL;
  bool additive = false;
  DareFlexConfig::FlexEvaluation type = DareFlexConfig::FF_ON_DEMAND;
};

// One session field typed into: its text and the base fields searched.
struct FlexInputSpec {
  std::string text;
  std::vector<int> fields;
};

// The words of a text with their byte offsets; the last offset is the
// text's length.
inline std::vector<int> word_starts(const std::string& text) {
  std::vector<int> out;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ')) out.push_back((int)i);
  out.push_back((int)text.size());
  return out;
}

// One input: the scan graph of its text over its fields, resolved into the
// fields' flexform caches. Fields whose values hold several words are also
// searched for pairs of words; `unify` fields mark their edges as multi-word
// hits.
class FlexInput {
public:
  FlexInput(const PersonEvalBase* b, const FlexInputSpec& spec, Mask unify, Mask pairs)
      : text(spec.text), fields(spec.fields) {
    for (int f : fields) {
      configs.emplace_back(new DareSessionFieldConfig(b->fieldSpecs[(size_t)f].name, f, f, -1));
      dfields.emplace_back(new DareField(f, b->recall_field(f), configs.back().get(),
                                         (int)b->num_records() - 1));
      dfields.back()->update_rescale();
      dfields.back()->create_flex_cache();
    }
    starts = word_starts(text);
    const int nodes = (int)starts.size();
    graph = new TeraScanGraph(14, text.c_str(), 0, 2147483647, 255, -1);
    graph->init(nodes);
    for (int i = 0; i < nodes; ++i) graph->set_char_pos(i, starts[(size_t)i]);
    graph->set_has_char_pos();
    for (int i = 0; i + 1 < nodes; ++i)
      for (size_t k = 0; k < fields.size(); ++k) {
        const int f = fields[k];
        for (int len = 1; len <= 2 && i + len < nodes; ++len) {
          if (len == 2 && !(pairs >> f & 1)) continue;
          std::string span = text.substr((size_t)starts[(size_t)i],
                                         (size_t)(starts[(size_t)(i + len)] - starts[(size_t)i]));
          while (!span.empty() && span.back() == ' ') span.pop_back();
          add_detected(b, f, span, i, i + len, (unify >> f & 1) ? TeraScanGraph::UNIFY_HITS : 0);
        }
      }
    for (int i = 0; i < nodes; ++i)
      for (TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e; e = e->get_next())
        field_of(e->get_origin())->flexform_resolve(e, i);
  }
  ~FlexInput() {
    if (graph != nullptr) graph->unref();
  }
  FlexInput(const FlexInput&) = delete;
  FlexInput& operator=(const FlexInput&) = delete;

  int num_parts() const { return (int)starts.size() - 1; }
  DareField* field_of(int bfid) const {
    for (size_t k = 0; k < fields.size(); ++k)
      if (fields[k] == bfid) return dfields[k].get();
    return nullptr;
  }
  std::vector<DareField*> field_array() const {
    std::vector<DareField*> out;
    for (const auto& d : dfields) out.push_back(d.get());
    return out;
  }

  std::string text;
  std::vector<int> fields;
  std::vector<std::unique_ptr<DareSessionFieldConfig>> configs;
  std::vector<std::unique_ptr<DareField>> dfields;
  std::vector<int> starts;
  TeraScanGraph* graph = nullptr;

private:
  // The field's detection of one span, its hits moved onto an edge from
  // node `from` to node `to` with the field as origin.
  void add_detected(const PersonEvalBase* b, int f, const std::string& span, int from, int to,
                    int options) {
    TeraScanGraph* g = b->base->field_detect(f, span.c_str(), DastOptions::APPROX,
                                             ZodReporter::null());
    if (g == nullptr) return;
    const int last = g->get_num_nodes() - 1;
    TeraScanGraph::Node* n0 = g->get_node(0);
    for (TeraScanGraph::Edge* e = n0 ? n0->get_first_edge() : nullptr; e; e = e->get_next()) {
      if (e->get_target() != last || e->is_empty()) continue;
      TeraResult* res = e->detach_result();
      graph->get_node(from)->add(new TeraScanGraph::Edge(to, res, f, options, 0));
    }
    // The moved results may keep strings of the detection graph.
    graph->merge(g);
    g->unref();
  }
};

// The records of a candidate, as runs [from, to).
inline std::vector<std::pair<Large, Large>> cand_runs(const DastBaseFieldRecall* bf,
                                                      const TeraCand* c) {
  std::vector<std::pair<Large, Large>> out;
  ZodAttach at;
  DastInfoIterator* it = bf->create_info_iterator(c, &at);
  if (it == nullptr) return out;
  while (it->get_record() != DastInfoIterator::END) {
    const Large from = it->get_record();
    it->promote();
    const Large to = it->get_record();
    if (to == DastInfoIterator::END || to <= from) break;
    out.emplace_back(from, to);
    it->promote();
  }
  delete it;
  return out;
}

inline bool cand_is_single(const DastBaseFieldRecall* bf, const TeraCand* c) {
  ZodAttach at;
  DastInfoIterator* it = bf->create_info_iterator(c, &at);
  const bool single = it == nullptr || it->is_single();
  delete it;
  return single;
}

inline bool is_frequent_cand(const TeraCand* c) {
  const Large* ids = nullptr;
  const int n = c->get(&ids);
  return c->entryNumber == -1 && n >= 1 && ids != nullptr && ids[0] == 0xFFFFFFFFu;
}

inline bool is_always_hit_cand(const TeraCand* c) {
  const Large* ids = nullptr;
  const int n = c->get(&ids);
  return c->entryNumber > 2 && n >= 1 && ids != nullptr && ids[0] == 0;
}

// A candidate's text up to its first '|', with the substitutes for none
// and empty.
inline std::string key_text(const TeraCand* c) {
  std::string s = TeraCand::shown(c->get_string());
  const size_t bar = s.find('|');
  return bar == std::string::npos ? s : s.substr(0, bar);
}

inline std::string dup_key(const TeraCand* c, int bfid) {
  std::string k;
  k += (char)('0' + bfid / 10);
  k += (char)('0' + bfid % 10);
  k += ' ';
  k += key_text(c);
  k += c->shiftVal != 0 ? '1' : '0';
  return k;
}

// What one record scored: its quality (-1: not collected) and its display
// string.
struct Outcome {
  int quality = -1;
  std::string text;
  bool operator<(const Outcome& o) const {
    return quality != o.quality ? quality < o.quality : text < o.text;
  }
  bool operator==(const Outcome& o) const { return quality == o.quality && text == o.text; }
};

// The reference scorer of one flexform search.
class FlexReference {
public:
  // One hit: an iterator the collection would see.
  struct Hit {
    int field = -1;
    int from = -1;  // first absolute part, -1 for a mandatory (empty value) hit
    int len = 0;
    int weight = 0;  // the iterator's weight (the heap's order)
    std::vector<int> pw, pm;  // per part: weight, maximum contribution
    std::vector<uint32_t> words;  // per part: the packed word it leaves
    int dup = 0;
    bool singleEvent = true;
    bool unified = false;  // a run of a multi-word entry
    std::vector<std::pair<Large, Large>> runs;
  };

  FlexReference(const PersonEvalBase* b, const std::vector<FlexOutput>& outs,
                const std::vector<const FlexInput*>& ins, int min_value, int extra_weight,
                TeraEval::Model model, bool dedup = true, int window_first = -1,
                int window_last = -1)
      : base_(b), outputs_(outs), inputs_(ins), minValue_(min_value), extra_(extra_weight),
        dedup_(dedup), windowFirst_(window_first), windowLast_(window_last) {
    evalFunc_ = TeraEval::fine_model_func(TeraEval::get_model_func(model, 0));
    numFields_ = b->num_fields();
    numRecords_ = b->num_records();
    for (const FlexInput* in : inputs_) {
      offsets_.push_back(numParts_);
      numParts_ += in->num_parts();
    }
    // A region run numbers its parts from the region's first part.
    int text_parts = numParts_;
    if (windowFirst_ >= 0) numParts_ = windowLast_ - windowFirst_ + 1;
    missing_.assign((size_t)numFields_, 0);
    weightOf_.assign((size_t)numFields_, 0);
    for (const FlexOutput& o : outputs_) {
      const Mask bit = Mask(1) << o.field;
      outputMask_ |= bit;
      if (o.relevance != DareFlexConfig::FF_OPTIONAL) {
        mandatory_ |= bit;
        missing_[(size_t)o.field] = o.weight * 255;
      }
      if (o.relevance == DareFlexConfig::FF_ABSOLUTE) hardMandatory_ |= bit;
      if (o.additive) additive_ |= bit;
      if (o.type == DareFlexConfig::FF_PRIMARY) primary_ |= bit;
      if (o.type == DareFlexConfig::FF_SECONDARY) secondary_ |= bit;
    }
    // An input field takes the weight of the last output on its base field.
    for (const FlexOutput& o : outputs_) weightOf_[(size_t)o.field] = o.weight;
    std::vector<int> text_weights((size_t)text_parts, 0);
    for (size_t k = 0; k < inputs_.size(); ++k) {
      const FlexInput* in = inputs_[k];
      for (int j = 0; j < in->num_parts(); ++j) {
        int n = 0;
        for (int c = in->starts[(size_t)j]; c < in->starts[(size_t)j + 1]; ++c) {
          const unsigned char ch = (unsigned char)in->text[(size_t)c];
          if (!(ch == 32 || (ch >= 9 && ch <= 13))) ++n;
        }
        text_weights[(size_t)(offsets_[k] + j)] = extra_ * n * 255;
      }
    }
    const int shift = windowFirst_ >= 0 ? windowFirst_ : 0;
    partWeight_.assign(text_weights.begin() + shift, text_weights.begin() + shift + numParts_);
    potential_.assign((size_t)numParts_, 0);
    collect_dups();
    collect_hits();
    collect_mandatory();
    partDef_ = partWeight_;
    for (int p = 0; p < numParts_; ++p)
      if (potential_[(size_t)p] != 0) {
        anyPotential_ = true;
        partDef_[(size_t)p] = 0;
      }
    int threshold = 0;
    for (int v : baseValues_) threshold += v;
    threshold_ = threshold;
  }

  int num_parts() const { return numParts_; }
  // Query parts whose weight is only known at re-evaluation (frequent or
  // secondary hits).
  bool has_potentials() const { return anyPotential_; }

  // Every outcome the collection's rule may give record r; `exact` is false
  // when the record's hits depend on the order of the sweep beyond one
  // record, and then only the bound holds.
  std::set<Outcome> outcomes(Large r, bool* exact) {
    *exact = true;
    std::vector<const Hit*> ivals, singles, mand;
    for (const Hit& h : hits_)
      if (covers(h, r)) {
        if (h.from < 0)
          mand.push_back(&h);
        else
          (h.singleEvent ? singles : ivals).push_back(&h);
      }
    if (!interval_hits_settled(r, ivals)) *exact = false;
    std::set<Outcome> out;
    std::vector<std::vector<const Hit*>> iorders = orders(ivals), sorders = orders(singles);
    if (iorders.size() * sorders.size() > 720) {
      *exact = false;
      iorders.resize(1);
      sorders.resize(1);
    }
    for (const auto& io : iorders)
      for (const auto& so : sorders) out.insert(simulate(r, io, so, mand));
    return out;
  }

  // The best quality of any assignment of query parts the record's hits
  // allow; -2 when there are too many to try.
  int bound(Large r) {
    // Re-evaluated hits come from the caches, not from the iterators.
    if (anyPotential_) return -2;
    std::vector<const Hit*> hs;
    for (const Hit& h : hits_)
      if (h.from >= 0 && covers(h, r)) hs.push_back(&h);
    std::vector<std::vector<std::pair<const Hit*, int>>> choices((size_t)numParts_);
    double combos = 1;
    for (const Hit* h : hs)
      for (int i = 0; i < h->len; ++i) choices[(size_t)(h->from + i)].emplace_back(h, i);
    for (auto& c : choices) combos *= (double)(c.size() + 1);
    if (combos > 200000) return -2;
    Mask empty_ok = 0;
    for (int f = 0; f < numFields_; ++f)
      if ((mandatory_ >> f & 1) && !(hardMandatory_ >> f & 1) && is_empty(f, r))
        empty_ok |= Mask(1) << f;
    std::vector<std::pair<const Hit*, int>> pick((size_t)numParts_, {nullptr, 0});
    int best = -1;
    std::function<void(int)> walk = [&](int p) {
      if (p == numParts_) {
        long q = 0, m = 0, e = 0;
        Mask hit = empty_ok;
        for (int i = 0; i < numParts_; ++i) {
          const Hit* h = pick[(size_t)i].first;
          if (h == nullptr) {
            q += partWeight_[(size_t)i];
            continue;
          }
          const int k = pick[(size_t)i].second;
          q += h->pm[(size_t)k];
          e += h->pm[(size_t)k];
          m += h->pw[(size_t)k];
          hit |= Mask(1) << h->field;
        }
        for (int f = 0; f < numFields_; ++f)
          if (!(hit >> f & 1)) e += missing_[(size_t)f];
        if (m > threshold_) best = std::max(best, evalFunc_((int)q, (int)m, (int)e));
        return;
      }
      pick[(size_t)p] = {nullptr, 0};
      walk(p + 1);
      for (const auto& c : choices[(size_t)p]) {
        // One value per exclusive field.
        bool clash = false;
        if (!(additive_ >> c.first->field & 1))
          for (int i = 0; i < p; ++i) {
            const Hit* o = pick[(size_t)i].first;
            if (o != nullptr && o != c.first && o->field == c.first->field) clash = true;
          }
        if (clash) continue;
        pick[(size_t)p] = c;
        walk(p + 1);
      }
      pick[(size_t)p] = {nullptr, 0};
    };
    walk(0);
    return best;
  }

  // A record scored afresh from the flexform caches, as a region run does:
  // per output the best cached quality of its base ids times its weight.
  Outcome region_outcome(Large r) const {
    long q = 0, m = 0, e = 0;
    Mask fields = 0;
    for (const FlexOutput& o : outputs_) {
      if (!linked(o.field)) continue;
      ZodAttach at;
      Large buf[256];
      Large* ids = nullptr;
      const VInt n = base_ids(o.field, r, buf, &at, &ids);
      int best = -1;
      for (VInt i = 0; i < n; ++i)
        for (const FlexInput* in : inputs_) {
          DareField* d = in->field_of(o.field);
          if (d == nullptr || d->get_flex_cache() == nullptr) continue;
          const int cq = d->get_flex_cache()->lookup(ids[i], nullptr, o.field);
          if (cq >= 0) best = std::max(best, cq * o.weight);
        }
      if (best < 0) continue;
      q += o.weight * 255;
      e += o.weight * 255;
      m += best;
      fields |= Mask(1) << o.field;
    }
    for (int f = 0; f < numFields_; ++f) {
      const Mask bit = Mask(1) << f;
      if ((fields & bit) || missing_[(size_t)f] == 0) continue;
      if (!(hardMandatory_ & bit) && is_empty(f, r))
        fields |= bit;
      else
        e += missing_[(size_t)f];
    }
    return Outcome{evalFunc_((int)q, (int)m, (int)e), display(r, fields)};
  }

  const std::vector<Hit>& hits() const { return hits_; }
  Large num_records() const { return numRecords_; }

  // The display string of record r with the given hit fields.
  std::string display(Large r, Mask hit_fields) const {
    std::string out;
    for (size_t i = 0; i < outputs_.size(); ++i) {
      if (i) out += ';';
      const int b = outputs_[i].field;
      if (!(hit_fields >> b & 1)) continue;
      std::string t = field_rep(b, r);
      out += t.empty() ? "-BLANK-" : t;
    }
    return out;
  }

private:
  // The working state of one record.
  struct State {
    long q = 0, m = 0, e = 0, pot = 0;
    Mask parts = 0, fields = 0;
    std::vector<uint32_t> words = std::vector<uint32_t>(128, 0);
    std::vector<const Hit*> holder;
    std::vector<int> holderPart;
  };

  const PersonEvalBase* base_;
  std::vector<FlexOutput> outputs_;
  std::vector<const FlexInput*> inputs_;
  int minValue_;
  int extra_;
  bool dedup_;
  int windowFirst_, windowLast_;  // the parts of a region run, -1: the whole text
  TeraEval::Eval* evalFunc_ = nullptr;
  int numFields_ = 0;
  Large numRecords_ = 0;
  int numParts_ = 0;
  std::vector<int> offsets_;
  std::vector<int> missing_, weightOf_, partWeight_;
  Mask outputMask_ = 0, mandatory_ = 0, hardMandatory_ = 0, additive_ = 0, primary_ = 0,
       secondary_ = 0, reeval_ = 0;
  std::map<std::string, int> dupIds_;
  std::vector<Hit> hits_;
  std::vector<int> baseValues_ = std::vector<int>(64, 0);
  int threshold_ = 0;
  bool anyPotential_ = false;
  std::vector<int> potential_;  // per part
  std::vector<int> partDef_;    // per part: its query length while unassigned in the sweep
  static constexpr int kFrequentPenalty = 5;

  static bool covers(const Hit& h, Large r) {
    for (const auto& run : h.runs)
      if (r >= run.first && r < run.second) return true;
    return false;
  }
  static Large run_start(const Hit& h, Large r) {
    for (const auto& run : h.runs)
      if (r >= run.first && r < run.second) return run.first;
    return 0;
  }
  static Large run_end(const Hit& h, Large r) {
    for (const auto& run : h.runs)
      if (r >= run.first && r < run.second) return run.second;
    return 0;
  }

  bool is_empty(int f, Large r) const {
    return base_->recall_field(f)->is_empty_string(r) != 0;
  }

  // A key seen twice gets a duplicate id.
  void collect_dups() {
    std::map<std::string, int> seen;
    for (const FlexInput* in : inputs_)
      for (int n = 0; n < in->graph->get_num_nodes(); ++n)
        for (auto* e = in->graph->get_node(n)->get_first_edge(); e; e = e->get_next()) {
          DareField* d = in->field_of(e->get_origin());
          if (e->get_result() == nullptr || d == nullptr) continue;
          for (TeraCandGroup* g = e->get_result()->candGroups; g; g = g->nextGroup) {
            if (d->reshape(g->candValue) <= 0) continue;
            for (TeraCand* c = g->candList; c; c = c->nextCand) ++seen[dup_key(c, e->get_origin())];
          }
        }
    int next = 0;
    for (const auto& [k, n] : seen)
      if (n >= 2) dupIds_[k] = 0;
    // Ids follow the order of second sightings; only equality matters here.
    for (auto& [k, id] : dupIds_) id = ++next;
  }

  int dup_of(const TeraCand* c, int bfid) const {
    if (!dedup_ || is_always_hit_cand(c)) return 0;
    auto it = dupIds_.find(dup_key(c, bfid));
    return it == dupIds_.end() ? 0 : it->second;
  }

  void raise_potential(int from, int len, int v) {
    for (int i = from; i < from + len && i < numParts_; ++i)
      potential_[(size_t)i] = std::max(potential_[(size_t)i], v);
  }

  void raise_base(int from, int len, int v) {
    for (int i = from; i < from + len && i < 64; ++i) baseValues_[(size_t)i] = std::max(baseValues_[(size_t)i], v);
  }

  void collect_hits() {
    for (size_t k = 0; k < inputs_.size(); ++k) {
      const FlexInput* in = inputs_[k];
      struct Multi {
        std::vector<std::pair<std::pair<int, int>, int>> spans;  // (from, to), qual
        int field, weight, dup;
        const TeraCand* cand;
      };
      std::map<std::string, Multi> multis;
      for (int n = 0; n + 1 < in->graph->get_num_nodes(); ++n)
        for (auto* e = in->graph->get_node(n)->get_first_edge(); e; e = e->get_next()) {
          const int f = e->get_origin();
          if (f < 0 || !(outputMask_ >> f & 1) || e->get_result() == nullptr) continue;
          DareField* d = in->field_of(f);
          if (d == nullptr) continue;
          const int w = weightOf_[(size_t)f];
          const int shift = windowFirst_ >= 0 ? windowFirst_ : 0;
          const int from = offsets_[k] + n - shift, len = e->get_target() - n;
          if (windowFirst_ >= 0 && (from < 0 || from + len - 1 > windowLast_ - windowFirst_)) continue;
          if (secondary_ >> f & 1) {
            if (!(primary_ >> f & 1)) {
              raise_potential(from, len, w * minValue_);
              reeval_ |= Mask(1) << f;
            }
            continue;
          }
          const DastBaseFieldRecall* bf = d->get_base_field();
          for (TeraCandGroup* g = e->get_result()->candGroups; g; g = g->nextGroup) {
            const int conf = d->reshape(g->candValue);
            if (conf < 1) continue;
            for (TeraCand* c = g->candList; c; c = c->nextCand) {
              if (c->entryNumber == 0) continue;
              if (is_frequent_cand(c)) {
                if (e->get_amortized()) continue;
                if (c->is_secondary()) {
                  if (!(primary_ >> f & 1)) {
                    raise_potential(from, len, w * minValue_);
                    reeval_ |= Mask(1) << f;
                  }
                } else {
                  raise_potential(from, len, w * (conf - kFrequentPenalty));
                  reeval_ |= Mask(1) << f;
                }
                continue;
              }
              if (is_always_hit_cand(c)) raise_base(from, len, conf * w);
              if (e->get_unify()) {
                char tail[64];
                const Large* ids = nullptr;
                c->get(&ids);
                snprintf(tail, sizeof tail, "_%d_%d_%d", f, c->shiftVal != 0 ? 1 : 0,
                         ids != nullptr ? (int)ids[0] : 0);
                const std::string key = key_text(c) + tail;
                auto it = multis.find(key);
                if (it == multis.end())
                  multis[key] = Multi{{{{from, from + len}, conf}}, f, w, dup_of(c, f), c};
                else
                  it->second.spans.push_back({{from, from + len}, conf});
                continue;
              }
              Hit h;
              h.field = f;
              h.from = from;
              h.len = len;
              h.weight = conf * w;
              const int maxc = w * 255;
              const uint32_t packed = ((uint32_t)f << 24) + ((uint32_t)conf << 16);
              for (int i = 0; i < len; ++i) {
                h.pw.push_back(h.weight / len + (i == 0 ? h.weight % len : 0));
                h.pm.push_back(maxc / len + (i == 0 ? maxc % len : 0));
                h.words.push_back(packed + (uint32_t)h.pw.back());
              }
              h.dup = dup_of(c, f);
              h.singleEvent = cand_is_single(bf, c);
              h.runs = cand_runs(bf, c);
              hits_.push_back(std::move(h));
            }
          }
        }
      for (auto& [key, m] : multis) add_multi_runs(m.spans, m.field, m.weight, m.dup, m.cand, in);
    }
  }

  // One multi-word entry: one iterator per run of covered parts, the field
  // weight spread over the run's parts by their summed confidences.
  void add_multi_runs(const std::vector<std::pair<std::pair<int, int>, int>>& spans, int f,
                      int fw, int dup, const TeraCand* cand, const FlexInput* in) {
    int lo = 1 << 30, hi = -1;
    for (const auto& s : spans) {
      lo = std::min(lo, s.first.first);
      hi = std::max(hi, s.first.second);
    }
    std::vector<int> maxq((size_t)(hi - lo), 0), sum((size_t)(hi - lo), 0);
    for (const auto& s : spans)
      for (int p = s.first.first; p < s.first.second; ++p) {
        maxq[(size_t)(p - lo)] = std::max(maxq[(size_t)(p - lo)], s.second);
        sum[(size_t)(p - lo)] += s.second;
      }
    const DastBaseFieldRecall* bf = in->field_of(f)->get_base_field();
    for (int p = lo; p < hi;) {
      if (sum[(size_t)(p - lo)] == 0) {
        ++p;
        continue;
      }
      int end = p;
      while (end < hi && sum[(size_t)(end - lo)] != 0) ++end;
      Hit h;
      h.field = f;
      h.from = p;
      h.len = end - p;
      h.dup = dup;
      h.unified = true;
      h.singleEvent = cand_is_single(bf, cand);
      h.runs = cand_runs(bf, cand);
      if (h.len == 1) {
        h.weight = fw * sum[(size_t)(p - lo)];
        h.pw = {h.weight};
        h.pm = {fw * 255};
        h.words = {((uint32_t)f << 24) + ((uint32_t)maxq[(size_t)(p - lo)] << 16) + (uint32_t)h.weight};
      } else {
        long s = 0, total = 0;
        int largest = 0;
        for (int i = 0; i < h.len; ++i) {
          s += sum[(size_t)(p - lo + i)];
          if (sum[(size_t)(p - lo + i)] > sum[(size_t)(p - lo + largest)]) largest = i;
        }
        if (s < 1) s = 1;
        long wsum = 0, msum = 0;
        for (int i = 0; i < h.len; ++i) {
          const long m = (long)sum[(size_t)(p - lo + i)] * fw * maxq[(size_t)(p - lo + i)];
          total += m;
          h.pw.push_back((int)(m / s));
          h.pm.push_back((int)((long)sum[(size_t)(p - lo + i)] * fw * 255 / s));
          wsum += h.pw.back();
          msum += h.pm.back();
        }
        h.weight = (int)(total / s);
        h.pw[(size_t)largest] += (int)(h.weight - wsum);
        h.pm[(size_t)largest] += (int)(fw * 255 - msum);
        for (int i = 0; i < h.len; ++i)
          h.words.push_back(((uint32_t)f << 24) + ((uint32_t)maxq[(size_t)(p - lo + i)] << 16) +
                            (uint32_t)h.pw[(size_t)i]);
      }
      hits_.push_back(std::move(h));
      p = end;
    }
  }

  // Soft mandatory outputs count as hit in the records whose value is empty.
  void collect_mandatory() {
    for (const FlexOutput& o : outputs_) {
      const Mask bit = Mask(1) << o.field;
      if (!(mandatory_ & bit) || (hardMandatory_ & bit)) continue;
      const DastBaseFieldRecall* bf = base_->recall_field(o.field);
      if (bf->is_basic()) continue;
      ZodAttach at;
      TeraCand* list = bf->get_empty_candidate(&at);
      if (list == nullptr) continue;
      // Without a list of its empty records the field is settled by
      // re-evaluation, which primary outputs do not get: they are charged
      // whenever no query part hits them.
      if (is_frequent_cand(list)) {
        if (!(primary_ & bit)) reeval_ |= bit;
      } else {
        for (TeraCand* c = list; c; c = c->nextCand) {
          if (c->entryNumber == 0) continue;
          Hit h;
          h.field = o.field;
          h.singleEvent = cand_is_single(bf, c);
          h.runs = cand_runs(bf, c);
          hits_.push_back(std::move(h));
        }
      }
      while (list != nullptr) {
        TeraCand* next = list->nextCand;
        delete list;
        list = next;
      }
    }
  }

  // Interval hits that meet a record's part or field must open and close
  // together, or the outcome depends on the sweep's history.
  bool interval_hits_settled(Large r, const std::vector<const Hit*>& ivals) const {
    // An additive interval field declining a duplicate leaves its count to
    // the implementer.
    for (const Hit* a : ivals)
      for (const Hit* b : ivals)
        if (a != b && a->field == b->field && additive(a->field) && a->dup != 0 && a->dup == b->dup)
          return false;
    for (const Hit* a : ivals)
      for (const Hit& b : hits_) {
        if (&b == a || b.from < 0 || b.singleEvent) continue;
        bool meet = b.field == a->field || (b.from < a->from + a->len && a->from < b.from + b.len);
        if (!meet) continue;
        for (const auto& run : b.runs)
          if (run.first < run_end(*a, r) && run_start(*a, r) < run.second &&
              (run.first != run_start(*a, r) || run.second != run_end(*a, r)))
            return false;
      }
    return true;
  }

  // The orders in which the heap may hand the hits out: heavier first, any
  // order among equal weights.
  static std::vector<std::vector<const Hit*>> orders(std::vector<const Hit*> hs) {
    std::stable_sort(hs.begin(), hs.end(), [](const Hit* a, const Hit* b) { return a->weight > b->weight; });
    std::vector<std::vector<const Hit*>> out{{}};
    size_t i = 0;
    while (i < hs.size()) {
      size_t j = i;
      while (j < hs.size() && hs[j]->weight == hs[i]->weight) ++j;
      std::vector<const Hit*> group(hs.begin() + (long)i, hs.begin() + (long)j);
      std::sort(group.begin(), group.end());
      std::vector<std::vector<const Hit*>> next;
      do {
        for (const auto& o : out) {
          next.push_back(o);
          next.back().insert(next.back().end(), group.begin(), group.end());
        }
        if (next.size() > 1000) break;
      } while (std::next_permutation(group.begin(), group.end()));
      out.swap(next);
      i = j;
    }
    return out;
  }

  bool additive(int f) const { return additive_ >> f & 1; }
  bool interval_field(int f) const { return base_->recall_field(f)->has_intervals(); }

  void toggle_hit(State& s, int f) const {
    s.fields ^= Mask(1) << f;
    s.e += (s.fields >> f & 1) ? -(long)missing_of(f) : (long)missing_of(f);
  }
  int missing_of(int f) const { return (reeval_ >> f & 1) ? 0 : missing_[(size_t)f]; }

  void assign(State& s, int p, const Hit* h, int k) const {
    s.parts |= Mask(1) << p;
    s.holder[(size_t)p] = h;
    s.holderPart[(size_t)p] = k;
    s.q += h->pm[(size_t)k] - partDef_[(size_t)p];
    s.e += h->pm[(size_t)k];
    s.m += h->pw[(size_t)k];
    s.words[(size_t)p] = h->words[(size_t)k];
    if (potential_[(size_t)p] > 0) s.pot -= std::min(h->weight, potential_[(size_t)p]);
  }
  void unassign(State& s, int p) const {
    const Hit* h = s.holder[(size_t)p];
    const int k = s.holderPart[(size_t)p];
    s.parts &= ~(Mask(1) << p);
    s.holder[(size_t)p] = nullptr;
    s.q -= h->pm[(size_t)k] - partDef_[(size_t)p];
    s.e -= h->pm[(size_t)k];
    s.m -= h->pw[(size_t)k];
    s.words[(size_t)p] = 0;
    if (potential_[(size_t)p] > 0) s.pot += std::min(h->weight, potential_[(size_t)p]);
  }

  // The collection's decisions for record r with the hits handed out in
  // the given orders.
  Outcome simulate(Large r, const std::vector<const Hit*>& ivals,
                   const std::vector<const Hit*>& singles,
                   const std::vector<const Hit*>& mand) const {
    State dyn;
    dyn.holder.assign((size_t)numParts_, nullptr);
    dyn.holderPart.assign((size_t)numParts_, 0);
    for (int p = 0; p < numParts_; ++p) {
      dyn.q += partDef_[(size_t)p];
      dyn.pot += potential_[(size_t)p];
    }
    for (int f = 0; f < numFields_; ++f) dyn.e += missing_of(f);
    // Interval hits open together: per field the first accepted iterator
    // holds an exclusive field; per part the heaviest holds the part.
    std::map<int, const Hit*> active;
    std::map<int, int> activeParts;
    std::vector<std::vector<const Hit*>> partHeap((size_t)numParts_);
    std::vector<const Hit*> all = ivals;
    for (const Hit* h : mand)
      if (!h->singleEvent) all.push_back(h);
    for (const Hit* h : all) {
      const int f = h->field;
      const int nparts = h->from < 0 ? 1 : h->len;
      for (int k = 0; k < nparts; ++k) {
        // The field's stack.
        if (!additive(f) && interval_field(f)) {
          if (active.count(f) && active[f] != h) continue;
          if (!active.count(f)) {
            active[f] = h;
            activeParts[f] = 1;
            toggle_hit(dyn, f);
          } else {
            ++activeParts[f];
          }
        } else if (interval_field(f)) {
          if (!activeParts[f]) toggle_hit(dyn, f);
          ++activeParts[f];
        } else {
          if (!(dyn.fields >> f & 1)) toggle_hit(dyn, f);
        }
        if (h->from < 0) continue;
        const int p = h->from + k;
        auto& heap = partHeap[(size_t)p];
        const Hit* best = heap.empty() ? nullptr : heap.back();
        if (best == nullptr) {
          heap.push_back(h);
          assign(dyn, p, h, k);
        } else if (best->weight >= h->weight) {
          heap.insert(heap.begin(), h);
          release(dyn, active, activeParts, h);
        } else {
          heap.push_back(h);
          release(dyn, active, activeParts, best);
          unassign(dyn, p);
          assign(dyn, p, h, k);
        }
      }
    }
    State leaf = dyn;
    Mask leafParts = 0;
    if (!singles.empty() || !mand.empty()) {
      std::map<int, const Hit*> leafActive;
      std::map<int, std::set<const Hit*>> leafActives;
      std::set<int> dupSeen;
      std::vector<const Hit*> order = singles;
      for (const Hit* h : mand)
        if (h->singleEvent) order.push_back(h);
      for (const Hit* h : order) {
        const int f = h->field;
        // The field's answer for a single-record hit: 0 refuses.
        auto ask = [&]() -> int {
          if (interval_field(f)) return -1;
          if (!additive(f)) {
            auto it = leafActive.find(f);
            if (it != leafActive.end()) return it->second == h ? 1 : 0;
            leafActive[f] = h;
            if (!(leaf.fields >> f & 1)) toggle_hit(leaf, f);
            return 1;
          }
          std::set<const Hit*>& act = leafActives[f];
          if (act.empty()) {
            act.insert(h);
            if (!(leaf.fields >> f & 1)) toggle_hit(leaf, f);
            return 1;
          }
          if (act.count(h)) return 1;
          // The same entry already counted on this record.
          if (h->dup != 0 && dupSeen.count(h->dup)) return 0;
          act.insert(h);
          return 1;
        };
        const int nparts = h->from < 0 ? 1 : h->len;
        for (int k = 0; k < nparts; ++k) {
          int added = 0;
          if (h->from < 0) {
            added = ask();
          } else {
            const int p = h->from + k;
            const Mask bit = Mask(1) << p;
            if (leafParts & bit) {
              added = 0;
            } else if (dyn.parts & bit) {
              const Hit* holder = dyn.holder[(size_t)p];
              if (h->weight > holder->weight) {
                added = ask();
                if (added != 0) {
                  if (interval_field(holder->field) && activeParts[holder->field] == 1 &&
                      (leaf.fields >> holder->field & 1))
                    toggle_hit(leaf, holder->field);
                  unassign(leaf, p);
                }
              }
            } else {
              added = ask();
            }
            if (added != 0) {
              leafParts |= bit;
              assign(leaf, p, h, k);
            }
          }
          if (added != 0 && h->dup != 0) dupSeen.insert(h->dup);
        }
      }
    }
    const State& s = (!singles.empty() || !mand.empty()) ? leaf : dyn;
    return score(r, s);
  }

  void release(State& dyn, std::map<int, const Hit*>& active, std::map<int, int>& activeParts,
               const Hit* h) const {
    const int f = h->field;
    if (!interval_field(f)) return;
    if (--activeParts[f] <= 0) {
      activeParts[f] = 0;
      active.erase(f);
      if (dyn.fields >> f & 1) toggle_hit(dyn, f);
    }
  }

  Outcome score(Large r, const State& s0) const {
    State s = s0;
    if (!(s.m > threshold_)) return Outcome{};
    int q = evalFunc_((int)(s.q + s.pot), (int)(s.m + s.pot), (int)(s.e + s.pot));
    if (q < minValue_) return Outcome{};
    // A region run re-scores every collected record from the caches.
    if (windowFirst_ >= 0) return Outcome{q, ""};
    if (reeval_ == 0 || (s.pot == 0 && (mandatory_ & ~s.fields) == 0))
      return Outcome{q, display(r, s.fields)};
    // Re-evaluation: the potentials become what the caches say of the
    // record, then the missing fields it settles are charged.
    if (s.pot != 0)
      for (const FlexOutput& o : outputs_) {
        const Mask bit = Mask(1) << o.field;
        if (!(reeval_ & bit)) continue;
        if (additive_ & bit)
          cache_lookup(s, r, o, true);
        else if (!(s.fields & bit))
          cache_lookup(s, r, o, false);
      }
    for (int p = 0; p < numParts_; ++p)
      if (s.words[(size_t)p] == 0 && potential_[(size_t)p] > 0) s.q += partWeight_[(size_t)p];
    s.pot = 0;
    for (int f = 0; f < numFields_; ++f) {
      const Mask bit = Mask(1) << f;
      if ((s.fields & bit) || !(reeval_ & bit) || missing_[(size_t)f] == 0) continue;
      if (!(hardMandatory_ & bit) && is_empty(f, r))
        s.fields |= bit;
      else
        s.e += missing_[(size_t)f];
    }
    q = evalFunc_((int)s.q, (int)s.m, (int)s.e);
    if (q < minValue_) return Outcome{};
    return Outcome{q, display(r, s.fields)};
  }

  // The parts of `position` go to field `bfid` with `weight` in all at
  // quality `qual`, where they gain over what holds them.
  void update(State& s, Mask position, int weight, int qual, int bfid) const {
    const int n = __builtin_popcountll(position);
    const int pw = weight / n;
    const int pq = pw * 255 / qual;
    const uint32_t w = ((uint32_t)bfid << 24) + ((uint32_t)qual << 16) + (uint32_t)pw;
    for (int i = 63; i >= 0; --i) {
      if (!(position >> i & 1)) continue;
      const uint32_t c = s.words[(size_t)i];
      const int cf = (int)(int8_t)(c >> 24), cw = (int)(c & 0xFFFF), cq = (int)(c >> 16 & 0xFF);
      if ((cf == bfid && cw != 0) || cw >= pw) continue;
      if (cw != 0) {
        const int r = cq ? cw * 255 / cq : 0;
        s.q -= r;
        s.e -= r;
        s.m -= cw;
      }
      s.q += pq;
      s.e += pq;
      s.m += pw;
      s.words[(size_t)i] = w;
    }
    s.parts |= position;
    s.fields = 0;
    for (int i = 0; i < 64; ++i)
      if ((s.parts >> i & 1) && s.words[(size_t)i] != 0)
        s.fields |= Mask(1) << (((int)(int8_t)(s.words[(size_t)i] >> 24)) & 63);
  }

  // An output's best cached hit of the record (every one on an additive
  // output) applied to the record.
  void cache_lookup(State& s, Large r, const FlexOutput& o, bool additive) const {
    if (!linked(o.field)) return;
    ZodAttach at;
    Large buf[256];
    Large* ids = nullptr;
    const VInt n = base_ids(o.field, r, buf, &at, &ids);
    int best = -1, bestq = 0;
    Mask bestMask = 0;
    for (VInt i = 0; i < n; ++i)
      for (size_t k = 0; k < inputs_.size(); ++k) {
        DareField* d = inputs_[k]->field_of(o.field);
        if (d == nullptr || d->get_flex_cache() == nullptr) continue;
        Mask mask = 0;
        const int q = d->get_flex_cache()->lookup(ids[i], &mask, &s.words[(size_t)offsets_[k]],
                                                  o.weight, nullptr, d->get_rescale(), o.field);
        if (q <= 0 || mask == 0) continue;
        const Mask abs = mask << offsets_[k];
        if (additive)
          update(s, abs, q * o.weight, q, o.field);
        else if (q * o.weight > best) {
          best = q * o.weight;
          bestq = q;
          bestMask = abs;
        }
      }
    if (!additive && best > 0) update(s, bestMask, best, bestq, o.field);
  }

  // The alias quality of a base id in an output: 0 on primary outputs,
  // else the best cached quality over the inputs' fields, -1 for none.
  int alias_qual(int b, Large bid) const {
    if (primary_ >> b & 1) return 0;
    int best = -1;
    for (const FlexInput* in : inputs_) {
      DareField* d = in->field_of(b);
      if (d == nullptr || d->get_flex_cache() == nullptr) continue;
      const int q = d->get_flex_cache()->lookup(bid, nullptr, -1);
      if (q >= 0) best = std::max(best, d->reshape(q));
    }
    return best;
  }

  bool linked(int b) const {
    for (const FlexInput* in : inputs_)
      if (in->field_of(b) != nullptr) return true;
    return false;
  }

  // The base ids of record `r` in base field `b`: in `buf` or in memory of
  // `at`.
  VInt base_ids(int b, Large r, Large (&buf)[256], ZodAttach* at, Large** ids) const {
    *ids = buf;
    Large from = 0, to = 0;
    return base_->recall_field(b)->get_base_ids(r, ids, at, buf, 256, &from, &to, 0);
  }

  std::string field_rep(int b, Large r) const {
    if (!linked(b)) return "";
    const DastBaseFieldRecall* bf = base_->recall_field(b);
    ZodAttach at;
    Large buf[256];
    Large* ids = nullptr;
    const VInt n = base_ids(b, r, buf, &at, &ids);
    std::string out;
    bool first = true;
    for (VInt i = 0; i < n; ++i) {
      if (alias_qual(b, ids[i]) < 0) continue;
      Large shown = ids[i];
      if (bf->is_alias_cand(ids[i])) {
        Large off = 0;
        const TeraAliasList list = bf->get_global_aliases(ids[i], &off);
        bool any = false;
        int bestq = -1;
        for (const TeraAlias& a : list) {
          const int q = alias_qual(b, a.ID + off);
          if (!any || q > bestq) {
            shown = a.ID + off;
            bestq = q;
            any = true;
          }
        }
      }
      const char* s = bf->get_string_by_baseid(shown, &at);
      if (s == nullptr) continue;
      if (!first) out += '|';
      out += s;
      first = false;
    }
    return out;
  }
};

}  // namespace dare_test

#endif
