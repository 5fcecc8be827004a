// StreetAliasGenerator: the stem alias lists of the street method, made at
// build time. Aliases come from a stem alias file (pairs of stem texts with
// a penalty) and from the abbreviated and shortened forms of each written
// stem; both sides are looked up among the stems exactly, through the
// field's map, so that every stem text of one mapped form is linked.
//
// `StreetIndexReader` lists the lines of a string table as a word list (the
// line number is the info), the source of the method's automata.
//
// Ownership: the generator keeps its own automaton and lists; the string
// table and the map are the caller's and must outlive it. The alias maps it
// answers are new objects the caller deletes.
// Threads: one caller at a time; a build-time object.
#ifndef DIME_STREET_ALIAS_GEN_H
#define DIME_STREET_ALIAS_GEN_H

#include <utility>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_btree.h"
#include "kernel/zod/zod_bulk.h"

class TeraIndex;
class TeraMap;
class ZodReporter;

// Appends (to, penalty) to the list of `from`; 0, or -1 (reported).
int street_alias_link(ZodBulk* bulk, BMap<ZodBulk::List*>* lists, Large from, Large to, int penalty);
// A new alias map (the caller's) of the lists; null when there are none or
// the map cannot be built (reported).
TeraAliasMap* street_alias_map(BMap<ZodBulk::List*>* lists);

// Every non-empty line of a table with its line number as info.
class StreetIndexReader : public TeraReader {
public:
  const TeraIndex* stringsIndex;  // not owned
  Large nextLine = 0;

  explicit StreetIndexReader(const TeraIndex* index) : stringsIndex(index) {}
  int get_line(const char** string, Large* info, VInt* line_num) override;
  int rewind() override {
    nextLine = 0;
    return 0;
  }
  VInt get_estimate() override;
};

class StreetAliasGenerator {
public:
  const TeraMap* autoMap;  // not owned
  ZodBulk zodBulk;
  BMap<ZodBulk::List*> aliasMap;     // stem id -> (alias stem id, penalty) pairs
  BMap<ZodBulk::List*> revAliasMap;  // the reverse links
  TeraAuto teraAuto;                 // the stems, no aliases
  const TeraIndex* stringsIndex;     // not owned
  const char* aliasFile;             // not owned; may be null
  const char* fromString = nullptr;
  const char* toString = nullptr;
  int aliasPenalty = 0;
  Large fromId = 0;
  Large toId = 0;

  // Builds the automaton over the table's lines; `ready()` tells whether
  // that worked.
  StreetAliasGenerator(const TeraMap* map, const TeraIndex* index, const char* alias_file,
                       ZodReporter* rep = nullptr);
  StreetAliasGenerator(const StreetAliasGenerator&) = delete;
  StreetAliasGenerator& operator=(const StreetAliasGenerator&) = delete;

  bool ready() const { return isReady; }
  // The pairs of the alias file, both directions; 0 (nothing without a
  // file), or -1 (reported) when the file cannot be read.
  int generate_aliases();
  // Links every stem of the text `alias.first` and `orig_id` both ways with
  // the penalty `alias.second`; 0, or -1.
  int generate_additional_aliases(const std::pair<const char*, int>& alias, Large orig_id);
  // New maps (the caller's) from the forward and the reverse lists; null
  // when the lists are empty or the map cannot be built.
  TeraAliasMap* get_stem_alias_map();
  TeraAliasMap* get_reversed_alias_map();
  // The stem ids of a text, exactly through the map; -1 (reported) on failure.
  int find_stems(const char* text, std::vector<Large>* ids) const;

private:
  bool isReady = false;

  int link(BMap<ZodBulk::List*>* map, Large from, Large to, int penalty) {
    return street_alias_link(&zodBulk, map, from, to, penalty);
  }
};

#endif
