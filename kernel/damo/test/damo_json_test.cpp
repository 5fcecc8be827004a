// JSON values (parsing, sorted members, numbers that keep their form, the
// writer, the depth bound) and the JSON and JSON-lines readers: edge cases
// as table tests, error correction, headers, partitions, refusals at
// creation, and extraction of both kinds of source.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_input_json.h"
#include "kernel/damo/damo_json.h"
#include "kernel/damo/test/damo_reader_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"

namespace {

using namespace damo_test;

DamoJsonValue parse(const std::string& text) {
  DamoJsonValue v;
  std::string err;
  EXPECT_EQ(damo_json_parse(text.data(), text.size(), &v, &err), 0) << text << ": " << err;
  return v;
}

std::string nested(int n, const std::string& inner) { return std::string((size_t)n, '[') + inner + std::string((size_t)n, ']'); }

// ------------------------------------------------------------ values

TEST(DamoJson, WritesWhatItReads) {
  struct {
    const char* in;
    const char* out;
  } const cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"false", "false"},
      {"0", "0"},
      {"-12", "-12"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551616", "18446744073709551616"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-123456789012345678901234567890", "-123456789012345678901234567890"},
      {"12.5", "12.5"},
      {"1.0", "1.0"},
      {"100000", "100000"},
      {"1e5", "100000.0"},
      {"1E16", "1e+16"},
      {"1.5e-7", "1.5e-07"},
      {"0.0001", "0.0001"},
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"1e300", "1e+300"},
      {R"("a\"b\\c\/d\n\t\u0001\u00e4")", "\"a\\\"b\\\\c/d\\n\\t\\u0001\xC3\xA4\""},
      {"[1, [2, []], {}]", "[1,[2,[]],{}]"},
      {R"({"b": 1, "a": {"d": 2, "c": 3}, "": 0})", R"({"":0,"a":{"c":3,"d":2},"b":1})"},
      {R"({"a": 1, "b": 2, "a": 3})", R"({"a":3,"b":2})"},
      {R"({"k": 1, "k": 2, "k": 3})", R"({"k":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    DamoJsonValue v = parse(c.in);
    EXPECT_EQ(v.to_json(), c.out);
    EXPECT_TRUE(parse(v.to_json()) == v);
  }
}

TEST(DamoJson, RefusesWhatIsNotOneDocument) {
  for (const char* bad : {"", "   ", "{", "[1,]", "{\"a\" 1}", "01", "1 2", "nul", "\"\x01\"", "\"\xff\"", "[1e999]",
                          "{\"a\":1}x", "'a'", "NaN"}) {
    SCOPED_TRACE(bad);
    DamoJsonValue v;
    std::string err;
    EXPECT_EQ(damo_json_parse(bad, strlen(bad), &v, &err), -1);
    EXPECT_FALSE(err.empty());
  }
}

TEST(DamoJson, DepthIsBounded) {
  DamoJsonValue v;
  std::string err;
  std::string ok = nested(DAMO_JSON_MAX_DEPTH, "1");
  EXPECT_EQ(damo_json_parse(ok.data(), ok.size(), &v, &err), 0);
  EXPECT_EQ(v.to_json(), ok);
  std::string deep = nested(DAMO_JSON_MAX_DEPTH + 1, "1");
  EXPECT_EQ(damo_json_parse(deep.data(), deep.size(), &v, &err), -1);
  EXPECT_NE(err.find("deep"), std::string::npos);
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_EQ(damo_json_parse(objects.data(), objects.size(), &v, &err), -1);
  std::string shallow = nested(3, "1");
  EXPECT_EQ(damo_json_parse(shallow.data(), shallow.size(), &v, &err, 2), -1);
}

