// Sockets and network messages: addresses, the listening acceptor, streams
// with time-outs, text block reading, descriptors above 1,023, the message
// header on the wire and message reception with waits and in steps.
// Every connection is over the loopback address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_string.h"
#include "kernel/zod/zod_timer.h"
#include "support/halm/halm_msg.h"
#include "support/halm/halm_socket.h"
#include "support/halm/halm_stop_cond.h"

namespace {

// The address a listening acceptor is bound to (port 0 picks a free one).
std::unique_ptr<HalmInetAddr> bound_address(int64_t handle) {
    sockaddr_in at = {};
    socklen_t len = sizeof at;
    getsockname((int)handle, reinterpret_cast<sockaddr*>(&at), &len);
    return std::make_unique<HalmInetAddr>(at);
}

// A connected pair over loopback: `client` connected, `server` accepted.
class LoopbackPair {
public:
    LoopbackPair() {
        if (acceptor.init(uint16_t(0), nullptr) != 0)
            return;
        address = bound_address(acceptor.get_handle());
        if (client.connect(address.get()) != 0)
            return;
        ok = acceptor.accept(&server, 2000) == 0;
    }

    void send_raw(const std::string& bytes) {
        ASSERT_EQ(::send((int)client.get_handle(), bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
    }
    // Everything the server side can read within a short while.
    std::string drain_server() {
        std::string got;
        char buf[4096];
        while (server.wait_read(200) > 0) {
            ssize_t n = recv((int)server.get_handle(), buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, n);
        }
        return got;
    }

    HalmAcceptor acceptor;
    std::unique_ptr<HalmInetAddr> address;
    HalmStream client;
    HalmStream server;
    bool ok = false;
};

std::string text_of(ZodString& s) {
    ZodAttach at;
    return std::string(s.string(&at), s.get_total_len());
}

// ---------------------------------------------------------------------------
// Addresses

TEST(HalmSocketAddress, ConstructionAndResolution) {
    ZodAttach at;
    HalmInetAddr zero;
    EXPECT_EQ(zero.get_port_number(), 0);
    EXPECT_STREQ(zero.get_host_ip(&at), "0.0.0.0");
    EXPECT_EQ(zero.get_host_ip(nullptr), nullptr);

    // Port 0: left zeroed, the name is not even looked at.
    HalmInetAddr unresolved(0, "no such host, not resolved");
    EXPECT_EQ(unresolved.get_address()->sin_family, 0);

    HalmInetAddr loop(4711, "127.0.0.1");
    EXPECT_EQ(loop.get_port_number(), 4711);
    EXPECT_STREQ(loop.get_host_ip(&at), "127.0.0.1");
    HalmInetAddr copy(loop);
    EXPECT_EQ(copy.get_port_number(), 4711);
    EXPECT_STREQ(copy.get_host_ip(&at), "127.0.0.1");

    HalmInetAddr any(80, nullptr);
    EXPECT_EQ(any.get_port_number(), 80);
    EXPECT_STREQ(any.get_host_ip(&at), "0.0.0.0");

    HalmInetAddr a;
    EXPECT_EQ(a.init(9, nullptr), -1);
    EXPECT_EQ(a.init(9, ""), -1);
    EXPECT_EQ(a.get_port_number(), 0);  // unchanged by a failure
    EXPECT_EQ(a.init(9, "localhost"), 0);
    EXPECT_EQ(a.get_port_number(), 9);
    EXPECT_EQ(a.init(10), 0);
    EXPECT_STREQ(a.get_host_ip(&at), "0.0.0.0");
}

// ---------------------------------------------------------------------------
// Acceptor

TEST(HalmSocketAcceptor, ListensOnLoopbackUnlessAnAddressIsConfigured) {
    HalmAcceptor by_port;
    ASSERT_EQ(by_port.init(uint16_t(0), nullptr), 0);
    ZodAttach at;
    EXPECT_STREQ(bound_address(by_port.get_handle())->get_host_ip(&at), "127.0.0.1");
    EXPECT_NE(fcntl((int)by_port.get_handle(), F_GETFD) & FD_CLOEXEC, 0);

    HalmInetAddr configured(0, nullptr);
    configured.init(0, "127.0.0.1");
    HalmAcceptor by_address;
    ASSERT_EQ(by_address.init(&configured, nullptr), 0);
    EXPECT_STREQ(bound_address(by_address.get_handle())->get_host_ip(&at), "127.0.0.1");

    // The port in use: bind fails, the socket is closed.
    auto taken = bound_address(by_port.get_handle());
    HalmAcceptor clash;
    EXPECT_EQ(clash.init(taken.get(), nullptr), -1);
    EXPECT_EQ(clash.get_handle(), -1);
}

TEST(HalmSocketAcceptor, AcceptAdoptsTheConnection) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    ZodAttach at;
    EXPECT_STREQ(pair.server.get_host_ip(&at), "127.0.0.1");
    sockaddr_in local = {};
    socklen_t len = sizeof local;
    getsockname((int)pair.client.get_handle(), reinterpret_cast<sockaddr*>(&local), &len);
    EXPECT_EQ(pair.server.get_port_number(), ntohs(local.sin_port));
    int nodelay = 0;
    len = sizeof nodelay;
    getsockopt((int)pair.server.get_handle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_NE(nodelay, 0);
    EXPECT_EQ(fcntl((int)pair.server.get_handle(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(pair.client.get_port_number(), pair.address->get_port_number());
}

TEST(HalmSocketAcceptor, TimeOutsAndTheStopCondition) {
    HalmStopCond stop;
    HalmAcceptor acceptor;
    ASSERT_EQ(acceptor.init(uint16_t(0), &stop), 0);
    HalmStream stream;
    EXPECT_EQ(acceptor.accept(&stream, -1), -1);
    EXPECT_EQ(acceptor.accept(&stream, 150), -1);  // nobody came
    EXPECT_EQ(stream.get_handle(), -1);
    std::thread setter([&stop] {
        ZodTimer::sleep(0.05);
        stop.set();
    });
    EXPECT_EQ(acceptor.accept(&stream, 0), -2);  // noticed within one slice
    setter.join();
    HalmAcceptor none;
    EXPECT_EQ(none.accept(&stream, 10), -1);
}

// ---------------------------------------------------------------------------
// Streams

TEST(HalmSocketStream, ConnectFailuresCloseTheSocket) {
    std::unique_ptr<HalmInetAddr> address;
    {
        HalmAcceptor acceptor;
        ASSERT_EQ(acceptor.init(uint16_t(0), nullptr), 0);
        address = bound_address(acceptor.get_handle());
        HalmStream probe;
        ASSERT_EQ(probe.connect(address.get(), 1000, 1), 0);
        EXPECT_EQ(fcntl((int)probe.get_handle(), F_GETFL) & O_NONBLOCK, 0);  // blocking again
    }
    // Nobody listens on that port any more.
    HalmStream stream;
    EXPECT_EQ(stream.connect(address.get()), -1);
    EXPECT_EQ(stream.get_handle(), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(stream.connect(address.get(), 500, 1), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Connection refused"), std::string::npos) << out;
    EXPECT_EQ(stream.get_handle(), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(stream.connect(address.get(), 500, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // silent without print errors
    EXPECT_EQ(stream.connect(nullptr), -1);
}

// Every connect that cannot even create its socket says so; only the
// print-errors switch adds the system's reason. The descriptor limit is
// lowered to the lowest free descriptor so that socket() fails.
TEST(HalmSocketStream, SocketCreationFailureIsAlwaysLogged) {
    HalmInetAddr address(uint16_t(9), "127.0.0.1");
    struct Case {
        int timeout_ms;
        int print_errors;
        bool reason;
    } cases[] = {{0, 0, false}, {500, 1, true}, {500, 0, false}};
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "timeout " << c.timeout_ms << " print " << c.print_errors);
        HalmStream stream;
        testing::internal::CaptureStdout();
        int lowest_free = dup(0);
        ASSERT_GE(lowest_free, 0);
        ::close(lowest_free);
        rlimit low = saved;
        low.rlim_cur = (rlim_t)lowest_free;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        int rc = stream.connect(&address, c.timeout_ms, c.print_errors);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(stream.get_handle(), -1);
        EXPECT_NE(out.find("Error in socket connect, socket handle is null\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Too many open files") != std::string::npos, c.reason) << out;
    }
}

TEST(HalmSocketStream, AsyncConnectFinishesInTheBackground) {
    HalmAcceptor acceptor;
    ASSERT_EQ(acceptor.init(uint16_t(0), nullptr), 0);
    auto address = bound_address(acceptor.get_handle());
    HalmStream stream;
    int rc = stream.async_connect(address.get());
    ASSERT_TRUE(rc == 0 || rc == 1) << rc;
    HalmStream server;
    ASSERT_EQ(acceptor.accept(&server, 2000), 0);
    EXPECT_EQ(stream.write_n("x", 1), 1);  // waits for room on a non-blocking socket
    char c = 0;
    EXPECT_EQ(server.read_n(&c, 1, 2000), 1);
    EXPECT_EQ(c, 'x');
}

TEST(HalmSocketStream, ReadAndWriteExactCounts) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    char buf[16] = {};
    // Limits first.
    EXPECT_EQ(pair.client.write_n(buf, HalmStream::MAX_TRANSFER + 1), -4);
    EXPECT_EQ(pair.client.write_n(buf, 0), 0);
    EXPECT_EQ(pair.client.write_n(buf, -3), 0);
    EXPECT_EQ(pair.server.read_n(buf, HalmStream::MAX_TRANSFER + 1, 10), -4);
    EXPECT_EQ(pair.server.read_n(buf, 0, 10), 0);
    EXPECT_EQ(pair.server.wait_read(-5), -2);
    EXPECT_EQ(pair.server.read_n(buf, 4, 100), -2);  // nothing came in time
    HalmStream none;
    EXPECT_EQ(none.read_n(buf, 4, 10), -1);
    EXPECT_EQ(none.write_n(buf, 4), -1);

    EXPECT_EQ(pair.client.write_n("abcdefgh", 8), 8);
    EXPECT_EQ(pair.server.read_n(buf, 8, 1000), 8);
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");

    ZodString text;
    text.append("via a string");
    EXPECT_GT(pair.client.write(&text), 0);
    EXPECT_EQ(pair.server.read_n(buf, 12, 1000), 12);
    EXPECT_EQ(std::string(buf, 12), "via a string");

    // 4 of 10 bytes, then the peer closes.
    pair.send_raw("1234");
    pair.client.close();
    EXPECT_EQ(pair.client.close(), 0);  // again: nothing to do
    EXPECT_EQ(pair.server.read_n(buf, 10, 1000), -6);
}

TEST(HalmSocketStream, WaitReadEndsOnTheStopCondition) {
    HalmStopCond stop;
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    HalmStream watched(&stop);
    watched.virtual_stream(pair.server.get_handle());
    std::thread setter([&stop] {
        ZodTimer::sleep(0.05);
        stop.set();
    });
    EXPECT_EQ(watched.wait_read(0), -3);
    setter.join();
}

TEST(HalmSocketStream, ReadTakesOneBlockOfLines) {
    struct Case {
        std::vector<std::string> sends;  // separate sends, separately received
        std::string kept;
    };
    const Case cases[] = {
        {{"line1\r\nline2\r\n\r\n"}, "line1\nline2\n\n"},
        {{std::string("a\0b\n\0\n", 6)}, "ab\n\n"},                 // NUL bytes disappear
        {{"\r\nrest of the input"}, "\n"},                            // a line end first
        {{"\nmore"}, "\n"},
        {{"a\rb\r\r"}, "a\nb\n\n"},                                   // lone CRs
        {{"a\r", "\n\r", "\nignored"}, "a\n\n"},                      // CR LF across receives
        {{"x\n", "y\n", "\n"}, "x\ny\n\n"},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ok);
        ZodString text;
        for (size_t i = 0; i + 1 < c.sends.size(); i++) {
            pair.send_raw(c.sends[i]);
            // Let each piece arrive on its own.
            ASSERT_GT(pair.server.wait_read(1000), 0);
            ZodTimer::sleep(0.02);
        }
        std::thread last([&] {
            ZodTimer::sleep(0.02);
            pair.send_raw(c.sends.back());
        });
        EXPECT_EQ(pair.server.read(&text, 2000), 0);
        last.join();
        EXPECT_EQ(text_of(text), c.kept);
    }
}

TEST(HalmSocketStream, ReadReportsAClosedPeerAndMissingSocket) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    pair.send_raw("half a line");
    pair.client.close();
    ZodString text;
    testing::internal::CaptureStdout();
    EXPECT_EQ(pair.server.read(&text, 1000), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Peer disconnected in read after 11 bytes"), std::string::npos) << out;
    EXPECT_EQ(text_of(text), "half a line");

    HalmStream none;
    testing::internal::CaptureStdout();
    EXPECT_EQ(none.read(&text, 10), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Socket handle invalid!"), std::string::npos) << out;
}

TEST(HalmSocketStream, VirtualStreamNeverClosesTheSocket) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    int fd = (int)pair.server.get_handle();
    {
        HalmStream borrowed;
        borrowed.virtual_stream(fd);
        EXPECT_EQ(borrowed.close(), 0);
        EXPECT_EQ(borrowed.get_handle(), -1);
        borrowed.virtual_stream(fd);
    }
    EXPECT_NE(fcntl(fd, F_GETFD), -1);  // still open
}

TEST(HalmSocketStream, DescriptorsAbove1023Work) {
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1100)
        GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    int high = fcntl((int)pair.server.get_handle(), F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1024);
    HalmStream stream;
    stream.virtual_stream(high);
    EXPECT_EQ(readable_timeout(high, 10), 0);
    EXPECT_EQ(stream.wait_read(50), -2);
    pair.send_raw("high");
    char buf[4];
    EXPECT_EQ(stream.read_n(buf, 4, 1000), 4);
    EXPECT_EQ(std::string(buf, 4), "high");
    EXPECT_EQ(stream.write_n("back", 4), 4);
    EXPECT_EQ(pair.client.read_n(buf, 4, 1000), 4);
    ::close(high);
}

// ---------------------------------------------------------------------------
// Messages

TEST(HalmSocketMessage, HeaderOnTheWire) {
    struct Case {
        int type;
        int retry;
        std::string body;
        int result;
        int used;
        int wait;
        std::string header;
    };
    const Case cases[] = {
        {5, 0, "hello", 1, 0, 0, "05 00000005 00000001 00000000 00000000"},
        {5, 2, "hello", 1, 0, 0, "85 00000005 00000001 00000000 00000000"},  // retry marker
        {0xAB, 0, "", 0, 0, 0, "AB 00000000 00000000 00000000 00000000"},   // upper case
        {0x12C, 0, "x", 7, 8, 9, "2C 00000001 00000007 00000008 00000009"},  // low 8 bits
        {1, 0, "ab", -1, 0x7FFFFFFF, 0xFEDCBA, "01 00000002 FFFFFFFF 7FFFFFFF 00FEDCBA"},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ok);
        HalmNetMsg msg;
        ZodString body;
        body.append(c.body.c_str(), (int)c.body.size());
        msg.insert_tail(&body);
        msg.messageType = c.type;
        msg.retryCount = c.retry;
        msg.resultCount = c.result;
        msg.usedTime = c.used;
        msg.waitTime = c.wait;
        EXPECT_EQ(msg.marsh_send(&pair.client), 0);
        ASSERT_EQ(c.header.size(), 38u);
        EXPECT_EQ(pair.drain_server(), c.header + c.body);
    }
}

TEST(HalmSocketMessage, UntypedMessageIsNotSent) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    HalmNetMsg msg;
    ZodString body;
    body.append("never");
    msg.insert_tail(&body);
    EXPECT_EQ(msg.marsh_send(&pair.client), 0);
    EXPECT_EQ(msg.marsh_send(nullptr), -1);
    EXPECT_EQ(pair.drain_server(), "");
}

TEST(HalmSocketMessage, ReceiveWithWaitsAndTheRetryMarker) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    HalmNetMsg msg;
    pair.send_raw("85 00000003 00000002 00000010 00000020abc");
    ASSERT_EQ(msg.marsh_receive(&pair.server, 1000), 0);
    EXPECT_EQ(msg.messageType, 5);
    EXPECT_EQ(msg.retryCount, 1);
    EXPECT_EQ(msg.resultCount, 2);
    EXPECT_EQ(msg.usedTime, 16);
    EXPECT_EQ(msg.waitTime, 32);
    EXPECT_EQ(std::string(msg.compact_string()), "abc");
    pair.send_raw("8a 00000000 00000001 00000000 00000000");  // lower case accepted
    ASSERT_EQ(msg.marsh_receive(&pair.server, 1000), 0);
    EXPECT_EQ(msg.messageType, 10);
    EXPECT_EQ(msg.retryCount, 2);
    pair.send_raw("05 00000002 00000001 00000000 00000000de");
    ASSERT_EQ(msg.marsh_receive(&pair.server, 0), 0);
    EXPECT_EQ(msg.retryCount, 0);
    EXPECT_EQ(std::string(msg.compact_string()), "abcde");  // bodies append
    ZodAttach at;
    EXPECT_STREQ(msg.compact_string(&at), "abcde");
    EXPECT_EQ(msg.marsh_receive(nullptr, 10), -1);
    EXPECT_EQ(msg.marsh_receive(&pair.server, 50), -2);
}

TEST(HalmSocketMessage, BadHeadersAndOversizedBodiesAreRefused) {
    struct Case {
        std::string header;
        int expected;
    };
    const Case cases[] = {
        {"0x 00000005 00000001 00000000 00000000", -1},
        {"05-00000005 00000001 00000000 00000000", -1},
        {"05 0000000g 00000001 00000000 00000000", -1},
        {"05 +0000005 00000001 00000000 00000000", -1},
        {" 5 00000005 00000001 00000000 00000000", -1},
        {"05 00000005 00000001 00000000 0000000 ", -1},
        // One byte above the largest transfer: refused before any memory is
        // reserved for it.
        {"05 00800000 00000001 00000000 00000000", -4},
        {"05 FFFFFFFF 00000001 00000000 00000000", -4},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ok);
        pair.send_raw(c.header);
        HalmNetMsg msg;
        testing::internal::CaptureStdout();
        EXPECT_EQ(msg.marsh_receive(&pair.server, 1000), c.expected) << c.header;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(msg.get_length(), 0);
        EXPECT_EQ(msg.messageType, -1) << c.header;
    }
}

TEST(HalmSocketMessage, PeerClosingIsToldApart) {
    {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ok);
        pair.send_raw("05 0000");  // a cut header
        pair.client.close();
        HalmNetMsg msg;
        EXPECT_EQ(msg.marsh_receive(&pair.server, 1000), -6);
    }
    {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ok);
        pair.send_raw("05 00000009 00000001 00000000 00000000abc");  // a cut body
        pair.client.close();
        HalmNetMsg msg;
        EXPECT_EQ(msg.marsh_receive(&pair.server, 1000), -6);
    }
}

