// Instant updates of a served base: attaching its file map (chain of items,
// a second object or process on the same map, damaged and mismatched maps,
// undo after a failure, a map that runs out while the items are created),
// snapshots (layout, signs, sharing, reference counts, activation), diffs
// (explicit, implicit and refused deletions, the journal, validity),
// transfers, detectors and the trace lines. Fields get a small extension of
// their own that keeps one shared counter: every diff raises the counter of
// every field, so a snapshot shows a whole diff exactly when all field words
// agree with its record limit. One test runs the library's field extension
// against a model of the live records.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_instant_base_ext.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/test/dast_detector_fixture.h"
#include "kernel/dast/test/dast_fake_field_ext.h"
#include "kernel/dast/test/dast_instant_limit.h"
#include "kernel/dast/test/dast_lookup_fixture.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"

using dast_lookup_test::person_base;
using zod_test::ScopedCollect;
using zod_test::TempDir;

namespace {

constexpr Large NONE = 0xFFFFFFFFu;

// ---- a field extension with one shared counter ----

struct CountItem : public SharedItem {
  Large count;
  static Large magic() { return (Large)magic_number("FKFLD"); }
};

class CountFieldExt : public FakeFieldExt {
public:
  CountFieldExt(ZodFileMapMem* m, Large first_record) : mem(m), firstRecord(first_record) {}

  // Built records through the info map; instant ones have no entries here.
  Large get_entry_id_ext(Large record_id, Large* from, Large* to,
                         const DastInfoMap* info_map) const override {
    Large entry = record_id, f = record_id, t = record_id + 1;
    if (record_id >= firstRecord)
      entry = NONE;
    else if (info_map)
      info_map->get_range(record_id, &entry, &f, &t);
    if (from) *from = f;
    if (to) *to = t;
    return entry;
  }

  int create() override {
    item = mem->create_item<CountItem>();
    if (item == nullptr) return -1;
    item->init(CountItem::magic(), sizeof(CountItem));
    return 0;
  }
  int load() override {
    item = mem->attach_item<CountItem>();
    return item ? 0 : -1;
  }
  int snapshot_len() const override { return 1; }
  int create_snapshot(SnapshotIter* it) const override {
    it->append(count());
    return 1;
  }
  int activate_snapshot(SnapshotIter* it) override {
    toCount = it->fetch();
    ++activations;
    return 1;
  }
  int release_snapshot() override {
    toCount = NONE;
    return 0;
  }
  int clean_snapshot(SnapshotIter* it) override {
    it->fetch();
    ++cleans;
    return 1;
  }
  int append_entry(Large record_id, const char* text, ZodReporter* rep) override {
    if (keepCalls) FakeFieldExt::append_entry(record_id, text, rep);
    // Release: a reader that sees the count sees what came before it.
    __atomic_add_fetch(&item->count, 1, __ATOMIC_RELEASE);
    return 1;
  }
  Large count() const { return item ? shared_load_acquire(&item->count) : NONE; }

  ZodFileMapMem* mem;
  Large firstRecord;
  volatile CountItem* item = nullptr;
  Large toCount = NONE;
  int activations = 0;
  int cleans = 0;
  bool keepCalls = true;
};

DastInstantFieldExt* make_count_ext(ZodFileMapMem* mem, DastBaseField*, Large num_records,
                                    Large first_entry, Large first_base, TeraCollation*,
                                    const AliasGenConfig*) {
  CountFieldExt* ext = new CountFieldExt(mem, num_records);
  ext->firstEntryId = first_entry;
  ext->firstBaseId = first_base;
  return ext;
}

class ScopedFieldMaker {
public:
  explicit ScopedFieldMaker(DastInstantFieldExtMaker* m)
      : before(DastInstantFieldExt::set_maker(m)) {}
  ~ScopedFieldMaker() { DastInstantFieldExt::set_maker(before); }

private:
  DastInstantFieldExtMaker* before;
};

struct BaseDeleter {
  void operator()(DastBase* b) const { b->destroy(); }
};
using BasePtr = std::unique_ptr<DastBase, BaseDeleter>;

CountFieldExt* ext_of(const DastBase* b, int field) {
  return static_cast<CountFieldExt*>(b->get_base_field(field)->instFieldExt);
}

// The item names of a map's chain, from the header on.
std::vector<std::string> chain_of(ZodFileMapMem* mem) {
  static const char* const kNames[] = {"MEMAN", "BCNTR", "ARRAR", "TREER", "SNAPB", "FKFLD"};
  std::vector<std::string> out;
  Large at = 0;
  for (int guard = 0; guard < 200; ++guard) {
    volatile SharedItem* item = mem->map_offset<SharedItem>(at);
    std::string name = "?";
    for (const char* n : kNames)
      if (item->itemMagic == (Large)magic_number(n)) name = n;
    out.push_back(name);
    Large next = item->nextItem;
    if (next == at || next == 0) break;
    at = next;
  }
  return out;
}

std::vector<std::string> base_chain() {
  return {"MEMAN", "BCNTR", "ARRAR", "ARRAR", "ARRAR", "TREER", "SNAPB"};
}

std::vector<Large> published(const DastBase* b, Large half) {
  volatile SnapshotSharedItem* item = b->snapMan.snapShare;
  volatile Large* buf = item->buffer(half, b->snapMan.snapLen);
  return std::vector<Large>(buf, buf + b->snapMan.snapLen);
}

std::vector<Large> words(const Snapshot* s) {
  return std::vector<Large>(s->get_array(), s->get_array() + s->get_num_items());
}

std::vector<Large> ids_of(const DastInfoList* list) {
  const Large* a = nullptr;
  int n = list ? list->get(&a) : 0;
  return n > 0 ? std::vector<Large>(a, a + n) : std::vector<Large>();
}

Large sign_of(const DastBase* b) { return shared_load_acquire(&b->snapMan.snapShare->snapSign); }

class InstantBaseTest : public testing::Test {
protected:
  std::string map_name(const std::string& n = "inst") { return dir.file(n); }
  // The lookup fixture's four-field base (records 1 to 6), attached.
  BasePtr attached(bool del_only = false, const std::string& n = "inst") {
    BasePtr b(person_base());
    EXPECT_EQ(b->load_instant_extension(map_name(n).c_str(), del_only), 0);
    return b;
  }
  // The deletion set of the newest published snapshot.
  std::vector<Large> published_delset(DastBase* b) {
    Snapshot* s = b->get_instant_snapshot();
    EXPECT_EQ(b->activate_instant_snapshot(true, s, 0), 0);
    ZodAttach at;
    std::vector<Large> out = ids_of(b->make_instant_delset(&at));
    b->decr_instant_snapshot_ref_count(s);
    return out;
  }

