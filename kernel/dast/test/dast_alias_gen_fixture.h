// Helpers of the built-in alias generator tests: a kind made through the
// factory and its aliases of one value as a sorted list.
//
// Test-only; one thread at a time.
#ifndef DAST_ALIAS_GEN_FIXTURE_H
#define DAST_ALIAS_GEN_FIXTURE_H

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/dast_alias_gen.h"
#include "kernel/zod/zod_report.h"

namespace dast_test {

// (alias, penalty), sorted.
typedef std::vector<std::pair<std::string, int>> AliasList;

// A built-in kind configured with `options` through the factory.
inline std::unique_ptr<DastAliasGenerator> make_kind(const char* name, const char* options) {
    return std::unique_ptr<DastAliasGenerator>(
        DastAliasGenerator::create_generic_generator(name, options, ZodReporter::null()));
}

// The aliases `gen` gives for `value`, sorted; `answer` receives its answer.
inline AliasList aliases_for(DastAliasGenerator* gen, const char* value, int* answer = nullptr) {
    DastAliasResult result;
    int rc = gen->generate_aliases(value, &result, ZodReporter::null());
    if (answer) *answer = rc;
    AliasList out;
    for (GeneratedAlias* a = result.get_aliases(); a; a = a->next)
        out.emplace_back(a->aliasString, a->aliasPenalty);
    std::sort(out.begin(), out.end());
    return out;
}

inline AliasList sorted(AliasList list) {
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace dast_test

#endif
