// Module tie_session's configuration commands through a real interpreter,
// on a session over a generated person base: configuration text and its
// failures, the suggestion limits (negative values are stored values, not
// failures), set_globals with its weight lists, the sort order (a text that
// names no usable field fails and keeps the order), transformations, field
// flags, the names a session reports, rule files, and handles that are
// garbage, deleted or of another class. Every answer is compared with the
// session's own state.
#include <memory>
#include <string>
#include <vector>

#include "interface/devoz/test/devoz_session_fixture.h"
#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "support/tie/test/tie_test_support.h"

namespace {

using dast_test::BuiltPersons;
using V = std::vector<std::string>;

// Four session fields (the last a control field) and two combinations.
const V kConfig = {
    "RUNTIME\t2500",
    "FIELDS\t{",
    "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
    "\tcity\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
    "\tctl\t{", "\t}",
    "}",
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last&city)", "\t\t\tFIELDS\t{",
    "\t\t\t\tlast\t{", "\t\t\t\t\tWEIGHT\t30", "\t\t\t\t}", "\t\t\t}", "\t\t}",
    "\t\tMIN_CONF\t150", "\t}",
    "\tother\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(last&city)", "\t\t}", "\t\tMAX_DIST\t40", "\t}",
    "}",
};

class TieSessionConfigTest : public tie_test::Interp {
protected:
    static void SetUpTestSuite() { persons = new BuiltPersons(300, 41); }
    static void TearDownTestSuite() {
        delete persons;
        persons = nullptr;
    }

    void SetUp() override {
        tie_test::Interp::SetUp();
        ASSERT_TRUE(persons->built);
        session = make_session("s");
        set_var("config", zod_test::lines_text(kConfig));
    }
    void TearDown() override {
        for (DastSession* s : sessions) {
            tie_erase(s);
            delete s;
        }
        tie_test::Interp::TearDown();
    }

    // A new session on the base, handed to Tcl as $var.
    DastSession* make_session(const char* var) {
        auto* s = new DastSession(persons->base, false);
        sessions.push_back(s);
        tie_declare(tie_type_name<DastSession*>(), s);
        set_var(var, tie_test::handle_of(s));
        return s;
    }
    void set_var(const char* name, const std::string& value) {
        Tcl_SetVar(interp, name, value.c_str(), TCL_GLOBAL_ONLY);
    }
    void configure() { ASSERT_EQ(result("DastSession::config_session $s $config"), "0"); }
    int number(const std::string& script) { return std::stoi(result(script)); }
    void give_result() {
        if (session->currentResult == nullptr)
            session->currentResult = session->sesConfig.create_empty_result();
    }
    std::vector<std::pair<int, int>> sort_criteria() const {
        std::vector<std::pair<int, int>> out;
        const DareSessionConfig& c = session->sesConfig;
        for (int i = 0; i < c.numSortFields; ++i)
            out.emplace_back(c.sortFields[i], c.sortModes[i]);
        return out;
    }

