// DastSession: counting field values in context, listing rows, selecting
// several fields at once and re-sorting suggestions.
#include "kernel/dare/dare_session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_logic.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session_sort.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_count.h"
#include "kernel/dast/dast_field_limits.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_held_reporter.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

// The blank-separated words of `text` (copied into `at`).
std::vector<char*> split_keys(const char* text, ZodAttach* at) {
  std::vector<char*> keys;
  char* copy = at->attach(text);
  for (char* p = copy; *p != '\0';) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    keys.push_back(p);
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    if (*p != '\0') *p++ = '\0';
  }
  return keys;
}

// The display string of a counted value, transformed for the field, in `at`.
const char* count_display(DareSessionField* field, const TeraCand* cand, ZodAttach* at) {
  return field->result_transform(TeraCand::shown(cand->get_string()), at, 1, -1);
}

// Where the base's count keeps the number of records of a value.
int count_hits(const TeraCand* cand) {
  const Large* ids = nullptr;
  int n = cand->get(&ids);
  return n > 0 && ids != nullptr ? (int)ids[0] : 0;
}

// Reverses a group's candidate list in place.
void reverse_cands(TeraCandGroup* group) {
  TeraCand* prev = nullptr;
  for (TeraCand* c = group->candList; c != nullptr;) {
    TeraCand* next = c->nextCand;
    c->nextCand = prev;
    prev = c;
    c = next;
  }
  group->candList = prev;
}

// Stable sort of a candidate array by a three-way comparator.
void stable_sort_cands(DastCandidate* cands, int n,
                       int (*cmp)(const DastCandidate*, const DastCandidate*)) {
  std::stable_sort(cands, cands + n,
                   [cmp](const DastCandidate& a, const DastCandidate& b) { return cmp(&a, &b) < 0; });
}

// One field's recall of `recall_fixed_fields`.
struct RecallTask {
  DareSessionField* field = nullptr;
  DareHistory* history = nullptr;  // owned until merged
  bool pooled = false;
  int evalMinValue = -1;
  bool* prepared = nullptr;
  ZodHeldReporter held;  // a pooled task's messages, when held
  int answer = 0;
  std::exception_ptr error;
};

}  // namespace

// ---------------------------------------------------------------- count

int DastSession::count_take_cands(DastResult* result, DareSessionField* field, TeraResult* counted,
                                  bool all_groups, int quality) {
  int n = 0;
  for (TeraCandGroup* g = counted->get_first_group(); g != nullptr; g = g->nextGroup) {
    n += g->numCands;
    if (!all_groups) break;
  }
  DastCandidate* cands = n > 0 ? new DastCandidate[(size_t)n] : nullptr;
  int k = 0;
  for (TeraCandGroup* g = counted->get_first_group(); g != nullptr && k < n; g = g->nextGroup) {
    for (TeraCand* c = g->candList; c != nullptr && k < n; c = c->nextCand)
      cands[k++].set(quality >= 0 ? quality : g->candValue, count_display(field, c, result),
                     DareSessionField::IN_CONTEXT, count_hits(c));
    if (!all_groups) break;
  }
  if (result->set_current_alts(k, cands, field->get_array_id(), 1) < 0) {
    delete[] cands;
    return ZOD_ERROR("set_current_alts", field->get_array_id(), -1);
  }
  set_input_focus(field->get_array_id());
  return k;
}

