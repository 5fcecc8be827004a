// Named trace switches: process-wide integers, upper case by convention
// ("VERBOSE_ERRORS", "NUM_THREADS_EDIT_MAKE"), that any code site consults
// cheaply as a debug switch or a tuning value.
//
// A site registers once and then reads a plain integer of its own:
//
//   static int verbose = ZodTracer::announce("VERBOSE_ERRORS", &verbose, __FILE__, __LINE__);
//   if (verbose) ...
//
// `set` later rewrites the integers of every site whose expression names the
// switch. An expression lists up to ten names separated by blanks, ';' or '|';
// its value is the sum of the values of its names.
//
// Ownership: the flag table, the expressions and the site records are
// process-wide and live until `remove_all` or process exit. A site's integer
// belongs to the site; whoever frees a registered integer before process exit
// withdraws it first (`withdraw`).
//
// Threads: every call that reads or changes the tables holds the trace
// mutex (recursive, so a walk's function may call in again): sites register
// on first use, and the first uses of two sites may come on two threads.
// Sites read their integer without a lock, so a concurrent `set` may be seen
// late.
#ifndef ZOD_TRACE_H
#define ZOD_TRACE_H

#include <functional>

// Called with (name, value) by for_all_flags and (file, line) by
// for_all_announces; a negative result stops the walk.
typedef std::function<int(const char*, int)> TraceFunction;

class ZodTracer {
public:
    enum {
        MAX_FLAGS = 10,      // names kept per expression; further names are dropped
        MAX_NAME_LEN = 255   // longer names are cut to this many characters
    };

    int numFlags;                  // number of names, 0 to MAX_FLAGS
    int* flagArray[MAX_FLAGS];     // each points at its name's value inside the flag table
    int curValue;                  // value at the last eval()

    // Scratch result of sampled sites: 1 when the sampled test said "act now".
    static int current;

    // Builds the expression, entering unknown names into the flag table with
    // value 0. Invalid text leaves it empty (no names, value 0).
    explicit ZodTracer(const char* flag);

    // Sum of the current values of the names (0 without names); kept in curValue.
    int eval();

    // Orders expressions: more names sort after; equal counts compare the
    // pointer arrays bytewise. Same names in the same order compare equal.
    static int compare(ZodTracer* tracer1, ZodTracer* tracer2);

    // Registers the site integer `var` for the expression `flag` and returns
    // the expression's current value (also stored into *var).
    // `file` is kept by reference and must outlive the registration.
    static int announce(const char* flag, int* var, const char* file, int line);

    // Sets every name of `flag` to `state` and refreshes all sites; 0.
    static int set(const char* flag, int state);

    // Sets every known name to `value` and refreshes all sites; 0.
    static int set_all(int value);

    // Value of one name, compared exactly (not split); 0 when unknown.
    // Registers nothing.
    static int get_flag(const char* flagname);

    // Prints "  value  name" for every known name in name order; the number printed.
    static int report();

    // func(name, value) for every known name in name order; the sum of the
    // results, or -1 after a negative result (reported with zod_error).
    static int for_all_flags(TraceFunction* func);

    // func(file, line) of the most recent site of every expression, in
    // collection order, skipping sites with a line below 1; the sum of the
    // results or the first negative one.
    static int for_all_announces(TraceFunction* func);

    // Forgets every name and every expression with its sites; 0. Sites that
    // registered before keep their last value and are no longer reached.
    static int remove_all();

    // Forgets the sites of expression `flag` that write into `var`, so that
    // no later set reaches `var`; the number of sites forgotten.
    static int withdraw(const char* flag, int* var);

    // Kept for hosts that ask for it: the tables are always locked; 0.
    static int make_trace_threadsafe();
};

// Base of a singly linked list: the link to the next element.
template <class T>
class ZodSingleLink {
public:
    T* nextLink = nullptr;
};

// One registered site. Deleting an Announce deletes the rest of its list.
class Announce : public ZodSingleLink<Announce> {
public:
    Announce(const char* f, int l, int* var);
    ~Announce();
    Announce(const Announce&) = delete;
    Announce& operator=(const Announce&) = delete;

    // Writes value into this site's integer and those of the rest of the list.
    void set_flag(int value);
    const char* get_file() const { return fileName; }
    int get_line() const { return lineNumber; }
    int* get_var() const { return traceFlag; }

    const char* fileName;   // kept by reference
    int lineNumber;
    int* traceFlag;         // the site's integer
};

// Prints "file:line:flag\n" through the default reporter; 1.
int zod_trace_head(const char* file, int line, const char* flag);

#endif
