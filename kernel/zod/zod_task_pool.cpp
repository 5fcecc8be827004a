// The process-wide task pool: helpers started once, a cheap hand-off.
#include "kernel/zod/zod_task_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_time.h"

namespace {

// Short: on a loaded machine spinning helpers take the cores the tasks need
// (measured: longer spins made eight threads slower).
constexpr std::chrono::microseconds kHelperSpin{10};
constexpr std::chrono::microseconds kCallerSpin{50};
// Measured on an interval store taken thousands of times a search, each
// hold under a microsecond: 10 and 30 gained alike, 100 less.
constexpr std::chrono::microseconds kLockSpin{20};
// While helpers are held awake: how long an idle helper spins before it
// looks again whether it is still wanted, and how long a caller spins for
// its batch's end before it sleeps.
constexpr std::chrono::microseconds kAwakeRecheck{1000};
constexpr std::chrono::microseconds kAwakeCallerSpin{2000};
// After a series ends, the helpers it held awake spin this long before
// they sleep: the next search of a stream of searches in parts finds them
// up, not asleep (measured on back-to-back searches, which leave some 50 to
// 100 us between them: 2 to 7 % a search, the most for the shortest; 50 us
// gained nothing).
constexpr std::chrono::microseconds kAwakeLinger{300};
// Where the host's scheduler wakes threads onto cores busy with others of
// their batch (seen on a virtual machine: two parts of a search then shared
// a core until it ended, the search taking up to twice as long), helpers
// that would sleep within kNapWindow of a series' end nap instead: a nap
// ends on the helper's own core, where a wake-up sent from another core
// places it anew. Measured there, each search in parts right after one on
// one thread, at 150: on eight parts it ran 1.9-2.5 -> 3.4-3.8 times as
// fast as on one thread, on four 2.3-2.6 -> 2.7-3.0; naps of 50 us gained
// less, of 100 us nothing.
constexpr std::chrono::microseconds kNap{20};
constexpr std::chrono::milliseconds kNapWindow{20};

// Polls `ready` for at most `budget`; whether it turned true.
template <class Ready>
bool spin_until(Ready ready, std::chrono::microseconds budget) {
    const auto until = std::chrono::steady_clock::now() + budget;
    for (unsigned k = 1;; ++k) {
        if (ready())
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (k % 64 == 0 && std::chrono::steady_clock::now() >= until)
            return ready();
    }
}

thread_local int t_budget = 1;
// The innermost live holder that bounds the batches run on this thread: the
// thread's own, or on a helper the one of the batch it works on.
thread_local ZodTaskAwake* t_bound = nullptr;
// Shared batches the thread works on, nested ones included.
thread_local int t_shared = 0;

// Counts the thread in a shared batch for its lifetime.
struct InShared {
    InShared() { ++t_shared; }
    ~InShared() { --t_shared; }
    InShared(const InShared&) = delete;
    InShared& operator=(const InShared&) = delete;
};

// A sleeping helper's own wake-up: helpers are woken last asleep first, so
// that a search wanting fewer helpers than the pool has keeps using the same
// few, whose caches, allocator blocks and cores are still warm. Woken in
// turn, all of them would take part by rotation (measured: four parts after
// eight-part searches took twice as long).
struct Sleeper {
    std::condition_variable cv;
    bool woken = false;  // under the lock
};

// Sleepers taken under the lock, woken after it is released.
struct Wakes {
    Sleeper* taken[ZodTaskPool::MAX_HELPERS];
    int count = 0;
    void send() {
        for (int k = 0; k < count; ++k)
            taken[k]->cv.notify_one();
    }
};

struct Batch {
    Batch(const std::function<void(size_t)>& f, size_t count) : fn(f), n(count) {}
    virtual ~Batch() = default;
    const std::function<void(size_t)>& fn;
    size_t n;
    std::atomic<size_t> next{0};
    int slots = 0;               // helpers that may still join; under the lock
    // Helpers it wanted beyond its bounds' room when it came: granted as
    // the room frees; under the lock.
    int want = 0;
    std::atomic<int> active{0};  // helpers working on it; raised under the lock
    std::exception_ptr failure;  // the first; under the lock
    ZodTaskAwake* bound = t_bound;  // its helpers count there and outward
    // A posted batch: no caller waits for it, its last user deletes it.
    bool posted = false;
    // The cores its threads work on (the first 256), each claimed by the
    // first to come; nothing is claimed where it wants more threads than the
    // process has cores (`watched` false).
    std::atomic<uint64_t> cores[4] = {};
    bool watched = false;

