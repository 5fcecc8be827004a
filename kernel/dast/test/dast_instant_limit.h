// Attaching a served base to a file map that runs out of space part way
// through the creation of its items: the map allocation limit for a scope,
// and the check that every such attachment fails, leaves nothing attached
// and lets a later attachment of the same map succeed.
//
// Test-only; one thread at a time (the limit is process-wide).
#ifndef DAST_INSTANT_LIMIT_H
#define DAST_INSTANT_LIMIT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_snapshot.h"

namespace dast_test {

// The map allocation limit for a scope: off again when the scope ends, also
// when an assertion leaves a test early.
class AllocationLimit {
public:
  AllocationLimit() = default;
  ~AllocationLimit() { off(); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
  void after(long n) { ZodFileMapMem::fail_allocations_after(n); }
  void off() { ZodFileMapMem::fail_allocations_after(-1); }
};

// The records an exact recall of `value` finds in field `f`.
inline std::set<Large> recalled_records(const DastBaseField* f, const char* value) {
  std::set<Large> out;
  TeraScanGraph* g = f->full_scan_resolve(DastOptions::EXACT, value, nullptr, 0, 0, ZodReporter::null());
  for (int i = 0; g && i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next())
      for (const TeraCandGroup* grp = e->get_result() ? e->get_result()->get_first_group() : nullptr; grp;
           grp = grp->nextGroup)
        for (const TeraCand* c = grp->candList; c; c = c->nextCand) {
          ZodAttach at;
          DastInfoList* l = f->get_info_list(c, &at);
          Large* ids = nullptr;
          VInt n = l ? l->get_single(&ids, &at) : 0;
          for (VInt k = 0; k < n; ++k) out.insert(ids[k]);
        }
  if (g) g->unref();
  return out;
}

struct BaseDestroy {
  void operator()(DastBase* b) const {
    if (b) b->destroy();
  }
};

// For k = 0, 1, ...: with the map failing after k allocations, attaching a
// base from `served` to a fresh map in `dir` fails and leaves nothing
// attached; with room again, attaching the same map creates every item
// anew, and a diff of `record` publishes a record that an exact recall of
// each of its values finds. Ends at the first k whose attachment succeeds,
// which must have made every item; answers that k, the allocations of a
// whole creation. `collect` is the default reporter.
inline long check_creation_under_allocation_limits(const std::function<DastBase*()>& served,
                                                   const zod_test::TempDir& dir,
                                                   const std::vector<std::string>& record,
                                                   zod_test::CollectReporter* collect) {
  using BasePtr = std::unique_ptr<DastBase, BaseDestroy>;
  std::vector<const char*> strs;
  for (const std::string& v : record) strs.push_back(v.c_str());
  Large whole_map = 0;
  {
    BasePtr b(served());
    EXPECT_EQ(b->load_instant_extension(dir.file("whole").c_str(), false), 0);
    if (b->mapMem == nullptr) return -1;
    whole_map = b->mapMem->get_mem_next();
  }
  AllocationLimit limit;
  long k = 0;
  for (; k < 10000; ++k) {
    SCOPED_TRACE("allocations " + std::to_string(k));
    const std::string name = dir.file("limit" + std::to_string(k));
    BasePtr b(served());
    collect->texts.clear();
    limit.after(k);
    int rc = b->load_instant_extension(name.c_str(), false);
    limit.off();
    if (rc == 0) {
      // Only a creation that had room for every item succeeds.
      EXPECT_EQ(b->mapMem->get_mem_next(), whole_map);
      break;
    }
    EXPECT_LT(rc, 0);
    EXPECT_TRUE(collect->has("ERROR in instant_ext_create()")) << collect->joined();
    EXPECT_FALSE(b->is_instant_active());
    EXPECT_FALSE(b->get_instant_enabled());
    EXPECT_EQ(b->mapMem, nullptr);
    for (int f = 0; f < b->get_num_fields(); ++f) {
      EXPECT_EQ(b->get_base_field(f)->instFieldExt, nullptr) << f;
      EXPECT_FALSE(b->get_base_field(f)->instExtEnabled) << f;
    }

    collect->texts.clear();
    const Large added = b->get_num_records();
    EXPECT_EQ(b->load_instant_extension(name.c_str(), false), 0) << collect->joined();
    if (b->mapMem == nullptr) return -1;
    // Every allocation but the first makes an item or follows one: the
    // failed creator left a chain it never closed.
    EXPECT_EQ(collect->has("was left unfinished by its creator; it is created anew"), k > 0);
    EXPECT_EQ(b->mapMem->get_mem_next(), whole_map);
    EXPECT_EQ(b->apply_instant_diff_snapshotted(strs.data(), 1, collect), 0);
    Snapshot* s = b->get_instant_snapshot();
    EXPECT_EQ(b->activate_instant_snapshot(true, s, 0), 0);
    EXPECT_EQ(b->get_num_records(), added + 1);
    for (int f = 0; f < (int)record.size(); ++f)
      EXPECT_EQ(recalled_records(b->get_base_field(f), strs[f]), (std::set<Large>{added})) << record[f];
    b->release_snapshot();
    b->decr_instant_snapshot_ref_count(s);
  }
  EXPECT_LT(k, 10000) << "no creation succeeded";
  return k;
}

}  // namespace dast_test

#endif
