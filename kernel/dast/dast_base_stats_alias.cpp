// Alias texts that no record holds join a field's value statistics before
// the field compiles its string storage.
#include "kernel/dast/dast_base_stats.h"

#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_str_util.h"

namespace {

Huge number_of(const char* text) {
  VUint v = text ? strtonum_v(text, nullptr) : 0;
  return v > VUint(INT64_MAX) ? INT64_MAX : Huge(v);
}

}  // namespace

int DastBaseStats::prepare_alias_file(Field* field_stats, TeraAliasReader* reader) {
  if (reader == nullptr)
    return 0;
  ZodBSInterface* values = field_stats->aliasStrings;
  if (values != nullptr && field_stats->entryHeap == nullptr) {
    TeraIndex* table = new TeraIndex();
    if (table->set_make(values) < 0) {
      delete table;
      return ZOD_ERROR("entryHeap->set_make(aliasStrings)", -1, -1);
    }
    field_stats->entryHeap = table;
  }
  const TeraIndex* table = field_stats->entryHeap;
  ZodBigTree<Huge> added;
  VInt num_added = 0;
  // Known: in the records' values or added already.
  auto known = [&](const char* text) {
    return table->search(text, 0, 0) != 0xFFFFFFFFu || added.search(text) != nullptr;
  };
  auto add = [&](const char* text) {
    added.insert(text);
    num_added++;
    return values->update(text, 1);
  };
  // A reader that cannot go back is read from where it stands.
  reader->rewind();
  const char* to = nullptr;
  const char* from = nullptr;
  VInt line = 0;
  int rc;
  const char* failed = nullptr;
  while (failed == nullptr && (rc = reader->read_entry(&to, &from, nullptr, &line)) > 0) {
    if (values != nullptr) {
      if (from != nullptr && !known(from) && add(from) < 0)
        failed = "aliasStrings->update(from, 1)";
      else if (to != nullptr && !known(to) && add(to) < 0)
        failed = "aliasStrings->update(to, 1)";
    }
    Huge n = number_of(from);
    if (n > field_stats->maxNumeric)
      field_stats->maxNumeric = n;
    n = number_of(to);
    if (n > field_stats->maxNumeric)
      field_stats->maxNumeric = n;
  }
  if (num_added > 0) {
    // The table no longer lists every value.
    delete field_stats->entryHeap;
    field_stats->entryHeap = nullptr;
  }
  if (failed != nullptr)
    return ZOD_ERROR(failed, -1, -1);
  if (rc < 0)
    return ZOD_ERROR("reader->read_entry(&to, &from, nullptr, &line)", rc, -1);
  return 0;
}
