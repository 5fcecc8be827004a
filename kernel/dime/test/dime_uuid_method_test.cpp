// The UUID field method: its build over dense and sparse entries, its saved
// section byte for byte (and save, read, save giving the same bytes from a
// stream, a buffer and a mapping, the arrays staying in the mapping), recall
// in every call mode against a plain scorer that compares every record's
// value, with and without the sorted array, the display options, options
// that are refused with their choices named, damaged sections, and recall
// and re-evaluation from eight threads.
#include "kernel/dime/dime_uuid_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_wrap.h"

using dime_test::Hits;
using dime_test::Lines;

namespace {

const char* const kA = "01234567-89ab-cdef-fedc-ba9876543210";
const char* const kB = "11111111-2222-4333-8444-555555555555";
const char* const kC = "ffffffff-ffff-ffff-ffff-fffffffffffe";
const char* const kNil = "00000000-0000-0000-0000-000000000000";

std::unique_ptr<DimeUuidMethod> build(const Lines& lines, const char* build_opts = "",
                                      const char* recall_opts = "") {
  auto m = std::make_unique<DimeUuidMethod>();
  EXPECT_EQ(m->configure_build_options(build_opts, nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_GE(m->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  return m;
}

// Record id -> value text of the records that have one.
std::map<Large, Uuid> values_of(const Lines& lines) {
  std::map<Large, Uuid> out;
  for (const auto& [text, id] : lines) {
    Uuid u;
    if (!text.empty() && u.init(text.c_str()) == 0) out[id] = u;
  }
  return out;
}

// The plain scorer: every record whose value reads equal to the query.
Hits reference(const std::map<Large, Uuid>& values, const std::string& query) {
  Hits out;
  Uuid q;
  if (q.init(query.c_str()) < 0) return out;
  for (const auto& [id, v] : values)
    if (v.equal(q)) out[id] = 255;
  return out;
}

// A field of `n` records from a pool of values (so values repeat), in every
// text form, the entries ascending with gaps of up to `max_gap`.
Lines random_field(int n, int pool_size, Large max_gap, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<Uuid> pool;
  for (int i = 0; i < pool_size; ++i) pool.emplace_back(rng() | 1, rng());
  Lines lines;
  Large id = (Large)(rng() % 5);
  ZodAttach at;
  for (int i = 0; i < n; ++i) {
    const Uuid& u = pool[rng() % pool.size()];
    const int form = (int)(rng() % 5);
    std::string text = form == 4 ? std::string("{") + u.show(false, false, &at)
                                 : u.show(form & 1, form & 2, &at);
    lines.emplace_back(text, id);
    id += 1 + (Large)(rng() % (max_gap + 1));
  }
  return lines;
}

// Queries: values of the field in other forms, values it lacks, texts that
// do not read.
std::vector<std::string> queries_for(const Lines& lines, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> out;
  ZodAttach at;
  for (int i = 0; i < 40; ++i) {
    Uuid u;
    u.init(lines[rng() % lines.size()].first.c_str());
    out.push_back(u.show(i & 1, i & 2, &at));
  }
  for (int i = 0; i < 10; ++i) out.push_back(Uuid(rng() | 1, rng()).show(false, false, &at));
  out.push_back("not a uuid");
  out.push_back("0123");
  return out;
}

std::vector<DastOptions::Call> recall_modes() {
  std::vector<DastOptions::Call> modes;
  for (int m = 0; m < DastOptions::NUM_CALLS; ++m)
    if (m != DastOptions::FS_DETECT && m != DastOptions::FS_COMPLETE) modes.push_back((DastOptions::Call)m);
  return modes;
}

// Texts of the candidates of a lookup, sorted.
std::vector<std::string> cand_texts(DastBaseMethod* m, const char* query) {
  std::vector<std::string> out;
  TeraScanGraph* g = m->lookup(query, DastOptions::EXACT, ZodReporter::null());
  EXPECT_NE(g, nullptr);
  if (g == nullptr) return out;
  const TeraResult* r = g->get_node(0)->get_first_edge()->get_result();
  for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
    for (TeraCand* c = grp->candList; c; c = c->nextCand) out.push_back(TeraCand::shown(c->get_string()));
  g->unref();
  std::sort(out.begin(), out.end());
  return out;
}

std::string image(const DastBaseMethod& m) {
  return zod_test::image_of([&](ZodFile* f) { m.save(f); });
}

// ---------------------------------------------------------------- build

TEST(DimeUuidMethod, Registration) {
  EXPECT_EQ(DimeUuidMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(magic_number("MUUID")));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "UUID");
  EXPECT_NE(dynamic_cast<DimeUuidMethod*>(m.get()), nullptr);
  EXPECT_NE(dast_build_options_parser("uuid", nullptr), nullptr);
  EXPECT_NE(dast_recall_options_parser("UUID", nullptr), nullptr);
  EXPECT_TRUE(m->is_extendable());
  EXPECT_TRUE(m->is_parallelizable());
  EXPECT_EQ(m->get_map(), nullptr);
  EXPECT_EQ(m->get_num_items(), -1);
  EXPECT_EQ(m->can_sort(), 0);
  ZodAttach at;
  Large* ids = nullptr;
  EXPECT_EQ(m->get_items(0, &ids, &at), -1);
  EXPECT_EQ(m->get_item(0, &at), nullptr);
}

TEST(DimeUuidMethod, DenseValuesAndShow) {
  auto m = build({{kA, 0}, {kB, 1}, {"", 2}, {kC, 3}, {kA, 9}}, "-sorted");
  EXPECT_EQ(m->numEntries, 4u);  // the key layout: one position per value
  ZodAttach at;
  EXPECT_STREQ(m->show(0, &at), kA);
  EXPECT_STREQ(m->show(1, &at), kB);
  EXPECT_EQ(m->show(2, &at), nullptr);
  EXPECT_STREQ(m->show(9, &at), kA);
  EXPECT_EQ(m->show(10, &at), nullptr);
  EXPECT_EQ(m->show(1000000, &at), nullptr);
  // The sorted positions order the values.
  ASSERT_NE(m->sortArray, nullptr);
  for (Large i = 1; i < m->numEntries; ++i)
    EXPECT_LE(m->valueArray[m->sortArray[i - 1]].compare(m->valueArray[m->sortArray[i]]), 0);
}

TEST(DimeUuidMethod, SparseEntriesUseFewPositions) {
  Lines lines;
  for (Large i = 0; i < 50; ++i) lines.emplace_back(kB, 100000 + i * 1000);
  auto m = build(lines);
  EXPECT_EQ(m->numEntries, 50u);
  ZodAttach at;
  EXPECT_STREQ(m->show(100000 + 49 * 1000, &at), kB);
  EXPECT_EQ(m->show(100001, &at), nullptr);
  EXPECT_EQ(dime_test::lookup_hits(m.get(), kB, DastOptions::EXACT).size(), 50u);
}

TEST(DimeUuidMethod, EntriesOutOfOrderOrTwiceStopTheBuild) {
  for (const Lines& lines : {Lines{{kA, 5}, {kB, 3}}, Lines{{kA, 5}, {kB, 5}}}) {
    DimeUuidMethod m;
    tera_edit_test::VectorReader reader(lines);
    EXPECT_EQ(m.make(&reader, 0, ZodReporter::null(), nullptr), -1);
    EXPECT_EQ(m.numEntries, 0u);
    EXPECT_EQ(m.valueArray, nullptr);
  }
}

TEST(DimeUuidMethod, InvalidValueFailsUnlessSkipped) {
  const Lines lines{{kA, 0}, {"12345", 1}, {kB, 2}};
  {
    zod_test::ScopedCollect sc;
    DimeUuidMethod m;
    tera_edit_test::VectorReader reader(lines);
    EXPECT_EQ(m.make(&reader, 0, ZodReporter::null(), nullptr), -1);
    EXPECT_TRUE(sc.collect.has("Too short UUID: '12345'"));
  }
  auto m = build(lines, "-skip_invalid -sorted");
  EXPECT_EQ(m->numEntries, 3u);
  EXPECT_TRUE(m->valueArray[1].is_nil());
  // The skipped entry holds the nil value, found by a nil query, which has
  // no candidate text.
  EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), kNil, DastOptions::EXACT)), "1:255 ");
  EXPECT_EQ(cand_texts(m.get(), kNil), std::vector<std::string>{TeraCand::UNDEF_STRING});
}

