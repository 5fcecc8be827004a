#include "kernel/dime/dime_support_strategy.h"

#include <algorithm>
#include <map>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_support_strategy";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }
std::nullptr_t fail_null(int line, const char* statement) { return dime_fail_null(kFile, line, statement); }

DastBaseMethod* construct_method() { return new DimeSupportStrategy; }

MagicConstructor<DastBaseMethod> support_constructor(construct_method);

// Nesting depth of the strategy reads running on this thread.
thread_local int read_depth = 0;

// The first alternative of a transformation's output for `text`, in `at`;
// the empty text when the transformation gives none.
char* first_alternative(TeraTransform* trans, const char* text, ZodAttach* at) {
  char* coded = trans->code(text, at);
  if (coded == nullptr) return at->attach("");
  strcut(coded, '|');
  return coded;
}

// The result of the first edge of node 0 (the caller's), or null when the
// graph has no node or that node no edge; the graph is given back.
TeraResult* detach_first_result(TeraScanGraph* graph) {
  TeraResult* result = nullptr;
  TeraScanGraph::Node* node = graph->get_num_nodes() > 0 ? graph->get_node(0) : nullptr;
  if (node != nullptr && node->get_first_edge() != nullptr) result = node->get_first_edge()->detach_result();
  graph->unref();
  return result;
}

// Calls `visit(quality, candidate, record id)` for every record id of every
// candidate, in the order the result holds them; frequent markers are no
// records.
template <class Visit>
void for_each_record(const TeraResult* result, Visit visit) {
  for (TeraCandGroup* g = result->candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand)
      for (TeraCand::Info it(c); it.infoArray != nullptr; it.next()) {
        const Large id = it.get();
        if (id == TeraCand::INVALID_ID) continue;
        visit((int)g->candValue, c, (Large)(id + c->shiftVal));
      }
}

int blend(int orig, int support, int weight) { return TeraEval::phone_eval(orig, support, weight); }

// The primary method's query answered as it is, with the parts it may read
// kept alive for as long as the query lives.
class SharedPartsQuery : public TeraQuery {
public:
  SharedPartsQuery(TeraQuery* inner, std::shared_ptr<const SupportParts> shared)
      : innerQuery(inner), parts(std::move(shared)) {}
  ~SharedPartsQuery() override { innerQuery->unref(); }
  SharedPartsQuery(const SharedPartsQuery&) = delete;
  SharedPartsQuery& operator=(const SharedPartsQuery&) = delete;

  int is_empty() override { return innerQuery->is_empty(); }
  int compare(const char* ref) override { return innerQuery->compare(ref); }
  int compare(Large id) override { return innerQuery->compare(id); }
  const char* display(const char* ref, ZodAttach* at) override { return innerQuery->display(ref, at); }

private:
  TeraQuery* innerQuery;  // one reference held
  std::shared_ptr<const SupportParts> parts;
};

}  // namespace

int DimeSupportStrategy_init() { return 1; }

// ---------------------------------------------------------------- object

DimeSupportStrategy::DimeSupportStrategy() : parts(std::make_shared<SupportParts>()) {}

DimeSupportStrategy::DimeSupportStrategy(DastBaseMethod* primary, int num_trans, const char* const* descriptions)
    : parts(std::make_shared<SupportParts>()) {
  if (primary == nullptr) throw ZodException("No primary method given!");
  if (num_trans <= 0 || descriptions == nullptr) throw ZodException("No transform given!");
  if (num_trans > MAX_TRANS)
    throw ZodException("Too many transforms given!", "%d transforms, at most %d", num_trans, MAX_TRANS);
  auto fresh = std::make_shared<SupportParts>();
  for (int i = 0; i < num_trans; ++i) {
    const char* d = descriptions[i];
    if (d == nullptr || d[0] == 0) throw ZodException("Empty transform given!");
    TeraTransform* t = TeraTransform::factory(d, nullptr);
    if (t == nullptr) throw ZodException("Invalid transform given!", "Invalid transform '%s' given!", d);
    fresh->trans.emplace_back(t);
    fresh->index.push_back(std::make_shared<TeraEdit>());
  }
  // Taken over last: a throw above leaves the primary method the caller's.
  fresh->primary.reset(primary);
  numTrans = num_trans;
  parts = fresh;
}

