#include "kernel/dare/dare_tolve.h"

#include <cstring>
#include <functional>
#include <vector>

#include "kernel/dare/dare_session_support.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

// Every tracing site registers the switch at its first use.
#define TOLVE_TRACE()                                                                  \
    ([] {                                                                              \
        static int trace = ZodTracer::announce("TOLVE_ACCEPTOR", &trace, __FILE__, __LINE__); \
        return trace;                                                                  \
    }())

namespace {

const char* text_or_empty(const char* s) { return s ? s : ""; }

const char* copy_text(const char* s, ZodAttach* at) { return at->attach(text_or_empty(s)); }

ZodReporter* trace_reporter() { return ZodReporter::use_default(); }

int num_suggs(const DastResult* res) { return res ? res->get_num_suggs() : 0; }

int sugg_quality(const DastSuggestion* sugg) { return sugg ? sugg->get_quality() : -1; }

const char* sugg_info(const DastSuggestion* sugg) { return sugg ? sugg->get_record_info() : ""; }

// A missing field string reads "" so that two missing ones compare equal.
const char* sugg_field(const DastSuggestion* sugg, int field) {
    const char* s = sugg ? sugg->get_field(field) : nullptr;
    return s ? s : "";
}

bool holds_relation(const DastSuggestion* sugg, const char* relation) {
    return strlocate(sugg_info(sugg), relation) != 0;
}

// Where the inner text of "comb(inner)" starts and how long it is; false for
// an expression without '('.
bool split_expression(const char* text, size_t len, size_t* open, size_t* inner_len) {
    const void* p = memchr(text, '(', len);
    if (p == nullptr)
        return false;
    *open = static_cast<size_t>(static_cast<const char*>(p) - text);
    // The last character closes the expression; "comb(" holds no inner text.
    *inner_len = len >= *open + 2 ? len - *open - 2 : 0;
    return true;
}

int nesting_depth(const char* text, size_t len) {
    int depth = 0;
    size_t open = 0;
    size_t inner_len = 0;
    while (split_expression(text, len, &open, &inner_len) && inner_len > 0) {
        ++depth;
        text += open + 1;
        len = inner_len;
    }
    return depth;
}

// Fills `in` from a non-empty expression; the depth was checked before.
void parse_expression(DareTolveInput* in, const char* text, size_t len, ZodAttach* at) {
    in->resultName = at->attach(text, static_cast<long>(len));
    size_t open = 0;
    size_t inner_len = 0;
    if (!split_expression(text, len, &open, &inner_len)) {
        in->resultType = DareTolveInput::NAMED;
        return;
    }
    in->combinationName = at->attach(text, static_cast<long>(open));
    if (inner_len == 0) {
        in->resultType = DareTolveInput::SEARCH;
        return;
    }
    in->resultType = DareTolveInput::REEVAL;
    in->reevalInput = new (at) DareTolveInput();
    parse_expression(in->reevalInput, text + open + 1, inner_len, at);
}

template <class T>
int cmp_ptr(T a, T b) {
    return std::less<T>()(a, b) ? -1 : std::less<T>()(b, a) ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------- input/output

DareTolveInput::DareTolveInput(const char* config, ZodAttach* at) {
    resultName = "";
    if (config == nullptr || *config == 0)
        return;
    size_t len = strlen(config);
    // Every level copies its own text: refuse what would copy without bound.
    if (nesting_depth(config, len) > MAX_NESTING) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "Input expression nested deeper than %d levels: %.60s\n",
                                MAX_NESTING, config);
        resultName = at->attach(config);
        return;
    }
    parse_expression(this, config, len, at);
}

DareTolveOutput::DareTolveOutput(const char* name, ZodAttach* at) {
    resultName = copy_text(name, at);
    resultType = *resultName ? NAMED : UNDEF;
}

// ---------------------------------------------------------------- filters

