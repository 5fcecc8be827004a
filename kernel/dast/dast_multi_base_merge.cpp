// Joining the answers of the two sides of a main-plus-incremental view:
// recall results by quality, scan graphs edge by edge, count results by
// collation, and the re-evaluation query of a joined result.
#include <algorithm>
#include <set>
#include <string>

#include "kernel/dast/dast_multi_base.h"
#include "kernel/dast/dast_multi_base_field.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"

namespace {

// A frequent candidate or a group candidate: both stand for many records
// and make a same-named candidate of the other side redundant.
bool is_special(const TeraCand* c) {
  const Large* ids = nullptr;
  int n = c->get(&ids);
  return c->is_frequent() || (n >= 3 && ids != nullptr && ids[0] == 0);
}

// Hands a detached group to `result` and frees the shell (with whatever
// candidates the result refused).
void hand_over(TeraResult* result, TeraCandGroup* group) {
  group->nextGroup = nullptr;
  result->add_cand_group(group);
  delete group;
}

// The same quality on both sides: special values of the main group shadow
// the incremental candidates of the same string.
void join_same_quality(TeraResult* result, TeraCandGroup* main_group, TeraCandGroup* incr_group) {
  std::set<std::string> special;
  for (const TeraCand* c = main_group->candList; c != nullptr; c = c->nextCand)
    if (is_special(c)) special.insert(TeraCand::shown(c->get_string()));
  const int quality = main_group->candValue;
  hand_over(result, main_group);
  if (special.empty()) {
    hand_over(result, incr_group);
    return;
  }
  incr_group->nextGroup = nullptr;
  TeraCand* c = incr_group->detach_cand_list();
  delete incr_group;
  while (c != nullptr) {
    TeraCand* next = c->nextCand;
    c->nextCand = nullptr;
    if (special.count(TeraCand::shown(c->get_string())))
      delete c;
    else
      result->add(quality, c);
    c = next;
  }
}

// The last edge of `node` with that target and origin; null when none.
TeraScanGraph::Edge* last_matching_edge(TeraScanGraph::Node* node, int target, int origin) {
  TeraScanGraph::Edge* found = nullptr;
  for (TeraScanGraph::Edge* e = node->get_first_edge(); e != nullptr; e = e->get_next())
    if (e->get_target() == target && e->get_origin() == origin) found = e;
  return found;
}

bool same_layout(const TeraScanGraph* a, const TeraScanGraph* b) {
  if (a->get_num_nodes() != b->get_num_nodes()) return false;
  for (int i = 0; i < a->get_num_nodes(); ++i)
    if (a->get_node(i)->get_char_position() != b->get_node(i)->get_char_position()) return false;
  return true;
}

}  // namespace

// ---- joined re-evaluation ----

IncrementalTeraQuery::IncrementalTeraQuery(TeraQuery* main_query, TeraQuery* incr_query,
                                           Large num_main_ids)
    : mainQuery(main_query ? main_query->ref() : nullptr),
      incrQuery(incr_query ? incr_query->ref() : nullptr),
      numMainBaseIds(num_main_ids) {}

IncrementalTeraQuery* IncrementalTeraQuery::create_incremental_query(TeraQuery* main_query,
                                                                     TeraQuery* incr_query,
                                                                     Large num_main_ids) {
  return new IncrementalTeraQuery(main_query, incr_query, num_main_ids);
}

IncrementalTeraQuery::~IncrementalTeraQuery() {
  if (mainQuery) mainQuery->unref();
  if (incrQuery) incrQuery->unref();
}

int IncrementalTeraQuery::compare(const char* ref) {
  if (mainQuery) return mainQuery->compare(ref);
  if (incrQuery) return incrQuery->compare(ref);
  return -1;
}

int IncrementalTeraQuery::compare(Large id) {
  if (id < numMainBaseIds) return mainQuery ? mainQuery->compare(id) : -1;
  return incrQuery ? incrQuery->compare(id - numMainBaseIds) : -1;
}

const char* IncrementalTeraQuery::display(const char* ref, ZodAttach* at) {
  if (mainQuery && incrQuery) {
    const char* shown = mainQuery->display(ref, at);
    return shown == ref ? incrQuery->display(ref, at) : shown;
  }
  if (mainQuery) return mainQuery->display(ref, at);
  if (incrQuery) return incrQuery->display(ref, at);
  return ref;
}

// ---- results and graphs ----

int DastMultiBase::merge_results(TeraResult* main_result, TeraResult* incr_result,
                                 Large num_main_ids) {
  if (main_result == nullptr || incr_result == nullptr) return -1;
  main_result->high_first();
  incr_result->high_first();
  TeraCandGroup* a = main_result->detach_group_list();
  TeraCandGroup* b = incr_result->detach_group_list();
  main_result->low_first();
  while (a != nullptr && b != nullptr) {
    TeraCandGroup* next_a = a->nextGroup;
    TeraCandGroup* next_b = b->nextGroup;
    if (a->candValue > b->candValue) {
      hand_over(main_result, a);
      a = next_a;
    } else if (a->candValue < b->candValue) {
      hand_over(main_result, b);
      b = next_b;
    } else {
      join_same_quality(main_result, a, b);
      a = next_a;
      b = next_b;
    }
  }
  for (TeraCandGroup* rest = a != nullptr ? a : b; rest != nullptr;) {
    TeraCandGroup* next = rest->nextGroup;
    hand_over(main_result, rest);
    rest = next;
  }
  if (main_result->get_query() != nullptr || incr_result->get_query() != nullptr)
    main_result->add_query(IncrementalTeraQuery::create_incremental_query(
                               main_result->get_query(), incr_result->get_query(), num_main_ids),
                           1);
  main_result->merge(incr_result);
  return 0;
}

