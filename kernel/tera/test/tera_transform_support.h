// Test helpers for transformations: a saved record in memory and reading it
// back through the registry. Test-only.
#ifndef TERA_TRANSFORM_SUPPORT_H
#define TERA_TRANSFORM_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"

namespace tera_test {

// The record magic_save writes, measured first and then written into a buffer.
inline std::vector<char> save_record(const TeraTransform& t) {
  ZodFile count;
  count.scan();
  EXPECT_GE(t.magic_save(&count), 0);
  std::vector<char> bytes((size_t)count.get_pos());
  ZodFile out;
  out.init_write(bytes.data(), (Huge)bytes.size());
  EXPECT_GE(t.magic_save(&out), 0);
  EXPECT_EQ((size_t)out.get_pos(), bytes.size());
  out.close();
  return bytes;
}

// magic_read over a record in memory; `fully` tells whether every byte was read.
inline std::unique_ptr<TeraTransform> read_record(const std::vector<char>& bytes,
                                                  bool* fully = nullptr) {
  if (bytes.empty()) return nullptr;
  ZodFile in;
  in.init_read(bytes.data(), (VInt)bytes.size());
  std::unique_ptr<TeraTransform> t(TeraTransform::magic_read(&in));
  if (fully) *fully = in.is_fully_read();
  return t;
}

// The output of `code`, "<null>" for null.
inline std::string coded(TeraTransform& t, const char* query) {
  ZodAttach at;
  const char* out = t.code(query, &at);
  return out ? std::string(out) : std::string("<null>");
}

}  // namespace tera_test

#endif
