// The instant-update classes of the FLAGS method, used directly on a file
// map: the items in creation order, bit vectors over appended combinations
// against a plain model (flag, group, exact, numeric, match, fold, lists),
// snapshots that hide later combinations and hits, refused adds that publish
// nothing, damaged or foreign maps that do not load, the trace lines, and
// readers in forked processes that follow a writer through snapshots.
#include "kernel/dime/dime_flags_method_extension.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_filemap_info.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr Large kFirstItem = 50;

// One file map in a directory removed with it; `open` maps the same file
// again, as another process would.
class MapFile {
public:
  MapFile() : name(dir.file("flags")) {}
  std::unique_ptr<ZodFileMapMem> open() const { return std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 12); }

  zod_test::TempDir dir;
  std::string name;
};

struct DomainShape {
  Large numFlags;
  Large numCombis;  // built combinations
};

// A method extension and its domain extensions on one map object.
struct Ext {
  std::unique_ptr<ZodFileMapMem> mem;
  std::unique_ptr<DimeFlagsMethodExt> method;
  std::vector<std::unique_ptr<FlagsDomainExt>> domains;

  Ext(const MapFile& file, const std::vector<DomainShape>& shapes) : mem(file.open()) {
    method = std::make_unique<DimeFlagsMethodExt>(mem.get(), kFirstItem);
    for (const DomainShape& s : shapes)
      domains.push_back(std::make_unique<FlagsDomainExt>(mem.get(), s.numFlags, s.numCombis, kFirstItem));
  }
  // Creates the items on a new map or loads them; true when all succeeded.
  bool open() {
    if (mem->is_new()) {
      if (method->create() < 0) return false;
      for (auto& d : domains)
        if (d->create() < 0) return false;
    } else {
      if (method->load() < 0) return false;
      for (auto& d : domains)
        if (d->load() < 0) return false;
    }
    return mem->commit() == 0;
  }
  int snapshot_len() const {
    int n = method->snapshot_len();
    for (auto& d : domains) n += d->snapshot_len();
    return n;
  }
  std::unique_ptr<Snapshot> take() const {
    auto s = std::make_unique<Snapshot>((Large)snapshot_len());
    SnapshotIter it(s.get());
    int n = method->create_snapshot(&it);
    for (auto& d : domains) n += d->create_snapshot(&it);
    EXPECT_EQ(n, snapshot_len());
    return s;
  }
  void activate(Snapshot* s) {
    SnapshotIter it(s);
    int n = method->activate_snapshot(&it);
    for (auto& d : domains) n += d->activate_snapshot(&it);
    EXPECT_EQ(n, snapshot_len());
  }
  void release() {
    EXPECT_EQ(method->release_snapshot(), 0);
    for (auto& d : domains) EXPECT_EQ(d->release_snapshot(), 0);
  }
  void clean(Snapshot* s) {
    SnapshotIter it(s);
    int n = method->clean_snapshot(&it);
    for (auto& d : domains) n += d->clean_snapshot(&it);
    EXPECT_EQ(n, snapshot_len());
  }
};

// The tags of a map's items in chain order, an array root's with its
// element tag ("ARRAR/ARRAL").
std::vector<std::string> chain_tags(ZodFileMapMem* mem) {
  std::vector<std::string> out;
  char tag[16];
  Large at = mem->get_header()->nextItem;
  for (int n = 0; n < 1000 && at != 0 && at != FM_NONE; ++n) {
    volatile SharedItem* item = mem->map_offset<SharedItem>(at);
    const char* name = magic_string((int)item->itemMagic, tag);
    std::string text = name ? name : "?";
    if (item->itemMagic == FileMapArrayRoot::magic()) {
      const char* type = magic_string((int)mem->map_offset<FileMapArrayRoot>(at)->typeSign, tag);
      text += std::string("/") + (type ? type : "?");
    }
    out.push_back(text);
    if (item->nextItem == at) break;
    at = item->nextItem;
  }
  return out;
}

// ---------------------------------------------------------------- model

// What a bit index should answer: the flag set of each appended entry.
using Model = std::vector<std::set<int>>;

bool has(const Model& m, size_t e, int number) {
  const int f = number >= 0 ? number : ~number;
  return (m[e].count(f) != 0) == (number >= 0);
}

// A bit vector as the set of entries it holds, checked to have no bit at or
// beyond `n`.
std::set<Large> entries_of(const VBit* v, Large n) {
  std::set<Large> out;
  if (v == nullptr) return out;
  const Large words = (n + 63) / 64;
  for (Large i = 0; i < words; ++i)
    for (int j = 0; j < 64; ++j)
      if ((v[i] >> j) & 1) out.insert(i * 64 + (Large)j);
  for (Large e : out) EXPECT_LT(e, n) << "bit beyond the visible count";
  return out;
}

std::set<Large> model_where(size_t n, const std::function<bool(size_t)>& pred) {
  std::set<Large> out;
  for (size_t e = 0; e < n; ++e)
    if (pred(e)) out.insert((Large)e);
  return out;
}

// The (entry, quality) pairs a result holds.
std::map<Large, int> result_pairs(const TeraResult& r) {
  std::map<Large, int> out;
  for (TeraCandGroup* g = r.get_first_group(); g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      // Form 3: the entry is the count, without an array.
      const Large* arr = nullptr;
      const int n = c->get(&arr);
      EXPECT_EQ(arr, nullptr);
      if (arr == nullptr) out[(Large)n] = g->candValue;
    }
  return out;
}

std::vector<int> random_flags(std::mt19937& rng, int num_flags, double density) {
  std::vector<int> out;
  std::bernoulli_distribution take(density);
  for (int f = 0; f < num_flags; ++f)
    if (take(rng)) out.push_back(f);
  return out;
}

