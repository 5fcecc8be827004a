// Event loops: the one-shot handler loop (sync, sync2) and the poll server
// loop with its slot table, deadlines, removals and full table. Every
// connection is over the loopback address; every loop call is bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_string.h"
#include "kernel/zod/zod_timer.h"
#include "support/halm/halm_msg.h"
#include "support/halm/halm_reactor.h"
#include "support/halm/halm_socket.h"
#include "support/halm/halm_stop_cond.h"

namespace {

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

    HalmAcceptor acceptor;
    std::unique_ptr<HalmInetAddr> address;
    HalmStream client;
    HalmStream server;
    bool ok = false;
};

int send_message(HalmStream* stream, int type, const std::string& body) {
    HalmNetMsg msg;
    msg.messageType = type;
    ZodString text;
    text.append(body.c_str(), (int)body.size());
    msg.insert_tail(&text);
    return msg.marsh_send(stream);
}

// ---------------------------------------------------------------------------
// The handler loop

struct Calls {
    std::vector<std::pair<int, HalmReactor::Event>> seen;  // (tag, event)
};

struct Tagged {
    Calls* calls;
    int tag;
};

void note_call(void* closure, HalmReactor::Event event) {
    Tagged* t = static_cast<Tagged*>(closure);
    t->calls->seen.push_back({t->tag, event});
}

TEST(HalmReactorSelect, SyncTimesOutASilentConnectionAndSeesInput) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    Calls calls;
    Tagged t{&calls, 1};
    HalmReactor reactor;
    reactor.add(&t, note_call, &pair.server, 0, HalmReactor::READ);
    EXPECT_EQ(reactor.sync(150), 1);
    ASSERT_EQ(calls.seen.size(), 1u);
    EXPECT_EQ(calls.seen[0].second, HalmReactor::TIMEOUT);

    ASSERT_EQ(pair.client.write_n("x", 1), 1);
    reactor.add(&t, note_call, &pair.server, 0, HalmReactor::READ);
    EXPECT_EQ(reactor.sync(150), 0);
    ASSERT_EQ(calls.seen.size(), 2u);
    EXPECT_EQ(calls.seen[1].second, HalmReactor::READABLE);
    // Without limit, with input waiting.
    reactor.add(&t, note_call, &pair.server, 0, HalmReactor::READ);
    EXPECT_EQ(reactor.sync(-1), 0);
    EXPECT_EQ(calls.seen.size(), 3u);
}

TEST(HalmReactorSelect, Sync2FiresDeadlinesInDeadlineOrder) {
    Calls calls;
    Tagged a{&calls, 60}, b{&calls, 20}, c{&calls, 40}, d{&calls, 1};
    HalmReactor reactor;
    reactor.add(&a, note_call, nullptr, 60, HalmReactor::TIMER);
    reactor.add(&d, note_call, nullptr, 0, HalmReactor::TIMER);  // no deadline
    reactor.add(&b, note_call, nullptr, 20, HalmReactor::TIMER);
    reactor.add(&c, note_call, nullptr, 40, HalmReactor::TIMER);
    // The overall limit ends the round once the three deadlines have passed.
    EXPECT_EQ(reactor.sync2(300), 1);
    ASSERT_EQ(calls.seen.size(), 3u);
    EXPECT_EQ(calls.seen[0].first, 20);
    EXPECT_EQ(calls.seen[1].first, 40);
    EXPECT_EQ(calls.seen[2].first, 60);
    for (auto& s : calls.seen)
        EXPECT_EQ(s.second, HalmReactor::TIMEOUT);
}

TEST(HalmReactorSelect, Sync2OverallTimeOutKeepsTheHandlers) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    Calls calls;
    Tagged t{&calls, 1};
    HalmReactor reactor;
    HalmReactor::Handler* h = reactor.add(&t, note_call, &pair.server, 0, HalmReactor::READ);
    EXPECT_EQ(reactor.sync2(100), 1);
    EXPECT_TRUE(calls.seen.empty());
    EXPECT_EQ(reactor.remove(reinterpret_cast<intptr_t>(h)), 0);
    EXPECT_EQ(reactor.remove(h), -1);  // gone: a stale id is refused
    EXPECT_EQ(reactor.sync2(100), 0);  // nothing left
}

