// The interval store: collection sweeps over real hit lists checked against a
// per-record scorer, the same intervals from 1, 2, 4 and 8 parts, bucket
// heads of 1,024, the merge order, clamping of values outside the table,
// the dense-field limit, and put-backs from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/dare/dare_hit_slots.h"
#include "kernel/dare/dare_logic.h"
#include "kernel/dare/dare_logic_eval.h"
#include "kernel/dast/dast_hitlist.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

using Ids = std::vector<Large>;

// ------------------------------------------------------------ logic set-up

struct FieldSpec {
  std::string name;
  int weight;
  int baseQuality;  // leaf base value = weight x baseQuality
  bool intervals;
};

// A built logic over named fields; lids[i] is the logic id of fields[i].
struct Logic {
  DareLogicConfig tree;
  DareLogicEval eval;
  std::vector<int> lids;
  int total = 0;

  Logic(const std::string& expr, const std::vector<FieldSpec>& fields) {
    EXPECT_EQ(tree.parse(expr.c_str(), true, ZodReporter::null()), 0) << expr;
    GrandMask used;
    for (const FieldSpec& f : fields) {
      int lid = tree.get_logic_id(f.name.c_str());
      EXPECT_GE(lid, 0) << f.name << " in " << expr;
      lids.push_back(lid);
      used.set(lid);
    }
    eval.build(&tree, used);
    for (size_t i = 0; i < fields.size(); ++i)
      eval.init_slot(lids[i], fields[i].weight * fields[i].baseQuality, fields[i].weight,
                     DareLogicEval::HAS_QUERY | (fields[i].intervals ? DareLogicEval::HAS_INTERVALS : 0) |
                         DareLogicEval::CAN_METHOD_REEVAL | DareLogicEval::HAS_RESULT);
    eval.calc_node_weights(&total);
    eval.compute_reeval_order();
  }
  std::vector<int> fresh() const {
    std::vector<int> v(size_t(eval.get_values_size()), 0);
    eval.init_slots(v.data());
    return v;
  }
};

// ------------------------------------------------------------ intervals out

struct Iv {
  Large from, to;
  int value;
  std::vector<int> slots;
  bool operator<(const Iv& o) const {
    return std::tie(from, to, value, slots) < std::tie(o.from, o.to, o.value, o.slots);
  }
  bool operator==(const Iv& o) const {
    return from == o.from && to == o.to && value == o.value && slots == o.slots;
  }
};

std::vector<Iv> to_ivs(HitSlots* list, int value, int num_values) {
  std::vector<Iv> out;
  for (HitSlots* h = list; h != nullptr; h = h->next)
    out.push_back({h->from, h->to, value,
                   std::vector<int>(h->get_slots(), h->get_slots() + num_values)});
  return out;
}

// Everything store 0 hands out, block by block; checks the blocks' order
// and size on the way.
std::vector<Iv> drain(HitSlotsHeap* heap, int num_values) {
  std::vector<Iv> all;
  int last = INT32_MAX;
  int v = 0;
  while (HitSlots* list = heap->slotsHeap[0]->take_best(&v)) {
    EXPECT_LE(v, last);
    last = v;
    std::vector<Iv> block = to_ivs(list, v, num_values);
    EXPECT_GE(block.size(), 1u);
    EXPECT_LE(block.size(), size_t(HitSlotsHeap::MAX_HEAD_SLOTS));
    all.insert(all.end(), block.begin(), block.end());
  }
  std::sort(all.begin(), all.end());
  return all;
}

// ------------------------------------------------------------ hit lists

void set_hit(HitList* l, int quality, int value, int dense, int lid) {
  l->origQuality = quality;
  l->weightContrib = value;
  l->sortWeight = value;
  l->queryFlag = Mask(1) << dense;
  l->fieldIndex = lid;
}

enum Kind { POINT, RANGE_SINGLE, INTERVAL };

struct Cand {
  int quality;
  int value;
  Ids ids;  // records (single kinds) or run entries (intervals)
};

struct Field {
  Kind kind;
  bool singleBit;
  FieldSpec spec;
  Ids borders;  // runs of an interval field: entry e is [borders[e], borders[e + 1])
  std::vector<Cand> cands;
};

HitList* make_list(const Field& f, const Cand& c, int dense, int lid) {
  HitList* l = nullptr;
  int n = int(c.ids.size());
  switch (f.kind) {
  case POINT:
    l = new HitListSingleNew(c.ids.data(), n, 0);
    break;
  case RANGE_SINGLE:
    l = new HitListSingle(c.ids.data(), n, 0);
    break;
  case INTERVAL:
    l = new HitListInterval(c.ids.data(), n, f.borders.data(), Large(f.borders.size()), 0);
    break;
  }
  set_hit(l, c.quality, c.value, dense, lid);
  return l;
}

// The records [from, to) a candidate's hit k covers.
std::vector<std::pair<Large, Large>> hits_of(const Field& f, const Cand& c) {
  std::vector<std::pair<Large, Large>> out;
  for (Large id : c.ids)
    if (f.kind == INTERVAL)
      out.push_back({f.borders[id], f.borders[id + 1]});
    else
      out.push_back({id, id + 1});
  return out;
}

// A context: none, SINGLE record ids or FROM_TO ranges.
struct Context {
  enum Form { NO_CONTEXT, SINGLE_IDS, RANGES } form = NO_CONTEXT;
  std::vector<char> in;  // per record
};

struct Scenario {
  int numRecords = 0;
  std::vector<Field> fields;
  std::string expr;
  Context ctx;
  int threshold = 0;
};

// The context list of records [ps, pe): the scenario's context cut to the
// part, or the part's range without one. Empty: null.
struct PartContext {
  Ids ids;
  std::unique_ptr<DastInfoList> list;
};

std::unique_ptr<PartContext> part_context(const Scenario& s, Large ps, Large pe) {
  auto pc = std::make_unique<PartContext>();
  bool ranges = s.ctx.form != Context::SINGLE_IDS;
  for (Large r = ps; r < pe; ++r) {
    bool in = s.ctx.form == Context::NO_CONTEXT || s.ctx.in[r];
    if (!in)
      continue;
    if (!ranges)
      pc->ids.push_back(r);
    else if (!pc->ids.empty() && pc->ids.back() == r)
      pc->ids.back() = r + 1;
    else {
      pc->ids.push_back(r);
      pc->ids.push_back(r + 1);
    }
  }
  if (pc->ids.empty())
    return nullptr;
  pc->list = std::make_unique<DastInfoList>(int(pc->ids.size()), pc->ids.data(), ranges);
  return pc;
}

struct RunResult {
  int rc;
  std::vector<Iv> ivs;
};

// Where run_store makes a part's heap: all before the collection, or each
// in the part's sweep task (failing for part `failing`, when not -1).
struct Making {
  bool inTasks = false;
  int failing = -1;
};

// With it, run_store keeps the parts' stores apart and `drain` takes what
// they hold; `madeHere` gets the parts whose heaps the calling thread made
// in their sweep tasks, in that order.
struct Kept {
  std::function<std::vector<Iv>(HitSlotsHeap&)> drain;
  std::vector<int>* madeHere = nullptr;
  // With it, each part's task calls it once the part is swept
  // (`evaluateInTasks`).
  std::function<void(HitSlotsHeap&, int)> inTask;
};

// Borders of four parts over `records` records, the first holding seven
// eighths of them: the busy part the others split pieces off.
std::vector<Large> busy_first_part(int records) {
  const Large n = Large(records);
  return {0, n * 7 / 8, n * 15 / 16, n * 31 / 32, n};
}

// Builds the part heaps like the evaluation (lists viewed to the part, a
// context list per part unless `with_context` is false) and collects.
// With `offsets` (parts + 1 borders) the parts are those ranges, and
// pieces of at least `min_split` records are split off busy parts (0:
// none); `splits` adds up the pieces split off.
RunResult run_store(const Scenario& s, const Logic& logic, int parts, bool with_context,
                    const std::vector<Large>* offsets = nullptr, Large min_split = 0, int* splits = nullptr,
                    Making making = {}, const Kept* kept = nullptr) {
  int num_dense = int(s.fields.size());
  uint64_t singles = 0;
  std::vector<int> dense_to_lid;
  for (int d = 0; d < num_dense; ++d) {
    if (s.fields[size_t(d)].singleBit)
      singles |= uint64_t(1) << d;
    dense_to_lid.push_back(logic.lids[size_t(d)]);
  }
  HitSlotsHeap store(s.threshold, logic.total * 255, parts, &logic.eval, singles,
                     dense_to_lid.data(), num_dense);
  store.minSplit = min_split;
  store.keepStores = kept != nullptr;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<HitListHeap*> heaps(size_t(parts), nullptr);
  std::vector<HitList*> contexts(size_t(parts), nullptr);
  std::vector<int> starts(size_t(parts), 0);
  // Per part: its context (kept until the end), written by the part's maker.
  std::vector<std::unique_ptr<PartContext>> keep(static_cast<size_t>(parts));
  auto make = [&](int p) {
    // A failing part fails after it made what it could: the store deletes
    // its lists.
    const int answer = p == making.failing ? -1 : 0;
    if (kept != nullptr && kept->madeHere != nullptr && std::this_thread::get_id() == caller)
      kept->madeHere->push_back(p);
    Large ps = offsets != nullptr ? (*offsets)[size_t(p)] : Large(int64_t(p) * s.numRecords / parts);
    Large pe = offsets != nullptr ? (*offsets)[size_t(p) + 1] : Large(int64_t(p + 1) * s.numRecords / parts);
    HitList* ctx = nullptr;
    if (with_context) {
      std::unique_ptr<PartContext> pc = part_context(s, ps, pe);
      if (pc == nullptr) {
        starts[size_t(p)] = -1;
        return answer;  // nothing of this part to evaluate: no heap
      }
      ctx = HitList::make_context_list(pc->list.get());
      starts[size_t(p)] = int(dynamic_cast<ContextHitList*>(ctx)->get_context_start());
      keep[size_t(p)] = std::move(pc);
    }
    HitListHeap* heap = new HitListHeap(dare_hitlist_cmp, 64);
    for (int d = 0; d < num_dense; ++d)
      for (const Cand& c : s.fields[size_t(d)].cands) {
        HitList* l = make_list(s.fields[size_t(d)], c, d, logic.lids[size_t(d)]);
        if (l->set_view(ps, pe) == 0) {
          delete l;
          continue;
        }
        heap->push(l);
      }
    if (ctx != nullptr)
      heap->push(ctx);
    heaps[size_t(p)] = heap;
    contexts[size_t(p)] = ctx;
    return answer;
  };
  struct Maker : HitSlotsHeap::PartMaker {
    std::function<int(int)> f;
    std::function<void(int)> evaluate;
    int make_part(int part) override { return f(part); }
    int evaluate_part(int part) override {
      if (evaluate)
        evaluate(part);
      return 0;
    }
  } maker;
  maker.f = make;
  if (kept != nullptr && kept->inTask) {
    store.evaluateInTasks = true;
    maker.evaluate = [&](int part) { kept->inTask(store, part); };
  }
  if (!making.inTasks)
    for (int p = 0; p < parts; ++p)
      make(p);
  RunResult out;
  out.rc = store.collect_intervals(heaps.data(), s.threshold, contexts.data(), starts.data(),
                                   offsets != nullptr ? offsets->data() : nullptr,
                                   making.inTasks ? &maker : nullptr);
  if (splits != nullptr)
    *splits += store.lastSplits;
  for (HitListHeap* h : heaps) {
    if (h != nullptr) {
      EXPECT_TRUE(h->empty());  // every hit list was deleted by the store
    }
    delete h;
  }
  out.ivs = kept != nullptr ? kept->drain(store) : drain(&store, logic.eval.get_values_size());
  return out;
}