// Checks every query of a domain extension against the model, whose first
// `n` entries are visible, and `hits` (combination, item) in append order.
void check_against_model(const FlagsDomainExt& d, const Model& model, size_t n,
                         const std::vector<std::pair<Large, Large>>& hits, std::mt19937& rng) {
  const InstBitIndex& bi = d.bitIndex;
  const int num_flags = (int)bi.numFlags;
  const Large off = d.firstCombiId;
  ASSERT_EQ(bi.get_num_entries(), (Large)n);
  ASSERT_EQ(d.get_num_combis(), off + (Large)n);
  ZodAttach at;
  for (int f = 0; f < num_flags; ++f) {
    EXPECT_EQ(entries_of(bi.get_flag_bits(f, &at), (Large)n), model_where(n, [&](size_t e) { return has(model, e, f); }))
        << "flag " << f;
    EXPECT_EQ(entries_of(bi.get_flag_bits(~f, &at), (Large)n),
              model_where(n, [&](size_t e) { return has(model, e, ~f); }))
        << "not flag " << f;
    Large* combis = nullptr;
    const int k = d.get_all_combis(f, &combis, &at);
    std::vector<Large> want;
    for (Large e : model_where(n, [&](size_t e) { return has(model, e, f); })) want.push_back(e + off);
    EXPECT_EQ(std::vector<Large>(combis, combis + k), want) << "all combis of " << f;
  }
  std::uniform_int_distribution<int> flag(0, num_flags - 1);
  for (int q = 0; q < 40; ++q) {
    std::vector<int> nums;
    const int len = 1 + q % 4;
    for (int i = 0; i < len; ++i) nums.push_back(rng() % 3 == 0 ? ~flag(rng) : flag(rng));
    EXPECT_EQ(entries_of(d.get_groups(len, nums.data(), &at), (Large)n), model_where(n, [&](size_t e) {
                return std::any_of(nums.begin(), nums.end(), [&](int x) { return has(model, e, x); });
              }));
    const std::set<Large> all = model_where(n, [&](size_t e) {
      return std::all_of(nums.begin(), nums.end(), [&](int x) { return has(model, e, x); });
    });
    EXPECT_EQ(entries_of(bi.get_exact_bits(len, nums.data(), &at), (Large)n), all);
    EXPECT_EQ(bi.exact(len, nums.data(), off), all.empty() ? FM_NONE : *all.begin() + off);
  }
  // Exact find with every flag listed finds the first equal entry.
  for (size_t e = 0; e < n; e += 7) {
    std::vector<int> nums;
    for (int f = 0; f < num_flags; ++f) nums.push_back(model[e].count(f) ? f : ~f);
    size_t first = 0;
    while (model[first] != model[e]) ++first;
    EXPECT_EQ(d.get_exact(num_flags, nums.data()), off + (Large)first);
  }
  // Flags of an entry, plain, capped and counted.
  for (size_t e = 0; e < n; ++e) {
    std::vector<int> out((size_t)num_flags + 1, -1);
    const int k = d.get_flags(off + (Large)e, out.data(), num_flags, 1000);
    std::vector<int> want;
    for (int f : model[e]) want.push_back(1000 + f);
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + k), want);
    EXPECT_EQ(d.get_flags(off + (Large)e, nullptr, 0, 0), (int)model[e].size());
    const int cap = num_flags / 2;
    const int capped = d.get_flags(off + (Large)e, out.data(), cap, 0);
    EXPECT_EQ(capped, (int)std::count_if(model[e].begin(), model[e].end(), [&](int f) { return f < cap; }));
    EXPECT_EQ(bi.get_length((Large)e), (Small)model[e].size());
  }
  // Entries beyond the visible ones answer nothing.
  EXPECT_EQ(d.get_flags(off + (Large)n, nullptr, 0, 0), 0);
  EXPECT_FALSE(bi.is_set(0, (Large)n));
  // Match: every entry of a group, scored by the number of groups.
  for (int q = 0; q < 10; ++q) {
    const int num_groups = 1 + q % 3;
    std::vector<std::vector<int>> groups((size_t)num_groups);
    std::vector<const VBit*> vectors;
    for (auto& g : groups) {
      g = {flag(rng), rng() % 4 == 0 ? ~flag(rng) : flag(rng)};
      vectors.push_back(d.get_groups((int)g.size(), g.data(), &at));
    }
    TeraResult result("q", 0, 1000000, 255, nullptr);
    ASSERT_EQ(d.match(&result, num_groups, vectors.data(), TeraEval::UNION), 0);
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::UNION, 0);
    std::map<Large, int> want;
    for (size_t e = 0; e < n; ++e) {
      int count = 0;
      for (auto& g : groups)
        count += std::any_of(g.begin(), g.end(), [&](int x) { return has(model, e, x); });
      if (count > 0) want[off + (Large)e] = std::min(255, eval(num_groups, count, 0));
    }
    EXPECT_EQ(result_pairs(result), want);
  }
  // Fold: one bit per listed flag, 31 to a word.
  ZodBulk bulk(100);
  for (size_t e = 0; e < n; e += 5) {
    std::vector<int> nums;
    const int len = 1 + (int)(rng() % 70);
    for (int i = 0; i < len; ++i) nums.push_back(rng() % 5 == 0 ? ~flag(rng) : flag(rng));
    ZodBulk::List* list = d.fold(off + (Large)e, len, nums.data(), nullptr, &bulk);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->len(), (Large)((len + 30) / 31));
    for (int i = 0; i < len; ++i) {
      const Large word = list->array[i / 31];
      const int f = nums[(size_t)i] >= 0 ? nums[(size_t)i] : ~nums[(size_t)i];
      EXPECT_EQ((word >> (i % 31)) & 1, model[e].count(f) ? 1u : 0u);
    }
    for (Large w = 0; w < list->len(); ++w) EXPECT_EQ(list->array[w] >> 31, w + 1 < list->len() ? 1u : 0u);
  }
  // Hits: the items of each combination, oldest first, and each item's one.
  std::map<Large, std::vector<Large>> items_of;
  for (const auto& [c, item] : hits) items_of[c].push_back(item);
  for (Large c = 0; c < off + (Large)n + 2; ++c) {
    const Large* items = nullptr;
    const Large k = d.resolve(c, &items, &at);
    const std::vector<Large>& want = items_of[c];
    EXPECT_EQ(std::vector<Large>(items, items + k), want) << "combination " << c;
    EXPECT_EQ(d.resolve_get_size(c), (Large)want.size());
    std::vector<Large> some(2, FM_NONE);
    const Large copied = d.resolve_no_alloc(c, some.data(), 2);
    EXPECT_EQ(copied, std::min<Large>(2, (Large)want.size()));
    for (Large i = 0; i < copied; ++i) EXPECT_EQ(some[i], want[i]);
  }
}

