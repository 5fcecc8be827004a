// The suggestion, candidate and field-status commands through a real
// interpreter, on results a session computes over a generated person base
// and on results made by hand: every getter against the kernel's value,
// setters read back, the edge cases of each command, and the failures (bad
// indexes, foreign, deleted and garbage handles, parts whose result was
// deleted or rebuilt).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "interface/devoz/test/devoz_session_fixture.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "support/tie/test/tie_test_support.h"

extern TieModule tie_session_result;

namespace {

using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using tie_test::handle_of;
using V = std::vector<std::string>;

constexpr int kNumFields = 4;

const V kConfig = {
    "RUNTIME\t5000",
    "FIELDS\t{",
    "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
    "\tstreet\t{", "\t\tBUILD_FIELD\tSTREET", "\t}",
    "\tcity\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
    "}",
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last&street&city)", "\t\t}",
    "\t\tMIN_CONF\t60", "\t\tNUM_ALTS\t20", "\t}",
    "}",
};

// The one-character names of the query modes, written out independently.
std::string mode_name(int mode) {
    switch (mode) {
    case DastOptions::NOOP: return " ";
    case DastOptions::EMPTY: return "-";
    case DastOptions::ARRAYOP: return "#";
    case DastOptions::EXACT: return "!";
    case DastOptions::COMPLETE: return ">";
    case DastOptions::APPROX: return "?";
    case DastOptions::DETECT: return "<";
    case DastOptions::FS_DETECT: return "+";
    case DastOptions::FS_COMPLETE: return "*";
    default: return "-";  // DETECT0..DETECT9 and anything else
    }
}

