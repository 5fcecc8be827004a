// Region detection of the flexform evaluation: trimming, padding, the
// detection limits taken from trace switches, and a comparison of the
// detected regions with a plain greedy over every stretch of parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_flexform.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/test/dare_flexform_fixture.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Sets a trace switch for one scope and puts the old value back.
class TraceSwitch {
public:
  TraceSwitch(const char* name, int value) : name_(name), old_(ZodTracer::get_flag(name)) {
    ZodTracer::set(name, value);
  }
  ~TraceSwitch() { ZodTracer::set(name_, old_); }
  TraceSwitch(const TraceSwitch&) = delete;
  TraceSwitch& operator=(const TraceSwitch&) = delete;

private:
  const char* name_;
  int old_;
};

// The detection limits of one test; every switch is restored afterwards.
struct Limits {
  int maxSize = 0;
  int padding = 0;
  int maxRegions = -1;
};

class LimitSwitches {
public:
  explicit LimitSwitches(const Limits& lim)
      : size_("MAX_REGION_SIZE", lim.maxSize),
        pad_("REGION_PADDING", lim.padding),
        regions_("FED_MAX_REGION", lim.maxRegions) {}

private:
  TraceSwitch size_;
  TraceSwitch pad_;
  TraceSwitch regions_;
};

struct Span {
  int start;
  int end;  // as stored in the list: one past the last part
  bool operator==(const Span& o) const { return start == o.start && end == o.end; }
  bool operator<(const Span& o) const {
    return start != o.start ? start < o.start : end < o.end;
  }
};

std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << "[" << s.start << "," << s.end << ")";
}

// One evaluator without a base over one input whose scan graph has one edge
// per (part, output) hit; the quality matrix of detection comes from these
// edges.
class RegionBench {
public:
  // One output per entry of `bfids`, with the weight of the same index.
  RegionBench(int num_parts, std::vector<int> bfids, std::vector<int> weights)
      : numParts_(num_parts), bfids_(std::move(bfids)), weights_(std::move(weights)) {
    int n = static_cast<int>(bfids_.size());
    config_.numOutputs = n;
    config_.outputArray = static_cast<DareFlexConfig::OutputConfig*>(
        config_.memAt.alloc(sizeof(DareFlexConfig::OutputConfig) * size_t(n)));
    int num_base_fields = 1;
    for (int k = 0; k < n; ++k) {
      DareFlexConfig::OutputConfig* out = new (&config_.outputArray[k]) DareFlexConfig::OutputConfig;
      out->baseId = bfids_[size_t(k)];
      out->outputWeight = weights_[size_t(k)];
      num_base_fields = std::max(num_base_fields, bfids_[size_t(k)] + 1);
    }
    for (int t = 0; t < num_parts; ++t) {
      if (t > 0)
        query_ += ' ';
      query_ += "w" + std::to_string(t);
    }
    graph_ = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, query_.c_str(), 128, 100, 255, 0);
    graph_->init(num_parts + 1);
    size_t pos = 0;
    for (int t = 0; t <= num_parts; ++t) {
      graph_->set_char_pos(t, int(pos));
      pos += 2 + std::to_string(t).size();
    }
    graph_->set_char_pos(num_parts, int(query_.size()));
    for (int k = 0; k < n; ++k)
      fields_.push_back(std::make_unique<DareField>(bfids_[size_t(k)], nullptr, nullptr, 100));
    for (auto& f : fields_)
      fieldPtrs_.push_back(f.get());
    eval_ = std::make_unique<DareFlexEval>(&config_, num_base_fields, 100, nullptr, nullptr, true);
  }

  ~RegionBench() {
    eval_.reset();
    graph_->unref();
  }

  // A hit of output `k` with quality m over parts from .. to - 1.
  void hit(int k, int from, int to, int m) {
    auto* res = new TeraResult("w", 0, 10, 255, nullptr);
    res->add(m, Large(1 + k));
    graph_->get_node(from)->add(new TeraScanGraph::Edge(to, res, bfids_[size_t(k)], 0, 0));
  }

  // Sets the evaluator up as a session would; false on failure.
  bool ready() {
    if (eval_->make_output_fields() != int(bfids_.size()))
      return false;
    if (eval_->init_input_fields(1) != 0)
      return false;
    if (eval_->configure_input_field(0, graph_, int(fieldPtrs_.size()), fieldPtrs_.data(), 0,
                                     DastOptions::APPROX, 0, 0, nullptr) != 0)
      return false;
    return eval_->initialize(nullptr) == 0 && eval_->get_eval_config()->numQueryParts == numParts_;
  }

  std::vector<Span> detect(int* answer = nullptr) {
    DareFlexformRegion* list = nullptr;
    int n = eval_->detect_region(&list, nullptr);
    if (answer != nullptr)
      *answer = n;
    return spans(list);
  }

  static std::vector<Span> spans(const DareFlexformRegion* list) {
    std::vector<Span> out;
    for (const DareFlexformRegion* r = list; r != nullptr; r = r->nextRegion)
      out.push_back({r->startPos, r->endPos});
    return out;
  }

  DareFlexEval* eval() { return eval_.get(); }
  DareFlexConfig* config() { return &config_; }

private:
  int numParts_;
  std::vector<int> bfids_;
  std::vector<int> weights_;
  std::string query_;
  DareFlexConfig config_;
  TeraScanGraph* graph_;
  std::vector<std::unique_ptr<DareField>> fields_;
  std::vector<DareField*> fieldPtrs_;
  std::unique_ptr<DareFlexEval> eval_;
};

// ---------------------------------------------------------------- trimming

struct SeparateCase {
  int start, end;
  std::vector<int> covered;
  int changes, newStart, newEnd;
};

