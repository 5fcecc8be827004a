// DimeStreetMethodExt: the instant-update side of the street method, through
// which records added to a served base reach its recall: their street names,
// stems and affixes, the stems new to the base with their aliases, and a
// stem automaton of its own that recall scans beside the method's. No
// extension is made yet: the method never creates one, so enabling instant
// recall is refused and the method's forwarded operations keep their
// defaults. This base names what the method asks of one.
//
// Ownership: the method owns its extension; strings answered through a
// `ZodAttach` belong to it. Threads: one writer, readers through snapshots.
#ifndef DIME_STREET_METHOD_EXTENSION_H
#define DIME_STREET_METHOD_EXTENSION_H

#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraScanGraph;
class ZodAttach;
class ZodIdMap;
struct StreetItem;

class DimeStreetMethodExt : public ZodSnapshotInterface {
public:
  // Items of a new file map, or attaching those of an existing one.
  virtual void create() = 0;
  virtual int load() = 0;
  virtual int set_from_limit(Large base_id) = 0;

  // Takes the record `base_id` with its parsed name; 0, or -1.
  virtual int append_item(const StreetItem* item, Large base_id) = 0;
  // Links `alias_stem` to the stem id `stem` with `penalty`; 0, or -1.
  virtual int add_stem_alias(Large stem, const char* alias_stem, int penalty) = 0;
  // -1 when unknown.
  virtual Large get_stem_id(const char* stem) const = 0;
  virtual Large get_stem_id(Large base_id) const = 0;
  virtual Large get_affix_id(Large base_id) const = 0;
  virtual char* get_street_string(Large base_id, ZodAttach* at) const = 0;
  virtual char* get_street_string_copy(Large base_id, ZodAttach* at) const = 0;
  virtual char* get_stem_string(Large stem_id, ZodAttach* at) const = 0;
  // The aliases of a stem in its own stem automaton.
  virtual TeraAliasList get_alias_list(Large stem_id, ZodAttach* at) const = 0;
  // Its stems scanned into `graph` over the caller's split; 0, or -1.
  virtual int scan_stems(TeraScanGraph* graph, const TeraSplitResult* split_res, int max_edit,
                         bool detect, bool complete) const = 0;
  // Stem hits to record ids through the method's lists and its own.
  virtual int resolve_stem_graph(TeraScanGraph* graph, const ZodIdMap* base_id_by_stem) const = 0;
};

#endif
