// End to end: a CSV source (header, quoted fields with separators, doubled
// quotes and line breaks) extracted into a record file, built into a base,
// and every sampled record found first by a session searching its values.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/damo/damo_extract.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_method.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_magic.h"

namespace {

const char* const kNames[] = {"FIRST", "LAST", "CITY"};

std::string csv_quoted(const std::string& v) {
  std::string out = "\"";
  for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

TEST(DamoEndToEnd, CsvExtractedBuiltAndFoundBySession) {
  zod_test::TempDir dir;
  const char* firsts[] = {"Anna", "Bernd", "Carla", "Dieter", "Eva", "Frank", "Gisela", "Hans"};
  const char* cities[] = {"Bonn, Rhein", "Ulm \"an der Donau\"", "Kiel\nHolstein", "Trier"};
  std::vector<std::vector<std::string>> records;
  std::string csv = "id,first,last,city\n";
  for (int i = 0; i < 240; ++i) {
    std::string last;
    for (int k = i; last.size() < 3 || k > 0; k /= 7) last += (char)('a' + k % 7);
    last = "M" + last + "er";
    std::string city = cities[i % 4];
    records.push_back({firsts[i % 8], last, city});
    csv += std::to_string(i) + "," + firsts[i % 8] + "," + (i % 3 ? last : csv_quoted(last)) + "," + csv_quoted(city) + "\n";
  }
  std::string src = dir.file("people.csv"), zd = dir.file("people.zd");
  zod_test::spit(src, csv);

  DamoExtract job(3, 0, zd.c_str(), 4, 0);
  job.csv_file(src.c_str(), ',', 1, 4, '"', 0);
  for (int f = 0; f < 3; ++f) {
    DamoField* field = new DamoField(kNames[f]);
    field->set_source(f + 1);
    job.add_field(field);
  }
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(job.extract(0, nullptr, 0, &quiet.collect, nullptr, nullptr, 0, 1), 0);
  std::vector<std::string> lines = zod_test::slurp_lines(zd);
  ASSERT_EQ(lines.size(), records.size());
  EXPECT_EQ(lines[2], "Carla\t" + records[2][1] + "\tKiel Holstein");

  DastBase* base = new DastBase(3, kNames, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(base->assign(kNames[f], "ADVANCED|CHANGING|FULL|ORIGINAL", 0, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
              0);
    DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("EDIT");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->configure_build_options("-filter 0", nullptr), 0);
    ASSERT_EQ(m->configure_recall_options("-min_value 120"), 0);
    ASSERT_EQ(base->configure_field(kNames[f], m), f);
  }
  ASSERT_EQ(base->make(zd.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0);
  ASSERT_EQ(base->make_all_access(&quiet.collect), 0);

  std::unique_ptr<DastSession> s(new DastSession(base, false));
  const std::string config =
      "FIELDS\t{\n\tfirst\t{\n\t\tBUILD_FIELD\tFIRST\n\t}\n\tlast\t{\n\t\tBUILD_FIELD\tLAST\n\t}\n"
      "\tcity\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n}\n"
      "COMBINATIONS\t{\n\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(first&last&city)\n\t\t}\n"
      "\t\tMIN_CONF\t120\n\t\tNUM_ALTS\t20\n\t}\n}\n";
  ASSERT_EQ(s->config_session(config.c_str(), &quiet.collect), 0) << quiet.collect.joined();
  for (size_t i = 0; i < records.size(); i += 17) {
    DareMultiQuery q(3);
    std::string city = records[i][2];
    for (char& c : city)
      if (c == '\n') c = ' ';
    const std::string values[] = {records[i][0], records[i][1], city};
    for (int f = 0; f < 3; ++f) {
      q.set_query(f, values[f].c_str());
      q.set_mode(f, DastOptions::APPROX);
    }
    std::unique_ptr<DastResult> res(s->search(&q, 0));
    ASSERT_NE(res, nullptr);
    ASSERT_GT(res->get_num_suggs(), 0) << i;
    Large id = res->get_sugg(0)->get_record_id();
    ASSERT_GE(id, 1u);
    // Without interval fields the build keeps the file order: record r is line r - 1.
    ASSERT_LE(id, lines.size());
    EXPECT_EQ(lines[id - 1], values[0] + "\t" + values[1] + "\t" + values[2]) << i;
  }
  s.reset();
  base->destroy();
}

}  // namespace