TEST(DareFlexformRegion, SeparateTable) {
  const std::vector<SeparateCase> cases = {
      {5, 9, {}, 0, 5, 9},               // untouched
      {5, 9, {0, 1, 2, 3, 4}, 0, 5, 9},  // neighbour only
      {5, 9, {5, 6}, 2, 7, 9},           // trimmed at the start
      {5, 9, {8, 9, 10}, 2, 5, 7},       // trimmed at the end
      {5, 9, {5, 9}, 2, 6, 8},           // both ends
      {5, 9, {7}, 1, 5, 4},              // accepted region inside: dropped
      {5, 9, {6, 8}, 2, 5, 4},           // two covered inside: dropped
      {5, 9, {5, 7}, 2, 6, 5},           // trimmed, then dropped: 1 + 1 changes
      {5, 9, {5, 6, 7, 8, 9}, 5, 10, 9}, // covered completely
      {5, 4, {5}, 0, 5, 4},              // empty stays as it is
  };
  for (const SeparateCase& c : cases) {
    std::vector<int> covered(20, 0);
    for (int t : c.covered)
      covered[size_t(t)] = 1;
    DareFlexformRegion r(c.start, c.end, 77, 0);
    int n = r.separate(covered.data());
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    EXPECT_EQ(n, c.changes);
    EXPECT_EQ(r.startPos, c.newStart);
    EXPECT_EQ(r.endPos, c.newEnd);
    EXPECT_EQ(r.sumValue, c.changes == 0 ? 77 : -1);
  }
}

TEST(DareFlexformRegion, AddPaddingTable) {
  struct Case {
    int start, end, padding, qlen, newStart, newEnd;
  };
  const std::vector<Case> cases = {
      {10, 14, 2, 100, 8, 16}, {0, 4, 2, 100, 0, 6},   {1, 4, 3, 100, 0, 7},
      {95, 98, 2, 100, 93, 99}, {10, 14, 0, 100, 10, 14}, {0, 99, 5, 100, 0, 99},
  };
  for (const Case& c : cases) {
    DareFlexformRegion r(c.start, c.end, 1, 0);
    r.add_padding(c.padding, c.qlen);
    EXPECT_EQ(r.startPos, c.newStart) << c.start << ".." << c.end;
    EXPECT_EQ(r.endPos, c.newEnd) << c.start << ".." << c.end;
  }
}

TEST(DareFlexformRegion, CopyHasNoNext) {
  DareFlexformRegion a(3, 7, 42, 0x5);
  DareFlexformRegion b(1, 2, 3, 0);
  a.nextRegion = &b;
  DareFlexformRegion c(&a);
  EXPECT_EQ(c.nextRegion, nullptr);
  EXPECT_EQ(c.startPos, 3);
  EXPECT_EQ(c.endPos, 7);
  EXPECT_EQ(c.sumValue, 42);
  EXPECT_EQ(c.baseFlag, Mask(0x5));
}

TEST(DareFlexformRegion, CompareRegionPutsLargestSumOnTop) {
  std::vector<DareFlexformRegion> regions;
  const int sums[] = {5, 90, 17, 90, 3, 44, 0, 61};
  for (int s : sums)
    regions.emplace_back(0, 2, s, 0);
  DynHeap<DareFlexformRegion*> heap(compare_region, 0);
  for (auto& r : regions)
    ASSERT_EQ(heap.insert(&r), 0);
  std::vector<int> order;
  while (!heap.empty())
    order.push_back(heap.del_min()->sumValue);
  EXPECT_EQ(order, (std::vector<int>{90, 90, 61, 44, 17, 5, 3, 0}));
  DareFlexformRegion a(0, 2, 10, 0), b(0, 2, 4, 0);
  EXPECT_EQ(compare_region(&a, &b), -6);
  EXPECT_EQ(compare_region(&b, &a), 6);
}

// ---------------------------------------------------------------- scoring

TEST(DareFlexformRegionDetect, CalculateRegionTakesBestCellPerOutput) {
  RegionBench b(10, {1, 3, 6}, {1, 1, 1});
  ASSERT_TRUE(b.ready());
  std::vector<int> cells(10 * 7, 0);
  std::vector<int*> rows;
  for (int t = 0; t < 10; ++t)
    rows.push_back(cells.data() + t * 7);
  auto cell = [&](int t, int f) -> int& { return rows[size_t(t)][f]; };
  cell(2, 1) = 100;
  cell(3, 1) = 400;  // best of field 1
  cell(4, 3) = 50;
  cell(5, 3) = 20;
  cell(3, 2) = 9999;  // no output: ignored
  cell(8, 6) = 7;     // outside the region
  DareFlexformRegion r(2, 5, -1, 0);
  EXPECT_EQ(b.eval()->calculate_region(&r, rows.data()), 450);
  EXPECT_EQ(r.sumValue, 450);
  EXPECT_EQ(r.baseFlag, (Mask(1) << 1) | (Mask(1) << 3));
  // A computed sum is kept.
  cell(4, 3) = 5000;
  EXPECT_EQ(b.eval()->calculate_region(&r, rows.data()), 450);
  // Recomputed after a reset; the flags only grow.
  DareFlexformRegion z(6, 7, -1, Mask(1) << 1);
  EXPECT_EQ(b.eval()->calculate_region(&z, rows.data()), 0);
  EXPECT_EQ(z.baseFlag, Mask(1) << 1);
}

// ---------------------------------------------------------------- detection

// Two outputs (base fields 2 and 5) of weight 1; a hit of quality m gives
// the cell m * m.
struct HotSpot {
  int output;
  int part;
  int m;
};

// Each spot as a hit of its one part.
void hit_spots(RegionBench* b, const std::vector<HotSpot>& spots) {
  for (const HotSpot& h : spots)
    b->hit(h.output, h.part, h.part + 1, h.m);
}

std::vector<Span> detect_spots(int parts, const std::vector<HotSpot>& spots, const Limits& lim,
                               int config_regions = 0, int* answer = nullptr) {
  RegionBench b(parts, {2, 5}, {1, 1});
  hit_spots(&b, spots);
  b.config()->set_num_regions(config_regions);
  EXPECT_TRUE(b.ready());
  LimitSwitches sw(lim);
  return b.detect(answer);
}

