// The fixed-form evaluation: set-up, preparation of fields and logic, hit
// lists and collection, the parallel parts, and the final result.
#include "kernel/dare/dare_evaluate.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_hit_slots.h"
#include "kernel/dare/dare_logic.h"
#include "kernel/dare/dare_logic_eval.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_hitlist.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

std::mutex result_mutex;

namespace {

constexpr int MAX_PARTS = 64;
constexpr int MAX_DENSE = 64;
constexpr int EVAL_ONLY_TYPE = 0x20;
constexpr int HITLIST_HEAP_SIZE = 64;
constexpr int CONTAINER_BLOCK = 10000;

int trace_disable_collector() {
  static int v = ZodTracer::announce("EVALUATE_DISABLE_QUAL_CAND_COLLECTOR", &v, __FILE__, __LINE__);
  return v;
}

int trace_print_base_values() {
  static int v = ZodTracer::announce("EVALUATE_PRINT_BASE_VALUES", &v, __FILE__, __LINE__);
  return v;
}

int trace_infinite_refinement() {
  static int v = ZodTracer::announce("INFINITE_REFINEMENT", &v, __FILE__, __LINE__);
  return v;
}

// The slot value of quality q in a field: score x weight, -1,000,000 for a
// filter field's miss.
int slot_value(const DareField* f, int q, bool filter) {
  int64_t v = int64_t(f->reshape(q)) * f->get_weight();
  if (filter && v < 1)
    return DareField::FILTER_MISS;
  return int(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

bool is_special(const TeraCand* c) { return c->entryNumber == -1 && c->infoValue == TeraCand::INVALID_ID; }

// What the parts left (`free_part(p)` frees part p's), freed part by part
// on the awake helpers (a search holds the post until its result is built,
// see `ZodHeldPosts`); should the post fail, here with the last reference.
template <class Left>
void free_on_helpers(std::shared_ptr<Left> left, int parts) {
  try {
    ZodTaskPool::get().post(size_t(parts), parts - 1, [left](size_t p) { left->free_part(p); });
  } catch (...) {
  }
}

// How far ahead of the walk over a quality's candidates their ids are
// fetched.
constexpr int kCandAhead = 8;
// About this many stretches of every group's candidates come to each
// gathering task.
constexpr size_t kStretchesPerTask = 4;
// A candidate's ids fetched ahead: at most this many lines of them.
constexpr int kLinesAhead = 8;
constexpr int kIdsPerLine = 64 / int(sizeof(Large));

// Fetches the first lines of a candidate's ids and its last one, where a
// walk searches and reads them.
void prefetch_ids(const TeraCand* c) {
  const int n = c->entryNumber;
  if (n <= 0 || c->infoArray == nullptr)
    return;
  for (int j = 0; j < n && j < kLinesAhead * kIdsPerLine; j += kIdsPerLine)
    zod_prefetch(c->infoArray + j);
  zod_prefetch(c->infoArray + n - 1);
}

// The ids of `c` when its list would be a plain list over them (of runs or
// of points) that may join a group of alike lists; 0 otherwise.
int joining_ids(const TeraCand* c, const Large** ids) {
  if (!c->has_values())
    return 0;
  const int n = c->get(ids);
  // Led by 0: record ranges; an id 0xFFFFFFFF: an instant kind.
  if (n <= 0 || *ids == nullptr || (n >= 3 && (*ids)[0] == 0) || (*ids)[0] == HitList::NO_RECORD ||
      (*ids)[n - 1] == HitList::NO_RECORD)
    return 0;
  return n;
}

// Calls f on the result of every edge of `graph` that has one, turned best
// first, in node and edge order; the first negative answer of f, else 0.
template <class F>
int for_each_result(TeraScanGraph* graph, F f) {
  for (int node = 0; graph != nullptr && node < graph->get_num_nodes(); ++node) {
    const TeraScanGraph::Node* nd = graph->get_node(node);
    for (TeraScanGraph::Edge* e = nd != nullptr ? nd->get_first_edge() : nullptr; e != nullptr; e = e->get_next()) {
      TeraResult* r = e->get_result();
      if (r == nullptr)
        continue;
      r->high_first();
      if (const int rc = f(r); rc < 0)
        return rc;
    }
  }
  return 0;
}

}  // namespace

// The ids of the large candidate groups of run fields, gathered once for
// all parts: each part would otherwise walk every candidate of the group
// only to keep the few runs of its range. A group's ids are bits over its
// runs, one set per gathering task (in parts, the parts' tasks), which the
// parts read together.
struct DareSharedRuns {
  struct Count {
    int lists = 0, longest = 0;
    int64_t infos = 0;
  };
  struct Group {
    // The candidate whose list stands for the group, then every later one
    // but the special ones: all of them join the group.
    std::vector<const TeraCand*> cands;
    Large numBorders = 0;
    Large offset = 0;
    std::vector<std::vector<uint64_t>> bits;  // per task, over [0, numBorders)
    std::vector<char> failed;                 // per task: a candidate would not join
    std::vector<Count> counts;                // per task
    // Once gathered: whether no task failed, and the counts over the
    // candidates after the first, as a part counts them.
    bool usable = false;
    Count count;

    const TeraCand* first() const { return cands.front(); }
  };
  std::vector<Group> groups;
  std::unordered_map<const TeraCandGroup*, size_t> byGroup;

  // The groups' candidates in stretches that the tasks take as they come
  // free, each into bits of its own: a date's candidates differ much in
  // their records, and equal shares ended the gathering with its slowest.
  // A candidate that would not join leaves the group to the parts' own
  // walks.
  struct Stretch {
    Group* grp;
    size_t begin, end;
  };
  std::vector<Stretch> stretches;
  // Each group's stretches in turn, [first[g], first[g + 1]); its next one
  // not taken at first[g] + next[g].
  std::vector<size_t> first;
  std::unique_ptr<std::atomic<size_t>[]> next;
  size_t allCands = 0;
  size_t tasks = 1;
  // Stretches gathered so far: the bits, failures and counts of a stretch
  // are written before it counts here.
  std::atomic<size_t> stretchesDone{0};
  std::atomic<bool> finishClaimed{false};
  // In parts: the set-up's claim by the first part's task and its end, and
  // the end of the gathering, after which the parts' lists may share.
  std::atomic<bool> setUpClaimed{false};
  std::atomic<bool> setUp{false};
  std::atomic<bool> gathered{false};
  // Whether the parts' tasks gather (each as the task of its part); by
  // field, whether it may have groups here (by its candidates' counts: a
  // field without has none).
  bool byParts = false;
  std::vector<char> gatheredFields;

  // Gathers as task t (of `tasks`) until no stretch is left.
  void gather(size_t t);
  // Whether a group of `cands` candidates over `num_runs` runs is worth
  // gathering: fewer candidates each part walks itself, and bits cost
  // their zeroing in every task that gathers some of the group.
  static bool worth_sharing(size_t cands, Large num_runs, size_t min_cands) {
    return cands > 0 && cands >= min_cands && (size_t(num_runs) + 63) / 64 <= 64 * cands;
  }
  // Once every stretch is gathered: which groups are usable, and their
  // counts; the number of usable groups.
  int finish();
  // For a task that gathered until no stretch was left: waits until every
  // stretch is gathered (those not yet are in tasks that run), then
  // finishes once; answers finish's number to the first caller, 0 to the
  // others.
  int wait_and_finish() {
    zod_spin_until([&] { return stretchesDone.load(std::memory_order_acquire) >= stretches.size(); });
    // One finishes (it only sums what was gathered: nothing to throw); the
    // others wait spinning, as for the stretches: a sleep on a once-flag
    // cost each of them a wake-up.
    if (!finishClaimed.exchange(true, std::memory_order_acq_rel)) {
      const int usable = finish();
      gathered.store(true, std::memory_order_release);
      return usable;
    }
    zod_spin_until([&] { return gathered.load(std::memory_order_acquire); });
    return 0;
  }
  // Until the set-up (a part's task) has ended.
  void wait_set_up() const {
    zod_spin_until([&] { return setUp.load(std::memory_order_acquire); });
  }

  // The usable gathering of `g`, or null (also before the parts' gathering
  // has ended).
  const Group* find(const TeraCandGroup* g) const {
    if (byParts && !gathered.load(std::memory_order_acquire))
      return nullptr;
    auto it = byGroup.find(g);
    return it != byGroup.end() && groups[it->second].usable ? &groups[it->second] : nullptr;
  }
};

namespace {

// What a group of alike lists keeps of the lists it takes: the first one,
// which stands for the group and lends the merged list its attributes, and
// their number. The others only lend their ids and are deleted.
template <class L>
class FirstOfGroup {
public:
  FirstOfGroup() = default;
  FirstOfGroup(const FirstOfGroup&) = delete;
  FirstOfGroup& operator=(const FirstOfGroup&) = delete;
  ~FirstOfGroup() { delete first_; }

  // The number of lists taken.
  int taken() const { return taken_; }

protected:
  // A list whose ids the group has taken (the caller forgets it).
  void hold(L* l) {
    if (first_ == nullptr)
      first_ = l;
    else
      delete l;
    ++taken_;
  }
  // Ends the group: *out becomes the first list when it was alone (or null
  // when nothing was taken), and null is answered; else *out becomes null
  // and the first list is answered, for the merged list to copy.
  std::unique_ptr<L> release_first(HitList** out) {
    L* first = first_;
    first_ = nullptr;
    *out = first;
    if (first == nullptr || taken_ == 1)
      return nullptr;
    *out = nullptr;
    return std::unique_ptr<L>(first);
  }

  L* first_ = nullptr;
  int taken_ = 0;
};

// The ids a field's groups collect, one group after another: their room
// stays from group to group instead of growing again in each.
struct GroupScratch {
  std::vector<Large> runIds, pointIds;
};
// What a thread's scratch keeps between groups at most, in ids.
constexpr size_t kScratchIds = size_t(1) << 18;

// The run lists of the candidates of one quality walk as one list over
// their entries: a field of runs a few typos away (postcodes) has thousands
// of such candidates, and one list of them answers as they would, their
// hits being runs of one map (the same or disjoint) that weigh alike. The
// first list taken stands for the group; the others only lend their ids.
class RunGroup : public FirstOfGroup<HitListInterval> {
public:
  // Only runs that reach into the records [from, to) are kept: a part
  // views no others. A list of at most `whole_check` entries is checked
  // whole for ascending entries (DareEvaluate::WHOLE_CHECK).
  // Its ids go into the room of `scratch`, which the group empties.
  RunGroup(Large from, Large to, int whole_check, GroupScratch* scratch)
      : from_(from), to_(to), wholeCheck_(whole_check), ids_(scratch->runIds) {
    ids_.clear();
  }

  // Takes a plain run list over the group's runs (the caller forgets it);
  // false for any other list.
  bool take(HitList* h) {
    if (typeid(*h) != typeid(HitListInterval) || !h->can_skip())
      return false;
    auto* l = static_cast<HitListInterval*>(h);
    if (first_ != nullptr &&
        (l->fromTo != first_->fromTo || l->numBorders != first_->numBorders || l->offsetVal != first_->offsetVal))
      return false;
    append_viewed(l->indexList, l->maxIndex, l->offsetVal, l->fromTo, l->numBorders);
    hold(l);
    return true;
  }

  // Takes every candidate of `shared` but its first, whose list the group
  // holds as its first: the group then releases the ids of the shared bits
  // in its view, as if each candidate had been taken.
  void adopt(const DareSharedRuns::Group* shared) {
    shared_ = shared;
    taken_ += int(shared->cands.size()) - 1;
  }

  // As `take` for the ids of a plain run list over `from_to` that was never
  // made: once the group has its first list, the others only lend their
  // ids, and thousands of candidates need no list each. False, nothing
  // taken, when the list would not join the group.
  bool take_ids(const Large* ids, int n, Large offset, const Large* from_to, Large num_borders) {
    if (first_ == nullptr || from_to != first_->fromTo || num_borders != first_->numBorders ||
        offset != first_->offsetVal)
      return false;
    append_viewed(ids, n, offset, from_to, num_borders);
    ++taken_;
    return true;
  }

  // The group as one list into *out (its ids in `at`): the first list
  // itself when it was alone, null when nothing was taken. 0, -1 out of
  // memory.
  int release(ZodAttach* at, HitList** out) {
    const std::unique_ptr<HitListInterval> first = release_first(out);
    if (first == nullptr)
      return 0;
    SharedView view;
    if (shared_ != nullptr)
      view_shared(&view);
    // At most every id once: the distinct ids go straight into the list's
    // own array.
    const size_t room = shared_ != nullptr ? view.count : ids_.size();
    Large* kept = static_cast<Large*>(at->alloc(sizeof(Large) * std::max<size_t>(room, 1)));
    if (kept == nullptr)
      return ZOD_ERROR("RunGroup: at->alloc(ids)", -1, -1);
    const size_t count = shared_ != nullptr ? view.write(kept) : distinct_below(first->numBorders, kept);
    auto* m = new HitListInterval(kept, int(count), first->fromTo, first->numBorders, first->offsetVal);
    m->entriesAscend = true;
    m->longestRun = first->longestRun;
    m->take_attributes_of(first.get());
    *out = m;
    return 0;
  }

private:
  // The shared bits in view: the entries whose runs reach into [from_,
  // to_), and whether the last border's entry is set, which has no run and
  // which every part keeps (as append_viewed keeps it).
  struct SharedView {
    std::vector<uint64_t> words;
    size_t first = 0;  // the word words[0] stands for
    Large last = 0;
    bool tail = false;
    size_t count = 0;  // ids in all

    // The ascending ids into `out` (room for `count`); their number.
    size_t write(Large* out) const {
      size_t n = dare_ids_of_bits(words.data(), words.size(), Large(first * 64), out, count);
      if (tail)
        out[n++] = last;
      return n;
    }
  };

  void view_shared(SharedView* v) const {
    v->last = shared_->numBorders - 1;
    const Large hi = std::min(viewEnd_, v->last), lo = std::min(beforeEnd_, hi);
    v->first = size_t(lo) >> 6;
    v->words.assign(((size_t(hi) + 63) >> 6) - v->first, 0);
    std::vector<const uint64_t*> from;
    from.reserve(shared_->bits.size());
    for (const std::vector<uint64_t>& b : shared_->bits) {
      if (b.empty())
        continue;
      from.push_back(b.data() + v->first);
      v->tail = v->tail || (b[size_t(v->last) >> 6] >> (v->last & 63) & 1) != 0;
    }
    // Every task's bits in one pass, a line of each at a time: the lines
    // come from the tasks' cores side by side, not one bitmap after another
    // (at eight parts a part reads eight).
    uint64_t* out = v->words.data();
    const size_t n = v->words.size();
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      uint64_t w[8] = {};
      for (const uint64_t* f : from)
        for (size_t j = 0; j < 8; ++j)
          w[j] |= f[k + j];
      std::memcpy(out + k, w, sizeof(w));
    }
    for (; k < n; ++k)
      for (const uint64_t* f : from)
        out[k] |= f[k];
    if (!v->words.empty()) {
      v->words.front() &= ~uint64_t(0) << (lo & 63);
      if ((hi & 63) != 0)
        v->words.back() &= (uint64_t(1) << (hi & 63)) - 1;
    }
    v->count = (v->tail ? 1 : 0) + dare_count_bits(v->words.data(), v->words.size());
  }

  // The list's entries ascend with their runs; entries it cannot place sort
  // last and are kept. The entries of a plain run list over `from_to`.
  void append_viewed(const Large* ids, int hi, uint64_t off, const Large* from_to, Large num_borders) {
    // Entry e has a run when e + 1 < num_borders; the runs tile the records
    // in entry order, so each test below is true on a prefix of the entries
    // and is a comparison with the prefix's length. Those lengths are found
    // once per group in the borders, whose far-apart reads a search per list
    // would pay again for every candidate.
    const bool borders = from_to != nullptr && num_borders >= 2;
    if (borders)
      locate(from_to, num_borders, off);
    const Large placed_end = borders ? num_borders - 1 : 0;
    auto placed = [&](Large e) { return e < placed_end; };
    auto before_view = [&](Large e) { return e < beforeEnd_; };
    auto in_view = [&](Large e) { return e < viewEnd_; };
    // Ascending entries make each test true on a prefix of the list: then
    // the test at the border element decides the whole range, and so do the
    // first and last runs where every run passes. A long list is searched
    // instead, which finds what the tests would where it ascends: a check
    // that it does would read it whole in every part.
    const bool ascending = hi <= wholeCheck_ && std::is_sorted(ids, ids + hi);
    const bool none_before = borders && from_to[1] + off > from_;
    const bool all_in = borders && from_to[num_borders - 2] + off < to_;
    // The first entry that cannot be placed, the first whose run ends after
    // `from_`, the first that starts at or after `to_`.
    const int end = ascending && hi > 0 && placed(ids[hi - 1])
                        ? hi
                        : int(std::partition_point(ids, ids + hi, placed) - ids);
    const int lo = ascending && (end == 0 || none_before || !before_view(ids[0]))
                       ? 0
                       : int(std::partition_point(ids, ids + end, before_view) - ids);
    const int mid = ascending && (lo == end || all_in || in_view(ids[end - 1]))
                        ? end
                        : int(std::partition_point(ids + lo, ids + end, in_view) - ids);
    ids_.insert(ids_.end(), ids + lo, ids + mid);
    ids_.insert(ids_.end(), ids + end, ids + hi);
    // The bounds of the ids below the borders' count: the placed ones
    // ascend, so their first and last are theirs.
    if (lo < mid && (ascending || (ids[mid - 1] < num_borders && std::is_sorted(ids + lo, ids + mid)))) {
      low_ = std::min(low_, ids[lo]);
      high_ = std::max(high_, ids[mid - 1]);
    } else {
      for (int k = lo; k < mid; ++k)
        if (ids[k] < num_borders) {
          low_ = std::min(low_, ids[k]);
          high_ = std::max(high_, ids[k]);
        }
    }
    for (int k = end; k < hi; ++k)
      if (ids[k] < num_borders) {
        low_ = std::min(low_, ids[k]);
        high_ = std::max(high_, ids[k]);
      }
  }

  // The ascending distinct ids below `universe` of all pieces into `out`
  // (room for all of them); their number. As dare_distinct_ids does it,
  // without a copy in between.
  size_t distinct_below(Large universe, Large* out) const {
    // The group's lists share their borders: `universe` is their count.
    const Large lo = low_, hi = high_;
    if (lo > hi || hi >= universe)
      return 0;
    const Large base = lo & ~Large(63);
    const Large span = hi - base + 1;
    if (span / 64 > 8 * ids_.size()) {
      std::vector<Large> ids(ids_);
      dare_distinct_ids(&ids, universe);
      std::copy(ids.begin(), ids.end(), out);
      return ids.size();
    }
    std::vector<uint64_t> bits(size_t(span) / 64 + 1);
    for (Large id : ids_)
      if (id < universe)
        bits[(id - base) >> 6] |= uint64_t(1) << (id & 63);
    return dare_ids_of_bits(bits.data(), bits.size(), base, out, ids_.size());
  }

  // The entries whose runs end at or before `from_` are those below
  // `beforeEnd_`; those whose runs start before `to_` are those below
  // `viewEnd_`. Computed for the group's borders on first use.
  void locate(const Large* from_to, Large num_borders, uint64_t off) {
    if (from_to == locatedBorders_ && num_borders == locatedCount_ && off == locatedOffset_)
      return;
    const Large* last = from_to + num_borders - 1;
    beforeEnd_ = Large(std::partition_point(from_to + 1, last + 1, [&](Large b) { return b + off <= from_; }) -
                       (from_to + 1));
    viewEnd_ = Large(std::partition_point(from_to, last, [&](Large b) { return b + off < to_; }) - from_to);
    locatedBorders_ = from_to;
    locatedCount_ = num_borders;
    locatedOffset_ = off;
  }

  Large from_, to_;
  int wholeCheck_;
  const Large* locatedBorders_ = nullptr;
  Large locatedCount_ = 0;
  uint64_t locatedOffset_ = 0;
  Large beforeEnd_ = 0, viewEnd_ = 0;
  const DareSharedRuns::Group* shared_ = nullptr;
  std::vector<Large>& ids_;
  // The least and largest id below the borders' count in ids_.
  Large low_ = HitList::NO_RECORD, high_ = 0;
};

// The runs of a field each of whose candidates with ids becomes a plain run
// list over them (as DastBaseField::create_hitlist makes it), or null for
// any other field.
const DastInterval* plain_runs(const DastBaseFieldRecall* bf) {
  if (bf == nullptr || typeid(*bf) != typeid(DastBaseField))
    return nullptr;
  const auto* f = static_cast<const DastBaseField*>(bf);
  if ((f->instExtEnabled && f->instFieldExt != nullptr) || f->infoMap == nullptr ||
      f->infoMap->get_level() != DastInfoMap::COARSER)
    return nullptr;
  const DastInterval* runs = f->infoMap->get_intervals();
  return runs != nullptr && runs->get_array() != nullptr ? runs : nullptr;
}

// Whether every candidate with ids of a field becomes a plain point list
// over them: DastBaseField::create_hitlist makes one without an info map, as
// a field without base field does.
bool plain_points(const DastBaseFieldRecall* bf) {
  return bf == nullptr ||
         (typeid(*bf) == typeid(DastBaseField) && static_cast<const DastBaseField*>(bf)->infoMap == nullptr);
}

// The point lists of the candidates of one quality walk as one list over
// their records, as the sweep would merge them (alike lists of a field): a
// name a few typos away has hundreds of similar names, and every list of
// its own costs each part its view, its place in the heap, its rank and its
// cut. Only the records in the part's view are kept; a record repeated by
// two candidates stays twice, as the sweep's merge keeps it.
class PointGroup : public FirstOfGroup<HitListSingle> {
public:
  // Its ids go into the room of `scratch`, which the group empties.
  PointGroup(Large from, Large to, GroupScratch* scratch)
      : from_(from), to_(to), ids_(scratch->pointIds) {
    ids_.clear();
  }

  // Takes a plain point list of the group's kind and offset (the caller
  // forgets it); false for any other list.
  bool take(HitList* h) {
    const std::type_info& kind = typeid(*h);
    if (kind != typeid(HitListSingle) && kind != typeid(HitListSingleNew))
      return false;
    auto* l = static_cast<HitListSingle*>(h);
    if (first_ != nullptr && (kind != typeid(*first_) || l->offsetVal != first_->offsetVal))
      return false;
    append_viewed(l->indexList, l->maxIndex, l->offsetVal);
    hold(l);
    return true;
  }

  // As `take` for the list of `c` that was never made: once the group has
  // its first list, a candidate whose list would be a plain point list of
  // the group's kind and offset only lends its ids, and hundreds of names
  // need no list each. False, nothing taken, otherwise.
  bool take_cand(const TeraCand* c) {
    if (first_ == nullptr || typeid(*first_) != typeid(HitListSingleNew) || c->shiftVal != first_->offsetVal)
      return false;
    const Large* ids = nullptr;
    const int n = joining_ids(c, &ids);
    if (n == 0)
      return false;
    append_viewed(ids, n, c->shiftVal);
    ++taken_;
    return true;
  }

  // The group as one list into *out (its ids in `at`): the first list
  // itself when it was alone, null when nothing was taken. 0, -1 out of
  // memory.
  int release(ZodAttach* at, HitList** out) {
    const std::unique_ptr<HitListSingle> first = release_first(out);
    if (first == nullptr)
      return 0;
    dare_sort_pieces(&ids_, pieces_);
    Large* kept = static_cast<Large*>(at->alloc(sizeof(Large) * std::max<size_t>(ids_.size(), 1)));
    if (kept == nullptr)
      return ZOD_ERROR("PointGroup: at->alloc(ids)", -1, -1);
    std::copy(ids_.begin(), ids_.end(), kept);
    const HitListSingle* lead = first.get();
    HitListSingle* m = typeid(*lead) == typeid(HitListSingleNew)
                           ? new HitListSingleNew(kept, int(ids_.size()), lead->offsetVal)
                           : new HitListSingle(kept, int(ids_.size()), lead->offsetVal);
    m->take_attributes_of(lead);
    *out = m;
    return 0;
  }

private:
  // The ids ascend: those of the view are one stretch, found by two
  // searches unless the list lies wholly in or out of the view, which its
  // first and last id tell.
  void append_viewed(const Large* ids, int n, uint64_t off) {
    if (n <= 0 || off + ids[n - 1] < from_ || off + ids[0] >= to_)
      return;
    if (off + ids[0] >= from_ && off + ids[n - 1] < to_) {
      ++pieces_;
      ids_.insert(ids_.end(), ids, ids + n);
      return;
    }
    const Large* lo = std::partition_point(ids, ids + n, [&](Large id) { return off + id < from_; });
    const Large* hi = std::partition_point(lo, ids + n, [&](Large id) { return off + id < to_; });
    if (lo == hi)
      return;
    ++pieces_;
    ids_.insert(ids_.end(), lo, hi);
  }

  Large from_, to_;
  std::vector<Large>& ids_;
  size_t pieces_ = 0;  // the lists whose ids are in ids_, one after another
};

// Lends the ids of `c` to the group without making its list when that list
// would be a plain run list over `runs` joining the group; false otherwise.
bool take_direct(RunGroup* group, const TeraCand* c, const DastInterval* runs) {
  const Large* ids = nullptr;
  const int n = joining_ids(c, &ids);
  return n > 0 && group->take_ids(ids, n, c->shiftVal, runs->get_array(), runs->numInts);
}

// The record id of a candidate made by the evaluation.
Large cand_record(const TeraCand* c) {
  const Large* ids = nullptr;
  int n = c->get(&ids);
  return n > 0 && ids != nullptr ? ids[0] : TeraCand::INVALID_ID;
}

}  // namespace

// ------------------------------------------------------ QualCandCollector

// A list is made at its quality's first hit: a search hits a few of the 256
// qualities, and a list for each would cost every search 256 allocations.
QualCandCollector::QualCandCollector() {
  for (int q = 0; q < 256; ++q) {
    qual_cand_num[q] = 0;
    qual_cand_size[q] = 0;
    qual_cand_list[q] = nullptr;
  }
}

QualCandCollector::~QualCandCollector() {
  for (int q = 0; q < 256; ++q)
    delete[] qual_cand_list[q];
}

int QualCandCollector::add_hit(int qual, Large record) {
  if (qual < 0 || qual > 255)
    return -1;
  if (qual_cand_num[qual] >= qual_cand_size[qual]) {
    int grown = qual_cand_size[qual] > 0 ? qual_cand_size[qual] * 2 : 16;
    if (grown <= qual_cand_size[qual])
      return -1;
    Large* list = new (std::nothrow) Large[size_t(grown)];
    if (list == nullptr)
      return -1;
    std::copy(qual_cand_list[qual], qual_cand_list[qual] + qual_cand_num[qual], list);
    delete[] qual_cand_list[qual];
    qual_cand_list[qual] = list;
    qual_cand_size[qual] = grown;
  }
  qual_cand_list[qual][qual_cand_num[qual]++] = record;
  return 0;
}

int QualCandCollector::create_candidate(TeraResult* final_result) {
  if (final_result == nullptr)
    return -1;
  for (int q = 255; q >= 0; --q) {
    int n = qual_cand_num[q];
    if (n == 0 || !final_result->accept(q))
      continue;
    Large* ids = static_cast<Large*>(final_result->alloc(sizeof(Large) * size_t(n)));
    char text[8];
    snprintf(text, sizeof text, "%d", q);
    char* rep = final_result->attach(text);
    if (ids == nullptr || rep == nullptr)
      return ZOD_ERROR("final_result->alloc(ids)", -1, -1);
    std::copy(qual_cand_list[q], qual_cand_list[q] + n, ids);
    std::sort(ids, ids + n);
    final_result->add(q, new TeraCand(n, ids, rep));
  }
  return 0;
}

int QualCandCollector::merge(const QualCandCollector* other) {
  if (other == nullptr || other == this)
    return 0;
  for (int q = 0; q < 256; ++q)
    for (int k = 0; k < other->qual_cand_num[q]; ++k)
      if (add_hit(q, other->qual_cand_list[q][k]) < 0)
        return -1;
  return 0;
}

// ------------------------------------------------------------ DareEvaluate

DareEvaluate::DareEvaluate(TeraResult* final_result, int num_fields, DareField** fields,
                           const DareLogicConfig* logic_conf, int has_abstraction,
                           const DastInfoList* context, GrandMask filter_fields, bool create_strings)
    : logicConfig(logic_conf),
      dareFields(fields),
      numFields(fields != nullptr && num_fields > 0 ? num_fields : 0),
      contextList(context),
      filterFields(filter_fields),
      curThreshold(INT32_MAX),
      finalResult(final_result),
      hasAbstraction(has_abstraction) {
  numLogicNodes = logic_conf != nullptr && logic_conf->numNodes > 0 ? logic_conf->numNodes : 0;
  if (numLogicNodes > 0) {
    logicToField = static_cast<int*>(memAt.alloc(sizeof(int) * size_t(numLogicNodes)));
    if (logicToField == nullptr)
      throw std::bad_alloc();
    // -1 marks a logic id without a field, so that no lookup lands on field 0.
    std::fill(logicToField, logicToField + numLogicNodes, -1);
    for (int i = 0; i < numFields; ++i) {
      if (dareFields[i] == nullptr)
        continue;
      int lid = dareFields[i]->get_logic_id();
      if (lid >= 0 && lid < numLogicNodes)
        logicToField[lid] = i;
    }
  }
  if (!create_strings) {
    representHits = 0;
    if (!trace_disable_collector())
      qualCands = new QualCandCollector();
  }
}

DareEvaluate::~DareEvaluate() {
  if (hitHeap != nullptr)
    for (int p = 0; p < numParts; ++p)
      if (hitHeap[p] != nullptr) {
        hitHeap[p]->del_all();
        delete hitHeap[p];
      }
  // An evaluation in parts leaves a store and a memory per part, made on
  // the parts' threads: the search's helpers, still awake, free them side
  // by side once the search has its result. A batch waited for here took a
  // fortieth of a search at eight parts, its tasks a third of that.
  if (numParts > 1 && partAt != nullptr) {
    auto left = std::make_shared<PartsLeft>();
    const int stores = intervalHeap != nullptr ? intervalHeap->numHeaps : 0;
    for (int p = 0; p < numParts; ++p) {
      left->stores.push_back(p < stores ? intervalHeap->slotsHeap[p] : nullptr);
      if (p < stores)
        intervalHeap->slotsHeap[p] = nullptr;
    }
    left->parts.reset(std::exchange(partAt, nullptr));
    left->gathered = std::move(sharedRuns);
    free_on_helpers(std::move(left), numParts);
  }
  delete intervalHeap;
  delete evalLogic;
  delete qualCands;
  delete dedupRecs;
  delete[] dedupCount;
  // Last: the hit lists and part record lists above read it.
  delete[] partAt;
}

int DareEvaluate::init_parallel_parts(const DastBaseRecall* base) {
  if (base == nullptr)
    return ZOD_ERROR("init_parallel_parts(null base)", -1, -1);
  numParts = std::clamp(DastParallelResource::get_multifield_eval_parts(), 1, MAX_PARTS);
  time_analysis_print(0, 0, "Using %i parts for evaluation", numParts);
  size_t n = size_t(numParts);
  partOffsets = static_cast<Large*>(memAt.calloc(sizeof(Large) * (n + 1)));
  hitHeap = static_cast<HitListHeap**>(memAt.calloc(sizeof(HitListHeap*) * n));
  contextLists = static_cast<HitList**>(memAt.calloc(sizeof(HitList*) * n));
  contextStart = static_cast<int*>(memAt.calloc(sizeof(int) * n));
  partFilters = static_cast<DastInfoList**>(memAt.calloc(sizeof(DastInfoList*) * n));
  delete[] partAt;
  partAt = new PartAttach[n];
  if (partOffsets == nullptr || hitHeap == nullptr || contextLists == nullptr ||
      contextStart == nullptr || partFilters == nullptr) {
    partOffsets = nullptr;
    return ZOD_ERROR("memAt.calloc(parts)", -1, -1);
  }
  if (base->get_record_ranges(numParts, partOffsets) < 0) {
    partOffsets = nullptr;
    return ZOD_ERROR("base->get_record_ranges(numParts, partOffsets)", -1, -1);
  }
  return numParts;
}

// ------------------------------------------------------------ preparation

int DareEvaluate::prepare() {
  ZodTimeSection section("PREPARE_EVALUATION");
  primaryOnlyValue = static_cast<int*>(memAt.calloc(sizeof(int) * size_t(numFields > 0 ? numFields : 1)));
  if (primaryOnlyValue == nullptr)
    return ZOD_ERROR("memAt.calloc(primaryOnlyValue)", -1, -1);
  for (int i = 0; i < numFields; ++i)
    if (prepare_field(i) < 0)
      return ZOD_ERROR("prepare_field(i)", -1, -1);
  return 0;
}

int DareEvaluate::prepare_field(int i) {
  if (i < 0 || i >= numFields)
    return -1;
  DareField* f = dareFields[i];
  if (f == nullptr)
    return 0;
  // Every later step reads scores; a field whose table was never built gets
  // it now.
  if (f->get_rescale() == nullptr && f->update_rescale() < 0)
    return ZOD_ERROR("f->update_rescale()", -1, -1);
  const DastBaseFieldRecall* bf = f->get_base_field();
  bool eval_only = false;
  if (bf != nullptr) {
    fieldIsDisplayed.set(i);
    eval_only = (bf->get_type() & EVAL_ONLY_TYPE) != 0;
  }
  int lid = f->get_logic_id();
  // Logic ids are kept in 128-bit masks.
  if (f->get_inhibit_eval() || lid < 0 || lid >= numLogicNodes || lid >= DareLogicConfig::MAX_MASK_NODES ||
      logicToField[lid] != i)
    fieldInhibitEval.set(i);

  int64_t weight = f->get_weight();
  int zero = f->reshape(0);
  int64_t pov = zero < 0 ? int64_t(DareField::FILTER_MISS) * weight : int64_t(zero) * weight;
  primaryOnlyValue[i] = int(std::clamp<int64_t>(pov, INT32_MIN / 2, INT32_MAX / 2));

  if (bf != nullptr && !eval_only) {
    if (bf->has_intervals())
      fieldIsInterval.set(i);
    else
      fieldIsSingle.set(i);
    int mode = f->get_reeval_mode();
    if (mode == DareSessionFieldConfig::PRIMARY_ONLY)
      fieldIsPrimaryOnly.set(i);
    else if (mode == DareSessionFieldConfig::CACHED)
      fieldIsCacheReevalOnly.set(i);
    // The records of a run share their base ids and so their value.
    if (!fieldIsPrimaryOnly.is_set(i) && !fieldIsCacheReevalOnly.is_set(i) && plain_runs(bf) != nullptr)
      fieldHasRuns.set(i);
  } else {
    fieldIsSingle.set(i);
    fieldIsPrimaryOnly.set(i);
  }

  TeraQuery* q = f->get_eval_query();
  if (q == nullptr)
    return 0;
  if (q->is_empty()) {
    fieldIsReevalAlways.set(i);
    fieldIsPrimaryOnly.unset(i);
  }
  if (weight == 0)
    return 0;
  fieldHasQuery.set(i);
  if (eval_only)
    f->set_base_value(0);
  if (f->get_field_graph() == nullptr && !fieldIsPrimaryOnly.is_set(i)) {
    fieldIsSecondary.set(i);
    f->set_base_value(finalResult != nullptr ? finalResult->minValue : 0);
  }
  return 0;
}

int DareEvaluate::optimize_logic() {
  if (logicConfig == nullptr)
    return ZOD_ERROR("optimize_logic(null logic)", -1, -1);
  GrandMask used;
  for (int i = 0; i < numFields; ++i)
    if (fieldHasQuery.is_set(i) && !fieldInhibitEval.is_set(i))
      used.set(dareFields[i]->get_logic_id());
  delete evalLogic;
  evalLogic = new DareLogicEval();
  if (evalLogic->build(logicConfig, used) < 0)
    return ZOD_ERROR("evalLogic->build(logicConfig, used)", -1, -1);
  for (int i = 0; i < numFields; ++i)
    if (init_logic_field(i, evalLogic) < 0)
      return ZOD_ERROR("init_logic_field(i, evalLogic)", -1, -1);
  if (evalLogic->calc_node_weights(&totalWeight) < 0)
    return ZOD_ERROR("evalLogic->calc_node_weights(&totalWeight)", -1, -1);
  if (evalLogic->compute_reeval_order() < 0)
    return ZOD_ERROR("evalLogic->compute_reeval_order()", -1, -1);
  reevalSteps.clear();
  reevalStepOf.assign(size_t(std::max(evalLogic->numUnoptimized, 0)), -1);
  for (int k = 0; evalLogic->reevalOrder != nullptr && evalLogic->reevalOrder[k] >= 0; ++k) {
    const int lid = evalLogic->reevalOrder[k];
    const int slot = evalLogic->reevalSlots[k];
    const int field = lid < numLogicNodes ? logicToField[lid] : -1;
    if (size_t(lid) < reevalStepOf.size())
      reevalStepOf[size_t(lid)] = int(reevalSteps.size());
    // Parts' clones keep the fields' weights and bases.
    reevalSteps.push_back(
        {slot, evalLogic->slotArray[slot].baseValue, lid, field, drop_below(field >= 0 ? dareFields[field] : nullptr)});
  }
  stopSlack = earlyStopAllowed && base_values_bound() ? std::min(evalLogic->max_raise(), INT32_MAX / 4) : -1;
  return 0;
}

int64_t DareEvaluate::drop_below(const DareField* f) {
  return f != nullptr ? int64_t(f->get_weight()) * f->get_base_value() / 2 : INT64_MIN;
}

bool DareEvaluate::base_values_bound() const {
  for (int i = 0; i < numFields; ++i) {
    if (!fieldHasQuery.is_set(i) || fieldInhibitEval.is_set(i))
      continue;
    const DareField* f = dareFields[i];
    // Fields re-evaluated without a recall start from a guess.
    if (fieldIsSecondary.is_set(i) || fieldIsReevalAlways.is_set(i))
      return false;
    const int64_t weight = f->get_weight();
    int64_t most = primaryOnlyValue[i];
    if (!fieldIsPrimaryOnly.is_set(i)) {
      const DastBaseFieldRecall* bf = f->get_base_field();
      if (f->get_field_graph() == nullptr || bf == nullptr || !bf->recalls_every_value())
        return false;
      // Unlisted values score at most the best frequent or refused quality.
      const int cap = DareField::compute_base_value(f->get_field_graph(), 255);
      most = INT64_MIN;
      for (int q = 0; q <= cap; ++q)
        most = std::max(most, int64_t(f->reshape(q)) * weight);
    }
    const int empty = f->get_empty_conf();
    if (empty > 0)
      most = std::max(most, int64_t(empty) * weight);
    if (most > int64_t(f->get_base_value()) * weight)
      return false;
  }
  return true;
}

int DareEvaluate::init_logic_field(int i, DareLogicEval* logic) {
  if (logic == nullptr || i < 0 || i >= numFields || dareFields[i] == nullptr)
    return -1;
  if (!fieldHasQuery.is_set(i) || fieldInhibitEval.is_set(i))
    return 0;
  DareField* f = dareFields[i];
  const DastBaseFieldRecall* bf = f->get_base_field();
  bool secondary = fieldIsSecondary.is_set(i) || fieldIsReevalAlways.is_set(i);
  bool array_reeval = bf != nullptr && bf->has_array_reeval();
  int64_t base = int64_t(f->get_weight()) * f->get_base_value();
  int opts = DareLogicEval::HAS_QUERY;
  if (secondary)
    opts |= DareLogicEval::IS_SECONDARY;
  if (bf != nullptr && bf->has_intervals())
    opts |= DareLogicEval::HAS_INTERVALS;
  if (fieldIsCacheReevalOnly.is_set(i))
    opts |= DareLogicEval::IS_CACHE_REEVAL;
  if (array_reeval)
    opts |= DareLogicEval::CAN_ARRAY_REEVAL;
  else if (!secondary)
    opts |= DareLogicEval::CAN_METHOD_REEVAL;
  if (f->get_field_graph() != nullptr)
    opts |= DareLogicEval::HAS_RESULT;
  if (fieldIsReevalAlways.is_set(i))
    opts |= DareLogicEval::IS_REEVAL_ALWAYS;
  return logic->init_slot(f->get_logic_id(), int(std::clamp<int64_t>(base, INT32_MIN / 2, INT32_MAX / 2)),
                          f->get_weight(), opts);
}

// ------------------------------------------------------------- hit lists

int DareEvaluate::push_and_collect() {
  ZodTimeSection section("PUSH_COLLECT");
  if (partOffsets == nullptr || evalLogic == nullptr)
    return ZOD_ERROR("push_and_collect() before init_parallel_parts", -1, -1);
  hitSize = int(HitSlots::get_size(evalLogic->numSlots));
  HitSlots* no_filter = static_cast<HitSlots*>(memAt.calloc(size_t(hitSize)));
  if (no_filter == nullptr)
    return ZOD_ERROR("memAt.calloc(hitSize)", -1, -1);
  if (numParts == 1 || !parts_prepare_apart()) {
    gather_shared_runs(1);
    for (int p = 0; p < numParts; ++p) {
      evalLogic->init_slots(no_filter->get_slots());
      if (prepare_hitlist_heap(no_filter, p) < 0)
        return ZOD_ERROR("prepare_hitlist_heap(no_filter_hit, i)", -1, -1);
    }
  } else {
    // Each part makes its own lists, in its own memory and in the task that
    // then sweeps them (make_part). No field is a filter, so the values
    // without filter hits are the initial ones in every part. The field
    // results are turned best first here, once: the parts only read.
    for (int i = 0; i < numFields; ++i)
      if (!fieldInhibitEval.is_set(i))
        for_each_result(dareFields[i]->get_field_graph(), [](TeraResult*) { return 0; });
    gather_shared_runs(numParts);
    evalLogic->init_slots(no_filter->get_slots());
    // The gathering's bitmaps (one over the runs per group and task, made on
    // the parts' cores) are freed on the helpers with what the parts leave
    // (see the destructor): freed here, on the search's thread, they
    // delayed its end.
    const int rc = collect_intervals(no_filter, this);
    if (rc < 0)
      return ZOD_ERROR("collect_intervals(no_filter_hit, parts)", -1, -1);
    return 0;
  }
  // The lists hold copies of what they read of it.
  sharedRuns.reset();
  if (collect_intervals(no_filter) < 0)
    return ZOD_ERROR("collect_intervals(no_filter_hit)", -1, -1);
  return 0;
}

int DareEvaluate::make_part(int part) {
  // The first part's task sets the gathering up; every part's task gathers
  // once it has made the lists of the fields without groups to gather
  // (prepare_hitlist_heap): a batch of its own ended with its slowest task,
  // and the set-up on the search's thread delayed every part.
  if (sharedRuns != nullptr && sharedRuns->byParts && !sharedRuns->setUpClaimed.exchange(true)) {
    try {
      set_up_shared_runs(sharedRuns.get());
    } catch (...) {
      // Nothing gathered then: the parts walk every group themselves.
      sharedRuns->groups.clear();
      sharedRuns->byGroup.clear();
      sharedRuns->stretches.clear();
      sharedRuns->first.assign(1, 0);
      sharedRuns->setUp.store(true, std::memory_order_release);
      throw;
    }
    sharedRuns->setUp.store(true, std::memory_order_release);
  }
  // The part's values without filter hits, in the part's own memory.
  ZodAttach& at = partAt != nullptr ? partAt[part].at : memAt;
  HitSlots* mine = static_cast<HitSlots*>(at.calloc(size_t(hitSize)));
  evalLogic->init_slots(mine->get_slots());
  return prepare_hitlist_heap(mine, part);
}

int DareEvaluate::evaluate_part(int part) {
  if (partTask != nullptr)
    partTask->run(size_t(part));
  return 0;
}

void DareEvaluate::gather_shared_runs(int tasks) {
  sharedRuns.reset();
  sharedGroups = 0;
  auto shared = std::make_unique<DareSharedRuns>();
  // The fields that may have groups to gather, by their candidates' counts.
  shared->gatheredFields.assign(size_t(numFields), 0);
  bool any = false;
  for (int i = 0; i < numFields; ++i) {
    const DastInterval* direct = shared_runs_of(i);
    if (direct == nullptr)
      continue;
    for_each_result(dareFields[i]->get_field_graph(), [&](TeraResult* r) {
      for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup) {
        // A group has at most its count of candidates that join.
        if (DareSharedRuns::worth_sharing(size_t(std::max(g->numCands, 0)), direct->numInts, shareRunsFrom))
          shared->gatheredFields[size_t(i)] = 1;
      }
      return 0;
    });
    any = any || shared->gatheredFields[size_t(i)];
  }
  if (!any)
    return;
  shared->tasks = size_t(tasks);
  if (tasks > 1) {
    // The first part's task sets it up, and every part's task gathers.
    shared->byParts = true;
    sharedRuns = std::move(shared);
    return;
  }
  set_up_shared_runs(shared.get());
  if (shared->groups.empty())
    return;
  shared->gather(0);
  sharedGroups = shared->finish();
  sharedRuns = std::move(shared);
}