  TempDir dir;
  ScopedFieldMaker maker{&make_count_ext};
  ScopedCollect quiet;
};

// ---- layout ----

TEST(DastBaseInstantLayout, SnapshotItemHasTheSignThenTwoBuffers) {
  EXPECT_EQ(sizeof(SnapshotSharedItem), 12u);
  EXPECT_EQ(SnapshotSharedItem::magic(), (Large)magic_number("SNAPB"));
  struct Case {
    Large len, bytes, buf1_offset;
  } cases[] = {{2, 28, 20}, {3, 36, 24}, {10, 92, 52}};
  for (const Case& c : cases) {
    EXPECT_EQ(SnapshotSharedItem::byte_size(c.len), c.bytes);
    std::vector<Large> raw(3 + 2 * c.len);
    auto* item = reinterpret_cast<volatile SnapshotSharedItem*>(raw.data());
    const volatile char* base = reinterpret_cast<const volatile char*>(item);
    EXPECT_EQ((const volatile char*)&item->snapSign - base, 8);
    EXPECT_EQ((const volatile char*)item->buffer(0, c.len) - base, 12);
    EXPECT_EQ((const volatile char*)item->buffer(1, c.len) - base, (long)c.buf1_offset);
  }
  EXPECT_EQ(DastBase::INSTANT_MAP_SIZE, 67108864u);
}

// ---- attaching ----

TEST_F(InstantBaseTest, DeletionsOnlyBaseMakesTheBaseItemsAndTwoWordSnapshots) {
  BasePtr b = attached(true);
  EXPECT_EQ(chain_of(b->mapMem), base_chain());
  EXPECT_EQ(b->snapMan.snapLen, 2u);
  EXPECT_EQ(sign_of(b.get()), 1u);
  EXPECT_EQ(published(b.get(), 1), (std::vector<Large>{7, 0}));  // the first sign's buffer
  EXPECT_TRUE(b->is_instant_new());
  EXPECT_TRUE(b->is_instant_active());
  EXPECT_TRUE(b->is_instant_valid());
  EXPECT_TRUE(b->get_instant_enabled());
  EXPECT_EQ(b->get_base_field(0)->instFieldExt, nullptr);
  EXPECT_EQ(b->mapMem->get_ini_size(), DastBase::INSTANT_MAP_SIZE);
  b->clear_instant_new();
  EXPECT_FALSE(b->is_instant_new());
}

TEST_F(InstantBaseTest, FullBaseChainsEveryFieldAfterTheSnapshotItem) {
  BasePtr b = attached();
  std::vector<std::string> want = base_chain();
  for (int i = 0; i < 4; ++i) want.push_back("FKFLD");
  EXPECT_EQ(chain_of(b->mapMem), want);
  EXPECT_EQ(b->snapMan.snapLen, 6u);
  EXPECT_EQ(published(b.get(), 1), (std::vector<Large>{7, 0, 0, 0, 0, 0}));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(b->get_base_field(i)->instExtEnabled);
}

TEST_F(InstantBaseTest, ABaseWithoutFieldsStillGetsTheBaseItems) {
  BasePtr b(new DastBase(0, nullptr, nullptr, "x", "/tmp", "utf-8", 0, 0, nullptr, 0, 0));
  ASSERT_EQ(b->load_instant_extension(map_name().c_str(), false), 0);
  EXPECT_EQ(chain_of(b->mapMem), base_chain());
  EXPECT_EQ(b->snapMan.snapLen, 2u);
}

TEST_F(InstantBaseTest, ARepeatedCallOnlyEnablesAgain) {
  BasePtr b = attached();
  ZodFileMapMem* mem = b->mapMem;
  ASSERT_EQ(b->set_instant_enabled(false), 0);
  EXPECT_EQ(b->load_instant_extension(map_name("other").c_str(), true), 0);
  EXPECT_EQ(b->mapMem, mem);
  EXPECT_FALSE(b->instDelOnly);
  EXPECT_TRUE(b->get_instant_enabled());
  struct stat st;
  EXPECT_NE(stat((map_name("other") + "#0.zds").c_str(), &st), 0);
}

TEST_F(InstantBaseTest, ChunkFilesAreTheOwnersAndNeverFollowALink) {
  BasePtr b = attached();
  struct stat st;
  ASSERT_EQ(stat((map_name() + "#0.zds").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  std::string target = dir.file("elsewhere");
  zod_test::spit(target, "");
  ASSERT_EQ(symlink(target.c_str(), (map_name("linked") + "#0.zds").c_str()), 0);
  BasePtr c(person_base());
  EXPECT_THROW(c->load_instant_extension(map_name("linked").c_str(), false), ZodException);
  EXPECT_FALSE(c->is_instant_active());
  EXPECT_EQ(c->mapMem, nullptr);
}

TEST_F(InstantBaseTest, ASecondObjectAttachesTheSameMapAndFollowsItsPublications) {
  BasePtr a = attached();
  BasePtr b = attached();
  EXPECT_FALSE(b->is_instant_new());
  EXPECT_EQ(chain_of(b->mapMem), chain_of(a->mapMem));
  EXPECT_EQ(b->snapMan.snapLen, a->snapMan.snapLen);
  const char* rec[] = {"brown", "eve", "bonn", "k9"};
  ASSERT_EQ(a->apply_instant_diff_snapshotted(rec, 5, nullptr), 0);
  Snapshot* s = b->get_instant_snapshot();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get_signature(), 2u);
  EXPECT_EQ(words(s), (std::vector<Large>{8, 0, 1, 1, 1, 1}));
  EXPECT_EQ(b->activate_instant_snapshot(true, s, 0), 0);
  EXPECT_EQ(b->get_num_records(), 8u);
  EXPECT_EQ(ext_of(b.get(), 2)->toCount, 1u);
  b->decr_instant_snapshot_ref_count(s);
}

TEST_F(InstantBaseTest, MismatchedChainsFailAndLeaveNothingAttached) {
  {
    BasePtr full = attached();
  }
  // One side built fewer structures: the commit finds more items.
  quiet.collect.texts.clear();
  BasePtr del(person_base());
  EXPECT_LT(del->load_instant_extension(map_name().c_str(), true), 0);
  EXPECT_TRUE(quiet.collect.has(
      "Shared memory structure incompatibility (different number of sub-structures).\n"));
  EXPECT_FALSE(del->is_instant_active());
  EXPECT_EQ(del->mapMem, nullptr);
  EXPECT_FALSE(del->get_instant_enabled());

  // A map made by the same base with one field more at the end.
  const char* names[] = {"a", "b"};
  {
    BasePtr two(new DastBase(2, names, nullptr, "x", "/tmp", "utf-8", 0, 0, nullptr, 0, 0));
    ASSERT_EQ(two->load_instant_extension(map_name("two").c_str(), false), 0);
  }
  quiet.collect.texts.clear();
  BasePtr one(new DastBase(1, names, nullptr, "x", "/tmp", "utf-8", 0, 0, nullptr, 0, 0));
  EXPECT_LT(one->load_instant_extension(map_name("two").c_str(), false), 0);
  EXPECT_TRUE(quiet.collect.has(
      "Shared memory structure incompatibility (different number of sub-structures).\n"));
  EXPECT_EQ(one->get_base_field(0)->instFieldExt, nullptr);  // undone

  // The other way round: the snapshot item is too small for the fields'
  // words, and nothing follows it.
  {
    BasePtr only = attached(true, "delonly");
  }
  quiet.collect.texts.clear();
  BasePtr full(person_base());
  EXPECT_EQ(full->load_instant_extension(map_name("delonly").c_str(), false), -1);
  EXPECT_TRUE(quiet.collect.has("Unexpected shared memory item signature.\n"));
  EXPECT_TRUE(quiet.collect.has("instant_ext_load()"));
  EXPECT_EQ(full->get_base_field(0)->instFieldExt, nullptr);  // undone
}

TEST_F(InstantBaseTest, ADamagedSnapshotItemFailsAndALaterCallTriesAgain) {
  Large snap_at = 0;
  {
    BasePtr a = attached();
    snap_at = (Large)((const volatile char*)a->snapMan.snapShare -
                      (const volatile char*)a->mapMem->map_offset<char>(0)) / 4;
  }
  ZodFileMapMem mem(map_name().c_str(), 16);
  volatile SharedItem* item = mem.map_offset<SharedItem>(snap_at);
  ASSERT_EQ(item->itemMagic, SnapshotSharedItem::magic());
  item->itemMagic = (Large)magic_number("XXXXX");
  quiet.collect.texts.clear();
  BasePtr b(person_base());
  EXPECT_EQ(b->load_instant_extension(map_name().c_str(), false), -1);
  EXPECT_TRUE(quiet.collect.has("Unexpected shared memory item signature.\n"));
  EXPECT_TRUE(quiet.collect.has("snapMan.snapShare = mapMem->attach_item<SnapshotSharedItem>()"));
  EXPECT_FALSE(b->is_instant_active());
  item->itemMagic = SnapshotSharedItem::magic();
  EXPECT_EQ(b->load_instant_extension(map_name().c_str(), false), 0);
  EXPECT_TRUE(b->is_instant_valid());
}

TEST_F(InstantBaseTest, WithoutExtensionOnlyDisablingSucceeds) {
  BasePtr b(person_base());
  EXPECT_EQ(b->set_instant_enabled(false), 0);
  EXPECT_EQ(b->set_instant_enabled(true), -1);
  EXPECT_TRUE(quiet.collect.has("Base has no instant extension.\n"));
  EXPECT_FALSE(b->is_instant_valid());
  EXPECT_FALSE(b->is_instant_active());
  EXPECT_FALSE(b->is_instant_new());
  EXPECT_EQ(b->get_instant_snapshot(), nullptr);
  Snapshot s(2);
  EXPECT_EQ(b->apply_instant_range(&s, 0), -1);
  const char* rec[] = {"a", "b", "c", "d"};
  EXPECT_EQ(b->apply_instant_diff(rec, 1, nullptr), -1);
  EXPECT_EQ(b->apply_instant_diff_snapshotted(rec, 1, nullptr), -1);
  EXPECT_EQ(b->create_and_publish_snapshot(), -1);
  EXPECT_EQ(b->set_open_snapshot_environment(), -1);
}

// ---- snapshots ----

TEST_F(InstantBaseTest, FetchesWithoutPublicationShareOneSnapshot) {
  BasePtr b = attached();
  Snapshot* s1 = b->get_instant_snapshot();
  Snapshot* s2 = b->get_instant_snapshot();
  ASSERT_EQ(s1, s2);
  EXPECT_EQ(s1->get_ref_count(), 3);  // the base's own reference included
  EXPECT_EQ(s1->get_signature(), 1u);
  EXPECT_EQ(b->incr_instant_snapshot_ref_count(s1), s1);
  EXPECT_EQ(s1->get_ref_count(), 4);

  ASSERT_EQ(b->create_and_publish_snapshot(), 0);
  Snapshot* s3 = b->get_instant_snapshot();
  ASSERT_NE(s3, s1);
  EXPECT_EQ(s3->get_signature(), 2u);
  EXPECT_EQ(s1->get_ref_count(), 3);  // the base dropped its own
  EXPECT_EQ(b->decr_instant_snapshot_ref_count(s1), 2);
  EXPECT_EQ(b->decr_instant_snapshot_ref_count(s1), 1);
  EXPECT_EQ(ext_of(b.get(), 0)->cleans, 0);
  EXPECT_EQ(b->decr_instant_snapshot_ref_count(s1), 0);  // freed and cleaned
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ext_of(b.get(), i)->cleans, 1);
  EXPECT_EQ(s3->get_ref_count(), 2);
  b->decr_instant_snapshot_ref_count(s3);
}

TEST_F(InstantBaseTest, PublicationNWritesBufferNAndOne) {
  BasePtr b = attached();
  const char* rec[] = {"brown", "eve", "bonn", "k9"};
  for (Large n = 2; n <= 6; ++n) {
    ASSERT_EQ(b->apply_instant_diff_snapshotted(rec, n, nullptr), 0);
    EXPECT_EQ(sign_of(b.get()), n);
    Large count = n - 1;
    EXPECT_EQ(published(b.get(), n & 1),
              (std::vector<Large>{7 + count, 0, count, count, count, count}));
    // The other buffer still holds the publication before.
    EXPECT_EQ(published(b.get(), (n - 1) & 1)[0], 6 + count);
  }
}

TEST_F(InstantBaseTest, FreeingTheAppliedSnapshotMakesItsSignActivateAgain) {
  BasePtr b = attached();
  CountFieldExt* e = ext_of(b.get(), 1);
  Snapshot* s = b->get_instant_snapshot();
  ASSERT_EQ(b->apply_instant_range(s, 0), 0);
  EXPECT_EQ(e->activations, 1);
  EXPECT_EQ(b->snapMan.snapSignApplied, 1u);
  ASSERT_EQ(b->apply_instant_range(s, 0), 0);
  EXPECT_EQ(e->activations, 1);  // the same sign costs nothing
  std::vector<Large> kept = words(s);
  ASSERT_EQ(b->create_and_publish_snapshot(), 0);
  Snapshot* newer = b->get_instant_snapshot();  // the base drops its reference on s
  b->decr_instant_snapshot_ref_count(s);        // the last one
  EXPECT_EQ(b->snapMan.snapSignApplied, NONE);
  Snapshot same(kept.size(), 1, kept.data());
  ASSERT_EQ(b->apply_instant_range(&same, 0), 0);
  EXPECT_EQ(e->activations, 2);
  b->decr_instant_snapshot_ref_count(newer);
}

TEST_F(InstantBaseTest, BlockIdZeroShowsEveryInstantRecord) {
  BasePtr b = attached();
  Snapshot* s = b->get_instant_snapshot();
  ASSERT_EQ(b->apply_instant_range(s, 0), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ext_of(b.get(), i)->limitRecord, 7u);
  Snapshot other(3);  // another base's words
  EXPECT_EQ(b->apply_instant_range(&other, 0), -1);
  b->decr_instant_snapshot_ref_count(s);
}

TEST_F(InstantBaseTest, ReleaseDropsTheCacheAndTheLimits) {
  BasePtr b = attached();
  Snapshot* s = b->get_instant_snapshot();
  ASSERT_EQ(b->activate_instant_snapshot(true, s, 0), 0);
  EXPECT_EQ(ext_of(b.get(), 0)->toCount, 0u);
  ASSERT_EQ(b->set_open_snapshot_environment(), 0);
  EXPECT_EQ(b->snapMan.snapCache, nullptr);
  EXPECT_EQ(b->snapMan.snapSignApplied, NONE);
  EXPECT_EQ(ext_of(b.get(), 0)->toCount, NONE);
  EXPECT_EQ(s->get_ref_count(), 1);
  b->decr_instant_snapshot_ref_count(s);
  ASSERT_EQ(b->activate_instant_snapshot(false, nullptr, 0), 0);
  EXPECT_FALSE(b->get_instant_enabled());
  EXPECT_FALSE(b->get_base_field(0)->instExtEnabled);
}

// Eight threads share one base; their commands take turns (as sessions of
// one process do), and each checks that what it activated is what it sees.
TEST_F(InstantBaseTest, EightThreadsTakingTurnsEachSeeTheirOwnSnapshot) {
  BasePtr reader = attached();
  BasePtr writer = attached();
  for (int i = 0; i < 4; ++i) ext_of(writer.get(), i)->keepCalls = false;
  std::mutex turn;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t]() {
      for (int round = 0; round < 300; ++round) {
        std::lock_guard<std::mutex> hold(turn);
        Snapshot* s = reader->get_instant_snapshot();
        if (reader->activate_instant_snapshot(true, s, 0) != 0) ++bad;
        Large limit = s->get_array()[0];
        if (reader->get_num_records() != limit) ++bad;
        for (int i = 0; i < 4; ++i)
          if (ext_of(reader.get(), i)->toCount != limit - 7) ++bad;
        if ((round + t) % 5 == 0) reader->release_snapshot();
        reader->decr_instant_snapshot_ref_count(s);
      }
    });
  }
  const char* rec[] = {"brown", "eve", "bonn", "k9"};
  Large applied = 0;
  for (; applied < 200; ++applied)
    ASSERT_EQ(writer->apply_instant_diff_snapshotted(rec, 1 + applied, nullptr), 0);
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(sign_of(reader.get()), 1 + applied);
  Snapshot* last = reader->get_instant_snapshot();
  EXPECT_EQ(last->get_ref_count(), 2);
  reader->decr_instant_snapshot_ref_count(last);
}