struct MsgCalls {
    std::vector<HalmReactor::Event> events;
    HalmNetMsg* msg;
    std::string body;
};

void note_msg(void* closure, HalmReactor::Event event) {
    MsgCalls* c = static_cast<MsgCalls*>(closure);
    c->events.push_back(event);
    if (event == HalmReactor::READABLE)
        c->body = c->msg->compact_string();
}

TEST(HalmReactorSelect, Sync2ReceivesMessagesAndClosure) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    HalmNetMsg msg;
    MsgCalls calls{{}, &msg, ""};
    HalmReactor reactor;
    ASSERT_EQ(send_message(&pair.client, 3, "a message body"), 0);
    reactor.add(&calls, note_msg, &pair.server, 0, HalmReactor::READ, &msg);
    for (int round = 0; round < 20 && calls.events.empty(); round++)
        reactor.sync2(100);
    ASSERT_EQ(calls.events.size(), 1u);
    EXPECT_EQ(calls.events[0], HalmReactor::READABLE);
    EXPECT_EQ(calls.body, "a message body");
    EXPECT_EQ(msg.messageType, 3);

    pair.client.close();
    HalmNetMsg next;
    calls.msg = &next;
    reactor.add(&calls, note_msg, &pair.server, 0, HalmReactor::READ, &next);
    for (int round = 0; round < 20 && calls.events.size() < 2; round++)
        reactor.sync2(100);
    ASSERT_EQ(calls.events.size(), 2u);
    EXPECT_EQ(calls.events[1], HalmReactor::CLOSE);
}

TEST(HalmReactorSelect, Sync2WriteHandlersSeeTheConnectResult) {
    HalmAcceptor acceptor;
    ASSERT_EQ(acceptor.init(uint16_t(0), nullptr), 0);
    auto address = bound_address(acceptor.get_handle());
    Calls calls;
    Tagged t{&calls, 1};
    HalmReactor reactor;
    HalmStream stream;
    ASSERT_GE(stream.async_connect(address.get()), 0);
    reactor.add(&t, note_call, &stream, 0, HalmReactor::WRITE);
    EXPECT_EQ(reactor.sync2(2000), 0);
    ASSERT_EQ(calls.seen.size(), 1u);
    EXPECT_EQ(calls.seen[0].second, HalmReactor::WRITEABLE);

    std::unique_ptr<HalmInetAddr> dead;
    {
        HalmAcceptor gone;
        ASSERT_EQ(gone.init(uint16_t(0), nullptr), 0);
        dead = bound_address(gone.get_handle());
    }
    HalmStream refused;
    if (refused.async_connect(dead.get()) != 1)
        return;  // refused at once: there is nothing to wait for
    reactor.add(&t, note_call, &refused, 0, HalmReactor::WRITE);
    testing::internal::CaptureStdout();
    EXPECT_EQ(reactor.sync2(2000), 0);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(calls.seen.size(), 2u);
    EXPECT_EQ(calls.seen[1].second, HalmReactor::NET_ERROR);
    EXPECT_NE(out.find("OPT: Connection refused"), std::string::npos) << out;
}

TEST(HalmReactorSelect, PrintListsTheHandlers) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok);
    HalmReactor reactor;
    reactor.add(nullptr, nullptr, &pair.server, 0, HalmReactor::READ);
    reactor.add(nullptr, nullptr, &pair.client, 0, HalmReactor::READ);
    testing::internal::CaptureStdout();
    reactor.print();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "print\n0:\t" + std::to_string(pair.server.get_handle()) + "\n1:\t" +
                       std::to_string(pair.client.get_handle()) + "\n");
    EXPECT_EQ(HalmReactor::instance(), HalmReactor::instance());
}

