// A plain model of record lists combined along a logic tree (AND
// intersects, OR and PLUS_OR unite, NOT complements over the records
// 1..max), for tests of the context selection.
#ifndef DARE_LIST_MODEL_H
#define DARE_LIST_MODEL_H

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "kernel/dare/dare_logic.h"

namespace dare_test {

typedef std::set<Large> Ids;

// Fills `out` with the list of every node that has a leaf list below it;
// `leaf` answers a leaf's list, or null when the leaf has none.
inline void combine_lists(const DareLogicConfig::Node* n,
                          const std::function<const Ids*(int)>& leaf, Large max_record,
                          std::map<int, Ids>* out) {
  if (n->nodeType == DareLogicConfig::FIELD) {
    if (const Ids* l = leaf(n->logicId)) (*out)[n->logicId] = *l;
    return;
  }
  std::vector<const Ids*> kids;
  for (const DareLogicConfig::Node* c = n->firstChild; c; c = c->nextNode) {
    combine_lists(c, leaf, max_record, out);
    if (out->count(c->logicId)) kids.push_back(&out->at(c->logicId));
  }
  if (kids.empty()) return;
  Ids r;
  if (n->nodeType == DareLogicConfig::NOT) {
    for (Large id = 1; id <= max_record; ++id)
      if (!kids[0]->count(id)) r.insert(id);
  } else if (n->nodeType == DareLogicConfig::OR || n->nodeType == DareLogicConfig::PLUS_OR) {
    for (const Ids* k : kids) r.insert(k->begin(), k->end());
  } else {
    r = *kids[0];
    for (size_t i = 1; i < kids.size(); ++i)
      std::erase_if(r, [&](Large id) { return !kids[i]->count(id); });
  }
  (*out)[n->logicId] = r;
}

}  // namespace dare_test

#endif