    // Claims the calling thread's core; false when another thread of the
    // batch has it.
    bool claim_core() {
        if (!watched)
            return true;
        const int c = sched_getcpu();
        if (c < 0 || c >= 256)
            return true;
        const uint64_t bit = uint64_t(1) << (c & 63);
        return (cores[c >> 6].fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
    }
};

// The function of a posted batch, made before the batch that refers to it.
struct PostedFn {
    std::function<void(size_t)> own;
};

// The batch of `post`, which owns its function. Its users are its place
// among the pending batches and each helper that joined it; the last to let
// go deletes it.
struct PostedBatch final : PostedFn, Batch {
    PostedBatch(std::function<void(size_t)> f, size_t count) : PostedFn{std::move(f)}, Batch(own, count) {
        posted = true;
        bound = nullptr;
    }
    ~PostedBatch() override;
    std::atomic<int> users{1};
    static void let_go(Batch* b) {
        auto* p = static_cast<PostedBatch*>(b);
        if (p->users.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete p;
    }
};

// Posted batches not yet deleted: the process waits for them at its exit,
// whose destructors their tasks may still need.
std::atomic<int> g_posted{0};
std::atomic<pid_t> g_posting_process{0};

PostedBatch::~PostedBatch() { g_posted.fetch_sub(1, std::memory_order_release); }

}  // namespace

struct ZodTaskPool::State {
    const pid_t owner = zod_process_id();
    // The cores the process may run on when the pool began.
    const int cores = [] {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            return CPU_COUNT(&allowed);
        return static_cast<int>(std::thread::hardware_concurrency());
    }();
    std::mutex lock;
    std::vector<Sleeper*> sleepers;  // not yet woken, last asleep last; under the lock
    std::condition_variable done;
    std::deque<Batch*> pending;
    // Pending batches with slots, for helpers looking without the lock.
    std::atomic<int> offered{0};
    // The `want` of the pending batches; written under the lock.
    std::atomic<int> wanting{0};
    int sleeping = 0;             // helpers asleep; under the lock
    int notified = 0;             // of those, woken and not yet running; under the lock
    // Helpers in a batch's tasks: raised under the lock, lowered without it
    // (so read under the lock it is never below the true count).
    std::atomic<int> working{0};
    // Until then helpers without a batch wait spinning for an expected one;
    // under the lock.
    std::chrono::steady_clock::time_point expectedUntil{};
    int expectedHelpers = 0;  // helpers the expected batch wants awake; under the lock
    // Until then as many helpers as the last series ended held awake stay
    // up spinning, if up; none is woken for it. Under the lock.
    std::chrono::steady_clock::time_point lingerUntil{};
    int lingerHelpers = 0;
    // Whether two threads of a batch were ever seen on one core: from then
    // on helpers nap instead of sleeping until `napUntil` (under the lock),
    // the end of the last series and kNapWindow.
    std::atomic<bool> stacking{false};
    std::chrono::steady_clock::time_point napUntil{};
    // Live ZodTaskAwake objects by the helpers they want; under the lock.
    int awakeHolders[MAX_HELPERS + 1] = {};
    // The most helpers any live one wants, 0 for none; written under the lock.
    std::atomic<int> awakeWanted{0};
    // Raised whenever awakeWanted falls: spinning helpers look again.
    std::atomic<unsigned> awakeGen{0};
    std::vector<std::thread> workers;  // under the lock
    std::condition_variable settled;   // a new helper is ready
    size_t ready = 0;                  // helpers past their set-up; under the lock

