// Hit lists of a field's resolved candidates.
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_hitlist.h"
#include "kernel/tera/tera_result.h"

namespace {
// The number of ids a reader may walk; 0 for an unresolved candidate.
int cand_ids(const TeraCand* cand) {
  if (cand == nullptr || !cand->has_values())
    return 0;
  return cand->get(nullptr);
}
}  // namespace

HitList* DastBaseField::create_hitlist(int* num_infos, const TeraCand* cand, int quality, int diff,
                                       Mask flag, int fid, int qid, Large dup_id,
                                       int true_single, bool is_filter) const {
  int n = cand_ids(cand);
  if (num_infos)
    *num_infos = n;
  if (n <= 0)
    return nullptr;
  const DastInstantFieldExt* ext = instExtEnabled ? instFieldExt : nullptr;
  return HitList::make_hit_iterator(cand, cand->shiftVal, infoMap, ext, quality, diff, flag, fid,
                                    qid, dup_id, true_single, is_filter);
}

HitList* DastBaseFieldRecall::create_hitlist_static(int* num_infos, const TeraCand* cand,
                                                    int quality, int diff, Mask flag, int fid,
                                                    int qid, Large dup_id, int true_single,
                                                    bool is_filter) {
  int n = cand_ids(cand);
  if (num_infos)
    *num_infos = n;
  if (n <= 0)
    return nullptr;
  return HitList::make_hit_iterator(cand, cand->shiftVal, nullptr, nullptr, quality, diff, flag,
                                    fid, qid, dup_id, true_single, is_filter);
}
