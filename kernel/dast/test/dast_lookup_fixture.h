// Hand-built fields and bases for the lookup, limit and deletion-set tests:
// a field method that answers exact lookups from a table, a fake instant
// field extension, and a small base of six person records.
//
// Test-only; one thread at a time.
#ifndef DAST_LOOKUP_FIXTURE_H
#define DAST_LOOKUP_FIXTURE_H

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_field_limits.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/dast/test/dast_test_maps.h"
#include "kernel/dast/test/dast_test_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace dast_lookup_test {

// Exact lookups from a table string -> ids (all hits at quality 255).
class ExactMethod : public DastTestMethod {
public:
  std::multimap<std::string, Large> hits;
  bool extendable = false;
  int lookups = 0;

  TeraScanGraph* lookup(const char* query, DastOptions::Call, ZodReporter*) override {
    ++lookups;
    TeraResult* r = new TeraResult(query, 0, 1000, 255, nullptr);
    auto range = hits.equal_range(query);
    for (auto it = range.first; it != range.second; ++it)
      r->add(255, new TeraCand(it->second, r->attach(query)));
    return new TeraScanGraph(r, query, 0);
  }
  bool is_extendable() const override { return extendable; }
};

// An instant field extension over plain tables.
class FakeFieldExt : public DastInstantFieldExt {
public:
  Large firstBaseId = 0;
  bool stringIndex = true;
  std::map<Large, std::string> strings;               // instant base id -> text
  std::map<Large, std::vector<Large>> entriesOfBase;  // base id -> instant entries
  std::map<Large, std::vector<Large>> basesOfEntry;   // instant entry -> base ids
  std::map<Large, std::pair<Large, Large>> records;   // instant entry -> [from, to)
  std::map<Large, Large> entryOfRecord;               // instant record -> entry
  std::vector<std::pair<Large, Large>> sortWalk;      // (base id, main position)
  mutable size_t walkPos = 0;
  int scans = 0;

  int snapshot_len() const override { return 0; }
  int create_snapshot(SnapshotIter*) const override { return 0; }
  int activate_snapshot(SnapshotIter*) override { return 0; }
  int release_snapshot() override { return 0; }
  int clean_snapshot(SnapshotIter*) override { return 0; }
  int create() override { return 0; }
  int load() override { return 0; }
  int set_from_limit(Large) override { return 0; }
  int add_detector(DastDetector*) override { return 0; }
  int append_entry(Large, const char*, ZodReporter*) override { return 0; }
  Large get_first_base_id() const override { return firstBaseId; }
  Large get_from_base_id_limit() const override { return firstBaseId; }
  bool has_data_loaded() const override { return true; }
  bool has_string_index() const override { return stringIndex; }
  Large get_num_base_ids() const override { return (Large)strings.size(); }
  Large get_num_entry_ids() const override { return (Large)basesOfEntry.size(); }
  Large get_base_id(const char* text) const override {
    for (const auto& s : strings)
      if (s.second == text) return s.first;
    return 0xFFFFFFFFu;
  }
  Large get_entry_ids_size(Large b) const override {
    auto it = entriesOfBase.find(b);
    return it == entriesOfBase.end() ? 0 : (Large)it->second.size();
  }
  Large get_entry_ids(Large b, Large* buffer, Large max, bool* art) const override {
    if (art) *art = false;
    auto it = entriesOfBase.find(b);
    if (it == entriesOfBase.end()) return 0;
    Large n = std::min<Large>(max, (Large)it->second.size());
    for (Large i = 0; i < n; ++i) buffer[i] = it->second[i];
    return n;
  }
  Large get_entry_ids(Large b, const Large** ids, ZodAttach* at) const override {
    *ids = nullptr;
    auto it = entriesOfBase.find(b);
    if (it == entriesOfBase.end()) return 0;
    Large* out = (Large*)at->alloc(sizeof(Large) * it->second.size());
    for (size_t i = 0; i < it->second.size(); ++i) out[i] = it->second[i];
    *ids = out;
    return (Large)it->second.size();
  }
  Large get_entry_by_base_id(Large b) const override {
    auto it = entriesOfBase.find(b);
    return it == entriesOfBase.end() || it->second.empty() ? 0xFFFFFFFFu : it->second[0];
  }
  Large get_start_record_id(Large e) const override {
    auto it = records.find(e);
    return it == records.end() ? 0xFFFFFFFFu : it->second.first;
  }
  Large get_end_record_id(Large e) const override {
    auto it = records.find(e);
    return it == records.end() ? 0xFFFFFFFFu : it->second.second;
  }
  Large get_entry_id_ext(Large rec, Large* from, Large* to, const DastInfoMap* map) const override {
    auto it = entryOfRecord.find(rec);
    if (it != entryOfRecord.end()) {
      if (from && to) {
        *from = records.at(it->second).first;
        *to = records.at(it->second).second;
      }
      return it->second;
    }
    if (map == nullptr) return rec;
    Large e = 0xFFFFFFFFu;
    map->get_range(rec, &e, from, to);
    return e;
  }
  Large get_first_base_id(Large e) const override {
    auto it = basesOfEntry.find(e);
    return it == basesOfEntry.end() || it->second.empty() ? 0xFFFFFFFFu : it->second[0];
  }
  const char* get_string(Large b, ZodAttach* at) const override {
    auto it = strings.find(b);
    return it == strings.end() ? nullptr : at->attach(it->second.c_str());
  }
  int scan(TeraScanGraph*) const override {
    ++const_cast<FakeFieldExt*>(this)->scans;
    return 0;
  }
  Large get_base_ids(Large entry, const Large** ids, ZodAttach* at, Large*, Large, bool) const override {
    *ids = nullptr;
    auto it = basesOfEntry.find(entry);
    if (it == basesOfEntry.end()) return 0xFFFFFFFFu;
    Large* out = (Large*)at->alloc(sizeof(Large) * (it->second.size() + 1));
    for (size_t i = 0; i < it->second.size(); ++i) out[i] = it->second[i];
    *ids = out;
    return (Large)it->second.size();
  }
  VInt limit_query_string(LimitsContainer* limits, const LimitStruct* main) override {
    VInt added = 0;
    for (const auto& s : strings) {
      if (main->fromWord && strcmp(main->fromWord, s.second.c_str()) > 0) continue;
      if (main->toWord && strncmp(main->toWord, s.second.c_str(), strlen(main->toWord)) < 0) continue;
      LimitStruct* l = limits->append();
      *l = *main;
      l->fromBaseID = s.first;
      l->toBaseID = s.first + 1;
      ++added;
    }
    return added;
  }
  Huge get_sort_key_from_main_bid(Large b) const override { return (Huge)b << 6; }
  Huge get_lexicographic_sort_key(Large) const override { return 0; }
  Large get_main_index_pos(Large) const override { return 0; }
  VInt get_first_base_id_ext(Large* pos) const override {
    walkPos = 0;
    return get_next_base_id_ext(pos);
  }
  VInt get_next_base_id_ext(Large* pos) const override {
    if (walkPos >= sortWalk.size()) return -1;
    if (pos) *pos = sortWalk[walkPos].second;
    return sortWalk[walkPos++].first;
  }
};

