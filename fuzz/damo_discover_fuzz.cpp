// Fuzz target: structure discovery of XML, JSON and JSON-lines files. Byte 0
// picks the request (0: XML structure, 1: XML namespaces and encoding,
// 2: XML internal DTD, 3: JSON, 4 and up: JSON lines, at most byte 0 - 3
// lines), the rest is the file. Every request ends with an answer or
// ZodException (never a crash or a hang); a sample set holds one text;
// JSON rows form a tree in pre-order under "docRoot".
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_image.h"
#include "kernel/damo/damo_discover.h"
#include "kernel/zod/zod_except.h"

namespace {

void check_map(const DamoXmlMap& map) {
  map.for_each([](const char* key, StrAvlTree<int>* set) {
    zod_fuzz::check(set != nullptr, "a key without a set");
    if (strncmp(key, "__content ", 10) == 0) zod_fuzz::check(set->num_strings() <= 1, "two samples");
    return 0;
  });
}

void discover_xml(const char* path, int request) {
  DamoXml xml(path);
  try {
    if (request == 0) {
      const char* ns[] = {"", "urn:d", "b", "urn:b"};
      std::unique_ptr<DamoXmlMap> map(xml.get_structure(ns, 4));
      check_map(*map);
    } else if (request == 1) {
      std::unique_ptr<DynQueue<const char*>> queue(xml.get_namespaces());
      zod_fuzz::check(queue->count() % 2 == 0, "an odd namespace list");
      xml.get_encoding();
    } else {
      std::unique_ptr<DamoXmlMap> map(xml.get_dtd());
      check_map(*map);
    }
  } catch (const ZodException&) {
  }
}

void check_rows(DamoJsonBase* json) {
  JsonOutput* rows = nullptr;
  int n = json->get_output(&rows);
  zod_fuzz::check(n >= 1 && rows[0].nodeDepth == 0 && strcmp(rows[0].nodeKey, "docRoot") == 0, "no root row");
  for (int i = 1; i < n; ++i) {
    zod_fuzz::check(rows[i].nodeKey != nullptr && *rows[i].nodeKey, "a row without key");
    zod_fuzz::check(rows[i].nodeDepth >= 1 && rows[i].nodeDepth <= rows[i - 1].nodeDepth + 1, "rows out of order");
  }
}

void discover_json(const char* path, int request) {
  if (request == 3) {
    DamoJson json;
    if (json.init(path) < 0) return;
    if (json.get_structure() == 0) check_rows(&json);
    return;
  }
  DamoJsonLines lines;
  if (lines.init(path, request - 3) < 0) return;
  try {
    if (lines.get_structure() == 0) check_rows(&lines);
  } catch (const ZodException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size < 1) return 0;
  int request = data[0] % 8;
  const char* path = zod_fuzz::mem_file().set(data + 1, size - 1);
  if (request < 3)
    discover_xml(path, request);
  else
    discover_json(path, request);
  return 0;
}
