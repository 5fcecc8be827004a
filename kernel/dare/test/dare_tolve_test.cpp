// Decision rules: input expressions, filters, acceptors with their analysis
// lines, rule execution and the engine's walk with its cache of named
// results. Random rule chains are checked against a plain model of the walk;
// results made by the operations are tracked to show that only the final
// one survives a run.
#include "kernel/dare/dare_tolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/test/dare_result_model.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dast_result_test::ResultPtr;
using zod_test::ScopedCollect;
using Cat = DastResult::Category;
using Instr = DareTolveRule::Instruction;

// ------------------------------------------------------------- plain values

// A suggestion as a plain value: field 0 holds `value`, field 1 "x"; `fq`
// holds both field qualities or is empty (no field qualities).
struct Sugg {
    std::string value;
    int quality;
    std::string info;
    Large id;
    std::vector<int> fq;
    bool operator==(const Sugg&) const = default;
};

void PrintTo(const Sugg& s, std::ostream* os) {
    *os << "{" << s.value << " q" << s.quality << " '" << s.info << "' #" << s.id << "}";
}

struct Status {
    int match = 4;
    int best = 0;
    int mode = DastOptions::EMPTY;
};

struct Plain {
    std::vector<Sugg> suggs;
    Status status[2];
};

// Results made by the test's operations register here while alive.
std::set<const DastResult*>& alive() {
    static std::set<const DastResult*> set;
    return set;
}

class TrackedResult : public DastResult {
public:
    TrackedResult() : DastResult(2, 0, 255, 100) { alive().insert(this); }
    ~TrackedResult() override { alive().erase(this); }
};

void fill(DastResult* r, const Plain& p) {
    int n = (int)p.suggs.size();
    DastSuggestion* s = (DastSuggestion*)zod_alloc(sizeof(DastSuggestion) * (n ? n : 1));
    for (int i = 0; i < n; i++) {
        const Sugg& in = p.suggs[i];
        const char* strings[2] = {in.value.c_str(), "x"};
        new (&s[i]) DastSuggestion();
        s[i].set((int)in.id, new DastRecord(strings, 2, 0), 0);
        s[i].set_quality(in.quality);
        if (!in.info.empty())
            s[i].set_record_info(in.info.c_str());
        for (int f = 0; f < (int)in.fq.size(); f++)
            s[i].set_field_quality(f, in.fq[f]);
    }
    ASSERT_EQ(r->set_current_suggs(n, s), n);
    for (int f = 0; f < 2; f++) {
        DastStatus* st = r->get_field_status(f);
        st->set_status(p.status[f].match);
        st->bestCand = (Tiny)p.status[f].best;
        st->queryMode = (char)p.status[f].mode;
    }
}

DastResult* make(const Plain& p) {
    TrackedResult* r = new TrackedResult();
    fill(r, p);
    return r;
}

ResultPtr plain_result(const std::vector<Sugg>& suggs) {
    ResultPtr r(new DastResult(2, 0, 255, 100));
    Plain p;
    p.suggs = suggs;
    fill(r.get(), p);
    return r;
}

std::vector<Sugg> suggs_of(const DastResult* r) {
    std::vector<Sugg> out;
    for (int i = 0; r && i < r->get_num_suggs(); i++) {
        const DastSuggestion* s = r->get_sugg(i);
        Sugg v{s->get_field(0), s->get_quality(), s->get_record_info(), s->get_record_id(), {}};
        if (s->get_rep()->has_qualities())
            v.fq = {s->get_field_quality(0), s->get_field_quality(1)};
        out.push_back(v);
    }
    return out;
}

// Suggestions "a".. with the given qualities and record infos.
std::vector<Sugg> suggs(const std::vector<int>& qualities,
                        const std::vector<std::string>& infos = {}) {
    std::vector<Sugg> out;
    for (size_t i = 0; i < qualities.size(); i++)
        out.push_back({std::string(1, (char)('a' + i)), qualities[i],
                       i < infos.size() ? infos[i] : "", (Large)(i + 1), {}});
    return out;
}

// Collects the time-analysis lines written while it lives.
class TimeLines {
public:
    TimeLines() {
        time_analysis_reset(0);
        time_analysis_switch(1, 0);
    }
    ~TimeLines() { stop(); }
    std::vector<std::string> stop() {
        if (!running)
            return lines;
        running = false;
        ZodMemPoint* head = time_analysis_fetch(0);
        time_analysis_switch(0, 0);
        time_analysis_reset(0);
        for (ZodMemPoint* p = head; p; p = p->get_next(0)) {
            std::string c = p->get_comment() ? p->get_comment() : "";
            if (c != "START" && c != "STOP")
                lines.push_back(c);
        }
        if (head)
            ZodMemPoint::remove(head);
        return lines;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& line) {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }

private:
    bool running = true;
    std::vector<std::string> lines;
};

class TraceOn {
public:
    TraceOn() { ZodTracer::set("TOLVE_ACCEPTOR", 1); }
    ~TraceOn() { ZodTracer::set("TOLVE_ACCEPTOR", 0); }
};

// ------------------------------------------------------------- input expressions

struct InputCase {
    const char* text;
    DareTolveInput::Type type;
    const char* combination;  // null: none
    const char* inner;        // the inner expression's text, null: none
};

TEST(DareTolveInput, ParsesEveryExpressionForm) {
    const InputCase cases[] = {
        {"", DareTolveInput::UNDEF, nullptr, nullptr},
        {"result_2", DareTolveInput::NAMED, nullptr, nullptr},
        {"c()", DareTolveInput::SEARCH, "c", nullptr},
        {"()", DareTolveInput::SEARCH, "", nullptr},
        {"c1(c2())", DareTolveInput::REEVAL, "c1", "c2()"},
        {"c1(named)", DareTolveInput::REEVAL, "c1", "named"},
        {"a(b(c(d)))", DareTolveInput::REEVAL, "a", "b(c(d))"},
        // The last character closes whatever it is.
        {"c(xy", DareTolveInput::REEVAL, "c", "x"},
        {"c(", DareTolveInput::SEARCH, "c", nullptr},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.text);
        ZodAttach at;
        DareTolveInput in(c.text, &at);
        EXPECT_EQ(in.get_type(), c.type);
        EXPECT_STREQ(in.test_result_name(), c.text);
        if (c.combination)
            EXPECT_STREQ(in.get_combination_name(), c.combination);
        else
            EXPECT_EQ(in.get_combination_name(), nullptr);
        if (c.inner) {
            ASSERT_NE(in.test_reeval_input(), nullptr);
            EXPECT_STREQ(in.test_reeval_input()->test_result_name(), c.inner);
        } else {
            EXPECT_EQ(in.test_reeval_input(), nullptr);
        }
    }
    ZodAttach at;
    DareTolveInput none(nullptr, &at);
    EXPECT_EQ(none.get_type(), DareTolveInput::UNDEF);
    EXPECT_STREQ(none.test_result_name(), "");
}

