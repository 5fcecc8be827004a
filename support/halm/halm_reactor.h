// Event loops over TCP streams.
//
// `HalmReactor`: a list of one-shot handlers, each watching a stream for input
// (READ) or for a finished connect (WRITE), or only a deadline (TIMER). A
// handler fires once and is removed before its callback runs; handlers with a
// deadline are kept in deadline order.
//
// `HalmPollReactorBase`: a server loop with a fixed table of 1,024 slots;
// slot 0 is the listening acceptor, every other slot an accepted connection
// whose messages are received in non-blocking steps. Callbacks get slot
// numbers. Removals are queued during a pass and carried out at its end
// (highest slot first), after which every later slot moves down by one
// place: callers must follow that renumbering. `HalmPollReactor` receives and
// sends `HalmNetMsg` messages.
//
// Both loops wait in poll, so descriptors of any number work and an idle
// loop sleeps. The server loop waits at most 1,000 ms at a time: a stop
// condition set by another thread ends it within a second.
//
// Ownership: the select loop borrows streams and messages; the poll loop owns
// the streams and messages of its slots. Threads: neither loop locks; a loop
// belongs to the thread that runs it.
#ifndef HALM_REACTOR_H
#define HALM_REACTOR_H

#include <poll.h>

#include <cstdint>

#include "support/halm/halm_socket.h"

class HalmNetMsg;

class HalmReactor {
public:
    enum Event { READABLE = 0, WRITEABLE = 1, TIMEOUT = 2, NET_ERROR = 3, CLOSE = 4 };
    enum Type { READ = 0, WRITE = 1, TIMER = 2 };
    typedef void Callback(void* closure, Event event);

    struct Handler {
        void* closure;
        Callback* callback;   // may be null
        HalmStream* stream;   // borrowed
        HalmNetMsg* msg;      // borrowed, optional: READ handlers receive into it
        long sec;             // deadline (0: none), millisecond resolution
        long usec;
        int timeout;          // milliseconds, 0 = none
        Type type;
        Handler* next;
        Handler* prev;
    };

    HalmReactor();
    // Frees every handler without calling it.
    ~HalmReactor();
    HalmReactor(const HalmReactor&) = delete;
    HalmReactor& operator=(const HalmReactor&) = delete;

    // The new handler, which is also its id.
    Handler* add(void* closure, Callback* callback, HalmStream* stream, int timeout_ms, Type type,
                 HalmNetMsg* msg = nullptr);
    // 0, or -1 for a handler that is not (or no longer) in the list.
    int remove(Handler* handler);
    int remove(intptr_t id);
    // Watches the READ handlers for at most `timeout_ms` (negative: no limit),
    // calling each readable one with READABLE; then calls every handler left
    // with TIMEOUT. The number of handlers that timed out.
    int sync(int timeout_ms);
    // One round trip of the whole loop (see the implementation): 0 when no
    // handler is left or poll failed, 1 when the overall time-out ended it.
    int sync2(int timeout_ms);
    int print();
    // The process-wide loop, created on first use and never freed.
    static HalmReactor* instance();

private:
    bool holds(const Handler* handler) const;
    void unlink(Handler* handler);
    // Calls and frees a handler that is already unlinked.
    void fire(Handler* handler, Event event);
    Handler* first_deadline() const;

    Handler* handlerListHead;   // sentinels
    Handler* handlerListTail;
};

class HalmPollReactorBase {
public:
    static constexpr int MAX_SLOTS = 1024;
    typedef void ConnectCallback(void* closure, int slot);
    // `msg` is null for TIMEOUT; it is deleted after the call unless the
    // event was CLOSE (then it goes with the slot).
    typedef void SlotCallback(void* closure, void* msg, HalmReactor::Event event, int slot);

    struct event {
        void* msg;               // owned: the message being received
        HalmStream* stream;      // owned
        void* closure;
        SlotCallback* callback;  // may be null
        bool del;                // queued for removal
        long long timeout;       // absolute deadline in ms, 0 = none
        event* next;             // deadline list, ascending
        event* prev;
    };

    HalmPollReactorBase();
    virtual void delete_message(void* msg) = 0;
    virtual void* create_new_message() = 0;
    // One reception step; true when there is an event to report.
    virtual bool receive(void* msg, HalmStream* stream, HalmReactor::Event* event) = 0;
    // 0 or a negative result.
    virtual int send_message(void* msg, HalmStream* stream) = 0;
    // Frees the slots' streams; a derived class frees their messages first
    // (release_slots), since this destructor cannot reach delete_message.
    virtual ~HalmPollReactorBase();
    HalmPollReactorBase(const HalmPollReactorBase&) = delete;
    HalmPollReactorBase& operator=(const HalmPollReactorBase&) = delete;

    // Listens on the loopback address with `port` (0: any free port); the
    // slot 0, or -1.
    int add_accept(void* closure, ConnectCallback* callback, uint16_t port, HalmStopCond* stop);
    // Listens on a configured address.
    int add_accept(void* closure, ConnectCallback* callback, const HalmInetAddr* address,
                   HalmStopCond* stop);
    // 0, or -1 for a slot that is not a connection.
    int add_fd_by_id(int slot, void* closure, SlotCallback* callback, int timeout_ms,
                     HalmReactor::Type type);
    int set_timeout(int slot, int timeout_ms);
    // 0; -1 when the slot has no stream; -2 when sending failed (the slot is
    // then queued for removal).
    int send_reactor_msg(int slot, void* msg);
    // Queues the slot for removal at the end of the pass (once); 0 or -1.
    int remove_fd(int slot);
    // Runs the loop until the stop condition is set (0) or `timeout_ms` has
    // passed (1; 0 ms: no limit); -1 when poll fails.
    int poll(int timeout_ms);
    int print_list();

    int get_nfds() const { return nfds; }
    const HalmAcceptor& get_acceptor() const { return acceptor; }

protected:
    // Deletes every slot's message and stream.
    void release_slots();

private:
    bool is_slot(int slot) const { return slot >= 1 && slot < nfds; }
    int start_accept(void* closure, ConnectCallback* callback, HalmStopCond* stop, int rc, int port);
    void accept_connection();
    void take_input(int slot);
    void fire_timeouts(long long now);
    void unlink(event* e);
    void carry_out_removals();
    void remove_slot(int slot);

    event head;
    event tail;
    HalmAcceptor acceptor;
    pollfd fds[MAX_SLOTS];
    event events[MAX_SLOTS];
    int remove_event[MAX_SLOTS];
    int nfds;
    int del;
    void* accept_closure;
    ConnectCallback* new_connection;
    HalmStopCond* stopCond;   // borrowed, may be null
};

class HalmPollReactor : public HalmPollReactorBase {
public:
    HalmPollReactor() = default;
    ~HalmPollReactor() override;

    int send(int slot, HalmNetMsg* msg) { return send_reactor_msg(slot, msg); }

    void delete_message(void* msg) override;
    void* create_new_message() override;
    bool receive(void* msg, HalmStream* stream, HalmReactor::Event* event) override;
    int send_message(void* msg, HalmStream* stream) override;
};

#endif