DastResult* DastSession::count(const char* field_name, const char* field_datum,
                               DastOptions::Call field_mode, int freq_sort, int reverse, int group,
                               const char* relation, const char* rel_field_name, int disable_blank,
                               int dedup_aliases, int group_equidistant, int collapse,
                               int enforce_groups, int remove_empty, int min_value, int max_alt,
                               int max_dist) {
  ZodTimeSection name_mark(field_name != nullptr ? field_name : "");
  ZodTimeSection mark("COUNT_COMMAND");
  ZodReporter* rep = ZodReporter::use_default();
  DareSessionField* field = field_name != nullptr ? get_field(field_name) : nullptr;
  if (field == nullptr) {
    ZodReporter::ev_wprintf(rep, "Unrecognized session field: %s", field_name ? field_name : "");
    return nullptr;
  }
  DastBaseFieldRecall* bfield = field->is_control_field() ? nullptr : dataBase->get_field(field->get_base_id());
  if (bfield == nullptr || !bfield->can_count()) {
    ZodReporter::print_conf_opt(rep,
                                "Trying to count on non-countable field '%s'. Counting requires "
                                "advanced featureset or countable index method.",
                                field_name);
    return result();
  }

  // The relation is checked before the field takes the query: a refused count
  // leaves the session as it found it.
  int rel_op = DastCount::SUM, rel_id = -1;
  if (rel_field_name != nullptr && rel_field_name[0] != '\0' && relation != nullptr &&
      relation[0] != '\0') {
    DareSessionField* rel = get_field(rel_field_name);
    if (rel == nullptr) {
      ZodReporter::ev_wprintf(rep, "Unrecognized session field: %s", rel_field_name);
      return nullptr;
    }
    if (rel->is_control_field()) {
      ZodReporter::ev_wprintf(rep, "Cannot count related to control field '%s'", rel_field_name);
      return nullptr;
    }
    if (strcmp(relation, "SUM") == 0) {
      rel_op = DastCount::SUM;
    } else if (strcmp(relation, "MIN") == 0) {
      rel_op = DastCount::MIN;
    } else if (strcmp(relation, "MAX") == 0) {
      rel_op = DastCount::MAX;
    } else if (strcmp(relation, "DEDUP") == 0) {
      rel_op = DastCount::DEDUP;
    } else {
      ZodReporter::ev_wprintf(rep, "Unrecognized relation '%s': use SUM, MIN, MAX or DEDUP",
                              relation);
      return nullptr;
    }
    rel_id = rel->get_base_id();
  }

  tHistory.stamp(0);
  if (field_mode == DastOptions::EMPTY || field_datum == nullptr || field_datum[0] == '\0') {
    field_mode = DastOptions::EMPTY;
    field_datum = nullptr;
  }
  int change = sync_field(field, field_datum, field_mode, false);
  const char* query = field->build_query();
  int lid = field->get_logic_id();
  // A selected field counts every value still in context, not only its own.
  if (change == DareSessionField::SAME && lid >= 0 && tContext.restrictPattern.is_set(lid)) {
    field_mode = DastOptions::EMPTY;
    query = nullptr;
  }

  time_analysis_print(0, 0, "Counting Field");
  DastCombination* comb = sesConfig.get_default_combination();
  int min_q = min_value >= 0 ? min_value : (comb ? comb->get_min_conf() : 0);
  int num = enforce_groups >= 1 ? enforce_groups
                                : (max_alt >= 0 ? max_alt : (comb ? comb->get_num_suggs() : -1));
  int dist = max_dist >= 0 ? max_dist : (comb ? comb->get_max_dist() : 255);
  if (num < 1) num = TeraResult::MAX_NUM_CANDS;

  TeraQuery* cmp_query = nullptr;
  if (field_mode > DastOptions::EMPTY) {
    cmp_query = field->single_eval(rep);
    if (cmp_query == nullptr && query != nullptr && query[0] != '\0' &&
        field_mode >= DastOptions::DETECT0 && field_mode <= DastOptions::DETECT9) {
      const int* row = edit_detect_settings[field_mode - DastOptions::DETECT0];
      cmp_query = new TeraStandardQuery(query, (TeraEval::Mode)row[EDIT_DETECT_MODE],
                                        (TeraEval::Model)row[EDIT_DETECT_MODEL],
                                        bfield->get_method_map(), 2);
    }
  }
  TeraResult counted(query, min_q, num, dist, cmp_query);

  int rc = dataBase->count_context(field->get_base_id(), &counted, tContext.contextCache, field_mode,
                                   group, disable_blank, dedup_aliases, group_equidistant, collapse,
                                   enforce_groups, remove_empty,
                                   field_mode == DastOptions::ARRAYOP ? query : nullptr, rel_op,
                                   rel_id, rep);
  if (rc < 0) return (DastResult*)ZOD_ERROR("count_context", rc, (void*)nullptr);

  if (reverse && counted.get_first_group() != nullptr) {
    time_analysis_print(0, 0, "Reverting");
    reverse_cands(counted.get_first_group());
  }

  time_analysis_print(0, 0, "Building Result");
  DastResult* res = sesConfig.create_empty_result();
  counted.high_first();
  int n = count_take_cands(res, field, &counted, true, -1);
  if (n < 0) {
    delete res;
    return (DastResult*)ZOD_ERROR("count_take_cands(res, field, &counted, true, -1)", n,
                                  (void*)nullptr);
  }
  if (result_build_status(res) < 0) {
    delete res;
    return (DastResult*)ZOD_ERROR("result_build_status(res)", -1, (void*)nullptr);
  }
  int fid = field->get_array_id();
  if (freq_sort) {
    if (n > 0) res->set_field_sort(fid, reverse ? -DastResult::SORT_FREQUENCY : DastResult::SORT_FREQUENCY);
    res->resort();
  } else if (n > 0) {
    res->set_field_sort(fid, reverse ? -DastResult::SORT_COLLATION : DastResult::SORT_COLLATION);
  }
  return res;
}