DimeSupportStrategy::~DimeSupportStrategy() { clean(); }

void DimeSupportStrategy::set_parts(std::shared_ptr<SupportParts> fresh) { parts = std::move(fresh); }

TeraTransform* DimeSupportStrategy::get_transform(int i) const {
  return i >= 0 && i < (int)parts->trans.size() ? parts->trans[(size_t)i].get() : nullptr;
}

TeraEdit* DimeSupportStrategy::get_trans_index(int i) const {
  return i >= 0 && i < (int)parts->index.size() ? parts->index[(size_t)i].get() : nullptr;
}

TeraInstEdit* DimeSupportStrategy::get_inst_index(int i) const {
  return i >= 0 && i < (int)parts->inst.size() ? parts->inst[(size_t)i].get() : nullptr;
}

int DimeSupportStrategy::clean() {
  // Queries made before keep the old parts alive as long as they need them.
  parts = std::make_shared<SupportParts>();
  numTrans = 0;
  instEnabled = false;
  fromLimit = 0;
  return 0;
}

int DimeSupportStrategy::magic() const {
  static const int code = magic_number("SPPRT");
  return code;
}

const TeraMap* DimeSupportStrategy::get_map() const {
  return parts->primary ? parts->primary->get_map() : nullptr;
}

bool DimeSupportStrategy::is_parallelizable() const {
  if (!parts->primary || !parts->primary->is_parallelizable()) return false;
  for (const auto& t : parts->trans)
    if (!t->is_parallelizable()) return false;
  return true;
}

bool DimeSupportStrategy::is_extendable() const {
  return parts->primary ? parts->primary->is_extendable() : false;
}

DimeSupportRecallOptions DimeSupportStrategy::options_of(DastOptions::Call mode) const {
  if (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9)
    return DetectModeResource<DimeSupportRecallOptions>::get_detect_opts(mode - DastOptions::DETECT0);
  return recallOpts;
}

// ---------------------------------------------------------------- configuration

int DimeSupportStrategy::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string);
}

int DimeSupportStrategy::configure_build_options(const char*, TeraMap*) { return -1; }

int DimeSupportStrategy::reconfigure(DastBaseMethod* method) {
  if (method == nullptr || method->magic() != magic()) return 0;
  auto* src = dynamic_cast<DimeSupportStrategy*>(method);
  if (src == nullptr) return fail(__LINE__, "src = dynamic_cast<const DimeSupportStrategy*> (method)");
  if (parts->primary && src->parts->primary) parts->primary->reconfigure(src->parts->primary.get());
  if (recallOpts.configure(&src->recallOpts) < 0) return fail(__LINE__, "recallOpts.configure(&src->recallOpts)");
  return 0;
}

// ---------------------------------------------------------------- build

int DimeSupportStrategy::make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) {
  DastBaseMethod* primary = parts->primary.get();
  if (primary == nullptr || reader == nullptr) return fail(__LINE__, "primaryMethod and reader given");
  ZodReporter::pscale(rep, 100, "");
  ZodReporter::psect(rep, 30, "Building main method");
  if (primary->make(reader, field_type | FIELD_IN_INDEX, rep, filename) < 0)
    return fail(__LINE__, "primaryMethod->make(reader, field_type|DastFieldFlags::IN_INDEX_STORAGE, rep,filename)");
  ZodReporter::pstop(rep, "Building main method");
  // Built beside the old indexes: queries made before keep reading those.
  auto fresh = std::make_shared<SupportParts>(*parts);
  const int step = numTrans > 0 ? 70 / numTrans : 0;
  for (int i = 0; i < numTrans; ++i) {
    ZodReporter::pstart(rep, step, "Building transformation index");
    reader->rewind();
    TeraTransform* trans = fresh->trans[(size_t)i].get();
    TeraTransformReader treader(reader, trans, true);
    const TeraMap* trans_map = trans->needs_map() ? primary->get_map() : nullptr;
    auto edit = std::make_shared<TeraEdit>();
    if (edit->make(&treader, trans_map, -1, 1000, 0, 0, rep, nullptr) < 0)
      return fail(__LINE__, "edit->make(&treader, trans_map, -1, 1000, 0, 0, rep)");
    fresh->index[(size_t)i] = edit;
    ZodReporter::pstop(rep, "Building transformation index");
  }
  set_parts(fresh);
  return 0;
}

