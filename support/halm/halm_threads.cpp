// Locks of the operating-system layer, and (further below) its threads.
#include "support/halm/halm_threads.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_timer.h"
#include "support/halm/halm_log.h"
#include "support/halm/halm_signal.h"

// ---------------------------------------------------------------------------
// HalmMutex

HalmMutex::HalmMutex() : isValid(false) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc == 0) {
        rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        if (rc == 0)
            rc = pthread_mutex_init(&systemHandle, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    if (rc != 0) {
        errno = rc;
        perror("\nMutex initialization failed!\n");
        return;
    }
    isValid = true;
}

HalmMutex::~HalmMutex() {
    if (!isValid)
        return;
    // Taking it once waits for any other holder to let go.
    pthread_mutex_lock(&systemHandle);
    pthread_mutex_unlock(&systemHandle);
    pthread_mutex_destroy(&systemHandle);
}

int HalmMutex::lock() {
    if (!isValid)
        return -EINVAL;
    return -pthread_mutex_lock(&systemHandle);
}

int HalmMutex::unlock() {
    if (!isValid)
        return -EINVAL;
    return -pthread_mutex_unlock(&systemHandle);
}

int HalmMutex::trylock() {
    if (!isValid)
        return -EINVAL;
    int rc = pthread_mutex_trylock(&systemHandle);
    if (rc == EBUSY)
        return 1;
    return -rc;
}

namespace {

// A hint to the processor that this is a spin-wait loop.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// ---------------------------------------------------------------------------
// HalmSharedMutex

void HalmSharedMutex::lock() {
    exclusiveLock.lock();
    // Readers hold the lock briefly: spinning beats a sleep here.
    while (numSharers.load(std::memory_order_acquire) > 0)
        cpu_pause();
}

void HalmSharedMutex::unlock() { exclusiveLock.unlock(); }

void HalmSharedMutex::lock_shared() {
    std::lock_guard<std::mutex> hold(exclusiveLock);
    numSharers.fetch_add(1, std::memory_order_acq_rel);
}

void HalmSharedMutex::unlock_shared() { numSharers.fetch_sub(1, std::memory_order_release); }

// ---------------------------------------------------------------------------
// HalmSemaphore

namespace {

const int kPauseTries = 12;

long futex(int* word, int op, int value) {
    return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}

}  // namespace

bool HalmSemaphore::try_acquire(int attempts) {
    for (int attempt = 0; attempt < attempts; attempt++) {
        int seen = __atomic_load_n(&semCount, __ATOMIC_SEQ_CST);
        // Sequentially consistent: the priority lock pairs these operations
        // with its request counter in the manner of Dekker's algorithm.
        if (seen > 0 && __atomic_compare_exchange_n(&semCount, &seen, seen - 1, false,
                                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return true;
        if (attempt + 1 == attempts)
            break;
        if (attempt < kPauseTries)
            cpu_pause();
        else
            sched_yield();
    }
    return false;
}

void HalmSemaphore::acquire() {
    for (;;) {
        if (try_acquire())
            return;
        int seen = __atomic_load_n(&semCount, __ATOMIC_SEQ_CST);
        if (seen > 0)
            continue;
        // The kernel compares the word with `seen` before it sleeps, so a
        // release between the load and the wait is not lost (EAGAIN).
        if (futex(&semCount, FUTEX_WAIT_PRIVATE, seen) != 0 && errno != EAGAIN && errno != EINTR)
            throw std::system_error(errno, std::system_category(), "futex wait");
    }
}

void HalmSemaphore::release() {
    int before = __atomic_fetch_add(&semCount, 1, __ATOMIC_SEQ_CST);
    if (before <= 0 && futex(&semCount, FUTEX_WAKE_PRIVATE, INT_MAX) < 0)
        throw std::system_error(errno, std::system_category(), "futex wake");
}

// ---------------------------------------------------------------------------
// HalmVipLock

void HalmVipLock::lock() { normalLock.acquire(); }

void HalmVipLock::vip_lock() {
    // Left for a VIP locker by vip_unlock or handed over by unlock.
    if (vipLock.try_acquire())
        return;
    vipRequest.inc();
    if (!normalLock.try_acquire())
        vipLock.acquire();
    vipRequest.dec();
}

namespace {

// Sequentially consistent, unlike ZodCount::get: the read after the release
// of normalLock must not be ordered before it.
int vip_requests(const ZodCount& count) { return __atomic_load_n(&count.curCount, __ATOMIC_SEQ_CST); }

}  // namespace

void HalmVipLock::unlock() {
    if (vip_requests(vipRequest) > 0) {
        vipLock.release();
        return;
    }
    for (;;) {
        normalLock.release();
        // A VIP locker may have registered after the count was read and given
        // up on normalLock before the release: it would sleep on vipLock with
        // the lock free. Take the lock back (one attempt: failing means another
        // holder, whose unlock sees the request) and look again while holding
        // it, when no counted VIP locker can hold the lock.
        if (vip_requests(vipRequest) == 0 || !normalLock.try_acquire(1))
            return;
        if (vip_requests(vipRequest) > 0) {
            vipLock.release();
            return;
        }
    }
}

void HalmVipLock::vip_unlock() { vipLock.release(); }

// ---------------------------------------------------------------------------
// HalmThread

// The start record of a thread, owned by the started thread. While the thread
// runs, the record is linked into the list of live threads, which `kill` and
// `wait` consult: the system answers a null signal to an ended but unjoined
// thread as if it still ran, and cancelling an ended detached thread is
// undefined.
struct WrapThreadFunc {
    HalmThreadFunc* halmFunc;
    void* halmArg;
    pthread_t handle;
    WrapThreadFunc* liveNext;
    WrapThreadFunc* livePrev;
};

namespace {

std::mutex live_lock;
WrapThreadFunc* live_threads = nullptr;

// Requires: live_lock held.
bool is_live(pthread_t handle) {
    for (WrapThreadFunc* w = live_threads; w; w = w->liveNext)
        if (pthread_equal(w->handle, handle))
            return true;
    return false;
}

// Unlinks and frees the record when the thread leaves, also when it is
// cancelled or ends through `terminate`.
class LiveRecord {
public:
    explicit LiveRecord(WrapThreadFunc* w) : wrap(w) {}
    ~LiveRecord() {
        std::lock_guard<std::mutex> hold(live_lock);
        if (wrap->livePrev)
            wrap->livePrev->liveNext = wrap->liveNext;
        else
            live_threads = wrap->liveNext;
        if (wrap->liveNext)
            wrap->liveNext->livePrev = wrap->livePrev;
        delete wrap;
    }
    LiveRecord(const LiveRecord&) = delete;
    LiveRecord& operator=(const LiveRecord&) = delete;

private:
    WrapThreadFunc* wrap;
};

}  // namespace

HalmThread::HalmThread(HalmThreadFunc* func, void* arg, int detach, int stack_size)
    : threadId(0), systemHandle(), threadStarted(false) {
    WrapThreadFunc* wrap = new WrapThreadFunc{func, arg, pthread_t(), nullptr, nullptr};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setdetachstate(&attr, detach ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
        if (rc == 0 && stack_size > 0)
            rc = pthread_attr_setstacksize(&attr, (size_t)stack_size);
        if (rc == 0) {
            // Held across the start, so the thread cannot unlink its record
            // before it is linked.
            std::lock_guard<std::mutex> hold(live_lock);
            pthread_t handle;
            rc = pthread_create(&handle, &attr, wrap_thread_func, wrap);
            if (rc == 0) {
                systemHandle = handle;
                wrap->handle = handle;
                wrap->liveNext = live_threads;
                if (live_threads)
                    live_threads->livePrev = wrap;
                live_threads = wrap;
            }
        }
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        delete wrap;
        errno = rc;
        perror("CANNOT CREATE THREAD");
        return;
    }
    threadStarted = true;
    threadId = detach ? 0 : 1;
}

void* HalmThread::wrap_thread_func(void* record) {
    // Registration and its undoing must not be cut short by a cancellation.
    int old_state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
    WrapThreadFunc* wrap = static_cast<WrapThreadFunc*>(record);
    LiveRecord live(wrap);
    {
        ZodThreadSafe registered;
        pthread_setcancelstate(old_state, nullptr);
        if (wrap->halmFunc)
            wrap->halmFunc(wrap->halmArg);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    }
    return nullptr;
}

void HalmThread::terminate(int code) { pthread_exit(reinterpret_cast<void*>(static_cast<intptr_t>(code))); }

int HalmThread::kill() {
    unsigned long long id = (unsigned long long)systemHandle;
    HalmLog::instance()->eprintf("Thread (%llu) is not responding, will be destroyed\n", id);
    // A joined thread's handle may already name another thread.
    int rc = threadStarted ? kill(systemHandle) : ESRCH;
    if (rc != 0)
        HalmLog::instance()->eprintf("Thread (%llu) could not be destroyed!\n", id);
    return rc;
}

int HalmThread::join() {
    if (!threadStarted || threadId != 1)
        return -1;
    void* result = nullptr;
    if (pthread_join(systemHandle, &result) != 0)
        return -1;
    threadStarted = false;
    if (result == PTHREAD_CANCELED)
        return -1;
    return static_cast<int>(reinterpret_cast<intptr_t>(result));
}

pid_t HalmThread::gettid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

int HalmThread::kill(pthread_t handle) {
    // Under live_lock the thread cannot leave, so its handle stays valid.
    std::lock_guard<std::mutex> hold(live_lock);
    if (!is_live(handle))
        return ESRCH;
    return pthread_cancel(handle);
}

int HalmThread::wait(pthread_t handle) {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(live_lock);
            if (!is_live(handle))
                return 0;
        }
        ZodTimer::sleep(0.2);
    }
}

// ---------------------------------------------------------------------------
// HalmThreadControl

namespace {

const HalmThreadState kStateTable[4][4] = {
    // requested RUNNING: from RUNNING, STOPPING, RETURNING, FINISHED
    {HalmThreadState::RUNNING, HalmThreadState::STOPPING, HalmThreadState::RUNNING,
     HalmThreadState::FINISHED},
    // requested STOPPING
    {HalmThreadState::STOPPING, HalmThreadState::STOPPING, HalmThreadState::FINISHED,
     HalmThreadState::FINISHED},
    // requested RETURNING
    {HalmThreadState::RETURNING, HalmThreadState::FINISHED, HalmThreadState::RETURNING,
     HalmThreadState::FINISHED},
    // requested FINISHED
    {HalmThreadState::FINISHED, HalmThreadState::FINISHED, HalmThreadState::FINISHED,
     HalmThreadState::FINISHED},
};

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

// How long pool shutdown waits for stopped or cancelled threads to leave.
const double kLeaveWait = 1.0;
const double kLeavePoll = 0.01;

}  // namespace

HalmThreadState HalmThreadControl::next_state(HalmThreadState from, HalmThreadState requested) {
    return kStateTable[static_cast<int>(requested)][static_cast<int>(from)];
}

HalmThreadControl::HalmThreadControl(HalmThreadPool* pool, HalmThreadFunc* cleanup, void* cleanup_arg)
    : launchSema(0), nextControl(nullptr), nextFree(nullptr), stateControl(HalmThreadState::RUNNING),
      origPool(pool), actionFunc(nullptr), actionArgs(nullptr), cleanupFunc(cleanup),
      cleanupArgs(cleanup_arg), timeOuter(new ZodTimer(0, "unknown")), basicThread(nullptr),
      threadGone(false) {
    // Every field is set before the thread can read it.
    basicThread = new HalmThread(&HalmThreadControl::run, this, 1, 0);
    if (!basicThread->is_started()) {
        stateControl = HalmThreadState::FINISHED;
        threadGone = true;
    }
}

HalmThreadControl::~HalmThreadControl() {
    if (get_state() != HalmThreadState::FINISHED) {
        basicThread->kill();
        // An idle thread sleeps in a futex wait, which no cancellation
        // reaches: wake it to stop.
        shutdown();
    }
    while (!thread_gone())
        ZodTimer::sleep(kLeavePoll);
    delete basicThread;
    delete timeOuter;
}

int HalmThreadControl::setState(HalmThreadState requested) {
    Hold hold(stateLock);
    stateControl = next_state(stateControl, requested);
    return 0;
}

HalmThreadState HalmThreadControl::get_state() {
    Hold hold(stateLock);
    return stateControl;
}

bool HalmThreadControl::thread_gone() {
    Hold hold(stateLock);
    return threadGone;
}

int HalmThreadControl::dispatch(HalmThreadFunc* func, void* arg) {
    HalmThreadState state = get_state();
    if (state == HalmThreadState::STOPPING || state == HalmThreadState::FINISHED)
        return -1;
    timeOuter->reset();
    actionArgs = arg;
    actionFunc = func;
    // The semaphore's sequentially consistent counter publishes both fields.
    launchSema.release();
    return 0;
}

int HalmThreadControl::shutdown() {
    setState(HalmThreadState::STOPPING);
    launchSema.release();
    return 0;
}

int HalmThreadControl::ready() {
    timeOuter->start();
    setState(HalmThreadState::RETURNING);
    if (HalmThreadPool::return_to_origin(this) != 0) {
        setState(HalmThreadState::FINISHED);
        return -1;
    }
    setState(HalmThreadState::RUNNING);
    return 0;
}

void HalmThreadControl::call_out(HalmThreadFunc* func, void* arg) {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    func(arg);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
}

int HalmThreadControl::run(void* control) { return static_cast<HalmThreadControl*>(control)->run(); }

int HalmThreadControl::run() {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    // The last touch of this control by its thread, however the thread
    // leaves: afterwards the pool may free the control.
    struct Leave {
        HalmThreadControl* control;
        ~Leave() {
            Hold hold(control->stateLock);
            control->stateControl = HalmThreadState::FINISHED;
            control->threadGone = true;
        }
    } leave{this};
    HalmLog* log = HalmLog::instance();
    try {
        while (get_state() == HalmThreadState::RUNNING) {
            launchSema.acquire();
            HalmThreadState state = get_state();
            if (state == HalmThreadState::STOPPING) {
                if (cleanupFunc)
                    call_out(cleanupFunc, cleanupArgs);
                return 0;
            }
            if (state != HalmThreadState::RUNNING)
                break;
            if (actionFunc)
                call_out(actionFunc, actionArgs);
            ready();
        }
    } catch (ZodException& e) {
        log->eprintf("Caught exception from thread!\n");
        if (e.get_cond())
            log->eprintf("%s\n", e.get_cond());
        if (e.get_info())
            log->eprintf("%s\n", e.get_info());
    } catch (...) {
        // Cancellation and `terminate` unwind through here as a foreign
        // exception, of which no C++ exception object exists: let them pass.
        if (!std::current_exception())
            throw;
        log->eprintf("Caught unknown exception from thread!\n");
    }
    return 0;
}

// ---------------------------------------------------------------------------
// HalmThreadPool

HalmMutex HalmThreadPool::poolLock;
HalmThreadPool* HalmThreadPool::globalInstance = nullptr;
std::atomic<bool> HalmThreadPool::shutdown_request{false};
std::atomic<int> HalmThreadPool::shutdown_threads{0};
std::atomic<int> HalmThreadPool::signal_value{0};

namespace {

// Unlinks `control` from a list through `link`; true when it was there.
bool unlink_from(HalmThreadControl** list, HalmThreadControl* control,
                 HalmThreadControl* HalmThreadControl::*link) {
    for (HalmThreadControl** p = list; *p; p = &((*p)->*link)) {
        if (*p == control) {
            *p = control->*link;
            control->*link = nullptr;
            return true;
        }
    }
    return false;
}

}  // namespace

HalmThreadPool* HalmThreadPool::global_instance() {
    Hold hold(poolLock);
    if (globalInstance == nullptr)
        globalInstance = new HalmThreadPool;
    return globalInstance;
}

HalmThreadControl* HalmThreadPool::take_all() {
    Hold hold(poolLock);
    HalmThreadControl* list = allThreads;
    for (HalmThreadControl* c = list; c; c = c->nextControl)
        c->origPool = nullptr;
    allThreads = nullptr;
    freeThreads = nullptr;
    return list;
}

int HalmThreadPool::return_to_origin(HalmThreadControl* control) {
    // Under poolLock a control's pool is either alive or already detached
    // from it (take_all), never freed.
    Hold hold(poolLock);
    return control->origPool ? control->origPool->return_thread(control) : -1;
}

HalmThreadPool::~HalmThreadPool() {
    HalmThreadControl* list = take_all();
    for (HalmThreadControl* c = list; c; c = c->nextControl)
        c->shutdown();
    destroy_controls(list);
}

pthread_t HalmThreadPool::dispatch(HalmThreadFunc* func, void* arg, int stack_size) {
    HalmThread thread(func, arg, 1, stack_size);
    return thread.is_started() ? thread.get_handle() : pthread_t();
}

int HalmThreadPool::add_thread(HalmThreadControl* control) {
    if (control == nullptr)
        return -1;
    Hold hold(poolLock);
    control->nextControl = allThreads;
    allThreads = control;
    return 0;
}

HalmThreadControl* HalmThreadPool::get_free_thread() {
    Hold hold(poolLock);
    while (freeThreads) {
        HalmThreadControl* control = freeThreads;
        freeThreads = control->nextFree;
        control->nextFree = nullptr;
        HalmThreadState state = control->get_state();
        if (state != HalmThreadState::STOPPING && state != HalmThreadState::FINISHED)
            return control;
    }
    return nullptr;
}

int HalmThreadPool::return_thread(HalmThreadControl* control) {
    Hold hold(poolLock);
    HalmThreadControl* c = allThreads;
    while (c && c != control)
        c = c->nextControl;
    if (c == nullptr)
        return -1;
    control->nextFree = freeThreads;
    freeThreads = control;
    return 0;
}

int HalmThreadPool::clean(double limit) {
    {
        Hold hold(poolLock);
        for (HalmThreadControl* c = freeThreads; c; c = c->nextFree)
            if (c->timeOuter->get_sec() > limit)
                c->shutdown();
    }
    HalmThreadControl* finished = nullptr;
    {
        Hold hold(poolLock);
        HalmThreadControl** p = &allThreads;
        while (*p) {
            HalmThreadControl* c = *p;
            if (c->thread_gone()) {
                *p = c->nextControl;
                unlink_from(&freeThreads, c, &HalmThreadControl::nextFree);
                c->nextControl = finished;
                finished = c;
            } else {
                p = &c->nextControl;
            }
        }
    }
    // Freed outside the lock: nothing waits for poolLock while a control goes.
    while (finished) {
        HalmThreadControl* c = finished;
        finished = c->nextControl;
        delete c;
    }
    return 0;
}

int HalmThreadPool::wait(double interval) {
    // A non-positive interval would turn the waits into spins.
    if (!(interval >= kLeavePoll))
        interval = kLeavePoll;
    while (!shutdown_request.load())
        ZodTimer::sleep(interval);
    HalmLog* log = HalmLog::instance();
    log->iprintf("Notifying all threads to shutdown gracefully\n");
    {
        Hold hold(poolLock);
        for (HalmThreadControl* c = allThreads; c; c = c->nextControl)
            c->shutdown();
    }
    for (int round = 0; round < 25 && num_threads() > 0; round++) {
        clean(0);
        ZodTimer::sleep(0.2);
    }
    HalmThreadControl* rest = take_all();
    if (rest) {
        log->eprintf("Some threads exit too slowly, forcing exit\n");
        destroy_controls(rest);
    }
    while (shutdown_threads.load() > 0)
        ZodTimer::sleep(interval);
    return 0;
}

void HalmThreadPool::destroy_controls(HalmThreadControl* list) {
    for (HalmThreadControl* c = list; c; c = c->nextControl)
        c->nextFree = nullptr;
    double waited = 0;
    bool all_gone = false;
    while (!all_gone && waited < kLeaveWait) {
        all_gone = true;
        for (HalmThreadControl* c = list; c && all_gone; c = c->nextControl)
            all_gone = c->thread_gone();
        if (!all_gone) {
            ZodTimer::sleep(kLeavePoll);
            waited += kLeavePoll;
        }
    }
    // Cancel what is still at work, then give it the same time to leave.
    for (HalmThreadControl* c = list; c; c = c->nextControl)
        if (c->get_state() != HalmThreadState::FINISHED)
            c->basicThread->kill();
    for (waited = 0, all_gone = false; !all_gone && waited < kLeaveWait; waited += kLeavePoll) {
        all_gone = true;
        for (HalmThreadControl* c = list; c && all_gone; c = c->nextControl)
            all_gone = c->thread_gone();
        if (!all_gone)
            ZodTimer::sleep(kLeavePoll);
    }
    while (list) {
        HalmThreadControl* c = list;
        list = c->nextControl;
        c->nextControl = nullptr;
        // A thread that ignores cancellation still runs on its control:
        // leave the control allocated rather than free it under the thread.
        if (c->thread_gone())
            delete c;
    }
}

int HalmThreadPool::shutdown() {
    shutdown_request.store(true);
    return 0;
}

int HalmThreadPool::num_threads() {
    Hold hold(poolLock);
    int n = 0;
    for (HalmThreadControl* c = allThreads; c; c = c->nextControl)
        n++;
    return n;
}

int HalmThreadPool::num_free_threads() {
    Hold hold(poolLock);
    int n = 0;
    for (HalmThreadControl* c = freeThreads; c; c = c->nextFree)
        n++;
    return n;
}

namespace {

struct ShutdownTask {
    std::string name;  // for identification only
    HalmThreadFunc* func;
    void* arg;
};

void store_signal(int signal_number) { HalmThreadPool::signal_value.store(signal_number); }

int run_shutdown_task(void* record) {
    ShutdownTask* task = static_cast<ShutdownTask*>(record);
    while (HalmThreadPool::signal_value.load() == 0 && !HalmThreadPool::shutdown_request.load())
        ZodTimer::sleep(0.5);
    int sig = HalmThreadPool::signal_value.load();
    if (sig != 0)
        HalmLog::instance()->iprintf("Signaled shutdown (%d)\n", sig);
    int rc = task->func ? task->func(task->arg) : 0;
    delete task;
    HalmThreadPool::shutdown_threads.fetch_sub(1);
    return rc;
}

}  // namespace

void HalmThreadPool::dispatch_on_shutdown(const char* name, HalmThreadFunc* func, void* arg,
                                          int stack_size) {
    halm_configure_signals(store_signal);
    ShutdownTask* task = new ShutdownTask{name ? name : "", func, arg};
    // Counted before the start, so that `wait` cannot miss a task that has
    // not begun yet.
    shutdown_threads.fetch_add(1);
    HalmThread thread(run_shutdown_task, task, 1, stack_size);
    if (!thread.is_started()) {
        shutdown_threads.fetch_sub(1);
        delete task;
    }
}
