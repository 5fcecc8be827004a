// The base file: the section "BASE6" with its nested field sections "BFLD1",
// detectors, intervals and info maps, read copied and mapped, byte for byte,
// and refused whole when damaged; the field's method files and strings file
// paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/dast/test/dast_test_method.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_md5.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_report.h"

namespace fs = std::filesystem;

namespace {

// Expected images, laid out as the file format aligns them: each value at a
// multiple of its alignment from the first byte, zero padding between.
struct Image {
  std::vector<uint8_t> b;
  void align(size_t a) {
    while (b.size() % a) b.push_back(0);
  }
  void raw(const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  size_t i32(int32_t v) {
    align(4);
    size_t at = b.size();
    raw(&v, 4);
    return at;
  }
  size_t i64(uint64_t v) {
    align(8);
    size_t at = b.size();
    raw(&v, 8);
    return at;
  }
  void magic(const char* m) { i32(magic_number(m)); }
  void text(const char* s) {
    if (s == nullptr) {
      i32(0);
      return;
    }
    i32((int32_t)strlen(s) + 1);
    align(8);
    raw(s, strlen(s) + 1);
  }
  void arr32(const std::vector<int32_t>& v) {
    align(8);
    raw(v.data(), v.size() * 4);
  }
};

std::vector<uint8_t> image_of(const ZodWrap& w) {
  VInt n = w.size();
  EXPECT_GT(n, 0);
  std::vector<uint8_t> buf((size_t)n);
  EXPECT_EQ(w.collect(reinterpret_cast<char*>(buf.data()), (Huge)n), n);
  return buf;
}

// A fresh base read from an image in memory; its result through `rc`.
DastBase* read_image(const std::vector<uint8_t>& image, VInt* rc, DastBase* into = nullptr) {
  DastBase* b = into ? into : new DastBase();
  *rc = b->read_with_magic(reinterpret_cast<const char*>(image.data()), image.size());
  return b;
}

class TempDir {
public:
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/dast_base_test.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const char* name) const { return (path / name).string(); }
};

const char* const kOneField[] = {"f"};

// One field of type BASIC|CHANGING|NONE|ORIGINAL, nothing else.
DastBase* bare_base() {
  DastBase* b = new DastBase(1, kOneField, nullptr, "rec", "dir", "utf-8", 0, 1, nullptr, 0, 0);
  b->get_base_field(0)->set_type(0x180);
  return b;
}

struct BareOffsets {
  size_t numFields, detectorMask, typeBefore, fieldFlags, typeInSection, numDetectors, numAbstractions, masterMask, numPrim;
};

Image bare_image(BareOffsets* at) {
  Image im;
  im.i32((int32_t)ZodFile::get_version_magic());
  im.magic("BASE6");
  im.text(nullptr);
  im.text("rec");
  im.text("dir");
  im.i32(HAS_IMPLICIT_DELETE);
  at->numFields = im.i32(1);
  at->detectorMask = im.i64(0);
  at->typeBefore = im.i32(0x180);
  im.magic("BFLD1");
  im.text("f");
  im.text(nullptr);
  im.i32(0);
  at->fieldFlags = im.i32(DastBaseField::ALIAS_GEN_NEW);
  im.i32(1);
  at->typeInSection = im.i32(0x180);
  im.i32(0);
  im.i32(0);
  at->numDetectors = im.i32(0);
  im.i32(1);
  im.text(nullptr);
  im.text("utf-8");
  im.i32(0);
  im.i32(1);
  at->numAbstractions = im.i32(0);
  im.arr32({-1});
  im.arr32({0});
  at->masterMask = im.i64(0);
  at->numPrim = im.i32(0);
  im.i32(0);
  im.text(nullptr);
  im.i64(0);
  return im;
}

void put32(std::vector<uint8_t>* image, size_t at, int32_t v) { memcpy(image->data() + at, &v, 4); }
void put64(std::vector<uint8_t>* image, size_t at, uint64_t v) { memcpy(image->data() + at, &v, 8); }

// Three fields, each with another kind of string storage, methods, an alias
// generator, an interval map, a master interval map, two detectors, an
// abstraction and ID fields.
DastBase* rich_base() {
  const char* names[] = {"name", "zip", "city"};
  DastBase* b = new DastBase(3, names, "S", "people.txt", "/data/people", "utf-8", 1, 2, "v9", 1, 1);
  b->set_base_name("people");
  auto none = [&](const char* f, const char* type, int abstraction) {
    return b->assign(f, type, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, abstraction, ZodReporter::null(), 0);
  };
  EXPECT_EQ(none("name", "ADVANCED|CHANGING|FULL|ORIGINAL", -1), 0);
  EXPECT_EQ(none("zip", "BASIC|OPTIMIZED|NONE|NUMERIC", 0), 0);
  EXPECT_EQ(none("city", "BASIC|CHANGING|FULL|INDEXED", -1), 0);
  DastBaseField* name = b->get_base_field(0);
  DastBaseField* zip = b->get_base_field(1);
  DastBaseField* city = b->get_base_field(2);
  name->set_collation("ascii");
  name->set_alias_gen("generic", "FIRSTNAME", "-x 1", nullptr, nullptr);

  DastTestMethod* m = new DastTestMethod();
  m->width = 4;
  m->entries = {"", "anna", "bert"};
  EXPECT_EQ(b->access(0, m), 0);
  DastTestMethod* mc = new DastTestMethod();
  mc->entries = {"", "bonn", "ulm", "kiel"};
  EXPECT_EQ(b->access(2, mc), 2);

  name->stringStorage = DastStringStorage::create_array_storage("ascii");
  name->stringStorage->add_entry(1, "anna");
  name->stringStorage->add_entry(2, "bert");
  name->numEntryIDs = 4;
  name->numBaseIDs = name->allBaseIDs = 3;
  zip->stringStorage = DastStringStorage::create_numeric_storage(99999, 3);
  zip->stringStorage->add_entry(1, "12345");
  zip->stringStorage->add_entry(2, "80331");
  city->stringStorage = new DastStringStorage(mc, 4);

  b->numRecords = 4;
  DastInterval runs;
  for (Large r : {0u, 1u, 3u, 4u}) runs.add(r);
  zip->infoMap = DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC, DastInfoMap::COARSER);
  zip->numEntryIDs = 3;
  b->masterInterval = DastInfoMap::make_interval_map(&runs);
  b->masterIntMask = 4;
  EXPECT_EQ(city->expand_intervals(b->masterInterval), 1);