// ---------------------------------------------------------------- recall

TeraResult* DimeSupportStrategy::scan_exact(const char* query, ZodReporter* rep) {
  time_analysis_message("Fast exact lookup", 0, 0, 0, 1, 0);
  if (!parts->primary) return nullptr;
  TeraScanGraph* graph = parts->primary->lookup(query, DastOptions::EXACT, rep);
  if (graph == nullptr) return nullptr;
  return detach_first_result(graph);
}

int DimeSupportStrategy::inst_trans_recall(TeraResult* trans_result, const TeraInstEdit* inst, TeraEval::Mode mode,
                                           TeraEval::Model model, ZodReporter* rep) const {
  TeraResult found(trans_result->queryString, trans_result);
  if (inst->recall(&found, mode, model, 0, 50, rep) < 0)
    return fail(__LINE__, "instIndex[i]->recall(&inst_result, trans_mode, trans_model, 0, 50, rep)");
  TeraResult* joined = &found;
  TeraResult kept(trans_result->queryString, trans_result);
  if (fromLimit > 0) {
    // Records below the limit are in the rebuilt base's static indexes.
    kept.stateFlags |= found.stateFlags & TeraResult::STATE_FLAGS;
    for_each_record(&found, [&](int q, const TeraCand* c, Large id) {
      if (id >= fromLimit) kept.add(q, new TeraCand(id, c->repString ? kept.attach(c->repString) : nullptr));
    });
    joined = &kept;
  }
  TeraResult* list[1] = {joined};
  if (trans_result->merge_by_string(1, list) < 0) return fail(__LINE__, "trans_result->merge_by_string(1, &inst)");
  return 0;
}

TeraResult* DimeSupportStrategy::scan(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  ZodTimeSection section("SUPPORT_RECALL");
  if (mode == DastOptions::EXACT) return scan_exact(query, rep);
  // Held for the whole recall, and shared with the query it makes.
  const std::shared_ptr<SupportParts> p = parts;
  if (!p->primary || query == nullptr) return nullptr;
  const DimeSupportRecallOptions opts = options_of(mode);
  const DastOptions::Call sub_mode =
      mode == DastOptions::COMPLETE || mode == DastOptions::DETECT ? mode : opts.get_sub_mode();

  time_analysis_message("Primary recall", 0, 0, 0, 1, 0);
  TeraScanGraph* graph = p->primary->lookup(query, sub_mode, rep);
  if (graph == nullptr) return fail_null(__LINE__, "graph = primaryMethod->lookup(query, sub_mode, rep)");
  std::unique_ptr<TeraResult> primary_result(detach_first_result(graph));

  const int n = (int)p->index.size();
  std::vector<std::unique_ptr<TeraResult>> trans_results((size_t)n);
  std::vector<TeraResult*> trans_list((size_t)n, nullptr);
  for (int i = 0; i < n; ++i) {
    time_analysis_message("Transformation recall", 0, 0, 0, 1, 0);
    ZodAttach tmp;
    const char* text = first_alternative(p->trans[(size_t)i].get(), query, &tmp);
    trans_results[(size_t)i] = std::make_unique<TeraResult>(text, opts.get_min_value(), opts.get_num_cands(),
                                                           opts.get_max_dist(), nullptr);
    TeraResult* r = trans_results[(size_t)i].get();
    trans_list[(size_t)i] = r;
    if (p->index[(size_t)i]->recall(r, opts.get_trans_mode(), opts.get_trans_model(), rep) < 0)
      return fail_null(__LINE__, "transIndex[i]->recall(trans_result[i], trans_mode, trans_model, rep)");
    if ((size_t)i < p->inst.size() &&
        inst_trans_recall(r, p->inst[(size_t)i].get(), opts.get_trans_mode(), opts.get_trans_model(), rep) < 0)
      return nullptr;
  }

  auto final_result = std::make_unique<TeraResult>(query, opts.get_min_value(), opts.get_num_cands(),
                                                   opts.get_max_dist(), nullptr);
  combine_results(final_result.get(), primary_result.get(), trans_list.data(), &opts);

  TeraQuery* primary_query =
      primary_result && primary_result->singleQuery ? primary_result->singleQuery->ref() : nullptr;
  auto* support = new SupportQuery(primary_query, p, opts.get_orig_weight(), opts.get_combination());
  for (int i = 0; i < n; ++i)
    if (trans_list[(size_t)i]->singleQuery != nullptr)
      support->transQuery[(size_t)i] = trans_list[(size_t)i]->singleQuery->ref();
  final_result->add_query(support, 1);
  return final_result.release();
}

