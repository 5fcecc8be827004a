// TCP over IPv4 for the operating-system layer.
#include "support/halm/halm_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_string.h"
#include "support/halm/halm_log.h"
#include "support/halm/halm_stop_cond.h"

namespace {

const int kSlice = 1000;          // longest wait between stop-condition checks
const int kBacklog = 4096;
const int kFirstReservation = 1024;
const int kLastReservation = 1048575;

// Milliseconds of the monotonic clock: time-outs must not jump with the wall
// clock.
long long mono_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// The time left until `deadline`, cut to one slice; 0 when it has passed.
int slice_until(long long deadline) {
    long long left = deadline - mono_ms();
    if (left <= 0)
        return 0;
    return left < kSlice ? (int)left : kSlice;
}

const char* error_text(int err, char* buf) { return zod_strerror(err, buf, 256); }

void set_nodelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return fcntl(fd, F_SETFL, flags) < 0 ? -1 : 0;
}

int new_socket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

}  // namespace

int halm_init_network() { return 0; }

int halm_close_network() { return 0; }

int readable_timeout(int64_t socket, int milliseconds) {
    pollfd entry = {(int)socket, POLLIN, 0};
    int rc = ::poll(&entry, 1, milliseconds);
    if (rc < 0 && errno != EINTR) {
        int err = errno;
        char buf[256];
        HalmLog::instance()->eprintf("ERROR SELECT READABLE (socket %lu, timeout %d): %s\n",
                                     (unsigned long)socket, milliseconds, error_text(err, buf));
        errno = err;
    }
    return rc;
}

// ---------------------------------------------------------------------------
// HalmInetAddr

HalmInetAddr::HalmInetAddr() : hostAddress(new sockaddr_in()) {}

HalmInetAddr::HalmInetAddr(const HalmInetAddr& other) : hostAddress(new sockaddr_in(*other.hostAddress)) {}

HalmInetAddr::HalmInetAddr(const sockaddr_in& address) : hostAddress(new sockaddr_in(address)) {}

HalmInetAddr::HalmInetAddr(uint16_t port, const char* host) : hostAddress(new sockaddr_in()) {
    if (port == 0)
        return;
    if (host)
        init(port, host);
    else
        init(port);
}

HalmInetAddr::~HalmInetAddr() { delete hostAddress; }

int HalmInetAddr::init(uint16_t port, const char* host) {
    if (host == nullptr)
        return -1;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0)
        return -1;
    int rc = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            memcpy(hostAddress, a->ai_addr, sizeof(sockaddr_in));
            hostAddress->sin_port = htons(port);
            rc = 0;
            break;
        }
    }
    freeaddrinfo(found);
    return rc;
}

int HalmInetAddr::init(uint16_t port) {
    memset(hostAddress, 0, sizeof *hostAddress);
    hostAddress->sin_family = AF_INET;
    hostAddress->sin_port = htons(port);
    hostAddress->sin_addr.s_addr = htonl(INADDR_ANY);
    return 0;
}

int HalmInetAddr::get_port_number() const { return ntohs(hostAddress->sin_port); }

char* HalmInetAddr::get_host_ip(ZodAttach* owner) const {
    if (owner == nullptr)
        return nullptr;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &hostAddress->sin_addr, text, sizeof text);
    return owner->attach(text);
}

// ---------------------------------------------------------------------------
// HalmStream

HalmStream::HalmStream(HalmStopCond* stop)
    : socketHandle(-1), stopCond(stop), printInfo(1), virtualStream(false), incomingStream(false),
      streamAddr(nullptr) {}

HalmStream::~HalmStream() { release(); }

void HalmStream::release() {
    close();
    virtualStream = false;
    set_peer(nullptr);
}

void HalmStream::set_peer(const HalmInetAddr* address) {
    if (incomingStream)
        delete streamAddr;
    incomingStream = false;
    streamAddr = address;
}

int HalmStream::connect(const HalmInetAddr* address) {
    if (address == nullptr)
        return -1;
    release();
    set_peer(address);
    int fd = new_socket();
    if (fd < 0) {
        HalmLog::instance()->eprintf("Error in socket connect, socket handle is null\n");
        return -1;
    }
    set_nodelay(fd);
    const sockaddr_in* to = address->get_address();
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    socketHandle = fd;
    return 0;
}

int HalmStream::connect(const HalmInetAddr* address, int timeout_ms, int print_errors) {
    if (timeout_ms < 1)
        return connect(address);
    if (address == nullptr)
        return -1;
    release();
    set_peer(address);
    return connect_with_timeout(address, timeout_ms, print_errors);
}