// ---------------------------------------------------------------- tests

TEST(FlagsExtItems, CreatedInOrderAndLoadedAgain) {
  MapFile file;
  Ext w(file, {{10, 3}, {70, 0}});
  ASSERT_TRUE(w.open());
  const std::vector<std::string> domain = {"ARRAR/ARRAM", "ARRAR/ARRAL", "ARRAR/ARRAL",
                                           "BITSH",       "ARRAR/ARRAU", "ARRAR/ARRAS"};
  std::vector<std::string> want = {"FLGMS", "ARRAR/ARRAS"};
  want.insert(want.end(), domain.begin(), domain.end());
  want.insert(want.end(), domain.begin(), domain.end());
  std::vector<std::string> tags = chain_tags(w.mem.get());
  ASSERT_GE(tags.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(tags.end() - (long)want.size(), tags.end()), want);
  EXPECT_EQ(w.snapshot_len(), 1 + 3 + 3);
  // A second map object of the file loads the same items.
  Ext r(file, {{10, 3}, {70, 0}});
  ASSERT_FALSE(r.mem->is_new());
  EXPECT_TRUE(r.open());
}

// With no entries every vector is empty, exact finds nothing and match adds
// nothing.
TEST(FlagsExtBits, NoEntries) {
  MapFile file;
  Ext w(file, {{10, 4}});
  ASSERT_TRUE(w.open());
  const FlagsDomainExt& d = *w.domains[0];
  ZodAttach at;
  EXPECT_EQ(d.get_num_words(), 0u);
  const int flags[] = {1, ~2};
  EXPECT_TRUE(entries_of(d.bitIndex.get_flag_bits(1, &at), 0).empty());
  EXPECT_TRUE(entries_of(d.bitIndex.get_flag_bits(~1, &at), 0).empty());
  EXPECT_TRUE(entries_of(d.get_groups(2, flags, &at), 0).empty());
  EXPECT_TRUE(entries_of(d.get_numeric_ge(0, 0, 3, &at), 0).empty());
  EXPECT_EQ(d.get_exact(2, flags), FM_NONE);
  EXPECT_EQ(d.get_groups(0, flags, &at), nullptr);
  EXPECT_EQ(d.bitIndex.get_exact_bits(0, flags, &at), nullptr);
  const VBit* groups[] = {d.get_groups(2, flags, &at)};
  TeraResult result("q", 0, 1000, 255, nullptr);
  EXPECT_EQ(d.match(&result, 1, groups, TeraEval::UNION), 0);
  EXPECT_TRUE(result_pairs(result).empty());
  EXPECT_EQ(d.match(&result, 0, groups, TeraEval::UNION), -1);
  Large* combis = nullptr;
  EXPECT_EQ(d.get_all_combis(1, &combis, &at), 0);
}

// 65 entries: word 1 of a flag vector keeps only its lowest bit, also when
// the vector is a complement.
TEST(FlagsExtBits, SixtyFiveEntriesTrimWordOne) {
  MapFile file;
  Ext w(file, {{10, 0}});
  ASSERT_TRUE(w.open());
  FlagsDomainExt& d = *w.domains[0];
  const int flags[] = {0};
  for (int e = 0; e < 65; ++e) ASSERT_EQ(d.add_combi(1, flags, 1), (Large)e);
  ZodAttach at;
  ASSERT_EQ(d.get_num_words(), 2u);
  const VBit* has0 = d.bitIndex.get_flag_bits(0, &at);
  EXPECT_EQ(has0[0], ~VBit{0});
  EXPECT_EQ(has0[1], VBit{1});
  const VBit* not1 = d.bitIndex.get_flag_bits(~1, &at);
  EXPECT_EQ(not1[0], ~VBit{0});
  EXPECT_EQ(not1[1], VBit{1});
  const VBit* none = d.bitIndex.get_flag_bits(1, &at);
  EXPECT_EQ(none[0] | none[1], VBit{0});
  VBit* copy = d.bitIndex.get_flag_bits(1, &at);
  d.not_bits(copy);
  EXPECT_EQ(copy[1], VBit{1});
  VBit* ne = d.get_numeric_ne(0, 0, 1, &at);  // value 0 in flag 0: none of them
  EXPECT_EQ(ne[0], ~VBit{0});
  EXPECT_EQ(ne[1], VBit{1});
}