// The plain reference: every record scored on its own from fresh values
// (a leaf takes the value of the field's best covering hit, else its base
// value); intervals are the runs between the records where some list
// changes state, emitted when inside the context and at the threshold.
std::vector<Iv> reference(const Scenario& s, const Logic& logic, int parts, bool with_context) {
  size_t nf = s.fields.size();
  Large n = Large(s.numRecords);
  // Per field and record: the best covering hit's quality and value.
  std::vector<std::vector<int>> best_q(nf, std::vector<int>(n, -1));
  std::vector<std::vector<int>> best_v(nf, std::vector<int>(n, 0));
  std::set<Large> events;
  for (size_t f = 0; f < nf; ++f)
    for (const Cand& c : s.fields[f].cands)
      for (auto [from, to] : hits_of(s.fields[f], c)) {
        events.insert(from);
        events.insert(to);
        for (Large r = from; r < to && r < n; ++r)
          if (c.quality > best_q[f][r]) {
            best_q[f][r] = c.quality;
            best_v[f][r] = c.value;
          }
      }
  auto inside = [&](Large r) { return s.ctx.form == Context::NO_CONTEXT || s.ctx.in[r]; };
  if (with_context) {
    for (Large r = 0; r < n; ++r) {
      bool prev = r > 0 && inside(r - 1);
      // SINGLE contexts step in and out at every record.
      if (inside(r) && (!prev || s.ctx.form == Context::SINGLE_IDS))
        events.insert(r);
      if (inside(r) && (r + 1 == n || !inside(r + 1) || s.ctx.form == Context::SINGLE_IDS))
        events.insert(r + 1);
    }
  }
  for (int p = 0; p <= parts && parts > 1; ++p)
    events.insert(Large(int64_t(p) * s.numRecords / parts));

  auto score = [&](Large r) {
    std::vector<int> v = logic.fresh();
    for (size_t f = 0; f < nf; ++f)
      if (best_q[f][r] >= 0 && best_v[f][r] != 0)
        logic.eval.update_leaf(v.data(), logic.lids[f], best_v[f][r]);
    return v;
  };
  std::vector<Iv> out;
  std::vector<Large> pts(events.begin(), events.end());
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    Large from = pts[i], to = std::min(pts[i + 1], n);
    if (from >= n)
      break;
    std::vector<int> v = score(from);
    for (Large r = from + 1; r < to; ++r) {
      EXPECT_EQ(score(r), v) << "state changes inside [" << from << ", " << to << ") at " << r;
      EXPECT_EQ(inside(r), inside(from));
    }
    int root = logic.eval.get_total_value(v.data());
    if ((!with_context || inside(from)) && root >= s.threshold)
      out.push_back({from, to, std::min(root, logic.total * 255), v});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ------------------------------------------------------------ random scenarios

// Each field once; groups of '&', '|' and plus groups of fields, some
// fields negated.
std::string random_expr(std::vector<std::string> names, std::mt19937& rng) {
  if (names.size() == 1)
    return names[0];
  static const char ops[] = {'&', '|', ':'};
  char op = ops[rng() % 3];
  std::vector<std::string> parts;
  if (op == ':') {
    parts = names;
  } else {
    size_t k = 2 + rng() % std::min<size_t>(2, names.size() - 1);
    std::vector<std::vector<std::string>> groups(k);
    for (size_t i = 0; i < names.size(); ++i)
      groups[i < k ? i : rng() % k].push_back(names[i]);
    for (auto& g : groups) {
      std::string sub = random_expr(g, rng);
      if (g.size() == 1 && rng() % 6 == 0)
        sub = "!" + sub;
      parts.push_back(sub);
    }
  }
  std::string out = "(";
  for (size_t i = 0; i < parts.size(); ++i)
    out += (i ? std::string(1, op) : std::string()) + parts[i];
  return out + ")";
}

// Run borders over a field's records: runs of `shortest` up to
// `shortest + spread - 1` records.
void cut_runs(Field* f, int num_records, Large shortest, unsigned spread, std::mt19937& rng) {
  for (Large b = 0; b < Large(num_records); b += shortest + rng() % spread)
    f->borders.push_back(b);
  f->borders.push_back(Large(num_records));
}

Scenario random_scenario(unsigned seed) {
  std::mt19937 rng(seed);
  Scenario s;
  s.numRecords = 300 + int(rng() % 1700);
  int nf = 1 + int(rng() % 6);
  std::vector<std::string> names;
  for (int i = 0; i < nf; ++i) {
    Field f;
    f.kind = Kind(rng() % 3);
    f.singleBit = f.kind == POINT || (f.kind == RANGE_SINGLE && rng() % 2);
    f.spec = {"fld" + std::to_string(i), 1 + int(rng() % 100), int(rng() % 120),
              f.kind == INTERVAL};
    names.push_back(f.spec.name);
    int nc = 1 + int(rng() % 5);
    std::vector<int> quals;
    while (int(quals.size()) < nc) {
      int q = int(rng() % 256);
      if (std::find(quals.begin(), quals.end(), q) == quals.end())
        quals.push_back(q);
    }
    for (int q : quals) {
      // A filter's miss: far below anything else.
      int value = q == 0 || rng() % 15 == 0 ? -1000000 : q * f.spec.weight;
      f.cands.push_back({q, value, {}});
    }
    if (f.kind == INTERVAL) {
      // Runs covering the records; each run to one candidate or none, so
      // the candidates of the field never overlap.
      cut_runs(&f, s.numRecords, 1, 25, rng);
      for (Large e = 0; e + 1 < f.borders.size(); ++e)
        if (rng() % 3 != 0)
          f.cands[rng() % f.cands.size()].ids.push_back(e);
    } else {
      int density = 2 + int(rng() % 10);
      for (Cand& c : f.cands)
        for (Large r = 0; r < Large(s.numRecords); ++r)
          if (int(rng() % 100) < density)
            c.ids.push_back(r);
    }
    s.fields.push_back(std::move(f));
  }
  std::shuffle(names.begin(), names.end(), rng);
  s.expr = random_expr(names, rng);
  s.ctx.form = Context::Form(rng() % 3);
  if (s.ctx.form != Context::NO_CONTEXT) {
    s.ctx.in.assign(size_t(s.numRecords), 0);
    bool in = false;
    for (int r = 0; r < s.numRecords; ++r) {
      if (rng() % 40 == 0)
        in = !in;
      s.ctx.in[size_t(r)] = s.ctx.form == Context::SINGLE_IDS ? (rng() % 3 != 0) : in;
    }
  }
  return s;
}

// The threshold as the evaluation sets it: above a record without hits.
void set_threshold(Scenario& s, const Logic& logic, std::mt19937& rng) {
  std::vector<int> base = logic.fresh();
  int empty = logic.eval.get_total_value(base.data());
  int span = std::max(1, logic.total * 255 - std::max(empty, 0));
  s.threshold = std::max(empty + 1, 1) + int(rng() % unsigned(span)) / 2;
}

// A threshold `tenths` of the way from just above the empty record's value
// to the maximum.
int threshold_at(const Logic& logic, unsigned tenths) {
  std::vector<int> base = logic.fresh();
  int empty = std::max(logic.eval.get_total_value(base.data()), 0);
  int span = std::max(1, logic.total * 255 - empty);
  return empty + 1 + int(int64_t(span) * tenths / 10);
}

// Distinct records, sorted: up to `most`, the bound drawn anew before every
// insertion.
Ids random_records(std::mt19937& rng, unsigned most, int num_records) {
  std::set<Large> ids;
  while (ids.size() < 1 + rng() % most)
    ids.insert(Large(rng() % unsigned(num_records)));
  return Ids(ids.begin(), ids.end());
}

std::vector<FieldSpec> specs(const Scenario& s) {
  std::vector<FieldSpec> out;
  for (const Field& f : s.fields)
    out.push_back(f.spec);
  return out;
}

// Cuts every interval at the given borders.
std::vector<Iv> cut_at(const std::vector<Iv>& ivs, const std::vector<Large>& borders) {
  std::vector<Iv> out;
  for (Iv iv : ivs) {
    for (Large b : borders)
      if (b > iv.from && b < iv.to) {
        Iv head = iv;
        head.to = b;
        out.push_back(head);
        iv.from = b;
      }
    out.push_back(iv);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ------------------------------------------------------------ small fixtures

// Two fields a, b: "(a&b)" weights 100 and 50, base values 0.
struct TwoFields {
  std::vector<FieldSpec> fields{{"a", 100, 0, false}, {"b", 50, 0, true}};
  Logic logic{"(a&b)", fields};
};

struct HeapOwner {
  std::vector<HitListHeap*> heaps;
  explicit HeapOwner(int n) : heaps(size_t(n), nullptr) {
    for (auto& h : heaps)
      h = new HitListHeap(dare_hitlist_cmp, 64);
  }
  ~HeapOwner() {
    for (HitListHeap* h : heaps) {
      if (h != nullptr)
        h->del_all();
      delete h;
    }
  }
};

// A hit list that counts its deletions.
std::atomic<int> deleted_lists{0};
class CountedSingle : public HitListSingleNew {
public:
  using HitListSingleNew::HitListSingleNew;
  ~CountedSingle() override { ++deleted_lists; }
};

}  // namespace

// ------------------------------------------------------------ sweeps

namespace {

// The store's intervals for the scenario are the per-record scorer's.
void sweeps_as_reference(const Scenario& s, const Logic& logic, int parts, bool with_context, unsigned seed) {
  RunResult got = run_store(s, logic, parts, with_context);
  ASSERT_EQ(got.rc, 0);
  ASSERT_EQ(got.ivs, reference(s, logic, parts, with_context))
      << "seed " << seed << " parts " << parts << " " << s.expr;
}

}  // namespace

TEST(DareHitSlotsSweep, SingleRecordHitsGiveOneRecordIntervals) {
  TwoFields t;
  const Ids ids = {5, 9};
  for (Kind kind : {POINT, RANGE_SINGLE}) {
    HeapOwner h(1);
    HitList* l = kind == POINT ? static_cast<HitList*>(new HitListSingleNew(ids.data(), 2, 0))
                               : new HitListSingle(ids.data(), 2, 0);
    set_hit(l, 255, 100 * 255, 0, t.logic.lids[0]);
    h.heaps[0]->push(l);
    int lid_b = t.logic.lids[1];
    HitSlotsHeap store(100 * 255, t.logic.total * 255, 1, &t.logic.eval, 1, t.logic.lids.data(), 2);
    ASSERT_EQ(store.collect_intervals(h.heaps.data(), 100 * 255, nullptr, nullptr), 0);
    std::vector<Iv> got = drain(&store, t.logic.eval.get_values_size());
    ASSERT_EQ(got.size(), 2u) << "kind " << kind;
    EXPECT_EQ(got[0].from, 5u);
    EXPECT_EQ(got[0].to, 6u);
    EXPECT_EQ(got[1].from, 9u);
    EXPECT_EQ(got[1].to, 10u);
    for (const Iv& iv : got) {
      EXPECT_EQ(iv.value, 100 * 255);
      EXPECT_EQ(t.logic.eval.get_val_by_logic_id(iv.slots.data(), lid_b), 0);
    }
  }
}

TEST(DareHitSlotsSweep, OverlappingIntervalsSplitWhereAListChangesState) {
  TwoFields t;
  const int va = 100 * 200, vb = 50 * 100;
  // a over [10, 20), b over [15, 30); both fields as interval lists.
  const Ids borders_a = {10, 20}, borders_b = {15, 30}, entry = {0};
  struct Case {
    int threshold;
    Context::Form ctx;
    std::vector<std::tuple<Large, Large, int>> want;
  } cases[] = {
      {1, Context::NO_CONTEXT, {{10, 15, va}, {15, 20, va + vb}, {20, 30, vb}}},
      {vb + 1, Context::NO_CONTEXT, {{10, 15, va}, {15, 20, va + vb}}},
      {va + 1, Context::NO_CONTEXT, {{15, 20, va + vb}}},
      // context [12, 25) as ranges
      {1, Context::RANGES, {{12, 15, va}, {15, 20, va + vb}, {20, 25, vb}}},
      // context {13, 14, 22} as record ids
      {1, Context::SINGLE_IDS, {{13, 14, va}, {14, 15, va}, {22, 23, vb}}},
  };
  for (const Case& c : cases) {
    HeapOwner h(1);
    HitList* a = new HitListInterval(entry.data(), 1, borders_a.data(), 2, 0);
    set_hit(a, 200, va, 0, t.logic.lids[0]);
    HitList* b = new HitListInterval(entry.data(), 1, borders_b.data(), 2, 0);
    set_hit(b, 100, vb, 1, t.logic.lids[1]);
    h.heaps[0]->push(a);
    h.heaps[0]->push(b);
    Ids ctx_ids = c.ctx == Context::RANGES ? Ids{12, 25} : Ids{13, 14, 22};
    DastInfoList ctx_list(int(ctx_ids.size()), ctx_ids.data(), c.ctx == Context::RANGES);
    HitList* ctx = nullptr;
    int start = 0;
    if (c.ctx != Context::NO_CONTEXT) {
      ctx = HitList::make_context_list(&ctx_list);
      start = int(dynamic_cast<ContextHitList*>(ctx)->get_context_start());
      h.heaps[0]->push(ctx);
    }
    HitSlotsHeap store(c.threshold, t.logic.total * 255, 1, &t.logic.eval, 0, t.logic.lids.data(), 2);
    ASSERT_EQ(store.collect_intervals(h.heaps.data(), c.threshold, &ctx, &start), 0);
    std::vector<Iv> got = drain(&store, t.logic.eval.get_values_size());
    std::vector<std::tuple<Large, Large, int>> seen;
    for (const Iv& iv : got)
      seen.emplace_back(iv.from, iv.to, iv.value);
    EXPECT_EQ(seen, c.want) << "threshold " << c.threshold << " context " << c.ctx;
  }
}

TEST(DareHitSlotsSweep, MatchesPerRecordScoringOnRandomHitLists) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    Scenario s = random_scenario(seed);
    Logic logic(s.expr, specs(s));
    std::mt19937 rng(seed * 7919);
    set_threshold(s, logic, rng);
    bool with_context = s.ctx.form != Context::NO_CONTEXT || seed % 2 == 0;
    RunResult got = run_store(s, logic, 1, with_context);
    ASSERT_EQ(got.rc, 0);
    std::vector<Iv> want = reference(s, logic, 1, with_context);
    ASSERT_EQ(got.ivs.size(), want.size()) << "seed " << seed << " " << s.expr;
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(got.ivs[i], want[i]) << "seed " << seed << " " << s.expr << " interval " << i
                                     << " [" << want[i].from << ", " << want[i].to << ")";
  }
}