TeraScanGraph* DimeSupportStrategy::lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  TeraResult* result = scan(query, mode, rep);
  if (result == nullptr) return fail_null(__LINE__, "result = scan(query, mode, rep)");
  return new TeraScanGraph(result, query, -1);
}

int DimeSupportStrategy::combine_results(TeraResult* final_result, TeraResult* primary,
                                         TeraResult* const* trans_results,
                                         const DimeSupportRecallOptions* opts) const {
  ZodTimeSection section("COMBINE_RESULTS");
  const int n = numTrans;
  const int w = opts->get_orig_weight();
  const DimeSupportRecallOptions::SupportCombiType combi = opts->get_combination();
  int sum_min = 0;
  for (int i = 0; i < n; ++i) sum_min += trans_results[i]->minValue;

  time_analysis_message("Collecting transformation qualities", 0, 0, 0, 1, 0);
  std::map<Large, int> support;
  for (int i = 0; i < n; ++i) {
    const int min_i = trans_results[i]->minValue;
    for_each_record(trans_results[i], [&](int q, const TeraCand*, Large k) {
      int& v = support.try_emplace(k, -1).first->second;
      const int c = v;
      switch (combi) {
        case DimeSupportRecallOptions::MAXIMUM:
          if (q > c) v = q;
          break;
        case DimeSupportRecallOptions::MEAN:
          v = (c < 0 ? sum_min : c) + q - min_i;
          break;
        case DimeSupportRecallOptions::CASCADE:
          if (c < 0)
            v = q;
          else if (q > 0 && c <= 254)
            v = q + c * (255 - q) / 255;
          break;
        case DimeSupportRecallOptions::PLUS: {
          const int sum = (c < 0 ? sum_min : c >> 8) + q - min_i;
          const int best = c < 0 ? q : std::max(c & 255, q);
          v = sum * 256 + best;
          break;
        }
        default:
          break;
      }
    });
  }
  auto support_value = [&](int v) {
    switch (combi) {
      case DimeSupportRecallOptions::MEAN:
        return n > 0 ? v / n : 0;
      case DimeSupportRecallOptions::PLUS:
        return n > 0 ? ((v & 255) * 80 + ((v >> 8) / n) * 20) / 100 : 0;
      default:
        return v;
    }
  };
  // Takes a record's support once; later occurrences get none.
  auto take = [&](Large k, int* s) {
    auto it = support.find(k);
    if (it == support.end() || it->second < 1) return false;
    *s = support_value(it->second);
    it->second = -1;
    return true;
  };

  time_analysis_message("Improving primary result candidates", 0, 0, 0, 1, 0);
  if (primary != nullptr) {
    primary->high_first();
    for (TeraCandGroup* g = primary->candGroups; g; g = g->nextGroup)
      for (TeraCand* c = g->candList; c; c = c->nextCand) {
        const char* text = final_result->attach(TeraCand::shown(c->repString));
        for (TeraCand::Info it(c); it.infoArray != nullptr; it.next()) {
          if (it.get() == TeraCand::INVALID_ID) continue;
          const Large k = it.get() + c->shiftVal;
          int s = 0;
          if (!take(k, &s)) s = 0;
          const int q = blend(g->candValue, s, w);
          if (final_result->accept(q)) final_result->add(q, new TeraCand(k, text));
        }
      }
  }

  time_analysis_message("Adding transformation only candidates", 0, 0, 0, 1, 0);
  TeraQuery* primary_query = primary != nullptr ? primary->singleQuery : nullptr;
  for (int i = 0; i < n; ++i) {
    trans_results[i]->high_first();
    for_each_record(trans_results[i], [&](int, const TeraCand*, Large k) {
      int s = 0;
      if (!take(k, &s)) return;
      const char* text = get_string(k, final_result);
      const int q = primary_query ? blend(std::max(0, primary_query->compare(text)), s, w) : s;
      if (final_result->accept(q)) final_result->add(q, new TeraCand(k, text));
    });
  }
  return 0;
}

