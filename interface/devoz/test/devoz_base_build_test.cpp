// The build and storage commands of module tie_base through a real
// interpreter: building a base from generated person records, its field
// methods and detectors, saving and loading it (compared with the original
// through the kernel), the text dump and its refusals, the file preparation
// commands, and the errors of bad indexes, files, modes and handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dast/test/dast_detector_fixture.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"
#include "support/tie/test/tie_test_support.h"
#include "support/tie/tie_snapshot.h"

namespace {

using dast_test::kPersonFieldNames;
using dast_test::kPersonMaxFields;

// Person fields: EDIT and AUTO methods on the indexed fields, PHONE without
// index (and without method).
struct FieldDef {
    const char* type;
    const char* method;  // null: none
    const char* build;
    const char* recall;
};
const FieldDef kFields[kPersonMaxFields] = {
    {"ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},               // FIRST
    {"ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},               // LAST
    {"ADVANCED|OPTIMIZED|FULL|ORIGINAL", "AUTO", "", "-min_value 120 -max_edit 2"},           // STREET
    {"ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},              // HOUSE
    {"ADVANCED|OPTIMIZED|FULL|ORIGINAL", "AUTO", "", "-min_value 120 -max_edit 2"},           // POSTCODE
    {"ADVANCED|OPTIMIZED|FULL|ORIGINAL", "AUTO", "", "-min_value 120 -max_edit 2"},           // CITY
    {"BASIC|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},                  // BIRTH
    {"BASIC|CHANGING|NONE|ORIGINAL", nullptr, "", ""},                                        // PHONE
};
const int kPhone = 7;

struct GraphDeleter {
    void operator()(TeraScanGraph* g) const {
        if (g)
            g->unref();
    }
};
using GraphPtr = std::unique_ptr<TeraScanGraph, GraphDeleter>;

std::string handle_of(const void* p) { return std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(p))); }

// Every record of a base as its line of TAB-joined values.
std::vector<std::string> records_of(const DastBase* base) {
    std::vector<std::string> out;
    const int n = base->get_num_fields();
    std::vector<const char*> values(static_cast<size_t>(n));
    std::vector<int> lens(static_cast<size_t>(n));
    ZodAttach at;
    for (Large id = 1; id < base->get_num_records(); ++id) {
        std::fill(values.begin(), values.end(), nullptr);
        EXPECT_EQ(base->get_line(id, lens.data(), values.data(), &at), n);
        std::string line;
        for (int i = 0; i < n; ++i) {
            if (i)
                line += '\t';
            if (values[static_cast<size_t>(i)])
                line += values[static_cast<size_t>(i)];
        }
        out.push_back(line);
        at.release();
    }
    return out;
}

// What an error-tolerant recall of the field finds, as the graph prints it.
std::string recall_of(const DastBase* base, int field, const char* query) {
    zod_test::CollectReporter rep;
    GraphPtr g(base->get_field(field)->full_scan_resolve(DastOptions::APPROX, query, nullptr, 0, 0, nullptr));
    if (!g)
        return "(none)";
    g->print(&rep, base->get_field_name(field));
    return std::to_string(g->get_num_candidates()) + ":" + rep.joined();
}

class TieBaseBuildTest : public tie_test::Interp {
protected:
    zod_test::TempDir dir;
    std::vector<DastBase*> made;  // destroyed at the end unless a test deleted them

    void SetUp() override {
        tie_test::Interp::SetUp();
        result("set dir {" + dir.path() + "}");
    }
    void TearDown() override {
        for (DastBase* b : made) {
            tie_erase(b);
            b->destroy();
        }
        tie_test::Interp::TearDown();
    }

    // A script-visible base: recorded as a handle and kept in Tcl variable `var`.
    DastBase* declare(DastBase* base, const std::string& var) {
        made.push_back(base);
        tie_declare(tie_type_name<DastBase*>(), base);
        result("set " + var + " " + handle_of(base));
        return base;
    }
    // The person fields, configured with their types and methods, not built.
    DastBase* person_base(const std::string& var, const std::string& access_dir = "") {
        std::string acc = access_dir.empty() ? dir.path() : access_dir;
        auto* base = new DastBase(kPersonMaxFields, kPersonFieldNames, nullptr, "unset", acc.c_str(), "utf-8", 0, 0,
                                  "v1", 0, 0);
        for (int i = 0; i < kPersonMaxFields; ++i) {
            const FieldDef& d = kFields[i];
            EXPECT_EQ(base->assign(kPersonFieldNames[i], d.type, 30, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
                      0);
            if (!d.method)
                continue;
            DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create(d.method);
            EXPECT_NE(m, nullptr);
            EXPECT_EQ(m->configure_build_options(d.build, nullptr), 0);
            EXPECT_EQ(m->configure_recall_options(d.recall), 0);
            EXPECT_EQ(base->configure_field(kPersonFieldNames[i], m), i);
        }
        return declare(base, var);
    }
    // An empty base that takes its fields from the file it loads.
    DastBase* empty_base(const std::string& var) { return declare(new DastBase(), var); }

    std::string persons(const std::string& name, size_t n, uint64_t seed = 7) {
        std::string path = dir.file(name);
        EXPECT_TRUE(dast_test::write_person_file(path, n, seed));
        return path;
    }
    // A base $b built from n persons with its methods made.
    DastBase* built_base(size_t n, const std::string& var = "b") {
        DastBase* base = person_base(var);
        persons("persons.txt", n);
        result("DastBase::make $" + var + " -sort FULL -copyfile $dir/copy.txt $dir/persons.txt");
        result("DastBase::make_all_access $" + var);
        return base;
    }
    std::string code_of(const std::string& script) { return error_code(script); }
};

// ---------------------------------------------------------------------------
// Registration and usage

TEST_F(TieBaseBuildTest, EveryCommandHasItsHelpTwin) {
    const char* names[] = {"DastBase::compile_delset", "DastBase::make", "DastBase::sort",
                           "DastBase::make_multi_table", "DastBase::make_sorted", "DastBase::split",
                           "__lv_base_dump", "DastBase::dump", "DastBase::make_all_access",
                           "DastBase::make_access", "DastBase::dump_access", "DastBase::print",
                           "DastBase::memory", "DastBase::load", "DastBase::load_instant_extension",
                           "DastBase::apply_instant_diff_snapshotted", "DastBase::get_detector_bin_name",
                           "DastBase::make_detector", "DastBase::dump_detector", "DastBase::load_detector",
                           "DastBase::load_field_access", "DastBase::load_detector_access"};
    for (const char* name : names) {
        EXPECT_EQ(result(std::string("llength [info commands ") + name + "]"), "1") << name;
        EXPECT_EQ(result(std::string("llength [info commands Tie::") + name + "]"), "1") << name;
    }
}

TEST_F(TieBaseBuildTest, HelpAnswersTextAndUsageWithoutBuilding) {
    person_base("b");
    persons("persons.txt", 20);
    std::string help = result("DastBase::make $b -help $dir/persons.txt");
    EXPECT_EQ(help.rfind("Make a dastbase.\nThis routine takes a note of the filename in the fileName parameter\n", 0),
              0u)
        << help;
    EXPECT_NE(help.find("-copyfile"), std::string::npos);
    EXPECT_NE(help.find("filename"), std::string::npos);
    EXPECT_EQ(made[0]->get_num_records(), 1);  // nothing built
    struct Case {
        const char* script;
        const char* opening;
    } cases[] = {
        {"DastBase::sort $b -help", "Sort a dastbase.\n"},
        {"DastBase::split $b -help", "Do a sort producing multiple smaller files.\n"},
        {"DastBase::make_sorted $b -help", "Make a dastbase from a presorted data file.\n"},
        {"DastBase::make_multi_table $b -help", "Make a dastbase.\n"},
        {"DastBase::compile_delset $b -help",
         "Reads the textual deletion set and dumps the compiled deletion set as a binary file.\n"},
        {"DastBase::dump $b -help", "This routine serializes this object.\n"},
        {"DastBase::load $b -help", "Loads serialized object.\n"},
        {"DastBase::load_instant_extension $b -help", "Loads the instant extension.\n"},
        {"DastBase::get_detector_bin_name $b -help", "Prepares a string with the detector file name.\n"},
        {"DastBase::memory $b -help", "Converts a list of mem_points into a hierarchical tcl list.\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(result(c.script).rfind(c.opening, 0), 0u) << c.script;
    // Two commands have no -help: the word is no option of theirs.
    EXPECT_NE(fails("__lv_base_dump $b $dir/x.txt -help").find("Too many arguments"), std::string::npos);
    EXPECT_NE(fails("DastBase::apply_instant_diff_snapshotted $b {a b} 1 -help").find("Unknown option '-help'"),
              std::string::npos);
    EXPECT_FALSE(std::ifstream(dir.file("x.txt")).good());
}

// ---------------------------------------------------------------------------
// Build, save, load

TEST_F(TieBaseBuildTest, BuiltBaseSavedAndLoadedKeepsRecordsAndRecalls) {
    DastBase* orig = built_base(1500);
    EXPECT_EQ(orig->get_num_records(), 1501);
    EXPECT_EQ(records_of(orig), zod_test::slurp_lines(dir.file("copy.txt")));
    EXPECT_EQ(result("DastBase::dump $b $dir/persons.zdd"), "0");
    const char* queries[][2] = {{"1", "Scmidtler"}, {"0", "Jonsa"}, {"5", "Abredeen"}, {"2", "Mian Street"}};
    for (int map = 0; map <= 3; ++map) {
        std::string var = "l" + std::to_string(map);
        DastBase* loaded = empty_base(var);
        std::string rc;
        ASSERT_EQ(eval("DastBase::load $" + var + " -map " + std::to_string(map) + " $dir/persons.zdd", &rc), TCL_OK)
            << map << ": " << rc;
        EXPECT_EQ(rc, "0");
        EXPECT_EQ(loaded->get_num_fields(), kPersonMaxFields);
        EXPECT_EQ(records_of(loaded), records_of(orig)) << map;
        for (auto& q : queries) {
            int f = std::atoi(q[0]);
            EXPECT_EQ(recall_of(loaded, f, q[1]), recall_of(orig, f, q[1])) << map << " " << q[1];
        }
    }
    // The recall finds something at all, so the comparison means something.
    EXPECT_NE(recall_of(orig, 5, "Abredeen").rfind("0:", 0), 0u);
}

TEST_F(TieBaseBuildTest, MakeWithoutSortKeepsFileOrderAndWritesNoCopy) {
    DastBase* base = person_base("b");
    std::string src = persons("persons.txt", 200);
    EXPECT_EQ(result("DastBase::make $b -copyfile $dir/copy.txt $dir/persons.txt"), "0");
    EXPECT_FALSE(std::ifstream(dir.file("copy.txt")).good());
    EXPECT_EQ(records_of(base), zod_test::slurp_lines(src));
    // Without -outfiles the base is named after its record file.
    EXPECT_STREQ(base->fileName, src.c_str());

    DastBase* named = person_base("c");
    EXPECT_EQ(result("DastBase::make $c -sort full -outfiles $dir/out -copyfile $dir/copy.txt $dir/persons.txt"), "0");
    EXPECT_STREQ(named->fileName, dir.file("out").c_str());
    std::vector<std::string> copy = zod_test::slurp_lines(dir.file("copy.txt"));
    EXPECT_EQ(records_of(named), copy);
    std::vector<std::string> a = copy, b = zod_test::slurp_lines(src);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);  // the sorted copy holds the same records
}

TEST_F(TieBaseBuildTest, MakeSortedTakesFilesInListOrder) {
    DastBase* base = person_base("b");
    std::vector<std::string> all;
    for (int i = 0; i < 3; ++i) {
        std::string f = persons("part" + std::to_string(i) + ".txt", 50, static_cast<uint64_t>(10 + i));
        for (const std::string& l : zod_test::slurp_lines(f))
            all.push_back(l);
    }
    EXPECT_EQ(result("DastBase::make_sorted $b [list $dir/part2.txt $dir/part0.txt $dir/part1.txt]"), "0");
    std::vector<std::string> want;
    for (int i : {2, 0, 1})
        for (const std::string& l : zod_test::slurp_lines(dir.file("part" + std::to_string(i) + ".txt")))
            want.push_back(l);
    EXPECT_EQ(records_of(base), want);
    EXPECT_STREQ(base->fileName, dir.file("part2.txt").c_str());

    person_base("c");
    EXPECT_EQ(code_of("DastBase::make_sorted $c {}"), "TIE DastBase::make_sorted NO_FILES");
    EXPECT_EQ(code_of("DastBase::make_sorted $c \"\\{unbalanced\""), "TIE DastBase::make_sorted NO_FILES");
    EXPECT_EQ(code_of("DastBase::make_sorted $c [list $dir/part0.txt $dir/missing.txt]"),
              "TIE DastBase::make_sorted CANNOT_READ");
}

TEST_F(TieBaseBuildTest, RecordFilesThatCannotBeReadGiveCleanErrors) {
    person_base("b");
    struct Case {
        const char* script;
        const char* code;
    } cases[] = {
        {"DastBase::make $b $dir/missing.txt", "TIE DastBase::make CANNOT_READ"},
        {"DastBase::make $b $dir", "TIE DastBase::make NOT_A_FILE"},
        {"DastBase::make_sorted $b /dev/null", "TIE DastBase::make_sorted NOT_A_FILE"},
        {"DastBase::sort $b -copyfile $dir/c.txt $dir/missing.txt", "TIE DastBase::sort CANNOT_READ"},
        {"DastBase::split $b 2 $dir/missing.txt $dir/recs", "TIE DastBase::split CANNOT_READ"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(eval(c.script, &message), TCL_ERROR) << c.script;
        bool said = message.find("cannot read record file '") != std::string::npos ||
                    message.find("is not a regular file") != std::string::npos;
        EXPECT_TRUE(said) << message;
        EXPECT_EQ(code_of(c.script), c.code) << c.script;
    }
    EXPECT_EQ(made[0]->get_num_records(), 1);
    if (geteuid() != 0) {
        std::string f = persons("locked.txt", 5);
        chmod(f.c_str(), 0);
        EXPECT_EQ(code_of("DastBase::make $b $dir/locked.txt"), "TIE DastBase::make CANNOT_READ");
    }
}

TEST_F(TieBaseBuildTest, SortWritesTheSortedCopyAndLeavesTheBaseAsItWas) {
    DastBase* base = built_base(300);
    std::vector<std::string> before = records_of(base);
    persons("other.txt", 120, 99);
    EXPECT_EQ(code_of("DastBase::sort $b -sort FULL $dir/other.txt"), "TIE DastBase::sort -1");
    EXPECT_EQ(result("DastBase::sort $b -sort FULL -copyfile $dir/sorted.txt $dir/other.txt"), "0");
    std::vector<std::string> a = zod_test::slurp_lines(dir.file("sorted.txt"));
    std::vector<std::string> b = zod_test::slurp_lines(dir.file("other.txt"));
    EXPECT_EQ(a.size(), b.size());
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(base->get_num_records(), 301);
    EXPECT_EQ(base->get_sort(), 100);
    EXPECT_EQ(records_of(base), before);
}

TEST_F(TieBaseBuildTest, SplitWritesNumberedParts) {
    person_base("b");
    std::string src = persons("persons.txt", 300);
    for (const char* stem : {"recs", "recs.txt"}) {
        EXPECT_EQ(result(std::string("DastBase::split $b 3 $dir/persons.txt $dir/") + stem), "0");
        std::vector<std::string> parts;
        for (int i = 0; i < 3; ++i) {
            std::string name = dir.file("recs.00" + std::to_string(i) + ".split");
            ASSERT_TRUE(std::ifstream(name).good()) << name;
            for (const std::string& l : zod_test::slurp_lines(name))
                parts.push_back(l);
            std::remove(name.c_str());
        }
        std::vector<std::string> all = zod_test::slurp_lines(src);
        std::sort(parts.begin(), parts.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(parts, all) << stem;
    }
}

TEST_F(TieBaseBuildTest, LoadRefusesUnknownModesAndForeignFiles) {
    built_base(100);
    result("DastBase::dump $b $dir/p.zdd");
    DastBase* fresh = empty_base("e");
    for (const char* map : {"4", "-1", "17"}) {
        std::string script = std::string("DastBase::load $e -map ") + map + " $dir/p.zdd";
        EXPECT_EQ(code_of(script), "TIE DastBase::load BAD_MAP") << map;
    }
    EXPECT_EQ(fresh->get_num_fields(), 0);  // nothing loaded
    for (const char* cmd : {"DastBase::load_detector $e -map 9 0", "DastBase::load_field_access $e -map 9 FIRST",
                            "DastBase::load_detector_access $e -map -3 X"})
        EXPECT_EQ(code_of(std::string(cmd) + " $dir/p.zdd").substr(0, 4), "TIE ") << cmd;
    EXPECT_NE(code_of("DastBase::load_detector $e -map 9 0 $dir/p.zdd").find("BAD_MAP"), std::string::npos);
    EXPECT_EQ(code_of("DastBase::load $e $dir/missing.zdd"), "TIE DastBase::load -2");
    // A file of another build: its version magic differs.
    std::string bytes = zod_test::slurp(dir.file("p.zdd"));
    bytes[2] = static_cast<char>(bytes[2] + 1);
    zod_test::spit(dir.file("other.zdd"), bytes);
    std::string code = code_of("DastBase::load $e $dir/other.zdd");
    EXPECT_EQ(code.rfind("TIE DastBase::load -", 0), 0u) << code;
    // A cut file fails the load; the base it leaves can still be read.
    result("proc drop {args} {}; set quiet [ZodReporter -handler drop]");
    for (size_t cut : {size_t(16), bytes.size() / 3, bytes.size() / 2, bytes.size() - 8}) {
        zod_test::spit(dir.file("cut.zdd"), bytes.substr(0, cut));
        empty_base("c");
        EXPECT_EQ(code_of("DastBase::load $c $dir/cut.zdd").rfind("TIE DastBase::load -", 0), 0u) << cut;
        for (const char* read :
             {"__lv_base_dump $c $dir/cut.txt", "DastBase::memory $c t", "DastBase::print $c $quiet"}) {
            std::string out;
            EXPECT_EQ(eval(read, &out), TCL_OK) << cut << " " << read << ": " << out;
        }
    }
    result("~ZodReporter $quiet");
    // A base with other fields cannot take the file.
    const char* two[] = {"A", "B"};
    declare(new DastBase(2, two, nullptr, "x", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0), "t");
    EXPECT_EQ(code_of("DastBase::load $t $dir/p.zdd").rfind("TIE DastBase::load -", 0), 0u);
}

// ---------------------------------------------------------------------------
// Field methods and detectors

TEST_F(TieBaseBuildTest, AccessCommandsByFieldIndex) {
    DastBase* base = person_base("b");
    persons("persons.txt", 200);
    result("DastBase::make $b $dir/persons.txt");
    // The method's own status (its entry count), 0 for a field without index.
    EXPECT_GT(std::stoi(result("DastBase::make_access $b 0")), 0);
    EXPECT_EQ(result("DastBase::make_access $b " + std::to_string(kPhone)), "0");
    EXPECT_EQ(code_of("DastBase::make_access $b 8"), "TIE DastBase::make_access -1");
    EXPECT_EQ(code_of("DastBase::make_access $b -1"), "TIE DastBase::make_access -1");
    EXPECT_EQ(result("DastBase::dump_access $b 0 $dir/first.bin"), "0");
    EXPECT_TRUE(std::ifstream(dir.file("first.bin")).good());
    EXPECT_EQ(result("DastBase::dump_access $b " + std::to_string(kPhone) + " $dir/phone.bin"), "0");
    EXPECT_FALSE(std::ifstream(dir.file("phone.bin")).good());
    // An index out of range is an error, and nothing is written.
    EXPECT_EQ(code_of("DastBase::dump_access $b 8 $dir/none.bin"), "TIE DastBase::dump_access -1");
    EXPECT_FALSE(std::ifstream(dir.file("none.bin")).good());
    // The saved method loads into the field again; a field without index is refused.
    EXPECT_EQ(result("DastBase::load_field_access $b FIRST $dir/first.bin"), "0");
    EXPECT_EQ(recall_of(base, 0, "Jonsa").rfind("0:", 0) == 0, false);
    result("proc warn {args} {lappend ::warnings [lindex $args 0]}; set ::warnings {}");
    result("set old [ZodReporter::use_default]; set w [ZodReporter -handler warn -event_handler warn];"
           "ZodReporter::set_as_default $w");
    EXPECT_EQ(code_of("DastBase::load_field_access $b PHONE $dir/first.bin"), "TIE DastBase::load_field_access -1");
    EXPECT_EQ(code_of("DastBase::load_field_access $b NOSUCH $dir/first.bin"),
              "TIE DastBase::load_field_access -1");
    EXPECT_NE(result("set ::warnings").find("Cannot load access file '" + dir.file("first.bin") +
                                            "': 'PHONE' is not recognized as an index field"),
              std::string::npos);
    EXPECT_EQ(code_of("DastBase::load_detector_access $b NODET $dir/first.bin"),
              "TIE DastBase::load_detector_access -1");
    EXPECT_NE(result("set ::warnings").find("'NODET' is not recognized as a detector"), std::string::npos);
    result("ZodReporter::set_as_default $old; ~ZodReporter $w");
}

TEST_F(TieBaseBuildTest, DetectorCommandsByIndex) {
    DastBase* base = person_base("b", "/data");
    const char* fields[] = {"STREET"};
    ASSERT_EQ(base->assign_detector("ADDR", DastBase::REGEXP, nullptr, 1, fields, 0, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(result("DastBase::get_detector_bin_name $b 0"), "/data/ADDR.det.bin");
    for (const char* idx : {"1", "-1"}) {
        std::string code = code_of(std::string("DastBase::get_detector_bin_name $b ") + idx);
        EXPECT_EQ(code, "TIE DastBase::get_detector_bin_name NO_STRING") << idx;
    }
    EXPECT_EQ(code_of("DastBase::make_detector $b 1"), "TIE DastBase::make_detector -1");
    EXPECT_EQ(code_of("DastBase::dump_detector $b 1 $dir/d.bin"), "TIE DastBase::dump_detector -1");
    EXPECT_EQ(code_of("DastBase::load_detector $b 5 $dir/d.bin"), "TIE DastBase::load_detector -1");
    EXPECT_FALSE(std::ifstream(dir.file("d.bin")).good());
}

TEST_F(TieBaseBuildTest, DetectorBuiltSavedAndLoaded) {
    using dast_detector_test::TestDetector;
    DastBase* base = person_base("b");
    const char* fields[] = {"STREET", "CITY"};
    ASSERT_EQ(base->assign_detector("ADDR", DastBase::INDEX, nullptr, 2, fields, 0, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(base->configure_detector(0, new TestDetector()), 0);
    persons("persons.txt", 200);
    result("DastBase::make $b $dir/persons.txt");
    EXPECT_GT(std::stoi(result("DastBase::make_detector $b 0")), 0);
    auto worker = [](const DastBase* b) { return static_cast<TestDetector*>(b->get_detector(0)->intDetector); };
    auto entries = [&](const DastBase* b) { return worker(b)->entries; };
    auto made_entries = entries(base);
    ASSERT_FALSE(made_entries.empty());
    EXPECT_GE(std::stol(result("DastBase::dump_detector $b 0 $dir/addr.det")), 0);
    worker(base)->entries.clear();
    EXPECT_GE(std::stol(result("DastBase::load_detector $b 0 $dir/addr.det")), 0);
    EXPECT_EQ(entries(base), made_entries);
    worker(base)->entries.clear();
    EXPECT_GE(std::stol(result("DastBase::load_detector_access $b ADDR $dir/addr.det")), 0);
    EXPECT_EQ(entries(base), made_entries);
    // make_all_access makes the detector too; the saved base carries it.
    result("DastBase::make_all_access $b; DastBase::dump $b $dir/p.zdd");
    DastBase* loaded = empty_base("l");
    EXPECT_EQ(result("DastBase::load $l $dir/p.zdd"), "0");
    ASSERT_EQ(loaded->get_num_detectors(), 1);
    EXPECT_EQ(entries(loaded), made_entries);
    EXPECT_EQ(result("DastBase::get_detector_bin_name $l 0"), dir.file("ADDR.det.bin"));
}

TEST_F(TieBaseBuildTest, PrintAndMemoryAnswerWhatTheKernelDoes) {
    DastBase* base = built_base(100);
    result("proc keep {text} {append ::printed $text}; set ::printed {}; set r [ZodReporter -handler keep]");
    EXPECT_EQ(result("DastBase::print $b $r"), "0");
    zod_test::CollectReporter direct;
    base->print(&direct);
    EXPECT_EQ(result("set ::printed"), direct.joined());
    EXPECT_NE(direct.joined().find("RECORDS\t101\n"), std::string::npos);
    EXPECT_NE(direct.joined().find("FIELD\tCITY\n"), std::string::npos);
    result("~ZodReporter $r");
    EXPECT_NE(fails("DastBase::print $b").find("Missing Object for report"), std::string::npos);

    std::string list = result("DastBase::memory $b Persons");
    const ZodWrap* wrap = base;
    Tcl_Obj* want = mem_point_to_list(interp, wrap->memory_usage("Persons"), 0, 0);
    Tcl_IncrRefCount(want);
    EXPECT_EQ(list, Tcl_GetString(want));
    Tcl_DecrRefCount(want);
    EXPECT_GT(std::stoi(result("llength [DastBase::memory $b Persons]")), 0);
}

// ---------------------------------------------------------------------------
// Deletion sets

TEST_F(TieBaseBuildTest, CompileDelsetByIdFieldNames) {
    DastBase* base = built_base(300);
    std::vector<std::string> rows = records_of(base);
    // The last names of records 1 and 2, keyed by LAST alone.
    auto last_of = [&](size_t r) { return dast_test::field_of(rows[r], dast_test::LAST); };
    std::string l1 = last_of(0), l2 = last_of(1);
    zod_test::spit(dir.file("dels.txt"), l1 + "\n" + l2 + "\n");
    EXPECT_EQ(result("DastBase::compile_delset $b $dir/dels.txt LAST {}"), "0");
    std::string bytes = zod_test::slurp(dir.file("dels.txt.bin"));
    ASSERT_GE(bytes.size(), 8u);
    int32_t count = 0;
    memcpy(&count, bytes.data(), 4);
    std::vector<uint32_t> ids;
    for (size_t r = 0; r < rows.size(); ++r)
        if (last_of(r) == l1 || last_of(r) == l2)
            ids.push_back(static_cast<uint32_t>(r + 1));
    EXPECT_EQ(count, static_cast<int32_t>(ids.size()));
    std::vector<uint32_t> got(static_cast<size_t>(count));
    ASSERT_GE(bytes.size(), 8 + 4 * got.size());
    memcpy(got.data(), bytes.data() + 8, 4 * got.size());
    EXPECT_EQ(got, ids);

    struct Case {
        const char* script;
        const char* code;
    } cases[] = {
        {"DastBase::compile_delset $b $dir/dels.txt {} {}", "TIE DastBase::compile_delset -1"},
        {"DastBase::compile_delset $b $dir/dels.txt {LAST NOPE} {}", "TIE DastBase::compile_delset -2"},
        {"DastBase::compile_delset $b $dir/dels.txt LAST NOPE", "TIE DastBase::compile_delset -3"},
        {"DastBase::compile_delset $b $dir/missing.txt LAST {}", "TIE DastBase::compile_delset CANNOT_READ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(code_of(c.script), c.code) << c.script;
}

// ---------------------------------------------------------------------------
// The text dump

TEST_F(TieBaseBuildTest, TextDumpWritesHeaderAndRecordsInIdOrder) {
    DastBase* base = built_base(400);
    EXPECT_EQ(result("__lv_base_dump $b $dir/dump.txt"), "0");
    std::vector<std::string> lines = zod_test::slurp_lines(dir.file("dump.txt"));
    ASSERT_EQ(lines.size(), 401u);
    EXPECT_EQ(lines[0], "FIRST\tLAST\tSTREET\tHOUSE\tPOSTCODE\tCITY\tBIRTH\tPHONE");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), records_of(base));
    // The records are the build's own, empty values included.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), zod_test::slurp_lines(dir.file("copy.txt")));

    // Two fields, two records, one value missing.
    const char* names[] = {"NAME", "CITY"};
    auto* small = declare(new DastBase(2, names, nullptr, "x", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0), "s");
    for (const char* n : names)
        small->assign(n, "BASIC|CHANGING|NONE|ORIGINAL", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, -1, ZodReporter::null(), 0);
    zod_test::spit(dir.file("two.txt"), "Anna\tBonn\n\tKoeln\n");
    result("DastBase::make $s $dir/two.txt");
    EXPECT_EQ(result("__lv_base_dump $s $dir/two.dump"), "0");
    EXPECT_EQ(zod_test::slurp(dir.file("two.dump")), "NAME\tCITY\nAnna\tBonn\n\tKoeln\n");
    // A base without records: the header only.
    declare(new DastBase(2, names, nullptr, "x", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0), "n");
    EXPECT_EQ(result("__lv_base_dump $n $dir/none.dump"), "0");
    EXPECT_EQ(zod_test::slurp(dir.file("none.dump")), "NAME\tCITY\n");
}

TEST_F(TieBaseBuildTest, TextDumpFailsOnFullDiskAndUnwritableNames) {
    built_base(2000);
    for (const char* target : {"/dev/full", "$dir", "$dir/no/such/dir/x.txt"})
        EXPECT_EQ(code_of(std::string("__lv_base_dump $b ") + target), "TIE __lv_base_dump -1") << target;
    // Only the header: the failure shows when the file is closed.
    const char* names[] = {"NAME", "CITY"};
    declare(new DastBase(2, names, nullptr, "x", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0), "n");
    EXPECT_EQ(code_of("__lv_base_dump $n /dev/full"), "TIE __lv_base_dump -1");
    // The binary dump fails as well.
    EXPECT_EQ(code_of("DastBase::dump $b /dev/full").rfind("TIE DastBase::dump", 0), 0u);
}

TEST_F(TieBaseBuildTest, TextDumpRefusesSeparatorsInsideNames) {
    // The record reader drops carriage returns and splits at TABs and line
    // feeds, so built values never hold them; field names may.
    zod_test::spit(dir.file("old.txt"), "keep me\n");
    const char* const names[][2] = {{"NA\tME", "CITY"}, {"NAME", "CI\nTY"}, {"NAME", "CITY\r"}};
    for (int k = 0; k < 3; ++k) {
        declare(new DastBase(2, names[k], nullptr, "x", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0), "t");
        std::string message;
        EXPECT_EQ(eval("__lv_base_dump $t $dir/old.txt", &message), TCL_ERROR) << k;
        EXPECT_NE(message.find("name of field " + std::to_string(k == 0 ? 0 : 1)), std::string::npos) << message;
        EXPECT_EQ(code_of("__lv_base_dump $t $dir/old.txt"), "TIE __lv_base_dump BAD_VALUE");
        // Refused before the file is opened: what stood there stays.
        EXPECT_EQ(zod_test::slurp(dir.file("old.txt")), "keep me\n");
    }
    // A carriage return inside a record line is dropped by the build.
    const char* plain[] = {"NAME", "CITY"};
    auto* base = declare(new DastBase(2, plain, nullptr, "x", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0), "b");
    for (const char* n : plain)
        base->assign(n, "BASIC|CHANGING|NONE|ORIGINAL", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, -1, ZodReporter::null(), 0);
    zod_test::spit(dir.file("cr.txt"), "An\rna\tBonn\r\nBert\tKoeln\r\n");
    result("DastBase::make $b $dir/cr.txt");
    EXPECT_EQ(result("__lv_base_dump $b $dir/cr.dump"), "0");
    EXPECT_EQ(zod_test::slurp(dir.file("cr.dump")), "NAME\tCITY\nAnna\tBonn\nBert\tKoeln\n");
}

// ---------------------------------------------------------------------------
// What the library lacks, shared and busy bases, bad handles

TEST_F(TieBaseBuildTest, InstantUpdatesAttachOnceAndApplyLines) {
    DastBase* base = built_base(50);
    const Large built = base->get_num_records();
    EXPECT_EQ(result("DastBase::load_instant_extension $b $dir/inst"), "0");
    // A second call only enables again: the base stays on its first map.
    EXPECT_EQ(result("DastBase::load_instant_extension $b -dels_only $dir/other"), "0");
    EXPECT_FALSE(std::filesystem::exists(dir.file("other#0.zds")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("inst#0.zds")));
    // Missing values are fields without value; the block defaults to 1.
    EXPECT_EQ(result("DastBase::apply_instant_diff_snapshotted $b {Quirina}"), "0");
    EXPECT_EQ(result("DastBase::apply_instant_diff_snapshotted $b {Ottokar} 7"), "0");
    EXPECT_EQ(base->get_num_records(), built + 2);
    ZodAttach at;
    const char* value = nullptr;
    ASSERT_GE(base->get_single_field(0, built + 1, &value, &at), 0);
    EXPECT_STREQ(value, "Ottokar");
    struct Case {
        std::string script;
        const char* code;
    } cases[] = {
        {"DastBase::apply_instant_diff_snapshotted $b {Anna} 3",  // older than block 7
         "TIE DastBase::apply_instant_diff_snapshotted -1"},
        {"DastBase::apply_instant_diff_snapshotted $b {Anna} -2",
         "TIE DastBase::apply_instant_diff_snapshotted BAD_BLOCK_ID"},
        {"DastBase::apply_instant_diff_snapshotted $b [lrepeat " +
             std::to_string(base->get_num_fields() + 1) + " x] 8",
         "TIE DastBase::apply_instant_diff_snapshotted BAD_FIELDS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(code_of(c.script), c.code) << c.script;
    EXPECT_EQ(base->get_num_records(), built + 2);
    // Argument errors come first.
    EXPECT_NE(fails("DastBase::apply_instant_diff_snapshotted $b").find("Too few arguments"), std::string::npos);
    EXPECT_NE(fails("DastBase::load_instant_extension $b").find("Too few arguments"), std::string::npos);
}

// Master, relation and slave tables: MID NAME | STREET SID | PHONE.
TEST_F(TieBaseBuildTest, MultiTableBaseBuildsFromTheScriptsArguments) {
    const char* names[] = {"MID", "NAME", "STREET", "SID", "PHONE"};
    auto* base = new DastBase(5, names, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
    for (const char* n : names)
        EXPECT_EQ(base->assign(n, "ADVANCED|CHANGING|NONE|ORIGINAL", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
                  0);
    declare(base, "b");
    zod_test::spit(dir.file("m.txt"), "M1\tAnna\nM2\tBert\n");
    zod_test::spit(dir.file("r.txt"), "M2\tHigh St\tS1\nM1\tLow Rd\tS2\nM2\tMill Ln\tS2\n");
    zod_test::spit(dir.file("s.txt"), "S1\t0101\nS2\t0202\n");
    const std::string call =
        "DastBase::make_multi_table $b -master_id_field MID -num_master 2 -relation_file $dir/r.txt "
        "-num_relation 3 -slave_id_field SID -slave_file $dir/s.txt -slave_offset 3 -outfiles $dir/multi ";
    // A missing file is named before the kernel runs.
    EXPECT_EQ(code_of(call + "$dir/none.txt"), "TIE DastBase::make_multi_table CANNOT_READ");
    EXPECT_EQ(code_of("DastBase::make_multi_table $b -master_id_field MID -num_master 2 -relation_file "
                      "$dir/none.txt $dir/m.txt"),
              "TIE DastBase::make_multi_table CANNOT_READ");
    // A master id field the base lacks fails in the kernel, before building.
    EXPECT_EQ(code_of("DastBase::make_multi_table $b -master_id_field NOPE -num_master 2 -relation_file "
                      "$dir/r.txt -num_relation 3 $dir/m.txt"),
              "TIE DastBase::make_multi_table -1");
    EXPECT_EQ(base->get_num_fields(), 5);
    EXPECT_EQ(result(call + "$dir/m.txt"), "0");
    EXPECT_EQ(records_of(base), (std::vector<std::string>{"M1\tAnna\tLow Rd\tS2\t0202", "M2\tBert\tHigh St\tS1\t0101",
                                                          "M2\tBert\tMill Ln\tS2\t0202"}));
    // The saved base reads back with its master map.
    EXPECT_EQ(result("DastBase::dump $b $dir/multi.zdd"), "0");
    DastBase* loaded = empty_base("l");
    EXPECT_EQ(result("DastBase::load $l $dir/multi.zdd"), "0");
    EXPECT_EQ(records_of(loaded), records_of(base));
    EXPECT_NE(loaded->masterInterval, nullptr);
    // Held elsewhere, the base is not rebuilt.
    loaded->incr_ref_count();
    EXPECT_NE(code_of("DastBase::make_multi_table $l -master_id_field MID -num_master 2 -relation_file $dir/r.txt "
                      "-num_relation 3 $dir/m.txt")
                  .find("IN_USE"),
              std::string::npos);
    loaded->destroy();
}

TEST_F(TieBaseBuildTest, SharedBaseIsNeitherRebuiltNorReloaded) {
    DastBase* base = built_base(100);
    result("DastBase::dump $b $dir/p.zdd");
    base->incr_ref_count();  // as a session would
    for (const char* script : {"DastBase::make $b $dir/persons.txt", "DastBase::load $b $dir/p.zdd",
                               "DastBase::make_all_access $b", "DastBase::make_access $b 0",
                               "DastBase::load_field_access $b FIRST $dir/p.zdd",
                               "DastBase::make_sorted $b $dir/persons.txt"}) {
        std::string code = code_of(script);
        EXPECT_NE(code.find("IN_USE"), std::string::npos) << script << ": " << code;
    }
    // Reading it is fine.
    EXPECT_EQ(result("__lv_base_dump $b $dir/d.txt"), "0");
    EXPECT_EQ(result("DastBase::dump $b $dir/q.zdd"), "0");
    base->destroy();
    EXPECT_GT(std::stoi(result("DastBase::make_access $b 0")), 0);
}

TEST_F(TieBaseBuildTest, ReporterProcedureCannotChangeTheBaseUnderARunningCommand) {
    DastBase* base = person_base("b");
    persons("persons.txt", 200);
    // The first report of the build tries to reload and to read the base.
    result("proc nested {args} {"
           "  if {[info exists ::tried]} return; set ::tried 1;"
           "  catch {DastBase::load $::b $::dir/none.zdd} m o; lappend ::codes [dict get $o -errorcode];"
           "  catch {__lv_base_dump $::b $::dir/mid.txt} m o; lappend ::codes [dict get $o -errorcode]}");
    result("set ::codes {}; set r [ZodReporter -handler nested -event_handler nested]");
    EXPECT_EQ(result("DastBase::make $b -report $r $dir/persons.txt"), "0");
    EXPECT_EQ(result("set ::codes"), "{TIE DastBase::load BUSY} {TIE __lv_base_dump BUSY}");
    EXPECT_EQ(base->get_num_records(), 201);
    // A read may go on inside a read; a change may not.
    result("unset ::tried; set ::codes {}");
    result("proc nested2 {args} {"
           "  if {[info exists ::tried]} return; set ::tried 1;"
           "  lappend ::codes [__lv_base_dump $::b $::dir/inner.txt];"
           "  catch {DastBase::make_access $::b 0} m o; lappend ::codes [dict get $o -errorcode]}");
    result("set r2 [ZodReporter -handler nested2 -event_handler nested2]");
    EXPECT_EQ(result("DastBase::dump $b -report $r2 $dir/p.zdd"), "0");
    EXPECT_EQ(result("set ::codes"), "0 {TIE DastBase::make_access BUSY}");
    result("~ZodReporter $r; ~ZodReporter $r2");
}

TEST_F(TieBaseBuildTest, BadHandlesAreRefusedByEveryCommand) {
    built_base(30);
    result("set tm [TeraMapConfig]");
    const char* commands[] = {
        "DastBase::compile_delset %s $dir/d.txt LAST {}", "DastBase::make %s $dir/persons.txt",
        "DastBase::sort %s -copyfile $dir/s.txt $dir/persons.txt", "DastBase::make_multi_table %s $dir/persons.txt",
        "DastBase::make_sorted %s $dir/persons.txt", "DastBase::split %s 2 $dir/persons.txt $dir/recs",
        "__lv_base_dump %s $dir/d.txt", "DastBase::dump %s $dir/d.zdd", "DastBase::make_all_access %s",
        "DastBase::make_access %s 0", "DastBase::dump_access %s 0 $dir/a.bin", "DastBase::print %s 0",
        "DastBase::memory %s t", "DastBase::load %s $dir/d.zdd", "DastBase::load_instant_extension %s $dir/i",
        "DastBase::apply_instant_diff_snapshotted %s {a}", "DastBase::get_detector_bin_name %s 0",
        "DastBase::make_detector %s 0", "DastBase::dump_detector %s 0 $dir/d.bin",
        "DastBase::load_detector %s 0 $dir/d.bin", "DastBase::load_field_access %s FIRST $dir/a.bin",
        "DastBase::load_detector_access %s X $dir/a.bin"};
    // A deleted base: its handle is forgotten.
    DastBase* gone = empty_base("gone");
    tie_erase(gone);
    for (const char* bad : {"garbage", "0", "$tm", "$gone", "-1", "12345678"}) {
        for (const char* c : commands) {
            char script[256];
            snprintf(script, sizeof script, c, bad);
            std::string code = code_of(script);
            EXPECT_EQ(code.rfind("TIE ", 0), 0u) << script << ": " << code;
        }
    }
    // The print reporter is a handle too.
    EXPECT_NE(fails("DastBase::print $b $tm").find("instead of 'P11ZodReporter'"), std::string::npos);
    result("~TeraMapConfig $tm");
}

}  // namespace
