// The instant extension of a base field over a real file map: how records
// become entries and base ids for every feature set, what the lookups
// answer, what snapshots and the from limit hide, and a comparison of every
// lookup with a plain model over random appends, read back by a second map
// object.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_field_limits.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_instant_field_ext.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/dast/test/dast_lookup_fixture.h"
#include "kernel/dast/test/dast_test_maps.h"
#include "kernel/dast/test/dast_test_method.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_snapshot.h"

using zod_test::CollectReporter;
using zod_test::ScopedCollect;

namespace {

constexpr Large NONE = 0xFFFFFFFFu;
typedef std::vector<Large> Ids;

// A method without an extension of its own: shows its entries and logs the
// instant strings it is handed, refusing them on request.
class LogMethod : public DastTestMethod {
public:
  std::vector<std::pair<Large, std::string>> added;
  bool refuse = false;

  Large add_instant_item(Large base_id, const char* text, ZodReporter*) override {
    added.emplace_back(base_id, text);
    return refuse ? NONE : base_id;
  }
  bool is_extendable() const override { return false; }
};

// Answers 255 for a stored string that begins with the prefix, else 0.
class PrefixQuery : public TeraQuery {
public:
  explicit PrefixQuery(std::string p) : prefix(std::move(p)) {}
  using TeraQuery::compare;
  int compare(const char* ref) override {
    return strncmp(ref, prefix.c_str(), prefix.size()) == 0 ? 255 : 0;
  }
  std::string prefix;
};

// A field named "city" of `type` whose built values `values` (base id =
// index, "" at 0) lie in an "ascii" table; `entries` built entries.
void make_field(DastBaseField* f, int type, const std::vector<std::string>& values,
                Large entries) {
  f->set_name("city");
  f->set_type(type);
  f->stringStorage = DastStringStorage::create_array_storage("ascii");
  for (size_t b = 1; b < values.size(); ++b) f->stringStorage->add_entry((Large)b, values[b].c_str());
  f->numEntryIDs = entries;
  f->numBaseIDs = f->allBaseIDs = (Large)values.size();
}

std::unique_ptr<Snapshot> take(const ZodSnapshotInterface& s) {
  auto snap = std::make_unique<Snapshot>((Large)s.snapshot_len());
  SnapshotIter it(snap.get());
  EXPECT_EQ(s.create_snapshot(&it), s.snapshot_len());
  return snap;
}

void activate(ZodSnapshotInterface& s, Snapshot* snap) {
  SnapshotIter it(snap);
  EXPECT_EQ(s.activate_snapshot(&it), s.snapshot_len());
}

Ids base_ids(const _DastInstantFieldExt& ext, Large entry, bool no_artificial = true) {
  ZodAttach at;
  const Large* ids = nullptr;
  Large n = ext.get_base_ids(entry, &ids, &at, nullptr, 0, no_artificial);
  if (n == NONE || ids == nullptr) return {};
  return Ids(ids, ids + n);
}

Ids entry_ids(const _DastInstantFieldExt& ext, Large base_id) {
  ZodAttach at;
  const Large* ids = nullptr;
  Large n = ext.get_entry_ids(base_id, &ids, &at);
  if (n == NONE || ids == nullptr) return {};
  return Ids(ids, ids + n);
}

std::string string_of(const _DastInstantFieldExt& ext, Large base_id) {
  ZodAttach at;
  const char* s = ext.get_string(base_id, &at);
  return s ? s : "<null>";
}

std::string entry_string(const _DastInstantFieldExt& ext, Large entry) {
  ZodAttach at;
  const char* s = ext.get_entry_string(entry, &at);
  return s ? s : "<null>";
}

// The instant base ids in sort order with their main positions.
std::vector<std::pair<Large, Large>> walk(const _DastInstantFieldExt& ext) {
  std::vector<std::pair<Large, Large>> out;
  Large pos = NONE;
  for (VInt b = ext.get_first_base_id_ext(&pos); b >= 0; b = ext.get_next_base_id_ext(&pos)) {
    out.emplace_back((Large)b, pos);
    if (out.size() > 100000) break;
  }
  return out;
}

class DastInstantFieldExtTest : public ::testing::Test {
protected:
  zod_test::TempDir dir;
  std::string name = dir.file("map");
  std::unique_ptr<ZodFileMapMem> mem = std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 14);

  // The extension of `f` with `records` built records, created in a new map
  // or loaded from the existing one.
  std::unique_ptr<_DastInstantFieldExt> extend(DastBaseField* f, Large records,
                                               ZodFileMapMem* m = nullptr,
                                               const AliasGenConfig* aliases = nullptr) {
    m = m ? m : mem.get();
    // Instant base ids follow every built one, the built aliases too.
    auto ext = std::make_unique<_DastInstantFieldExt>(
        m, f, records, f->numEntryIDs, std::max(f->numBaseIDs, f->allBaseIDs), nullptr, aliases);
    EXPECT_EQ(m->is_new() ? ext->create() : ext->load(), 0);
    EXPECT_EQ(m->commit(), 0);
    return ext;
  }
};

}  // namespace

// ---------------------------------------------------------------- layout and lifecycle

TEST(DastInstantFieldExtLayout, SharedItemsAreTwelveBytes) {
  BaseIdCountShare counter{};
  HasDataLoadedShare flag{};
  auto at = [](const void* field, const void* item) {
    return static_cast<const char*>(field) - static_cast<const char*>(item);
  };
  EXPECT_EQ(at(&counter.maxBaseId, &counter), 8);
  EXPECT_EQ(at(&flag.hasDataLoaded, &flag), 8);
  EXPECT_EQ(sizeof(BaseIdCountShare), 12u);
  EXPECT_EQ(sizeof(HasDataLoadedShare), 12u);
  EXPECT_NE(BaseIdCountShare::magic(), HasDataLoadedShare::magic());
}

TEST_F(DastInstantFieldExtTest, MakerIsRegisteredAtLoad) {
  ASSERT_NE(DastInstantFieldExt::get_maker(), nullptr);
  DastBaseField f;
  make_field(&f, FIELD_ADVANCED | FIELD_ORIGINAL, {"", "b"}, 4);
  std::unique_ptr<DastInstantFieldExt> ext(
      DastInstantFieldExt::get_maker()(mem.get(), &f, 4, 4, 2, nullptr, nullptr));
  ASSERT_NE(ext, nullptr);
  EXPECT_TRUE(ext->has_string_index());
  EXPECT_EQ(ext->get_first_base_id(), 2u);
  EXPECT_EQ(ext->get_first_entry_id(), 4u);
}