const DastInterval* DareEvaluate::shared_runs_of(int i) const {
  if (fieldInhibitEval.is_set(i) || !fieldHasQuery.is_set(i))
    return nullptr;
  DareField* f = dareFields[i];
  const DastInterval* direct = plain_runs(f->get_base_field());
  if (f->get_field_graph() == nullptr || f->get_inhibit_eval() || direct == nullptr || direct->numInts < 2)
    return nullptr;
  return direct;
}

void DareEvaluate::set_up_shared_runs(DareSharedRuns* shared) {
  const size_t tasks = shared->tasks;
  for (int i = 0; i < numFields; ++i) {
    const DastInterval* direct = shared_runs_of(i);
    if (direct == nullptr || !shared->gatheredFields[size_t(i)])
      continue;
    for_each_result(dareFields[i]->get_field_graph(), [&](TeraResult* r) {
      for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup) {
        // A field the logic names twice has its graph twice.
        if (shared->byGroup.count(g) != 0)
          continue;
        // The candidates before the first that joins make lists of their
        // own; the parts walk those themselves.
        DareSharedRuns::Group grp;
        grp.cands.reserve(size_t(std::max(g->numCands, 0)));
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
          const Large* ids = nullptr;
          if (is_special(c) || (grp.cands.empty() && joining_ids(c, &ids) == 0))
            continue;
          grp.cands.push_back(c);
        }
        if (!DareSharedRuns::worth_sharing(grp.cands.size(), direct->numInts, shareRunsFrom))
          continue;
        grp.numBorders = direct->numInts;
        grp.offset = grp.first()->shiftVal;
        grp.bits.resize(tasks);
        grp.failed.assign(tasks, 0);
        grp.counts.resize(tasks);
        shared->byGroup.emplace(g, shared->groups.size());
        shared->groups.push_back(std::move(grp));
      }
      return 0;
    });
  }
  for (DareSharedRuns::Group& grp : shared->groups) {
    const size_t n = grp.cands.size();
    const size_t step = tasks == 1 ? n : std::max(gatherStretch, n / (kStretchesPerTask * tasks) + 1);
    shared->first.push_back(shared->stretches.size());
    for (size_t k = 0; k < n; k += step)
      shared->stretches.push_back({&grp, k, std::min(n, k + step)});
    shared->allCands += n;
  }
  shared->first.push_back(shared->stretches.size());
  shared->next = std::make_unique<std::atomic<size_t>[]>(shared->groups.size());
}

