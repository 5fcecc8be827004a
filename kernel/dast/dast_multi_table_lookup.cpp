// Row lookups in a multi-table base for data preparation: the records that
// carry an id, and the values of one joined table's fields for them.
#include <cstring>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/tera/tera_intersect.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_report.h"

namespace {

// A table of `width` fields from `offset` inside the base's fields.
bool table_fits(const DastBase* base, int offset, int width) {
  return offset >= 0 && width >= 1 && width <= base->numFields - offset;
}

// The record's text in `field`: every value joined with '|', "" without one.
const char* record_text(const DastBase* base, int field, Large record, ZodAttach* at) {
  const char* s = base->get_base_field(field)->get_string_by_recordid(record, nullptr, nullptr, at,
                                                                      ALIAS_DISPLAY_ALL);
  return s != nullptr ? s : "";
}

// The record's row of the table at `offset`: `width` texts from `at`.
char** table_row(const DastBase* base, int offset, int width, Large record, ZodAttach* at) {
  char** row = static_cast<char**>(at->alloc(sizeof(char*) * (size_t)width));
  ZodAttach tmp;
  for (int k = 0; k < width; ++k, tmp.release())
    row[k] = at->attach(record_text(base, offset + k, record, &tmp));
  return row;
}

bool is_deleted(const AvlBaseSet* deleted, Large record) {
  return deleted != nullptr && deleted->has((VInt)record) != 0;
}

}  // namespace

char** DastBase::get_subentry_by_id(int id_idx, const char* key_str, int table_offset,
                                    int table_width, const AvlBaseSet* deleted, ZodAttach* at,
                                    ZodReporter* rep) {
  if (key_str == nullptr || at == nullptr || !table_fits(this, table_offset, table_width) ||
      id_idx < 0 || id_idx >= table_width)
    return nullptr;
  ZodAttach tmp;
  Large* records = nullptr;
  int n = get_records_by_id(table_offset + id_idx, key_str, &records, &tmp, rep);
  for (int i = 0; i < n; ++i)
    if (!is_deleted(deleted, records[i]))
      return table_row(this, table_offset, table_width, records[i], at);
  return nullptr;
}

int DastBase::get_affected_relations(int idx_field, const char* key_value, int rel_offset,
                                     int rel_width, char**** lines, Large** rec_ids,
                                     const AvlBaseSet* deleted, ZodAttach* at, ZodReporter* rep) {
  if (lines == nullptr || rec_ids == nullptr) return 0;
  *lines = nullptr;
  *rec_ids = nullptr;
  if (key_value == nullptr || at == nullptr || idx_field < 0 || idx_field >= numFields ||
      !table_fits(this, rel_offset, rel_width))
    return 0;
  Large* records = nullptr;
  int n = get_records_by_id(idx_field, key_value, &records, at, rep);
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (!is_deleted(deleted, records[i])) records[kept++] = records[i];
  if (kept == 0) return 0;
  char*** rows = static_cast<char***>(at->alloc(sizeof(char**) * (size_t)kept));
  for (int i = 0; i < kept; ++i) rows[i] = table_row(this, rel_offset, rel_width, records[i], at);
  *lines = rows;
  *rec_ids = records;
  return kept;
}

VInt DastBase::get_unrolled_record_id(int rel_offset, const char* const* line, int num_ids,
                                      const int* id_idx, ZodReporter* rep) {
  if (line == nullptr || id_idx == nullptr || num_ids < 1 || rel_offset < 0) return -1;
  for (int k = 0; k < num_ids; ++k)
    if (id_idx[k] < 0 || id_idx[k] >= numFields - rel_offset) return -1;
  auto column = [line](int c) { return line[c] != nullptr ? line[c] : ""; };

  ZodAttach tmp;
  Large* common = nullptr;
  int n = get_records_by_id(rel_offset + id_idx[0], column(id_idx[0]), &common, &tmp, rep);
  if (n <= 0) return n < 0 ? -1 : 0;
  if (num_ids == 1) return common[0];
  Large* slaves = nullptr;
  int m = get_records_by_id(rel_offset + id_idx[1], column(id_idx[1]), &slaves, &tmp, rep);
  if (m <= 0) return m < 0 ? -1 : 0;
  Large* both = nullptr;
  n = TeraIntersect::cut_single_single(&both, n, common, 0, m, slaves, 0, &tmp);
  if (n <= 0) return n < 0 ? -1 : 0;
  common = both;
  if (num_ids == 2) return common[0];

  ZodAttach text_at;
  for (int i = 0; i < n; ++i) {
    bool match = true;
    for (int k = 2; match && k < num_ids; ++k, text_at.release()) {
      int c = id_idx[k];
      match = strcmp(record_text(this, rel_offset + c, common[i], &text_at), column(c)) == 0;
    }
    if (match) return common[i];
  }
  return 0;
}
