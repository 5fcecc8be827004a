// Peak resident memory of one step of a benchmark (Linux): the high-water
// mark is reset before the step and read after it, so the figure is what the
// step itself added above what the process held when it began. Free heap
// pages go back to the system first: memory an earlier step freed but the
// allocator kept would otherwise be reused without showing.
#ifndef BENCH_PEAK_H
#define BENCH_PEAK_H

#include <malloc.h>

#include <cstdio>
#include <cstring>

namespace bench_peak {

// A field of /proc/self/status in KiB; -1 when it cannot be read.
inline long status_kib(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            std::sscanf(line + n + 1, "%ld", &value);
            break;
        }
    }
    std::fclose(f);
    return value;
}

// Starts a measurement: resets the high-water mark to the current size and
// answers the current resident size in KiB.
inline long start() {
    malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    return status_kib("VmRSS");
}

// MiB the peak rose above `base` (from start) since then; 0 when unknown.
inline double added_mib(long base) {
    long peak = status_kib("VmHWM");
    if (peak < 0 || base < 0 || peak < base)
        return 0;
    return (double)(peak - base) / 1024.0;
}

}  // namespace bench_peak

#endif
