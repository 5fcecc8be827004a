// Combining queries: merge queries over several queries or results, the mix
// of a literal and a phonetic query, and the force-exact wrapper.
#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"

namespace {

// Answers fixed qualities by string and by id, counts its calls and its
// deletion, and displays a fixed text.
class FixedQuery : public TeraQuery {
public:
    FixedQuery(int by_string, int by_id, int* deleted = nullptr, const char* shown = nullptr)
        : stringAnswer(by_string), idAnswer(by_id), deletedCount(deleted), displayText(shown) {}
    ~FixedQuery() override {
        if (deletedCount)
            ++*deletedCount;
    }
    int compare(const char* ref) override {
        ++stringCalls;
        lastRef = ref != nullptr ? ref : "<null>";
        auto it = byString.find(lastRef);
        return it != byString.end() ? it->second : stringAnswer;
    }
    int compare(Large) override {
        ++idCalls;
        return idAnswer;
    }
    const char* display(const char* ref, ZodAttach* at) override {
        return displayText != nullptr ? at->attach(displayText) : ref;
    }
    int stringAnswer;
    int idAnswer;
    int* deletedCount;
    const char* displayText;
    std::map<std::string, int> byString;
    std::string lastRef;
    int stringCalls = 0;
    int idCalls = 0;
};

// Upper-cases its input, standing in for a phonetic coding.
class UpperTransform : public TeraTransform {
public:
    using TeraTransform::code;
    char* code(const char* query, ZodAttach* at) override {
        std::string s = query;
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return at->attach(s.c_str());
    }
    int magic() const override { return 0; }
    TeraTransform* make(const char*, const char*) const override { return nullptr; }
    TeraTransform* copy() const override { return nullptr; }
};

}  // namespace

// ---------------------------------------------------------------- create_merge_query

TEST(TeraMergeQuery, OfOneQueryIsThatQueryWithOneMoreHolder) {
    FixedQuery q(7, 7);
    TeraQuery* list[] = {&q};
    TeraQuery* merged = TeraQuery::create_merge_query(list, 1);
    EXPECT_EQ(merged, &q);
    EXPECT_EQ(q.refCount, 1);
    merged->unref();
    EXPECT_EQ(q.refCount, 0);
    // Null slots do not count as members.
    TeraQuery* with_null[] = {nullptr, &q, nullptr};
    EXPECT_EQ(TeraQuery::create_merge_query(with_null, 3), &q);
    q.unref();
}

TEST(TeraMergeQuery, OfNoQueryNeverMatches) {
    for (int n : {0, -3}) {
        TeraQuery* none = TeraQuery::create_merge_query(static_cast<TeraQuery* const*>(nullptr), n);
        EXPECT_EQ(none->compare("abc"), 0);
        EXPECT_EQ(none->compare(Large(3)), 0);
        none->unref();
    }
    TeraQuery* nulls[] = {nullptr, nullptr};
    TeraQuery* none = TeraQuery::create_merge_query(nulls, 2);
    EXPECT_EQ(none->compare("abc"), 0);
    none->unref();
}

TEST(TeraMergeQuery, AnswersTheBestMemberAndReleasesMembers) {
    int deleted = 0;
    TeraQuery* a = new FixedQuery(120, 30, &deleted);
    TeraQuery* b = new FixedQuery(200, 80, &deleted);
    TeraQuery* c = new FixedQuery(TeraQuery::NOT_SUPPORTED, 10, &deleted);
    TeraQuery* list[] = {a, b, c};
    TeraQuery* merged = TeraQuery::create_merge_query(list, 3);
    EXPECT_NE(merged, a);
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(merged->compare("x"), 200);
    EXPECT_EQ(merged->compare(Large(5)), 80);
    a->unref();
    b->unref();
    c->unref();
    EXPECT_EQ(deleted, 0);  // the merge query still holds them
    merged->unref();
    EXPECT_EQ(deleted, 3);
}

TEST(TeraMergeQuery, StringAnswersStartAtMinusOne) {
    struct Case {
        std::vector<int> answers;
        int expected;
    };
    const Case cases[] = {
        {{-2, -2}, -1},  // a member's -2 never wins
        {{-2, 0}, 0},
        {{-1, -2}, -1},
        {{40, -1, 90}, 90},
    };
    for (const Case& cs : cases) {
        std::deque<FixedQuery> members;
        std::vector<TeraQuery*> list;
        for (int a : cs.answers) {
            members.emplace_back(a, 0);
            members.back().refCount = -1;  // on the stack: never deleted
        }
        for (FixedQuery& m : members)
            list.push_back(&m);
        TeraQuery* merged = TeraQuery::create_merge_query(list.data(), static_cast<int>(list.size()));
        EXPECT_EQ(merged->compare("x"), cs.expected);
        merged->unref();
    }
}