    // Under the lock: takes up to `k` sleepers, the last asleep first, into
    // `w`; they count as notified.
    void take_sleepers(int k, Wakes& w) {
        for (; k > 0 && !sleepers.empty(); --k) {
            Sleeper* z = sleepers.back();
            sleepers.pop_back();
            z->woken = true;
            ++notified;
            w.taken[w.count++] = z;
        }
    }

    // Under the lock: takes a sleeper if one is to be woken for `wanted`
    // helpers to be up (the one woken wakes the others).
    void wake_for(int wanted, Wakes& w) {
        if (static_cast<int>(workers.size()) - sleeping + notified < wanted)
            take_sleepers(1, w);
    }

    // Under the lock: cuts `slots` to what the batch's bounds leave free and
    // reserves them there.
    static int reserve(ZodTaskAwake* bound, int slots) {
        for (ZodTaskAwake* a = bound; a != nullptr; a = a->outer)
            slots = std::min(slots, a->helpers - a->used.load());
        slots = std::max(slots, 0);
        for (ZodTaskAwake* a = bound; a != nullptr; a = a->outer)
            a->used.fetch_add(slots);
        return slots;
    }

    // Gives back `slots` reserved in a batch's bounds (a helper ended its
    // part in the batch, or the batch closed with slots no helper took).
    // The room goes to pending batches that want it at the next `grant`.
    static void release(ZodTaskAwake* bound, int slots) {
        for (ZodTaskAwake* a = bound; a != nullptr; a = a->outer)
            a->used.fetch_sub(slots);
    }

    // Under the lock: grants the pending batches' wants what their bounds
    // have free again. A nested batch that came while its search's helpers
    // were all busy so gets those that end their tasks first.
    void grant() {
        for (Batch* b : pending)
            if (b->want > 0) {
                const int got = reserve(b->bound, b->want);
                b->want -= got;
                b->slots += got;
                wanting.fetch_sub(got);
            }
    }

    // A helper ends its part in posted batch `b`. Every task is taken once
    // one helper leaves: the slots left would only draw helpers to it.
    void leave_posted(Batch* b) {
        {
            const std::unique_lock<std::mutex> hold = zod_hold_polling(lock);
            const auto at = std::find(pending.begin(), pending.end(), b);
            if (at != pending.end()) {
                pending.erase(at);
                b->slots = 0;
                refresh_offered();
                PostedBatch::let_go(b);  // its place's; the helper's is held
            }
        }
        PostedBatch::let_go(b);
    }

    // Under the lock: the first pending batch a helper may join, or null.
    Batch* joinable() const {
        for (Batch* b : pending)
            if (b->slots > 0)
                return b;
        return nullptr;
    }

    // Under the lock, after pending or slots changed.
    void refresh_offered() {
        int n = 0;
        for (const Batch* b : pending)
            n += b->slots > 0 ? 1 : 0;
        offered.store(n, std::memory_order_release);
    }

    // Under the lock: sleepers to wake for the slots of the pending batches.
    // A helper neither asleep nor working looks at the pending batches
    // before it sleeps, so it takes a slot without a wake-up; waking a
    // sleeper for it costs a system call and a wake-up on a core.
    int sleepers_to_wake() const {
        int slots = 0;
        for (const Batch* b : pending)
            slots += b->slots;
        const int idle = static_cast<int>(workers.size()) - sleeping -
                         working.load(std::memory_order_relaxed);
        return std::clamp(slots - idle - notified, 0, sleeping - notified);
    }

    void work_on(Batch* b) {
        for (size_t i; (i = b->next.fetch_add(1, std::memory_order_relaxed)) < b->n;) {
            try {
                b->fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                if (!b->failure)
                    b->failure = std::current_exception();
            }
        }
    }

    // Starts helpers up to `wanted`; returns how many there are. A refused
    // start leaves the batch to fewer threads. Returns once every new helper
    // has left the thread mode its registration entered, so that no batch
    // ends with the process still in thread mode.
    int start_helpers(int wanted, std::unique_lock<std::mutex>& hold) {
        try {
            while (static_cast<int>(workers.size()) < wanted)
                workers.emplace_back([this] { serve(); });
        } catch (...) {
        }
        settled.wait(hold, [&] { return ready == workers.size(); });
        return static_cast<int>(workers.size());
    }