// Without a context the sweep jumps over stretches where no field that a
// record must hit to reach the threshold has a hit; high thresholds make
// most fields such that the others are jumped over.
TEST(DareHitSlotsSweep, StretchesThatCannotReachTheThresholdAreSkippedExactly) {
  for (unsigned seed = 200; seed < 500; ++seed) {
    Scenario s = random_scenario(seed);
    s.ctx.form = Context::NO_CONTEXT;
    Logic logic(s.expr, specs(s));
    // From just above the empty record's value up to near the maximum.
    s.threshold = threshold_at(logic, seed % 10);
    ASSERT_NO_FATAL_FAILURE(sweeps_as_reference(s, logic, 1, false, seed));
  }
}

// Of the lists a record need not hit, those of all fields but one may stay
// behind at records that cannot reach the threshold with those fields at
// their best, and move on where one can: many fields of every kind, hits
// below a field's base among them, at 1 and at 3 parts.
TEST(DareHitSlotsSweep, ListsLeftBehindCatchUpExactly) {
  int swept = 0;
  for (unsigned seed = 1000; swept < 120; ++seed) {
    Scenario s = random_scenario(seed);
    if (s.fields.size() < 4)
      continue;
    ++swept;
    s.ctx.form = Context::NO_CONTEXT;
    // ANDs and ORs only: the bound that leaves lists behind needs them.
    s.expr = seed % 2 ? "((fld0|fld1)" : "(fld0&fld1";
    for (size_t i = 2; i < s.fields.size(); ++i)
      s.expr += "&fld" + std::to_string(i);
    s.expr += ")";
    Logic logic(s.expr, specs(s));
    s.threshold = threshold_at(logic, 3 + seed % 6);
    for (int parts : {1, 3})
      ASSERT_NO_FATAL_FAILURE(sweeps_as_reference(s, logic, parts, false, seed));
  }
}

// A field of many short lists (dates a few typos away) beside fields of a
// few long ones: the sweep may leave the many out whole and jump them, and
// still answers as the per-record scorer.
TEST(DareHitSlotsSweep, AFieldOfManyShortListsLeftOutAnswersExactly) {
  for (unsigned seed = 600; seed < 760; ++seed) {
    Scenario s = random_scenario(seed);
    s.ctx.form = Context::NO_CONTEXT;
    std::mt19937 rng(seed);
    Field& f = s.fields[0];
    f.kind = seed % 2 ? POINT : RANGE_SINGLE;
    f.singleBit = true;
    f.spec.intervals = false;
    f.borders.clear();
    f.cands.clear();
    std::vector<int> quals(255);
    for (int q = 0; q < 255; ++q)
      quals[size_t(q)] = q + 1;
    std::shuffle(quals.begin(), quals.end(), rng);
    quals.resize(80 + rng() % 150);
    for (int q : quals) {
      f.cands.push_back({q, q * f.spec.weight, random_records(rng, 4, s.numRecords)});
    }
    Logic logic(s.expr, specs(s));
    s.threshold = threshold_at(logic, seed % 8);
    ASSERT_NO_FATAL_FAILURE(sweeps_as_reference(s, logic, 1, false, seed));
  }
}

// Many lists of a field that weigh alike (a field hit by thousands of
// words at a few qualities) walk as one, with range, point or run events;
// filter misses of several qualities weigh alike but rank apart, and stay
// apart. Single-record lists overlap where a record holds several values.
TEST(DareHitSlotsSweep, ManyAlikeListsOfAFieldAnswerExactly) {
  for (unsigned seed = 800; seed < 980; ++seed) {
    Scenario s = random_scenario(seed);
    std::mt19937 rng(seed);
    Field& f = s.fields[0];
    const Kind kinds[] = {RANGE_SINGLE, INTERVAL, POINT};
    f.kind = kinds[seed % 3];
    f.singleBit = f.kind == POINT || (f.kind == RANGE_SINGLE && seed % 4 == 1);
    f.spec.intervals = f.kind == INTERVAL;
    f.cands.clear();
    f.borders.clear();
    const int levels[] = {40 + int(rng() % 60), 110 + int(rng() % 60), 200 + int(rng() % 55)};
    const size_t num_cands = 40 + rng() % 160;
    for (size_t c = 0; c < num_cands; ++c) {
      int q = levels[rng() % 3];
      // Filter misses weigh alike at every quality, and rank apart (in
      // runs, which never overlap).
      int value = f.kind == INTERVAL && rng() % 12 == 0 ? -1000000 : q * f.spec.weight;
      f.cands.push_back({q, value, {}});
    }
    if (f.kind == INTERVAL) {
      cut_runs(&f, s.numRecords, 1, 6, rng);
      for (Large e = 0; e + 1 < f.borders.size(); ++e)
        if (rng() % 4 != 0)
          f.cands[rng() % f.cands.size()].ids.push_back(e);
    } else {
      for (Cand& c : f.cands)
        c.ids = random_records(rng, 12, s.numRecords);
    }
    Logic logic(s.expr, specs(s));
    set_threshold(s, logic, rng);
    const bool with_context = seed % 3 == 0;
    if (!with_context)
      s.ctx.form = Context::NO_CONTEXT;
    for (int parts : {1, 3}) {
      ASSERT_NO_FATAL_FAILURE(sweeps_as_reference(s, logic, parts, with_context, seed));
    }
  }
}