TEST(TeraMergeQuery, MinusTwoByIdSticksWithoutAskingAgain) {
    FixedQuery a(0, 200);
    FixedQuery b(0, TeraQuery::NOT_SUPPORTED);
    FixedQuery c(0, 255);
    TeraQuery* list[] = {&a, &b, &c};
    TeraQuery* merged = TeraQuery::create_merge_query(list, 3);
    EXPECT_EQ(merged->compare(Large(1)), -2);
    EXPECT_EQ(a.idCalls, 1);
    EXPECT_EQ(b.idCalls, 1);
    EXPECT_EQ(c.idCalls, 0);  // the answer is -2 whatever the rest says
    b.idAnswer = 100;
    EXPECT_EQ(merged->compare(Large(2)), -2);
    EXPECT_EQ(a.idCalls + b.idCalls + c.idCalls, 2);
    // Strings are still compared.
    a.stringAnswer = 50;
    EXPECT_EQ(merged->compare("x"), 50);
    merged->unref();
    EXPECT_EQ(a.refCount, 0);
}

TEST(TeraMergeQuery, DisplayJoinsEveryMemberWithBars) {
    struct Case {
        std::vector<const char*> shown;  // null: the member shows the reference
        const char* ref;
        std::string expected;
    };
    const Case cases[] = {
        {{"x", "", "z"}, "r", "x||z"},
        {{"", ""}, "r", ""},
        {{"", "y"}, "r", "|y"},
        {{nullptr, "y"}, "r", "r|y"},
        {{nullptr, nullptr}, "", ""},
    };
    for (const Case& cs : cases) {
        std::deque<FixedQuery> members;
        std::vector<TeraQuery*> list;
        for (const char* s : cs.shown) {
            members.emplace_back(0, 0, nullptr, s);
            members.back().refCount = -1;
        }
        for (FixedQuery& m : members)
            list.push_back(&m);
        TeraQuery* merged = TeraQuery::create_merge_query(list.data(), static_cast<int>(list.size()));
        ZodAttach at;
        const char* d = merged->display(cs.ref, &at);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(d), cs.expected);
        merged->unref();
    }
}

TEST(TeraMergeQuery, OverResultsTakesOrigAndEveryAttachedQuery) {
    int deleted = 0;
    TeraQuery* orig = new FixedQuery(10, 0, &deleted);
    TeraQuery* qa = new FixedQuery(60, 0, &deleted);
    TeraResult with_query("a", 0, 10, 255, qa);
    TeraResult without_query("b", 0, 10, 255, nullptr);
    TeraResult* results[] = {&with_query, nullptr, &without_query};

    // No results: orig alone, or a query that never matches.
    EXPECT_EQ(TeraQuery::create_merge_query(0, results, orig), orig);
    EXPECT_EQ(orig->refCount, 1);
    orig->unref();
    TeraQuery* none = TeraQuery::create_merge_query(-1, results, nullptr);
    EXPECT_EQ(none->compare("a"), 0);
    none->unref();

    // One query in all: that query.
    EXPECT_EQ(TeraQuery::create_merge_query(3, results, nullptr), qa);
    EXPECT_EQ(qa->refCount, 1);
    qa->unref();

    TeraQuery* merged = TeraQuery::create_merge_query(3, results, orig);
    EXPECT_EQ(merged->compare("x"), 60);
    EXPECT_EQ(orig->refCount, 1);
    EXPECT_EQ(qa->refCount, 1);
    orig->unref();
    merged->unref();
    EXPECT_EQ(deleted, 1);  // orig; qa stays with its result
    EXPECT_EQ(qa->refCount, 0);
}

// ---------------------------------------------------------------- TeraMixQuery

TEST(TeraMixQuery, BringsAnswersWithinTenAndBlends) {
    // Expected values follow the blend with the default phonetic distance
    // of 30: p = max(o - 30, p), o = max(p - 30, o), ((100 - w) p + w o) / 100.
    struct Case {
        int r;
        int s;
        int weight;
        int expected;
    };
    const Case cases[] = {
        {200, 100, 50, 195},  // s raised to r - 10 = 190
        {100, 200, 50, 195},  // r raised to s - 10 = 190
        {150, 155, 80, 151},  // within ten: unchanged
        {0, 0, 50, 0},
        {120, 250, 100, 240},  // the main answer alone, raised to 240
        {120, 250, 0, 250},    // the sub-query alone
        {120, 250, 150, 240},  // weight clamped to 100
        {200, 100, -5, 190},   // weight clamped to 0
    };
    for (const Case& cs : cases) {
        int deleted = 0;
        TeraQuery* main = new FixedQuery(cs.r, 0, &deleted);
        TeraQuery* sub = new FixedQuery(cs.s, 0, &deleted);
        TeraMixQuery mix(main, sub, cs.weight, nullptr);
        EXPECT_EQ(main->refCount, 1);
        main->unref();
        sub->unref();
        EXPECT_EQ(mix.compare("ref"), cs.expected) << cs.r << " " << cs.s << " " << cs.weight;
        EXPECT_EQ(mix.compare(Large(1)), TeraQuery::NOT_SUPPORTED);
        EXPECT_EQ(deleted, 0);
    }
}

