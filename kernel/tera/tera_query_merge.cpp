// Combining queries: the merge query over several queries, the mix of a
// literal and a phonetic query, and the force-exact wrapper.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"

namespace {

// The best answer of several queries. Each member holds one reference of
// ours; null slots are skipped.
class MergeQuery : public TeraQuery {
public:
    ZodAttach memAt;
    TeraQuery** queryRefs;
    int numQueries;
    int compareId = 1;  // 0 from the first member that answered -2 by id on

    // Takes over one reference of each of the n queries.
    MergeQuery(TeraQuery* const* queries, int n)
        : queryRefs(static_cast<TeraQuery**>(memAt.alloc(static_cast<size_t>(n) * sizeof(TeraQuery*)))),
          numQueries(n) {
        std::copy(queries, queries + n, queryRefs);
    }

    ~MergeQuery() override {
        for (int i = 0; i < numQueries; ++i)
            if (queryRefs[i] != nullptr)
                queryRefs[i]->unref();
    }

    int compare(const char* ref) override {
        // Starting from -1, a member that cannot compare strings (-2) never wins.
        int best = NOT_COMPARED;
        for (int i = 0; i < numQueries; ++i)
            if (queryRefs[i] != nullptr)
                best = std::max(best, queryRefs[i]->compare(ref));
        return best;
    }

    int compare(Large id) override {
        if (compareId == 0)
            return NOT_SUPPORTED;
        int best = NOT_COMPARED;
        for (int i = 0; i < numQueries; ++i) {
            if (queryRefs[i] == nullptr)
                continue;
            int q = queryRefs[i]->compare(id);
            if (q == NOT_SUPPORTED) {
                // One member without record ids makes the whole answer
                // meaningless; it is not asked again.
                compareId = 0;
                return NOT_SUPPORTED;
            }
            best = std::max(best, q);
        }
        return best;
    }

    const char* display(const char* ref, ZodAttach* at) override {
        if (at == nullptr)
            return ref;
        ZodAttach local;
        std::string joined;
        bool any = false;
        bool first = true;
        for (int i = 0; i < numQueries; ++i) {
            if (queryRefs[i] == nullptr)
                continue;
            const char* d = queryRefs[i]->display(ref, &local);
            if (!first)
                joined += '|';
            first = false;
            if (d != nullptr && *d != 0) {
                joined += d;
                any = true;
            }
        }
        return at->attach(any ? joined.c_str() : "");
    }
};

// Gives the references of a list back when building the merge fails.
struct RefList {
    std::vector<TeraQuery*> refs;
    ~RefList() {
        for (TeraQuery* q : refs)
            q->unref();
    }
    // The one query standing for the list; the list's references pass to it.
    TeraQuery* combine() {
        TeraQuery* q;
        if (refs.empty())
            q = new FalseQuery();
        else if (refs.size() == 1)
            q = refs[0];
        else
            q = new MergeQuery(refs.data(), static_cast<int>(refs.size()));
        refs.clear();
        return q;
    }
};

}  // namespace

TeraQuery* TeraQuery::create_merge_query(TeraQuery* const* queries, int num_queries) {
    RefList list;
    list.refs.reserve(static_cast<size_t>(std::max(num_queries, 0)));
    for (int i = 0; queries != nullptr && i < num_queries; ++i)
        if (queries[i] != nullptr)
            list.refs.push_back(queries[i]->ref());
    return list.combine();
}

TeraQuery* TeraQuery::create_merge_query(int num_results, TeraResult* const* results, TeraQuery* orig_query) {
    RefList list;
    list.refs.reserve(static_cast<size_t>(std::max(num_results, 0)) + 1);
    if (orig_query != nullptr)
        list.refs.push_back(orig_query->ref());
    for (int i = 0; results != nullptr && i < num_results; ++i) {
        TeraQuery* q = results[i] != nullptr ? results[i]->get_query() : nullptr;
        if (q != nullptr)
            list.refs.push_back(q->ref());
    }
    return list.combine();
}

// ---------------------------------------------------------------- TeraMixQuery

TeraMixQuery::TeraMixQuery(TeraQuery* main, TeraQuery* sub, int main_weight, const TeraTransform* coding)
    : mainQuery(main != nullptr ? main->ref() : nullptr), subQuery(sub != nullptr ? sub->ref() : nullptr),
      mainWeight(std::clamp(main_weight, 0, 100)), subCoding(coding) {}

TeraMixQuery::~TeraMixQuery() {
    if (mainQuery != nullptr)
        mainQuery->unref();
    if (subQuery != nullptr)
        subQuery->unref();
}

int TeraMixQuery::compare(const char* ref) {
    int r = mainQuery != nullptr ? mainQuery->compare(ref) : 0;
    ZodAttach local;
    const char* coded = ref;
    // Coding leaves the transformation unchanged; `code` is merely not
    // declared const.
    if (subCoding != nullptr && ref != nullptr)
        coded = const_cast<TeraTransform*>(subCoding)->code(ref, &local);
    int s = subQuery != nullptr ? subQuery->compare(coded) : 0;
    s = std::max(s, r - 10);
    if (s > r + 10)
        r = s - 10;
    return TeraEval::phone_eval(r, s, mainWeight);
}

// ---------------------------------------------------------------- TeraForceExactQuery

namespace {

char* heap_copy(const char* s) {
    size_t n = std::strlen(s) + 1;
    char* copy = new char[n];
    std::memcpy(copy, s, n);
    return copy;
}

bool same_text(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

}  // namespace

TeraForceExactQuery::TeraForceExactQuery(TeraQuery* query, const char* string, GetString hook)
    : delegateQuery(query), queryString(nullptr), stringHook(std::move(hook)) {
    try {
        queryString = heap_copy(string != nullptr ? string : "");
    } catch (...) {
        // The caller's reference was handed over: it must not leak.
        if (delegateQuery != nullptr)
            delegateQuery->unref();
        throw;
    }
}

TeraForceExactQuery::~TeraForceExactQuery() {
    if (delegateQuery != nullptr)
        delegateQuery->unref();
    delete[] queryString;
}

int TeraForceExactQuery::compare(const char* ref) {
    int q = delegateQuery != nullptr ? delegateQuery->compare(ref) : 0;
    if (q == 255 && !same_text(ref, queryString))
        return 254;
    return q;
}

int TeraForceExactQuery::compare(Large id) {
    int q = delegateQuery != nullptr ? delegateQuery->compare(id) : 0;
    if (q != 255)
        return q;
    ZodAttach local;
    return same_text(stringHook(id, &local), queryString) ? 255 : 254;
}

const char* TeraForceExactQuery::display(const char* ref, ZodAttach* at) {
    return delegateQuery != nullptr ? delegateQuery->display(ref, at) : ref;
}
