// Multi-field detectors: the id space their reader builds from the extra file
// and the fields' strings files, the files it may open, the saved section
// "DTCT1", id translation and the instant-update operations.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_detector_ext.h"
#include "kernel/dast/dast_detector_reader.h"
#include "kernel/dast/test/dast_detector_fixture.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

using namespace dast_detector_test;

class CaptureDefault : public ZodReporter {
public:
  std::vector<std::string> events;
  std::vector<std::string> lines;
  CaptureDefault() : previous(ZodReporter::use_default()) { set_as_default(); }
  ~CaptureDefault() override { previous->set_as_default(); }
  int event_func(const char* text, const char*) override {
    events.push_back(text);
    return 0;
  }
  int report_func(const char* text) override {
    lines.push_back(text);
    return 0;
  }
  bool saw(const std::string& part) const {
    for (const std::string& e : events)
      if (e.find(part) != std::string::npos) return true;
    return false;
  }

private:
  ZodReporter* previous;
};

// A detector over fields named `names` (base field i for name i) whose
// strings files and extra file lie in `dir`, made by a TestDetector.
struct Made {
  DastDetector det;
  TestDetector* impl;
  int rc;
  Made(const zod_test::TempDir& dir, const std::vector<std::string>& names,
       const std::vector<std::string>& files, const char* extra, int no_data = 0,
       const std::vector<std::string>& pre = {}, const std::vector<std::string>& suf = {})
      : det("people", (int)names.size(), 0, extra, no_data), impl(new TestDetector()) {
    for (size_t i = 0; i < names.size(); ++i)
      det.assign_field((int)i, (int)i, names[i].c_str(),
                       files[i].empty() ? nullptr : files[i].c_str(),
                       i < pre.size() ? pre[i].c_str() : nullptr,
                       i < suf.size() ? suf[i].c_str() : nullptr, 0);
    det.configure_method(impl);
    rc = det.make((dir.path() + "/base").c_str(), nullptr, dir.path().c_str());
  }
  Large id_of(const std::string& s) const {
    for (const auto& e : impl->entries)
      if (e.first == s) return e.second;
    return 0xFFFFFFFFu;
  }
};

TEST(DetectorIdSpace, ExtraLinesComeFirstAndFieldsFollowTheirOffsets) {
  zod_test::TempDir dir;
  zod_test::spit(dir.file("last.tera"), strings_file({"smith", "jones"}));
  zod_test::spit(dir.file("city.tera"), strings_file({"berlin", "bonn", "kiel"}));
  zod_test::spit(dir.file("extra"),
                 "last\t7\tsmyth\ncity\t20\tberlin hbf\nstreet\t3\tmain\nonly\tone\n"
                 "city\t0\twith\ttab\n");
  CaptureDefault cap;
  Made m(dir, {"last", "city"}, {"last.tera", "city.tera"}, "extra");
  ASSERT_EQ(m.rc, 8);
  EXPECT_EQ(m.id_of("smyth"), 256u + 7);
  EXPECT_EQ(m.id_of("berlin hbf"), 512u + 20);
  EXPECT_EQ(m.id_of("with\ttab"), 512u);  // cut at the first two TABs only
  EXPECT_EQ(m.id_of("main"), 0xFFFFFFFFu);  // no such detector field: skipped silently
  EXPECT_TRUE(cap.saw("Expected format '<fieldname><tab><penalty><tab><entry>' but found "
                      "string 'only\tone'"));
  EXPECT_EQ(m.det.get_num_extra_infos(), 1025u);
  EXPECT_EQ(m.det.get_field(0)->idOffset, 1025u);
  EXPECT_EQ(m.id_of("smith"), 1026u);
  EXPECT_EQ(m.id_of("jones"), 1027u);
  EXPECT_EQ(m.det.get_field(1)->idOffset, 1028u);
  EXPECT_EQ(m.id_of("kiel"), 1031u);
  // Extra ids name their field; ids translate back to base ids.
  EXPECT_EQ(m.det.get_extra_origin(256 + 7), 0);
  EXPECT_EQ(m.det.get_extra_origin(512 + 20), 1);
  EXPECT_EQ(m.det.info_to_field(1027), 0);
  EXPECT_EQ(m.det.info_to_field(1030), 1);
  EXPECT_EQ(m.det.get_base_id(1, 1030), 2u);
}

