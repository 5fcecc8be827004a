// Instant updates across processes: two processes attaching one fresh map at
// the same moment, two writer processes taking turns, and a reader process
// that follows the publications of a writer. Fields get a small extension
// keeping one shared counter that every diff raises, so a snapshot holds
// whole diffs exactly when every field's word equals the number of instant
// records. Every child is bounded (killed after its time).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/test/dast_fake_field_ext.h"
#include "kernel/dast/test/dast_lookup_fixture.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_snapshot.h"

using dast_lookup_test::person_base;
using zod_test::ScopedCollect;
using zod_test::TempDir;

namespace {

constexpr Large BUILT = 7;  // the fixture base's record count
constexpr int FIELDS = 4;

struct CounterItem : public SharedItem {
  Large count;
  static Large magic() { return (Large)magic_number("FKCNT"); }
};

// A process that sets these stops for good inside the creation of field
// `stallAt` (its item allocated, the chain not yet marked), once it has
// told `stallFd`.
int stallAt = -1;
int stallFd = -1;
int numCreated = 0;

class CounterFieldExt : public FakeFieldExt {
public:
  explicit CounterFieldExt(ZodFileMapMem* m) : mem(m) {}
  int create() override {
    item = mem->create_item<CounterItem>();
    if (numCreated++ == stallAt) {
      if (write(stallFd, "s", 1) != 1) _exit(4);
      for (;;) pause();
    }
    if (item == nullptr) return -1;
    item->init(CounterItem::magic(), sizeof(CounterItem));
    return 0;
  }
  int load() override {
    item = mem->attach_item<CounterItem>();
    return item ? 0 : -1;
  }
  int snapshot_len() const override { return 1; }
  int create_snapshot(SnapshotIter* it) const override {
    it->append(shared_load_acquire(&item->count));
    return 1;
  }
  int activate_snapshot(SnapshotIter* it) override {
    toCount = it->fetch();
    return 1;
  }
  int release_snapshot() override {
    toCount = FM_NONE;
    return 0;
  }
  int clean_snapshot(SnapshotIter* it) override {
    it->fetch();
    return 1;
  }
  // Built records only; instant ones have no entries here.
  Large get_entry_id_ext(Large record_id, Large* from, Large* to,
                         const DastInfoMap* info_map) const override {
    Large entry = record_id >= BUILT ? FM_NONE : record_id, f = record_id, t = record_id + 1;
    if (record_id < BUILT && info_map) info_map->get_range(record_id, &entry, &f, &t);
    if (from) *from = f;
    if (to) *to = t;
    return entry;
  }
  int append_entry(Large, const char*, ZodReporter*) override {
    __atomic_add_fetch(&item->count, 1, __ATOMIC_RELEASE);
    return 1;
  }

  ZodFileMapMem* mem;
  volatile CounterItem* item = nullptr;
  Large toCount = FM_NONE;
};

DastInstantFieldExt* make_counter(ZodFileMapMem* mem, DastBaseField*, Large, Large first_entry,
                                  Large first_base, TeraCollation*, const AliasGenConfig*) {
  CounterFieldExt* ext = new CounterFieldExt(mem);
  ext->firstEntryId = first_entry;
  ext->firstBaseId = first_base;
  return ext;
}

struct BaseDeleter {
  void operator()(DastBase* b) const { b->destroy(); }
};
using BasePtr = std::unique_ptr<DastBase, BaseDeleter>;

const char* const kRecord[] = {"brown", "eve", "bonn", "k9"};

class InstantProcTest : public testing::Test {
public:
  void SetUp() override { before = DastInstantFieldExt::set_maker(&make_counter); }
  void TearDown() override { DastInstantFieldExt::set_maker(before); }

  BasePtr attach(const std::string& name) {
    BasePtr b(person_base());
    if (b->load_instant_extension(name.c_str(), false) != 0) return BasePtr();
    return b;
  }
  // Blocks until the other side writes a byte.
  static void wait_for(int fd) {
    char c;
    while (read(fd, &c, 1) < 0) {
    }
  }