TEST(DareTolveInput, NestedReevaluationsChainDownToTheSearch) {
    ZodAttach at;
    DareTolveInput in("a(b(c()))", &at);
    const DareTolveInput* p = &in;
    std::vector<std::string> names, combis;
    for (; p; p = p->test_reeval_input()) {
        names.push_back(p->test_result_name());
        combis.push_back(p->get_combination_name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a(b(c()))", "b(c())", "c()"}));
    EXPECT_EQ(combis, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(DareTolveInput, TooDeepNestingIsRefused) {
    auto nested = [](int depth) {
        std::string s = "x";
        for (int i = 0; i < depth; i++)
            s = "c(" + s + ")";
        return s;
    };
    ZodAttach at;
    ScopedCollect capture;
    DareTolveInput ok(nested(DareTolveInput::MAX_NESTING).c_str(), &at);
    EXPECT_EQ(ok.get_type(), DareTolveInput::REEVAL);
    EXPECT_TRUE(capture.collect.texts.empty());
    DareTolveInput deep(nested(DareTolveInput::MAX_NESTING + 1).c_str(), &at);
    EXPECT_EQ(deep.get_type(), DareTolveInput::UNDEF);
    EXPECT_EQ(deep.test_reeval_input(), nullptr);
    EXPECT_TRUE(capture.collect.has("nested deeper than 64 levels"));
}

TEST(DareTolveOutput, NamedExactlyWhenTheNameIsNotEmpty) {
    ZodAttach at;
    std::string name = "result_2";
    DareTolveOutput out(name.c_str(), &at);
    name[0] = 'X';
    EXPECT_EQ(out.get_type(), DareTolveOutput::NAMED);
    EXPECT_STREQ(out.test_result_name(), "result_2");
    EXPECT_EQ(DareTolveOutput("", &at).get_type(), DareTolveOutput::UNDEF);
    EXPECT_EQ(DareTolveOutput(nullptr, &at).get_type(), DareTolveOutput::UNDEF);
}

// ------------------------------------------------------------- filters

TEST(DareTolveFilter, EachFilterChecksOneSuggestion) {
    Sugg with_quals{"val", 120, "A B", 1, {90, 10}};
    Sugg plain{"other", 60, "", 2, {}};
    ResultPtr r = plain_result({with_quals, plain});
    const DastSuggestion* q = r->get_sugg(0);
    const DastSuggestion* p = r->get_sugg(1);

    DareTolveRecordMinQualFilter min120(120), min121(121);
    DareTolveFieldMinQualFilter f0_90(0, 90), f0_91(0, 91), f1_neg(1, -1), f1_zero(1, 0);
    std::string value = "val";
    DareTolveFieldValueFilter is_val(0, value.c_str());
    value = "changed";  // the filter holds its own copy
    DareTolveFieldValueFilter bad_field(7, "val");
    DareTolveIsRelationFilter is_ab("A B"), is_a("A"), is_empty("");
    DareTolveIncludeRelationFilter inc_b("B"), inc_c("C");
    DareTolveExcludeRelationFilter exc_b("B");

    struct Row {
        const char* name;
        const DareTolveFilter* filter;
        bool on_q, on_p;
    };
    const Row rows[] = {
        {"record min 120", &min120, true, false},
        {"record min 121", &min121, false, false},
        {"field 0 min 90", &f0_90, true, false},
        {"field 0 min 91", &f0_91, false, false},
        // Without field qualities a field counts -1.
        {"field 1 min -1", &f1_neg, true, true},
        {"field 1 min 0", &f1_zero, true, false},
        {"value val", &is_val, true, false},
        {"value of a bad field", &bad_field, false, false},
        {"is A B", &is_ab, true, false},
        {"is A", &is_a, false, false},
        {"is empty", &is_empty, false, true},
        {"include B", &inc_b, true, false},
        {"include C", &inc_c, false, false},
        {"exclude B", &exc_b, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.filter->check(q), row.on_q);
        EXPECT_EQ(row.filter->check(p), row.on_p);
    }
}

TEST(DareTolveFilter, CompoundsStopEarlyAndTreatMissingParts) {
    ResultPtr r = plain_result(suggs({100}));
    const DastSuggestion* s = r->get_sugg(0);
    DareTolveRecordMinQualFilter yes(50), no(150);
    struct Row {
        const char* name;
        std::vector<DareTolveFilter*> parts;
        bool and_result, or_result;
    };
    const std::vector<Row> rows = {
        {"no parts", {}, true, false},
        {"yes", {&yes}, true, true},
        {"yes no", {&yes, &no}, false, true},
        {"no no", {&no, &no}, false, false},
        {"missing part", {nullptr}, false, false},
        {"missing and yes", {nullptr, &yes}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<DareTolveFilter*> parts = row.parts;
        DareTolveAndFilter f_and((int)parts.size(), parts.data());
        DareTolveOrFilter f_or((int)parts.size(), parts.data());
        EXPECT_EQ(f_and.check(s), row.and_result);
        EXPECT_EQ(f_or.check(s), row.or_result);
    }
    DareTolveAndFilter negative(-3, nullptr);
    EXPECT_EQ(negative.numFilters, 0);
    EXPECT_TRUE(negative.check(s));
}

// ------------------------------------------------------------- acceptors

TEST(DareTolveAcceptor, CountsAndQualitiesFollowTheTable) {
    ResultPtr none = plain_result({});
    ResultPtr one = plain_result(suggs({40}));
    ResultPtr two = plain_result(suggs({90, 75}));
    DareTolveHasNumRecordsAcceptor has0(0), has2(2);
    DareTolveMinNumRecordsAcceptor min1(1);
    DareTolveMaxNumRecordsAcceptor max1(1);
    DareTolveRecordMinQualAcceptor q40(40), q41(41), q_neg(-5);
    DareTolveRecordMinDiffAcceptor d15(15), d16(16), d200(200);
    struct Row {
        const char* name;
        const DareTolveAcceptor* acc;
        bool on_null, on_none, on_one, on_two;
    };
    const Row rows[] = {
        {"has 0", &has0, true, true, false, false},
        {"has 2", &has2, false, false, false, true},
        {"min 1", &min1, false, false, true, true},
        {"max 1", &max1, true, true, true, false},
        {"min qual 40", &q40, false, false, true, true},
        {"min qual 41", &q41, false, false, false, true},
        {"min qual -5 needs a suggestion", &q_neg, false, false, true, true},
        {"diff 15", &d15, false, false, true, true},
        {"diff 16", &d16, false, false, true, false},
        {"diff 200 with one suggestion", &d200, false, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.acc->check(nullptr), row.on_null);
        EXPECT_EQ(row.acc->check(none.get()), row.on_none);
        EXPECT_EQ(row.acc->check(one.get()), row.on_one);
        EXPECT_EQ(row.acc->check(two.get()), row.on_two);
    }
}

TEST(DareTolveAcceptor, DedupDiffComparesWithTheFirstOtherValue) {
    auto with_values = [](const std::vector<std::string>& values, const std::vector<int>& q) {
        std::vector<Sugg> s = suggs(q);
        for (size_t i = 0; i < s.size(); i++)
            s[i].value = values[i];
        return plain_result(s);
    };
    struct Row {
        std::vector<std::string> values;
        std::vector<int> qualities;
        int min_diff;
        bool holds;
    };
    const Row rows[] = {
        {{"a", "a", "b"}, {90, 85, 60}, 20, true},   // 90 against 60
        {{"a", "a", "b"}, {90, 85, 60}, 30, true},   // the border holds
        {{"a", "a", "b"}, {90, 85, 60}, 31, false},
        {{"a", "a"}, {90, 89}, 20, true},            // nothing differs
        {{"a"}, {10}, 200, true},
        {{"a", "b", "c"}, {90, 80, 10}, 20, false},  // the first other value counts
    };
    for (const Row& row : rows) {
        ResultPtr r = with_values(row.values, row.qualities);
        DareTolveRecordMinDiffWithDedupAcceptor acc(row.min_diff, 0);
        EXPECT_EQ(acc.check(r.get()), row.holds) << row.values.size() << " " << row.min_diff;
    }
    DareTolveRecordMinDiffWithDedupAcceptor acc(0, 0);
    EXPECT_FALSE(acc.check(nullptr));
    ResultPtr empty = plain_result({});
    EXPECT_FALSE(acc.check(empty.get()));
}

TEST(DareTolveAcceptor, RelationAcceptorsLookAtEveryRecordInfo) {
    ResultPtr clean = plain_result(suggs({90, 80}, {"A B", "C"}));
    ResultPtr tagged = plain_result(suggs({90, 80}, {"A X", "C"}));
    DareTolveExcludeRelationAcceptor exclude("X");
    DareTolveIncludeRelationAcceptor include("X");
    EXPECT_TRUE(exclude.check(clean.get()));
    EXPECT_FALSE(exclude.check(tagged.get()));
    EXPECT_FALSE(include.check(clean.get()));
    EXPECT_TRUE(include.check(tagged.get()));
    EXPECT_TRUE(exclude.check(nullptr));
    EXPECT_FALSE(include.check(nullptr));
}

TEST(DareTolveAcceptor, CompatFieldFollowsItsSteps) {
    struct Row {
        const char* name;
        int field, min_q, max_diff, def_q;
        Status status;
        std::vector<Sugg> s;
        bool holds;
    };
    Status matched{4, 200, 1};
    Status unmatched{0, 0, 1};
    Status empty_mode{4, 0, DastOptions::EMPTY};
    Status fs_mode{4, 0, DastOptions::FS_COMPLETE};
    Status zero_best_search{4, 0, 1};
    std::vector<Sugg> q180{{"a", 200, "", 1, {180, 0}}};
    std::vector<Sugg> no_quals{{"a", 200, "", 1, {}}};
    const std::vector<Row> rows = {
        {"unknown field", -1, 255, 0, 1, matched, {}, true},
        {"mandatory, match status 0", 0, 255, 0, 1, unmatched, {}, true},
        {"optional, match status 0, no suggestion", 0, 0, 255, 0, unmatched, {}, false},
        {"mandatory, empty mode without candidate", 0, 255, 0, 1, empty_mode, {}, true},
        {"mandatory, full-scan mode without candidate", 0, 255, 0, 1, fs_mode, {}, true},
        {"mandatory, searching mode without candidate", 0, 0, 255, 1, zero_best_search, {},
         false},
        {"within distance", 0, 150, 20, 0, matched, q180, true},
        {"too far below the best candidate", 0, 150, 19, 0, matched, q180, false},
        {"below the minimum", 0, 181, 255, 0, matched, q180, false},
        {"no field qualities read -1", 0, -1, 201, 0, matched, no_quals, true},
        {"field beyond the result", 5, -10, 255, 0, matched, q180, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResultPtr r(new DastResult(2, 0, 255, 100));
        Plain p;
        p.suggs = row.s;
        p.status[0] = row.status;
        fill(r.get(), p);
        DareTolveCompatFieldAcceptor acc(row.field, row.min_q, row.max_diff, row.def_q);
        EXPECT_EQ(acc.check(r.get()), row.holds);
    }
}

TEST(DareTolveAcceptor, CompoundsTreatMissingPartsAndNoParts) {
    ResultPtr r = plain_result(suggs({100}));
    DareTolveMinNumRecordsAcceptor yes(1), no(2);
    struct Row {
        const char* name;
        std::vector<DareTolveAcceptor*> parts;
        bool and_result, or_result;
    };
    const std::vector<Row> rows = {
        {"no parts", {}, true, false},
        {"yes no", {&yes, &no}, false, true},
        {"missing part", {nullptr}, false, false},
        {"missing and yes", {nullptr, &yes}, false, true},
        {"yes yes", {&yes, &yes}, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<DareTolveAcceptor*> parts = row.parts;
        DareTolveAndAcceptor a((int)parts.size(), parts.data());
        DareTolveOrAcceptor o((int)parts.size(), parts.data());
        EXPECT_EQ(a.check(r.get()), row.and_result);
        EXPECT_EQ(o.check(r.get()), row.or_result);
        EXPECT_EQ(a.check(nullptr), row.parts.empty());
    }
}

TEST(DareTolveAcceptor, AnalysisLinesGoToTheTimeAnalysis) {
    DareTolveMinNumRecordsAcceptor min2(2);
    DareTolveHasNumRecordsAcceptor has3(3);
    std::vector<DareTolveAcceptor*> parts = {&min2, &has3};
    DareTolveAndAcceptor both(2, parts.data());
    DareTolveOrAcceptor either(2, parts.data());
    DareTolveMaxNumRecordsAcceptor max4(4);
    DareTolveRecordMinQualAcceptor q50(50);
    DareTolveRecordMinDiffAcceptor d10(10);
    DareTolveRecordMinDiffWithDedupAcceptor dd(10, 3);
    DareTolveIncludeRelationAcceptor inc("R1");
    DareTolveExcludeRelationAcceptor exc("R2");
    DareTolveCompatFieldAcceptor mand(1, 100, 20, 1), opt(2, 90, 30, 0);
    const std::vector<std::pair<const DareTolveAcceptor*, std::string>> rows = {
        {&both, "AndAcceptor: 2 subacceptors"},
        {&either, "OrAcceptor: 2 subacceptors"},
        {&has3, "HasNumRecordsAcceptor: 3 Records exact"},
        {&min2, "MinNumRecordsAcceptor: 2 Records min"},
        {&max4, "MaxNumRecordsAcceptor: 4 Records max"},
        {&q50, "RecordMinQualAcceptor: 50 "},
        {&d10, "RecordMinDiffAcceptor: 10 "},
        {&dd, "RecordMinDiffWithDedupAcceptor: 10 with dedup field 3 "},
        {&inc, "TolveIncludeRelationAcceptor: Relation=R1"},
        {&exc, "TolveExcludeRelationAcceptor: Relation=R2"},
        {&mand, "CompatFieldAcceptor 1 (mandatory): Min:100(Diff:20) "},
        {&opt, "CompatFieldAcceptor 2 (optional): Min:90(Diff:30) "},
    };
    for (const auto& row : rows) {
        TimeLines t;
        row.first->analysis();
        EXPECT_EQ(t.stop(), std::vector<std::string>{row.second});
    }
    // A failing part of an "and" is named and analysed.
    ResultPtr r = plain_result(suggs({10, 20}));
    TimeLines t;
    EXPECT_FALSE(both.check(r.get()));
    EXPECT_EQ(t.stop(), (std::vector<std::string>{"AndAcceptor: Rejected by acceptor 1",
                                                  "HasNumRecordsAcceptor: 3 Records exact"}));
}

TEST(DareTolveAcceptor, TraceSwitchPrintsOnTheDefaultReporter) {
    DareTolveRecordMinQualAcceptor q50(50);
    DareTolveHasNumRecordsAcceptor has3(3);
    std::vector<DareTolveAcceptor*> parts = {&q50, &has3};
    DareTolveAndAcceptor both(2, parts.data());
    DareTolveOrAcceptor none(0, nullptr);
    DareTolveRecordMinDiffWithDedupAcceptor dd(50, 0);
    std::vector<Sugg> s = suggs({90, 85, 60});
    s[1].value = "a";
    ResultPtr r = plain_result(s);
    {
        ScopedCollect quiet;
        both.analysis();
        none.check(r.get());
        dd.check(r.get());
        EXPECT_TRUE(quiet.collect.texts.empty());
    }
    TraceOn trace;
    ScopedCollect capture;
    TimeLines t;
    both.analysis();
    EXPECT_FALSE(none.check(r.get()));
    EXPECT_FALSE(dd.check(r.get()));  // 90 - 60 < 50
    std::vector<std::string> texts = capture.collect.texts;
    EXPECT_EQ(texts, (std::vector<std::string>{"AndAcceptor: 2 subacceptors\n",
                                               "RecordMinQualAcceptor: 50 \n",
                                               "OrAcceptor: Rejected\n",
                                               "RecordMinDiffWithDedupAcceptor: Rejected "
                                               "(90-60) (a-c)\n"}));
    // Parts are analysed after the compound's own line.
    EXPECT_EQ(t.stop(), (std::vector<std::string>{"AndAcceptor: 2 subacceptors",
                                                  "RecordMinQualAcceptor: 50 ",
                                                  "HasNumRecordsAcceptor: 3 Records exact"}));
}

// ------------------------------------------------------------- rule sets in tests

// Owns the rules, filters, acceptors and strings of a test's rule set.
struct RuleSet {
    ZodAttach at;
    std::deque<std::unique_ptr<DareTolveRule>> rules;
    std::deque<std::unique_ptr<DareTolveFilter>> filters;
    std::deque<std::unique_ptr<DareTolveAcceptor>> acceptors;
    std::deque<std::vector<DareTolveFilter*>> filterArrays;
    std::deque<std::vector<DareTolveAcceptor*>> acceptorArrays;

    template <class F, class... A>
    F* filter(A... args) {
        filters.push_back(std::make_unique<F>(args...));
        return static_cast<F*>(filters.back().get());
    }
    template <class T, class... A>
    T* acceptor(A... args) {
        acceptors.push_back(std::make_unique<T>(args...));
        return static_cast<T*>(acceptors.back().get());
    }
    DareTolveFilter* accept_all() { return filter<DareTolveAndFilter>(0, nullptr); }
    DareTolveRule* rule(const char* id, const char* relation, const char* input,
                        const char* output, int penalty, const DareTolveFilter* f,
                        const DareTolveAcceptor* a, Instr yes, Instr no) {
        rules.push_back(std::make_unique<DareTolveRule>(id, relation, DareTolveInput(input, &at),
                                                        DareTolveOutput(output, &at), penalty, f,
                                                        a, yes, no));
        return rules.back().get();
    }
};

// Operations over fixed search answers per combination, logging every call.
struct Ops {
    std::map<std::string, Plain> searches;
    Plain created;
    std::vector<std::string> calls;
    DareFunctionOperations ops{
        [this] {
            calls.push_back("create");
            return make(created);
        },
        [this](const DastResult* in, const char* combination) {
            calls.push_back(std::string("reeval ") + combination);
            return reeval(in, combination);
        },
        [this](const DareMultiQuery*, const char* combination) {
            calls.push_back(std::string("search ") + combination);
            return make(searches[combination]);
        }};

    // A re-evaluation reverses the order and raises each quality by the
    // combination name's length.
    static DastResult* reeval(const DastResult* in, const char* combination) {
        Plain p;
        std::vector<Sugg> s = suggs_of(in);
        for (auto it = s.rbegin(); it != s.rend(); ++it) {
            it->quality = (it->quality + (int)strlen(combination)) % 256;
            p.suggs.push_back(*it);
        }
        return make(p);
    }
};

// Runs and owns the final result; `caller` is the caller's own result.
struct Outcome {
    int rc;
    DastResult* result;
    ResultPtr caller;
    ResultPtr owned;
};

Outcome run_rules(const DareTolveRule* start, const DareTolveOperations* ops) {
    DareMultiQuery query(2);
    Outcome run{0, nullptr, ResultPtr(new DastResult(2, 0, 255, 100)), nullptr};
    run.result = run.caller.get();
    DareTolveEngine engine(start, ops);
    run.rc = engine.run(&run.result, &query);
    EXPECT_TRUE(engine.resultCache.empty());
    if (run.result != run.caller.get())
        run.owned.reset(run.result);
    return run;
}

// ------------------------------------------------------------- rules and engine

TEST(DareTolveEngine, SingleSearchRuleDecidesOnItsCopies) {
    RuleSet set;
    DareTolveAcceptor* min1 = set.acceptor<DareTolveMinNumRecordsAcceptor>(1);
    DareTolveRule* rule = set.rule("exact_rule", "REL", "c()", "out", 0, set.accept_all(), min1,
                                   Instr(DastResult::EXACT, nullptr),
                                   Instr(DastResult::NONE, nullptr));
    Ops ops;
    ops.searches["c"].suggs = suggs({200, 150}, {"", "OLD"});
    Outcome run = run_rules(rule, &ops.ops);
    ASSERT_EQ(run.rc, 0);
    ASSERT_NE(run.owned, nullptr);
    EXPECT_EQ(run.result->get_category(), DastResult::EXACT);
    EXPECT_STREQ(run.result->get_rule(), "exact_rule");
    EXPECT_STREQ(run.result->get_reason(), "ALL_OK");
    std::vector<Sugg> want = suggs({200, 150}, {"REL", "OLD REL"});
    EXPECT_EQ(suggs_of(run.result), want);
    EXPECT_EQ(ops.calls, std::vector<std::string>{"search c"});
    EXPECT_TRUE(alive().empty());

    // Nothing found: the otherwise instruction stops with NONE.
    Ops empty_ops;
    Outcome none = run_rules(rule, &empty_ops.ops);
    ASSERT_EQ(none.rc, 0);
    EXPECT_EQ(none.result->get_category(), DastResult::NONE);
    EXPECT_EQ(none.result->get_num_suggs(), 0);
    EXPECT_TRUE(alive().empty());
}

TEST(DareTolveEngine, PenaltyClampsCopiedQualitiesToTheByte) {
    struct Row {
        int penalty, quality, expected;
    };
    const Row rows[] = {
        {30, 20, 0},     // would go below 0
        {30, 200, 170},
        {20, 20, 0},
        {0, 77, 77},
        {-100, 200, 255},  // would go above 255
        {-5, 10, 15},
        {INT32_MIN, 100, 255},
        {INT32_MAX, 100, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.penalty);
        RuleSet set;
        DareTolveRule* rule = set.rule(
            "p", "", "c()", "out", row.penalty, set.accept_all(),
            set.acceptor<DareTolveAndAcceptor>(0, nullptr), Instr(DastResult::MATCH, nullptr),
            Instr(DastResult::NONE, nullptr));
        Ops ops;
        ops.searches["c"].suggs = suggs({row.quality});
        Outcome run = run_rules(rule, &ops.ops);
        ASSERT_EQ(run.rc, 0);
        ASSERT_EQ(run.result->get_num_suggs(), 1);
        EXPECT_EQ(run.result->get_sugg(0)->get_quality(), row.expected);
    }
}

TEST(DareTolveEngine, RulesSharingAnOutputPutTheLaterCopiesFirst) {
    RuleSet set;
    DareTolveAcceptor* all = set.acceptor<DareTolveAndAcceptor>(0, nullptr);
    DareTolveAcceptor* never = set.acceptor<DareTolveOrAcceptor>(0, nullptr);
    DareTolveRule* second = set.rule("second", "S", "c2()", "shared", 0, set.accept_all(), all,
                                     Instr(DastResult::SELECT, nullptr),
                                     Instr(DastResult::NONE, nullptr));
    DareTolveRule* first = set.rule("first", "F", "c1()", "shared", 0, set.accept_all(), never,
                                    Instr(DastResult::NONE, nullptr),
                                    Instr(DastResult::NO_DECISION, second));
    Ops ops;
    ops.searches["c1"].suggs = suggs({10, 11});
    ops.searches["c2"].suggs = suggs({20, 21});
    Outcome run = run_rules(first, &ops.ops);
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(run.result->get_category(), DastResult::SELECT);
    EXPECT_STREQ(run.result->get_rule(), "second");
    std::vector<int> q;
    std::vector<std::string> info;
    for (const Sugg& s : suggs_of(run.result)) {
        q.push_back(s.quality);
        info.push_back(s.info);
    }
    EXPECT_EQ(q, (std::vector<int>{20, 21, 10, 11}));
    EXPECT_EQ(info, (std::vector<std::string>{"S", "S", "F", "F"}));
    EXPECT_TRUE(alive().empty());
}

TEST(DareTolveEngine, RulesOfOneInputShareOneSearchAndLeaveItUnchanged) {
    RuleSet set;
    DareTolveAcceptor* never = set.acceptor<DareTolveOrAcceptor>(0, nullptr);
    DareTolveAcceptor* all = set.acceptor<DareTolveAndAcceptor>(0, nullptr);
    // The third rule reads the shared input by name after both ran.
    DareTolveRule* third = set.rule("third", "", "c()", "c()", 0, nullptr, all,
                                    Instr(DastResult::CONFIRM, nullptr),
                                    Instr(DastResult::NONE, nullptr));
    DareTolveRule* second = set.rule("second", "B", "c()", "o2", 0, set.accept_all(), never,
                                     Instr(DastResult::NONE, nullptr),
                                     Instr(DastResult::NO_DECISION, third));
    DareTolveRule* first = set.rule("first", "A", "c()", "o1", 0, set.accept_all(), never,
                                    Instr(DastResult::NONE, nullptr),
                                    Instr(DastResult::NO_DECISION, second));
    Ops ops;
    ops.searches["c"].suggs = suggs({90, 80}, {"X", ""});
    Outcome run = run_rules(first, &ops.ops);
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(ops.calls, std::vector<std::string>{"search c"});
    EXPECT_EQ(run.result->get_category(), DastResult::CONFIRM);
    // The rule without filter decides on its input itself; the relation
    // copies of the others never reached it. An empty relation adds nothing.
    EXPECT_EQ(suggs_of(run.result), suggs({90, 80}, {"X", ""}));
    EXPECT_EQ(alive().size(), 1u);  // the final result: the search itself
    EXPECT_EQ(alive().count(run.result), 1u);
}

TEST(DareTolveEngine, RuleWithoutFilterTagsItsInputInPlace) {
    RuleSet set;
    DareTolveRule* rule = set.rule("r", "TAG", "c()", "c()", 50, nullptr,
                                   set.acceptor<DareTolveAndAcceptor>(0, nullptr),
                                   Instr(DastResult::SAMPLE, nullptr),
                                   Instr(DastResult::NONE, nullptr));
    Ops ops;
    ops.searches["c"].suggs = suggs({90, 80}, {"", "A"});
    Outcome run = run_rules(rule, &ops.ops);
    ASSERT_EQ(run.rc, 0);
    // No copies, so no penalty either.
    EXPECT_EQ(suggs_of(run.result), suggs({90, 80}, {"TAG", "A TAG"}));
}

TEST(DareTolveEngine, FilterIntoItsOwnInputCopiesTheOriginalsOnce) {
    RuleSet set;
    DareTolveFilter* high = set.filter<DareTolveRecordMinQualFilter>(50);
    DareTolveRule* rule = set.rule("r", "T", "c()", "c()", 1, high,
                                   set.acceptor<DareTolveAndAcceptor>(0, nullptr),
                                   Instr(DastResult::SAMPLE, nullptr),
                                   Instr(DastResult::NONE, nullptr));
    Ops ops;
    ops.searches["c"].suggs = suggs({90, 10, 60});
    Outcome run = run_rules(rule, &ops.ops);
    ASSERT_EQ(run.rc, 0);
    std::vector<int> q;
    for (const Sugg& s : suggs_of(run.result))
        q.push_back(s.quality);
    EXPECT_EQ(q, (std::vector<int>{89, 59, 90, 10, 60}));
}

// Each rule copies its own input in front of it; 40 of them would make 2^41
// suggestions without the output limit.
TEST(DareTolveEngine, RulesDoublingTheirOwnInputStopAtTheOutputLimit) {
    RuleSet set;
    const DareTolveRule* next = nullptr;
    for (int i = 0; i < 40; i++)
        next = set.rule("d", "", "c()", "c()", 0, set.accept_all(),
                        set.acceptor<DareTolveOrAcceptor>(0, nullptr),
                        Instr(DastResult::NONE, nullptr),
                        next ? Instr(DastResult::NO_DECISION, next)
                             : Instr(DastResult::EXACT, nullptr));
    Ops ops;
    ops.searches["c"].suggs = suggs({90, 80});
    Outcome run = run_rules(next, &ops.ops);
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(run.result->get_num_suggs(), DareTolveRule::MAX_OUTPUT_SUGGS);
    EXPECT_EQ(ops.calls, std::vector<std::string>{"search c"});
}

TEST(DareTolveEngine, ReevaluationsAreCachedUnderEachExpression) {
    RuleSet set;
    DareTolveAcceptor* never = set.acceptor<DareTolveOrAcceptor>(0, nullptr);
    DareTolveAcceptor* all = set.acceptor<DareTolveAndAcceptor>(0, nullptr);
    DareTolveRule* last = set.rule("last", "", "c2()", "c2()", 0, nullptr, all,
                                   Instr(DastResult::SUGGEST, nullptr),
                                   Instr(DastResult::NONE, nullptr));
    DareTolveRule* first = set.rule("first", "", "c1(c2())", "o", 0, set.accept_all(), never,
                                    Instr(DastResult::NONE, nullptr),
                                    Instr(DastResult::NO_DECISION, last));
    Ops ops;
    ops.searches["c2"].suggs = suggs({10, 20});
    DareMultiQuery query(2);
    DareTolveEngine engine(first, &ops.ops);
    DareTolveInput in = first->get_input();
    DastResult* reevaluated = engine.get_input_result(&in, &query);
    EXPECT_EQ(engine.get_result("c1(c2())"), reevaluated);
    ASSERT_NE(engine.get_result("c2()"), nullptr);
    EXPECT_EQ(suggs_of(engine.get_result("c2()")), suggs({10, 20}));
    std::vector<int> q;
    for (const Sugg& s : suggs_of(reevaluated))
        q.push_back(s.quality);
    EXPECT_EQ(q, (std::vector<int>{22, 12}));
    EXPECT_EQ(engine.get_input_result(&in, &query), reevaluated);
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"search c2", "reeval c1"}));

    DastResult* result = nullptr;
    ASSERT_EQ(engine.run(&result, &query), 0);
    ResultPtr owned(result);
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"search c2", "reeval c1"}));
    EXPECT_EQ(result->get_category(), DastResult::SUGGEST);
    EXPECT_EQ(engine.get_result("c2()"), nullptr);
    EXPECT_EQ(alive(), std::set<const DastResult*>{result});
}

TEST(DareTolveEngine, OutputsAreMadeFromTheirBlueprintOnce) {
    Ops ops;
    ops.searches["c"].suggs = suggs({10});
    ops.searches["c"].status[1] = Status{3, 77, 1};
    ZodAttach at;
    DareTolveEngine engine(nullptr, &ops.ops);
    DareMultiQuery query(2);
    DareTolveInput in("c()", &at);
    DastResult* blueprint = engine.get_input_result(&in, &query);
    DareTolveOutput out("o", &at);
    DastResult* made = engine.get_output_result(&out, blueprint);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->get_num_suggs(), 0);
    EXPECT_EQ(made->get_field_status(1)->best_cand(), 77);
    EXPECT_EQ(engine.get_output_result(&out, blueprint), made);
    DareTolveOutput same("c()", &at);
    EXPECT_EQ(engine.get_output_result(&same, blueprint), blueprint);
    DareTolveOutput fresh("p", &at);
    EXPECT_EQ(engine.get_output_result(&fresh, nullptr), nullptr);
    DareTolveOutput undef("", &at);
    EXPECT_EQ(engine.get_output_result(&undef, blueprint), nullptr);
    DareTolveInput none("", &at);
    EXPECT_EQ(engine.get_input_result(&none, &query), nullptr);
    engine.delete_cached_results(nullptr);
    EXPECT_TRUE(engine.resultCache.empty());
    EXPECT_TRUE(alive().empty());
}