TEST(DetectorIdSpace, WithoutExtraFileFieldsStartAtTwoAndEmptyFieldsTakeAnOffset) {
  zod_test::TempDir dir;
  zod_test::spit(dir.file("a.tera"), strings_file({"x", "y"}));
  zod_test::spit(dir.file("c.tera"), strings_file({"z"}));
  Made m(dir, {"a", "b", "c"}, {"a.tera", "", "c.tera"}, nullptr, 0, {"<", "", ""},
         {">", "", "!"});
  ASSERT_EQ(m.rc, 3);
  EXPECT_EQ(m.det.get_num_extra_infos(), 2u);
  EXPECT_EQ(m.id_of("<x>"), 3u);  // prefix and suffix joined without separators
  EXPECT_EQ(m.id_of("<y>"), 4u);
  EXPECT_EQ(m.det.get_field(1)->idOffset, 5u);  // no strings file: only an offset
  EXPECT_EQ(m.det.get_field(2)->idOffset, 6u);
  EXPECT_EQ(m.id_of("z!"), 7u);
}

TEST(DetectorIdSpace, NoFieldDataBuildsFromNothing) {
  zod_test::TempDir dir;
  zod_test::spit(dir.file("a.tera"), strings_file({"x", "y"}));
  Made m(dir, {"a"}, {"a.tera"}, nullptr, 1);
  EXPECT_EQ(m.rc, 0);
  EXPECT_TRUE(m.impl->entries.empty());
}

TEST(DetectorIdSpace, StringsFileOutOfOrderKeepsTheNextFieldAbove) {
  zod_test::TempDir dir;
  zod_test::spit(dir.file("a.tera"), "00000009\tlate\n00000002\tearly\n");
  zod_test::spit(dir.file("b.tera"), strings_file({"b1"}));
  Made m(dir, {"a", "b"}, {"a.tera", "b.tera"}, nullptr);
  EXPECT_EQ(m.id_of("late"), 11u);
  EXPECT_EQ(m.id_of("early"), 4u);
  // The highest id, not the last one, bounds field a.
  EXPECT_EQ(m.det.get_field(1)->idOffset, 12u);
  EXPECT_EQ(m.id_of("b1"), 13u);
}

TEST(DetectorIdSpace, RewindNumbersTheFieldsAsTheFirstPass) {
  zod_test::TempDir dir;
  zod_test::spit(dir.file("a.tera"), strings_file({"x", "y"}));
  zod_test::spit(dir.file("extra"), "a\t1\tex\n");
  DastDetector det("d", 1, 0, "extra", 0);
  det.assign_field(0, 0, "a", "a.tera", nullptr, nullptr, 0);
  DetectorReader reader(1, det.detectorFields, "extra", nullptr, dir.path().c_str());
  auto all = [&] {
    std::vector<std::pair<std::string, Large>> out;
    const char* s;
    Large info;
    VInt ln;
    int rc;
    while ((rc = reader.get_line(&s, &info, &ln)) != 0)
      if (rc > 0) out.emplace_back(s, info);
    return out;
  };
  auto first = all();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].second, 257u);
  reader.rewind();
  auto second = all();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], first[1]);
  EXPECT_EQ(second[1], first[2]);
}