TEST(DimeUuidMethod, FailingReaderFailsTheBuild) {
  DimeUuidMethod m;
  tera_edit_test::VectorReader reader({{kA, 0}, {"\x01" "BAD", 1}});
  EXPECT_EQ(m.make(&reader, 0, ZodReporter::null(), nullptr), -1);
  EXPECT_EQ(m.numEntries, 0u);
}

// ---------------------------------------------------------------- options

TEST(DimeUuidMethod, UnknownOptionsAreRefusedNamingTheChoices) {
  struct Case {
    bool build;
    const char* options;
  };
  const Case cases[] = {{true, "-smth"}, {true, "-sorted -dist 3"}, {false, "-dist"}, {false, "-capital 1"}};
  for (const Case& c : cases) {
    zod_test::ScopedCollect sc;
    DimeUuidMethod m;
    const int rc = c.build ? m.configure_build_options(c.options, nullptr) : m.configure_recall_options(c.options);
    EXPECT_EQ(rc, -1) << c.options;
    const std::string all = sc.collect.joined();
    if (c.build) {
      EXPECT_NE(all.find("-sorted"), std::string::npos) << all;
      EXPECT_NE(all.find("-skip_invalid"), std::string::npos) << all;
      EXPECT_EQ(m.optionFlags, 0);
    } else {
      EXPECT_NE(all.find("-capital"), std::string::npos) << all;
      EXPECT_NE(all.find("-no_sep"), std::string::npos) << all;
      EXPECT_FALSE(m.recallOpts.capitalLetters);
    }
  }
}