TEST(DareFlexformRegionDetect, MaxRegionSizeTable) {
  struct Case {
    const char* what;
    int maxSize;
    int aPart, bPart;
    std::vector<Span> expected;
  };
  const std::vector<Case> cases = {
      {"default size holds 20 parts", 0, 10, 29, {{10, 30}}},
      {"size 3", 3, 10, 12, {{10, 13}}},
      {"size 100 holds 64 parts", 100, 10, 73, {{10, 74}}},
      {"size 2: no region", 2, 10, 11, {}},
      {"size 1: no region", 1, 10, 11, {}},
      {"negative size: no region", -4, 10, 11, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Limits lim;
    lim.maxSize = c.maxSize;
    lim.maxRegions = 1;
    int answer = -2;
    std::vector<Span> got =
        detect_spots(90, {{0, c.aPart, 200}, {1, c.bPart, 200}}, lim, 0, &answer);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(answer, int(c.expected.size()));
  }
}

TEST(DareFlexformRegionDetect, RegionNeverLongerThanLimit) {
  // Hits 21 (default) or 65 (size 100) parts apart cannot share a region.
  struct Case {
    int maxSize, apart, limit;
  };
  for (const Case& c : {Case{0, 20, 20}, Case{100, 64, 64}}) {
    Limits lim;
    lim.maxSize = c.maxSize;
    lim.maxRegions = -1;
    std::vector<Span> got = detect_spots(100, {{0, 10, 200}, {1, 10 + c.apart, 150}}, lim);
    ASSERT_EQ(got.size(), 2u) << c.maxSize;
    for (const Span& s : got) {
      EXPECT_GE(s.end - s.start, 3);
      EXPECT_LE(s.end - s.start, c.limit);
    }
  }
}

TEST(DareFlexformRegionDetect, PaddingTable) {
  struct Case {
    const char* what;
    int parts, maxSize, padding;
    int aPart, bPart;
    Span expected;
  };
  const std::vector<Case> cases = {
      {"10-14 padded by 2", 150, 5, 2, 10, 14, {8, 17}},
      {"start 0 stays 0", 150, 5, 2, 0, 4, {0, 7}},
      {"end clamped to the last part", 100, 5, 2, 95, 99, {93, 100}},
      {"40 with padding 20 pads 12", 150, 40, 20, 50, 89, {38, 102}},
      {"64 leaves no room for padding", 150, 64, 5, 20, 83, {20, 84}},
      {"negative padding is none", 150, 5, -3, 10, 14, {10, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Limits lim;
    lim.maxSize = c.maxSize;
    lim.padding = c.padding;
    lim.maxRegions = 1;
    std::vector<Span> got = detect_spots(c.parts, {{0, c.aPart, 220}, {1, c.bPart, 220}}, lim);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.expected);
  }
}

// Five well separated hot spots of falling quality.
std::vector<HotSpot> five_spots() {
  std::vector<HotSpot> spots;
  for (int i = 0; i < 5; ++i) {
    spots.push_back({0, 10 + 20 * i, 250 - 10 * i});
    spots.push_back({1, 12 + 20 * i, 250 - 10 * i});
  }
  return spots;
}

TEST(DareFlexformRegionDetect, NumberOfRegionsTable) {
  struct Case {
    const char* what;
    int fedMax, configured;
    size_t expected;
  };
  const std::vector<Case> cases = {
      {"nothing set: one region", 0, 0, 1},     {"three configured", 0, 3, 3},
      {"switch overrides the configuration", 2, 3, 2}, {"negative switch: no limit", -1, 1, 5},
      {"more allowed than found", 7, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Limits lim;
    lim.maxSize = 3;
    lim.maxRegions = c.fedMax;
    std::vector<Span> got = detect_spots(110, five_spots(), lim, c.configured);
    ASSERT_EQ(got.size(), c.expected);
    // Best first.
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], (Span{10 + 20 * int(i), 13 + 20 * int(i)}));
  }
}

TEST(DareFlexformRegionDetect, ConfiguredRegionsReadAtEachDetection) {
  RegionBench b(110, {2, 5}, {1, 1});
  hit_spots(&b, five_spots());
  ASSERT_TRUE(b.ready());
  Limits lim;
  lim.maxSize = 3;
  lim.maxRegions = 0;
  LimitSwitches sw(lim);
  b.config()->set_num_regions(3);
  EXPECT_EQ(b.detect().size(), 3u);
  b.config()->set_num_regions(2);
  EXPECT_EQ(b.detect().size(), 2u);
  b.config()->set_num_regions(0);
  EXPECT_EQ(b.detect().size(), 1u);
}

TEST(DareFlexformRegionDetect, AppendsToExistingList) {
  RegionBench b(110, {2, 5}, {1, 1});
  hit_spots(&b, five_spots());
  ASSERT_TRUE(b.ready());
  Limits lim;
  lim.maxSize = 3;
  lim.maxRegions = 2;
  LimitSwitches sw(lim);
  DareFlexformRegion first(100, 103, 1, 0);
  DareFlexformRegion* list = &first;
  EXPECT_EQ(b.eval()->detect_region(&list, nullptr), 2);
  EXPECT_EQ(list, &first);
  EXPECT_EQ(RegionBench::spans(list), (std::vector<Span>{{100, 103}, {10, 13}, {30, 33}}));
}

TEST(DareFlexformRegionDetect, OverlappingRegionsTrimmed) {
  // Outputs A..G on base fields 1..7. 3..6 wins; 1..4 and 5..8 lose their
  // covered parts, and the best stretches left are 0..2 and 7..9.
  RegionBench b(10, {1, 2, 3, 4, 5, 6, 7}, {1, 1, 1, 1, 1, 1, 1});
  b.hit(0, 3, 4, 250);  // A
  b.hit(1, 6, 7, 250);  // B
  b.hit(2, 1, 2, 60);   // C
  b.hit(3, 4, 5, 60);   // D
  b.hit(4, 0, 1, 30);   // E
  b.hit(5, 8, 9, 60);   // F
  b.hit(6, 9, 10, 30);  // G
  ASSERT_TRUE(b.ready());
  Limits lim;
  lim.maxSize = 4;
  lim.maxRegions = -1;
  LimitSwitches sw(lim);
  std::vector<Span> got = b.detect();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Span{3, 7}));
  std::sort(got.begin() + 1, got.end());
  EXPECT_EQ(got[1], (Span{0, 3}));
  EXPECT_EQ(got[2], (Span{7, 10}));
}