// A penalty shares the id with the field number: outside 0..255 it would
// name the next field, so such a line is refused with a warning.
TEST(DetectorIdSpace, PenaltyOutsideAByteIsRefused) {
  zod_test::TempDir dir;
  zod_test::spit(dir.file("a.tera"), strings_file({"x"}));
  zod_test::spit(dir.file("b.tera"), strings_file({"y"}));
  zod_test::spit(dir.file("extra"),
                 "a\t256\ttoo256\na\t300\ttoo300\na\t-1\tneg\na\tabc\tword\na\t\tempty\n"
                 "a\t99999999999\thuge\na\t255\tmax\nb\t0\tzero\n");
  CaptureDefault cap;
  Made m(dir, {"a", "b"}, {"a.tera", "b.tera"}, "extra");
  for (const char* s : {"too256", "too300", "neg", "word", "empty", "huge"})
    EXPECT_EQ(m.id_of(s), 0xFFFFFFFFu) << s;
  EXPECT_EQ(m.id_of("max"), 256u + 255);
  EXPECT_EQ(m.id_of("zero"), 512u);
  EXPECT_EQ(m.det.get_extra_origin(m.id_of("max")), 0);
  EXPECT_TRUE(cap.saw("Invalid penalty '300'"));
  EXPECT_TRUE(cap.saw("Invalid penalty '-1'"));
}

TEST(DetectorIdSpace, IdsThatWouldReachTheInvalidIdAreRefused) {
  zod_test::TempDir dir;
  zod_test::spit(dir.file("a.tera"), "fffffffd\tbig\n00000003\tsmall\n");
  CaptureDefault cap;
  Made m(dir, {"a"}, {"a.tera"}, nullptr);
  EXPECT_EQ(m.id_of("big"), 0xFFFFFFFFu);
  EXPECT_EQ(m.id_of("small"), 5u);
  EXPECT_TRUE(cap.saw("does not fit the detector's id space"));
}

// Files named by configuration are opened only below the base's directory.
TEST(DetectorFiles, OnlyFilesBelowTheBaseDirectoryAreOpened) {
  zod_test::TempDir dir;
  zod_test::TempDir outside;
  zod_test::spit(dir.file("a.tera"), strings_file({"x"}));
  zod_test::spit(outside.file("secret"), "a\t1\tsecret\n");
  mkdir(dir.file("sub").c_str(), 0700);
  zod_test::spit(dir.file("sub/extra"), "a\t1\tinside\n");
  ASSERT_EQ(symlink(outside.file("secret").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), dir.file("linkdir").c_str()), 0);
  std::string up = "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/secret";
  struct Case {
    std::string extra;
    bool opens;
  } cases[] = {
      {"sub/extra", true},
      {dir.file("sub/extra"), true},
      {"./sub//extra", true},
      {outside.file("secret"), false},
      {up, false},
      {"sub/../link", false},
      {"link", false},
      {"linkdir/secret", false},
      {"sub", false},
      {"missing", false},
  };
  for (const Case& c : cases) {
    CaptureDefault cap;
    Made m(dir, {"a"}, {"a.tera"}, c.extra.c_str());
    EXPECT_EQ(m.rc >= 0, c.opens) << c.extra;
    EXPECT_EQ(m.id_of("secret"), 0xFFFFFFFFu) << c.extra;
    if (c.opens) {
      EXPECT_EQ(m.id_of("inside"), 257u) << c.extra;
    }
  }
  // A strings file is held to the same rule.
  CaptureDefault cap;
  Made link(dir, {"a"}, {"link"}, nullptr);
  EXPECT_LT(link.rc, 0);
  EXPECT_TRUE(cap.saw("symbolic link"));
}

