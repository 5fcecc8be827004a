// XML reader: edge cases as table tests, error correction of missing
// fields, namespaces, libxml2's messages as exceptions, entities kept
// unexpanded, handlers that do not outlive their reader, extraction of an
// XML source, and the reader against a model over generated documents.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_input_xml.h"
#include "kernel/damo/test/damo_reader_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"

namespace {

using namespace damo_test;


class DamoInputXmlTest : public ::testing::Test {
protected:
  zod_test::TempDir dir;
  std::string file(const std::string& text) {
    std::string path = dir.next_file(".xml");
    zod_test::spit(path, text);
    return path;
  }
  Reader open(const std::string& text, const char* record, const std::vector<const char*>& paths,
              const std::vector<const char*>& ns = {}) {
    return Reader(DamoXmlInput(file(text).c_str(), record, paths.data(), (int)paths.size(),
                               ns.empty() ? nullptr : ns.data(), (int)ns.size(), nullptr));
  }
};

const char* const CATALOGUE =
    "<?xml version=\"1.0\"?>\n"
    "<catalogue>\n"
    "  <book id=\"b1\"><title>Alpha</title><author>Ann</author><author>Bob</author>"
    "<author>Cy</author></book>\n"
    "  <book id=\"b2\"><title>Be\nta</title><author>Dee</author>"
    "<book id=\"inner\"><title>Inner</title></book></book>\n"
    "  <shelf><book id=\"b3\"><title>Gam\tma</title><author/></book></shelf>\n"
    "</catalogue>\n";

// ------------------------------------------------------------ records

struct Case {
  const char* name;
  const char* record;
  std::vector<const char*> paths;
  std::vector<Fields> records;
};

TEST_F(DamoInputXmlTest, CatalogueTable) {
  const Case cases[] = {
      {"every book, nested ones inside their record",
       "//book",
       {"title", "@id", "author", ""},
       {{"Alpha", "b1", "Ann|Bob|Cy", ""}, {"Be ta", "b2", "Dee", ""}, {"Gam ma", "b3", "", ""}}},
      {"absolute path", "/catalogue/book", {"@id"}, {{"b1"}, {"b2"}}},
      {"attribute predicate on the record", "//book[@id='b3']", {"title"}, {{"Gam ma"}}},
      {"paths out of the record", "//book", {"count(author)", "../@id"}, {}},
      {"nothing selected", "/nowhere", {"title"}, {}},
      {"text of the first text child", "/r/e", {"."}, {{"x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = strcmp(c.record, "/r/e") == 0 ? "<r><e>x<c>in</c>y</e></r>" : CATALOGUE;
    Reader in = open(text, c.record, c.paths);
    in->set_error_correction(DamoInput::IGNORE_LINE, nullptr, nullptr);
    std::vector<Record> got = read_all(in.get());
    ASSERT_EQ(got.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].fields, c.records[i]);
      EXPECT_GT(got[i].answer, 0);
    }
    EXPECT_TRUE(in->eof());
  }
}

TEST_F(DamoInputXmlTest, NumbersAnswersAndEnd) {
  Reader in = open(CATALOGUE, "//book", {"title", "@id"});
  EXPECT_EQ(in->get_size(), -1);
  EXPECT_STREQ(in->get_source_name() + strlen(in->get_source_name()) - 4, ".xml");
  VInt num = -7;
  EXPECT_EQ(in->read_header(&num), -1);
  std::vector<Record> got = read_all(in.get());
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i].line_num, (VInt)i + 1);
  // The answer is the length of the values.
  EXPECT_EQ(got[0].answer, 7);
  EXPECT_TRUE(in->eof());
  EXPECT_EQ(in->read_line(&num, 0), -1);
  EXPECT_EQ(num, 3);
  EXPECT_THROW(in->partition(0, 2), ZodException);
  try {
    in->partition(1, 3);
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "XML sources do not support multiple parts!");
  }
}

