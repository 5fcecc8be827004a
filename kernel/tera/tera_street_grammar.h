// TeraStreetGrammar: the tag sequences a street name may follow, in priority
// order. The best path of a street graph is the first path (in walk order)
// that fits the first rule any path fits.
//
// Ownership: the grammar owns its rules (`memAt`); paths handed in belong to
// the caller.
// Threads: filled once by one thread, then safe for concurrent readers.
#ifndef TERA_STREET_GRAMMAR_H
#define TERA_STREET_GRAMMAR_H

#include <vector>

#include "kernel/tera/tera_street_graph.h"
#include "kernel/zod/zod_alloc.h"

class ZodFile;
class ZodInput;

class TeraStreetGrammar {
public:
  static constexpr int MAX_RULE_WORDS = 255;

  ZodAttach memAt;                      // the rules
  std::vector<StreetTag*> grammarRules;  // each closed by EOS; order is priority
  bool hasPrefixAffixes;                // some rule begins with AFFIX
  bool hasSuffixAffixes;                // some rule ends with AFFIX

  TeraStreetGrammar();
  ~TeraStreetGrammar();
  TeraStreetGrammar(const TeraStreetGrammar&) = delete;
  TeraStreetGrammar& operator=(const TeraStreetGrammar&) = delete;

  // One rule per line, '#' lines are comments. 0, or -1 on a word that is
  // not a tag name or a file that cannot be read (rules before it stay).
  int read_from_file(const char* file_name);
  int read_from_input(ZodInput* input);
  // Appends a rule of `length` tags given as further arguments. 0, or -1 for
  // a length outside 0..MAX_RULE_WORDS.
  int add_rule(int length, ...);

  bool is_valid(const StreetEdgePath* path, const StreetTag* rule) const;
  const StreetEdgePath* get_valid_path(const StreetEdgePath* pathes, int num_pathes,
                                       const StreetTag* rule) const;
  const StreetEdgePath* get_best_path(const StreetEdgePath* pathes, int num_pathes) const;

  bool has_prefix_affixes() const { return hasPrefixAffixes; }
  bool has_suffix_affixes() const { return hasSuffixAffixes; }
  int get_num_rules() const { return (int)grammarRules.size(); }

  int save(ZodFile* file) const;
  // Appends the saved rules. 0, or -1 for a damaged form (rules read before
  // the damage stay).
  int read(ZodFile* file);
  // Drops all rules; the flags stay.
  void clean();

private:
  void append_rule(const StreetTag* tags, int length);
};

#endif