TEST(DetectorFiles, TemporaryFilesLiveInAPrivateDirectoryRemovedAfterMake) {
  zod_test::TempDir dir;
  zod_test::spit(dir.file("a.tera"), strings_file({"x"}));
  Made m(dir, {"a"}, {"a.tera"}, nullptr);
  ASSERT_GE(m.rc, 0);
  const std::string& stem = m.impl->lastStem;
  EXPECT_TRUE(m.impl->stemDirExisted);
  std::string tmp_dir = stem.substr(0, stem.rfind('/'));
  EXPECT_NE(tmp_dir, dir.path());
  EXPECT_EQ(tmp_dir.rfind(dir.path() + "/zandrel-build-", 0), 0u) << stem;
  EXPECT_EQ(stem.substr(stem.rfind('/') + 1), "base.people.det.tmp");
  struct stat st;
  EXPECT_NE(stat(tmp_dir.c_str(), &st), 0);  // removed with the build's file
  // Without a stem the internal detector gets none.
  DastDetector d("n", 1, 0, nullptr, 0);
  d.assign_field(0, 0, "a", "a.tera", nullptr, nullptr, 0);
  TestDetector* impl = new TestDetector();
  d.configure(impl);
  EXPECT_EQ(d.make(nullptr, nullptr, dir.path().c_str()), 1);
  EXPECT_EQ(impl->lastStem, "");
}

TEST(DetectorFiles, MakeWithoutInternalDetectorFails) {
  DastDetector d("n", 1, 0, nullptr, 0);
  EXPECT_EQ(d.make(nullptr, nullptr), -1);
  EXPECT_EQ(d.delete_internal(), 0);
  d.configure(new TestDetector());
  EXPECT_EQ(d.detectorFeatures & DastDetector::INT_DETECTOR, DastDetector::INT_DETECTOR);
  EXPECT_EQ(d.delete_internal(), 1);
  EXPECT_EQ(d.detectorFeatures & DastDetector::INT_DETECTOR, 0);
}

// ---- the saved section ----

std::string image(const DastDetector& d) {
  std::vector<char> buf((size_t)d.size() + 8);
  VInt n = d.collect(buf.data(), buf.size());
  EXPECT_GT(n, 0);
  return std::string(buf.data(), n > 0 ? (size_t)n : 0);
}

void expect_same(const DastDetector& a, const DastDetector& b) {
  EXPECT_STREQ(a.detectorName, b.detectorName);
  EXPECT_STREQ(a.extraFile, b.extraFile);
  EXPECT_EQ(a.fieldFlag, b.fieldFlag);
  EXPECT_EQ(a.reevalFlag, b.reevalFlag);
  EXPECT_EQ(a.detectorOptions, b.detectorOptions);
  EXPECT_EQ(a.detectorFeatures, b.detectorFeatures);
  ASSERT_EQ(a.numFields, b.numFields);
  for (int i = 0; i < a.numFields; ++i) {
    const DetectorField &x = a.detectorFields[i], &y = b.detectorFields[i];
    EXPECT_EQ(x.baseFieldId, y.baseFieldId);
    EXPECT_EQ(x.optionFlags, y.optionFlags);
    EXPECT_EQ(x.idOffset, y.idOffset);
    EXPECT_STREQ(x.fieldName, y.fieldName);
    EXPECT_STREQ(x.teraName, y.teraName);
    EXPECT_STREQ(x.preFix, y.preFix);
    EXPECT_STREQ(x.sufFix, y.sufFix);
  }
  ASSERT_EQ(a.intDetector == nullptr, b.intDetector == nullptr);
  if (a.intDetector) {
    EXPECT_EQ(static_cast<TestDetector*>(a.intDetector)->entries,
              static_cast<TestDetector*>(b.intDetector)->entries);
  }
}

TEST(DetectorSection, SavedSectionsReadBackWhole) {
  zod_test::TempDir dir;
  zod_test::spit(dir.file("a.tera"), strings_file({"x", "y"}));
  zod_test::spit(dir.file("extra"), "b\t4\tfour\n");
  Made index(dir, {"a", "b"}, {"a.tera", ""}, "extra", 0, {"p", ""}, {"", "s"});
  index.det.reevalFlag = 2;
  index.det.detectorFields[1].optionFlags = DetectorField::USE_INITIALS;
  DastDetector pattern("pat", 2, 0, nullptr, 1);
  const char* names[] = {"street", "city"};
  int ids[] = {-1, 5};
  ASSERT_EQ(pattern.assign_pattern(names, ids, 2), 0);
  DastDetector unmade("plain", 1, 0, "", 0);
  unmade.assign_field(0, 63, "z", nullptr, nullptr, nullptr, 1);
  for (DastDetector* d : {&index.det, &pattern, &unmade}) {
    std::string bytes = image(*d);
    DastDetector back;
    ASSERT_EQ(back.read_with_magic(bytes.data(), bytes.size()), 0) << d->detectorName;
    expect_same(*d, back);
    EXPECT_EQ(image(back), bytes);
  }
  EXPECT_EQ(pattern.get_field(1)->idOffset, 1u);
  EXPECT_EQ(pattern.fieldFlag, (Mask)1 << 5);
  EXPECT_STREQ(unmade.extraFile, "");  // an empty name is held but never read
  EXPECT_EQ(unmade.detectorFeatures, DastDetector::EXTRA_FILE);
}

