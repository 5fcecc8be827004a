// The transformation interface, its registry of prototypes and the chain.
#include "kernel/tera/tera_transform.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

TeraTransform::Factory* TeraTransform::Factory::factoryList = nullptr;

namespace {

// Owner of the resource directory text; frees it at process exit.
std::unique_ptr<char[]>& resource_path() {
  static std::unique_ptr<char[]> path;
  return path;
}

// Nesting of magic_read calls on this thread (chains read their parts).
thread_local int read_depth = 0;

struct DepthGuard {
  DepthGuard() { ++read_depth; }
  ~DepthGuard() { --read_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// True when `a` belongs before `b` in the registry.
bool goes_before(const TeraTransform::Factory* a, const TeraTransform::Factory* b) {
  if (a->prioLevel != b->prioLevel) return a->prioLevel > b->prioLevel;
  return a->orderRank < b->orderRank;
}

// Position of the first '<' that separates a chain: not the first character,
// not escaped by an odd run of backslashes right before it; -1 for none.
long chain_separator(const char* text) {
  for (long i = 1; text[i]; ++i) {
    if (text[i] != '<') continue;
    long slashes = 0;
    while (i - 1 - slashes >= 0 && text[i - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return i;
  }
  return -1;
}

}  // namespace

// ---- registry ----

TeraTransform::Factory::Factory(TeraTransform* proto, int prio, int rank)
    : nextFactory(nullptr), protoType(proto), prioLevel(prio), orderRank(rank) {
  link(this);
}

int TeraTransform::Factory::link(Factory* record) {
  for (Factory* f = factoryList; f; f = f->nextFactory)
    if (f == record) return 0;
  Factory** at = &factoryList;
  // Records of the same place keep the order of registration.
  while (*at && !goes_before(record, *at)) at = &(*at)->nextFactory;
  record->nextFactory = *at;
  *at = record;
  return 1;
}

// ---- defaults of the interface ----

TeraTransform::~TeraTransform() = default;

int TeraTransform::code(const char* query, char*** out, ZodAttach* at) {
  char** arr = static_cast<char**>(at->alloc(sizeof(char*)));
  arr[0] = code(query, at);
  *out = arr;
  return 1;
}

int TeraTransform::eval(const char*) { return -1; }

int TeraTransform::read(ZodFile*) { return 0; }

int TeraTransform::save(ZodFile*) const { return 0; }

int TeraTransform::needs_map() const { return 1; }

bool TeraTransform::is_parallelizable() const { return false; }

// ---- creation, saving, reading ----

namespace {

// `separators`: the chain separators already split off above this call. A
// saved chain of n separators nests n + 1 records deep, so the factory makes
// nothing that magic_read could not read back.
TeraTransform* make_described(const char* description, const char* encoding, int separators) {
  if (description == nullptr || *description == 0) return nullptr;
  long sep = chain_separator(description);
  if (sep >= 0) {
    if (separators + 1 >= TeraTransform::MAX_CHAIN_DEPTH) return nullptr;
    long begin = 0, end = sep;
    while (begin < end && description[begin] == ' ') ++begin;
    while (end > begin && description[end - 1] == ' ') --end;
    std::string prefix(description + begin, end - begin);
    const char* rest = description + sep + 1;
    while (*rest && isspace((unsigned char)*rest)) ++rest;
    // A chain with a missing part would fail on first use: refuse it here.
    std::unique_ptr<TeraTransform> first(make_described(prefix.c_str(), encoding, separators + 1));
    if (!first) return nullptr;
    std::unique_ptr<TeraTransform> second(make_described(rest, encoding, separators + 1));
    if (!second) return nullptr;
    return new TeraChainTransform(first.release(), second.release());
  }
  for (TeraTransform::Factory* f = TeraTransform::Factory::first(); f; f = f->nextFactory) {
    TeraTransform* made = f->protoType->make(description, encoding);
    if (made) return made;
  }
  return nullptr;
}

}  // namespace

TeraTransform* TeraTransform::factory(const char* description, const char* encoding) {
  return make_described(description, encoding ? encoding : "utf-8", 0);
}

int TeraTransform::magic_save(ZodFile* file) const {
  file->put_int(magic());
  return save(file);
}

TeraTransform* TeraTransform::magic_read(ZodFile* file) {
  if (read_depth >= MAX_CHAIN_DEPTH) return nullptr;
  DepthGuard guard;
  int code = file->get_int();
  if (file->has_failed()) return nullptr;
  std::unique_ptr<TeraTransform> made;
  if (code == TeraChainTransform::chain_magic()) {
    made.reset(new TeraChainTransform());
  } else {
    for (Factory* f = Factory::first(); f; f = f->nextFactory) {
      if (f->protoType->magic() == code) {
        made.reset(f->protoType->make(nullptr, nullptr));
        break;
      }
    }
  }
  if (!made) return nullptr;
  int rc = made->read(file);
  if (rc >= 0 && file->has_failed()) rc = -1;
  if (rc < 0) {
    zod_error_msg("tera_transform", 56, "rc->read(file)", rc);
    return nullptr;
  }
  return made.release();
}

// ---- resource directory ----

void TeraTransform::set_resource_path(const char* path) {
  std::unique_ptr<char[]> copy;
  if (path) {
    size_t len = strlen(path);
    copy.reset(new char[len + 1]);
    memcpy(copy.get(), path, len + 1);
  }
  resource_path() = std::move(copy);
}

const char* TeraTransform::get_resource_path() { return resource_path().get(); }

// ---- chain ----

TeraChainTransform::TeraChainTransform() : prefixTrafo(nullptr), chainTrafo(nullptr) {}

TeraChainTransform::TeraChainTransform(TeraTransform* prefix, TeraTransform* chain)
    : prefixTrafo(prefix), chainTrafo(chain) {}

TeraChainTransform::~TeraChainTransform() {
  delete prefixTrafo;
  delete chainTrafo;
}

int TeraChainTransform::chain_magic() {
  static const int code = magic_number("TCHNX");
  return code;
}

char* TeraChainTransform::code(const char* query, ZodAttach* at) {
  if (!prefixTrafo || !chainTrafo) return nullptr;
  return prefixTrafo->code(chainTrafo->code(query, at), at);
}

int TeraChainTransform::eval(const char* query) {
  if (!prefixTrafo || !chainTrafo) return -1;
  ZodAttach temp;
  return prefixTrafo->eval(chainTrafo->code(query, &temp));
}

int TeraChainTransform::read(ZodFile* file) {
  delete prefixTrafo;
  delete chainTrafo;
  chainTrafo = nullptr;
  prefixTrafo = magic_read(file);
  if (!prefixTrafo) return -1;
  chainTrafo = magic_read(file);
  return chainTrafo ? 0 : -1;
}

int TeraChainTransform::save(ZodFile* file) const {
  if (!prefixTrafo || !chainTrafo) return -1;
  int rc = prefixTrafo->magic_save(file);
  if (rc < 0) return rc;
  rc = chainTrafo->magic_save(file);
  return rc < 0 ? rc : 0;
}

int TeraChainTransform::magic() const { return chain_magic(); }

TeraTransform* TeraChainTransform::make(const char*, const char*) const { return nullptr; }

TeraTransform* TeraChainTransform::copy() const {
  if (!prefixTrafo || !chainTrafo) return nullptr;
  std::unique_ptr<TeraTransform> prefix(prefixTrafo->copy());
  std::unique_ptr<TeraTransform> chain(chainTrafo->copy());
  if (!prefix || !chain) return nullptr;
  return new TeraChainTransform(prefix.release(), chain.release());
}

int TeraChainTransform::needs_map() const {
  return (prefixTrafo && prefixTrafo->needs_map()) || (chainTrafo && chainTrafo->needs_map());
}

bool TeraChainTransform::is_parallelizable() const {
  return prefixTrafo && chainTrafo && prefixTrafo->is_parallelizable() &&
         chainTrafo->is_parallelizable();
}
