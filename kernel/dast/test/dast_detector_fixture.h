// Test stand-ins for the detector tests and the detector fuzz target: an
// internal detector that finds every query word among the entries it was
// made from (edit distance up to 2), a field method and query object that
// score a field's values with a plain edit-distance measure, a fake instant
// detector extension, and a base of word fields built on them.
//
// Test-only; one thread at a time.
#ifndef DAST_DETECTOR_FIXTURE_H
#define DAST_DETECTOR_FIXTURE_H

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_detector_ext.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/dast/test/dast_edit_distance.h"
#include "kernel/dast/test/dast_test_method.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_wrap.h"

namespace dast_detector_test {

using dast_test::edit_distance;

// The detector's quality of a word against an entry: 255, 240, 225 for 0, 1,
// 2 edits; -1 beyond.
inline int detector_quality(const std::string& word, const std::string& entry) {
  int d = edit_distance(word, entry);
  return d <= 2 ? 255 - 15 * d : -1;
}

// The fields' own measure, deliberately another one: 255 - 40 per edit.
inline int field_quality(const std::string& word, const std::string& value) {
  int q = 255 - 40 * edit_distance(word, value);
  return q < 0 ? 0 : q;
}

// Query words and their byte positions (split at blanks).
struct Word {
  std::string text;
  int from;
  int to;
};
inline std::vector<Word> split_words(const std::string& q) {
  std::vector<Word> out;
  size_t i = 0;
  while (i < q.size()) {
    while (i < q.size() && q[i] == ' ') ++i;
    size_t j = i;
    while (j < q.size() && q[j] != ' ') ++j;
    if (j > i) out.push_back({q.substr(i, j - i), (int)i, (int)j});
    i = j;
  }
  return out;
}

// Finds every query word among its entries; one candidate per distinct
// entry string holding all its ids, ascending. Words in `frequent` give a
// frequent candidate instead.
class TestDetector : public DastDetectorInterface {
public:
  std::vector<std::pair<std::string, Large>> entries;  // as made, in order
  std::set<std::string> frequent;
  std::string lastStem;      // the temporary stem make was given
  bool stemDirExisted = false;
  int maxDistance = 2;
  int frequentQuality = 250;
  bool failExtend = false;  // instant_extend answers -1

  int instant_extend(ZodFileMapMem*, Large, Large) override { return failExtend ? -1 : 0; }

  static DastDetectorInterface* construct() { return new TestDetector(); }

  TeraScanGraph* lookup(const char* query, DastOptions::Call, ZodReporter*) override {
    if (query == nullptr) return nullptr;
    std::vector<Word> words = split_words(query);
    TeraScanGraph* g = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, nullptr, 0, 100000, 255, -1);
    g->origQuery = g->attach(query);
    g->init((int)words.size() + 1);
    for (size_t i = 0; i < words.size(); ++i) g->set_char_pos((int)i, words[i].from);
    g->set_char_pos((int)words.size(), (int)strlen(query));
    for (size_t i = 0; i < words.size(); ++i) {
      TeraScanEdge* e = g->create_edge((int)i, (int)i + 1, words[i].text.c_str(), -1, 0, 0);
      TeraResult* r = e->get_result();
      r->set_min_value(0);  // weak hits too: the resolution must not lift them
      if (frequent.count(words[i].text)) {
        r->add(frequentQuality, TeraCand::create_frequent_cand(r->attach(words[i].text.c_str())));
        continue;
      }
      std::map<std::string, std::vector<Large>> hits;
      for (const auto& en : entries) {
        int d = edit_distance(words[i].text, en.first);
        if (d <= maxDistance) hits[en.first].push_back(en.second);
      }
      for (auto& h : hits) {
        std::sort(h.second.begin(), h.second.end());
        Large* ids = (Large*)r->alloc(sizeof(Large) * h.second.size());
        std::copy(h.second.begin(), h.second.end(), ids);
        r->add(detector_quality(words[i].text, h.first),
               new TeraCand((int)h.second.size(), ids, r->attach(h.first.c_str())));
      }
    }
    return g;
  }
  int make(TeraReader* reader, int, ZodReporter*, const char* stem) override {
    entries.clear();
    const char* s;
    Large info;
    VInt line;
    int rc;
    while ((rc = reader->get_line(&s, &info, &line)) != 0)
      if (rc > 0) entries.emplace_back(s ? s : "", info);
    lastStem = stem ? stem : "";
    if (stem) {
      // A build leaves a temporary file at its stem.
      std::string file = lastStem + ".part";
      FILE* f = fopen(file.c_str(), "w");
      stemDirExisted = f != nullptr;
      if (f) fclose(f);
    }
    return (int)entries.size();
  }
  int clean() override {
    entries.clear();
    return 0;
  }
  int magic() const override { return magic_number("TSTDT"); }
  const char* get_name() const override { return "TESTDETECTOR"; }
  int reconfigure(DastDetectorInterface* other) override {
    maxDistance = static_cast<TestDetector*>(other)->maxDistance;
    return 0;
  }
  const TeraMap* get_map() const override { return TeraMap::get_ident_map(); }
  VInt read(ZodFile* file) override {
    maxDistance = file->get_int();
    int n = file->get_int();
    if (file->has_failed() || n < 0 || (VInt)n > file->get_size() / 8) return -1;
    entries.clear();
    for (int i = 0; i < n; ++i) {
      Large id = file->get_large();
      ZodAttach at;
      char* s = file->get_string(&at);
      if (file->has_failed()) return -1;
      entries.emplace_back(s ? s : "", id);
    }
    return 0;
  }
  VInt save(ZodFile* file) const override {
    file->put_int(maxDistance);
    file->put_int((int)entries.size());
    for (const auto& en : entries) {
      file->put_int(en.second);
      file->put_string(en.first.c_str());
    }
    return 0;
  }
  bool is_parallelizable() const override { return true; }
};

