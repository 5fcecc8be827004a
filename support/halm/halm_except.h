// Signal services that the faces call on their own threads.
#ifndef HALM_EXCEPT_H
#define HALM_EXCEPT_H

// Kept for callers on every platform; does nothing here.
void halm_suppress_errors();
// Unblocks SIGINT and SIGTERM for the calling thread, so that a thread that
// inherited a blocking mask receives them again; 0.
int halm_signal_handler();

#endif