// ---------------------------------------------------------------- cross count

DastResult* DastSession::cross_count(const DareMultiQuery* mquery, int* freq_sort, int* reverse,
                                     int max_alt, int no_blank) {
  ZodTimeSection mark("CROSS_COUNT_COMMAND");
  int num_fields = get_num_fields();
  if (mquery == nullptr || mquery->get_num_fields() != num_fields)
    return (DastResult*)ZOD_ERROR("mquery && mquery->get_num_fields() == num_fields",
                                  mquery ? mquery->get_num_fields() : -1, (void*)nullptr);
  tHistory.stamp(0);
  ZodReporter* rep = ZodReporter::use_default();
  std::vector<DareSessionField*> fields;
  std::vector<int> bids, revs, freqs;
  std::vector<const char*> queries;
  std::vector<TeraResult*> counted;
  ZodAttach at;
  for (int i = 0; i < num_fields; ++i) {
    DareSessionField* f = get_field(i);
    DastOptions::Call mode = mquery->get_mode(i);
    if (f == nullptr || f->is_control_field() || mode == DastOptions::EMPTY) continue;
    const char* q = at.attach(mquery->get_query(i) ? mquery->get_query(i) : "");
    fields.push_back(f);
    bids.push_back(f->get_base_id());
    queries.push_back(q);
    freqs.push_back(freq_sort != nullptr && freq_sort[i] != 0);
    revs.push_back(reverse != nullptr && reverse[i] != 0);
    TeraResult* r = new TeraResult(q, 190, max_alt, 255, nullptr);
    counted.push_back(r);
    sync_field(f, q, mode, false);
    if (mode > DastOptions::ARRAYOP) {
      TeraQuery* sq = f->single_eval(rep);
      if (sq != nullptr) r->add_query(sq, 1);
    }
  }
  int n = (int)fields.size();
  int rc = n > 0 ? dataBase->cross_count(n, bids.data(), queries.data(), counted.data(),
                                         tContext.contextCache, revs.data(), no_blank)
                 : 0;
  DastResult* res = nullptr;
  if (rc >= 0) {
    res = new DastResult((Tiny)num_fields, get_min_conf(), get_max_dist(), max_alt);
    for (int k = 0; k < n; ++k) {
      int made = count_take_cands(res, fields[(size_t)k], counted[(size_t)k], false, 255);
      int fid = fields[(size_t)k]->get_array_id();
      if (made > 0 && freqs[(size_t)k]) {
        DastCandidate* list = res->fieldAlts[fid];
        stable_sort_cands(list, made,
                          revs[(size_t)k] ? DastCandidate::cmp_freq_rev : DastCandidate::cmp_freq);
      }
      res->set_field_sort(fid, DastResult::SORT_FREQUENCY);
    }
    if (result_build_status(res) < 0) {
      delete res;
      res = nullptr;
      rc = -1;
    }
  }
  for (TeraResult* r : counted) delete r;
  if (rc < 0) return (DastResult*)ZOD_ERROR("cross_count", rc, (void*)nullptr);
  return res;
}

