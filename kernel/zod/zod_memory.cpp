// Process memory figures from "/proc/<pid>/statm".
#include "kernel/zod/zod_memory.h"

#include <unistd.h>

#include <cstdio>

#include "kernel/zod/zod_file.h"

int zod_mem_info(long* commit_size, long* physical_usage, long* shared_size) {
    char name[32];
    snprintf(name, sizeof(name), "/proc/%d/statm", (int)getpid());
    FILE* file = ZodFile::open(name, "r");
    if (!file)
        return -1;
    long total, resident, shared, text, lib, data;
    int read = fscanf(file, "%ld %ld %ld %ld %ld %ld ", &total, &resident, &shared, &text, &lib,
                      &data);
    fclose(file);
    if (read < 6)
        return -1;
    long page = getpagesize();
    if (commit_size)
        *commit_size = total * page;
    if (physical_usage)
        *physical_usage = resident * page;
    if (shared_size)
        *shared_size = shared * page;
    return 0;
}

long zod_max_working_set() { return -1; }
