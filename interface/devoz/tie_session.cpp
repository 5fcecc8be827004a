// Module `tie_session`.
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"

TIE_MODULE(tie_session, "interface/devoz/tie_session")
