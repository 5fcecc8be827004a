// HalmLog: the process-wide logger of the operating-system layer.
//
// Each message is one line: a five-character level tag ("INFO ", "DEBUG",
// "WARNG", "ERROR"), a time stamp with the process id, and the formatted text
// (which supplies its own line end). Lines go to standard output (on by
// default) and to an optional sink (halm_streamwriter.h); a file sink can be
// rotated monthly into the directory "log_archive" beside the log file.
// Event lines carry an event code and its description from the event table
// (halm_log_event_handler.h).
//
// Every print operation returns the length of the complete line as formatting
// counted it, even when the 4,096-byte line buffer kept less.
//
// Ownership: the logger owns its sink. The one instance is created when the
// library is loaded (its constructor makes the process ignore SIGPIPE) and
// destroyed at process exit.
//
// Threads: any thread may log. A recursive lock serialises writing and sink
// changes, so a line logged from within a sink re-enters on the same thread.
// Nothing here allocates except `init` and the rotation.
#ifndef HALM_LOG_H
#define HALM_LOG_H

#include <cstdarg>
#include <cstdint>

#include "kernel/zod/zod_report.h"
#include "support/halm/halm_threads.h"

class HalmStreamWriter;

class HalmLog {
public:
    // Result codes of init and the rotation (texts: translate_error).
    enum {
        ALREADY_INITIALIZED = -1,
        INIT_FAILED = -2,
        NO_LOCAL_FILE = -3,     // the sink is no log file
        CANNOT_STAT = -4,       // the log file's status cannot be read
        ARCHIVE_EXISTS = -5,    // the month's archive file exists already
        CANNOT_MOVE = -6,       // renaming the log into the archive failed
    };
    static const int LINE_SIZE = 4096;

    static HalmLog* instance();
    ~HalmLog();
    HalmLog(const HalmLog&) = delete;
    HalmLog& operator=(const HalmLog&) = delete;

    // Sets the console flag; without a sink installs a file sink on
    // `filename` and returns 0, otherwise -1 (nothing else changes).
    int init(const char* filename, bool console);
    // As above, with a network sink (HalmNetWriter) on `server` and `port`
    // announcing `filename`, with its fallback file in `local_dir` and a ring
    // of `buffer_size` lines; with an empty server, a file sink on
    // "<local_dir>/<filename>".
    int init(const char* server, uint16_t port, const char* filename, const char* local_dir,
             int buffer_size, bool console);
    // Deletes the sink; 0.
    int destroy();

    void set_flags(uint8_t mask);
    uint8_t get_flags();

    // The formatted text alone.
    int printf(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
    // Tagged lines: "INFO ", "DEBUG", "WARNG", "ERROR".
    int iprintf(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
    int dprintf(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
    int wprintf(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
    int eprintf(const char* format, ...) ZOD_PRINTF_CHECK(2, 3);
    // As above when `mask` shares a bit with the flags; otherwise nothing is
    // written and the result is 0.
    int printf(uint8_t mask, const char* format, ...) ZOD_PRINTF_CHECK(3, 4);
    int iprintf(uint8_t mask, const char* format, ...) ZOD_PRINTF_CHECK(3, 4);
    int dprintf(uint8_t mask, const char* format, ...) ZOD_PRINTF_CHECK(3, 4);
    int wprintf(uint8_t mask, const char* format, ...) ZOD_PRINTF_CHECK(3, 4);
    int eprintf(uint8_t mask, const char* format, ...) ZOD_PRINTF_CHECK(3, 4);

    // Event lines: tag, time stamp, the code and its description (or the
    // default description and the code), then "::" and the formatted text, or
    // a line end without a (non-empty) format. ev_printf takes the tag from
    // the code's first letter ('e', 'i', 'w'); any other letter writes
    // nothing and gives -1.
    int ev_printf(const char* code, const char* format, ...) ZOD_PRINTF_CHECK(3, 4);
    int ev_iprintf(const char* code, const char* format, ...) ZOD_PRINTF_CHECK(3, 4);
    int ev_wprintf(const char* code, const char* format, ...) ZOD_PRINTF_CHECK(3, 4);
    int ev_eprintf(const char* code, const char* format, ...) ZOD_PRINTF_CHECK(3, 4);

    // One rotation check: when the month of the log file's content has
    // passed, the file moves to "<log dir>/log_archive/<name>.YYYY.MM" and a
    // new one is started. 0, or a negative result code (also logged).
    int housekeeping();
    // Thread body (a HalmThreadFunc): the argument is a HalmStopCond*;
    // housekeeping every full hour until the stop condition is set; 0.
    static int housekeeping_thread(void* stop_cond);

    static const char* translate_error(int code);

private:
    HalmLog();

    int vtagged(const char* tag, const char* format, va_list ap);
    int vevent(const char* tag, const char* code, const char* format, va_list ap);
    // Hands a finished line to the sink and the console; call under logLock.
    void emit(const char* line);
    int rotation_condition(int now_year, int now_month);
    int rotate(int now_year, int now_month);

    HalmMutex logLock;
    bool logConsole;
    uint8_t outputFlags;
    bool useFileWriter;
    int fileYear;                  // of the current log file's content; -1 until known
    int fileMonth;                 // 1 to 12; -1 until known
    HalmStreamWriter* logWriter;   // owned; null without sink
};

#endif
