// HalmLog: the process-wide logger of the operating-system layer.
#include "support/halm/halm_log.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_timer.h"
#include "support/halm/halm_log_event_handler.h"
#include "support/halm/halm_stop_cond.h"
#include "support/halm/halm_streamwriter.h"

namespace {

// One line in a fixed buffer. `counted` keeps growing past what fits, so the
// caller learns the full length of a cut line.
class LineBuffer {
public:
    LineBuffer() { text[0] = '\0'; }

    void add(const char* piece) {
        size_t len = strlen(piece);
        copy(piece, len);
    }
    void vadd(const char* format, va_list ap) {
        int room = HalmLog::LINE_SIZE - kept;
        int n = vsnprintf(text + kept, room, format, ap);
        if (n < 0)
            return;
        counted += n;
        kept += n < room ? n : room - 1;
    }
    void add_time() {
        int n = HalmStreamWriter::create_time_string(text + kept, HalmLog::LINE_SIZE - kept);
        kept += n;
        counted += n;
    }
    const char* line() const { return text; }
    int length() const { return counted > INT32_MAX ? INT32_MAX : (int)counted; }

private:
    void copy(const char* piece, size_t len) {
        size_t room = HalmLog::LINE_SIZE - 1 - kept;
        size_t n = len < room ? len : room;
        memcpy(text + kept, piece, n);
        kept += (int)n;
        text[kept] = '\0';
        counted += (long)len;
    }

