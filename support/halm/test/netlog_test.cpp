// The network log sink: the start message and live lines, the fallback file
// and the ring replayed on reconnection, dropped lines, and the logger's
// network overload. The log server here is a loopback listener on a thread.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_timer.h"
#include "support/halm/halm_log.h"
#include "support/halm/halm_msg.h"
#include "support/halm/halm_socket.h"
#include "support/halm/halm_stop_cond.h"
#include "support/halm/halm_streamwriter.h"

namespace fs = std::filesystem;

namespace {

template <class F>
bool eventually(F cond) {
    for (int i = 0; i < 2000; i++) {
        if (cond())
            return true;
        ZodTimer::sleep(0.005);
    }
    return cond();
}

uint16_t port_of(int64_t handle) {
    sockaddr_in at = {};
    socklen_t len = sizeof at;
    getsockname((int)handle, reinterpret_cast<sockaddr*>(&at), &len);
    return ntohs(at.sin_port);
}

// A port on which nobody listens (free a moment ago).
uint16_t free_port() {
    HalmAcceptor probe;
    probe.init(uint16_t(0), nullptr);
    return port_of(probe.get_handle());
}

// A log server on the loopback address: accepts one connection after the
// other and records every message with the number of its connection.
class LogServer {
public:
    struct Msg {
        int conn;
        int type;
        std::string body;
    };

    explicit LogServer(uint16_t port = 0, int receive_buffer = 0) {
        if (acceptor.init(port, &stop) != 0)
            return;
        if (receive_buffer > 0)
            setsockopt((int)acceptor.get_handle(), SOL_SOCKET, SO_RCVBUF, &receive_buffer,
                       sizeof receive_buffer);
        listening = true;
        this->port = port_of(acceptor.get_handle());
        worker = std::thread([this] { serve(); });
    }
    ~LogServer() {
        stop.set();
        if (worker.joinable())
            worker.join();
    }

    std::vector<Msg> messages() {
        std::lock_guard<std::mutex> hold(lock);
        return got;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(lock);
        return got.size();
    }

    HalmStopCond stop;
    HalmAcceptor acceptor;
    bool listening = false;
    uint16_t port = 0;
    std::atomic<bool> paused{false};       // stop reading for a while
    std::atomic<bool> pause_seen{false};   // the reader has stopped
    std::atomic<int64_t> current{-1};      // the socket of the current connection
    std::atomic<bool> drop{false};         // close the current connection
    std::atomic<int> connections{0};
    std::atomic<int> closed_by_peer{0};

private:
    void serve() {
        ZodThreadSafe registered;
        while (!stop.get()) {
            HalmStream conn;
            if (acceptor.accept(&conn, 100) != 0)
                continue;
            int number = ++connections;
            current = conn.get_handle();
            while (!stop.get()) {
                if (drop.exchange(false))
                    break;
                if (paused) {
                    pause_seen = true;
                    ZodTimer::sleep(0.01);
                    continue;
                }
                HalmNetMsg msg;
                int rc = msg.marsh_receive(&conn, 50);
                if (rc == -2)
                    continue;
                if (rc != 0) {
                    closed_by_peer += rc == -6;
                    break;
                }
                std::lock_guard<std::mutex> hold(lock);
                got.push_back({number, msg.messageType, msg.compact_string()});
            }
        }
    }

