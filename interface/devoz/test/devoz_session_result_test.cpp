// Module tie_session_result through a real interpreter: results of a session
// over a generated person base listed whole and compared with the kernel's
// own values, the empty result of the constructor and its queries, the part
// handles and their owner, and every command given bad, deleted and foreign
// handles.
#include <gtest/gtest.h>
#include <tcl.h>

#include <memory>
#include <string>
#include <vector>

#include "interface/devoz/test/devoz_session_fixture.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/test/zod_test_support.h"
#include "support/tie/test/tie_test_support.h"

extern TieModule tie_session_result;

namespace {

using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using dare_test::Rng;
using V = std::vector<std::string>;

constexpr int kNumFields = 4;

const V kConfig = {
    "RUNTIME\t5000",
    "FIELDS\t{",
    "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
    "\tcity\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
    "\tctl\t{", "\t}",
    "}",
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last&city)", "\t\t}",
    "\t\tMIN_CONF\t100", "\t\tNUM_ALTS\t20", "\t}",
    "}",
};

PersonEvalBase* make_base() {
    return new PersonEvalBase(
        500, 41,
        std::vector<PersonFieldSpec>{
            {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 100"},
            {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 100"},
            {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 100"}});
}

std::string str(const char* s) { return s ? s : ""; }

class SessionResultTest : public tie_test::Interp {
protected:
    static void SetUpTestSuite() { persons = make_base(); }
    static void TearDownTestSuite() {
        delete persons;
        persons = nullptr;
    }
    void SetUp() override {
        tie_test::Interp::SetUp();
        ASSERT_TRUE(persons->ok) << persons->error;
    }

    std::unique_ptr<DastSession> session() {
        std::unique_ptr<DastSession> s(new DastSession(persons->base, false));
        zod_test::CollectReporter rep;
        EXPECT_EQ(s->config_session(zod_test::lines_text(kConfig).c_str(), &rep), 0) << rep.joined();
        return s;
    }

    // A search for record r with typos in the three base fields.
    static DastResult* search(DastSession* s, Large r, Rng* rng) {
        DareMultiQuery q(kNumFields);
        for (int f = 0; f < 3; ++f) {
            const dare_test::FieldValues& v = persons->values[(size_t)f];
            if (v.count(r) == 0)
                continue;
            std::string w = v.value(r, 0);
            if (rng)
                w = dare_test::with_typos(w, 1 + (int)rng->below(2), *rng);
            q.set_query(f, w.c_str());
            q.set_mode(f, DastOptions::APPROX);
        }
        return s->search(&q, 0);
    }

    // Records the result as a script's handle, kept in the variable `var`.
    std::string hand(DastResult* r, const std::string& var = "r", const void* owner = nullptr) {
        tie_declare(tie_type_name<DastResult*>(), r, owner);
        std::string handle = tie_test::handle_of(r);
        result("set " + var + " " + handle);
        return handle;
    }
    static DastResult* from_tcl(const std::string& handle) {
        return tie_test::object_of<DastResult>(handle);
    }

    // The elements of a Tcl list value.
    std::vector<Tcl_Obj*> elements(Tcl_Obj* list) {
        int n = 0;
        Tcl_Obj** items = nullptr;
        EXPECT_EQ(Tcl_ListObjGetElements(interp, list, &n, &items), TCL_OK);
        return std::vector<Tcl_Obj*>(items, items + n);
    }
    long as_long(Tcl_Obj* o) {
        Tcl_WideInt v = 0;
        EXPECT_EQ(Tcl_GetWideIntFromObj(interp, o, &v), TCL_OK) << Tcl_GetString(o);
        return static_cast<long>(v);
    }
    V strings(Tcl_Obj* list) {
        V out;
        for (Tcl_Obj* o : elements(list))
            out.push_back(Tcl_GetString(o));
        return out;
    }
    std::vector<long> numbers(Tcl_Obj* list) {
        std::vector<long> out;
        for (Tcl_Obj* o : elements(list))
            out.push_back(as_long(o));
        return out;
    }

    // A script whose handle argument the skeleton refuses.
    void refused(const std::string& script) {
        std::string msg = fails(script);
        bool handle_error = msg.find("Invalid type") != std::string::npos ||
                            msg.find("Unknown parameter") != std::string::npos ||
                            msg.find("is nullptr") != std::string::npos ||
                            msg.find("Missing Object") != std::string::npos;
        EXPECT_TRUE(handle_error) << script << ": " << msg;
    }

    // Lists $r and checks every element against `want`, the kernel's own
    // copy of the result as it was before the listing.
    void expect_listing(const DastResult* want) {
        ASSERT_EQ(eval("DastResult::list $r"), TCL_OK) << Tcl_GetStringResult(interp);
        Tcl_Obj* all = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(all);
        std::vector<Tcl_Obj*> parts = elements(all);
        ASSERT_EQ(parts.size(), 3u);

        // Candidates: every field's, in field order.
        std::vector<Tcl_Obj*> cands = elements(parts[0]);
        size_t at = 0;
        for (int f = 0; f < want->numFields; ++f)
            for (int i = 0; i < want->get_num_alts(f); ++i, ++at) {
                ASSERT_LT(at, cands.size());
                const DastCandidate* c = want->get_alt(f, i);
                std::vector<Tcl_Obj*> e = elements(cands[at]);
                ASSERT_EQ(e.size(), 5u);
                EXPECT_EQ(as_long(e[0]), f);
                EXPECT_EQ(Tcl_GetString(e[1]), str(c->get_rep()));
                EXPECT_EQ(as_long(e[2]), c->get_quality());
                EXPECT_EQ(as_long(e[3]), c->get_status() == 4 ? 3 : c->get_status() == 2 ? 2 : 1);
                EXPECT_EQ(as_long(e[4]), c->get_num_hits());
            }
        EXPECT_EQ(cands.size(), at);

        std::vector<Tcl_Obj*> head = elements(parts[1]);
        ASSERT_EQ(head.size(), 9u);
        EXPECT_EQ(as_long(head[0]), want->get_size_context());
        std::vector<Tcl_Obj*> st = elements(head[1]);
        ASSERT_EQ(st.size(), static_cast<size_t>(want->numFields));
        for (int f = 0; f < want->numFields; ++f) {
            const DastStatus* s = want->get_field_status(f);
            V e = strings(st[(size_t)f]);
            ASSERT_EQ(e.size(), 8u);
            int mode = static_cast<signed char>(s->get_mode());
            EXPECT_EQ(e[0], str(s->get_field_name()));
            EXPECT_EQ(e[1], str(s->get_string()));
            EXPECT_EQ(e[2], std::to_string(s->get_status()));
            EXPECT_EQ(e[3], std::to_string(s->num_records()));
            EXPECT_EQ(e[5], mode >= 0 ? std::string(1, DastOptions::modeCode[mode]) : " ");
            EXPECT_EQ(e[6], std::to_string(s->best_cand()));
            EXPECT_EQ(e[7], std::to_string(s->get_weight()));
        }
        EXPECT_EQ(as_long(head[2]), want->get_curr_field());
        EXPECT_EQ(as_long(head[3]), want->can_undo());
        EXPECT_EQ(as_long(head[4]), want->can_redo());
        EXPECT_EQ(as_long(head[5]), static_cast<long>(want->get_category()));
        EXPECT_EQ(Tcl_GetString(head[6]), str(want->get_rule()));
        EXPECT_EQ(Tcl_GetString(head[7]), str(want->get_reason()));
        EXPECT_EQ(as_long(head[8]), want->get_max_suggs());

        std::vector<Tcl_Obj*> suggs = elements(parts[2]);
        ASSERT_EQ(suggs.size(), static_cast<size_t>(want->get_num_suggs()));
        for (int i = 0; i < want->get_num_suggs(); ++i) {
            const DastSuggestion* s = want->get_sugg(i);
            const DastRecord* rec = s->get_rep();
            std::vector<Tcl_Obj*> e = elements(suggs[(size_t)i]);
            ASSERT_EQ(e.size(), 6u);
            EXPECT_EQ(as_long(e[0]), static_cast<long>(s->get_record_id()));
            EXPECT_EQ(as_long(e[1]), s->get_quality());
            EXPECT_EQ(Tcl_GetString(e[2]), str(s->get_record_info()));
            V fields, infos;
            std::vector<long> quals;
            for (int j = 0; j < rec->get_num_strings(); ++j) {
                fields.push_back(str((*rec)[j]));
                if (rec->has_qualities())
                    quals.push_back(rec->get_quality(j));
                if (rec->has_field_infos())
                    infos.push_back(str(rec->get_field_info(j)));
            }
            EXPECT_EQ(strings(e[3]), fields) << i;
            EXPECT_EQ(numbers(e[4]), quals) << i;
            EXPECT_EQ(strings(e[5]), infos) << i;
        }
        Tcl_DecrRefCount(all);
    }

    zod_test::ScopedCollect quiet;
    static PersonEvalBase* persons;
};

PersonEvalBase* SessionResultTest::persons = nullptr;

// ---------------------------------------------------------------- module

TEST_F(SessionResultTest, ModuleCommandsAndClassCommands) {
    EXPECT_EQ(result("tie_session_result::version"), "90.0");
    EXPECT_EQ(result("regexp {^[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$} "
                     "[tie_session_result::built]"),
              "1");
    const char* names[] = {
        "tie_session_result::built", "tie_session_result::version", "tie_session_result::cancel",
        "DastResult",                 "DastResult::ident",           "~DastResult",
        "DastResult::list",           "DastResult::get_size_context", "DastResult::set_size_context",
        "DastResult::get_num_fields", "DastResult::get_num_alts",    "DastResult::get_num_alts_field",
        "DastResult::get_num_suggs",  "DastResult::get_curr_field",  "DastResult::can_undo",
        "DastResult::can_redo",       "DastResult::get_category",    "DastResult::get_rule",
        "DastResult::get_reason",     "DastResult::get_field_status", "DastResult::get_alt",
        "DastResult::get_alt_field",  "DastResult::get_sugg",        "DastCandidate",
        "DastCandidate::ident",       "~DastCandidate",              "DastSuggestion",
        "DastSuggestion::ident",      "~DastSuggestion",             "DastStatus",
        "DastStatus::ident",          "~DastStatus",                 "DastTeaser::ident",
        "~DastTeaser"};
    for (const char* name : names) {
        EXPECT_EQ(result(std::string("llength [info commands {") + name + "}]"), "1") << name;
        EXPECT_EQ(result(std::string("llength [info commands {Tie::") + name + "}]"), "1") << name;
    }
    fails("tie_session_result::version -help");
    int entries = tie_session_result.numEntry;
    EXPECT_EQ(result("tie_session_result::cancel"), std::to_string(entries));
    for (const char* name : names)
        EXPECT_EQ(result(std::string("info commands {") + name + "}"), "") << name;
    EXPECT_EQ(tie_session_result.alive(interp), entries);
}

// ---------------------------------------------------------------- listing

TEST_F(SessionResultTest, ListingOfSessionResultsMatchesTheKernel) {
    auto s = session();
    Rng rng(5);
    int with_suggs = 0, with_cands = 0, with_queries = 0;
    for (int k = 0; k < 12; ++k) {
        Large r = 1 + rng.below((uint32_t)(persons->num_records() - 1));
        // Searches give suggestions; a query on one field gives its candidates.
        DastResult* res = nullptr;
        if (k % 2 == 0) {
            res = search(s.get(), r, k % 4 == 0 ? nullptr : &rng);
        } else {
            static const char* const names[] = {"first", "last", "city"};
            int f = (k / 2) % 3;
            std::string w = persons->values[(size_t)f].count(r) ? persons->values[(size_t)f].value(r, 0) : "a";
            w = dare_test::with_typos(w, 1, rng);
            res = s->update_result(names[f], w.c_str(), DastOptions::APPROX);
        }
        ASSERT_NE(res, nullptr) << k;
        with_suggs += res->get_num_suggs() > 0;
        for (int f = 0; f < res->numFields; ++f) {
            with_cands += res->get_num_alts(f) > 0;
            with_queries += res->get_field_status(f)->get_string() != nullptr;
        }
        // Record and field infos and field qualities on one suggestion, so
        // that every column of the listing is filled.
        if (k == 2 && res->get_num_suggs() > 0) {
            DastSuggestion* sg = res->get_sugg(0);
            ASSERT_EQ(sg->set_record_info("info 1"), 0);
            ASSERT_EQ(sg->set_field_info(1, "last info"), 0);
            ASSERT_EQ(sg->set_field_quality(2, 77), 0);
        }
        std::unique_ptr<DastResult> kept(new DastResult(res, 0, -1));
        hand(res);
        // Part handles fetched before the listing go with the result.
        if (res->get_num_suggs() > 0)
            result("set sg [DastResult::get_sugg $r 0]");
        result("set st [DastResult::get_field_status $r 0]");
        expect_listing(kept.get());
        refused("DastResult::ident $r");
        refused("DastStatus::ident $st");
        if (kept->get_num_suggs() > 0)
            refused("DastSuggestion::ident $sg");
        fails("tie_type $r");
    }
    EXPECT_GT(with_suggs, 3);
    EXPECT_GT(with_cands, 3);
    EXPECT_GT(with_queries, 6);
}

// The same searches through the session commands and through the kernel
// list the same results.
TEST_F(SessionResultTest, SessionCommandResultsListAsTheKernelSearches) {
    tie_declare(tie_type_name<DastBase*>(), persons->base);
    result("set b " + tie_test::handle_of(persons->base));
    result("set s [DastSession $b 0]");
    Tcl_SetVar(interp, "cfg", zod_test::lines_text(kConfig).c_str(), TCL_GLOBAL_ONLY);
    EXPECT_EQ(result("DastSession::config_session $s $cfg"), "0");
    auto ref = session();
    Rng rng(11);
    int listed_suggs = 0;
    for (int k = 0; k < 6; ++k) {
        Large r = 1 + rng.below((uint32_t)(persons->num_records() - 1));
        DareMultiQuery q(kNumFields);
        Tcl_Obj* words = Tcl_NewListObj(0, nullptr);
        Tcl_Obj* modes = Tcl_NewListObj(0, nullptr);
        for (int f = 0; f < kNumFields; ++f) {
            std::string w;
            if (f < 3 && persons->values[(size_t)f].count(r))
                w = dare_test::with_typos(persons->values[(size_t)f].value(r, 0), k % 3, rng);
            if (!w.empty()) {
                q.set_query(f, w.c_str());
                q.set_mode(f, DastOptions::APPROX);
            }
            Tcl_ListObjAppendElement(interp, words, Tcl_NewStringObj(w.c_str(), -1));
            Tcl_ListObjAppendElement(interp, modes, Tcl_NewStringObj(w.empty() ? "-" : "?", -1));
        }
        Tcl_SetVar2Ex(interp, "q", nullptr, words, TCL_GLOBAL_ONLY);
        Tcl_SetVar2Ex(interp, "m", nullptr, modes, TCL_GLOBAL_ONLY);
        std::unique_ptr<DastResult> want(ref->search(&q, 0));
        ASSERT_NE(want, nullptr);
        listed_suggs += want->get_num_suggs();
        result("set r [DastSession::search $s $q $m]");
        expect_listing(want.get());
    }
    EXPECT_GT(listed_suggs, 6);
    EXPECT_EQ(result("~DastSession $s"), "");
    tie_erase(persons->base);
}

TEST_F(SessionResultTest, NewResultsListAsEmptyResults) {
    EXPECT_EQ(result("DastResult::list [DastResult 2]"),
              "{} {-1 {{{} {} 0 0 - - 0 1} {{} {} 0 0 - - 0 1}} 0 1 1 0 {} ALL_OK 0} {}");
    EXPECT_EQ(result("DastResult::list [DastResult 0]"), "{} {-1 {} 0 1 1 0 {} ALL_OK 0} {}");
    EXPECT_EQ(result("llength [lindex [DastResult::list [DastResult 255]] 1 1]"), "255");
}

TEST_F(SessionResultTest, ListingOfHandMadeParts) {
    std::string handle = result("set r [DastResult 3]");
    DastResult* r = from_tcl(handle);
    // Candidates of field 1 with every status value.
    ASSERT_EQ(r->add_cands(1, 6), 0);
    for (int i = 0; i < 6; ++i) {
        DastCandidate* c = r->get_alt(1, i);
        ASSERT_NE(c, nullptr);
        r->set_rep(c, ("cand" + std::to_string(i)).c_str());
        c->set_status(i);
        c->set_num_hits(i == 5 ? -1 : 10 * i);
        c->set_quality(250 - i);
    }
    r->get_field_status(0)->queryMode = DastOptions::DETECT0 + 3;
    r->get_field_status(1)->queryMode = DastOptions::NOOP;
    r->get_field_status(2)->queryMode = DastOptions::FS_COMPLETE;
    r->set_reason(nullptr);
    r->set_rule("R9");
    r->set_category(DastResult::MATCH);
    // A blank suggestion, then two with record ids at and above 2^31.
    ASSERT_EQ(r->add_suggs(3, -1), 3);
    r->get_sugg(1)->set_record_id(0x80000005u);
    r->get_sugg(2)->set_record_id(0xFFFFFFFEu);
    ASSERT_EQ(r->get_sugg(2)->set_rep(0, "A\tB {c}"), 0);
    ASSERT_EQ(r->get_sugg(2)->set_quality(200), 200);
    ASSERT_EQ(r->get_sugg(2)->set_field_info(2, "i2"), 0);

    EXPECT_EQ(result("lindex [DastResult::get_sugg $r 1]"), result("DastResult::get_sugg $r 1"));
    std::unique_ptr<DastResult> kept(new DastResult(r, 0, -1));
    expect_listing(kept.get());
    // The same listing, spelled out.
    std::unique_ptr<DastResult> again(new DastResult(kept.get(), 0, -1));
    hand(again.release());
    result("set l [DastResult::list $r]");
    EXPECT_EQ(result("lindex $l 0"),
              "{1 cand0 250 1 0} {1 cand1 249 1 10} {1 cand2 248 2 20} {1 cand3 247 1 30} "
              "{1 cand4 246 3 40} {1 cand5 245 1 -1}");
    EXPECT_EQ(result("lindex $l 1"),
              "-1 {{{} {} 0 0 - 3 0 1} {{} {} 0 0 { } { } 0 1} {{} {} 0 0 * * 0 1}} 0 1 1 5 R9 {} 3");
    EXPECT_EQ(result("lindex $l 2"),
              "{0 0 {} {{} {} {}} {} {}} {2147483653 0 {} {{} {} {}} {} {}} "
              "{4294967294 200 {} {{A\tB {c}} {} {}} {} {{} {} i2}}");
}

TEST_F(SessionResultTest, ModesOutsideTheTableShowABlankCode) {
    std::string handle = result("set r [DastResult 2]");
    DastResult* r = from_tcl(handle);
    r->get_field_status(0)->queryMode = 18;
    r->get_field_status(1)->queryMode = -7;
    EXPECT_EQ(result("lindex [DastResult::list $r] 1 1"), "{{} {} 0 0 - { } 0 1} {{} {} 0 0 - { } 0 1}");
}

// ---------------------------------------------------------------- construction and queries

TEST_F(SessionResultTest, NewResultAnswersItsProperties) {
    result("set r [DastResult 3]");
    struct Case {
        const char* command;
        std::string answer;
    } cases[] = {
        {"DastResult::get_num_fields $r", "3"}, {"DastResult::get_num_suggs $r", "0"},
        {"DastResult::get_num_alts $r", "0"},   {"DastResult::get_curr_field $r", "0"},
        {"DastResult::can_undo $r", "1"},       {"DastResult::can_redo $r", "1"},
        {"DastResult::get_category $r", "0"},   {"DastResult::get_reason $r", "ALL_OK"},
        {"DastResult::get_rule $r", ""},        {"DastResult::get_size_context $r", "-1"},
        {"DastResult::get_num_alts_field $r -1", "0"}, {"DastResult::get_num_alts_field $r 3", "0"},
        {"DastResult::get_num_alts_field $r 2", "0"},  {"DastResult::set_size_context $r 12", "0"},
        {"DastResult::get_size_context $r", "12"},     {"DastResult::set_size_context $r -5", "0"},
        {"DastResult::get_size_context $r", "-5"},     {"DastResult::ident $r", result("set r")},
        {"tie_type $r", "P10DastResult"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(result(c.command), c.answer) << c.command;
    DastResult* r = from_tcl(result("set r"));
    EXPECT_EQ(r->suggMinQual, 0);
    EXPECT_EQ(r->suggMaxDist, 255);
    EXPECT_EQ(r->suggMaxNum, 2147483647);
    EXPECT_EQ(result("~DastResult $r"), "");
    refused("DastResult::ident $r");
}

TEST_F(SessionResultTest, FieldCountsOutsideAByteAreRefused) {
    std::string code;
    for (const char* n : {"259", "256", "-1", "-256"}) {
        std::string msg = fails(std::string("DastResult ") + n, &code);
        EXPECT_EQ(code, "TIE DastResult BAD_NUM_FIELDS") << n;
        EXPECT_NE(msg.find("outside 0..255"), std::string::npos) << msg;
    }
    EXPECT_EQ(result("set r [DastResult 255]; DastResult::get_num_fields $r"), "255");
    EXPECT_EQ(result("~DastResult $r; set r [DastResult 0]; DastResult::get_num_fields $r"), "0");
    result("~DastResult $r");
    EXPECT_NE(fails("DastResult").find("Missing int"), std::string::npos);
    fails("DastResult 3 4");
    fails("DastResult abc");
    EXPECT_NE(result("DastResult -help").find("Number of fields for the result"), std::string::npos);
}

TEST_F(SessionResultTest, QueriesFollowTheKernel) {
    std::string handle = result("set r [DastResult 3]");
    DastResult* r = from_tcl(handle);
    ASSERT_EQ(r->add_cands(0, 2), 0);
    ASSERT_EQ(r->add_cands(2, 4), 0);
    ASSERT_EQ(r->add_suggs(2, -1), 2);
    r->set_category(DastResult::MATCH);
    EXPECT_EQ(result("DastResult::get_category $r"), "5");
    EXPECT_EQ(result("DastResult::get_num_alts $r"), "2");
    EXPECT_EQ(result("DastResult::get_num_alts_field $r 2"), "4");
    EXPECT_EQ(result("DastResult::get_num_suggs $r"), "2");
    // Handles point into the result's arrays.
    EXPECT_EQ(result("DastResult::get_alt $r 1"), std::to_string(reinterpret_cast<intptr_t>(r->get_alt(0, 1))));
    EXPECT_EQ(result("DastResult::get_alt_field $r 2 3"),
              std::to_string(reinterpret_cast<intptr_t>(r->get_alt(2, 3))));
    EXPECT_EQ(result("DastResult::get_field_status $r 2"),
              std::to_string(reinterpret_cast<intptr_t>(r->get_field_status(2))));
    EXPECT_EQ(result("DastResult::get_sugg $r 1"), std::to_string(reinterpret_cast<intptr_t>(r->get_sugg(1))));
    EXPECT_EQ(result("DastResult::get_sugg $r 1"), result("DastResult::get_sugg $r 1"));
    EXPECT_EQ(result("tie_type [DastResult::get_alt $r 0]"), "P13DastCandidate");
    EXPECT_EQ(result("tie_type [DastResult::get_sugg $r 0]"), "P14DastSuggestion");
    EXPECT_EQ(result("tie_type [DastResult::get_field_status $r 0]"), "P10DastStatus");

    struct Case {
        const char* command;
        const char* code;
    } missing[] = {
        {"DastResult::get_field_status $r 3", "TIE DastResult::get_field_status P10DastStatus NO_OBJECT"},
        {"DastResult::get_field_status $r -1", "TIE DastResult::get_field_status P10DastStatus NO_OBJECT"},
        {"DastResult::get_alt $r 2", "TIE DastResult::get_alt P13DastCandidate NO_OBJECT"},
        {"DastResult::get_alt $r -1", "TIE DastResult::get_alt P13DastCandidate NO_OBJECT"},
        {"DastResult::get_alt_field $r 1 0", "TIE DastResult::get_alt_field P13DastCandidate NO_OBJECT"},
        {"DastResult::get_alt_field $r 3 0", "TIE DastResult::get_alt_field P13DastCandidate NO_OBJECT"},
        {"DastResult::get_alt_field $r 2 4", "TIE DastResult::get_alt_field P13DastCandidate NO_OBJECT"},
        {"DastResult::get_sugg $r 2", "TIE DastResult::get_sugg P14DastSuggestion NO_OBJECT"},
        {"DastResult::get_sugg $r -1", "TIE DastResult::get_sugg P14DastSuggestion NO_OBJECT"},
    };
    for (const Case& c : missing) {
        std::string code;
        fails(c.command, &code);
        EXPECT_EQ(code, c.code) << c.command;
    }
    // No current field: no candidate of it, whatever the rank.
    ASSERT_EQ(r->set_cur_field(-1), 0);
    EXPECT_EQ(result("DastResult::get_curr_field $r"), "-1");
    EXPECT_EQ(result("DastResult::get_num_alts $r"), "0");
    for (const char* rank : {"0", "1", "5"}) {
        std::string code;
        fails(std::string("DastResult::get_alt $r ") + rank, &code);
        EXPECT_EQ(code, "TIE DastResult::get_alt P13DastCandidate NO_OBJECT");
    }
    // Rule and reason as the kernel holds them.
    r->set_rule("RULE_7");
    r->set_reason(nullptr);
    EXPECT_EQ(result("DastResult::get_rule $r"), "RULE_7");
    std::string code;
    fails("DastResult::get_reason $r", &code);
    EXPECT_EQ(code, "TIE DastResult::get_reason NO_STRING");
    r->set_reason("BECAUSE");
    EXPECT_EQ(result("DastResult::get_reason $r"), "BECAUSE");
    EXPECT_NE(result("DastResult::get_alt_field $r -help").find("(rank)  Index of the candidate"), std::string::npos);
    result("~DastResult $r");
}

// ---------------------------------------------------------------- part handles

TEST_F(SessionResultTest, PartHandlesAreForgottenNeverFreed) {
    std::string handle = result("set r [DastResult 2]");
    DastResult* r = from_tcl(handle);
    ASSERT_EQ(r->add_cands(0, 1), 0);
    ASSERT_EQ(r->add_suggs(1, -1), 1);
    result("set s [DastResult::get_sugg $r 0]; set c [DastResult::get_alt $r 0];"
           "set st [DastResult::get_field_status $r 1]");
    EXPECT_EQ(result("DastSuggestion::ident $s"), result("set s"));
    EXPECT_EQ(result("DastCandidate::ident $c"), result("set c"));
    EXPECT_EQ(result("DastStatus::ident $st"), result("set st"));
    // A handle of another part class is refused.
    refused("DastCandidate::ident $s");
    refused("DastStatus::ident $c");
    refused("DastResult::ident $st");
    EXPECT_EQ(result("~DastSuggestion $s; ~DastCandidate $c; ~DastStatus $st"), "");
    refused("DastSuggestion::ident $s");
    refused("DastCandidate::ident $c");
    refused("DastStatus::ident $st");
    // The parts stay in their result and come back under the same handles.
    EXPECT_EQ(result("DastResult::get_num_suggs $r"), "1");
    EXPECT_EQ(result("DastResult::get_sugg $r 0"), result("set s"));
    EXPECT_EQ(result("DastResult::get_alt $r 0"), result("set c"));
    EXPECT_EQ(result("DastResult::get_field_status $r 1"), result("set st"));
    // Deleting the result forgets every part handle with it.
    EXPECT_EQ(result("~DastResult $r"), "");
    for (const char* cmd : {"DastSuggestion::ident $s", "DastCandidate::ident $c", "DastStatus::ident $st",
                            "~DastSuggestion $s", "~DastCandidate $c", "~DastStatus $st", "DastResult::list $r",
                            "~DastResult $r"})
        refused(cmd);
}

TEST_F(SessionResultTest, PrivateConstructorsAlwaysFail) {
    for (std::string cls : {"DastCandidate", "DastSuggestion", "DastStatus"}) {
        std::string type = cls == "DastCandidate" ? "P13DastCandidate"
                           : cls == "DastSuggestion" ? "P14DastSuggestion"
                                                     : "P10DastStatus";
        std::string code;
        fails(cls, &code);
        EXPECT_EQ(code, "TIE " + cls + " " + type + " NO_OBJECT");
        EXPECT_NE(result("set ::errorInfo").find("no object of type " + type + " returned"), std::string::npos);
        EXPECT_EQ(result(cls + " -help").rfind("Private constructor for " + cls + " cannot be called", 0), 0u);
        EXPECT_NE(result("Tie::" + cls).find("-help"), std::string::npos);
        std::string msg = fails(cls + " 12");
        EXPECT_NE(msg.find("Too many arguments"), std::string::npos) << msg;
        // The ident and delete commands take no option.
        fails(cls + "::ident -help");
        fails("~" + cls + " -help");
    }
}

// A result recorded with an owner (here a session) is the owner's.
TEST_F(SessionResultTest, SessionOwnedResultIsNeitherDeletedNorListed) {
    auto s = session();
    std::unique_ptr<DastResult> res(search(s.get(), 7, nullptr));
    ASSERT_NE(res, nullptr);
    tie_declare("P11DastSession", s.get());
    hand(res.get(), "r", s.get());
    result("set st [DastResult::get_field_status $r 0]");
    std::string code;
    fails("DastResult::list $r", &code);
    EXPECT_EQ(code, "TIE DastResult::list NOT_OWNED");
    EXPECT_EQ(result("DastResult::get_num_fields $r"), std::to_string(kNumFields));
    // Forgetting the session forgets the result and its parts.
    tie_erase(s.get());
    refused("DastResult::ident $r");
    refused("DastStatus::ident $st");
    // The delete command only forgets a kept result: it lives on.
    tie_declare("P11DastSession", s.get());
    hand(res.get(), "r", s.get());
    EXPECT_EQ(result("~DastResult $r"), "");
    refused("DastResult::ident $r");
    EXPECT_EQ(res->get_num_fields(), kNumFields);
    tie_erase(s.get());
}

// A result that a running command was given is not listed under it.
TEST_F(SessionResultTest, ResultInUseIsNotListed) {
    std::string handle = result("set r [DastResult 2]");
    DastResult* r = from_tcl(handle);
    tie_pin(r);
    std::string code;
    fails("DastResult::list $r", &code);
    EXPECT_EQ(code, "TIE DastResult::list IN_USE");
    fails("~DastResult $r", &code);
    EXPECT_EQ(code, "TIE ~DastResult IN_USE");
    tie_unpin(r);
    // A pinned part keeps its result in use too.
    result("set st [DastResult::get_field_status $r 1]");
    DastStatus* st = r->get_field_status(1);
    tie_pin(st);
    fails("DastResult::list $r", &code);
    EXPECT_EQ(code, "TIE DastResult::list IN_USE");
    tie_unpin(st);
    EXPECT_EQ(result("llength [DastResult::list $r]"), "3");
    refused("DastStatus::ident $st");
}

// ---------------------------------------------------------------- bad handles

TEST_F(SessionResultTest, BadHandlesNeverCrash) {
    // The dead handle is made after the live one, so that its address is
    // not reused by it.
    result("set other [DastResult 2]; set dead [DastResult 1]; ~DastResult $dead;"
           "set st [DastResult::get_field_status $other 0]");
    const char* commands[] = {
        "DastResult::list",         "DastResult::get_size_context", "DastResult::set_size_context %s 3",
        "DastResult::get_num_fields", "DastResult::get_num_alts",   "DastResult::get_num_alts_field %s 0",
        "DastResult::get_num_suggs", "DastResult::get_curr_field",  "DastResult::can_undo",
        "DastResult::can_redo",     "DastResult::get_category",     "DastResult::get_rule",
        "DastResult::get_reason",   "DastResult::get_field_status %s 0", "DastResult::get_alt %s 0",
        "DastResult::get_alt_field %s 0 0", "DastResult::get_sugg %s 0", "DastResult::ident",
        "~DastResult",              "DastCandidate::ident",         "~DastCandidate",
        "DastSuggestion::ident",    "~DastSuggestion",              "DastTeaser::ident",
        "~DastTeaser"};
    const char* words[] = {"$dead", "abc", "0", "12345", "-1", "{}", "1.5", "$st", "$other"};
    for (const char* cmd : commands) {
        for (const char* word : words) {
            std::string c = cmd;
            if (c.find("%s") == std::string::npos)
                c += " %s";
            c.replace(c.find("%s"), 2, word);
            // The live result is good for its own commands (and must survive).
            if (std::string(word) == "$other" && c.find("DastResult") <= 1)
                continue;
            refused(c);
        }
        // A missing handle is a usage error.
        std::string bare = cmd;
        bare = bare.substr(0, bare.find(' '));
        std::string msg = fails(bare);
        EXPECT_NE(msg.find("Usage"), std::string::npos) << bare << ": " << msg;
    }
    // A teaser handle is no result handle, nor the reverse.
    refused("DastTeaser::ident $other");
    refused("~DastTeaser $other");
    // The live result is untouched by all that.
    EXPECT_EQ(result("DastResult::get_num_fields $other"), "2");
    EXPECT_EQ(result("DastStatus::ident $st"), result("set st"));
    result("~DastResult $other");
}

}  // namespace