  TempDir dir;
  ScopedCollect quiet;
  DastInstantFieldExtMaker* before = nullptr;
};

// The number of items in the chain of a map.
int chain_length(ZodFileMapMem* mem) {
  Large at = 0;
  int n = 1;
  for (; n < 100; ++n) {
    Large next = mem->map_offset<SharedItem>(at)->nextItem;
    if (next == at || next == 0) break;
    at = next;
  }
  return n;
}

TEST_F(InstantProcTest, TwoProcessesAttachingOneFreshMapCreateItOnce) {
  for (int round = 0; round < 12; ++round) {
    std::string name = dir.file("fresh" + std::to_string(round));
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      wait_for(go[0]);
      BasePtr b = attach(name);
      _exit(b && b->is_instant_valid() ? 0 : 1);
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    BasePtr mine = attach(name);
    EXPECT_EQ(zod_test::wait_child(pid, 20), 0) << round;
    close(go[0]);
    close(go[1]);
    ASSERT_TRUE(mine) << round;
    EXPECT_TRUE(mine->is_instant_valid());
    BasePtr third = attach(name);
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->is_instant_new());
    // Header, five base items, the snapshot item, one item per field.
    EXPECT_EQ(chain_length(third->mapMem), 1 + 5 + 1 + FIELDS);
    EXPECT_EQ(shared_load_acquire(&third->snapMan.snapShare->snapSign), 1u);
  }
}

TEST_F(InstantProcTest, TwoWriterProcessesTakeTurns) {
  const int per_writer = 150;
  std::string name = dir.file("writers");
  BasePtr mine = attach(name);
  ASSERT_TRUE(mine);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  auto write_all = [&](DastBase* b) {
    int failed = 0;
    // The same block id on both sides: the journal refuses older blocks.
    for (int i = 0; i < per_writer; ++i)
      failed += b->apply_instant_diff_snapshotted(kRecord, 5, nullptr) != 0;
    return failed;
  };
  if (pid == 0) {
    BasePtr child = attach(name);
    wait_for(go[0]);
    _exit(child && write_all(child.get()) == 0 ? 0 : 1);
  }
  ASSERT_EQ(write(go[1], "g", 1), 1);
  EXPECT_EQ(write_all(mine.get()), 0);
  EXPECT_EQ(zod_test::wait_child(pid, 60), 0);
  close(go[0]);
  close(go[1]);
  const Large total = 2 * per_writer;
  EXPECT_EQ(shared_load_acquire(&mine->snapMan.snapShare->snapSign), 1 + total);
  EXPECT_TRUE(mine->is_instant_valid());
  Snapshot* s = mine->get_instant_snapshot();
  std::vector<Large> want = {BUILT + total, 0};
  for (int i = 0; i < FIELDS; ++i) want.push_back(total);
  EXPECT_EQ(std::vector<Large>(s->get_array(), s->get_array() + s->get_num_items()), want);
  mine->decr_instant_snapshot_ref_count(s);
}

TEST_F(InstantProcTest, AReaderProcessSeesWholeDiffsInEverySnapshot) {
  const int messages = 150;
  const Large last_sign = 1 + messages;
  std::string name = dir.file("follow");
  BasePtr writer = attach(name);
  ASSERT_TRUE(writer);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    BasePtr reader = attach(name);
    if (!reader) _exit(2);
    if (write(go[1], "r", 1) != 1) _exit(8);
    Large seen_sign = 0, seen_limit = 0;
    for (long step = 0; step < 20000000; ++step) {
      Snapshot* s = reader->get_instant_snapshot();
      if (reader->activate_instant_snapshot(true, s, 0) != 0) _exit(3);
      Large sign = s->get_signature(), limit = s->get_array()[0];
      if (sign < seen_sign || limit < seen_limit) _exit(4);
      if (reader->get_num_records() != limit) _exit(5);
      for (int i = 0; i < FIELDS; ++i) {
        auto* ext = static_cast<CounterFieldExt*>(reader->get_base_field(i)->instFieldExt);
        // Every diff reaches every field; messages come whole.
        if (ext->toCount != limit - BUILT || (limit - BUILT) % 2 != 0) _exit(6);
      }
      seen_sign = sign;
      seen_limit = limit;
      reader->decr_instant_snapshot_ref_count(s);
      if (sign == last_sign) _exit(0);
    }
    _exit(7);
  }
  wait_for(go[0]);
  for (int m = 0; m < messages; ++m) {
    // A message of two diffs, published once.
    ASSERT_EQ(writer->set_open_snapshot_environment(), 0);
    ASSERT_EQ(writer->apply_instant_diff(kRecord, 3, nullptr), 0);
    ASSERT_EQ(writer->apply_instant_diff(kRecord, 3, nullptr), 0);
    ASSERT_EQ(writer->create_and_publish_snapshot(), 0);
  }
  EXPECT_EQ(zod_test::wait_child(pid, 60), 0);
  close(go[0]);
  close(go[1]);
}