namespace {

// Moves the incremental edges node by node; `ids_of(origin)` gives the
// num_main_ids of an edge's results.
template <class IdsOf>
int merge_edges(TeraScanGraph* main_graph, TeraScanGraph* incr_graph, IdsOf ids_of) {
  if (main_graph == nullptr || incr_graph == nullptr) return -1;
  int num_nodes = std::min(main_graph->get_num_nodes(), incr_graph->get_num_nodes());
  for (int i = 0; i < num_nodes; ++i) {
    TeraScanGraph::Node* node = main_graph->get_node(i);
    TeraScanGraph::Edge* e = incr_graph->get_node(i)->detach_edge_list();
    int rc = 0;
    while (e != nullptr) {
      TeraScanGraph::Edge* next = e->nextEdge;
      e->nextEdge = nullptr;
      TeraScanGraph::Edge* match = last_matching_edge(node, e->get_target(), e->get_origin());
      if (match == nullptr) {
        node->add(e);
      } else {
        if (match->get_result() == nullptr)
          match->hitResult = e->detach_result();
        else if (e->get_result() != nullptr &&
                 DastMultiBase::merge_results(match->get_result(), e->get_result(),
                                              ids_of(e->get_origin())) < 0)
          rc = -1;
        delete e;
      }
      e = next;
    }
    if (rc < 0) return rc;
  }
  main_graph->merge(incr_graph);
  return 0;
}

template <class IdsOf>
int join_edges(TeraScanGraph* main_graph, TeraScanGraph* incr_graph, IdsOf ids_of) {
  if (main_graph == nullptr || incr_graph == nullptr) return -1;
  // Two detections may cut the query differently: then the nodes are
  // matched by position, not by index.
  if (!same_layout(main_graph, incr_graph)) return main_graph->merge_graph(incr_graph);
  int rc = merge_edges(main_graph, incr_graph, ids_of);
  incr_graph->unref();
  return rc;
}

}  // namespace

int DastMultiBase::merge_graphs(TeraScanGraph* main_graph, TeraScanGraph* incr_graph,
                                Large num_main_ids) {
  return merge_edges(main_graph, incr_graph, [num_main_ids](int) { return num_main_ids; });
}

int DastMultiBase::merge_graphs(TeraScanGraph* main_graph, TeraScanGraph* incr_graph,
                                const Large* num_main_ids_by_origin, int n) {
  return merge_edges(main_graph, incr_graph, [num_main_ids_by_origin, n](int origin) {
    return origin >= 0 && origin < n ? num_main_ids_by_origin[origin] : (Large)-1;
  });
}

int DastMultiBase::join_graphs(TeraScanGraph* main_graph, TeraScanGraph* incr_graph,
                               Large num_main_ids) {
  return join_edges(main_graph, incr_graph, [num_main_ids](int) { return num_main_ids; });
}

int DastMultiBase::join_graphs(TeraScanGraph* main_graph, TeraScanGraph* incr_graph,
                               const Large* num_main_ids_by_origin, int n) {
  return join_edges(main_graph, incr_graph, [num_main_ids_by_origin, n](int origin) {
    return origin >= 0 && origin < n ? num_main_ids_by_origin[origin] : (Large)-1;
  });
}

// ---- count results ----

int DastMultiBase::combine_count_results(int field, TeraResult* result, TeraResult* main_result,
                                         TeraResult* incr_result, int reverse) const {
  if (result == nullptr || main_result == nullptr || incr_result == nullptr) return 0;
  const DastMultiBaseField* f = union_field(field);
  if (f == nullptr) return -1;
  TeraCandGroup* main_groups = main_result->detach_group_list();
  TeraCandGroup* incr_groups = incr_result->detach_group_list();
  TeraCand* a = main_groups ? main_groups->detach_cand_list() : nullptr;
  TeraCand* b = incr_groups ? incr_groups->detach_cand_list() : nullptr;
  result->low_first();
  auto take = [](TeraCand** list) {
    TeraCand* c = *list;
    *list = c->nextCand;
    c->nextCand = nullptr;
    return c;
  };
  while (a != nullptr || b != nullptr) {
    int cmp = a == nullptr ? 1
              : b == nullptr
                  ? -1
                  : f->compare_collation(TeraCand::shown(a->get_string()),
                                         TeraCand::shown(b->get_string()), 0);
    if (cmp < 0) {
      result->add(255, take(&a));
    } else if (cmp > 0) {
      result->add(255, take(&b));
    } else {
      TeraCand* m = take(&a);
      TeraCand* i = take(&b);
      m->set_info(m->get_resolved() - m->shiftVal + i->get_resolved() - i->shiftVal);
      delete i;
      result->add(255, m);
    }
  }
  if (!reverse && result->get_first_group() != nullptr) {
    TeraCandGroup* g = result->get_first_group();
    TeraCand* reversed = nullptr;
    for (TeraCand* c = g->candList; c != nullptr;) {
      TeraCand* next = c->nextCand;
      c->nextCand = reversed;
      reversed = c;
      c = next;
    }
    g->candList = reversed;
  }
  for (TeraCandGroup* g = main_groups; g != nullptr;) {
    TeraCandGroup* next = g->nextGroup;
    delete g;
    g = next;
  }
  for (TeraCandGroup* g = incr_groups; g != nullptr;) {
    TeraCandGroup* next = g->nextGroup;
    delete g;
    g = next;
  }
  result->merge(main_result);
  result->merge(incr_result);
  return 0;
}
