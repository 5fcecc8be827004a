// Event loops over TCP streams.
#include "support/halm/halm_reactor.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_timer.h"
#include "support/halm/halm_log.h"
#include "support/halm/halm_msg.h"
#include "support/halm/halm_stop_cond.h"

namespace {

// Longest single wait: an idle loop sleeps, yet notices a stop condition.
const int kSlice = 1000;

long long now_ms() {
    int sec = 0, usec = 0;
    ZodTimer::get_absolute_time(&sec, &usec);
    return (long long)sec * 1000 + usec / 1000;
}

long long deadline_of(const HalmReactor::Handler* h) {
    return h->sec == 0 ? 0 : (long long)h->sec * 1000 + h->usec / 1000;
}

// A wait in ms for poll from a time left; never negative, at most `cap`.
int clamp_wait(long long left, int cap) {
    if (left < 0)
        return 0;
    return left < cap ? (int)left : cap;
}

}  // namespace

// ---------------------------------------------------------------------------
// HalmReactor

HalmReactor::HalmReactor() : handlerListHead(new Handler()), handlerListTail(new Handler()) {
    handlerListHead->next = handlerListTail;
    handlerListTail->prev = handlerListHead;
}

HalmReactor::~HalmReactor() {
    Handler* h = handlerListHead;
    while (h) {
        Handler* next = h->next;
        delete h;
        h = next;
    }
}

HalmReactor* HalmReactor::instance() {
    static HalmReactor* global_reactor = new HalmReactor;
    return global_reactor;
}

HalmReactor::Handler* HalmReactor::add(void* closure, Callback* callback, HalmStream* stream, int timeout_ms,
                                       Type type, HalmNetMsg* msg) {
    Handler* h = new Handler();
    h->closure = closure;
    h->callback = callback;
    h->stream = stream;
    h->msg = msg;
    h->timeout = timeout_ms;
    h->type = type;
    Handler* after = handlerListTail->prev;
    if (timeout_ms > 0) {
        long long deadline = now_ms() + timeout_ms;
        h->sec = (long)(deadline / 1000);
        h->usec = (long)(deadline % 1000) * 1000;
        after = handlerListHead;
        for (Handler* p = handlerListTail->prev; p != handlerListHead; p = p->prev) {
            if (p->sec != 0 && deadline_of(p) < deadline) {
                after = p;
                break;
            }
        }
    }
    h->prev = after;
    h->next = after->next;
    after->next->prev = h;
    after->next = h;
    return h;
}

bool HalmReactor::holds(const Handler* handler) const {
    for (Handler* h = handlerListHead->next; h != handlerListTail; h = h->next)
        if (h == handler)
            return true;
    return false;
}

void HalmReactor::unlink(Handler* h) {
    h->prev->next = h->next;
    h->next->prev = h->prev;
    h->next = h->prev = nullptr;
}

int HalmReactor::remove(Handler* handler) {
    // Only a listed handler is freed: an id that has fired is stale.
    if (handler == nullptr || !holds(handler))
        return -1;
    unlink(handler);
    delete handler;
    return 0;
}

int HalmReactor::remove(intptr_t id) { return remove(reinterpret_cast<Handler*>(id)); }

void HalmReactor::fire(Handler* h, Event event) {
    if (h->callback)
        h->callback(h->closure, event);
    delete h;
}

HalmReactor::Handler* HalmReactor::first_deadline() const {
    for (Handler* h = handlerListHead->next; h != handlerListTail; h = h->next)
        if (h->sec != 0)
            return h;
    return nullptr;
}