namespace {

// A field of `kind` added to the scenario, its name to `names`; the base
// value is drawn after the weight.
Field& add_named_field(Scenario* s, std::vector<std::string>* names, Kind kind, int weight, std::mt19937& rng) {
  Field f;
  f.kind = kind;
  f.singleBit = kind == POINT;
  f.spec = {"fld" + std::to_string(s->fields.size()), weight, 20 + int(rng() % 100), kind == INTERVAL};
  names->push_back(f.spec.name);
  s->fields.push_back(std::move(f));
  return s->fields.back();
}

// Names: two fields of records hit by a few dozen words each, the second of
// single-record points when `points`.
void add_name_fields(Scenario* s, std::vector<std::string>* names, bool points, std::mt19937& rng) {
  for (int k = 0; k < 2; ++k) {
    Field& name = add_named_field(s, names, k == 1 && points ? POINT : RANGE_SINGLE, 60 + int(rng() % 40), rng);
    const int words = 5 + int(rng() % 40);
    for (int c = 0; c < words; ++c) {
      int q = 100 + int(rng() % 156);
      name.cands.push_back({q, q * name.spec.weight, random_records(rng, 600, s->numRecords)});
    }
  }
}

}  // namespace

// A field whose hits are runs of thousands of records (a city) is cheap to
// walk, but inside its run every other list would be walked record by
// record: there the sweep is driven by the lists a record in that run must
// hit, and answers as the per-record scorer.
TEST(DareHitSlotsSweep, InsideLongRunsTheListsEssentialThereDriveTheSweep) {
  for (unsigned seed = 1000; seed < 1040; ++seed) {
    std::mt19937 rng(seed);
    Scenario s;
    s.numRecords = 20000 + int(rng() % 20000);
    std::vector<std::string> names;
    auto add_field = [&](Kind kind, int weight) -> Field& { return add_named_field(&s, &names, kind, weight, rng); };
    // The long runs: a few candidates, the best on one or two runs.
    Field& city = add_field(INTERVAL, 40 + int(rng() % 60));
    cut_runs(&city, s.numRecords, 5000, 7000, rng);
    for (int c = 0; c < 1 + int(rng() % 3); ++c)
      city.cands.push_back({255 - 40 * c, (255 - 40 * c) * city.spec.weight, {}});
    for (Large e = 0; e + 1 < city.borders.size(); ++e)
      if (rng() % 2 == 0)
        city.cands[rng() % city.cands.size()].ids.push_back(e);
    // Short runs hit by many candidates (postcodes a typo away).
    Field& code = add_field(INTERVAL, 20 + int(rng() % 60));
    cut_runs(&code, s.numRecords, 1, 25, rng);
    const int codes = 30 + int(rng() % 90);
    for (int c = 0; c < codes; ++c) {
      int q = 60 + int(rng() % 196);
      code.cands.push_back({q, q * code.spec.weight, {}});
    }
    for (Large e = 0; e + 1 < code.borders.size(); ++e)
      if (rng() % 3 == 0)
        code.cands[rng() % code.cands.size()].ids.push_back(e);
    add_name_fields(&s, &names, seed % 2 != 0, rng);
    std::shuffle(names.begin(), names.end(), rng);
    s.expr = seed % 3 == 0 ? random_expr(names, rng) : "(" + names[0] + "&" + names[1] + "&" + names[2] + "&" + names[3] + ")";
    Logic logic(s.expr, specs(s));
    s.threshold = threshold_at(logic, 2 + seed % 6);
    ASSERT_NO_FATAL_FAILURE(sweeps_as_reference(s, logic, 1, false, seed));
  }
}

namespace {

// Runs of three lengths, within one another (a city in a street), and two
// name fields, over 20,000 to 40,000 records.
Scenario nested_runs_scenario(unsigned seed) {
  std::mt19937 rng(seed);
  Scenario s;
  s.numRecords = 20000 + int(rng() % 20000);
  std::vector<std::string> names;
  auto add_field = [&](Kind kind, int weight) -> Field& { return add_named_field(&s, &names, kind, weight, rng); };
  // Runs of three lengths: thousands, hundreds and a few records, each
  // run to one of a few candidates (the long ones) or many (the short).
  auto add_runs = [&](int min_len, int max_len, int cands, int hit_one_in) {
    Field& f = add_field(INTERVAL, 30 + int(rng() % 70));
    cut_runs(&f, s.numRecords, min_len, max_len, rng);
    for (int c = 0; c < cands; ++c) {
      int q = cands < 4 ? 255 - 40 * c : 60 + int(rng() % 196);
      f.cands.push_back({q, q * f.spec.weight, {}});
    }
    for (Large e = 0; e + 1 < f.borders.size(); ++e)
      if (rng() % unsigned(hit_one_in) == 0)
        f.cands[rng() % f.cands.size()].ids.push_back(e);
  };
  add_runs(4000, 9000, 1 + int(rng() % 2), 2);
  add_runs(150, 900, 1 + int(rng() % 3), 3);
  if (seed % 2 == 0)
    add_runs(300, 2500, 1 + int(rng() % 3), 2);
  add_runs(1, 25, 30 + int(rng() % 60), 3);
  add_name_fields(&s, &names, seed % 3 == 0, rng);
  std::shuffle(names.begin(), names.end(), rng);
  if (seed % 3 == 0) {
    s.expr = random_expr(names, rng);
  } else {
    s.expr = "(" + names[0];
    for (size_t k = 1; k < names.size(); ++k)
      s.expr += "&" + names[k];
    s.expr += ")";
  }
  return s;
}

}  // namespace

// Long runs within long runs (a city in a street, both hit by the query):
// inside both the lists essential there drive the sweep, a choice per set
// of long-run lists the sweep stands in, and it answers as the per-record
// scorer whatever way the runs overlap.
TEST(DareHitSlotsSweep, InsideNestedLongRunsTheListsEssentialThereDriveTheSweep) {
  for (unsigned seed = 1100; seed < 1160; ++seed) {
    Scenario s = nested_runs_scenario(seed);
    Logic logic(s.expr, specs(s));
    s.threshold = threshold_at(logic, 2 + seed % 7);
    for (int parts : {1, 3}) {
      ASSERT_NO_FATAL_FAILURE(sweeps_as_reference(s, logic, parts, false, seed));
    }
  }
}

TEST(DareHitSlotsSweep, PartsGiveTheSameIntervalsAsOnePart) {
  for (unsigned seed = 100; seed < 130; ++seed) {
    Scenario s = random_scenario(seed);
    Logic logic(s.expr, specs(s));
    std::mt19937 rng(seed);
    set_threshold(s, logic, rng);
    RunResult one = run_store(s, logic, 1, true);
    ASSERT_EQ(one.rc, 0);
    for (int parts : {2, 4, 8}) {
      RunResult many = run_store(s, logic, parts, true);
      ASSERT_EQ(many.rc, 0);
      std::vector<Large> borders;
      for (int p = 1; p < parts; ++p)
        borders.push_back(Large(int64_t(p) * s.numRecords / parts));
      EXPECT_EQ(cut_at(one.ivs, borders), many.ivs) << "seed " << seed << " parts " << parts;
      EXPECT_EQ(many.ivs, reference(s, logic, parts, true)) << "seed " << seed;
      // Heaps made in the parts' own sweep tasks sweep alike.
      RunResult made = run_store(s, logic, parts, true, nullptr, 0, nullptr, Making{true, -1});
      ASSERT_EQ(made.rc, 0);
      EXPECT_EQ(made.ivs, many.ivs) << "seed " << seed << " parts " << parts;
    }
  }
}

// Dates: runs of one record mostly, a few of two, many candidates over
// them, beside the random fields. A range hit of one record is taken as a
// point, its end kept for the next position: in one part, in parts and in
// pieces split off a busy part the intervals are the per-record scorer's.
TEST(DareHitSlotsSweep, RangeHitsOfOneRecordAnswerAsThePerRecordScorer) {
  for (unsigned seed = 1400; seed < 1460; ++seed) {
    std::mt19937 rng(seed);
    Scenario s = random_scenario(seed);
    if (seed % 5 == 0) {
      // One run over every record beside the dates: every cut lies inside
      // it, many of them right after a date.
      s = Scenario();
      s.numRecords = 30000;
      s.fields.push_back(Field{INTERVAL, false, {"city", 80, 40, true}, {0, Large(s.numRecords)}, {{255, 255 * 80, {0}}}});
    }
    std::vector<std::string> names;
    for (const Field& f : s.fields)
      names.push_back(f.spec.name);
    Field& dates = add_named_field(&s, &names, INTERVAL, 20 + int(rng() % 80), rng);
    cut_runs(&dates, s.numRecords, 1, seed % 2 == 0 ? 1 : 2, rng);
    // Half of them weigh as no hit: their set leaves still differ from the
    // leaves after their ends.
    for (int c = 0; c < 40; ++c) {
      const int q = c % 2 == 0 ? dates.spec.baseQuality : 60 + int(rng() % 196);
      dates.cands.push_back({q, q * dates.spec.weight, {}});
    }
    for (Large e = 0; e + 1 < dates.borders.size(); ++e)
      if (rng() % 3 == 0)
        dates.cands[rng() % dates.cands.size()].ids.push_back(e);
    std::shuffle(names.begin(), names.end(), rng);
    s.expr = seed % 5 == 0 ? "(city&" + dates.spec.name + ")" : random_expr(names, rng);
    Logic logic(s.expr, specs(s));
    s.threshold = threshold_at(logic, seed % 5 == 0 ? 1 : seed % 8);
    if (seed % 3 != 0)
      s.ctx.form = Context::NO_CONTEXT;
    const bool with_context = s.ctx.form != Context::NO_CONTEXT;
    ASSERT_NO_FATAL_FAILURE(sweeps_as_reference(s, logic, 1, with_context, seed));
    ASSERT_NO_FATAL_FAILURE(sweeps_as_reference(s, logic, 4, with_context, seed));
    s.ctx.form = Context::NO_CONTEXT;
    const std::vector<Large> offsets = busy_first_part(s.numRecords);
    RunResult whole = run_store(s, logic, 4, false, &offsets, 0);
    ASSERT_EQ(whole.rc, 0);
    RunResult pieces = run_store(s, logic, 4, false, &offsets, 1);
    ASSERT_EQ(pieces.rc, 0);
    std::vector<Iv> joined;
    for (const Iv& iv : pieces.ivs)
      if (iv.from < iv.to)
        joined.push_back(iv);
    ASSERT_EQ(joined, whole.ivs) << "seed " << seed;
  }
}

