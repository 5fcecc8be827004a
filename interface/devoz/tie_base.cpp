// Module `tie_base`.
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"

TIE_MODULE(tie_base, "interface/devoz/tie_base")