// ---- diffs ----

TEST_F(InstantBaseTest, DeletionsFollowTheIdFieldsOfTheDiff) {
  const int last_only[] = {0};
  const int last[] = {0}, first[] = {1};
  struct Step {
    std::vector<const char*> rec;
    bool implicit;
    bool sec;  // first name as secondary ID field
    std::vector<Large> delset;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"explicit deletion deletes the record and the new one",
       {{{"smith", "anna", nullptr, ""}, true, true, {1, 7}}}},
      {"a full record replaces its ID's record",
       {{{"jones", "carl", "bonn", "k9"}, true, true, {2}}}},
      {"without implicit deletes a full record deletes nothing",
       {{{"jones", "carl", "bonn", "k9"}, false, true, {}}}},
      {"newest first, up to the first deleted one",
       {{{"smith", "carl", nullptr, nullptr}, true, true, {3, 7}},
        {{"smith", nullptr, nullptr, nullptr}, true, false, {3, 7, 8}}}},
      {"a live newest record goes, an older deleted one stops the walk",
       {{{"smith", "anna", nullptr, nullptr}, true, true, {1, 7}},
        {{"smith", nullptr, nullptr, nullptr}, true, false, {1, 3, 7, 8}}}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BasePtr b = attached(false, "d" + std::to_string(round++));
    Huge block = 10;
    for (const Step& st : c.steps) {
      b->set_implicit_delete(st.implicit);
      ASSERT_EQ(b->set_index_fields(st.sec ? last : last_only, 1, st.sec ? first : nullptr,
                                    st.sec ? 1 : 0),
                0);
      ASSERT_EQ(b->apply_instant_diff_snapshotted(st.rec.data(), block++, nullptr), 0);
      EXPECT_EQ(published_delset(b.get()), st.delset);
    }
  }
}

