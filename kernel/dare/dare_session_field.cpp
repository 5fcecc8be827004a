// The static configuration of a session field.
#include "kernel/dare/dare_session_field.h"

#include "kernel/zod/zod_except.h"

DareSessionFieldConfig::DareSessionFieldConfig(const char* name, int session_id, int base_id,
                                               int logic_id)
    : arrayId(session_id), baseId(base_id), logicID(logic_id) {
  // The id numbers the field in 128-bit masks of session fields.
  if (session_id < 0 || session_id >= MAX_FIELDS)
    throw ZodException("Field index out of range", "%d", session_id);
  fieldName = memAt.attach(name != nullptr ? name : "");
}
