// Recall and detection of the DATE method: lookup in every call mode, the
// candidate walks over the sorted date values, the string recall of the raw
// texts, relative expressions and dates found inside free text.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

#include "kernel/dime/dime_date.h"
#include "kernel/dime/dime_date_scan.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"

namespace {

const char kFile[] = "dime_date";

// The largest difference of two dates that is rated at all.
constexpr long long kMaxDiff = 0x7FFFFE;

typedef std::unique_ptr<TeraResult> ResultPtr;

int clamp_int(long long v) {
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// A result for the query under the options' limits.
TeraResult* new_result(const char* query, const DimeDateRecallOptions* options) {
  return new TeraResult(query, options->get_min_value(), options->get_num_cands(),
                        options->get_max_dist(), nullptr);
}

// A result for candidates that already carry record ids.
TeraResult* new_resolved(const char* query, const DimeDateRecallOptions* options) {
  TeraResult* result = new_result(query, options);
  result->stateFlags |= TeraResult::IS_RESOLVED;
  return result;
}

// `value` printed in the format into the result's memory.
const char* printed(int value, DimeDateMethod::DateFormat format, TeraResult* result) {
  char buffer[DimeDateMethod::PRINT_BUFFER];
  DimeDateMethod::print_time(value, buffer, format);
  return result->attach(buffer);
}

// Merges `other` by string into `result` and deletes it; 0 or -1.
int merge_into(TeraResult* result, TeraResult* other) {
  ResultPtr owned(other);
  if (other == nullptr) return 0;
  TeraResult* parts[1] = {other};
  return result->merge_by_string(1, parts);
}

// The local calendar day of a time as a date value.
int date_of(time_t t) {
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return 0;
  return DimeDateMethod::make_time(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

}  // namespace

// ---------------------------------------------------------------- rating

int DimeDateMethod::get_distance_val(int diff, int minimum, DimeDateRecallOptions::DateDistModel model,
                                     float scale) {
  if (diff < 0) diff = diff == INT_MIN ? INT_MAX : -diff;
  if (!(scale >= 0.001f)) return diff == 0 ? 255 : 0;
  double d = static_cast<double>(scale * static_cast<float>(diff));
  if (model == DimeDateRecallOptions::LOG) {
    if (d > 0.0009) d = std::log2(2 * d) + 0.5;
  } else if (model == DimeDateRecallOptions::SQUARED) {
    d = d * d + 0.5;
  }
  if (d > 255 - minimum) return 0;
  return std::clamp(255 - static_cast<int>(d), 0, 255);
}

int DimeDateMethod::get_tolerance(const DimeDateRecallOptions* options) {
  const float scale = options->get_scale_factor();
  // The exact search of a tiny scale has no tolerance.
  if (!(scale >= 0.001f)) return 0;
  const int t = 255 - options->get_min_value();
  if (t < 0) return 0;
  switch (options->get_dist_model()) {
    case DimeDateRecallOptions::LOG: {
      const double tol = std::pow(2.0, t) / (2.0 * scale);
      return tol > 2147483646.0 ? INT_MAX : static_cast<int>(tol) + 1;
    }
    case DimeDateRecallOptions::SQUARED: {
      const float tol = std::sqrt(static_cast<float>(t) / (scale * scale));
      return tol >= 2147483520.0f ? INT_MAX : static_cast<int>(tol) + 1;
    }
    default: {
      const float tol = static_cast<float>(t) / scale;
      return tol >= 2147483520.0f ? INT_MAX : static_cast<int>(tol) + 1;
    }
  }
}

void DimeDateMethod::apply_penalty(TeraResult* result, int penalty) {
  if (result == nullptr || penalty == 0) return;
  for (TeraCandGroup* g = result->candGroups; g != nullptr; g = g->nextGroup)
    g->candValue = static_cast<Tiny>(std::clamp(g->candValue - penalty, 0, 255));
}

// ---------------------------------------------------------------- candidate walks

int DimeDateMethod::get_range_cands(TeraResult* result, int from, int to, int penalty,
                                    const DimeDateRecallOptions* options) const {
  if (result == nullptr || options == nullptr) return 0;
  if (from > to) std::swap(from, to);
  if (from <= 0 || to <= 0 || numEntry <= 0 || valueArray == nullptr) return 0;
  const long long tol = get_tolerance(options);
  const int minimum = options->get_min_value();
  const int high = clamp_int(to + tol);
  // The walk visits each entry of the window once: at most numEntry steps.
  for (int e = lower_entry(static_cast<long long>(from) - tol); e < numEntry; ++e) {
    const int value = valueArray[e];
    if (value > high) break;
    long long diff = 0;
    if (value < from) diff = static_cast<long long>(from) - value;
    else if (value > to) diff = static_cast<long long>(value) - to;
    if (diff > kMaxDiff) continue;
    const int quality =
        get_distance_val(static_cast<int>(diff), minimum, options->get_dist_model(),
                         options->get_scale_factor()) -
        penalty;
    if (quality >= 1 && result->accept(quality))
      result->add(quality, TeraCand::for_entry(static_cast<Large>(e), printed(value, dateFormat, result)));
  }
  return 0;
}

int DimeDateMethod::get_approx_cands(TeraResult* result, int date, int penalty,
                                     const DimeDateRecallOptions* options) const {
  if (date <= 0) return 0;
  return get_range_cands(result, date, date, penalty, options);
}

// ---------------------------------------------------------------- exact search

int DimeDateMethod::exact_values(TeraResult* result, const int* values, int count) {
  if (result == nullptr || (values == nullptr && count > 0))
    return dime_fail(kFile, __LINE__, "result && values");
  for (int i = 0; i < count && infoHandle != nullptr; ++i) {
    const int entry = find_entry(values[i]);
    if (entry < 0 || !result->accept(255)) continue;
    const Large* ids = nullptr;
    const Large n = infoHandle->get_array(static_cast<Large>(entry), &ids);
    if (n == 0 || ids == nullptr || n > static_cast<Large>(INT_MAX)) continue;
    const char* text = printed(values[i], dateFormat, result);
    result->add(255, n == 1 ? new TeraCand(ids[0], text) : new TeraCand(static_cast<int>(n), ids, text));
  }
  if (instant_on() && instExt->exact_values(values, count, dateFormat, result) < 0)
    return dime_fail(kFile, __LINE__, "instExt->exact_query(date, dateFormat, result)");
  return 0;
}

int DimeDateMethod::exact_query_internal(TeraResult* result, int day, int month, int year) {
  const int value = make_time(day, month, year);
  if (value <= 0) return 0;
  return exact_values(result, &value, 1);
}

int DimeDateMethod::exact_time_query(TeraResult* result, const char* query, ZodReporter* rep) {
  if (strchr(query, '?') != nullptr) {
    WildcardScanner scanner(query, this, rep);
    if (scanner.exact_wildcard(result) < 0)
      return dime_fail(kFile, __LINE__, "scanner.exact_wildcard(result)");
    return 0;
  }
  int day = -1, month = -1, year = -1;
  const int value = read_time(query, dateFormat, &monthFinder, &day, &month, &year, rep);
  if (value <= 0) return 0;
  return exact_values(result, &value, 1);
}

int DimeDateMethod::exact_string_query(TeraResult* result, const char* query) {
  TeraResult* found = new TeraResult(query, result);
  if (datesAuto.exact(found, 0) < 0) {
    delete found;
    return dime_fail(kFile, __LINE__, "datesAuto.exact(&string_res, 0)");
  }
  if (merge_into(result, found) < 0) return dime_fail(kFile, __LINE__, "merge_by_string(string_res)");
  if (instant_on() && instExt->exact_string(query, result) < 0)
    return dime_fail(kFile, __LINE__, "instExt->exact_string(query, result)");
  return 0;
}

TeraResult* DimeDateMethod::exact_query(const char* query, ZodReporter* rep) {
  const DimeDateRecallOptions* opts = &recallOpts;
  ResultPtr result(new TeraResult(query, 255, opts->get_num_cands(), 1, nullptr));
  result->stateFlags |= TeraResult::IS_RESOLVED;
  const int search = opts->get_search_method();
  if (search != DimeDateRecallOptions::STRING && exact_time_query(result.get(), query, rep) < 0)
    return dime_fail_null(kFile, __LINE__, "exact_time_query(result, query, rep)");
  if (search != DimeDateRecallOptions::TIME && exact_string_query(result.get(), query) < 0)
    return dime_fail_null(kFile, __LINE__, "exact_string_query(result, query)");
  return result.release();
}

// ---------------------------------------------------------------- date search

namespace {

// Entry candidates to record ids.
void resolve_entries(TeraResult* result, const ZodIdMap* info_handle) {
  if (info_handle != nullptr) result->resolve(info_handle, nullptr);
  else result->stateFlags |= TeraResult::IS_RESOLVED;
}

}  // namespace

TeraResult* DimeDateMethod::range_query(const char* query, const DimeDateRecallOptions* options,
                                        ZodReporter* rep) {
  ResultPtr result(new_result(query, options));
  const char* semi = strchr(query, ';');
  ZodAttach at;
  const char* start = semi != nullptr ? at.attach(query, semi - query) : query;
  const char* end = semi != nullptr ? semi + 1 : "";
  int start_dates[2] = {0, 0};
  int end_dates[2] = {0, 0};
  if (approx_times(start, start_dates, rep) <= 0) start_dates[0] = 0;
  if (approx_times(end, end_dates, rep) <= 0) end_dates[0] = 0;
  get_range_cands(result.get(), start_dates[0], end_dates[0], 0, options);
  resolve_entries(result.get(), infoHandle);
  if (instant_on() && start_dates[0] > 0 && end_dates[0] > 0 &&
      instExt->range_query(start_dates[0], end_dates[0], dateFormat, options->get_min_value(),
                           result.get(), options) < 0)
    return dime_fail_null(kFile, __LINE__, "instExt->range_query(start, end, dateFormat, min, result)");
  return result.release();
}

TeraResult* DimeDateMethod::approx_query(const char* query, const DimeDateRecallOptions* options,
                                         ZodReporter* rep) {
  if (query[0] != 0 && strchr(query + 1, ';') != nullptr) return range_query(query, options, rep);
  ResultPtr result(new_result(query, options));
  ResultPtr inst_result(new_resolved(query, options));
  if (dateTrafo != nullptr) {
    ResultPtr expr_result(new_result(query, options));
    dateTrafo->scan(expr_result.get());
    qualify_result(result.get(), inst_result.get(), expr_result.get(), options);
  }
  int dates[2] = {0, 0};
  const int rc = approx_times(query, dates, rep);
  if (rc < 0) return dime_fail_null(kFile, __LINE__, "approx_times(query, dates, rep)");
  const bool switched = options->get_switched() && rc > 0 && dates[1] >= 1;
  const int penalty = options->get_switch_penalty();
  if (rc > 0) {
    get_approx_cands(result.get(), dates[0], 0, options);
    if (switched) get_approx_cands(result.get(), dates[1], penalty, options);
  }
  resolve_entries(result.get(), infoHandle);
  if (instant_on() && rc > 0) {
    const int minimum = options->get_min_value();
    if (dates[0] >= 1 &&
        instExt->approx_query(dates[0], dateFormat, minimum, 0, inst_result.get(), options) < 0)
      return dime_fail_null(kFile, __LINE__, "instExt->approx_query(dates[0], ...)");
    if (switched &&
        instExt->approx_query(dates[1], dateFormat, minimum, penalty, inst_result.get(), options) < 0)
      return dime_fail_null(kFile, __LINE__, "instExt->approx_query(dates[1], ...)");
  }
  if (merge_into(result.get(), inst_result.release()) < 0)
    return dime_fail_null(kFile, __LINE__, "result->merge_by_string(1, &inst_result)");
  return result.release();
}

// ---------------------------------------------------------------- relative expressions

int DimeDateMethod::qualify_cand(TeraResult* resolved, TeraResult* inst_result, const TeraCand* cand,
                                 int penalty, const DimeDateRecallOptions* options) {
  time_t start = 0, end = 0;
  const int rc = dateTrafo->read_time(cand, &start, &end);
  if (rc < 0) return dime_fail(kFile, __LINE__, "rc = dateTrafo->read_time(cand, &start_date, &end_date)");
  if (rc == 0) return 0;
  const int from = date_of(start);
  const int minimum = options->get_min_value();
  const bool with_ext = instant_on() && inst_result != nullptr;
  if (rc == 2) {
    const int to = date_of(end);
    get_range_cands(resolved, from, to, penalty, options);
    if (with_ext && from > 0 && to > 0)
      instExt->range_query(from, to, dateFormat, minimum, inst_result, options, penalty);
    return 2;
  }
  get_approx_cands(resolved, from, penalty, options);
  if (with_ext && from > 0)
    instExt->approx_query(from, dateFormat, minimum, penalty, inst_result, options);
  return 1;
}

int DimeDateMethod::qualify_result(TeraResult* resolved, TeraResult* inst_result,
                                   TeraResult* expr_result, const DimeDateRecallOptions* options) {
  if (dateTrafo == nullptr) return -1;
  if (resolved == nullptr || expr_result == nullptr) return 0;
  expr_result->high_first();
  for (TeraCandGroup* g = expr_result->candGroups; g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
      qualify_cand(resolved, inst_result, c, 255 - g->candValue, options);
  return 0;
}

// ---------------------------------------------------------------- string search

namespace {

// The static automaton's recall and the extension's, merged; null (reported).
TeraResult* recall_strings(DimeDateMethod* method, const char* query,
                           const DimeDateRecallOptions* options, ZodReporter* rep) {
  ResultPtr result(new_result(query, options));
  result->stateFlags |= TeraResult::USE_COLLECTION;
  const int max_edit = options->get_edit_distance();
  if (method->datesAuto.recall(result.get(), TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT,
                               TeraEval::TRANSPOSE, max_edit, 0, rep, 50) < 0)
    return dime_fail_null(kFile, __LINE__,
                          "datesAuto.recall(string_result, TeraEval::LEVENSHTEIN, "
                          "TeraEval::REDUNDANT, scan_opt, max_edit, 0, rep)");
  DimeDateMethodExt* ext = method->get_extension();
  if (method->instant_on() && ext->has_strings()) {
    ResultPtr inst(new TeraResult(query, result.get()));
    if (ext->auto_recall(inst.get(), TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraEval::TRANSPOSE,
                         max_edit, 0, rep, 100) < 0)
      return dime_fail_null(kFile, __LINE__, "instExt->auto_recall(inst_result, ...)");
    DimeDateMethodExt::merge(result.get(), inst.get());
  }
  return result.release();
}

}  // namespace

TeraResult* DimeDateMethod::string_query(const char* query, const DimeDateRecallOptions* options,
                                         ZodReporter* rep) {
  ResultPtr result(recall_strings(this, query, options, rep));
  if (result == nullptr) return nullptr;
  if (!options->get_switched()) return result.release();
  ZodAttach at;
  const char* alt = get_altstring_query(query, dateFormat, &monthFinder, &at, rep);
  if (alt == nullptr) return result.release();
  TeraResult* alt_result = recall_strings(this, alt, options, rep);
  if (alt_result == nullptr)
    return dime_fail_null(kFile, __LINE__,
                          "datesAuto.recall(&alt_result, TeraEval::LEVENSHTEIN, "
                          "TeraEval::REDUNDANT, scan_opt, max_edit, 0, rep)");
  apply_penalty(alt_result, options->get_switch_penalty());
  if (merge_into(result.get(), alt_result) < 0)
    return dime_fail_null(kFile, __LINE__, "string_result->merge_by_string(1, &alt_result)");
  return result.release();
}

// ---------------------------------------------------------------- open-ended search

TeraResult* DimeDateMethod::empty_result(const char* query) const {
  return new TeraResult(query, 255, 1, 0, nullptr);
}

TeraResult* DimeDateMethod::open_query(const char* query, const DimeDateRecallOptions* options,
                                       ZodReporter* rep) {
  int dates[2] = {0, 0};
  if (approx_times(query, dates, rep) <= 0) dates[0] = dates[1] = 0;
  const bool second = options->get_switched() && dates[1] > 0 && options->get_switch_penalty() == 0;
  if (dates[0] <= 0 && !second) return empty_result(query);
  ResultPtr result(new_resolved(query, options));
  if (dates[0] > 0)
    result->add(255, TeraCand::create_frequent_cand(printed(dates[0], dateFormat, result.get())));
  if (second) {
    TeraResult* other = new_resolved(query, options);
    other->add(255, TeraCand::create_frequent_cand(printed(dates[1], dateFormat, other)));
    if (merge_into(result.get(), other) < 0)
      return dime_fail_null(kFile, __LINE__, "result->merge_by_string(1, &switched)");
  }
  return result.release();
}

// ---------------------------------------------------------------- scan and lookup

TeraResult* DimeDateMethod::scan(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  if (query == nullptr) query = "";
  TeraQuery* query_object = eval(mode, query, rep);
  const DimeDateRecallOptions* opts = &recallOpts;
  const int search = opts->get_search_method();
  const bool valid_search = search >= DimeDateRecallOptions::TIME && search <= DimeDateRecallOptions::STRING_TIME;
  TeraResult* result = nullptr;
  if (query[0] == '-') {
    result = open_query(query + 1, opts, rep);
  } else if (mode == DastOptions::EMPTY || !valid_search) {
    result = empty_result(query);
  } else if (mode == DastOptions::EXACT) {
    result = exact_query(query, rep);
  } else if (mode == DastOptions::APPROX || (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9)) {
    if (search != DimeDateRecallOptions::STRING) result = approx_query(query, opts, rep);
    if (search != DimeDateRecallOptions::TIME) {
      TeraResult* strings = string_query(query, opts, rep);
      if (strings == nullptr) {
        delete result;
        if (query_object != nullptr) query_object->unref();
        return dime_fail_null(kFile, __LINE__, "string_result = string_query(query, recall_opts, rep)");
      }
      if (search == DimeDateRecallOptions::STRING) result = strings;
      else if (result == nullptr) delete strings;
      else if (merge_into(result, strings) < 0) {
        delete result;
        result = nullptr;
      }
    }
  } else {
    result = open_query(query, opts, rep);
  }
  if (result == nullptr) result = empty_result(query);
  if (query_object != nullptr) result->add_query(query_object, 1);
  return result;
}

TeraScanGraph* DimeDateMethod::detect(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  TeraScanGraph* graph = patternDetector.lookup(query, mode, rep);
  if (graph == nullptr) return dime_fail_null(kFile, __LINE__, "graph = patternDetector.lookup(query, mode, rep)");
  for (int i = 0; i < graph->get_num_nodes(); ++i) {
    for (TeraScanGraph::Edge* edge = graph->get_node(i)->edgeList; edge != nullptr; edge = edge->nextEdge) {
      const char* det_string = edge->get_query();
      TeraResult* res = scan(DastOptions::APPROX, det_string != nullptr ? det_string : "", rep);
      if (res == nullptr) {
        graph->unref();
        return dime_fail_null(kFile, __LINE__, "res = scan(DastOptions::APPROX, det_string, rep)");
      }
      edge->replace_result(res);
    }
  }
  if (dateTrafo == nullptr) return graph;
  const DimeDateRecallOptions* opts = &recallOpts;
  TeraScanGraph* string_graph =
      new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS | TeraScanGraph::ADD_LITERAL_MATCH, query,
                        opts->get_min_value(), opts->get_num_cands(), opts->get_max_dist(), -1);
  if (dateTrafo->detect(string_graph) < 0) {
    string_graph->unref();
    graph->unref();
    return dime_fail_null(kFile, __LINE__, "dateTrafo->detect(&string_graph)");
  }
  for (int i = 0; i < string_graph->get_num_nodes(); ++i) {
    for (TeraScanGraph::Edge* edge = string_graph->get_node(i)->edgeList; edge != nullptr;
         edge = edge->nextEdge) {
      TeraResult* expr = edge->get_result();
      const char* text = edge->get_query() != nullptr ? edge->get_query() : "";
      ResultPtr resolved(new_result(text, opts));
      ResultPtr inst_result(new_resolved(text, opts));
      if (qualify_result(resolved.get(), inst_result.get(), expr, opts) < 0) {
        string_graph->unref();
        graph->unref();
        return dime_fail_null(kFile, __LINE__, "qualify_result(resolved, &inst_result, result, &recallOpts)");
      }
      resolve_entries(resolved.get(), infoHandle);
      merge_into(resolved.get(), inst_result.release());
      edge->replace_result(resolved.release());
    }
  }
  graph->merge_nodes(string_graph);
  return graph;
}

TeraScanGraph* DimeDateMethod::lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
    TeraScanGraph* graph = detect(mode, query, rep);
    if (graph == nullptr) return dime_fail_null(kFile, __LINE__, "graph = detect(mode, query, rep)");
    return graph;
  }
  TeraResult* result = scan(mode, query, rep);
  if (result == nullptr) return dime_fail_null(kFile, __LINE__, "result = scan(mode, query, rep)");
  return new TeraScanGraph(result, query, -1);
}
