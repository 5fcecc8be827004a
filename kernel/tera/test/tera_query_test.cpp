// Query objects: holder counts, default answers and the query that never matches.
#include <gtest/gtest.h>

#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_alloc.h"

namespace {

class CountedQuery : public TeraQuery {
public:
    explicit CountedQuery(int* deleted) : deletedCount(deleted) {}
    ~CountedQuery() override { ++*deletedCount; }
    int* deletedCount;
};

}  // namespace

TEST(TeraQuery, UnrefDeletesTheLastHolder) {
    int deleted = 0;
    TeraQuery* q = new CountedQuery(&deleted);
    EXPECT_EQ(q->ref(), q);
    EXPECT_EQ(q->ref(), q);
    EXPECT_EQ(q->refCount, 2);
    EXPECT_EQ(q->unref(), 0);
    EXPECT_EQ(q->refCount, 1);
    EXPECT_EQ(deleted, 0);
    q->unref();
    EXPECT_EQ(q->refCount, 0);
    q->unref();
    EXPECT_EQ(deleted, 1);
}

TEST(TeraQuery, NegativeCountIsNeverDeleted) {
    int deleted = 0;
    CountedQuery q(&deleted);
    q.refCount = -1;
    q.ref();
    q.unref();
    q.unref();
    EXPECT_EQ(q.refCount, -1);
    EXPECT_EQ(deleted, 0);
    q.refCount = 0;  // the destructor of the stack object counts once
}

TEST(TeraQuery, DefaultsAnswerNotSupported) {
    TeraQuery q;
    EXPECT_EQ(q.compare("abc"), TeraQuery::NOT_SUPPORTED);
    EXPECT_EQ(q.compare(Large(7)), -2);
    EXPECT_EQ(q.is_empty(), 0);
    ZodAttach at;
    const char* ref = "text";
    EXPECT_EQ(q.display(ref, &at), ref);
    EXPECT_EQ(at.memList, nullptr);  // nothing copied
}

TEST(TeraQuery, FalseQueryNeverMatches) {
    FalseQuery q;
    TeraQuery* base = &q;
    EXPECT_EQ(base->compare("abc"), 0);
    EXPECT_EQ(base->compare(Large(7)), 0);
    EXPECT_EQ(base->is_empty(), 0);
}
