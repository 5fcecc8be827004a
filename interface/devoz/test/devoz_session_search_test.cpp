// The search, selection, cached-result, result-type and history commands of
// module tie_session through a real interpreter, over a generated person
// base: every answer is compared with the same call made directly on a
// second session of the same configuration; lists that do not fit, unknown
// fields and bad handles give Tcl errors with the framework's codes; a result
// handed to "DastSession::cache" keeps its handle when the call is refused.
#include <tcl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interface/devoz/test/devoz_session_fixture.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/tera/tera_teaser.h"
#include "kernel/zod/test/zod_test_support.h"
#include "support/tie/test/tie_test_support.h"

namespace {

using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using dare_test::Rng;
using V = std::vector<std::string>;

// Session fields; the first four have base fields, "ctl" is a control field.
const V kFields = {"first", "last", "street", "city", "ctl"};
constexpr int kBaseFields = 4;

const V kConfig = {
    "RUNTIME\t5000",
    "FIELDS\t{",
    "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
    "\tstreet\t{", "\t\tBUILD_FIELD\tSTREET", "\t}",
    "\tcity\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
    "\tctl\t{", "\t}",
    "}",
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last&street&city)", "\t\t}",
    "\t\tMIN_CONF\t120", "\t\tNUM_ALTS\t20", "\t}",
    "}",
};

// Every command of this file.
const V kCommands = {
    "DastSession::update",          "DastSession::select",          "DastSession::suggest",
    "DastSession::cache",           "DastSession::view",            "DastSession::search",
    "DastSession::assess",          "DastSession::multi_select",    "DastSession::get_row",
    "DastSession::deselect",        "DastSession::get_cached_result", "DastSession::get_summary",
    "DastSession::set_result_type", "DastSession::undo",            "DastSession::redo",
    "DastSession::update_result",   "DastSession::sync_session",    "DastSession::persist_result",
    "DastSession::clear",           "DastSession::clear_all",       "DastSession::get_result_type",
    "DastSession::result",          "DastSession::copy_result",     "DastSession::fill_teaser",
    "DastSession::transform_res",
};

// What a result says, for comparing two results: suggestions with record id
// and quality, the focus field's candidates, the statuses.
std::string digest(const DastResult* r) {
    if (r == nullptr)
        return "null";
    std::string out = "suggs";
    for (int i = 0; i < r->get_num_suggs(); ++i)
        out += " " + std::to_string(r->get_sugg(i)->get_record_id()) + ":" +
               std::to_string(r->get_sugg(i)->get_quality());
    out += "; focus " + std::to_string(r->get_curr_field()) + ":";
    for (int i = 0; i < r->get_num_alts(); ++i) {
        const DastCandidate* c = r->get_alt(i);
        out += std::string(" ") + (c->get_rep() ? c->get_rep() : "") + "/" + std::to_string(c->get_quality());
    }
    out += "; status";
    for (int f = 0; f < r->get_num_fields(); ++f) {
        const DastStatus* st = r->get_field_status(f);
        out += std::string(" ") + (st->get_string() ? st->get_string() : "") + "/" + std::to_string(st->get_status()) +
               "/" + std::to_string(st->num_records());
    }
    return out;
}