TEST(HalmSocketMessage, ReceptionInSteps) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    HalmNetMsg msg;
    EXPECT_EQ(msg.receive(&pair.server), HalmNetMsg::INCOMPLETE);  // nothing there yet
    std::string wire = "85 00000006 00000003 00000000 00000000stepby";
    HalmNetMsg::RecType last = HalmNetMsg::INCOMPLETE;
    for (size_t i = 0; i < wire.size(); i += 5) {
        pair.send_raw(wire.substr(i, 5));
        ASSERT_GT(pair.server.wait_read(1000), 0);
        ZodTimer::sleep(0.005);
        last = msg.receive(&pair.server);
        if (i + 5 < wire.size()) {
            // Steps of 5 bytes may complete the header along the way, never the body.
            EXPECT_EQ(last, HalmNetMsg::INCOMPLETE) << i;
        }
    }
    EXPECT_EQ(last, HalmNetMsg::COMPLETE);
    EXPECT_EQ(msg.messageType, 5);
    EXPECT_EQ(msg.retryCount, 1);
    EXPECT_EQ(msg.resultCount, 3);
    EXPECT_EQ(std::string(msg.compact_string()), "stepby");

    // An empty body completes with its header and empties the body.
    pair.send_raw("07 00000000 00000001 00000000 00000000");
    ASSERT_GT(pair.server.wait_read(1000), 0);
    EXPECT_EQ(msg.receive(&pair.server), HalmNetMsg::COMPLETE);
    EXPECT_EQ(msg.messageType, 7);
    EXPECT_EQ(msg.retryCount, 0);
    EXPECT_EQ(msg.get_length(), 0);

    // A copy taken in the middle of a body finishes on its own.
    pair.send_raw("01 00000004 00000001 00000000 00000000ab");
    ASSERT_GT(pair.server.wait_read(1000), 0);
    ZodTimer::sleep(0.01);
    EXPECT_EQ(msg.receive(&pair.server), HalmNetMsg::INCOMPLETE);  // the header
    EXPECT_EQ(msg.receive(&pair.server), HalmNetMsg::INCOMPLETE);  // "ab"
    HalmNetMsg copy(msg);
    pair.send_raw("cd");
    ASSERT_GT(pair.server.wait_read(1000), 0);
    EXPECT_EQ(copy.receive(&pair.server), HalmNetMsg::COMPLETE);
    EXPECT_EQ(std::string(copy.compact_string()), "abcd");

    pair.client.close();
    ASSERT_GT(pair.server.wait_read(1000), 0);
    EXPECT_EQ(msg.receive(&pair.server), HalmNetMsg::CLOSED);
    EXPECT_EQ(pair.server.get_handle(), -1);
    EXPECT_EQ(msg.receive(nullptr), HalmNetMsg::NET_ERROR);
}