int DareSharedRuns::finish() {
  int usable = 0;
  for (Group& grp : groups) {
    for (const Count& c : grp.counts) {
      grp.count.lists += c.lists;
      grp.count.infos += c.infos;
      grp.count.longest = std::max(grp.count.longest, c.longest);
    }
    grp.usable = std::find(grp.failed.begin(), grp.failed.end(), 1) == grp.failed.end();
    usable += grp.usable ? 1 : 0;
  }
  return usable;
}

void DareSharedRuns::gather(size_t t) {
  const size_t num_groups = groups.size();
  // A task begins with the group that holds its share of all candidates and
  // takes other groups' stretches once that one's are gone: a task's bits
  // then cover fewer groups, which costs it fewer bitmaps to zero and the
  // parts fewer to read.
  size_t g = 0;
  {
    const size_t at = allCands * t / tasks;
    for (size_t seen = 0; g + 1 < num_groups && seen + groups[g].cands.size() <= at; ++g)
      seen += groups[g].cands.size();
  }
  size_t s = 0;
  // The next stretch: of the current group while it has any, else of the
  // next group with some left; false when none is left.
  auto take = [&] {
    for (size_t k = 0; k < num_groups; ++k, g = g + 1 == num_groups ? 0 : g + 1) {
      const size_t n = first[g + 1] - first[g];
      // Read first: a counter rises past its end by a few at most.
      const size_t i =
          next[g].load(std::memory_order_relaxed) < n ? next[g].fetch_add(1, std::memory_order_relaxed) : n;
      if (i < n) {
        s = first[g] + i;
        return true;
      }
    }
    return false;
  };
  while (take()) {
    Group& grp = *stretches[s].grp;
    const size_t begin = stretches[s].begin, end = stretches[s].end;
    if (!grp.failed[t]) {
      try {
        std::vector<uint64_t>& bits = grp.bits[t];
        if (bits.empty())
          bits.assign((size_t(grp.numBorders) + 63) / 64, 0);
        Count count;
        for (size_t k = begin; k < end; ++k) {
          // The candidates and their ids lie apart: the candidate is
          // fetched two steps ahead, the first lines of its ids and its last
          // one step ahead.
          if (k + 2 * kCandAhead < end)
            zod_prefetch(grp.cands[k + 2 * kCandAhead]);
          if (k + kCandAhead < end)
            prefetch_ids(grp.cands[k + kCandAhead]);
          const TeraCand* c = grp.cands[k];
          const Large* ids = nullptr;
          const int m = joining_ids(c, &ids);
          if (m == 0 || c->shiftVal != grp.offset) {
            grp.failed[t] = 1;
            break;
          }
          // Ids that do not ascend fail the group, whose bits then go
          // unread: they are checked on the way.
          Large prev = 0;
          bool ascending = true;
          const Large borders = grp.numBorders;
          for (int j = 0; j < m; ++j) {
            const Large id = ids[j];
            ascending &= id >= prev;
            prev = id;
            if (id < borders)
              bits[id >> 6] |= uint64_t(1) << (id & 63);
          }
          if (!ascending) {
            grp.failed[t] = 1;
            break;
          }
          if (c != grp.first()) {
            ++count.lists;
            count.infos += m;
            count.longest = std::max(count.longest, m);
          }
        }
        // Once a stretch: the tasks' counts share cache lines.
        Count& mine = grp.counts[t];
        mine.lists += count.lists;
        mine.infos += count.infos;
        mine.longest = std::max(mine.longest, count.longest);
      } catch (...) {
        grp.failed[t] = 1;
      }
    }
    stretchesDone.fetch_add(1, std::memory_order_release);
  }
}

