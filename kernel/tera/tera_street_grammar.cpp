#include "kernel/tera/tera_street_grammar.h"

#include <cstdarg>
#include <cstring>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"

namespace {

constexpr int kLineBuffer = 10000;

// The tag of a grammar word; UNDEF for anything else (the empty word too).
StreetTag tag_of_word(const char* word, size_t len) {
  static const struct {
    const char* name;
    StreetTag tag;
  } kNames[] = {{"STEM", STEM}, {"AFFIX", AFFIX}, {"SEPARATOR", SEPARATOR}};
  for (const auto& n : kNames)
    if (strlen(n.name) == len && memcmp(n.name, word, len) == 0) return n.tag;
  return UNDEF;
}

}  // namespace

TeraStreetGrammar::TeraStreetGrammar() : hasPrefixAffixes(false), hasSuffixAffixes(false) {}

TeraStreetGrammar::~TeraStreetGrammar() = default;

void TeraStreetGrammar::append_rule(const StreetTag* tags, int length) {
  StreetTag* rule = (StreetTag*)memAt.alloc(sizeof(StreetTag) * (size_t)(length + 1));
  for (int i = 0; i < length; i++) rule[i] = tags[i];
  rule[length] = EOS;
  grammarRules.push_back(rule);
  if (length > 0 && rule[0] == AFFIX) hasPrefixAffixes = true;
  if (length > 0 && rule[length - 1] == AFFIX) hasSuffixAffixes = true;
}

int TeraStreetGrammar::add_rule(int length, ...) {
  if (length < 0 || length > MAX_RULE_WORDS) return ZOD_ERROR("add_rule(length)", -1, -1);
  StreetTag tags[MAX_RULE_WORDS];
  va_list args;
  va_start(args, length);
  for (int i = 0; i < length; i++) tags[i] = (StreetTag)va_arg(args, int);
  va_end(args);
  append_rule(tags, length);
  return 0;
}

int TeraStreetGrammar::read_from_file(const char* file_name) {
  try {
    ZodFileInput input(file_name, kLineBuffer, true);
    return read_from_input(&input);
  } catch (const ZodException& e) {
    e.print(ZodReporter::use_default());
    return ZOD_ERROR("read_from_file(file_name)", -1, -1);
  }
}

int TeraStreetGrammar::read_from_input(ZodInput* input) {
  char* line = nullptr;
  StreetTag tags[MAX_RULE_WORDS];
  while (input->read_line(&line, nullptr) >= 0) {
    if (line[0] == 0 || line[0] == '#') continue;
    int length = 0;
    const char* word = line;
    for (;;) {
      // The last word keeps the rest of the line, blanks included.
      const char* blank = length + 1 < MAX_RULE_WORDS ? strchr(word, ' ') : nullptr;
      size_t len = blank ? (size_t)(blank - word) : strlen(word);
      StreetTag tag = tag_of_word(word, len);
      if (tag == UNDEF) return ZOD_ERROR("-1", -1, -1);
      tags[length++] = tag;
      if (!blank) break;
      word = blank + 1;
    }
    append_rule(tags, length);
  }
  return 0;
}

bool TeraStreetGrammar::is_valid(const StreetEdgePath* path, const StreetTag* rule) const {
  int next = 0;
  for (int i = 0; i < path->numEdges; i++) {
    StreetTag t = path->edgeList[i]->edgeType;
    if (t == SEPARATOR || t == IGNORED) continue;
    // EOS never equals an edge's tag, so a used-up rule refuses more edges.
    if (rule[next] != t) return false;
    next++;
  }
  return rule[next] == EOS;
}

const StreetEdgePath* TeraStreetGrammar::get_valid_path(const StreetEdgePath* pathes,
                                                        int num_pathes,
                                                        const StreetTag* rule) const {
  for (int i = 0; i < num_pathes; i++)
    if (is_valid(&pathes[i], rule)) return &pathes[i];
  return nullptr;
}

const StreetEdgePath* TeraStreetGrammar::get_best_path(const StreetEdgePath* pathes,
                                                       int num_pathes) const {
  for (const StreetTag* rule : grammarRules) {
    const StreetEdgePath* p = get_valid_path(pathes, num_pathes, rule);
    if (p) return p;
  }
  return nullptr;
}

int TeraStreetGrammar::save(ZodFile* file) const {
  file->put_int((int)grammarRules.size());
  for (const StreetTag* rule : grammarRules) {
    int length = 0;
    while (rule[length] != EOS) length++;
    file->put_int(length);
    for (int i = 0; i < length; i++) file->put_int((int)rule[i]);
  }
  return 0;
}

int TeraStreetGrammar::read(ZodFile* file) {
  // Every count is checked against the bytes left: a damaged form may not
  // make us allocate what it claims.
  auto ints_left = [file]() {
    Huge pos = (file->get_pos() + 3) & ~(Huge)3;
    Huge size = file->get_size();
    return size > pos ? (long)((size - pos) / 4) : 0L;
  };
  if (ints_left() < 1) return ZOD_ERROR("num_rules", -1, -1);
  int num_rules = file->get_int();
  if (file->has_failed() || num_rules < 0 || num_rules > ints_left())
    return ZOD_ERROR("num_rules", -1, -1);
  StreetTag tags[MAX_RULE_WORDS];
  for (int r = 0; r < num_rules; r++) {
    if (ints_left() < 1) return ZOD_ERROR("rule length", -1, -1);
    int length = file->get_int();
    if (file->has_failed() || length < 0 || length > MAX_RULE_WORDS || length > ints_left())
      return ZOD_ERROR("rule length", -1, -1);
    for (int i = 0; i < length; i++) {
      int tag = file->get_int();
      if (file->has_failed() || tag < UNDEF || tag > IGNORED)
        return ZOD_ERROR("rule tag", -1, -1);
      tags[i] = (StreetTag)tag;
    }
    append_rule(tags, length);
  }
  return 0;
}

void TeraStreetGrammar::clean() {
  grammarRules.clear();
  memAt.release();
}