// An advanced field with an "ascii" string table: `values` (sorted, index =
// base id, "" at 0) and one value list per record 1..n (entry = record).
inline void make_advanced(DastBaseField* f, const std::vector<std::string>& values,
                          const std::vector<std::vector<Large>>& per_record, int extra_type = 0) {
  f->set_type(FIELD_ADVANCED | FIELD_INDEXED | extra_type);
  f->stringStorage = DastStringStorage::create_array_storage("ascii");
  for (size_t b = 1; b < values.size(); ++b) f->stringStorage->add_entry((Large)b, values[b].c_str());
  Large entries = (Large)per_record.size() + 1;
  std::vector<std::vector<Large>> e2b(entries), b2e(values.size());
  for (Large e = 1; e < entries; ++e) {
    e2b[e] = per_record[e - 1];
    for (Large b : e2b[e]) b2e[b].push_back(e);
  }
  if (!(extra_type & FIELD_INDEX_EMPTY) && !b2e[0].empty()) b2e[0] = {0};
  f->entryToBase = id_map(entries, e2b);
  f->baseToEntry = id_map((Large)values.size(), b2e);
  f->numEntryIDs = entries;
  f->numBaseIDs = f->allBaseIDs = (Large)values.size();
}

// Records 1..6 of a base with the fields
//   last  (advanced): smith jones smith brown "" jones
//   first (advanced): anna bob|carl carl anna dave ""
//   city  (advanced, entries over runs 1-3, 4-5, 6): berlin bonn bonnland
//   id    (basic, indexed): k1..k6 with further values k3 (entry 3) and x5 (entry 5)
inline DastBase* person_base() {
  const char* names[] = {"last", "first", "city", "id"};
  DastBase* b = new DastBase(4, names, nullptr, "people.txt", "/tmp", "utf-8", 0, 0, nullptr, 0, 0);
  b->numRecords = 7;
  make_advanced(b->get_base_field(0), {"", "brown", "jones", "smith"},
                {{3}, {2}, {3}, {1}, {0}, {2}});
  make_advanced(b->get_base_field(1), {"", "anna", "bob", "carl", "dave"},
                {{1}, {2, 3}, {3}, {1}, {4}, {0}});
  DastBaseField* city = b->get_base_field(2);
  city->set_type(FIELD_ADVANCED | FIELD_INDEXED | FIELD_OPTIMIZED | FIELD_ABSTRACTION);
  city->stringStorage = DastStringStorage::create_array_storage("ascii");
  city->stringStorage->add_entry(1, "berlin");
  city->stringStorage->add_entry(2, "bonn");
  city->stringStorage->add_entry(3, "bonnland");
  city->entryToBase = id_map(4, {{}, {1}, {2}, {3}});
  city->baseToEntry = id_map(4, {{}, {1}, {2}, {3}});
  city->numEntryIDs = 4;
  city->numBaseIDs = city->allBaseIDs = 4;
  DastInterval runs;
  for (Large r : {0u, 1u, 4u, 6u, 7u}) runs.add(r);
  city->infoMap = DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC,
                                        DastInfoMap::COARSER);
  DastBaseField* id = b->get_base_field(3);
  id->set_type(FIELD_BASIC | FIELD_INDEXED);
  id->numEntryIDs = 7;
  id->numBaseIDs = 7;
  id->allBaseIDs = 9;
  id->aliasBits = new ZodFlags();
  id->aliasBits->init(7);
  id->aliasBits->set(3);
  id->aliasBits->set(5);
  id->compAliasArray = new ZodBits(8, 2);
  id->compAliasArray->set(0, 3);
  id->compAliasArray->set(1, 5);
  ExactMethod* m = new ExactMethod();
  for (Large r = 1; r <= 6; ++r) m->hits.emplace("k" + std::to_string(r), r);
  m->hits.emplace("k3", 7);
  m->hits.emplace("x5", 8);
  m->entries = {"", "k1", "k2", "k3", "k4", "k5", "k6", "k3", "x5"};
  id->baseMethod = m;
  id->stringStorage = new DastStringStorage(m, 9);
  return b;
}

}  // namespace dast_lookup_test

#endif