// Numeric comparisons against a per-entry reference, with values that do
// not fit the label's bits, 0 and negative bounds, and labels of 32 and 64
// bits, where 2^k - 1 needs 64-bit arithmetic.
TEST(FlagsExtBits, NumericComparisonsMatchAReference) {
  std::mt19937 rng(7);
  for (int k : {0, 1, 3, 7, 31, 32, 64}) {
    SCOPED_TRACE(k);
    MapFile file;
    const int o = 2;
    Ext w(file, {{(Large)(o + k + 1), 11}});
    ASSERT_TRUE(w.open());
    FlagsDomainExt& d = *w.domains[0];
    std::vector<VInt> values;
    const VInt top = k == 0 ? 0 : k >= 40 ? (VInt{1} << 40) - 1 : (VInt{1} << k) - 1;
    std::uniform_int_distribution<VInt> pick(0, top);
    for (int e = 0; e < 150; ++e) {
      const VInt v = e % 10 == 0 ? top : e % 10 == 1 ? 0 : pick(rng);
      values.push_back(v);
      std::vector<int> flags = {0};  // an unrelated flag below the label
      for (int b = 0; b < k && b < 63; ++b)
        if ((v >> b) & 1) flags.push_back(o + b);
      ASSERT_NE(d.add_combi((int)flags.size(), flags.data(), 1), FM_NONE);
    }
    const Large n = (Large)values.size();
    std::vector<VInt> queries = {0, 1, top, top + 1, -1, -5, VInt{1} << 32, (VInt{1} << 32) + 3, VInt{1} << 62};
    for (int i = 0; i < 20; ++i) queries.push_back(pick(rng));
    ZodAttach at;
    for (VInt q : queries) {
      SCOPED_TRACE(q);
      auto where = [&](const std::function<bool(VInt)>& pred) {
        std::set<Large> out;
        for (Large e = 0; e < n; ++e)
          if (pred(values[e])) out.insert(e);
        return out;
      };
      EXPECT_EQ(entries_of(d.get_numeric_eq(q, o, k, &at), n), where([&](VInt v) { return v == q; }));
      EXPECT_EQ(entries_of(d.get_numeric_ne(q, o, k, &at), n), where([&](VInt v) { return v != q; }));
      EXPECT_EQ(entries_of(d.get_numeric_ge(q, o, k, &at), n), where([&](VInt v) { return v >= q; }));
      EXPECT_EQ(entries_of(d.get_numeric_lt(q, o, k, &at), n), where([&](VInt v) { return v < q; }));
    }
  }
}

// The table of the edge cases: a value beyond the bits matches nothing, a
// lower bound of 0 matches everything.
TEST(FlagsExtBits, NumericEdgeRows) {
  MapFile file;
  Ext w(file, {{8, 0}});
  ASSERT_TRUE(w.open());
  FlagsDomainExt& d = *w.domains[0];
  // Values 0 .. 7 in three bits from flag 2.
  for (int v = 0; v < 8; ++v) {
    std::vector<int> flags;
    for (int b = 0; b < 3; ++b)
      if ((v >> b) & 1) flags.push_back(2 + b);
    ASSERT_EQ(d.add_combi((int)flags.size(), flags.data(), 1), (Large)v);
  }
  const struct {
    VInt value;
    VBit eq, ge;
  } rows[] = {
      {0, 0x01, 0xFF}, {3, 0x08, 0xF8}, {7, 0x80, 0x80}, {8, 0x00, 0x00}, {100, 0x00, 0x00},
  };
  ZodAttach at;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(d.get_numeric_eq(row.value, 2, 3, &at)[0], row.eq);
    EXPECT_EQ(d.get_numeric_ge(row.value, 2, 3, &at)[0], row.ge);
    EXPECT_EQ(d.get_numeric_ne(row.value, 2, 3, &at)[0], 0xFF & ~row.eq);
    EXPECT_EQ(d.get_numeric_lt(row.value, 2, 3, &at)[0], 0xFF & ~row.ge);
  }
  // Bits beyond the domain's flags read as clear, never as another flag's word.
  EXPECT_EQ(d.get_numeric_eq(0, 6, 4, &at)[0], VBit{0xFF});
}

// Fold of 31 flags: one word without bit 31; of 32: a word with bit 31 and
// a second one holding the 32nd flag in bit 0.
TEST(FlagsExtBits, FoldPacksThirtyOneFlagsPerWord) {
  MapFile file;
  Ext w(file, {{40, 0}});
  ASSERT_TRUE(w.open());
  FlagsDomainExt& d = *w.domains[0];
  std::vector<int> all(40);
  for (int f = 0; f < 40; ++f) all[(size_t)f] = f;
  ASSERT_EQ(d.add_combi(40, all.data(), 40), 0u);
  ZodBulk bulk(100);
  ZodBulk::List* one = d.fold(0, 31, all.data(), nullptr, &bulk);
  ASSERT_NE(one, nullptr);
  ASSERT_EQ(one->len(), 1u);
  EXPECT_EQ(one->array[0], 0x7FFFFFFFu);
  ZodBulk::List* two = d.fold(0, 32, all.data(), nullptr, &bulk);
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(two->len(), 2u);
  EXPECT_EQ(two->array[0], 0xFFFFFFFFu);
  EXPECT_EQ(two->array[1], 1u);
  EXPECT_EQ(d.fold(0, 0, all.data(), nullptr, &bulk), nullptr);
  // Negated numbers name the same flag.
  const int neg[] = {~3, 39};
  ZodBulk::List* n = d.fold(0, 2, neg, nullptr, &bulk);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->array[0], 3u);
}

