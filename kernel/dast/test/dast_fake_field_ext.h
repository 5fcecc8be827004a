// A field instant extension for tests: instant base ids with their strings
// and main-index positions, instant entries with their first base ids, and
// answers of the lifecycle and snapshot operations set by the test; every
// lifecycle call is logged. Instant records are their own entries.
//
// Test-only; one thread at a time.
#ifndef DAST_FAKE_FIELD_EXT_H
#define DAST_FAKE_FIELD_EXT_H

#include <map>
#include <string>
#include <vector>

#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/zod/zod_alloc.h"

class FakeFieldExt : public DastInstantFieldExt {
public:
  static constexpr Large NONE = 0xFFFFFFFFU;

  // ---- set by the test ----
  Large firstBaseId = 0;
  Large firstEntryId = 0;
  Large numBaseIds = 0;  // all base ids, built and instant
  Large fromBaseIdLimit = 0;
  int snapLen = 0;
  int createAnswer = 0, activateAnswer = 0, releaseAnswer = 0, cleanAnswer = 0;
  int loadAnswer = 0, makeAnswer = 0, limitAnswer = 0, appendAnswer = 0, detectorAnswer = 0;
  bool dataLoaded = false;
  std::map<Large, std::string> strings;  // instant base id -> string
  std::map<Large, Large> mainPos;        // instant base id -> main position
  std::map<Large, Large> entryFirst;     // instant entry -> first base id
  std::map<Large, Huge> lexKeys;         // instant base id -> sort key
  std::vector<Large> sortOrder;          // instant base ids in sort order

  // ---- seen ----
  std::vector<std::string> calls;
  Large limitRecord = 0;
  mutable size_t walk = 0;

  // ---- snapshots ----
  int snapshot_len() const override { return snapLen; }
  int create_snapshot(SnapshotIter*) const override { return createAnswer; }
  int activate_snapshot(SnapshotIter*) override {
    calls.push_back("activate");
    return activateAnswer;
  }
  int release_snapshot() override {
    calls.push_back("release");
    return releaseAnswer;
  }
  int clean_snapshot(SnapshotIter*) override { return cleanAnswer; }

  // ---- lifecycle ----
  int create() override {
    calls.push_back("create");
    return makeAnswer;
  }
  int load() override {
    calls.push_back("load");
    return loadAnswer;
  }
  int set_from_limit(Large record_id) override {
    limitRecord = record_id;
    return limitAnswer;
  }
  int add_detector(DastDetector*) override {
    calls.push_back("detector");
    return detectorAnswer;
  }
  int append_entry(Large record_id, const char* text, ZodReporter*) override {
    calls.push_back("append " + std::to_string(record_id) + " " + (text ? text : ""));
    return appendAnswer;
  }

  // ---- counts ----
  Large get_first_base_id() const override { return firstBaseId; }
  Large get_from_base_id_limit() const override { return fromBaseIdLimit; }
  bool has_data_loaded() const override { return dataLoaded; }
  bool has_string_index() const override { return true; }
  Large get_num_base_ids() const override { return numBaseIds; }
  Large get_num_entry_ids() const override { return (Large)entryFirst.size(); }

  // ---- lookups ----
  Large get_base_id(const char*) const override { return NONE; }
  Large get_entry_ids_size(Large) const override { return NONE; }
  Large get_entry_ids(Large, Large*, Large, bool*) const override { return NONE; }
  Large get_entry_ids(Large, const Large** ids, ZodAttach*) const override {
    *ids = nullptr;
    return NONE;
  }
  Large get_entry_by_base_id(Large) const override { return NONE; }
  Large get_start_record_id(Large entry) const override { return entry; }
  Large get_end_record_id(Large entry) const override { return entry + 1; }
  Large get_entry_id_ext(Large record_id, Large* from, Large* to,
                         const DastInfoMap* info_map) const override {
    if (record_id < firstEntryId && info_map) {
      Large entry = NONE;
      info_map->get_range(record_id, &entry, from, to);
      return entry;
    }
    *from = record_id;
    *to = record_id + 1;
    return record_id;
  }
  Large get_first_base_id(Large entry) const override {
    auto it = entryFirst.find(entry);
    return it == entryFirst.end() ? NONE : it->second;
  }
  const char* get_string(Large base_id, ZodAttach* at) const override {
    auto it = strings.find(base_id);
    return it == strings.end() ? nullptr : at->attach(it->second.c_str());
  }
  int scan(TeraScanGraph*) const override { return 0; }

  // ---- sort order ----
  Huge get_sort_key_from_main_bid(Large base_id) const override { return (Huge)base_id << 6; }
  Huge get_lexicographic_sort_key(Large base_id) const override {
    auto it = lexKeys.find(base_id);
    return it == lexKeys.end() ? NONE : it->second;
  }
  Large get_main_index_pos(Large base_id) const override {
    auto it = mainPos.find(base_id);
    return it == mainPos.end() ? NONE : it->second;
  }
  VInt get_first_base_id_ext(Large* pos) const override {
    walk = 0;
    return get_next_base_id_ext(pos);
  }
  VInt get_next_base_id_ext(Large* pos) const override {
    if (walk >= sortOrder.size()) return -1;
    Large id = sortOrder[walk++];
    *pos = get_main_index_pos(id);
    return id;
  }
};

#endif