int DimeSupportStrategy::transform_result(TeraResult* final_result, TeraResult* result) const {
  ZodTimeSection section("TRANSFORM_RESULT");
  if (result->stateFlags & TeraResult::ARTIFICIAL_CANDS) final_result->stateFlags |= TeraResult::ARTIFICIAL_CANDS;
  result->high_first();
  for_each_record(result, [&](int q, const TeraCand*, Large k) {
    if (final_result->accept(q)) final_result->add(q, new TeraCand(k, get_string(k, final_result)));
  });
  return 0;
}

// ---------------------------------------------------------------- evaluation

TeraQuery* DimeSupportStrategy::eval(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  const std::shared_ptr<SupportParts> p = parts;
  if (!p->primary || query == nullptr) return nullptr;
  if (mode == DastOptions::EXACT) {
    TeraQuery* exact = p->primary->eval(DastOptions::EXACT, query, rep);
    return exact ? new SharedPartsQuery(exact, p) : nullptr;
  }
  const DimeSupportRecallOptions opts = options_of(mode);
  TeraQuery* primary_query = p->primary->eval(mode, query, rep);
  auto* support = new SupportQuery(primary_query, p, opts.get_orig_weight(), opts.get_combination());
  for (size_t i = 0; i < p->trans.size(); ++i) {
    ZodAttach tmp;
    const char* text = first_alternative(p->trans[i].get(), query, &tmp);
    support->transQuery[i] = new TeraStandardQuery(text, opts.get_trans_mode(), opts.get_trans_model(),
                                                   support->usedMapping, TeraEval::TRANSPOSE);
  }
  return support;
}

char* DimeSupportStrategy::get_string(Large base_id, ZodAttach* at) const {
  return parts->primary ? parts->primary->show(base_id, at) : nullptr;
}

char* DimeSupportStrategy::show(Large base_id, ZodAttach* at) const { return get_string(base_id, at); }

int DimeSupportStrategy::get_items(Large base_id, Large** method_ids, ZodAttach* at) {
  if (base_id == TeraCand::INVALID_ID || !parts->primary) {
    if (method_ids) *method_ids = nullptr;
    return 0;
  }
  return parts->primary->get_items(base_id, method_ids, at);
}

int DimeSupportStrategy::get_num_items() { return parts->primary ? parts->primary->get_num_items() : 0; }

char* DimeSupportStrategy::get_item(Large method_id, ZodAttach* at) {
  return parts->primary ? parts->primary->get_item(method_id, at) : nullptr;
}

// ---------------------------------------------------------------- storage

VInt DimeSupportStrategy::save(ZodFile* file) const {
  const SupportParts& p = *parts;
  if (!p.primary) return fail(__LINE__, "primaryMethod->save(file)");
  file->put_int(numTrans);
  if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
  file->mem_open("Primary method");
  file->put_int(p.primary->magic());
  if (p.primary->save(file) < 0) {
    file->mem_close();
    return fail(__LINE__, "primaryMethod->save(file)");
  }
  if (numTrans != 0) {
    file->mem_open("Transformation index");
    for (int i = 0; i < numTrans; ++i) {
      if (p.trans[(size_t)i]->magic_save(file) < 0) {
        file->mem_close();
        file->mem_close();
        return fail(__LINE__, "transObj[i]->magic_save(file)");
      }
      if (p.index[(size_t)i]->save(file) < 0) {
        file->mem_close();
        file->mem_close();
        return fail(__LINE__, "transIndex[i]->save(file)");
      }
    }
    file->mem_close();
  }
  file->mem_close();
  return 0;
}

VInt DimeSupportStrategy::read(ZodFile* file) {
  clean();
  if (read_depth >= MAX_NESTING) return fail(__LINE__, "strategies nested at most MAX_NESTING deep");
  ++read_depth;
  int rc = -1;
  try {
    rc = read_parts(file);
  } catch (const ZodException&) {
    // A read past the end of a buffer or mapping: a damaged section.
    rc = fail(__LINE__, "file read within the section");
  }
  --read_depth;
  return rc;
}