DareTolveCompoundFilter::DareTolveCompoundFilter(int num_filters, DareTolveFilter** sub_filters)
    : numFilters(num_filters > 0 && sub_filters ? num_filters : 0), subFilters(sub_filters) {}

bool DareTolveAndFilter::check(const DastSuggestion* sugg) const {
    for (int i = 0; i < numFilters; i++) {
        if (subFilters[i] == nullptr || !subFilters[i]->check(sugg))
            return false;
    }
    return true;
}

bool DareTolveOrFilter::check(const DastSuggestion* sugg) const {
    for (int i = 0; i < numFilters; i++) {
        if (subFilters[i] && subFilters[i]->check(sugg))
            return true;
    }
    return false;
}

bool DareTolveRecordMinQualFilter::check(const DastSuggestion* sugg) const {
    return sugg_quality(sugg) >= minQuality;
}

bool DareTolveFieldMinQualFilter::check(const DastSuggestion* sugg) const {
    int quality = sugg ? sugg->get_field_quality(fieldIndex) : -1;
    return quality >= minQuality;
}

DareTolveFieldValueFilter::DareTolveFieldValueFilter(int field_index, const char* expected_value)
    : fieldIndex(field_index), expectedValue(copy_text(expected_value, &memAt)) {}

bool DareTolveFieldValueFilter::check(const DastSuggestion* sugg) const {
    const char* s = sugg ? sugg->get_field(fieldIndex) : nullptr;
    return s && strcmp(s, expectedValue) == 0;
}

DareTolveIsRelationFilter::DareTolveIsRelationFilter(const char* relation)
    : relationString(copy_text(relation, &memAt)) {}

DareTolveIncludeRelationFilter::DareTolveIncludeRelationFilter(const char* relation)
    : relationString(copy_text(relation, &memAt)) {}

DareTolveExcludeRelationFilter::DareTolveExcludeRelationFilter(const char* relation)
    : relationString(copy_text(relation, &memAt)) {}

bool DareTolveIsRelationFilter::check(const DastSuggestion* sugg) const {
    return strcmp(sugg_info(sugg), relationString) == 0;
}

bool DareTolveIncludeRelationFilter::check(const DastSuggestion* sugg) const {
    return holds_relation(sugg, relationString);
}

bool DareTolveExcludeRelationFilter::check(const DastSuggestion* sugg) const {
    return !holds_relation(sugg, relationString);
}

// ---------------------------------------------------------------- acceptors

DareTolveCompoundAcceptor::DareTolveCompoundAcceptor(int num_acceptors,
                                                     DareTolveAcceptor** sub_acceptors)
    : numAcceptors(num_acceptors > 0 && sub_acceptors ? num_acceptors : 0),
      subAcceptors(sub_acceptors) {}

bool DareTolveAndAcceptor::check(const DastResult* res) const {
    for (int i = 0; i < numAcceptors; i++) {
        const DareTolveAcceptor* part = subAcceptors[i];
        if (part && part->check(res))
            continue;
        time_analysis_print(0, 0, "AndAcceptor: Rejected by acceptor %d", i);
        if (part)
            part->analysis();
        return false;
    }
    return true;
}

int DareTolveAndAcceptor::analysis() const {
    int traced = TOLVE_TRACE();
    if (traced)
        ZodReporter::printf(trace_reporter(), "AndAcceptor: %d subacceptors\n", numAcceptors);
    time_analysis_print(0, 0, "AndAcceptor: %d subacceptors", numAcceptors);
    if (traced) {
        for (int i = 0; i < numAcceptors; i++) {
            if (subAcceptors[i])
                subAcceptors[i]->analysis();
        }
    }
    return 0;
}

bool DareTolveOrAcceptor::check(const DastResult* res) const {
    for (int i = 0; i < numAcceptors; i++) {
        if (subAcceptors[i] && subAcceptors[i]->check(res))
            return true;
    }
    if (TOLVE_TRACE())
        ZodReporter::printf(trace_reporter(), "OrAcceptor: Rejected\n");
    return false;
}