TEST(HalmReactorSelect, WatchesDescriptorsAbove1023) {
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
    Calls calls;
    Tagged t{&calls, 1};
    HalmReactor reactor;
    reactor.add(&t, note_call, &stream, 0, HalmReactor::READ);
    ASSERT_EQ(pair.client.write_n("x", 1), 1);
    EXPECT_EQ(reactor.sync(1000), 0);
    ASSERT_EQ(calls.seen.size(), 1u);
    EXPECT_EQ(calls.seen[0].second, HalmReactor::READABLE);
    ::close(high);
}

// ---------------------------------------------------------------------------
// The poll loop

struct Server {
    struct Seen {
        int slot;
        HalmReactor::Event event;
        std::string body;
        bool had_msg;
    };
    HalmPollReactor reactor;
    std::vector<int> connected;
    std::vector<Seen> seen;
    int slot_timeout = 0;
    std::vector<int> timeouts;  // per accepted connection, in order, when set
    std::unique_ptr<HalmInetAddr> address;

    bool start(HalmStopCond* stop = nullptr) {
        if (reactor.add_accept(this, on_connect, uint16_t(0), stop) != 0)
            return false;
        address = bound_address(reactor.get_acceptor().get_handle());
        return true;
    }
    // Runs the loop in short calls until `cond` holds (at most about 10 s).
    template <class F>
    bool pump(F cond) {
        for (int i = 0; i < 500; i++) {
            if (cond())
                return true;
            reactor.poll(20);
        }
        return cond();
    }
    size_t count(HalmReactor::Event event) const {
        size_t n = 0;
        for (const Seen& s : seen)
            n += s.event == event;
        return n;
    }

    static void on_connect(void* closure, int slot) {
        Server* s = static_cast<Server*>(closure);
        int timeout = s->slot_timeout;
        if (s->connected.size() < s->timeouts.size())
            timeout = s->timeouts[s->connected.size()];
        s->connected.push_back(slot);
        s->reactor.add_fd_by_id(slot, s, on_event, timeout, HalmReactor::READ);
    }
    static void on_event(void* closure, void* msg, HalmReactor::Event event, int slot) {
        Server* s = static_cast<Server*>(closure);
        std::string body;
        if (msg)
            body = static_cast<HalmNetMsg*>(msg)->compact_string();
        s->seen.push_back({slot, event, body, msg != nullptr});
    }
};

// Clients connected to the server, all accepted.
std::vector<std::unique_ptr<HalmStream>> connect_clients(Server& server, int n) {
    std::vector<std::unique_ptr<HalmStream>> clients;
    size_t before = server.connected.size();
    for (int i = 0; i < n; i++) {
        clients.push_back(std::make_unique<HalmStream>());
        EXPECT_EQ(clients.back()->connect(server.address.get()), 0);
    }
    EXPECT_TRUE(server.pump([&] { return server.connected.size() == before + n; }));
    return clients;
}

// The slot at which a message from `client` arrives.
int slot_of(Server& server, HalmStream* client, const std::string& tag) {
    size_t before = server.seen.size();
    EXPECT_EQ(send_message(client, 1, tag), 0);
    if (!server.pump([&] { return server.seen.size() > before; }))
        return -1;
    const Server::Seen& s = server.seen.back();
    return s.event == HalmReactor::READABLE && s.body == tag ? s.slot : -1;
}

// True when the peer has closed `client`'s connection.
bool closed_by_peer(HalmStream* client) {
    char c;
    return client->read_n(&c, 1, 1000) == -6;
}