class PartsTest : public tie_test::Interp {
protected:
    static void SetUpTestSuite() {
        persons = new PersonEvalBase(
            500, 41,
            std::vector<PersonFieldSpec>{
                {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 100"},
                {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 100"},
                {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 100"},
                {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 100"}});
    }
    static void TearDownTestSuite() {
        delete persons;
        persons = nullptr;
    }

    void SetUp() override {
        tie_test::Interp::SetUp();
        ASSERT_TRUE(persons->ok) << persons->error;
        session.reset(new DastSession(persons->base, false));
        zod_test::CollectReporter rep;
        ASSERT_EQ(session->config_session(zod_test::lines_text(kConfig).c_str(), &rep), 0) << rep.joined();
    }
    void TearDown() override {
        for (DastResult* r : results) {
            tie_erase(r);
            delete r;
        }
        results.clear();
        session.reset();
        tie_test::Interp::TearDown();
    }

    // A search for record r with one typo in the first and last names; the
    // result is handed to Tcl as the session commands hand one out.
    DastResult* search(Large r) {
        DareMultiQuery q(kNumFields);
        std::vector<std::string> words;
        dare_test::Rng rng(r);
        for (int f = 0; f < kNumFields; ++f) {
            const dare_test::FieldValues& v = persons->values[(size_t)f];
            std::string w = v.count(r) ? v.value(r, 0) : "";
            if (f < 2 && w.size() > 3)
                w = dare_test::with_typos(w, 1, rng);
            words.push_back(w);
        }
        for (int f = 0; f < kNumFields; ++f) {
            if (words[(size_t)f].empty())
                continue;
            q.set_query(f, words[(size_t)f].c_str());
            q.set_mode(f, DastOptions::APPROX);
        }
        DastResult* res = session->search(&q, 0);
        EXPECT_NE(res, nullptr);
        return own(res);
    }
    // The values of `field` in the session's context as candidates, with
    // their hits.
    DastResult* counted(const char* field) {
        return own(session->count(field, nullptr, DastOptions::EMPTY, 0, 0, 0, nullptr, nullptr, 1, 0, 0, 0, 0, 0,
                                  -1, 100000, -1));
    }
    // The first field of the result with candidates; its number of fields
    // when there is none.
    static int field_with_cands(const DastResult* res) {
        int f = 0;
        while (f < res->get_num_fields() && res->get_num_alts(f) == 0)
            ++f;
        return f;
    }
    // A result of `fields` fields with `suggs` blank suggestions.
    DastResult* blank(int fields, int suggs) {
        DastResult* res = own(new DastResult((Tiny)fields, 0, -1, 10));
        EXPECT_EQ(res->add_suggs(suggs, -1), suggs);
        return res;
    }
    DastResult* own(DastResult* res) {
        if (res != nullptr) {
            tie_declare(tie_type_name<DastResult*>(), res);
            results.push_back(res);
        }
        return res;
    }
    // Deletes a result as ~DastResult does: its handle (and its parts'
    // handles) first.
    void drop(DastResult* res) {
        tie_erase(res);
        std::erase(results, res);
        delete res;
    }

    // Part handles, recorded with their result as owner.
    std::string sugg(DastResult* r, int n) {
        DastSuggestion* s = r->get_sugg(n);
        EXPECT_NE(s, nullptr);
        tie_declare(tie_type_name<DastSuggestion*>(), s, r);
        return handle_of(s);
    }
    std::string cand(DastResult* r, int field, int n) {
        DastCandidate* c = r->get_alt(field, n);
        EXPECT_NE(c, nullptr);
        tie_declare(tie_type_name<DastCandidate*>(), c, r);
        return handle_of(c);
    }
    std::string status(DastResult* r, int field) {
        DastStatus* s = r->get_field_status(field);
        EXPECT_NE(s, nullptr);
        tie_declare(tie_type_name<DastStatus*>(), s, r);
        return handle_of(s);
    }

    // The Tcl list of the strings, as Tcl quotes it.
    std::string list(const V& items) {
        Tcl_Obj* l = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(l);
        for (const std::string& s : items)
            Tcl_ListObjAppendElement(nullptr, l, Tcl_NewStringObj(s.c_str(), -1));
        std::string out = Tcl_GetString(l);
        Tcl_DecrRefCount(l);
        return out;
    }
    std::string code(const std::string& script) { return error_code(script); }

    static PersonEvalBase* persons;
    std::unique_ptr<DastSession> session;
    std::vector<DastResult*> results;
    zod_test::ScopedCollect quiet;
};

PersonEvalBase* PartsTest::persons = nullptr;

// ---------------------------------------------------------------- the module

TEST_F(PartsTest, EveryPartCommandAndItsHelpTwinExists) {
    const char* names[] = {
        "DastCandidate::get_rep",          "DastCandidate::get_quality",        "DastCandidate::get_status",
        "DastCandidate::get_num_hits",     "DastCandidate::set_num_hits",       "DastCandidate::set_status",
        "DastSuggestion::get_rep",         "DastSuggestion::get_field_rep",     "DastSuggestion::get_record_info",
        "DastSuggestion::set_record_info", "DastSuggestion::append_record_info", "DastSuggestion::get_field_info",
        "DastSuggestion::set_field_info",  "DastSuggestion::get_field_quality", "DastSuggestion::get_qualities",
        "DastSuggestion::get_quality",     "DastSuggestion::get_record_id",     "DastSuggestion::copy",
        "DastStatus::best_cand",           "DastStatus::get_string",            "DastStatus::get_status",
        "DastStatus::get_mode",            "DastStatus::num_records",           "DastSuggestion::set_rep",
        "DastSuggestion::set_quality",     "DastSuggestion::set_field_quality"};
    for (const char* name : names) {
        EXPECT_EQ(result(std::string("llength [info commands ") + name + "]"), "1") << name;
        EXPECT_EQ(result(std::string("llength [info commands Tie::") + name + "]"), "1") << name;
    }
}

TEST_F(PartsTest, HelpGivesTheTextAndTheUsage) {
    DastResult* r = blank(3, 1);
    std::string s = sugg(r, 0);
    std::string out = result("DastSuggestion::set_field_quality " + s + " -help");
    EXPECT_EQ(out.rfind("Set the quality for a given field to a value between 0 and 255.\n"
                        "(field) Index of the field for which the quality should be changed\n"
                        "(qual)  New single field quality\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("integer field"), std::string::npos) << out;
    EXPECT_NE(out.find("integer qual"), std::string::npos) << out;
    out = result("DastStatus::get_mode " + status(r, 0) + " -help");
    EXPECT_EQ(out.rfind("Gets a character for the current mode", 0), 0u) << out;
    EXPECT_NE(out.find("ARRAYOP: '#'\nNOOP: ' '\n"), std::string::npos) << out;
    // The help twin gives the synopsis.
    out = result("Tie::DastCandidate::set_num_hits");
    EXPECT_NE(out.find("obj"), std::string::npos) << out;
    EXPECT_NE(out.find("{Integer n}"), std::string::npos) << out;
}

// ---------------------------------------------------------------- getters against the kernel

TEST_F(PartsTest, SuggestionGettersAnswerTheKernelsValues) {
    int checked = 0;
    for (Large r : {Large(5), Large(123), Large(321)}) {
        DastResult* res = search(r);
        ASSERT_NE(res, nullptr);
        ASSERT_GT(res->get_num_suggs(), 0);
        for (int i = 0; i < res->get_num_suggs(); ++i) {
            const DastSuggestion* s = res->get_sugg(i);
            const DastRecord* rec = s->get_rep();
            ASSERT_NE(rec, nullptr);
            std::string h = sugg(res, i);
            V strings;
            for (int f = 0; f < rec->get_num_strings(); ++f) {
                strings.push_back((*rec)[f] ? (*rec)[f] : "");
                EXPECT_EQ(result("DastSuggestion::get_field_rep " + h + " " + std::to_string(f)),
                          strings.back());
                EXPECT_EQ(result("DastSuggestion::get_field_info " + h + " " + std::to_string(f)),
                          rec->get_field_info(f));
                if (rec->has_qualities()) {
                    EXPECT_EQ(result("DastSuggestion::get_field_quality " + h + " " + std::to_string(f)),
                              std::to_string(rec->get_quality(f)));
                }
            }
            EXPECT_EQ(result("DastSuggestion::get_rep " + h), list(strings));
            V quals;
            for (int f = 0; rec->has_qualities() && f < rec->get_num_strings(); ++f)
                quals.push_back(std::to_string(rec->get_quality(f)));
            EXPECT_EQ(result("DastSuggestion::get_qualities " + h), list(quals));
            EXPECT_EQ(result("DastSuggestion::get_quality " + h), std::to_string(s->get_quality()));
            EXPECT_EQ(result("DastSuggestion::get_record_id " + h), std::to_string(s->get_record_id()));
            EXPECT_EQ(result("DastSuggestion::get_record_info " + h), s->get_record_info());
            ++checked;
        }
        // The record searched for is among the suggestions.
        bool found = false;
        for (int i = 0; i < res->get_num_suggs(); ++i)
            found = found || result("DastSuggestion::get_record_id " + sugg(res, i)) == std::to_string(r);
        EXPECT_TRUE(found) << r;
    }
    EXPECT_GT(checked, 3);
}

TEST_F(PartsTest, CandidateAndStatusGettersAnswerTheKernelsValues) {
    DastResult* found = search(77);
    ASSERT_NE(found, nullptr);
    int cands = 0;
    for (DastResult* res : {found, counted("city"), counted("last")})
    for (int f = 0; f < res->get_num_fields(); ++f) {
        const DastStatus* st = res->get_field_status(f);
        std::string h = status(res, f);
        EXPECT_EQ(result("DastStatus::best_cand " + h), std::to_string(st->best_cand()));
        EXPECT_EQ(result("DastStatus::get_status " + h), std::to_string(st->get_status()));
        EXPECT_EQ(result("DastStatus::num_records " + h), std::to_string(st->num_records()));
        EXPECT_EQ(result("DastStatus::get_mode " + h), mode_name(static_cast<signed char>(st->get_mode())));
        if (st->get_string() != nullptr) {
            EXPECT_EQ(result("DastStatus::get_string " + h), st->get_string());
        } else {
            EXPECT_EQ(code("DastStatus::get_string " + h), "TIE DastStatus::get_string NO_STRING");
        }
        for (int i = 0; i < res->get_num_alts(f); ++i) {
            const DastCandidate* c = res->get_alt(f, i);
            std::string ch = cand(res, f, i);
            if (c->get_rep() != nullptr) {
                EXPECT_EQ(result("DastCandidate::get_rep " + ch), c->get_rep());
            } else {
                EXPECT_EQ(code("DastCandidate::get_rep " + ch), "TIE DastCandidate::get_rep NO_STRING");
            }
            EXPECT_EQ(result("DastCandidate::get_quality " + ch), std::to_string(c->get_quality()));
            EXPECT_EQ(result("DastCandidate::get_status " + ch), std::to_string(c->get_status()));
            EXPECT_EQ(result("DastCandidate::get_num_hits " + ch), std::to_string(c->get_num_hits()));
            ++cands;
        }
    }
    // The searched fields were queried approximately; the counted ones have
    // candidates.
    EXPECT_EQ(result("DastStatus::get_mode " + status(found, 0)), "?");
    EXPECT_GT(cands, 1);
}

// ---------------------------------------------------------------- setters read back

TEST_F(PartsTest, SuggestionSettersChangeTheElementInsideTheResult) {
    DastResult* res = search(42);
    ASSERT_NE(res, nullptr);
    ASSERT_GT(res->get_num_suggs(), 0);
    std::string h = sugg(res, 0);
    DastSuggestion* s = res->get_sugg(0);
    const int n = s->get_rep()->get_num_strings();

    EXPECT_EQ(result("DastSuggestion::set_rep " + h + " 1 {Van der Berg}"), "0");
    EXPECT_EQ(result("DastSuggestion::get_field_rep " + h + " 1"), "Van der Berg");
    EXPECT_STREQ(res->get_sugg(0)->get_field(1), "Van der Berg");
    EXPECT_EQ(result("DastSuggestion::set_quality " + h + " 17"), "17");
    EXPECT_EQ(res->get_sugg(0)->get_quality(), 17);
    EXPECT_EQ(result("DastSuggestion::set_field_quality " + h + " " + std::to_string(n - 1) + " 99"), "0");
    EXPECT_EQ(res->get_sugg(0)->get_field_quality(n - 1), 99);
    EXPECT_EQ(result("DastSuggestion::set_record_info " + h + " {checked by hand}"), "0");
    EXPECT_STREQ(res->get_sugg(0)->get_record_info(), "checked by hand");
    EXPECT_EQ(result("DastSuggestion::set_field_info " + h + " 0 {a nickname}"), "0");
    EXPECT_STREQ(res->get_sugg(0)->get_field_info(0), "a nickname");
    // The record keeps copies: the Tcl strings may go.
    result("set tmp [string repeat x 5]; DastSuggestion::set_rep " + h + " 0 $tmp; unset tmp");
    EXPECT_STREQ(res->get_sugg(0)->get_field(0), "xxxxx");
}

TEST_F(PartsTest, CandidateSettersStoreWhatTheyAreGiven) {
    DastResult* res = counted("city");
    ASSERT_NE(res, nullptr);
    int f = field_with_cands(res);
    ASSERT_LT(f, res->get_num_fields());
    std::string h = cand(res, f, 0);
    struct Case {
        int hits;
    } hits[] = {{0}, {12345}, {-1}, {-5}};
    // A negative count (-1: unknown) is a stored value, not a failure.
    for (const Case& c : hits) {
        EXPECT_EQ(result("DastCandidate::set_num_hits " + h + " " + std::to_string(c.hits)), std::to_string(c.hits));
        EXPECT_EQ(res->get_alt(f, 0)->get_num_hits(), c.hits);
        EXPECT_EQ(result("DastCandidate::get_num_hits " + h), std::to_string(c.hits));
    }
    for (int stat : {0, 2, 3, 4, 5, 9}) {
        EXPECT_EQ(result("DastCandidate::set_status " + h + " " + std::to_string(stat)), std::to_string(stat));
        EXPECT_EQ(result("DastCandidate::get_status " + h), std::to_string(stat));
    }
    // A negative status is stored, and reported as the failure it is.
    EXPECT_EQ(code("DastCandidate::set_status " + h + " -2"), "TIE DastCandidate::set_status -2");
    EXPECT_EQ(res->get_alt(f, 0)->get_status(), -2);
    EXPECT_EQ(code("DastCandidate::get_status " + h), "TIE DastCandidate::get_status -2");
}

// ---------------------------------------------------------------- edge cases

TEST_F(PartsTest, CandidateWithoutStringFails) {
    DastResult* res = blank(1, 0);
    ASSERT_EQ(res->add_cands(0, 2), 0);
    std::string h = cand(res, 0, 1);
    res->get_alt(0, 1)->set(180, nullptr, 4, 7);
    EXPECT_EQ(code("DastCandidate::get_rep " + h), "TIE DastCandidate::get_rep NO_STRING");
    EXPECT_EQ(result("DastCandidate::get_quality " + h), "180");
    EXPECT_EQ(result("DastCandidate::get_status " + h), "4");
    EXPECT_EQ(result("DastCandidate::get_num_hits " + h), "7");
    res->get_alt(0, 1)->set("Hamburg");
    EXPECT_EQ(result("DastCandidate::get_rep " + h), "Hamburg");
}

TEST_F(PartsTest, FieldStringOutsideTheRecordIsEmpty) {
    DastResult* res = blank(3, 1);
    std::string h = sugg(res, 0);
    ASSERT_EQ(result("DastSuggestion::set_rep " + h + " 2 Zed"), "0");
    struct Case {
        int field;
        const char* want;
    } cases[] = {{-1, ""}, {0, ""}, {2, "Zed"}, {3, ""}, {1000, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(result("DastSuggestion::get_field_rep " + h + " " + std::to_string(c.field)), c.want) << c.field;
    // A record without any string array.
    DastResult* bare = blank(3, 1);
    EXPECT_EQ(result("DastSuggestion::get_field_rep " + sugg(bare, 0) + " 1"), "");
    EXPECT_EQ(result("DastSuggestion::get_rep " + sugg(bare, 0)), "{} {} {}");
}

TEST_F(PartsTest, FieldQualitiesComeIntoBeingOnTheFirstSetter) {
    DastResult* res = blank(3, 1);
    std::string h = sugg(res, 0);
    EXPECT_EQ(result("DastSuggestion::get_qualities " + h), "");
    EXPECT_EQ(code("DastSuggestion::get_field_quality " + h + " 1"), "TIE DastSuggestion::get_field_quality -1");
    EXPECT_EQ(result("DastSuggestion::set_field_quality " + h + " 1 200"), "0");
    EXPECT_EQ(result("DastSuggestion::get_qualities " + h), "0 200 0");
    // Refused settings leave every quality as it was.
    struct Case {
        int field, qual;
    } refused[] = {{1, 256}, {1, -1}, {3, 10}, {-1, 10}};
    for (const Case& c : refused) {
        std::string cmd = "DastSuggestion::set_field_quality " + h + " " + std::to_string(c.field) + " " +
                          std::to_string(c.qual);
        EXPECT_EQ(code(cmd), "TIE DastSuggestion::set_field_quality -1") << cmd;
        EXPECT_EQ(result("DastSuggestion::get_qualities " + h), "0 200 0") << cmd;
    }
    EXPECT_EQ(result("DastSuggestion::set_field_quality " + h + " 2 255"), "0");
    EXPECT_EQ(result("DastSuggestion::get_field_quality " + h + " 2"), "255");
    // Outside the record the kept qualities are not read past their end.
    EXPECT_EQ(code("DastSuggestion::get_field_quality " + h + " 3"), "TIE DastSuggestion::get_field_quality -1");
}

TEST_F(PartsTest, OverallQualityTakesOnlyZeroTo255) {
    DastResult* res = blank(3, 1);
    std::string h = sugg(res, 0);
    struct Case {
        int qual;
        bool taken;
    } cases[] = {{255, true}, {-1, false}, {256, false}, {0, true}, {128, true}, {1000, false}};
    int now = 0;
    for (const Case& c : cases) {
        std::string cmd = "DastSuggestion::set_quality " + h + " " + std::to_string(c.qual);
        if (c.taken) {
            EXPECT_EQ(result(cmd), std::to_string(c.qual));
            now = c.qual;
        } else {
            EXPECT_EQ(code(cmd), "TIE DastSuggestion::set_quality -1");
        }
        EXPECT_EQ(result("DastSuggestion::get_quality " + h), std::to_string(now)) << cmd;
    }
}

TEST_F(PartsTest, RecordInfoAppendsWithOneBlank) {
    DastResult* res = blank(3, 1);
    std::string h = sugg(res, 0);
    struct Step {
        const char* cmd;
        const char* arg;
        const char* info;
    } steps[] = {
        {"append_record_info", "first", "first"},
        {"append_record_info", "second part", "first second part"},
        {"append_record_info", "", "first second part"},
        {"set_record_info", "", ""},
        {"append_record_info", "new", "new"},
        {"set_record_info", "reset", "reset"},
    };
    EXPECT_EQ(result("DastSuggestion::get_record_info " + h), "");
    for (const Step& s : steps) {
        EXPECT_EQ(result(std::string("DastSuggestion::") + s.cmd + " " + h + " {" + s.arg + "}"), "0") << s.cmd;
        EXPECT_EQ(result("DastSuggestion::get_record_info " + h), s.info) << s.cmd << " " << s.arg;
    }
}

TEST_F(PartsTest, FieldInfoOfOneFieldLeavesTheOthersEmpty) {
    DastResult* res = blank(3, 1);
    std::string h = sugg(res, 0);
    EXPECT_EQ(result("DastSuggestion::set_field_info " + h + " 1 {middle}"), "0");
    EXPECT_EQ(result("DastSuggestion::get_field_info " + h + " 0"), "");
    EXPECT_EQ(result("DastSuggestion::get_field_info " + h + " 1"), "middle");
    EXPECT_EQ(result("DastSuggestion::get_field_info " + h + " 2"), "");
    for (int bad : {3, -1}) {
        EXPECT_EQ(code("DastSuggestion::get_field_info " + h + " " + std::to_string(bad)),
                  "TIE DastSuggestion::get_field_info NO_STRING");
        EXPECT_EQ(code("DastSuggestion::set_field_info " + h + " " + std::to_string(bad) + " x"),
                  "TIE DastSuggestion::set_field_info -1");
    }
    EXPECT_EQ(code("DastSuggestion::set_rep " + h + " 3 x"), "TIE DastSuggestion::set_rep -1");
    EXPECT_EQ(result("DastSuggestion::get_field_info " + h + " 1"), "middle");
}

TEST_F(PartsTest, CopyNeedsEqualFieldCountsAndCopiesDeeply) {
    DastResult* three = blank(3, 2);
    DastResult* four = blank(4, 1);
    std::string a = sugg(three, 0), b = sugg(three, 1), c = sugg(four, 0);
    result("DastSuggestion::set_rep " + a + " 0 Anna; DastSuggestion::set_rep " + a + " 2 Berlin;"
           "DastSuggestion::set_quality " + a + " 201; DastSuggestion::set_field_quality " + a + " 1 77;"
           "DastSuggestion::set_field_info " + a + " 2 capital; DastSuggestion::set_record_info " + a + " {meta}");
    three->get_sugg(0)->set_record_id(4242);
    result("DastSuggestion::set_rep " + c + " 0 Four");

    // Different field counts: -1 both ways, nothing changed.
    EXPECT_EQ(code("DastSuggestion::copy " + c + " " + a), "TIE DastSuggestion::copy -1");
    EXPECT_EQ(code("DastSuggestion::copy " + a + " " + c), "TIE DastSuggestion::copy -1");
    EXPECT_EQ(result("DastSuggestion::get_rep " + c), "Four {} {} {}");
    EXPECT_EQ(result("DastSuggestion::get_rep " + a), "Anna {} Berlin");

    EXPECT_EQ(result("DastSuggestion::copy " + b + " " + a), "0");
    for (const char* getter : {"get_rep", "get_qualities", "get_quality", "get_record_id", "get_record_info"})
        EXPECT_EQ(result(std::string("DastSuggestion::") + getter + " " + b),
                  result(std::string("DastSuggestion::") + getter + " " + a))
            << getter;
    EXPECT_EQ(result("DastSuggestion::get_field_info " + b + " 2"), "capital");
    EXPECT_EQ(result("DastSuggestion::get_record_id " + b), "4242");
    // Later changes to the copy leave the source alone.
    result("DastSuggestion::set_rep " + b + " 0 Otto; DastSuggestion::set_field_quality " + b + " 1 3;"
           "DastSuggestion::set_field_info " + b + " 2 village; DastSuggestion::append_record_info " + b + " more");
    EXPECT_EQ(result("DastSuggestion::get_rep " + a), "Anna {} Berlin");
    EXPECT_EQ(result("DastSuggestion::get_qualities " + a), "0 77 0");
    EXPECT_EQ(result("DastSuggestion::get_field_info " + a + " 2"), "capital");
    EXPECT_EQ(result("DastSuggestion::get_record_info " + a), "meta");
    EXPECT_NE(three->get_sugg(0)->get_rep(), three->get_sugg(1)->get_rep());
    // Copying onto itself keeps the content.
    EXPECT_EQ(result("DastSuggestion::copy " + a + " " + a), "0");
    EXPECT_EQ(result("DastSuggestion::get_rep " + a), "Anna {} Berlin");
}

TEST_F(PartsTest, CopyBetweenResultsOfASession) {
    DastResult* r1 = search(11);
    DastResult* r2 = search(222);
    ASSERT_GT(r1->get_num_suggs(), 0);
    ASSERT_GT(r2->get_num_suggs(), 0);
    std::string to = sugg(r1, 0), from = sugg(r2, 0);
    EXPECT_EQ(result("DastSuggestion::copy " + to + " " + from), "0");
    EXPECT_EQ(r1->get_sugg(0)->get_record_id(), r2->get_sugg(0)->get_record_id());
    EXPECT_EQ(result("DastSuggestion::get_rep " + to), result("DastSuggestion::get_rep " + from));
    // The copy lives in the target's result: the source's result may go.
    drop(r2);
    EXPECT_EQ(result("DastSuggestion::get_record_id " + to), std::to_string(r1->get_sugg(0)->get_record_id()));
}

TEST_F(PartsTest, ModeCharacterOfEveryQueryMode) {
    DastResult* res = blank(1, 0);
    std::string h = status(res, 0);
    struct Case {
        int mode;
        const char* want;
    } cases[] = {{DastOptions::NOOP, " "},     {DastOptions::EMPTY, "-"},       {DastOptions::ARRAYOP, "#"},
                 {DastOptions::EXACT, "!"},    {DastOptions::COMPLETE, ">"},    {DastOptions::APPROX, "?"},
                 {DastOptions::DETECT, "<"},   {DastOptions::DETECT0, "-"},     {DastOptions::DETECT3, "-"},
                 {DastOptions::DETECT9, "-"},  {DastOptions::FS_DETECT, "+"},   {DastOptions::FS_COMPLETE, "*"},
                 {18, "-"},                    {-2, "-"},                       {127, "-"},
                 {-128, "-"}};
    for (const Case& c : cases) {
        res->get_field_status(0)->queryMode = static_cast<char>(c.mode);
        EXPECT_EQ(result("DastStatus::get_mode " + h), c.want) << c.mode;
        EXPECT_EQ(mode_name(c.mode), c.want) << c.mode;
    }
}

TEST_F(PartsTest, StatusValuesAsStored) {
    DastResult* res = blank(2, 0);
    std::string h = status(res, 1);
    DastStatus* st = res->get_field_status(1);
    EXPECT_EQ(result("DastStatus::get_status " + h), "0");
    EXPECT_EQ(result("DastStatus::best_cand " + h), "0");
    EXPECT_EQ(result("DastStatus::num_records " + h), "0");
    EXPECT_EQ(code("DastStatus::get_string " + h), "TIE DastStatus::get_string NO_STRING");
    st->set_status(4);
    st->bestCand = 255;
    st->set_num_records(31);
    res->set_status_string(1, "Mueller");
    EXPECT_EQ(result("DastStatus::get_status " + h), "4");
    EXPECT_EQ(result("DastStatus::best_cand " + h), "255");
    EXPECT_EQ(result("DastStatus::num_records " + h), "31");
    EXPECT_EQ(result("DastStatus::get_string " + h), "Mueller");
    st->set_num_records(-3);
    EXPECT_EQ(code("DastStatus::num_records " + h), "TIE DastStatus::num_records -3");
}

TEST_F(PartsTest, RecordIdsAreUnsigned) {
    DastResult* res = blank(2, 1);
    std::string h = sugg(res, 0);
    struct Case {
        Large id;
        const char* want;
    } cases[] = {{0, "0"}, {7, "7"}, {0x80000000u, "2147483648"}, {0xFFFFFFFEu, "4294967294"}};
    for (const Case& c : cases) {
        res->get_sugg(0)->set_record_id(c.id);
        EXPECT_EQ(result("DastSuggestion::get_record_id " + h), c.want);
    }
    res->get_sugg(0)->set_record_id(0xFFFFFFFFu);
    EXPECT_EQ(code("DastSuggestion::get_record_id " + h), "TIE DastSuggestion::get_record_id 4294967295");
}

// ---------------------------------------------------------------- suggestions the result dropped

TEST_F(PartsTest, SuggestionsCutAwayHaveNoRecord) {
    DastResult* res = blank(3, 3);
    std::string kept = sugg(res, 0), gone = sugg(res, 2);
    result("DastSuggestion::set_rep " + gone + " 0 Before; DastSuggestion::set_record_info " + gone + " info");
    ASSERT_EQ(res->cut(1), 2);
    // The meta info commands fail.
    EXPECT_EQ(code("DastSuggestion::get_record_info " + gone), "TIE DastSuggestion::get_record_info NO_STRING");
    EXPECT_EQ(code("DastSuggestion::get_field_info " + gone + " 0"), "TIE DastSuggestion::get_field_info NO_STRING");
    struct Case {
        const char* cmd;
        const char* want_code;
    } cases[] = {
        {"set_record_info $s x", "-1"},
        {"append_record_info $s x", "-1"},
        {"set_field_info $s 0 x", "-1"},
        {"set_rep $s 0 x", "-1"},
        {"set_quality $s 10", "-1"},
        {"set_field_quality $s 0 10", "-1"},
        {"get_quality $s", "-1"},
        {"get_field_quality $s 0", "-1"},
        {"get_rep $s", "NO_OBJECT"},
        {"get_qualities $s", "NO_OBJECT"},
        {"get_record_id $s", "4294967295"},
        {"copy $s $k", "-1"},
        {"copy $k $s", "-1"},
    };
    result("set s " + gone + "; set k " + kept);
    for (const Case& c : cases) {
        std::string cmd = std::string("DastSuggestion::") + c.cmd;
        std::string name = cmd.substr(0, cmd.find(' '));
        EXPECT_EQ(code(cmd), "TIE " + name + " " + c.want_code) << cmd;
    }
    EXPECT_EQ(result("DastSuggestion::get_field_rep " + gone + " 0"), "");
    // The suggestion still counted works as before.
    EXPECT_EQ(result("DastSuggestion::set_rep " + kept + " 0 Still"), "0");
    EXPECT_EQ(res->get_num_suggs(), 1);
}

TEST_F(PartsTest, SuggestionsOfAReplacedArrayAreNeverRead) {
    DastResult* res = blank(3, 2);
    std::string old0 = sugg(res, 0), old1 = sugg(res, 1);
    result("DastSuggestion::set_rep " + old0 + " 0 Zero");
    // The suggestion array is made anew: the old slots are freed memory.
    ASSERT_EQ(res->add_suggs(5, 0), 7);
    EXPECT_EQ(code("DastSuggestion::get_record_info " + old0), "TIE DastSuggestion::get_record_info NO_STRING");
    EXPECT_EQ(code("DastSuggestion::set_rep " + old1 + " 0 x"), "TIE DastSuggestion::set_rep -1");
    EXPECT_EQ(code("DastSuggestion::copy " + old1 + " " + sugg(res, 5)), "TIE DastSuggestion::copy -1");
    // Handed out again, the suggestion is there (moved behind the new ones).
    EXPECT_EQ(result("DastSuggestion::get_field_rep " + sugg(res, 5) + " 0"), "Zero");
    // A removal leaves the last slot beyond the count.
    std::string last = sugg(res, 6);
    ASSERT_EQ(res->remove_sugg(0), 6);
    EXPECT_EQ(code("DastSuggestion::get_quality " + last), "TIE DastSuggestion::get_quality -1");
}

TEST_F(PartsTest, CandidatesAndStatusesNoLongerInTheResultAreRefused) {
    DastResult* res = blank(2, 0);
    ASSERT_EQ(res->add_cands(0, 3), 0);
    std::string c2 = cand(res, 0, 2), c0 = cand(res, 0, 0);
    EXPECT_EQ(result("DastCandidate::get_quality " + c2), "0");
    ASSERT_EQ(res->remove_cand(0, 0), 2);
    EXPECT_EQ(code("DastCandidate::get_rep " + c2), "TIE DastCandidate::get_rep NOT_IN_RESULT");
    EXPECT_EQ(code("DastCandidate::set_num_hits " + c2 + " 1"), "TIE DastCandidate::set_num_hits NOT_IN_RESULT");
    EXPECT_EQ(result("DastCandidate::get_rep " + c0), "");
    // A new candidate array: every old handle is refused.
    ASSERT_EQ(res->add_cands(0, 1), 2);
    EXPECT_EQ(code("DastCandidate::get_status " + c0), "TIE DastCandidate::get_status NOT_IN_RESULT");

    std::string st = status(res, 1);
    DastStatus* fresh = static_cast<DastStatus*>(zod_alloc(sizeof(DastStatus) * 2));
    for (int i = 0; i < 2; ++i)
        new (&fresh[i]) DastStatus();
    ASSERT_EQ(res->set_status(2, fresh), 0);
    std::string msg = fails("DastStatus::get_status " + st);
    EXPECT_NE(msg.find("no longer part of its result"), std::string::npos) << msg;
    EXPECT_EQ(code("DastStatus::get_mode " + st), "TIE DastStatus::get_mode NOT_IN_RESULT");
}

// ---------------------------------------------------------------- handles that are refused

TEST_F(PartsTest, PartsOfADeletedResultAreRefused) {
    DastResult* res = search(50);
    ASSERT_GT(res->get_num_suggs(), 0);
    std::string s = sugg(res, 0), st = status(res, 0);
    DastResult* cres = counted("first");
    int f = field_with_cands(cres);
    ASSERT_LT(f, cres->get_num_fields());
    std::string c = cand(cres, f, 0);
    drop(res);
    drop(cres);
    EXPECT_EQ(code("DastSuggestion::get_rep " + s), "TIE DastSuggestion::get_rep BAD_HANDLE P14DastSuggestion");
    EXPECT_EQ(code("DastSuggestion::copy " + s + " " + s), "TIE DastSuggestion::copy BAD_HANDLE P14DastSuggestion");
    EXPECT_EQ(code("DastCandidate::get_num_hits " + c),
              "TIE DastCandidate::get_num_hits BAD_HANDLE P13DastCandidate");
    EXPECT_EQ(code("DastStatus::get_string " + st), "TIE DastStatus::get_string BAD_HANDLE P10DastStatus");
}

TEST_F(PartsTest, ForeignGarbageAndForgottenHandlesAreArgumentErrors) {
    DastResult* res = blank(3, 1);
    std::string s = sugg(res, 0), st = status(res, 0);
    ASSERT_EQ(res->add_cands(0, 1), 0);
    std::string c = cand(res, 0, 0);
    struct Case {
        std::string cmd;
        const char* says;
    } cases[] = {
        {"DastSuggestion::get_rep " + handle_of(res), "Invalid type"},
        {"DastSuggestion::get_rep " + c, "Invalid type"},
        {"DastCandidate::get_rep " + s, "Invalid type"},
        {"DastStatus::get_mode " + s, "Invalid type"},
        {"DastSuggestion::copy " + s + " " + st, "Invalid type"},
        {"DastSuggestion::get_rep abc", "Unknown parameter 'abc'"},
        {"DastSuggestion::get_rep 0", "is nullptr"},
        {"DastStatus::get_status 12345678", "Invalid type"},
        {"DastCandidate::get_quality -1", "Invalid type"},
        {"DastSuggestion::get_rep", "Too few arguments"},
        {"DastSuggestion::set_rep " + s + " 0", "Too few arguments"},
        {"DastSuggestion::set_rep " + s + " x y", "Error in 2. Argument"},
        {"DastSuggestion::get_field_quality " + s + " 1.5", "Error in 2. Argument"},
        {"DastCandidate::set_num_hits " + c + " many", "Error in 2. Argument"},
        {"DastSuggestion::get_quality " + s + " extra", "Too many arguments"},
        {"DastStatus::best_cand " + st + " -nosuch", "Unknown option '-nosuch'"},
    };
    for (const Case& k : cases) {
        std::string msg = fails(k.cmd);
        EXPECT_NE(msg.find(k.says), std::string::npos) << k.cmd << " -> " << msg;
        EXPECT_NE(msg.find("Usage:"), std::string::npos) << k.cmd << " -> " << msg;
    }
    // A forgotten part handle is refused; the part stays in its result.
    tie_erase(res->get_sugg(0));
    EXPECT_EQ(code("DastSuggestion::get_quality " + s), "TIE DastSuggestion::get_quality BAD_HANDLE P14DastSuggestion");
    EXPECT_EQ(result("DastSuggestion::get_quality " + sugg(res, 0)), "0");
}

TEST_F(PartsTest, HandlesFromTheResultCommandsWork) {
    DastResult* res = search(88);
    ASSERT_GT(res->get_num_suggs(), 0);
    DastResult* cres = counted("street");
    int f = field_with_cands(cres);
    ASSERT_LT(f, cres->get_num_fields());
    result("set r " + handle_of(res) + "; set cr " + handle_of(cres) + "; set s [DastResult::get_sugg $r 0];"
           "set c [DastResult::get_alt_field $cr " + std::to_string(f) + " 0];"
           "set st [DastResult::get_field_status $r 0]");
    EXPECT_EQ(result("set s"), handle_of(res->get_sugg(0)));
    EXPECT_EQ(result("DastSuggestion::get_record_id $s"), std::to_string(res->get_sugg(0)->get_record_id()));
    EXPECT_EQ(result("DastCandidate::get_rep $c"), cres->get_alt(f, 0)->get_rep());
    EXPECT_EQ(result("DastCandidate::get_num_hits $c"), std::to_string(cres->get_alt(f, 0)->get_num_hits()));
    EXPECT_EQ(result("DastStatus::get_mode $st"), "?");
    // Forgetting a part leaves it in the result; handed out again it works.
    EXPECT_EQ(result("~DastSuggestion $s"), "");
    EXPECT_EQ(error_code("DastSuggestion::get_quality $s"),
              "TIE DastSuggestion::get_quality BAD_HANDLE P14DastSuggestion");
    EXPECT_EQ(result("DastSuggestion::get_quality [DastResult::get_sugg $r 0]"),
              std::to_string(res->get_sugg(0)->get_quality()));
    // Deleting a result forgets every handle of its parts.
    std::erase(results, res);
    std::erase(results, cres);
    EXPECT_EQ(result("~DastResult $r; ~DastResult $cr"), "");
    EXPECT_EQ(error_code("DastSuggestion::get_rep $s"), "TIE DastSuggestion::get_rep BAD_HANDLE P14DastSuggestion");
    EXPECT_EQ(error_code("DastCandidate::get_rep $c"), "TIE DastCandidate::get_rep BAD_HANDLE P13DastCandidate");
    EXPECT_EQ(error_code("DastStatus::get_status $st"), "TIE DastStatus::get_status BAD_HANDLE P10DastStatus");
}

TEST_F(PartsTest, PartRecordedWithoutResultIsTakenAsItIs) {
    DastSuggestion loose;
    loose.set(9, new DastRecord((Tiny)2), 0);
    tie_declare(tie_type_name<DastSuggestion*>(), &loose);
    std::string h = handle_of(&loose);
    EXPECT_EQ(result("DastSuggestion::set_rep " + h + " 1 B"), "0");
    EXPECT_EQ(result("DastSuggestion::get_rep " + h), "{} B");
    EXPECT_EQ(result("DastSuggestion::get_record_id " + h), "9");
    tie_erase(&loose);
    loose.delete_rep();
}

}  // namespace
