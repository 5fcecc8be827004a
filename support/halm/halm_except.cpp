// Signal services that the faces call on their own threads.
#include "support/halm/halm_except.h"

#include "support/halm/halm_signal.h"

void halm_suppress_errors() {}

int halm_signal_handler() {
    halm_unblock_signals();
    return 0;
}
