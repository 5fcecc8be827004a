// Field string storage in its three forms, and the information lines a
// field adds to the memory report of a base file.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/dast/test/dast_test_method.h"
#include "kernel/tera/tera_index.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_mem_point.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// The storage written and read back through a buffer, which the read
// storage may point into: it lives as long as the test.
DastStringStorage* round_trip(const DastStringStorage& s, DastBaseMethod* method, int* rc) {
  static std::vector<std::vector<char>> buffers;
  ZodFile counter;
  counter.scan();
  s.save(&counter);
  buffers.emplace_back((size_t)counter.get_pos());
  std::vector<char>& buf = buffers.back();
  ZodFile out;
  out.init_write(buf.data(), (Huge)buf.size());
  s.save(&out);
  ZodFile in;
  in.init_read(buf.data(), (VInt)buf.size());
  DastStringStorage* r = new DastStringStorage();
  *rc = r->read(&in, method);
  EXPECT_TRUE(*rc < 0 || in.is_fully_read());
  return r;
}

std::vector<std::string> info_lines(const DastBaseField& f) {
  ZodFile file;
  file.scan("field");
  f.print_information(&file);
  std::vector<std::string> lines;
  ZodMemPoint* points = file.get_points();
  for (ZodMemPoint* p = points; p; p = p->get_next(0))
    if (p->get_type() == ZodMemPoint::MESSAGE) lines.push_back(p->get_comment());
  ZodMemPoint::remove(points);
  return lines;
}

// A base-to-entry map where base id b is held by counts[b] entries.
ZodIdMap* base_to_entry(const std::vector<int>& counts) {
  ZodBulk bulk(1 << 16);
  std::vector<ZodBulk::List*> lists(counts.size(), nullptr);
  Large entry = 1;
  for (size_t b = 0; b < counts.size(); ++b)
    for (int k = 0; k < counts[b]; ++k) bulk.inc(lists[b], entry++);
  ZodIdMap* map = new ZodIdMap();
  EXPECT_EQ(map->build((Large)counts.size(), lists.data(), nullptr), 0);
  return map;
}

}  // namespace

TEST(DastStringStorage, NumericStorageComparesNumbers) {
  DastStringStorage* num = DastStringStorage::create_numeric_storage(1000, 10);
  DastStringStorage* arr = DastStringStorage::create_array_storage("ascii");
  EXPECT_EQ(num->compare("10", "9", 0), 1);
  EXPECT_LT(arr->compare("10", "9", 0), 0);
  // Against a plain model: numbers by value, texts without a leading number first.
  std::mt19937 rng(7);
  for (int k = 0; k < 500; ++k) {
    auto make = [&] {
      int v = (int)(rng() % 2000) - 200;
      return rng() % 5 == 0 ? std::string("x") + std::to_string(v) : std::to_string(v);
    };
    std::string a = make(), b = make();
    auto value = [](const std::string& s, bool* ok) {
      *ok = s[0] != 'x';
      return *ok ? std::max(0, std::stoi(s)) : 0;
    };
    bool oka, okb;
    int va = value(a, &oka), vb = value(b, &okb);
    int want = oka && okb ? sign(va - vb) : (oka == okb ? 0 : (oka ? 1 : -1));
    EXPECT_EQ(sign(num->compare(a.c_str(), b.c_str(), 0)), want) << a << " " << b;
  }
  for (DastStringStorage* s : {num, arr}) {
    EXPECT_EQ(s->compare(nullptr, "a", 0), 1);
    EXPECT_EQ(s->compare("a", nullptr, 0), -1);
    EXPECT_EQ(s->compare(nullptr, nullptr, 0), 0);
    EXPECT_EQ(s->get_id("", 0, 0), 0);
    EXPECT_EQ(s->get_id(nullptr, 0, 0), 0);
  }
  EXPECT_EQ(arr->get_count_weight(1), -1);
  delete num;
  delete arr;
}

TEST(DastStringStorage, EntriesAreStoredAndFound) {
  DastStringStorage* arr = DastStringStorage::create_array_storage("ascii");
  EXPECT_EQ(arr->add_entry(1, "anna"), 0);
  EXPECT_EQ(arr->add_entry(2, "bert"), 0);
  EXPECT_EQ(arr->add_entry(3, "carl"), 0);
  EXPECT_EQ(arr->numEntries, 3u);
  EXPECT_EQ(arr->get_id("bert", 0, 0), 2);
  EXPECT_EQ(arr->get_id("bob", 0, 0), -1);
  EXPECT_EQ(arr->add_entry(7, "zed"), 0);
  EXPECT_EQ(arr->numEntries, 7u);
  ZodAttach at;
  EXPECT_STREQ(arr->get_string(2, &at), "bert");
  EXPECT_STREQ(arr->get_string_copy(7, &at), "zed");
  EXPECT_EQ(arr->get_string(100, &at), nullptr);
  EXPECT_NE(arr->get_collation(), nullptr);

  DastStringStorage* num = DastStringStorage::create_numeric_storage(99999, 3);
  EXPECT_EQ(num->add_entry(1, "815"), 0);
  EXPECT_EQ(num->add_entry(2, "-4"), 0);
  EXPECT_EQ(num->add_entry(3, "abc"), 0);
  EXPECT_EQ(num->add_entry(4, "1"), -1);  // beyond the array
  EXPECT_STREQ(num->get_string(1, &at), "815");
  EXPECT_STREQ(num->get_string(2, &at), "0");
  EXPECT_EQ(num->get_count_weight(1), 815);
  EXPECT_EQ(num->get_string(4, &at), nullptr);
  EXPECT_EQ(num->get_id("abc", 0, 0), -1);

  DastTestMethod m;
  m.entries = {"", "one"};
  DastStringStorage idx(&m, 2);
  EXPECT_STREQ(idx.get_string(1, &at), "one");
  EXPECT_EQ(idx.get_string(2, &at), nullptr);
  EXPECT_EQ(idx.add_entry(1, "x"), -1);
  EXPECT_EQ(idx.get_id("one", 0, 0), -1);
  delete arr;
  delete num;
}

TEST(DastStringStorage, SavedFormsReadBack) {
  DastStringStorage* arr = DastStringStorage::create_array_storage("ascii");
  arr->add_entry(1, "anna");
  arr->add_entry(2, "bert");
  DastStringStorage* num = DastStringStorage::create_numeric_storage(500, 2);
  num->add_entry(2, "499");
  DastTestMethod m;
  DastStringStorage idx(&m, 9);
  ZodAttach at;
  int rc;
  DastStringStorage* r = round_trip(*arr, nullptr, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(r->type, DastStringStorage::ARRAY);
  EXPECT_STREQ(r->get_string(2, &at), "bert");
  delete r;
  r = round_trip(*num, nullptr, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(r->get_count_weight(2), 499);
  delete r;
  ZodFile counter;
  counter.scan();
  idx.save(&counter);
  EXPECT_EQ(counter.get_pos(), 8);  // type and entry count only
  r = round_trip(idx, &m, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(r->indexMethod, &m);
  EXPECT_EQ(r->numEntries, 9u);
  delete r;

  // A claimed entry count beyond the table, or an unknown form, is refused.
  arr->numEntries = 50;
  r = round_trip(*arr, nullptr, &rc);
  EXPECT_EQ(rc, -1);
  delete r;
  arr->numEntries = 2;
  const int32_t unknown_form[2] = {9, 0};
  ZodFile in;
  in.init_read(reinterpret_cast<const char*>(unknown_form), 8);
  DastStringStorage unknown;
  EXPECT_EQ(unknown.read(&in, nullptr), -1);
  delete arr;
  delete num;
}

TEST(DastFieldReport, AdvancedFieldCountsAndCoverage) {
  DastBaseField f;
  f.set_type(FIELD_ADVANCED);
  std::vector<int> counts(1099, 1);
  f.baseToEntry = base_to_entry(counts);
  EXPECT_EQ(info_lines(f), (std::vector<std::string>{
                               "Number of entries: 1099",
                               "Proportion num. records/num. entries: 1.001"}));  // R = 1,100 (largest entry + 1)
  delete f.baseToEntry;

  // 1,100 values; the first holds 25% of the entries.
  counts.assign(1100, 1);
  counts[0] = 367;
  f.baseToEntry = base_to_entry(counts);
  std::vector<std::string> lines = info_lines(f);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Number of entries: 1100");
  EXPECT_EQ(lines[2], "1 frequent entry covers 20% of records using threshold 367");
  // K = 11 lengths: 367 and ten of 1 never reach 30% of R = 1,467.
  EXPECT_EQ(lines.size(), 3u);

  // A partial frequency, or an info map, gives no coverage lines.
  f.partialFreq = 3;
  EXPECT_EQ(info_lines(f).size(), 2u);
}

TEST(DastFieldReport, BasicFieldTellsItsAliases) {
  DastBaseField f;
  f.set_type(FIELD_BASIC);
  EXPECT_EQ(info_lines(f), (std::vector<std::string>{"Entries map 1:1 to records without any aliases."}));
  f.numEntryIDs = 8;
  f.compAliasArray = new ZodBits(3, 2);
  EXPECT_EQ(info_lines(f), (std::vector<std::string>{"Number of records with aliases: 2",
                                                     "Average number of aliases: 0.250"}));
  DastBaseField none;
  EXPECT_TRUE(info_lines(none).empty());
  ZodFile plain;
  EXPECT_EQ(f.print_information(&plain), 0);  // without a report: nothing
}
