// Structure discovery: XML maps (structure, namespaces, encoding, internal
// DTD, faults) and the JSON and JSON-lines key trees.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/damo/damo_discover.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"

namespace {

typedef std::map<std::string, std::set<std::string>> PlainMap;

PlainMap plain(const DamoXmlMap& map) {
  PlainMap out;
  map.for_each([&out](const char* key, StrAvlTree<int>* set) {
    std::set<std::string>& members = out[key];
    set->for_each([&members](const char* m, int) {
      members.insert(m);
      return 0;
    });
    return 0;
  });
  return out;
}

std::string exception_text(const ZodException& e) {
  ZodAttach at;
  const char* w = e.what(&at);
  return w ? w : "";
}

class DamoDiscoverTest : public testing::Test {
protected:
  zod_test::TempDir dir;
  std::string file(const std::string& text, const std::string& ext = ".xml") {
    std::string path = dir.next_file(ext);
    zod_test::spit(path, text);
    return path;
  }
  PlainMap structure(const std::string& path, std::vector<const char*> ns = {}) {
    DamoXml xml(path.c_str());
    std::unique_ptr<DamoXmlMap> map(xml.get_structure(ns.data(), (int)ns.size()));
    return plain(*map);
  }
};

const char* const CATALOG =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<catalog>\n"
    "  <book id=\"b1\"><title>First</title><author>Ann</author></book>\n"
    "  <book id=\"b2\" lang=\"de\"><title>Second</title></book>\n"
    "</catalog>\n";

TEST_F(DamoDiscoverTest, XmlStructureOfACatalog) {
  PlainMap expected = {
      {":docRoot", {"catalog"}},
      {"catalog", {"book"}},
      {"book", {"@id", "@lang", "author", "title"}},
      {"title", {}},
      {"author", {}},
      {"__content @id", {"b1"}},
      {"__content @lang", {"de"}},
      {"__content title", {"First"}},
      {"__content author", {"Ann"}},
  };
  EXPECT_EQ(structure(file(CATALOG)), expected);
}

TEST_F(DamoDiscoverTest, XmlScanStopsAfter102Elements) {
  auto catalogue = [](int books) {
    std::string text = "<catalog>";
    for (int i = 0; i < books; ++i) {
      text += "<book id=\"" + std::to_string(i) + "\"><title>t" + std::to_string(i) + "</title>";
      // A child that appears only far into the file.
      if (i == 150) text += "<late/>";
      text += "</book>";
    }
    return text + "</catalog>";
  };
  PlainMap big = structure(file(catalogue(500)));
  EXPECT_EQ(big, structure(file(catalogue(51))));  // 1 + 51 * 2 = 103 elements, the last not seen
  EXPECT_EQ(big.count("late"), 0u);
  EXPECT_EQ(big["book"], (std::set<std::string>{"@id", "title"}));
}

TEST_F(DamoDiscoverTest, XmlNamespacesAndPrefixes) {
  std::string path = file(
      "<r xmlns=\"urn:d\" xmlns:b=\"urn:b\"><b:e b:k=\"v\">x</b:e><c/><o:z xmlns:o=\"urn:other\"/></r>");
  DamoXml xml(path.c_str());
  std::unique_ptr<DynQueue<const char*>> ns(xml.get_namespaces());
  std::vector<std::string> texts;
  while (!ns->empty()) texts.push_back(ns->fetch());
  EXPECT_EQ(texts, (std::vector<std::string>{"", "urn:d", "b", "urn:b", "o", "urn:other"}));
  EXPECT_EQ(xml.get_encoding(), nullptr);

  PlainMap expected = {
      {":docRoot", {":r"}},
      {":r", {"B:e", ":c", "z"}},
      {"B:e", {"@B:k"}},
      {":c", {}},
      {"z", {}},
      {"__content @B:k", {"v"}},
      {"__content B:e", {"x"}},
  };
  EXPECT_EQ(structure(path, {"", "urn:d", "B", "urn:b"}), expected);
  // Without pairs the local names stand alone.
  PlainMap bare = structure(path);
  EXPECT_EQ(bare[":docRoot"], (std::set<std::string>{"r"}));
  EXPECT_EQ(bare["r"], (std::set<std::string>{"e", "c", "z"}));
}

TEST_F(DamoDiscoverTest, XmlEncodingIsTheDeclaredOne) {
  DamoXml xml(file(CATALOG).c_str());
  const char* enc = xml.get_encoding();
  ASSERT_NE(enc, nullptr);
  EXPECT_STREQ(enc, "ISO-8859-1");
  // Every request starts again: a second one answers the same.
  EXPECT_STREQ(xml.get_encoding(), "ISO-8859-1");
}

TEST_F(DamoDiscoverTest, XmlInternalDtd) {
  std::string path = file(
      "<?xml version=\"1.0\"?>\n"
      "<!-- a comment first -->\n"
      "<!DOCTYPE catalog [\n"
      "<!ELEMENT catalog (book+)>\n"
      "<!ELEMENT book ((title, (author | editor)*), note?)>\n"
      "<!ELEMENT title (#PCDATA)>\n"
      "<!ELEMENT note (#PCDATA | em)*>\n"
      "<!ELEMENT empty EMPTY>\n"
      "<!ATTLIST book id ID #REQUIRED lang CDATA \"en\">\n"
      "]>\n"
      "<catalog><book id=\"x\"><title>t</title></book></catalog>\n");
  DamoXml xml(path.c_str());
  std::unique_ptr<DamoXmlMap> map(xml.get_dtd());
  PlainMap expected = {
      {"catalog", {"book"}},
      {"book", {"title", "author", "editor", "note", "@id", "@lang"}},
      {"title", {}},
      {"note", {"em"}},
      {"empty", {}},
  };
  EXPECT_EQ(plain(*map), expected);
  std::unique_ptr<DamoXmlMap> none(DamoXml(file(CATALOG).c_str()).get_dtd());
  EXPECT_TRUE(none->empty());
}

TEST_F(DamoDiscoverTest, XmlDeepContentModel) {
  // Nested far enough to matter to a recursive walk; libxml2 refuses models
  // past its own depth limit with a message instead.
  for (int depth : {100, 5000}) {
    std::string model;
    for (int i = 0; i < depth; ++i) model += "(a,";
    model += "b";
    for (int i = 0; i < depth; ++i) model += ")";
    std::string path = file("<!DOCTYPE r [<!ELEMENT r " + model + ">]><r/>");
    DamoXml xml(path.c_str());
    try {
      std::unique_ptr<DamoXmlMap> map(xml.get_dtd());
      EXPECT_EQ(plain(*map)["r"], (std::set<std::string>{"a", "b"}));
    } catch (const ZodException& e) {
      EXPECT_EQ(depth, 5000) << exception_text(e);
    }
  }
}

TEST_F(DamoDiscoverTest, XmlEntitiesAreNotExpanded) {
  std::string secret = file("SECRET", ".txt");
  std::string local = file("<!DOCTYPE r [<!ENTITY ext SYSTEM \"" + secret +
                           "\"><!ENTITY in \"inner\">]><r a=\"&in;\"><t>&ext;</t><u>&in;</u></r>");
  PlainMap map = structure(local);
  for (const auto& [key, members] : map)
    for (const std::string& m : members) EXPECT_EQ(m.find("SECRET"), std::string::npos) << key;
  EXPECT_EQ(map["__content @a"], (std::set<std::string>{"&in;"}));
  EXPECT_EQ(map.count("__content t"), 0u);

  // Nested expansion: the samples stay the references as written.
  std::string laughs = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'k'; ++c) {
    std::string refs;
    for (int i = 0; i < 10; ++i) refs += std::string("&") + (char)(c - 1) + ";";
    laughs += std::string("<!ENTITY ") + c + " \"" + refs + "\">";
  }
  laughs += "]><r x=\"&k;\">&k;</r>";
  try {
    PlainMap lol = structure(file(laughs));
    for (const auto& [key, members] : lol)
      for (const std::string& m : members) EXPECT_LT(m.size(), 1000u) << key;
  } catch (const ZodException&) {
    // Refused by libxml2's own amplification check: also sound.
  }
}