TEST(DamoJson, ValuesAnswerTheirParts) {
  DamoJsonValue v = parse(R"({"z": [1, 2.5, "s", true, null], "a": {"id": 99999999999999999999}})");
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.as_object()[0].key, "a");
  EXPECT_EQ(v.as_object()[1].key, "z");
  const DamoJsonValue* z = v.find("z");
  ASSERT_TRUE(z && z->is_array());
  const DamoJsonValue::Array& arr = z->as_array();
  ASSERT_EQ(arr.size(), 5u);
  EXPECT_EQ(arr[0].num_form(), DamoJsonValue::INTEGER);
  EXPECT_EQ(arr[0].as_int(), 1);
  EXPECT_EQ(arr[1].num_form(), DamoJsonValue::REAL);
  EXPECT_EQ(arr[1].as_double(), 2.5);
  EXPECT_EQ(arr[2].as_string(), "s");
  EXPECT_TRUE(arr[3].as_bool());
  EXPECT_TRUE(arr[4].is_null());
  const DamoJsonValue* id = v.find("a")->find("id");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->num_form(), DamoJsonValue::DIGITS);
  EXPECT_EQ(id->as_string(), "99999999999999999999");
  EXPECT_EQ(id->as_double(), 1e20);
  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_EQ(z->find("z"), nullptr);
  // Numbers are equal by value, whatever their form.
  EXPECT_TRUE(parse("1") == parse("1.0"));
  EXPECT_FALSE(parse("1") == parse("true"));
  EXPECT_FALSE(parse("[1,2]") == parse("[2,1]"));
  EXPECT_TRUE(parse(R"({"a":1,"b":2})") == parse(R"({"b":2,"a":1})"));
}

TEST(DamoJson, ParsesFiles) {
  zod_test::TempDir dir;
  std::string path = dir.file("doc.json");
  zod_test::spit(path, "{\"b\": [1, 2],\n \"a\": \"x\"}\n");
  DamoJsonValue v;
  std::string err;
  ASSERT_EQ(damo_json_parse_file(path.c_str(), &v, &err), 0) << err;
  EXPECT_EQ(v.to_json(), R"({"a":"x","b":[1,2]})");
  EXPECT_EQ(damo_json_parse_file(dir.file("none.json").c_str(), &v, &err), -1);
  EXPECT_EQ(damo_json_parse_file(nullptr, &v, &err), -1);
}

// ------------------------------------------------------------ readers


class DamoJsonReaderTest : public ::testing::Test {
protected:
  zod_test::TempDir dir;
  std::string file(const std::string& text) {
    std::string path = dir.next_file(".json");
    zod_test::spit(path, text);
    return path;
  }
  Reader json(const std::string& text, const char* record, const std::vector<const char*>& paths) {
    return Reader(DamoJsonInput(file(text).c_str(), record, paths.data(), (int)paths.size(), nullptr));
  }
  Reader lines(const std::string& text, const std::vector<const char*>& paths) {
    return Reader(DamoJsonLinesInput(file(text).c_str(), paths.data(), (int)paths.size(), nullptr));
  }
  // The text of the ZodException that `make` throws, or "" when it throws none.
  template <class F>
  static std::string thrown(F make) {
    try {
      Reader r(make());
    } catch (const ZodException& e) {
      return std::string(e.get_cond() ? e.get_cond() : "") + "|" + (e.get_info() ? e.get_info() : "");
    }
    return "";
  }
};

const char* const ITEMS =
    R"({"items": [
         {"name": "Ann", "tags": ["x", "y"], "addr": {"zip": "1", "city": "B"}, "n": 12.5, "ok": true,
          "id": 123456789012345678901},
         {"name": "Bo\tb", "tags": [], "addr": {"city": "K"}, "n": 3, "ok": false, "id": 7},
         {"name": "Cy", "tags": ["z", null], "n": -1, "ok": null}
       ], "other": 1})";