// ---------------------------------------------------------------- rows

int DastSession::get_row_records(const char* string, unsigned** record_ids, ZodAttach* at) {
  ZodTimeSection mark("READ_STRINGS");
  if (record_ids == nullptr || at == nullptr) return ZOD_ERROR("record_ids && at", -1, -1);
  *record_ids = nullptr;
  if (string == nullptr) return 0;
  const long count = (long)dataBase->get_num_records();
  ZodAttach scratch;
  char* copy = scratch.attach(string);
  // Items as [from, to] pairs, kept in the order given.
  std::vector<std::pair<long, long>> items;
  VInt total = 0;
  for (char* item = copy; item != nullptr;) {
    char* bar = strchr(item, '|');
    if (bar != nullptr) *bar = '\0';
    char* dash = item[0] != '\0' ? strchr(item + 1, '-') : nullptr;
    long a = strtol(item, nullptr, 10);
    if (dash == nullptr) {
      if (a > 0 && a < count) items.emplace_back(a, a);
    } else {
      long b = strtol(dash + 1, nullptr, 10);
      if (a == 0) a = 1;
      if (b > count - 1) b = count - 1;
      if (a >= 0 && a < count && b >= a && b >= 0) items.emplace_back(a, b);
    }
    item = bar != nullptr ? bar + 1 : nullptr;
  }
  for (const auto& it : items) total += it.second - it.first + 1;
  // The count is answered as an int.
  if (total > (VInt)INT32_MAX) return ZOD_ERROR("total <= INT32_MAX", (int)items.size(), -1);
  if (total == 0) return 0;
  Large* ids = (Large*)at->alloc(sizeof(Large) * (size_t)total);
  VInt k = 0;
  for (const auto& it : items)
    for (long id = it.first; id <= it.second; ++id) ids[k++] = (Large)id;
  *record_ids = ids;
  return (int)total;
}

int DastSession::sort_rows(const char* sort_field, Large* ids, Large n,
                           AbstractionSortMode default_mode) {
  ZodAttach at;
  std::vector<char*> keys = split_keys(sort_field, &at);
  int num = (int)keys.size();
  if (num == 0) return 0;
  std::vector<int> bids((size_t)num), modes((size_t)num);
  std::vector<ContextSorter*> sorters((size_t)num, nullptr);
  std::vector<ContextSorter*> made;      // deleted with the call
  std::vector<ContextSorter*> borrowed;  // the session's; their limits go with the call
  bool with_limits = false;
  int rc = 0;
  ZodReporter* rep = ZodReporter::use_default();
  for (int k = 0; k < num && rc == 0; ++k) {
    char* key = keys[(size_t)k];
    int desc = 0;
    if (*key == '+') {
      ++key;
    } else if (*key == '-') {
      ++key;
      desc = 1;
    }
    int mode = default_mode;
    if (*key == '<') {
      mode = SORT_ABSTR_MIN;
      ++key;
    } else if (*key == '>') {
      mode = SORT_ABSTR_MAX;
      ++key;
    }
    ContextSorter* sorter = contextSortKeys != nullptr ? contextSortKeys->search(key) : nullptr;
    DareSessionField* f = get_field(key);
    DastBaseFieldRecall* bf =
        f != nullptr && !f->is_control_field() ? dataBase->get_field(f->get_base_id()) : nullptr;
    if (bf == nullptr || !bf->can_sort()) {
      ZodReporter::ev_wprintf(rep, "Cannot sort using multiple sort fields\n'%s' is not sortable",
                              key);
      rc = -1;
      break;
    }
    if (sorter != nullptr) {
      sorter->set_context(tContext.origContext);
      sorter->clear_limits();
      borrowed.push_back(sorter);
    }
    const char* q = f->get_query();
    if (f->get_mode() == DastOptions::ARRAYOP && q != nullptr && q[0] != '\0') {
      // The sorter deletes the container; its limits live in `at`.
      LimitsContainer* limits = new LimitsContainer(&at);
      if (bf->get_limits(limits, q, &at) < 0) {
        delete limits;
        rc = ZOD_ERROR("get_limits", k, -1);
        break;
      }
      if (sorter == nullptr) {
        sorter = new LimitSorter();
        made.push_back(sorter);
        sorter->set_context(tContext.origContext);
      }
      sorter->set_limit(limits);
      with_limits = true;
    }
    sorters[(size_t)k] = sorter;
    bids[(size_t)k] = f->get_base_id();
    modes[(size_t)k] = mode | desc;
  }
  if (rc == 0) {
    bool hand = with_limits || dataBase->get_abstraction() != 0;
    ZodTimeSection mark("SORT_RECORDS");
    rc = dataBase->sort_records(num, bids.data(), modes.data(), ids, n, hand ? sorters.data() : nullptr,
                                rep);
    if (rc < 0) ZOD_ERROR("sort_records", rc, -1);
  }
  // Limits point into this call's memory: none survives it.
  for (ContextSorter* s : borrowed) s->clear_limits();
  for (ContextSorter* s : made) delete s;
  return rc < 0 ? -1 : 0;
}

