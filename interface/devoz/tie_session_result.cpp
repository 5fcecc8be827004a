// Module `tie_session_result`.
#include "kernel/zod/zod_timer.h"
#include "support/tie/tie.h"

TIE_MODULE(tie_session_result, "interface/devoz/tie_session_result")