TEST(DareTolveEngine, ResultStoredUnderTwoNamesIsDeletedOnce) {
    ZodAttach at;
    Ops ops;
    DareTolveEngine engine(nullptr, &ops.ops);
    DastResult* shared = make(Plain{});
    DastResult* kept = make(Plain{});
    engine.resultCache["one"] = shared;
    engine.resultCache["two"] = shared;
    engine.resultCache["three"] = kept;
    engine.resultCache["empty"] = nullptr;
    engine.delete_cached_results(kept);
    EXPECT_TRUE(engine.resultCache.empty());
    EXPECT_EQ(alive(), std::set<const DastResult*>{kept});
    delete kept;
}

TEST(DareTolveEngine, RunsWithoutDecisionKeepTheCallersResult) {
    RuleSet set;
    DareTolveAcceptor* never = set.acceptor<DareTolveOrAcceptor>(0, nullptr);
    DareTolveRule* open_end = set.rule("open", "", "c()", "o", 0, set.accept_all(), never,
                                       Instr(DastResult::EXACT, nullptr),
                                       Instr(DastResult::NO_DECISION, nullptr));
    // A decision with nothing to mark: an undefined input and an unknown output.
    DareTolveRule* no_output = set.rule("blind", "", "", "o", 0, set.accept_all(),
                                        set.acceptor<DareTolveAndAcceptor>(0, nullptr),
                                        Instr(DastResult::EXACT, nullptr),
                                        Instr(DastResult::NONE, nullptr));
    // A rule without acceptor never accepts.
    DareTolveRule* no_acceptor = set.rule("noacc", "", "c()", "o", 0, set.accept_all(), nullptr,
                                          Instr(DastResult::EXACT, nullptr),
                                          Instr(DastResult::NO_DECISION, nullptr));
    DareTolveRule* loop = set.rule("loop", "", "c()", "o", 0, set.accept_all(), never,
                                   Instr(DastResult::EXACT, nullptr),
                                   Instr(DastResult::NO_DECISION, nullptr));
    loop->noInstruction.jumpTo = loop;
    struct Row {
        const char* name;
        const DareTolveRule* start;
        const char* warning;
    };
    const Row rows[] = {
        {"no start rule", nullptr, nullptr},
        {"chain without category", open_end, nullptr},
        {"decision without output", no_output, "Rule blind decided without an output result"},
        {"missing acceptor", no_acceptor, nullptr},
        {"rule met twice", loop, "Rule loop reached twice in one run"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ops ops;
        ops.searches["c"].suggs = suggs({99});
        ScopedCollect capture;
        Outcome run = run_rules(row.start, &ops.ops);
        EXPECT_EQ(run.rc, -1);
        EXPECT_EQ(run.result, run.caller.get());
        EXPECT_EQ(run.caller->get_category(), DastResult::NONE);
        EXPECT_TRUE(alive().empty());
        if (row.warning)
            EXPECT_TRUE(capture.collect.has(row.warning));
        else
            EXPECT_TRUE(capture.collect.texts.empty());
    }
}

TEST(DareTolveEngine, OperationFailuresLeaveRunAfterCleaningUp) {
    RuleSet set;
    DareTolveAcceptor* never = set.acceptor<DareTolveOrAcceptor>(0, nullptr);
    DareTolveRule* second = set.rule("second", "", "c2(c1())", "o2", 0, set.accept_all(), never,
                                     Instr(DastResult::EXACT, nullptr),
                                     Instr(DastResult::NONE, nullptr));
    DareTolveRule* first = set.rule("first", "", "c1()", "o1", 0, set.accept_all(), never,
                                    Instr(DastResult::EXACT, nullptr),
                                    Instr(DastResult::NO_DECISION, second));
    DareMultiQuery query(2);
    // An empty function object throws.
    DareFunctionOperations no_reeval([] { return make(Plain{}); }, nullptr,
                                     [](const DareMultiQuery*, const char*) {
                                         return make(Plain{});
                                     });
    DastResult* result = nullptr;
    {
        DareTolveEngine engine(first, &no_reeval);
        EXPECT_THROW(engine.run(&result, &query), std::bad_function_call);
        EXPECT_TRUE(engine.resultCache.empty());
    }
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(alive().empty());
    DareFunctionOperations failing(nullptr, nullptr,
                                   [](const DareMultiQuery*, const char* c) -> DastResult* {
                                       if (strcmp(c, "c1") == 0)
                                           return make(Plain{});
                                       throw std::runtime_error("search failed");
                                   });
    DareTolveInput in("c2()", &set.at);
    {
        DareTolveEngine engine(second, &failing);
        DareTolveInput c1("c1()", &set.at);
        engine.get_input_result(&c1, &query);
        EXPECT_THROW(engine.get_input_result(&in, &query), std::runtime_error);
        EXPECT_EQ(alive().size(), 1u);
    }
    // The engine's end deletes what its cache still held.
    EXPECT_TRUE(alive().empty());
    EXPECT_THROW(failing.create(), std::bad_function_call);
}

TEST(DareTolveEngine, RunWritesItsMarkAndRuleLines) {
    RuleSet set;
    DareTolveRule* rule = set.rule("r1", "REL", "comb()", "out", 0, set.accept_all(),
                                   set.acceptor<DareTolveMinNumRecordsAcceptor>(1),
                                   Instr(DastResult::MATCH, nullptr),
                                   Instr(DastResult::NONE, nullptr));
    Ops ops;
    ops.searches["comb"].suggs = suggs({90, 80});
    std::vector<std::string> lines;
    {
        TimeLines t;
        Outcome run = run_rules(rule, &ops.ops);
        lines = t.stop();
    }
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "TOLVE_ENGINE_RUN");
    EXPECT_EQ(lines.back(), "---END---");
    EXPECT_TRUE(TimeLines::has(lines, "Rule r1: REL: Combination: comb->comb(), 2 suggs"));

    TraceOn trace;
    ScopedCollect capture;
    Outcome traced = run_rules(rule, &ops.ops);
    EXPECT_EQ(capture.collect.texts,
              (std::vector<std::string>{"Rule r1: REL: Combination: comb->comb(),\n",
                                        "Rule r1 accepted\n"}));
}