TEST(TeraMixQuery, SubQueryComparesTheCodedReference) {
    FixedQuery main(200, 0);
    FixedQuery sub(0, 0);
    main.refCount = sub.refCount = -1;
    sub.byString["SMITH"] = 200;
    UpperTransform upper;
    TeraMixQuery coded(&main, &sub, 50, &upper);
    EXPECT_EQ(coded.compare("smith"), 200);
    EXPECT_EQ(sub.lastRef, "SMITH");
    EXPECT_EQ(main.lastRef, "smith");
    TeraMixQuery plain(&main, &sub, 50, nullptr);
    plain.compare("smith");
    EXPECT_EQ(sub.lastRef, "smith");
    ZodAttach at;
    EXPECT_STREQ(coded.display("smith", &at), "smith");
}

TEST(TeraMixQuery, DeletionReleasesBothQueries) {
    int deleted = 0;
    TeraQuery* main = new FixedQuery(1, 0, &deleted);
    TeraQuery* sub = new FixedQuery(1, 0, &deleted);
    TeraQuery* mix = new TeraMixQuery(main, sub, 50, nullptr);
    main->unref();
    sub->unref();
    mix->unref();
    EXPECT_EQ(deleted, 2);
}

// ---------------------------------------------------------------- TeraForceExactQuery

TEST(TeraForceExactQuery, OnlyIdenticalTextsStayPerfect) {
    // A case-folding delegate finds SMITH and Smith alike.
    int deleted = 0;
    FixedQuery* folding = new FixedQuery(0, 255, &deleted);
    folding->byString = {{"SMITH", 255}, {"Smith", 255}, {"Smyth", 230}};
    std::map<Large, std::string> stored = {{1, "Smith"}, {2, "SMITH"}};
    int hook_calls = 0;
    TeraForceExactQuery* exact = new TeraForceExactQuery(folding, "Smith", [&](unsigned id, ZodAttach* at) {
        ++hook_calls;
        auto it = stored.find(id);
        return it == stored.end() ? nullptr : at->attach(it->second.c_str());
    });
    EXPECT_EQ(exact->compare("SMITH"), 254);
    EXPECT_EQ(exact->compare("Smith"), 255);
    EXPECT_EQ(exact->compare("Smyth"), 230);
    EXPECT_EQ(exact->compare(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(exact->compare(Large(1)), 255);
    EXPECT_EQ(exact->compare(Large(2)), 254);
    EXPECT_EQ(exact->compare(Large(3)), 254);  // no stored text
    EXPECT_EQ(hook_calls, 3);
    folding->idAnswer = 200;
    EXPECT_EQ(exact->compare(Large(1)), 200);
    EXPECT_EQ(hook_calls, 3);  // the hook is asked for perfect answers only
    exact->unref();
    EXPECT_EQ(deleted, 1);
}

TEST(TeraForceExactQuery, CompareByIdWithoutHookThrows) {
    FixedQuery* delegate = new FixedQuery(255, 255);
    TeraForceExactQuery exact(delegate, "abc", GetString());
    EXPECT_THROW(exact.compare(Large(1)), std::bad_function_call);
    delegate->idAnswer = 100;
    EXPECT_EQ(exact.compare(Large(1)), 100);
    EXPECT_EQ(exact.compare("abc"), 255);
}

TEST(TeraForceExactQuery, CopiesTheQueryAndDisplaysThroughTheDelegate) {
    std::string text = "abc";
    FixedQuery* delegate = new FixedQuery(255, 0, nullptr, "marked");
    TeraForceExactQuery exact(delegate, text.c_str(), GetString());
    text = "xyz";
    EXPECT_EQ(exact.compare("abc"), 255);
    EXPECT_EQ(exact.compare("xyz"), 254);
    ZodAttach at;
    EXPECT_STREQ(exact.display("abc", &at), "marked");
    TeraForceExactQuery empty(new FixedQuery(255, 0), nullptr, GetString());
    EXPECT_EQ(empty.compare(""), 255);
    EXPECT_EQ(empty.compare("a"), 254);
}
