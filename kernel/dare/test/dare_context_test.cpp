#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dare/dare_logic.h"
#include "kernel/dare/dare_context.h"
#include "kernel/dare/test/dare_list_model.h"
#include "kernel/dast/dast_abstract_base.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::ScopedCollect;

using dare_test::Ids;
typedef DareLogicConfig::Node Node;

DastInfoList make_list(const Ids& ids, ZodAttach* at, bool from_to) {
  if (!from_to) {
    Large* a = static_cast<Large*>(at->alloc(sizeof(Large) * (ids.size() + 1)));
    int k = 0;
    for (Large id : ids) a[k++] = id;
    return DastInfoList(k, a, false);
  }
  std::vector<Large> pairs;
  for (Large id : ids) {
    if (!pairs.empty() && pairs.back() == id)
      pairs.back() = id + 1;
    else
      pairs.insert(pairs.end(), {id, id + 1});
  }
  Large* a = static_cast<Large*>(at->alloc(sizeof(Large) * (pairs.size() + 1)));
  std::copy(pairs.begin(), pairs.end(), a);
  return DastInfoList((int)pairs.size(), a, true);
}

DastInfoList random_list(std::mt19937& rng, Large max_record, ZodAttach* at, Ids* ids) {
  ids->clear();
  int density = 1 + (int)(rng() % 4);
  for (Large id = 1; id <= max_record; ++id)
    if ((int)(rng() % 5) < density) ids->insert(id);
  return make_list(*ids, at, rng() % 2);
}

Ids ids_of(const DastInfoList* l) {
  ZodAttach at;
  Large* a = nullptr;
  VInt n = l->get_single(&a, &at);
  return n > 0 ? Ids(a, a + n) : Ids();
}

// Wide expressions have larger groups; every tree has two or more nodes.
std::string random_expr(std::mt19937& rng, int depth, int* fields) {
  int pick = (int)(rng() % 10);
  if (depth == 0 || pick < 3) return "f" + std::to_string((*fields)++);
  if (pick < 4) return "!" + random_expr(rng, depth - 1, fields);
  const char ops[] = "&|:";
  char op = ops[rng() % 3];
  int n = 2 + (int)(rng() % 3);
  std::string s = "(";
  for (int i = 0; i < n; ++i) s += (i ? std::string(1, op) : "") + random_expr(rng, depth - 1, fields);
  return s + ")";
}

// The context as plain sets: the leaves' lists through the tree, then the
// default context.
struct Model {
  const DareLogicConfig* tree;
  Large maxRecord;
  std::map<int, Ids> leafList;
  std::optional<Ids> defaults;

  void compute(const Node* n, std::map<int, Ids>* out) const {
    dare_test::combine_lists(
        n, [&](int lid) { return leafList.count(lid) ? &leafList.at(lid) : nullptr; }, maxRecord,
        out);
  }

  // The restriction count and the records in context (nullopt: all).
  std::pair<int, std::optional<Ids>> expected() const {
    std::map<int, Ids> lists;
    compute(tree->rootNode, &lists);
    int restrict = (int)lists.size() + (defaults ? 1 : 0);
    std::optional<Ids> ctx;
    if (lists.count(0)) ctx = lists.at(0);
    if (defaults) {
      if (!ctx) {
        ctx = *defaults;
      } else {
        std::erase_if(*ctx, [&](Large id) { return !defaults->count(id); });
      }
    }
    return {restrict, ctx};
  }
};