TEST(DimeUuidMethod, DisplayOptionsShapeTexts) {
  const Lines lines{{kA, 0}, {kA, 1}};
  struct Case {
    const char* options;
    const char* text;
  };
  const Case cases[] = {{"", "01234567-89ab-cdef-fedc-ba9876543210"},
                        {"-capital", "01234567-89AB-CDEF-FEDC-BA9876543210"},
                        {"-no_sep", "0123456789abcdeffedcba9876543210"},
                        {"-no_sep -capital", "0123456789ABCDEFFEDCBA9876543210"}};
  for (const Case& c : cases) {
    auto m = build(lines, "", c.options);
    ZodAttach at;
    EXPECT_STREQ(m->show(1, &at), c.text);
    EXPECT_EQ(cand_texts(m.get(), "0123456789ABCDEFFEDCBA9876543210"),
              (std::vector<std::string>{c.text, c.text}));
  }
}

TEST(DimeUuidMethod, ReconfigureTakesOptionsNotValues) {
  auto m = build({{kA, 0}, {kB, 1}});
  DimeUuidMethod other;
  ASSERT_EQ(other.configure_build_options("-sorted -skip_invalid", nullptr), 0);
  ASSERT_EQ(other.configure_recall_options("-capital"), 0);
  other.uuidFeatures = 6;
  ASSERT_EQ(m->reconfigure(&other), 0);
  EXPECT_EQ(m->optionFlags, DimeUuidMethod::SORTED | DimeUuidMethod::SKIP_INVALID);
  EXPECT_EQ(m->uuidFeatures, 6);
  EXPECT_TRUE(m->recallOpts.capitalLetters);
  EXPECT_EQ(m->numEntries, 2u);
  EXPECT_EQ(m->sortArray, nullptr);
  // SORTED is saved only with its array: the section reads back whole.
  const std::string bytes = dime_test::section_image(*m);
  auto back = dime_test::reread(bytes);
  ASSERT_NE(back, nullptr);
  auto* u = dynamic_cast<DimeUuidMethod*>(back.get());
  EXPECT_EQ(u->optionFlags, DimeUuidMethod::SKIP_INVALID);
  EXPECT_EQ(dime_test::show(dime_test::lookup_hits(u, kB, DastOptions::APPROX)), "1:255 ");
  zod_test::ScopedCollect sc;
  EXPECT_EQ(m->reconfigure(static_cast<DastBaseMethod*>(nullptr)), -1);
}