int DastSession::make_row(DastSuggestion* sugg, Large record_id) {
  int num_fields = get_num_fields();
  DastRecord* record = new DastRecord((Tiny)num_fields);
  bool with_quals = (sesConfig.resultType & DareSessionConfig::RESULT_QUALITIES) != 0;
  for (int i = 0; i < num_fields; ++i) {
    DareSessionField* f = get_field(i);
    if (f == nullptr) continue;
    bool best = f->get_config()->get_display() == DastOptions::BEST;
    int qual = 0, alias = -1;
    const char* s = f->get_entry(record_id, record, best || with_quals ? &qual : nullptr,
                                 best ? &alias : nullptr, 0);
    if (with_quals) record->set_quality(f->get_array_id(), qual);
    const char* shown = best ? f->result_transform(s, record, 1, alias)
                             : f->result_transform(s, record, 0, -1);
    record->set_string(f->get_array_id(), shown);
  }
  record->set_quality(255);
  sugg->set((int)record_id, record, 0);
  return 0;
}

DastResult* DastSession::get_row(const char* string, const char* sort_field, unsigned from,
                                 unsigned to, int reverse, AbstractionSortMode default_sort_mode) {
  ZodAttach at;
  ZodTimeSection mark("get_row:810");
  tHistory.stamp(0);
  drop_result();

  Large* ids = nullptr;
  int n;
  if (string != nullptr && string[0] != '\0') {
    n = get_row_records(string, &ids, &at);
    if (n < 0) return (DastResult*)ZOD_ERROR("get_row_records", n, (void*)nullptr);
  } else {
    ZodTimeSection list_mark("GET_CONTEXT_LIST");
    n = tContext.get_full_list(&ids, sesConfig.numRecords > 0 ? sesConfig.numRecords - 1 : 0, &at, 0);
    if (n < 0) return (DastResult*)ZOD_ERROR("get_full_list", n, (void*)nullptr);
  }

  // The window [start, end) of the list; -1 leaves a bound open.
  const unsigned NOT_GIVEN = (unsigned)-1;
  long N = n, start, end;
  auto bound = [](unsigned v) { return (long)(int)v < 0 ? 0L : (long)v; };
  if (!reverse) {
    start = from == NOT_GIVEN ? 0 : bound(from);
    end = to == NOT_GIVEN ? N : std::min(bound(to), N);
  } else {
    end = from == NOT_GIVEN ? N : N - bound(from);
    start = to == NOT_GIVEN || N - bound(to) < 0 ? 0 : N - bound(to);
  }
  if (end > N) end = N;
  long rows = start < end ? end - start : 0;

  if (start < N && n > 0) {
    if (sort_field != nullptr && sort_field[0] != '\0') {
      if (sort_rows(sort_field, ids, (Large)n, default_sort_mode) < 0) return nullptr;
    } else if (sesConfig.get_random_mode() == DareSessionSort::SHUFFLE) {
      static int seed = ZodTracer::announce("SEQUENCING_RANDOM_SEED", &seed, __FILE__, __LINE__);
      // The process-wide generator is reseeded only when a seed is asked for.
      if (seed != 0) srand((unsigned)seed);
      tera_shuffle(ids, n);
    }
  }

  time_analysis_print(0, 0, "Build Records");
  DastResult* res = new DastResult((Tiny)get_num_fields(), 0, 255, (int)rows);
  DastSuggestion* suggs =
      rows > 0 ? (DastSuggestion*)zod_alloc(sizeof(DastSuggestion) * (size_t)rows) : nullptr;
  int built = 0;
  for (long r = 0; r < rows; ++r) {
    Large id = ids[reverse ? end - 1 - r : start + r];
    // A deleted record gets no slot: every suggestion handed on has a record.
    if (sesConfig.has_deletion(id)) continue;
    new (&suggs[built]) DastSuggestion();
    make_row(&suggs[built], id);
    ++built;
  }
  if (res->set_current_suggs(built, suggs) < 0) {
    for (int i = 0; i < built; ++i) suggs[i].delete_rep();
    zod_delete(suggs);
    delete res;
    return (DastResult*)ZOD_ERROR("set_current_suggs", built, (void*)nullptr);
  }
  res->set_max_suggs(n);
  if (result_build_status(res) < 0) {
    delete res;
    return (DastResult*)ZOD_ERROR("result_build_status", -1, (void*)nullptr);
  }
  return res;
}