    char text[HalmLog::LINE_SIZE];
    int kept = 0;
    long counted = 0;
};

// Holds a HalmMutex for a scope; `held` is false when the lock failed.
class MutexHold {
public:
    explicit MutexHold(HalmMutex& m) : mutex(m), held(m.lock() == 0) {}
    ~MutexHold() {
        if (held)
            mutex.unlock();
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

    HalmMutex& mutex;
    bool held;
};

struct tm local_now() {
    int sec = 0;
    ZodTimer::get_absolute_time(&sec, nullptr);
    time_t now = sec;
    struct tm local;
    localtime_r(&now, &local);
    return local;
}

// Created at load, before any thread can log.
HalmLog* const loaded_logger = HalmLog::instance();

}  // namespace

HalmLog* HalmLog::instance() {
    static HalmLog logger;
    return &logger;
}

HalmLog::HalmLog()
    : logConsole(true), outputFlags(0), useFileWriter(false), fileYear(-1), fileMonth(-1),
      logWriter(nullptr) {
    // Writing to a closed connection then fails with EPIPE instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
}

HalmLog::~HalmLog() { destroy(); }

int HalmLog::init(const char* filename, bool console) {
    MutexHold hold(logLock);
    if (!hold.held)
        return INIT_FAILED;
    logConsole = console;
    if (logWriter)
        return ALREADY_INITIALIZED;
    logWriter = new HalmFileWriter(filename);
    useFileWriter = true;
    // The month of a new file's content is read from it at the next check.
    fileYear = -1;
    fileMonth = -1;
    return 0;
}

int HalmLog::init(const char* server, uint16_t port, const char* filename, const char* local_dir,
                  int buffer_size, bool console) {
    MutexHold hold(logLock);
    if (!hold.held)
        return INIT_FAILED;
    logConsole = console;
    if (logWriter)
        return ALREADY_INITIALIZED;
    if (server && *server) {
        logWriter = new HalmNetWriter(server, port, filename, local_dir, buffer_size);
        useFileWriter = false;
        return 0;
    }
    ZodAttach at;
    logWriter = new HalmFileWriter(ZodFile::join_path(local_dir, filename, &at));
    useFileWriter = true;
    fileYear = -1;
    fileMonth = -1;
    return 0;
}

int HalmLog::destroy() {
    MutexHold hold(logLock);
    delete logWriter;
    logWriter = nullptr;
    useFileWriter = false;
    return 0;
}

void HalmLog::set_flags(uint8_t mask) {
    MutexHold hold(logLock);
    outputFlags = mask;
}

uint8_t HalmLog::get_flags() {
    MutexHold hold(logLock);
    return outputFlags;
}

void HalmLog::emit(const char* line) {
    if (logWriter)
        logWriter->print(line);
    if (logConsole) {
        fputs(line, stdout);
        fflush(stdout);
    }
}

int HalmLog::vtagged(const char* tag, const char* format, va_list ap) {
    MutexHold hold(logLock);
    if (!hold.held)
        return -1;
    LineBuffer buf;
    buf.add(tag);
    buf.add_time();
    buf.vadd(format, ap);
    emit(buf.line());
    return buf.length();
}

int HalmLog::vevent(const char* tag, const char* code, const char* format, va_list ap) {
    MutexHold hold(logLock);
    if (!hold.held)
        return -1;
    LineBuffer buf;
    buf.add(tag);
    buf.add_time();
    const char* description = HalmLogEventHandler::instance()->get_event_description(code);
    if (description) {
        buf.add(code);
        buf.add("::");
        buf.add(description);
    } else {
        buf.add(HalmLogEventHandler::get_default_description(code));
        buf.add("::");
        buf.add(code ? code : "");
    }
    if (format && *format) {
        buf.add("::");
        buf.vadd(format, ap);
    } else {
        buf.add("\n");
    }
    emit(buf.line());
    return buf.length();
}

int HalmLog::printf(const char* format, ...) {
    LineBuffer buf;
    va_list ap;
    va_start(ap, format);
    buf.vadd(format, ap);
    va_end(ap);
    MutexHold hold(logLock);
    if (!hold.held)
        return -1;
    emit(buf.line());
    return buf.length();
}

int HalmLog::printf(uint8_t mask, const char* format, ...) {
    if ((mask & get_flags()) == 0)
        return 0;
    LineBuffer buf;
    va_list ap;
    va_start(ap, format);
    buf.vadd(format, ap);
    va_end(ap);
    MutexHold hold(logLock);
    if (!hold.held)
        return -1;
    emit(buf.line());
    return buf.length();
}

#define HALM_TAGGED(tag)                          \
    va_list ap;                                   \
    va_start(ap, format);                         \
    int n = vtagged(tag, format, ap);             \
    va_end(ap);                                   \
    return n

#define HALM_TAGGED_MASKED(tag)                   \
    if ((mask & get_flags()) == 0)                \
        return 0;                                 \
    HALM_TAGGED(tag)

int HalmLog::iprintf(const char* format, ...) { HALM_TAGGED("INFO "); }
int HalmLog::dprintf(const char* format, ...) { HALM_TAGGED("DEBUG"); }
int HalmLog::wprintf(const char* format, ...) { HALM_TAGGED("WARNG"); }
int HalmLog::eprintf(const char* format, ...) { HALM_TAGGED("ERROR"); }
int HalmLog::iprintf(uint8_t mask, const char* format, ...) { HALM_TAGGED_MASKED("INFO "); }
int HalmLog::dprintf(uint8_t mask, const char* format, ...) { HALM_TAGGED_MASKED("DEBUG"); }
int HalmLog::wprintf(uint8_t mask, const char* format, ...) { HALM_TAGGED_MASKED("WARNG"); }
int HalmLog::eprintf(uint8_t mask, const char* format, ...) { HALM_TAGGED_MASKED("ERROR"); }

#undef HALM_TAGGED_MASKED
#undef HALM_TAGGED

#define HALM_EVENT(tag)                           \
    va_list ap;                                   \
    va_start(ap, format);                         \
    int n = vevent(tag, code, format, ap);        \
    va_end(ap);                                   \
    return n

int HalmLog::ev_printf(const char* code, const char* format, ...) {
    const char* tag = nullptr;
    if (code && code[0] == 'e')
        tag = "ERROR";
    else if (code && code[0] == 'i')
        tag = "INFO ";
    else if (code && code[0] == 'w')
        tag = "WARNG";
    if (tag == nullptr)
        return -1;
    HALM_EVENT(tag);
}

int HalmLog::ev_iprintf(const char* code, const char* format, ...) { HALM_EVENT("INFO "); }
int HalmLog::ev_wprintf(const char* code, const char* format, ...) { HALM_EVENT("WARNG"); }
int HalmLog::ev_eprintf(const char* code, const char* format, ...) { HALM_EVENT("ERROR"); }

#undef HALM_EVENT

// ---------------------------------------------------------------------------
// Rotation

const char* HalmLog::translate_error(int code) {
    switch (code) {
    case ALREADY_INITIALIZED:
        return "Logger is already initialized";
    case INIT_FAILED:
        return "Logger failed to initialize";
    case NO_LOCAL_FILE:
        return "No local log file";
    case CANNOT_STAT:
        return "Cannot stat log file";
    case ARCHIVE_EXISTS:
        return "File already exists";
    case CANNOT_MOVE:
        return "Cannot move log file";
    default:
        return "Unknown error";
    }
}

// 1 when the month of the content has passed, 0 when not, else a result code.
// Requires: logLock held.
int HalmLog::rotation_condition(int now_year, int now_month) {
    HalmFileWriter* file = useFileWriter ? dynamic_cast<HalmFileWriter*>(logWriter) : nullptr;
    if (file == nullptr)
        return NO_LOCAL_FILE;
    if (fileYear == -1 || fileMonth == -1) {
        struct stat status;
        if (file->fstat(&status) != 0)
            return CANNOT_STAT;
        struct tm modified;
        localtime_r(&status.st_mtime, &modified);
        fileYear = modified.tm_year + 1900;
        fileMonth = modified.tm_mon + 1;
    }
    return fileYear != now_year || fileMonth != now_month ? 1 : 0;
}

// Requires: logLock held and the sink a HalmFileWriter.
int HalmLog::rotate(int now_year, int now_month) {
    HalmFileWriter* file = static_cast<HalmFileWriter*>(logWriter);
    const char* log_name = file->get_filename();
    ZodAttach at;
    // A name without a directory archives beside itself, not at the root.
    const char* dir = strchr(log_name, '/') ? ZodFile::get_dirname(log_name, &at) : ".";
    char suffix[32];
    snprintf(suffix, sizeof suffix, "%04d.%02d", fileYear, fileMonth);
    char* archive =
        ZodFile::join_path(ZodFile::join_path(dir, "log_archive", &at),
                           ZodFile::join_ext(ZodFile::get_filename(log_name), suffix, &at), &at);
    fileYear = now_year;
    fileMonth = now_month;
    struct stat status;
    if (lstat(archive, &status) == 0)
        return ARCHIVE_EXISTS;
    return file->savefile(archive) == 0 ? 0 : CANNOT_MOVE;
}

int HalmLog::housekeeping() {
    MutexHold hold(logLock);
    if (!hold.held)
        return INIT_FAILED;
    struct tm now = local_now();
    int rc = rotation_condition(now.tm_year + 1900, now.tm_mon + 1);
    if (rc < 0) {
        wprintf("Failed to check log file rotation condition: %s\n", translate_error(rc));
        return rc;
    }
    if (rc == 0)
        return 0;
    rc = rotate(now.tm_year + 1900, now.tm_mon + 1);
    if (rc < 0)
        wprintf("Failed to rotate log file: %s\n", translate_error(rc));
    return rc;
}

int HalmLog::housekeeping_thread(void* stop_cond) {
    HalmStopCond* stop = static_cast<HalmStopCond*>(stop_cond);
    HalmLog* log = instance();
    log->iprintf("Starting housekeeping thread\n");
    while (!stop->get()) {
        log->housekeeping();
        struct tm next = local_now();
        next.tm_hour += 1;
        next.tm_min = 0;
        next.tm_sec = 0;
        next.tm_isdst = -1;
        stop->wait_until(std::chrono::system_clock::from_time_t(mktime(&next)));
    }
    return 0;
}