TEST(DetectorSection, DumpedDetectorLoadsFromItsOwnFile) {
  zod_test::TempDir dir;
  zod_test::spit(dir.file("a.tera"), strings_file({"x", "y"}));
  Made m(dir, {"a"}, {"a.tera"}, nullptr);
  std::string file = dir.file("people.det.bin");
  ASSERT_GE(m.det.dump(file.c_str()), 0);
  for (int mode : {ZodWrap::FROM_FILE, ZodWrap::FROM_MAP}) {
    DastDetector back;
    ASSERT_EQ(back.load(file.c_str(), mode), 0);
    expect_same(m.det, back);
  }
}

TEST(DetectorSection, DamagedSectionsAreRefusedWithoutHarm) {
  zod_test::TempDir dir;
  zod_test::spit(dir.file("a.tera"), strings_file({"x", "y"}));
  Made m(dir, {"a", "b"}, {"a.tera", ""}, "", 0, {"p", ""}, {"", "s"});
  std::string bytes = image(m.det);
  CaptureDefault quiet;
  int refused = 0;
  for (size_t len = 0; len < bytes.size(); ++len) {
    DastDetector back;
    refused += back.read_with_magic(bytes.data(), len) < 0;
  }
  EXPECT_EQ(refused, (int)bytes.size());
  for (size_t pos = 4; pos < bytes.size(); ++pos) {
    for (unsigned char flip : {0x01, 0x80, 0xff}) {
      std::string bad = bytes;
      bad[pos] = (char)(bad[pos] ^ flip);
      DastDetector back;
      VInt rc = back.read_with_magic(bad.data(), bad.size());
      if (rc == 0) {
        // Whatever reads must stay within its own limits.
        EXPECT_LE(back.numFields, DastDetector::MAX_FIELDS);
        Large* ids = nullptr;
        ZodAttach at;
        Large list[] = {1, 2, 1030, 1031};
        for (int f = -1; f <= back.numFields; ++f) back.get_info_list(&ids, f, 4, list, &at);
        image(back);
      }
    }
  }
  // An internal detector of no registered class.
  std::string unknown = bytes;
  int magic = magic_number("TSTDT");
  size_t at = unknown.find(std::string((const char*)&magic, 4));
  ASSERT_NE(at, std::string::npos);
  int other = magic_number("NOSUC");
  memcpy(&unknown[at], &other, 4);
  DastDetector back;
  EXPECT_EQ(back.read_with_magic(unknown.data(), unknown.size()), -1);
}

TEST(DetectorSection, ReconfigureTakesTheOtherDetectorsSettings) {
  DastDetector a("a", 1, 0, nullptr, 0), b("b", 1, 0, nullptr, 0);
  EXPECT_EQ(a.reconfigure(nullptr), -2);
  EXPECT_EQ(a.reconfigure(&b), 0);
  TestDetector* ia = new TestDetector();
  TestDetector* ib = new TestDetector();
  ib->maxDistance = 1;
  a.configure_method(ia);
  b.configure_pattern(ib);
  EXPECT_EQ(a.reconfigure(&b), 0);
  EXPECT_EQ(ia->maxDistance, 1);
  EXPECT_FALSE(a.is_index());  // the other's options
  b.configure(new DastTestMethod());
  EXPECT_EQ(a.reconfigure(&b), -1);
}