// ------------------------------------------------------------- random chains against a model

// A filter or acceptor as a plain value: built into the real classes and
// checked by the plain functions below.
struct Cond {
    int kind = 0;
    int a = 0, b = 0, c = 0, d = 0;
    std::string s;
    std::vector<Cond> parts;
};

enum FilterKind { F_AND, F_OR, F_MISSING, F_REC_Q, F_FIELD_Q, F_VALUE, F_IS, F_INC, F_EXC };
enum AccKind {
    A_AND, A_OR, A_MISSING, A_HAS, A_MIN, A_MAX, A_REC_Q, A_DIFF, A_DEDUP, A_INC, A_EXC, A_COMPAT
};

const char* const kValues[] = {"a", "b", "c"};
const char* const kInfos[] = {"", "A", "A B", "X", "B X"};
const char* const kRelations[] = {"", "A", "B", "X"};

// Qualities and thresholds in steps of 10, so that the borders are met.
int step(std::mt19937& rng, int steps) { return (int)(rng() % steps) * 10; }

Cond random_filter(std::mt19937& rng, int depth) {
    int kind = (int)(rng() % (depth > 0 ? 9 : 7)) + (depth > 0 ? 0 : 2);
    Cond c;
    c.kind = kind;
    // Field 2 does not exist.
    c.a = kind == F_FIELD_Q || kind == F_VALUE ? (int)(rng() % 3) : step(rng, 27) - 10;
    c.b = step(rng, 27) - 10;
    c.s = kind == F_VALUE ? kValues[rng() % 3] : kRelations[rng() % 4];
    if (kind == F_AND || kind == F_OR) {
        int n = (int)(rng() % 4);
        for (int i = 0; i < n; i++)
            c.parts.push_back(random_filter(rng, depth - 1));
    }
    return c;
}