TEST_F(DamoInputXmlTest, NoFieldsAnswersZeroPerRecord) {
  Reader in = open(CATALOGUE, "//book", {});
  VInt num;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(in->read_line(&num, 0), 0);
    EXPECT_EQ(num, i);
  }
  EXPECT_EQ(in->read_line(&num, 0), -1);
}

// ------------------------------------------------------------ missing fields

const char* const GAPPY = "<r><x><a>1</a><b>2</b></x><x><a>3</a></x><x><a>5</a><b>6</b></x></r>";

TEST_F(DamoInputXmlTest, MissingFieldWithoutCorrection) {
  Reader in = open(GAPPY, "/r/x", {"a", "b", "c"});
  VInt num;
  EXPECT_EQ(in->read_line(&num, 0), -2);
  EXPECT_EQ(in->get_error_num_fields(), 2);
  EXPECT_EQ(num, 1);
  // The refused record stays current.
  EXPECT_EQ(in->read_line(&num, 0), -2);
  EXPECT_STREQ(in->get_field(0), "1");
  EXPECT_EQ(in->get_field(2), nullptr);
}

TEST_F(DamoInputXmlTest, MissingFieldFilledOrIgnored) {
  Reader fill = open(GAPPY, "/r/x", {"a", "b"});
  fill->set_error_correction(DamoInput::FILL_FIELDS, "?", nullptr);
  std::vector<Record> got = read_all(fill.get());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].fields, (Fields{"3", "?"}));
  EXPECT_EQ(got[1].answer, 2);
  EXPECT_EQ(fill->get_error_count(), 1);

  Reader ignore = open(GAPPY, "/r/x", {"a", "b"});
  zod_test::CollectReporter rep;
  ignore->reporter = &rep;
  ignore->set_error_correction(DamoInput::IGNORE_LINE, nullptr, nullptr);
  got = read_all(ignore.get());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].fields, (Fields{"1", "2"}));
  EXPECT_EQ(got[1].fields, (Fields{"5", "6"}));
  EXPECT_EQ(got[1].line_num, 3);
  EXPECT_TRUE(rep.has("Error correction: Ignoring record 2\n"));

  // A dropped last record leads straight to the end.
  Reader last = open("<r><x><a>1</a></x></r>", "/r/x", {"b"});
  last->set_error_correction(DamoInput::IGNORE_LINE, nullptr, nullptr);
  VInt num;
  EXPECT_EQ(last->read_line(&num, 0), -1);
  EXPECT_TRUE(last->eof());
}

// ------------------------------------------------------------ namespaces

TEST_F(DamoInputXmlTest, Namespaces) {
  const char* doc = "<r xmlns:q=\"urn:books\"><q:book><q:t>in</q:t></q:book><book><t>out</t></book></r>";
  Reader in = open(doc, "//b:book", {"b:t"}, {"b", "urn:books"});
  std::vector<Record> got = read_all(in.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].fields, Fields{"in"});

  try {
    open(doc, "//b:book", {"b:t"}, {"b", "urn:books", "c"});
    FAIL();
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Cannot instantiate XML input reader");
    EXPECT_STREQ(e.get_info(), "XPath namespace list has 3 elements but an even number is required.");
  }
}

// ------------------------------------------------------------ failures