TEST_F(DamoDiscoverTest, XmlFaults) {
  try {
    structure(file("<r><a></b></r>"));
    ADD_FAILURE() << "malformed document accepted";
  } catch (const ZodException& e) {
    std::string text = exception_text(e);
    EXPECT_NE(text.find("mismatch"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
  try {
    DamoXml xml(dir.file("missing.xml").c_str());
    xml.get_encoding();
    ADD_FAILURE() << "missing file opened";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Unable to instantiate libxml2 reader.");
  }
  // The object answers again after a fault.
  DamoXml xml(file(CATALOG).c_str());
  EXPECT_STREQ(xml.get_encoding(), "ISO-8859-1");
}

// ------------------------------------------------------------ JSON

typedef std::vector<std::tuple<int, std::string, std::string>> Rows;  // value "<null>" for none

Rows rows_of(DamoJsonBase* json) {
  JsonOutput* out = nullptr;
  int n = json->get_output(&out);
  Rows rows;
  for (int i = 0; i < n; ++i)
    rows.emplace_back(out[i].nodeDepth, out[i].nodeKey, out[i].nodeVal ? out[i].nodeVal : "<null>");
  return rows;
}

TEST_F(DamoDiscoverTest, JsonItemsMergeAcrossElements) {
  DamoJson json;
  ASSERT_EQ(json.init(file(R"({"items": [{"a": 1, "b": "x"}, {"a": 2, "c": true}]})", ".json").c_str()), 0);
  ASSERT_EQ(json.get_structure(), 0);
  EXPECT_EQ(rows_of(&json), (Rows{{0, "docRoot", "<null>"},
                                  {1, "items[*]", "<null>"},
                                  {2, "a", "1"},
                                  {2, "b", "x"},
                                  {2, "c", "true"}}));
}

TEST_F(DamoDiscoverTest, JsonKeysAndLeaves) {
  DamoJson json;
  ASSERT_EQ(json.init(file(R"({"first_name": "A", "first-name": "B", "name2": "C", "q\"b\\": 12.5,
                               "n": null, "tags": ["x", "y", "z"], "big": 123456789012345678901234,
                               "": "empty key", "nested": [[1, 2], [3]]})",
                           ".json")
                          .c_str()),
            0);
  ASSERT_EQ(json.get_structure(), 0);
  EXPECT_EQ(rows_of(&json), (Rows{{0, "docRoot", "<null>"},
                                  {1, R"("")", "empty key"},
                                  {1, R"("first-name")", "B"},
                                  {1, R"("name2")", "C"},
                                  {1, R"("q\"b\\")", "12.5"},
                                  {1, "big", "123456789012345678901234"},
                                  {1, "first_name", "A"},
                                  {1, "n", "null"},
                                  {1, "nested[*]", "<null>"},
                                  {2, "[*]", "1|2"},
                                  {1, "tags", "x|y|z"}}));
}

TEST_F(DamoDiscoverTest, JsonEmptyAndBadDocuments) {
  for (const char* text : {"{}", "[]", "\"\""}) {
    DamoJson json;
    ASSERT_EQ(json.init(file(text, ".json").c_str()), 0);
    EXPECT_EQ(json.get_structure(), 0);
    EXPECT_EQ(rows_of(&json), (Rows{{0, "docRoot", "<null>"}}));
  }
  DamoJson bad;
  EXPECT_EQ(bad.init(file("{\"a\": ", ".json").c_str()), -1);
  EXPECT_EQ(bad.init(nullptr), -1);
  EXPECT_EQ(bad.init(""), -1);
  EXPECT_EQ(bad.init(dir.file("missing.json").c_str()), -1);
  // Too deep for the parser.
  EXPECT_EQ(bad.init(file(std::string(5000, '[') + std::string(5000, ']'), ".json").c_str()), -1);
}

TEST_F(DamoDiscoverTest, JsonDeepButAllowedDocument) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "{\"k\":";
  text += "1";
  for (int i = 0; i < 1000; ++i) text += "}";
  DamoJson json;
  ASSERT_EQ(json.init(file(text, ".json").c_str()), 0);
  ASSERT_EQ(json.get_structure(), 0);
  Rows rows = rows_of(&json);
  ASSERT_EQ(rows.size(), 1001u);
  EXPECT_EQ(rows.back(), (std::tuple<int, std::string, std::string>{1000, "k", "1"}));
}