// An item without a hit reads as no combination; items below the first one
// are refused instead of being written at a wrapped position.
TEST(FlagsExtItems, ReverseListDefaultsAndRefusals) {
  MapFile file;
  Ext w(file, {{10, 5}, {10, 0}});
  ASSERT_TRUE(w.open());
  FlagsDomainExt& d0 = *w.domains[0];
  FlagsDomainExt& d1 = *w.domains[1];
  zod_test::ScopedCollect quiet;
  const int flags[] = {1, 2};
  const Large c = d0.add_combi(2, flags, 2);
  EXPECT_EQ(c, 5u);
  EXPECT_EQ(d0.add_hit(c, kFirstItem + 1), 0);
  EXPECT_EQ(d0.add_hit(2, kFirstItem + 3), 0);  // a built combination
  EXPECT_EQ(d0.get_combi_id(kFirstItem + 1), c);
  EXPECT_EQ(d0.get_combi_id(kFirstItem + 3), 2u);
  EXPECT_EQ(d0.get_combi_id(kFirstItem), FM_NONE);
  EXPECT_EQ(d0.get_combi_id(kFirstItem + 2), FM_NONE);
  EXPECT_EQ(d0.get_combi_id(kFirstItem + 1000), FM_NONE);
  EXPECT_EQ(d1.get_combi_id(kFirstItem + 1), FM_NONE);  // no flag in that domain
  EXPECT_EQ(d0.get_combi_id(kFirstItem - 1), FM_NONE);
  EXPECT_EQ(d0.add_hit(c, kFirstItem - 1), -1);
  EXPECT_EQ(d0.add_hit(FM_NONE, kFirstItem + 4), -1);
  EXPECT_EQ(d0.get_combi_id(kFirstItem + 4), FM_NONE);
  EXPECT_EQ(w.method->append_item(kFirstItem - 1, 3), -1);
  EXPECT_EQ(w.method->get_num_items(), 0u);
  EXPECT_EQ(w.method->append_item(kFirstItem + 2, 3), 0);
  EXPECT_EQ(w.method->get_num_items(), 3u);
  EXPECT_EQ(w.method->get_item_length(kFirstItem + 2), 3);
  EXPECT_EQ(w.method->get_item_length(kFirstItem), 0);
  EXPECT_EQ(w.method->get_item_length(kFirstItem - 1), 0);
  // A flag outside the domain is refused and leaves no entry.
  const int outside[] = {3, 10};
  EXPECT_EQ(d0.add_combi(2, outside, 2), FM_NONE);
  EXPECT_EQ(d0.bitIndex.get_live_entries(), 1u);
  ZodAttach at;
  EXPECT_TRUE(entries_of(d0.bitIndex.get_flag_bits(3, &at), 1).empty());
}

// The item limit is the hit list's: the items below it are hidden (the
// rebuilt base holds them), the combinations stay.
TEST(FlagsExtItems, FromLimitHidesItemsBelowIt) {
  MapFile file;
  Ext w(file, {{4, 2}});
  ASSERT_TRUE(w.open());
  FlagsDomainExt& d = *w.domains[0];
  const int f[] = {1};
  const Large c = d.add_combi(1, f, 1);
  for (Large item = kFirstItem; item < kFirstItem + 6; ++item) ASSERT_EQ(d.add_hit(item % 2 ? 0 : c, item), 0);
  ZodAttach at;
  const Large* items = nullptr;
  ASSERT_EQ(d.resolve(c, &items, &at), 3u);
  d.set_from_limit(kFirstItem + 3);
  ASSERT_EQ(d.resolve(c, &items, &at), 1u);
  EXPECT_EQ(items[0], kFirstItem + 4);
  ASSERT_EQ(d.resolve(0, &items, &at), 2u);
  EXPECT_EQ(items[0], kFirstItem + 3);
  EXPECT_EQ(d.resolve_get_size(0), 2u);
  EXPECT_EQ(d.get_num_combis(), 3u);
  d.set_from_limit(kFirstItem);
  EXPECT_EQ(d.resolve(c, &items, &at), 3u);
}

// Random combinations, hits and queries against the plain model, live and
// under snapshots taken on the way.
TEST(FlagsExtModel, EveryQueryMatchesTheModel) {
  std::mt19937 rng(11);
  MapFile file;
  Ext w(file, {{70, 9}, {5, 0}});
  ASSERT_TRUE(w.open());
  FlagsDomainExt& d = *w.domains[0];
  Ext r(file, {{70, 9}, {5, 0}});
  ASSERT_TRUE(r.open());
  Model model;
  std::vector<std::pair<Large, Large>> hits;
  struct Taken {
    std::unique_ptr<Snapshot> snap;
    size_t entries;
    size_t numHits;
  };
  std::vector<Taken> taken;
  Large item = kFirstItem;
  for (int step = 0; step < 300; ++step) {
    std::vector<int> flags = random_flags(rng, 70, step % 3 == 0 ? 0.5 : 0.08);
    Large c;
    if (!model.empty() && rng() % 3 == 0) {
      c = d.firstCombiId + (Large)(rng() % model.size());
    } else {
      c = d.add_combi((int)flags.size(), flags.data(), (Small)flags.size());
      ASSERT_EQ(c, d.firstCombiId + (Large)model.size());
      model.emplace_back(flags.begin(), flags.end());
    }
    if (rng() % 7 == 0) c = rng() % d.firstCombiId;  // a built combination
    ASSERT_EQ(d.add_hit(c, item), 0);
    hits.emplace_back(c, item);
    ASSERT_EQ(w.method->append_item(item, (Small)(step % 50)), 0);
    item += 1 + (Large)(rng() % 2);
    if (step % 60 == 59) taken.push_back({r.take(), model.size(), hits.size()});
  }
  check_against_model(d, model, model.size(), hits, rng);
  // The reader's objects see each snapshot's prefix only.
  for (Taken& t : taken) {
    SCOPED_TRACE(t.entries);
    r.activate(t.snap.get());
    const std::vector<std::pair<Large, Large>> seen(hits.begin(), hits.begin() + (long)t.numHits);
    Model prefix(model.begin(), model.begin() + (long)t.entries);
    check_against_model(*r.domains[0], prefix, t.entries, seen, rng);
    r.release();
  }
  for (Taken& t : taken) r.clean(t.snap.get());
  // Live again: everything.
  check_against_model(*r.domains[0], model, model.size(), hits, rng);
}

