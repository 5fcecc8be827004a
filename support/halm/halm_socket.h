// TCP over IPv4 for the operating-system layer: addresses, streams with
// time-outs and a stop condition, and listening sockets.
//
// Failures are negative results, logged through HalmLog with the system's
// error text; nothing throws. Peer closure is told apart from errors: -6 from
// `read_n`. Waits for input are cut into slices of at most 1,000 ms, after
// each of which a set stop condition ends the wait, so another thread stops a
// waiting stream within a second. Every wait uses poll: descriptors of any
// number work.
//
// Ownership: a stream owns its socket unless it adopted it as virtual; an
// accepted stream owns a copy of its peer's address, a connected one borrows
// the address it was given (which must outlive the connection). Stop
// conditions are always borrowed.
//
// Threads: none of these objects locks; each is used by one thread at a time.
#ifndef HALM_SOCKET_H
#define HALM_SOCKET_H

#include <cstdint>

struct sockaddr_in;
class HalmStopCond;
class ZodAttach;
class ZodString;

// Both do nothing; 0.
int halm_init_network();
int halm_close_network();

// Waits until `socket` is readable (or hung up); poll's result: positive when
// readable, 0 on time-out, -1 on failure (errno kept). A failure other than
// an interruption is logged. A negative time-out waits without limit.
int readable_timeout(int64_t socket, int milliseconds);

class HalmInetAddr {
public:
    // A zeroed address.
    HalmInetAddr();
    HalmInetAddr(const HalmInetAddr& other);
    explicit HalmInetAddr(const sockaddr_in& address);
    // Zeroed when `port` is 0; otherwise `init(port, host)` for a host name,
    // `init(port)` without one.
    HalmInetAddr(uint16_t port, const char* host);
    ~HalmInetAddr();
    HalmInetAddr& operator=(const HalmInetAddr&) = delete;

    // The first IPv4 address of `host` with `port`; -1 for a null name, a
    // failed resolution or no IPv4 result (the address is then unchanged).
    int init(uint16_t port, const char* host);
    // The any-address with `port`; 0.
    int init(uint16_t port);

    int get_port_number() const;
    // Dotted text owned by `owner`; null for a null owner.
    char* get_host_ip(ZodAttach* owner) const;
    const sockaddr_in* get_address() const { return hostAddress; }

private:
    sockaddr_in* hostAddress;  // owned
};

class HalmStream {
public:
    // Largest transfer of one read_n or write_n (and so of a message).
    static constexpr int MAX_TRANSFER = 8388607;

    explicit HalmStream(HalmStopCond* stop = nullptr);
    ~HalmStream();
    HalmStream(const HalmStream&) = delete;
    HalmStream& operator=(const HalmStream&) = delete;

    // Blocking connect with TCP_NODELAY; 0 or -1 (socket closed). A socket the
    // stream held before is closed first. The stream borrows `address`. A
    // socket that cannot be created is always logged.
    int connect(const HalmInetAddr* address);
    // A time-out below 1 means the blocking connect. Otherwise a non-blocking
    // connect waited for at most `timeout_ms`; the socket is blocking again
    // afterwards. A socket that cannot be created is always logged; the other
    // failures, and the system's error text, only with `print_errors`.
    int connect(const HalmInetAddr* address, int timeout_ms, int print_errors);
    // 0 connected at once, 1 in progress (the socket stays non-blocking), -1.
    int async_connect(const HalmInetAddr* address);

    // Positive when readable; -2 when the time ran out or the time-out is
    // negative; -3 when the stop condition was set; -1 without a socket or on
    // a poll failure. A time-out of 0 waits without limit.
    int wait_read(int timeout_ms);
    // Reads exactly `count` bytes within `timeout_ms` in all (0: no limit):
    // `count`; 0 for a count of 0; -4 for a count outside 0..MAX_TRANSFER; -1
    // without a socket or on a receive error; -6 when the peer closed; or
    // wait_read's negative result.
    int read_n(void* buffer, int count, int timeout_ms);
    // Sends everything: the byte count of the last send call (positive); 0
    // for a count of 0 or below; -4 above MAX_TRANSFER; -1 without a socket
    // or when a send fails.
    int write_n(const void* buffer, int count);
    // write_n of the text (made contiguous first).
    int write(ZodString* text);
    // Reads a block of text lines ended by an empty line into `text`: NUL
    // bytes dropped, CR, LF and CR LF each stored as one LF. 0 when the
    // block is complete (bytes after it are discarded) or 1 MiB has been
    // reserved; -1 on a closed peer or an error; wait_read's negative result.
    int read(ZodString* text, int timeout_ms);
    // Closes the socket (a virtual one is only forgotten); the close result
    // or 0.
    int close();
    // Non-zero: non-blocking; 0: blocking. Other file flags are kept.
    int no_blocking(int flag);

    // Adopts an accepted socket and a copy of its peer's address; takes the
    // stop condition only when the stream has none.
    int incoming_stream(const HalmInetAddr* peer, int64_t socket, HalmStopCond* stop);
    // Adopts a socket that the stream will never close.
    int virtual_stream(int64_t socket);

    void set_print_info(int flag) { printInfo = flag; }
    int get_print_info() const { return printInfo; }
    int64_t get_handle() const { return socketHandle; }
    // Of the peer address; -1 and null when there is none.
    int get_port_number() const;
    char* get_host_ip(ZodAttach* owner) const;

private:
    // Closes an owned socket and drops the peer address.
    void release();
    void set_peer(const HalmInetAddr* address);
    int connect_with_timeout(const HalmInetAddr* address, int timeout_ms, int print_errors);

    int64_t socketHandle;           // -1 when none
    HalmStopCond* stopCond;         // borrowed, may be null
    int printInfo;                  // log peer disconnection in read
    bool virtualStream;             // the socket belongs to someone else
    bool incomingStream;            // accepted: streamAddr is owned
    const HalmInetAddr* streamAddr; // the peer; may be null
};

class HalmAcceptor {
public:
    HalmAcceptor();
    // Closes the socket.
    ~HalmAcceptor();
    HalmAcceptor(const HalmAcceptor&) = delete;
    HalmAcceptor& operator=(const HalmAcceptor&) = delete;

    // Listens on a copy of `address` (close-on-exec, SO_REUSEADDR, backlog
    // 4,096); 0 or -1. The stop condition is always taken.
    int init(const HalmInetAddr* address, HalmStopCond* stop);
    // Listens on the loopback address with `port`: other hosts reach a
    // listener only on an address configured with the other `init`. The stop
    // condition is taken only when it is not null.
    int init(uint16_t port, HalmStopCond* stop);
    // Waits up to `timeout_ms` (0: no limit) for a connection, which `stream`
    // adopts with TCP_NODELAY, blocking: 0; -2 when the stop condition was
    // set; -1 on time-out, failure or a negative time-out.
    int accept(HalmStream* stream, int timeout_ms);
    int64_t get_handle() const { return socketHandle; }

private:
    int listen_on(const HalmInetAddr* address);

    int64_t socketHandle;       // -1 when none
    HalmInetAddr* listenAddr;   // owned; null before init
    HalmStopCond* stopCond;     // borrowed, may be null
};

#endif