void expect_matches(DastContext* ctx, const Model& m, std::mt19937& rng) {
  auto [restrict, want] = m.expected();
  ASSERT_EQ(ctx->numRestrict, restrict);
  ZodAttach at;
  Large* full = nullptr;
  const int all = (int)m.maxRecord;
  int n = ctx->get_full_list(&full, all, &at, 0);
  if (!want) {
    EXPECT_EQ(ctx->get_size(), -1);
    ASSERT_EQ(n, all);
    for (int i = 0; i < n; ++i) ASSERT_EQ(full[i], (Large)i + 1);
    for (Large id = 0; id <= m.maxRecord + 1; ++id) ASSERT_EQ(ctx->has(id), 1);
    return;
  }
  ASSERT_EQ(ctx->get_size(), (int)want->size());
  ASSERT_EQ(Ids(full, full + n), *want);
  ASSERT_EQ((size_t)n, want->size());
  for (Large id = 0; id <= m.maxRecord + 1; ++id) ASSERT_EQ(ctx->has(id), (int)want->count(id)) << id;
  Ids probe;
  DastInfoList pl = random_list(rng, m.maxRecord, &at, &probe);
  // clang 14 does not let a lambda name a structured binding.
  const auto& wanted = want;
  bool shared = std::any_of(probe.begin(), probe.end(), [&](Large id) { return wanted->count(id) > 0; });
  EXPECT_EQ(ctx->has_intersection(&pl), shared ? 1 : 0);
  if (want->size() >= 2) {
    EXPECT_EQ(ctx->get_full_list(&full, all, &at, (int)want->size() - 1), 0);
  }
}

TEST(DastContext, NarrowReleaseSelectAndDefaultsMatchASetModel) {
  std::mt19937 rng(8081);
  const Large max_record = 30;
  for (int round = 0; round < 120; ++round) {
    int fields = 0;
    std::string logic = "(" + random_expr(rng, 3, &fields);
    int top = 1 + (int)(rng() % 3);
    for (int i = 0; i < top; ++i) logic += "&" + random_expr(rng, 2, &fields);
    logic += ")";
    SCOPED_TRACE(logic);
    DareLogicConfig tree;
    ASSERT_EQ(tree.parse(logic.c_str(), false, nullptr), 0);
    if (tree.numNodes > DareLogicConfig::MAX_MASK_NODES) continue;
    std::vector<int> leaves;
    for (int f = 0; f < fields; ++f) leaves.push_back(tree.get_logic_id(("f" + std::to_string(f)).c_str()));

    ZodAttach at;
    DastContext ctx(max_record);
    ASSERT_EQ(ctx.add_logic(&tree), 0);
    ASSERT_EQ(ctx.numSlots, tree.numNodes);
    Model m{&ctx.logicConfig, max_record, {}, std::nullopt};
    for (int step = 0; step < 30; ++step) {
      int op = (int)(rng() % 12);
      int lid = leaves[rng() % leaves.size()];
      Ids ids;
      DastInfoList l = random_list(rng, max_record, &at, &ids);
      std::string what;
      if (op < 4) {
        what = "narrow " + std::to_string(lid);
        ASSERT_GE(ctx.narrow(lid, &l), 0);
        m.leafList[lid] = ids;
      } else if (op < 7) {
        what = "release " + std::to_string(lid);
        ASSERT_GE(ctx.release(lid), 0);
        m.leafList.erase(lid);
      } else if (op == 7) {
        what = "set default";
        ASSERT_EQ(ctx.set_default_context(&l), 0);
        m.defaults = ids;
      } else if (op == 8) {
        what = "refine default";
        ASSERT_EQ(ctx.refine_default_context(&l), 0);
        if (m.defaults) {
          std::erase_if(*m.defaults, [&](Large id) { return !ids.count(id); });
        } else {
          m.defaults = ids;
        }
      } else if (op == 9) {
        what = "clear default";
        ASSERT_EQ(ctx.clear_default_context(), 0);
        m.defaults.reset();
        m.leafList.clear();
      } else if (op == 10) {
        what = "clear";
        ASSERT_EQ(ctx.clear(), 0);
        m.leafList.clear();
      } else {
        what = "preselect and select";
        ctx.clear();
        m.leafList.clear();
        for (int leaf : leaves) {
          if (rng() % 2) continue;
          Ids pids;
          // The context keeps copies: these lists die before select.
          ZodAttach scratch;
          DastInfoList pl = random_list(rng, max_record, &scratch, &pids);
          ASSERT_EQ(ctx.preselect(leaf, &pl), 0);
          m.leafList[leaf] = pids;
        }
        int rc = ctx.select();
        if (m.leafList.empty()) {
          EXPECT_EQ(rc, -1);
        } else {
          EXPECT_GE(rc, 1);
          Ids pids;
          DastInfoList pl = random_list(rng, max_record, &at, &pids);
          EXPECT_EQ(ctx.preselect(leaves[0], &pl), -1);
          EXPECT_EQ(ctx.select(), -1);
        }
      }
      SCOPED_TRACE(what + " at step " + std::to_string(step));
      expect_matches(&ctx, m, rng);
    }
  }
}

