// Field recall: a query through the field's method into a resolved graph.
#include "kernel/dast/dast_base_field.h"

TeraAmortizedQuery* DastBaseField::create_amortized_query(DastOptions::Call, TeraScanGraph*) const {
  return nullptr;  // STUB
}
int DastBaseField::get_num_entries(DastInfoListCache*) const { return -1; }  // STUB
int DastBaseField::get_cands(DastInfoListCache*, int, TeraResult*, int, int) const {
  return 0;  // STUB
}
TeraScanGraph* DastBaseField::detect(const char*, DastOptions::Call, ZodReporter*) const {
  return nullptr;  // STUB
}
TeraScanGraph* DastBaseField::full_scan_resolve(DastOptions::Call, const char*, DastQualityCache*,
                                                int, int, ZodReporter*) const {
  return nullptr;  // STUB
}
TeraQuery* DastBaseField::eval(const char*, DastOptions::Call, int, ZodReporter*) const {
  return nullptr;  // STUB
}
int DastBaseField::fs_resolve(TeraResult**, DastFlexCache*, int, int, int) const {
  return -1;  // STUB
}
int DastBaseField::can_count() const { return 0; }  // STUB