TEST_F(DamoJsonReaderTest, RecordsAndFieldTexts) {
  Reader in = json(ITEMS, "items", {"name", "tags", "addr", "n", "ok", "id"});
  EXPECT_EQ(in->get_source_name(), nullptr);
  EXPECT_EQ(in->get_size(), -1);
  EXPECT_EQ(in->partition(1, 2), -1);
  VInt num = 0;
  EXPECT_EQ(in->read_header(&num), -1);
  EXPECT_EQ(in->eof(), 0);
  in->set_error_correction(DamoInput::FILL_FIELDS, "?", nullptr);
  std::vector<Record> recs = read_all(in.get());
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].fields, (Fields{"Ann", "x|y", R"({"city":"B","zip":"1"})", "12.5", "1", "123456789012345678901"}));
  EXPECT_EQ(recs[0].answer, 3 + 3 + 22 + 4 + 1 + 21);
  EXPECT_EQ(recs[1].fields, (Fields{"Bo\tb", "", R"({"city":"K"})", "3", "0", "7"}));
  // A null element gives an empty part and flags the record; missing values are filled.
  EXPECT_EQ(recs[2].fields, (Fields{"Cy", "z|", "?", "-1", "?", "?"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(recs[(size_t)i].line_num, i + 1);
  EXPECT_EQ(in->eof(), 1);
  EXPECT_EQ(in->get_error_count(), 1);
}

TEST_F(DamoJsonReaderTest, MissingFieldsGoThroughErrorCorrection) {
  const char* doc = R"([{"a": 1, "b": 2}, {"a": 3}, {"a": 4, "b": null}, {"a": 5, "b": 6}])";
  Reader plain = json(doc, "@", {"a", "b"});
  std::vector<Record> recs = read_all(plain.get());
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].answer, -2);
  EXPECT_EQ(recs[1].line_num, 2);
  EXPECT_EQ(plain->get_error_num_fields(), 1);

  Reader ignore = json(doc, "@", {"a", "b"});
  zod_test::CollectReporter rep;
  ignore->reporter = &rep;
  ignore->set_error_correction(DamoInput::IGNORE_LINE, nullptr, nullptr);
  recs = read_all(ignore.get());
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].fields, (Fields{"1", "2"}));
  EXPECT_EQ(recs[1].fields, (Fields{"5", "6"}));
  EXPECT_EQ(recs[1].line_num, 4);
  EXPECT_TRUE(rep.has("Error correction: Ignoring record 2\n"));

  Reader fill = json(doc, "@", {"a", "b"});
  fill->set_error_correction(DamoInput::FILL_FIELDS, nullptr, nullptr);
  recs = read_all(fill.get());
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[1].fields, (Fields{"3", ""}));
  EXPECT_EQ(recs[2].fields, (Fields{"4", ""}));
}

TEST_F(DamoJsonReaderTest, EvaluationErrorsAreMissingFields) {
  Reader in = json(R"([{"a": "x"}, {"a": [1]}])", "[*]", {"length(a)", "abs(a)"});
  in->set_error_correction(DamoInput::FILL_FIELDS, "-", nullptr);
  std::vector<Record> recs = read_all(in.get());
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].fields, (Fields{"1", "-"}));
  EXPECT_EQ(recs[1].fields, (Fields{"1", "-"}));
}

TEST_F(DamoJsonReaderTest, CreationRefusals) {
  const std::string cond = "Failed to initialize DamoInput for json source.|";
  std::string doc = file(ITEMS);
  const char* paths[] = {"name", nullptr};
  auto make = [](std::string f, const char* rec, const char* const* p, int n) {
    return [=]() { return DamoJsonInput(f.empty() ? nullptr : f.c_str(), rec, p, n, nullptr); };
  };
  EXPECT_EQ(thrown(make("", "items", paths, 1)), cond + "Filename  does not exist.");
  EXPECT_EQ(thrown(make(dir.file("none"), "items", paths, 1)), cond + "Filename " + dir.file("none") + " does not exist.");
  EXPECT_EQ(thrown(make(doc, "items", paths, 0)), cond + "No source fields are defined.");
  EXPECT_EQ(thrown(make(doc, "", paths, 1)), cond + "No record JMESPath defined.");
  EXPECT_EQ(thrown(make(doc, nullptr, paths, 1)), cond + "No record JMESPath defined.");
  EXPECT_EQ(thrown(make(doc, "items", nullptr, 1)), cond + "No field JMESPaths are defined.");
  EXPECT_EQ(thrown(make(doc, "items", paths + 1, 1)), cond + "No field JMESPaths are defined.");
  EXPECT_EQ(thrown(make(doc, "items", paths, 2)).rfind(cond + "Internal Exception: field JMESPath 2", 0), 0u);
  // Paths that do not compile are refused here, not turned into missing fields.
  const char* bad[] = {"name", "tags[?"};
  EXPECT_EQ(thrown(make(doc, "items", bad, 2)).rfind(cond + "Internal Exception: field JMESPath 2 'tags[?'", 0), 0u);
  EXPECT_EQ(thrown(make(doc, "items[", paths, 1)).rfind(cond + "Internal Exception: record JMESPath", 0), 0u);
  EXPECT_EQ(thrown(make(doc, "other", paths, 1)),
            cond + "Internal Exception: the record JMESPath gave a single value, not an array");
  EXPECT_EQ(thrown(make(doc, "items[0]", paths, 1)),
            cond + "Internal Exception: the record JMESPath gave a single value, not an array");
  EXPECT_EQ(thrown(make(doc, "nothing", paths, 1)),
            cond + "Internal Exception: the record JMESPath gave nothing, not an array");
  EXPECT_EQ(thrown(make(file("{\"a\": [1,"), "a", paths, 1)).rfind(cond + "Internal Exception: ", 0), 0u);
  EXPECT_EQ(thrown(make(file(nested(DAMO_JSON_MAX_DEPTH + 1, "")), "@", paths, 1)).rfind(cond + "Internal Exception", 0),
            0u);
  EXPECT_EQ(thrown(make(doc, "length(items)", paths, 1)).rfind(cond + "Internal Exception", 0), 0u);
  EXPECT_EQ(thrown(make(doc, "items", paths, 1)), "");
}