TEST(DastContext, BadNodeIdsAndListsChangeNothing) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("(a&(b|c))", false, nullptr), 0);
  DastContext ctx(10);
  ctx.add_logic(&tree);
  Large ids[] = {2, 6};
  DastInfoList l(2, ids, true), unset;
  int a = tree.get_logic_id("a");
  ASSERT_EQ(ctx.narrow(a, &l), 2);
  GrandMask pattern = ctx.restrictPattern;
  ScopedCollect quiet;
  int inner = tree.rootNode->firstChild->nextNode->logicId;
  for (int lid : {-1, 0, inner, tree.numNodes, 200}) {
    SCOPED_TRACE(lid);
    EXPECT_EQ(ctx.narrow(lid, &l), -1);
    EXPECT_EQ(ctx.restrictPattern, pattern);
  }
  EXPECT_EQ(ctx.narrow(a, nullptr), -1);
  EXPECT_EQ(ctx.narrow(a, &unset), -1);
  EXPECT_EQ(ctx.release(-1), -1);
  EXPECT_EQ(ctx.release(tree.numNodes), -1);
  EXPECT_EQ(ctx.set_default_context(nullptr), -1);
  EXPECT_EQ(ctx.set_default_context(&unset), -1);
  EXPECT_EQ(ctx.restrictPattern, pattern);
  EXPECT_EQ(ids_of(&ctx.infoSlots[0]), (Ids{2, 3, 4, 5}));
}

TEST(DastContext, UnrestrictedContextHoldsEveryRecord) {
  DastContext ctx(9);
  EXPECT_EQ(ctx.numRestrict, 0);
  EXPECT_EQ(ctx.has(1), 1);
  EXPECT_EQ(ctx.has(12345), 1);
  Large ids[] = {3};
  DastInfoList l(1, ids, false);
  EXPECT_EQ(ctx.has_intersection(&l), 1);
  EXPECT_EQ(ctx.get_size(), -1);
  ZodAttach at;
  Large* full = nullptr;
  ASSERT_EQ(ctx.get_full_list(&full, 5, &at, 2), 5);
  EXPECT_EQ(Ids(full, full + 5), (Ids{1, 2, 3, 4, 5}));
  EXPECT_EQ(ctx.get_full_list(&full, 0, &at, 0), 0);
  ScopedCollect quiet;
  EXPECT_EQ(ctx.get_full_list(&full, -1, &at, 0), -1);
  EXPECT_EQ(ctx.get_full_list(nullptr, 5, &at, 0), -1);
}

TEST(DastContext, LimitStopsTheFullListOfALargerContext) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("(a&b)", false, nullptr), 0);
  DastContext ctx(20);
  ctx.add_logic(&tree);
  Large ids[] = {4, 7, 9};
  DastInfoList l(3, ids, false);
  ASSERT_EQ(ctx.narrow(tree.get_logic_id("a"), &l), 2);
  ZodAttach at;
  Large* full = nullptr;
  EXPECT_EQ(ctx.get_full_list(&full, 20, &at, 2), 0);
  EXPECT_EQ(full, nullptr);
  ASSERT_EQ(ctx.get_full_list(&full, 20, &at, 3), 3);
  EXPECT_EQ(Ids(full, full + 3), (Ids{4, 7, 9}));
}