int HalmStream::connect_with_timeout(const HalmInetAddr* address, int timeout_ms, int print_errors) {
    HalmLog* log = HalmLog::instance();
    char buf[256];
    int fd = new_socket();
    if (fd < 0) {
        int err = errno;
        // A socket that cannot be made is always worth a line; the switch
        // only adds the system's reason.
        log->eprintf("Error in socket connect, socket handle is null\n");
        if (print_errors)
            log->eprintf("%s\n", error_text(err, buf));
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const sockaddr_in* to = address->get_address();
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    int err = rc == 0 ? 0 : errno;
    if (rc != 0 && err == EINPROGRESS) {
        long long deadline = mono_ms() + timeout_ms;
        pollfd entry = {fd, POLLOUT, 0};
        int ready;
        do {
            long long left = deadline - mono_ms();
            ready = ::poll(&entry, 1, left > 0 ? (int)left : 0);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            if (print_errors)
                log->eprintf("Timeout while connect\n");
            ::close(fd);
            return -1;
        }
        if (ready < 0) {
            err = errno;
            if (print_errors)
                log->eprintf("Error in select: %s\n", error_text(err, buf));
            ::close(fd);
            return -1;
        }
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
    }
    if (err != 0) {
        if (print_errors)
            log->eprintf("%s\n", error_text(err, buf));
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, flags);
    socketHandle = fd;
    return 0;
}

int HalmStream::async_connect(const HalmInetAddr* address) {
    if (address == nullptr)
        return -1;
    release();
    set_peer(address);
    int fd = new_socket();
    if (fd < 0)
        return -1;
    set_blocking(fd, false);
    const sockaddr_in* to = address->get_address();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(to), sizeof *to) == 0) {
        socketHandle = fd;
        return 0;
    }
    if (errno == EINPROGRESS) {
        socketHandle = fd;
        return 1;
    }
    ::close(fd);
    return -1;
}

int HalmStream::wait_read(int timeout_ms) {
    if (timeout_ms < 0)
        return -2;
    if (socketHandle < 0)
        return -1;
    long long deadline = timeout_ms > 0 ? mono_ms() + timeout_ms : 0;
    for (;;) {
        int slice = kSlice;
        if (deadline) {
            slice = slice_until(deadline);
            if (slice == 0)
                return -2;
        }
        int rc = readable_timeout(socketHandle, slice);
        if (rc > 0)
            return rc;
        if (rc < 0 && errno != EINTR)
            return rc;
        if (stopCond && stopCond->get())
            return -3;
    }
}

int HalmStream::read_n(void* buffer, int count, int timeout_ms) {
    if (count < 0 || count > MAX_TRANSFER)
        return -4;
    if (count == 0)
        return 0;
    if (socketHandle < 0 || buffer == nullptr)
        return -1;
    // One limit for the whole count: a peer sending a byte at a time cannot
    // stretch it.
    long long deadline = timeout_ms > 0 ? mono_ms() + timeout_ms : 0;
    char* to = static_cast<char*>(buffer);
    int got = 0;
    while (got < count) {
        int wait = timeout_ms;
        if (deadline) {
            long long left = deadline - mono_ms();
            if (left <= 0)
                return -2;
            wait = (int)left;
        }
        int rc = wait_read(wait);
        if (rc < 0)
            return rc;
        ssize_t n = recv((int)socketHandle, to + got, count - got, 0);
        if (n == 0)
            return -6;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return -1;
        }
        got += (int)n;
    }
    return count;
}

int HalmStream::write_n(const void* buffer, int count) {
    if (count > MAX_TRANSFER)
        return -4;
    if (socketHandle < 0)
        return -1;
    if (count <= 0)
        return 0;
    if (buffer == nullptr)
        return -1;
    const char* from = static_cast<const char*>(buffer);
    int sent = 0;
    int last = 0;
    while (sent < count) {
        ssize_t n = send((int)socketHandle, from + sent, count - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A non-blocking socket: wait in slices for room.
                pollfd entry = {(int)socketHandle, POLLOUT, 0};
                if (::poll(&entry, 1, kSlice) < 0 && errno != EINTR)
                    return -1;
                if (stopCond && stopCond->get())
                    return -1;
                continue;
            }
            return -1;
        }
        sent += (int)n;
        last = (int)n;
    }
    return last;
}

int HalmStream::write(ZodString* text) {
    if (text == nullptr)
        return -1;
    int len = text->get_total_len();
    if (len > MAX_TRANSFER)
        return -4;
    if (len == 0)
        return write_n(nullptr, 0);
    return write_n(text->clean(), len);
}