TEST_F(InstantBaseTest, NullStringsReachTheFieldsAsEmptyValues) {
  BasePtr b = attached();
  const char* rec[] = {"brown", nullptr, nullptr, "k9"};
  ASSERT_EQ(b->apply_instant_diff_snapshotted(rec, 3, nullptr), 0);
  EXPECT_EQ(ext_of(b.get(), 1)->calls.back(), "append 7 ");
  EXPECT_EQ(ext_of(b.get(), 3)->calls.back(), "append 7 k9");
}

TEST_F(InstantBaseTest, ASingleFieldBaseHasNoExplicitDeletions) {
  const char* names[] = {"id"};
  BasePtr b(new DastBase(1, names, nullptr, "x", "/tmp", "utf-8", 0, 0, nullptr, 0, 0));
  const int id[] = {0};
  ASSERT_EQ(b->set_index_fields(id, 1, nullptr, 0), 0);
  ASSERT_EQ(b->load_instant_extension(map_name().c_str(), false), 0);
  const char* rec[] = {"k1"};
  ASSERT_EQ(b->apply_instant_diff_snapshotted(rec, 1, nullptr), 0);
  EXPECT_EQ(published_delset(b.get()), std::vector<Large>{});
}

TEST_F(InstantBaseTest, TheJournalKeepsOneEntryPerBlockAndRefusesOlderBlocks) {
  BasePtr b = attached();
  const char* rec[] = {"brown", "eve", "bonn", "k9"};
  ASSERT_EQ(b->apply_instant_diff_snapshotted(rec, 5, nullptr), 0);
  ASSERT_EQ(b->apply_instant_diff_snapshotted(rec, 5, nullptr), 0);
  ASSERT_EQ(b->apply_instant_diff_snapshotted(rec, 9, nullptr), 0);
  DastInstantBaseExt* ext = b->instBaseExt;
  EXPECT_EQ(ext->get_from_record_id(5), 7u);
  EXPECT_EQ(ext->get_from_record_id(6), 9u);
  EXPECT_EQ(ext->get_block_id(8), 5u);
  EXPECT_EQ(ext->get_block_id(9), 9u);
  Large max = ext->get_max_record_id();
  EXPECT_EQ(b->apply_instant_diff_snapshotted(rec, 4, nullptr), -1);
  EXPECT_EQ(ext->get_max_record_id(), max);  // nothing reserved
  EXPECT_TRUE(b->is_instant_valid());
}