int DareTolveOrAcceptor::analysis() const {
    time_analysis_print(0, 0, "OrAcceptor: %d subacceptors", numAcceptors);
    return 0;
}

bool DareTolveHasNumRecordsAcceptor::check(const DastResult* res) const {
    return num_suggs(res) == expectedNumRecords;
}

int DareTolveHasNumRecordsAcceptor::analysis() const {
    time_analysis_print(0, 0, "HasNumRecordsAcceptor: %d Records exact", expectedNumRecords);
    return 0;
}

bool DareTolveMinNumRecordsAcceptor::check(const DastResult* res) const {
    return num_suggs(res) >= minNumRecords;
}

int DareTolveMinNumRecordsAcceptor::analysis() const {
    time_analysis_print(0, 0, "MinNumRecordsAcceptor: %d Records min", minNumRecords);
    return 0;
}

bool DareTolveMaxNumRecordsAcceptor::check(const DastResult* res) const {
    return num_suggs(res) <= maxNumRecords;
}

int DareTolveMaxNumRecordsAcceptor::analysis() const {
    time_analysis_print(0, 0, "MaxNumRecordsAcceptor: %d Records max", maxNumRecords);
    return 0;
}

bool DareTolveRecordMinQualAcceptor::check(const DastResult* res) const {
    return num_suggs(res) > 0 && res->get_sugg(0)->get_quality() >= minQuality;
}

int DareTolveRecordMinQualAcceptor::analysis() const {
    if (TOLVE_TRACE())
        ZodReporter::printf(trace_reporter(), "RecordMinQualAcceptor: %d \n", minQuality);
    time_analysis_print(0, 0, "RecordMinQualAcceptor: %d ", minQuality);
    return 0;
}

bool DareTolveRecordMinDiffAcceptor::check(const DastResult* res) const {
    int n = num_suggs(res);
    if (n == 0)
        return false;
    if (n == 1)
        return true;
    long diff = (long)res->get_sugg(0)->get_quality() - res->get_sugg(1)->get_quality();
    return diff >= minQualityDiff;
}

int DareTolveRecordMinDiffAcceptor::analysis() const {
    if (TOLVE_TRACE())
        ZodReporter::printf(trace_reporter(), "RecordMinDiffAcceptor: %d \n", minQualityDiff);
    time_analysis_print(0, 0, "RecordMinDiffAcceptor: %d ", minQualityDiff);
    return 0;
}

bool DareTolveRecordMinDiffWithDedupAcceptor::check(const DastResult* res) const {
    int n = num_suggs(res);
    if (n == 0)
        return false;
    const DastSuggestion* first = res->get_sugg(0);
    const char* first_value = sugg_field(first, dedupFieldId);
    for (int i = 1; i < n; i++) {
        const DastSuggestion* other = res->get_sugg(i);
        const char* other_value = sugg_field(other, dedupFieldId);
        if (strcmp(first_value, other_value) == 0)
            continue;
        int q1 = first->get_quality();
        int q2 = other->get_quality();
        if ((long)q1 - q2 >= minQualityDiff)
            return true;
        if (TOLVE_TRACE())
            ZodReporter::printf(trace_reporter(),
                                "RecordMinDiffWithDedupAcceptor: Rejected (%d-%d) (%s-%s)\n", q1,
                                q2, first_value, other_value);
        return false;
    }
    return true;
}

int DareTolveRecordMinDiffWithDedupAcceptor::analysis() const {
    if (TOLVE_TRACE())
        ZodReporter::printf(trace_reporter(),
                            "RecordMinDiffWithDedupAcceptor: %d with dedup field %d \n",
                            minQualityDiff, dedupFieldId);
    time_analysis_print(0, 0, "RecordMinDiffWithDedupAcceptor: %d with dedup field %d ",
                        minQualityDiff, dedupFieldId);
    return 0;
}