// ---- id translation ----

TEST(DetectorInfoLists, BaseIdsOfOneFieldAmongASortedList) {
  DastDetector d("d", 3, 0, nullptr, 0);
  for (int k = 0; k < 3; ++k) d.assign_field(k, k + 2, "f", nullptr, nullptr, nullptr, 0);
  d.detectorFields[0].idOffset = 10;
  d.detectorFields[1].idOffset = 20;
  d.detectorFields[2].idOffset = 30;
  Large ids[] = {3, 10, 12, 19, 31, 35, 90};
  ZodAttach at;
  Large* out = nullptr;
  ASSERT_EQ(d.get_info_list(&out, 0, 7, ids, &at), 3);
  EXPECT_EQ(std::vector<Large>(out, out + 3), (std::vector<Large>{0, 2, 9}));
  EXPECT_EQ(d.get_info_list(&out, 1, 7, ids, &at), 0);
  ASSERT_EQ(d.get_info_list(&out, 2, 7, ids, &at), 3);
  EXPECT_EQ(std::vector<Large>(out, out + 3), (std::vector<Large>{1, 5, 60}));
  EXPECT_EQ(d.get_end_position(ids, 7, 0), 4);
  // Indexes and ids the caller passes are checked.
  EXPECT_EQ(d.get_info_list(&out, 3, 7, ids, &at), -1);
  EXPECT_EQ(d.get_info_list(&out, -1, 7, ids, &at), -1);
  EXPECT_EQ(d.get_end_position(ids, 7, 3), -1);
  EXPECT_EQ(d.get_extra_origin(0), -1);
  EXPECT_EQ(d.get_extra_origin(4 * 256), -1);
  EXPECT_EQ(d.get_extra_origin(3 * 256 + 9), 4);
  EXPECT_EQ(d.get_base_id(5, 40), 0xFFFFFFFFu);
  EXPECT_EQ(d.get_base_id(1, 15), 0xFFFFFFFFu);
  EXPECT_EQ(d.info_to_field(5), 0);
  EXPECT_EQ(d.info_to_field(25), 1);
  EXPECT_EQ(d.get_bfid(3), -1);
  EXPECT_EQ(d.get_field(-1), nullptr);
  EXPECT_EQ(d.assign_field(3, 0, "x", nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(d.assign_field(0, 64, "x", nullptr, nullptr, nullptr, 0), -1);
}

TEST(DetectorInstant, ExtendFailsWithItsInnerDetector) {
  DastDetector d("d", 1, 0, nullptr, 0);
  d.assign_field(0, 0, "last", nullptr, nullptr, nullptr, 0);
  auto* inner = new TestDetector();
  d.configure(inner);
  auto maker = [](ZodFileMapMem*, Large first) -> DastInstantDetectExt* {
    return new FakeDetectExt(first);
  };
  DastInstantDetectExtMaker* before = DastInstantDetectExt::set_maker(maker);
  CaptureDefault cap;
  EXPECT_EQ(d.instant_extend(nullptr, 20, 0), 0);
  inner->failExtend = true;
  EXPECT_EQ(d.instant_extend(nullptr, 20, 0), -1);
  DastInstantDetectExt::set_maker(before);
  ASSERT_FALSE(cap.lines.empty());
  EXPECT_NE(cap.lines.back().find("ERROR in intDetector->instant_extend"), std::string::npos);
}

TEST(DetectorInstant, ExtensionIdsFollowTheDetectorsOwn) {
  DastDetector d("d", 2, 0, nullptr, 0);
  d.assign_field(0, 0, "last", nullptr, nullptr, nullptr, 0);
  d.assign_field(1, 1, "city", nullptr, nullptr, nullptr, 1);
  d.detectorFields[0].idOffset = 2;
  d.detectorFields[1].idOffset = 10;
  CaptureDefault cap;
  EXPECT_EQ(d.set_instant_enabled(true), -1);
  EXPECT_TRUE(cap.saw("Detector has no instant extension."));
  EXPECT_EQ(d.set_instant_enabled(false), 0);
  EXPECT_EQ(d.instant_extend(nullptr, 20, 0), -1);  // no maker registered
  auto maker = [](ZodFileMapMem*, Large first) -> DastInstantDetectExt* {
    return new FakeDetectExt(first);
  };
  DastInstantDetectExtMaker* before = DastInstantDetectExt::set_maker(maker);
  ASSERT_EQ(d.instant_extend(nullptr, 20, 0), 0);
  DastInstantDetectExt::set_maker(before);
  auto* ext = static_cast<FakeDetectExt*>(d.instExt);
  EXPECT_EQ(d.instant_ext_create(), 0);
  EXPECT_EQ(ext->creates, 1);
  ext->full = true;
  EXPECT_EQ(d.instant_ext_create(), -1);
  ASSERT_FALSE(cap.lines.empty());
  EXPECT_NE(cap.lines.back().find("ERROR in instExt->create()"), std::string::npos);
  ext->full = false;
  EXPECT_EQ(d.instant_ext_load(), 0);
  DastBaseField last, city, other;
  last.fieldName = (char*)"last";
  city.fieldName = (char*)"city";
  other.fieldName = (char*)"street";
  EXPECT_EQ(d.add_instant_item(&city, 7, "kiel", nullptr), 20);
  EXPECT_EQ(d.add_instant_item(&last, 3, "doe", nullptr), 21);
  EXPECT_EQ(d.add_instant_item(&city, 8, "ulm", nullptr), 22);
  EXPECT_EQ(d.add_instant_item(&other, 1, "main", nullptr), -1);
  EXPECT_EQ(d.add_instant_item(nullptr, 1, "main", nullptr), -1);
  ext->full = true;  // no entry id: the inner detector gets nothing
  EXPECT_EQ(d.add_instant_item(&city, 9, "bonn", nullptr), -1);
  ext->full = false;
  last.fieldName = city.fieldName = other.fieldName = nullptr;
  ASSERT_EQ(d.set_instant_enabled(true), 0);
  Large ids[] = {3, 12, 13, 20, 21, 22};
  ZodAttach at;
  Large* out = nullptr;
  ASSERT_EQ(d.get_info_list(&out, 1, 6, ids, &at), 4);
  EXPECT_EQ(std::vector<Large>(out, out + 4), (std::vector<Large>{2, 3, 7, 8}));
  ASSERT_EQ(d.get_info_list(&out, 0, 6, ids, &at), 2);
  EXPECT_EQ(std::vector<Large>(out, out + 2), (std::vector<Large>{1, 3}));
  Large inst_only[] = {21};
  ASSERT_EQ(d.get_info_list(&out, 0, 1, inst_only, &at), 1);
  EXPECT_EQ(out[0], 3u);
  EXPECT_EQ(d.info_to_field(22), 1);
  EXPECT_EQ(d.get_base_id(0, 21), 3u);
  EXPECT_EQ(d.snapshot_len(), 0);
  EXPECT_EQ(d.release_snapshot(), 0);
  EXPECT_EQ(d.set_from_limit(5), 0);
  // Switched off, the ids above the last field are its own again.
  EXPECT_EQ(d.set_instant_enabled(false), 0);
  EXPECT_EQ(d.get_info_list(&out, 1, 6, ids, &at), 5);
}

// ---- infixes and initials ----

TEST(DetectorInfix, QueryPartBetweenPrefixAndSuffixAsTyped) {
  const TeraMap* map = TeraMap::get_ident_map();
  ZodAttach at;
  struct Case {
    const char* query;
    const char* prefix;
    const char* suffix;
    const char* infix;  // null: none
  } cases[] = {
      {"dr smith jr", "dr ", " jr", "smith"},
      {"dr smith", "dr ", nullptr, "smith"},
      {"smith jr", nullptr, " jr", "smith"},
      {"dr", "dr ", " jr", nullptr},
      {"smith", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    char* got = DastDetector::extract_query_infix(c.query, c.prefix, c.suffix, map, &at);
    if (c.infix == nullptr)
      EXPECT_EQ(got, nullptr) << c.query;
    else
      EXPECT_STREQ(got, c.infix) << c.query;
  }
  EXPECT_EQ(DastDetector::extract_query_infix("a b", "a ", nullptr, nullptr, &at), nullptr);
  DastDetector d("d", 1, 0, nullptr, 0);
  d.assign_field(0, 0, "f", nullptr, "dr ", nullptr, 0);
  EXPECT_EQ(d.get_rep_infix("dr who", 0, &at), nullptr);  // no internal detector
  d.configure(new TestDetector());
  EXPECT_STREQ(d.get_rep_infix("dr who", 0, &at), "who");
  EXPECT_EQ(d.get_rep_infix("dr who", 1, &at), nullptr);
}

TEST(DetectorInitials, FieldsThatWantInitialsWithinTheSearchFields) {
  DastDetector d("d", 3, 0, nullptr, 0);
  d.assign_field(0, 4, "a", nullptr, nullptr, nullptr, 1);
  d.assign_field(1, 6, "b", nullptr, nullptr, nullptr, 0);
  d.assign_field(2, 9, "c", nullptr, nullptr, nullptr, 1);
  EXPECT_EQ(d.get_initials_fields(), ((Mask)1 << 4) | ((Mask)1 << 9));
  TeraScanGraph g(0, "q", 0, 10, 255, -1);
  Mask initial = (Mask)1 << 40;
  EXPECT_EQ(d.needs_initial_cands(&g, (Mask)1 << 9 | (Mask)1 << 6, &initial), (Mask)4);
  EXPECT_EQ(initial, ((Mask)1 << 40) | ((Mask)1 << 9));
  EXPECT_EQ(d.needs_initial_cands(nullptr, ~(Mask)0, &initial), 0u);
}

}  // namespace

// Seeds of the fuzz target dast_detector: dumped detectors (index with an
// internal detector and an extra-file name, pattern, unmade) and extra files.
// With ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/dast_detector/seed-<n>.
TEST(DetectorFuzzSeeds, SeedsReadBack) {
  zod_test::TempDir dir;
  zod_test::spit(dir.file("a.tera"), strings_file({"x", "y", "zed"}));
  zod_test::spit(dir.file("b.tera"), strings_file({"bonn"}));
  zod_test::spit(dir.file("extra"), "b\t4\tfour\na\t0\tnull\n");
  Made index(dir, {"a", "b"}, {"a.tera", "b.tera"}, "extra", 0, {"p", ""}, {"", "s"});
  index.det.reevalFlag = 2;
  index.det.detectorFields[1].optionFlags = DetectorField::USE_INITIALS;
  DastDetector pattern("pat", 2, 0, nullptr, 1);
  const char* names[] = {"street", "city"};
  int ids[] = {-1, 5};
  pattern.assign_pattern(names, ids, 2);
  DastDetector unmade("plain", 1, 0, "", 0);
  unmade.assign_field(0, 63, "z", nullptr, nullptr, nullptr, 1);
  std::vector<std::string> seeds;
  for (DastDetector* d : {&index.det, &pattern, &unmade}) {
    seeds.push_back(image(*d));
    DastDetector back;
    EXPECT_EQ(back.read_with_magic(seeds.back().data(), seeds.back().size()), 0);
  }
  seeds.push_back("a\t7\tsmyth\nc\t255\tmax\nb\t0\twith\ttab\n");
  seeds.push_back("a\t256\tspill\nb\t-1\tneg\nonly\tone\n\nstreet\t3\tmain\n");
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string out = std::string(root) + "/dast_detector";
  mkdir(root, 0777);
  mkdir(out.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i)
    zod_test::spit(out + "/seed-" + std::to_string(i), seeds[i]);
}
