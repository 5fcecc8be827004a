#include "kernel/dime/dime_edit_dict_method.h"

#include "kernel/zod/zod_report.h"

DimeEditDictMethod::~DimeEditDictMethod() { editStruct.clean(); }

int DimeEditDictMethod::clean() { return editStruct.clean(); }

int DimeEditDictMethod::set_instant_enabled(bool value) {
  if (!value) return 0;
  ZodReporter::ev_wprintf(ZodReporter::use_default(), "Edit method has no instant extension.\n");
  return -1;
}

char* DimeEditDictMethod::show(Large base_id, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  // The text lies in `at`, which the caller owns.
  return const_cast<char*>(editStruct.get_string(base_id, at));
}
