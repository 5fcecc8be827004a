// Aliases of an advanced field during the build: generated aliases of its
// values, global and anti alias lists, and the pairs the entry state keeps
// for termination.
#include <climits>
#include <memory>

#include "kernel/dast/dast_alias_cache.h"
#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

int write_cache_switch() {
  static int value = ZodTracer::announce("ALIAS_GEN_WRITE_CACHE", &value, __FILE__, __LINE__);
  return value;
}

// A penalty raised by a non-negative one, kept inside an int.
int add_penalty(Large generated, int penalty) {
  long sum = (long)(int)generated + (long)penalty;
  return sum > INT_MAX ? INT_MAX : (sum < INT_MIN ? INT_MIN : (int)sum);
}

}  // namespace

AliasSet* DastBaseField::generate_aliases(ZodBSInterface* values, DastAliasGenerator* generator,
                                          ZodReporter* rep) {
  if (values == nullptr || generator == nullptr) return nullptr;
  ZodTimeSection section("GENERATING ALIASES");
  if (values->flush() < 0)
    return static_cast<AliasSet*>(zod_error("dast_base_field_alias", __LINE__, "values->flush()",
                                            -1, 0, static_cast<void*>(nullptr)));
  std::unique_ptr<ZodReader> reader;
  try {
    reader.reset(values->create_reader());
  } catch (const ZodException&) {
    reader.reset();
  }
  if (reader == nullptr)
    return static_cast<AliasSet*>(zod_error("dast_base_field_alias", __LINE__,
                                            "values->create_reader()", -1, 0,
                                            static_cast<void*>(nullptr)));
  auto set = std::make_unique<AliasSet>();
  int failed = 0;
  const char* value = nullptr;
  VInt count = 0;
  while (reader->read_line(&value, &count) != 0 && value != nullptr) {
    // The empty key stands for no value: nothing to derive aliases from.
    if (*value == 0) continue;
    DastAliasResult result;
    if (generator->alias_cache_lookup(value, &result) < 0) {
      generator->generate_aliases(value, &result, rep);
      if (write_cache_switch()) generator->cache(value, &result);
    }
    if (result.get_num_aliases() <= 0) continue;
    result.add_original_string(generator->memAt.attach(value));
    result.add_original_frequency(count);
    // The texts join the value set once its reader is gone: a set must not
    // change under its reader.
    if (result.add_to_alias_set(set.get(), nullptr) < 0) failed = 1;
  }
  reader.reset();
  set->for_each([&](GeneratedAlias* head) {
    if (values->update(head->aliasString, 0) < 0) failed = 1;
    return 0;
  });
  if (failed)
    return static_cast<AliasSet*>(zod_error("dast_base_field_alias", __LINE__,
                                            "values->update(alias, 0)", -1, 0,
                                            static_cast<void*>(nullptr)));
  return set.release();
}

int DastBaseField::add_alias(EntryField* field, const char* from, const char* to, int penalty) {
  if ((fieldType & FIELD_ADVANCED) == 0) return 0;
  if (field == nullptr || field->bulkMem == nullptr || stringStorage == nullptr) return -1;
  VInt from_id = stringStorage->get_id(from, 0, 0);
  VInt to_id = stringStorage->get_id(to, 0, 0);
  if (from_id < 0 || to_id < 0 || from_id == to_id) return -1;
  if (field->aliasArray == nullptr) field->aliasArray = new BMap<ZodBulk::List*>;
  ZodBulk* bulk = field->bulkMem;
  ZodBulk::List*& pairs = (*field->aliasArray)[from_id];
  if (!bulk->inc(pairs, (Large)to_id) || !bulk->inc(pairs, (Large)penalty))
    return zod_error("dast_base_field_alias", __LINE__, "bulkMem->inc(pairs, to)", -1, 0, -1);
  // An anti alias keeps out only its target, not what was generated from it.
  if (penalty < 0 || field->generatedArray == nullptr) return 0;
  ZodBulk::List** generated = field->generatedArray->search(to_id);
  if (generated == nullptr || *generated == nullptr) return 0;
  const ZodBulk::List* list = *generated;
  for (Large i = 0; i + 1 < list->len(); i += 2) {
    if (!bulk->inc(pairs, list->array[i]) ||
        !bulk->inc(pairs, (Large)add_penalty(list->array[i + 1], penalty)))
      return zod_error("dast_base_field_alias", __LINE__, "bulkMem->inc(pairs, generated)", -1, 0,
                       -1);
  }
  return 0;
}

int DastBaseField::global_alias_worker(EntryField* field, TeraAliasReader* reader,
                                       int is_anti_alias) {
  if (reader == nullptr) return 0;
  reader->rewind();
  const char* to = nullptr;
  const char* from = nullptr;
  int penalty = 0;
  VInt line = 0;
  int rc;
  while ((rc = reader->read_entry(&to, &from, &penalty, &line)) != 0) {
    // A reader that fails may fail again at once: stop instead of spinning.
    if (rc < 0)
      return zod_error("dast_base_field_alias", __LINE__, "reader->read_entry(to, from, penalty)",
                       rc, 0, -1);
    if (to == nullptr || from == nullptr) continue;
    int p = penalty;
    if (is_anti_alias ? p > 0 : p < 0) p = p == INT_MIN ? INT_MAX : -p;
    // Entries naming values the field does not hold are skipped.
    add_alias(field, from, to, p);
  }
  return 0;
}

int DastBaseField::finish_aliases(EntryField* field) {
  if (field == nullptr) return -1;
  int rc = 0;
  if (fieldType & FIELD_ADVANCED) {
    if (globalAlias && global_alias_worker(field, globalAlias, 0) < 0) rc = -1;
    if (antiAlias && global_alias_worker(field, antiAlias, 1) < 0) rc = -1;
  }
  if (field->generatedArray == nullptr) return rc;
  if (field->bulkMem == nullptr) return -1;
  if (field->aliasArray == nullptr) field->aliasArray = new BMap<ZodBulk::List*>;
  ZodBulk* bulk = field->bulkMem;
  BMap<ZodBulk::List*>* aliases = field->aliasArray;
  Large num_base_ids = numBaseIDs;
  VInt walked = field->generatedArray->action([&](VInt base_id, ZodBulk::List** generated) -> long {
    if (base_id < 0 || base_id >= (VInt)num_base_ids || *generated == nullptr) return 0;
    const ZodBulk::List* list = *generated;
    ZodBulk::List*& pairs = (*aliases)[base_id];
    for (Large i = 0; i < list->len(); ++i)
      if (!bulk->inc(pairs, list->array[i])) return -1;
    return 0;
  });
  if (walked < 0)
    return zod_error("dast_base_field_alias", __LINE__, "bulkMem->inc(pairs, generated)", -1, 0,
                     -1);
  return rc;
}