TEST_F(DamoInputXmlTest, CreationFailures) {
  struct Fail {
    const char* name;
    std::string path;
    const char* record;
    const char* info;  // null: any text
  };
  std::string good = file(CATALOGUE);
  // A pipe without a writer must not make the reader wait.
  std::string fifo = dir.file("pipe.xml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Fail fails[] = {
      {"empty record XPath", good, "", "Record XPath must not be empty."},
      {"null record XPath", good, nullptr, "Record XPath must not be empty."},
      {"missing file", dir.file("none.xml"), "//book", nullptr},
      {"a directory", dir.path(), "//book", nullptr},
      {"a pipe", fifo, "//book", nullptr},
  };
  const char* paths[] = {"title"};
  for (const Fail& f : fails) {
    SCOPED_TRACE(f.name);
    try {
      delete DamoXmlInput(f.path.c_str(), f.record, paths, 1, nullptr, 0, nullptr);
      FAIL();
    } catch (const ZodException& e) {
      EXPECT_STREQ(e.get_cond(), "Cannot instantiate XML input reader");
      if (f.info) {
        EXPECT_STREQ(e.get_info(), f.info);
      }
    }
  }
  std::string missing = dir.file("none.xml");
  try {
    delete DamoXmlInput(missing.c_str(), "//book", paths, 1, nullptr, 0, nullptr);
  } catch (const ZodException& e) {
    EXPECT_EQ(std::string(e.get_info()), "XML input file '" + missing + "' does not exist");
  }
}