Cond random_acceptor(std::mt19937& rng, int depth) {
    int kind = (int)(rng() % (depth > 0 ? 12 : 10)) + (depth > 0 ? 0 : 2);
    Cond c;
    c.kind = kind;
    c.a = (int)(rng() % 5);                 // counts
    if (kind == A_REC_Q || kind == A_DIFF || kind == A_DEDUP)
        c.a = step(rng, 12) - 20;
    c.b = rng() % 4 == 0 ? 1 : 0;           // dedup field
    c.s = kRelations[rng() % 4];
    if (kind == A_COMPAT) {
        c.a = (int)(rng() % 4) - 1;         // field -1 .. 2
        c.b = step(rng, 27) - 10;           // min quality
        c.c = step(rng, 12) - 10;           // max difference
        c.d = (int)(rng() % 3) - 1;         // default quality
    }
    if (kind == A_AND || kind == A_OR) {
        int n = (int)(rng() % 4);
        for (int i = 0; i < n; i++)
            c.parts.push_back(random_acceptor(rng, depth - 1));
    }
    return c;
}

DareTolveFilter* build_filter(RuleSet& set, const Cond& c) {
    switch (c.kind) {
        case F_AND:
        case F_OR: {
            std::vector<DareTolveFilter*> parts;
            for (const Cond& p : c.parts)
                parts.push_back(build_filter(set, p));
            set.filterArrays.push_back(parts);
            DareTolveFilter** arr = set.filterArrays.back().data();
            int n = (int)parts.size();
            if (c.kind == F_AND)
                return set.filter<DareTolveAndFilter>(n, arr);
            return set.filter<DareTolveOrFilter>(n, arr);
        }
        case F_MISSING: return nullptr;
        case F_REC_Q: return set.filter<DareTolveRecordMinQualFilter>(c.a);
        case F_FIELD_Q: return set.filter<DareTolveFieldMinQualFilter>(c.a, c.b);
        case F_VALUE: return set.filter<DareTolveFieldValueFilter>(c.a, c.s.c_str());
        case F_IS: return set.filter<DareTolveIsRelationFilter>(c.s.c_str());
        case F_INC: return set.filter<DareTolveIncludeRelationFilter>(c.s.c_str());
        default: return set.filter<DareTolveExcludeRelationFilter>(c.s.c_str());
    }
}