int HalmStream::read(ZodString* text, int timeout_ms) {
    HalmLog* log = HalmLog::instance();
    if (socketHandle < 0) {
        log->eprintf("Socket handle invalid!\n");
        return -1;
    }
    if (text == nullptr)
        return -1;
    int reservation = kFirstReservation;
    text->reserve(reservation);
    int kept = 0;
    // Carried across receives: a line end at the start of the block, or
    // right after another one, ends the block.
    bool at_line_start = true;
    bool after_cr = false;
    for (;;) {
        int room = 0;
        char* room_at = text->get_buffer(&room);
        if (room <= 0) {
            reservation *= 2;
            room_at = text->reserve(reservation);
            text->get_buffer(&room);
        }
        int rc = wait_read(timeout_ms);
        if (rc < 0)
            return rc;
        ssize_t n = recv((int)socketHandle, room_at, room, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0) {
            char buf[256];
            log->eprintf("Error in socket read: %s\n", error_text(errno, buf));
            return -1;
        }
        if (n == 0) {
            if (printInfo)
                log->iprintf("Peer disconnected in read after %d bytes\n", kept);
            ZodAttach at;
            log->dprintf("Read: '%s'\n", text->string(&at));
            return -1;
        }
        int stored = 0;
        bool complete = false;
        for (ssize_t i = 0; i < n && !complete; i++) {
            char c = room_at[i];
            if (c == '\0')
                continue;
            if (c == '\n' && after_cr) {
                after_cr = false;
                continue;
            }
            after_cr = c == '\r';
            if (c == '\r')
                c = '\n';
            room_at[stored++] = c;
            if (c == '\n') {
                complete = at_line_start;
                at_line_start = true;
            } else {
                at_line_start = false;
            }
        }
        text->claim(stored);
        kept += stored;
        if (complete || reservation > kLastReservation)
            return 0;
    }
}

int HalmStream::close() {
    if (socketHandle < 0)
        return 0;
    int fd = (int)socketHandle;
    socketHandle = -1;
    // Someone else's socket: closing it could close a descriptor number
    // that by now belongs to another connection.
    if (virtualStream)
        return 0;
    return ::close(fd);
}

int HalmStream::no_blocking(int flag) {
    if (socketHandle < 0)
        return -1;
    set_blocking((int)socketHandle, flag == 0);
    return 0;
}

int HalmStream::incoming_stream(const HalmInetAddr* peer, int64_t socket, HalmStopCond* stop) {
    release();
    if (peer) {
        streamAddr = new HalmInetAddr(*peer);
        incomingStream = true;
    }
    socketHandle = socket;
    if (stopCond == nullptr)
        stopCond = stop;
    return 0;
}

int HalmStream::virtual_stream(int64_t socket) {
    release();
    socketHandle = socket;
    virtualStream = true;
    return 0;
}

int HalmStream::get_port_number() const { return streamAddr ? streamAddr->get_port_number() : -1; }

char* HalmStream::get_host_ip(ZodAttach* owner) const {
    return streamAddr ? streamAddr->get_host_ip(owner) : nullptr;
}

// ---------------------------------------------------------------------------
// HalmAcceptor

HalmAcceptor::HalmAcceptor() : socketHandle(-1), listenAddr(nullptr), stopCond(nullptr) {}

HalmAcceptor::~HalmAcceptor() {
    if (socketHandle >= 0)
        ::close((int)socketHandle);
    delete listenAddr;
}

int HalmAcceptor::init(const HalmInetAddr* address, HalmStopCond* stop) {
    stopCond = stop;
    if (address == nullptr)
        return -1;
    return listen_on(address);
}

int HalmAcceptor::init(uint16_t port, HalmStopCond* stop) {
    if (stop)
        stopCond = stop;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    HalmInetAddr loopback(address);
    return listen_on(&loopback);
}

int HalmAcceptor::listen_on(const HalmInetAddr* address) {
    if (socketHandle >= 0)
        ::close((int)socketHandle);
    socketHandle = -1;
    delete listenAddr;
    listenAddr = new HalmInetAddr(*address);
    int fd = new_socket();
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in* at = listenAddr->get_address();
    if (bind(fd, reinterpret_cast<const sockaddr*>(at), sizeof *at) != 0 || listen(fd, kBacklog) != 0) {
        ::close(fd);
        return -1;
    }
    socketHandle = fd;
    return 0;
}

int HalmAcceptor::accept(HalmStream* stream, int timeout_ms) {
    if (timeout_ms < 0 || stream == nullptr || socketHandle < 0)
        return -1;
    long long deadline = timeout_ms > 0 ? mono_ms() + timeout_ms : 0;
    for (;;) {
        int slice = deadline ? slice_until(deadline) : kSlice;
        if (slice == 0)
            return -1;
        int rc = readable_timeout(socketHandle, slice);
        if (stopCond && stopCond->get())
            return -2;
        if (rc > 0)
            break;
        if (rc < 0 && errno != EINTR)
            return -1;
    }
    sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    int fd = accept4((int)socketHandle, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        char buf[256];
        HalmLog::instance()->eprintf("HalmAcceptor::accept: system error: '%s'\n", error_text(errno, buf));
        return -1;
    }
    set_nodelay(fd);
    set_blocking(fd, true);
    HalmInetAddr peer_addr(peer);
    stream->incoming_stream(&peer_addr, fd, stopCond);
    return 0;
}