// The first part holds most records, so the other parts' threads are done
// early and split pieces off it, down to pieces of two records: the
// intervals are those of the parts without splits, an interval a split cut
// joined again (its right half left empty).
TEST(DareHitSlotsSweep, PiecesSplitOffABusyPartAnswerAsThePartWould) {
  int splits = 0;
  for (unsigned seed = 1200; seed < 1236; ++seed) {
    Scenario s = seed % 3 == 0 ? random_scenario(seed) : nested_runs_scenario(seed);
    if (seed % 6 == 1) {
      // One run over every record: every piece lies inside one interval,
      // joined through all of them.
      s = Scenario();
      s.numRecords = 30000;
      s.expr = "city";
      Field city{INTERVAL, false, {"city", 80, 40, true}, {0, Large(s.numRecords)}, {{255, 255 * 80, {0}}}};
      s.fields.push_back(city);
    }
    s.ctx.form = Context::NO_CONTEXT;
    Logic logic(s.expr, specs(s));
    s.threshold = threshold_at(logic, 2 + seed % 7);
    const std::vector<Large> offsets = busy_first_part(s.numRecords);
    RunResult whole = run_store(s, logic, 4, false, &offsets, 0);
    ASSERT_EQ(whole.rc, 0);
    for (Large min_split : {1, 64, 1000}) {
      // Splits meet parts whose tasks still make their heaps, too.
      for (bool in_tasks : {false, true}) {
        RunResult pieces = run_store(s, logic, 4, false, &offsets, min_split, &splits, Making{in_tasks, -1});
        ASSERT_EQ(pieces.rc, 0);
        std::vector<Iv> joined;
        for (const Iv& iv : pieces.ivs)
          if (iv.from < iv.to)
            joined.push_back(iv);
        ASSERT_EQ(joined, whole.ivs) << "seed " << seed << " min split " << min_split
                                     << " in tasks " << in_tasks;
      }
    }
  }
  // Threads that are done early take pieces wherever there is a second core.
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(splits, 0);
  }
}

TEST(DareHitSlotsSweep, AThreadThatCannotStartSweepsOnTheCallingThread) {
  Scenario s = random_scenario(77);
  Logic logic(s.expr, specs(s));
  std::mt19937 rng(77);
  set_threshold(s, logic, rng);
  RunResult threads = run_store(s, logic, 4, true);
  zod_fail_next_thread_starts(2);
  RunResult fallback = run_store(s, logic, 4, true);
  zod_fail_next_thread_starts(0);
  ASSERT_EQ(fallback.rc, 0);
  EXPECT_EQ(threads.ivs, fallback.ivs);
}

// A part whose heap cannot be made fails the collection; every list made,
// that part's and the others', is deleted (run_store checks the heaps are
// empty), on one part as on several.
TEST(DareHitSlotsSweep, APartThatCannotMakeItsHeapFailsTheCollection) {
  Scenario s = random_scenario(91);
  Logic logic(s.expr, specs(s));
  std::mt19937 rng(91);
  set_threshold(s, logic, rng);
  for (int parts : {1, 4}) {
    for (int failing = 0; failing < parts; ++failing) {
      RunResult got = run_store(s, logic, parts, true, nullptr, 0, nullptr, Making{true, failing});
      EXPECT_EQ(got.rc, -1) << parts << " parts, failing " << failing;
    }
  }
}

// ------------------------------------------------------------ the bucket store

TEST(DareHitSlotsStore, ABucketHandsOutHeadsOfAtMostTheBlockSizeNewestFirst) {
  constexpr int kBlock = HitSlotsHeap::MAX_HEAD_SLOTS;
  constexpr int kRest = kBlock / 2 - 10;
  constexpr Large kAll = 2 * kBlock + kRest;
  HitSlotsHeap::IntersectedHeap store(1, 1000, int(HitSlots::get_size(1)));
  std::vector<char> buf(HitSlots::get_size(1), 0);
  HitSlots* hs = reinterpret_cast<HitSlots*>(buf.data());
  for (Large i = 0; i < kAll; ++i) {
    hs->from = i;
    hs->to = i + 1;
    ASSERT_EQ(store.add(hs, 700, false), 0);
  }
  HitSlotsHeap::IntersectedHeap::ListHead* head = store.get_head(700);
  ASSERT_NE(head, nullptr);
  std::vector<int> counts;
  for (auto* h = head; h != nullptr; h = h->nextHead)
    counts.push_back(h->slotCount);
  EXPECT_EQ(counts, (std::vector<int>{kRest, kBlock, kBlock}));

  std::vector<size_t> blocks;
  Large expect = kAll;
  int v = 0;
  while (HitSlots* list = store.take_best(&v)) {
    EXPECT_EQ(v, 700);
    size_t n = 0;
    for (HitSlots* h = list; h != nullptr; h = h->next, ++n)
      EXPECT_EQ(h->from, --expect);  // newest first
    blocks.push_back(n);
  }
  EXPECT_EQ(blocks, (std::vector<size_t>{kRest, kBlock, kBlock}));
  EXPECT_TRUE(store.is_empty());
}

// A parallel part's take: best blocks first until they hold the wanted
// intervals, at most the given blocks, fewer when the store runs out.
TEST(DareHitSlotsStore, TakeBlocksGathersBestBlocksUpToTheWantedIntervals) {
  TwoFields t;
  HitSlotsHeap store(1, 1000, 1, &t.logic.eval, 0, t.logic.lids.data(), 2);
  std::vector<char> buf(size_t(store.slotSize), 0);
  HitSlots* hs = reinterpret_cast<HitSlots*>(buf.data());
  // Buckets 900 (3 intervals), 800 (2), 700 (4), 600 (1).
  const std::vector<std::pair<int, int>> buckets = {{900, 3}, {800, 2}, {700, 4}, {600, 1}};
  Large id = 0;
  for (auto [value, n] : buckets)
    for (int i = 0; i < n; ++i) {
      hs->from = id++;
      hs->to = hs->from + 1;
      ASSERT_EQ(store.add(hs, value), 0);
    }
  auto sizes = [](HitSlots** blocks, int n) {
    std::vector<int> out;
    for (int k = 0; k < n; ++k) {
      int c = 0;
      for (HitSlots* h = blocks[k]; h != nullptr; h = h->next) ++c;
      out.push_back(c);
    }
    return out;
  };
  HitSlots* blocks[8] = {};
  int n = store.take_blocks(blocks, 8, 4);  // 3 + 2 reach 4
  EXPECT_EQ(sizes(blocks, n), (std::vector<int>{3, 2}));
  n = store.take_blocks(blocks, 1, 100);  // one block at most
  EXPECT_EQ(sizes(blocks, n), (std::vector<int>{4}));
  n = store.take_blocks(blocks, 8, 100);  // the store runs out
  EXPECT_EQ(sizes(blocks, n), (std::vector<int>{1}));
  EXPECT_EQ(store.take_blocks(blocks, 8, 100), 0);
}

// With several parts taking, a take shrinks to a share of what the store
// holds: the last intervals go to many parts in small takes.
TEST(DareHitSlotsStore, TakesShrinkWithWhatTheStoreHolds) {
  TwoFields t;
  HitSlotsHeap store(1, 1000, 1, &t.logic.eval, 0, t.logic.lids.data(), 2);
  std::vector<char> buf(size_t(store.slotSize), 0);
  HitSlots* hs = reinterpret_cast<HitSlots*>(buf.data());
  auto fill = [&] {
    // 200 buckets of 4 intervals.
    for (int value = 1000; value > 800; --value)
      for (int i = 0; i < 4; ++i)
        ASSERT_EQ(store.add(hs, value), 0);
    ASSERT_EQ(store.slotsHeap[0]->numHeld, 800);
  };
  auto takes = [&](int takers) {
    std::vector<int> out;  // intervals of each take
    HitSlots* blocks[64] = {};
    while (int n = store.take_blocks(blocks, 64, 128, takers)) {
      int c = 0;
      for (int k = 0; k < n; ++k)
        for (HitSlots* h = blocks[k]; h != nullptr; h = h->next)
          ++c;
      out.push_back(c);
    }
    EXPECT_EQ(store.slotsHeap[0]->numHeld, 0);
    return out;
  };
  fill();
  const std::vector<int> alone = takes(0);
  EXPECT_EQ(alone, (std::vector<int>{128, 128, 128, 128, 128, 128, 32}));
  fill();
  const std::vector<int> shared = takes(4);  // an eighth of what is left, 16 at least
  ASSERT_GE(shared.size(), 3u);
  EXPECT_EQ(shared[0], 100);
  EXPECT_EQ(shared[1], 88);  // 700 / 8 = 87, in blocks of 4
  EXPECT_EQ(std::accumulate(shared.begin(), shared.end(), 0), 800);
  EXPECT_TRUE(std::is_sorted(shared.rbegin(), shared.rend()));
  EXPECT_EQ(shared[shared.size() - 2], 16);  // then what is left
}

