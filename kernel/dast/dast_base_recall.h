// The recall interfaces of a record base and of its fields: what search
// sessions, counts and abstraction views ask of a base (`DastBaseRecall`)
// and of a field (`DastBaseFieldRecall`). The base and field answer the
// structural questions themselves (dast_base.h, dast_base_field.h); the
// recall operations proper (recall through fields, counts, sorting,
// detection, instant snapshots) join these interfaces with the recall layer.
//
// Ownership: a base is reference counted: it is made holding one reference,
// `ref` adds one and `destroy` drops one, deleting the base at 0. Objects
// answered by the accessors belong to the base.
//
// Threads: the reference count is atomic, so sessions on several threads may
// share and drop one base; the accessors are const and may run concurrently
// on a built or read base.
#ifndef DAST_BASE_RECALL_H
#define DAST_BASE_RECALL_H

#include <atomic>

#include "kernel/dast/dast_method_ext.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;
class TeraCand;
class TeraMap;
class TeraAliasList;
class DastInfoList;
class DastInfoMap;
class DastContextMap;
class DastBaseFieldRecall;

class DastBaseRecall : public DastExtensionInterface {
public:
  DastBaseRecall() = default;
  ~DastBaseRecall() override = default;
  DastBaseRecall(const DastBaseRecall&) = delete;
  DastBaseRecall& operator=(const DastBaseRecall&) = delete;

  // One more holder; the new count.
  int ref() { return refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  // One holder less; the base is deleted when none is left. The new count.
  int destroy();
  int get_ref_count() const { return refCount.load(std::memory_order_relaxed); }

  virtual Mask get_abstraction() const = 0;
  virtual Mask get_all_abstraction() const = 0;
  virtual const char* get_base_name() const = 0;
  virtual const char* get_encoding() const = 0;
  virtual int get_num_abstractions() const = 0;
  virtual int get_num_detectors() const = 0;
  virtual int get_num_fields() const = 0;
  virtual int get_num_hierarchies() const = 0;
  virtual Large get_num_orig_records() const = 0;
  virtual Large get_num_records() const = 0;
  virtual int is_utf() const = 0;
  virtual int get_record_ranges(int num_parts, Large* part_offsets) const = 0;
  virtual Mask get_detector_mask() const = 0;
  virtual int get_field_index(const char* name) const = 0;
  virtual VInt get_field_num_unique(int i) const = 0;
  virtual int get_field_type(int i) const = 0;
  virtual Mask get_abstraction(int i) const = 0;
  virtual DastContextMap* get_context_map() const = 0;
  virtual DastBaseFieldRecall* get_field(int i) const = 0;
  // Contexts moved into an abstraction view and back; answered by the recall
  // layer (null until then).
  virtual DastInfoList* abstract_context(DastInfoList* list, ZodAttach* at);
  virtual DastInfoList* unabstract_context(DastInfoList* list, ZodAttach* at);
  virtual DastBaseRecall* make_abstract_copy(Mask fields) = 0;
  virtual Huge get_to_block_id() const = 0;
  virtual bool has_instant_loaded() const = 0;
  virtual bool get_instant_enabled() const = 0;
  virtual DastInfoMap* get_info_map(int i) const = 0;

private:
  std::atomic<int> refCount{1};
};

class DastBaseFieldRecall : public DastExtensionInterface {
public:
  DastBaseFieldRecall() = default;
  ~DastBaseFieldRecall() override = default;
  DastBaseFieldRecall(const DastBaseFieldRecall&) = delete;
  DastBaseFieldRecall& operator=(const DastBaseFieldRecall&) = delete;

  virtual Large get_num_entry_ids() const = 0;
  virtual Large get_num_base_ids() const = 0;
  virtual Large get_all_base_ids() const = 0;
  virtual const TeraMap* get_method_map() const = 0;
  virtual const char* get_method_name() const = 0;
  virtual bool is_alias_cand(Large base_id) const = 0;
  virtual const char* get_name() const = 0;
  virtual int get_type() const = 0;
  virtual bool has_array_reeval() const = 0;
  virtual bool has_intervals() const = 0;
  virtual bool has_data_loaded() const = 0;
  virtual bool is_basic() const = 0;
  virtual bool has_in_index_storage() const = 0;
  virtual int is_numeric() const = 0;
  virtual int get_cand_record_offset(const TeraCand* cand) const = 0;
  virtual bool is_parallelizable() const = 0;
  virtual bool has_global_aliases() const = 0;
  // The global aliases that lead to `base_id` (pointing into the field's
  // reverse alias map); empty when none.
  virtual TeraAliasList get_global_aliases(Large base_id) const = 0;
  virtual int can_sort() const = 0;
  // The base ids of a record's values and their count: in the caller's
  // buffer `usable` of `num_usable` places when they fit, else in an array of
  // `at`. [*from, *to) becomes the records of the record's entry.
  virtual VInt get_base_ids(Large record_id, Large** base_ids, ZodAttach* at,
                            Large* usable, int num_usable, Large* from, Large* to,
                            int no_artificial) const = 0;
  // The text of a distinct value; null when the field keeps none.
  virtual const char* get_string_by_baseid(Large base_id, ZodAttach* at) const = 0;
  virtual int compare_collation(const char* s1, const char* s2, int prefix) const = 0;
};

#endif