// ---------------------------------------------------------------- multi-select

int DastSession::recall_fixed_fields(const FieldRecall* fields, size_t n, int threads, int budget,
                                     bool hold, ZodReporter* rep) {
  std::vector<RecallTask> tasks(n);
  std::vector<RecallTask*> pooled;
  for (size_t k = 0; k < n; ++k) {
    tasks[k].field = fields[k].field;
    tasks[k].history = new DareHistory();
    tasks[k].pooled = fields[k].pooled;
    tasks[k].evalMinValue = fields[k].evalMinValue;
    tasks[k].prepared = fields[k].prepared;
    if (tasks[k].pooled) pooled.push_back(&tasks[k]);
  }
  // Each field's task reads the shared context and writes only its own
  // history, so no task waits for a sibling: the pool runs them all before
  // the session is touched again.
  const DastContext* context = &tContext;
  // The field that took longest last time goes first (results are taken in
  // the fields' order below): a long one started last, when a thread is
  // free, would end the batch late.
  std::stable_sort(pooled.begin(), pooled.end(), [](const RecallTask* a, const RecallTask* b) {
    return a->field->recallMicros > b->field->recallMicros;
  });
  ZodTaskPool::get().run(pooled.size(), threads, [&pooled, context, budget, hold](size_t k) {
    RecallTask* tp = pooled[k];
    ZodTaskBudget scans(budget);
    const auto start = std::chrono::steady_clock::now();
    try {
      ZodTimeSection field_mark(tp->field->get_name());
      ZodReporter* task_rep = hold ? &tp->held : ZodReporter::null();
      tp->answer = tp->field->process_fixed_query(context, tp->history, task_rep);
      // Asked for, the field's evaluation is prepared here, where its graph
      // was made: the search's thread fetched each graph's lines from the
      // core that recalled it, one field after another.
      if (tp->answer >= 0 && tp->evalMinValue >= 0 && tp->prepared != nullptr &&
          tp->field->get_graph() != nullptr) {
        tp->field->prepare_primary_eval(tp->evalMinValue, task_rep);
        *tp->prepared = true;
      }
    } catch (...) {
      tp->error = std::current_exception();
    }
    tp->field->recallMicros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  });
  int rc = 0;
  std::exception_ptr error;
  for (RecallTask& t : tasks) {
    // The others run here, in order, and not after a failure.
    if (!t.pooled && rc == 0 && !error) {
      try {
        ZodTimeSection field_mark(t.field->get_name());
        t.answer = t.field->process_fixed_query(context, t.history, rep);
      } catch (...) {
        t.error = std::current_exception();
      }
    }
    if (rc == 0 && !error) {
      t.held.pass_on(rep);
      if (t.error) {
        error = t.error;
      } else if (t.answer < 0) {
        rc = ZOD_ERROR("process_fixed_query", t.answer, -1);
      } else {
        tHistory.merge(t.history);
        t.history = nullptr;
      }
    }
    delete t.history;
    t.history = nullptr;
  }
  zod_release_thread_local_mem();
  // A task's exception (exhausted memory, a failed script call) has no
  // return code to become: it goes on to the caller as thrown.
  if (error) std::rethrow_exception(error);
  return rc;
}

