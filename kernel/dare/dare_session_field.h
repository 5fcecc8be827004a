// DareSessionFieldConfig: the static configuration of one session field
// that the evaluation engines read (name, position in the session,
// re-evaluation mode, how its values are displayed). The session owns it;
// evaluation fields only point at it.
#ifndef DARE_SESSION_FIELD_H
#define DARE_SESSION_FIELD_H

#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_alloc.h"

class DareSessionFieldConfig {
public:
  enum ReevalMode { ON_DEMAND = 0, PRIMARY_ONLY = 1, SECONDARY_ONLY = 2, CACHED = 3 };
  // Session fields are numbered into 128-bit masks.
  static constexpr int MAX_FIELDS = 128;

  ZodAttach memAt;
  const char* fieldName = nullptr;
  ReevalMode reevalMode = ON_DEMAND;
  DastOptions::AliasDisplay aliasDisplay = DastOptions::ALL;
  int arrayId = -1;
  int baseId = -1;
  int logicID = -1;

  // Copies the name (null as empty). Throws a ZodException ("Field index
  // out of range") for an array id outside 0..127.
  DareSessionFieldConfig(const char* name, int session_id, int base_id, int logic_id);
  DareSessionFieldConfig(const DareSessionFieldConfig&) = delete;
  DareSessionFieldConfig& operator=(const DareSessionFieldConfig&) = delete;

  // ALL for a field without base field.
  DastOptions::AliasDisplay get_display() const {
    return baseId < 0 ? DastOptions::ALL : aliasDisplay;
  }
};

#endif
