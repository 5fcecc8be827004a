// DimePostCodeExt: the instant-update side of the postcode method, through
// which records added to a served base would reach its recall. No
// extension is made yet: the method never creates one, so enabling instant
// recall is refused and every forwarded operation keeps its default.
//
// Ownership: the method owns its extension. Threads: one writer, readers
// through snapshots.
#ifndef DIME_POSTCODE_METHOD_EXTENSION_H
#define DIME_POSTCODE_METHOD_EXTENSION_H

#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class DimePostCodeExt : public ZodSnapshotInterface {
public:
  // Items of a new file map, or attaching those of an existing one.
  virtual void create() = 0;
  virtual int load() = 0;
  virtual int set_from_limit(Large base_id) = 0;
};

#endif
