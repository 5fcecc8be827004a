// Fuzz target: JMESPath expressions. The input is an expression, a NUL and
// a JSON document (a fixed document when that part does not parse). An
// expression must compile or be refused; a compiled one must answer the
// same result twice or refuse with an error, and its result must be
// written as JSON that reads back as the same value.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_image.h"
#include "kernel/damo/damo_jmespath.h"
#include "kernel/damo/damo_json.h"

namespace {

const char* const FALLBACK =
    R"({"a": [1, 2.5, "s", true, null, {"b": [3, 4]}], "b": {"c": "d", "e": [[1], [2, [3]]]}, "n": -7})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  const char* text = (const char*)data;
  const char* nul = (const char*)memchr(text, 0, size);
  std::string expr(text, nul ? (size_t)(nul - text) : size);
  std::string err;
  std::unique_ptr<DamoJmesPath> path = DamoJmesPath::compile(expr, &err);
  if (!path) {
    zod_fuzz::check(!err.empty(), "a refusal without a reason");
    return 0;
  }
  DamoJsonValue doc;
  if (!nul || damo_json_parse(nul + 1, size - (size_t)(nul + 1 - text), &doc, nullptr) < 0)
    damo_json_parse(FALLBACK, strlen(FALLBACK), &doc, nullptr);
  DamoJsonValue out, again;
  int rc = path->search(doc, &out, &err);
  zod_fuzz::check(path->search(doc, &again, nullptr) == rc, "two searches disagree");
  if (rc < 0) return 0;
  zod_fuzz::check(out == again, "two searches give different results");
  std::string json = out.to_json();
  DamoJsonValue back;
  // Results may nest deeper than a document: a document plus the expression.
  zod_fuzz::check(damo_json_parse(json.data(), json.size(), &back, nullptr,
                                  DAMO_JSON_MAX_DEPTH + 2 * DamoJmesPath::MAX_NESTING) == 0,
                  "a result that is not JSON");
  zod_fuzz::check(back == out, "a result that reads back as another value");
  return 0;
}