// A writer killed at a random point: every publication it acknowledged is
// seen, the published snapshot holds whole diffs, and a map it left with
// unpublished changes refuses further diffs instead of publishing them.
// A writer killed while it creates a fresh map leaves a chain without its
// last mark, which no process could load: the next opener makes it anew.
TEST_F(InstantProcTest, AMapWhoseCreatorWasKilledIsCreatedAnew) {
  for (int at = 0; at < FIELDS; ++at) {
    std::string name = dir.file("unfinished" + std::to_string(at));
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(told[0]);
      stallAt = at;
      numCreated = 0;
      stallFd = told[1];
      attach(name);
      _exit(5);
    }
    close(told[1]);
    char c = 0;
    ASSERT_EQ(read(told[0], &c, 1), 1) << at;
    close(told[0]);
    kill(pid, SIGKILL);
    zod_test::wait_child(pid, 20);

    quiet.collect.texts.clear();
    BasePtr later = attach(name);
    ASSERT_TRUE(later) << at;
    EXPECT_TRUE(later->is_instant_new());
    EXPECT_TRUE(later->is_instant_valid());
    EXPECT_TRUE(quiet.collect.has("was left unfinished by its creator")) << quiet.collect.joined();
    EXPECT_EQ(chain_length(later->mapMem), 1 + 5 + 1 + FIELDS);
    EXPECT_EQ(later->apply_instant_diff_snapshotted(kRecord, 1, nullptr), 0);
    BasePtr reader = attach(name);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->is_instant_new());
    Snapshot* s = reader->get_instant_snapshot();
    EXPECT_EQ(s->get_array()[0], BUILT + 1);
    reader->decr_instant_snapshot_ref_count(s);
  }
}

TEST_F(InstantProcTest, AKilledWriterLeavesWholePublishedDiffsBehind) {
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    std::string name = dir.file("killed" + std::to_string(round));
    ASSERT_TRUE(attach(name));
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(acks[0]);
      BasePtr w = attach(name);
      for (Large n = 2; w; ++n) {
        if (w->apply_instant_diff_snapshotted(kRecord, 1, nullptr) != 0) _exit(1);
        if (write(acks[1], &n, sizeof(n)) != (ssize_t)sizeof(n)) _exit(2);
      }
      _exit(3);
    }
    close(acks[1]);
    Large acked = 1, sign = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2000 + rng() % 20000);
    while (std::chrono::steady_clock::now() < until && read(acks[0], &sign, sizeof(sign)) > 0)
      acked = sign;
    kill(pid, SIGKILL);
    zod_test::wait_child(pid, 20);
    while (read(acks[0], &sign, sizeof(sign)) > 0) acked = sign;
    close(acks[0]);

    BasePtr later = attach(name);
    ASSERT_TRUE(later);
    Snapshot* s = later->get_instant_snapshot();
    const Large published = s->get_signature();
    EXPECT_GE(published, acked) << round;
    Large limit = s->get_array()[0];
    EXPECT_EQ(limit - BUILT, published - 1);
    for (int i = 0; i < FIELDS; ++i) EXPECT_EQ(s->get_array()[2 + i], limit - BUILT);
    later->decr_instant_snapshot_ref_count(s);
    if (later->is_instant_valid()) {
      EXPECT_EQ(later->apply_instant_diff_snapshotted(kRecord, 1, nullptr), 0);
    } else {
      EXPECT_EQ(later->apply_instant_diff_snapshotted(kRecord, 1, nullptr), -1);
      EXPECT_EQ(later->create_and_publish_snapshot(), -1);
      EXPECT_EQ(shared_load_acquire(&later->snapMan.snapShare->snapSign), published);
    }
  }
}

