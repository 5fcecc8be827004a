// Test helpers of the source readers: the records a reader answers, read up
// to the end or the first record answered -2.
//
// Test-only; single-threaded helpers.
#ifndef DAMO_READER_SUPPORT_H
#define DAMO_READER_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "kernel/damo/damo_input.h"

namespace damo_test {

typedef std::vector<std::string> Fields;
typedef std::unique_ptr<DamoInput> Reader;

struct Record {
  VInt answer;
  VInt line_num;
  Fields fields;
};

// The fields of the current record; a null field reads "<null>".
inline Fields fields_of(const DamoInput* in) {
  Fields out;
  for (int i = 0; i < in->get_num_fields(); ++i) {
    const char* f = in->get_field(i);
    out.push_back(f ? f : "<null>");
  }
  return out;
}

// Every record up to the end or the first -2.
inline std::vector<Record> read_all(DamoInput* in) {
  std::vector<Record> out;
  for (;;) {
    VInt num = -7;
    VInt r = in->read_line(&num, 0);
    if (r == -1) break;
    out.push_back({r, num, fields_of(in)});
    if (r == -2 || out.size() > 100000) break;
  }
  return out;
}

}  // namespace damo_test

#endif