TEST_F(DamoDiscoverTest, JsonLines) {
  std::string path = file("{\"id\": 1, \"a\": {\"x\": 1}}\n\n{\"id\": 2, \"b\": [1, 2]}\n{\"id\": 3, \"c\": 0}\nnot json\n",
                          ".jsonl");
  {
    DamoJsonLines lines;
    ASSERT_EQ(lines.init(path.c_str(), 0), 0);
    ASSERT_EQ(lines.get_structure(), 0);
    EXPECT_EQ(rows_of(&lines), (Rows{{0, "docRoot", "<null>"}, {1, "a", "<null>"}, {2, "x", "1"}, {1, "id", "1"}}));
  }
  {
    DamoJsonLines lines;
    ASSERT_EQ(lines.init(path.c_str(), 3), 0);
    ASSERT_EQ(lines.get_structure(), 0);
    EXPECT_EQ(rows_of(&lines), (Rows{{0, "docRoot", "<null>"},
                                     {1, "a", "<null>"},
                                     {2, "x", "1"},
                                     {1, "b", "1|2"},
                                     {1, "c", "0"},
                                     {1, "id", "1"}}));
  }
  {
    DamoJsonLines lines;
    ASSERT_EQ(lines.init(path.c_str(), 10), 0);
    EXPECT_THROW(lines.get_structure(), ZodException);
  }
  DamoJsonLines missing;
  EXPECT_EQ(missing.init(dir.file("none.jsonl").c_str(), 1), -1);
  EXPECT_EQ(missing.init("", 1), -1);
}

}  // namespace