int DimeSupportStrategy::read_parts(ZodFile* file) {
  const int n = file->get_int();
  if (file->has_failed() || n < 0 || n > MAX_TRANS) return fail(__LINE__, "numTrans in 0..MAX_TRANS");
  DimeSupportRecallOptions opts;
  if (opts.read(file) < 0) return fail(__LINE__, "recallOpts.read(file)");
  auto fresh = std::make_shared<SupportParts>();
  const int primary_magic = file->get_int();
  if (file->has_failed()) return fail(__LINE__, "file->get_int()");
  fresh->primary.reset(MagicConstructor<DastBaseMethod>::produce(primary_magic));
  if (!fresh->primary) return fail(__LINE__, "primaryMethod = MagicConstructor<DastBaseMethod>::produce(magic)");
  if (fresh->primary->read(file) < 0) return fail(__LINE__, "primaryMethod->read(file)");
  for (int i = 0; i < n; ++i) {
    TeraTransform* t = TeraTransform::magic_read(file);
    if (t == nullptr) return fail(__LINE__, "transObj[i] = TeraTransform::magic_read(file)");
    fresh->trans.emplace_back(t);
    auto edit = std::make_shared<TeraEdit>();
    if (edit->read(file) < 0) return fail(__LINE__, "transIndex[i]->read(file)");
    fresh->index.push_back(edit);
  }
  numTrans = n;
  recallOpts = opts;
  set_parts(fresh);
  return 0;
}

// ---------------------------------------------------------------- instant updates

int DimeSupportStrategy::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) {
  if (!parts->primary || mem == nullptr) return fail(__LINE__, "primaryMethod and file map given");
  auto fresh = std::make_shared<SupportParts>(*parts);
  fresh->inst.clear();
  for (const auto& edit : fresh->index)
    fresh->inst.push_back(std::make_shared<TeraInstEdit>(mem, edit->get_tera_map(), first_base_id, nullptr));
  set_parts(fresh);
  return parts->primary->instant_extend(mem, first_base_id, field_type);
}

int DimeSupportStrategy::instant_ext_create() {
  if (!parts->primary) return 0;
  if (parts->primary->instant_ext_create() < 0) return fail(__LINE__, "primaryMethod->instant_ext_create()");
  for (const auto& inst : parts->inst)
    if (inst->ext_create() < 0) return fail(__LINE__, "instIndex[i]->ext_create()");
  return 0;
}

int DimeSupportStrategy::instant_ext_load() {
  if (!parts->primary) return fail(__LINE__, "primaryMethod->instant_ext_load()");
  if (parts->primary->instant_ext_load() < 0) return fail(__LINE__, "primaryMethod->instant_ext_load()");
  for (const auto& inst : parts->inst)
    if (inst->ext_load() < 0) return fail(__LINE__, "instIndex[i]->ext_load()");
  return 0;
}

int DimeSupportStrategy::set_instant_enabled(bool value) {
  if (value && parts->inst.empty()) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Vote strategy has no instant extension.\n");
    return -1;
  }
  instEnabled = value;
  return parts->primary ? parts->primary->set_instant_enabled(value) : 0;
}

int DimeSupportStrategy::set_from_limit(Large base_id) {
  fromLimit = base_id;
  return parts->primary ? parts->primary->set_from_limit(base_id) : 0;
}

Large DimeSupportStrategy::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
  const std::shared_ptr<SupportParts> p = parts;
  if (!p->primary || p->inst.empty()) return (Large)fail(__LINE__, "instIndex made by instant_extend");
  p->primary->add_instant_item(base_id, entry_str, rep);
  for (size_t i = 0; i < p->inst.size(); ++i) {
    ZodAttach tmp;
    // Cut as the build cuts: the index keeps the first alternative only.
    const char* text = first_alternative(p->trans[i].get(), entry_str ? entry_str : "", &tmp);
    if (text[0] == 0) continue;
    if (p->inst[i]->append_entry(base_id, text) == FM_NONE)
      return (Large)fail(__LINE__, "instIndex[i]->append_entry(base_id, text)");
  }
  return base_id;
}