  const char* zips[] = {"zip"};
  EXPECT_EQ(b->add_abstract(0, 0, 1, zips), 0);
  b->abstractionLevel[0]->duplicate(&runs);
  DastInterval* copy = new DastInterval(&runs, false);
  delete b->abstractionLevel[0];
  b->abstractionLevel[0] = copy;

  const char* det_fields[] = {"name", "city"};
  const char* pre[] = {"<", "("};
  int ini[] = {1, 2};
  EXPECT_EQ(b->assign_detector("people", DastBase::INDEX, "extra.txt", 2, det_fields, 5, pre, nullptr, 0, ini), 0);
  EXPECT_EQ(b->assign_detector("zips", DastBase::GEO, nullptr, 1, zips, 2, nullptr, nullptr, 1, nullptr), 0);
  int prim[] = {0};
  int sec[] = {2, 1};
  EXPECT_EQ(b->set_index_fields(prim, 1, sec, 2), 0);
  b->toBlockId = 77;
  return b;
}

void expect_rich(const DastBase* b) {
  ZodAttach at;
  EXPECT_STREQ(b->get_base_name(), "people");
  EXPECT_STREQ(b->fileName, "people.txt");
  EXPECT_STREQ(b->accessDir, "/data/people");
  EXPECT_STREQ(b->get_session_config(), "S");
  EXPECT_STREQ(b->get_version_string(), "v9");
  EXPECT_EQ(b->get_num_records(), 4u);
  EXPECT_EQ(b->get_to_block_id(), 77);
  ASSERT_EQ(b->get_num_fields(), 3);
  const DastBaseField* name = b->get_base_field(0);
  const DastBaseField* zip = b->get_base_field(1);
  const DastBaseField* city = b->get_base_field(2);
  EXPECT_STREQ(name->collationName, "ascii");
  auto* m = static_cast<DastTestMethod*>(name->baseMethod);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->width, 4);
  EXPECT_EQ(m->entries.size(), 3u);
  EXPECT_STREQ(b->get_field_string(0, 2, &at), "bert");
  EXPECT_EQ(name->stringStorage->get_id("anna", 0, 0), 1);
  EXPECT_STREQ(b->get_field_string(1, 2, &at), "80331");
  EXPECT_STREQ(b->get_field_string(2, 3, &at), "kiel");  // through the method
  EXPECT_EQ(b->get_field_num_unique(0), 3);
  ASSERT_NE(name->aliasGenerator, nullptr);
  EXPECT_STREQ(name->aliasGenerator->generatorName, "FIRSTNAME");
  EXPECT_STREQ(name->aliasGenerator->generatorOptions, "-x 1");
  ASSERT_NE(zip->infoMap, nullptr);
  EXPECT_EQ(zip->infoMap->get_num_entries(), 3u);
  EXPECT_EQ(city->infoMap, b->masterInterval);
  EXPECT_EQ(b->masterIntMask, 4u);
  ASSERT_EQ(b->get_num_detectors(), 2);
  EXPECT_STREQ(b->get_detector(0)->detectorFields[1].teraName, "/data/people/city.tera");
  EXPECT_EQ(b->get_detector_mask(0), 5u);
  EXPECT_EQ(b->get_detector_mask(1), 2u);
  EXPECT_EQ(b->get_detector_mask(), 7u);
  ASSERT_EQ(b->get_num_abstractions(), 1);
  EXPECT_EQ(b->get_abstraction(0), 2u);
  EXPECT_EQ(b->abstractionLevel[0]->numInts, 4u);
  EXPECT_EQ(b->fieldToAbstr[1], 0);
  EXPECT_EQ(b->numPrimIndexFields, 1);
  ASSERT_EQ(b->numSecIndexFields, 2);
  EXPECT_EQ(b->secIndexFields[0], 2);
}

}  // namespace