class TieSessionSearchTest : public tie_test::Interp {
protected:
    static void SetUpTestSuite() {
        persons = new PersonEvalBase(
            600, 41,
            std::vector<PersonFieldSpec>{
                {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
                {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
                {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
                {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"}});
    }
    static void TearDownTestSuite() {
        delete persons;
        persons = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(persons->ok) << persons->error;
        tie_test::Interp::SetUp();
        tcl = configured();
        ref = configured();
        ASSERT_TRUE(tcl && ref);
        tie_declare(tie_type_name<DastSession*>(), tcl.get());
        result("set s " + tie_test::handle_of(tcl.get()));
    }
    void TearDown() override {
        for (DastResult* r : owned) {
            tie_erase(r);
            delete r;
        }
        tie_erase(tcl.get());
        tie_test::Interp::TearDown();
    }

    std::unique_ptr<DastSession> configured() {
        std::unique_ptr<DastSession> s(new DastSession(persons->base, false));
        zod_test::CollectReporter rep;
        if (s->config_session(zod_test::lines_text(kConfig).c_str(), &rep) != 0) {
            ADD_FAILURE() << rep.joined();
            return nullptr;
        }
        return s;
    }

    static intptr_t address(const void* p) { return reinterpret_cast<intptr_t>(p); }

    // A result handle answered by a script; the test deletes it at the end.
    DastResult* take(const std::string& script) {
        std::string out = result(script);
        if (out.empty())
            return nullptr;
        auto* r = tie_test::object_of<DastResult>(out);
        EXPECT_STREQ(tie_type(address(r)), "P10DastResult") << script;
        owned.push_back(r);
        return r;
    }
    // The script no longer owns `r` (it went to a session).
    void given_away(const DastResult* r) { std::erase(owned, r); }

    // Sets the Tcl variable to a list of the strings.
    void set_list(const char* name, const V& items) {
        Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
        for (const std::string& s : items)
            Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(s.c_str(), -1));
        Tcl_SetVar2Ex(interp, name, nullptr, list, TCL_GLOBAL_ONLY);
    }

    // The record's first values with typos in the base fields (mode APPROX),
    // the control field EMPTY: as lists in $q and $m, and as a multi query.
    std::unique_ptr<DareMultiQuery> query_of(Large r, Rng* rng) {
        V queries, modes;
        auto q = std::make_unique<DareMultiQuery>((int)kFields.size());
        for (int f = 0; f < (int)kFields.size(); ++f) {
            std::string w;
            if (f < kBaseFields && persons->values[(size_t)f].count(r) > 0) {
                w = persons->values[(size_t)f].value(r, 0);
                if (rng != nullptr)
                    w = dare_test::with_typos(w, 1 + (int)rng->below(2), *rng);
            }
            queries.push_back(w);
            modes.push_back(w.empty() ? "EMPTY" : (f % 2 ? "APPROX" : "?"));
            if (!w.empty()) {
                q->set_query(f, w.c_str());
                q->set_mode(f, DastOptions::APPROX);
            }
        }
        set_list("q", queries);
        set_list("m", modes);
        return q;
    }

    std::string values_of(Large r) {
        std::string out;
        for (int f = 0; f < kBaseFields; ++f)
            out += persons->joined(r, f) + ";";
        return out;
    }

    // The error code of a failing script.
    std::string code_of(const std::string& script) {
        std::string code;
        fails(script, &code);
        return code;
    }

    std::unique_ptr<DastSession> tcl;  // driven through Tcl as $s
    std::unique_ptr<DastSession> ref;  // the same calls made directly
    std::vector<DastResult*> owned;
    zod_test::ScopedCollect quiet;
    static PersonEvalBase* persons;
};

PersonEvalBase* TieSessionSearchTest::persons = nullptr;

TEST_F(TieSessionSearchTest, EveryCommandExistsWithItsHelpTwin) {
    for (const std::string& name : kCommands) {
        EXPECT_EQ(result("llength [info commands " + name + "]"), "1") << name;
        EXPECT_EQ(result("llength [info commands Tie::" + name + "]"), "1") << name;
        // The help option answers the help text and the usage lines.
        EXPECT_NE(result(name + " $s -help").find("Option      : -help"), std::string::npos) << name;
    }
    EXPECT_NE(result("DastSession::search $s -help").find("Standard multi field correlation function returning a "
                                                          "DastResult"),
              std::string::npos);
    const std::string synopsis = result("Tie::DastSession::search");
    for (const char* item : {"{P11DastSession obj}", "{Flag -help}", "{Flag -delay_transform}", "field_queries}",
                             "field_modes}"})
        EXPECT_NE(synopsis.find(item), std::string::npos) << synopsis;
}

TEST_F(TieSessionSearchTest, SearchWithTyposFindsTheRecordAsTheKernelDoes) {
    Rng rng(5);
    int found = 0, asked = 0;
    for (int k = 0; k < 25; ++k) {
        Large r = 1 + rng.below((uint32_t)(persons->num_records() - 1));
        auto q = query_of(r, &rng);
        DastResult* got = take("DastSession::search $s $q $m");
        std::unique_ptr<DastResult> want(ref->search(q.get(), 0));
        ASSERT_NE(got, nullptr);
        ASSERT_NE(want, nullptr);
        EXPECT_EQ(digest(got), digest(want.get())) << k;
        // The session keeps a copy of its own, never the script's result.
        EXPECT_NE(tcl->currentResult, nullptr);
        EXPECT_NE(tcl->currentResult, got);
        EXPECT_EQ(digest(tcl->currentResult), digest(ref->currentResult));
        ++asked;
        for (int i = 0; i < std::min(5, got->get_num_suggs()); ++i)
            if (values_of(got->get_sugg(i)->get_record_id()) == values_of(r)) {
                ++found;
                break;
            }
    }
    EXPECT_GE(found * 100, asked * 85) << found << " of " << asked;
}

TEST_F(TieSessionSearchTest, ListsThatDoNotFitLeaveTheSessionUntouched) {
    auto q = query_of(7, nullptr);
    take("DastSession::search $s $q $m");
    DastResult* cached = tcl->currentResult;
    ASSERT_NE(cached, nullptr);
    const std::string summary = result("DastSession::get_summary $s");
    Tcl_SetVar(interp, "bad", "{a {b}", TCL_GLOBAL_ONLY);
    struct Case {
        const char* lists;
        const char* why;
    };
    const Case cases[] = {
        {"[lrange $q 1 end] $m", "one query short"},
        {"$q [lrange $m 1 end]", "one mode short"},
        {"[concat $q x] [concat $m ?]", "one field too many"},
        {"$bad $m", "no list"},
        {"$q $bad", "modes no list"},
        {"{} {}", "empty lists"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(code_of(std::string("DastSession::search $s ") + c.lists),
                  "TIE DastSession::search P10DastResult NO_OBJECT")
            << c.why;
        EXPECT_EQ(code_of(std::string("DastSession::assess $s ") + c.lists),
                  "TIE DastSession::assess P10DastResult NO_OBJECT")
            << c.why;
        EXPECT_EQ(code_of(std::string("DastSession::multi_select $s ") + c.lists), "TIE DastSession::multi_select -1")
            << c.why;
        EXPECT_EQ(code_of(std::string("DastSession::sync_session $s ") + c.lists), "TIE DastSession::sync_session -1")
            << c.why;
        EXPECT_EQ(tcl->currentResult, cached) << c.why;
        EXPECT_EQ(result("DastSession::get_summary $s"), summary) << c.why;
    }
}

TEST_F(TieSessionSearchTest, AnEmptyModeDropsTheFieldsQuery) {
    set_list("q", {"anna", "smith", "main street", "x", "y"});
    set_list("m", {"?", "-", "EMPTY", "#", "XYZ"});
    EXPECT_EQ(result("DastSession::sync_session $s $q $m"), "0");
    // APPROX keeps its query; EMPTY drops it; unknown modes keep theirs as NOOP.
    EXPECT_EQ(result("DastSession::get_summary $s"), "?anna.-.-. x. y");
    DareMultiQuery q(5);
    q.set_query(0, "anna");
    q.set_mode(0, DastOptions::APPROX);
    q.set_query(3, "x");
    q.set_mode(3, DastOptions::NOOP);
    q.set_query(4, "y");
    q.set_mode(4, DastOptions::NOOP);
    ref->synchronize_fields(&q);
    ZodAttach at;
    EXPECT_STREQ(ref->sesConfig.get_summary(&at), "?anna.-.-. x. y");
    for (int f : {1, 2}) {
        const char* query = tcl->get_field_query(f);
        EXPECT_STREQ(query ? query : "", "") << f;
    }

    set_list("m", {"-", "-", "-", "-", "-"});
    EXPECT_EQ(result("DastSession::sync_session $s $q $m"), "0");
    EXPECT_EQ(result("DastSession::get_summary $s"), "-.-.-.-.-");
}

TEST_F(TieSessionSearchTest, ViewHandsOverOrCopiesTheCachedResult) {
    // A city alone: many records.
    set_list("q", {"", "", "", persons->values[3].value(11, 0), ""});
    set_list("m", {"-", "-", "-", "?", "-"});
    take("DastSession::search $s $q $m");
    const DastResult* cached = tcl->currentResult;
    ASSERT_NE(cached, nullptr);
    ASSERT_GE(cached->get_num_suggs(), 5);
    DastResult* window = take("DastSession::view $s 2 5");
    ASSERT_EQ(window->get_num_suggs(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(window->get_sugg(i)->get_record_id(), cached->get_sugg(2 + i)->get_record_id());
    EXPECT_EQ(tcl->currentResult, cached);
    // Odd windows give what the result's own window copy gives.
    const int windows[][2] = {{5, 2}, {0, 3}, {-4, 2}, {1000, 2000}, {3, -1}, {2, 2}, {-1, 1000}};
    for (const auto& w : windows) {
        DastResult want(cached, w[0] < 0 ? 0 : w[0], w[1] < 0 ? -1 : w[1]);
        EXPECT_EQ(digest(take("DastSession::view $s " + std::to_string(w[0]) + " " + std::to_string(w[1]))),
                  digest(&want))
            << w[0] << " " << w[1];
        EXPECT_EQ(tcl->currentResult, cached);
    }

    // The whole range: the cached result itself, which the session forgets.
    DastResult* whole = take("DastSession::view $s");
    EXPECT_EQ(whole, cached);
    EXPECT_EQ(tcl->currentResult, nullptr);
    EXPECT_EQ(code_of("DastSession::view $s"), "TIE DastSession::view P10DastResult NO_OBJECT");
    EXPECT_EQ(code_of("DastSession::get_cached_result $s"),
              "TIE DastSession::get_cached_result P10DastResult NO_OBJECT");
}

TEST_F(TieSessionSearchTest, GetCachedResultHandsTheResultToTheScript) {
    auto q = query_of(12, nullptr);
    take("DastSession::search $s $q $m");
    DastResult* cached = tcl->currentResult;
    DastResult* got = take("DastSession::get_cached_result $s");
    EXPECT_EQ(got, cached);
    EXPECT_EQ(tcl->currentResult, nullptr);
    // Recorded without an owner: the script deletes it, the session no
    // longer can.
    EXPECT_EQ(tie_owner(got), nullptr);
    EXPECT_EQ(code_of("DastSession::get_cached_result $s"),
              "TIE DastSession::get_cached_result P10DastResult NO_OBJECT");
    EXPECT_EQ(code_of("DastSession::view $s"), "TIE DastSession::view P10DastResult NO_OBJECT");
    // Given back, it is the session's again and its handle is gone.
    result("set r " + tie_test::handle_of(got));
    EXPECT_EQ(result("DastSession::cache $s $r"), "0");
    given_away(got);
    EXPECT_EQ(tcl->currentResult, got);
    EXPECT_EQ(tie_type(address(got)), nullptr);
    // A session deleted after the hand-over leaves the script's results alone
    // (checked by the sanitizer build).
    DastResult* again = take("DastSession::get_cached_result $s");
    EXPECT_EQ(again, got);
    tie_erase(tcl.get());
    tcl.reset();
    // The script deletes it with the result commands.
    result("set r " + tie_test::handle_of(again));
    EXPECT_EQ(result("~DastResult $r"), "");
    given_away(again);
    // And lists (then deletes) what a search answers.
    std::unique_ptr<DastSession> other = configured();
    tie_declare(tie_type_name<DastSession*>(), other.get());
    result("set o " + tie_test::handle_of(other.get()));
    EXPECT_EQ(result("llength [DastResult::list [DastSession::search $o $q $m]]"), "3");
    tie_erase(other.get());
}

TEST_F(TieSessionSearchTest, CacheTakesTheResultOnlyAfterEveryCheck) {
    auto q = query_of(13, nullptr);
    DastResult* r = take("DastSession::search $s $q $m");
    DastResult* before = tcl->currentResult;
    result("set r " + tie_test::handle_of(r));
    // A surplus word: the call is refused and the result stays the script's.
    EXPECT_NE(fails("DastSession::cache $s $r extra").find("Too many arguments"), std::string::npos);
    EXPECT_STREQ(tie_type(address(r)), "P10DastResult");
    EXPECT_EQ(tcl->currentResult, before);
    // A result that belongs to another object is refused too.
    DastResult* part = new DastResult(2, 0, -1, 10);
    tie_declare(tie_type_name<DastResult*>(), part, tcl.get());
    result("set p " + tie_test::handle_of(part));
    EXPECT_EQ(code_of("DastSession::cache $s $p"), "TIE DastSession::cache NOT_OWNED");
    EXPECT_STREQ(tie_type(address(part)), "P10DastResult");
    EXPECT_EQ(tcl->currentResult, before);
    tie_erase(part);
    delete part;
    // A result a running command works on (a reporter procedure's caller).
    tie_pin(r);
    EXPECT_EQ(code_of("DastSession::cache $s $r"), "TIE DastSession::cache IN_USE");
    tie_unpin(r);
    EXPECT_STREQ(tie_type(address(r)), "P10DastResult");
    EXPECT_EQ(tcl->currentResult, before);
    // Garbage and deleted handles are refused before anything changes.
    EXPECT_EQ(code_of("DastSession::cache $s 12345"), "TIE DastSession::cache BAD_HANDLE P10DastResult");
    EXPECT_EQ(code_of("DastSession::cache $s $s"), "TIE DastSession::cache BAD_HANDLE P10DastResult");
    EXPECT_EQ(tcl->currentResult, before);

    EXPECT_EQ(result("DastSession::cache $s $r"), "0");
    given_away(r);
    EXPECT_EQ(tcl->currentResult, r);
    EXPECT_EQ(tie_type(address(r)), nullptr);
    // The handle is gone: a second hand-over is refused.
    EXPECT_EQ(code_of("DastSession::cache $s $r"), "TIE DastSession::cache BAD_HANDLE P10DastResult");
    EXPECT_EQ(code_of("DastSession::transform_res $s $r"), "TIE DastSession::transform_res BAD_HANDLE P10DastResult");
    EXPECT_EQ(code_of("~DastResult $r"), "TIE ~DastResult BAD_HANDLE P10DastResult");
    // Without a result the session drops its cached one.
    EXPECT_EQ(result("DastSession::cache $s"), "0");
    EXPECT_EQ(tcl->currentResult, nullptr);
}

TEST_F(TieSessionSearchTest, CachingForgetsTheHandlesOfTheResultsParts) {
    DastResult* r = take("DastSession::result $s");
    // A part recorded with its result as owner, as the result commands do.
    int part = 0;
    tie_declare("P10DastStatus", &part, r);
    result("set r " + tie_test::handle_of(r));
    EXPECT_EQ(result("DastSession::cache $s $r"), "0");
    given_away(r);
    EXPECT_EQ(tie_type(address(&part)), nullptr);
}

TEST_F(TieSessionSearchTest, SuggestCopiesTheCachedResultOrEvaluates) {
    auto q = query_of(21, nullptr);
    take("DastSession::search $s $q $m");
    std::unique_ptr<DastResult> base_res(ref->search(q.get(), 0));
    DastResult* copy = take("DastSession::suggest $s");
    EXPECT_NE(copy, tcl->currentResult);
    EXPECT_EQ(digest(copy), digest(tcl->currentResult));
    // Nothing cached: the session evaluates its queries, as the kernel does.
    result("DastSession::cache $s");
    ref->cache(nullptr);
    std::unique_ptr<DastResult> want(ref->suggest(0, nullptr, 0, -1));
    EXPECT_EQ(digest(take("DastSession::suggest $s")), digest(want.get()));
    result("DastSession::cache $s");
    ref->cache(nullptr);
    want.reset(ref->suggest(1, "(first&last)", 0, -1));
    EXPECT_EQ(digest(take("DastSession::suggest $s -delay_transform (first&last)")), digest(want.get()));
}

TEST_F(TieSessionSearchTest, UndoAndRedoWalkTheHistoryAsTheKernelDoes) {
    const Large r = 33;
    struct Step {
        const char* script;
        std::function<DastResult*(DastSession&)> direct;  // null: an integer command
        std::function<int(DastSession&)> direct_int;
    };
    const std::string first = persons->values[0].value(r, 0), last = persons->values[1].value(r, 0);
    result("set first {" + first + "}; set last {" + last + "}");
    const Step steps[] = {
        {"DastSession::update $s first $first ?", nullptr,
         [&](DastSession& x) { return x.update("first", first.c_str(), DastOptions::APPROX, 0); }},
        {"DastSession::select $s first", nullptr, [](DastSession& x) { return x.select("first"); }},
        {"DastSession::update $s -force last $last APPROX", nullptr,
         [&](DastSession& x) { return x.update("last", last.c_str(), DastOptions::APPROX, 1); }},
        {"DastSession::undo $s 1", [](DastSession& x) { return x.undo(1); }, nullptr},
        {"DastSession::undo $s 0", [](DastSession& x) { return x.undo(0); }, nullptr},
        {"DastSession::redo $s 1", [](DastSession& x) { return x.redo(1); }, nullptr},
        {"DastSession::update_result $s last $last ?",
         [&](DastSession& x) { return x.update_result("last", last.c_str(), DastOptions::APPROX); }, nullptr},
        {"DastSession::deselect $s {first}", nullptr,
         [](DastSession& x) {
             const char* names[] = {"first"};
             return x.deselect(1, names);
         }},
        {"DastSession::undo $s 1", [](DastSession& x) { return x.undo(1); }, nullptr},
        {"DastSession::set_result_type $s -strings -quality", nullptr,
         [](DastSession& x) { return x.set_result_type(3); }},
        {"DastSession::undo $s 0", [](DastSession& x) { return x.undo(0); }, nullptr},
        {"DastSession::redo $s 0", [](DastSession& x) { return x.redo(0); }, nullptr},
        {"DastSession::clear $s last", nullptr, [](DastSession& x) { return x.clear("last", 0); }},
        {"DastSession::undo $s 1", [](DastSession& x) { return x.undo(1); }, nullptr},
        {"DastSession::clear_all $s", nullptr, [](DastSession& x) { return x.clear_all(); }},
        {"DastSession::update_result $s city {} -",
         [](DastSession& x) { return x.update_result("city", "", DastOptions::EMPTY); }, nullptr},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(n++) + ": " + step.script);
        if (step.direct) {
            std::unique_ptr<DastResult> want(step.direct(*ref));
            if (want == nullptr) {
                EXPECT_EQ(code_of(step.script), "TIE " + std::string(step.script).substr(0, std::string(step.script).find(' ')) +
                                                    " P10DastResult NO_OBJECT");
            } else {
                EXPECT_EQ(digest(take(step.script)), digest(want.get()));
            }
        } else {
            EXPECT_EQ(result(step.script), std::to_string(step.direct_int(*ref)));
        }
        EXPECT_EQ(result("DastSession::get_summary $s"), [&] {
            ZodAttach at;
            return std::string(ref->sesConfig.get_summary(&at));
        }());
        EXPECT_EQ(result("DastSession::get_result_type $s"), std::to_string(ref->get_result_type()));
        for (int f = 0; f < kBaseFields; ++f)
            EXPECT_EQ(tcl->get_field(f)->get_event() > 0, ref->get_field(f)->get_event() > 0) << kFields[(size_t)f];
    }
}

TEST_F(TieSessionSearchTest, NothingToUndoAnswersTheUnchangedState) {
    std::unique_ptr<DastResult> want(ref->undo(0));
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(digest(take("DastSession::undo $s 0")), digest(want.get()));
    want.reset(ref->redo(0));
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(digest(take("DastSession::redo $s 0")), digest(want.get()));
}

TEST_F(TieSessionSearchTest, SetResultTypeCombinesFlagsAndType) {
    struct Case {
        const char* words;
        int expected;
    };
    const Case cases[] = {{"", 0}, {"-strings -quality", 3}, {"-strings 2", 3}, {"4", 4}, {"-quality", 2},
                          {"-strings 1", 1}, {"-quality 5", 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(result(std::string("DastSession::set_result_type $s ") + c.words), std::to_string(c.expected))
            << c.words;
        EXPECT_EQ(result("DastSession::get_result_type $s"), std::to_string(c.expected)) << c.words;
    }
    EXPECT_EQ(code_of("DastSession::set_result_type $s 8"), "TIE DastSession::set_result_type -1");
    EXPECT_EQ(result("DastSession::get_result_type $s"), "7");
}

TEST_F(TieSessionSearchTest, ResultAndAssessWithoutRulesCarryTheStatuses) {
    auto q = query_of(40, nullptr);
    result("DastSession::sync_session $s $q $m");
    ref->synchronize_fields(q.get());
    std::unique_ptr<DastResult> want(ref->result());
    DastResult* got = take("DastSession::result $s");
    EXPECT_EQ(got->get_num_suggs(), 0);
    EXPECT_EQ(digest(got), digest(want.get()));
    want.reset(ref->assess(q.get()));
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(digest(take("DastSession::assess $s $q $m")), digest(want.get()));
}

TEST_F(TieSessionSearchTest, GetRowListsRecordsAsTheKernelDoes) {
    DastResult* got = take("DastSession::get_row $s 1|3|5");
    ASSERT_EQ(got->get_num_suggs(), 3);
    const Large ids[] = {1, 3, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got->get_sugg(i)->get_record_id(), ids[i]);
        EXPECT_EQ(got->get_sugg(i)->get_quality(), 255);
    }
    struct Case {
        const char* words;
        const char* list;
        const char* sort;
        unsigned from, to;
        int reverse;
        AbstractionSortMode mode;
    };
    const Case cases[] = {
        {"{}", "", nullptr, 0, (unsigned)-1, 0, SORT_ABSTR_FIRST},
        {"-from 10 -to 20 {}", "", nullptr, 10, 20, 0, SORT_ABSTR_FIRST},
        {"-reverse -from 3 -to 9 10-40", "10-40", nullptr, 3, 9, 1, SORT_ABSTR_MAX},
        {"-reverse -sort_abstr min 1-30|50", "1-30|50", nullptr, 0, (unsigned)-1, 1, SORT_ABSTR_FIRST},
        {"-sort_abstr MIN -to 5 2-9", "2-9", nullptr, 0, 5, 0, SORT_ABSTR_MIN},
        {"-from -5 -to -7 1-9", "1-9", nullptr, (unsigned)-5, (unsigned)-7, 0, SORT_ABSTR_FIRST},
        {"-sort_field first 1-60", "1-60", "first", 0, (unsigned)-1, 0, SORT_ABSTR_FIRST},
        {"-reverse -sort_field {last first} -to 30 {}", "", "last first", 0, 30, 1, SORT_ABSTR_MAX},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DastResult> want(ref->get_row(c.list, c.sort, c.from, c.to, c.reverse, c.mode));
        EXPECT_EQ(digest(take(std::string("DastSession::get_row $s ") + c.words)), digest(want.get())) << c.words;
    }
    // A sort key that is no field.
    std::unique_ptr<DastResult> unsorted(ref->get_row("", "nope", 0, (unsigned)-1, 0, SORT_ABSTR_FIRST));
    EXPECT_EQ(unsorted, nullptr);
    EXPECT_EQ(code_of("DastSession::get_row $s -sort_field nope {}"),
              "TIE DastSession::get_row P10DastResult NO_OBJECT");
}

TEST_F(TieSessionSearchTest, UnknownFieldsAndBadCallsFailWithTheFrameworksCodes) {
    struct Case {
        const char* script;
        const char* code;
    };
    const Case cases[] = {
        {"DastSession::select $s nope", "TIE DastSession::select -1"},
        {"DastSession::update $s nope abc ?", "TIE DastSession::update -1"},
        {"DastSession::deselect $s {first nope}", "TIE DastSession::deselect -1"},
        {"DastSession::clear $s nope", "TIE DastSession::clear -1"},
        {"DastSession::copy_result $s first first", "TIE DastSession::copy_result -1"},
        {"DastSession::copy_result $s nope first", "TIE DastSession::copy_result -1"},
        {"DastSession::persist_result $s nope", "TIE DastSession::persist_result -1"},
        {"DastSession::update_result $s nope abc ?", "TIE DastSession::update_result P10DastResult NO_OBJECT"},
        {"DastSession::view $s", "TIE DastSession::view P10DastResult NO_OBJECT"},
        {"DastSession::get_cached_result $s", "TIE DastSession::get_cached_result P10DastResult NO_OBJECT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(code_of(c.script), c.code) << c.script;
    EXPECT_NE(fails("DastSession::undo $s abc").find("Error in 2. Argument of DastSession::undo"), std::string::npos);
    EXPECT_NE(fails("DastSession::view $s 1 2 3").find("Too many arguments"), std::string::npos);
    EXPECT_NE(fails("DastSession::get_row $s -nope {}").find("Unknown option '-nope'"), std::string::npos);
    // A fields value that is no list reads as an empty list.
    Tcl_SetVar(interp, "bad", "{a {b}", TCL_GLOBAL_ONLY);
    const char* fine[] = {"DastSession::deselect $s {}", "DastSession::deselect $s $bad",
                          "DastSession::persist_result $s first", "DastSession::cache $s",
                          "DastSession::copy_result $s first last"};
    for (const char* script : fine)
        EXPECT_EQ(result(script), "0") << script;
}

TEST_F(TieSessionSearchTest, BadSessionHandlesNeverReachTheSession) {
    std::unique_ptr<DastSession> gone = configured();
    tie_declare(tie_type_name<DastSession*>(), gone.get());
    result("set gone " + tie_test::handle_of(gone.get()));
    tie_erase(gone.get());
    gone.reset();
    DastResult* r = take("DastSession::result $s");
    result("set r " + tie_test::handle_of(r));
    // Enough words for every command, so that the handle is what fails.
    const std::string rest = " a b c d e";
    for (const char* bad : {"garbage", "0", "12345", "$gone", "$r", "-1"}) {
        for (const std::string& name : kCommands) {
            std::string code = code_of(name + " " + bad + rest);
            EXPECT_EQ(code, "TIE " + name + " BAD_HANDLE P11DastSession") << name << " " << bad;
        }
    }
    for (const std::string& name : kCommands)
        EXPECT_NE(fails(name).find("Too few arguments"), std::string::npos) << name;
}

TEST_F(TieSessionSearchTest, TransformResLeavesTheResultTheScripts) {
    auto q = query_of(50, nullptr);
    DastResult* delayed = take("DastSession::search $s -delay_transform $q $m");
    std::unique_ptr<DastResult> plain(ref->search(q.get(), 0));
    result("set r " + tie_test::handle_of(delayed));
    EXPECT_EQ(result("DastSession::transform_res $s $r"), "0");
    EXPECT_EQ(result("DastSession::transform_res $s $r"), "0");
    EXPECT_STREQ(tie_type(address(delayed)), "P10DastResult");
    EXPECT_EQ(digest(delayed), digest(plain.get()));
    EXPECT_EQ(code_of("DastSession::transform_res $s $s"), "TIE DastSession::transform_res BAD_HANDLE P10DastResult");
}

TEST_F(TieSessionSearchTest, FillTeaserAddsTheFieldsMatches) {
    auto q = query_of(60, nullptr);
    take("DastSession::search $s $q $m");
    delete ref->search(q.get(), 0);
    TeraTeaser mine(nullptr, nullptr, nullptr, 0), theirs(nullptr, nullptr, nullptr, 0);
    tie_declare(tie_type_name<TeraTeaser*>(), &mine);
    result("set t " + tie_test::handle_of(&mine));
    // No graph in the control field: nothing added.
    EXPECT_EQ(result("DastSession::fill_teaser $s $t ctl"), "0");
    EXPECT_EQ(result("DastSession::fill_teaser $s $t nope"), "0");
    EXPECT_EQ(mine.num_matches(), 0);
    EXPECT_EQ(result("DastSession::fill_teaser $s -with_alias -min_value 100 $t last"), "0");
    int added = ref->fill_teaser(&theirs, "last", 1, 100);
    EXPECT_GT(added, 0);
    EXPECT_EQ(mine.num_matches(), theirs.num_matches());
    EXPECT_EQ(code_of("DastSession::fill_teaser $s $s last"), "TIE DastSession::fill_teaser BAD_HANDLE P10TeraTeaser");
    tie_erase(&mine);
}

}  // namespace
