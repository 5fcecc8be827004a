// Module tie_base's parallelism commands through a real interpreter, checked
// against the kernel's settings: the counts are clamped to 1..64, the two
// switches keep any value (negative ones answer as values, not failures),
// a flex-region setting above 1 hides the flexform counts, and help, missing
// or bad arguments change nothing. The settings are process-wide: the
// fixture puts them back.
#include <climits>
#include <string>
#include <vector>

#include "kernel/dast/dast_parallel.h"
#include "support/tie/test/tie_test_support.h"

namespace {

struct Setting {
    const char* name;  // after "set_" / "get_"
    int (*set)(int);
    int (*get)();
    bool is_count;
};

const Setting kSettings[] = {
    {"build_worker_threads", &DastParallelResource::set_build_worker_threads,
     &DastParallelResource::get_build_worker_threads, true},
    {"multifield_collect_parts", &DastParallelResource::set_multifield_collect_parts,
     &DastParallelResource::get_multifield_collect_parts, true},
    {"multifield_eval_parts", &DastParallelResource::set_multifield_eval_parts,
     &DastParallelResource::get_multifield_eval_parts, true},
    {"flexform_collect_parts", &DastParallelResource::set_flexform_collect_parts,
     &DastParallelResource::get_flexform_collect_parts, true},
    {"flexform_eval_parts", &DastParallelResource::set_flexform_eval_parts,
     &DastParallelResource::get_flexform_eval_parts, true},
    {"single_field_parallel", &DastParallelResource::set_single_field_parallel,
     &DastParallelResource::get_single_field_parallel, false},
    {"flex_region_parallel", &DastParallelResource::set_flex_region_parallel,
     &DastParallelResource::get_flex_region_parallel, false},
};

class TieBaseParallelTest : public tie_test::Interp {
protected:
    void SetUp() override {
        tie_test::Interp::SetUp();
        // Read with the flex-region setting off, so the flexform counts are
        // the stored ones.
        savedRegion = DastParallelResource::get_flex_region_parallel();
        DastParallelResource::set_flex_region_parallel(0);
        for (const Setting& s : kSettings)
            saved.push_back(s.get());
        saved.back() = savedRegion;
    }
    void TearDown() override {
        DastParallelResource::set_flex_region_parallel(0);
        for (size_t i = 0; i < saved.size(); ++i)
            kSettings[i].set(saved[i]);
        tie_test::Interp::TearDown();
    }
    static std::string cmd(const char* verb, const Setting& s) {
        return std::string("DastParallelResource::") + verb + "_" + s.name;
    }
    std::vector<int> current() const {
        std::vector<int> out;
        for (const Setting& s : kSettings)
            out.push_back(s.get());
        return out;
    }

    int savedRegion = 0;
    std::vector<int> saved;
};

TEST_F(TieBaseParallelTest, EveryCommandAndItsHelpTwinExist) {
    for (const Setting& s : kSettings) {
        for (const char* verb : {"set", "get"}) {
            std::string name = cmd(verb, s);
            EXPECT_EQ(result("llength [info commands " + name + "]"), "1") << name;
            EXPECT_EQ(result("llength [info commands Tie::" + name + "]"), "1") << name;
        }
    }
}

TEST_F(TieBaseParallelTest, CountSettersClampToOneThroughSixtyFour) {
    const struct {
        int given;
        int stored;
    } cases[] = {{0, 1}, {-3, 1}, {INT_MIN, 1}, {1, 1}, {8, 8}, {64, 64}, {65, 64}, {100, 64}, {INT_MAX, 64}, {2, 2}};
    for (const Setting& s : kSettings) {
        if (!s.is_count)
            continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(c.given));
            EXPECT_EQ(result(cmd("set", s) + " " + std::to_string(c.given)), std::to_string(c.stored));
            EXPECT_EQ(s.get(), c.stored);
            EXPECT_EQ(result(cmd("get", s)), std::to_string(c.stored));
        }
    }
}

TEST_F(TieBaseParallelTest, SwitchesKeepAnyValueNegativeOnesIncluded) {
    for (const Setting& s : kSettings) {
        if (s.is_count)
            continue;
        for (int value : {5, 0, -1, -100, INT_MIN, INT_MAX, 1}) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(value));
            EXPECT_EQ(result(cmd("set", s) + " " + std::to_string(value)), std::to_string(value));
            EXPECT_EQ(s.get(), value);
            EXPECT_EQ(result(cmd("get", s)), std::to_string(value));
        }
    }
}

TEST_F(TieBaseParallelTest, FlexRegionAboveOneHidesTheFlexformCounts) {
    EXPECT_EQ(result("DastParallelResource::set_flexform_eval_parts 8"), "8");
    EXPECT_EQ(result("DastParallelResource::set_flexform_collect_parts 5"), "5");
    const struct {
        int region;
        const char* eval;
        const char* collect;
    } cases[] = {{2, "1", "1"}, {1, "8", "5"}, {64, "1", "1"}, {0, "8", "5"}, {-4, "8", "5"}, {3, "1", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region);
        EXPECT_EQ(result("DastParallelResource::set_flex_region_parallel " + std::to_string(c.region)),
                  std::to_string(c.region));
        EXPECT_EQ(result("DastParallelResource::get_flexform_eval_parts"), c.eval);
        EXPECT_EQ(result("DastParallelResource::get_flexform_collect_parts"), c.collect);
        EXPECT_EQ(result("DastParallelResource::get_flexform_eval_parts"),
                  std::to_string(DastParallelResource::get_flexform_eval_parts()));
    }
    // The stored counts were never touched.
    DastParallelResource::set_flex_region_parallel(0);
    EXPECT_EQ(DastParallelResource::get_flexform_eval_parts(), 8);
    EXPECT_EQ(DastParallelResource::get_flexform_collect_parts(), 5);
}

TEST_F(TieBaseParallelTest, HelpAndBadArgumentsChangeNothing) {
    for (const Setting& s : kSettings)
        s.set(s.is_count ? 3 : 7);
    const std::vector<int> before = current();
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(s.name);
        const std::string set = cmd("set", s), get = cmd("get", s);
        const std::string arg = s.is_count ? "num" : "state";
        EXPECT_NE(result(set + " -help").find("Argument  1 :  integer " + arg), std::string::npos);
        EXPECT_NE(result(get + " -help").size(), 0u);
        EXPECT_EQ(result("Tie::" + set), "{Flag -help} {Integer " + arg + "} ");
        EXPECT_EQ(result("Tie::" + get), "{Flag -help} ");
        fails(set);
        fails(set + " many");
        fails(set + " 2.5");
        fails(set + " 4 5");
        fails(get + " 4");
        EXPECT_EQ(current(), before);
    }
}

TEST_F(TieBaseParallelTest, HelpTextsNameWhatIsSet) {
    EXPECT_NE(result("DastParallelResource::set_build_worker_threads -help")
                  .find("Set the number of worker threads for the base build."),
              std::string::npos);
    EXPECT_NE(result("DastParallelResource::set_flex_region_parallel -help")
                  .find("Activate/deactivate the parallel evaluation of FED regions.\nShould not be used together"),
              std::string::npos);
    EXPECT_NE(result("DastParallelResource::get_single_field_parallel -help")
                  .find("Tells whether the parallel exeuction of single field queries is currently active"),
              std::string::npos);
}

}  // namespace
