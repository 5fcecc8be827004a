// A module beside the library, as a Java or Python extension or a plug-in
// would be: loaded without RTLD_GLOBAL, it reaches the library's
// process-wide lists and tables through the library's inline templates.
#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/dime_switch_strategy.h"

extern "C" {

// 1 when the method list, seen from here, makes an EDIT method (the
// library's methods joined its list as it was loaded).
int module_probe_makes_edit() {
  DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("EDIT");
  const int made = m != nullptr;
  delete m;
  return made;
}

// Sets the switch kind's DETECT5 record from here and answers what the
// library's own strategy reads for DETECT5 then: 1 with the pattern
// localised, 0 without, -1 when the setting was refused.
int module_probe_switch_detect5(const char* configuration) {
  if (DetectModeResource<DimeSwitchRecallOptions>::set_custom_opts(DastOptions::DETECT5, configuration) != 5)
    return -1;
  DimeSwitchStrategy strategy;
  return strategy.options_for(DastOptions::DETECT5).localizePattern ? 1 : 0;
}
}
