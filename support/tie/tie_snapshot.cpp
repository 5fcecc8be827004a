// Registry counts, the leak check, and time-analysis chains as Tcl lists.
#include "support/tie/tie_snapshot.h"

#include <tcl.h>

#include <cstring>
#include <utility>
#include <vector>

#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"
#include "support/tie/tie.h"

namespace {

typedef AVLTree<const char*, long> TypeCounts;

int cmp_names(const char* a, const char* b) { return strcmp(a, b); }

// Adds 1 per registered object to its type's count.
void count_registry(TypeCounts* counts) {
    tie_structures_walk([counts](long, const char* type) {
        ++(*counts)[type ? type : ""];
        return 0;
    });
}

// The tree as a list descending by name (each node put in front).
TieSnapList* list_from(const TypeCounts& counts) {
    TieSnapList* list = nullptr;
    counts.for_each([&list](const char* type, long value) {
        list = new TieSnapList(list, type, value);
        return 0;
    });
    return list;
}

}  // namespace

TieSnapList* TieSnapList::get_current() {
    TypeCounts counts(cmp_names, 0);
    count_registry(&counts);
    return list_from(counts);
}

TieSnapList* TieSnapList::get_difference(TieSnapList** old, int refresh) {
    TypeCounts counts(cmp_names, 0);
    count_registry(&counts);
    TieSnapList* previous = *old;
    if (refresh)
        *old = list_from(counts);
    if (previous != nullptr) {
        for (TieSnapList* n = previous; n; n = n->nextType) {
            long& value = counts[n->typeName];
            value -= n->currValue;
            if (value == 0)
                counts.erase(n->typeName);
        }
        if (refresh)
            destroy(previous);
    }
    return list_from(counts);
}

int TieSnapList::report(ZodReporter* reporter) {
    ZodReporter::printf(reporter, "%20s\t%ld", typeName, currValue);
    return 1;
}

int TieSnapList::destroy(TieSnapList* list) {
    while (list) {
        TieSnapList* next = list->nextType;
        delete list;
        list = next;
    }
    return 0;
}

TieSnapShot TieSnapShot::singletonObj;

TieSnapShot::TieSnapShot() : lastCheck(0), maxCount(20), snapList(TieSnapList::get_current()) {}

TieSnapShot::~TieSnapShot() { TieSnapList::destroy(snapList); }

TieSnapShot* TieSnapShot::instance() { return &singletonObj; }

int TieSnapShot::check_leaks(ZodReporter* reporter) {
    static int check_memleak = ZodTracer::announce("CHECK_SCRIPT_MEMLEAK", &check_memleak, __FILE__, __LINE__);
    if (check_memleak == 0)
        return 0;
    ++lastCheck;
    size_t count = static_cast<size_t>(tie_structures_size());
    if (count <= maxCount)
        return 0;
    size_t gained = count - maxCount;
    maxCount = count;
    ZodReporter::ev_wprintf(reporter, "Potential Leak: Gained %zu scripting objects since last maximum", gained);
    ZodReporter::printf(reporter, "%20s\tchange", "Object Type");
    TieSnapList* changes = TieSnapList::get_difference(&snapList, 1);
    try {
        for (TieSnapList* n = changes; n; n = n->nextType)
            n->report(reporter);
    } catch (...) {
        TieSnapList::destroy(changes);
        throw;
    }
    TieSnapList::destroy(changes);
    return 1;
}

Tcl_Obj* tie_structures_count_list() {
    TypeCounts counts(cmp_names, 0);
    count_registry(&counts);
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    counts.for_each([list](const char* type, long value) {
        Tcl_Obj* pair[2] = {Tcl_NewStringObj(type, -1), Tcl_NewIntObj(static_cast<int>(value))};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
        return 0;
    });
    return list;
}

int tie_structures_show_lines(ZodReporter* reporter) {
    std::vector<std::pair<long, const char*>> entries;
    tie_structures_walk([&entries](long address, const char* type) {
        entries.emplace_back(address, type);
        return 0;
    });
    for (const auto& e : entries)
        ZodReporter::printf(reporter, "%ld->%s", e.first, e.second ? e.second : "");
    return static_cast<int>(entries.size());
}

namespace {

// One open level of the conversion: its list and, for a deeper level, the
// element of the opening point that receives it.
struct Level {
    Tcl_Obj* list;
    Huge base;
    const char* lastPlain;  // comment of the last plain point, null for none
    Tcl_Obj* opening[6];    // the opening point's element, slot 2 pending
    int numOpening;
};

void close_level(std::vector<Level>& levels) {
    Level done = levels.back();
    levels.pop_back();
    done.opening[2] = done.list;
    Tcl_ListObjAppendElement(nullptr, levels.back().list, Tcl_NewListObj(done.numOpening, done.opening));
}

}  // namespace

Tcl_Obj* mem_point_to_list(Tcl_Interp*, ZodMemPoint* point, int offset, int with_aux) {
    // Levels are kept on an explicit stack: a recording with many levels
    // left open must not exhaust the machine stack.
    std::vector<Level> levels;
    Huge first = point ? point->memPos : 0;
    levels.push_back(Level{Tcl_NewListObj(0, nullptr), first - offset, nullptr, {}, 0});
    for (ZodMemPoint* p = point; p != nullptr; p = p->nextPoints[0]) {
        Level& level = levels.back();
        const char* comment = p->commentString ? p->commentString : "";
        Tcl_Obj* item[6];
        int n = 0;
        item[n++] = Tcl_NewWideIntObj(p->nodeType == ZodMemPoint::MESSAGE ? -1 : p->memPos - level.base);
        item[n++] = Tcl_NewStringObj(comment, -1);
        item[n++] = nullptr;  // an opening point's sub-list, filled when its level closes
        item[n++] = p->nodeType == ZodMemPoint::DOWN ? Tcl_NewStringObj(level.lastPlain ? level.lastPlain : comment, -1)
                                                     : Tcl_NewObj();
        if (with_aux) {
            item[n++] = Tcl_NewWideIntObj(p->auxVal1);
            item[n++] = Tcl_NewWideIntObj(p->auxVal2);
        }
        if (p->nodeType == ZodMemPoint::DOWN) {
            Level deeper{Tcl_NewListObj(0, nullptr), p->memPos, nullptr, {}, n};
            for (int i = 0; i < n; ++i)
                deeper.opening[i] = item[i];
            levels.push_back(deeper);
            continue;
        }
        item[2] = Tcl_NewObj();
        if (p->nodeType == ZodMemPoint::TITLE)
            level.lastPlain = comment;
        Tcl_ListObjAppendElement(nullptr, level.list, Tcl_NewListObj(n, item));
        if (p->nodeType == ZodMemPoint::UP) {
            if (levels.size() == 1)
                break;  // a closing point ends the top level too
            close_level(levels);
        }
    }
    while (levels.size() > 1)
        close_level(levels);
    ZodMemPoint::remove(point);
    return levels.front().list;
}
