// The plain dynamic-programming edit distance the test stand-ins score with.
//
// Test-only; no state.
#ifndef DAST_EDIT_DISTANCE_H
#define DAST_EDIT_DISTANCE_H

#include <algorithm>
#include <string>
#include <vector>

namespace dast_test {

inline int edit_distance(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = (int)j;
  for (size_t i = 1; i <= a.size(); ++i) {
    int diag = row[0];
    row[0] = (int)i;
    for (size_t j = 1; j <= b.size(); ++j) {
      int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace dast_test

#endif