TEST(DareHitSlotsStore, MergePutsTheOtherStoresHeadsFirst) {
  int size = int(HitSlots::get_size(0));
  std::vector<char> buf(size_t(size), 0);
  HitSlots* hs = reinterpret_cast<HitSlots*>(buf.data());
  constexpr Large kBlock = HitSlotsHeap::MAX_HEAD_SLOTS;
  HitSlotsHeap::IntersectedHeap first(1, 30000, size), second(1, 30000, size);
  // first: a block and 6 at 20,000 (two heads) and 3 at 100; second: a
  // block and 6 at 20,000.
  for (Large i = 0; i < kBlock + 6; ++i) {
    hs->from = i;
    ASSERT_EQ(first.add(hs, 20000, false), 0);
    hs->from = 10000 + i;
    ASSERT_EQ(second.add(hs, 20000, false), 0);
  }
  for (Large i = 0; i < 3; ++i) {
    hs->from = 50000 + i;
    ASSERT_EQ(first.add(hs, 100, false), 0);
  }
  ASSERT_EQ(first.merge(&second), 0);
  EXPECT_TRUE(second.is_empty());
  EXPECT_EQ(first.numHeld, 2 * (kBlock + 6) + 3);
  EXPECT_EQ(second.numHeld, 0);
  // A put-back after the merge goes in front of the merged chain.
  hs->from = 99999;
  ASSERT_EQ(first.add(hs, 20000, false), 0);

  std::vector<std::pair<int, std::pair<Large, size_t>>> blocks;  // value, (first id, count)
  int v = 0;
  while (HitSlots* list = first.take_best(&v)) {
    size_t n = 0;
    for (HitSlots* h = list; h; h = h->next)
      ++n;
    blocks.push_back({v, {list->from, n}});
  }
  std::vector<std::pair<int, std::pair<Large, size_t>>> want = {
      {20000, {99999, 7}},  // second's front head (6) and the put-back
      {20000, {10000 + kBlock - 1, size_t(kBlock)}},
      {20000, {kBlock + 5, 6}},
      {20000, {kBlock - 1, size_t(kBlock)}},
      {100, {50002, 3}},
  };
  EXPECT_EQ(blocks, want);
}

TEST(DareHitSlotsStore, NothingIsHandedOutFromAnEmptyStoreOrAtValueZero) {
  int size = int(HitSlots::get_size(0));
  std::vector<char> buf(size_t(size), 0);
  HitSlots* hs = reinterpret_cast<HitSlots*>(buf.data());
  HitSlotsHeap::IntersectedHeap empty(1, 100, size);
  int v = -7;
  EXPECT_EQ(empty.take_best(&v), nullptr);
  EXPECT_EQ(v, -7);
  for (int best : {0, -5}) {
    HitSlotsHeap::IntersectedHeap store(-10, 100, size);
    ASSERT_EQ(store.add(hs, best, false), 0);
    ASSERT_EQ(store.add(hs, best - 3, false), 0);
    EXPECT_EQ(store.take_best(&v), nullptr) << best;
    EXPECT_FALSE(store.is_empty());
  }
}

TEST(DareHitSlotsStore, ValuesOutsideTheRangeGoToTheEndBuckets) {
  int size = int(HitSlots::get_size(0));
  std::vector<char> buf(size_t(size), 0);
  HitSlots* hs = reinterpret_cast<HitSlots*>(buf.data());
  HitSlotsHeap::IntersectedHeap store(10, 600, size);
  struct {
    int value, bucket;
  } cases[] = {{601, 600}, {INT32_MAX, 600}, {9, 10}, {-1000000, 10}, {300, 300}};
  for (const auto& c : cases) {
    hs->from = Large(c.value);
    ASSERT_EQ(store.add(hs, c.value, false), 0);
    EXPECT_NE(store.get_head(c.bucket), nullptr) << c.value;
  }
  std::vector<std::pair<int, size_t>> got;
  int v = 0;
  while (HitSlots* list = store.take_best(&v)) {
    size_t n = 0;
    for (; list; list = list->next)
      ++n;
    got.push_back({v, n});
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, size_t>>{{600, 2}, {300, 1}, {10, 2}}));

  // A range too wide for a bucket table is refused, not allocated.
  HitSlotsHeap::IntersectedHeap wide(INT32_MIN, INT32_MAX, size);
  EXPECT_EQ(wide.add(hs, 5, false), -1);
  EXPECT_TRUE(wide.is_empty());
  EXPECT_EQ(wide.take_best(&v), nullptr);
}

// update_leaf raises a hit equal to a perfect base value by 1, past
// total weight x 255: the interval lands in the top bucket with its true
// slot values.
TEST(DareHitSlotsSweep, ARootRaisedAboveTheMaximumIsKeptInTheTopBucket) {
  std::vector<FieldSpec> fields{{"a", 10, 255, false}, {"b", 10, 255, false}};
  Logic logic("(a&b)", fields);
  ASSERT_EQ(logic.total, 20);
  // Every other record scores the maximum too; the context keeps to record 3.
  const Ids ids = {3};
  DastInfoList ctx_list(1, ids.data(), false);
  HeapOwner h(1);
  HitList* l = new HitListSingleNew(ids.data(), 1, 0);
  set_hit(l, 255, 10 * 255, 0, logic.lids[0]);
  h.heaps[0]->push(l);
  HitList* ctx = HitList::make_context_list(&ctx_list);
  h.heaps[0]->push(ctx);
  int start = 3;
  int max = logic.total * 255;
  HitSlotsHeap store(max, max, 1, &logic.eval, 1, logic.lids.data(), 2);
  ASSERT_EQ(store.collect_intervals(h.heaps.data(), max, &ctx, &start), 0);
  int v = 0;
  HitSlots* list = store.slotsHeap[0]->take_best(&v);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(v, max);
  EXPECT_EQ(list->from, 3u);
  EXPECT_EQ(list->next, nullptr);
  EXPECT_EQ(logic.eval.get_total_value(list->get_slots()), max + 1);
}

TEST(DareHitSlotsSweep, MoreThan64DenseFieldsAreRefused) {
  TwoFields t;
  std::vector<int> lids(65, t.logic.lids[0]);
  const Ids ids = {1, 2, 3};
  for (int num_dense : {65, -1}) {
    HeapOwner h(2);
    deleted_lists = 0;
    for (HitListHeap* heap : h.heaps) {
      HitList* l = new CountedSingle(ids.data(), 3, 0);
      set_hit(l, 255, 25500, 0, t.logic.lids[0]);
      heap->push(l);
    }
    HitSlotsHeap store(1, t.logic.total * 255, 2, &t.logic.eval, 1, lids.data(), num_dense);
    EXPECT_EQ(store.collect_intervals(h.heaps.data(), 1, nullptr, nullptr), -1);
    EXPECT_EQ(deleted_lists.load(), 2);  // nothing leaks
    EXPECT_EQ(store.take_best(false), nullptr);
  }
  // 64 is still taken.
  HeapOwner h(1);
  HitSlotsHeap store(1, t.logic.total * 255, 1, &t.logic.eval, 0, lids.data(), 64);
  EXPECT_EQ(store.collect_intervals(h.heaps.data(), 1, nullptr, nullptr), 0);
}

TEST(DareHitSlotsSweep, TimeAnalysisListsTheBuckets) {
  TwoFields t;
  const Ids ids = {5, 9, 700};
  HeapOwner h(1);
  HitList* l = new HitListSingleNew(ids.data(), 3, 0);
  set_hit(l, 255, 100 * 255, 0, t.logic.lids[0]);
  h.heaps[0]->push(l);
  time_analysis_reset(0);
  time_analysis_switch(1, 0);
  HitSlotsHeap store(1, t.logic.total * 255, 1, &t.logic.eval, 1, t.logic.lids.data(), 2);
  ASSERT_EQ(store.collect_intervals(h.heaps.data(), 1, nullptr, nullptr), 0);
  ZodMemPoint* head = time_analysis_fetch(0);
  time_analysis_switch(0, 0);
  time_analysis_reset(0);
  std::vector<std::string> msgs;
  for (ZodMemPoint* p = head; p; p = p->get_next(0))
    msgs.push_back(p->get_comment() ? p->get_comment() : "");
  if (head)
    ZodMemPoint::remove(head);
  auto has = [&](const std::string& m) { return std::find(msgs.begin(), msgs.end(), m) != msgs.end(); };
  EXPECT_TRUE(has("COLLECT_INTERVALS"));
  EXPECT_TRUE(has("Intersection"));
  EXPECT_TRUE(has("IntersectedHeap"));
  EXPECT_TRUE(has("For value 25500 slot count 3"));
}

// ------------------------------------------------------------ put-backs

// Takers take blocks of store 0 and their own put-backs, as a parallel
// evaluation does, and put each interval back twice into their own stores
// with a lower value: every interval ends exactly once, after its two
// put-backs.
TEST(DareHitSlotsOwnStores, PartsTakingStoreZeroAndTheirOwnLoseNothing) {
  TwoFields t;
  HitSlotsHeap store(1, 1000, 4, &t.logic.eval, 0, t.logic.lids.data(), 2);
  const int takers = 4, preload = 6000;
  std::vector<char> buf(size_t(store.slotSize), 0);
  HitSlots* hs = reinterpret_cast<HitSlots*>(buf.data());
  for (int i = 0; i < preload; ++i) {
    hs->from = Large(i);
    hs->to = 0;
    ASSERT_EQ(store.add(hs, 1 + i % 900), 0);
  }
  std::vector<std::atomic<int>> finished(static_cast<size_t>(preload));
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < takers; ++k)
    threads.emplace_back([&, k] {
      ZodThreadSafe registered;
      std::unique_ptr<HitSlotsHeap::IntersectedHeap> own = store.make_own_store();
      if (own == nullptr) {
        errors++;
        return;
      }
      for (;;) {
        HitSlots* taken[4] = {};
        int n = 0;
        const int own_best = own->best_value();
        if (own_best > 0 && own_best >= store.best_left()) {
          taken[n++] = own->take_best(nullptr);
        } else {
          // Takers 0 and 2 take one block, the others several at once.
          n = k % 2 == 0 ? (taken[0] = store.take_best(true)) != nullptr : store.take_blocks(taken, 4, 64);
          if (n == 0 && own_best > 0)
            taken[n++] = own->take_best(nullptr);
        }
        if (n == 0)
          break;
        for (int b = 0; b < n; ++b)
          for (HitSlots* list = taken[b]; list != nullptr;) {
            HitSlots* next = list->next;
            if (list->to < 2) {
              list->to++;
              if (own->add(list, 1 + int(list->from % 500), false) != 0)
                errors++;
            } else {
              finished[list->from]++;
            }
            list = next;
          }
      }
      if (!own->is_empty())
        errors++;
    });
  for (std::thread& th : threads)
    th.join();
  zod_release_thread_local_mem();
  EXPECT_EQ(errors.load(), 0);
  int once = 0;
  for (auto& f : finished)
    once += f.load() == 1;
  EXPECT_EQ(once, preload);
  EXPECT_EQ(store.best_left(), INT_MIN);
}

