// Exact multi-word recall: the records whose text equals the query as a whole
// under the character map. Every query word is looked up exactly; a sweep
// over the words' hit lists decodes only the records that hold every needed
// word and compares each with the query.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_eval.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_timer.h"

namespace {

// A frequent word hits every record: it never restricts the sweep.
bool is_frequent_cand(const TeraCand* c) {
    if (c->is_frequent())
        return true;
    const Large* ids = nullptr;
    int n = c->has_values() ? c->get(&ids) : 0;
    return n <= 1 && (ids == nullptr || n == 0 || ids[0] == 0);
}

// Starts and stops a registry timer only while it is traced.
class TracedTimer {
public:
    explicit TracedTimer(const char* name) : timer(ZodTimer::get(name)) {
        if (timer != nullptr && timer->traceValue == 0)
            timer = nullptr;
        if (timer != nullptr)
            timer->start();
    }
    ~TracedTimer() {
        if (timer != nullptr)
            timer->stop();
    }
    TracedTimer(const TracedTimer&) = delete;
    TracedTimer& operator=(const TracedTimer&) = delete;

private:
    ZodTimer* timer;
};

}  // namespace

TeraResult* TeraMulti::exact(const char* query, int options, ZodReporter* rep) const {
    ZodAttach at;
    const char* source = query != nullptr ? query : "";
    char* trimmed = static_cast<char*>(at.alloc(strlen(source) + 1));
    strtrim(trimmed, source, 1, 1, 1, 0, ' ');
    const char* words[MAX_SPLIT_WORDS];
    int num_words = tera_decompose(trimmed, words, MAX_SPLIT_WORDS, sepChar, 0, 0, 0, &at);
    if (num_words < 0)
        num_words = 0;
    int no_glob = options & TeraEval::NO_GLOB;

    TeraResult* final_result = new TeraResult(trimmed, 255, 1, 0, nullptr);
    final_result->add_query(new MultiExactQuery(trimmed, mapConfig, 0), 0);
    MultiExactQuery* mquery = static_cast<MultiExactQuery*>(final_result->get_query());
    if (mapConfig == nullptr)
        return final_result;

    bool ext = instExtEnabled && instExt != nullptr;
    std::vector<std::unique_ptr<TeraResult>> results(static_cast<size_t>(num_words));
    for (int i = 0; i < num_words; i++) {
        if (mapConfig->tok_len(words[i], true) <= 0)
            continue;
        TeraResult* res = new TeraResult(words[i], 255, 1, 0, nullptr);
        results[i].reset(res);
        if (editStruct != nullptr) {
            editStruct->recall(res, TeraEval::WILDCARD, TeraEval::QUERY, 0, 0, no_glob, 100, rep);
            if (ext && instExt->editStructExt != nullptr) {
                TeraResult inst(words[i], res);
                instExt->editStructExt->recall(&inst, TeraEval::WILDCARD, TeraEval::QUERY, no_glob, 100, rep);
                TeraMultiExt::merge(res, &inst);
            }
        } else if (autoStruct != nullptr) {
            autoStruct->exact(res, 0);
            if (ext && instExt->autoStructExt != nullptr) {
                TeraResult inst(words[i], res);
                instExt->autoStructExt->exact(&inst, 0);
                TeraMultiExt::merge(res, &inst);
            }
        }
        generate_cands(res, false, nullptr, false, nullptr);
    }

    std::string normalised;
    for (int i = 0; i < num_words; i++) {
        if (i > 0)
            normalised += sepChar;
        normalised += words[i];
    }
    std::vector<TeraResult*> raw(static_cast<size_t>(num_words));
    for (int i = 0; i < num_words; i++)
        raw[i] = results[i].get();
    {
        TracedTimer timer("TERA_COMBINE");
        exact_intervals(normalised.c_str(), final_result, num_words, raw.data(), mquery, no_glob != 0);
    }
    results.clear();
    if (!(options & TeraEval::DONT_RESOLVE)) {
        resolve_result(final_result);
        if (!(optionFlags & UNIQUIFY))
            dedup_non_unique(final_result);
    }
    return final_result;
}

namespace {

// The sweep state of the exact recall: per query position, how many of its
// iterators are inside the current record or range.
struct ExactSweep {
    std::vector<int> counter;
    std::vector<char> needed;
    std::vector<char> word254;  // the position's words matched only at 254
    std::vector<char> toggled;  // 254-positions whose event count is odd
    int numNeeded = 0;
    int activeNeeded = 0;
    int numToggled = 0;

    explicit ExactSweep(int n) : counter(n, 0), needed(n, 0), word254(n, 0), toggled(n, 0) {}
    bool all_needed() const { return activeNeeded == numNeeded; }
    void apply(int p, bool entering) {
        if (entering ? counter[p]++ == 0 : --counter[p] == 0)
            activeNeeded += needed[p] ? (entering ? 1 : -1) : 0;
        if (word254[p]) {
            toggled[p] ^= 1;
            numToggled += toggled[p] ? 1 : -1;
        }
    }
};

}  // namespace

int TeraMulti::exact_intervals(const char* query, TeraResult* final_result, int num_results, TeraResult** result,
                               MultiExactQuery* mquery, bool no_glob) const {
    IntervalIteratorHeap heap(2 * num_results + 2);
    ExactSweep sweep(num_results);
    for (int p = 0; p < num_results; p++) {
        TeraResult* res = result[p];
        if (res == nullptr)
            continue;
        res->low_first();
        TeraCandGroup* first = res->get_first_group();
        if (first == nullptr || res->num_cands() == 0)
            return 0;
        sweep.word254[p] = first->candValue == 254;
        bool hit = false;
        bool frequent = false;
        for (TeraCand* c = first->candList; c != nullptr; c = c->nextCand) {
            if (is_frequent_cand(c)) {
                frequent = true;
                continue;
            }
            const Large* ids = nullptr;
            int n = c->get(&ids);
            if (heap.add(new TeraMultiIterator(ids, n, p, 0, 1, 1, nullptr)) < 0)
                return 0;
            hit = true;
        }
        sweep.needed[p] = hit && !frequent;
        sweep.numNeeded += sweep.needed[p];
    }
    if (sweep.numNeeded == 0)
        return 0;

    const int query_len = mapConfig->alt_len(query, no_glob);
    const Large limit = num_records();
    const int line = get_max_line() + 1;
    ZodAttach at;
    char* buffer = static_cast<char*>(at.alloc(line > 1 ? line : 2));
    Large position = 1;
    while (!heap.empty()) {
        TeraMultiIterator* top = heap.get_min();
        Large e = top->nextRecord;
        if (e != position && sweep.all_needed()) {
            int quality = sweep.numToggled == 0 ? 255 : 254;
            for (Large r = position; r < e && r < limit; r++) {
                if (!final_result->accept(quality))
                    break;
                const char* text = nullptr;
                if (r < numRecords) {
                    decode_record(r, buffer, num_results);
                    text = *buffer != 0 ? buffer + 1 : buffer;
                } else if (instExt != nullptr) {
                    text = instExt->get_multiword_copy(r, &at);
                }
                if (text == nullptr || *text == 0)
                    continue;
                if (mapConfig->tok_len(text, true) != query_len || mquery->compare(text) != 255)
                    continue;
                final_result->add(quality,
                                  new TeraCand(static_cast<int>(r), nullptr, final_result->attach(text)));
            }
        }
        if (e == TeraMultiIterator::END)
            break;
        sweep.apply(top->queryIndex, top->advance() > 0);
        heap.sink_min();
        position = e;
    }
    return 0;
}