bool DareEvaluate::parts_prepare_apart() const {
  for (int i = 0; i < numFields; ++i)
    if (!fieldInhibitEval.is_set(i) && dareFields[i] != nullptr && filterFields.is_set(dareFields[i]->get_array_id()))
      return false;
  return true;
}

int DareEvaluate::prepare_hitlist_heap(HitSlots* no_filter_hit, int part) {
  ZodTimeSection section("PREPARE_HITLIST_HEAP");
  if (part < 0 || part >= numParts || partOffsets == nullptr)
    return -1;
  const Large from = partOffsets[part], to = partOffsets[part + 1];
  ZodAttach& at = partAt != nullptr ? partAt[part].at : memAt;
  std::vector<DastInfoList*> filters;
  // List 0: the part's records, cut down to the context.
  DastInfoList* list0 = DastInfoList::create(&at);
  if (list0 == nullptr)
    return ZOD_ERROR("DastInfoList::create(&at)", -1, -1);
  Large* range = static_cast<Large*>(at.alloc(2 * sizeof(Large)));
  if (range == nullptr)
    return ZOD_ERROR("at.alloc(range)", -1, -1);
  range[0] = from;
  range[1] = to;
  list0->init_from_to(2, range);
  filters.push_back(list0);
  bool in_use = contextList != nullptr && contextList->listType != DastInfoList::NOT_USED;
  contextStart[part] = 0;
  partFilters[part] = nullptr;
  if (in_use) {
    if (list0->intersect_with(contextList, &at) < 0)
      return ZOD_ERROR("list0->intersect_with(contextList)", -1, -1);
    if (list0->get_size() <= 0 || from >= to) {
      contextStart[part] = -1;
      return 0;
    }
  }
  HitListHeap* heap = new HitListHeap(dare_hitlist_cmp, HITLIST_HEAP_SIZE);
  // Where the parts gather, the lists of the fields whose candidates are
  // too few to gather come first, then the part's share of the gathering;
  // they enter the heap below in field order, as made there (no field is a
  // filter where parts gather).
  struct EarlyLists {
    std::vector<std::vector<HitList*>> byField;
    ~EarlyLists() {
      for (std::vector<HitList*>& lists : byField)
        for (HitList* hl : lists)
          delete hl;
    }
  } early;
  std::vector<int> early_n;
  auto drop_heap = [&] {
    heap->del_all();
    delete heap;
    contextStart[part] = -1;
  };
  if (sharedRuns != nullptr && sharedRuns->byParts) {
    early.byField.resize(size_t(numFields));
    early_n.assign(size_t(numFields), INT_MIN);
    int dense = 0;
    for (int i = 0; i < numFields; ++i) {
      if (fieldInhibitEval.is_set(i))
        continue;
      const int d = fieldHasQuery.is_set(i) ? dense++ : -1;
      if (sharedRuns->gatheredFields[size_t(i)])
        continue;
      DastInfoList filter_list;
      const int n = push_hitlist(nullptr, i, from, to, d, &filter_list, &at, &early.byField[size_t(i)]);
      if (n < 0 || filter_list.listType != DastInfoList::NOT_USED) {
        drop_heap();
        return ZOD_ERROR("push_hitlist(a field without gathered groups)", -1, -1);
      }
      early_n[size_t(i)] = n;
    }
    sharedRuns->wait_set_up();
    sharedRuns->gather(size_t(part));
    if (const int usable = sharedRuns->wait_and_finish(); usable > 0)
      sharedGroups = usable;
  }
  int dense = 0;
  for (int i = 0; i < numFields; ++i) {
    if (fieldInhibitEval.is_set(i))
      continue;
    DareField* f = dareFields[i];
    int d = fieldHasQuery.is_set(i) ? dense : -1;
    if (filterFields.is_set(f->get_array_id()) && f->get_raw_base() > 0 && d >= 0)
      evalLogic->update_leaf(no_filter_hit->get_slots(), f->get_logic_id(),
                             slot_value(f, f->get_raw_base(), false));
    DastInfoList filter_list;
    int n = 0;
    if (!early_n.empty() && early_n[size_t(i)] != INT_MIN) {
      std::vector<HitList*>& lists = early.byField[size_t(i)];
      size_t k = 0;
      for (; k < lists.size(); ++k) {
        lists[k]->set_unique_id(Large(heap->get_size()));
        if (heap->push(lists[k]) < 0)
          break;
      }
      n = k == lists.size() ? early_n[size_t(i)] : ZOD_ERROR("heap->push(a list made early)", -1, -1);
      for (; k < lists.size(); ++k)
        delete lists[k];
      lists.clear();
    } else {
      n = push_hitlist(heap, i, from, to, d, &filter_list, &at);
    }
    if (n < 0) {
      drop_heap();
      return ZOD_ERROR("push_hitlist(heap, i, from, to, d, &filter_list)", -1, -1);
    }
    numInfoLists.fetch_add(n, std::memory_order_relaxed);
    if (filter_list.listType != DastInfoList::NOT_USED) {
      if (filter_list.get_size() <= 0) {
        drop_heap();
        return 0;
      }
      filters.push_back(DastInfoList::create(&at, filter_list));
    }
    if (d >= 0)
      ++dense;
  }
  if (filters.size() > 1) {
    for (size_t k = 1; k < filters.size(); ++k)
      if (filters[0]->intersect_with(filters[k], &at) < 0) {
        drop_heap();
        return ZOD_ERROR("filters[0]->intersect_with(filters[k])", -1, -1);
      }
  }
  if (in_use || filters.size() > 1) {
    DastInfoList* ctx = filters[0];
    if (ctx->get_size() <= 0) {
      drop_heap();
      return 0;
    }
    if (ctx->ensure_no_reference(&at) < 0) {
      drop_heap();
      return ZOD_ERROR("ctx->ensure_no_reference(&at)", -1, -1);
    }
    HitList* cl = HitList::make_context_list(ctx);
    ContextHitList* chl = dynamic_cast<ContextHitList*>(cl);
    if (cl == nullptr || chl == nullptr) {
      delete cl;
      drop_heap();
      return ZOD_ERROR("HitList::make_context_list(ctx)", -1, -1);
    }
    cl->set_unique_id(Large(heap->get_size()));
    heap->push(cl);
    contextLists[part] = cl;
    Large start = chl->get_context_start();
    contextStart[part] = start >= HitList::SIDE_RECORD ? -1 : int(start);
    partFilters[part] = ctx;
    if (contextStart[part] < 0) {
      contextLists[part] = nullptr;
      partFilters[part] = nullptr;
      drop_heap();
      return 0;
    }
  }
  const int infos = numInfoLists.load(std::memory_order_relaxed);
  const int lists = numHitLists.load(std::memory_order_relaxed);
  if (infos != 0)
    time_analysis_print(0, 0, "Longest info list (global): %d, total list length: %d, average length: %d",
                        longestInfoList.load(std::memory_order_relaxed), infos, lists > 0 ? infos / lists : 0);
  else
    time_analysis_print(0, 0, "No hit lists generated");
  heap->update();
  hitHeap[part] = heap;
  return 0;
}

