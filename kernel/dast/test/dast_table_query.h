// A query object for the count tests that rates base ids by a table.
//
// Test-only; one thread at a time.
#ifndef DAST_TABLE_QUERY_H
#define DAST_TABLE_QUERY_H

#include <map>

#include "kernel/tera/tera_query.h"

namespace dast_test {

// Rates base ids by `quals`; ids not listed get `unlisted`.
class TableQuery : public TeraQuery {
public:
  std::map<Large, int> quals;
  int unlisted;

  explicit TableQuery(int unlisted_quality) : unlisted(unlisted_quality) {}
  using TeraQuery::compare;
  int compare(Large id) override {
    auto it = quals.find(id);
    return it == quals.end() ? unlisted : it->second;
  }
};

}  // namespace dast_test

#endif