TEST_F(DamoJsonReaderTest, JsonLinesRecords) {
  std::string text =
      "{\"a\": 1, \"b\": {\"y\": 2, \"x\": [1]}}\n"
      "\n"
      "{\"a\": \"s\", \"b\": [\"p\", \"q\"]}\n"
      "not json\n"
      "{\"a\": true}\n"
      "{\"a\": null, \"b\": 1}\n";
  Reader plain = lines(text, {"a", "b"});
  std::vector<Record> recs = read_all(plain.get());
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].fields, (Fields{"1", R"({"x":[1],"y":2})"}));
  EXPECT_EQ(recs[0].answer, 33);
  EXPECT_EQ(recs[0].line_num, 1);
  EXPECT_EQ(recs[1].fields, (Fields{"s", "p|q"}));
  EXPECT_EQ(recs[1].line_num, 2);
  EXPECT_EQ(recs[2].answer, -2);
  EXPECT_EQ(recs[2].line_num, 3);

  // FILL_FIELDS repairs missing fields, never an unparsable line.
  Reader fill = lines(text, {"a", "b"});
  fill->set_error_correction(DamoInput::FILL_FIELDS, "?", nullptr);
  recs = read_all(fill.get());
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2].answer, -2);

  Reader ignore = lines(text, {"a", "b"});
  ignore->set_error_correction(DamoInput::IGNORE_LINE | DamoInput::FILL_FIELDS, nullptr, nullptr);
  recs = read_all(ignore.get());
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(ignore->eof(), 1);
  EXPECT_EQ(ignore->get_error_count(), 3);

  Reader fill_only_fields = lines("{\"a\": true}\n{\"a\": null, \"b\": 1}\n", {"a", "b"});
  fill_only_fields->set_error_correction(DamoInput::FILL_FIELDS, "?", nullptr);
  recs = read_all(fill_only_fields.get());
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].fields, (Fields{"1", "?"}));
  EXPECT_EQ(recs[1].fields, (Fields{"?", "1"}));
  EXPECT_EQ(recs[1].line_num, 2);
}

TEST_F(DamoJsonReaderTest, JsonLinesHeader) {
  Reader in = lines("[\"id\", \"name\", 3]\n{\"id\": 1, \"name\": \"a\", \"n\": 2}\n", {"id", "name", "n"});
  VInt num = 0;
  EXPECT_EQ(in->read_header(&num), 3);
  EXPECT_EQ(num, 1);
  EXPECT_EQ(in->get_num_fields(), 3);
  EXPECT_EQ(fields_of(in.get()), (Fields{"id", "name", "3"}));
  std::vector<Record> recs = read_all(in.get());
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].fields, (Fields{"1", "a", "2"}));
  EXPECT_EQ(recs[0].line_num, 2);

  // An object as first line is consumed without becoming a record.
  Reader obj = lines("{\"id\": 1}\n{\"id\": 2}\n", {"id"});
  EXPECT_EQ(obj->read_header(&num), 0);
  recs = read_all(obj.get());
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].fields, (Fields{"2"}));

  // A header of another length than the paths, or one that does not parse, throws.
  Reader shorter = lines("[\"id\"]\n{\"id\": 1}\n", {"id", "name"});
  EXPECT_THROW(shorter->read_header(&num), ZodException);
  Reader longer = lines("[\"id\", \"name\", \"x\"]\n", {"id", "name"});
  EXPECT_THROW(longer->read_header(&num), ZodException);
  Reader broken = lines("[\"id\",\n", {"id"});
  EXPECT_THROW(broken->read_header(&num), ZodException);
  Reader empty = lines("", {"id"});
  EXPECT_EQ(empty->read_header(&num), -1);
}