int DareEvaluate::push_hitlist(HitListHeap* heap, int i, Large from, Large to, int d,
                               DastInfoList* filter_list, ZodAttach* at, std::vector<HitList*>* kept) {
  if ((heap == nullptr) == (kept == nullptr) || i < 0 || i >= numFields || dareFields[i] == nullptr)
    return -1;
  DareField* f = dareFields[i];
  TeraScanGraph* graph = f->get_field_graph();
  if (graph == nullptr || f->get_inhibit_eval())
    return 0;
  if (d >= MAX_DENSE)
    return ZOD_ERROR("push_hitlist: more than 64 queried fields", -1, -1);
  const bool filter = filterFields.is_set(f->get_array_id());
  const DastBaseFieldRecall* bf = f->get_base_field();
  const int lid = f->get_logic_id();
  const DastInterval* direct = plain_runs(bf);
  const bool points_direct = plain_points(bf);
  int lists = 0, longest = 0;
  int64_t infos = 0;
  // A list is viewed to the part, named and put in the heap; 0, or -1
  // when the heap cannot take it.
  auto push = [&](HitList* hl, const char* name) {
    // A list without a hit in this part would only sit in the heap.
    if (hl->set_view(from, to) == 0) {
      delete hl;
      return 0;
    }
    hl->dbgString = name;
    if (kept != nullptr) {
      kept->push_back(hl);
      return 0;
    }
    hl->set_unique_id(Large(heap->get_size()));
    if (heap->push(hl) < 0) {
      delete hl;
      return ZOD_ERROR("heap->push(hl)", -1, -1);
    }
    return 0;
  };
  // The thread's: its room serves every field and part it makes lists for,
  // up to a bound (a list of a name in every tenth record would keep
  // megabytes on every thread).
  static thread_local GroupScratch scratch;
  struct Bounded {
    GroupScratch& s;
    ~Bounded() {
      for (std::vector<Large>* v : {&s.runIds, &s.pointIds})
        if (v->capacity() > kScratchIds)
          std::vector<Large>().swap(*v);
    }
  } bounded{scratch};
  const int rc = for_each_result(graph, [&](TeraResult* r) {
    if (fieldIsPrimaryOnly.is_set(i) && filter) {
      TeraCand* summary = r->get_summary_cand();
      DastInfoList* recs = nullptr;
      if (summary != nullptr)
        recs = bf != nullptr ? bf->get_info_list(summary, at)
                             : DastInfoList::create(at, DastInfoList(summary));
      if (recs == nullptr) {
        // A filter without records excludes every record.
        recs = DastInfoList::create(at);
        if (recs != nullptr)
          recs->init_from_to(0, nullptr);
      }
      if (recs != nullptr) {
        if (filter_list->listType == DastInfoList::NOT_USED)
          *filter_list = DastInfoList(*recs, at);
        else if (filter_list->union_with(recs, at) < 0)
          return ZOD_ERROR("filter_list->union_with(recs)", -1, -1);
      }
    }
    if (d < 0)
      return 0;
    for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup) {
      int q = g->candValue;
      int v = slot_value(f, q, filter);
      RunGroup runs(from, to, wholeCheck, &scratch);
      PointGroup points(from, to, &scratch);
      const char* points_name = nullptr;
      const DareSharedRuns::Group* shared =
          direct != nullptr && sharedRuns != nullptr ? sharedRuns->find(g) : nullptr;
      const char* runs_name = nullptr;
      // Each candidate's ids lie apart from the others: fetched a few
      // candidates ahead, a walk over thousands waits for memory once. The
      // view's bounds are searched in the first lines and read at the last.
      const TeraCand* ahead = g->candList;
      for (int k = 0; k < kCandAhead && ahead != nullptr; ++k)
        ahead = ahead->nextCand;
      for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
        if (ahead != nullptr) {
          prefetch_ids(ahead);
          ahead = ahead->nextCand;
        }
        if (is_special(c))
          continue;
        if ((direct != nullptr && take_direct(&runs, c, direct)) || (points_direct && points.take_cand(c))) {
          const int n = c->get(nullptr);
          ++lists;
          infos += n;
          longest = std::max(longest, n);
          continue;
        }
        int n = 0;
        HitList* hl = bf != nullptr
                          ? bf->create_hitlist(&n, c, q, v, Mask(1) << d, lid, -1, 0, 1, false)
                          : DastBaseFieldRecall::create_hitlist_static(&n, c, q, v, Mask(1) << d, lid,
                                                                        -1, 0, 1, false);
        if (n > 0) {
          ++lists;
          infos += n;
          longest = std::max(longest, n);
        }
        if (hl == nullptr)
          continue;
        if (runs.take(hl)) {
          if (runs_name == nullptr)
            runs_name = TeraCand::shown(c->repString);
          if (shared != nullptr && c == shared->first() && runs.taken() == 1) {
            // Every later candidate joins too: their ids are in the
            // shared bits.
            runs.adopt(shared);
            lists += shared->count.lists;
            infos += shared->count.infos;
            longest = std::max(longest, shared->count.longest);
            break;
          }
          continue;
        }
        if (points.take(hl)) {
          if (points_name == nullptr)
            points_name = TeraCand::shown(c->repString);
          continue;
        }
        if (push(hl, TeraCand::shown(c->repString)) < 0)
          return -1;
      }
      HitList* merged = nullptr;
      if (runs.release(at, &merged) < 0 || (merged != nullptr && push(merged, runs_name) < 0))
        return -1;
      merged = nullptr;
      if (points.release(at, &merged) < 0 || (merged != nullptr && push(merged, points_name) < 0))
        return -1;
    }
    return 0;
  });
  if (rc < 0)
    return rc;
  time_analysis_print(0, 0, "'%s': Num Candidates = %d, Num Infos = %d",
                      f->get_session_name() ? f->get_session_name() : "", lists, int(infos));
  time_analysis_print(0, 0, "Longest hit list is %d entries", longest);
  int seen = longestInfoList.load(std::memory_order_relaxed);
  while (longest > seen && !longestInfoList.compare_exchange_weak(seen, longest, std::memory_order_relaxed)) {
  }
  numHitLists.fetch_add(lists, std::memory_order_relaxed);
  return int(std::min<int64_t>(infos, INT32_MAX));
}