TEST_F(InstantBaseTest, ADeletionsOnlyBaseReservesNoRecordAndDeletesItsOwn) {
  BasePtr b = attached(true);
  const int last[] = {0}, first[] = {1};
  ASSERT_EQ(b->set_index_fields(last, 1, first, 1), 0);
  const char* rec[] = {"jones", "bob", "bonn", "k9"};
  ASSERT_EQ(b->apply_instant_diff_snapshotted(rec, 4, nullptr), 0);
  EXPECT_EQ(b->instBaseExt->get_max_record_id(), 6u);
  EXPECT_EQ(b->instBaseExt->get_from_record_id(4), 7u);  // the base's record count
  EXPECT_EQ(published_delset(b.get()), std::vector<Large>{2});
}

TEST_F(InstantBaseTest, UnpublishedChangesOfAnotherWriterAreRefused) {
  BasePtr a = attached();
  BasePtr b = attached();
  const char* rec[] = {"brown", "eve", "bonn", "k9"};
  ASSERT_EQ(a->set_open_snapshot_environment(), 0);
  ASSERT_EQ(a->apply_instant_diff(rec, 2, nullptr), 0);
  EXPECT_FALSE(a->is_instant_valid());
  EXPECT_FALSE(b->is_instant_valid());
  EXPECT_EQ(b->apply_instant_diff(rec, 2, nullptr), -1);
  EXPECT_EQ(b->apply_instant_diff_snapshotted(rec, 2, nullptr), -1);
  EXPECT_EQ(b->create_and_publish_snapshot(), -1);
  EXPECT_EQ(sign_of(a.get()), 1u);
  // The writer of the message goes on and publishes it whole.
  ASSERT_EQ(a->apply_instant_diff(rec, 3, nullptr), 0);
  ASSERT_EQ(a->create_and_publish_snapshot(), 0);
  EXPECT_TRUE(b->is_instant_valid());
  EXPECT_EQ(published(a.get(), 0), (std::vector<Large>{9, 0, 2, 2, 2, 2}));
  EXPECT_EQ(b->apply_instant_diff_snapshotted(rec, 4, nullptr), 0);
}

