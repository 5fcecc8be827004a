// Shared by the instant tests of the automaton methods: a file map in a
// fresh temporary directory, the snapshots of one method taken, activated
// and cleaned in the order its extension needs, and readers on eight
// threads or in forked processes that follow a writer through snapshots.
#ifndef DIME_INSTANT_SUPPORT_H
#define DIME_INSTANT_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_snapshot.h"

namespace dime_instant_test {

using dime_test::Hits;
using dime_test::Lines;

// One instant-update file in a directory removed with it; `open` maps the
// same file again, as another process would.
class InstantFile {
public:
  InstantFile() : name(dir.file("field")) {}
  std::unique_ptr<ZodFileMapMem> open() const {
    return std::make_unique<ZodFileMapMem>(name.c_str(), 1u << 12);
  }

  zod_test::TempDir dir;
  std::string name;
};

// The tags of a map's items in chain order, an array root's with its
// element tag ("ARRAR/ARRAL").
inline std::vector<std::string> chain_tags(ZodFileMapMem* mem) {
  std::vector<std::string> out;
  char tag[16];
  Large at = mem->get_header()->nextItem;
  for (int n = 0; n < 10000 && at != 0 && at != FM_NONE; ++n) {
    volatile SharedItem* item = mem->map_offset<SharedItem>(at);
    const char* name = magic_string((int)item->itemMagic, tag);
    std::string text = name ? name : "?";
    if (item->itemMagic == FileMapArrayRoot::magic()) {
      const char* type = magic_string((int)mem->map_offset<FileMapArrayRoot>(at)->typeSign, tag);
      text += std::string("/") + (type ? type : "?");
    }
    out.push_back(text);
    if (item->nextItem == at) break;
    at = item->nextItem;
  }
  return out;
}

// The last `n` entries of `tags`.
inline std::vector<std::string> tail(const std::vector<std::string>& tags, size_t n) {
  return std::vector<std::string>(tags.end() - (long)std::min(n, tags.size()), tags.end());
}

// Extends `m` over `mem` and creates (new map) or attaches its items, then
// closes or checks the chain; true when all succeeded.
inline bool extend(DastBaseMethod* m, ZodFileMapMem* mem, Large first_base_id, Large field_type) {
  if (m->instant_extend(mem, first_base_id, field_type) < 0) return false;
  if (mem->is_new() ? m->instant_ext_create() < 0 : m->instant_ext_load() < 0) return false;
  return mem->commit() == 0 && m->set_instant_enabled(true) == 0;
}

// The snapshots of one method. Destroy it before the method: the snapshots
// are cleaned through the method's extension.
class Snapshots {
public:
  explicit Snapshots(DastBaseMethod* method) : m(method) {}
  ~Snapshots() {
    m->release_snapshot();
    for (auto& s : taken) {
      SnapshotIter it(s.get());
      m->clean_snapshot(&it);
    }
  }
  Snapshots(const Snapshots&) = delete;
  Snapshots& operator=(const Snapshots&) = delete;