// Which structures a type word brings: snapshot length and string index.
TEST_F(DastInstantFieldExtTest, TypeWordChoosesTheStructures) {
  struct Case {
    int type;
    bool method;
    bool stringIndex;
    int snapshotLen;
  } cases[] = {
      {FIELD_BASIC, false, false, 3},
      {FIELD_BASIC | FIELD_ORIGINAL, false, true, 6},
      {FIELD_BASIC | FIELD_NUMERIC | FIELD_ABSTRACTION, false, true, 6},
      {FIELD_BASIC | FIELD_INDEXED, true, true, 6},
      {FIELD_ADVANCED | FIELD_INDEXED, false, false, 7},
      {FIELD_ADVANCED | FIELD_ORIGINAL, false, true, 10},
  };
  for (const Case& c : cases) {
    DastBaseField f;
    make_field(&f, c.type, {""}, 1);
    if (c.method) f.baseMethod = new LogMethod();
    _DastInstantFieldExt ext(mem.get(), &f, 1, 1, 1, nullptr, nullptr);
    EXPECT_EQ(ext.has_string_index(), c.stringIndex) << c.type;
    EXPECT_EQ(ext.snapshot_len(), c.snapshotLen) << c.type;
    EXPECT_EQ(ext.has_intervals(), (c.type & FIELD_ABSTRACTION) != 0);
  }
}

TEST_F(DastInstantFieldExtTest, SecondMapObjectLoadsAndRefusesAnotherLayout) {
  DastBaseField f;
  make_field(&f, FIELD_ADVANCED | FIELD_ORIGINAL | FIELD_ABSTRACTION, {"", "b"}, 3);
  auto writer = extend(&f, 5);
  EXPECT_EQ(writer->append_entry(5, "kiwi", nullptr), 1);

  ZodFileMapMem other(name.c_str(), 1u << 14);
  ASSERT_FALSE(other.is_new());
  auto reader = extend(&f, 5, &other);
  EXPECT_EQ(reader->get_base_id("kiwi"), 2u);
  EXPECT_EQ(reader->get_entry_id_ext(5, nullptr, nullptr, nullptr), 3u);
  EXPECT_EQ(writer->append_entry(6, "lime", nullptr), 1);
  EXPECT_EQ(string_of(*reader, 3), "lime");

  // A basic field expects other items: the failing step is named.
  DastBaseField basic;
  make_field(&basic, FIELD_BASIC | FIELD_ORIGINAL | FIELD_ABSTRACTION, {""}, 3);
  ZodFileMapMem third(name.c_str(), 1u << 14);
  _DastInstantFieldExt wrong(&third, &basic, 5, 3, 1, nullptr, nullptr);
  ScopedCollect out;
  EXPECT_EQ(wrong.load(), -1);
  EXPECT_TRUE(out.collect.has("entryToAlias->load()"));
  EXPECT_FALSE(wrong.is_usable());
  EXPECT_EQ(wrong.append_entry(5, "x", nullptr), -1);
}

TEST_F(DastInstantFieldExtTest, ExhaustedMapLeavesTheExtensionUnusable) {
  DastBaseField f;
  make_field(&f, FIELD_ADVANCED | FIELD_ORIGINAL | FIELD_ABSTRACTION, {""}, 1);
  _DastInstantFieldExt ext(mem.get(), &f, 1, 1, 1, nullptr, nullptr);
  Large top = 0xFFFFFFFFu - mem->get_ini_size() - 1;
  mem->get_header()->memNext = top;
  ScopedCollect out;
  EXPECT_EQ(ext.create(), -1);
  EXPECT_GT(out.collect.errors(), 0);
  EXPECT_FALSE(ext.is_usable());
  EXPECT_EQ(ext.append_entry(1, "x", nullptr), -1);
  EXPECT_EQ(ext.insert_new_entry("x"), NONE);
  EXPECT_EQ(ext.get_num_base_ids(), 1u);
  EXPECT_EQ(mem->get_mem_next(), top);
}

TEST_F(DastInstantFieldExtTest, ExhaustedMapDuringAppendRaisesNoCount) {
  DastBaseField f;
  make_field(&f, FIELD_BASIC | FIELD_ORIGINAL | FIELD_ABSTRACTION, {""}, 1);
  auto ext = extend(&f, 1);
  ASSERT_EQ(ext->append_entry(1, "a", nullptr), 1);
  Large records = ext->get_to_record_id(), bases = ext->get_num_base_ids();
  mem->get_header()->memNext = 0xFFFFFFFFu - mem->get_ini_size() - 1;
  ScopedCollect out;
  // Enough new bytes that the string buffer needs a block of its own.
  std::string big(20000, 'z');
  EXPECT_EQ(ext->append_entry(2, big.c_str(), nullptr), -1);
  EXPECT_EQ(ext->get_to_record_id(), records);
  EXPECT_EQ(ext->get_num_base_ids(), bases);
}

// ---------------------------------------------------------------- appending

TEST_F(DastInstantFieldExtTest, OptimizedIntervalsJoinEqualRecords) {
  DastBaseField f;
  make_field(&f, FIELD_ADVANCED | FIELD_ORIGINAL | FIELD_ABSTRACTION, {"", "x"}, 3);
  auto ext = extend(&f, 10);
  struct Step {
    Large record;
    const char* value;
    int answer;
    Large entry;
  } steps[] = {
      // The first instant record never joins the last built entry.
      {10, "x", 1, 3}, {11, "x", 0, 3}, {12, "x", 0, 3}, {13, "y", 1, 4}, {14, "x", 1, 5},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(ext->append_entry(s.record, s.value, nullptr), s.answer) << s.record;
    EXPECT_EQ(ext->get_entry_by_record_id(s.record), s.entry);
  }
  EXPECT_EQ(ext->get_start_record_id(3), 10u);
  EXPECT_EQ(ext->get_end_record_id(3), 13u);
  EXPECT_EQ(ext->get_start_record_id(4), 13u);
  EXPECT_EQ(ext->get_end_record_id(5), 15u);
  EXPECT_EQ(ext->get_num_entry_ids(), 6u);
  EXPECT_EQ(ext->get_to_record_id(), 15u);
  EXPECT_EQ(base_ids(*ext, 3), (Ids{1}));  // the built "x"
  EXPECT_EQ(entry_ids(*ext, 1), (Ids{3, 5}));
}

