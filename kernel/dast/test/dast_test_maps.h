// Id maps for tests, made from plain lists of ids.
#ifndef DAST_TEST_MAPS_H
#define DAST_TEST_MAPS_H

#include <vector>

#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_id_map.h"

// An id map of `n` keys from lists of ids (keys without a list are empty);
// the caller deletes it.
inline ZodIdMap* id_map(Large n, const std::vector<std::vector<Large>>& lists) {
  ZodBulk bulk(1024);
  std::vector<ZodBulk::List*> l(n, nullptr);
  for (Large k = 0; k < n && k < lists.size(); ++k)
    for (Large v : lists[k]) bulk.inc(l[k], v);
  ZodIdMap* m = new ZodIdMap();
  m->build(n, l.data(), nullptr);
  return m;
}

// One key per list.
inline ZodIdMap* id_map(const std::vector<std::vector<Large>>& lists) {
  return id_map((Large)lists.size(), lists);
}

#endif
