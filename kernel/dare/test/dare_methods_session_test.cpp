// A base with a field of each word and address method (WORDS, STREET,
// PREMISE, POSTCODE) built from generated addresses, saved, read back from
// its image and searched through a session. The evaluated suggestions of a
// misspelt value hold its record near the top with the quality the field's
// own query gives the record's value; a house number decides between the
// houses of one street; searches in turn on one session answer as fresh
// sessions do.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

enum Field { FIRM, STREET, HOUSE, POSTCODE, NUM_FIELDS };
const char* const kFields[NUM_FIELDS] = {"FIRM", "STREET", "HOUSE", "POSTCODE"};
const char* const kAffixes[] = {"Street", "Road", "Lane", "Avenue"};
const char* const kKinds[] = {"Bau", "Handel", "Technik", "Logistik", "Moebel", "Garten"};
const char* const kSyllables[] = {"ber", "ko", "man", "sch", "mid", "ler", "wa", "gner",
                                  "hof", "fi", "scher", "we", "mey", "er", "bau", "lin"};

const char* const kSessionConfig =
    "FIELDS\t{\n\tfirm\t{\n\t\tBUILD_FIELD\tFIRM\n\t}\n\tstreet\t{\n\t\tBUILD_FIELD\tSTREET\n\t}\n"
    "\thouse\t{\n\t\tBUILD_FIELD\tHOUSE\n\t}\n\tpostcode\t{\n\t\tBUILD_FIELD\tPOSTCODE\n\t}\n}\n"
    "COMBINATIONS\t{\n\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(firm&street&house&postcode)\n"
    "\t\t}\n\t\tMIN_CONF\t100\n\t\tNUM_ALTS\t20\n\t}\n}\n";

std::string word(std::mt19937& rng, int syllables) {
  std::string w;
  for (int i = 0; i < syllables; ++i) w += kSyllables[rng() % 16];
  w[0] = (char)(w[0] - 'a' + 'A');
  return w;
}

using Record = std::vector<std::string>;

// 400 addresses on 60 streets, so a street holds several houses.
std::vector<Record> addresses(size_t n) {
  std::mt19937 rng(11);
  std::vector<std::string> streets;
  while (streets.size() < 60) {
    std::string s = word(rng, 3) + " " + kAffixes[streets.size() % 4];
    if (std::find(streets.begin(), streets.end(), s) == streets.end()) streets.push_back(s);
  }
  std::vector<Record> out;
  while (out.size() < n) {
    // One draw per statement: the order of draws within an expression is
    // the compiler's.
    Record r(NUM_FIELDS);
    r[FIRM] = word(rng, 3);
    r[FIRM] += std::string(" ") + kKinds[rng() % 6] + " GmbH";
    r[STREET] = streets[rng() % streets.size()];
    r[HOUSE] = std::to_string(1 + rng() % 150);
    const unsigned letter = rng() % 4;  // half the houses have none
    if (letter >= 2) r[HOUSE] += (char)('a' + letter - 2);
    char code[8];
    snprintf(code, sizeof code, "%05u", (unsigned)(rng() % 100000));
    r[POSTCODE] = code;
    out.push_back(r);
  }
  return out;
}

// Every method gets a map with tokens: under the map of an empty
// configuration no value would match anything.
void latin_map(TeraMap* map) {
  TeraMapConfig config("utf-8");
  config.set_tokens("A-Z0-9");
  config.map_upper();
  config.compile_map(map);
}

class DareMethodsSession : public testing::Test {
protected:
  static zod_test::TempDir* dir;
  static DastBase* base;
  static std::vector<Record> records;  // record id r is records[r - 1]