    void serve() {
        ZodThreadSafe registered;  // own allocator administration, once
        // Time analysis: a thread in thread mode sends the loading thread's
        // messages nowhere, so a helper is in it only while it works.
        time_analysis_thread_mode(0);
        {
            std::lock_guard<std::mutex> hold(lock);
            ++ready;
        }
        settled.notify_all();
        Sleeper me;
        for (;;) {
            // A helper that has just finished looks for the next batch for a
            // short while before it sleeps.
            auto offered_any = [&] { return offered.load(std::memory_order_acquire) > 0; };
            spin_until(offered_any, kHelperSpin);
            // The helpers a batch wakes come for the lock at once, each for
            // a few instructions (as do helpers leaving a batch and its
            // caller closing it): polled for, not slept on.
            std::unique_lock<std::mutex> hold = zod_hold_polling(lock);
            Batch* b;
            while ((b = joinable()) == nullptr) {
                const auto until = expectedUntil;
                const auto now = std::chrono::steady_clock::now();
                const int held = awakeWanted.load(std::memory_order_relaxed);
                const int awake = static_cast<int>(workers.size()) - sleeping + notified;
                // Held awake: as many as wanted wait spinning, the others
                // sleep. A wake-up for a batch's slots may find more up than
                // wanted once the batch has ended.
                const int want = std::max(until > now ? expectedHelpers : 0, held);
                const bool lingering = lingerUntil > now;
                const int keep = std::max(want, lingering ? lingerHelpers : 0);
                if (keep > 0 && awake <= keep) {
                    // The first helper an announcement woke wakes the others
                    // it wants, so that the announcing thread pays for one
                    // wake-up only.
                    Wakes w;
                    take_sleepers(want - awake, w);
                    const unsigned gen = awakeGen.load(std::memory_order_relaxed);
                    // It spins until what keeps it up may change: a
                    // holder's end, the expected batch's or the linger's
                    // deadline.
                    auto stop = held > 0 ? now + kAwakeRecheck : std::chrono::steady_clock::time_point::max();
                    if (until > now)
                        stop = std::min(stop, until);
                    if (lingering)
                        stop = std::min(stop, lingerUntil);
                    hold.unlock();
                    w.send();
                    auto wanted_elsewhere = [&] {
                        return offered_any() || awakeGen.load(std::memory_order_acquire) != gen;
                    };
                    spin_until(wanted_elsewhere, std::chrono::duration_cast<std::chrono::microseconds>(stop - now));
                    // Every helper spinning here sees a new batch at once and
                    // comes for the lock: polled for, as above.
                    hold = zod_hold_polling(lock);
                    continue;
                }
                if (napUntil > now && stacking.load(std::memory_order_relaxed)) {
                    hold.unlock();
                    std::this_thread::sleep_for(kNap);
                    hold = zod_hold_polling(lock);
                    continue;
                }
                ++sleeping;
                sleepers.push_back(&me);
                me.cv.wait(hold, [&] { return me.woken; });
                me.woken = false;
                --sleeping;
                --notified;
            }
            if (b->posted)
                static_cast<PostedBatch*>(b)->users.fetch_add(1, std::memory_order_relaxed);
            // Taken whole, it leaves; one that may still be granted helpers
            // stays until its caller closes it.
            if (--b->slots == 0 && b->want == 0) {
                pending.erase(std::find(pending.begin(), pending.end(), b));
                if (b->posted)
                    PostedBatch::let_go(b);  // its place's; the helper's is held
            }
            refresh_offered();
            b->active.fetch_add(1, std::memory_order_relaxed);
            working.fetch_add(1, std::memory_order_relaxed);
            // The first helper to join wakes every other the batches still
            // need at once: woken one by one, each in turn, the last would
            // start a wake-up latency per helper late.
            Wakes w;
            take_sleepers(sleepers_to_wake(), w);
            hold.unlock();
            w.send();
            if (!b->posted && !b->claim_core())
                stacking.store(true, std::memory_order_relaxed);
            time_analysis_thread_mode(1);
            t_bound = b->bound;  // the batches its tasks run count there too
            {
                const InShared in;
                work_on(b);
            }
            t_bound = nullptr;
            time_analysis_thread_mode(0);
            release(b->bound, 1);
            working.fetch_sub(1, std::memory_order_relaxed);
            if (b->posted) {
                leave_posted(b);
            } else if (b->active.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                // After this release the caller may return and end the
                // batch: `b` is not touched again. It orders the helper's
                // writes (and a failure) before the caller's acquire.
                const std::unique_lock<std::mutex> relock = zod_hold_polling(lock);
                done.notify_all();
            }
            // The room this helper left may be wanted (read after the
            // release above, as a batch registers its want before it looks
            // at the room again: one of the two sees the other).
            if (wanting.load() > 0) {
                const std::unique_lock<std::mutex> relock = zod_hold_polling(lock);
                grant();
                refresh_offered();
            }
        }
    }
};

ZodTaskPool::ZodTaskPool() : state(new State) {}

ZodTaskPool& ZodTaskPool::get() {
    // Never destroyed: idle helpers may still wait when the process ends.
    static ZodTaskPool* pool = new ZodTaskPool;
    return *pool;
}

int ZodTaskPool::num_helpers() {
    std::lock_guard<std::mutex> hold(state->lock);
    return static_cast<int>(state->workers.size());
}

int ZodTaskPool::num_sleeping() {
    std::lock_guard<std::mutex> hold(state->lock);
    return state->sleeping;
}

bool ZodTaskPool::stacking_seen() const { return state->stacking.load(std::memory_order_relaxed); }

void ZodTaskPool::set_stacking_seen(bool seen) { state->stacking.store(seen, std::memory_order_relaxed); }

void ZodTaskPool::expect(int threads, int lead) {
    State& s = *state;
    if (threads <= 1 || lead <= 0 || zod_process_id() != s.owner)
        return;
    const auto now = std::chrono::steady_clock::now();
    const auto until = now + std::chrono::microseconds(2LL * lead);
    Wakes w;
    {
        std::unique_lock<std::mutex> hold(s.lock);
        const int asked = std::min(threads - 1, MAX_HELPERS);
        const int wanted = std::min(asked, s.start_helpers(asked, hold));
        if (wanted <= 0)
            return;
        // Concurrent announcements want the most any of them asked for.
        s.expectedHelpers = s.expectedUntil > now ? std::max(s.expectedHelpers, wanted) : wanted;
        s.expectedUntil = std::max(s.expectedUntil, until);
        s.wake_for(wanted, w);
    }
    w.send();
}

void ZodTaskPool::run(size_t n, int threads, const std::function<void(size_t)>& fn) {
    State& s = *state;
    // Tasks start with a budget of 1 on any thread, the caller's included.
    ZodTaskBudget one(1);
    // A forked child has none of the parent's helpers.
    if (threads <= 1 || n <= 1 || zod_process_id() != s.owner) {
        std::exception_ptr failure;
        for (size_t i = 0; i < n; ++i) {
            try {
                fn(i);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
        return;
    }
    const int wanted = static_cast<int>(std::min<size_t>(
        {static_cast<size_t>(threads - 1), n - 1, static_cast<size_t>(MAX_HELPERS)}));
    Batch batch(fn, n);
    batch.watched = wanted + 1 <= s.cores;
    Wakes w;
    bool shared = false;
    {
        std::unique_lock<std::mutex> hold = zod_hold_polling(s.lock);
        const int helpers = std::min(wanted, s.start_helpers(wanted, hold));
        batch.slots = s.reserve(batch.bound, helpers);
        batch.want = helpers - batch.slots;  // 0 without a bound
        shared = batch.slots > 0 || batch.want > 0;
        if (shared) {
            s.pending.push_back(&batch);
            if (batch.want > 0) {
                s.wanting.fetch_add(batch.want);
                s.grant();  // room a helper freed since
            }
            s.refresh_offered();
            s.take_sleepers(std::min(1, s.sleepers_to_wake()), w);
        }
    }
    // One sleeper at most, none where idle helpers take the slots: the one
    // woken wakes the others the batch needs, so the calling thread starts
    // on its tasks at once.
    w.send();
    // Like the helpers, the caller records its tasks in thread mode while
    // helpers may join; the last to leave joins the recordings.
    if (shared) {
        if (!batch.claim_core())
            s.stacking.store(true, std::memory_order_relaxed);
        time_analysis_thread_mode(1);
        const InShared in;
        s.work_on(&batch);
        time_analysis_thread_mode(0);
    } else {
        s.work_on(&batch);
    }
    Wakes granted;
    if (shared) {
        const std::unique_lock<std::mutex> hold = zod_hold_polling(s.lock);
        // No helper joins after this; wait for those that did.
        s.pending.erase(std::remove(s.pending.begin(), s.pending.end(), &batch), s.pending.end());
        s.release(batch.bound, batch.slots);
        s.wanting.fetch_sub(batch.want);
        if (batch.slots > 0 && s.wanting.load() > 0) {
            s.grant();
            s.take_sleepers(s.sleepers_to_wake(), granted);
        }
        s.refresh_offered();
    }
    granted.send();
    // Helpers that joined are busy with a task: spinning briefly saves a
    // sleep and a wake-up when they end soon.
    auto ended = [&] { return batch.active.load(std::memory_order_acquire) == 0; };
    const bool held = s.awakeWanted.load(std::memory_order_relaxed) > 0;
    if (!spin_until(ended, held ? kAwakeCallerSpin : kCallerSpin)) {
        std::unique_lock<std::mutex> hold(s.lock);
        s.done.wait(hold, ended);
    }
    if (batch.failure)
        std::rethrow_exception(batch.failure);
}

namespace {

// At the process's exit posted tasks may still run, and they may need what
// the exit destroys (the allocator's administration): it waits for them.
void drain_posted() {
    // A forked child has none of them.
    if (zod_process_id() != g_posting_process.load(std::memory_order_relaxed))
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (g_posted.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void run_in_line(size_t n, const std::function<void(size_t)>& fn) {
    ZodTaskBudget one(1);
    for (size_t i = 0; i < n; ++i) {
        try {
            fn(i);
        } catch (...) {
        }
    }
}

// The outermost holder of this thread's posts, if one lives.
thread_local ZodHeldPosts* t_held_posts = nullptr;

}  // namespace

ZodHeldPosts::ZodHeldPosts() {
    if (t_held_posts == nullptr) {
        t_held_posts = this;
        outermost = true;
    }
}

ZodHeldPosts::~ZodHeldPosts() {
    if (!outermost)
        return;
    t_held_posts = nullptr;
    for (Held& h : held) {
        // A post that fails drops its function here, which then frees in
        // line what it would have freed.
        try {
            ZodTaskPool::get().post(h.n, h.helpers, std::move(h.fn));
        } catch (...) {
        }
    }
}

void ZodTaskPool::post(size_t n, int helpers, std::function<void(size_t)> fn) {
    State& s = *state;
    if (n == 0)
        return;
    if (ZodHeldPosts* holder = t_held_posts) {
        holder->held.push_back({n, helpers, std::move(fn)});
        return;
    }
    if (helpers <= 0 || zod_process_id() != s.owner) {
        run_in_line(n, fn);
        return;
    }
    static const bool drained_at_exit = [&] {
        g_posting_process.store(s.owner, std::memory_order_relaxed);
        return std::atexit(drain_posted) == 0;
    }();
    if (!drained_at_exit) {
        run_in_line(n, fn);
        return;
    }
    const int wanted = static_cast<int>(
        std::min<size_t>({n, static_cast<size_t>(helpers), static_cast<size_t>(MAX_HELPERS)}));
    auto* batch = new PostedBatch(std::move(fn), n);
    g_posted.fetch_add(1, std::memory_order_relaxed);
    Wakes w;
    int got = 0;
    {
        std::unique_lock<std::mutex> hold = zod_hold_polling(s.lock);
        got = std::min(wanted, s.start_helpers(wanted, hold));
        if (got > 0) {
            batch->slots = got;
            s.pending.push_back(batch);
            s.refresh_offered();
            s.take_sleepers(std::min(1, s.sleepers_to_wake()), w);
        }
    }
    // Once pending, the batch is its helpers' to delete.
    if (got <= 0) {
        // No helper could start.
        run_in_line(n, batch->own);
        delete batch;
        return;
    }
    w.send();
}

ZodTaskAwake::ZodTaskAwake(int threads) {
    ZodTaskPool::State& s = *ZodTaskPool::get().state;
    if (threads <= 1 || zod_process_id() != s.owner)
        return;
    Wakes w;
    {
        std::unique_lock<std::mutex> hold(s.lock);
        const int asked = std::min(threads - 1, ZodTaskPool::MAX_HELPERS);
        helpers = std::min(asked, s.start_helpers(asked, hold));
        if (helpers <= 0) {
            helpers = 0;
            return;
        }
        ++s.awakeHolders[helpers];
        outer = t_bound;
        t_bound = this;
        if (helpers > s.awakeWanted.load(std::memory_order_relaxed))
            s.awakeWanted.store(helpers, std::memory_order_relaxed);
        s.wake_for(helpers, w);
    }
    w.send();
}

ZodTaskAwake::~ZodTaskAwake() {
    if (helpers == 0)
        return;
    ZodTaskPool::State& s = *ZodTaskPool::get().state;
    t_bound = outer;
    // Helpers leaving a batch and joining a posted one come for the lock at
    // the series' end too: polled for, not slept on.
    const std::unique_lock<std::mutex> hold = zod_hold_polling(s.lock);
    --s.awakeHolders[helpers];
    int most = ZodTaskPool::MAX_HELPERS;
    while (most > 0 && s.awakeHolders[most] == 0)
        --most;
    if (most < s.awakeWanted.load(std::memory_order_relaxed)) {
        const auto now = std::chrono::steady_clock::now();
        s.lingerHelpers = s.lingerUntil > now ? std::max(s.lingerHelpers, helpers) : helpers;
        s.lingerUntil = now + kAwakeLinger;
        s.napUntil = now + kNapWindow;
        s.awakeWanted.store(most, std::memory_order_relaxed);
        s.awakeGen.fetch_add(1, std::memory_order_release);
    }
}

int zod_task_budget() { return t_budget; }

bool zod_in_shared_batch() { return t_shared > 0; }

ZodTaskBudget::ZodTaskBudget(int threads) : saved(t_budget) {
    t_budget = std::clamp(threads, 1, ZodTaskPool::MAX_HELPERS + 1);
}

ZodTaskBudget::~ZodTaskBudget() { t_budget = saved; }

namespace {

// `taken()` tries `m` once, true when it took it.
template <class Lock, class Taken>
void lock_polling(Lock& m, Taken taken, std::chrono::microseconds budget = kLockSpin) {
    // A free lock is taken without reading the clock.
    if (taken())
        return;
    if (!spin_until(taken, budget))
        m.lock();
}

}  // namespace

void zod_lock_polling(std::mutex& m) {
    lock_polling(m, [&m] { return m.try_lock(); });
}

void zod_lock_polling(std::mutex& m, int micros) {
    lock_polling(m, [&m] { return m.try_lock(); }, std::chrono::microseconds(micros));
}

void zod_lock_polling(ZodLock& m) {
    lock_polling(m, [&m] { return m.try_lock() == 0; });
}

void zod_spin_pause(unsigned step) {
    if (step % 1024 == 0) {
        std::this_thread::yield();
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

std::unique_lock<std::mutex> zod_hold_polling(std::mutex& m) {
    zod_lock_polling(m);
    return std::unique_lock<std::mutex>(m, std::adopt_lock);
}
