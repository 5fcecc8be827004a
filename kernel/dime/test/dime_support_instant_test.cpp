#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <memory>
#include <string>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_support_strategy.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/dime/test/dime_support_support.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_magic.h"

using dime_instant_test::InstantFile;
using dime_instant_test::Snapshots;
using dime_support_test::Hits;
using dime_support_test::Lines;
using dime_support_test::new_edit;
using dime_support_test::result_hits;

namespace {

// Upper-cases its input and offers a second alternative after '|'.
class AltTransform : public TeraTransform {
public:
  using TeraTransform::code;
  char* code(const char* query, ZodAttach* at) override {
    if (query == nullptr) return nullptr;
    std::string out(query);
    for (char& c : out) c = (char)toupper((unsigned char)c);
    out += "|QQQQ";
    return at->attach(out.c_str());
  }
  int magic() const override { return magic_number("SUALX"); }
  TeraTransform* make(const char* d, const char*) const override {
    return d == nullptr || strcmp(d, "SUPPORT_TEST_ALT") == 0 ? new AltTransform : nullptr;
  }
  TeraTransform* copy() const override { return new AltTransform; }
  bool is_parallelizable() const override { return true; }
};

AltTransform alt_prototype;
TeraTransform::Factory alt_record(&alt_prototype, 1);

const Lines& built_lines() {
  static const Lines lines = {{"Meyer", 1}, {"Schmidt", 2}, {"Wagner", 3}, {"Becker", 4}};
  return lines;
}

// A strategy built from the built lines and extended over a new file map.
struct Extended {
  InstantFile file;
  std::unique_ptr<ZodFileMapMem> mem = file.open();
  std::unique_ptr<DimeSupportStrategy> s;

  explicit Extended(std::vector<const char*> trans) {
    s = std::make_unique<DimeSupportStrategy>(new_edit(), (int)trans.size(), trans.data());
    dime_test::VectorReader reader(built_lines());
    EXPECT_EQ(s->make(&reader, 0, ZodReporter::null(), nullptr), 0);
    EXPECT_TRUE(dime_instant_test::extend(s.get(), mem.get(), 100, 0));
  }
  Hits recall(const char* q) {
    TeraResult* r = s->scan(q, DastOptions::APPROX, ZodReporter::null());
    EXPECT_NE(r, nullptr) << q;
    Hits h = result_hits(r);
    delete r;
    return h;
  }
};

}  // namespace

TEST(DimeSupportInstant, WithoutExtensionEnablingWarnsAndAddingFails) {
  auto s = dime_support_test::built_support(built_lines(), {"USE_PREFIX_3"});
  EXPECT_EQ(s->set_instant_enabled(true), -1);
  EXPECT_EQ(s->set_instant_enabled(false), 0);
  EXPECT_EQ(s->add_instant_item(100, "Neumann", ZodReporter::null()), FM_NONE);
  EXPECT_EQ(s->snapshot_len(), s->get_primary()->snapshot_len());
}

TEST(DimeSupportInstant, AddedRecordsAreFoundThroughTheTransformations) {
  Extended e({"USE_PREFIX_3", "SUPPORT_TEST_ALT"});
  ASSERT_NE(e.s->get_inst_index(1), nullptr);
  EXPECT_EQ(e.s->add_instant_item(100, "Neumann", ZodReporter::null()), 100u);
  EXPECT_EQ(e.s->add_instant_item(101, "Neuhaus", ZodReporter::null()), 101u);
  Hits h = e.recall("Neumann");
  EXPECT_TRUE(h.count(100)) << dime_test::show(h);
  // The instant index keeps the first alternative only, as the build does.
  ZodAttach at;
  const Large first_item = e.s->get_inst_index(1)->itemOffset;
  EXPECT_STREQ(e.s->get_inst_index(1)->get_entry(first_item, &at), "NEUMANN");
  EXPECT_EQ(e.s->get_trans_index(1)->get_entry(64, &at) == nullptr ||
                strchr(e.s->get_trans_index(1)->get_entry(64, &at), '|') == nullptr,
            true);
}

TEST(DimeSupportInstant, SnapshotsHideLaterRecordsAndTheFromLimitHidesOlderOnes) {
  Extended e({"USE_PREFIX_3"});
  Snapshots snaps(e.s.get());
  e.s->add_instant_item(100, "Neumann", ZodReporter::null());
  Snapshot* first = snaps.take();
  e.s->add_instant_item(101, "Neumaier", ZodReporter::null());
  Snapshot* second = snaps.take();
  snaps.activate(first);
  Hits h1 = e.recall("Neumaier");
  EXPECT_TRUE(h1.count(100));
  EXPECT_FALSE(h1.count(101));
  snaps.activate(second);
  Hits h2 = e.recall("Neumaier");
  EXPECT_TRUE(h2.count(100) && h2.count(101)) << dime_test::show(h2);
  // A rebuilt base holds the records below the limit; their instant hits go.
  EXPECT_GE(e.s->set_from_limit(101), 0);
  Hits h3 = e.recall("Neumaier");
  EXPECT_FALSE(h3.count(100)) << dime_test::show(h3);
  snaps.release();
}

