// ZodMemPoint: measurement points and the walks over their graphs.
#include "kernel/zod/zod_mem_point.h"

#include <cstring>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_str_util.h"

void ZodMemPoint::init(Huge pos, Huge aux1, Huge aux2, const char* comment, int type,
                       int mem_volatile) {
    memset(nextPoints, 0, sizeof(nextPoints));
    numIn = 0;
    numOut = 0;
    travMarker = 0;
    memPos = pos;
    auxVal1 = aux1;
    auxVal2 = aux2;
    memVolatile = mem_volatile ? 1 : 0;
    commentString = memVolatile ? strnew(comment) : const_cast<char*>(comment);
    nodeType = (short)type;
}

// Several threads may link new points to one shared point at once.
void ZodMemPoint::add_next(ZodMemPoint* next) {
    nextPoints[numOut++] = next;
    __atomic_fetch_add(&next->numIn, 1, __ATOMIC_RELAXED);
}

ZodMemPoint::ZodMemPoint(Huge pos, Huge aux1, Huge aux2, const char* comment, int type,
                         int mem_volatile, ZodMemPoint* next) {
    init(pos, aux1, aux2, comment, type, mem_volatile);
    if (next)
        add_next(next);
}

ZodMemPoint::ZodMemPoint(Huge pos, Huge aux1, Huge aux2, const char* comment, int type,
                         int mem_volatile, ZodMemPoint* const* next_arr, int num_next) {
    init(pos, aux1, aux2, comment, type, mem_volatile);
    for (int i = 0; next_arr && i < num_next && i < MAX_NEXT && next_arr[i]; ++i)
        add_next(next_arr[i]);
}

ZodMemPoint::~ZodMemPoint() {
    if (memVolatile)
        zod_delete(commentString);
}

// The walks keep their own stack: a recording may hold a very long chain.
void ZodMemPoint::reset_marker(ZodMemPoint* mp, int marker) {
    std::vector<ZodMemPoint*> todo;
    if (mp)
        todo.push_back(mp);
    while (!todo.empty()) {
        ZodMemPoint* p = todo.back();
        todo.pop_back();
        if (p->travMarker == marker)
            continue;
        p->travMarker = marker;
        for (int i = p->numOut - 1; i >= 0; --i) {
            if (p->nextPoints[i])
                todo.push_back(p->nextPoints[i]);
        }
    }
}

void ZodMemPoint::scale(ZodMemPoint* mp, double factor, int marker) {
    std::vector<ZodMemPoint*> todo;
    if (mp)
        todo.push_back(mp);
    while (!todo.empty()) {
        ZodMemPoint* p = todo.back();
        todo.pop_back();
        if (p->travMarker != marker)
            continue;
        p->travMarker = marker + 1;
        p->memPos = (Huge)((double)p->memPos * factor);
        for (int i = p->numOut - 1; i >= 0; --i) {
            if (p->nextPoints[i])
                todo.push_back(p->nextPoints[i]);
        }
    }
}

ZodMemPoint* ZodMemPoint::turn(ZodMemPoint* mp) {
    ZodMemPoint* prev = nullptr;
    while (mp) {
        ZodMemPoint* next = mp->nextPoints[0];
        mp->nextPoints[0] = prev;
        prev = mp;
        mp = next;
    }
    return prev;
}

ZodMemPoint* ZodMemPoint::turn_path(ZodMemPoint* mp, int idx) {
    ZodMemPoint* copy = nullptr;
    for (ZodMemPoint* p = mp; p;) {
        copy = new ZodMemPoint(p->memPos, p->auxVal1, p->auxVal2, p->commentString, p->nodeType,
                               p->memVolatile, copy);
        copy->travMarker = p->travMarker;
        int k = (idx < 0 || idx >= MAX_NEXT || idx >= p->numOut) ? 0 : idx;
        p = p->nextPoints[k];
    }
    return copy;
}

void ZodMemPoint::remove(ZodMemPoint* mp) {
    std::vector<ZodMemPoint*> todo;
    if (mp)
        todo.push_back(mp);
    while (!todo.empty()) {
        ZodMemPoint* p = todo.back();
        todo.pop_back();
        p->numIn = p->numIn - 1;
        if (p->numIn > 0)
            continue;
        for (int i = p->numOut - 1; i >= 0; --i) {
            if (p->nextPoints[i])
                todo.push_back(p->nextPoints[i]);
        }
        delete p;
    }
}
