// Plain values of result-set candidates for the result tests: a candidate
// as a value, building candidate arrays from them and reading them back.
#ifndef DAST_RESULT_MODEL_H
#define DAST_RESULT_MODEL_H

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/dare_result.h"

namespace dast_result_test {

struct ResultDel {
    void operator()(DastResult* r) const { delete r; }
};
using ResultPtr = std::unique_ptr<DastResult, ResultDel>;

// A candidate as a plain value.
struct Cand {
    std::string rep;
    int status;
    int hits;
    int quality;
    bool operator==(const Cand&) const = default;
};

inline void PrintTo(const Cand& c, std::ostream* os) {
    *os << "{" << c.rep << " s" << c.status << " h" << c.hits << " q" << c.quality << "}";
}

// Candidates refer to their strings: keep them at stable addresses.
inline const char* intern(const std::string& s) {
    static std::set<std::string> pool;
    return pool.insert(s).first->c_str();
}

// A candidate array (owned by whoever takes it) holding `in`.
inline DastCandidate* make_cands(const std::vector<Cand>& in) {
    DastCandidate* c = new DastCandidate[in.empty() ? 1 : in.size()];
    for (size_t i = 0; i < in.size(); i++)
        c[i].set(in[i].quality, intern(in[i].rep), in[i].status, in[i].hits);
    return c;
}

inline std::vector<Cand> cands_of(const DastResult& r, int field) {
    std::vector<Cand> out;
    for (int i = 0; i < r.get_num_alts(field); i++) {
        const DastCandidate* c = r.get_alt(field, i);
        out.push_back({c->get_rep() ? c->get_rep() : "", c->get_status(), c->get_num_hits(),
                       c->get_quality()});
    }
    return out;
}

}  // namespace dast_result_test

#endif
