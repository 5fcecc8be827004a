// Fuzz target: deletion-set files (a 32-bit count, four zero bytes when the
// count is above 0, then the record ids) read by DastBase::load_delset into
// a base of 5,000 records. A set that loads holds exactly the claimed
// number of ids, ascending, each a record of the base; anything else is
// refused without a crash or an allocation by the claimed count.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/zod/zod_alloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  static DastBase* base = [] {
    DastBase* b = new DastBase();
    b->numRecords = 5000;
    return b;
  }();
  const char* path = zod_fuzz::mem_file().set(data, size);
  ZodAttach at;
  DastInfoList* list = base->load_delset(path, &at);
  if (list == nullptr) return 0;
  int32_t claimed = 0;
  zod_fuzz::check(size >= 4, "a set from fewer than four bytes");
  memcpy(&claimed, data, 4);
  const Large* ids = nullptr;
  int n = list->get(&ids);
  zod_fuzz::check(n == claimed, "the set holds the claimed number of ids");
  zod_fuzz::check(list->get_type() == DastInfoList::SINGLE, "a set of single ids");
  for (int i = 0; i < n; ++i) {
    zod_fuzz::check(ids[i] >= 1 && ids[i] < 5000, "an id outside the records");
    zod_fuzz::check(i == 0 || ids[i] > ids[i - 1], "ids ascending, each once");
  }
  return 0;
}