// ---- transfers ----

TEST_F(InstantBaseTest, TransfersStopAtThePublishedRecords) {
  BasePtr from = attached();
  BasePtr to = attached(false, "target");
  EXPECT_EQ(from->transfer_instant_records(to.get(), 0, nullptr), 0);
  EXPECT_EQ(from->transfer_instant_records(to.get(), 7, nullptr), 0);
  EXPECT_EQ(sign_of(to.get()), 1u);  // nothing published
  EXPECT_FALSE(to->is_instant_new());

  // A journal entry whose records are not yet published: none transferred,
  // but the target publishes.
  const char* rec[] = {"brown", "eve", "bonn", "k9"};
  ASSERT_EQ(from->set_open_snapshot_environment(), 0);
  ASSERT_EQ(from->apply_instant_diff(rec, 7, nullptr), 0);
  EXPECT_EQ(from->transfer_instant_records(to.get(), 7, nullptr), 0);
  EXPECT_EQ(sign_of(to.get()), 2u);
  EXPECT_EQ(to->instBaseExt->get_max_record_id(), 6u);

  ASSERT_EQ(from->create_and_publish_snapshot(), 0);
  ASSERT_EQ(from->apply_instant_diff_snapshotted(rec, 8, nullptr), 0);
  EXPECT_EQ(from->transfer_instant_records(to.get(), 7, nullptr), 2);
  EXPECT_EQ(sign_of(to.get()), 3u);
  EXPECT_EQ(to->instBaseExt->get_max_record_id(), 8u);
  EXPECT_EQ(to->instBaseExt->get_block_id(7), 7u);
  EXPECT_EQ(to->instBaseExt->get_block_id(8), 8u);
}