  static void SetUpTestSuite() {
    dir = new zod_test::TempDir();
    const std::vector<Record> lines = addresses(400);
    const std::string src = dir->file("addresses.txt");
    {
      std::ofstream out(src);
      for (const Record& r : lines)
        out << r[FIRM] << '\t' << r[STREET] << '\t' << r[HOUSE] << '\t' << r[POSTCODE] << '\n';
    }
    std::ofstream(dir->file("affixes.txt")) << "Street\nRoad\nLane\nAvenue\n";
    std::ofstream(dir->file("grammar.txt")) << "STEM AFFIX\nSTEM\n";
    const std::string street_opts =
        "-affix_file " + dir->file("affixes.txt") + " -grammar_file " + dir->file("grammar.txt");
    const char* kinds[NUM_FIELDS] = {"WORDS", "STREET", "PREMISE", "POSTCODE"};
    const char* build[NUM_FIELDS] = {"", street_opts.c_str(), "", ""};
    const char* recall[NUM_FIELDS] = {"-min_value 120", "-min_value 120", "", "-min_value 120"};
    const char* types[NUM_FIELDS] = {"ADVANCED|CHANGING|FULL|ORIGINAL",
                                     "ADVANCED|CHANGING|FULL|ORIGINAL",
                                     "ADVANCED|CHANGING|NONE|ORIGINAL",
                                     "ADVANCED|CHANGING|FULL|ORIGINAL"};
    DastBase* b = new DastBase(NUM_FIELDS, kFields, nullptr, "unset", dir->path().c_str(), "utf-8",
                               0, 0, "v1", 0, 0);
    TeraMap map;
    latin_map(&map);
    for (int f = 0; f < NUM_FIELDS; ++f) {
      ASSERT_EQ(b->assign(kFields[f], types[f], 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
                0);
      DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create(kinds[f]);
      ASSERT_NE(m, nullptr) << kinds[f];
      ASSERT_EQ(m->configure_build_options(build[f], &map), 0) << kinds[f];
      ASSERT_EQ(m->configure_recall_options(recall[f]), 0) << kinds[f];
      ASSERT_EQ(b->configure_field(kFields[f], m), f) << kinds[f];
    }
    zod_test::ScopedCollect quiet;
    ASSERT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0)
        << quiet.collect.joined();
    ASSERT_EQ(b->make_all_access(&quiet.collect), 0);
    std::vector<char> image((size_t)b->size());
    ASSERT_EQ(b->collect(image.data(), (Huge)image.size()), (VInt)image.size());
    b->destroy();
    base = new DastBase();
    ASSERT_EQ(base->read_with_magic(image.data(), image.size()), 0);
    // No field is sorted into intervals: the records keep the file's order.
    records = lines;
  }

  static void TearDownTestSuite() {
    if (base != nullptr) base->destroy();
    base = nullptr;
    records.clear();
    delete dir;
    dir = nullptr;
  }

  void SetUp() override { ASSERT_NE(base, nullptr); }

  static std::unique_ptr<DastSession> session() {
    auto s = std::make_unique<DastSession>(base, false);
    EXPECT_EQ(s->config_session(kSessionConfig, ZodReporter::null()), 0);
    return s;
  }

  struct Sugg {
    Large id;
    int quality;
    bool operator==(const Sugg& o) const { return id == o.id && quality == o.quality; }
  };

  // The suggestions of one query per field (empty: no query), best first.
  static std::vector<Sugg> search(DastSession* s, const std::vector<std::string>& queries) {
    DareMultiQuery q(NUM_FIELDS);
    for (int f = 0; f < NUM_FIELDS; ++f) {
      if (queries[(size_t)f].empty()) continue;
      q.set_query(f, queries[(size_t)f].c_str());
      q.set_mode(f, DastOptions::APPROX);
    }
    std::unique_ptr<DastResult> res(s->search(&q, 0));
    std::vector<Sugg> out;
    if (res == nullptr) return out;
    for (int i = 0; i < res->get_num_suggs(); ++i)
      out.push_back({res->get_sugg(i)->get_record_id(), res->get_sugg(i)->get_quality()});
    return out;
  }

  static std::vector<Sugg> search(Field f, const std::string& query) {
    std::vector<std::string> qs(NUM_FIELDS);
    qs[(size_t)f] = query;
    return search(session().get(), qs);
  }