inline MagicConstructor<DastDetectorInterface> test_detector_registration(&TestDetector::construct);

// Scores a stored value against the query word by `field_quality`.
class WordQuery : public TeraQuery {
public:
  std::string word;
  explicit WordQuery(const char* w) : word(w ? w : "") {}
  int compare(const char* ref) override { return ref ? field_quality(word, ref) : -1; }
};

// A field method over a list of values (base id = index, "" at 0): lookup
// answers every value within two edits at 255 - `step` per edit.
class WordMethod : public DastTestMethod {
public:
  int step = 10;
  TeraScanGraph* lookup(const char* query, DastOptions::Call, ZodReporter*) override {
    TeraResult* r = new TeraResult(query, 0, 100000, 255, nullptr);
    for (size_t b = 1; b < entries.size(); ++b) {
      int d = edit_distance(query, entries[b]);
      if (d <= 2) r->add(255 - step * d, new TeraCand((Large)b, r->attach(entries[b].c_str())));
    }
    return new TeraScanGraph(r, query, 0);
  }
  TeraQuery* eval(DastOptions::Call, const char* query, ZodReporter*) override {
    return new WordQuery(query);
  }
};

// A base of word fields, `values[f]` the values of field f (base ids from
// 1), every field advanced, indexed and holding values. Its access
// directory and file stem lie in `dir`.
inline DastBase* word_base(const std::string& dir, const std::vector<std::string>& names,
                           const std::vector<std::vector<std::string>>& values) {
  std::vector<const char*> n;
  for (const std::string& s : names) n.push_back(s.c_str());
  std::string file = dir + "/base";
  DastBase* b = new DastBase((int)n.size(), n.data(), nullptr, file.c_str(), dir.c_str(), "utf-8",
                             0, 0, nullptr, 0, 0);
  b->numRecords = 10;
  for (size_t f = 0; f < names.size(); ++f) {
    DastBaseField* fld = b->get_base_field((int)f);
    fld->set_type(FIELD_ADVANCED | FIELD_INDEXED | FIELD_HAS_VALUES);
    fld->stringStorage = DastStringStorage::create_array_storage("ascii");
    WordMethod* m = new WordMethod();
    m->entries.push_back("");
    for (size_t v = 0; v < values[f].size(); ++v) {
      fld->stringStorage->add_entry((Large)v + 1, values[f][v].c_str());
      m->entries.push_back(values[f][v]);
    }
    fld->baseMethod = m;
    fld->numBaseIDs = fld->allBaseIDs = (Large)values[f].size() + 1;
  }
  return b;
}

// The strings file of a field: "%08x\t%s" per value, base ids from 1.
inline std::string strings_file(const std::vector<std::string>& values) {
  std::string s;
  char buf[16];
  for (size_t v = 0; v < values.size(); ++v) {
    snprintf(buf, sizeof buf, "%08x\t", (unsigned)(v + 1));
    s += buf + values[v] + "\n";
  }
  return s;
}

// An instant detector extension over plain tables.
class FakeDetectExt : public DastInstantDetectExt {
public:
  Large firstId;
  std::vector<std::pair<Large, int>> hits;  // (base id, field) of firstId + i
  int loads = 0;
  int creates = 0;
  bool full = false;  // an exhausted map: add_hit counts nothing, create fails

  explicit FakeDetectExt(Large first) : firstId(first) {}
  int snapshot_len() const override { return 0; }
  int create_snapshot(SnapshotIter*) const override { return 0; }
  int activate_snapshot(SnapshotIter*) override { return 0; }
  int release_snapshot() override { return 0; }
  int clean_snapshot(SnapshotIter*) override { return 0; }
  Large get_first_detect_id() const override { return firstId; }
  int create() override {
    ++creates;
    return full ? -1 : 0;
  }
  int load() override {
    ++loads;
    return 0;
  }
  Large add_hit(Large base_id, int field) override {
    if (full) return 0xFFFFFFFFu;
    hits.emplace_back(base_id, field);
    return firstId + (Large)hits.size() - 1;
  }
  int get_first_instant_info_pos(const Large* ids, int n) const override {
    if (n == 0) return 0;
    for (int i = 0; i < n; ++i)
      if (ids[i] >= firstId) return i;
    return -1;
  }
  int get_inst_info_list(Large** list, const Large* ids, int n, int field,
                         ZodAttach* at) const override {
    int p = get_first_instant_info_pos(ids, n);
    if (p < 0) return 0;
    std::vector<Large> out;
    for (int i = p; i < n; ++i)
      if (get_field_id(ids[i]) == field) out.push_back(get_base_id(ids[i]));
    if (out.empty()) return 0;
    *list = (Large*)at->alloc(sizeof(Large) * out.size());
    std::copy(out.begin(), out.end(), *list);
    return (int)out.size();
  }
  Large get_base_id(Large id) const override {
    Large i = id - firstId;
    return id >= firstId && i < hits.size() ? hits[i].first : 0xFFFFFFFFu;
  }
  int get_field_id(Large id) const override {
    Large i = id - firstId;
    return id >= firstId && i < hits.size() ? hits[i].second : 255;
  }
};

}  // namespace dast_detector_test

#endif