// A reader whose snapshot counted 65 entries finds no entry 65, though it
// shares word 1 with entry 64.
TEST(FlagsExtSnapshots, SnapshotAtSixtyFiveHidesEntrySixtyFive) {
  MapFile file;
  Ext w(file, {{4, 100}});
  ASSERT_TRUE(w.open());
  Ext r(file, {{4, 100}});
  ASSERT_TRUE(r.open());
  const int f2[] = {2};
  for (int e = 0; e < 65; ++e) ASSERT_NE(w.domains[0]->add_combi(1, f2, 1), FM_NONE);
  auto snap = r.take();
  r.activate(snap.get());
  ASSERT_EQ(w.domains[0]->add_combi(1, f2, 1), 165u);
  const FlagsDomainExt& d = *r.domains[0];
  ZodAttach at;
  Large* combis = nullptr;
  const int k = d.get_all_combis(2, &combis, &at);
  ASSERT_EQ(k, 65);
  EXPECT_EQ(combis[64], 164u);
  EXPECT_EQ(d.bitIndex.get_flag_bits(2, &at)[1], VBit{1});
  const int exact[] = {2, ~0, ~1, ~3};
  EXPECT_EQ(d.bitIndex.get_exact_bits(4, exact, &at)[1], VBit{1});
  EXPECT_EQ(d.get_groups(1, f2, &at)[1], VBit{1});
  EXPECT_EQ(d.get_numeric_ge(0, 0, 2, &at)[1], VBit{1});
  EXPECT_FALSE(d.bitIndex.is_set(2, 65));
  EXPECT_EQ(d.get_flags(165, nullptr, 0, 0), 0);
  EXPECT_EQ(d.get_num_combis(), 165u);
  r.release();
  EXPECT_EQ(d.get_all_combis(2, &combis, &at), 66);
  r.clean(snap.get());
}

// Under the trace switch every snapshot operation prints its line.
TEST(FlagsExtSnapshots, VerboseLines) {
  MapFile file;
  Ext w(file, {{4, 0}});
  ASSERT_TRUE(w.open());
  const int f[] = {1};
  ASSERT_EQ(w.domains[0]->add_combi(1, f, 1), 0u);
  ASSERT_EQ(w.domains[0]->add_combi(1, f, 1), 1u);
  ASSERT_EQ(w.method->append_item(kFirstItem + 2, 1), 0);
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  {
    zod_test::ScopedCollect sc;
    auto snap = w.take();
    w.activate(snap.get());
    w.release();
    w.clean(snap.get());
    for (const char* line : {"[IU_VERBOSE] Create DimeFlagsMethodExt::numItems = 3",
                             "[IU_VERBOSE] Activate DimeFlagsMethodExt::numItems = 3",
                             "[IU_VERBOSE] Release DimeFlagsMethodExt::numItems = 4294967295",
                             "[IU_VERBOSE] Clean DimeFlagsMethodExt::numItems = 4294967295",
                             "[IU_VERBOSE] Create InstBitIndex::numEntries = 2",
                             "[IU_VERBOSE] Activate InstBitIndex::numEntries = 2",
                             "[IU_VERBOSE] Release InstBitIndex::numEntries = 4294967295",
                             "[IU_VERBOSE] Clean InstBitIndex::numEntries = 4294967295"})
      EXPECT_TRUE(sc.collect.has(line)) << line;
  }
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
}

// The bit index's own snapshot operations take one word, like the domain's
// last one.
TEST(FlagsExtSnapshots, BitIndexOwnSnapshotWord) {
  MapFile file;
  Ext w(file, {{4, 0}});
  ASSERT_TRUE(w.open());
  InstBitIndex& bi = w.domains[0]->bitIndex;
  const int f[] = {0};
  ASSERT_EQ(bi.add_entry(1, f, 1), 0u);
  Snapshot s(1);
  SnapshotIter make(&s);
  EXPECT_EQ(bi.create_snapshot(&make), 1);
  ASSERT_EQ(bi.add_entry(1, f, 1), 1u);
  SnapshotIter on(&s);
  EXPECT_EQ(bi.activate_snapshot(&on), 1);
  EXPECT_EQ(bi.get_num_entries(), 1u);
  EXPECT_EQ(bi.release_snapshot(), 0);
  EXPECT_EQ(bi.get_num_entries(), 2u);
  SnapshotIter off(&s);
  EXPECT_EQ(bi.clean_snapshot(&off), 1);
}