TEST(DastContext, DefaultContextAloneStillAcceptsPreselect) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("(a&b)", false, nullptr), 0);
  DastContext ctx(10);
  ctx.add_logic(&tree);
  Large def[] = {1, 6}, pa[] = {3, 8}, pb[] = {2, 5};
  DastInfoList dl(2, def, true), la(2, pa, true), lb(2, pb, true);
  ASSERT_EQ(ctx.set_default_context(&dl), 0);
  EXPECT_EQ(ctx.numRestrict, 1);
  EXPECT_EQ(ctx.get_size(), 5);
  // Setting the default context to itself keeps it.
  ASSERT_EQ(ctx.set_default_context(ctx.defaultContext), 0);
  EXPECT_EQ(ids_of(ctx.defaultContext), (Ids{1, 2, 3, 4, 5}));
  EXPECT_EQ(ctx.get_size(), 5);
  EXPECT_EQ(ctx.preselect(tree.get_logic_id("a"), &la), 0);
  EXPECT_EQ(ctx.preselect(tree.get_logic_id("b"), &lb), 0);
  EXPECT_EQ(ctx.numRestrict, 1);
  EXPECT_EQ(ctx.preselect(-1, &la), -1);
  EXPECT_EQ(ctx.select(), 4);
  EXPECT_EQ(ids_of(&ctx.infoSlots[0]), (Ids{3, 4}));
  EXPECT_EQ(ctx.preselect(tree.get_logic_id("a"), &la), -1);
  EXPECT_EQ(ctx.select(), -1);
  // Without a default context the count goes back to 0.
  ASSERT_EQ(ctx.clear_default_context(), 0);
  ASSERT_EQ(ctx.clear(), 0);
  EXPECT_EQ(ctx.numRestrict, 0);
  EXPECT_EQ(ctx.select(), -1);
}

TEST(DastContext, ReleaseOfAnUnsetNodeOnlyClearsTheCaches) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("(a&b)", false, nullptr), 0);
  DastContext ctx(10);
  ctx.add_logic(&tree);
  Large ids[] = {2, 5};
  DastInfoList l(2, ids, true);
  ASSERT_EQ(ctx.narrow(tree.get_logic_id("a"), &l), 2);
  EXPECT_EQ(ctx.get_size(), 3);
  EXPECT_EQ(ctx.cachedSize, 3);
  DastOffsetInfoMap shift(2);
  ASSERT_NE(ctx.get_current(&shift), nullptr);
  EXPECT_EQ(ctx.cachedContext->num_elements(), 1);
  GrandMask pattern = ctx.restrictPattern;
  EXPECT_EQ(ctx.release(tree.get_logic_id("b")), 2);
  EXPECT_EQ(ctx.restrictPattern, pattern);
  EXPECT_EQ(ctx.cachedSize, -1);
  EXPECT_EQ(ctx.cachedContext->num_elements(), 0);
  EXPECT_EQ(ids_of(&ctx.infoSlots[0]), (Ids{2, 3, 4}));
}

