// The information lines a field adds to the memory report of a base file.
#include <functional>
#include <queue>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"

namespace {

using MinHeap = std::priority_queue<Large, std::vector<Large>, std::greater<Large>>;

void cut_to(MinHeap* heap, size_t keep) {
  while (heap->size() > keep) heap->pop();
}

// How few frequent values cover how much of the records: lengths L1 >= L2
// >= ... summed until each further tenth of the R records is reached.
void print_coverage(ZodFile* file, const std::vector<Large>& desc, Large records) {
  int step = 10;
  VInt threshold = (VInt)(0.1 * records);
  VInt sum = 0;
  for (size_t i = 0; i < desc.size(); ++i) {
    sum += desc[i];
    if (sum < threshold) continue;
    while (sum >= (VInt)((step + 10) / 100.0 * records)) step += 10;
    if (i == 0)
      file->mem_info("%d frequent entry covers %d%% of records using threshold %d", (int)(i + 1),
                     step, (int)desc[i]);
    else
      file->mem_info("%d frequent entries cover %d%% of records using threshold %d", (int)(i + 1),
                     step, (int)desc[i]);
    if (step + 10 >= 100) return;
    step += 10;
    threshold = (VInt)(step / 100.0 * records);
  }
}

}  // namespace

int DastBaseField::print_information(ZodFile* file) const {
  if (!file->has_mem_info()) return 0;
  if (fieldType & FIELD_ADVANCED) {
    Large records = 0, values = 0;
    if (baseToEntry) {
      records = baseToEntry->maxValue + 1;
      values = baseToEntry->numKeys;
    } else if (entryToBase) {
      values = entryToBase->maxValue + 1;
      records = entryToBase->numKeys;
    }
    file->mem_info("Number of entries: %d", (int)values);
    file->mem_info("Proportion num. records/num. entries: %.3f",
                   values ? (double)((float)records / (float)values) : 0.0);
    if (aliasMap) {
      VInt aliases = 0;
      for (Large b = 0; b < values; ++b) aliases += aliasMap->get_num_aliases(b);
      file->mem_info("Number of aliases defined: %d", (int)aliases);
    }
    if (baseToEntry && partialFreq < 1 && infoMap == nullptr && values >= 1100 && records > 0) {
      size_t keep = values / 100, limit = 2 * keep;
      if (values > 300099) {
        keep = 3000;
        limit = 6000;
      }
      MinHeap heap;
      Large used = 0;
      for (Large b = 0; b < values; ++b) {
        Large n = baseToEntry->get(b).length;
        if (n == 0) continue;
        ++used;
        heap.push(n);
        if (heap.size() >= limit) cut_to(&heap, keep);
      }
      if (used < keep)
        file->mem_info("Number of actually used aliases is extremely low, only %i of %i are associated with a record",
                       (int)used, (int)values);
      cut_to(&heap, keep);
      std::vector<Large> desc(heap.size());
      for (size_t i = desc.size(); i-- > 0; heap.pop()) desc[i] = heap.top();
      print_coverage(file, desc, records);
    }
  } else if (fieldType & FIELD_BASIC) {
    if (compAliasArray) {
      long n = (long)compAliasArray->numIndices;
      file->mem_info("Number of records with aliases: %ld", n);
      file->mem_info("Average number of aliases: %.3f", (double)((float)n / (float)numEntryIDs));
    } else {
      file->mem_info("Entries map 1:1 to records without any aliases.");
    }
  }
  return 0;
}
