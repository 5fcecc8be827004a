#include "kernel/dime/dime_switch_strategy_extension.h"

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_filemap_mem.h"

namespace {

const char kFile[] = "dime_switch_strategy_extension";

int fail(int line, const char* statement) { return dime_fail(kFile, line, statement); }

// The sub-method sets of a pattern are 32-bit masks.
constexpr int kMaxSubMethods = 32;

}  // namespace

DimeSwitchStrategyExtension::DimeSwitchStrategyExtension(ZodFileMapMem* mem, const TeraMap* pattern_map,
                                                         bool has_pattern_index, Large first_base_id,
                                                         bool needs_bias_structure)
    : firstBaseId(first_base_id),
      patternEdit(has_pattern_index ? std::make_unique<TeraInstEdit>(mem, pattern_map, first_base_id, nullptr)
                                    : nullptr),
      biasByBaseId(needs_bias_structure
                       ? std::make_unique<ZodFileMapArray<unsigned char>>(mem, BIAS_BLOCK, (unsigned char)0)
                       : nullptr) {}

DimeSwitchStrategyExtension::~DimeSwitchStrategyExtension() = default;

int DimeSwitchStrategyExtension::create() {
  if (patternEdit != nullptr && patternEdit->ext_create() < 0) return fail(__LINE__, "patternEdit->ext_create()");
  if (biasByBaseId != nullptr && biasByBaseId->create() < 0) return fail(__LINE__, "biasByBaseId->create()");
  return 0;
}

int DimeSwitchStrategyExtension::load() {
  if (patternEdit != nullptr && patternEdit->ext_load() < 0) return fail(__LINE__, "patternEdit->ext_load()");
  // The array's load warns about a missing item, another tag or another
  // element type; the failure trail names the array.
  if (biasByBaseId != nullptr && biasByBaseId->load() < 0) return fail(__LINE__, "biasByBaseId->load()");
  return 0;
}

int DimeSwitchStrategyExtension::add_pattern(const char* pattern, int sub_idx) {
  if (patternEdit == nullptr) return fail(__LINE__, "patternEdit");
  if (sub_idx < 0 || sub_idx >= kMaxSubMethods) return fail(__LINE__, "sub_idx in 0..31");
  if (patternEdit->append_entry((Large)1 << sub_idx, pattern) == FM_NONE)
    return fail(__LINE__, "patternEdit->append_entry(1 << sub_idx, pattern)");
  return 0;
}

int DimeSwitchStrategyExtension::add_bias(Large base_id, long category) {
  if (biasByBaseId == nullptr) return fail(__LINE__, "biasByBaseId");
  // An id below the first one would wrap to an index near 2^32.
  if (base_id < firstBaseId) return fail(__LINE__, "base_id >= firstBaseId");
  const unsigned char bias = category > 255 ? 255 : (category <= 0 ? 0 : (unsigned char)category);
  // `set` writes the byte before it raises the shared count by
  // compare-and-swap; a larger count stays.
  if (biasByBaseId->set(base_id - firstBaseId, bias) < 0) return fail(__LINE__, "biasByBaseId->set(index, bias)");
  return 0;
}

int DimeSwitchStrategyExtension::get_bias_value(Large info) const {
  if (biasByBaseId == nullptr || info < firstBaseId) return 0;
  return biasByBaseId->get(info - firstBaseId);
}

int DimeSwitchStrategyExtension::pattern_recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                                                ZodReporter* rep) const {
  if (patternEdit == nullptr || result == nullptr) return 0;
  TeraResult added(result->get_string(), result);
  if (patternEdit->recall(&added, mode, model, TeraEval::TRANSPOSE, 100, rep) < 0)
    return fail(__LINE__, "patternEdit->recall(added, mode, model, TRANSPOSE, 100, rep)");
  result->add_cands_from(&added);
  return 0;
}

int DimeSwitchStrategyExtension::snapshot_len() const {
  return patternEdit != nullptr ? patternEdit->snapshot_len() : 0;
}

int DimeSwitchStrategyExtension::create_snapshot(SnapshotIter* iter) const {
  return patternEdit != nullptr ? patternEdit->create_snapshot(iter) : 0;
}

int DimeSwitchStrategyExtension::activate_snapshot(SnapshotIter* iter) {
  return patternEdit != nullptr ? patternEdit->activate_snapshot(iter) : 0;
}

int DimeSwitchStrategyExtension::release_snapshot() {
  if (patternEdit != nullptr && patternEdit->release_snapshot() < 0)
    return fail(__LINE__, "patternEdit->release_snapshot()");
  return 0;
}

int DimeSwitchStrategyExtension::clean_snapshot(SnapshotIter* iter) {
  return patternEdit != nullptr ? patternEdit->clean_snapshot(iter) : 0;
}