    static BuiltPersons* persons;
    DastSession* session = nullptr;
    std::vector<DastSession*> sessions;
};

BuiltPersons* TieSessionConfigTest::persons = nullptr;

const char* const kCommands[] = {
    "inhibit_select",    "use_display",         "set_query_transform", "set_result_transform",
    "set_sort_order",    "get_name",            "get_encoding",        "get_script_function",
    "get_rule_file",     "set_script_function", "get_min_conf",        "get_max_dist",
    "get_num_suggs",     "set_min_conf",        "set_max_dist",        "set_num_suggs",
    "set_globals",       "config_session",      "load_assess_logic",
};

TEST_F(TieSessionConfigTest, EveryCommandAndItsHelpTwinExist) {
    for (const char* c : kCommands) {
        std::string name = std::string("DastSession::") + c;
        EXPECT_EQ(result("llength [info commands " + name + "]"), "1") << name;
        EXPECT_EQ(result("llength [info commands Tie::" + name + "]"), "1") << name;
    }
}

TEST_F(TieSessionConfigTest, ConfigurationMatchesTheSession) {
    configure();
    ASSERT_EQ(session->get_num_fields(), 4);
    EXPECT_EQ(session->get_run_time(), 2500);
    EXPECT_STREQ(session->get_active_combination()->get_name(), "main");
    EXPECT_EQ(number("DastSession::get_min_conf $s"), 150);
    EXPECT_EQ(number("DastSession::get_min_conf $s"), session->get_min_conf());
    EXPECT_EQ(number("DastSession::get_max_dist $s"), session->get_max_dist());
    EXPECT_EQ(number("DastSession::get_num_suggs $s"), session->get_num_suggs());
    EXPECT_EQ(result("DastSession::get_encoding $s"), session->get_encoding());
    EXPECT_EQ(result("DastSession::get_encoding $s"), "utf-8");
}

TEST_F(TieSessionConfigTest, BadConfigurationTextsFail) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"unknown keyword", "BOGUS\tx\n"},
        {"run time no number", "RUNTIME\tsoon\n"},
        {"run time missing", "RUNTIME\n"},
        {"block not closed", "FIELDS\t{\n\tfirst\t{\n"},
        {"no combination", "FIELDS\t{\n\tfirst\t{\n\t\tBUILD_FIELD\tFIRST\n\t}\n}\n"},
        {"unknown base field", "FIELDS\t{\n\tfirst\t{\n\t\tBUILD_FIELD\tNOPE\n\t}\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_session("t");
        set_var("text", c.text);
        std::string code;
        fails("DastSession::config_session $t $text", &code);
        EXPECT_EQ(code, "TIE DastSession::config_session -1");
    }
}

TEST_F(TieSessionConfigTest, ConfigurationMessagesGoToTheReporterOption) {
    result("proc keep {text} {lappend ::lines $text}; set lines {}; set rep [ZodReporter -handler keep]");
    set_var("text", "BOGUS\tx\n");
    std::string code;
    fails("DastSession::config_session $s -rep $rep $text", &code);
    EXPECT_EQ(code, "TIE DastSession::config_session -1");
    EXPECT_NE(result("set lines").find("Invalid keyword 'BOGUS' in session config string"), std::string::npos);
    // A reporter option that names no reporter is refused before the session runs.
    fails("DastSession::config_session $s -rep $s $config", &code);
    EXPECT_EQ(code, "TIE DastSession::config_session BAD_HANDLE P11ZodReporter");
    EXPECT_EQ(session->get_num_fields(), 0);
    result("~ZodReporter $rep");
}

TEST_F(TieSessionConfigTest, LimitSettersAnswerTheStoredValueEvenWhenNegative) {
    configure();
    const DastCombination* comb = session->get_active_combination();
    const struct {
        const char* name;
        int DastSession::DareSessionGlobals::*stored;
        int (DastCombination::*combination)() const;
    } limits[] = {
        {"num_suggs", &DastSession::DareSessionGlobals::numSuggs, &DastCombination::get_num_suggs},
        {"max_dist", &DastSession::DareSessionGlobals::maxDistance, &DastCombination::get_max_dist},
        {"min_conf", &DastSession::DareSessionGlobals::minValue, &DastCombination::get_min_conf},
    };
    for (const auto& l : limits) {
        for (int value : {7, 0, -1, -5, 12}) {
            SCOPED_TRACE(std::string(l.name) + " " + std::to_string(value));
            give_result();
            EXPECT_EQ(number(std::string("DastSession::set_") + l.name + " $s " + std::to_string(value)), value);
            EXPECT_EQ(session->sesGlobals.*l.stored, value);
            EXPECT_EQ(session->currentResult, nullptr);  // a new limit drops the cached result
            int want = value >= 0 ? value : (comb->*l.combination)();
            EXPECT_EQ(number(std::string("DastSession::get_") + l.name + " $s"), want);
        }
    }
    std::string code;
    fails("DastSession::set_num_suggs $s many", &code);
    EXPECT_EQ(session->sesGlobals.numSuggs, 12);
}

TEST_F(TieSessionConfigTest, LimitGettersFailWithoutCombination) {
    for (const char* getter : {"get_num_suggs", "get_max_dist", "get_min_conf"}) {
        std::string code;
        fails(std::string("DastSession::") + getter + " $s", &code);
        EXPECT_EQ(code, std::string("TIE DastSession::") + getter + " -1");
    }
}

