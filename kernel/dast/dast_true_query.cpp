#include "kernel/dast/dast_true_query.h"

int TrueQuery::compare(const char*) { return 255; }

int TrueQuery::compare(Large) { return 255; }
