// Helpers of the flag-domain tests: records entered from "label=value" lists
// the way the flag parser enters them, and plain views of a domain's
// combinations for comparison with std::map models.
#ifndef DIME_FLAGS_MODEL_SUPPORT_H
#define DIME_FLAGS_MODEL_SUPPORT_H

#include <string>
#include <utility>
#include <vector>

#include "kernel/dime/dime_flags.h"

namespace flags_test {

typedef std::pair<std::string, std::string> Flag;  // label ("" for none), value
typedef std::vector<Flag> Flags;

// The sorted list of a record's flags in domain `domain`, entered through
// the registry.
inline FlagRef* make_list(FlagStats* stats, const char* domain, const Flags& flags) {
    FlagRef* list = nullptr;
    for (const Flag& f : flags) {
        FlagValue* v = stats->get(domain, f.first.c_str(), f.second.c_str());
        list = FlagRef::enter(v, 0, list);
    }
    return list;
}

// Adds one record to the domain of that name.
inline void add_record(FlagStats* stats, const char* domain, const Flags& flags, Large id, ZodBulk* bulk) {
    FlagRef* list = make_list(stats, domain, flags);
    stats->get_domain(domain)->add_combination(list, id, bulk);
}

// "label=value&label=value" of a list.
inline std::string text_of(const FlagRef* list) {
    std::string s;
    for (const FlagRef* r = list; r; r = r->nextValue) {
        if (r != list)
            s += '&';
        s += r->get_label()->labelName;
        s += '=';
        s += r->globalValue->valueString;
    }
    return s;
}

inline std::vector<Large> ids_of(const FlagRef* list) {
    Large* ids = nullptr;
    int n = list->get_hitlist(&ids);
    return std::vector<Large>(ids, ids + n);
}

// The combinations of a domain in set order.
inline std::vector<FlagRef*> combinations(const FlagDomain* dom) {
    std::vector<FlagRef*> out;
    dom->combinationSet.for_each([&out](FlagRef* c) {
        out.push_back(c);
        return 0;
    });
    return out;
}

inline std::vector<FlagLabel*> labels(const FlagDomain* dom) {
    std::vector<FlagLabel*> out;
    dom->labelSet.for_each([&out](FlagLabel* l) {
        out.push_back(l);
        return 0;
    });
    return out;
}

inline std::vector<std::string> label_names(const FlagDomain* dom) {
    std::vector<std::string> out;
    for (FlagLabel* l : labels(dom))
        out.push_back(l->labelName);
    return out;
}

}  // namespace flags_test

#endif