int HalmReactor::sync(int timeout_ms) {
    long long start = now_ms();
    std::vector<pollfd> entries;
    std::vector<Handler*> watched;
    for (;;) {
        entries.clear();
        watched.clear();
        bool any_read = false;
        for (Handler* h = handlerListHead->next; h != handlerListTail; h = h->next) {
            if (h->type != READ)
                continue;
            any_read = true;
            entries.push_back({h->stream ? (int)h->stream->get_handle() : -1, POLLIN, 0});
            watched.push_back(h);
        }
        if (!any_read)
            break;
        int wait = -1;
        if (timeout_ms >= 0)
            wait = clamp_wait(timeout_ms - (now_ms() - start), timeout_ms);
        int rc = ::poll(entries.data(), entries.size(), wait);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            break;
        for (size_t k = 0; k < entries.size(); k++) {
            // A callback may have removed a later handler.
            if (entries[k].revents == 0 || !holds(watched[k]))
                continue;
            unlink(watched[k]);
            fire(watched[k], READABLE);
        }
    }
    // Handlers that callbacks add from here on stay for the next call.
    std::vector<Handler*> rest;
    for (Handler* h = handlerListHead->next; h != handlerListTail; h = h->next)
        rest.push_back(h);
    int timed_out = 0;
    for (Handler* h : rest) {
        if (!holds(h))
            continue;
        unlink(h);
        fire(h, TIMEOUT);
        timed_out++;
    }
    return timed_out;
}

