// The termination signals SIGINT and SIGTERM: per-thread blocking and a
// process-wide handler. The results of the system calls are not examined.
#ifndef HALM_SIGNAL_H
#define HALM_SIGNAL_H

typedef void HalmSignalFunc(int signal_number);

// Adds SIGINT and SIGTERM to the calling thread's signal mask.
void halm_block_signals();
// Removes SIGINT and SIGTERM from the calling thread's signal mask.
void halm_unblock_signals();
// Installs `handler` for SIGINT and SIGTERM process-wide, with an empty mask
// and interrupted system calls restarted.
void halm_configure_signals(HalmSignalFunc* handler);

#endif
