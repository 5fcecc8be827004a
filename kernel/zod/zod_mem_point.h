// ZodMemPoint: a node of a graph of measurement points.
//
// Each point links back to the points recorded before it (its successors,
// `nextPoints`) and counts how many newer points link to it (`numIn`). Time
// analysis records one point per message (time, memory figures, text); the
// file writer one per marked file position. Readers walk, reverse, copy and
// rescale these graphs and free them with `remove`, which deletes a point
// when its last reference goes.
//
// Points are created with `new` and freed only through `remove`. The comment
// is owned (a zod_alloc copy) when `memVolatile` is set, else borrowed and
// must outlive the point.
//
// Threads: creating points that link to a shared point is safe from several
// threads (reference counts change by compare-and-swap); walks and `remove`
// run on one thread after the recording threads have finished.
#ifndef ZOD_MEM_POINT_H
#define ZOD_MEM_POINT_H

#include "kernel/zod/zod_types.h"

class ZodMemPoint {
public:
    // Kinds of points.
    enum {
        UP = -1,      // closes a section ("---END---")
        TITLE = 0,    // a plain point
        DOWN = 1,     // opens a section
        MESSAGE = 2,  // a message or forced value
    };
    static const int MAX_NEXT = 2048;

    ZodMemPoint(Huge pos, Huge aux1, Huge aux2, const char* comment, int type, int mem_volatile,
                ZodMemPoint* next = nullptr);
    // Up to num_next successors from next_arr, ending at its first null.
    ZodMemPoint(Huge pos, Huge aux1, Huge aux2, const char* comment, int type, int mem_volatile,
                ZodMemPoint* const* next_arr, int num_next);
    ~ZodMemPoint();
    ZodMemPoint(const ZodMemPoint&) = delete;
    ZodMemPoint& operator=(const ZodMemPoint&) = delete;

    int get_num_in() const { return numIn; }
    int get_num_out() const { return numOut; }
    ZodMemPoint* get_next(int i) const { return i >= 0 && i < MAX_NEXT ? nextPoints[i] : nullptr; }
    Huge get_pos() const { return memPos; }
    Huge get_aux1() const { return auxVal1; }
    Huge get_aux2() const { return auxVal2; }
    int get_type() const { return nodeType; }
    const char* get_comment() const { return commentString; }

    // Sets the marker on every point reachable from mp, not entering a point
    // that already holds it.
    static void reset_marker(ZodMemPoint* mp, int marker);
    // Scales memPos of every reachable point holding `marker` and moves it to
    // marker + 1, so each point is scaled once.
    static void scale(ZodMemPoint* mp, double factor, int marker);
    // Reverses a chain linked through the first successor; the new head.
    static ZodMemPoint* turn(ZodMemPoint* mp);
    // A reversed copy of the path that follows successor idx (the first one
    // where idx does not fit); the copy of the last point visited.
    static ZodMemPoint* turn_path(ZodMemPoint* mp, int idx);
    // Drops one reference; deletes the point and releases its successors
    // when none is left.
    static void remove(ZodMemPoint* mp);

    ZodMemPoint* nextPoints[MAX_NEXT];
    volatile int numIn;
    int numOut;
    int travMarker;
    Huge memPos;
    Huge auxVal1;
    Huge auxVal2;
    char* commentString;
    short nodeType;
    unsigned char memVolatile;

private:
    void init(Huge pos, Huge aux1, Huge aux2, const char* comment, int type, int mem_volatile);
    void add_next(ZodMemPoint* next);
};

#endif