TEST_F(TieSessionConfigTest, SetGlobalsSwitchesTheCombinationAndStoresWeights) {
    configure();
    const struct {
        const char* what;
        const char* combination;
        const char* weights;
        bool ok;
        std::vector<int> stored;  // empty: no weights of the session's own
    } cases[] = {
        {"weights as strtol reads them", "other", "{7 3x x { -4}}", true, {7, 3, 0, -4}},
        {"empty list removes the weights", "main", "{}", true, {}},
        {"weights again", "main", "{1 2 3 4}", true, {1, 2, 3, 4}},
        {"no list counts as empty", "main", "\\{", true, {}},
        {"one short", "other", "{1 2 3}", false, {}},
        {"one too many", "other", "{1 2 3 4 5}", false, {}},
        {"unknown combination", "nope", "{}", false, {}},
    };
    int min_value = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = session->get_active_combination()->get_name();
        const DastSession::DareSessionGlobals old = session->sesGlobals;
        const int next_min = ++min_value;
        std::string script = std::string("DastSession::set_globals $s ") + c.combination + " " + c.weights + " " +
                             std::to_string(next_min) + " 20 5";
        if (!c.ok) {
            std::string code;
            fails(script, &code);
            EXPECT_EQ(code, "TIE DastSession::set_globals -1");
            EXPECT_EQ(session->get_active_combination()->get_name(), before);
            EXPECT_EQ(session->sesGlobals.minValue, old.minValue);
            EXPECT_EQ(session->sesGlobals.fieldWeights, old.fieldWeights);
            continue;
        }
        EXPECT_EQ(result(script), "0");
        EXPECT_STREQ(session->get_active_combination()->get_name(), c.combination);
        EXPECT_EQ(number("DastSession::get_min_conf $s"), next_min);
        EXPECT_EQ(number("DastSession::get_max_dist $s"), 20);
        EXPECT_EQ(number("DastSession::get_num_suggs $s"), 5);
        if (c.stored.empty()) {
            EXPECT_EQ(session->sesGlobals.fieldWeights, nullptr);
            continue;
        }
        ASSERT_NE(session->sesGlobals.fieldWeights, nullptr);
        ASSERT_EQ(session->sesGlobals.numWeights, 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(session->sesGlobals.fieldWeights[i], c.stored[i]) << i;
    }
}