// A map that cannot take another block refuses the add that needs one: the
// caller gets a failure, counts stay, and a half-written entry's bits are
// taken back.
TEST(FlagsExtMaps, AFullMapRefusesAddsAndPublishesNothing) {
  MapFile file;
  Ext w(file, {{200, 0}});
  ASSERT_TRUE(w.open());
  FlagsDomainExt& d = *w.domains[0];
  const int low[] = {5};
  ASSERT_EQ(d.add_combi(1, low, 1), 0u);
  ASSERT_EQ(d.add_hit(0, kFirstItem), 0);
  ASSERT_EQ(w.method->append_item(kFirstItem, 1), 0);
  w.mem->get_header()->memNext = 0xFFFFFFFFu - w.mem->get_ini_size();
  zod_test::ScopedCollect quiet;
  // Word 5 lies in block 0, word 150 in block 1, which cannot be made.
  const int spread[] = {5, 150};
  EXPECT_EQ(d.add_combi(2, spread, 2), FM_NONE);
  EXPECT_EQ(d.bitIndex.get_live_entries(), 1u);
  EXPECT_EQ(d.bitIndex.bitArray.get(5), VBit{1});
  // The next entry reuses the number, without the refused one's bits.
  EXPECT_EQ(d.add_combi(1, low, 1), 1u);
  EXPECT_EQ(d.bitIndex.bitArray.get(5), VBit{3});
  // Positions in blocks that cannot be made.
  const Large far = kFirstItem + 100000;
  EXPECT_EQ(w.method->append_item(far, 2), -1);
  EXPECT_EQ(w.method->get_num_items(), 1u);
  EXPECT_EQ(d.add_hit(1, far), -1);
  EXPECT_EQ(d.get_combi_id(far), FM_NONE);
  ZodAttach at;
  const Large* items = nullptr;
  EXPECT_EQ(d.resolve(1, &items, &at), 0u);
  // A full map cannot take new extensions either.
  MapFile other;
  auto full = other.open();
  full->get_header()->memNext = 0xFFFFFFFFu - full->get_ini_size();
  DimeFlagsMethodExt m(full.get(), kFirstItem);
  EXPECT_EQ(m.create(), -1);
  EXPECT_EQ(m.append_item(kFirstItem, 1), -1);
  FlagsDomainExt fd(full.get(), 4, 0, kFirstItem);
  EXPECT_EQ(fd.create(), -1);
  EXPECT_EQ(fd.add_combi(1, low, 1), FM_NONE);
  EXPECT_EQ(fd.add_hit(0, kFirstItem), -1);
}

