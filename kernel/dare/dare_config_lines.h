// The line rules shared by every block of a session configuration's
// combinations: leading TABs are indentation, a line starting with "}"
// closes the block, any other line is KEYWORD TAB value (the keyword
// upper-cased, the value as it stands), the end of the input closes the
// block too (with a warning, so a truncated file does not read as
// complete).
#ifndef DARE_CONFIG_LINES_H
#define DARE_CONFIG_LINES_H

#include "kernel/zod/zod_alloc.h"

class ZodReader;
class ZodReporter;

class DareConfigLine {
public:
  enum Kind { KEYWORD_LINE = 1, BLOCK_END = 0, INPUT_END = -1 };

  ZodAttach memAt;                 // the current keyword and value, valid until the next `next`
  const char* keyword = nullptr;   // upper-cased
  const char* name = nullptr;      // the same text as written (field lines name fields)
  const char* value = nullptr;     // "" when the line has no TAB
  long lineNum = 0;                // of the last line read, counted from 1, for messages

  DareConfigLine() = default;
  DareConfigLine(const DareConfigLine&) = delete;
  DareConfigLine& operator=(const DareConfigLine&) = delete;

  // Reads the next line of the block: KEYWORD_LINE, BLOCK_END, or
  // INPUT_END (warned to `rep` unless `block` is null).
  Kind next(ZodReader* input, const char* block, ZodReporter* rep);
  // Skips the lines of a nested block up to and including its closing
  // line; 0, -1 at the end of input. Inside it, a value that begins with "{"
  // and does not end with "}" opens a deeper block, and a COMMENT in braces
  // runs to the first line that ends with "}".
  static int skip_block(ZodReader* input);

  // strtol rules: blanks, sign, digits; 0 without digits.
  static int read_decimal(const char* value);
  // The token of the first character, or of the second after "{"; NOOP for
  // none.
  static int read_call_mode(const char* value);
  // True for a value that opens a nested block (anything but "{}").
  static bool opens_block(const char* value);
  // The value as a boolean: a number is true when not 0 ("00" is false);
  // "no", "false", "off" and the empty value are false, "yes", "true",
  // "on" true (any case); -1 for anything else.
  static int read_bool(const char* value);
};

#endif
