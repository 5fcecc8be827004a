// DastInstantDetectExt: what a multi-field detector asks of its instant-update
// extension, the record of the entries its fields receive while the base is
// served. Entry i of the extension has the detect id first + i and stands for
// one base id of one detector field. The extension itself lives in the base's
// shared file map and is made by the instant-update layer through the maker
// registered here; until one is registered, no detector holds an extension
// (tests plug in their own).
//
// Ownership: the detector that holds an extension deletes it; arrays answered
// through a `ZodAttach*` belong to that owner.
// Threads: one writer (`add_hit`), any number of readers through snapshots.
#ifndef DAST_DETECTOR_EXT_H
#define DAST_DETECTOR_EXT_H

#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodFileMapMem;
class DastInstantDetectExt;

// Makes the extension of a detector over the base's file map, its detect ids
// starting at `first_detect_id`; null on failure.
typedef DastInstantDetectExt* DastInstantDetectExtMaker(ZodFileMapMem* mem, Large first_detect_id);

class DastInstantDetectExt : public ZodSnapshotInterface {
public:
  ~DastInstantDetectExt() override = default;

  // The process-wide maker (null until one is registered); answers the one
  // registered before.
  static DastInstantDetectExtMaker* set_maker(DastInstantDetectExtMaker* maker);
  static DastInstantDetectExtMaker* get_maker();

  // The first detect id the extension answers.
  virtual Large get_first_detect_id() const = 0;
  // Creates or attaches the shared items; 0, or -1 (reported).
  virtual int create() = 0;
  virtual int load() = 0;
  // Records a new entry of detector field `field`; its detect id.
  virtual Large add_hit(Large base_id, int field) = 0;
  // Position of the first instant id in an ascending list; 0 for an empty
  // list, -1 when no id is instant.
  virtual int get_first_instant_info_pos(const Large* ids, int n) const = 0;
  // The base ids of detector field `field` among the instant ids of an
  // ascending list, in list order, in an array of `at`; their number.
  virtual int get_inst_info_list(Large** list, const Large* ids, int n, int field,
                                 ZodAttach* at) const = 0;
  // The base id and the detector field of one instant entry; 0xFFFFFFFF and
  // 255 for an id outside the entries written.
  virtual Large get_base_id(Large detect_id) const = 0;
  virtual int get_field_id(Large detect_id) const = 0;
};

#endif
