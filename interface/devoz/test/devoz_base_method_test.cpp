// Field methods and field configuration of module tie_base through a real
// interpreter: methods made by name, their build options with character maps
// from mapping configuration lists (checked against maps compiled directly),
// recall options, field types, methods and detectors given to bases made
// from Tcl, abstractions and index fields, all read back through the kernel;
// a base built after a Tcl configuration recalls as a twin configured in C++;
// ownership of methods handed to a base, and the failure paths.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interface/devoz/test/devoz_session_fixture.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/dime/dime_auto_method.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"
#include "support/tie/test/tie_test_support.h"
#include "support/tie/tie_reporter.h"

extern TieModule tie_base;

namespace {

using tie_test::handle_of;
using tie_test::object_of;

// Makes `rep` the default reporter scripts see, for a scope.
class ScriptDefault {
public:
    explicit ScriptDefault(ZodReporter* rep) : saved(tie_script_default()) { tie_set_script_default(rep); }
    ~ScriptDefault() { tie_set_script_default(saved == ZodReporter::null() ? nullptr : saved); }
    ScriptDefault(const ScriptDefault&) = delete;
    ScriptDefault& operator=(const ScriptDefault&) = delete;

private:
    ZodReporter* saved;
};

class TieBaseMethodTest : public tie_test::Interp {
protected:
    zod_test::TempDir dir;
    std::vector<std::string> scriptMethods;  // handles the test must free
    zod_test::CollectReporter messages;      // the kernel's warnings, kept off the output
    std::unique_ptr<ScriptDefault> quiet;

