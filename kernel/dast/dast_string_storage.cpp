#include "kernel/dast/dast_string_storage.h"

#include <climits>
#include <cstring>

#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_collation.h"
#include "kernel/tera/tera_index.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_str_util.h"

namespace {

// A text that begins with a decimal number: its value, negative numbers
// giving 0. False when no digit starts it.
bool leading_number(const char* s, VUint* value) {
  int error = 0;
  *value = strtonum_v(s, &error);
  return error == 0;
}

}  // namespace

DastStringStorage::DastStringStorage()
    : stringArray(nullptr),
      numericArray(nullptr),
      indexMethod(nullptr),
      type(EMPTY),
      numEntries(0),
      defCollation(TeraCollation::factory("ascii")) {}

DastStringStorage::DastStringStorage(TeraIndex* string_array) : DastStringStorage() {
  stringArray = string_array;
  type = ARRAY;
  numEntries = string_array ? string_array->numEntry : 0;
}

DastStringStorage::DastStringStorage(ZodBits* numeric_array) : DastStringStorage() {
  numericArray = numeric_array;
  type = NUMERIC;
  numEntries = numeric_array ? (Large)numeric_array->numIndices : 0;
}

DastStringStorage::DastStringStorage(DastBaseMethod* method, Large num_base_ids)
    : DastStringStorage() {
  indexMethod = method;
  type = INDEX;
  numEntries = num_base_ids;
}

DastStringStorage::~DastStringStorage() {
  drop_contents();
  if (defCollation) defCollation->destroy();
}

void DastStringStorage::drop_contents() {
  delete stringArray;
  stringArray = nullptr;
  delete numericArray;
  numericArray = nullptr;
  indexMethod = nullptr;
}

DastStringStorage* DastStringStorage::create_array_storage(const char* collation) {
  TeraIndex* table = new TeraIndex(0, 0);
  if (table->resort(collation) < 0) {
    delete table;
    return nullptr;
  }
  return new DastStringStorage(table);
}

DastStringStorage* DastStringStorage::create_numeric_storage(VUint max_value, Large num_records) {
  ZodBits* bits = new ZodBits(ZodBits::num_bits(max_value), (VInt)num_records + 1);
  return new DastStringStorage(bits);
}

int DastStringStorage::add_entry(Large id, const char* entry) {
  switch (type) {
  case ARRAY:
    if (stringArray == nullptr || stringArray->update(id, entry) < 0) return -1;
    break;
  case NUMERIC: {
    if (numericArray == nullptr || (VInt)id >= numericArray->numIndices) return -1;
    VUint value = 0;
    if (entry == nullptr || !leading_number(entry, &value)) value = 0;
    numericArray->set(id, value);
    break;
  }
  default:
    return -1;
  }
  if (numEntries < id) numEntries = id;
  return 0;
}

const char* DastStringStorage::get_string(Large id, ZodAttach* at) const {
  switch (type) {
  case ARRAY:
    return stringArray ? stringArray->get_line(id, at) : nullptr;
  case NUMERIC:
    if (numericArray == nullptr || (VInt)id >= numericArray->numIndices || at == nullptr)
      return nullptr;
    return strfrom((VInt)numericArray->get(id), 10, at);
  case INDEX:
    if (indexMethod == nullptr || id >= numEntries) return nullptr;
    return indexMethod->show(id, at);
  default:
    return nullptr;
  }
}

char* DastStringStorage::get_string_copy(Large id, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  if (type == ARRAY) return stringArray ? stringArray->get_line_copy(id, at) : nullptr;
  const char* s = get_string(id, at);
  // NUMERIC and INDEX texts already belong to `at`.
  return const_cast<char*>(s);
}

VInt DastStringStorage::get_id(const char* string, int round, int prefix) const {
  if (string == nullptr || string[0] == 0) return 0;
  switch (type) {
  case ARRAY: {
    if (stringArray == nullptr) return -1;
    Large hit = round != 0 ? stringArray->search_interval(string, round, prefix)
                           : stringArray->search(string, 0, prefix);
    return hit == 0xFFFFFFFFu ? -1 : (VInt)hit;
  }
  case NUMERIC: {
    VUint value = 0;
    if (numericArray == nullptr || !leading_number(string, &value)) return -1;
    return numericArray->search(value, round);
  }
  default:
    return -1;
  }
}

int DastStringStorage::compare(const char* s1, const char* s2, int prefix) const {
  if (s1 == nullptr) return s2 ? 1 : 0;
  if (s2 == nullptr) return -1;
  if (stringArray != nullptr && stringArray->get_collation() != nullptr)
    return stringArray->cmp(s1, s2, prefix);
  if (numericArray == nullptr) return defCollation ? defCollation->compare_sort(s1, s2, prefix) : strcmp(s1, s2);
  VUint a = 0, b = 0;
  bool has_a = leading_number(s1, &a);
  bool has_b = leading_number(s2, &b);
  if (!has_a || !has_b) return has_a == has_b ? 0 : (has_a ? 1 : -1);
  // The difference, kept inside an int without changing its sign.
  if (a >= b) return a - b > (VUint)INT_MAX ? INT_MAX : (int)(a - b);
  return b - a > (VUint)INT_MAX ? -INT_MAX : -(int)(b - a);
}

TeraCollation* DastStringStorage::get_collation() const {
  return stringArray ? stringArray->get_collation() : nullptr;
}

VInt DastStringStorage::get_count_weight(Large id) const {
  if (type != NUMERIC || numericArray == nullptr || (VInt)id >= numericArray->numIndices) return -1;
  return (VInt)numericArray->get(id);
}

int DastStringStorage::save(ZodFile* file) const {
  file->put_int((int)type);
  file->put_int(numEntries);
  if (stringArray != nullptr)
    stringArray->save(file);
  else if (numericArray != nullptr)
    numericArray->save(file);
  return 0;
}

int DastStringStorage::read(ZodFile* file, DastBaseMethod* method) {
  drop_contents();
  int stored_type = file->get_int();
  numEntries = (Large)file->get_int();
  if (file->has_failed()) return -1;
  switch (stored_type) {
  case ARRAY:
    stringArray = new TeraIndex(0, 0);
    // The entry count names ids of the table: none may lie beyond it.
    if (stringArray->read(file) < 0 || numEntries > stringArray->numEntry)
      return zod_error("dast_string_storage", __LINE__, "stringArray->read(file)", -1, 0, -1);
    break;
  case NUMERIC:
    numericArray = new ZodBits();
    if (numericArray->read(file) < 0 || (VInt)numEntries > numericArray->numIndices)
      return zod_error("dast_string_storage", __LINE__, "numericArray->read(file)", -1, 0, -1);
    break;
  case EMPTY:
    break;
  case INDEX:
    indexMethod = method;
    break;
  default:
    return -1;
  }
  type = (Type)stored_type;
  return 0;
}