// ---------------------------------------------------------------- saved data

// The section as laid out field by field.
TEST(DimeUuidMethod, SectionByteForByte) {
  auto m = build({{kA, 0}, {kC, 1}, {kB, 2}}, "-sorted", "-no_sep");
  m->uuidFeatures = 0x0a0b0c0d;
  const std::string got = image(*m);
  const std::string want = zod_test::image_of([&](ZodFile* f) {
    f->put_int(0x0a0b0c0d);
    f->put_int(magic_number("UUROP"));
    f->put_bool(false);
    f->put_bool(true);
    f->put_int(3);
    f->put_int(DimeUuidMethod::SORTED);
    m->denseArray.save(f);
    const uint64_t values[] = {0x0123456789abcdefULL, 0xfedcba9876543210ULL, 0xffffffffffffffffULL,
                               0xfffffffffffffffeULL, 0x1111111122224333ULL, 0x8444555555555555ULL};
    f->write(sizeof values, values, 8);
    const uint32_t sorted[] = {0, 2, 1};
    f->write(sizeof sorted, sorted, 8);
  });
  EXPECT_EQ(got, want);
  // The fixed head: features, "UUROP", two bools, padding, count, flags.
  ASSERT_GE(got.size(), 20u);
  int word;
  memcpy(&word, got.data() + 4, 4);
  EXPECT_EQ(word, magic_number("UUROP"));
  EXPECT_EQ(got[8], 0);
  EXPECT_EQ(got[9], 1);
  memcpy(&word, got.data() + 12, 4);
  EXPECT_EQ(word, 3);
  memcpy(&word, got.data() + 16, 4);
  EXPECT_EQ(word, 1);
}

TEST(DimeUuidMethod, EmptyFieldSavesNoArrays) {
  auto m = build({{"", 3}}, "-sorted");
  EXPECT_EQ(m->numEntries, 0u);
  const std::string got = image(*m);
  BlockIndex empty;
  const std::string want = zod_test::image_of([&](ZodFile* f) {
    f->put_int(0);
    f->put_int(magic_number("UUROP"));
    f->put_bool(false);
    f->put_bool(false);
    f->put_int(0);
    f->put_int(0);
    empty.save(f);
  });
  EXPECT_EQ(got, want);
  auto back = dime_test::reread(dime_test::section_image(*m));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(dime_test::lookup_hits(back.get(), kA, DastOptions::EXACT).empty());
}

// A section that claims SORTED without entries has no sorted array to
// follow: the method reads it as it would save it.
TEST(DimeUuidMethod, SortedFlagWithoutEntriesReadsAsSaved) {
  BlockIndex empty;
  const std::string bytes = zod_test::image_of([&](ZodFile* f) {
    f->put_int(0);
    f->put_int(magic_number("UUROP"));
    f->put_bool(true);
    f->put_bool(false);
    f->put_int(0);
    f->put_int(DimeUuidMethod::SORTED | DimeUuidMethod::SKIP_INVALID);
    empty.save(f);
  });
  std::vector<Mask> buf(bytes.size() / 8 + 1);
  memcpy(buf.data(), bytes.data(), bytes.size());
  ZodFile in;
  ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)bytes.size()), 0);
  DimeUuidMethod m;
  ASSERT_EQ(m.read(&in), 0);
  EXPECT_TRUE(in.is_fully_read());
  EXPECT_EQ(m.optionFlags, DimeUuidMethod::SKIP_INVALID);
  const std::string again = image(m);
  DimeUuidMethod back;
  ZodFile in2;
  std::vector<Mask> buf2(again.size() / 8 + 1);
  memcpy(buf2.data(), again.data(), again.size());
  ASSERT_EQ(in2.init_read(reinterpret_cast<const char*>(buf2.data()), (VInt)again.size()), 0);
  ASSERT_EQ(back.read(&in2), 0);
  EXPECT_EQ(image(back), again);
}

