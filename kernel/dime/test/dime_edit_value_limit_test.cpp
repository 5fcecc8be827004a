// The EDIT method's limit on the length of one value: the dictionary needs
// some kilobytes per byte of its longest entry, so a build leaves out longer
// values with a warning each and enters the rest.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"

using namespace dime_test;

namespace {

const std::string kLongest(DimeEditMethod::MAX_VALUE_LEN, 'a');
const std::string kTooLong(DimeEditMethod::MAX_VALUE_LEN + 1, 'b');

Lines lines_with_long_values() {
  return Lines{{"anna", 1},    {kLongest, 2}, {kTooLong, 3},
               {"bert", 4},    {std::string(6400000, 'c'), 5}, {"carl", 6}};
}

// The record ids an exact lookup of `q` finds.
Hits exact_hits(DimeEditMethod* m, const std::string& q) {
  TeraScanGraph* g = m->lookup(q.c_str(), DastOptions::EXACT, nullptr);
  if (g == nullptr) return Hits();
  Hits h = hits_of(g);
  g->unref();
  return h;
}

}  // namespace

// A 6.4 MB value once made the build peak at gigabytes.
TEST(DimeEditValueLimit, LongerValuesAreLeftOutWithAWarning) {
  for (const char* build : {"", "-filter 0"}) {
    DimeEditMethod m;
    ASSERT_EQ(m.configure_build_options(build, nullptr), 0);
    zod_test::CollectReporter rep;
    VectorReader reader(lines_with_long_values());
    EXPECT_GT(m.make(&reader, 0, &rep, nullptr), 0) << build;
    EXPECT_TRUE(rep.has("EDIT value of line 2 refused: it is longer than 1024 bytes, the limit of "
                        "an EDIT value."))
        << rep.joined();
    EXPECT_TRUE(rep.has("EDIT value of line 4 refused")) << rep.joined();
    EXPECT_FALSE(rep.has("line 1 refused")) << rep.joined();

    EXPECT_EQ(exact_hits(&m, kLongest), (Hits{{2, 255}})) << build;
    EXPECT_EQ(exact_hits(&m, "bert"), (Hits{{4, 255}})) << build;
    EXPECT_EQ(exact_hits(&m, "carl"), (Hits{{6, 255}})) << build;
    EXPECT_TRUE(exact_hits(&m, kTooLong).empty()) << build;
  }
}