int DareEvaluate::collect_intervals(HitSlots* no_filter_hit, HitSlotsHeap::PartMaker* maker) {
  if (hitHeap == nullptr || evalLogic == nullptr || no_filter_hit == nullptr)
    return -1;
  int64_t thr = int64_t(finalResult->minValue) * totalWeight;
  curThreshold = int(std::clamp<int64_t>(thr, INT32_MIN, INT32_MAX));
  resultMin.store(finalResult->minValue, std::memory_order_relaxed);
  int64_t threshold = curThreshold;
  std::vector<int> empty(size_t(evalLogic->get_values_size()), 0);
  int empty_root = evalLogic->init_slots(empty.data());
  if (empty_root >= threshold)
    threshold = int64_t(empty_root) + 1;
  int no_filter_root = evalLogic->get_total_value(no_filter_hit->get_slots());
  time_analysis_print(0, 0, "Logic_no_filter: %i", no_filter_root);
  if (no_filter_root >= threshold)
    threshold = int64_t(no_filter_root) + 1;
  if (trace_print_base_values())
    for (int i = 0; i < numFields; ++i) {
      const DastBaseFieldRecall* bf = dareFields[i]->get_base_field();
      if (bf != nullptr)
        ZodReporter::use_default()->printf("Base value for field '%s' is %i\n", bf->get_name(),
                                           dareFields[i]->get_base_value());
    }
  uint64_t singles = 0;
  int* dense_to_lid = static_cast<int*>(memAt.calloc(sizeof(int) * MAX_DENSE));
  if (dense_to_lid == nullptr)
    return ZOD_ERROR("memAt.calloc(denseToLid)", -1, -1);
  int dense = 0;
  for (int i = 0; i < numFields; ++i) {
    if (!fieldHasQuery.is_set(i) || fieldInhibitEval.is_set(i))
      continue;
    if (dense >= MAX_DENSE)
      return ZOD_ERROR("collect_intervals: more than 64 queried fields", -1, -1);
    if (fieldIsSingle.is_set(i))
      singles |= uint64_t(1) << dense;
    dense_to_lid[dense++] = dareFields[i]->get_logic_id();
  }
  time_analysis_message("Prepare interval heap", 0, 0, 0, 1, 0);
  int64_t max_value = int64_t(totalWeight) * 255;
  delete intervalHeap;
  intervalHeap = new HitSlotsHeap(curThreshold, int(std::min<int64_t>(max_value, INT32_MAX)), numParts,
                                  evalLogic, singles, dense_to_lid, dense);
  // The parts evaluate taking from the stores their sweeps filled: no
  // merge into one, and no one lock all takes meet at; with their lists
  // made in their tasks, each as soon as its sweeps are done.
  intervalHeap->keepStores = numParts > 1;
  intervalHeap->evaluateInTasks = partTask != nullptr && maker != nullptr;
  int rc = intervalHeap->collect_intervals(hitHeap, int(std::min<int64_t>(threshold, INT32_MAX)),
                                           contextLists, contextStart, partOffsets, maker);
  // The store deleted every hit list; the heaps are empty shells now.
  for (int p = 0; p < numParts; ++p) {
    delete hitHeap[p];
    hitHeap[p] = nullptr;
    contextLists[p] = nullptr;
  }
  if (rc < 0)
    return ZOD_ERROR("intervalHeap->collect_intervals(...)", -1, -1);
  return 0;
}