int HalmReactor::sync2(int timeout_ms) {
    long long start = now_ms();
    std::vector<pollfd> entries;
    std::vector<Handler*> watched;
    for (;;) {
        if (handlerListHead->next == handlerListTail)
            return 0;
        entries.clear();
        watched.clear();
        for (Handler* h = handlerListHead->next; h != handlerListTail; h = h->next) {
            if (h->type == TIMER)
                continue;
            short events = h->type == READ ? POLLIN : POLLOUT;
            entries.push_back({h->stream ? (int)h->stream->get_handle() : -1, events, 0});
            watched.push_back(h);
        }
        long long now = now_ms();
        bool overall = timeout_ms >= 0;
        long long overall_left = overall ? timeout_ms - (now - start) : 0;
        Handler* first = first_deadline();
        long long first_left = first ? deadline_of(first) - now : 0;
        bool overall_shorter = overall && (first == nullptr || overall_left <= first_left);
        int wait = -1;
        if (overall_shorter)
            wait = clamp_wait(overall_left, INT32_MAX);
        else if (first)
            wait = clamp_wait(first_left, INT32_MAX);
        int ready = ::poll(entries.data(), entries.size(), wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return 0;
        if (ready == 0) {
            if (overall_shorter)
                return 1;
            now = now_ms();
            // Handlers with deadlines are ordered: stop at the first one due
            // later. A callback may change the list, so look again each time.
            for (Handler* h = first_deadline(); h && deadline_of(h) <= now; h = first_deadline()) {
                unlink(h);
                fire(h, TIMEOUT);
            }
            continue;
        }
        for (size_t k = 0; k < entries.size() && ready > 0; k++) {
            Handler* h = watched[k];
            if (entries[k].revents == 0 || !holds(h))
                continue;
            if (h->type == WRITE) {
                int err = 0;
                socklen_t len = sizeof err;
                if (getsockopt((int)h->stream->get_handle(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
                ready--;
                unlink(h);
                if (err != 0) {
                    char buf[256];
                    printf("OPT: %s\n", zod_strerror(err, buf, sizeof buf));
                    fflush(stdout);
                    fire(h, NET_ERROR);
                } else {
                    fire(h, WRITEABLE);
                }
            } else if (h->msg) {
                HalmNetMsg::RecType step = HalmNetMsg::INCOMPLETE;
                while (ready > 0) {
                    step = h->msg->receive(h->stream);
                    ready--;
                    if (step != HalmNetMsg::INCOMPLETE)
                        break;
                }
                if (step == HalmNetMsg::INCOMPLETE)
                    continue;
                unlink(h);
                fire(h, step == HalmNetMsg::CLOSED ? CLOSE : step == HalmNetMsg::NET_ERROR ? NET_ERROR : READABLE);
            } else {
                ready--;
                unlink(h);
                fire(h, READABLE);
            }
        }
    }
}

int HalmReactor::print() {
    printf("%s\n", "print");
    int pos = 0;
    for (Handler* h = handlerListHead->next; h != handlerListTail; h = h->next, pos++)
        printf("%d:\t%ld\n", pos, h->stream ? (long)h->stream->get_handle() : -1L);
    fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------------------
// HalmPollReactorBase

HalmPollReactorBase::HalmPollReactorBase()
    : head(), tail(), fds(), events(), remove_event(), nfds(1), del(0), accept_closure(nullptr),
      new_connection(nullptr), stopCond(nullptr) {
    head.next = &tail;
    tail.prev = &head;
    fds[0].fd = -1;
}

HalmPollReactorBase::~HalmPollReactorBase() {
    for (int i = 1; i < nfds; i++)
        delete events[i].stream;
}

void HalmPollReactorBase::release_slots() {
    for (int i = 1; i < nfds; i++) {
        if (events[i].msg)
            delete_message(events[i].msg);
        delete events[i].stream;
        events[i] = event();
    }
    head.next = &tail;
    tail.prev = &head;
    nfds = 1;
    del = 0;
}

int HalmPollReactorBase::add_accept(void* closure, ConnectCallback* callback, uint16_t port,
                                    HalmStopCond* stop) {
    return start_accept(closure, callback, stop, acceptor.init(port, stop), port);
}

int HalmPollReactorBase::add_accept(void* closure, ConnectCallback* callback, const HalmInetAddr* address,
                                    HalmStopCond* stop) {
    int port = address ? address->get_port_number() : 0;
    return start_accept(closure, callback, stop, acceptor.init(address, stop), port);
}

int HalmPollReactorBase::start_accept(void* closure, ConnectCallback* callback, HalmStopCond* stop, int rc,
                                      int port) {
    if (rc != 0) {
        HalmLog::instance()->eprintf("Can't open client listen acceptor port (%d)\n", port);
        return -1;
    }
    fds[0].fd = (int)acceptor.get_handle();
    fds[0].events = POLLIN;
    new_connection = callback;
    accept_closure = closure;
    stopCond = stop;
    return 0;
}

int HalmPollReactorBase::add_fd_by_id(int slot, void* closure, SlotCallback* callback, int timeout_ms,
                                      HalmReactor::Type type) {
    if (!is_slot(slot))
        return -1;
    event& e = events[slot];
    e.closure = closure;
    e.callback = callback;
    if (e.del) {
        // Withdraw the queued removal, so that a later remove_fd cannot
        // queue the slot twice (a second removal would hit its successor).
        e.del = false;
        int* end = std::remove(remove_event, remove_event + del, slot);
        del = (int)(end - remove_event);
    }
    if (type == HalmReactor::READ)
        fds[slot].events = POLLIN;
    return set_timeout(slot, timeout_ms);
}

void HalmPollReactorBase::unlink(event* e) {
    if (e->prev == nullptr)
        return;
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = nullptr;
}

int HalmPollReactorBase::set_timeout(int slot, int timeout_ms) {
    if (!is_slot(slot))
        return -1;
    event* e = &events[slot];
    unlink(e);
    e->timeout = 0;
    if (timeout_ms == 0)
        return 0;
    e->timeout = now_ms() + timeout_ms;
    event* p = head.next;
    while (p != &tail && p->timeout < e->timeout)
        p = p->next;
    e->next = p;
    e->prev = p->prev;
    p->prev->next = e;
    p->prev = e;
    return 0;
}

int HalmPollReactorBase::send_reactor_msg(int slot, void* msg) {
    if (!is_slot(slot) || events[slot].stream == nullptr)
        return -1;
    if (send_message(msg, events[slot].stream) < 0) {
        remove_fd(slot);
        return -2;
    }
    return 0;
}

int HalmPollReactorBase::remove_fd(int slot) {
    if (!is_slot(slot))
        return -1;
    if (!events[slot].del) {
        events[slot].del = true;
        remove_event[del++] = slot;
    }
    return 0;
}

void HalmPollReactorBase::carry_out_removals() {
    // Highest slot first: a removal renumbers only the slots above it, so
    // every queued number still names the slot it was queued for.
    std::sort(remove_event, remove_event + del, std::greater<int>());
    int n = del;
    del = 0;
    for (int i = 0; i < n; i++)
        remove_slot(remove_event[i]);
}

void HalmPollReactorBase::remove_slot(int slot) {
    event* gone = &events[slot];
    if (gone->msg)
        delete_message(gone->msg);
    delete gone->stream;
    unlink(gone);
    for (int i = slot + 1; i < nfds; i++) {
        events[i - 1] = events[i];
        fds[i - 1] = fds[i];
        // Neighbours in the deadline list still point at the old place.
        event* moved = &events[i - 1];
        if (moved->prev) {
            moved->prev->next = moved;
            moved->next->prev = moved;
        }
    }
    nfds--;
    events[nfds] = event();
    fds[nfds] = pollfd();
}

void HalmPollReactorBase::accept_connection() {
    HalmStream* stream = new HalmStream(nullptr);
    // Accepted even when the table is full: a connection left waiting keeps
    // the acceptor readable and the loop busy.
    if (acceptor.accept(stream, 0) != 0 || nfds >= MAX_SLOTS) {
        HalmLog::instance()->eprintf("Couldn't accept incoming connection\n");
        delete stream;
        return;
    }
    int slot = nfds;
    events[slot] = event();
    events[slot].msg = create_new_message();
    events[slot].stream = stream;
    fds[slot].fd = (int)stream->get_handle();
    fds[slot].events = POLLIN;
    fds[slot].revents = 0;
    nfds++;
    if (new_connection)
        new_connection(accept_closure, slot);
}

void HalmPollReactorBase::take_input(int slot) {
    event& e = events[slot];
    HalmReactor::Event ev = HalmReactor::READABLE;
    if (receive(e.msg, e.stream, &ev)) {
        if (e.callback)
            e.callback(e.closure, e.msg, ev, slot);
        if (ev == HalmReactor::CLOSE) {
            remove_fd(slot);
        } else {
            delete_message(e.msg);
            e.msg = create_new_message();
        }
    }
    // A stream closed by an error is no longer watched: its descriptor
    // number may already belong to another connection.
    if (e.stream->get_handle() < 0)
        fds[slot].fd = -1;
}

void HalmPollReactorBase::fire_timeouts(long long now) {
    while (head.next != &tail && head.next->timeout <= now) {
        event* e = head.next;
        unlink(e);
        int slot = (int)(e - events);
        if (e->callback && !e->del)
            e->callback(e->closure, nullptr, HalmReactor::TIMEOUT, slot);
    }
}

int HalmPollReactorBase::poll(int timeout_ms) {
    long long overall = timeout_ms > 0 ? now_ms() + timeout_ms : 0;
    // Removals queued between passes are carried out before the next wait.
    carry_out_removals();
    while (!(stopCond && stopCond->get())) {
        long long now = now_ms();
        long long next = head.next != &tail ? head.next->timeout : 0;
        if (overall && (next == 0 || overall < next))
            next = overall;
        int wait = kSlice;
        if (next) {
            long long left = next - now;
            wait = clamp_wait(left < 1 ? 1 : left, kSlice);
        }
        int polled = nfds;
        int ready = ::poll(fds, polled, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        for (int i = 0; i < polled && ready > 0; i++) {
            if (fds[i].revents == 0)
                continue;
            fds[i].revents = 0;
            ready--;
            if (i == 0)
                accept_connection();
            else if (!events[i].del)
                take_input(i);
        }
        now = now_ms();
        // Deadlines are served after every pass, so steady input on some
        // slots cannot starve the time-outs of others.
        fire_timeouts(now);
        carry_out_removals();
        if (overall && now >= overall)
            return 1;
    }
    return 0;
}

int HalmPollReactorBase::print_list() {
    for (event* e = head.next; e != &tail; e = e->next)
        HalmLog::instance()->eprintf("list (%d)\n", (int)(e - events));
    return 0;
}

// ---------------------------------------------------------------------------
// HalmPollReactor

HalmPollReactor::~HalmPollReactor() { release_slots(); }

void HalmPollReactor::delete_message(void* msg) { delete static_cast<HalmNetMsg*>(msg); }

void* HalmPollReactor::create_new_message() { return new HalmNetMsg; }

bool HalmPollReactor::receive(void* msg, HalmStream* stream, HalmReactor::Event* event) {
    switch (static_cast<HalmNetMsg*>(msg)->receive(stream)) {
    case HalmNetMsg::NET_ERROR:
        *event = HalmReactor::NET_ERROR;
        return true;
    case HalmNetMsg::CLOSED:
        *event = HalmReactor::CLOSE;
        return true;
    case HalmNetMsg::COMPLETE:
        *event = HalmReactor::READABLE;
        return true;
    default:
        return false;
    }
}

int HalmPollReactor::send_message(void* msg, HalmStream* stream) {
    return static_cast<HalmNetMsg*>(msg)->marsh_send(stream);
}
