// Hit lists of a field's resolved candidates.
#include "kernel/dast/dast_base_field.h"

HitList* DastBaseField::create_hitlist(int* num_infos, const TeraCand*, int, int, Mask, int, int,
                                       Large, int, bool) const {
  if (num_infos) *num_infos = 0;
  return nullptr;  // STUB
}

HitList* DastBaseFieldRecall::create_hitlist_static(int* num_infos, const TeraCand*, int, int,
                                                    Mask, int, int, Large, int, bool) {
  if (num_infos) *num_infos = 0;
  return nullptr;  // STUB
}
