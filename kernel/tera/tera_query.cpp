#include "kernel/tera/tera_query.h"

int TeraQuery::compare(const char*) {
    return NOT_SUPPORTED;
}

int TeraQuery::compare(Large) {
    return NOT_SUPPORTED;
}

const char* TeraQuery::display(const char* ref, ZodAttach*) {
    return ref;
}

TeraQuery* TeraQuery::ref() {
    if (refCount >= 0)
        ++refCount;
    return this;
}

int TeraQuery::unref() {
    if (refCount == 0)
        delete this;
    else if (refCount > 0)
        --refCount;
    return 0;
}

int FalseQuery::compare(const char*) {
    return 0;
}

int FalseQuery::compare(Large) {
    return 0;
}