int DimeSupportStrategy::snapshot_len() const {
  if (!parts->primary) return 0;
  int len = parts->primary->snapshot_len();
  for (const auto& inst : parts->inst) len += inst->snapshot_len();
  return len;
}

int DimeSupportStrategy::create_snapshot(SnapshotIter* iter) const {
  if (!parts->primary) return 0;
  int sum = parts->primary->create_snapshot(iter);
  for (const auto& inst : parts->inst) sum += inst->create_snapshot(iter);
  return sum;
}

int DimeSupportStrategy::activate_snapshot(SnapshotIter* iter) {
  if (!parts->primary) return 0;
  int sum = parts->primary->activate_snapshot(iter);
  for (const auto& inst : parts->inst) sum += inst->activate_snapshot(iter);
  return sum;
}

int DimeSupportStrategy::release_snapshot() {
  if (!parts->primary) return 0;
  parts->primary->release_snapshot();
  for (const auto& inst : parts->inst) inst->release_snapshot();
  return 0;
}

int DimeSupportStrategy::clean_snapshot(SnapshotIter* iter) {
  if (!parts->primary) return 0;
  int sum = parts->primary->clean_snapshot(iter);
  for (const auto& inst : parts->inst) sum += inst->clean_snapshot(iter);
  return sum;
}

// ---------------------------------------------------------------- query

const TeraMap* SupportQuery::trans_map() {
  static const TeraMap* map = [] {
    TeraMapConfig config("utf-8");
    config.map_upper();
    auto* m = new TeraMap();
    config.compile_map(m);
    return m;
  }();
  return map;
}

SupportQuery::SupportQuery(TeraQuery* primary, std::shared_ptr<const SupportParts> shared, int weight,
                           DimeSupportRecallOptions::SupportCombiType combi)
    : usedMapping(trans_map()),
      primaryQuery(primary),
      transQuery(shared ? shared->trans.size() : 0, nullptr),
      parts(std::move(shared)),
      numTrans((int)transQuery.size()),
      origWeight(weight),
      combiType(combi) {}

SupportQuery::~SupportQuery() {
  if (primaryQuery) primaryQuery->unref();
  for (TeraQuery* q : transQuery)
    if (q) q->unref();
}

int SupportQuery::combine(const int* v, int n, DimeSupportRecallOptions::SupportCombiType combi) {
  switch (combi) {
    case DimeSupportRecallOptions::MAXIMUM: {
      int best = -1;
      for (int i = 0; i < n; ++i) best = std::max(best, v[i]);
      return best;
    }
    case DimeSupportRecallOptions::MEAN: {
      if (n <= 0) return 0;
      int sum = 0;
      for (int i = 0; i < n; ++i) sum += v[i];
      return sum / n;
    }
    case DimeSupportRecallOptions::CASCADE: {
      if (n <= 0) return 0;
      int c = v[0];
      for (int i = 1; i < n; ++i)
        if (v[i] > 0 && c <= 254) c = v[i] + (255 - v[i]) * c / 255;
      return c;
    }
    case DimeSupportRecallOptions::PLUS: {
      if (n <= 0) return 0;
      int best = 0;
      int sum = 0;
      for (int i = 0; i < n; ++i) {
        best = std::max(best, v[i]);
        sum += v[i];
      }
      return (best * 80 + (sum / n) * 20) / 100;
    }
    default:
      return 0;
  }
}

int SupportQuery::compare(const char* ref) {
  int values[DimeSupportStrategy::MAX_TRANS];
  const int n = std::min(numTrans, (int)DimeSupportStrategy::MAX_TRANS);
  for (int i = 0; i < n; ++i) {
    values[i] = 0;  // a transformation without a query finds nothing
    TeraQuery* q = transQuery[(size_t)i];
    if (q == nullptr || ref == nullptr) continue;
    ZodAttach tmp;
    const char* text = first_alternative(parts->trans[(size_t)i].get(), ref, &tmp);
    values[i] = std::max(0, q->compare(text));
  }
  const int combined = std::max(0, combine(values, n, combiType));
  if (primaryQuery == nullptr) return combined;
  return blend(std::max(0, primaryQuery->compare(ref)), combined, origWeight);
}

const char* SupportQuery::display(const char* ref, ZodAttach* at) {
  return primaryQuery ? primaryQuery->display(ref, at) : ref;
}