TEST(DimeSupportInstant, ASecondMapObjectLoadsWhatTheWriterCreated) {
  Extended writer({"USE_PREFIX_3"});
  writer.s->add_instant_item(100, "Neumann", ZodReporter::null());
  writer.mem->commit();
  auto reader = std::make_unique<DimeSupportStrategy>(new_edit(), 1, std::vector<const char*>{"USE_PREFIX_3"}.data());
  dime_test::VectorReader lines(built_lines());
  ASSERT_EQ(reader->make(&lines, 0, ZodReporter::null(), nullptr), 0);
  std::unique_ptr<ZodFileMapMem> mem = writer.file.open();
  ASSERT_FALSE(mem->is_new());
  ASSERT_TRUE(dime_instant_test::extend(reader.get(), mem.get(), 100, 0));
  TeraResult* r = reader->scan("Neumann", DastOptions::APPROX, ZodReporter::null());
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(result_hits(r).count(100));
  delete r;
}

namespace {

// Added names with distinct three-letter prefixes no built name has, so a
// query of the prefix and a foreign tail is found through the prefix
// transformation only.
Lines prefixed_names(int n, Large first_id) {
  Lines out;
  const char* a = "JQXZVY";
  const char* b = "qxzj";
  for (int i = 0; i < n; ++i) {
    std::string name{a[i % 6], b[(i / 6) % 4], b[(i / 24) % 4]};
    name += "ellmann";
    out.emplace_back(name, first_id + (Large)i);
  }
  return out;
}

std::unique_ptr<DastBaseMethod> prefix_strategy() {
  const char* trans[] = {"USE_PREFIX_3"};
  auto s = std::make_unique<DimeSupportStrategy>(new_edit(), 1, trans);
  dime_test::VectorReader reader(built_lines());
  EXPECT_EQ(s->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  return s;
}

}  // namespace

TEST(DimeSupportInstant, ReaderThreadsSeeExactlyTheirSnapshotThroughThePrimary) {
  dime_instant_test::ReaderCheck c;
  c.make = prefix_strategy;
  c.built = built_lines();
  c.added = prefixed_names(24, 100);
  c.firstBaseId = 100;
  dime_instant_test::run_readers_with_writer(c, 8);
}

TEST(DimeSupportInstant, ReaderProcessesSeeExactlyTheirSnapshot) {
  dime_instant_test::ReaderCheck c;
  c.make = prefix_strategy;
  c.built = built_lines();
  c.added = prefixed_names(12, 100);
  c.firstBaseId = 100;
  dime_instant_test::run_reader_processes(c, 3);
}

TEST(DimeSupportInstant, ReaderThreadsSeeExactlyTheirSnapshotThroughTheTransformation) {
  const Lines added = prefixed_names(48, 100);
  const int per_generation = 4;
  const int generations = (int)added.size() / per_generation;
  InstantFile file;
  auto wmem = file.open();
  std::unique_ptr<DastBaseMethod> writer = prefix_strategy();
  ASSERT_TRUE(dime_instant_test::extend(writer.get(), wmem.get(), 100, 0));
  std::mutex lock;
  std::vector<Large> words;
  int published = 0;
  auto publish = [&](int g) {
    Snapshot s((Large)writer->snapshot_len());
    SnapshotIter it(&s);
    writer->create_snapshot(&it);
    std::lock_guard<std::mutex> hold(lock);
    words.assign(s.get_array(), s.get_array() + s.get_num_items());
    published = g;
  };
  publish(0);
  std::atomic<bool> failed{false};
  std::atomic<int> done{0};
  const int num_readers = 4;
  // Built and extended here: builds run one at a time.
  struct Reader {
    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<DastBaseMethod> m;
  };
  std::vector<Reader> readers((size_t)num_readers);
  for (Reader& r : readers) {
    r.mem = file.open();
    r.m = prefix_strategy();
    ASSERT_TRUE(dime_instant_test::extend(r.m.get(), r.mem.get(), 100, 0));
  }
  std::vector<std::thread> reading;
  for (int k = 0; k < num_readers; ++k)
    reading.emplace_back([&, k] {
      auto* s = static_cast<DimeSupportStrategy*>(readers[(size_t)k].m.get());
      // Bounded: every reader checks a fixed number of rounds.
      for (int round = 0; round < 40 && !failed; ++round) {
        std::unique_ptr<Snapshot> snap;
        int g;
        {
          std::lock_guard<std::mutex> hold(lock);
          g = published;
          snap = std::make_unique<Snapshot>((Large)words.size(), 0, words.data());
        }
        SnapshotIter on(snap.get());
        s->activate_snapshot(&on);
        const int i = (round * 7 + k) % (int)added.size();
        const std::string query = added[(size_t)i].first.substr(0, 3) + "ppppppp";
        // The primary method alone misses the record: the hit is the transformation's.
        if (dime_test::lookup_hits(s->get_primary(), query, DastOptions::APPROX).count(added[(size_t)i].second))
          failed = true;
        TeraResult* r = s->scan(query.c_str(), DastOptions::APPROX, ZodReporter::null());
        Hits h = result_hits(r);
        delete r;
        for (int j = 0; j < (int)added.size(); ++j) {
          const bool visible = j / per_generation < g;
          const bool found = h.count(added[(size_t)j].second) != 0;
          if (j == i ? found != visible : found && !visible) failed = true;
        }
        s->release_snapshot();
        SnapshotIter off(snap.get());
        s->clean_snapshot(&off);
      }
      ++done;
    });
  for (int g = 1; g <= generations; ++g) {
    for (int i = (g - 1) * per_generation; i < g * per_generation; ++i)
      ASSERT_EQ(writer->add_instant_item(added[(size_t)i].second, added[(size_t)i].first.c_str(),
                                         ZodReporter::null()),
                added[(size_t)i].second);
    publish(g);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& t : reading) t.join();
  EXPECT_EQ(done.load(), num_readers);
  EXPECT_FALSE(failed);
}