// ---- a model of the live records, with the library's own field extension ----

struct ModelRecord {
  std::string last;
  std::vector<std::string> first;  // its values
  bool deleted = false;
};

// Records 1 to 6 of the fixture base.
std::map<Large, ModelRecord> fixture_records() {
  return {{1, {"smith", {"anna"}}}, {2, {"jones", {"bob", "carl"}}}, {3, {"smith", {"carl"}}},
          {4, {"brown", {"anna"}}}, {5, {"", {"dave"}}},             {6, {"jones", {""}}}};
}

class InstantModelTest : public testing::Test {
protected:
  TempDir dir;
  ScopedCollect quiet;
};

// Random additions, replacements and deletions through the library's field
// extension, published every few diffs;
// after each publication the deletion set and the record limit equal the
// model's, and a second object on the same map agrees.
TEST_F(InstantModelTest, DeletionsAndRecordIdsFollowAModelOfTheLiveRecords) {
  if (DastInstantFieldExt::get_maker() == nullptr) GTEST_SKIP() << "no field extension";
  BasePtr b(person_base());
  const int last[] = {0}, first[] = {1};
  ASSERT_EQ(b->set_index_fields(last, 1, first, 1), 0);
  std::string name = dir.file("model");
  ASSERT_EQ(b->load_instant_extension(name.c_str(), false), 0);
  BasePtr other(person_base());
  ASSERT_EQ(other->set_index_fields(last, 1, first, 1), 0);
  ASSERT_EQ(other->load_instant_extension(name.c_str(), false), 0);

  std::map<Large, ModelRecord> model = fixture_records();
  // Built values only: the fixture's fields keep no index of new strings
  // (no strings storage bits, no method), so only built strings are found.
  const char* lasts[] = {"smith", "jones", "brown", "smith"};
  const char* firsts[] = {"anna", "bob", "carl", "dave"};
  std::mt19937 rng(42);
  Large next = 7;
  Huge block = 1;
  ASSERT_EQ(b->set_open_snapshot_environment(), 0);
  for (int step = 1; step <= 120; ++step) {
    std::string l = lasts[rng() % 4], f = firsts[rng() % 4];
    bool erase = rng() % 4 == 0;
    std::string city = erase ? "" : "bonn", id = erase ? "" : "n" + std::to_string(step);
    const char* rec[] = {l.c_str(), f.c_str(), city.c_str(), id.c_str()};
    if (rng() % 3 == 0) ++block;
    ASSERT_EQ(b->apply_instant_diff(rec, block, nullptr), 0) << step;
    // The model: the records of the key, newest first, up to a deleted one.
    std::vector<Large> match;
    for (auto& [r, m] : model)
      if (m.last == l && std::find(m.first.begin(), m.first.end(), f) != m.first.end())
        match.push_back(r);
    for (auto it = match.rbegin(); it != match.rend() && !model[*it].deleted; ++it)
      model[*it].deleted = true;
    model[next] = {l, {f}, erase};
    ++next;
    if (step % 5 == 0) {
      ASSERT_EQ(b->create_and_publish_snapshot(), 0);
      std::vector<Large> want;
      for (auto& [r, m] : model)
        if (m.deleted) want.push_back(r);
      for (DastBase* reader : {b.get(), other.get()}) {
        Snapshot* s = reader->get_instant_snapshot();
        ASSERT_EQ(reader->activate_instant_snapshot(true, s, 0), 0);
        ZodAttach at;
        EXPECT_EQ(ids_of(reader->make_instant_delset(&at)), want) << step;
        EXPECT_EQ(reader->instBaseExt->get_max_record_id(), next - 1);
        EXPECT_EQ(reader->get_num_records(), next);
        reader->decr_instant_snapshot_ref_count(s);
      }
      ASSERT_EQ(b->set_open_snapshot_environment(), 0);
    }
  }
}

// ---- a creation the map cannot hold ----

class InstantCreateTest : public testing::Test {
protected:
  // Six records in an advanced and a basic field, both with the library's
  // EDIT method, saved to `saved`; false when EDIT is not registered.
  bool save_edit_base() {
    const char* names[] = {"last", "city"};
    const char* types[] = {"ADVANCED|CHANGING|FULL|ORIGINAL", "BASIC|CHANGING|FULL|ORIGINAL"};
    const std::string src = dir.file("people.txt");
    zod_test::spit(src, "smith\tberlin\njones\tbonn\nbrown\tbremen\nmiller\tbonn\n"
                        "smith\tessen\nwagner\tberlin\n");
    BasePtr b(new DastBase(2, names, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0));
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(b->assign(names[i], types[i], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, -1, ZodReporter::null(), 0),
                0);
      DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("EDIT");
      if (m == nullptr) return false;
      EXPECT_EQ(m->configure_build_options("", nullptr), 0);
      EXPECT_EQ(m->configure_recall_options(""), 0);
      EXPECT_EQ(b->configure_field(names[i], m), i);
    }
    EXPECT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0);
    EXPECT_EQ(b->make_all_access(&quiet.collect), 0);
    EXPECT_GE(b->dump(saved.c_str()), 0);
    return true;
  }
  DastBase* served() {
    DastBase* b = new DastBase();
    EXPECT_EQ(b->load(saved.c_str(), ZodWrap::FROM_MAP), 0);
    return b;
  }

  TempDir dir;
  std::string saved = dir.file("people.zdb");
  ScopedCollect quiet;
};

