// Memory figures of the calling process, read from the operating system.
//
// Safe for any thread: each call opens and reads the process's own
// "/proc/<pid>/statm" afresh and keeps no state.
#ifndef ZOD_MEMORY_H
#define ZOD_MEMORY_H

// The total, resident and shared size of the process in bytes, stored into
// the arguments that are not null. Returns 0, or -1 when the figures cannot
// be read (the arguments are then left unchanged).
int zod_mem_info(long* commit_size, long* physical_usage, long* shared_size);

// The peak working set is not known on this platform: always -1.
long zod_max_working_set();

#endif