TEST(DastBaseFile, BareBaseIsWrittenByteForByte) {
  DastBase* b = bare_base();
  BareOffsets off;
  EXPECT_EQ(image_of(*b), bare_image(&off).b);
  b->destroy();
}

TEST(DastBaseFile, BareFieldSectionCarriesOnlyTheFixedItems) {
  DastBaseField f;
  f.set_name("f");
  f.set_type(0x180);
  ZodFile counter;
  counter.scan();
  EXPECT_EQ(f.save(&counter), 0);
  // magic, name (length, text at 8: up to 10), collation at 12, partial,
  // flags, entries, type, two ids.
  EXPECT_EQ(counter.get_pos(), 40);
}

TEST(DastBaseFile, MemoryReportNamesTheParts) {
  DastBase* b = rich_base();
  ZodMemPoint* points = b->memory_usage("base");
  ASSERT_NE(points, nullptr);
  std::vector<std::string> texts;
  for (ZodMemPoint* p = points; p; p = p->get_next(0))
    if (p->get_comment()) texts.push_back(p->get_comment());
  ZodMemPoint::remove(points);
  for (const char* want : {"DastBase", "Encoding: 'utf-8'", "Number of records: 4", "name", "zip",
                           "DastBaseField", "Access Method", "String Storage", "Interval Array",
                           "Not saving foreign info map", "people", "Config", "Abstractions",
                           "Shared interval map of master sub table"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
  b->destroy();
}

TEST(DastBaseFile, NullVersionReadsAsEmptyText) {
  BareOffsets off;
  std::vector<uint8_t> image = bare_image(&off).b;
  VInt rc;
  DastBase* r = read_image(image, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_STREQ(r->get_version_string(), "");
  EXPECT_EQ(r->get_base_name(), nullptr);
  EXPECT_STREQ(r->get_field_name(0), "f");
  EXPECT_STREQ(r->configString, "9-1-f-384-utf-8-0-1-");
  ZodAttach at;
  EXPECT_STREQ(r->configHash, MD5_from_string("9-1-f-384-utf-8-0-1-", &at));
  r->destroy();
}

TEST(DastBaseFile, RichBaseReadsBackCopiedAndMapped) {
  DastBase* b = rich_base();
  expect_rich(b);
  std::vector<uint8_t> image = image_of(*b);
  TempDir dir;
  std::string path = dir.file("people.zdd");
  ASSERT_EQ(b->dump(path.c_str(), nullptr), 0);
  ZodAttach at;
  char* config = b->config_string(&at);
  for (int mode = 0; mode <= 3; ++mode) {
    DastBase* r = new DastBase();
    ASSERT_EQ(r->load(path.c_str(), mode, nullptr), 0) << mode;
    EXPECT_EQ(r->isMapped != 0, mode != 0);
    expect_rich(r);
    EXPECT_STREQ(r->configString, config);
    EXPECT_STREQ(r->configHash, MD5_from_string(config, &at));
    // What was read writes the same file again.
    EXPECT_EQ(image_of(*r), image) << mode;
    r->destroy();
  }
  b->destroy();
}

// A base mapped from its file is dumped onto that file, then another base
// onto it: the mapped base reads on (it used to read a truncated mapping),
// and the file holds the last dump.
TEST(DastBaseFile, DumpOntoTheFileOfAMappedBase) {
  DastBase* b = rich_base();
  TempDir dir;
  std::string path = dir.file("people.zdd");
  ASSERT_EQ(b->dump(path.c_str(), nullptr), 0);
  DastBase* bare = bare_base();
  std::vector<uint8_t> bare_bytes = image_of(*bare);
  for (int mode = 1; mode <= 3; ++mode) {
    ASSERT_EQ(b->dump(path.c_str(), nullptr), 0);
    DastBase* r = new DastBase();
    ASSERT_EQ(r->load(path.c_str(), mode, nullptr), 0) << mode;
    ASSERT_EQ(r->dump(path.c_str(), nullptr), 0) << mode;
    expect_rich(r);
    ASSERT_EQ(bare->dump(path.c_str(), nullptr), 0) << mode;
    expect_rich(r);
    ZodAttach at;
    EXPECT_STREQ(r->get_field_string(0, 1, &at), "anna");
    r->destroy();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> on_disk((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(on_disk, bare_bytes) << mode;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  bare->destroy();
  b->destroy();
}

// A pipe under a base file's name is refused by every load mode and by a
// dump, without waiting for its other end.
TEST(DastBaseFile, PipesAreRefusedWithoutWaiting) {
  TempDir dir;
  std::string fifo = dir.file("fifo.zdd");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  DastBase* b = bare_base();
  int wrong = zod_test::run_in_child([&] {
    zod_test::ScopedCollect quiet;
    int n = 0;
    for (int mode = 0; mode <= 3; ++mode) {
      DastBase* r = new DastBase();
      n += r->load(fifo.c_str(), mode, nullptr) != -2;
      r->destroy();
    }
    n += b->dump(fifo.c_str(), nullptr) != -1;
    return n;
  });
  EXPECT_EQ(wrong, 0);
  b->destroy();
}

TEST(DastBaseFile, PreconfiguredFieldsMustAgreeWithTheFile) {
  DastBase* b = rich_base();
  std::vector<uint8_t> image = image_of(*b);
  b->destroy();
  const char* two[] = {"name", "zip"};
  VInt rc;
  read_image(image, &rc, new DastBase(2, two, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0))->destroy();
  EXPECT_EQ(rc, -1);

  // A type set before the read must agree in its low 16 bits.
  const char* three[] = {"name", "zip", "city"};
  DastBase* typed = new DastBase(3, three, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0);
  typed->get_base_field(0)->set_type(0x10184);  // BASIC, not ADVANCED
  read_image(image, &rc, typed)->destroy();
  EXPECT_EQ(rc, -1);

  // The same low bits with state bits of the build read fine, and a method
  // configured before the read is kept and filled.
  BareOffsets off;
  Image im = bare_image(&off);
  std::vector<uint8_t> bare = im.b;
  int with_state = 0x180 | FIELD_STRINGS_FILE | FIELD_LATELINK;
  put32(&bare, off.typeBefore, with_state);
  put32(&bare, off.typeInSection, with_state);
  DastBase* pre = bare_base();
  read_image(bare, &rc, pre);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(pre->get_field_type(0), with_state);
  pre->destroy();
}

TEST(DastBaseFile, TrailingOrMissingBytesFailTheRead) {
  DastBase* b = rich_base();
  std::vector<uint8_t> image = image_of(*b);
  b->destroy();
  std::vector<uint8_t> longer = image;
  longer.push_back(0);
  VInt rc;
  read_image(longer, &rc)->destroy();
  EXPECT_EQ(rc, -1);
  // Every shorter image fails; none crashes or leaks.
  for (size_t n = 4; n < image.size(); ++n) {
    std::vector<uint8_t> cut(image.begin(), image.begin() + (long)n);
    DastBase* r = read_image(cut, &rc);
    EXPECT_LT(rc, 0) << n;
    r->destroy();
  }
}

TEST(DastBaseFile, ClaimedCountsAreCheckedBeforeUse) {
  BareOffsets off;
  const std::vector<uint8_t> good = bare_image(&off).b;
  struct Patch {
    const char* what;
    size_t at;
    int64_t value;
    bool wide;
  } patches[] = {
      {"65 fields", off.numFields, 65, false},
      {"negative fields", off.numFields, -1, false},
      {"fields beyond the data", off.numFields, 2, false},
      {"mask of absent detectors", off.detectorMask, 1, true},
      {"unknown save flag", off.fieldFlags, DastBaseField::ALIAS_GEN_NEW | 512, false},
      {"method flag without method", off.fieldFlags, DastBaseField::ALIAS_GEN_NEW | 1, false},
      {"65 detectors", off.numDetectors, 65, false},
      {"a million detectors", off.numDetectors, 1000000, false},
      {"negative detectors", off.numDetectors, -5, false},
      {"65 abstractions", off.numAbstractions, 65, false},
      {"abstraction beyond the data", off.numAbstractions, 1, false},
      {"master map of a field not there", off.masterMask, 2, true},
      {"master map beyond the data", off.masterMask, 1, true},
      {"more ID fields than fields", off.numPrim, 2, false},
      {"ID fields beyond the data", off.numPrim, 1, false},
  };
  for (const Patch& p : patches) {
    std::vector<uint8_t> image = good;
    if (p.wide)
      put64(&image, p.at, (uint64_t)p.value);
    else
      put32(&image, p.at, (int32_t)p.value);
    VInt rc;
    read_image(image, &rc)->destroy();
    EXPECT_EQ(rc, -1) << p.what;
  }
}

// A run list whose last border lies beyond the base's records would size a
// forward map or an expansion by that claim: the field's map, the
// abstraction and the master interval map of the rich base (borders 0, 1,
// 3, 4 over 4 records) are each refused when it grows.
TEST(DastBaseFile, RunListsBeyondTheRecordsAreRefused) {
  DastBase* b = rich_base();
  const std::vector<uint8_t> good = image_of(*b);
  b->destroy();
  const uint32_t borders[] = {0, 1, 3, 4};
  std::vector<size_t> hits;
  for (size_t i = 0; i + sizeof(borders) <= good.size(); i += 4)
    if (memcmp(good.data() + i, borders, sizeof(borders)) == 0) hits.push_back(i + 12);
  ASSERT_EQ(hits.size(), 3u);  // field map, abstraction, master interval map
  for (size_t h : hits)
    for (uint32_t last : {5u, 0x40000000u, 0xFFFFFFFFu}) {
      std::vector<uint8_t> image = good;
      put32(&image, h, (int32_t)last);
      VInt rc;
      read_image(image, &rc)->destroy();
      EXPECT_EQ(rc, -1) << "border at " << h << " = " << last;
    }
  VInt rc;
  read_image(good, &rc)->destroy();
  EXPECT_EQ(rc, 0);
}

// Every kind of field map is held to the base's 4 records.
TEST(DastBaseFile, FieldMapsMustStayWithinTheRecords) {
  DastInterval runs, other;
  for (Large r : {0u, 1u, 3u, 4u}) runs.add(r);
  for (Large r : {0u, 1u, 2u, 4u}) other.add(r);
  DastInfoMap* single = DastInfoMap::make_map(&other, nullptr, DastInfoMap::SPEEDUP_ALWAYS, DastInfoMap::COARSER);
  DastInfoMap* overlap = DastInfoMap::make_map(&runs, single, DastInfoMap::SPEEDUP_NEVER, DastInfoMap::SIMILAR);
  auto* im = dynamic_cast<DastIntervalInfoMap*>(overlap);
  ASSERT_NE(im, nullptr);
  struct Case {
    const char* what;
    DastInfoMap* map;
    VInt rc;
  } cases[] = {
      {"offset by the record count", DastInfoMap::make_offset_map(4), 0},
      {"offset beyond the records", DastInfoMap::make_offset_map(5), -1},
      {"offset back beyond the records", DastInfoMap::make_offset_map(-5), -1},
      {"single map with its forward map", single, 0},
      {"overlap map", overlap, 0},
      {"overlap map moved beyond the records", DastInfoMap::make_map(im->intForward, im->intReverse, 10), -1},
  };
  for (const Case& c : cases) {
    DastBase* b = rich_base();
    DastBaseField* zip = b->get_base_field(1);
    zip->infoMap->unref();
    zip->infoMap = c.map;
    std::vector<uint8_t> image = image_of(*b);
    zip->infoMap = nullptr;
    b->destroy();
    VInt rc;
    read_image(image, &rc)->destroy();
    EXPECT_EQ(rc, c.rc) << c.what;
  }
  for (const Case& c : cases) c.map->unref();
}

TEST(DastBaseFile, UnknownMethodMagicRefusesTheField) {
  DastBase* b = rich_base();
  std::vector<uint8_t> image = image_of(*b);
  b->destroy();
  int32_t magic = magic_number("TSTMT");
  int32_t other = magic_number("NOSUC");
  size_t hits = 0;
  for (size_t i = 0; i + 4 <= image.size(); i += 4)
    if (memcmp(image.data() + i, &magic, 4) == 0) {
      memcpy(image.data() + i, &other, 4);
      ++hits;
    }
  ASSERT_EQ(hits, 2u);
  VInt rc;
  read_image(image, &rc)->destroy();
  EXPECT_EQ(rc, -1);
}

TEST(DastBaseFieldFile, SectionWithoutNewIdsReadsThemAsNone) {
  Image im;
  im.magic("BFLD1");
  im.text("g");
  im.text("ascii");
  im.i32(0);
  im.i32(0);  // no flags at all
  im.i32(7);
  im.i32(0x144);
  ZodFile file;
  ASSERT_EQ(file.init_read(reinterpret_cast<const char*>(im.b.data()), (VInt)im.b.size()), 0);
  DastBaseField f;
  f.set_name("old");
  ASSERT_EQ(f.read(&file), 0);
  EXPECT_TRUE(file.is_fully_read());
  EXPECT_STREQ(f.get_name(), "g");
  EXPECT_STREQ(f.collationName, "ascii");
  EXPECT_EQ(f.numEntryIDs, 7u);
  EXPECT_EQ(f.numBaseIDs, 0xFFFFFFFFu);
  EXPECT_EQ(f.allBaseIDs, 0xFFFFFFFFu);
}

TEST(DastBaseFieldFile, ForeignInfoMapIsNotSaved) {
  DastBaseField f;
  f.set_name("f");
  DastInfoMap* map = DastInfoMap::make_offset_map(1);
  ASSERT_EQ(f.expand_intervals(map), 1);
  map->unref();
  ZodFile counter;
  counter.scan();
  ASSERT_EQ(f.save(&counter), 0);
  DastBaseField own;
  own.set_name("f");
  own.add_foreign_interval(DastInfoMap::make_offset_map(1));
  own.infoMap->unref();
  ZodFile counter2;
  counter2.scan();
  ASSERT_EQ(own.save(&counter2), 0);
  EXPECT_LT(counter.get_pos(), counter2.get_pos());
}

TEST(DastBaseFieldFile, MethodFilesRoundTripAndRefuseForeignOnes) {
  TempDir dir;
  DastBaseField f;
  f.set_name("f");
  DastTestMethod* m = new DastTestMethod();
  m->entries = {"", "x", "y"};
  m->width = 2;
  f.reconfigure(m);
  std::string path = dir.file("f.method");
  ASSERT_EQ(f.dump_method(path.c_str(), ZodReporter::null()), 0);

  for (int mode = 0; mode <= 3; ++mode) {
    DastBaseField g;
    DastTestMethod* empty = new DastTestMethod();
    g.reconfigure(empty);
    ASSERT_EQ(g.load_method(path.c_str(), mode, ZodReporter::null()), 0) << mode;
    EXPECT_EQ(empty->entries, m->entries);
    EXPECT_EQ(g.mapFile != nullptr, mode != 0);
  }
  DastBaseField no_method;
  EXPECT_EQ(no_method.load_method(path.c_str(), 0, nullptr), -1);

  // Another version word: -5 to -8 (or -1), the method cleaned.
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<char> foreign = bytes;
  foreign[1] = 7;
  std::string foreign_path = dir.file("foreign.method");
  std::ofstream(foreign_path, std::ios::binary).write(foreign.data(), (long)foreign.size());
  DastBaseField g;
  DastTestMethod* target = new DastTestMethod();
  target->entries = {"old"};
  g.reconfigure(target);
  int rc = g.load_method(foreign_path.c_str(), 1, ZodReporter::null());
  EXPECT_TRUE(rc == -1 || (rc <= -5 && rc >= -8)) << rc;
  EXPECT_TRUE(target->entries.empty());

  // A mapped file with bytes behind the method is not kept.
  std::vector<char> longer = bytes;
  longer.push_back(1);
  std::string long_path = dir.file("long.method");
  std::ofstream(long_path, std::ios::binary).write(longer.data(), (long)longer.size());
  EXPECT_EQ(g.load_method(long_path.c_str(), 1, ZodReporter::null()), -1);
  EXPECT_EQ(g.mapFile, nullptr);
  EXPECT_TRUE(target->entries.empty());
}

TEST(DastBaseFieldFile, MethodFilesAreNotWrittenThroughLinks) {
  TempDir dir;
  DastBaseField f;
  f.set_name("f");
  f.reconfigure(new DastTestMethod());
  std::string victim = dir.file("victim");
  std::ofstream(victim) << "keep";
  std::string link = dir.file("link.method");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_EQ(f.dump_method(link.c_str(), nullptr), -1);
  std::ifstream in(victim);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

TEST(DastBaseFieldFile, MakeMethodUsesTheStringsFile) {
  TempDir dir;
  std::ofstream(dir.file("f.tera")) << "0000000a\tten\n0000000b\televen\n";
  DastBaseField f;
  f.set_name("f");
  EXPECT_EQ(f.make_method(dir.path.c_str(), 0, ZodReporter::null()), -1);  // no method
  DastTestMethod* m = new DastTestMethod();
  f.reconfigure(m);
  ASSERT_EQ(f.make_method(dir.path.c_str(), 0, ZodReporter::null()), 0);
  ASSERT_EQ(m->entries.size(), 12u);
  EXPECT_EQ(m->entries[11], "eleven");
  EXPECT_THROW(f.make_method(dir.path.c_str(), 8, ZodReporter::null()), ZodException);
}

// Seeds of fuzz/dast_base: base images written by the base's own writer
// (one with an overlap field map) and a field section alone. With
// ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/dast_base/.
TEST(DastBaseFuzzSeeds, WriterMakesReadableSeeds) {
  std::vector<std::vector<uint8_t>> seeds;
  DastBase* rich = rich_base();
  seeds.push_back(image_of(*rich));
  DastBase* bare = bare_base();
  seeds.push_back(image_of(*bare));
  ZodFile counter;
  counter.scan();
  ASSERT_EQ(rich->get_base_field(0)->save(&counter), 0);
  std::vector<uint8_t> field((size_t)counter.get_pos());
  ZodFile writer;
  writer.init_write(reinterpret_cast<char*>(field.data()), (Huge)field.size());
  ASSERT_EQ(rich->get_base_field(0)->save(&writer), 0);
  seeds.push_back(field);
  // The rich base with an overlap map on its interval field, so that every
  // kind of saved map is held to the record count.
  DastInterval other;
  for (Large r : {0u, 1u, 2u, 4u}) other.add(r);
  DastBaseField* zip = rich->get_base_field(1);
  DastInfoMap* overlap = DastInfoMap::make_map(&other, zip->infoMap, DastInfoMap::SPEEDUP_NEVER,
                                               DastInfoMap::SIMILAR);
  ASSERT_NE(overlap, nullptr);
  zip->infoMap->unref();
  zip->infoMap = overlap;
  seeds.push_back(image_of(*rich));
  rich->destroy();
  bare->destroy();
  for (size_t i : {0, 1, 3}) {
    VInt rc;
    read_image(seeds[i], &rc)->destroy();
    EXPECT_EQ(rc, 0) << i;
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr) return;
  fs::path dir = fs::path(root) / "dast_base";
  fs::create_directories(dir);
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(dir / ("seed-" + std::to_string(i)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[i].data()), (long)seeds[i].size());
  }
}