TEST(DareFlexformRegionDetect, NothingScoresNoRegion) {
  int answer = -2;
  Limits lim;
  EXPECT_TRUE(detect_spots(80, {}, lim, 0, &answer).empty());
  EXPECT_EQ(answer, 0);
}

TEST(DareFlexformRegionDetect, FiltersRestrictCandidates) {
  // Output 1 (base field 5) is a filter: only stretches that hit it count.
  RegionBench b(70, {2, 5}, {1, 1});
  b.hit(0, 10, 11, 250);
  b.hit(0, 12, 13, 250);
  b.hit(1, 40, 41, 100);
  ASSERT_TRUE(b.ready());
  b.eval()->get_eval_config()->filterFields = DareFlexEvalConfig::field_bit(5);
  Limits lim;
  lim.maxSize = 3;
  lim.maxRegions = -1;
  LimitSwitches sw(lim);
  std::vector<Span> got = b.detect();
  ASSERT_FALSE(got.empty());
  for (const Span& s : got) {
    EXPECT_LE(s.start, 40) << s;
    EXPECT_GT(s.end, 40) << s;
  }
}

// Collects what the default reporter prints while it lives; also usable as
// the reporter of one call.
class CaptureDefault : public ZodReporter {
public:
  std::vector<std::string> lines;

  CaptureDefault() : previous_(ZodReporter::use_default()) { set_as_default(); }
  ~CaptureDefault() override { previous_->set_as_default(); }
  int event_func(const char* text, const char*) override { return report_func(text); }
  int report_func(const char* text) override {
    lines.push_back(text);
    return 0;
  }
  bool has(const std::string& text) const {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos)
        return true;
    return false;
  }

private:
  ZodReporter* previous_;
};

TEST(DareFlexformRegionDetect, PrintedRegionsDoNotChangeDetection) {
  Limits lim;
  lim.maxSize = 3;
  lim.maxRegions = 2;
  std::vector<Span> quiet = detect_spots(110, five_spots(), lim);
  RegionBench b(110, {2, 5}, {1, 1});
  hit_spots(&b, five_spots());
  ASSERT_TRUE(b.ready());
  std::vector<Span> printed;
  CaptureDefault capture;
  {
    TraceSwitch print("PRINT_FLEX_REGIONS", 1);
    LimitSwitches sw(lim);
    DareFlexformRegion* list = nullptr;
    EXPECT_EQ(b.eval()->detect_region(&list, &capture), 2);
    printed = RegionBench::spans(list);
  }
  EXPECT_EQ(quiet, printed);
  EXPECT_EQ(ZodTracer::get_flag("PRINT_FLEX_REGIONS"), 0);
  EXPECT_TRUE(capture.has("[REGION] quals( 10) |:      62500          0|"));
  EXPECT_TRUE(capture.has("[REGION] quals(  0) |:          0          0|"));
  EXPECT_TRUE(capture.has("Found a region from 10 to 12 with quality 125000 and flags 0x24"));
  EXPECT_TRUE(capture.has("Query string over the region: w10"));
  EXPECT_TRUE(capture.has("Query Part (10) with quality 62500: w10"));
  EXPECT_TRUE(capture.has("Query Part (11) with quality 0: w11"));
  EXPECT_TRUE(capture.has("Found a region from 30 to 32 with quality"));
  EXPECT_FALSE(capture.has("Found a region from 50"));
}

// ---------------------------------------------------------------- reference

// The plain greedy: every stretch of 3..s parts scored by the sum of each
// output's best cell, the best taken, and the stretches left trimmed
// against everything taken (ends cut, dropped when a taken part lies inside).
class GreedyModel {
public:
  GreedyModel(std::vector<std::vector<int>> cells, int max_size, Mask filter,
              std::vector<int> bfids)
      : cells_(std::move(cells)), bfids_(std::move(bfids)), filter_(filter) {
    int p = int(cells_.size());
    covered_.assign(size_t(p), false);
    for (int i = 0; i < p; ++i)
      for (int j = i + 2; j < p && j - i + 1 <= max_size; ++j) {
        Mask flags = 0;
        if (score(i, j, &flags) != 0 && (flags & filter_) == filter_)
          stretches_.push_back({i, j});
      }
  }

  // The stretches left after trimming, with the best score; empty at the end.
  std::vector<std::pair<int, int>> best(int* best_score) const {
    std::vector<std::pair<int, int>> out;
    *best_score = 0;
    for (auto [i, j] : stretches_) {
      while (i <= j && covered_[size_t(i)])
        ++i;
      while (i <= j && covered_[size_t(j)])
        --j;
      if (i > j)
        continue;
      bool inside = false;
      for (int t = i; t <= j; ++t)
        inside = inside || covered_[size_t(t)];
      if (inside)
        continue;
      int s = score(i, j, nullptr);
      if (s == 0 || s < *best_score)
        continue;
      if (s > *best_score)
        out.clear();
      *best_score = s;
      out.push_back({i, j});
    }
    return out;
  }

  void take(int i, int j) {
    for (int t = i; t <= j; ++t)
      covered_[size_t(t)] = true;
  }

private:
  int score(int i, int j, Mask* flags) const {
    int sum = 0;
    for (int f : bfids_) {
      int best = 0;
      for (int t = i; t <= j; ++t)
        best = std::max(best, cells_[size_t(t)][size_t(f)]);
      sum += best;
      if (best != 0 && flags != nullptr)
        *flags |= Mask(1) << f;
    }
    return sum;
  }

