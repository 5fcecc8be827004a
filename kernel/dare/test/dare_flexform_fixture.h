// Scaffolding shared by the flexform unit tests: a small real base built
// from generated lines, and a trace switch set for one scope.
//
// Ownership: a FlexTestBase owns its base and the temporary folder the base
// lives in; both go with it. Threads: one test at a time.
#ifndef DARE_FLEXFORM_FIXTURE_H
#define DARE_FLEXFORM_FIXTURE_H

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_method.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace dare_test {

// A base of one record per generated line from record 1 on (record 0 stays
// empty); every field is an EDIT field without a filter. `B` is DastBase or
// a subclass that watches it.
template <class B = DastBase>
class FlexTestBase {
public:
  // Writes the fields of record `r`, tab-separated, without the newline.
  using LineWriter = std::function<void(std::ostream&, Large)>;

  // The field `listEmpty` (-1: none) lists the records of its empty value.
  FlexTestBase(const std::vector<const char*>& names, Large lines, const LineWriter& line,
               int listEmpty = -1) {
    const std::string src = dir.file("flex.txt");
    {
      std::ofstream out(src);
      for (Large r = 1; r <= lines; ++r) {
        line(out, r);
        out << '\n';
      }
    }
    const int n = (int)names.size();
    base = new B(n, names.data(), nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(base->assign(names[(size_t)i], "ADVANCED|CHANGING|FULL|ORIGINAL", 0, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1,
                             ZodReporter::null(), i == listEmpty ? 1 : 0),
                0);
      DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("EDIT");
      EXPECT_NE(m, nullptr);
      EXPECT_EQ(m->configure_build_options("-filter 0", nullptr), 0);
      EXPECT_EQ(base->configure_field(names[(size_t)i], m), i);
    }
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(base->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0);
    EXPECT_EQ(base->make_all_access(&quiet.collect), 0);
  }
  ~FlexTestBase() { base->destroy(); }
  FlexTestBase(const FlexTestBase&) = delete;
  FlexTestBase& operator=(const FlexTestBase&) = delete;

  zod_test::TempDir dir;
  B* base = nullptr;
};

// Sets a trace switch while it lives; 0 afterwards.
class Trace {
public:
  Trace(const char* name, int v) : traceName(name) { ZodTracer::set(name, v); }
  ~Trace() { ZodTracer::set(traceName, 0); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

private:
  const char* traceName;
};

}  // namespace dare_test

#endif
