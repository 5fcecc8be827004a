// TieReporter and the process-wide queue of messages from worker threads.
#include "support/tie/tie_reporter.h"

#include <pthread.h>
#include <tcl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_parallel.h"
#include "support/tie/tie.h"

namespace {

// One message a worker thread reported and Tcl has not seen yet. Plain heap
// copies: a worker that never registered with the allocator may queue too.
struct ThreadLogMessage {
    pthread_t thread_id;   // recorded; delivery does not use it
    Tcl_Interp* interp;
    Tcl_ThreadId target;   // the interpreter's thread, the only one that delivers it
    std::string handler;   // the event procedure for events, else the report procedure
    std::string string;
    std::string evcode;
    bool isEvent;          // false: a report line
};

// The messages in arrival order. The lock is recursive: a procedure that a
// flush evaluates may itself report on the main thread and flush again.
class ThreadLogMessageQueue {
public:
    ThreadLogMessageQueue() = default;
    ~ThreadLogMessageQueue() {
        // Undelivered at process exit: freed, never evaluated.
        for (ThreadLogMessage* m : logMessageQueue)
            delete m;
    }

    void append(ThreadLogMessage* message) {
        logMessageQueueLock.lock();
        try {
            logMessageQueue.push_back(message);
        } catch (...) {
            logMessageQueueLock.unlock();
            delete message;
            throw;
        }
        numQueued.fetch_add(1, std::memory_order_release);
        logMessageQueueLock.unlock();
    }

    // Delivers every queued message, oldest first, messages queued meanwhile
    // included. A message that fails ends the flush: it is freed, the later
    // ones stay queued for the next flush, and the failure travels on.
    // Procedures run without the lock, so that a worker reporting while one
    // runs (a procedure may start and wait for workers) is not held up; a
    // flush that such a procedure starts leaves the delivery to this one, in
    // order. Only the interpreter's thread flushes.
    void flush() {
        // Unlocked look: a message appended just now waits for the next flush.
        if (numQueued.load(std::memory_order_acquire) == 0)
            return;
        static thread_local bool flushing = false;  // this thread is delivering
        if (flushing)
            return;
        flushing = true;
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{flushing};
        Tcl_ThreadId self = Tcl_GetCurrentThread();
        for (;;) {
            // This thread's messages only: an interpreter is reached from
            // its own thread, the others wait for theirs.
            std::vector<ThreadLogMessage*> batch;
            logMessageQueueLock.lock();
            size_t kept = 0;
            try {
                for (ThreadLogMessage* m : logMessageQueue) {
                    if (m->target == self)
                        batch.push_back(m);
                    else
                        logMessageQueue[kept++] = m;
                }
            } catch (...) {
                logMessageQueueLock.unlock();  // nothing taken out yet
                throw;
            }
            logMessageQueue.resize(kept);
            numQueued.store(static_cast<int>(kept), std::memory_order_release);
            logMessageQueueLock.unlock();
            if (batch.empty())
                return;
            size_t i = 0;
            try {
                for (; i < batch.size(); ++i) {
                    ThreadLogMessage* m = batch[i];
                    if (m->isEvent)
                        tcl_log_event(m->interp, m->handler.c_str(), m->string.c_str(), m->evcode.c_str());
                    else
                        tcl_log(m->interp, m->handler.c_str(), m->string.c_str());
                    delete m;
                    batch[i] = nullptr;
                }
            } catch (...) {
                delete batch[i];
                logMessageQueueLock.lock();
                requeue_front(batch, i + 1);
                logMessageQueueLock.unlock();
                throw;
            }
        }
    }

    // Drops the messages bound for an interpreter that is being deleted.
    void purge(Tcl_Interp* interp) {
        logMessageQueueLock.lock();
        size_t kept = 0;
        for (ThreadLogMessage* m : logMessageQueue) {
            if (m->interp == interp)
                delete m;
            else
                logMessageQueue[kept++] = m;
        }
        logMessageQueue.resize(kept);
        numQueued.store(static_cast<int>(kept), std::memory_order_release);
        logMessageQueueLock.unlock();
    }

    int size() {
        logMessageQueueLock.lock();
        int n = static_cast<int>(logMessageQueue.size());
        logMessageQueueLock.unlock();
        return n;
    }

private:
    // Puts batch[from..] back in front of what workers queued meanwhile.
    // Requires: the lock is held.
    void requeue_front(std::vector<ThreadLogMessage*>& batch, size_t from) {
        try {
            logMessageQueue.insert(logMessageQueue.begin(), batch.begin() + static_cast<long>(from), batch.end());
        } catch (...) {
            for (size_t j = from; j < batch.size(); ++j)
                delete batch[j];  // no memory to keep them: dropped
        }
        numQueued.store(static_cast<int>(logMessageQueue.size()), std::memory_order_release);
    }