  // The quality the field's own query gives a record's value, asked as a
  // session field asks it: by base id first, then by the stored string.
  static int own_quality(Field f, const std::string& query, Large record) {
    TeraQuery* q = base->get_method(f)->eval(DastOptions::APPROX, query.c_str(), ZodReporter::null());
    if (q == nullptr) return -1;
    ZodAttach at;
    Large buf[8];
    Large* ids = nullptr;
    VInt n = base->get_field(f)->get_base_ids(record, &ids, &at, buf, 8, nullptr, nullptr, 0);
    int best = -1;
    for (VInt i = 0; i < n; ++i) {
      int quality = q->compare(ids[i]);
      if (quality < 0) quality = q->compare(records[record - 1][f].c_str());
      best = std::max(best, quality);
    }
    q->unref();
    return best;
  }

  // Checks that the record is among the first five suggestions, that the
  // suggestions come best first, and (with `own`) that each of the first
  // five carries the quality the field's query gives its value.
  static void expect_found(Field f, const std::string& query, Large record, bool own = true) {
    SCOPED_TRACE(std::string(kFields[f]) + " '" + query + "' for '" + records[record - 1][f] + "'");
    const std::vector<Sugg> got = search(f, query);
    const size_t top = std::min<size_t>(5, got.size());
    bool found = false;
    for (size_t i = 0; i < top; ++i) {
      found = found || got[i].id == record;
      if (i > 0) {
        EXPECT_LE(got[i].quality, got[i - 1].quality);
      }
      if (own) {
        EXPECT_EQ(got[i].quality, own_quality(f, query, got[i].id)) << got[i].id;
      }
    }
    EXPECT_TRUE(found);
  }

  static std::string typo(std::string value, size_t from_end) {
    char& c = value[value.size() - from_end];
    c = c == 'x' ? 'q' : 'x';
    return value;
  }
};

zod_test::TempDir* DareMethodsSession::dir = nullptr;
DastBase* DareMethodsSession::base = nullptr;
std::vector<Record> DareMethodsSession::records;

// The session re-evaluates and shows a record's value through its base
// ids: each must show the value the record was built from.
TEST_F(DareMethodsSession, BaseIdsShowTheRecordsValues) {
  for (int f = 0; f < NUM_FIELDS; ++f) {
    if (f == HOUSE) continue;  // not indexed
    DastBaseFieldRecall* field = base->get_field(f);
    ASSERT_NE(field, nullptr);
    for (Large r = 1; r <= records.size(); r += 7) {
      ZodAttach at;
      Large buf[8];
      Large* ids = nullptr;
      VInt n = field->get_base_ids(r, &ids, &at, buf, 8, nullptr, nullptr, 0);
      ASSERT_EQ(n, 1) << kFields[f] << " record " << r;
      const char* shown = field->get_string_by_baseid(ids[0], &at);
      ASSERT_NE(shown, nullptr) << kFields[f] << " record " << r;
      EXPECT_STRCASEEQ(shown, records[r - 1][f].c_str()) << kFields[f] << " record " << r;
    }
  }
}

TEST_F(DareMethodsSession, PostcodeWithOneDigitWrong) {
  for (Large r = 1; r <= records.size(); r += 37) {
    std::string q = records[r - 1][POSTCODE];
    size_t at = 2 + r % 3;
    q[at] = (char)('0' + (q[at] - '0' + 3) % 10);
    expect_found(POSTCODE, q, r);
  }
}

