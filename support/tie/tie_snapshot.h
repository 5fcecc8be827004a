// Views of the handle registry: per-type counts, their differences between
// two moments, and the leak check that the Tcl script engine runs after its
// scripted calls. Also the conversion of a time-analysis chain into a nested
// Tcl list.
//
// Ownership: TieSnapList nodes are made with `new` and freed with
// `TieSnapList::destroy`; type names are the registry's, not copied.
// `mem_point_to_list` consumes (frees) the chain it is given.
//
// Threads: the interpreter's thread. Nothing here locks; callers must not run
// these concurrently with each other or with changes of the registry.
#ifndef SUPPORT_TIE_TIE_SNAPSHOT_H
#define SUPPORT_TIE_TIE_SNAPSHOT_H

#include <cstddef>

struct Tcl_Interp;
struct Tcl_Obj;
class ZodReporter;
class ZodMemPoint;

// One node of a list of per-type values.
class TieSnapList {
public:
    TieSnapList* nextType;
    const char* typeName;  // not owned
    long currValue;        // a count, or a change of count

    TieSnapList(TieSnapList* next, const char* type, long value) : nextType(next), typeName(type), currValue(value) {}

    // The registry's per-type counts, descending by type name; null for an
    // empty registry.
    static TieSnapList* get_current();
    // The per-type changes from *old to the current counts (only types that
    // changed; every current type when *old is null), descending by name.
    // With refresh, *old becomes the current counts and the old list is freed.
    static TieSnapList* get_difference(TieSnapList** old, int refresh);
    // "%20s\t%ld" through the reporter; 1.
    int report(ZodReporter* reporter);
    // Frees every node of the list; 0.
    static int destroy(TieSnapList* list);
};

// The state of the leak check; one per process.
class TieSnapShot {
public:
    int lastCheck;         // checks made while the switch was on
    size_t maxCount;       // highest registry size seen; starts at 20
    TieSnapList* snapList; // per-type counts at the last warning (owned)

    static TieSnapShot* instance();

    // With the switch "CHECK_SCRIPT_MEMLEAK" on and the registry grown past
    // its highest size so far: warns, lists the per-type changes since the
    // previous warning and returns 1; else 0. A null reporter prints nothing
    // but the state still advances.
    int check_leaks(ZodReporter* reporter);

    TieSnapShot();
    ~TieSnapShot();
    TieSnapShot(const TieSnapShot&) = delete;
    TieSnapShot& operator=(const TieSnapShot&) = delete;

private:
    static TieSnapShot singletonObj;
};

// The chain from `point` as a nested list (reference count 0): per point
// {position comment sub-list label} and, with `with_aux`, the two auxiliary
// values. Frees the whole chain.
Tcl_Obj* mem_point_to_list(Tcl_Interp* interp, ZodMemPoint* point, int offset, int with_aux);

// The registry's types with their counts, ascending by name, as a list of
// pairs (reference count 0).
Tcl_Obj* tie_structures_count_list();
// Sends "%ld->%s" per registered object, ascending by address, through the
// reporter; the number of objects. The entries are copied before the first
// line goes out, so a procedure may change the registry meanwhile.
int tie_structures_show_lines(ZodReporter* reporter);

#endif  // SUPPORT_TIE_TIE_SNAPSHOT_H