// Save, read (stream, buffer, mapping), save: the same bytes, the same
// answers; the arrays of a mapping or buffer stay in it.
TEST(DimeUuidMethod, SaveReadSaveFromEverySource) {
  const Lines lines = random_field(3000, 400, 6, 11);
  const auto values = values_of(lines);
  zod_test::TempDir dir;
  for (const char* opts : {"", "-sorted"}) {
    auto m = build(lines, opts, "-capital");
    const std::string bytes = zod_test::save_image(dir.file("saved"), [&](ZodFile* f) { m->save(f); });
    for (zod_test::Mode mode : zod_test::kModes) {
      SCOPED_TRACE(std::string(opts) + " " + zod_test::mode_name(mode));
      zod_test::Loaded loaded(mode, dir.file(std::string("in_") + zod_test::mode_name(mode)), bytes);
      ASSERT_TRUE(loaded.ok);
      DimeUuidMethod back;
      ASSERT_EQ(back.read(&loaded.file), 0);
      EXPECT_TRUE(loaded.file.is_fully_read());
      EXPECT_EQ(image(back), bytes);
      EXPECT_TRUE(back.recallOpts.capitalLetters);
      const bool in_memory = mode != zod_test::STREAM;
      EXPECT_EQ(loaded.inside(back.valueArray), in_memory);
      EXPECT_EQ(back.isMapped != 0, in_memory);
      if (back.sortArray != nullptr) {
        EXPECT_EQ(loaded.inside(back.sortArray), in_memory);
      }
      for (const std::string& q : queries_for(lines, 5))
        ASSERT_EQ(dime_test::lookup_hits(&back, q, DastOptions::EXACT), reference(values, q)) << q;
    }
  }
}

// Every prefix of a section, and sections whose counts claim more than the
// bytes hold, are refused; nothing is read outside them.
TEST(DimeUuidMethod, DamagedSectionsAreRefused) {
  zod_test::ScopedCollect quiet;
  auto m = build(random_field(40, 10, 3, 4), "-sorted");
  const std::string bytes = image(*m);
  for (size_t len = 0; len < bytes.size(); ++len) {
    std::string cut = bytes.substr(0, len);
    std::vector<Mask> buf(len / 8 + 1);
    memcpy(buf.data(), cut.data(), len);
    if (len == 0) continue;  // an empty buffer would read as a text
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)len), 0);
    DimeUuidMethod back;
    EXPECT_EQ(dime_test::guarded_read(&back, &in), -1) << len;
    EXPECT_EQ(back.valueArray, nullptr);
  }
  struct Patch {
    size_t at;
    uint32_t value;
  };
  const Patch patches[] = {
      {12, 0x7fffffff},  // entries beyond the bytes
      {12, 0xfffffff0},  // entries beyond an int
      {16, 0x40},        // an unknown flag
      {4, 0},            // not "UUROP"
  };
  for (const Patch& p : patches) {
    std::string bad = bytes;
    memcpy(bad.data() + p.at, &p.value, 4);
    std::vector<Mask> buf(bad.size() / 8 + 1);
    memcpy(buf.data(), bad.data(), bad.size());
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)bad.size()), 0);
    DimeUuidMethod back;
    EXPECT_EQ(dime_test::guarded_read(&back, &in), -1) << p.at;
  }
  // A sorted index that leads outside the values.
  std::string bad = bytes;
  const uint32_t outside = 0xfffffff0;
  memcpy(bad.data() + bad.size() - 8, &outside, 4);
  std::vector<Mask> buf(bad.size() / 8 + 1);
  memcpy(buf.data(), bad.data(), bad.size());
  ZodFile in;
  ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)bad.size()), 0);
  DimeUuidMethod back;
  EXPECT_EQ(dime_test::guarded_read(&back, &in), -1);
}

// ---------------------------------------------------------------- recall

