// A word reader over a fixed list of texts, for the fuzz targets that build
// a small method to serve their inputs: line i carries the text i and the
// info `first_info` + i.
//
// Test-only; one thread.
#ifndef ZANDREL_FUZZ_LINES_H
#define ZANDREL_FUZZ_LINES_H

#include <initializer_list>
#include <vector>

#include "kernel/tera/tera_reader.h"

namespace zod_fuzz {

class TextLines : public TeraReader {
public:
  TextLines(std::initializer_list<const char*> texts, Large first_info) : lines(texts), firstInfo(first_info) {}

  int get_line(const char** string, Large* info, VInt* line_num) override {
    if (pos >= lines.size()) return 0;
    *string = lines[pos];
    *info = firstInfo + (Large)pos;
    *line_num = (VInt)pos++;
    return 1;
  }
  int rewind() override {
    pos = 0;
    return 0;
  }
  VInt get_estimate() override { return (VInt)lines.size(); }

private:
  std::vector<const char*> lines;
  Large firstInfo;
  size_t pos = 0;
};

}  // namespace zod_fuzz

#endif