TEST_F(DamoInputXmlTest, BadXPathRefusedAtCreation) {
  for (const char* bad : {"//book[", "title)", "@@"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(open(CATALOGUE, "//book", {"title", bad}), ZodException);
    EXPECT_THROW(open(CATALOGUE, bad, {"title"}), ZodException);
  }
}

TEST_F(DamoInputXmlTest, MalformedDocumentThrowsAtTheFault) {
  // Far enough behind the first records that the parser meets it later.
  std::string doc = "<r><x><a>1</a></x><x><a>2</a></x>\n";
  for (int i = 0; i < 2000; ++i) doc += "<x><a>" + std::to_string(i) + "</a></x>\n";
  doc += "<x><a>3</b></x></r>";
  Reader in = open(doc, "/r/x", {"a"});
  VInt num;
  EXPECT_GT(in->read_line(&num, 0), 0);
  EXPECT_STREQ(in->get_field(0), "1");
  std::string message;
  int delivered = 1;
  try {
    for (;;) {
      ASSERT_GT(in->read_line(&num, 0), 0);
      ++delivered;
    }
  } catch (const ZodException& e) {
    message = e.get_cond();
  }
  // Every record before the fault is delivered.
  // (The text reader gives up the last nodes of the chunk that holds it.)
  EXPECT_GT(delivered, 1900);
  EXPECT_LE(delivered, 2002);
  EXPECT_NE(message.find("mismatch"), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
  // The reader is at its end afterwards.
  EXPECT_TRUE(in->eof());
  EXPECT_EQ(in->read_line(&num, 0), -1);
}

TEST_F(DamoInputXmlTest, ParserMessageBeforeTheFirstRecord) {
  for (const char* doc : {"<?xml version=\"2.0\"?><r><x>1</x></r>",
                          "<?xml version=\"1.0\" encoding=\"no-such\"?><r><x>1</x></r>"}) {
    SCOPED_TRACE(doc);
    try {
      Reader in = open(doc, "/r/x", {"."});
      read_all(in.get());
      FAIL();
    } catch (const ZodException& e) {
      std::string message = e.get_cond();
      EXPECT_TRUE(message.find("Unsupported") != std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos);
    }
  }
}

TEST_F(DamoInputXmlTest, XPathErrorAtEvaluationThrows) {
  Reader in = open(CATALOGUE, "//book", {"u:title"});
  VInt num;
  try {
    in->read_line(&num, 0);
    FAIL();
  } catch (const ZodException& e) {
    EXPECT_NE(std::string(e.get_cond()).find("Undefined namespace prefix"), std::string::npos)
        << e.get_cond() << " / " << (e.get_info() ? e.get_info() : "");
  }
  EXPECT_TRUE(in->eof());
}

// A reader freed after it read and failed must leave nothing installed that
// a later parse on this thread would call (under ASan a use after free).
TEST_F(DamoInputXmlTest, HandlersDoNotOutliveTheReader) {
  for (int round = 0; round < 3; ++round) {
    {
      Reader first = open(CATALOGUE, "//book", {"title"});
      VInt num;
      EXPECT_GT(first->read_line(&num, 0), 0);
      // Small faulty files fail at creation or at a read.
      EXPECT_THROW(read_all(open("<r><x>1</x><x>", "/r/x", {"."}).get()), ZodException);
    }
    try {
      read_all(open("<r><x>1</x></y>", "/r/x", {"."}).get());
      FAIL();
    } catch (const ZodException& e) {
      EXPECT_NE(std::string(e.get_cond()).find("mismatch"), std::string::npos) << e.get_cond();
    }
  }
}

// Readers on several threads at once: each gets its own records and its own
// parser and XPath messages.
TEST_F(DamoInputXmlTest, ReadersOnSeveralThreads) {
  const int threads = 4;
  std::string good = file(CATALOGUE);
  std::vector<std::string> bad;
  for (int t = 0; t < threads; ++t)
    bad.push_back(file("<r><x>1</x><x>2</x><tag" + std::to_string(t) + "></oops></r>"));
  std::vector<int> failures(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const char* paths[] = {"title", "@id"};
      const char* wrong[] = {"p:x"};
      std::string tag = "tag" + std::to_string(t);
      for (int round = 0; round < 25; ++round) {
        Reader in(DamoXmlInput(good.c_str(), "//book", paths, 2, nullptr, 0, nullptr));
        if (read_all(in.get()).size() != 3) ++failures[t];
        try {
          Reader faulty(DamoXmlInput(bad[t].c_str(), "/r/x", paths, 1, nullptr, 0, nullptr));
          read_all(faulty.get());
          ++failures[t];
        } catch (const ZodException& e) {
          if (std::string(e.get_cond()).find(tag) == std::string::npos) ++failures[t];
        }
        try {
          Reader undefined(DamoXmlInput(good.c_str(), "//book", wrong, 1, nullptr, 0, nullptr));
          read_all(undefined.get());
          ++failures[t];
        } catch (const ZodException& e) {
          if (std::string(e.get_cond()).find("Undefined namespace prefix") == std::string::npos) ++failures[t];
        }
      }
    });
  }
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// ------------------------------------------------------------ entities

TEST_F(DamoInputXmlTest, LocalFileEntityIsNotExpanded) {
  std::string secret = dir.file("secret.txt");
  zod_test::spit(secret, "TOP-SECRET");
  std::string dtd = dir.file("outer.dtd");
  zod_test::spit(dtd, "<!ENTITY other SYSTEM \"file://" + secret + "\">");
  const std::string docs[] = {
      "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret + "\">]><r><x>&s;</x></r>",
      "<!DOCTYPE r [<!ENTITY s SYSTEM \"" + secret + "\">]><r><x a=\"v\">&s;</x></r>",
      "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r><x>&other;</x></r>",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    try {
      Reader in = open(doc, "/r/x", {".", "string(.)"});
      for (const Record& rec : read_all(in.get()))
        for (const std::string& f : rec.fields) EXPECT_EQ(f.find("SECRET"), std::string::npos);
    } catch (const ZodException& e) {
      // A refusal is as good as an unexpanded reference.
      EXPECT_EQ(std::string(e.get_cond()).find("SECRET"), std::string::npos);
    }
  }
}

TEST_F(DamoInputXmlTest, NestedEntityExpansionIsBounded) {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e0 \"lollollollollollollollollollol\">\n";
  for (int i = 1; i < 10; ++i) {
    doc += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&e" + std::to_string(i - 1) + ";";
    doc += "\">\n";
  }
  doc += "]>\n<r><x>&e9;</x><x>&e9;&e9;</x></r>\n";
  auto start = std::chrono::steady_clock::now();
  try {
    Reader in = open(doc, "/r/x", {".", "string(.)"});
    for (const Record& rec : read_all(in.get()))
      for (const std::string& f : rec.fields) EXPECT_LT(f.size(), 1000u);
  } catch (const ZodException&) {
    // libxml2 may refuse the amplification outright.
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// ------------------------------------------------------------ extraction

TEST_F(DamoInputXmlTest, ExtractionReadsAnXmlSource) {
  std::string src = file(CATALOGUE);
  std::string dest = dir.file("out.txt");
  DamoExtract job(2, 0, dest.c_str(), 2, 0);
  const char* paths[] = {"@id", "title"};
  ASSERT_EQ(job.xml_file("//book", paths, 2, nullptr, 0, src.c_str()), 0);
  for (int i = 0; i < 2; ++i) {
    DamoField* f = new DamoField(i ? "title" : "id");
    f->set_source(i);
    job.add_field(f);
  }
  zod_test::CollectReporter rep;
  EXPECT_EQ(job.extract(0, nullptr, 0, &rep, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(zod_test::slurp(dest), "b1\tAlpha\nb2\tBe ta\nb3\tGam ma\n");
}

// ------------------------------------------------------------ model

// A generated document and the records a plain walk of its model expects:
// record elements "rec" directly under the root or inside "box" elements,
// with an id attribute, a title child that may be absent, zero to three
// "a" children and sometimes a nested "rec" that belongs to its record.
struct Generated {
  std::string xml;
  std::vector<Fields> all;       // record XPath //rec
  std::vector<Fields> top;       // record XPath /root/rec
};

std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

std::string cleaned(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  return s;
}

Generated generate(std::mt19937* rng) {
  static const char* const pieces[] = {"a", "b", " ", "<", "&", "\n", "\t", "xy", "\xc3\xa9"};
  auto pick = [rng](int n) { return (int)((*rng)() % (unsigned)n); };
  auto text = [&]() {
    std::string s;
    for (int n = pick(4); n > 0; --n) s += pieces[pick(9)];
    return s;
  };
  Generated g;
  g.xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>";
  int id = 0;
  for (int n = 1 + pick(8); n > 0; --n) {
    bool boxed = pick(4) == 0;
    if (boxed) g.xml += "<box>";
    if (pick(5) == 0) g.xml += "<other>" + escaped(text()) + "</other>";
    std::string rid = "r" + std::to_string(++id);
    Fields f{rid, "<null>", "<null>"};
    g.xml += "<rec id=\"" + rid + "\">";
    if (pick(4) != 0) {
      std::string t = text();
      g.xml += "<title>" + escaped(t) + "</title>";
      f[1] = cleaned(t);
    }
    std::string joined;
    int num_a = pick(4);
    for (int k = 0; k < num_a; ++k) {
      std::string a = text();
      g.xml += "<a>" + escaped(a) + "</a>";
      joined += (k ? "|" : "") + a;
    }
    if (num_a) f[2] = cleaned(joined);
    if (pick(4) == 0) g.xml += "<rec id=\"nested\"><title>n</title><a>n</a></rec>";
    g.xml += "</rec>";
    if (boxed) g.xml += "</box>";
    g.all.push_back(f);
    if (!boxed) g.top.push_back(f);
  }
  g.xml += "</root>\n";
  return g;
}

TEST_F(DamoInputXmlTest, AgainstModelOverGeneratedDocuments) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 200; ++round) {
    Generated g = generate(&rng);
    std::string path = file(g.xml);
    for (int top = 0; top < 2; ++top) {
      SCOPED_TRACE(g.xml);
      const char* paths[] = {"@id", "title", "a"};
      Reader in(DamoXmlInput(path.c_str(), top ? "/root/rec" : "//rec", paths, 3, nullptr, 0, nullptr));
      in->set_error_correction(DamoInput::FILL_FIELDS, "<null>", nullptr);
      std::vector<Record> got = read_all(in.get());
      const std::vector<Fields>& expect = top ? g.top : g.all;
      ASSERT_EQ(got.size(), expect.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].fields, expect[i]);
        EXPECT_EQ(got[i].line_num, (VInt)i + 1);
      }
    }
  }
}

}  // namespace