    std::vector<ThreadLogMessage*> logMessageQueue;
    ZodLock logMessageQueueLock;
    std::atomic<int> numQueued{0};  // the unlocked look of flush
};

ThreadLogMessageQueue logMessageQueue;


void eval_words(Tcl_Interp* interp, int n, const char* const* texts) {
    Tcl_Obj* words[3];
    for (int i = 0; i < n; ++i) {
        words[i] = Tcl_NewStringObj(texts[i] ? texts[i] : "", -1);
        Tcl_IncrRefCount(words[i]);
    }
    Tcl_Preserve(interp);
    // The running command's result is kept: a message is a side effect.
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    int code = Tcl_EvalObjv(interp, n, words, TCL_EVAL_GLOBAL);
    for (int i = 0; i < n; ++i)
        Tcl_DecrRefCount(words[i]);
    if (code == TCL_OK) {
        Tcl_RestoreInterpState(interp, saved);
        Tcl_Release(interp);
        return;
    }
    Tcl_DiscardInterpState(saved);
    ZodException failure("Tcl procedure failed", "%s", Tcl_GetStringResult(interp));
    Tcl_Release(interp);
    throw failure;
}

}  // namespace

void tcl_log(Tcl_Interp* interp, const char* handler, const char* string) {
    const char* texts[2] = {handler, string};
    eval_words(interp, 2, texts);
}

void tcl_log_event(Tcl_Interp* interp, const char* handler, const char* string, const char* evcode) {
    const char* texts[3] = {handler, string, evcode};
    eval_words(interp, 3, texts);
}

int tie_log_queue_size() { return logMessageQueue.size(); }

namespace {

// The messages queued for an interpreter go with it, even when every
// reporter bound to it went before (the queue would otherwise keep a freed
// interpreter). Set once per interpreter, on its own thread.
const char kQueueKey[] = "tie_log_queue";

void purge_queue(ClientData, Tcl_Interp* interp) { logMessageQueue.purge(interp); }

void watch_interp(Tcl_Interp* interp) {
    if (interp && Tcl_GetAssocData(interp, kQueueKey, nullptr) == nullptr)
        Tcl_SetAssocData(interp, kQueueKey, purge_queue, interp);
}

}  // namespace

TieReporter::TieReporter(Tcl_Interp* interp, const char* handler, const char* event_handler, int add_time_stamp)
    : ZodReporter(add_time_stamp), tclInterp(interp), tclThread(Tcl_GetCurrentThread()) {
    reportHandler = memAt.attach(handler);
    eventHandler = memAt.attach(event_handler);
    if (tclInterp) {
        watch_interp(tclInterp);
        Tcl_CallWhenDeleted(tclInterp, interp_deleted, this);
    }
}

TieReporter::TieReporter(Tcl_Interp* interp)
    : ZodReporter(0), tclInterp(interp), tclThread(Tcl_GetCurrentThread()), reportHandler("puts"), eventHandler("puts") {
    if (tclInterp) {
        watch_interp(tclInterp);
        Tcl_CallWhenDeleted(tclInterp, interp_deleted, this);
    }
}

TieReporter::~TieReporter() {
    tie_forget_script_default(this);
    if (tclInterp)
        Tcl_DontCallWhenDeleted(tclInterp, interp_deleted, this);
}

void TieReporter::interp_deleted(void* client_data, Tcl_Interp* interp) {
    static_cast<TieReporter*>(client_data)->tclInterp = nullptr;
    logMessageQueue.purge(interp);
}

int TieReporter::deliver(const char* handler, const char* text, const char* evcode) {
    if (tclInterp == nullptr)
        return 0;  // the interpreter is gone: nobody to tell
    // Only the interpreter's own thread may evaluate in it; worker threads
    // and the threads of other interpreters queue.
    if (Tcl_GetCurrentThread() == tclThread) {
        logMessageQueue.flush();
        // The procedure must not delete this reporter while it delivers.
        const ZodReporter* self = this;
        tie_pin(self);
        struct Unpin {
            const ZodReporter* rep;
            ~Unpin() { tie_unpin(rep); }
        } unpin{self};
        if (evcode)
            tcl_log_event(tclInterp, handler, text, evcode);
        else
            tcl_log(tclInterp, handler, text);
        return 0;
    }
    auto* m = new ThreadLogMessage{pthread_self(), tclInterp, tclThread, handler ? handler : "", text ? text : "",
                                   evcode ? evcode : "", evcode != nullptr};
    logMessageQueue.append(m);
    return 0;
}

int TieReporter::report_func(const char* text) { return deliver(reportHandler, text, nullptr); }

int TieReporter::event_func(const char* text, const char* evcode) {
    if (eventHandler == nullptr)
        return report_func(text);
    return deliver(eventHandler, text, evcode ? evcode : "");
}

