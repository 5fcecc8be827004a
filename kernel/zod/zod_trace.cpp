#include "kernel/zod/zod_trace.h"

#include <cstdio>
#include <cstring>

#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

int ZodTracer::current = 0;

namespace {

// Characters that would make a name unusable from the faces' command lines.
const char invalid_chars[] = "'\"?,[]{}()*&^%$#@!~`";

// The flag table and the tracer collection, created on first use and
// destroyed at process exit.
struct TraceState {
    // Values live inside the nodes, whose addresses never change, so
    // expressions keep pointers to them.
    StrAvlTree<int> flags{0};
    // Each distinct expression with the list of its sites, most recent first.
    AVLTree<ZodTracer*, Announce*> tracers{&ZodTracer::compare, nullptr};

    ~TraceState();
    void clear();
};

// Set when the state is gone at process exit: later calls (from other static
// destructors) find no table and do nothing.
bool trace_gone = false;

// Constant-initialised: usable from any static initialiser that announces.
ZodLock trace_mutex;

TraceState& trace_state() {
    static TraceState state;
    return state;
}

void TraceState::clear() {
    tracers.remove([](ZodTracer* tracer, Announce* sites) {
        delete sites;
        delete tracer;
        return 0;
    });
    flags.remove();
}

TraceState::~TraceState() {
    clear();
    trace_gone = true;
}

// Holds the trace mutex for a scope.
class TraceLock {
public:
    TraceLock() { trace_mutex.lock(); }
    ~TraceLock() { trace_mutex.unlock(); }
    TraceLock(const TraceLock&) = delete;
    TraceLock& operator=(const TraceLock&) = delete;
};

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ';' || c == '|'; }

// Splits `flag` into the names of `tracer`. With `enter`, unknown names are
// entered with 0 and the invalid-text lines are printed; without it the text
// is only looked up, silently, and false is answered when a name is unknown.
bool build_expression(ZodTracer* tracer, const char* flag, bool enter) {
    if (flag == nullptr)
        return true;
    const char* bad = strpbrk(flag, invalid_chars);
    if (bad) {
        if (enter) {
            printf("'%c' was in trace string '%s'\n", *bad, flag);
            fflush(stdout);
        }
        return true;
    }
    StrAvlTree<int>& flags = trace_state().flags;
    char name[ZodTracer::MAX_NAME_LEN + 1];
    const char* p = flag;
    for (;;) {
        while (*p && is_separator(*p))
            p++;
        if (*p == '\0')
            break;
        const char* start = p;
        while (*p && !is_separator(*p))
            p++;
        if (tracer->numFlags == ZodTracer::MAX_FLAGS) {
            if (enter) {
                printf("ignoring remainder: %s\n", *p ? p + 1 : p);
                fflush(stdout);
            }
            continue;
        }
        size_t len = static_cast<size_t>(p - start);
        if (len > ZodTracer::MAX_NAME_LEN)
            len = ZodTracer::MAX_NAME_LEN;
        memcpy(name, start, len);
        name[len] = '\0';
        if (!enter && !flags.contains(name))
            return false;
        tracer->flagArray[tracer->numFlags++] = &flags.insert(name);
    }
    return true;
}

// Writes the current value of every expression into all of its sites.
// Requires: the trace mutex held.
void refresh_sites(TraceState& state) {
    state.tracers.for_each([](ZodTracer* tracer, Announce* sites) {
        int value = tracer->eval();
        if (sites)
            sites->set_flag(value);
        return 0;
    });
}

}  // namespace

ZodTracer::ZodTracer(const char* flag) : numFlags(0), flagArray{}, curValue(0) {
    // Unknown names enter the flag table: the lock is taken here, where the
    // table changes, whoever builds the expression.
    if (trace_gone)
        return;
    TraceLock lock;
    build_expression(this, flag, true);
}

int ZodTracer::eval() {
    int sum = 0;
    for (int i = 0; i < numFlags; i++)
        sum += *flagArray[i];
    curValue = sum;
    return sum;
}

int ZodTracer::compare(ZodTracer* tracer1, ZodTracer* tracer2) {
    if (tracer1->numFlags != tracer2->numFlags)
        return tracer1->numFlags < tracer2->numFlags ? -1 : 1;
    return memcmp(tracer1->flagArray, tracer2->flagArray,
                  static_cast<size_t>(tracer1->numFlags) * sizeof(int*));
}