// Random fields, dense and sparse, with and without the sorted array: every
// call mode answers what the plain scorer finds.
TEST(DimeUuidMethod, EveryCallModeMatchesThePlainScorer) {
  struct Case {
    int records;
    int pool;
    Large gap;
  };
  const Case cases[] = {{500, 50, 0}, {800, 300, 2}, {600, 20, 5000}, {7, 3, 1}};
  zod_test::ScopedCollect quiet;  // queries that do not read warn
  unsigned seed = 1;
  for (const Case& c : cases) {
    const Lines lines = random_field(c.records, c.pool, c.gap, seed++);
    const auto values = values_of(lines);
    for (const char* opts : {"", "-sorted"}) {
      auto m = build(lines, opts);
      for (const std::string& q : queries_for(lines, seed)) {
        const Hits want = reference(values, q);
        for (DastOptions::Call mode : recall_modes())
          ASSERT_EQ(dime_test::lookup_hits(m.get(), q, mode), want) << q << " mode " << mode << opts;
        for (DastOptions::Call mode : {DastOptions::FS_DETECT, DastOptions::FS_COMPLETE})
          EXPECT_EQ(m->lookup(q.c_str(), mode, ZodReporter::null()), nullptr);
      }
    }
  }
}

TEST(DimeUuidMethod, MissingQueriesAndModes) {
  zod_test::ScopedCollect quiet;
  auto m = build({{kA, 0}});
  EXPECT_EQ(m->lookup(nullptr, DastOptions::EXACT, nullptr), nullptr);
  EXPECT_EQ(m->lookup("", DastOptions::EXACT, nullptr), nullptr);
  EXPECT_EQ(m->lookup(kA, DastOptions::NOOP, nullptr), nullptr);
  EXPECT_EQ(m->lookup(kA, (DastOptions::Call)DastOptions::NUM_CALLS, nullptr), nullptr);
  EXPECT_EQ(m->scan(nullptr, DastOptions::EXACT), nullptr);
  // A query that does not read recalls nothing.
  std::unique_ptr<TeraResult> r(m->scan("xyz", DastOptions::EXACT));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->candGroups, nullptr);
  EXPECT_EQ(r->minValue, 255);
}

// With the sorted array: queries below every value, equal to the smallest or
// the largest, and runs of equal values at both ends.
TEST(DimeUuidMethod, SortedSearchStopsAtTheEnds) {
  const char* low = "00000000-0000-0000-0000-000000000001";
  const Lines lines{{kC, 0}, {low, 1}, {kA, 2}, {low, 3}, {kC, 4}, {kB, 5}, {kC, 6}};
  const auto values = values_of(lines);
  auto m = build(lines, "-sorted");
  for (const char* q : {low, kA, kB, kC, kNil, "00000000-0000-0000-0000-000000000002",
                        "ffffffff-ffff-ffff-ffff-ffffffffffff"})
    EXPECT_EQ(dime_test::lookup_hits(m.get(), q, DastOptions::EXACT), reference(values, q)) << q;
  EXPECT_EQ(dime_test::show(dime_test::lookup_hits(m.get(), kC, DastOptions::EXACT)), "0:255 4:255 6:255 ");
}