DareTolveAcceptor* build_acceptor(RuleSet& set, const Cond& c) {
    switch (c.kind) {
        case A_AND:
        case A_OR: {
            std::vector<DareTolveAcceptor*> parts;
            for (const Cond& p : c.parts)
                parts.push_back(build_acceptor(set, p));
            set.acceptorArrays.push_back(parts);
            DareTolveAcceptor** arr = set.acceptorArrays.back().data();
            int n = (int)parts.size();
            if (c.kind == A_AND)
                return set.acceptor<DareTolveAndAcceptor>(n, arr);
            return set.acceptor<DareTolveOrAcceptor>(n, arr);
        }
        case A_MISSING: return nullptr;
        case A_HAS: return set.acceptor<DareTolveHasNumRecordsAcceptor>(c.a);
        case A_MIN: return set.acceptor<DareTolveMinNumRecordsAcceptor>(c.a);
        case A_MAX: return set.acceptor<DareTolveMaxNumRecordsAcceptor>(c.a);
        case A_REC_Q: return set.acceptor<DareTolveRecordMinQualAcceptor>(c.a);
        case A_DIFF: return set.acceptor<DareTolveRecordMinDiffAcceptor>(c.a);
        case A_DEDUP: return set.acceptor<DareTolveRecordMinDiffWithDedupAcceptor>(c.a, c.b);
        case A_INC: return set.acceptor<DareTolveIncludeRelationAcceptor>(c.s.c_str());
        case A_EXC: return set.acceptor<DareTolveExcludeRelationAcceptor>(c.s.c_str());
        default: return set.acceptor<DareTolveCompatFieldAcceptor>(c.a, c.b, c.c, c.d);
    }
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> w;
    std::string cur;
    for (char ch : s + " ") {
        if (ch == ' ') {
            w.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    return w;
}

bool has_word(const std::string& info, const std::string& word) {
    for (const std::string& w : words(info))
        if (w == word)
            return true;
    return false;
}

std::string field_value(const Sugg& s, int f) { return f == 0 ? s.value : f == 1 ? "x" : ""; }
int field_quality(const Sugg& s, int f) { return f >= 0 && f < (int)s.fq.size() ? s.fq[f] : -1; }

bool model_filter(const Cond& c, const Sugg& s) {
    switch (c.kind) {
        case F_AND:
            for (const Cond& p : c.parts)
                if (p.kind == F_MISSING || !model_filter(p, s))
                    return false;
            return true;
        case F_OR:
            for (const Cond& p : c.parts)
                if (p.kind != F_MISSING && model_filter(p, s))
                    return true;
            return false;
        case F_REC_Q: return s.quality >= c.a;
        case F_FIELD_Q: return field_quality(s, c.a) >= c.b;
        case F_VALUE: return c.a < 2 && field_value(s, c.a) == c.s;
        case F_IS: return s.info == c.s;
        case F_INC: return has_word(s.info, c.s);
        case F_EXC: return !has_word(s.info, c.s);
        default: return false;
    }
}

// `r` null: no result.
bool model_acceptor(const Cond& c, const Plain* r) {
    static const std::vector<Sugg> none;
    const std::vector<Sugg>& s = r ? r->suggs : none;
    int n = (int)s.size();
    switch (c.kind) {
        case A_AND:
            for (const Cond& p : c.parts)
                if (p.kind == A_MISSING || !model_acceptor(p, r))
                    return false;
            return true;
        case A_OR:
            for (const Cond& p : c.parts)
                if (p.kind != A_MISSING && model_acceptor(p, r))
                    return true;
            return false;
        case A_HAS: return n == c.a;
        case A_MIN: return n >= c.a;
        case A_MAX: return n <= c.a;
        case A_REC_Q: return n > 0 && s[0].quality >= c.a;
        case A_DIFF: return n == 1 || (n > 1 && s[0].quality - s[1].quality >= c.a);
        case A_DEDUP:
            if (n == 0)
                return false;
            for (int i = 1; i < n; i++)
                if (field_value(s[i], c.b) != field_value(s[0], c.b))
                    return s[0].quality - s[i].quality >= c.a;
            return true;
        case A_INC:
        case A_EXC: {
            bool any = false;
            for (const Sugg& x : s)
                any = any || has_word(x.info, c.s);
            return c.kind == A_INC ? any : !any;
        }
        case A_COMPAT: {
            if (c.a < 0)
                return true;
            const Status* st = r && c.a < 2 ? &r->status[c.a] : nullptr;
            if (c.d > 0 && st) {
                if (st->match == 0)
                    return true;
                bool idle = st->mode == -1 || st->mode == 0 || st->mode == 16 || st->mode == 17;
                if (st->best == 0 && idle)
                    return true;
            }
            if (n == 0 || st == nullptr)
                return false;
            int q = field_quality(s[0], c.a);
            return q >= c.b && st->best - q <= c.c;
        }
        default: return false;
    }
}

struct RuleSpec {
    std::string id, relation, input, output;
    int penalty;
    bool hasFilter;
    Cond filter;
    bool hasAcceptor;
    Cond acceptor;
    Cat yesCat, noCat;
    int yesJump, noJump;  // rule index, -1: none
};

Plain random_plain(std::mt19937& rng, Large* next_id) {
    Plain p;
    int n = (int)(rng() % 8);
    for (int i = 0; i < n; i++) {
        Sugg s{kValues[rng() % 3], step(rng, 26), kInfos[rng() % 5], (*next_id)++, {}};
        if (rng() % 2)
            s.fq = {step(rng, 26), step(rng, 26)};
        p.suggs.push_back(s);
    }
    for (Status& st : p.status)
        st = Status{(int)(rng() % 3), (int)(rng() % 3) * 90,
                    (int)(rng() % 3) == 0 ? 0 : (int)(rng() % 2) ? 16 : 1};
    return p;
}

std::vector<RuleSpec> random_rules(std::mt19937& rng) {
    const char* const inputs[] = {"", "n0", "n1", "c1()", "c2()", "c3(c1())", "c2(n0)"};
    const char* const outputs[] = {"", "n0", "n1", "n1", "c1()", "o"};
    int n = 1 + (int)(rng() % 6);
    std::vector<RuleSpec> rules(n);
    auto instruction = [&](int i, Cat* cat, int* jump) {
        *jump = -1;
        if (rng() % 2) {
            *cat = DastResult::NO_DECISION;
            int later = n - i - 1;
            if (later > 0 && rng() % 4)
                *jump = i + 1 + (int)(rng() % later);
        } else {
            *cat = (Cat)(rng() % 7);
        }
    };
    for (int i = 0; i < n; i++) {
        RuleSpec& r = rules[i];
        r.id = "R" + std::to_string(i);
        r.relation = kRelations[rng() % 4];
        r.input = inputs[rng() % 7];
        r.output = rng() % 4 == 0 ? r.input : outputs[rng() % 6];
        r.penalty = (int)(rng() % 121) - 60;
        r.hasFilter = rng() % 4 != 0;
        r.filter = random_filter(rng, 2);
        r.hasAcceptor = rng() % 10 != 0;
        r.acceptor = random_acceptor(rng, 2);
        instruction(i, &r.yesCat, &r.yesJump);
        instruction(i, &r.noCat, &r.noJump);
    }
    return rules;
}

// The walk over plain results. Names map to indexes into `store` (-1: a
// name entered with no result).
struct ModelRun {
    int rc = -1;
    Plain result;
    Cat category = DastResult::NONE;
    std::string rule;
    std::vector<std::string> calls;
};

ModelRun model_walk(const std::vector<RuleSpec>& rules, const std::map<std::string, Plain>& searches,
                    const Plain& created) {
    ModelRun m;
    std::vector<Plain> store;
    std::map<std::string, int> cache;
    std::function<int(const std::string&)> input = [&](const std::string& expr) -> int {
        if (expr.empty())
            return -1;
        auto it = cache.find(expr);
        if (it != cache.end() && it->second >= 0)
            return it->second;
        cache[expr] = -1;
        size_t open = expr.find('(');
        Plain made;
        if (open == std::string::npos) {
            m.calls.push_back("create");
            made = created;
        } else {
            std::string comb = expr.substr(0, open);
            std::string inner = expr.substr(open + 1, expr.size() - open - 2);
            if (inner.empty()) {
                m.calls.push_back("search " + comb);
                auto s = searches.find(comb);
                if (s != searches.end())
                    made = s->second;
            } else {
                int in = input(inner);
                m.calls.push_back("reeval " + comb);
                std::vector<Sugg> from = in >= 0 ? store[in].suggs : std::vector<Sugg>{};
                for (auto r = from.rbegin(); r != from.rend(); ++r) {
                    r->quality = (r->quality + (int)comb.size()) % 256;
                    made.suggs.push_back(*r);
                }
            }
        }
        store.push_back(made);
        cache[expr] = (int)store.size() - 1;
        return cache[expr];
    };
    for (int i = rules.empty() ? -1 : 0; i >= 0;) {
        const RuleSpec& r = rules[i];
        int in = input(r.input);
        int out = -1;
        if (!r.output.empty()) {
            auto it = cache.find(r.output);
            out = it != cache.end() ? it->second : -1;
            if (out < 0 && in >= 0) {
                Plain blank;
                blank.status[0] = store[in].status[0];
                blank.status[1] = store[in].status[1];
                store.push_back(blank);
                out = (int)store.size() - 1;
            }
            cache[r.output] = out;
        }
        // Copy from a snapshot of the input: the output may be the input.
        std::vector<Sugg> from = in >= 0 ? store[in].suggs : std::vector<Sugg>{};
        // A missing top-level part leaves the rule without filter or acceptor.
        bool filtered = r.hasFilter && r.filter.kind != F_MISSING;
        bool judged = r.hasAcceptor && r.acceptor.kind != A_MISSING;
        if (filtered && out >= 0) {
            std::vector<Sugg> copies;
            for (Sugg s : from) {
                if (!model_filter(r.filter, s))
                    continue;
                if (r.penalty != 0)
                    s.quality = std::clamp(s.quality - r.penalty, 0, 255);
                if (!r.relation.empty())
                    s.info = s.info.empty() ? r.relation : s.info + " " + r.relation;
                copies.push_back(s);
            }
            std::vector<Sugg>& dst = store[out].suggs;
            dst.insert(dst.begin(), copies.begin(), copies.end());
        }
        bool accepted = judged && model_acceptor(r.acceptor, out >= 0 ? &store[out] : nullptr);
        if (accepted && !filtered && out >= 0 && !r.relation.empty()) {
            std::vector<Sugg>& dst = store[out].suggs;
            for (size_t k = 0; k < from.size() && k < dst.size(); k++)
                dst[k].info = dst[k].info.empty() ? r.relation : dst[k].info + " " + r.relation;
        }
        Cat cat = accepted ? r.yesCat : r.noCat;
        int jump = accepted ? r.yesJump : r.noJump;
        if (cat != DastResult::NO_DECISION) {
            if (out >= 0) {
                m.rc = 0;
                m.result = store[out];
                m.category = cat;
                m.rule = r.id;
            }
            return m;
        }
        i = jump;
    }
    return m;
}

TEST(DareTolveEngine, RandomRuleChainsMatchAPlainWalk) {
    std::mt19937 rng(20240501);
    int decided = 0;
    for (int round = 0; round < 3000; round++) {
        SCOPED_TRACE(round);
        Large next_id = 1;
        Ops ops;
        for (const char* comb : {"c1", "c2"})
            ops.searches[comb] = random_plain(rng, &next_id);
        ops.created = random_plain(rng, &next_id);
        std::vector<RuleSpec> specs = random_rules(rng);

        RuleSet set;
        std::vector<DareTolveRule*> built(specs.size(), nullptr);
        for (int i = (int)specs.size() - 1; i >= 0; i--) {
            const RuleSpec& r = specs[i];
            Instr yes(r.yesCat, r.yesJump >= 0 ? built[r.yesJump] : nullptr);
            Instr no(r.noCat, r.noJump >= 0 ? built[r.noJump] : nullptr);
            built[i] = set.rule(r.id.c_str(), r.relation.c_str(), r.input.c_str(),
                                r.output.c_str(), r.penalty,
                                r.hasFilter ? build_filter(set, r.filter) : nullptr,
                                r.hasAcceptor ? build_acceptor(set, r.acceptor) : nullptr, yes,
                                no);
        }
        ModelRun want = model_walk(specs, ops.searches, ops.created);
        ScopedCollect quiet;
        Outcome got = run_rules(built[0], &ops.ops);
        ASSERT_EQ(got.rc, want.rc);
        EXPECT_EQ(ops.calls, want.calls);
        if (want.rc == 0) {
            decided++;
            EXPECT_EQ(got.result->get_category(), want.category);
            EXPECT_EQ(std::string(got.result->get_rule()), want.rule);
            EXPECT_EQ(suggs_of(got.result), want.result.suggs);
            // Only the final result may survive, and only when an operation made it.
            EXPECT_LE(alive().size(), 1u);
            if (!alive().empty()) {
                EXPECT_EQ(*alive().begin(), got.result);
            }
        } else {
            EXPECT_EQ(got.result, got.caller.get());
            EXPECT_TRUE(alive().empty());
        }
        got.owned.reset();
        ASSERT_TRUE(alive().empty());
    }
    // Both outcomes occur often enough to matter.
    EXPECT_GT(decided, 600);
    EXPECT_LT(decided, 2400);
}

}  // namespace