// A child writes one diff on `b` once it may, then writes a byte to `done`.
// The parent holds the lock (over diffs of its own and a publication) while
// it checks that the child waits, then lets go. `inherited`: the child uses
// the parent's own base object, its lock descriptor inherited by the fork.
void lock_excludes_a_child(InstantProcTest* t, const std::string& name, bool inherited) {
  BasePtr mine = t->attach(name);
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->apply_instant_diff_snapshotted(kRecord, 1, nullptr), 0);  // descriptor open
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(mine->lock_instant_writer(), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(done[0]);
    BasePtr own = inherited ? BasePtr() : t->attach(name);
    DastBase* b = inherited ? mine.get() : own.get();
    int rc = b ? b->apply_instant_diff_snapshotted(kRecord, 3, nullptr) : -1;
    if (write(done[1], "d", 1) != 1) rc = -1;
    _exit(rc == 0 ? 0 : 1);
  }
  close(done[1]);
  // Nested holding inside the block, as the calls below take the lock.
  EXPECT_EQ(mine->set_open_snapshot_environment(), 0);
  EXPECT_EQ(mine->apply_instant_diff(kRecord, 2, nullptr), 0);
  EXPECT_EQ(mine->apply_instant_diff(kRecord, 2, nullptr), 0);
  struct pollfd p = {done[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0) << "the child wrote while the parent held the lock";
  EXPECT_EQ(mine->create_and_publish_snapshot(), 0);
  EXPECT_EQ(poll(&p, 1, 100), 0) << "the child wrote while the parent held the lock";
  mine->unlock_instant_writer();
  EXPECT_EQ(zod_test::wait_child(pid, 60), 0);
  close(done[0]);

  BasePtr later = t->attach(name);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->is_instant_valid());
  Snapshot* s = later->get_instant_snapshot();
  std::vector<Large> want = {BUILT + 4, 0};
  for (int i = 0; i < FIELDS; ++i) want.push_back(4);
  EXPECT_EQ(std::vector<Large>(s->get_array(), s->get_array() + s->get_num_items()), want);
  EXPECT_EQ(s->get_signature(), 4u);  // first, one diff, the block, the child's diff
  later->decr_instant_snapshot_ref_count(s);
}

TEST_F(InstantProcTest, AHeldBlockLockMakesAnotherWriterProcessWait) {
  lock_excludes_a_child(this, dir.file("block"), false);
}

TEST_F(InstantProcTest, AForkedChildOfTheLockHolderWaitsOnTheInheritedBase) {
  lock_excludes_a_child(this, dir.file("inherited"), true);
}

// Eight threads share one base object and write blocks of two diffs, each
// block under one holding of the lock (nested by the calls inside it): every
// block is whole and the state stays the published one.
TEST_F(InstantProcTest, ThreadsOfOneBaseTakeTurnsOverBlocks) {
  constexpr int kThreads = 8, kBlocks = 30;
  BasePtr mine = attach(dir.file("threads"));
  ASSERT_TRUE(mine);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kBlocks; ++i) {
        if (mine->lock_instant_writer() != 0) {
          ++failed;
          continue;
        }
        failed += mine->set_open_snapshot_environment() != 0;
        failed += mine->apply_instant_diff(kRecord, 7, nullptr) != 0;
        failed += mine->apply_instant_diff(kRecord, 7, nullptr) != 0;
        failed += mine->create_and_publish_snapshot() != 0;
        mine->unlock_instant_writer();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  const Large total = 2 * kThreads * kBlocks;
  EXPECT_TRUE(mine->is_instant_valid());
  Snapshot* s = mine->get_instant_snapshot();
  std::vector<Large> want = {BUILT + total, 0};
  for (int i = 0; i < FIELDS; ++i) want.push_back(total);
  EXPECT_EQ(std::vector<Large>(s->get_array(), s->get_array() + s->get_num_items()), want);
  EXPECT_EQ(s->get_signature(), 1u + kThreads * kBlocks);
  mine->decr_instant_snapshot_ref_count(s);
}

}  // namespace