  std::vector<std::vector<int>> cells_;
  std::vector<int> bfids_;
  Mask filter_;
  std::vector<bool> covered_;
  std::vector<std::pair<int, int>> stretches_;
};

TEST(DareFlexformRegionDetect, MatchesPlainGreedy) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 40; ++round) {
    int p = 65 + int(rng() % 136);
    int n = 1 + int(rng() % 4);
    std::vector<int> bfids, weights;
    for (int k = 0; k < n; ++k) {
      bfids.push_back(2 * k + int(rng() % 2));
      weights.push_back(1 + int(rng() % 100));
    }
    int num_cols = bfids.back() + 1;
    RegionBench b(p, bfids, weights);
    std::vector<std::vector<int>> cells(size_t(p), std::vector<int>(size_t(num_cols), 0));
    int density = 5 + int(rng() % 40);
    for (int t = 0; t < p; ++t)
      for (int k = 0; k < n; ++k) {
        if (int(rng() % 100) >= density)
          continue;
        int len = rng() % 5 == 0 ? 2 : 1;
        int to = std::min(p, t + len);
        int m = 1 + int(rng() % 255);
        b.hit(k, t, to, m);
        for (int u = t; u < to; ++u) {
          int& c = cells[size_t(u)][size_t(bfids[size_t(k)])];
          c = std::max(c, m * m * weights[size_t(k)]);
        }
      }
    ASSERT_TRUE(b.ready());
    Mask filter = 0;
    if (round % 4 == 3)
      filter = Mask(1) << bfids[0];
    b.eval()->get_eval_config()->filterFields = filter;
    Limits lim;
    const int sizes[] = {0, 3, 5, 12, 40, 64};
    lim.maxSize = sizes[round % 6];
    lim.maxRegions = -1;
    int s = lim.maxSize == 0 ? 20 : lim.maxSize;
    LimitSwitches sw(lim);
    DareFlexformRegion* list = nullptr;
    int answer = b.eval()->detect_region(&list, nullptr);
    SCOPED_TRACE(testing::Message() << "round " << round << " parts " << p << " size " << s);

    GreedyModel model(cells, s, filter, bfids);
    int count = 0;
    for (const DareFlexformRegion* r = list; r != nullptr; r = r->nextRegion, ++count) {
      int best = 0;
      auto choices = model.best(&best);
      ASSERT_FALSE(choices.empty()) << "region " << count << " beyond the model";
      std::pair<int, int> got{r->startPos, r->endPos - 1};
      EXPECT_NE(std::find(choices.begin(), choices.end(), got), choices.end())
          << "region " << count << " " << got.first << ".." << got.second;
      EXPECT_EQ(r->sumValue, best) << "region " << count;
      model.take(got.first, got.second);
    }
    EXPECT_EQ(answer, count);
    int best = 0;
    EXPECT_TRUE(model.best(&best).empty()) << "the model finds more regions";
  }
}

// ---------------------------------------------------------------- end to end

// Free texts typed into a session field FREE (on FIRST, free search also on
// LAST and CITY) and evaluated by a flexform with region detection over the
// outputs FIRST, LAST and CITY; CTRL shows the candidates with their
// strings. SINGLE (on CITY, DETECT_SINGLE) is an input with amortized hits.
enum { P_FIRST = 0, P_LAST = 1, P_CITY = 2 };
enum { S_FREE = 3, S_CTRL = 4, S_SINGLE = 5 };

