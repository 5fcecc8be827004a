#include "kernel/dare/dare_config_lines.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"

namespace {

const char* skip_tabs(const char* line) {
  while (*line == '\t') ++line;
  return line;
}

// A value opens a nested block when it begins with "{" and does not close
// on the same line ("{}" and "{?}" do not open one).
bool value_opens(const char* value) {
  size_t len = strlen(value);
  return len > 0 && value[0] == '{' && value[len - 1] != '}';
}

bool ends_with_brace(const char* line) {
  size_t len = strlen(line);
  return len > 0 && line[len - 1] == '}';
}

bool same_word(const char* a, size_t len, const char* word) {
  return strlen(word) == len && strncasecmp(a, word, len) == 0;
}

}  // namespace

DareConfigLine::Kind DareConfigLine::next(ZodReader* input, const char* block, ZodReporter* rep) {
  memAt.release();
  keyword = name = value = nullptr;
  const char* line = nullptr;
  VInt num = 0;
  VInt len = input ? input->read_line(&line, &num) : -1;
  if (len < 0 || line == nullptr) {
    // A truncated file must not read as complete.
    if (block)
      ZodReporter::ev_wprintf(rep ? rep : ZodReporter::use_default(),
                              "The configuration ended inside the block '%s' (line %ld): the "
                              "block is closed there.\n",
                              block, lineNum);
    return INPUT_END;
  }
  lineNum = (long)num + 1;
  const char* text = skip_tabs(line);
  if (*text == '}') return BLOCK_END;
  const char* tab = strchr(text, '\t');
  size_t klen = tab ? (size_t)(tab - text) : strlen(text);
  name = memAt.attach(text, (long)klen);
  char* key = memAt.attach(text, (long)klen);
  for (char* p = key; *p; ++p) *p = (char)toupper((unsigned char)*p);
  keyword = key;
  value = memAt.attach(tab ? tab + 1 : "");
  return KEYWORD_LINE;
}

int DareConfigLine::skip_block(ZodReader* input) {
  if (input == nullptr) return -1;
  int depth = 0;
  const char* line = nullptr;
  while (input->read_line(&line, nullptr) >= 0 && line) {
    const char* text = skip_tabs(line);
    if (*text == '}') {
      if (depth-- == 0) return 0;
      continue;
    }
    const char* tab = strchr(text, '\t');
    if (tab == nullptr) continue;
    const char* val = tab + 1;
    if (same_word(text, (size_t)(tab - text), "COMMENT")) {
      // A comment in braces runs up to the first line that ends with "}".
      if (val[0] == '{' && !ends_with_brace(val)) {
        while (input->read_line(&line, nullptr) >= 0 && line)
          if (ends_with_brace(line)) break;
      }
      continue;
    }
    if (value_opens(val)) ++depth;
  }
  return -1;
}

int DareConfigLine::read_decimal(const char* value) {
  if (value == nullptr) return 0;
  long v = strtol(value, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return (int)v;
}

int DareConfigLine::read_call_mode(const char* value) {
  if (value == nullptr || value[0] == '\0') return DastOptions::NOOP;
  char token = value[0] == '{' ? value[1] : value[0];
  if (token == '\0') return DastOptions::NOOP;
  return DastOptions::get_call_from_token(token);
}

bool DareConfigLine::opens_block(const char* value) { return value == nullptr || strcmp(value, "{}") != 0; }

int DareConfigLine::read_bool(const char* value) {
  if (value == nullptr) return 0;
  const char* b = value;
  while (*b == ' ') ++b;
  const char* e = b + strlen(b);
  while (e > b && e[-1] == ' ') --e;
  size_t len = (size_t)(e - b);
  if (len == 0) return 0;
  const char* d = b;
  if (*d == '+' || *d == '-') ++d;
  if (d < e) {
    bool digits = true, nonzero = false;
    for (const char* p = d; p < e; ++p) {
      if (!isdigit((unsigned char)*p)) digits = false;
      else if (*p != '0') nonzero = true;
    }
    if (digits) return nonzero ? 1 : 0;
  }
  if (same_word(b, len, "no") || same_word(b, len, "false") || same_word(b, len, "off")) return 0;
  if (same_word(b, len, "yes") || same_word(b, len, "true") || same_word(b, len, "on")) return 1;
  return -1;
}