TEST_F(DamoJsonReaderTest, JsonLinesRefusals) {
  const char* paths[] = {"a", "b[?"};
  const std::string cond = "Failed to create reader for JSON Lines input file.|";
  std::string f = file("{}\n");
  EXPECT_EQ(thrown([&]() { return DamoJsonLinesInput(nullptr, paths, 1, nullptr); }), cond);
  EXPECT_EQ(thrown([&]() { return DamoJsonLinesInput("", paths, 1, nullptr); }), cond);
  EXPECT_EQ(thrown([&]() { return DamoJsonLinesInput(dir.file("none").c_str(), paths, 1, nullptr); }),
            cond + dir.file("none"));
  EXPECT_EQ(thrown([&]() { return DamoJsonLinesInput(f.c_str(), paths, 2, nullptr); })
                .rfind(cond + "Internal Exception: field JMESPath 2 'b[?'", 0),
            0u);
  EXPECT_EQ(thrown([&]() { return DamoJsonLinesInput(f.c_str(), paths, 1, nullptr); }), "");
  zod_test::CollectReporter rep;
  EXPECT_THROW(DamoJsonLinesInput(dir.file("none").c_str(), paths, 1, &rep), ZodException);
  EXPECT_TRUE(rep.has("Failed to initialize DamoInput for JSON Lines source. Error while trying to open input file."));
}

TEST_F(DamoJsonReaderTest, JsonLinesPartitionsYieldEveryLineOnce) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "{\"i\": " + std::to_string(i) + ", \"pad\": \"" + std::string((size_t)(i % 37), 'x') + "\"}\n";
  std::string path = file(text);
  const char* paths[] = {"i"};
  for (int parts : {1, 2, 3, 7}) {
    std::vector<int> seen;
    for (int p = 0; p < parts; ++p) {
      Reader in(DamoJsonLinesInput(path.c_str(), paths, 1, nullptr));
      in->partition(p, parts);
      EXPECT_GE(in->get_size(), 0);
      for (const Record& r : read_all(in.get())) seen.push_back(std::stoi(r.fields[0]));
    }
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 500u) << parts;
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[(size_t)i], i);
  }
}

// ------------------------------------------------------------ extraction

DamoField* field(const char* name, int source) {
  DamoField* f = new DamoField(name);
  f->set_source(source);
  return f;
}

TEST_F(DamoJsonReaderTest, ExtractsJsonAndJsonLines) {
  std::string dest = dir.file("out.zd");
  std::string doc = file(ITEMS);
  const char* paths[] = {"name", "tags[0]", "addr.city"};
  DamoExtract job(2, 1, dest.c_str(), 3, 0);
  EXPECT_THROW(job.json_file(doc.c_str(), "items", paths, 2), ZodException);
  job.json_file(doc.c_str(), "items", paths, 3);
  job.add_field(field("name", 0));
  job.add_field(field("city", 2));
  zod_test::CollectReporter rep;
  EXPECT_EQ(job.extract(DamoInput::FILL_FIELDS, "-", 0, &rep, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(zod_test::slurp(dest), "name\tcity\nAnn\tB\nBo b\tK\nCy\t-\n");

  std::string jl = file("[\"n\", \"v\"]\n{\"n\": \"a\", \"v\": [1, 2]}\n{\"n\": \"b\", \"v\": {\"k\": true}}\n");
  const char* line_paths[] = {"n", "v"};
  DamoExtract lines_job(2, 0, dest.c_str(), 2, 0);
  EXPECT_THROW(lines_job.json_lines(jl.c_str(), 1, line_paths, 1), ZodException);
  lines_job.json_lines(jl.c_str(), 1, line_paths, 2);
  lines_job.add_field(field("v", 1));
  lines_job.add_field(field("n", 0));
  EXPECT_EQ(lines_job.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(zod_test::slurp(dest), "1|2\ta\n{\"k\":true}\tb\n");
  EXPECT_TRUE(rep.has("Header: 'n\tv'\n"));

  // A missing field without error correction ends the run with the wrong-count failure.
  std::string gap = file("{\"n\": \"a\", \"v\": 1}\n{\"n\": \"b\"}\n");
  DamoExtract gap_job(2, 0, dest.c_str(), 2, 0);
  gap_job.json_lines(gap.c_str(), 0, line_paths, 2);
  gap_job.add_field(field("v", 1));
  gap_job.add_field(field("n", 0));
  EXPECT_THROW(gap_job.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), ZodException);
  EXPECT_EQ(zod_test::slurp(dest), "1\ta\n");
}

}  // namespace