// -------------------------------------------------------------- evaluation

int DareEvaluate::do_evaluation(int run_limit) {
  if (numParts <= 0 || partOffsets == nullptr || finalResult == nullptr)
    return ZOD_ERROR("do_evaluation before init_parallel_parts", -1, -1);
  ZodTimeSection section("MULTI_FIELD_EVALUATION");
  // Fields are kept in 128-bit masks.
  if (numFields > DareSessionFieldConfig::MAX_FIELDS)
    return ZOD_ERROR("do_evaluation: more than 128 fields", -1, -1);
  for (int i = 0; i < numFields; ++i)
    if (dareFields[i] == nullptr)
      return ZOD_ERROR("do_evaluation: null field", -1, -1);
  ZodTimer timer(0, "EVALUATE_LIMIT");
  const bool limited = !trace_infinite_refinement();
  if (limited)
    timer.start();
  if (prepare() < 0)
    return ZOD_ERROR("prepare()", -1, -1);
  if (optimize_logic() < 0)
    return ZOD_ERROR("optimize_logic()", -1, -1);
  if (evalLogic->numSlots == 0 || totalWeight <= 0)
    return 0;
  // In parts the collection is run_parallel's: the parts evaluate in the
  // tasks that sweep them.
  if (numParts == 1 && push_and_collect() < 0)
    return ZOD_ERROR("push_and_collect()", -1, -1);
  int orig_min = -1, orig_cands = -1;
  if (hasAbstraction && qualCands == nullptr) {
    dedupRecs = new StrAvlTree<VInt>(-1);
    dedupCount = new int[256]();
    dedupMinValue = 0;
    orig_min = finalResult->minValue;
    orig_cands = finalResult->numCands;
  }
  // A part's working interval: each container on cache lines of its own.
  struct alignas(64) PartContainer {
    ZodContainer container{CONTAINER_BLOCK};
  };
  std::unique_ptr<PartContainer[]> containers(new PartContainer[size_t(numParts)]);
  std::vector<EvalData> parts(static_cast<size_t>(numParts));
  for (int p = 0; p < numParts; ++p) {
    parts[size_t(p)].partIndex = p;
    parts[size_t(p)].numFields = numFields;
    parts[size_t(p)].memContainer = &containers[size_t(p)].container;
    if (!fieldHasRuns.is_empty())
      parts[size_t(p)].runValues.resize(size_t(numFields));
    parts[size_t(p)].recordTables.resize(size_t(numFields));
  }
  auto free_parts = [&] {
    for (EvalData& d : parts)
      d.memContainer = nullptr;
    containers.reset();
  };
  ZodTimer* limit_timer = limited ? &timer : nullptr;
  int rc;
  try {
    if (numParts == 1) {
      parts[0].dareFields = dareFields;
      rc = evaluate_intervals(limit_timer, run_limit, &parts[0]);
      if (rc < 0)
        ZOD_ERROR("evaluate_intervals(&timer, run_limit, eval_data)", -1, -1);
    } else {
      rc = run_parallel(limit_timer, run_limit, parts.data());
    }
  } catch (...) {
    free_parts();
    throw;
  }
  free_parts();
  if (rc < 0)
    return -1;
  if (finish_evaluation(orig_min, orig_cands) < 0)
    return ZOD_ERROR("finish_evaluation(orig_min_val, orig_num_cands)", -1, -1);
  return 0;
}

void DareEvaluate::ClonesLeft::free_part(size_t p) {
  for (size_t j = p * perPart; j < (p + 1) * perPart && j < clones.size(); ++j) {
    delete clones[j];
    clones[j] = nullptr;
  }
}

DareEvaluate::ClonesLeft::~ClonesLeft() {
  for (DareField* c : clones)
    delete c;
}

// Whether the parts may share field i's quality cache: whatever a part
// writes there must not depend on what the cache held before, or on which
// part wrote first. Aliases raise a value by the cached qualities of other
// values, and a field re-evaluated from the cache only reads what is
// there; both keep a copy per part. The tree kind cannot be shared.
bool DareEvaluate::shares_cache(int i) {
  DareField* f = dareFields[i];
  const DastBaseFieldRecall* bf = f->get_base_field();
  if (bf == nullptr || (!bf->is_basic() && bf->has_global_aliases()))
    return false;
  // A field listed twice is shared under both indices or under neither.
  for (int j = 0; j < numFields; ++j)
    if (dareFields[j] == f && fieldIsCacheReevalOnly.is_set(j))
      return false;
  if (f->get_qual_cache() == nullptr)
    f->create_qual_cache();
  return f->get_qual_cache()->set_concurrent(true);
}

