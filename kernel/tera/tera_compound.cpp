#include "kernel/tera/tera_compound.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_word.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_time.h"

namespace {

// The totals of lengths whose length quality the result accepts: from the
// first accepted total up to the last one before the next refused.
struct LengthWindow {
    int lower = 0;
    int upper = INT_MAX;
};

LengthWindow length_window(TeraResult* result, int n, TeraEval::Eval* eval) {
    LengthWindow w;
    bool found = false;
    for (int i = n / 2; i <= 2 * n; ++i) {
        int q = i == 0 ? 0 : eval(n, std::min(i, n), i);
        if (!found) {
            if (result->accept(q)) {
                w.lower = i;
                found = true;
            }
        } else if (!result->accept(q)) {
            w.upper = i - 1;
            break;
        }
    }
    return w;
}

// Candidates by the length of their string up to the first '|', each length
// a list, newest first. Deletes what it still holds.
class LengthBuckets {
public:
    explicit LengthBuckets(int n) : heads(static_cast<size_t>(n), nullptr) {}
    ~LengthBuckets() {
        for (TeraCand* c : heads) {
            while (c != nullptr) {
                TeraCand* next = c->nextCand;
                delete c;
                c = next;
            }
        }
    }
    LengthBuckets(const LengthBuckets&) = delete;
    LengthBuckets& operator=(const LengthBuckets&) = delete;

    // Takes every candidate out of the result: lengths from `min_len` to
    // below the query length are kept, the others deleted.
    void fill(TeraResult* from, int min_len) {
        TeraCandGroup* groups = from->detach_group_list();
        while (groups != nullptr) {
            TeraCandGroup* g = groups;
            groups = g->nextGroup;
            TeraCand* list = g->detach_cand_list();
            delete g;
            while (list != nullptr) {
                TeraCand* c = list;
                list = c->nextCand;
                size_t len = std::strcspn(TeraCand::shown(c->repString), "|");
                if (len < static_cast<size_t>(min_len) || len >= heads.size()) {
                    delete c;
                    continue;
                }
                c->mappedLen = static_cast<Small>(len);
                c->nextCand = heads[len];
                heads[len] = c;
            }
        }
    }

    TeraCand* at(int len) const { return heads[static_cast<size_t>(len)]; }

private:
    std::vector<TeraCand*> heads;
};

}  // namespace

TeraResult* TeraDecompose::decompose(TeraResult* result, int min_left, int min_right, TeraEval::Model model,
                                     const TeraMap* map, const Recall& recall, const Merge& merge) {
    TimerScope mark("DECOMPOSE", 1);
    TeraEval::Eval* eval = TeraEval::get_model_func(model, 0);
    const char* query = result->get_string();
    if (query == nullptr || *query == 0)
        return result;
    if (eval == nullptr) {
        zod_error_msg("tera_recall", __LINE__, "eval = TeraEval::get_model_func(model, 0)", -1);
        return nullptr;
    }
    int n = static_cast<int>(std::strlen(query));

    ZodAttach at;
    const Token* token_str = map != nullptr ? map->convert(query, false, &at) : nullptr;
    int tlen = token_str != nullptr ? TeraToken::alt_len(token_str) : -1;
    if (tlen < 0) {
        zod_error_msg("tera_recall", __LINE__, "tlen = TeraToken::alt_len(token_str)", tlen);
        return nullptr;
    }
    TeraWord word(query, map, false);
    min_left = std::max(min_left, 1);
    min_right = std::max(min_right, 1);

    LengthWindow window = length_window(result, n, eval);

    std::unique_ptr<TeraResult> left(
        new TeraResult(query, result->minValue, result->numCands, result->maxDist, nullptr));
    std::unique_ptr<TeraResult> right(
        new TeraResult(query, result->minValue, result->numCands, result->maxDist, nullptr));
    {
        TimerScope recall_mark("LEFT_RECALL", 1);
        recall(left.get(), PREFIX, TeraEval::ENTRY);
    }
    {
        TimerScope recall_mark("RIGHT_RECALL", 1);
        recall(right.get(), SUFFIX, TeraEval::ENTRY);
    }

    LengthBuckets lefts(n);
    LengthBuckets rights(n);
    time_analysis_message("Prepare left candidates", 0, 0, 0, 1, 0);
    lefts.fill(left.get(), min_left);
    time_analysis_message("Prepare right candidates", 0, 0, 0, 1, 0);
    rights.fill(right.get(), min_right);

    time_analysis_message("Combine candidates", 0, 0, 0, 1, 0);
    int merges = 0;
    {
        TimerScope combine("MERGE_DECOMPOSE", 1);
        std::vector<char> joined(4 * static_cast<size_t>(tlen) + 1);
        for (int l = min_left; l < n; ++l) {
            if (lefts.at(l) == nullptr)
                continue;
            for (int r = min_right; r < n; ++r) {
                if (rights.at(r) == nullptr)
                    continue;
                int total = l + r;
                if (total < window.lower)
                    continue;
                if (total > window.upper)
                    break;
                if (joined.size() < static_cast<size_t>(total) + 1)
                    joined.resize(static_cast<size_t>(total) + 1);
                for (TeraCand* lc = lefts.at(l); lc != nullptr; lc = lc->nextCand) {
                    std::memcpy(joined.data(), TeraCand::shown(lc->repString), static_cast<size_t>(l));
                    for (TeraCand* rc = rights.at(r); rc != nullptr; rc = rc->nextCand) {
                        std::memcpy(joined.data() + l, TeraCand::shown(rc->repString), static_cast<size_t>(r));
                        joined[static_cast<size_t>(total)] = 0;
                        int q = word.leven(joined.data(), eval, 0);
                        if (!result->accept(q))
                            continue;
                        merge(lc, rc, q, result);
                        ++merges;
                    }
                }
            }
        }
    }
    time_analysis_print(0, 0, "Number of merges: %i", merges);
    time_analysis_message("Cleanup", 0, 0, 0, 1, 0);
    return result;
}