TEST_F(InstantCreateTest, ACreationTheMapCannotHoldFailsAndALaterOneSucceeds) {
  if (DastInstantFieldExt::get_maker() == nullptr) GTEST_SKIP() << "no field extension";
  if (!save_edit_base()) GTEST_SKIP() << "EDIT is not registered";
  ASSERT_FALSE(HasFailure());
  EXPECT_GT(dast_test::check_creation_under_allocation_limits([this] { return served(); }, dir,
                                                              {"zander", "quedlinburg"}, &quiet.collect),
            0);
  // Built values are found beside the instant ones.
  BasePtr b(served());
  ASSERT_EQ(b->load_instant_extension(dir.file("limit0").c_str(), false), 0);
  EXPECT_EQ(dast_test::recalled_records(b->get_base_field(0), "smith"), (std::set<Large>{1, 5}));
  EXPECT_EQ(dast_test::recalled_records(b->get_base_field(0), "zander"), (std::set<Large>{7}));
}

TEST_F(InstantCreateTest, ABaseWhoseCreationFailedServesItsBuiltRecords) {
  if (DastInstantFieldExt::get_maker() == nullptr) GTEST_SKIP() << "no field extension";
  if (!save_edit_base()) GTEST_SKIP() << "EDIT is not registered";
  ASSERT_FALSE(HasFailure());
  // Some limits fail in the base's own items, some in a field's or its
  // method's: the base then goes on without extension and ends cleanly.
  for (long k : {0L, 3L, 6L, 12L, 30L, 55L}) {
    SCOPED_TRACE("allocations " + std::to_string(k));
    BasePtr b(served());
    {
      dast_test::AllocationLimit limit;
      limit.after(k);
      EXPECT_LT(b->load_instant_extension(dir.file("failed" + std::to_string(k)).c_str(), false), 0);
    }
    EXPECT_FALSE(b->get_instant_enabled());
    EXPECT_EQ(dast_test::recalled_records(b->get_base_field(0), "smith"), (std::set<Large>{1, 5}));
    EXPECT_EQ(dast_test::recalled_records(b->get_base_field(1), "bonn"), (std::set<Large>{2, 4}));
  }
}

// ---- detectors ----

Large detectFirstId = 0;

DastInstantDetectExt* make_detect_ext(ZodFileMapMem*, Large first) {
  detectFirstId = first;
  return new dast_detector_test::FakeDetectExt(first);
}

class ExtendableDetector : public dast_detector_test::TestDetector {
public:
  bool is_extendable() const override { return true; }
};

TEST_F(InstantBaseTest, DetectorsContinueAfterTheirLastFieldAndWatchItsValues) {
  DastInstantDetectExtMaker* before = DastInstantDetectExt::set_maker(&make_detect_ext);
  for (bool extendable : {false, true}) {
    SCOPED_TRACE(extendable);
    BasePtr b(dast_detector_test::word_base(dir.path(), {"a", "b", "c"},
                                            {{"x", "y"}, {"p", "q", "r"}, {"z"}}));
    const char* fields[] = {"a", "b"};
    ASSERT_EQ(b->assign_detector("d", DastBase::INDEX, nullptr, 2, fields, 0, nullptr, nullptr, 0,
                                 nullptr),
              0);
    DastDetector* d = b->get_detector(0);
    d->detectorFields[1].idOffset = 100;
    if (extendable) {
      ASSERT_EQ(b->configure_detector(0, new ExtendableDetector()), 0);
    }
    ASSERT_EQ(b->load_instant_extension(map_name(extendable ? "e" : "n").c_str(), false), 0);
    EXPECT_EQ(detectFirstId, 100u + 4u);  // field b's base ids 0 to 3
    ASSERT_NE(d->instExt, nullptr);
    EXPECT_TRUE(d->instExtEnabled);
    for (int f = 0; f < 3; ++f) {
      const std::vector<std::string>& calls = ext_of(b.get(), f)->calls;
      bool noticed = std::find(calls.begin(), calls.end(), "detector") != calls.end();
      EXPECT_EQ(noticed, extendable && f < 2) << f;
    }
  }
  DastInstantDetectExt::set_maker(before);
}


TEST_F(InstantBaseTest, TheTraceSwitchShowsAttachingAndPublishing) {
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  {
    BasePtr a = attached(true);
    EXPECT_TRUE(quiet.collect.has("Deletions only: true"));
    EXPECT_TRUE(quiet.collect.has("[IU_VERBOSE] Wrote snapshot 1 on base"));
    ASSERT_EQ(a->create_and_publish_snapshot(), 0);
    quiet.collect.texts.clear();
    BasePtr b = attached(true);
    EXPECT_TRUE(quiet.collect.has("[IU_VERBOSE] Attached snapshot buffer with sign 2 for base"));
    EXPECT_TRUE(quiet.collect.has("[IU_VERBOSE] Finished loading existing instant extension"));
  }
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  quiet.collect.texts.clear();
  BasePtr c = attached(true, "quiet");
  EXPECT_FALSE(quiet.collect.has("[IU_VERBOSE]"));
}

}  // namespace