// Skewed values: first halves clustered at both ends, long runs of one first
// half, the extremes; every value and its neighbours are found as the plain
// scorer finds them.
TEST(DimeUuidMethod, SortedSearchOverSkewedValues) {
  std::mt19937_64 rng(77);
  std::vector<Uuid> values;
  for (uint64_t i = 0; i < 300; ++i) values.emplace_back(i % 7, rng());                 // near 0
  for (uint64_t i = 0; i < 300; ++i) values.emplace_back(~0ULL - i % 5, rng() | 1);     // near the top
  for (uint64_t i = 0; i < 400; ++i) values.emplace_back(0x5555555555555555ULL, i * 3);  // one first half
  for (uint64_t i = 0; i < 50; ++i) values.emplace_back(rng(), rng());
  values.emplace_back(0, 1);
  values.emplace_back(~0ULL, ~0ULL);
  std::shuffle(values.begin(), values.end(), rng);
  Lines lines;
  ZodAttach at;
  for (size_t i = 0; i < values.size(); ++i) lines.emplace_back(values[i].show(false, false, &at), (Large)i);
  const auto stored = values_of(lines);
  auto sorted = build(lines, "-sorted");
  auto plain = build(lines);
  std::vector<Uuid> probes;
  for (size_t i = 0; i < values.size(); i += 3) {
    const Uuid& v = values[i];
    probes.push_back(v);
    probes.emplace_back(v.valueArray[0], v.valueArray[1] + 1);
    probes.emplace_back(v.valueArray[0], v.valueArray[1] - 1);
    probes.emplace_back(v.valueArray[0] + 1, v.valueArray[1]);
    probes.emplace_back(v.valueArray[0] - 1, v.valueArray[1]);
  }
  for (const Uuid& p : probes) {
    if (p.is_nil()) continue;
    const std::string q = p.show(false, true, &at);
    const Hits want = reference(stored, q);
    ASSERT_EQ(dime_test::lookup_hits(sorted.get(), q, DastOptions::EXACT), want) << q;
    ASSERT_EQ(dime_test::lookup_hits(plain.get(), q, DastOptions::EXACT), want) << q;
  }
}

// A value held at several positions lists them as the binary search over
// the sorted array meets them: from the position it reaches downward, then
// upward; a value held once lists its one position.
TEST(DimeUuidMethod, CandidatesFollowTheBinarySearchWalk) {
  const Lines lines = random_field(2000, 1200, 3, 21);
  auto m = build(lines, "-sorted");
  int singles = 0, runs = 0;
  // The candidates' entries in list order.
  auto listed = [](const TeraResult* r) {
    std::vector<Large> out;
    for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
      for (TeraCand* c = g->candList; c; c = c->nextCand) out.push_back(c->infoValue);
    return out;
  };
  ZodAttach at;
  std::set<std::string> seen;
  for (const auto& line : lines) {
    Uuid v;
    ASSERT_EQ(v.init(line.first.c_str()), 0);
    const std::string q = v.show(false, false, &at);
    if (!seen.insert(q).second) continue;
    Large lo = 0, hi = m->numEntries, mid = 0;
    bool met = false;
    while (lo < hi && !met) {
      mid = lo + (hi - lo) / 2;
      const int c = v.compare(m->valueArray[m->sortArray[mid]]);
      met = c == 0;
      if (c > 0) lo = mid + 1;
      if (c < 0) hi = mid;
    }
    ASSERT_TRUE(met) << q;
    TeraResult want(q.c_str(), 255, DimeUuidMethod::NUM_CANDS, 0, nullptr);
    auto add = [&](Large i) { want.add(255, new TeraCand((Large)m->denseArray.get_orig((VInt)m->sortArray[i]), q.c_str())); };
    for (Large i = mid; i > 0 && v.equal(m->valueArray[m->sortArray[i - 1]]); --i) add(i - 1);
    for (Large i = mid; i < m->numEntries && v.equal(m->valueArray[m->sortArray[i]]); ++i) add(i);
    std::unique_ptr<TeraResult> got(m->scan(q.c_str(), DastOptions::EXACT));
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(listed(got.get()), listed(&want)) << q;
    ++(want.candGroups->numCands > 1 ? runs : singles);
  }
  EXPECT_GT(singles, 100);
  EXPECT_GT(runs, 100);
}

// Entries without a value inside a block of the dense map are never a
// candidate of a value.
TEST(DimeUuidMethod, GapsInsideBlocksGiveNoCandidate) {
  Lines lines;
  for (Large block = 0; block < 30; ++block)
    for (Large k = 0; k <= 10; ++k)
      if (k != 5) lines.emplace_back(k < 5 ? kA : kB, block * 1000 + k);  // entry 5: the gap
  const auto values = values_of(lines);
  auto m = build(lines, "-sorted");
  ASSERT_NE(m->denseArray.blockStart, nullptr);  // the block layout
  EXPECT_EQ(m->numEntries, 330u);
  for (const char* q : {kA, kB})
    EXPECT_EQ(dime_test::lookup_hits(m.get(), q, DastOptions::APPROX), reference(values, q));
  ZodAttach at;
  EXPECT_EQ(m->show(1005, &at), nullptr);
  EXPECT_STREQ(m->show(1006, &at), kB);
}