// Kept apart, the parts' stores hand out what the merged store holds, each
// interval once, to takers on several threads. The thread that swept a
// part takes that part's intervals first, best first, each take's best
// value known before it takes.
TEST(DareHitSlotsOwnStores, StoresKeptApartHandOutWhatTheMergedStoreHolds) {
  auto no_values = [](std::vector<Iv> ivs) {
    for (Iv& iv : ivs)
      iv.value = 0;
    std::sort(ivs.begin(), ivs.end());
    return ivs;
  };
  int own_checked = 0;
  for (unsigned seed = 300; seed < 324; ++seed) {
    Scenario s = random_scenario(seed);
    std::mt19937 rng(seed);
    if (seed % 8 == 7) {
      // Thousands of one-record intervals: the takes' shares shrink.
      s = Scenario();
      s.numRecords = 40000;
      s.expr = "name";
      Field name{POINT, true, {"name", 80, 40, false}, {}, {}};
      for (int c = 0; c < 8; ++c) {
        const int q = 60 + int(rng() % 196);
        Ids ids;
        for (Large r = Large(c); r < Large(s.numRecords); r += 8)
          if (rng() % 3 == 0)
            ids.push_back(r);
        name.cands.push_back({q, q * 80, ids});
      }
      s.fields.push_back(name);
    }
    s.ctx.form = Context::NO_CONTEXT;
    Logic logic(s.expr, specs(s));
    if (seed % 8 == 7)
      s.threshold = threshold_at(logic, 0);
    else
      set_threshold(s, logic, rng);
    const int num_values = logic.eval.get_values_size();
    for (int parts : {2, 4, 8}) {
      RunResult merged = run_store(s, logic, parts, false);
      ASSERT_EQ(merged.rc, 0);
      std::vector<int> made_here;
      Kept apart;
      apart.madeHere = &made_here;
      apart.drain = [&](HitSlotsHeap& store) {
        std::vector<Iv> all;
        auto add = [&](HitSlots* list) {
          const int value = logic.eval.get_total_value(list->get_slots());
          const std::vector<Iv> block = to_ivs(list, value, num_values);
          all.insert(all.end(), block.begin(), block.end());
          return value;
        };
        // One take of the calling thread alone; `own`: of its own store.
        int last = INT_MAX;
        auto take_alone = [&](bool own, Large from, Large to) {
          const int expected = store.next_take_value();
          // A take wants its share of what all stores hold, as of one.
          const Large share = Large(merged.ivs.size() - all.size()) / (2 * parts);
          const size_t before = all.size();
          HitSlots* blocks[16] = {};
          const int n = store.take_blocks(blocks, 16, 64, parts);
          for (int b = 0; b < n; ++b) {
            const size_t at = all.size();
            const int value = add(blocks[b]);
            if (b == 0) {
              EXPECT_EQ(value, expected);
            }
            if (!own)
              continue;
            EXPECT_LE(value, last);
            last = value;
            for (size_t k = at; k < all.size(); ++k) {
              EXPECT_TRUE(all[k].from >= from && all[k].to <= to) << "seed " << seed << " parts " << parts;
            }
          }
          // The last block may reach past the share.
          EXPECT_LT(all.size() - before,
                    size_t(std::clamp<Large>(share, HitSlotsHeap::MIN_TAKE, 64)) + size_t(HitSlotsHeap::MAX_HEAD_SLOTS));
          return n;
        };
        if (!made_here.empty()) {
          // Its store is the last it swept.
          const int p = made_here.back();
          const Large from = Large(int64_t(p) * s.numRecords / parts);
          const Large to = Large(int64_t(p + 1) * s.numRecords / parts);
          const size_t own = size_t(std::count_if(merged.ivs.begin(), merged.ivs.end(),
                                                  [&](const Iv& iv) { return iv.from >= from && iv.to <= to; }));
          while (all.size() < own && take_alone(true, from, to) > 0) {
          }
          EXPECT_EQ(all.size(), own) << "seed " << seed << " parts " << parts;
          ++own_checked;
        }
        // Every other seed, the calling thread takes on alone, the stores'
        // last intervals too.
        while (seed % 2 == 0 && take_alone(false, 0, 0) > 0) {
        }
        // The rest to four takers at once.
        std::mutex mu;
        auto take = [&] {
          ZodThreadSafe registered;
          HitSlots* blocks[4] = {};
          while (const int n = store.take_blocks(blocks, 4, 32, parts)) {
            const std::lock_guard<std::mutex> hold(mu);
            for (int b = 0; b < n; ++b)
              add(blocks[b]);
          }
        };
        std::vector<std::thread> takers;
        for (int k = 0; k < 3; ++k)
          takers.emplace_back(take);
        take();
        for (std::thread& t : takers)
          t.join();
        EXPECT_EQ(store.best_left(), INT_MIN);
        return all;
      };
      RunResult kept = run_store(s, logic, parts, false, nullptr, 0, nullptr, Making{true, -1}, &apart);
      ASSERT_EQ(kept.rc, 0);
      EXPECT_EQ(no_values(kept.ivs), no_values(merged.ivs)) << "seed " << seed << " parts " << parts;
    }
  }
  // The calling thread sweeps a part of its own batch nearly always.
  EXPECT_GT(own_checked, 0);
}

// Taken in the parts' tasks as each is swept, while others still sweep and
// split the busiest part: every interval once, the cut ones joined, as one
// part's sweep gives them. Until the last store is swept the best value
// left is unknown; a part that fails still lets the others end.
TEST(DareHitSlotsOwnStores, StoresTakenInTheTasksAsTheyAreSweptLoseNothing) {
  int splits = 0;
  for (unsigned seed = 1500; seed < 1530; ++seed) {
    Scenario s = seed % 3 == 0 ? random_scenario(seed) : nested_runs_scenario(seed);
    s.ctx.form = Context::NO_CONTEXT;
    Logic logic(s.expr, specs(s));
    s.threshold = threshold_at(logic, 2 + seed % 7);
    const std::vector<Large> offsets = busy_first_part(s.numRecords);
    RunResult whole = run_store(s, logic, 4, false, &offsets, 0);
    ASSERT_EQ(whole.rc, 0);
    for (Large min_split : {Large(1), Large(64), Large(100000)}) {
      std::mutex mu;
      std::vector<Iv> taken;
      std::atomic<int> unknown{0};
      const int num_values = logic.eval.get_values_size();
      auto take_all = [&](HitSlotsHeap& store) {
        HitSlots* blocks[4] = {};
        while (const int k = store.take_blocks(blocks, 4, 32, 4)) {
          const std::lock_guard<std::mutex> hold(mu);
          for (int b = 0; b < k; ++b) {
            const std::vector<Iv> block =
                to_ivs(blocks[b], logic.eval.get_total_value(blocks[b]->get_slots()), num_values);
            taken.insert(taken.end(), block.begin(), block.end());
          }
        }
      };
      Kept in_tasks;
      in_tasks.inTask = [&](HitSlotsHeap& store, int) {
        // Read before the first take: other parts may still sweep.
        unknown += store.best_left() == INT_MAX;
        take_all(store);
      };
      // What a task that found some part not begun yet left.
      in_tasks.drain = [&](HitSlotsHeap& store) {
        take_all(store);
        EXPECT_EQ(store.best_left(), INT_MIN);
        return std::vector<Iv>();
      };
      RunResult r = run_store(s, logic, 4, false, &offsets, min_split, &splits, Making{true, -1}, &in_tasks);
      ASSERT_EQ(r.rc, 0);
      std::vector<Iv> joined;
      for (Iv& iv : taken)
        if (iv.from < iv.to) {
          iv.value = 0;
          joined.push_back(iv);
        }
      std::vector<Iv> expected = whole.ivs;
      for (Iv& iv : expected)
        iv.value = 0;
      std::sort(joined.begin(), joined.end());
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(joined, expected) << "seed " << seed << " min split " << min_split;
      EXPECT_GT(unknown.load(), 0);
    }
    // A part whose heap cannot be made: the collection fails, and ends.
    Kept failing;
    failing.inTask = [](HitSlotsHeap& store, int) {
      HitSlots* blocks[4] = {};
      while (store.take_blocks(blocks, 4, 32, 4) > 0) {
      }
    };
    failing.drain = [](HitSlotsHeap&) { return std::vector<Iv>(); };
    EXPECT_LT(run_store(s, logic, 4, false, &offsets, 64, nullptr, Making{true, 2}, &failing).rc, 0);
  }
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(splits, 0);
  }
}

// The best value store 0 has left after a take, read by the parts without
// the lock: unknown before the first take, none once the store is empty.
TEST(DareHitSlotsOwnStores, BestLeftFollowsTheTakes) {
  TwoFields t;
  HitSlotsHeap store(1, 1000, 2, &t.logic.eval, 0, t.logic.lids.data(), 2);
  std::vector<char> buf(size_t(store.slotSize), 0);
  HitSlots* hs = reinterpret_cast<HitSlots*>(buf.data());
  for (int value : {700, 300, 300, 50}) {
    ASSERT_EQ(store.add(hs, value), 0);
  }
  EXPECT_EQ(store.best_left(), INT_MAX);
  HitSlots* blocks[4] = {};
  ASSERT_EQ(store.take_blocks(blocks, 1, 1), 1);
  EXPECT_EQ(store.best_left(), 300);
  ASSERT_EQ(store.take_blocks(blocks, 4, 2), 1);  // both 300s are one block
  EXPECT_EQ(store.best_left(), 50);
  ASSERT_EQ(store.take_blocks(blocks, 4, 100), 1);
  EXPECT_EQ(store.best_left(), INT_MIN);
  EXPECT_EQ(store.take_blocks(blocks, 4, 100), 0);
  EXPECT_EQ(store.best_left(), INT_MIN);
}

