// A small field method for the base tests and the base fuzz target: it keeps
// the strings of the entries it is made from in memory, saves them after its
// own magic code "TSTMT", and renders base id i as its i-th string. Its one
// build option "-width N" lets tests see `reconfigure` at work.
//
// Test-only; one thread at a time.
#ifndef DAST_TEST_METHOD_H
#define DAST_TEST_METHOD_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_wrap.h"

class DastTestMethod : public DastBaseMethod {
public:
  int width = 0;
  std::vector<std::string> entries;  // entries[id] is the text of base id `id`
  int numCleans = 0;

  static DastBaseMethod* construct() { return new DastTestMethod(); }

  TeraScanGraph* lookup(const char*, DastOptions::Call, ZodReporter*) override { return nullptr; }
  int make(TeraReader* reader, int field_type, ZodReporter*, const char*) override {
    entries.clear();
    const char* s;
    Large info;
    VInt line;
    while (reader->get_line(&s, &info, &line) > 0) {
      if (info >= 1000000) return -1;
      if (entries.size() <= info) entries.resize(info + 1);
      entries[info] = s;
    }
    // Keeping the strings inside the index is what this method cannot do.
    return (field_type & 8) ? CANNOT_STORE_STRINGS : 0;
  }
  using DastBaseMethod::make;
  int clean() override {
    entries.clear();
    ++numCleans;
    return 0;
  }
  int magic() const override { return magic_number("TSTMT"); }
  const char* get_name() const override { return "TESTMETHOD"; }
  const TeraMap* get_map() const override { return nullptr; }
  VInt read(ZodFile* file) override {
    width = file->get_int();
    int n = file->get_int();
    // Every text takes at least 4 bytes: a count above that is damage.
    if (file->has_failed() || n < 0 || (VInt)n > file->get_size() / 4) return -1;
    entries.clear();
    for (int i = 0; i < n; ++i) {
      char* s = file->get_string();
      if (file->has_failed()) return -1;
      entries.push_back(s ? s : "");
      if (s && !file->is_mapped()) delete[] s;
    }
    return 0;
  }
  VInt save(ZodFile* file) const override {
    file->put_int(width);
    file->put_int((int)entries.size());
    for (const std::string& s : entries) file->put_string(s.c_str());
    return 0;
  }
  bool is_parallelizable() const override { return true; }
  int reconfigure(DastBaseMethod* method) override {
    width = static_cast<DastTestMethod*>(method)->width;
    return 0;
  }
  int configure_recall_options(const char*) override { return 0; }
  int configure_build_options(const char* config, TeraMap*) override {
    if (config == nullptr || strncmp(config, "-width ", 7) != 0) return -1;
    width = atoi(config + 7);
    return 0;
  }
  TeraQuery* eval(DastOptions::Call, const char*, ZodReporter*) override { return nullptr; }
  char* show(Large base_id, ZodAttach* at) const override {
    if (base_id >= entries.size()) return nullptr;
    return at->attach(entries[base_id].c_str());
  }
  int get_items(Large, Large** ids, ZodAttach*) override {
    *ids = nullptr;
    return 0;
  }
  int get_num_items() override { return (int)entries.size(); }
  int can_sort() const override { return 1; }
  char* get_item(Large id, ZodAttach* at) override { return show(id, at); }
};

inline MagicConstructor<DastBaseMethod> dast_test_method_registration(&DastTestMethod::construct);

#endif