TEST_F(DareMethodsSession, PostcodeWithLeadingZero) {
  int checked = 0;
  for (Large r = 1; r <= records.size(); ++r) {
    const std::string& code = records[r - 1][POSTCODE];
    if (code[0] != '0') continue;
    expect_found(POSTCODE, code, r);
    expect_found(POSTCODE, code.substr(1), r);
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TEST_F(DareMethodsSession, FirmWithTypoAndWordsReordered) {
  for (Large r = 1; r <= records.size(); r += 37) {
    const std::string& firm = records[r - 1][FIRM];
    const size_t blank = firm.find(' ');
    const std::string q = firm.substr(blank + 1) + " " + typo(firm.substr(0, blank), 2);
    // The index's own recall scores the words; its re-evaluation query is
    // a different comparison, so the qualities are not the query's.
    expect_found(FIRM, q, r, false);
  }
}

TEST_F(DareMethodsSession, MisspeltStreetFindsItsHouses) {
  for (Large r = 1; r <= records.size(); r += 37) {
    const std::string& street = records[r - 1][STREET];
    const size_t blank = street.find(' ');
    const std::string q = typo(street.substr(0, blank), 3) + street.substr(blank);
    SCOPED_TRACE(q + " for " + street);
    const std::vector<Sugg> got = search(STREET, q);
    ASSERT_FALSE(got.empty());
    // The records of the street, each as good as the other.
    size_t same = 0;
    for (const Record& rec : records) same += rec[STREET] == street;
    for (size_t i = 0; i < std::min(same, got.size()); ++i) {
      EXPECT_EQ(records[got[i].id - 1][STREET], street) << got[i].id;
      EXPECT_EQ(got[i].quality, got[0].quality);
      EXPECT_EQ(got[i].quality, own_quality(STREET, q, got[i].id));
    }
  }
}

TEST_F(DareMethodsSession, HouseNumberRanksTheRightHouseFirst) {
  int checked = 0;
  for (Large r = 1; r <= records.size() && checked < 8; ++r) {
    const Record& rec = records[r - 1];
    const char letter = rec[HOUSE].back();
    if (letter != 'a' && letter != 'b') continue;
    // "13 B" for 13b; the street must hold no other 13b.
    int twins = 0, houses = 0;
    for (const Record& o : records) {
      houses += o[STREET] == rec[STREET];
      twins += o[STREET] == rec[STREET] && o[HOUSE] == rec[HOUSE];
    }
    if (twins != 1 || houses < 4) continue;
    const std::string house =
        rec[HOUSE].substr(0, rec[HOUSE].size() - 1) + " " + (char)(letter - 'a' + 'A');
    SCOPED_TRACE(rec[STREET] + " " + house);
    std::vector<std::string> qs(NUM_FIELDS);
    qs[STREET] = rec[STREET];
    EXPECT_GE(search(session().get(), qs).size(), 4u);
    qs[HOUSE] = house;
    for (int misspelt = 0; misspelt < 2; ++misspelt) {
      if (misspelt) {
        const size_t blank = rec[STREET].find(' ');
        qs[STREET] = typo(rec[STREET].substr(0, blank), 3) + rec[STREET].substr(blank);
      }
      const std::vector<Sugg> got = search(session().get(), qs);
      ASSERT_FALSE(got.empty()) << qs[STREET];
      EXPECT_EQ(got[0].id, r) << qs[STREET];
      if (got.size() > 1) {
        EXPECT_GT(got[0].quality, got[1].quality) << qs[STREET];
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, 8);
}

TEST_F(DareMethodsSession, SearchesInTurnAnswerAsFreshSessions) {
  auto s = session();
  std::mt19937 rng(3);
  for (int i = 0; i < 12; ++i) {
    // A firm, a street, a street with its house number, a postcode.
    const Field f = i % 4 == 0 ? FIRM : i % 4 == 3 ? POSTCODE : STREET;
    const Large r = 1 + rng() % records.size();
    std::vector<std::string> qs(NUM_FIELDS);
    qs[f] = typo(records[r - 1][f], 2);
    if (i % 4 == 2) qs[HOUSE] = records[r - 1][HOUSE];
    SCOPED_TRACE(qs[f]);
    const std::vector<Sugg> again = search(s.get(), qs);
    EXPECT_FALSE(again.empty());
    EXPECT_EQ(again, search(session().get(), qs));
  }
}

}  // namespace