// A part's own store has store 0's range: a value beyond it goes to the
// nearest end, and the interval comes back whole.
TEST(DareHitSlotsOwnStores, AnOwnStoreTakesStoreZerosRange) {
  TwoFields t;
  HitSlotsHeap store(10, 1000, 2, &t.logic.eval, 0, t.logic.lids.data(), 2);
  std::unique_ptr<HitSlotsHeap::IntersectedHeap> own = store.make_own_store();
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->is_empty());
  EXPECT_EQ(own->best_value(), INT_MIN);
  std::vector<char> buf(size_t(store.slotSize), 0);
  HitSlots* hs = reinterpret_cast<HitSlots*>(buf.data());
  hs->from = 5;
  hs->to = 9;
  hs->get_slots()[0] = 77;
  ASSERT_EQ(own->add(hs, 5000, false), 0);
  EXPECT_EQ(own->best_value(), 1000);
  hs->from = 0;  // the store keeps a copy
  int v = 0, count = 0;
  HitSlots* back = own->take_best(&v, &count);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(v, 1000);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(back->from, 5u);
  EXPECT_EQ(back->to, 9u);
  EXPECT_EQ(back->get_slots()[0], 77);
  EXPECT_TRUE(own->is_empty());
}

// Intervals of one value enter the store as chains of at most a block,
// beside the intervals already in their bucket: every interval comes out
// once, with its value, and no head holds more than a block.
TEST(DareHitSlotsOwnStores, IntervalsOfOneValueEnterAsChainsOfAtMostABlock) {
  TwoFields t;
  HitSlotsHeap store(1, 1000, 1, &t.logic.eval, 0, t.logic.lids.data(), 2);
  std::vector<char> buf(size_t(store.slotSize), 0);
  HitSlots* hs = reinterpret_cast<HitSlots*>(buf.data());
  constexpr int kBlock = HitSlotsHeap::MAX_HEAD_SLOTS;
  std::map<Large, int> want;  // interval -> value
  for (Large i = 0; i < 10; ++i) {
    hs->from = i;
    ASSERT_EQ(store.add(hs, 500), 0);
    want[i] = 500;
  }
  // 150 more at 500, 60 at 400 and 3 at 300, interleaved.
  std::map<int, int> put;
  for (Large i = 100; put[500] < 150 || put[400] < 60 || put[300] < 3; ++i) {
    const int value = i % 3 == 0 && put[400] < 60 ? 400 : i % 71 == 0 && put[300] < 3 ? 300 : 500;
    if (value == 500 && put[500] == 150)
      continue;
    hs->from = i;
    ASSERT_EQ(store.add(hs, value), 0);
    ++put[value];
    want[i] = value;
  }
  for (int value : {500, 400, 300}) {
    int sum = 0;
    for (auto* h = store.slotsHeap[0]->get_head(value); h != nullptr; h = h->nextHead) {
      EXPECT_LE(h->slotCount, kBlock);
      sum += h->slotCount;
    }
    EXPECT_EQ(sum, value == 500 ? 160 : value == 400 ? 60 : 3) << value;
  }
  std::map<Large, int> got;
  int v = 0, count = 0;
  while (HitSlots* list = store.slotsHeap[0]->take_best(&v, &count)) {
    int n = 0;
    for (HitSlots* h = list; h != nullptr; h = h->next, ++n)
      EXPECT_TRUE(got.emplace(h->from, v).second) << h->from;
    EXPECT_EQ(n, count);
  }
  EXPECT_EQ(got, want);
  // A chain is at least one interval and at most a block.
  EXPECT_EQ(store.slotsHeap[0]->add_chain(hs, hs, 0, 10), -1);
  EXPECT_EQ(store.slotsHeap[0]->add_chain(hs, hs, kBlock + 1, 10), -1);
}

// ------------------------------------------------------- distinct ids

// Words empty, sparse, dense and full, with exactly the room the bits need
// (the last words then go bit by bit) or more: always the ids of the set
// bits in order, and nothing written past the room; their count alike. Every
// way this machine may take answers so.
TEST(DareIdsOfBits, EqualsABitByBitWalk) {
  const std::vector<DareIdsOfBits> kernels = dare_ids_of_bits_kernels();
  ASSERT_FALSE(kernels.empty());
  std::mt19937_64 rng(13);
  for (int round = 0; round < 600; ++round) {
    const DareIdsOfBits ids_of_bits = kernels[size_t(round) % kernels.size()];
    std::vector<uint64_t> words(rng() % 200);
    // Every third round sparse (most words 0, runs of them longer than the
    // eight a sparse form skips at once), which the dispatch's sparse forms
    // take.
    const bool sparse = round % 3 == 0;
    for (uint64_t& w : words) {
      if (sparse) {
        w = rng() % 5 == 0 ? uint64_t(1) << (rng() % 64) | (rng() % 2 == 0 ? rng() & rng() : 0) : 0;
        continue;
      }
      switch (rng() % 4) {
      case 0: w = 0; break;
      case 1: w = uint64_t(1) << (rng() % 64); break;
      case 2: w = rng() & rng(); break;
      default: w = rng() % 2 == 0 ? ~uint64_t(0) : rng();
      }
    }
    const Large base = Large(rng() % 1000) * 64;
    std::vector<Large> want;
    for (size_t k = 0; k < words.size(); ++k)
      for (int b = 0; b < 64; ++b)
        if (words[k] >> b & 1)
          want.push_back(base + Large(k * 64 + size_t(b)));
    EXPECT_EQ(dare_count_bits(words.data(), words.size()), want.size()) << "round " << round;
    const size_t room = want.size() + (round % 2 == 0 ? 0 : rng() % 8);
    constexpr Large kGuard = 0xABCDEF;
    std::vector<Large> out(room + 4, kGuard);
    const size_t n = round % 7 == 0 ? dare_ids_of_bits(words.data(), words.size(), base, out.data(), room)
                                    : ids_of_bits(words.data(), words.size(), base, out.data(), room);
    ASSERT_EQ(n, want.size()) << "round " << round;
    EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << "round " << round;
    for (size_t k = room; k < out.size(); ++k)
      EXPECT_EQ(out[k], kGuard) << "round " << round << " wrote past the room at " << k;
  }
}

// Clustered ids far from 0, spread ids, repeats and ids past the universe:
// always the ascending distinct ids below the universe.
TEST(DareDistinctIds, EqualsASetOnGeneratedIds) {
  std::mt19937 rng(5);
  for (int round = 0; round < 400; ++round) {
    const Large universe = 1 + Large(rng() % 2000000);
    const Large start = Large(rng() % (universe + 100));
    const Large width = 1 + Large(rng() % (round % 3 == 0 ? 200 : 3000000));
    std::vector<Large> ids;
    const size_t n = rng() % 3000;
    for (size_t i = 0; i < n; ++i)
      ids.push_back(start + Large(rng() % width));
    std::set<Large> want;
    for (Large id : ids)
      if (id < universe)
        want.insert(id);
    dare_distinct_ids(&ids, universe);
    EXPECT_EQ(ids, std::vector<Large>(want.begin(), want.end())) << "round " << round;
  }
}

// Dense and spread ids, many or no repeats, few and many, distinct ids
// filling much of their range (the records of a date's candidates), and ids
// over the whole width: always the ids in ascending order with every repeat
// kept.
TEST(DareSortIds, EqualsStdSortOnGeneratedIds) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const Large start = Large(rng() % 3000000);
    const Large width = 1 + Large(rng() % (round % 3 == 0 ? 5000 : 2000000));
    const size_t n = round % 4 == 0 ? rng() % 300 : rng() % 60000;
    const int repeat_one_in = round % 5 == 0 ? 2 : round % 5 == 1 ? 0 : 50;
    std::vector<Large> ids;
    if (round % 7 == 3) {
      // Distinct: a shuffled share of a range, one in one to eight, and
      // now and then a single repeat.
      const Large range = 256 + Large(rng() % 100000);
      std::vector<Large> all(range);
      std::iota(all.begin(), all.end(), start);
      std::shuffle(all.begin(), all.end(), rng);
      all.resize(size_t(range) / (1 + rng() % 8));
      if (round % 2 == 1)
        all.push_back(all[rng() % all.size()]);
      ids = std::move(all);
    } else if (round % 9 == 4) {
      // Over the whole id width: three digits.
      for (size_t i = 0; i < n; ++i)
        ids.push_back(Large(rng()));
    } else {
      for (size_t i = 0; i < n; ++i) {
        const bool repeat = repeat_one_in > 0 && !ids.empty() && rng() % unsigned(repeat_one_in) == 0;
        ids.push_back(repeat ? ids[rng() % ids.size()] : start + Large(rng() % width));
      }
    }
    // The extremes first: a range found by lanes reads the first ids apart.
    if (round % 4 == 1 && ids.size() > 2) {
      std::swap(ids[1], *std::max_element(ids.begin(), ids.end()));
      std::swap(ids[2], *std::min_element(ids.begin() + 2, ids.end()));
    }
    std::vector<Large> want = ids;
    std::sort(want.begin(), want.end());
    dare_sort_ids(&ids);
    EXPECT_EQ(ids, want) << "round " << round;
  }
}

// Pieces as a group of names gathers them: up to a dozen ascending lists
// one after another, empty ones, repeats within and across them, and now
// and then a piece that does not ascend. Always the ids in ascending order
// with every repeat kept.
TEST(DareSortIds, PiecesEqualStdSortOnGeneratedPieces) {
  std::mt19937 rng(11);
  for (int round = 0; round < 600; ++round) {
    const size_t k = rng() % 13;
    std::vector<Large> ids;
    for (size_t p = 0; p < k; ++p) {
      const size_t n = round % 3 == 0 ? rng() % 40 : rng() % 3000;
      const Large width = 1 + Large(rng() % (round % 2 == 0 ? 100 : 1000000));
      std::vector<Large> piece;
      for (size_t i = 0; i < n; ++i)
        piece.push_back(Large(rng() % width));
      if (rng() % 10 != 0)
        std::sort(piece.begin(), piece.end());
      ids.insert(ids.end(), piece.begin(), piece.end());
    }
    std::vector<Large> want = ids;
    std::sort(want.begin(), want.end());
    dare_sort_pieces(&ids, k);
    EXPECT_EQ(ids, want) << "round " << round << " pieces " << k;
  }
}