TEST(DastContext, CopyKeepsTheDefaultContextButNoNodeRestriction) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("((a|b)&c)", false, nullptr), 0);
  auto* ctx = new DastContext(12);
  ctx->add_logic(&tree);
  Large def[] = {2, 9}, pa[] = {3, 4, 11};
  DastInfoList dl(2, def, true), la(3, pa, false);
  ctx->set_default_context(&dl);
  ASSERT_EQ(ctx->narrow(tree.get_logic_id("a"), &la), 4);
  DastContext copy(*ctx);
  delete ctx;
  EXPECT_EQ(copy.numRestrict, 1);
  EXPECT_TRUE(copy.restrictPattern.is_empty());
  EXPECT_EQ(copy.numSlots, tree.numNodes);
  EXPECT_EQ(copy.maxRecord, 12u);
  EXPECT_EQ(ids_of(&copy.infoSlots[0]), (Ids{2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(copy.get_size(), 7);
  // The copied tree works on its own.
  EXPECT_EQ(copy.narrow(copy.logicConfig.get_logic_id("b"), &la), 4);
  EXPECT_EQ(ids_of(&copy.infoSlots[0]), (Ids{3, 4}));
}

TEST(DastContext, ReleasingTheOwnerDropsEveryRestriction) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("(a&b)", false, nullptr), 0);
  DastContext ctx(10);
  ctx.add_logic(&tree);
  Large def[] = {1, 8}, pa[] = {3, 4};
  DastInfoList dl(2, def, true), la(2, pa, false);
  ctx.set_default_context(&dl);
  ASSERT_EQ(ctx.narrow(tree.get_logic_id("a"), &la), 3);
  ZodAttach& owner = ctx;
  owner.release();
  EXPECT_EQ(ctx.numRestrict, 1);
  EXPECT_TRUE(ctx.restrictPattern.is_empty());
  EXPECT_EQ(ids_of(&ctx.infoSlots[0]), (Ids{1, 2, 3, 4, 5, 6, 7}));
  for (int i = 1; i < ctx.numSlots; ++i) EXPECT_EQ(ctx.infoSlots[i].get_type(), DastInfoList::NOT_USED);
}

TEST(DastContext, WithoutATreeOnlyTheDefaultContextRestricts) {
  DastContext ctx(10);
  ASSERT_EQ(ctx.add_logic(nullptr), 0);
  EXPECT_EQ(ctx.numSlots, 0);
  ASSERT_NE(ctx.contextCache, nullptr);
  EXPECT_EQ(ctx.contextCache->get_full_list(), &ctx.infoSlots[0]);
  Large def[] = {2, 4};
  DastInfoList dl(2, def, true);
  ScopedCollect quiet;
  EXPECT_EQ(ctx.narrow(0, &dl), -1);
  EXPECT_EQ(ctx.preselect(0, &dl), -1);
  EXPECT_EQ(ctx.set_default_context(&dl), 0);
  EXPECT_EQ(ctx.numRestrict, 1);
  EXPECT_EQ(ctx.get_size(), 2);
  EXPECT_EQ(ctx.has(3), 1);
  EXPECT_EQ(ctx.has(4), 0);
}

TEST(DastContext, ATreeTooLargeForTheMasksIsRefused) {
  std::string logic = "(f0";
  for (int i = 1; i < DareLogicConfig::MAX_MASK_NODES + 2; ++i) logic += "&f" + std::to_string(i);
  logic += ")";
  DareLogicConfig tree;
  {
    ScopedCollect quiet;
    ASSERT_EQ(tree.parse(logic.c_str(), false, nullptr), 0);
  }
  ASSERT_GT(tree.numNodes, DareLogicConfig::MAX_MASK_NODES);
  DastContext ctx(10);
  ScopedCollect quiet;
  EXPECT_EQ(ctx.add_logic(&tree), -1);
  EXPECT_EQ(ctx.numSlots, 0);
  Large ids[] = {2};
  DastInfoList l(1, ids, false);
  EXPECT_EQ(ctx.narrow(tree.get_logic_id("f130"), &l), -1);
  EXPECT_EQ(ctx.numRestrict, 0);
}

// Pairs of records as abstract records: record r lies in abstract record
// (r + 1) / 2.
class PairMap : public DastContextMap {
public:
  static DastInfoList* make(const Ids& ids, ZodAttach* at) {
    return DastInfoList::create(at, make_list(ids, at, false));
  }
  DastInfoList* forward(DastInfoList* list, ZodAttach* at) override {
    Ids out;
    for (Large id : ids_of(list)) out.insert((id + 1) / 2);
    return make(out, at);
  }
  DastInfoList* reverse(DastInfoList* list, ZodAttach* at) override {
    Ids out;
    for (Large id : ids_of(list)) out.insert({2 * id - 1, 2 * id});
    return make(out, at);
  }
};

