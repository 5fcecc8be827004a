// Binary search and collation order of TeraIndex.
#include <cstring>
#include <vector>

#include "kernel/tera/tera_collation.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_string_comp.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_search.h"

namespace {

constexpr Large kNone = 0xFFFFFFFFu;

// The sort's view of the table: stored offsets resolve to strings, decoded
// into `at` when the heap is compressed.
struct CompareStruct {
  ZodAttach* at;
  const char* heap;
  const char* heapEnd;
  const StringComp* comp;
  const TeraCollation* collation;
  int prefix;
  bool intAligned;

  const char* resolve(Large offset) const {
    const char* p = heap + (intAligned ? (VInt)offset * 4 : (VInt)offset);
    if (comp == nullptr)
      return p;
    const char* s = comp->decode(p, nullptr, at, nullptr, heapEnd);
    return s != nullptr ? s : "";
  }
};

int sort_cmp(Large a, Large b, const CompareStruct* arg) {
  // Decoded strings live only for one comparison.
  arg->at->release();
  return arg->collation->compare_sort(arg->resolve(a), arg->resolve(b), arg->prefix);
}

}  // namespace

Large TeraIndex::search(const char* query, int round, int prefix) const {
  if (query == nullptr || colFacet == nullptr || numEntry == 0)
    return kNone;
  ZodAttach tmp;
  auto head = [&](Large b) {
    tmp.release();
    const char* s = get_line(b * (Large)blockSize, &tmp);
    return s != nullptr ? s : "";
  };
  Large lo = 0;
  Large hi = num_blocks();
  Large pos;
  for (;;) {
    pos = (lo + hi) / 2;
    int c = colFacet->compare_sort(query, head(pos), prefix);
    if (c == 0)
      break;
    if (c > 0) {
      lo = pos + 1;
      if (lo == hi) {
        pos = hi - 1;
        break;
      }
    } else if (lo != pos) {
      hi = pos;
    } else {
      if (pos == 0)
        return kNone;
      pos = pos - 1;
      break;
    }
  }
  tmp.release();
  Large first = pos * (Large)blockSize;
  std::vector<const char*> block(blockSize);
  Large count = get_block(first, block.data(), blockSize, &tmp);
  if (count == kNone)
    return kNone;
  Large i = 0;
  for (; i < count; ++i) {
    int c = colFacet->compare_sort(query, block[i], prefix);
    if (c == 0)
      return first + i;
    if (c < 0)
      break;
  }
  if (round == 0)
    return kNone;
  return round < 0 ? first + i - 1 : first + i;
}

Large TeraIndex::search_interval(const char* query, int round, int prefix) {
  if (query == nullptr || colFacet == nullptr)
    return kNone;
  ZodAttach tmp;
  auto head_cmp = [&](Large b) {
    tmp.release();
    const char* s = get_line(b * (Large)blockSize, &tmp);
    return colFacet->compare_limit(query, s != nullptr ? s : "", prefix);
  };
  Large blocks = num_blocks();
  VInt pos = -1;
  Large lo = 0;
  Large hi = blocks;
  while (lo < hi) {
    pos = (VInt)((lo + hi) / 2);
    int c = head_cmp((Large)pos);
    if (c == 0)
      break;
    if (c > 0) {
      lo = (Large)pos + 1;
      if (lo == hi) {
        pos = (VInt)hi - 1;
        break;
      }
    } else {
      hi = (Large)pos;
      if (hi == lo) {
        pos = (VInt)lo - 1;
        break;
      }
    }
  }
  if (pos < 0)
    pos = 0;
  if (!prefix)
    while (pos > 0 && head_cmp((Large)pos - 1) == 0)
      --pos;
  // In blocks of several strings a run of equal entries may begin inside the
  // block before one whose head is equal: the scan starts there and goes on
  // into the found block.
  Large start = (Large)pos;
  Large stop = (Large)pos + 1;
  if (blockSize > 1 && pos > 0 && (Large)pos < blocks && head_cmp((Large)pos) == 0)
    start = (Large)pos - 1;
  Large first = start * (Large)blockSize;
  Large i = 0;
  std::vector<const char*> block(blockSize);
  for (Large b = start; b < stop && b < blocks; ++b) {
    tmp.release();
    Large count = get_block(b * (Large)blockSize, block.data(), blockSize, &tmp);
    if (count == kNone)
      return kNone;
    for (Large k = 0; k < count; ++k, ++i) {
      int c = colFacet->compare_limit(query, block[k], prefix);
      if (c == 0)
        return first + i;
      if (c < 0)
        return round == 0 ? kNone : round < 0 ? first + i - 1 : first + i;
    }
  }
  if (round == 0)
    return kNone;
  return round < 0 ? first + i - 1 : first + i;
}

int TeraIndex::resort(const char* collation) {
  if (colFacet != nullptr && colFacet->get_name() != nullptr && collation != nullptr &&
      strcmp(colFacet->get_name(), collation) == 0)
    return 0;
  if (blockSize != 1)
    return -1;
  TeraCollation* new_col_facet = TeraCollation::factory(collation);
  if (new_col_facet == nullptr)
    return ZOD_ERROR("new_col_facet = TeraCollation::factory(collation)", -1, -1);
  if (colFacet != nullptr)
    colFacet->destroy();
  colFacet = new_col_facet;
  // Offsets that lie in a mapping are read-only: sort a copy of them.
  if (!offsetsOwned && numEntry > 0) {
    Large* copy = static_cast<Large*>(zod_alloc((size_t)numEntry * sizeof(Large)));
    memcpy(copy, entryStart, (size_t)numEntry * sizeof(Large));
    entryStart = copy;
    offsetsOwned = true;
  }
  ZodAttach at;
  CompareStruct arg{&at, entryBuffer, heap_end(), compHandle, colFacet, 0, intAligned};
  int rc = qsortta(entryStart, numEntry, sort_cmp, &arg);
  if (rc < 0)
    return ZOD_ERROR("qsortta(entryStart, numEntry, sort_cmp, &arg)", rc, -1);
  return 0;
}
