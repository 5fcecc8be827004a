// Sinks of the process logger (halm_log.h).
//
// A sink takes finished log lines through `print`. The logger calls it under
// its recursive lock, so a sink sees one line at a time but must tolerate
// being entered again from within its own `print` on the same thread.
//
// `HalmFileWriter` appends lines to a file. A failed write closes the file;
// lines are then dropped until it is opened again (by rotation).
//
// `HalmNetWriter` sends every line to a log server as a network message
// (halm_msg.h). While the server cannot be reached, lines go to a local
// fallback file and into a ring of the most recent lines, which is replayed
// when a connection thread (on the process-wide thread pool) has connected
// again; it retries every second. The connection thread never logs, so the
// logger may delete the writer while holding its own lock.
#ifndef HALM_STREAMWRITER_H
#define HALM_STREAMWRITER_H

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "support/halm/halm_socket.h"
#include "support/halm/halm_stop_cond.h"
#include "support/halm/halm_threads.h"

struct stat;
class ZodString;

class HalmStreamWriter {
public:
    HalmStreamWriter() = default;
    HalmStreamWriter(const HalmStreamWriter&) = delete;
    HalmStreamWriter& operator=(const HalmStreamWriter&) = delete;
    virtual ~HalmStreamWriter();
    // Takes one finished line; 0 when it was written, -1 when not.
    virtual int print(const char* text) = 0;

    // "[%d/%m/%y %H:%M:%S.mmm][pid:N] " in local time, cut to size - 1
    // characters; the number of characters written.
    static int create_time_string(char* buffer, int size);
};

class HalmFileWriter : public HalmStreamWriter {
public:
    // Copies the name and opens the file; a null name leaves it closed.
    explicit HalmFileWriter(const char* filename);
    ~HalmFileWriter() override;

    int print(const char* text) override;
    // Opens for appending when not open; 0, or -1 (a warning event through
    // the default reporter) when the file cannot be opened.
    int open();
    int close();
    bool is_opened() const { return fileHandle != nullptr; }
    const char* get_filename() const { return itsFilename; }
    // Closes, renames the file to `new_name`, opens the original name again
    // (a new, empty file). -1 when the file was not open; otherwise the
    // rename's result: 0, or the system error number.
    int savefile(const char* new_name);
    // 1 when the file is not open, else the result of fstat on it.
    int fstat(struct stat* status);

private:
    FILE* fileHandle;   // null when closed
    char* itsFilename;  // owned (zod_alloc); null when none was given
};

// Messages on the wire carry "%d\t%s": a command number and a text.
//   type 1,  command 1: the log file name, first on every new connection;
//   type 15, command 3: a line replayed from the ring, oldest first;
//   type 0,  command 3: a line logged while connected.
// Threads: `print` from any thread (a line arriving while another `print` is
// under way is dropped, which is how a line logged from within `print` ends);
// the connection thread. `itsStartLock` orders connecting, the replay and
// disconnecting against `print`'s choice between sending and saving, and is
// held while a line is sent, so the connection is never closed under a send.
class HalmNetWriter : public HalmStreamWriter {
public:
    // Resolves `host`; when that fails the writer stays disconnected for good
    // and only the fallback file ("<local_dir>/<filename>", when both are
    // non-empty) receives lines. Otherwise it keeps a ring of `buffer_size`
    // lines (none for 0), tries a first connection for up to 1,000 ms and
    // starts the connection thread.
    HalmNetWriter(const char* host, uint16_t port, const char* filename, const char* local_dir,
                  int buffer_size);
    // Stops the connection thread and waits for it (up to about a second).
    ~HalmNetWriter() override;

    // 0 when the line was sent or saved; -1 when it was dropped.
    int print(const char* text) override;
    // Requires: itsStartLock held, or no connection thread yet.
    int send_start();
    // Requires: as send_start.
    int save(const char* text);
    // The connection thread's body.
    int connect();
    static int connect_thread(void* writer);

private:
    int send_line(int type, int command, const char* text);

    char* itsLogFile;              // owned (zod_alloc); null without a name
    HalmInetAddr itsServer;
    HalmStream itsConnection;
    HalmMutex itsStartLock;
    HalmMutex itsExitLock;         // held by the connection thread while it runs
    HalmFileWriter* itsFallback;   // owned; may be null
    char itsHostname[128];
    std::atomic<int> itsConnected;
    std::atomic<int> itsSendFailed;
    ZodString* itsBuffer;          // owned ring of itsMaxBufferSize; null without one
    int itsBufferSize;             // lines held
    int itsMaxBufferSize;
    int itsPosition;               // next slot to write
    HalmStopCond itsStop;
    std::atomic<int> itsPrint;     // a print is under way
    HalmSemaphore itsThreadUp;     // released once the thread holds itsExitLock
    bool itsThreadStarted;
};

#endif