DareTolveIncludeRelationAcceptor::DareTolveIncludeRelationAcceptor(const char* relation)
    : relationString(copy_text(relation, &memAt)) {}

bool DareTolveIncludeRelationAcceptor::check(const DastResult* res) const {
    int n = num_suggs(res);
    for (int i = 0; i < n; i++) {
        if (holds_relation(res->get_sugg(i), relationString))
            return true;
    }
    return false;
}

int DareTolveIncludeRelationAcceptor::analysis() const {
    time_analysis_print(0, 0, "TolveIncludeRelationAcceptor: Relation=%s", relationString);
    return 0;
}

DareTolveExcludeRelationAcceptor::DareTolveExcludeRelationAcceptor(const char* relation)
    : relationString(copy_text(relation, &memAt)) {}

bool DareTolveExcludeRelationAcceptor::check(const DastResult* res) const {
    int n = num_suggs(res);
    for (int i = 0; i < n; i++) {
        if (holds_relation(res->get_sugg(i), relationString))
            return false;
    }
    return true;
}

int DareTolveExcludeRelationAcceptor::analysis() const {
    time_analysis_print(0, 0, "TolveExcludeRelationAcceptor: Relation=%s", relationString);
    return 0;
}

bool DareTolveCompatFieldAcceptor::check(const DastResult* res) const {
    if (fieldIndex < 0)
        return true;
    const DastStatus* status = res ? res->get_field_status(fieldIndex) : nullptr;
    if (defQuality > 0 && status) {
        if (status->get_status() == 0)
            return true;
        int mode = status->get_mode();
        if (status->best_cand() == 0 &&
            (mode == DastOptions::NOOP || mode == DastOptions::EMPTY ||
             mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE))
            return true;
    }
    if (num_suggs(res) == 0)
        return false;
    // A field the result does not have gives nothing to compare with.
    if (status == nullptr)
        return false;
    int quality = res->get_sugg(0)->get_field_quality(fieldIndex);
    if (quality < minQuality)
        return false;
    return (long)status->best_cand() - quality <= maxDifference;
}

int DareTolveCompatFieldAcceptor::analysis() const {
    const char* kind = defQuality > 0 ? "mandatory" : "optional";
    if (TOLVE_TRACE())
        ZodReporter::printf(trace_reporter(), "CompatFieldAcceptor %d (%s): Min:%d(Diff:%d) \n",
                            fieldIndex, kind, minQuality, maxDifference);
    time_analysis_print(0, 0, "CompatFieldAcceptor %d (%s): Min:%d(Diff:%d) ", fieldIndex, kind,
                        minQuality, maxDifference);
    return 0;
}

// ---------------------------------------------------------------- rules

DareTolveRule::DareTolveRule(const char* rule_id, const char* relation_id,
                             const DareTolveInput& input, const DareTolveOutput& output,
                             int penalty, const DareTolveFilter* filter,
                             const DareTolveAcceptor* acceptor,
                             const Instruction& yes_instruction,
                             const Instruction& no_instruction)
    : ruleID(copy_text(rule_id, &memAt)), relationID(copy_text(relation_id, &memAt)),
      inputResult(input), outputResult(output), outputPenalty(penalty), filterCriteria(filter),
      acceptCriteria(acceptor), yesInstruction(yes_instruction), noInstruction(no_instruction) {}

DareTolveRule::~DareTolveRule() { memAt.release(); }

void DareTolveRule::append_relation(DastSuggestion* sugg) const {
    sugg->append_record_info(relationID);
}