TEST(HalmSocketMessage, StepsRefuseBadHeaders) {
    const char* headers[] = {
        "05 00800000 00000001 00000000 00000000",  // above the largest transfer
        "05 0000000Z 00000001 00000000 00000000",
    };
    for (const char* header : headers) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.ok);
        pair.send_raw(header);
        ASSERT_GT(pair.server.wait_read(1000), 0);
        ZodTimer::sleep(0.01);
        HalmNetMsg msg;
        EXPECT_EQ(msg.receive(&pair.server), HalmNetMsg::NET_ERROR) << header;
        EXPECT_EQ(pair.server.get_handle(), -1);
    }
}

TEST(HalmSocketMessage, BodyEditingAndPlainTransfer) {
    HalmNetMsg msg;
    ZodString a, b;
    a.append("middle");
    b.append("head-");
    EXPECT_EQ(msg.insert_tail(&a), 6);
    EXPECT_EQ(msg.insert_head(&b), 11);
    ZodString c;
    c.append("-tail");
    EXPECT_EQ(msg.insert_tail(&c), 16);
    EXPECT_EQ(std::string(msg.compact_string()), "head-middle-tail");
    EXPECT_EQ(msg.discard_head(5), 11);
    EXPECT_EQ(msg.discard_head(12), -1);
    EXPECT_EQ(std::string(msg.compact_string()), "middle-tail");

    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    EXPECT_GT(msg.send(&pair.client), 0);  // the body alone
    EXPECT_EQ(pair.drain_server(), "middle-tail");
    EXPECT_EQ(msg.send(nullptr), -1);

    pair.send_raw("text\r\n\r\n");
    HalmNetMsg lines;
    EXPECT_EQ(lines.receive(&pair.server, 1000), 0);
    EXPECT_EQ(std::string(lines.compact_string()), "text\n\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(lines.receive(nullptr, 10), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Null stream when receiving message"), std::string::npos);
}

}  // namespace