    std::thread worker;
    std::mutex lock;
    std::vector<Msg> got;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class HalmNetLog : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/halm_netlog_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

TEST_F(HalmNetLog, StartMessageThenLiveLines) {
    LogServer server;
    ASSERT_TRUE(server.listening);
    {
        HalmNetWriter writer("127.0.0.1", server.port, "app.log", dir.c_str(), 4);
        ASSERT_TRUE(eventually([&] { return server.count() == 1; }));
        EXPECT_EQ(writer.print("first line\n"), 0);
        EXPECT_EQ(writer.print("second\n"), 0);
        EXPECT_EQ(writer.print(nullptr), -1);
        ASSERT_TRUE(eventually([&] { return server.count() == 3; }));
        // Connected: the fallback file was created but receives nothing.
        EXPECT_TRUE(fs::exists(dir / "app.log"));
        EXPECT_EQ(read_file(dir / "app.log"), "");
    }
    auto got = server.messages();
    ASSERT_EQ(got.size(), 3u);
    struct Expected {
        int type;
        const char* body;
    };
    const Expected expected[] = {{1, "1\tapp.log"}, {0, "3\tfirst line\n"}, {0, "3\tsecond\n"}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(got[i].conn, 1);
        EXPECT_EQ(got[i].type, expected[i].type) << i;
        EXPECT_EQ(got[i].body, expected[i].body) << i;
    }
    // The writer's end closed the connection.
    EXPECT_TRUE(eventually([&] { return server.closed_by_peer.load() == 1; }));
}

TEST_F(HalmNetLog, RingReplaysTheLastLinesOldestFirst) {
    uint16_t port = free_port();
    HalmNetWriter writer("127.0.0.1", port, "ring.log", dir.c_str(), 3);
    std::string all;
    for (int i = 1; i <= 5; i++) {
        std::string line = "line " + std::to_string(i) + "\n";
        EXPECT_EQ(writer.print(line.c_str()), 0);  // saved
        all += line;
    }
    EXPECT_EQ(read_file(dir / "ring.log"), all);
    LogServer server(port);
    ASSERT_TRUE(server.listening);
    ASSERT_TRUE(eventually([&] { return server.count() == 4; }));
    EXPECT_EQ(writer.print("line 6\n"), 0);
    ASSERT_TRUE(eventually([&] { return server.count() == 5; }));
    auto got = server.messages();
    struct Expected {
        int type;
        const char* body;
    };
    const Expected expected[] = {
        {1, "1\tring.log"}, {15, "3\tline 3\n"}, {15, "3\tline 4\n"}, {15, "3\tline 5\n"}, {0, "3\tline 6\n"},
    };
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(got[i].type, expected[i].type) << i;
        EXPECT_EQ(got[i].body, expected[i].body) << i;
    }
    // Live lines no longer reach the fallback file.
    EXPECT_EQ(read_file(dir / "ring.log"), all);
}

TEST_F(HalmNetLog, ReconnectsAfterTheServerDropsTheConnection) {
    LogServer server;
    ASSERT_TRUE(server.listening);
    HalmNetWriter writer("127.0.0.1", server.port, "again.log", dir.c_str(), 8);
    ASSERT_TRUE(eventually([&] { return server.count() == 1; }));
    server.drop = true;
    // A new connection announces itself again.
    ASSERT_TRUE(eventually([&] { return server.count() == 2; }));
    EXPECT_EQ(writer.print("after the drop\n"), 0);
    ASSERT_TRUE(eventually([&] { return server.count() == 3; }));
    auto got = server.messages();
    EXPECT_EQ(got[1].conn, 2);
    EXPECT_EQ(got[1].type, 1);
    EXPECT_EQ(got[1].body, "1\tagain.log");
    EXPECT_EQ(got[2].conn, 2);
    EXPECT_EQ(got[2].body, "3\tafter the drop\n");
}

TEST_F(HalmNetLog, UnresolvableServerWritesOnlyTheFallbackFile) {
    const char* hosts[] = {"", nullptr};
    for (const char* host : hosts) {
        {
            HalmNetWriter writer(host, 9, "only.log", dir.c_str(), 4);
            EXPECT_EQ(writer.print("kept locally\n"), 0);
        }
        EXPECT_EQ(read_file(dir / "only.log"), "kept locally\n");
        fs::remove(dir / "only.log");
    }
    // Without a file name there is no fallback either: lines go nowhere.
    HalmNetWriter bare("", 9, "", dir.c_str(), 4);
    EXPECT_EQ(bare.print("lost\n"), 0);
}

int print_big_line(void* arg) {
    auto* args = static_cast<std::pair<HalmNetWriter*, std::atomic<int>*>*>(arg);
    std::string big(8000000, 'x');
    big += "\n";
    args->second->store(args->first->print(big.c_str()) == 0 ? 1 : 2);
    return 0;
}

TEST_F(HalmNetLog, LineArrivingDuringAnotherPrintIsDropped) {
    // A small receive buffer and a paused reader make the big line's send
    // block inside print.
    LogServer server(0, 4096);
    ASSERT_TRUE(server.listening);
    HalmNetWriter writer("127.0.0.1", server.port, "busy.log", dir.c_str(), 4);
    ASSERT_TRUE(eventually([&] { return server.count() == 1; }));
    server.paused = true;
    ASSERT_TRUE(eventually([&] { return server.pause_seen.load(); }));
    std::atomic<int> big_done{0};
    std::pair<HalmNetWriter*, std::atomic<int>*> args{&writer, &big_done};
    HalmThread sender(print_big_line, &args, 0, 0);
    ASSERT_TRUE(sender.is_started());
    // Bytes of the big line waiting at the server: its print is under way.
    auto pending = [&] {
        int n = 0;
        ioctl((int)server.current.load(), FIONREAD, &n);
        return n;
    };
    ASSERT_TRUE(eventually([&] { return pending() > 0 || big_done.load() != 0; }));
    int rc = writer.print("dropped\n");
    if (big_done.load() != 0) {
        server.paused = false;
        sender.join();
        GTEST_SKIP() << "the socket buffers took the whole line";
    }
    EXPECT_EQ(rc, -1);
    server.paused = false;
    EXPECT_EQ(sender.join(), 0);
    EXPECT_EQ(big_done.load(), 1);
    EXPECT_EQ(writer.print("after\n"), 0);
    ASSERT_TRUE(eventually([&] { return server.count() == 3; }));
    auto got = server.messages();
    EXPECT_EQ(got[1].body.size(), 8000003u);
    EXPECT_TRUE(got[2].body == "3\tafter\n") << got[2].body.substr(0, 40);
    // Dropped: neither sent nor saved.
    EXPECT_EQ(read_file(dir / "busy.log"), "");
}

TEST_F(HalmNetLog, LoggerInstallsTheNetworkOrTheFileSink) {
    LogServer server;
    ASSERT_TRUE(server.listening);
    HalmLog* log = HalmLog::instance();
    ASSERT_EQ(log->init("127.0.0.1", server.port, "svc.log", dir.c_str(), 8, false), 0);
    EXPECT_EQ(log->init("127.0.0.1", server.port, "svc.log", dir.c_str(), 8, false),
              HalmLog::ALREADY_INITIALIZED);
    ASSERT_TRUE(eventually([&] { return server.count() == 1; }));
    log->iprintf("hello %d\n", 5);
    ASSERT_TRUE(eventually([&] { return server.count() == 2; }));
    log->destroy();
    auto got = server.messages();
    EXPECT_EQ(got[0].body, "1\tsvc.log");
    EXPECT_EQ(got[1].type, 0);
    EXPECT_EQ(got[1].body.rfind("3\tINFO ", 0), 0u) << got[1].body;
    EXPECT_EQ(got[1].body.substr(got[1].body.size() - 8), "hello 5\n");
    EXPECT_TRUE(eventually([&] { return server.closed_by_peer.load() == 1; }));

    // No server: a file sink on "<dir>/<name>".
    ASSERT_EQ(log->init("", 0, "plain.log", dir.c_str(), 0, false), 0);
    log->iprintf("to the file\n");
    log->destroy();
    std::string text = read_file(dir / "plain.log");
    EXPECT_NE(text.find("to the file\n"), std::string::npos) << text;
    // Back to the console without a sink, as the other tests expect.
    log->init(static_cast<const char*>(nullptr), true);
    log->destroy();
}

}  // namespace