    void SetUp() override {
        tie_test::Interp::SetUp();
        quiet = std::make_unique<ScriptDefault>(&messages);
        result("set dir {" + dir.path() + "}");
    }
    void TearDown() override {
        // Methods no base took over belong to the script, which has no
        // command to delete them.
        for (const std::string& m : scriptMethods)
            if (tie_type(std::stol(m)) != nullptr && tie_owner(object_of<DastBaseMethod>(m)) == nullptr) {
                tie_erase(object_of<DastBaseMethod>(m));
                delete object_of<DastBaseMethod>(m);
            }
        quiet.reset();
        tie_test::Interp::TearDown();
    }
    std::string method(const std::string& name) {
        std::string m = result("create_base_method " + name);
        scriptMethods.push_back(m);
        return m;
    }
    // A base of the given fields made from Tcl, as $b.
    DastBase* make_base(const std::string& fields, const std::string& options = "") {
        return object_of<DastBase>(result("set b [DastBase -access_dir $dir " + options + " {" + fields + "}]"));
    }
    std::string fail_code(const std::string& script) {
        std::string code;
        fails(script, &code);
        return code;
    }
    void write(const std::string& name, const std::string& text) { zod_test::spit(dir.file(name), text); }
};

// Token strings of `text` through both maps are the same.
void expect_same_mapping(const TeraMap* got, const TeraMap* want, const char* text) {
    ASSERT_NE(got, nullptr);
    ZodAttach at;
    const char* a = got->normalize(text, false, &at);
    const char* b = want->normalize(text, false, &at);
    EXPECT_STREQ(a ? a : "(null)", b ? b : "(null)") << text;
    EXPECT_EQ(got->numToken, want->numToken) << text;
    EXPECT_EQ(memcmp(got->tokenMap, want->tokenMap, sizeof got->tokenMap), 0) << text;
}

TEST_F(TieBaseMethodTest, CommandsAreRegisteredWithHelpTwins) {
    const char* names[] = {"create_base_method",
                           "DastBaseMethod::configure_build_options",
                           "get_available_modes",
                           "DastBase::assign",
                           "DastBase::assign_detector",
                           "DastBase::add_abstract",
                           "DastBase::configure_field",
                           "DastBase::configure_meth_detector",
                           "DastBase::configure_detector",
                           "DastBase::set_index_fields",
                           "DastBaseMethod::configure_recall_options"};
    for (const char* name : names) {
        EXPECT_EQ(result(std::string("llength [info commands ") + name + "]"), "1") << name;
        EXPECT_EQ(result(std::string("llength [info commands Tie::") + name + "]"), "1") << name;
    }
    EXPECT_EQ(result("Tie::DastBase::add_abstract"),
              "{P8DastBase obj} {Integer index} {Integer hierarchy} {Obj fieldnames} ");
    EXPECT_NE(result("create_base_method -help").find("This routine returns the recall interface for this base."),
              std::string::npos);
    std::string m = method("EDIT");
    EXPECT_EQ(result("DastBaseMethod::configure_build_options " + m + " -help")
                  .rfind("Configures the build options of a method.\n", 0),
              0u);
}

TEST_F(TieBaseMethodTest, CreateBaseMethodByNameInAnyCase) {
    struct Case {
        const char* name;
        const char* kind;
    } cases[] = {{"edit", "EDIT"}, {"Edit", "EDIT"}, {"EDIT", "EDIT"}, {"auto", "AUTO"}, {"Number", "NUMBER"}};
    for (const Case& c : cases) {
        std::string m = method(c.name);
        EXPECT_STREQ(tie_type(std::stol(m)), "P14DastBaseMethod") << c.name;
        EXPECT_EQ(tie_owner(object_of<DastBaseMethod>(m)), nullptr);
        EXPECT_STREQ(object_of<DastBaseMethod>(m)->get_name(), c.kind) << c.name;
    }
    EXPECT_EQ(error_code("create_base_method NOSUCH"), "TIE create_base_method P14DastBaseMethod NO_OBJECT");
    EXPECT_EQ(error_code("create_base_method {}"), "TIE create_base_method P14DastBaseMethod NO_OBJECT");
    EXPECT_NE(error_info("create_base_method NOSUCH").find("no object of type P14DastBaseMethod returned"),
              std::string::npos);
}

TEST_F(TieBaseMethodTest, AvailableModesAreTheKernelsNames) {
    ZodAttach at;
    const char** names = nullptr;
    int n = DastOptions::get_available_modes(&names, &at);
    ASSERT_EQ(n, 19);
    std::string want;
    for (int i = 0; i < n; ++i)
        want += std::string(i ? " " : "") + names[i];
    EXPECT_EQ(result("get_available_modes"), want);
    EXPECT_EQ(result("llength [get_available_modes]"), "19");
    EXPECT_EQ(result("lindex [get_available_modes] 0"), "noop");
    EXPECT_EQ(result("lindex [get_available_modes] end"), "fs_complete");
    EXPECT_EQ(fails("get_available_modes extra").rfind("Too many arguments for get_available_modes", 0), 0u);
}

// The map an EDIT method is initialised with equals the map compiled from
// the same steps on a TeraMapConfig.
TEST_F(TieBaseMethodTest, MappingConfigurationGivesTheDirectlyCompiledMap) {
    write("pairs.map", "x\tks\n\xc3\x9f\tss\n");
    struct Case {
        const char* list;
        void (*steps)(TeraMapConfig*, const std::string&);
    } cases[] = {
        {"{}", [](TeraMapConfig*, const std::string&) {}},
        {"{-map_glob_chars}", [](TeraMapConfig* c, const std::string&) { c->map_glob_chars(1); }},
        {"{{-MAP_GLOB_CHARS}}", [](TeraMapConfig* c, const std::string&) { c->map_glob_chars(1); }},
        {"{{-map_glob_chars ignored}}", [](TeraMapConfig* c, const std::string&) { c->map_glob_chars(1); }},
        {"{{-tokens A-Z} {-Complex_Flags {-map_upper -map_accents}}}",
         [](TeraMapConfig* c, const std::string&) {
             c->set_tokens("A-Z");
             c->set_complex_flags("-map_upper -map_accents", ZodReporter::null());
         }},
        {"[list {-tokens a-z} [list -map_file $dir/pairs.map] -map_glob_chars]",
         [](TeraMapConfig* c, const std::string& d) {
             c->set_tokens("a-z");
             c->parse_map_file((d + "/pairs.map").c_str(), ZodReporter::null());
             c->map_glob_chars(1);
         }},
        // Not a list: nothing applied.
        {"\"{a b\"", [](TeraMapConfig*, const std::string&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::string m = method("EDIT");
        ASSERT_EQ(result("DastBaseMethod::configure_build_options " + m + " {-filter 0} " + c.list), "0");
        TeraMapConfig cfg("utf-8");
        c.steps(&cfg, dir.path());
        TeraMap want;
        cfg.compile_map(&want);
        const TeraMap* got = object_of<DastBaseMethod>(m)->get_map();
        for (const char* text : {"Hello World",
                                 "stra\xc3\x9f"
                                 "e",
                                 "Ma*er?", "x-ray [ab]", "\xc3\xa9t\xc3\xa9"})
            expect_same_mapping(got, &want, text);
    }
}

TEST_F(TieBaseMethodTest, MappingConfigurationFailures) {
    write("bad.map", "no tab on this line\n");
    mkfifo(dir.file("fifo.map").c_str(), 0600);
    zod_test::CollectReporter quiet;  // the parsers' warnings
    ScriptDefault installed(&quiet);
    std::string m = method("EDIT");
    std::string cmd = "DastBaseMethod::configure_build_options " + m + " {-filter 0} ";
    struct Case {
        const char* list;
        const char* code;
    } cases[] = {
        {"{{-tokens A-Z extra}}", "TIE DastBaseMethod::configure_build_options -1"},
        {"{{}}", "TIE DastBaseMethod::configure_build_options -1"},
        {"{-tokens}", "TIE DastBaseMethod::configure_build_options -1"},
        {"{-complex_flags}", "TIE DastBaseMethod::configure_build_options -1"},
        {"{-map_file}", "TIE DastBaseMethod::configure_build_options -1"},
        {"{{-complex_flags -no_such_flag}}", "TIE DastBaseMethod::configure_build_options -1"},
        {"[list [list -map_file $dir/bad.map]]", "TIE DastBaseMethod::configure_build_options -1"},
        // More characters than a map has tokens.
        {"[list [list -tokens \\u0100-\\u04ff]]", "TIE DastBaseMethod::configure_build_options -1"},
        {"[list [list -map_file $dir/missing.map]]", "TIE DastBaseMethod::configure_build_options CANNOT_READ"},
        {"[list [list -map_file $dir]]", "TIE DastBaseMethod::configure_build_options NOT_A_FILE"},
        {"[list [list -map_file $dir/fifo.map]]", "TIE DastBaseMethod::configure_build_options NOT_A_FILE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fail_code(cmd + c.list), c.code) << c.list;
    EXPECT_TRUE(quiet.has("Bad formatted line in mapping file")) << quiet.joined();
    // The failing line of the map helper is in the error information.
    EXPECT_NE(error_info(cmd + "{{-tokens A-Z extra}}").find("configure_mapping_options(interp, &map, mapping_config)"),
              std::string::npos);
    EXPECT_NE(error_info(cmd + "{{-complex_flags -no_such_flag}}").find("map_cfg->set_complex_flags(value_str, rep)"),
              std::string::npos);
    EXPECT_NE(error_info("DastBaseMethod::configure_build_options " + m + " -no_such_option {}")
                  .find("method->configure_build_options(build_options, &map)"),
              std::string::npos);
}

TEST_F(TieBaseMethodTest, UnknownMappingKeyOnlyWarns) {
    zod_test::CollectReporter collect;
    std::string m = method("EDIT");
    std::string rc;
    {
        ScriptDefault installed(&collect);
        rc = result("DastBaseMethod::configure_build_options " + m +
                    " {-filter 0} {{-Bogus_Key value} -map_glob_chars}");
    }
    EXPECT_EQ(rc, "0");
    EXPECT_TRUE(collect.has("Invalid keyword '-Bogus_Key' for mapping configuration")) << collect.joined();
    // The entry after it was applied: the star is a glob character.
    TeraMapConfig cfg("utf-8");
    cfg.map_glob_chars(1);
    TeraMap want;
    cfg.compile_map(&want);
    expect_same_mapping(object_of<DastBaseMethod>(m)->get_map(), &want, "a*b?");
}

TEST_F(TieBaseMethodTest, BuildAndRecallOptionsReachTheMethod) {
    std::string e = method("EDIT");
    EXPECT_EQ(result("DastBaseMethod::configure_build_options " + e + " {-filter 3 -refine 7} {}"), "0");
    auto* edit = object_of<DimeEditMethod>(e);
    EXPECT_EQ(edit->filterLog, 3);
    EXPECT_EQ(edit->filterRefine, 7);
    EXPECT_EQ(result("DastBaseMethod::configure_recall_options " + e + " {-min_value 171 -num_cands 9}"), "0");
    EXPECT_EQ(edit->recallOpts.get_min_value(DastOptions::APPROX), 171);
    EXPECT_EQ(edit->recallOpts.get_num_cands(DastOptions::APPROX), 9);
    // A refused string leaves the options as they were.
    EXPECT_EQ(fail_code("DastBaseMethod::configure_recall_options " + e + " {-no_such 1}"),
              "TIE DastBaseMethod::configure_recall_options -1");
    EXPECT_EQ(edit->recallOpts.get_min_value(DastOptions::APPROX), 171);
    EXPECT_EQ(fail_code("DastBaseMethod::configure_build_options " + e + " {-filter x} {}"),
              "TIE DastBaseMethod::configure_build_options -1");

    std::string a = method("AUTO");
    EXPECT_EQ(
        result("DastBaseMethod::configure_build_options " + a + " {} {{-tokens A-Z} {-complex_flags -map_upper}}"),
        "0");
    EXPECT_EQ(result("DastBaseMethod::configure_recall_options " + a + " {-min_value 120 -max_edit 2}"), "0");
    ZodAttach at;
    EXPECT_STREQ(object_of<DastBaseMethod>(a)->get_map()->normalize("abc", false, &at), "ABC");
}

TEST_F(TieBaseMethodTest, AssignGivesFieldTypes) {
    DastBase* base = make_base("FIRST LAST CITY", "-num_abstracts 2");
    zod_test::CollectReporter collect;
    tie_declare(tie_type_name<ZodReporter*>(), &collect);
    std::string rep = handle_of(static_cast<ZodReporter*>(&collect));
    struct Case {
        const char* field;
        const char* type;
        const char* options;
        const char* answer;
    } cases[] = {
        {"FIRST", "basic|changing|full|indexed", "", "0"},
        {"LAST", "ADVANCED|Changing|PARTIAL|ORIGINAL", "-partial_freq 17 -abstraction 1 -do_index_empty 1", "0"},
        {"CITY", "ADVANCED|OPTIMIZED|FULL|NUMERIC", "-collation C -abstraction 5", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(result(std::string("DastBase::assign $b ") + c.options + " " + c.field + " " + c.type), c.answer);
        const char* explain = nullptr;
        int word = DastBase::gen_storage_type(c.type, &explain);
        int i = base->get_field_index(c.field);
        EXPECT_EQ(base->get_base_field(i)->fieldType & word, word);
    }
    EXPECT_NE(base->get_base_field(1)->fieldType & FIELD_INDEX_EMPTY, 0);
    EXPECT_EQ(base->fieldToAbstr[1], 1);
    EXPECT_EQ(base->fieldToAbstr[2], -1);  // level 5 does not exist
    // Three parts: refused, the reason to the -report reporter only.
    EXPECT_EQ(fail_code("DastBase::assign $b -report " + rep + " FIRST basic|changing|full"),
              "TIE DastBase::assign -1");
    EXPECT_TRUE(collect.has("incomplete storage type, must have 4 values")) << collect.joined();
    EXPECT_TRUE(collect.has("Field 0, FIRST with basic|changing|full cannot be assigned!"));
    EXPECT_EQ(fail_code("DastBase::assign $b NOFIELD BASIC|CHANGING|FULL|INDEXED"), "TIE DastBase::assign -1");
    // Alias files are read by the build: they must be readable files now.
    EXPECT_EQ(fail_code("DastBase::assign $b -global_alias $dir/missing.txt FIRST BASIC|CHANGING|FULL|INDEXED"),
              "TIE DastBase::assign CANNOT_READ");
    EXPECT_EQ(fail_code("DastBase::assign $b -anti_alias $dir FIRST BASIC|CHANGING|FULL|INDEXED"),
              "TIE DastBase::assign NOT_A_FILE");
    tie_erase(&collect);
    result("~DastBase $b");
}

TEST_F(TieBaseMethodTest, ConfigureFieldHandsTheMethodToTheBase) {
    DastBase* base = make_base("FIRST LAST CITY");
    std::string m1 = method("EDIT");
    EXPECT_EQ(result("DastBase::configure_field $b CITY " + m1), "2");
    EXPECT_EQ(static_cast<void*>(base->get_method(2)), static_cast<void*>(object_of<DastBaseMethod>(m1)));
    EXPECT_EQ(tie_owner(object_of<DastBaseMethod>(m1)), base);
    // Options set through the handle afterwards reach the field's method.
    EXPECT_EQ(result("DastBaseMethod::configure_recall_options " + m1 + " {-min_value 140}"), "0");
    EXPECT_EQ(dynamic_cast<DimeEditMethod*>(base->get_method(2))->recallOpts.get_min_value(DastOptions::APPROX), 140);
    // Its own method again: the same index, nothing changes.
    EXPECT_EQ(result("DastBase::configure_field $b CITY " + m1), "2");
    // A second method of the kind reconfigures the first and stays the script's.
    std::string m2 = method("edit");
    result("DastBaseMethod::configure_recall_options " + m2 + " {-min_value 99}");
    EXPECT_EQ(result("DastBase::configure_field $b CITY " + m2), "2");
    EXPECT_EQ(static_cast<void*>(base->get_method(2)), static_cast<void*>(object_of<DastBaseMethod>(m1)));
    EXPECT_EQ(dynamic_cast<DimeEditMethod*>(base->get_method(2))->recallOpts.get_min_value(DastOptions::APPROX), 99);
    EXPECT_EQ(tie_owner(object_of<DastBaseMethod>(m2)), nullptr);
    // Another kind cannot reconfigure it.
    std::string a = method("AUTO");
    EXPECT_EQ(fail_code("DastBase::configure_field $b CITY " + a), "TIE DastBase::configure_field -1");
    EXPECT_NE(error_info("DastBase::configure_field $b CITY " + a).find("fieldComp[field]->reconfigure(method)"),
              std::string::npos);
    EXPECT_EQ(fail_code("DastBase::configure_field $b NOFIELD " + a), "TIE DastBase::configure_field -1");
    // A method a field holds cannot become a second field's.
    EXPECT_EQ(fail_code("DastBase::configure_field $b FIRST " + m1), "TIE DastBase::configure_field OWNED");
    EXPECT_EQ(base->get_method(0), nullptr);
    // Deleting the base forgets the handle of the method it owns.
    result("~DastBase $b");
    EXPECT_EQ(tie_type(std::stol(m1)), nullptr);
    EXPECT_EQ(fail_code("DastBaseMethod::configure_recall_options " + m1 + " {}"),
              "TIE DastBaseMethod::configure_recall_options BAD_HANDLE P14DastBaseMethod");
    // The script's methods live on.
    EXPECT_EQ(result("DastBaseMethod::configure_recall_options " + m2 + " {-min_value 50}"), "0");
}

TEST_F(TieBaseMethodTest, HandleOfAMethodTheBaseDroppedIsRefused) {
    DastBase* base = make_base("FIRST LAST");
    std::string m = method("EDIT");
    ASSERT_EQ(result("DastBase::assign $b LAST ADVANCED|CHANGING|FULL|ORIGINAL"), "0");
    ASSERT_EQ(result("DastBase::configure_field $b LAST " + m), "1");
    ASSERT_EQ(base->del_access(1), 1);  // the kernel deletes the field's method
    EXPECT_EQ(fail_code("DastBaseMethod::configure_recall_options " + m + " {}"),
              "TIE DastBaseMethod::configure_recall_options STALE_HANDLE");
    EXPECT_EQ(tie_type(std::stol(m)), nullptr);
    EXPECT_EQ(fail_code("DastBase::configure_field $b FIRST " + m),
              "TIE DastBase::configure_field BAD_HANDLE P14DastBaseMethod");
    result("~DastBase $b");
}

TEST_F(TieBaseMethodTest, DetectorsAndTheirWorkers) {
    DastBase* base = make_base("FIRST LAST CITY");
    EXPECT_EQ(fail_code("DastBase::configure_meth_detector $b 0 " + method("EDIT")),
              "TIE DastBase::configure_meth_detector -1");
    // Empty entry lists: no prefixes, suffixes or initials.
    EXPECT_EQ(result("DastBase::assign_detector $b names 1 {} {FIRST CITY} 5 {} {} 0 {}"), "0");
    ASSERT_EQ(base->numDetectors, 1);
    DastDetector* d = base->get_detector(0);
    EXPECT_EQ(d->reevalFlag, 5u);
    EXPECT_EQ(d->numFields, 2);
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(d->get_field(j)->preFix, nullptr);
        EXPECT_EQ(d->get_field(j)->sufFix, nullptr);
        EXPECT_EQ(d->get_field(j)->optionFlags & DetectorField::USE_INITIALS, 0);
    }
    EXPECT_EQ(d->get_field(1)->baseFieldId, 2);
    EXPECT_EQ(result("DastBase::assign_detector $b pattern 2 {} {LAST} 0x8000000000000000 {} {} 1 {}"), "0");
    EXPECT_EQ(base->get_detector(1)->reevalFlag, Mask(1) << 63);
    EXPECT_EQ(result("DastBase::assign_detector $b withlists 1 {} {FIRST LAST} 0 {< {}} {> )} 0 {1 0}"), "0");
    EXPECT_STREQ(base->get_detector(2)->get_field(0)->preFix, "<");
    EXPECT_STREQ(base->get_detector(2)->get_field(1)->sufFix, ")");
    EXPECT_NE(base->get_detector(2)->get_field(0)->optionFlags & DetectorField::USE_INITIALS, 0);

    // Workers: the detector owns the method; a new one replaces (deletes) it.
    std::string w1 = method("EDIT");
    EXPECT_EQ(result("DastBase::configure_meth_detector $b 0 " + w1), "0");
    EXPECT_EQ(static_cast<void*>(d->intDetector), static_cast<void*>(object_of<DastBaseMethod>(w1)));
    EXPECT_EQ(tie_owner(object_of<DastBaseMethod>(w1)), base);
    EXPECT_EQ(result("DastBase::configure_meth_detector $b 0 " + w1), "0");  // the same: kept
    EXPECT_EQ(fail_code("DastBase::configure_meth_detector $b 1 " + w1), "TIE DastBase::configure_meth_detector OWNED");
    std::string w2 = method("AUTO");
    EXPECT_EQ(result("DastBase::configure_meth_detector $b 0 " + w2), "0");
    EXPECT_EQ(tie_type(std::stol(w1)), nullptr);
    EXPECT_EQ(fail_code("DastBaseMethod::configure_recall_options " + w1 + " {}"),
              "TIE DastBaseMethod::configure_recall_options BAD_HANDLE P14DastBaseMethod");
    // A field's method is no detector's worker, and the reverse.
    std::string f = method("EDIT");
    ASSERT_EQ(result("DastBase::configure_field $b FIRST " + f), "0");
    EXPECT_EQ(fail_code("DastBase::configure_meth_detector $b 1 " + f), "TIE DastBase::configure_meth_detector OWNED");
    EXPECT_EQ(fail_code("DastBase::configure_field $b LAST " + w2), "TIE DastBase::configure_field OWNED");

    // A detector interface handed out as such.
    DastDetectorInterface* worker = MagicConstructor<DastDetectorInterface>::create("EDIT");
    ASSERT_NE(worker, nullptr);
    tie_declare(tie_type_name<DastDetectorInterface*>(), worker);
    EXPECT_EQ(fail_code("DastBase::configure_detector $b 7 " + handle_of(worker)),
              "TIE DastBase::configure_detector -1");
    EXPECT_EQ(result("DastBase::configure_detector $b 1 " + handle_of(worker)), "0");
    EXPECT_EQ(base->get_detector(1)->intDetector, worker);
    EXPECT_EQ(tie_owner(worker), base);
    // A method handle is no detector interface handle.
    EXPECT_EQ(fail_code("DastBase::configure_detector $b 1 " + method("EDIT")),
              "TIE DastBase::configure_detector BAD_HANDLE P21DastDetectorInterface");
    result("~DastBase $b");
    EXPECT_EQ(tie_type(reinterpret_cast<intptr_t>(worker)), nullptr);
    EXPECT_EQ(tie_type(std::stol(w2)), nullptr);
}

TEST_F(TieBaseMethodTest, AssignDetectorFailures) {
    DastBase* base = make_base("FIRST LAST");
    struct Case {
        const char* args;
        const char* code;
    } cases[] = {
        {"d 1 {} {FIRST NOFIELD} 0 {} {} 0 {}", "TIE DastBase::assign_detector UNKNOWN_FIELD"},
        {"d 1 {} {FIRST LAST} zero {} {} 0 {}", "TIE DastBase::assign_detector BAD_MASK"},
        {"d 1 {} {FIRST LAST} 0 {<} {} 0 {}", "TIE DastBase::assign_detector BAD_LIST"},
        {"d 1 {} {FIRST LAST} 0 {} {>} 0 {}", "TIE DastBase::assign_detector BAD_LIST"},
        {"d 1 {} {FIRST LAST} 0 {} {} 0 {1}", "TIE DastBase::assign_detector BAD_LIST"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fail_code(std::string("DastBase::assign_detector $b ") + c.args), c.code) << c.args;
    EXPECT_EQ(fails("DastBase::assign_detector $b d 1 {} {FIRST LAST} 0 {} {}").rfind("Too few arguments", 0), 0u);
    EXPECT_EQ(base->numDetectors, 0);
    // A pattern detector may name what is no field.
    EXPECT_EQ(result("DastBase::assign_detector $b p 2 {} {NOFIELD} 0 {} {} 0 {}"), "0");
    for (int i = 1; i < DAST_MAX_DETECTORS; ++i)
        ASSERT_EQ(result("DastBase::assign_detector $b p 3 {} {FIRST} 0 {} {} 0 {}"), "0");
    EXPECT_EQ(fail_code("DastBase::assign_detector $b p 3 {} {FIRST} 0 {} {} 0 {}"),
              "TIE DastBase::assign_detector TOO_MANY_DETECTORS");
    EXPECT_EQ(base->numDetectors, DAST_MAX_DETECTORS);
    result("~DastBase $b");
}

TEST_F(TieBaseMethodTest, AbstractionsAndIndexFields) {
    DastBase* base = make_base("A B C D", "-num_abstracts 2 -num_hierarchies 2");
    EXPECT_EQ(result("DastBase::add_abstract $b 0 0 {B D}"), "0");
    EXPECT_EQ(base->abstractionPattern[0], Mask(0b1010));
    EXPECT_EQ(result("DastBase::add_abstract $b 2 0 {A}"), "0");  // no level 2: nothing changes
    EXPECT_EQ(result("DastBase::add_abstract $b 1 0 {}"), "0");
    EXPECT_EQ(base->abstractionPattern[0], Mask(0b1010));
    EXPECT_EQ(base->abstractionPattern[1], Mask(0));
    EXPECT_EQ(fail_code("DastBase::add_abstract $b 1 0 {A NOFIELD}"), "TIE DastBase::add_abstract -1");
    // No -help here: the word is a bad index.
    EXPECT_EQ(fails("DastBase::add_abstract $b -help 0 {}").rfind("Error in 2. Argument of DastBase::add_abstract", 0),
              0u);

    EXPECT_EQ(result("DastBase::set_index_fields $b {0 2} {3}"), "0");
    ASSERT_EQ(base->numPrimIndexFields, 2);
    EXPECT_EQ(base->primIndexFields[1], 2);
    ASSERT_EQ(base->numSecIndexFields, 1);
    EXPECT_EQ(base->secIndexFields[0], 3);
    std::string ids65;
    for (int i = 0; i < 65; ++i)
        ids65 += "0 ";
    EXPECT_EQ(fail_code("DastBase::set_index_fields $b {" + ids65 + "} {}"), "TIE DastBase::set_index_fields -1");
    EXPECT_EQ(fail_code("DastBase::set_index_fields $b {} {1}"), "TIE DastBase::set_index_fields -1");
    EXPECT_EQ(fail_code("DastBase::set_index_fields $b {4} {}"), "TIE DastBase::set_index_fields -1");
    EXPECT_EQ(base->numPrimIndexFields, 2);  // refusals change nothing
    EXPECT_EQ(result("DastBase::set_index_fields $b {} {}"), "0");
    EXPECT_EQ(base->numPrimIndexFields, 0);
    EXPECT_EQ(base->numSecIndexFields, 0);
    result("~DastBase $b");
}

TEST_F(TieBaseMethodTest, WrongAndGarbageHandlesAreRefused) {
    make_base("A");
    std::string m = method("EDIT");
    struct Case {
        std::string script;
        std::string code;
    } cases[] = {
        {"DastBaseMethod::configure_recall_options $b {}",
         "TIE DastBaseMethod::configure_recall_options BAD_HANDLE P14DastBaseMethod"},
        {"DastBaseMethod::configure_build_options 12345 {} {}",
         "TIE DastBaseMethod::configure_build_options BAD_HANDLE P14DastBaseMethod"},
        {"DastBaseMethod::configure_build_options garbage {} {}",
         "TIE DastBaseMethod::configure_build_options BAD_HANDLE P14DastBaseMethod"},
        {"DastBase::assign " + m + " A BASIC|CHANGING|FULL|INDEXED", "TIE DastBase::assign BAD_HANDLE P8DastBase"},
        {"DastBase::configure_field $b A $b", "TIE DastBase::configure_field BAD_HANDLE P14DastBaseMethod"},
        {"DastBase::configure_field 0 A " + m, "TIE DastBase::configure_field BAD_HANDLE P8DastBase"},
        {"DastBase::configure_meth_detector $b 0 -1",
         "TIE DastBase::configure_meth_detector BAD_HANDLE P14DastBaseMethod"},
        {"DastBase::set_index_fields " + m + " {} {}", "TIE DastBase::set_index_fields BAD_HANDLE P8DastBase"},
        {"DastBase::add_abstract 1.5 0 0 {}", "TIE DastBase::add_abstract BAD_HANDLE P8DastBase"},
        {"DastBase::assign_detector {} d 1 {} {} 0 {} {} 0 {}", "TIE DastBase::assign_detector BAD_HANDLE P8DastBase"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fail_code(c.script), c.code) << c.script;
    result("set old $b; ~DastBase $b");
    EXPECT_EQ(fail_code("DastBase::assign $old A BASIC|CHANGING|FULL|INDEXED"),
              "TIE DastBase::assign BAD_HANDLE P8DastBase");
    EXPECT_EQ(fail_code("DastBase::configure_field $old A " + m),
              "TIE DastBase::configure_field BAD_HANDLE P8DastBase");
}

// An object an outer command works on (pinned while it waits in a reporter
// procedure) is not changed under it.
TEST_F(TieBaseMethodTest, ObjectsInUseAreNotChanged) {
    DastBase* base = make_base("A");
    std::string m = method("EDIT");
    tie_pin(base);
    EXPECT_EQ(fail_code("DastBase::configure_field $b A " + m), "TIE DastBase::configure_field IN_USE");
    EXPECT_EQ(fail_code("DastBase::assign $b A BASIC|CHANGING|FULL|INDEXED"), "TIE DastBase::assign IN_USE");
    tie_unpin(base);
    ASSERT_EQ(result("DastBase::configure_field $b A " + m), "0");
    tie_pin(base);  // the base's method goes with it
    EXPECT_EQ(fail_code("DastBaseMethod::configure_build_options " + m + " {} {}"),
              "TIE DastBaseMethod::configure_build_options IN_USE");
    tie_unpin(base);
    EXPECT_EQ(result("DastBaseMethod::configure_build_options " + m + " {-filter 0} {}"), "0");
    // A reporter procedure of the command cannot delete what the command
    // works on, its reporter included.
    result(
        "set seen {}; proc tell {text} {"
        "  foreach h [list $::b $::r] c {~DastBase ~ZodReporter} {"
        "    catch {$c $h} msg o; lappend ::seen [dict get $o -errorcode]}}");
    result("set r [ZodReporter -handler tell]");
    EXPECT_EQ(fail_code("DastBase::assign $b -report $r A basic|changing|full"), "TIE DastBase::assign -1");
    EXPECT_EQ(result("set seen"), "{TIE ~DastBase IN_USE} {TIE ~ZodReporter IN_USE}");
    EXPECT_EQ(result("DastBase::ident $b"), handle_of(base));
    result("~ZodReporter $r");
    result("~DastBase $b");
}

// Three person fields configured from Tcl (EDIT and AUTO methods with maps
// from mapping lists) and a twin configured directly in C++: after the
// build both recall the same hits for the same typo queries.
TEST_F(TieBaseMethodTest, BaseBuiltAfterTclConfigurationRecallsLikeTheKernelTwin) {
    const char* const names[] = {"FIRST", "LAST", "CITY"};
    const char* const kinds[] = {"EDIT", "AUTO", "EDIT"};
    const char* const build[] = {"-filter 0", "", ""};
    const char* const recall[] = {"-min_value 150", "-min_value 120 -max_edit 2", "-min_value 180 -no_transpose"};
    const char* const type = "ADVANCED|CHANGING|FULL|ORIGINAL";
    std::vector<std::string> lines;
    for (const std::string& line : dast_test::person_lines(1500, 11))
        lines.push_back(dast_test::field_of(line, 0) + "\t" + dast_test::field_of(line, 1) + "\t" +
                        dast_test::field_of(line, 5));
    const std::string src = dir.file("persons.txt");
    ASSERT_TRUE(dast_test::write_lines_file(src, lines));

    // From Tcl, into $dir/tcl.
    ASSERT_EQ(mkdir(dir.file("tcl").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("cpp").c_str(), 0700), 0);
    DastBase* tcl = object_of<DastBase>(result("set b [DastBase -access_dir $dir/tcl {FIRST LAST CITY}]"));
    for (int f = 0; f < 3; ++f) {
        std::string m = method(kinds[f]);
        ASSERT_EQ(result(std::string("DastBase::assign $b ") + names[f] + " " + type), "0");
        ASSERT_EQ(result("DastBaseMethod::configure_build_options " + m + " {" + build[f] +
                         "} {{-tokens A-Z} {-complex_flags -map_upper} -map_glob_chars}"),
                  "0");
        ASSERT_EQ(result("DastBaseMethod::configure_recall_options " + m + " {" + recall[f] + "}"), "0");
        ASSERT_EQ(result(std::string("DastBase::configure_field $b ") + names[f] + " " + m), std::to_string(f));
    }
    // The kernel directly.
    DastBase* cpp = new DastBase(3, names, nullptr, "unset", dir.file("cpp").c_str(), "utf-8", 0, 0, "v1", 0, 0);
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(cpp->assign(names[f], type, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, -1, ZodReporter::null(), 0),
                  0);
        TeraMapConfig cfg("utf-8");
        cfg.set_tokens("A-Z");
        cfg.set_complex_flags("-map_upper", ZodReporter::null());
        cfg.map_glob_chars(1);
        TeraMap map;
        cfg.compile_map(&map);
        DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create(kinds[f]);
        ASSERT_EQ(m->configure_build_options(build[f], &map), 0);
        ASSERT_EQ(m->configure_recall_options(recall[f]), 0);
        ASSERT_EQ(cpp->configure_field(names[f], m), f);
    }
    zod_test::ScopedCollect quiet;
    for (DastBase* b : {tcl, cpp}) {
        ASSERT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0);
        ASSERT_EQ(b->make_all_access(&quiet.collect), 0);
    }
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(names[f]);
        dime_test::Lines values;
        for (size_t r = 0; r < lines.size(); r += 7)
            values.emplace_back(dast_test::field_of(lines[r], f), (Large)r);
        size_t nonempty = 0;
        for (const std::string& q : dime_test::typo_queries(values, 40, 3 + f, "aeinrst")) {
            dime_test::Hits got = dime_test::lookup_hits(tcl->get_method(f), q, DastOptions::APPROX);
            EXPECT_EQ(got, dime_test::lookup_hits(cpp->get_method(f), q, DastOptions::APPROX)) << q;
            nonempty += !got.empty();
        }
        EXPECT_GT(nonempty, 10u);
    }
    // The configured options are those of the built method, and are saved
    // with the base.
    EXPECT_EQ(dynamic_cast<DimeEditMethod*>(tcl->get_method(2))->recallOpts.get_min_value(DastOptions::APPROX), 180);
    std::vector<char> image((size_t)tcl->size());
    ASSERT_EQ(tcl->collect(image.data(), (Huge)image.size()), (VInt)image.size());
    DastBase* back = new DastBase();
    ASSERT_EQ(back->read_with_magic(image.data(), image.size()), 0);
    for (int f = 0; f < 3; ++f) {
        ASSERT_NE(back->get_method(f), nullptr);
        EXPECT_STREQ(back->get_method(f)->get_name(), kinds[f]);
    }
    EXPECT_EQ(dynamic_cast<DimeEditMethod*>(back->get_method(2))->recallOpts.get_min_value(DastOptions::APPROX), 180);
    for (const char* q : {"SMITH", "smiht", "Mueler"})
        EXPECT_EQ(dime_test::lookup_hits(back->get_method(1), q, DastOptions::APPROX),
                  dime_test::lookup_hits(tcl->get_method(1), q, DastOptions::APPROX))
            << q;
    back->destroy();
    cpp->destroy();
    result("~DastBase $b");
}

}  // namespace
