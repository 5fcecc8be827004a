// The instant-update extensions of a served base and of its fields, as far
// as the base model reaches them: a base or field holds one (or none) and
// asks it for the counts that instant additions raise. The extensions
// themselves live in shared file maps and are made by the instant-update
// layer; until it exists, no base or field holds one.
//
// Ownership: the base or field that holds an extension deletes it.
// Threads: one writer, any number of readers through snapshots.
#ifndef DAST_INSTANT_EXT_H
#define DAST_INSTANT_EXT_H

#include "kernel/zod/zod_types.h"

class ZodAttach;
class DastInfoList;

class DastInstantBaseExt {
public:
  virtual ~DastInstantBaseExt() = default;
  // The highest record id including instant additions.
  virtual Large get_max_record_id() const = 0;
  // The records deleted by instant update in the current snapshot.
  virtual DastInfoList* make_delset(ZodAttach* at) = 0;
};

class DastInstantFieldExt {
public:
  virtual ~DastInstantFieldExt() = default;
  virtual Large get_first_base_id() const = 0;
  virtual bool has_data_loaded() const = 0;
  virtual Large get_num_base_ids() const = 0;
  virtual Large get_num_entry_ids() const = 0;
};

#endif