int DastSession::multi_select(const DareMultiQuery* record_data) {
  ZodTimeSection mark("MULTI_SELECT_COMMAND");
  int num_fields = get_num_fields();
  // Checked before anything changes: a refused call leaves the context alone.
  if (record_data == nullptr || record_data->get_num_fields() != num_fields) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "Wrong number of fields specified to select record.");
    return -1;
  }
  drop_result();
  tHistory.stamp(0);
  clear_context();

  bool parallel = DastParallelResource::get_single_field_parallel() != 0;
  std::vector<FieldRecall> recalls;
  recalls.reserve((size_t)num_fields);
  GrandMask selection;
  for (int i = 0; i < num_fields; ++i) {
    DareSessionField* f = get_field(i);
    if (f == nullptr) continue;
    const char* q = record_data->get_query(i);
    DastOptions::Call mode = record_data->get_mode(i);
    sync_field(f, q, mode, false);
    if (f->has_state(DareSessionField::NEED_REBUILD))
      recalls.push_back({f, parallel && f->is_parallelizable()});
    if (mode != DastOptions::EMPTY && q != nullptr && q[0] != '\0' && f->get_logic_id() >= 0)
      selection.set(f->get_logic_id());
  }
  int pooled = 0;
  for (const FieldRecall& r : recalls) pooled += r.pooled ? 1 : 0;
  // Each pooled field on a thread of its own, its messages dropped.
  if (recall_fixed_fields(recalls.data(), recalls.size(), pooled, 1, false, ZodReporter::use_default()) < 0)
    return -1;

  if (!selection.is_empty()) {
    ZodTimeSection select_mark("MULTI_SELECT_INTERSECTION");
    DastCombination* first = sesConfig.get_default_combination();
    bool fixed = first != nullptr && first->combinationType == DastCombination::FIXED_FORM;
    GrandMask group = fixed ? first->get_logic_config()->get_select_fields(selection, nullptr)
                            : GrandMask();
    bool inhibit = false;
    for (int i = 0; fixed && i < num_fields; ++i) {
      DareSessionField* f = get_field(i);
      if (f != nullptr && group.is_set(f->get_logic_id()) && f->get_mode() != DastOptions::EMPTY &&
          f->is_inhibit_select())
        inhibit = true;
    }
    if (fixed && !inhibit) {
      std::vector<DareSessionField*> chosen;
      for (int i = 0; i < num_fields; ++i) {
        DareSessionField* f = get_field(i);
        if (f == nullptr || !selection.is_set(f->get_logic_id())) continue;
        DastInfoList* list = f->get_unified(nullptr);
        if (list != nullptr && tContext.preselect(f->get_logic_id(), list) == 0) chosen.push_back(f);
      }
      if (!chosen.empty() && tContext.select() >= 0) {
        ++eventCounter;
        for (DareSessionField* f : chosen) {
          f->set_event(eventCounter, &tHistory);
          f->set_status(DareSessionField::IS_CONTEXT);
        }
      }
    }
  }
  update_status(DareSessionField::NARROWED);
  return 0;
}