TEST(DimeUuidMethod, ReEvaluation) {
  zod_test::ScopedCollect sc;
  auto m = build({{kA, 0}});
  std::unique_ptr<TeraQuery, void (*)(TeraQuery*)> q(m->eval(DastOptions::EXACT, "0123456789ABCDEFFEDCBA9876543210",
                                                             nullptr),
                                                     [](TeraQuery* p) { p->unref(); });
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->compare(kA), 255);
  EXPECT_EQ(q->compare("{0123456789abcdeffedcba9876543210"), 255);
  EXPECT_EQ(q->compare(kB), 0);
  EXPECT_EQ(q->compare("garbage"), 0);
  EXPECT_EQ(q->compare((const char*)nullptr), 0);
  EXPECT_EQ(m->eval(DastOptions::APPROX, "123", nullptr), nullptr);
  EXPECT_TRUE(sc.collect.has("uuid.init(query)"));
  EXPECT_EQ(m->eval(DastOptions::APPROX, nullptr, nullptr), nullptr);
  // The query rides on the recall's result.
  std::unique_ptr<TeraResult> r(m->scan(kA, DastOptions::EXACT));
  ASSERT_NE(r->singleQuery, nullptr);
  EXPECT_EQ(r->singleQuery->compare(kA), 255);
}

// Recall and re-evaluation from eight threads answer what one thread does.
TEST(DimeUuidMethod, EightThreadsAnswerAsOne) {
  const Lines lines = random_field(2000, 150, 3, 21);
  // Only queries that read: warnings would go to one reporter from all threads.
  std::vector<std::string> queries;
  {
    zod_test::ScopedCollect quiet;
    for (const std::string& q : queries_for(lines, 9)) {
      Uuid u;
      if (u.init(q.c_str()) == 0) queries.push_back(q);
    }
  }
  for (const char* opts : {"", "-sorted"}) {
    auto m = build(lines, opts);
    const std::vector<int> mismatches = dime_test::threaded_mismatches(m.get(), queries, recall_modes(), 8);
    for (int n : mismatches) EXPECT_EQ(n, 0) << opts;
    std::vector<int> single;
    for (const std::string& q : queries) {
      TeraQuery* tq = m->eval(DastOptions::EXACT, q.c_str(), nullptr);
      for (const auto& line : lines) single.push_back(tq ? tq->compare(line.first.c_str()) : -9);
      if (tq) tq->unref();
    }
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        ZodThreadSafe registered;
        size_t k = 0;
        for (const std::string& q : queries) {
          TeraQuery* tq = m->eval(DastOptions::EXACT, q.c_str(), nullptr);
          for (const auto& line : lines) wrong[(size_t)t] += (tq ? tq->compare(line.first.c_str()) : -9) != single[k++];
          if (tq) tq->unref();
        }
      });
    for (auto& th : threads) th.join();
    for (int n : wrong) EXPECT_EQ(n, 0);
  }
}

TEST(DimeUuidMethod, InstantWithoutExtension) {
  zod_test::ScopedCollect sc;
  auto m = build({{kA, 0}});
  EXPECT_EQ(m->set_instant_enabled(true), -1);
  EXPECT_TRUE(sc.collect.has("Uuid method has no instant extension."));
  EXPECT_EQ(m->set_instant_enabled(false), 0);
  EXPECT_EQ(m->add_instant_item(5, kB, nullptr), (Large)-1);
  EXPECT_EQ(m->add_instant_item(5, "bad", nullptr), (Large)-1);
  EXPECT_TRUE(sc.collect.has("Uuid entry string 'bad' can not be inserted."));
  EXPECT_EQ(m->add_instant_item(5, nullptr, nullptr), (Large)-1);
  EXPECT_TRUE(sc.collect.has("Uuid entry string '<EMPTY>' can not be inserted."));
  EXPECT_EQ(m->instant_extend(nullptr, 10, 0), -1);
}

}  // namespace
