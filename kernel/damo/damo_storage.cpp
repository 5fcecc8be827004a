#include "kernel/damo/damo_storage.h"

#include <cstring>

#include "kernel/zod/zod_except.h"

DamoStorage::DamoStorage()
    : storIndex(new StrAvlTree<int>(-1)), numStorage(0), arrLength(INITIAL_STORAGES), varList(nullptr) {
  varIndex = (StrAvlTree<Variable*>**)memAt.calloc(sizeof(StrAvlTree<Variable*>*) * (size_t)arrLength);
}

DamoStorage::~DamoStorage() {
  for (int i = 0; i < numStorage; ++i) delete varIndex[i];
  delete storIndex;
}

DamoStorage* DamoStorage::get_instance() {
  // Never destroyed: extraction may run from static destructors of a host.
  static DamoStorage* instance = new DamoStorage;
  return instance;
}

int DamoStorage::create_storage(const char* name) {
  if (name == nullptr || *name == 0) throw ZodException(nullptr, "Can't create a storage with empty name");
  if (storIndex->search(name) >= 0) throw ZodException(nullptr, "A storage with the name '%s' already exists", name);
  if (numStorage == arrLength) {
    auto grown = (StrAvlTree<Variable*>**)memAt.calloc(sizeof(StrAvlTree<Variable*>*) * (size_t)arrLength * 2);
    memcpy(grown, varIndex, sizeof(StrAvlTree<Variable*>*) * (size_t)arrLength);
    varIndex = grown;
    arrLength *= 2;
  }
  varIndex[numStorage] = new StrAvlTree<Variable*>(nullptr);
  storIndex->insert(name) = numStorage++;
  return 0;
}

int DamoStorage::declare_variable(const char* storage, const char* name) {
  if (storage == nullptr || *storage == 0) throw ZodException(nullptr, "Storages with empty name aren't allowed");
  int number = storIndex->search(storage);
  if (number < 0) throw ZodException(nullptr, "The storage '%s' isn't defined", storage);
  if (name == nullptr || *name == 0) throw ZodException(nullptr, "No variable name given");
  if (varIndex[number]->search(name) != nullptr)
    throw ZodException(nullptr, "The variable '%s' is already defined", name);
  auto var = (Variable*)memAt.alloc(sizeof(Variable));
  var->size = -1;
  var->bytes = nullptr;
  var->next = varList;
  varList = var;
  varIndex[number]->insert(name) = var;
  return 0;
}

DamoStorage::Variable* DamoStorage::get_variable(const char* storage, const char* name) {
  if (storage == nullptr || *storage == 0) throw ZodException(nullptr, "Storages with empty names aren't allowed");
  if (name == nullptr || *name == 0) throw ZodException(nullptr, "No variable name given");
  int number = storIndex->search(storage);
  if (number < 0) throw ZodException(nullptr, "The storage '%s' is not existing", storage);
  Variable* var = varIndex[number]->search(name);
  if (var == nullptr) throw ZodException(nullptr, "The variable '%s' is undeclared in storage '%s", name, storage);
  return var;
}

const char* DamoStorage::read_variable(const char* storage, const char* name) {
  Variable* var = get_variable(storage, name);
  return var->size > 0 && var->bytes ? var->bytes : "";
}

int DamoStorage::write_variable(const char* storage, const char* name, const char* content) {
  return write_variable_raw(storage, name, content ? (VInt)strlen(content) + 1 : -1, content);
}

VInt DamoStorage::read_variable_raw(const char* storage, const char* name, const char** bytes) {
  Variable* var = get_variable(storage, name);
  if (bytes) *bytes = var->bytes;
  return var->size;
}

int DamoStorage::write_variable_raw(const char* storage, const char* name, VInt size, const char* bytes) {
  Variable* var = get_variable(storage, name);
  if (size > 0 && bytes) {
    char* copy = (char*)varAt.alloc((size_t)size);
    memcpy(copy, bytes, (size_t)size);
    var->bytes = copy;
    var->size = size;
  } else {
    var->bytes = nullptr;
    var->size = -1;
  }
  return 0;
}

int DamoStorage::reset_data() {
  for (Variable* var = varList; var; var = var->next) {
    var->bytes = nullptr;
    var->size = -1;
  }
  varAt.release();
  return 0;
}