int ZodTracer::announce(const char* flag, int* var, const char* file, int line) {
    if (trace_gone || var == nullptr)
        return 0;
    TraceLock lock;
    *var = -1;
    TraceState& state = trace_state();
    ZodTracer* tracer = new ZodTracer(flag);
    int value = tracer->eval();
    bool known = state.tracers.contains(tracer);
    Announce*& sites = state.tracers[tracer];
    if (known)
        delete tracer;   // the stored expression stays the key
    Announce* site = new Announce(file, line, var);
    site->nextLink = sites;
    sites = site;
    *var = value;
    return value;
}

int ZodTracer::set(const char* flag, int state) {
    if (trace_gone)
        return 0;
    {
        TraceLock lock;
        ZodTracer tracer(flag);
        for (int i = 0; i < tracer.numFlags; i++)
            *tracer.flagArray[i] = state;
        refresh_sites(trace_state());
    }
    char message[512];
    snprintf(message, sizeof message, "Trace '%s' set to %d", flag ? flag : "", state);
    time_analysis_message(message, 1, 0, 0, 1, 0);
    return 0;
}

int ZodTracer::set_all(int value) {
    if (trace_gone)
        return 0;
    TraceLock lock;
    TraceState& state = trace_state();
    state.flags.modify(value);
    refresh_sites(state);
    return 0;
}

int ZodTracer::get_flag(const char* flagname) {
    if (trace_gone || flagname == nullptr)
        return 0;
    TraceLock lock;
    const StrAvlTree<int>& flags = trace_state().flags;
    return flags.search(flagname);
}

int ZodTracer::report() {
    TraceFunction print = [](const char* name, int value) {
        printf("  %d  %s\n", value, name);
        return 1;
    };
    int rc = for_all_flags(&print);
    fflush(stdout);
    return rc;
}

int ZodTracer::for_all_flags(TraceFunction* func) {
    if (trace_gone)
        return 0;
    if (func == nullptr || !*func)
        return ZOD_ERROR("for_all_flags(func)", -1, -1);
    TraceLock lock;
    int rc = trace_state().flags.for_each(
        [func](const char* name, int value) { return (*func)(name, value); });
    if (rc < 0)
        return ZOD_ERROR("func(name, value)", rc, -1);
    return rc;
}

int ZodTracer::for_all_announces(TraceFunction* func) {
    if (trace_gone)
        return 0;
    if (func == nullptr || !*func)
        return ZOD_ERROR("for_all_announces(func)", -1, -1);
    TraceLock lock;
    return trace_state().tracers.for_each([func](ZodTracer*, Announce* sites) {
        // Timer registrations use line 0 and are never listed.
        if (sites == nullptr || sites->lineNumber < 1)
            return 0;
        return (*func)(sites->fileName, sites->lineNumber);
    });
}

int ZodTracer::remove_all() {
    if (trace_gone)
        return 0;
    TraceLock lock;
    trace_state().clear();
    return 0;
}

int ZodTracer::withdraw(const char* flag, int* var) {
    if (trace_gone || var == nullptr)
        return 0;
    TraceLock lock;
    TraceState& state = trace_state();
    ZodTracer probe(nullptr);
    if (!build_expression(&probe, flag, false) || !state.tracers.contains(&probe))
        return 0;
    // The expression stays in the collection, possibly with no sites.
    int removed = 0;
    Announce** link = &state.tracers[&probe];
    while (*link) {
        Announce* site = *link;
        if (site->traceFlag == var) {
            *link = site->nextLink;
            site->nextLink = nullptr;
            delete site;
            removed++;
        } else {
            link = &site->nextLink;
        }
    }
    return removed;
}

int ZodTracer::make_trace_threadsafe() { return 0; }

Announce::Announce(const char* f, int l, int* var) : fileName(f), lineNumber(l), traceFlag(var) {}

Announce::~Announce() {
    // Iteratively, so that a long site list cannot exhaust the stack.
    Announce* next = nextLink;
    while (next) {
        Announce* after = next->nextLink;
        next->nextLink = nullptr;
        delete next;
        next = after;
    }
}

void Announce::set_flag(int value) {
    // Sites read their integer without the lock: one that keeps its value
    // is not written at all.
    for (Announce* site = this; site; site = site->nextLink)
        if (*site->traceFlag != value)
            *site->traceFlag = value;
}

int zod_trace_head(const char* file, int line, const char* flag) {
    ZodReporter::use_default()->printf("%s:%d:%s\n", file, line, flag);
    return 1;
}