TEST_F(TieSessionConfigTest, SortOrderNamingNoUsableFieldFailsAndKeepsTheOrder) {
    configure();
    using Criteria = std::vector<std::pair<int, int>>;
    const int LEX = DareSessionConfig::LEXICAL, QUAL = DareSessionConfig::QUALITY,
              REV = DareSessionConfig::REVERSE;
    const struct {
        const char* order;
        bool ok;
        Criteria want;  // the order afterwards
    } cases[] = {
        {"last:QUALITY|city", true, {{1, QUAL}, {2, LEX}}},
        {"nope", false, {{1, QUAL}, {2, LEX}}},
        {"ctl|nope:REVERSE", false, {{1, QUAL}, {2, LEX}}},
        {"", false, {{1, QUAL}, {2, LEX}}},
        {"|", false, {{1, QUAL}, {2, LEX}}},
        {"city:REVERSE|nope|first:ODD", true, {{2, REV}, {0, LEX}}},
        {"first:LEXICAL", true, {{0, LEX}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        give_result();
        set_var("order", c.order);
        if (c.ok) {
            EXPECT_EQ(result("DastSession::set_sort_order $s $order"), "0");
        } else {
            std::string code;
            fails("DastSession::set_sort_order $s $order", &code);
            EXPECT_EQ(code, "TIE DastSession::set_sort_order -1");
        }
        EXPECT_EQ(sort_criteria(), c.want);
        EXPECT_EQ(session->currentResult, nullptr);
    }
}

TEST_F(TieSessionConfigTest, TransformationsAreInstalledReplacedAndRemoved) {
    configure();
    DareSessionField* first = session->get_field(0);
    const struct {
        const char* command;
        TeraTransform* (DareSessionField::*installed)() const;
    } commands[] = {
        {"DastSession::set_result_transform", &DareSessionField::get_result_transform},
        {"DastSession::set_query_transform", &DareSessionField::get_query_transform},
    };
    for (const auto& cmd : commands) {
        SCOPED_TRACE(cmd.command);
        const std::string c = cmd.command;
        auto installed = [&] { return (first->*cmd.installed)(); };
        give_result();
        EXPECT_EQ(result(c + " $s first DEL_PREFIX_3"), "0");
        TeraTransform* t = installed();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(session->currentResult, nullptr);
        // Refusals leave the installed transformation alone.
        std::string code;
        fails(c + " $s nope DEL_PREFIX_3", &code);
        EXPECT_EQ(code, "TIE " + c + " -1");
        fails(c + " $s first NO_SUCH_TRANSFORM", &code);
        EXPECT_EQ(code, "TIE " + c + " UNKNOWN_TRANSFORM");
        fails(c + " $s first {DEL_PREFIX_3 < NO_SUCH}", &code);
        EXPECT_EQ(code, "TIE " + c + " UNKNOWN_TRANSFORM");
        EXPECT_EQ(installed(), t);
        EXPECT_EQ(result(c + " $s first {USE_PREFIX_3 < DEL_PREFIX_3}"), "0");
        EXPECT_NE(installed(), nullptr);
        EXPECT_EQ(result(c + " $s first {}"), "0");
        EXPECT_EQ(installed(), nullptr);
    }
}

TEST_F(TieSessionConfigTest, FieldFlagsAreSetAndCleared) {
    configure();
    DareSessionField* last = session->get_field(1);
    const struct {
        const char* command;
        bool (DareSessionField::*flag)() const;
    } commands[] = {
        {"DastSession::use_display", &DareSessionField::is_use_display},
        {"DastSession::inhibit_select", &DareSessionField::is_inhibit_select},
    };
    for (const auto& cmd : commands) {
        SCOPED_TRACE(cmd.command);
        const std::string c = cmd.command;
        const struct {
            const char* args;
            bool on;
        } steps[] = {{"", true}, {" 0", false}, {" 5", true}, {" 0", false}, {" -1", true}};
        for (const auto& s : steps) {
            EXPECT_EQ(result(c + " $s last" + s.args), "1") << s.args;
            EXPECT_EQ((last->*cmd.flag)(), s.on) << s.args;
        }
        std::string code;
        fails(c + " $s nope", &code);
        EXPECT_EQ(code, "TIE " + c + " -1");
        fails(c + " $s last maybe");  // no integer: a word left over
        EXPECT_TRUE((last->*cmd.flag)());
    }
    // The other fields and bits are untouched.
    EXPECT_FALSE(session->get_field(0)->is_use_display());
    EXPECT_FALSE(session->get_field(0)->is_inhibit_select());
}

TEST_F(TieSessionConfigTest, NamesTheSessionReports) {
    std::string code;
    fails("DastSession::get_name $s", &code);
    EXPECT_EQ(code, "TIE DastSession::get_name NO_STRING");
    session->sesConfig.set_name("persons");
    EXPECT_EQ(result("DastSession::get_name $s"), "persons");

    configure();
    fails("DastSession::get_script_function $s", &code);
    EXPECT_EQ(code, "TIE DastSession::get_script_function NO_STRING");
    EXPECT_EQ(result("DastSession::get_rule_file $s"), "");
    EXPECT_EQ(result("DastSession::set_script_function $s my_search"), "0");
    EXPECT_EQ(result("DastSession::get_script_function $s"), "my_search");
    EXPECT_STREQ(session->get_script_function(), "my_search");

    make_session("t");
    set_var("text", zod_test::lines_text(V{"RULE_FILE\trules.xml", "SCRIPT\tfind_person"}) + zod_test::lines_text(kConfig));
    EXPECT_EQ(result("DastSession::config_session $t $text"), "0");
    EXPECT_EQ(result("DastSession::get_rule_file $t"), "rules.xml");
    EXPECT_EQ(result("DastSession::get_script_function $t"), "find_person");
}

TEST_F(TieSessionConfigTest, RuleFilesAreLoadedOrRefused) {
    configure();
    zod_test::TempDir dir;
    const std::string good = dir.file("rules.xml"), bad = dir.file("bad.xml");
    zod_test::spit(good, "<?xml version=\"1.0\"?>\n<LVConfiguration zdversion=\"90.0\">\n<filters></filters>\n"
                         "<rules><rule name=\"any\"><input>main()</input><acceptance class=\"min_num_records\">1"
                         "</acceptance><decision>SUGGEST</decision></rule>\n</rules>\n</LVConfiguration>\n");
    zod_test::spit(bad, "<?xml version=\"1.0\"?>\n<LVConfiguration><rules><rule");
    set_var("good", good);
    set_var("bad", bad);
    set_var("missing", dir.file("missing.xml"));
    EXPECT_EQ(result("DastSession::load_assess_logic $s $good"), "0");
    const DareTolveConfig* loaded = session->sesConfig.ruleEngineConfig;
    ASSERT_NE(loaded, nullptr);
    for (const char* file : {"$bad", "$missing"}) {
        std::string code;
        fails(std::string("DastSession::load_assess_logic $s ") + file, &code);
        EXPECT_EQ(code, "TIE DastSession::load_assess_logic -1");
        EXPECT_EQ(session->sesConfig.ruleEngineConfig, loaded);
    }
}

TEST_F(TieSessionConfigTest, HelpAnswersTheTextAndChangesNothing) {
    configure();
    EXPECT_NE(result("DastSession::set_num_suggs $s -help").find("Sets the maximum allowed number of suggestions"),
              std::string::npos);
    EXPECT_EQ(session->sesGlobals.numSuggs, -1);
    EXPECT_NE(result("DastSession::get_rule_file $s -help").find("assessment rules"), std::string::npos);
    EXPECT_NE(result("DastSession::set_sort_order $s -help").find("fieldname:LEXICAL|other_fieldname:REVERSE"),
              std::string::npos);
    EXPECT_EQ(session->sesConfig.numSortFields, 0);
    EXPECT_NE(result("Tie::DastSession::set_globals").find("field_weights"), std::string::npos);
}

TEST_F(TieSessionConfigTest, GarbageDeletedAndForeignHandlesAreRefused) {
    configure();
    DastSession* gone = make_session("gone");
    sessions.pop_back();
    tie_erase(gone);
    delete gone;
    result("set rep [ZodReporter]");
    // Arguments after the handle that each command takes.
    const struct {
        const char* command;
        const char* args;
    } calls[] = {
        {"inhibit_select", " last"},       {"use_display", " last"},         {"set_query_transform", " first {}"},
        {"set_result_transform", " first {}"}, {"set_sort_order", " last"},  {"get_name", ""},
        {"get_encoding", ""},              {"get_script_function", ""},     {"get_rule_file", ""},
        {"set_script_function", " f"},     {"get_min_conf", ""},             {"get_max_dist", ""},
        {"get_num_suggs", ""},             {"set_min_conf", " 1"},           {"set_max_dist", " 1"},
        {"set_num_suggs", " 1"},           {"set_globals", " main {} 1 2 3"}, {"config_session", " $config"},
        {"load_assess_logic", " none.xml"},
    };
    for (const auto& call : calls) {
        const std::string c = std::string("DastSession::") + call.command;
        for (const char* handle : {"$gone", "$rep", "0", "garbage", "-7", "1e3"}) {
            SCOPED_TRACE(c + " " + handle);
            std::string code;
            fails(c + " " + handle + call.args, &code);
            EXPECT_EQ(code.rfind("TIE " + c, 0) == 0 || code == "NONE", true) << code;
        }
        std::string code;
        fails(c + " $gone" + call.args, &code);
        EXPECT_EQ(code, "TIE " + c + " BAD_HANDLE P11DastSession");
        fails(c + " $rep" + call.args, &code);
        EXPECT_EQ(code, "TIE " + c + " BAD_HANDLE P11DastSession");
        fails(c);  // no handle at all
    }
    result("~ZodReporter $rep");
    EXPECT_EQ(session->get_num_fields(), 4);
}

}  // namespace
