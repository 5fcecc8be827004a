// DimeSwitchStrategyExtension: what a SWITCH strategy keeps for instant
// updates beside the extensions of its sub-methods: a growing pattern
// dictionary (`TeraInstEdit`) whose hits are sub-method bits, so that the
// pattern recall finds the patterns of added entries, and a growing byte
// array of biases ("ARRAR"/"ARRAT", 1,024 per block) indexed by base id
// minus `firstBaseId`, so that added entries are lifted by their categories.
//
// Shared items, created after those of every sub-method, in this order: the
// dictionary's items (with a pattern index), then the bias array's root
// (with biases). Snapshot words: the dictionary's only; biases are read
// without snapshot limits.
//
// Ownership: the strategy owns its extension; the extension owns its
// dictionary and array objects, never the file map or the pattern map.
//
// Threads and processes: one writer (`add_pattern`, `add_bias`) while
// readers in any process recall through their own objects. The bias count
// grows by compare-and-swap; a reader sees a byte before or after its write,
// never torn. One thread at a time changes an object's snapshot.
#ifndef DIME_SWITCH_STRATEGY_EXTENSION_H
#define DIME_SWITCH_STRATEGY_EXTENSION_H

#include <memory>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class TeraResult;
class ZodFileMapMem;
class ZodReporter;

class DimeSwitchStrategyExtension : public ZodSnapshotInterface {
public:
  static constexpr Large BIAS_BLOCK = 1024;

  const Large firstBaseId;                                  // ids below belong to the built base
  std::unique_ptr<TeraInstEdit> patternEdit;                // null without pattern index
  std::unique_ptr<ZodFileMapArray<unsigned char>> biasByBaseId;  // null without biases

  // Nothing is written or attached yet: `create` on a new map, `load` on an
  // existing one.
  DimeSwitchStrategyExtension(ZodFileMapMem* mem, const TeraMap* pattern_map, bool has_pattern_index,
                              Large first_base_id, bool needs_bias_structure);
  ~DimeSwitchStrategyExtension() override;
  DimeSwitchStrategyExtension(const DimeSwitchStrategyExtension&) = delete;
  DimeSwitchStrategyExtension& operator=(const DimeSwitchStrategyExtension&) = delete;

  // 0, or -1 (reported) on the first failure.
  int create();
  int load();

  // Appends the normalised `pattern` with the hit 1 << sub_idx; 0, or -1
  // (reported) without dictionary, for an index outside 0..31 or when the
  // map refuses it.
  int add_pattern(const char* pattern, int sub_idx);
  // Stores the bias of `base_id` clamped as the build clamps categories:
  // above 255 gives 255, 0 and below no bias. 0, or -1 (reported) without
  // array, for an id below `firstBaseId` or when the map is exhausted.
  int add_bias(Large base_id, long category);
  // The bias of `info`: 0 below `firstBaseId`, at or beyond the shared
  // count and for a block never written.
  int get_bias_value(Large info) const;
  // Adds the dictionary's candidates for the query of `result`, recalled
  // under its limits; nothing without dictionary. 0, or -1 (reported).
  int pattern_recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, ZodReporter* rep) const;

  bool has_pattern_dict() const { return patternEdit != nullptr; }
  bool has_bias() const { return biasByBaseId != nullptr; }

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
};

#endif