TEST_F(DastInstantFieldExtTest, BasicValuesGetConsecutiveBaseIds) {
  DastBaseField f;
  make_field(&f, FIELD_BASIC | FIELD_ORIGINAL, {"", "a"}, 7);
  auto ext = extend(&f, 7);
  EXPECT_EQ(ext->append_entry(7, "a|b|c", nullptr), 1);
  EXPECT_EQ(ext->append_entry(8, "a", nullptr), 1);
  EXPECT_EQ(base_ids(*ext, 7), (Ids{2, 3, 4}));
  EXPECT_EQ(base_ids(*ext, 8), (Ids{5}));
  EXPECT_EQ(ext->get_base_ids_size(7, true), 3u);
  for (Large b : {2u, 3u, 4u}) EXPECT_EQ(ext->get_entry_by_base_id(b), 7u);
  // The same string twice: two base ids, two strings.
  EXPECT_EQ(string_of(*ext, 2), "a");
  EXPECT_EQ(string_of(*ext, 5), "a");
  EXPECT_EQ(ext->get_base_id("a"), 2u);
  EXPECT_EQ(entry_string(*ext, 7), "a|b|c");
  EXPECT_EQ(ext->get_first_base_id(7), 2u);

  // A caller's buffer of 2 takes the first two.
  Large buffer[2] = {0, 0};
  const Large* ids = nullptr;
  EXPECT_EQ(ext->get_base_ids(7, &ids, nullptr, buffer, 2, false), 2u);
  EXPECT_EQ(ids, buffer);
  EXPECT_EQ(Ids(buffer, buffer + 2), (Ids{2, 3}));
  // An entry never written answers 0 and leaves the output alone.
  const Large* untouched = buffer;
  ZodAttach at;
  EXPECT_EQ(ext->get_base_ids(20, &untouched, &at, nullptr, 0, false), 0u);
  EXPECT_EQ(untouched, buffer);
}

TEST_F(DastInstantFieldExtTest, AdvancedReusesBuiltStringsAndTheirAliases) {
  DastBaseField f;
  make_field(&f, FIELD_ADVANCED | FIELD_INDEXED, {"", "anna", "bob"}, 4);
  auto* method = new LogMethod();
  method->entries = {"", "anna", "bob"};
  f.baseMethod = method;
  // The built alias 3 of "bob" lies between the main base ids and the first
  // instant one.
  f.allBaseIDs = 4;
  f.artificialAlias = id_map(3, {{}, {}, {3}});
  auto ext = extend(&f, 4);
  ASSERT_TRUE(ext->has_string_index());

  EXPECT_EQ(ext->append_entry(4, "bob", nullptr), 1);
  EXPECT_EQ(base_ids(*ext, 4), (Ids{2, 3}));
  EXPECT_EQ(entry_ids(*ext, 2), (Ids{4}));
  EXPECT_EQ(entry_ids(*ext, 3), (Ids{4}));
  EXPECT_TRUE(method->added.empty());

  EXPECT_EQ(ext->append_entry(5, "carl|bob", nullptr), 1);
  EXPECT_EQ(ext->append_entry(6, "carl", nullptr), 1);
  EXPECT_EQ(base_ids(*ext, 5), (Ids{4, 2, 3}));
  EXPECT_EQ(base_ids(*ext, 6), (Ids{4}));
  EXPECT_EQ(entry_ids(*ext, 4), (Ids{5, 6}));
  EXPECT_EQ(entry_ids(*ext, 2), (Ids{4, 5}));
  ASSERT_EQ(method->added.size(), 1u);
  EXPECT_EQ(method->added[0], (std::pair<Large, std::string>(4, "carl")));
  EXPECT_EQ(ext->get_base_id("carl"), 4u);
  EXPECT_EQ(ext->get_num_base_ids(), 5u);
  EXPECT_EQ(ext->get_num_entry_ids(), 7u);

  // A refusing method is warned about; the value is stored anyway.
  method->refuse = true;
  ScopedCollect out;
  EXPECT_EQ(ext->append_entry(7, "dora", nullptr), 1);
  EXPECT_TRUE(out.collect.has("Field city: Entry string 'dora' couldn't be inserted to method."));
  EXPECT_EQ(base_ids(*ext, 7), (Ids{5}));
}

