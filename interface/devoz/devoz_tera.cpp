// Module `tie_tera`: for now only its standard commands (built, version,
// cancel); the module object is what the package entry makes alive.
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"

TIE_MODULE(tie_tera, "interface/devoz/tie_tera")