// ---------------------------------------------------------------------------
// Keeping the kernel's failure lines for the running command

namespace {

// The capturing default reporter: one for the process, installed while any
// scope is open, in front of the script's default.
class CaptureReporter : public ZodReporter {
public:
    int report_func(const char* text) override;
    int event_func(const char* text, const char* evcode) override;
};

CaptureReporter capture_reporter;
std::mutex capture_lock;
int open_scopes = 0;                  // under capture_lock
ZodReporter* behind = nullptr;        // the script's default while installed
thread_local std::string* kept_lines = nullptr;  // the innermost scope's

// Deliveries under way through the script's default, per reporter (under
// capture_lock): a reporter that goes waits until the other threads'
// deliveries through it returned, so none calls into a freed reporter.
std::condition_variable delivery_done;  // with capture_lock
std::unordered_map<const ZodReporter*, int>& deliveries() {
    static auto* map = new std::unordered_map<const ZodReporter*, int>;
    return *map;
}
// This thread's share of those (a reporter deleted by a procedure it is
// delivering to must not wait for itself).
thread_local std::vector<const ZodReporter*> own_deliveries;

// The default behind the capture (lock held, or no scope open).
ZodReporter* current_behind() { return open_scopes > 0 ? behind : ZodReporter::use_default(); }

// Calls `deliver` with the script's default, held for the call; 0 when
// there is none to call.
template <class Deliver>
int through_script_default(const ZodReporter* capture, Deliver deliver) {
    ZodReporter* rep;
    {
        std::lock_guard<std::mutex> guard(capture_lock);
        rep = current_behind();
        if (rep == nullptr || rep == capture)
            return 0;
        ++deliveries()[rep];
    }
    own_deliveries.push_back(rep);
    struct Release {
        ZodReporter* rep;
        ~Release() {
            own_deliveries.pop_back();
            std::lock_guard<std::mutex> guard(capture_lock);
            auto it = deliveries().find(rep);
            if (--it->second == 0)
                deliveries().erase(it);
            delivery_done.notify_all();
        }
    } release{rep};
    return deliver(rep);
}

void install_default(ZodReporter* rep) {
    if (rep == nullptr || rep == ZodReporter::null())
        ZodReporter::clear_default();
    else
        rep->set_as_default();
}

bool is_failure_line(const char* text) { return text && strstr(text, ": ERROR in ") != nullptr; }

int CaptureReporter::report_func(const char* text) {
    if (kept_lines && is_failure_line(text)) {
        *kept_lines += text;
        return 0;
    }
    return through_script_default(this, [text](ZodReporter* rep) { return rep->report_func(text); });
}

int CaptureReporter::event_func(const char* text, const char* evcode) {
    return through_script_default(this, [text, evcode](ZodReporter* rep) { return rep->event_func(text, evcode); });
}

}  // namespace

TieCaptureScope::TieCaptureScope(std::string* lines) : outer(kept_lines) {
    std::lock_guard<std::mutex> guard(capture_lock);
    if (open_scopes++ == 0) {
        behind = ZodReporter::use_default();
        capture_reporter.set_as_default();
    }
    kept_lines = lines;
}

TieCaptureScope::~TieCaptureScope() {
    kept_lines = outer;
    std::lock_guard<std::mutex> guard(capture_lock);
    if (--open_scopes == 0) {
        // Someone outside the Tcl face may have set a default meanwhile.
        if (ZodReporter::use_default() == &capture_reporter)
            install_default(behind);
        behind = nullptr;
    }
}

void TieCaptureScope::pass_on(const std::string& lines) {
    if (lines.empty())
        return;
    std::string* saved = kept_lines;
    kept_lines = nullptr;  // the outer command must not keep them again
    ZodReporter::print(ZodReporter::use_default(), lines.c_str());
    kept_lines = saved;
}

ZodReporter* tie_script_default() {
    std::lock_guard<std::mutex> guard(capture_lock);
    return current_behind();
}

void tie_set_script_default(ZodReporter* rep) {
    std::lock_guard<std::mutex> guard(capture_lock);
    if (open_scopes > 0)
        behind = rep ? rep : ZodReporter::null();
    else
        install_default(rep);
}

void tie_forget_script_default(const ZodReporter* rep) {
    std::unique_lock<std::mutex> guard(capture_lock);
    if (current_behind() == rep) {
        if (open_scopes > 0)
            behind = ZodReporter::null();
        else
            install_default(nullptr);
    }
    // No new delivery can reach it now; those of other threads under way end.
    delivery_done.wait(guard, [rep] {
        auto it = deliveries().find(rep);
        int mine = static_cast<int>(std::count(own_deliveries.begin(), own_deliveries.end(), rep));
        return it == deliveries().end() || it->second <= mine;
    });
}
