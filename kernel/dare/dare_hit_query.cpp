#include "kernel/dare/dare_hit_query.h"

#include <algorithm>
#include <cstdlib>

int DareHitQuery::compare(const char* ref) {
  if (ref == nullptr || recIds == nullptr || numRecs <= 0) return 0;
  unsigned long id = std::strtoul(ref, nullptr, 10);
  if (id > 0xFFFFFFFFul) return 0;
  return std::binary_search(recIds, recIds + numRecs, (unsigned)id) ? 255 : 0;
}