TEST(HalmReactorPoll, AcceptsReceivesAndReplies) {
    Server server;
    ASSERT_TRUE(server.start());
    ZodAttach at;
    EXPECT_STREQ(server.address->get_host_ip(&at), "127.0.0.1");  // loopback by default
    auto clients = connect_clients(server, 3);
    EXPECT_EQ(server.connected, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(server.reactor.get_nfds(), 4);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(slot_of(server, clients[k].get(), "from " + std::to_string(k)), k + 1);

    HalmNetMsg reply;
    reply.messageType = 9;
    ZodString text;
    text.append("answer");
    reply.insert_tail(&text);
    EXPECT_EQ(server.reactor.send(2, &reply), 0);
    HalmNetMsg got;
    ASSERT_EQ(got.marsh_receive(clients[1].get(), 1000), 0);
    EXPECT_EQ(got.messageType, 9);
    EXPECT_EQ(std::string(got.compact_string()), "answer");
    EXPECT_EQ(server.reactor.send(7, &reply), -1);  // no such slot
    EXPECT_EQ(server.reactor.send(0, &reply), -1);  // the acceptor
}

TEST(HalmReactorPoll, RemovingASlotRenumbersTheLaterOnes) {
    Server server;
    ASSERT_TRUE(server.start());
    auto clients = connect_clients(server, 5);
    ASSERT_EQ(server.reactor.get_nfds(), 6);
    EXPECT_EQ(server.reactor.remove_fd(3), 0);
    EXPECT_EQ(server.reactor.remove_fd(3), 0);  // queued once
    EXPECT_EQ(server.reactor.remove_fd(0), -1);
    EXPECT_EQ(server.reactor.remove_fd(6), -1);
    // Queued between passes: carried out before the next wait.
    server.reactor.poll(10);
    EXPECT_EQ(server.reactor.get_nfds(), 5);
    EXPECT_TRUE(closed_by_peer(clients[2].get()));
    EXPECT_EQ(slot_of(server, clients[3].get(), "four"), 3);
    EXPECT_EQ(slot_of(server, clients[4].get(), "five"), 4);
    EXPECT_EQ(slot_of(server, clients[0].get(), "one"), 1);
    EXPECT_EQ(slot_of(server, clients[1].get(), "two"), 2);
}

TEST(HalmReactorPoll, QueuedRemovalsCloseExactlyTheirOwnConnections) {
    const std::vector<int> orders[] = {{4, 2}, {2, 4}, {5, 1, 3}};
    for (const std::vector<int>& order : orders) {
        Server server;
        ASSERT_TRUE(server.start());
        auto clients = connect_clients(server, 5);
        for (int slot : order)
            EXPECT_EQ(server.reactor.remove_fd(slot), 0);
        server.reactor.poll(10);
        EXPECT_EQ(server.reactor.get_nfds(), 6 - (int)order.size());
        int next_slot = 1;
        for (int k = 0; k < 5; k++) {
            bool removed = false;
            for (int slot : order)
                removed = removed || slot == k + 1;
            if (removed) {
                EXPECT_TRUE(closed_by_peer(clients[k].get())) << "client " << k;
            } else {
                // The survivors keep their order, renumbered from 1.
                EXPECT_EQ(slot_of(server, clients[k].get(), "alive"), next_slot++) << "client " << k;
            }
        }
    }
}

TEST(HalmReactorPoll, ClosedPeerReachesTheCallbackAndTheSlotGoes) {
    Server server;
    ASSERT_TRUE(server.start());
    auto clients = connect_clients(server, 3);
    clients[1]->close();
    ASSERT_TRUE(server.pump([&] { return server.count(HalmReactor::CLOSE) == 1; }));
    EXPECT_EQ(server.seen.back().slot, 2);
    EXPECT_EQ(server.reactor.get_nfds(), 3);
    EXPECT_EQ(slot_of(server, clients[2].get(), "third"), 2);
}

TEST(HalmReactorPoll, BadHeaderGivesOneNetErrorAndTheSlotStopsBeingWatched) {
    Server server;
    ASSERT_TRUE(server.start());
    auto clients = connect_clients(server, 2);
    const char garbage[] = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n..";
    ASSERT_EQ(clients[0]->write_n(garbage, 38), 38);
    ASSERT_TRUE(server.pump([&] { return server.count(HalmReactor::NET_ERROR) == 1; }));
    EXPECT_EQ(server.seen.back().slot, 1);
    EXPECT_TRUE(closed_by_peer(clients[0].get()));
    // Later passes do not report the dead slot again; the other one works.
    EXPECT_EQ(slot_of(server, clients[1].get(), "still here"), 2);
    server.reactor.poll(50);
    EXPECT_EQ(server.count(HalmReactor::NET_ERROR), 1u);
    EXPECT_EQ(server.reactor.remove_fd(1), 0);
    server.reactor.poll(10);
    EXPECT_EQ(server.reactor.get_nfds(), 2);
}

TEST(HalmReactorPoll, SlotDeadlinesFireInOrderWithoutMessage) {
    Server server;
    ASSERT_TRUE(server.start());
    server.timeouts = {150, 50, 100};
    auto clients = connect_clients(server, 3);
    testing::internal::CaptureStdout();
    server.reactor.print_list();
    std::string out = testing::internal::GetCapturedStdout();
    size_t p2 = out.find("list (2)"), p3 = out.find("list (3)"), p1 = out.find("list (1)");
    ASSERT_NE(p1, std::string::npos) << out;
    ASSERT_NE(p2, std::string::npos) << out;
    ASSERT_NE(p3, std::string::npos) << out;
    EXPECT_LT(p2, p3);
    EXPECT_LT(p3, p1);
    ASSERT_TRUE(server.pump([&] { return server.count(HalmReactor::TIMEOUT) == 3; }));
    std::vector<int> order;
    for (const Server::Seen& s : server.seen) {
        EXPECT_FALSE(s.had_msg);
        order.push_back(s.slot);
    }
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
    // Fired deadlines are gone; a cleared one never fires.
    EXPECT_EQ(server.reactor.set_timeout(1, 30), 0);
    EXPECT_EQ(server.reactor.set_timeout(1, 0), 0);
    EXPECT_EQ(server.reactor.set_timeout(9, 30), -1);
    server.reactor.poll(100);
    EXPECT_EQ(server.count(HalmReactor::TIMEOUT), 3u);
}

TEST(HalmReactorPoll, StopConditionEndsTheLoop) {
    HalmStopCond stop;
    Server server;
    ASSERT_TRUE(server.start(&stop));
    std::thread setter([&stop] {
        ZodTimer::sleep(0.05);
        stop.set();
    });
    EXPECT_EQ(server.reactor.poll(0), 0);
    setter.join();
    EXPECT_EQ(server.reactor.poll(0), 0);  // still set: returns at once
}

TEST(HalmReactorPoll, AnIdleLoopReturnsAfterItsTimeOut) {
    HalmPollReactor reactor;  // no acceptor, no slots: only sleeps
    EXPECT_EQ(reactor.poll(50), 1);
    EXPECT_EQ(reactor.add_fd_by_id(1, nullptr, nullptr, 0, HalmReactor::READ), -1);
    EXPECT_EQ(reactor.send_reactor_msg(1, nullptr), -1);
}

TEST(HalmReactorPoll, AcceptorPortInUseIsReported) {
    Server first;
    ASSERT_TRUE(first.start());
    HalmPollReactor second;
    testing::internal::CaptureStdout();
    EXPECT_EQ(second.add_accept(nullptr, nullptr, first.address.get(), nullptr), -1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string expected =
        "Can't open client listen acceptor port (" + std::to_string(first.address->get_port_number()) + ")";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

TEST(HalmReactorPoll, FullTableRefusesAFurtherConnection) {
    const rlim_t needed = 2 * HalmPollReactorBase::MAX_SLOTS + 64;
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < needed && limit.rlim_max >= needed) {
        limit.rlim_cur = needed;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < needed)
        GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;
    Server server;
    ASSERT_TRUE(server.start());
    auto clients = connect_clients(server, HalmPollReactorBase::MAX_SLOTS - 1);
    ASSERT_EQ(server.reactor.get_nfds(), HalmPollReactorBase::MAX_SLOTS);
    HalmStream extra;
    ASSERT_EQ(extra.connect(server.address.get()), 0);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; i++)
        server.reactor.poll(20);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Couldn't accept incoming connection"), std::string::npos) << out;
    EXPECT_TRUE(closed_by_peer(&extra));
    EXPECT_EQ(server.reactor.get_nfds(), HalmPollReactorBase::MAX_SLOTS);
    // The last slot (descriptors far above 1,023 by now) still works.
    EXPECT_EQ(slot_of(server, clients.back().get(), "last"), HalmPollReactorBase::MAX_SLOTS - 1);
}

}  // namespace