TEST(DastContext, TransformMovesContextAndDefaultBetweenLevels) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("(a&b)", false, nullptr), 0);
  DastContext ctx(20);
  ctx.add_logic(&tree);
  PairMap pairs;
  // Unrestricted or null maps: nothing happens.
  EXPECT_EQ(ctx.transform_to(&pairs), 0);
  EXPECT_EQ(ctx.infoSlots[0].get_type(), DastInfoList::NOT_USED);
  Large def[] = {1, 13}, pa[] = {3, 4, 5, 9, 14};
  DastInfoList dl(2, def, true), la(5, pa, false);
  ctx.set_default_context(&dl);
  ASSERT_EQ(ctx.narrow(tree.get_logic_id("a"), &la), 3);
  Ids records{3, 4, 5, 9};
  ASSERT_EQ(ids_of(&ctx.infoSlots[0]), records);
  EXPECT_EQ(ctx.transform(nullptr, nullptr), 0);
  EXPECT_EQ(ids_of(&ctx.infoSlots[0]), records);

  EXPECT_EQ(ctx.get_size(), 4);
  ASSERT_EQ(ctx.transform_to(&pairs), 0);
  EXPECT_EQ(ids_of(&ctx.infoSlots[0]), (Ids{2, 3, 5}));
  EXPECT_EQ(ids_of(ctx.origContext), records);
  EXPECT_EQ(ids_of(ctx.defaultContext), (Ids{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ids_of(ctx.origDefContext), (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(ctx.get_size(), 3);
  EXPECT_EQ(ctx.infoSlots[tree.get_logic_id("a")].get_type(), DastInfoList::NOT_USED);
  EXPECT_EQ(ctx.numRestrict, 3);
  ASSERT_EQ(ctx.transform(&pairs, nullptr), 0);
  EXPECT_EQ(ids_of(&ctx.infoSlots[0]), records);
  EXPECT_EQ(ctx.defaultContext, ctx.origDefContext);
  // A context without a default loses none at a new level.
  ASSERT_EQ(ctx.clear_default_context(), 0);
  ASSERT_EQ(ctx.narrow(tree.get_logic_id("b"), &la), 2);
  ASSERT_EQ(ctx.transform_to(&pairs), 0);
  EXPECT_EQ(ctx.defaultContext, nullptr);
  EXPECT_EQ(ids_of(&ctx.infoSlots[0]), (Ids{2, 3, 5, 7}));
}

TEST(DastContext, TranslatedContextsAreTheSameFromOneAndManyThreads) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("(a&b)", false, nullptr), 0);
  DastContext ctx(200);
  ctx.add_logic(&tree);
  std::mt19937 rng(5);
  ZodAttach at;
  Ids ids;
  DastInfoList l = random_list(rng, 200, &at, &ids);
  ASSERT_GE(ctx.narrow(tree.get_logic_id("a"), &l), 1);
  EXPECT_EQ(ctx.get_current(nullptr), &ctx.infoSlots[0]);

  std::vector<DastOffsetInfoMap*> maps;
  for (int i = 0; i < 8; ++i) maps.push_back(new DastOffsetInfoMap(i * 3));
  // One thread: the reference answers, each a shifted copy of the context.
  std::vector<Ids> want;
  {
    DastContext single(ctx);
    single.narrow(tree.get_logic_id("a"), &l);
    for (DastOffsetInfoMap* m : maps) want.push_back(ids_of(single.get_current(m)));
  }
  std::vector<std::vector<const DastInfoList*>> seen(6, std::vector<const DastInfoList*>(maps.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (size_t k = 0; k < maps.size(); ++k) {
          size_t i = (k + (size_t)t) % maps.size();
          seen[t][i] = ctx.get_current(maps[i]);
        }
    });
  }
  for (std::thread& th : threads) th.join();
  for (size_t i = 0; i < maps.size(); ++i) {
    for (int t = 0; t < 6; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << "one list per map";
    EXPECT_EQ(ids_of(seen[0][i]), want[i]);
  }
  EXPECT_EQ(ctx.cachedContext->num_elements(), (int)maps.size());
  for (DastOffsetInfoMap* m : maps) m->unref();
}

}  // namespace