// A map whose entry ids lie beyond the entries the reader's field counts
// (here: written by a field of more built entries) answers those entries as
// absent, never as ids past the field's count.
TEST_F(DastInstantFieldExtTest, EntryIdsBeyondTheEntriesReadAsAbsent) {
  struct Case {
    const char* name;
    int type;
    Large writerRecords, writerEntries;  // the writer's first ids
    Large readerRecords, readerEntries;  // the reader's first ids
  } cases[] = {
      {"basic intervals", FIELD_BASIC | FIELD_ORIGINAL | FIELD_ABSTRACTION, 4, 100, 4, 3},
      {"advanced intervals", FIELD_ADVANCED | FIELD_ORIGINAL | FIELD_ABSTRACTION, 4, 100, 4, 3},
      {"basic", FIELD_BASIC | FIELD_ORIGINAL, 100, 100, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zod_test::TempDir d;
    const std::string file = d.file("map");
    DastBaseField f;
    make_field(&f, c.type, {"", "b"}, c.writerEntries);
    ZodFileMapMem wm(file.c_str(), 1u << 14);
    _DastInstantFieldExt writer(&wm, &f, c.writerRecords, c.writerEntries, 2, nullptr, nullptr);
    ASSERT_EQ(writer.create(), 0);
    ASSERT_EQ(writer.append_entry(c.writerRecords, "kiwi", nullptr), 1);
    ASSERT_EQ(wm.commit(), 0);
    // The writer's own view is sound. Only a basic field maps base ids back.
    const bool basic = (c.type & FIELD_BASIC) != 0;
    if (basic) {
      EXPECT_EQ(writer.get_entry_by_base_id(2), c.writerEntries);
    }
    EXPECT_EQ(writer.get_entry_id_ext(c.writerRecords, nullptr, nullptr, nullptr), c.writerEntries);

    ZodFileMapMem rm(file.c_str(), 1u << 14);
    ASSERT_FALSE(rm.is_new());
    _DastInstantFieldExt reader(&rm, &f, c.readerRecords, c.readerEntries, 2, nullptr, nullptr);
    ASSERT_EQ(reader.load(), 0);
    const Large entries = reader.get_num_entry_ids();
    EXPECT_LT(entries, c.writerEntries);
    if (basic) {
      EXPECT_EQ(reader.get_entry_by_base_id(2), NONE);
    }
    Large from = 0, to = 0;
    EXPECT_EQ(reader.get_entry_id_ext(c.readerRecords, &from, &to, nullptr),
              (c.type & FIELD_ABSTRACTION) ? NONE : c.readerRecords);
    if (c.type & FIELD_ABSTRACTION) {
      EXPECT_EQ(reader.get_entry_by_record_id(c.readerRecords), NONE);
    }
  }
}

// A snapshot whose base id count is below the base ids its entries name (a
// damaged word) answers those base ids as absent (NONE) in place, and an
// entry's first base id beyond it as NONE.
TEST_F(DastInstantFieldExtTest, BaseIdsBeyondTheSnapshotReadAsAbsent) {
  struct Case {
    const char* name;
    int type;
    Ids sound;    // base ids of entry 4 under the true snapshot
    Ids damaged;  // under the one that counts only the built base ids
  } cases[] = {
      {"advanced", FIELD_ADVANCED | FIELD_ORIGINAL, {1, 2}, {1, NONE}},
      {"basic", FIELD_BASIC | FIELD_ORIGINAL, {2, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zod_test::TempDir d;
    ZodFileMapMem m(d.file("map").c_str(), 1u << 14);
    DastBaseField f;
    make_field(&f, c.type, {"", "b"}, 4);
    auto ext = extend(&f, 4, &m);
    ASSERT_EQ(ext->append_entry(4, "b|c", nullptr), 1);
    ASSERT_EQ(ext->append_entry(5, "d", nullptr), 1);
    std::unique_ptr<Snapshot> snap = take(*ext);
    activate(*ext, snap.get());
    EXPECT_EQ(base_ids(*ext, 4), c.sound);
    EXPECT_NE(ext->get_first_base_id(5), NONE);
    ext->release_snapshot();

    // Word 2 is the base id count: only the built ones.
    std::vector<Large> words(snap->get_array(), snap->get_array() + snap->get_num_items());
    words[2] = 2;
    Snapshot bad((Large)words.size(), 0, words.data());
    activate(*ext, &bad);
    EXPECT_EQ(ext->get_num_base_ids(), 2u);
    EXPECT_EQ(base_ids(*ext, 4), c.damaged);
    Large buffer[4] = {0, 0, 0, 0};
    const Large* ids = nullptr;
    Large n = ext->get_base_ids(4, &ids, nullptr, buffer, 4, true);
    EXPECT_EQ(Ids(ids, ids + n), c.damaged);
    EXPECT_EQ(ext->get_first_base_id(5), NONE);
    ext->release_snapshot();
  }
}

// Empty values: an entry, and in BASIC a base id and an empty string; never
// the method; the data-loaded flag stays as it was.
TEST_F(DastInstantFieldExtTest, EmptyValues) {
  struct Case {
    int type;
    Ids bases;      // of entry 3
    Ids entriesOf0; // of base id 0
  } cases[] = {
      {FIELD_ADVANCED | FIELD_INDEXED | FIELD_ORIGINAL, {0}, {}},
      {FIELD_ADVANCED | FIELD_INDEXED | FIELD_ORIGINAL | FIELD_INDEX_EMPTY, {0}, {3}},
      {FIELD_BASIC | FIELD_INDEXED | FIELD_ORIGINAL, {2}, {}},
  };
  for (const Case& c : cases) {
    zod_test::TempDir d;
    ZodFileMapMem m(d.file("map").c_str(), 1u << 12);
    DastBaseField f;
    make_field(&f, c.type, {"", "a"}, 3);
    auto* method = new LogMethod();
    f.baseMethod = method;
    auto ext = extend(&f, 3, &m);
    EXPECT_EQ(ext->append_entry(3, "", nullptr), 1);
    EXPECT_EQ(base_ids(*ext, 3), c.bases) << c.type;
    EXPECT_EQ(entry_ids(*ext, 0), c.entriesOf0) << c.type;
    EXPECT_EQ(entry_string(*ext, 3), "");
    EXPECT_TRUE(method->added.empty());
    auto snap = take(*ext);
    activate(*ext, snap.get());
    EXPECT_FALSE(ext->has_data_loaded());
    EXPECT_EQ(ext->release_snapshot(), 0);
    EXPECT_EQ(ext->append_entry(4, "b", nullptr), 1);
    snap = take(*ext);
    activate(*ext, snap.get());
    EXPECT_TRUE(ext->has_data_loaded());
    // Released, the flag reads false until the next activation.
    EXPECT_EQ(ext->release_snapshot(), 0);
    EXPECT_FALSE(ext->has_data_loaded());
  }
}

TEST_F(DastInstantFieldExtTest, EmptyValuesJoinAnInterval) {
  DastBaseField f;
  make_field(&f, FIELD_BASIC | FIELD_ORIGINAL | FIELD_ABSTRACTION, {""}, 2);
  auto ext = extend(&f, 5);
  EXPECT_EQ(ext->append_entry(5, "", nullptr), 1);
  EXPECT_EQ(ext->append_entry(6, "", nullptr), 0);
  EXPECT_EQ(ext->get_end_record_id(2), 7u);
  EXPECT_EQ(ext->get_num_base_ids(), 2u);
}

TEST_F(DastInstantFieldExtTest, NullStringIsWarnedAndNothingStored) {
  DastBaseField f;
  make_field(&f, FIELD_BASIC | FIELD_ORIGINAL | FIELD_ABSTRACTION, {""}, 2);
  auto ext = extend(&f, 5);
  CollectReporter rep;
  EXPECT_EQ(ext->append_entry(5, nullptr, &rep), -1);
  EXPECT_TRUE(rep.has("No valid entry string passed to the field extension."));
  EXPECT_EQ(ext->get_to_record_id(), 5u);
  EXPECT_EQ(ext->get_num_base_ids(), 1u);
}

TEST_F(DastInstantFieldExtTest, AliasGeneratorWithoutStringIndexIsRefused) {
  // An extendable method keeps the strings: no string index, so no room
  // for generated aliases.
  struct OwnExt : public LogMethod {
    bool is_extendable() const override { return true; }
  };
  DastBaseField f;
  make_field(&f, FIELD_ADVANCED | FIELD_INDEXED, {""}, 2);
  f.baseMethod = new OwnExt();
  AliasGenConfig config;
  ScopedCollect out;
  EXPECT_EQ(_DastInstantFieldExt::make(mem.get(), &f, 2, 2, 1, nullptr, &config), nullptr);
  EXPECT_TRUE(out.collect.has("Field city: generated aliases need the instant string index"));
  // Without a generator configuration the same field is extended.
  std::unique_ptr<DastInstantFieldExt> plain(
      _DastInstantFieldExt::make(mem.get(), &f, 2, 2, 1, nullptr, nullptr));
  EXPECT_NE(plain, nullptr);
}

TEST_F(DastInstantFieldExtTest, GeneratedAliasesShareOneIdPerPair) {
  DastBaseField f;
  make_field(&f, FIELD_ADVANCED | FIELD_ORIGINAL, {"", "anna"}, 4);
  AliasGenConfig config;
  ScopedCollect out;  // the empty configuration makes no generator
  auto ext = extend(&f, 4, nullptr, &config);
  ASSERT_EQ(ext->append_entry(4, "robert", nullptr), 1);  // base id 2
  ASSERT_EQ(ext->append_entry(5, "roberta", nullptr), 1); // base id 3
  EXPECT_EQ(ext->add_alias(4, "bob", 10, nullptr), 0);    // raw 4, artificial 5
  EXPECT_EQ(ext->add_alias(5, "bob", 10, nullptr), 0);    // the same pair
  EXPECT_EQ(ext->add_alias(5, "bob", 20, nullptr), 0);    // artificial 6
  EXPECT_EQ(string_of(*ext, 4), "bob");
  EXPECT_EQ(string_of(*ext, 5), "bob");
  EXPECT_EQ(ext->get_num_base_ids(), 7u);
  ZodAttach at;
  const Large* pairs = nullptr;
  Large n = ext->get_alias(4, &pairs, &at);
  EXPECT_EQ(Ids(pairs, pairs + n), (Ids{5, 10, 5, 10, 6, 20}));
  EXPECT_EQ(entry_ids(*ext, 5), (Ids{4, 5}));
  EXPECT_EQ(base_ids(*ext, 5, false), (Ids{3, 5, 6}));
  EXPECT_EQ(base_ids(*ext, 5, true), (Ids{3}));
  EXPECT_EQ(ext->get_base_ids_size(5, false), 3u);
  Large buffer[2];
  const Large* ids = nullptr;
  EXPECT_EQ(ext->get_base_ids(5, &ids, nullptr, buffer, 2, false), 2u);
  EXPECT_EQ(Ids(buffer, buffer + 2), (Ids{3, 5}));
}

TEST_F(DastInstantFieldExtTest, AppendGeneratesAliasesInTheOrderMade) {
  DastBaseField f;
  make_field(&f, FIELD_ADVANCED | FIELD_ORIGINAL, {"", "anna"}, 4);
  AliasGenConfig config;
  config.assign("firstname", "", nullptr, nullptr, true);
  auto ext = extend(&f, 4, nullptr, &config);
  ASSERT_EQ(ext->append_entry(4, "Karl-Heinz", nullptr), 1);
  // The value 2, then per alias its plain string and its artificial id.
  EXPECT_EQ(string_of(*ext, 2), "Karl-Heinz");
  EXPECT_EQ(string_of(*ext, 3), "Karl");
  EXPECT_EQ(string_of(*ext, 5), "Heinz");
  EXPECT_EQ(base_ids(*ext, 4, false), (Ids{2, 4, 6}));
  EXPECT_EQ(entry_ids(*ext, 4), (Ids{4}));
  ZodAttach at;
  const Large* pairs = nullptr;
  Large n = ext->get_alias(3, &pairs, &at);
  EXPECT_EQ(Ids(pairs, pairs + n), (Ids{4, 5}));
  // A later value with the same alias shares its artificial id.
  ASSERT_EQ(ext->append_entry(5, "Karl-Otto", nullptr), 1);
  EXPECT_EQ(base_ids(*ext, 5, false), (Ids{7, 4, 9}));
  EXPECT_EQ(entry_ids(*ext, 4), (Ids{4, 5}));

  // Another map object reads the same pairs and assigns no id of its own.
  ZodFileMapMem other(name.c_str(), 1u << 14);
  DastBaseField g;
  make_field(&g, FIELD_ADVANCED | FIELD_ORIGINAL, {"", "anna"}, 4);
  auto reader = extend(&g, 4, &other, &config);
  n = reader->get_alias(3, &pairs, &at);
  EXPECT_EQ(Ids(pairs, pairs + n), (Ids{4, 5, 4, 5}));
  EXPECT_EQ(base_ids(*reader, 5, false), (Ids{7, 4, 9}));
}

// ---------------------------------------------------------------- limits and snapshots

TEST_F(DastInstantFieldExtTest, FromLimitHidesWhatLiesBelow) {
  DastBaseField f;
  make_field(&f, FIELD_BASIC | FIELD_ORIGINAL | FIELD_ABSTRACTION, {""}, 2);
  auto ext = extend(&f, 5);
  EXPECT_EQ(ext->append_entry(5, "a", nullptr), 1);   // entry 2, base id 1
  EXPECT_EQ(ext->append_entry(6, "b|c", nullptr), 1); // entry 3, base ids 2, 3
  EXPECT_EQ(ext->append_entry(7, "b|c", nullptr), 0);
  struct Case {
    Large record, entry, base;
  } cases[] = {{0, 2, 1}, {5, 2, 1}, {6, 3, 2}, {7, 3, 2}, {0xFFFFFFFFu, NONE, NONE}};
  for (const Case& c : cases) {
    EXPECT_EQ(ext->set_from_limit(c.record), 0);
    EXPECT_EQ(ext->get_from_record_id(), c.record);
    EXPECT_EQ(ext->get_from_entry_id(), c.entry) << c.record;
    EXPECT_EQ(ext->get_from_base_id_limit(), c.base) << c.record;
  }
  // Records below the limit are clamped away from an entry's range.
  ext->set_from_limit(7);
  Large from = 0, to = 0;
  EXPECT_EQ(ext->get_entry_id_ext(6, &from, &to, nullptr), 3u);
  EXPECT_EQ(from, 7u);
  EXPECT_EQ(to, 8u);

  // An advanced field hides the entries below the limit in its lists.
  zod_test::TempDir d;
  ZodFileMapMem m(d.file("map").c_str(), 1u << 12);
  DastBaseField g;
  make_field(&g, FIELD_ADVANCED | FIELD_ORIGINAL, {""}, 5);
  auto adv = extend(&g, 5, &m);
  EXPECT_EQ(adv->append_entry(5, "a", nullptr), 1);
  EXPECT_EQ(adv->append_entry(6, "a", nullptr), 1);
  adv->set_from_limit(6);
  EXPECT_EQ(entry_ids(*adv, 1), (Ids{6}));
  EXPECT_EQ(adv->get_from_base_id_limit(), 1u);

  // Without intervals the entry is the record: a limit below the first
  // instant record hides nothing, one inside hides the values before it.
  zod_test::TempDir d2;
  ZodFileMapMem m2(d2.file("map").c_str(), 1u << 12);
  DastBaseField h;
  make_field(&h, FIELD_BASIC | FIELD_ORIGINAL, {""}, 5);
  auto basic = extend(&h, 5, &m2);
  EXPECT_EQ(basic->append_entry(5, "a|b", nullptr), 1);
  EXPECT_EQ(basic->append_entry(6, "c", nullptr), 1);
  for (auto c : {std::pair<Large, Large>{0, 1}, {5, 1}, {6, 3}, {7, NONE}}) {
    basic->set_from_limit(c.first);
    EXPECT_EQ(basic->get_from_base_id_limit(), c.second) << c.first;
  }
}

TEST_F(DastInstantFieldExtTest, EntryRangeIsClampedToTheSnapshot) {
  DastBaseField f;
  make_field(&f, FIELD_ADVANCED | FIELD_ORIGINAL | FIELD_ABSTRACTION, {""}, 2);
  auto ext = extend(&f, 10);
  for (Large r = 10; r < 13; ++r) ext->append_entry(r, "x", nullptr);
  auto snap = take(*ext);
  ext->append_entry(13, "x", nullptr);
  ext->append_entry(14, "y", nullptr);
  Large from = 0, to = 0;
  EXPECT_EQ(ext->get_entry_id_ext(11, &from, &to, nullptr), 2u);
  EXPECT_EQ(to, 14u);
  activate(*ext, snap.get());
  EXPECT_EQ(ext->get_num_record_ids(), 13u);
  EXPECT_EQ(ext->get_to_record_id(), 15u);
  EXPECT_EQ(ext->get_entry_id_ext(11, &from, &to, nullptr), 2u);
  EXPECT_EQ(from, 10u);
  EXPECT_EQ(to, 13u);
  EXPECT_EQ(ext->get_end_record_id(2), 13u);
  EXPECT_EQ(ext->get_num_base_ids(), 2u);
  EXPECT_EQ(ext->get_base_id("y"), NONE);
  EXPECT_EQ(string_of(*ext, 2), "<null>");
  EXPECT_EQ(ext->release_snapshot(), 0);
  EXPECT_EQ(ext->get_base_id("y"), 2u);
  SnapshotIter it(snap.get());
  EXPECT_EQ(ext->clean_snapshot(&it), ext->snapshot_len());
}

// ---------------------------------------------------------------- search support

TEST_F(DastInstantFieldExtTest, ScanAddsMatchesAndStopsAtAResultWithoutQuery) {
  DastBaseField f;
  make_field(&f, FIELD_BASIC | FIELD_ORIGINAL, {""}, 2);
  auto ext = extend(&f, 2);
  for (const char* v : {"ab", "b", "abc"}) ext->append_entry(ext->get_to_record_id(), v, nullptr);

  TeraScanGraph one(new TeraResult("ab", 0, 100, 255, new PrefixQuery("ab")), "ab", 0);
  EXPECT_EQ(ext->scan(&one), 0);
  ZodAttach at;
  Large* hits = nullptr;
  int n = DastBaseField::get_exact_hit_summary(&one, &hits, &at);
  EXPECT_EQ(Ids(hits, hits + n), (Ids{1, 3}));

  TeraScanGraph two(0, "ab", 128, 100, 255, 0);
  ASSERT_EQ(two.init(3), 3);
  TeraResult* with_query = new TeraResult("ab", 0, 100, 255, new PrefixQuery("ab"));
  two.get_node(0)->add(new TeraScanGraph::Edge(1, new TeraResult("ab", 0, 100, 255, nullptr), 0, 0, 0));
  two.get_node(1)->add(new TeraScanGraph::Edge(2, with_query, 0, 0, 0));
  EXPECT_EQ(ext->scan(&two), 0);
  EXPECT_EQ(DastBaseField::get_exact_hit_summary(&two, &hits, &at), 0);
}

TEST_F(DastInstantFieldExtTest, LimitsOverInstantStrings) {
  DastBaseField f;
  make_field(&f, FIELD_BASIC | FIELD_ORIGINAL, {""}, 2);
  auto* method = new LogMethod();
  f.baseMethod = method;
  auto ext = extend(&f, 2);
  const char* values[] = {"a", "b", "bz", "c", "cz", "d"};
  for (const char* v : values) ext->append_entry(ext->get_to_record_id(), v, nullptr);
  method->entries = {"", "a", "b", "bz", "c", "cz", "d"};

  ZodAttach at;
  LimitStruct main;
  main.limitWord = "b-c";
  main.fromWord = "b";
  main.toWord = "c";
  for (int by_method = 0; by_method < 2; ++by_method) {
    LimitsContainer limits(&at);
    VInt n = by_method ? ext->limit_query_method(&limits, &main)
                       : ext->limit_query_string(&limits, &main);
    ASSERT_EQ(n, 4);
    ASSERT_EQ(limits.numLimits, 4);
    EXPECT_EQ(limits.limitsSize, 4);
    Ids from;
    for (int i = 0; i < limits.numLimits; ++i) {
      from.push_back(limits.limitList[i].fromBaseID);
      EXPECT_EQ(limits.limitList[i].toBaseID, limits.limitList[i].fromBaseID + 1);
      EXPECT_STREQ(limits.limitList[i].limitWord, "b-c");
    }
    EXPECT_EQ(from, (Ids{2, 3, 4, 5}));
  }
  // One empty word for both ends adds nothing.
  for (const char* empty : {"", "<LV_EMPTY>", "-BLANK-"}) {
    LimitStruct same;
    same.fromWord = same.toWord = empty;
    LimitsContainer limits(&at);
    EXPECT_EQ(ext->limit_query_string(&limits, &same), 0);
  }
  // A method that cannot show a base id fails the method limits.
  method->entries.resize(3);
  LimitsContainer limits(&at);
  ScopedCollect out;
  EXPECT_EQ(ext->limit_query_method(&limits, &main), -1);
  EXPECT_TRUE(out.collect.has("base_str = mtd->show(base_id, &lat)"));
}

// ---------------------------------------------------------------- sort keys

TEST_F(DastInstantFieldExtTest, SortKeysPlaceInstantStringsAmongBuiltOnes) {
  DastBaseField f;
  make_field(&f, FIELD_ADVANCED | FIELD_ORIGINAL, {"", "a", "b", "c", "d", "e", "m", "z"}, 3);
  auto ext = extend(&f, 3);
  ext->append_entry(3, "ey", nullptr);  // base id 8, after 5 ("e")
  ext->append_entry(4, "ex", nullptr);  // base id 9, after 5
  ext->append_entry(5, "n", nullptr);   // base id 10, after 6 ("m")
  struct Case {
    Large base;
    Huge key;
  } cases[] = {{9, 321}, {8, 322}, {10, 6 * 64 + 1}};
  for (const Case& c : cases) EXPECT_EQ(ext->get_lexicographic_sort_key(c.base), c.key) << c.base;
  EXPECT_EQ(ext->get_sort_key_from_main_bid(6), 384);
  EXPECT_EQ(ext->get_main_index_pos(9), 5u);
  EXPECT_EQ(walk(*ext), (std::vector<std::pair<Large, Large>>{{9, 5}, {8, 5}, {10, 6}}));
}

TEST_F(DastInstantFieldExtTest, SortKeysNeverReachTheNextBuiltBaseId) {
  DastBaseField f;
  make_field(&f, FIELD_ADVANCED | FIELD_ORIGINAL, {"", "a", "z"}, 1);
  auto ext = extend(&f, 1);
  for (int i = 0; i < 70; ++i) {
    char v[8];
    snprintf(v, sizeof v, "b%02d", i);
    ASSERT_EQ(ext->append_entry(1 + (Large)i, v, nullptr), 1);
  }
  Huge next = ext->get_sort_key_from_main_bid(2);
  Huge before = 0;
  for (Large b = 3; b < 73; ++b) {
    Huge key = ext->get_lexicographic_sort_key(b);
    EXPECT_LT(key, next) << b;
    EXPECT_GE(key, before) << b;
    before = key;
  }
}

// ---------------------------------------------------------------- through the field

// The field made, created and enabled through its own hooks answers its
// lookups from built and instant values alike.
TEST_F(DastInstantFieldExtTest, FieldAnswersFromBuiltAndInstantValues) {
  DastBaseField f;
  f.set_name("last");
  dast_lookup_test::make_advanced(&f, {"", "brown", "jones", "smith"}, {{3}, {2}, {3}, {1}, {0}, {2}},
                                  FIELD_ORIGINAL);
  ASSERT_EQ(f.instant_extend(mem.get(), 7, 0), 0);
  ASSERT_EQ(f.instant_ext_create(), 0);
  ASSERT_EQ(mem->commit(), 0);
  ASSERT_EQ(f.set_instant_enabled(true), 0);
  EXPECT_EQ(f.append_entry(7, "miller", nullptr), 1);
  EXPECT_EQ(f.append_entry(8, "smith|miller", nullptr), 1);
  EXPECT_EQ(f.append_entry(9, "", nullptr), 1);

  EXPECT_EQ(f.get_base_id("miller", nullptr, nullptr), 4u);
  EXPECT_EQ(f.get_base_id("smith", nullptr, nullptr), 3u);
  ZodAttach at;
  EXPECT_STREQ(f.get_string_by_baseid(4, &at), "miller");
  EXPECT_STREQ(f.get_string_by_entry_id(8, &at), "smith|miller");
  Large* ids = nullptr;
  VInt n = f.get_base_ids(8, &ids, &at, nullptr, 0, nullptr, nullptr, 0);
  EXPECT_EQ(Ids(ids, ids + n), (Ids{3, 4}));
  EXPECT_EQ(f.get_num_entry_ids(), 10u);
  EXPECT_EQ(f.get_all_base_ids(), 5u);
  EXPECT_EQ(f.is_empty_string(9), 1);
  EXPECT_EQ(f.is_empty_string(8), 0);

  auto records = [&](const char* value) {
    DastInfoList* list = f.get_records_by_string_ext(value, &at, nullptr);
    Large* recs = nullptr;
    VInt k = list ? list->get_single(&recs, &at) : 0;
    return Ids(recs, recs + std::max<VInt>(k, 0));
  };
  EXPECT_EQ(records("miller"), (Ids{7, 8}));
  EXPECT_EQ(records("smith"), (Ids{1, 3, 8}));

  // A snapshot taken before the last value hides it from the field.
  auto* ext = f.instFieldExt;
  auto snap = take(*ext);
  EXPECT_EQ(f.append_entry(10, "zorn", nullptr), 1);
  EXPECT_EQ(f.get_base_id("zorn", nullptr, nullptr), 5u);
  activate(f, snap.get());
  EXPECT_EQ(f.get_base_id("zorn", nullptr, nullptr), NONE);
  EXPECT_EQ(f.get_string_by_baseid(5, &at), nullptr);
  EXPECT_TRUE(f.has_data_loaded());
  EXPECT_EQ(f.release_snapshot(), 0);
  EXPECT_FALSE(f.has_data_loaded());
}

// ---------------------------------------------------------------- one writer, many readers

namespace {

// The value of record r: runs of three equal records, some with two values.
std::string value_of(Large r) {
  Large run = r / 3;
  return run % 4 == 1 ? "v" + std::to_string(run) + "|w" : "v" + std::to_string(run);
}

}  // namespace

// A writer appends while seven readers, each through its own map object,
// take and activate snapshots of the shared state: every record a snapshot
// shows is complete and carries its value.
TEST_F(DastInstantFieldExtTest, ReadersSeeOnlyCompleteRecords) {
  constexpr Large kFirst = 3, kRecords = 20000;
  for (int type : {FIELD_ADVANCED | FIELD_ORIGINAL | FIELD_ABSTRACTION,
                   FIELD_BASIC | FIELD_ORIGINAL | FIELD_ABSTRACTION}) {
    zod_test::TempDir d;
    std::string map_name = d.file("map");
    ZodFileMapMem wmem(map_name.c_str(), 1u << 12);
    DastBaseField wf;
    make_field(&wf, type, {"", "a"}, 2);
    auto writer = extend(&wf, kFirst, &wmem);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, seen{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 7; ++t) {
      readers.emplace_back([&] {
        ZodFileMapMem rmem(map_name.c_str(), 1u << 12);
        DastBaseField rf;
        make_field(&rf, type, {"", "a"}, 2);
        _DastInstantFieldExt reader(&rmem, &rf, kFirst, 2, 2, nullptr, nullptr);
        if (reader.load() < 0 || rmem.commit() < 0) {
          ++bad;
          return;
        }
        bool last = false;
        while (!last) {
          last = done.load();
          auto snap = take(reader);
          activate(reader, snap.get());
          Large end = reader.get_num_record_ids();
          // The last 40 instant records; built ones have no instant entry.
          for (Large r = end > kFirst + 40 ? end - 40 : kFirst; r < end; ++r) {
            Large from = 0, to = 0;
            Large e = reader.get_entry_id_ext(r, &from, &to, nullptr);
            if (e == NONE || from > r || to <= r || entry_string(reader, e) != value_of(r)) ++bad;
          }
          reader.release_snapshot();
          ++seen;
        }
      });
    }
    for (Large r = kFirst; r < kRecords; ++r)
      ASSERT_GE(writer->append_entry(r, value_of(r).c_str(), nullptr), 0);
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0) << type;
    EXPECT_GE(seen.load(), 7) << type;
  }
}

// Generated alias ids follow the values: instant base ids follow both.
TEST_F(DastInstantFieldExtTest, InstantBaseIdsFollowTheBuiltAliases) {
  DastBaseField f;
  make_field(&f, FIELD_ADVANCED | FIELD_ORIGINAL, {"", "a", "b"}, 4);
  f.allBaseIDs = 6;
  ASSERT_EQ(f.instant_extend(mem.get(), 4, 0), 0);
  ASSERT_EQ(f.instant_ext_create(), 0);
  ASSERT_EQ(mem->commit(), 0);
  ASSERT_EQ(f.set_instant_enabled(true), 0);
  EXPECT_EQ(f.instFieldExt->get_first_base_id(), 6u);
  EXPECT_EQ(f.append_entry(4, "c", nullptr), 1);
  EXPECT_EQ(f.get_base_id("c", nullptr, nullptr), 6u);
  EXPECT_EQ(f.get_all_base_ids(), 7u);
  EXPECT_FALSE(f.is_alias_cand(6));
  EXPECT_TRUE(f.is_alias_cand(4));
}

// ---------------------------------------------------------------- comparison with a model

namespace {

// What a field extension must answer after a sequence of appends.
struct Model {
  bool intervals = false, advanced = false;
  Large firstRecord = 0, firstEntry = 0, firstBase = 0;
  std::vector<std::string> built;  // built strings by base id
  std::vector<std::string> records;
  struct Entry {
    std::string value;
    Large start, end;
    Ids bases;
  };
  std::vector<Entry> entries;
  std::vector<std::string> strings;        // instant strings by base id - firstBase
  std::map<Large, Ids> entriesOfBase;      // advanced
  std::map<std::string, Large> advancedId; // advanced: string -> base id

  static std::vector<std::string> split(const std::string& v) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0;; ++i) {
      if (i == v.size() || v[i] == '|') {
        out.push_back(v.substr(start, i - start));
        if (i == v.size()) break;
        start = i + 1;
      }
    }
    return out;
  }

  void append(const std::string& v) {
    Large r = firstRecord + (Large)records.size();
    records.push_back(v);
    if (intervals && !entries.empty() && entries.back().value == v) {
      entries.back().end = r + 1;
      return;
    }
    Large e = intervals ? firstEntry + (Large)entries.size() : r;
    Entry entry{v, r, r + 1, {}};
    for (const std::string& s : split(v)) {
      Large b;
      if (advanced) {
        auto it = advancedId.find(s);
        if (it == advancedId.end()) {
          b = firstBase + (Large)strings.size();
          strings.push_back(s);
          advancedId[s] = b;
        } else {
          b = it->second;
        }
        if (b != 0) entriesOfBase[b].push_back(e);
      } else {
        b = firstBase + (Large)strings.size();
        strings.push_back(s);
      }
      entry.bases.push_back(b);
    }
    entries.push_back(entry);
  }

  Large entry_id(size_t i) const { return intervals ? firstEntry + (Large)i : entries[i].start; }
  Large main_pos(const std::string& s) const {
    if (!advanced) return 0;
    Large p = 0;
    for (Large b = 1; b < built.size(); ++b)
      if (built[b] <= s) p = b;
    return p;
  }
};

// Checks every lookup of `ext` against `m`.
void check(const _DastInstantFieldExt& ext, const Model& m) {
  SCOPED_TRACE(testing::Message() << "records " << m.records.size());
  Large end_record = m.firstRecord + (Large)m.records.size();
  ASSERT_EQ(ext.get_num_record_ids(), end_record);
  ASSERT_EQ(ext.get_num_base_ids(), m.firstBase + (Large)m.strings.size());
  for (size_t i = 0; i < m.entries.size(); ++i) {
    const Model::Entry& e = m.entries[i];
    Large id = m.entry_id(i);
    ASSERT_EQ(base_ids(ext, id), e.bases) << id;
    ASSERT_EQ(entry_string(ext, id), e.value) << id;
    ASSERT_EQ(ext.get_start_record_id(id), e.start) << id;
    ASSERT_EQ(ext.get_end_record_id(id), e.end) << id;
    for (Large r = e.start; r < e.end; ++r) {
      Large from = 0, to = 0;
      ASSERT_EQ(ext.get_entry_id_ext(r, &from, &to, nullptr), id) << r;
      if (m.intervals) {
        ASSERT_EQ(from, e.start);
        ASSERT_EQ(to, e.end);
      }
    }
    if (!m.advanced) {
      for (Large b : e.bases) ASSERT_EQ(ext.get_entry_by_base_id(b), id);
    }
  }
  std::map<std::string, Large> first_id;
  std::vector<std::pair<std::string, Large>> order;
  for (size_t i = 0; i < m.strings.size(); ++i) {
    Large b = m.firstBase + (Large)i;
    ASSERT_EQ(string_of(ext, b), m.strings[i]) << b;
    first_id.emplace(m.strings[i], b);
    order.emplace_back(m.strings[i], b);
  }
  for (const auto& s : first_id) ASSERT_EQ(ext.get_base_id(s.first.c_str()), s.second) << s.first;
  ASSERT_EQ(ext.get_base_id("never added"), NONE);
  ASSERT_EQ(string_of(ext, m.firstBase + (Large)m.strings.size()), "<null>");
  if (m.advanced) {
    for (Large b = 1; b < m.firstBase + m.strings.size(); ++b) {
      auto it = m.entriesOfBase.find(b);
      ASSERT_EQ(entry_ids(ext, b), it == m.entriesOfBase.end() ? Ids{} : it->second) << b;
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<Large, Large>> expect;
  for (const auto& o : order) expect.emplace_back(o.second, m.main_pos(o.first));
  ASSERT_EQ(walk(ext), expect);
}

struct ModelCase {
  const char* name;
  int type;
};

class DastInstantFieldExtModelTest : public DastInstantFieldExtTest,
                                     public ::testing::WithParamInterface<ModelCase> {};

}  // namespace

TEST_P(DastInstantFieldExtModelTest, EveryLookupMatchesTheModel) {
  const int type = GetParam().type;
  Model m;
  m.intervals = (type & FIELD_ABSTRACTION) != 0;
  m.advanced = (type & FIELD_ADVANCED) != 0;
  m.built = {"", "b", "d", "f"};
  m.firstRecord = 20;
  m.firstEntry = m.intervals ? 6 : 20;
  m.firstBase = 4;
  if (m.advanced)
    for (Large b = 0; b < m.built.size(); ++b) m.advancedId[m.built[b]] = b;

  DastBaseField f;
  make_field(&f, type, m.built, m.firstEntry);
  auto ext = extend(&f, m.firstRecord);

  const char* pool[] = {"a", "b", "c", "ab", "d", "", "a|b", "c|", "b|b", "e", "ca", "bb"};
  std::mt19937 rng(42 + type);
  std::vector<std::pair<Model, std::unique_ptr<Snapshot>>> snaps;
  std::string last = "a";
  for (int i = 0; i < 240; ++i) {
    std::string v = rng() % 2 ? last : pool[rng() % (sizeof pool / sizeof *pool)];
    last = v;
    int answer = ext->append_entry(m.firstRecord + (Large)m.records.size(), v.c_str(), nullptr);
    size_t before = m.entries.size();
    m.append(v);
    ASSERT_EQ(answer, m.entries.size() > before ? 1 : 0) << i;
    if (i % 40 == 17) {
      check(*ext, m);
      snaps.emplace_back(m, take(*ext));
    }
  }
  check(*ext, m);
  ASSERT_EQ(snaps.size(), 6u);
  EXPECT_GT(m.strings.size(), m.advanced ? 5u : 100u);
  EXPECT_LT(m.entries.size(), m.records.size() - (m.intervals ? 50 : 0) + 1);

  // A second map object reads the same; each snapshot shows its prefix.
  ZodFileMapMem other(name.c_str(), 1u << 14);
  DastBaseField g;
  make_field(&g, type, m.built, m.firstEntry);
  auto reader = extend(&g, m.firstRecord, &other);
  check(*reader, m);
  for (auto& s : snaps) {
    for (_DastInstantFieldExt* e : {ext.get(), reader.get()}) {
      activate(*e, s.second.get());
      check(*e, s.first);
      EXPECT_EQ(e->release_snapshot(), 0);
    }
  }
  check(*reader, m);
}

INSTANTIATE_TEST_SUITE_P(
    Types, DastInstantFieldExtModelTest,
    ::testing::Values(ModelCase{"advanced", FIELD_ADVANCED | FIELD_ORIGINAL},
                      ModelCase{"advanced_intervals", FIELD_ADVANCED | FIELD_ORIGINAL | FIELD_ABSTRACTION},
                      ModelCase{"basic", FIELD_BASIC | FIELD_ORIGINAL},
                      ModelCase{"basic_intervals", FIELD_BASIC | FIELD_ORIGINAL | FIELD_ABSTRACTION}),
    [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });
