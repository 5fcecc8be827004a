// The record sources of a base build: several files read as one sequence,
// and one file read in the order of a record sorter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/dast/dast_record_iterator.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/tera/tera_sort_head.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"

namespace {

std::vector<std::string> drain(RecordIterator* it) {
  std::vector<std::string> out;
  ZodAttach at;
  for (char* line; (line = it->get_next(&at)) != nullptr;) out.emplace_back(line);
  return out;
}

}  // namespace

TEST(DastMultiFileRecordIterator, ReadsFilesInOrderAndRewinds) {
  zod_test::TempDir dir;
  std::string a = dir.file("a.txt"), b = dir.file("b.txt"), c = dir.file("empty.txt");
  zod_test::spit(a, "a1\tx\na2\tx\n");
  // The last line of a file may lack its line feed; an empty file adds nothing.
  zod_test::spit(b, "b1\ty\nb2\ty\nb3\ty");
  zod_test::spit(c, "");
  const char* names[] = {a.c_str(), c.c_str(), b.c_str()};
  MultiFileRecordIterator it;
  ASSERT_EQ(it.init(names, 3, nullptr), 0);
  const std::vector<std::string> want = {"a1\tx", "a2\tx", "b1\ty", "b2\ty", "b3\ty"};
  EXPECT_EQ(drain(&it), want);
  EXPECT_EQ(drain(&it), std::vector<std::string>());
  EXPECT_EQ(it.rewind(), 1);
  EXPECT_EQ(it.curFile, 0);
  EXPECT_EQ(drain(&it), want);
}

TEST(DastMultiFileRecordIterator, EstimateIsFileBytesByThousand) {
  zod_test::TempDir dir;
  std::string a = dir.file("a.txt"), b = dir.file("b.txt");
  ASSERT_TRUE(dast_test::write_person_file(a, 300, 1));
  ASSERT_TRUE(dast_test::write_person_file(b, 200, 2));
  const char* names[] = {a.c_str(), b.c_str()};
  MultiFileRecordIterator it;
  ASSERT_EQ(it.init(names, 2, nullptr), 0);
  VInt want = (VInt)(zod_test::slurp(a).size() / 1000 + zod_test::slurp(b).size() / 1000);
  EXPECT_EQ(it.estimate_records(), want);
  EXPECT_EQ(drain(&it).size(), 500u);
}

TEST(DastMultiFileRecordIterator, MissingFileFailsInit) {
  zod_test::TempDir dir;
  std::string a = dir.file("a.txt"), missing = dir.file("missing.txt");
  zod_test::spit(a, "x\n");
  const char* names[] = {a.c_str(), missing.c_str()};
  zod_test::ScopedCollect quiet;
  MultiFileRecordIterator it;
  EXPECT_EQ(it.init(names, 2, nullptr), -1);
  EXPECT_GE(quiet.collect.errors(), 1);
  MultiFileRecordIterator none;
  EXPECT_EQ(none.init(names, 0, nullptr), -1);
}

// Records 0 and 2 share a descriptor, record 1 has none: the sorter's order
// is read back line by line at the byte offsets stored as old indexes.
TEST(DastSortHeadIterator, ReadsLinesInSortedOrder) {
  zod_test::TempDir dir;
  std::string src = dir.file("src.txt");
  const std::vector<std::string> lines = {"first\tA", "second\tB", "third\tA", "fourth\tA"};
  ASSERT_TRUE(dast_test::write_lines_file(src, lines));
  SortHead head(4, nullptr, 50);
  ASSERT_EQ(head.init(3, 2, 4), 0);
  SortDesc* a = head.make_desc(3, "A", 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(head.make_desc(0, "<TERM>", 0), nullptr);
  Huge offset = 0;
  for (const std::string& l : lines) {
    ASSERT_NE(head.begin_record(offset), nullptr);
    if (l.back() == 'A') {
      ASSERT_EQ(head.add_rec_ref(a), 0);
    }
    ASSERT_EQ(head.finish_record(), 0);
    offset += (Huge)l.size() + 1;
  }
  ASSERT_EQ(head.finish_build(), 0);
  ASSERT_EQ(head.sort(nullptr), 0);
  head.clean_temp();

  // The order as the sorter itself gives it.
  std::vector<std::string> want;
  for (SortRecord* r = SortHead::next_record(head.start_record()); r; r = SortHead::next_record(r)) {
    Huge at = 0;
    size_t k = 0;
    while (at != (Huge)SortHead::get_old_index(r)) at += (Huge)lines[k++].size() + 1;
    want.push_back(lines[k]);
  }
  ASSERT_EQ(want.size(), 4u);
  EXPECT_EQ(want.back(), "second\tB");  // the record without link comes last

  ZodFile file;
  ASSERT_EQ(file.prep(src.c_str(), nullptr), 0);
  SortHeadIterator it(&file, &head);
  EXPECT_EQ(it.estimate_records(), (VInt)head.get_num_records());
  EXPECT_EQ(drain(&it), want);
  EXPECT_TRUE(it.isDone);
  ASSERT_EQ(it.rewind(), 1);
  // An added record comes once after the last one.
  it.addRecord = "added\tZ";
  std::vector<std::string> with_added = want;
  with_added.push_back("added\tZ");
  EXPECT_EQ(drain(&it), with_added);
  ZodAttach at;
  EXPECT_EQ(it.get_next(&at), nullptr);
}

// A source that lost its end since it was counted ends the records early
// instead of reading past it.
TEST(DastSortHeadIterator, OffsetPastTheSourceEndsTheRecords) {
  zod_test::TempDir dir;
  std::string src = dir.file("src.txt");
  zod_test::spit(src, "one\n");
  // With workers the order is read from the sorter's array of it.
  for (int workers : {1, 2}) {
    SortHead head(2, nullptr, 50);
    ASSERT_EQ(head.init(0, 1, 2), 0);
    ASSERT_NE(head.make_desc(0, "<TERM>", 0), nullptr);
    ASSERT_NE(head.begin_record(0), nullptr);
    ASSERT_EQ(head.finish_record(), 0);
    ASSERT_NE(head.begin_record(1000), nullptr);
    ASSERT_EQ(head.finish_record(), 0);
    ASSERT_EQ(head.finish_build(), 0);
    ASSERT_EQ(head.sort(nullptr, workers), 0);
    EXPECT_EQ(head.get_order_size(), workers > 1 ? 2u : 0u);
    ZodFile file;
    ASSERT_EQ(file.prep(src.c_str(), nullptr), 0);
    SortHeadIterator it(&file, &head);
    zod_test::ScopedCollect quiet;
    std::vector<std::string> got = drain(&it);
    EXPECT_LE(got.size(), 1u);
    EXPECT_TRUE(it.isDone);
  }
}

// Over a source in memory, lines are fetched some records ahead of the one
// read: the order stays the sorter's, also after a rewind and near the end.
TEST(DastSortHeadIterator, ReadsAheadOverASourceInMemory) {
  // With workers the order is read from the sorter's array of it.
  for (int workers : {1, 4}) {
    const int n = 300;
    std::string text;
    std::vector<Huge> offsets;
    for (int i = 0; i < n; ++i) {
      offsets.push_back((Huge)text.size());
      text += "record" + std::to_string(i) + "\t" + std::string(1, (char)('A' + i % 7)) + "\n";
    }
    SortHead head(n, nullptr, 50);
    ASSERT_EQ(head.init(n, 8, n), 0);
    std::vector<SortDesc*> descs;
    for (int d = 0; d < 7; ++d) {
      descs.push_back(head.make_desc((n - d + 6) / 7, "d", 0));
      ASSERT_NE(descs.back(), nullptr);
    }
    ASSERT_NE(head.make_desc(0, "<TERM>", 0), nullptr);
    for (int i = 0; i < n; ++i) {
      ASSERT_NE(head.begin_record(offsets[i]), nullptr);
      ASSERT_EQ(head.add_rec_ref(descs[i % 7]), 0);
      ASSERT_EQ(head.finish_record(), 0);
    }
    ASSERT_EQ(head.finish_build(), 0);
    ASSERT_EQ(head.sort(nullptr, workers), 0);
    EXPECT_EQ(head.get_order_size(), workers > 1 ? (Large)n : 0u);
    head.clean_temp();

    std::vector<std::string> want;
    for (SortRecord* r = SortHead::next_record(head.start_record()); r; r = SortHead::next_record(r)) {
      const Huge at = SortHead::get_old_index(r);
      want.push_back(text.substr(at, text.find('\n', at) - at));
    }
    ASSERT_EQ(want.size(), (size_t)n);

    ZodFile file;
    ASSERT_EQ(file.init_read(text.data(), (VInt)text.size()), 0);
    SortHeadIterator it(&file, &head);
    EXPECT_EQ(drain(&it), want) << workers << " workers";
    ASSERT_EQ(it.rewind(), 1);
    EXPECT_EQ(drain(&it), want) << workers << " workers";
  }
}