// ---------------------------------------------------------------- sort keys

int DastSession::add_context_sort_key(const char* sort_field, AbstractionSortMode sort_mode) {
  if (sort_field == nullptr) return ZOD_ERROR("sort_field", -1, -1);
  if (*sort_field == '+' || *sort_field == '-') ++sort_field;
  if (contextSortKeys == nullptr) contextSortKeys = new StrAvlTree<ContextSorter*>(nullptr);
  ContextSorter* sorter = dast_make_context_sorter(sort_mode);
  ContextSorter*& slot = contextSortKeys->insert(sort_field);
  delete slot;
  slot = sorter;
  return contextSortKeys->num_strings();
}

int DastSession::clear_context_sort_key() {
  if (contextSortKeys == nullptr) return 0;
  int n = contextSortKeys->num_strings();
  contextSortKeys->for_each([](const char*, ContextSorter* s) {
    delete s;
    return 0;
  });
  delete contextSortKeys;
  contextSortKeys = nullptr;
  return n;
}

// ---------------------------------------------------------------- resort

int DastSession::ResortArg::cmp(const DastSuggestion* a, const DastSuggestion* b, void* arg) {
  const ResortArg* ra = static_cast<const ResortArg*>(arg);
  for (int k = 0; k < ra->numKeys; ++k) {
    DareSessionField* f = ra->keyFields[k];
    bool rev = ra->keyReverse[k] != 0;
    int r;
    if (f == nullptr) {
      r = DastSuggestion::cmp_quality(a, b);
      if (rev) r = -r;
    } else {
      int pos = f->get_array_id();
      const char* sa = a->get_field(pos);
      const char* sb = b->get_field(pos);
      r = rev ? f->compare_collation(sb, sa, 0) : f->compare_collation(sa, sb, 0);
    }
    if (r != 0) return r;
  }
  return 0;
}

int DastSession::resort(DastResult* result, const char* sort_fields, int reverse) {
  if (sort_fields == nullptr) return 0;
  if (result == nullptr) return ZOD_ERROR("result", -1, -1);
  ZodReporter* rep = ZodReporter::use_default();
  ZodAttach at;
  std::vector<char*> keys = split_keys(sort_fields, &at);
  std::vector<DareSessionField*> fields;
  std::vector<int> revs;
  // Every key is checked before the result is touched: a refused re-sort
  // leaves the suggestions in their order.
  for (char* key : keys) {
    int rev = reverse;
    if (*key == '+') {
      ++key;
    } else if (*key == '-') {
      ++key;
      rev = !rev;
    }
    DareSessionField* f = nullptr;
    if (*key == '#') {
      if (strcmp(key, "#contextSort") == 0) {
        ZodReporter::ev_wprintf(rep,
                                "Cannot sort records\nUnknown or forbidden sort key '%s' in "
                                "resort\nRecords cannot be sorted by both context and quality",
                                key);
        return -1;
      }
      if (strcmp(key, "#QUALITY") != 0) {
        ZodReporter::ev_wprintf(
            rep, "Cannot sort records\nUnknown or forbidden sort key '%s' in resort", key);
        return -1;
      }
    } else {
      f = get_field(key);
      if (f == nullptr) {
        ZodReporter::ev_wprintf(rep, "Cannot resort\nField '%s' is unknown", key);
        return -1;
      }
      DastBaseFieldRecall* bf = f->is_control_field() ? nullptr : dataBase->get_field(f->get_base_id());
      if (bf == nullptr || !bf->can_sort()) {
        ZodReporter::ev_wprintf(rep, "Cannot resort\nField '%s' is not sortable", key);
        return -1;
      }
    }
    fields.push_back(f);
    revs.push_back(rev);
  }
  ResortArg arg;
  arg.numKeys = (int)fields.size();
  arg.keyFields = fields.data();
  arg.keyReverse = revs.data();
  ZodTimeSection mark("SORT_RECORDS");
  return result->resort_suggs(ResortArg::cmp, &arg);
}