  // The current limits; the view stays as it is.
  Snapshot* take() {
    taken.push_back(std::make_unique<Snapshot>(static_cast<Large>(m->snapshot_len())));
    SnapshotIter it(taken.back().get());
    EXPECT_EQ(m->create_snapshot(&it), m->snapshot_len());
    return taken.back().get();
  }
  void activate(Snapshot* s) {
    EXPECT_EQ(m->release_snapshot(), 0);
    SnapshotIter it(s);
    EXPECT_EQ(m->activate_snapshot(&it), m->snapshot_len());
  }
  // Takes the current limits and activates them.
  void take_and_activate() { activate(take()); }
  // Back to the open view, where the writer appends.
  void release() { EXPECT_EQ(m->release_snapshot(), 0); }

private:
  DastBaseMethod* m;
  std::vector<std::unique_ptr<Snapshot>> taken;
};

// One writer thread adds `added` in generations of `per_generation`
// records, taking a snapshot after each and publishing its words; eight
// reader threads, each with its own method on its own map object of the
// same file, copy the newest words, activate them and look every added text
// up exactly: they must find the records of that generation (and the built
// ones, `built`), no more and no fewer. Stops by itself; false on the first
// wrong answer.
struct ReaderCheck {
  // A method built from the built values, not yet extended.
  std::function<std::unique_ptr<DastBaseMethod>()> make;
  Lines built;
  Lines added;
  int perGeneration = 3;
  Large firstBaseId = 0;
  Large fieldType = 0;
};

inline std::string exact_ids(DastBaseMethod* m, const std::string& text) {
  return dime_test::show(dime_test::lookup_hits(m, text, DastOptions::EXACT));
}

inline void run_readers_with_writer(const ReaderCheck& c, int num_readers = 8) {
  InstantFile file;
  auto wmem = file.open();
  std::unique_ptr<DastBaseMethod> writer = c.make();
  ASSERT_TRUE(extend(writer.get(), wmem.get(), c.firstBaseId, c.fieldType));
  const int generations = (int)c.added.size() / c.perGeneration;
  // What a reader must find for a text at generation g.
  auto expected = [&c](const std::string& text, int g) {
    Hits h;
    for (const auto& [t, id] : c.built)
      if (t == text) h[id] = 255;
    for (int i = 0; i < g * c.perGeneration; ++i)
      if (c.added[(size_t)i].first == text) h[c.added[(size_t)i].second] = 255;
    return dime_test::show(h);
  };
  std::mutex lock;
  std::vector<Large> words;  // newest published snapshot
  int published = -1;        // its generation
  std::atomic<bool> failed{false};
  std::atomic<int> checked{-1};  // newest generation a reader has checked
  struct Reader {
    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<DastBaseMethod> m;
  };
  std::vector<Reader> readers((size_t)num_readers);
  for (Reader& r : readers) {
    r.mem = file.open();
    r.m = c.make();
    ASSERT_TRUE(extend(r.m.get(), r.mem.get(), c.firstBaseId, c.fieldType));
  }
  auto publish = [&](int g) {
    Snapshot s((Large)writer->snapshot_len());
    SnapshotIter it(&s);
    writer->create_snapshot(&it);
    std::lock_guard<std::mutex> hold(lock);
    words.assign(s.get_array(), s.get_array() + s.get_num_items());
    published = g;
  };
  publish(0);
  std::thread writing([&] {
    for (int g = 1; g <= generations && !failed; ++g) {
      for (int i = (g - 1) * c.perGeneration; i < g * c.perGeneration; ++i) {
        const auto& [text, id] = c.added[(size_t)i];
        if (writer->add_instant_item(id, text.c_str(), ZodReporter::null()) != id) failed = true;
      }
      publish(g);
      // Let a reader check this generation before the next (bounded: a
      // stuck reader fails the check below, not the loop).
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (checked.load() < g && !failed && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    }
  });
  std::vector<std::thread> reading;
  std::vector<int> seen((size_t)num_readers, 0);
  for (int k = 0; k < num_readers; ++k)
    reading.emplace_back([&, k] {
      DastBaseMethod* m = readers[(size_t)k].m.get();
      int last = -1;
      while (last < generations && !failed) {
        Snapshot* s;
        int g;
        {
          std::lock_guard<std::mutex> hold(lock);
          g = published;
          s = new Snapshot((Large)words.size(), 0, words.data());
        }
        SnapshotIter on(s);
        m->activate_snapshot(&on);
        // Texts of this generation, of a later one and of the first.
        for (int i : {0, g * c.perGeneration - 1, g * c.perGeneration}) {
          if (i < 0 || i >= (int)c.added.size()) continue;
          const std::string& text = c.added[(size_t)i].first;
          if (exact_ids(m, text) != expected(text, g)) failed = true;
        }
        m->release_snapshot();
        for (int was = checked.load(); was < g && !checked.compare_exchange_weak(was, g);) {
        }
        SnapshotIter off(s);
        m->clean_snapshot(&off);
        delete s;
        // Nothing new published yet: let the writer run.
        if (g == last) std::this_thread::yield();
        else ++seen[(size_t)k];
        last = g;
      }
    });
  writing.join();
  for (std::thread& t : reading) t.join();
  EXPECT_FALSE(failed);
  // The writer waited for each generation to be checked by some reader.
  int total = 0;
  for (int n : seen) {
    EXPECT_GE(n, 1);
    total += n;
  }
  EXPECT_GE(total, generations);
  EXPECT_EQ(checked.load(), generations);
}

// The same in processes: the parent writes generation after generation;
// forked readers, each with its own map object and method, wait for a
// generation, take their own snapshot of it (the writer waits meanwhile)
// and look every text of it up. Each reader's exit code counts its wrong
// answers; a reader that hangs is killed and fails the test.
inline void run_reader_processes(const ReaderCheck& c, int num_readers = 3) {
  struct Shared {
    std::atomic<int> generation;
    std::atomic<int> acks[8];
  };
  static_assert(std::atomic<int>::is_always_lock_free, "counters shared between processes");
  ASSERT_LE(num_readers, 8);
  void* area = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  Shared* shared = new (area) Shared();
  shared->generation = 0;
  for (auto& a : shared->acks) a = 0;
  InstantFile file;
  auto wmem = file.open();
  std::unique_ptr<DastBaseMethod> writer = c.make();
  ASSERT_TRUE(extend(writer.get(), wmem.get(), c.firstBaseId, c.fieldType));
  const int generations = (int)c.added.size() / c.perGeneration;
  auto bounded_wait = [](const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  };
  std::vector<pid_t> pids;
  for (int k = 0; k < num_readers; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      int wrong = 0;
      auto mem = file.open();
      std::unique_ptr<DastBaseMethod> m = c.make();
      if (!extend(m.get(), mem.get(), c.firstBaseId, c.fieldType)) _exit(100);
      for (int g = 1; g <= generations; ++g) {
        if (!bounded_wait([&] { return shared->generation.load() >= g; })) _exit(101);
        Snapshot snap((Large)m->snapshot_len());
        SnapshotIter make(&snap);
        m->create_snapshot(&make);
        SnapshotIter on(&snap);
        m->activate_snapshot(&on);
        for (int i = 0; i < g * c.perGeneration; ++i) {
          const std::string& text = c.added[(size_t)i].first;
          Hits h;
          for (const auto& [t, id] : c.built)
            if (t == text) h[id] = 255;
          for (int j = 0; j < g * c.perGeneration; ++j)
            if (c.added[(size_t)j].first == text) h[c.added[(size_t)j].second] = 255;
          wrong += exact_ids(m.get(), text) != dime_test::show(h);
        }
        m->release_snapshot();
        SnapshotIter off(&snap);
        m->clean_snapshot(&off);
        shared->acks[k] = g;
      }
      _exit(std::min(wrong, 99));
    }
    pids.push_back(pid);
  }
  for (int g = 1; g <= generations; ++g) {
    for (int i = (g - 1) * c.perGeneration; i < g * c.perGeneration; ++i) {
      const auto& [text, id] = c.added[(size_t)i];
      EXPECT_EQ(writer->add_instant_item(id, text.c_str(), ZodReporter::null()), id) << text;
    }
    shared->generation = g;
    bool all = bounded_wait([&] {
      for (int k = 0; k < num_readers; ++k)
        if (shared->acks[k].load() < g) return false;
      return true;
    });
    if (!all) break;  // a reader failed or hangs: its exit code tells
  }
  for (pid_t pid : pids) EXPECT_EQ(zod_test::wait_child(pid, 20), 0);
  munmap(area, sizeof(Shared));
}

}  // namespace dime_instant_test

#endif
