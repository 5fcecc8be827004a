// Fuzz target: rule files. The input is the XML text of a rule file, read
// in whichever layout its root selects, with and without a deduplication
// field. A rule set that comes back must be well formed (every rule there,
// jumps only to later rules, a category or a jump but not both), must run
// through the rule engine over a few made-up search results, and must free
// cleanly through its holders.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dare/dare_tolve.h"
#include "kernel/dare/dare_tolve_config.h"

namespace {

int combination_id(const char* name) {
    static const char* const known[] = {"default", "c", "c1", "c2"};
    for (int i = 0; i < 4; i++)
        if (strcmp(name, known[i]) == 0)
            return i;
    return -1;
}

int field_id(const char* name) {
    if (strcmp(name, "name") == 0)
        return 0;
    if (strcmp(name, "city") == 0)
        return 1;
    return -1;
}

// A result of two fields with suggestions of the given qualities, record
// infos "A" or "X" and first-field strings repeating every two.
DastResult* make_result(const std::vector<int>& qualities) {
    DastResult* res = new DastResult(2, 0, 255, 100);
    if (!qualities.empty())
        res->add_suggs((int)qualities.size(), -1);
    for (size_t i = 0; i < qualities.size(); i++) {
        DastSuggestion* sugg = res->get_sugg((int)i);
        sugg->set_record_id((Large)i + 1);
        sugg->set_rep(0, i % 2 ? "s" : "t");
        sugg->set_rep(1, i % 2 ? "x" : "y");
        sugg->set_quality(qualities[i]);
        sugg->set_field_quality(0, qualities[i]);
        sugg->set_record_info(i % 3 ? "A" : "X");
    }
    return res;
}

int index_of(const DareTolveConfig* config, const DareTolveRule* rule) {
    for (int i = 0; i < config->numRules; i++)
        if (config->ruleArray[i] == rule)
            return i;
    return -1;
}

void check_instruction(const DareTolveConfig* config, int at, const DareTolveRule::Instruction& ins) {
    int c = (int)ins.stopCategory;
    zod_fuzz::check(c >= DastResult::NONE && c <= DastResult::NO_DECISION, "category range");
    if (ins.stopCategory != DastResult::NO_DECISION) {
        zod_fuzz::check(ins.jumpTo == nullptr, "a final category with a jump");
        return;
    }
    zod_fuzz::check(ins.jumpTo != nullptr, "a jump to nowhere");
    zod_fuzz::check(index_of(config, ins.jumpTo) > at, "a jump backwards or outside the set");
}

void check_config(const DareTolveConfig* config) {
    zod_fuzz::check(config->refCount == 1, "a new rule set has one holder");
    zod_fuzz::check(config->numRules >= 0, "rule count");
    zod_fuzz::check((config->numRules == 0) == (config->get_start_rule() == nullptr), "start rule");
    for (int i = 0; i < config->numRules; i++) {
        const DareTolveRule* r = config->ruleArray[i];
        zod_fuzz::check(r != nullptr, "a missing rule");
        zod_fuzz::check(r->ruleID && r->relationID, "rule strings");
        zod_fuzz::check(r->inputResult.resultName && r->outputResult.resultName, "result names");
        check_instruction(config, i, r->yesInstruction);
        check_instruction(config, i, r->noInstruction);
    }
}

void run_rules(const DareTolveConfig* config) {
    static const std::vector<std::vector<int>> searches = {{}, {90}, {95, 60, 60, 10}};
    for (const std::vector<int>& qualities : searches) {
        DareFunctionOperations ops(
            [] { return make_result({}); },
            [](const DastResult* in, const char*) {
                return in ? new DastResult(in, 0, -1) : make_result({});
            },
            [&qualities](const DareMultiQuery*, const char*) { return make_result(qualities); });
        DastResult* final_result = nullptr;
        DareTolveEngine engine(config->get_start_rule(), &ops);
        int rc = engine.run(&final_result, nullptr);
        zod_fuzz::check(rc == 0 || rc == -1, "run answer");
        zod_fuzz::check((rc == 0) == (final_result != nullptr), "a decision has a result");
        if (final_result) {
            zod_fuzz::check(final_result->get_category() != DastResult::NO_DECISION,
                            "NO_DECISION is never final");
            delete final_result;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zod_fuzz::quiet();
    const char* path = zod_fuzz::mem_file().set(data, size);
    for (int dedup : {-1, 0}) {
        DareTolveConfig* config =
            DareTolveConfig::parse_config(path, combination_id, field_id, dedup, nullptr);
        if (config == nullptr)
            continue;
        check_config(config);
        run_rules(config);
        config->ref();
        config->destroy();
        zod_fuzz::check(config->refCount == 1, "holders");
        config->destroy();
    }
    return 0;
}