// Maps written by another layout do not load; the reasons are warned and the
// failing step named.
TEST(FlagsExtMaps, ForeignLayoutsDoNotLoad) {
  struct Case {
    const char* name;
    std::function<void(ZodFileMapMem*)> write;
    int domains;
    const char* warning;
    const char* step;
  };
  const std::vector<Case> cases = {
      {"array instead of FLGMS",
       [](ZodFileMapMem* mem) {
         InstLargeArray a(mem, 1024, 0);
         ASSERT_EQ(a.create(), 0);
       },
       0, "Unexpected shared memory item signature.\n", "sharedItem = mapMem->attach_item<FlagsMethodShared>()"},
      {"32-bit lengths",
       [](ZodFileMapMem* mem) {
         volatile FlagsMethodShared* s = mem->create_item<FlagsMethodShared>();
         s->init(FlagsMethodShared::magic(), sizeof(FlagsMethodShared));
         InstLargeArray a(mem, 1024, 0);
         ASSERT_EQ(a.create(), 0);
       },
       0, "Unexpected shared memory array type signature.\n", "itemLength.load()"},
      {"nothing behind the method",
       [](ZodFileMapMem* mem) {
         DimeFlagsMethodExt m(mem, kFirstItem);
         ASSERT_EQ(m.create(), 0);
       },
       1, "Trying to attach an item behind the last item in shared memory.\n", "hitList.load()"},
      {"16-bit reverse list",
       [](ZodFileMapMem* mem) {
         DimeFlagsMethodExt m(mem, kFirstItem);
         ASSERT_EQ(m.create(), 0);
         ZodInstMultiInfo h(mem, 0);
         ASSERT_EQ(h.create(), 0);
         InstSmallArray a(mem, 1024, 0);
         ASSERT_EQ(a.create(), 0);
       },
       1, "Unexpected shared memory array type signature.\n", "revList.load()"},
      {"FLGMS instead of BITSH",
       [](ZodFileMapMem* mem) {
         DimeFlagsMethodExt m(mem, kFirstItem);
         ASSERT_EQ(m.create(), 0);
         ZodInstMultiInfo h(mem, 0);
         ASSERT_EQ(h.create(), 0);
         InstLargeArray a(mem, 1024, 0);
         ASSERT_EQ(a.create(), 0);
         volatile FlagsMethodShared* s = mem->create_item<FlagsMethodShared>();
         s->init(FlagsMethodShared::magic(), sizeof(FlagsMethodShared));
       },
       1, "Unexpected shared memory item signature.\n", "sharedItem = mapMem->attach_item<InstBitShared>()"},
      {"16-bit flag words",
       [](ZodFileMapMem* mem) {
         DimeFlagsMethodExt m(mem, kFirstItem);
         ASSERT_EQ(m.create(), 0);
         ZodInstMultiInfo h(mem, 0);
         ASSERT_EQ(h.create(), 0);
         InstLargeArray a(mem, 1024, 0);
         ASSERT_EQ(a.create(), 0);
         volatile InstBitShared* s = mem->create_item<InstBitShared>();
         s->init(InstBitShared::magic(), sizeof(InstBitShared));
         InstSmallArray b(mem, 128, 0);
         ASSERT_EQ(b.create(), 0);
       },
       1, "Unexpected shared memory array type signature.\n", "bitArray.load()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapFile file;
    {
      auto mem = file.open();
      c.write(mem.get());
      ASSERT_EQ(mem->commit(), 0);
    }
    zod_test::ScopedCollect sc;
    auto mem = file.open();
    ASSERT_FALSE(mem->is_new());
    DimeFlagsMethodExt m(mem.get(), kFirstItem);
    FlagsDomainExt d(mem.get(), 4, 0, kFirstItem);
    int result = m.load();
    if (c.domains > 0) {
      ASSERT_EQ(result, 0);
      result = d.load();
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(sc.collect.has(c.warning)) << sc.collect.joined();
    EXPECT_TRUE(sc.collect.has(c.step)) << sc.collect.joined();
    // A domain that did not load refuses adds and reads as empty.
    const int f[] = {1};
    EXPECT_EQ(d.add_combi(1, f, 1), FM_NONE);
    EXPECT_EQ(d.add_hit(0, kFirstItem), -1);
    EXPECT_EQ(d.get_num_combis(), 0u);
  }
}

// A damaged count in the map (far beyond the entries written) is bounded by
// the blocks the map holds: no huge vector, no read outside the map.
TEST(FlagsExtMaps, DamagedCountIsBoundedByTheMap) {
  MapFile file;
  Ext w(file, {{6, 0}});
  ASSERT_TRUE(w.open());
  FlagsDomainExt& d = *w.domains[0];
  const int f[] = {1};
  for (int e = 0; e < 3; ++e) ASSERT_NE(d.add_combi(1, f, 1), FM_NONE);
  d.bitIndex.sharedItem->numEntries = 0xFFFFFFF0u;
  EXPECT_LE(d.bitIndex.get_num_entries(), InstBitIndex::BLOCK_SIZE);
  ZodAttach at;
  Large* combis = nullptr;
  EXPECT_EQ(d.get_all_combis(1, &combis, &at), 3);
  // A snapshot word from elsewhere is bounded the same way.
  Snapshot s(1);
  SnapshotIter make(&s);
  make.append(0xFFFFFF00u);
  SnapshotIter on(&s);
  d.bitIndex.activate_snapshot(&on);
  EXPECT_LE(d.get_num_words(), InstBitIndex::BLOCK_SIZE / 64);
  d.bitIndex.release_snapshot();
}

// ---------------------------------------------------------------- processes

// The flags of entry e in the process test: a pattern readers can check.
std::vector<int> pattern_flags(Large e) {
  std::vector<int> out;
  for (int f = 0; f < 12; ++f)
    if (((e * 7 + 3) >> (f % 8)) & 1 ? f % 3 != 0 : f % 5 == 0) out.push_back(f);
  return out;
}

// The parent writes generation after generation; forked readers, each with
// its own map object loading the items, wait for a generation, take and
// activate a snapshot, and check every visible entry and hit while the
// writer already appends the next generation. The writer waits until every
// reader holds its snapshot; each reader's exit code counts its wrong
// answers, and a reader that hangs is killed.
TEST(FlagsExtProcesses, ForkedReadersSeeExactlyTheirSnapshot) {
  struct Shared {
    std::atomic<int> generation;
    std::atomic<int> acks[4];
  };
  constexpr int kReaders = 3;
  constexpr int kGenerations = 12;
  constexpr int kPer = 23;  // crosses word boundaries of 64 entries
  void* area = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  Shared* shared = new (area) Shared();
  shared->generation = 0;
  for (auto& a : shared->acks) a = 0;
  MapFile file;
  Ext w(file, {{12, 4}, {3, 0}});
  ASSERT_TRUE(w.open());
  auto bounded_wait = [](const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  };
  std::vector<pid_t> pids;
  for (int k = 0; k < kReaders; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      int wrong = 0;
      Ext r(file, {{12, 4}, {3, 0}});
      if (!r.open()) _exit(100);
      const FlagsDomainExt& d = *r.domains[0];
      ZodAttach at;
      for (int g = 1; g <= kGenerations; ++g) {
        if (!bounded_wait([&] { return shared->generation.load() >= g; })) _exit(101);
        auto snap = r.take();
        r.activate(snap.get());
        // The writer goes on meanwhile, into the words this view shares.
        shared->acks[k] = g;
        const Large n = (Large)(g * kPer);
        wrong += d.bitIndex.get_num_entries() != n;
        wrong += r.method->get_num_items() != n;
        for (Large e = 0; e < n; ++e) {
          std::vector<int> out(12);
          const int c = d.get_flags(4 + e, out.data(), 12, 0);
          wrong += std::vector<int>(out.begin(), out.begin() + c) != pattern_flags(e);
          wrong += d.bitIndex.get_length(e) != (Small)((e / kPer + 1) * 100);
          wrong += d.get_combi_id(kFirstItem + e) != 4 + e;
          wrong += r.method->get_item_length(kFirstItem + e) != (Small)(e % 1000);
          const Large* items = nullptr;
          wrong += d.resolve(4 + e, &items, &at) != 1 || items[0] != kFirstItem + e;
        }
        Large* combis = nullptr;
        const int k0 = d.get_all_combis(0, &combis, &at);
        for (int i = 0; i < k0; ++i) wrong += combis[i] >= 4 + n;
        r.release();
        r.clean(snap.get());
      }
      _exit(std::min(wrong, 99));
    }
    pids.push_back(pid);
  }
  FlagsDomainExt& d = *w.domains[0];
  for (int g = 1; g <= kGenerations; ++g) {
    for (int i = 0; i < kPer; ++i) {
      const Large e = (Large)((g - 1) * kPer + i);
      const std::vector<int> flags = pattern_flags(e);
      // The length carries the generation, so a stale one shows.
      ASSERT_EQ(d.add_combi((int)flags.size(), flags.data(), (Small)(g * 100)), 4 + e);
      ASSERT_EQ(d.add_hit(4 + e, kFirstItem + e), 0);
      ASSERT_EQ(w.method->append_item(kFirstItem + e, (Small)(e % 1000)), 0);
    }
    shared->generation = g;
    const bool all = bounded_wait([&] {
      for (int k = 0; k < kReaders; ++k)
        if (shared->acks[k].load() < g) return false;
      return true;
    });
    if (!all) break;  // a reader failed or hangs: its exit code tells
  }
  for (pid_t pid : pids) EXPECT_EQ(zod_test::wait_child(pid, 20), 0);
  munmap(area, sizeof(Shared));
}

}  // namespace
