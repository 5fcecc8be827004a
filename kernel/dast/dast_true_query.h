// TrueQuery: the re-evaluation query of a widened context. Every record of
// a widened result belongs to it by construction, so every stored string and
// every record id re-evaluates to the perfect quality 255.
//
// Ownership: reference counted like every TeraQuery (tera_query.h).
// Threads: stateless; `compare` may run on any number of threads at once.
#ifndef DAST_TRUE_QUERY_H
#define DAST_TRUE_QUERY_H

#include "kernel/tera/tera_query.h"

class TrueQuery : public TeraQuery {
public:
  using TeraQuery::compare;
  int compare(const char* ref) override;
  int compare(Large id) override;
};

#endif