void DareTolveRule::copy_accepted(const DastResult* in, DastResult* out) const {
    int n = num_suggs(in);
    std::vector<int> accepted;
    for (int i = 0; i < n; i++)
        if (filterCriteria->check(in->get_sugg(i)))
            accepted.push_back(i);
    int room = MAX_OUTPUT_SUGGS - out->get_num_suggs();
    if (room < 0)
        room = 0;
    int m = (int)accepted.size();
    if (m > room) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "Rule %s: its output holds %d suggestions, the most a rule may "
                                "give; %d accepted suggestions are dropped\n",
                                ruleID, MAX_OUTPUT_SUGGS, m - room);
        m = room;
    }
    // One insertion for all: the input's suggestions (when the output is the
    // input itself) move by m, and the copying stays linear.
    if (m == 0 || out->add_suggs(m, 0) < 0)
        return;
    int shift = in == out ? m : 0;
    std::vector<int> failed;
    for (int k = 0; k < m; k++) {
        DastSuggestion* dst = out->get_sugg(k);
        if (dst->copy(in->get_sugg(accepted[k] + shift)) < 0) {
            failed.push_back(k);
            continue;
        }
        if (outputPenalty != 0) {
            long quality = (long)dst->get_quality() - outputPenalty;
            dst->set_quality(quality < 0 ? 0 : quality > 255 ? 255 : (int)quality);
        }
        append_relation(dst);
    }
    for (auto it = failed.rbegin(); it != failed.rend(); ++it)
        out->remove_sugg(*it);
}

DastResult::Category DareTolveRule::execute(const DastResult* in, DastResult* out,
                                            const DareTolveRule** jump) const {
    int n = num_suggs(in);
    const char* combination = text_or_empty(inputResult.combinationName);
    const char* expression = text_or_empty(inputResult.resultName);
    time_analysis_print(0, 0, "Rule %s: %s: Combination: %s->%s, %d suggs", ruleID, relationID,
                        combination, expression, n);
    if (TOLVE_TRACE())
        ZodReporter::printf(trace_reporter(), "Rule %s: %s: Combination: %s->%s,\n", ruleID,
                            relationID, combination, expression);
    if (filterCriteria && out)
        copy_accepted(in, out);

    if (acceptCriteria == nullptr || !acceptCriteria->check(out)) {
        if (jump)
            *jump = noInstruction.jumpTo;
        return noInstruction.stopCategory;
    }
    if (jump)
        *jump = yesInstruction.jumpTo;
    if (TOLVE_TRACE()) {
        ZodReporter::printf(trace_reporter(), "Rule %s accepted\n", ruleID);
        acceptCriteria->analysis();
    }
    if (filterCriteria == nullptr && out) {
        int m = n < out->get_num_suggs() ? n : out->get_num_suggs();
        for (int i = 0; i < m; i++)
            append_relation(out->get_sugg(i));
    }
    return yesInstruction.stopCategory;
}

// ---------------------------------------------------------------- operations

DareFunctionOperations::DareFunctionOperations(CreateOp create_op, ReevalOp reeval_op,
                                               SearchOp search_op)
    : createOp(std::move(create_op)), reevalOp(std::move(reeval_op)),
      searchOp(std::move(search_op)) {}

DastResult* DareFunctionOperations::create() const { return createOp(); }

DastResult* DareFunctionOperations::reeval(const DastResult* in, const char* combination) const {
    return reevalOp(in, combination);
}

DastResult* DareFunctionOperations::search(const DareMultiQuery* query,
                                           const char* combination) const {
    return searchOp(query, combination);
}

// ---------------------------------------------------------------- engine

DareTolveEngine::DareTolveEngine(const DareTolveRule* start_rule,
                                 const DareTolveOperations* operations)
    : operationDefinitions(operations), ruleDefinitions(start_rule), resultCache(nullptr) {}

DareTolveEngine::~DareTolveEngine() { delete_cached_results(nullptr); }

DastResult* DareTolveEngine::get_result(const char* name) const {
    return name ? resultCache.search(name) : nullptr;
}

