// DareHitQuery: the re-evaluation query of a record-id list. A stored
// string is read as a decimal record id and matches perfectly (255) when the
// id is in the list, else not at all (0).
//
// Ownership: reference counted like every TeraQuery (tera_query.h). The id
// array is not the query's: it belongs to the result that holds the query
// and must outlive it.
// Threads: immutable after construction; `compare` may run on any number of
// threads at once.
#ifndef DARE_HIT_QUERY_H
#define DARE_HIT_QUERY_H

#include "kernel/tera/tera_query.h"

class DareHitQuery : public TeraQuery {
public:
  int numRecs;              // ids in recIds
  const unsigned* recIds;   // ascending; not owned

  // Requires: `rec_ids` holds `num_recs` ids in ascending order (null with 0).
  DareHitQuery(int num_recs, const unsigned* rec_ids) : numRecs(num_recs), recIds(rec_ids) {}

  using TeraQuery::compare;
  // 255 when `ref`, read as an unsigned decimal id, is in the list; else 0.
  int compare(const char* ref) override;
};

#endif
