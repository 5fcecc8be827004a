// Sinks of the process logger.
#include "support/halm/halm_streamwriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_timer.h"

HalmStreamWriter::~HalmStreamWriter() = default;

int HalmStreamWriter::create_time_string(char* buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return 0;
    int sec = 0, usec = 0;
    ZodTimer::get_absolute_time(&sec, &usec);
    time_t now = sec;
    struct tm local;
    localtime_r(&now, &local);
    char stamp[96];
    size_t len = strftime(stamp, sizeof stamp, "[%d/%m/%y %H:%M:%S", &local);
    snprintf(stamp + len, sizeof stamp - len, ".%03d][pid:%d] ", usec / 1000, (int)getpid());
    int n = (int)strlen(stamp);
    if (n > size - 1)
        n = size - 1;
    memcpy(buffer, stamp, n);
    buffer[n] = '\0';
    return n;
}

HalmFileWriter::HalmFileWriter(const char* filename)
    : fileHandle(nullptr), itsFilename(filename ? strnew(filename) : nullptr) {
    open();
}

HalmFileWriter::~HalmFileWriter() {
    close();
    zod_delete(itsFilename);
}

int HalmFileWriter::open() {
    if (fileHandle)
        return 0;
    if (itsFilename == nullptr)
        return -1;
    fileHandle = fopen(itsFilename, "ae");
    if (fileHandle == nullptr) {
        int err = errno;
        char text[256];
        ZodReporter::ev_wprintf(ZodReporter::use_default(), "Failed to open logFile '%s': (%i) %s",
                                itsFilename, err, zod_strerror(err, text, sizeof text));
        return -1;
    }
    return 0;
}

int HalmFileWriter::close() {
    if (fileHandle == nullptr)
        return 0;
    int rc = fclose(fileHandle);
    fileHandle = nullptr;
    return rc == 0 ? 0 : -1;
}

int HalmFileWriter::print(const char* text) {
    if (fileHandle == nullptr || text == nullptr)
        return -1;
    // A buffered write fails only at the flush: both count as a failed write.
    if (fputs(text, fileHandle) < 0 || fflush(fileHandle) != 0) {
        close();
        return -1;
    }
    return 0;
}

int HalmFileWriter::savefile(const char* new_name) {
    if (fileHandle == nullptr || new_name == nullptr)
        return -1;
    close();
    int rc = rename(itsFilename, new_name) == 0 ? 0 : errno;
    open();
    return rc;
}

int HalmFileWriter::fstat(struct stat* status) {
    if (fileHandle == nullptr)
        return 1;
    return ::fstat(fileno(fileHandle), status);
}