DastResult* DareTolveEngine::get_input_result(const DareTolveInput* input,
                                              const DareMultiQuery* query) {
    if (input == nullptr || input->resultType == DareTolveInput::UNDEF ||
        input->resultName == nullptr)
        return nullptr;
    // The slot exists before the operation runs, so a made result always
    // has a place in the cache.
    DastResult* stored = resultCache.insert(input->resultName);
    if (stored)
        return stored;
    DastResult* made = nullptr;
    switch (input->resultType) {
        case DareTolveInput::NAMED:
            made = operationDefinitions ? operationDefinitions->create() : nullptr;
            break;
        case DareTolveInput::SEARCH:
            made = operationDefinitions
                       ? operationDefinitions->search(query, input->combinationName)
                       : nullptr;
            break;
        case DareTolveInput::REEVAL: {
            DastResult* inner = get_input_result(input->reevalInput, query);
            made = operationDefinitions
                       ? operationDefinitions->reeval(inner, input->combinationName)
                       : nullptr;
            break;
        }
        case DareTolveInput::UNDEF:
            break;
    }
    // The inner call may have grown the tree: look the slot up again.
    resultCache.insert(input->resultName) = made;
    return made;
}

DastResult* DareTolveEngine::get_output_result(const DareTolveOutput* output,
                                               const DastResult* blueprint) {
    if (output == nullptr || output->resultName == nullptr)
        return nullptr;
    if (output->resultType != DareTolveOutput::NAMED)
        return resultCache.search(output->resultName);
    DastResult*& slot = resultCache.insert(output->resultName);
    if (slot == nullptr && blueprint)
        slot = new DastResult(blueprint, 0, 0);
    return slot;
}

void DareTolveEngine::delete_cached_results(DastResult* keep_result) {
    delete_cached_results(keep_result, nullptr);
}

void DareTolveEngine::delete_cached_results(DastResult* keep_result, DastResult* keep_also) {
    // A result stored under several names is deleted once.
    AVLSet<DastResult*> results(cmp_ptr<DastResult*>);
    resultCache.for_each([&results](const char*, DastResult* res) {
        if (res)
            results.insert(res);
        return 0;
    });
    resultCache.remove();
    if (keep_result)
        results.erase(keep_result);
    if (keep_also)
        results.erase(keep_also);
    results.for_each([](DastResult* res) {
        delete res;
        return 0;
    });
    results.clear();
}

DastResult* DareTolveEngine::walk(const DareMultiQuery* query) {
    AVLSet<const DareTolveRule*> visited(cmp_ptr<const DareTolveRule*>);
    for (const DareTolveRule* rule = ruleDefinitions; rule;) {
        // Rules only jump forward; a rule met again would loop for ever.
        if (visited.contains(rule)) {
            ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                    "Rule %s reached twice in one run, no decision\n",
                                    rule->get_rule_id());
            return nullptr;
        }
        visited.insert(rule);
        DareTolveInput input = rule->get_input();
        DareTolveOutput output = rule->get_output();
        DastResult* in = get_input_result(&input, query);
        DastResult* out = get_output_result(&output, in);
        const DareTolveRule* next = nullptr;
        DastResult::Category category = rule->execute(in, out, &next);
        if (category != DastResult::NO_DECISION) {
            if (out == nullptr) {
                ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                        "Rule %s decided without an output result\n",
                                        rule->get_rule_id());
                return nullptr;
            }
            out->set_category(category);
            out->set_rule(rule->get_rule_id());
            return out;
        }
        rule = next;
    }
    return nullptr;
}

int DareTolveEngine::run(DastResult** final_result, const DareMultiQuery* query) {
    ZodTimeSection section("TOLVE_ENGINE_RUN");
    // The caller's own result is never the engine's to delete, even when an
    // operation handed it out.
    DastResult* caller_result = final_result ? *final_result : nullptr;
    DastResult* decided = nullptr;
    try {
        decided = walk(query);
    } catch (...) {
        delete_cached_results(nullptr, caller_result);
        throw;
    }
    if (final_result == nullptr)
        decided = nullptr;
    delete_cached_results(decided, caller_result);
    if (decided == nullptr)
        return -1;
    *final_result = decided;
    return 0;
}
