// Sinks of the process logger.
#include "support/halm/halm_streamwriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <memory>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_string.h"
#include "kernel/zod/zod_timer.h"
#include "support/halm/halm_msg.h"
#include "support/halm/halm_reactor.h"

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

// ---------------------------------------------------------------------------
// HalmNetWriter

namespace {

enum {
    START_TYPE = 1,     // message types
    REPLAY_TYPE = 15,
    LINE_TYPE = 0,
    START_COMMAND = 1,  // command numbers in the body
    LINE_COMMAND = 3,
};

const int kConnectWait = 1000;  // ms: a connection attempt, and the pause between two
const int kWatchSlice = 150;    // ms: one look at a live connection

bool is_set(const char* text) { return text != nullptr && *text != '\0'; }

// Holds a HalmMutex for a scope.
class Hold {
public:
    explicit Hold(HalmMutex& m) : mutex(m) { mutex.lock(); }
    ~Hold() { mutex.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    HalmMutex& mutex;
};

}  // namespace

HalmNetWriter::HalmNetWriter(const char* host, uint16_t port, const char* filename, const char* local_dir,
                             int buffer_size)
    : itsLogFile(is_set(filename) ? strnew(filename) : nullptr), itsFallback(nullptr), itsConnected(0),
      itsSendFailed(0), itsBuffer(nullptr), itsBufferSize(0), itsMaxBufferSize(0), itsPosition(0),
      itsPrint(0), itsThreadUp(0), itsThreadStarted(false) {
    if (gethostname(itsHostname, sizeof itsHostname) != 0)
        itsHostname[0] = '\0';
    itsHostname[sizeof itsHostname - 1] = '\0';
    if (is_set(filename) && is_set(local_dir)) {
        ZodAttach at;
        itsFallback = new HalmFileWriter(ZodFile::join_path(local_dir, filename, &at));
    }
    if (itsServer.init(port, host) != 0)
        return;
    if (buffer_size > 0) {
        itsBuffer = new ZodString[buffer_size];
        itsMaxBufferSize = buffer_size;
    }
    if (itsConnection.connect(&itsServer, kConnectWait, 0) == 0) {
        send_start();
        itsConnected = 1;
        if (itsFallback)
            itsFallback->close();
    }
    pthread_t handle = HalmThreadPool::global_instance()->dispatch(connect_thread, this, 0);
    if (!pthread_equal(handle, pthread_t())) {
        // Until the thread holds itsExitLock the destructor could not wait
        // for it.
        itsThreadStarted = true;
        itsThreadUp.acquire();
    }
}

HalmNetWriter::~HalmNetWriter() {
    itsStop.set();
    if (itsThreadStarted) {
        itsExitLock.lock();
        itsExitLock.unlock();
    }
    itsConnection.close();
    delete itsFallback;
    delete[] itsBuffer;
    zod_delete(itsLogFile);
}

int HalmNetWriter::send_line(int type, int command, const char* text) {
    HalmNetMsg msg;
    msg.messageType = type;
    msg.msgBuffer.print("%d\t", command);
    msg.msgBuffer.append(text ? text : "");
    return msg.marsh_send(&itsConnection);
}

int HalmNetWriter::send_start() {
    if (send_line(START_TYPE, START_COMMAND, itsLogFile ? itsLogFile : "") != 0)
        itsSendFailed = 1;
    while (itsBufferSize > 0) {
        int oldest = (itsPosition - itsBufferSize + itsMaxBufferSize) % itsMaxBufferSize;
        if (send_line(REPLAY_TYPE, LINE_COMMAND, itsBuffer[oldest].clean()) != 0) {
            // The line is dropped from the ring (it is in the fallback file):
            // moving the write position instead would bring an overwritten
            // or empty slot into the ring.
            itsSendFailed = 1;
            itsBufferSize--;
            break;
        }
        itsBufferSize--;
    }
    if (itsBufferSize == 0)
        itsPosition = 0;
    return 0;
}

int HalmNetWriter::save(const char* text) {
    if (itsFallback && itsFallback->is_opened())
        itsFallback->print(text);
    if (itsBuffer == nullptr)
        return 0;
    // Recreated rather than trimmed: a string gives memory back only as a whole.
    ZodString* slot = &itsBuffer[itsPosition];
    std::destroy_at(slot);
    std::construct_at(slot);
    slot->append(text);
    if (itsBufferSize < itsMaxBufferSize)
        itsBufferSize++;
    itsPosition = (itsPosition + 1) % itsMaxBufferSize;
    return 0;
}

int HalmNetWriter::print(const char* text) {
    if (text == nullptr)
        return -1;
    if (itsPrint.exchange(1) != 0)
        return -1;
    if (itsStop.get()) {
        itsPrint = 0;
        return -1;
    }
    {
        Hold hold(itsStartLock);
        if (itsConnected) {
            if (send_line(LINE_TYPE, LINE_COMMAND, text) != 0) {
                itsSendFailed = 1;
                save(text);
            }
        } else {
            save(text);
        }
    }
    itsPrint = 0;
    return 0;
}

int HalmNetWriter::connect_thread(void* writer) { return static_cast<HalmNetWriter*>(writer)->connect(); }

int HalmNetWriter::connect() {
    itsExitLock.lock();
    itsThreadUp.release();
    while (!itsStop.get()) {
        itsSendFailed = 0;
        if (!itsConnected) {
            {
                Hold hold(itsStartLock);
                if (itsFallback)
                    itsFallback->open();
            }
            // Connects with a time-out: the destructor must not wait on an
            // unreachable host for minutes.
            while (!itsStop.get() && itsConnection.connect(&itsServer, kConnectWait, 0) != 0)
                itsStop.wait_for(kConnectWait);
            if (itsStop.get())
                break;
            Hold hold(itsStartLock);
            if (itsFallback)
                itsFallback->close();
            send_start();
            itsConnected = 1;
        }
        HalmReactor watcher;
        while (itsConnected && !itsStop.get()) {
            watcher.add(nullptr, nullptr, &itsConnection, 0, HalmReactor::READ);
            // The server sends nothing: input means it closed the connection.
            if (watcher.sync(kWatchSlice) == 0) {
                Hold hold(itsStartLock);
                if (itsFallback)
                    itsFallback->open();
                itsConnected = 0;
                itsConnection.close();
            }
        }
    }
    itsExitLock.unlock();
    return 0;
}