dare_test::PersonEvalBase& persons() {
  static dare_test::PersonEvalBase b(
      600, 31,
      {{"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
       {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
       {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"}});
  return b;
}

std::string session_text(bool with_single) {
  const std::string outputs =
      "\t\t\tFF_FIELDS\t{\n\t\t\t\tFIRST\t{}\n\t\t\t\tLAST\t{}\n\t\t\t\tCITY\t{}\n\t\t\t}\n";
  std::string out = "FIELDS\t{\n";
  for (const char* f : {"FIRST", "LAST", "CITY"})
    out += std::string("\t") + f + "\t{\n\t\tBUILD_FIELD\t" + f + "\n\t}\n";
  out += "\tFREE\t{\n\t\tBUILD_FIELD\tFIRST\n\t\tFS_FIELDS\t{\n\t\t\tLAST\t{\n\t\t\t}\n";
  if (!with_single)
    out += "\t\t\tCITY\t{\n\t\t\t}\n";
  out += "\t\t}\n\t}\n";
  out += "\tCTRL\t{\n\t\tFLEX_CONFIG\t{\n\t\t\tREGION_DETECT\t1\n" + outputs + "\t\t}\n\t}\n";
  if (with_single)
    out += "\tSINGLE\t{\n\t\tBUILD_FIELD\tCITY\n\t\tDETECT_SINGLE\t1\n\t}\n";
  out += "}\nCOMBINATIONS\t{\n\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(FIRST&LAST&CITY)\n"
         "\t\t}\n\t\tMIN_CONF\t150\n\t\tNUM_ALTS\t50\n\t\tMAX_DIST\t255\n\t}\n";
  out += "\tregion\t{\n\t\tFLEX_CONFIG\t{\n\t\t\tREGION_DETECT\t1\n\t\t\tFIELDS\t{\n"
         "\t\t\t\tFREE\t{}\n";
  if (with_single)
    out += "\t\t\t\tSINGLE\t{}\n";
  out += "\t\t\t}\n" + outputs + "\t\t}\n\t\tMIN_CONF\t120\n\t\tNUM_ALTS\t2000\n\t\tMAX_DIST\t255\n\t}\n}\n";
  return out;
}

std::unique_ptr<DastSession> region_session(bool with_single = false) {
  std::unique_ptr<DastSession> s(new DastSession(persons().base, false));
  zod_test::CollectReporter rep;
  if (s->config_session(session_text(with_single).c_str(), &rep) != 0) {
    ADD_FAILURE() << rep.joined();
    return nullptr;
  }
  if (s->switch_active_combination("region") < 0) {
    ADD_FAILURE() << "no combination";
    return nullptr;
  }
  return s;
}

std::string first_value(Large r, int f) {
  const dare_test::FieldValues& v = persons().values[size_t(f)];
  return v.count(r) > 0 ? v.value(r, 0) : "";
}

// Records with a single-word value of at least four letters in every field.
std::vector<Large> plain_records() {
  std::vector<Large> out;
  for (Large r = 1; r < persons().num_records(); ++r) {
    bool ok = true;
    for (int f = 0; f < 3 && ok; ++f) {
      std::string v = first_value(r, f);
      ok = v.size() >= 4 && v.find(' ') == std::string::npos;
    }
    if (ok)
      out.push_back(r);
  }
  return out;
}

std::string person_words(Large r, bool with_city = true) {
  std::string out = first_value(r, P_FIRST) + " " + first_value(r, P_LAST);
  if (with_city)
    out += " " + first_value(r, P_CITY);
  return out;
}

// `n` first names of other persons (repeating), none of them a last name
// or a city: each is a query part of its own that only first names score.
std::string filler(int n, Large skip_a, Large skip_b = 0) {
  std::set<std::string> others;
  for (Large r = 1; r < persons().num_records(); ++r) {
    others.insert(persons().joined(r, P_LAST));
    others.insert(persons().joined(r, P_CITY));
  }
  std::set<std::string> seen{first_value(skip_a, P_FIRST)};
  if (skip_b != 0)
    seen.insert(first_value(skip_b, P_FIRST));
  std::vector<std::string> names;
  for (Large r = 1; r < persons().num_records(); ++r) {
    std::string w = first_value(r, P_FIRST);
    bool plain = w.size() >= 4 && w.find(' ') == std::string::npos;
    if (plain && !others.count(w) && seen.insert(w).second)
      names.push_back(w);
  }
  EXPECT_GE(names.size(), 5u);
  std::string out;
  for (int i = 0; i < n && !names.empty(); ++i)
    out += (i ? " " : "") + names[size_t(i) % names.size()];
  return out;
}

bool same_person(Large a, Large b) {
  for (int f = 0; f < 3; ++f)
    if (persons().joined(a, f) != persons().joined(b, f))
      return false;
  return true;
}

// Record ids of a result best first, with the candidate strings.
struct Ranked {
  std::vector<Large> ids;
  std::vector<std::string> strings;
  std::vector<int> quals;
  size_t bestIds = 0;  // ids of the candidates of the best quality
};

Ranked ranked(TeraResult* r) {
  Ranked out;
  if (r == nullptr)
    return out;
  r->high_first();
  for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      const Large* ids = nullptr;
      const int n = c->get(&ids);
      std::vector<Large> sorted;
      for (int i = 0; i < n && ids != nullptr; ++i)
        sorted.push_back(ids[i] + c->shiftVal);
      std::sort(sorted.begin(), sorted.end());
      out.ids.insert(out.ids.end(), sorted.begin(), sorted.end());
      out.strings.push_back(c->get_string() != nullptr ? c->get_string() : "");
      out.quals.push_back(int(g->candValue));
      if (out.quals.front() == int(g->candValue))
        out.bestIds = out.ids.size();
    }
  return out;
}

// A person equal to `want` among the candidates of the best quality.
bool finds(const Ranked& got, Large want) {
  for (size_t i = 0; i < got.bestIds; ++i)
    if (same_person(got.ids[i], want))
      return true;
  return false;
}

// Top-level search of FREE (a plain record collection, no strings).
std::unique_ptr<TeraResult> free_search(DastSession* s, const std::string& text) {
  s->tHistory.stamp(0);
  s->sync_field(s->get_field(S_FREE), "", DastOptions::FS_DETECT, true);
  s->sync_field(s->get_field(S_FREE), text.c_str(), DastOptions::FS_DETECT, true);
  return std::unique_ptr<TeraResult>(s->top_level_evaluation(nullptr, ZodReporter::null()));
}

// The candidates with strings of the same search (as a control query shows
// them), from a second evaluation over the graphs of a top-level search.
Ranked string_search(DastSession* s, const std::string& text) {
  if (free_search(s, text) == nullptr)
    return {};
  DastCombination* c = s->get_combination("region");
  if (c == nullptr)
    return {};
  std::unique_ptr<TeraResult> res(s->flexform(c->get_flex_config(), nullptr, true, ZodReporter::null()));
  return ranked(res.get());
}

int free_parts(DastSession* s) {
  TeraScanGraph* g = s->get_field(S_FREE)->get_graph();
  return g != nullptr ? g->get_num_nodes() - 1 : -1;
}

// Sets the flex-region parallelism for one scope.
class RegionParallel {
public:
  explicit RegionParallel(int n) : old_(DastParallelResource::get_flex_region_parallel()) {
    DastParallelResource::set_flex_region_parallel(n);
  }
  ~RegionParallel() { DastParallelResource::set_flex_region_parallel(old_); }
  RegionParallel(const RegionParallel&) = delete;
  RegionParallel& operator=(const RegionParallel&) = delete;

private:
  int old_;
};

class DareFlexformRegionEval : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(persons().ok) << persons().error;
    records = plain_records();
    ASSERT_GE(records.size(), 10u);
  }
  std::vector<Large> records;
};

TEST_F(DareFlexformRegionEval, SixtyFourPartsAtOnceSixtyFiveByRegions) {
  auto s = region_session();
  ASSERT_NE(s, nullptr);
  const Large r = records[3];
  for (int parts : {64, 65}) {
    SCOPED_TRACE(parts);
    // Evaluated at once, the 61 unmatched words weigh on the quality; a
    // region holds only the person's words.
    s->get_combination("region")->get_flex_config_object()->set_min_value(parts > 64 ? 120 : 0);
    const std::string text = filler(parts - 3, r) + " " + person_words(r);
    std::unique_ptr<TeraResult> result;
    CaptureDefault capture;
    {
      TraceSwitch print("PRINT_FLEX_REGIONS", 1);
      result = free_search(s.get(), text);
    }
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(free_parts(s.get()), parts);
    EXPECT_EQ(capture.has("[REGION] quals("), parts > 64);
    EXPECT_EQ(capture.has("[REGION] quals( 64)"), parts > 64);
    EXPECT_TRUE(finds(ranked(result.get()), r));
  }
}

TEST_F(DareFlexformRegionEval, NoRegionFoundLeavesResultEmpty) {
  auto s = region_session();
  ASSERT_NE(s, nullptr);
  TraceSwitch size("MAX_REGION_SIZE", 2);
  std::unique_ptr<TeraResult> result =
      free_search(s.get(), filler(70, records[1]) + " " + person_words(records[1]));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->num_cands(), 0);
}

// Two persons far apart in one long text, so that each gets a region.
std::string two_person_text(Large a, Large b) {
  return person_words(a) + " " + filler(70, a, b) + " " + person_words(b);
}

TEST_F(DareFlexformRegionEval, TwoRegionsInParallelMergedWithoutStrings) {
  auto s = region_session();
  ASSERT_NE(s, nullptr);
  const Large a = records[5], b = records[9];
  const std::string text = two_person_text(a, b);
  TraceSwitch regions("FED_MAX_REGION", 2);
  TraceSwitch size("MAX_REGION_SIZE", 3);
  Ranked one_thread, parallel, single_region;
  long graph_cands[2] = {0, 0};
  {
    RegionParallel off(0);
    auto res = free_search(s.get(), text);
    ASSERT_NE(res, nullptr);
    one_thread = ranked(res.get());
    graph_cands[0] = s->get_field(S_FREE)->get_graph()->get_num_candidates();
  }
  {
    RegionParallel on(2);
    auto res = free_search(s.get(), text);
    ASSERT_NE(res, nullptr);
    parallel = ranked(res.get());
    graph_cands[1] = s->get_field(S_FREE)->get_graph()->get_num_candidates();
  }
  {
    TraceSwitch one("FED_MAX_REGION", 1);
    auto res = free_search(s.get(), text);
    ASSERT_NE(res, nullptr);
    single_region = ranked(res.get());
  }
  EXPECT_TRUE(finds(parallel, a));
  EXPECT_TRUE(finds(parallel, b));
  EXPECT_EQ(one_thread.ids, parallel.ids);
  EXPECT_EQ(one_thread.quals, parallel.quals);
  // One candidate per quality: the ids of both regions joined.
  std::vector<int> quals = parallel.quals;
  EXPECT_EQ(std::unique(quals.begin(), quals.end()), quals.end());
  // The first region's candidates stay; the second region's are added.
  std::set<Large> first(single_region.ids.begin(), single_region.ids.end());
  std::set<Large> both(parallel.ids.begin(), parallel.ids.end());
  EXPECT_TRUE(std::includes(both.begin(), both.end(), first.begin(), first.end()));
  EXPECT_GT(both.size(), first.size());
  // The re-evaluated candidates of both regions reach the input's graph.
  EXPECT_EQ(graph_cands[0], graph_cands[1]);
}

TEST_F(DareFlexformRegionEval, TwoRegionsInParallelMergedWithStrings) {
  auto s = region_session();
  ASSERT_NE(s, nullptr);
  const Large a = records[2], b = records[7];
  const std::string text = two_person_text(a, b);
  TraceSwitch regions("FED_MAX_REGION", 2);
  TraceSwitch size("MAX_REGION_SIZE", 3);
  Ranked one_thread, parallel;
  {
    RegionParallel off(0);
    one_thread = string_search(s.get(), text);
  }
  {
    RegionParallel on(2);
    parallel = string_search(s.get(), text);
  }
  EXPECT_TRUE(finds(parallel, a));
  EXPECT_TRUE(finds(parallel, b));
  EXPECT_EQ(one_thread.strings, parallel.strings);
  EXPECT_EQ(one_thread.ids, parallel.ids);
  // Every string once.
  std::vector<std::string> strings = parallel.strings;
  std::sort(strings.begin(), strings.end());
  EXPECT_EQ(std::adjacent_find(strings.begin(), strings.end()), strings.end());
}

TEST_F(DareFlexformRegionEval, ParallelRegionsWithAmortizedInput) {
  auto s = region_session(true);
  ASSERT_NE(s, nullptr);
  const Large a = records[4], b = records[8];
  TraceSwitch regions("FED_MAX_REGION", 2);
  TraceSwitch size("MAX_REGION_SIZE", 3);
  auto search = [&](int parallel) {
    RegionParallel p(parallel);
    s->tHistory.stamp(0);
    s->sync_field(s->get_field(S_FREE), "", DastOptions::FS_DETECT, true);
    s->sync_field(s->get_field(S_SINGLE), "", DastOptions::FS_DETECT, true);
    s->sync_field(s->get_field(S_FREE),
                  (person_words(a, false) + " " + filler(70, a, b) + " " + person_words(b, false)).c_str(),
                  DastOptions::FS_DETECT, true);
    s->sync_field(s->get_field(S_SINGLE), first_value(a, P_CITY).c_str(), DastOptions::FS_DETECT,
                  true);
    std::unique_ptr<TeraResult> res(s->top_level_evaluation(nullptr, ZodReporter::null()));
    return ranked(res.get());
  };
  Ranked one_thread = search(0);
  Ranked parallel = search(4);
  EXPECT_EQ(one_thread.ids, parallel.ids);
  EXPECT_EQ(one_thread.quals, parallel.quals);
  EXPECT_FALSE(parallel.ids.empty());
}

// ---------------------------------------------------------------- amortized queries

// A base field that counts the amortized queries asked of it and offers none.
class AmortizedCounter : public DastBaseField {
public:
  const char* get_name() const override { return "AMORTIZED"; }
  TeraAmortizedQuery* create_amortized_query(DastOptions::Call, TeraScanGraph*) const override {
    ++calls;
    return nullptr;
  }
  VInt get_base_ids(Large, Large** base_ids, ZodAttach*, Large*, int, Large*, Large*,
                    int) const override {
    *base_ids = nullptr;
    return 0;
  }
  mutable std::atomic<int> calls{0};
};

// Records 1..lines: NAME "n<r>", CITY one of three cities by r mod 3.
class SmallBase : public dare_test::FlexTestBase<> {
public:
  explicit SmallBase(Large lines)
      : FlexTestBase({"NAME", "CITY"}, lines, [](std::ostream& out, Large r) {
          const char* cities[] = {"alpha", "beta", "gamma"};
          out << 'n' << r << '\t' << cities[r % 3];
        }) {}
};

// A resolved result of one candidate over `records`.
TeraResult* records_result(int quality, const char* text, const std::vector<Large>& records) {
  auto* r = new TeraResult("q", 0, 1000, 255, nullptr);
  auto* ids = static_cast<Large*>(r->alloc(sizeof(Large) * records.size()));
  std::copy(records.begin(), records.end(), ids);
  r->add(quality, new TeraCand(int(records.size()), ids, r->attach(text)));
  r->set_resolved();
  return r;
}

// Two far apart spots of a 70-part text (NAME and CITY hits) and a second
// input with amortized hits; the regions are evaluated one after the other
// or in parallel, and the amortized query is asked for once either way.
int amortized_queries_of_regions(int region_parallel) {
  SmallBase small(30);
  DastBase* base = small.base;
  DareFlexConfig flex;
  flex.minValue = 0;
  flex.numOutputs = 2;
  flex.outputArray = static_cast<DareFlexConfig::OutputConfig*>(
      flex.memAt.alloc(sizeof(DareFlexConfig::OutputConfig) * 2));
  for (int k = 0; k < 2; ++k) {
    DareFlexConfig::OutputConfig* out = new (&flex.outputArray[k]) DareFlexConfig::OutputConfig;
    out->baseId = k;
  }
  const int parts = 70;
  std::string query;
  for (int t = 0; t < parts; ++t)
    query += (t ? " w" : "w") + std::to_string(t);
  TeraScanGraph* text = new TeraScanGraph(0, nullptr, 0, 1000, 255, 0);
  text->init(parts + 1);
  text->get_node(5)->add(new TeraScanGraph::Edge(6, records_result(250, "n5", {5}), 0, 0, 0));
  text->get_node(6)->add(new TeraScanGraph::Edge(7, records_result(240, "gamma", {3, 6, 9}), 1, 0, 0));
  text->get_node(60)->add(new TeraScanGraph::Edge(61, records_result(250, "n7", {7}), 0, 0, 0));
  text->get_node(61)->add(new TeraScanGraph::Edge(62, records_result(240, "beta", {1, 4, 7}), 1, 0, 0));
  TeraScanGraph* single = new TeraScanGraph(0, nullptr, 0, 1000, 255, 0);
  single->init(2);

  AmortizedCounter counter;
  DareField name_field(0, base->get_field(0), nullptr, int(base->get_num_records()));
  DareField city_field(1, base->get_field(1), nullptr, int(base->get_num_records()));
  DareField amortized_field(1, &counter, nullptr, int(base->get_num_records()));
  DareField* text_fields[] = {&name_field, &city_field};
  DareField* single_fields[] = {&amortized_field};
  int calls = -1;
  {
    DareFlexEval eval(&flex, 2, unsigned(base->get_num_records()), base, nullptr, false);
    TeraResult result("q", 0, 1000, 255, nullptr);
    EXPECT_EQ(eval.make_output_fields(), 2);
    EXPECT_EQ(eval.init_input_fields(2), 0);
    eval.get_eval_config()->init_or_filters(2);
    EXPECT_EQ(eval.configure_input_field(0, text, 2, text_fields, 0, DastOptions::APPROX, 0, 0), 0);
    EXPECT_EQ(eval.configure_input_field(1, single, 1, single_fields, parts, DastOptions::APPROX, 1,
                                         1),
              0);
    const char* names[] = {"TEXT", "SINGLE"};
    EXPECT_NE(eval.set_query_string(&result, names, 2), nullptr);
    EXPECT_EQ(eval.initialize(ZodReporter::null()), 0);
    EXPECT_NE(eval.get_eval_config()->amortizedHits, Mask(0));
    RegionParallel p(region_parallel);
    TraceSwitch regions("FED_MAX_REGION", 2);
    TraceSwitch size("MAX_REGION_SIZE", 3);
    DareFlexformRegion* found = nullptr;
    EXPECT_EQ(eval.detect_region(&found, ZodReporter::null()), 2);
    std::vector<Span> spans = RegionBench::spans(found);
    EXPECT_TRUE(spans.size() == 2 && spans[0].start <= 5 && spans[0].end >= 7 &&
                spans[1].start <= 60 && spans[1].end >= 62);
    EXPECT_EQ(counter.calls.load(), 0);
    EXPECT_EQ(eval.evaluate_region(&result, ZodReporter::null()), 0);
    EXPECT_TRUE(eval.amortizedPrepared);
    calls = counter.calls.load();
  }
  text->unref();
  single->unref();
  return calls;
}

TEST(DareFlexformRegionAmortized, QueryMadeOnceForSequentialRegions) {
  EXPECT_EQ(amortized_queries_of_regions(0), 1);
}

TEST(DareFlexformRegionAmortized, QueryMadeOnceBeforeParallelRegions) {
  for (int round = 0; round < 5; ++round)
    EXPECT_EQ(amortized_queries_of_regions(2), 1) << round;
}

}  // namespace