// The tasks of a parallel evaluation. Every started task is waited for
// before this returns or throws, so none outlives the clones and parts it
// works on.
int DareEvaluate::run_parallel(ZodTimer* timer, int run_limit, EvalData* parts) {
  std::vector<DareField*> clones;
  auto free_clones = [&] {
    for (DareField* c : clones)
      delete c;
    clones.clear();
  };
  // The parts share the quality caches that their fields fill with
  // qualities of base ids alone: a value one part computed, the others
  // need not compute again, and nothing is merged afterwards.
  std::vector<char> shared(size_t(numFields), 0);
  struct EndConcurrent {
    DareField** fields;
    const std::vector<char>& shared;
    ~EndConcurrent() {
      for (size_t j = 0; j < shared.size(); ++j)
        if (shared[j])
          fields[j]->get_qual_cache()->set_concurrent(false);
    }
  } end_concurrent{dareFields, shared};
  sharedCaches = 0;
  for (int j = 0; j < numFields; ++j) {
    shared[size_t(j)] = shareCaches && shares_cache(j);
    sharedCaches += shared[size_t(j)];
  }
  // Part p's clones of the fields, made in its task where cloning only
  // reads the fields (no flex cache to count): side by side, on the core
  // that evaluates with them. A shared cache is there already
  // (shares_cache made it), so sharing it only reads the field too.
  clones.assign(size_t(numParts) * size_t(numFields), nullptr);
  auto make_clones = [&](size_t p) {
    for (int j = 0; j < numFields; ++j) {
      DareField* c = dareFields[j]->clone(false);
      if (c == nullptr)
        throw std::bad_alloc();
      clones[p * size_t(numFields) + size_t(j)] = c;
      if (shared[size_t(j)])
        c->share_cache_of(dareFields[j]);
    }
  };
  bool clone_in_parts = true;
  for (int j = 0; j < numFields; ++j)
    clone_in_parts = clone_in_parts && dareFields[j]->get_flex_cache() == nullptr;
  for (int p = 0; p < numParts; ++p)
    parts[p].dareFields = clones.data() + size_t(p) * size_t(numFields);
  try {
    for (int p = 0; !clone_in_parts && p < numParts; ++p)
      make_clones(size_t(p));
  } catch (...) {
    free_clones();
    throw;
  }
  // The parts share the interval stores under their locks; a part waits
  // for the others only where every part's task runs (see
  // `HitSlotsHeap::evaluateInTasks`), so a part may run after its siblings
  // on one pool thread.
  threadSafeMode = 1;
  std::vector<int> eval_res(size_t(numParts), 0);
  std::vector<std::exception_ptr> failures(static_cast<size_t>(numParts));
  const std::function<void(size_t)> part_task = [&](size_t p) {
    try {
      if (clone_in_parts)
        make_clones(p);
      // Each part copies the quality caches its clones start from.
      for (int j = 0; j < numFields; ++j)
        parts[p].dareFields[j]->copy_cache_of(dareFields[j]);
      // Made and freed in the part's task, on the core that fills it.
      std::unique_ptr<HitSlotsHeap::IntersectedHeap> own = intervalHeap->make_own_store();
      if (own == nullptr)
        throw std::bad_alloc();
      parts[p].ownStore = own.get();
      eval_res[p] = evaluate_intervals(timer, run_limit, &parts[p]);
      parts[p].ownStore = nullptr;
    } catch (...) {
      failures[p] = std::current_exception();
    }
  };
  // The collection's tasks evaluate their parts when they can (their lists
  // made in them), else a batch of the parts after it.
  struct Task final : PartTask {
    explicit Task(const std::function<void(size_t)>& f) : fn(f) {}
    void run(size_t part) override { fn(part); }
    const std::function<void(size_t)>& fn;
  } task(part_task);
  partTask = &task;
  int collected = -1;
  try {
    collected = push_and_collect();
  } catch (...) {
    partTask = nullptr;
    threadSafeMode = 0;
    free_clones();
    throw;
  }
  partTask = nullptr;
  if (collected < 0) {
    threadSafeMode = 0;
    free_clones();
    return ZOD_ERROR("push_and_collect()", -1, -1);
  }
  if (!intervalHeap->evaluated_in_tasks())
    ZodTaskPool::get().run(size_t(numParts), numParts, part_task);
  zod_release_thread_local_mem();
  threadSafeMode = 0;
  for (std::exception_ptr& failure : failures)
    if (failure) {
      free_clones();
      std::rethrow_exception(failure);
    }
  int rc = 0;
  for (int r : eval_res)
    if (r < 0 && rc == 0)
      rc = ZOD_ERROR("eval_res[part].get()", -1, -1);
  if (rc == 0) {
    ZodTimeSection merge("MERGE_EVAL_RESULTS");
    // Each field takes its parts' caches in part order; the fields touch
    // nothing of each other, so they merge side by side, and a large flat
    // cache in ranges of its entries side by side too.
    std::vector<DareField*> distinct(dareFields, dareFields + numFields);
    std::sort(distinct.begin(), distinct.end());
    const bool apart = std::adjacent_find(distinct.begin(), distinct.end()) == distinct.end();
    struct MergeTask {
      int field;
      Large from, to;  // the cache's entries; to 0: the whole field
      int16_t top = 0;
    };
    std::vector<MergeTask> tasks;
    for (int j = 0; j < numFields; ++j) {
      const DastQualityCache* mine = dareFields[j]->get_qual_cache();
      Large flat = apart && mine != nullptr && !shared[size_t(j)] ? mine->flat_size() : 0;
      for (int p = 0; p < numParts && flat > 0; ++p) {
        const DastQualityCache* theirs = parts[p].dareFields[j]->get_qual_cache();
        if (theirs == nullptr || theirs->flat_size() == 0)
          flat = 0;
      }
      if (flat < 2 * mergeRange) {
        tasks.push_back({j, 0, 0});
        continue;
      }
      for (Large from = 0; from < flat; from += mergeRange)
        tasks.push_back({j, from, std::min(flat, from + mergeRange)});
    }
    // Where the parts shared every field's cache, the merge only adds their
    // counts, which costs less than starting a batch.
    bool caches_to_merge = false;
    for (const MergeTask& t : tasks)
      caches_to_merge |=
          t.to != 0 || !shared[size_t(t.field)] || dareFields[t.field]->get_flex_cache() != nullptr;
    std::vector<int> merged(tasks.size(), 0);
    std::vector<std::exception_ptr> merge_failures(tasks.size());
    ZodTaskPool::get().run(tasks.size(), apart && caches_to_merge ? numParts : 1, [&](size_t k) {
      MergeTask& t = tasks[k];
      try {
        DareField* mine = dareFields[t.field];
        for (int p = 0; p < numParts && merged[k] == 0; ++p) {
          DareField* theirs = parts[p].dareFields[t.field];
          // The first range takes the rest of what the part holds.
          if ((t.from == 0 && mine->merge_eval(theirs, t.to == 0) < 0) ||
              (t.to != 0 && mine->get_qual_cache()->merge_range(theirs->get_qual_cache(), t.from, t.to, &t.top) < 0))
            merged[k] = -1;
        }
      } catch (...) {
        merge_failures[k] = std::current_exception();
      }
    });
    zod_release_thread_local_mem();
    for (const MergeTask& t : tasks)
      if (t.to != 0)
        dareFields[t.field]->get_qual_cache()->raise_max(t.top);
    for (std::exception_ptr& failure : merge_failures)
      if (failure) {
        free_clones();
        std::rethrow_exception(failure);
      }
    for (int m : merged)
      if (m < 0 && rc == 0)
        rc = ZOD_ERROR("dareFields[j]->merge_eval(eval_data[i].dareFields[j])", -1, -1);
  }
  if (!clone_in_parts) {
    // A clone's end lowers its flex cache's count, which has no lock.
    free_clones();
    return rc;
  }
  // The clones end touching only what is their own: the awake helpers free
  // them, not this thread (about 7 us at eight parts here).
  auto left = std::make_shared<ClonesLeft>();
  left->clones = std::exchange(clones, {});
  left->perPart = size_t(numFields);
  free_on_helpers(std::move(left), numParts);
  return rc;
}

// ---------------------------------------------------------------- finishing

int DareEvaluate::finish_evaluation(int orig_min, int orig_cands) {
  ZodTimeSection section("FINISH_EVALUATION");
  for (int i = 0; i < numFields; ++i) {
    const DareField* f = dareFields[i];
    if (f->get_reeval_count() > 0)
      time_analysis_print(0, 0, "Reevaluated %i times on field '%s'. %i cache misses.",
                          f->get_reeval_count(),
                          f->get_base_field() != nullptr ? f->get_base_field()->get_name() : "",
                          f->get_cache_misses());
  }
  if (qualCands != nullptr) {
    ZodTimeSection cands("CREATE_QUAL_CANDS");
    if (qualCands->create_candidate(finalResult) < 0)
      return ZOD_ERROR("qualCands->create_candidate(finalResult)", -1, -1);
  }
  if (dedupRecs != nullptr && dedup_records(orig_min, orig_cands) < 0)
    return ZOD_ERROR("dedup_records(orig_min, orig_cands)", -1, -1);
  return order_candidates();
}

// The records were kept out of the result while the evaluation ran (see
// add_record), so no duplicate took a place of the result's limits: every
// display string goes in once, at its best quality, with the smallest record
// of that quality.
int DareEvaluate::dedup_records(int orig_min_value, int orig_num_cands) {
  ZodTimeSection section("DEDUP_RECORDS");
  (void)orig_min_value;
  (void)orig_num_cands;
  if (dedupRecs == nullptr)
    return 0;
  return dedupRecs->for_each([this](const char* key, VInt packed) -> int {
    int q = int(packed >> 32);
    Large rec = 0xFFFFFFFFU - Large(packed & 0xFFFFFFFF);
    if (!finalResult->accept(q))
      return 0;
    char* s = finalResult->attach(key);
    if (s == nullptr)
      return ZOD_ERROR("finalResult->attach(key)", -1, -1);
    finalResult->add(q, new TeraCand(rec, s));
    return 0;
  }) < 0 ? -1 : 0;
}

int DareEvaluate::order_candidates() {
  if (finalResult == nullptr)
    return -1;
  std::vector<TeraCand*> cands;
  for (TeraCandGroup* g = finalResult->candGroups; g != nullptr; g = g->nextGroup) {
    cands.clear();
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
      cands.push_back(c);
    std::stable_sort(cands.begin(), cands.end(),
                     [](const TeraCand* a, const TeraCand* b) { return cand_record(a) < cand_record(b); });
    TeraCand* head = nullptr;
    for (size_t k = cands.size(); k-- > 0;) {
      cands[k]->nextCand = head;
      head = cands[k];
    }
    g->candList = head;
  }
  return 0;
}
