// Session fields: configuration defaults and copies, the field block reader
// with every keyword and its error texts, free-search fields, query
// synchronisation and transformation, result strings, the recorded history
// of the setters (undone and redone against a plain model), and the context
// status against a brute-force check over a generated person base.
#include "kernel/dare/dare_session_field.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_context.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_quality_cache.h"
#include "kernel/tera/tera_rescale.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using Call = DastOptions::Call;

enum { F_FIRST = 0, F_LAST = 1, F_CITY = 2 };

// A small generated base with three recallable fields, shared by the tests.
const PersonEvalBase& persons() {
  static PersonEvalBase b(
      300, 17,
      std::vector<PersonFieldSpec>{
          {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
          {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
          {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0",
           "-min_value 120"}});
  return b;
}

DastBaseRecall* base() { return persons().base; }

// A field bound to a base field of the person base.
std::unique_ptr<DareSessionField> bound_field(const char* name, int id, int bfid) {
  return std::make_unique<DareSessionField>(name, id, bfid, base()->get_field(bfid), -1);
}

std::unique_ptr<DareSessionField> control_field(const char* name = "CTRL", int id = 0) {
  return std::make_unique<DareSessionField>(name, id, -1, nullptr, -1);
}

// A graph of two nodes without edges.
TeraScanGraph* empty_graph() { return new TeraScanGraph(nullptr, "q", 0); }

// The changes of the history's undo stack down to the first marker.
std::vector<DareHistory::EventType> top_changes(const DareHistory& h) {
  std::vector<DareHistory::EventType> out;
  for (DareHistory::Elem* e = h.undoStack; e != nullptr && !e->is_stop(); e = e->next)
    out.insert(out.begin(), e->paramType);
  return out;
}

std::string str(const char* s) { return s != nullptr ? s : "<null>"; }

// ---------------------------------------------------------------- configuration object

TEST(SessionFieldConfig, StartsWithDefaultsAndRejectsArrayIdsOutside0To127) {
  DareSessionFieldConfig c("NAME", 5, 3, 2, 4);
  EXPECT_STREQ(c.fieldName, "NAME");
  EXPECT_EQ(c.queryTransform, nullptr);
  EXPECT_EQ(c.resultTransform, nullptr);
  EXPECT_EQ(c.reevalMode, DareSessionFieldConfig::ON_DEMAND);
  EXPECT_EQ(c.aliasDisplay, DastOptions::ALL);
  EXPECT_EQ(c.arrayId, 5);
  EXPECT_EQ(c.baseId, 3);
  EXPECT_EQ(c.logicID, 2);
  EXPECT_EQ(c.optionFlags, 0);
  EXPECT_EQ(c.numDareFields, 4);
  EXPECT_EQ(c.flexConfig.get_min_value(), DareFlexConfig().get_min_value());
  try {
    DareSessionFieldConfig bad("X", 128, 0, -1, 1);
    ADD_FAILURE() << "no exception";
  } catch (const ZodException& e) {
    ZodAttach at;
    std::string text = e.what(&at);
    EXPECT_NE(text.find("Array-ID: 128"), std::string::npos) << text;
  }
}

TEST(SessionFieldConfig, CopyClonesTransformationsAndSettings) {
  DareSessionFieldConfig orig("NAME", 1, 2, 3, -2);
  orig.queryTransform = TeraTransform::factory("USE_PREFIX_3", nullptr);
  orig.resultTransform = TeraTransform::factory("ADD_ELLIPSIS", nullptr);
  orig.reevalMode = DareSessionFieldConfig::CACHED;
  orig.aliasDisplay = DastOptions::HIT;
  orig.optionFlags = DareSessionField::FORCE_EXACT | DareSessionField::USE_DISPLAY;
  orig.flexConfig.set_min_value(177);
  auto copy = std::make_unique<DareSessionFieldConfig>(&orig);
  ASSERT_NE(copy->queryTransform, nullptr);
  EXPECT_NE(copy->queryTransform, orig.queryTransform);
  EXPECT_NE(copy->resultTransform, orig.resultTransform);
  EXPECT_NE(copy->fieldName, orig.fieldName);
  EXPECT_STREQ(copy->fieldName, "NAME");
  EXPECT_EQ(copy->reevalMode, DareSessionFieldConfig::CACHED);
  EXPECT_EQ(copy->aliasDisplay, DastOptions::HIT);
  EXPECT_EQ(copy->optionFlags, orig.optionFlags);
  EXPECT_EQ(copy->numDareFields, 0);  // not positive in the original
  EXPECT_EQ(copy->flexConfig.get_min_value(), 177);
  ZodAttach at;
  EXPECT_STREQ(copy->queryTransform->code("abcdef", &at), "abc");
}

TEST(SessionFieldConfig, ReevalModeNamesAreCaseSensitive) {
  struct Case {
    const char* name;
    int rc;
    DareSessionFieldConfig::ReevalMode mode;
  } cases[] = {
      {"PRIMARY_ONLY", 0, DareSessionFieldConfig::PRIMARY_ONLY},
      {"NEVER", 0, DareSessionFieldConfig::PRIMARY_ONLY},
      {"ON_DEMAND", 0, DareSessionFieldConfig::ON_DEMAND},
      {"ALWAYS", 0, DareSessionFieldConfig::ON_DEMAND},
      {"SECONDARY_ONLY", 0, DareSessionFieldConfig::SECONDARY_ONLY},
      {"CACHED", 0, DareSessionFieldConfig::CACHED},
      {"cached", -1, DareSessionFieldConfig::SECONDARY_ONLY},
      {"", -1, DareSessionFieldConfig::SECONDARY_ONLY},
  };
  for (const Case& k : cases) {
    zod_test::ScopedCollect quiet;
    DareSessionFieldConfig c("F", 0, 0, -1);
    c.reevalMode = DareSessionFieldConfig::SECONDARY_ONLY;
    EXPECT_EQ(c.set_reeval_mode(k.name), k.rc) << k.name;
    EXPECT_EQ(c.reevalMode, k.mode) << k.name;
    if (k.rc < 0) {
      EXPECT_TRUE(quiet.collect.has(std::string("Cannot set evaluation type '") + k.name +
                                    "' for field 'F': eval type is unknown"))
          << quiet.collect.joined();
    }
  }
}

// ---------------------------------------------------------------- construction and copy

TEST(SessionField, CloneCopiesConfigurationButNoQueryOrResult) {
  ASSERT_TRUE(persons().ok) << persons().error;
  auto f = bound_field("LASTNAME", 2, F_LAST);
  DareHistory h;
  ASSERT_EQ(f->init_free_search_fields(1, std::vector<const char*>{"CITY"}.data(), base()), 1);
  f->set_query("smith", &h);
  f->set_mode(DastOptions::APPROX, &h);
  f->set_global_graph(empty_graph(), &h);
  f->set_state(DareSessionField::NEEDS_FREE_SEARCH);
  f->set_force_exact(true);
  f->get_primary()->set_reshape_penalty(9);
  DareSessionField clone(f.get());
  EXPECT_EQ(clone.get_query(), nullptr);
  EXPECT_EQ(clone.get_mode(), DastOptions::EMPTY);
  EXPECT_EQ(clone.get_graph(), nullptr);
  EXPECT_EQ(clone.get_status(), DareSessionField::EMPTY);
  EXPECT_EQ(clone.get_state(), DareSessionField::NEEDS_FREE_SEARCH);
  EXPECT_TRUE(clone.is_force_exact());
  ASSERT_EQ(clone.get_num_dyn_fields(), 2);
  EXPECT_EQ(clone.get_dare_field(1)->get_bfield_id(), F_CITY);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(clone.get_dare_field(i)->sessionFieldConfig, &clone.fieldConf) << i;
    EXPECT_NE(clone.get_dare_field(i)->get_rescale(), nullptr) << i;
  }
  EXPECT_EQ(clone.get_primary()->get_rescale_penalty(), 9);
  EXPECT_EQ(clone.get_array_id(), 2);
  EXPECT_EQ(clone.get_base_id(), F_LAST);
}

// ---------------------------------------------------------------- field block

struct Block {
  std::string text;
  std::unique_ptr<ZodBufferInput> input;
  explicit Block(const std::vector<std::string>& rows) {
    for (const std::string& r : rows) text += r + "\n";
    input = std::make_unique<ZodBufferInput>(text.data(), true);
  }
  // The next line the reader would hand out.
  std::string next_line() {
    const char* line = nullptr;
    if (input->read_line(&line, nullptr) < 0 || line == nullptr) return "<end>";
    return line;
  }
};

std::string custom_values(int first) {
  std::string s;
  for (int i = 0; i < TeraRescaleConfig::NUM_VALUES; ++i) s += (i ? ";" : "") + std::to_string((first + i) % 256);
  return s;
}

TEST(FieldBlock, EveryKeywordConfiguresItsSetting) {
  ASSERT_TRUE(persons().ok) << persons().error;
  auto f = control_field("NAME", 3);
  Block b({"BUILD_FIELD\tLAST", "\tCOMMENT\t{a comment", "that runs\ton}", "SHAPE\toptional",
           "CUSTOM\t" + custom_values(1), "query_norm\tUSE_PREFIX_3", "SUGG_NORM\tADD_ELLIPSIS",
           "RESCALE\t150", "REEVAL\tCACHED", "PENALTY\t7", "KEEP_PERFECT\t1", "NO_SELECT\t1",
           "SHOW_ALIAS\tbest", "CONTROL_CANDS\tVALUES", "USE_DISPLAY\t2", "FORCE_EXACT\t1",
           "DEF_VALUE\t77", "DETECT_SINGLE\t1", "FS_FIELDS\t{", "\tFIRST\t{", "\t\tpenalty\t5",
           "\t\tTHRESHOLD\t170", "\t\tSHAPE\tFILTER", "\t}", "\tCITY\t{}", "}", "FLEX_CONFIG\t{",
           "\tPESSIMISM\t9", "}", "MIN_CONF\t180", "MAX_DIST\t40", "NUM_CANDS\t300", "}",
           "AFTER\tBLOCK"});
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(f->config_session_field(b.input.get(), base(), &quiet.collect), 0)
      << quiet.collect.joined();
  EXPECT_EQ(b.next_line(), "AFTER\tBLOCK");
  EXPECT_EQ(quiet.collect.texts.size(), 0u) << quiet.collect.joined();

  DareField* p = f->get_primary();
  EXPECT_EQ(f->get_base_id(), F_LAST);
  EXPECT_EQ(p->get_bfield_id(), F_LAST);
  EXPECT_EQ(p->get_base_field(), base()->get_field(F_LAST));
  EXPECT_EQ(p->get_rescale_type(), TeraRescaleConfig::OPTIONAL);
  ASSERT_NE(p->rescaleConfig.customShape, nullptr);
  EXPECT_EQ(p->rescaleConfig.customShape[0], 1);
  EXPECT_EQ(p->rescaleConfig.customShape[255], 0);
  ZodAttach at;
  ASSERT_NE(f->get_query_transform(), nullptr);
  EXPECT_STREQ(f->get_query_transform()->code("abcdef", &at), "abc");
  ASSERT_NE(f->get_result_transform(), nullptr);
  EXPECT_STREQ(f->get_result_transform()->code("ab", &at), "ab...");
  EXPECT_EQ(p->get_rescale_threshold(), 150);
  EXPECT_EQ(f->get_reeval_mode(), DareSessionFieldConfig::CACHED);
  EXPECT_EQ(p->get_rescale_penalty(), 7);
  EXPECT_EQ(p->rescaleConfig.keepPerfect, 1);
  EXPECT_EQ(f->get_options(),
            DareSessionField::INHIBIT_SELECT | DareSessionField::QUALITY_CANDS |
                DareSessionField::USE_DISPLAY | DareSessionField::FORCE_EXACT |
                DareSessionField::DETECT_SINGLE);
  EXPECT_EQ(f->get_alias_display(), DastOptions::BEST);
  EXPECT_EQ(p->get_empty_qual(), 77);
  ASSERT_EQ(f->get_num_dyn_fields(), 3);
  EXPECT_EQ(f->fieldConf.numDareFields, 3);
  DareField* fs = f->get_dare_field(1);
  EXPECT_EQ(fs->get_bfield_id(), F_FIRST);
  EXPECT_EQ(fs->get_rescale_penalty(), 5);
  EXPECT_EQ(fs->get_rescale_threshold(), 170);
  EXPECT_EQ(fs->get_rescale_type(), TeraRescaleConfig::FILTER);
  EXPECT_EQ(fs->get_num_records(), (int)base()->get_num_records());
  EXPECT_EQ(f->get_dare_field(2)->get_bfield_id(), F_CITY);
  EXPECT_EQ(f->get_flex_config()->get_frequent_penalty(), 9);
  EXPECT_EQ(f->get_flex_config()->get_min_value(), 180);
  EXPECT_EQ(f->get_flex_config()->get_max_dist(), 40);
  EXPECT_EQ(f->get_flex_config()->get_num_cands(), 300);
}

// One keyword line on a fresh bound field: the setting read back.
TEST(FieldBlock, ValueRulesOfSingleKeywords) {
  ASSERT_TRUE(persons().ok) << persons().error;
  struct Case {
    std::string line;
    const char* what;
    int expect;
  } cases[] = {
      {"SHAPE\tmandatory", "shape", TeraRescaleConfig::MANDATORY},
      {"SHAPE\t{}", "shape", TeraRescaleConfig::IDENTITY},
      {"SHAPE\tsquare", "shape", TeraRescaleConfig::UNKNOWN},
      {"SHAPE\tRESCALE", "shape", TeraRescaleConfig::RESCALE},
      {"RESCALE\t 120abc", "threshold", 120},
      {"RESCALE\tnone", "threshold", 0},
      {"DEF_VALUE\t0", "empty", 0},
      {"DEF_VALUE\t256", "empty", 0},
      {"DEF_VALUE\t255", "empty", 255},
      {"DEF_VALUE\t1", "empty", 1},
      {"CONTROL_CANDS\tvalues", "options", 0},
      {"CONTROL_CANDS\tVALUES", "options", DareSessionField::QUALITY_CANDS},
      {"NO_SELECT\t0", "options", 0},
      {"NO_SELECT\t-3", "options", DareSessionField::INHIBIT_SELECT},
      {"SHOW_ALIAS\tEverything", "alias", DastOptions::EVERYTHING},
      {"SHOW_ALIAS\tHIT", "alias", DastOptions::HIT},
      {"SHOW_ALIAS\tsome", "alias", DastOptions::UNKNOWN},
      {"SHOW_ALIAS\tfirst", "alias", DastOptions::FIRST},
      {"SHOW_ALIAS\tNONE", "alias", DastOptions::NONE},
      {"BUILD_FIELD\t{}", "base", F_LAST},
      {"BUILD_FIELD\tCITY", "base", F_CITY},
      {"REEVAL\tsometimes", "reeval", DareSessionFieldConfig::ON_DEMAND},
      {"REEVAL\tNEVER", "reeval", DareSessionFieldConfig::PRIMARY_ONLY},
      {"FS_FIELDS\t{}", "dyn", 1},
      {"FLEX_CONFIG\t{}", "dyn", 1},
      {"COMMENT\t{one line}", "dyn", 1},
  };
  for (const Case& k : cases) {
    auto f = bound_field("F", 0, F_LAST);
    Block b({k.line, "}", "NEXT"});
    zod_test::ScopedCollect quiet;
    ASSERT_EQ(f->config_session_field(b.input.get(), base(), &quiet.collect), 0) << k.line;
    EXPECT_EQ(b.next_line(), "NEXT") << k.line;
    std::string what = k.what;
    int got = what == "shape"       ? f->get_primary()->get_rescale_type()
              : what == "threshold" ? f->get_primary()->get_rescale_threshold()
              : what == "empty"     ? f->get_primary()->get_empty_qual()
              : what == "options"   ? f->get_options()
              : what == "alias"     ? (int)f->get_alias_display()
              : what == "base"      ? f->get_base_id()
              : what == "reeval"    ? (int)f->get_reeval_mode()
                                    : f->get_num_dyn_fields();
    EXPECT_EQ(got, k.expect) << k.line;
  }
}

TEST(FieldBlock, FailingKeywordsReportTheirTexts) {
  ASSERT_TRUE(persons().ok) << persons().error;
  struct Case {
    std::string line;
    const char* message;
  } cases[] = {
      {"BUILD_FIELD\tNOWHERE",
       "Cannot set build field 'NOWHERE' for session field 'NAME': Build field does not exist in "
       "data base"},
      {"COLOUR\tred", "Illegal keyword 'COLOUR' in session field (NAME) configuration string"},
      {"CUSTOM\t1;2;3", "Cannot set custom shape for session field 'NAME'"},
      {"QUERY_NORM\tNO_SUCH_TRANSFORM", "Cannot make the transformation 'NO_SUCH_TRANSFORM'"},
      {"SUGG_NORM\t", "Cannot make the transformation ''"},
  };
  for (const Case& k : cases) {
    auto f = control_field("NAME");
    Block b({k.line, "RESCALE\t99", "}", "NEXT"});
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(f->config_session_field(b.input.get(), base(), &quiet.collect), -1) << k.line;
    EXPECT_TRUE(quiet.collect.has(k.message)) << k.line << ": " << quiet.collect.joined();
    // The rest of the block is still read.
    EXPECT_EQ(f->get_primary()->get_rescale_threshold(), 99) << k.line;
    EXPECT_EQ(b.next_line(), "NEXT") << k.line;
  }
  // An unknown evaluation type is reported but configures on.
  auto f = control_field("NAME");
  Block b({"REEVAL\tsometimes", "}"});
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(f->config_session_field(b.input.get(), base(), &quiet.collect), 0);
  EXPECT_TRUE(quiet.collect.has(
      "Cannot set evaluation type 'sometimes' for field 'NAME': eval type is unknown"));
}

// An unknown base field in FS_FIELDS: reported, the fields read so far
// dropped, the rest of the block skipped, and the field block goes on.
TEST(FieldBlock, UnknownFreeSearchFieldSkipsItsBlock) {
  ASSERT_TRUE(persons().ok) << persons().error;
  auto f = bound_field("NAME", 0, F_LAST);
  Block b({"FS_FIELDS\t{", "\tFIRST\t{", "\t\tPENALTY\t4", "\t}", "\tNOWHERE\t{", "\t\tPENALTY\t99",
           "\t\tRESCALE\t11", "\t}", "\tCITY\t{}", "}", "RESCALE\t150", "}", "NEXT"});
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(f->config_session_field(b.input.get(), base(), &quiet.collect), 0);
  EXPECT_TRUE(quiet.collect.has(
      "Cannot configure free search field: Index Field 'NOWHERE' not found in the base."))
      << quiet.collect.joined();
  EXPECT_EQ(f->get_num_dyn_fields(), 1);
  EXPECT_EQ(f->get_primary()->get_rescale_penalty(), 0);
  EXPECT_EQ(f->get_primary()->get_rescale_threshold(), 150);
  EXPECT_EQ(b.next_line(), "NEXT");
}

TEST(FieldBlock, UnknownFreeSearchKeywordIsPrintedAndSkipped) {
  ASSERT_TRUE(persons().ok) << persons().error;
  auto f = bound_field("NAME", 0, F_LAST);
  Block b({"FS_FIELDS\t{", "\tCITY\t{", "\t\tweight\t4", "\t\tPENALTY\t6", "\t}", "}", "}", "NEXT"});
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(f->config_session_field(b.input.get(), base(), &quiet.collect), 0);
  ASSERT_EQ(quiet.collect.texts.size(), 1u) << quiet.collect.joined();
  EXPECT_EQ(quiet.collect.texts[0],
            "Unknown free search keyword 'WEIGHT' in session template for free search field "
            "'CITY' on session field NAME\n");
  EXPECT_EQ(quiet.collect.codes[0], "");
  ASSERT_EQ(f->get_num_dyn_fields(), 2);
  EXPECT_EQ(f->get_dare_field(1)->get_rescale_penalty(), 6);
  EXPECT_EQ(b.next_line(), "NEXT");
}

TEST(FreeSearch, FieldsAreConfiguredOnceAndAtMost64) {
  ASSERT_TRUE(persons().ok) << persons().error;
  auto f = bound_field("NAME", 0, F_LAST);
  const char* names[] = {"FIRST", "CITY"};
  ASSERT_EQ(f->init_free_search_fields(2, names, base()), 2);
  ASSERT_EQ(f->get_num_dyn_fields(), 3);
  DareField* before = f->get_dare_field(1);
  // Neither way can configure them again; the block is still consumed.
  {
    Block b({"\tFIRST\t{}", "}", "NEXT"});
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(f->config_free_search(b.input.get(), base(), &quiet.collect), -1);
    EXPECT_EQ(b.next_line(), "NEXT");
  }
  {
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(f->init_free_search_fields(1, names, base()), -1);
  }
  EXPECT_EQ(f->get_num_dyn_fields(), 3);
  EXPECT_EQ(f->get_dare_field(1), before);

  // An unknown name leaves the primary alone.
  auto g = bound_field("NAME", 0, F_LAST);
  const char* bad[] = {"FIRST", "NOWHERE"};
  {
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(g->init_free_search_fields(2, bad, base()), -1);
    EXPECT_GT(quiet.collect.errors(), 0);
  }
  EXPECT_EQ(g->get_num_dyn_fields(), 1);

  // 64 fields fit, a 65th is refused with all of them dropped.
  for (int n : {64, 65}) {
    auto h = bound_field("NAME", 0, F_LAST);
    std::vector<std::string> rows = {};
    for (int i = 0; i < n; ++i) rows.push_back(i % 2 ? "\tFIRST\t{}" : "\tCITY\t{}");
    rows.push_back("}");
    rows.push_back("NEXT");
    Block b(rows);
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(h->config_free_search(b.input.get(), base(), &quiet.collect), n == 64 ? 0 : -1) << n;
    EXPECT_EQ(h->get_num_dyn_fields(), n == 64 ? 65 : 1) << n;
    EXPECT_EQ(b.next_line(), "NEXT") << n;
  }
  // An empty block changes nothing.
  auto e = bound_field("NAME", 0, F_LAST);
  Block b({"}"});
  EXPECT_EQ(e->config_free_search(b.input.get(), base(), nullptr), 0);
  EXPECT_EQ(e->get_num_dyn_fields(), 1);
}

TEST(FreeSearch, LookupsCoverEveryEvaluationField) {
  ASSERT_TRUE(persons().ok) << persons().error;
  auto f = bound_field("NAME", 0, F_LAST);
  const char* names[] = {"CITY", "FIRST"};
  ASSERT_EQ(f->init_free_search_fields(2, names, base()), 2);
  f->get_dare_field(2)->rescaleConfig.shapeConf = TeraRescaleConfig::FILTER;
  ZodAttach at;
  int* ids = nullptr;
  ASSERT_EQ(f->get_flex_fields(&ids, &at), 3);
  EXPECT_EQ(std::vector<int>(ids, ids + 3), (std::vector<int>{F_LAST, F_CITY, F_FIRST}));
  EXPECT_EQ(f->get_flex_fields_mask(), (Mask)0x7);
  EXPECT_EQ(f->get_filter_mask(), (Mask)1 << F_FIRST);
  EXPECT_TRUE(f->has_dyn_field(F_CITY));
  EXPECT_FALSE(f->has_dyn_field(7));
  EXPECT_EQ(f->get_dare_field_by_base(F_FIRST), f->get_dare_field(2));
  EXPECT_EQ(f->get_dare_field_by_base(7), nullptr);
  EXPECT_EQ(f->get_num_records(F_CITY), (int)base()->get_num_records());
  EXPECT_EQ(f->get_num_records(7), 0);
  EXPECT_EQ(f->get_dyn_field_index("CITY", nullptr), 1);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(f->get_dyn_field_index("STREET", &quiet.collect), -1);
  EXPECT_TRUE(quiet.collect.has("Index field 'STREET' that is configured as index field or free "
                                "search field on session field 'NAME' cannot be found"));
  EXPECT_EQ(f->get_dare_field(3), nullptr);
  EXPECT_EQ(f->get_type(0), base()->get_field(F_LAST)->get_type());
}

// ---------------------------------------------------------------- queries

TEST(SyncQuery, EdgeCases) {
  ASSERT_TRUE(persons().ok) << persons().error;
  ASSERT_EQ(base()->get_field(F_LAST)->get_type() & 0x400, 0);
  const std::string ascii9000(9000, 'a');
  // A character of `len` bytes starting at byte `at` of a long query.
  auto with_char_at = [](size_t at, int len) {
    std::string s(at, 'b');
    const char* chars[] = {"", "x", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    s += chars[len];
    s += std::string(9000, 'c');
    return s;
  };
  struct Case {
    const char* what;
    bool control;
    const char* old_query;
    Call old_mode;
    std::string query;
    bool is_null;
    Call mode;
    int expect;
    size_t stored_len;  // npos: the query itself; 0 with stored_null
    bool stored_null;
  } cases[] = {
      {"same query, mode and switch", false, "smith", DastOptions::APPROX, "smith", false,
       DastOptions::APPROX, 0, std::string::npos, false},
      {"dots keep the old query", false, "smith", DastOptions::APPROX, "...", false,
       DastOptions::APPROX, 0, 5, false},
      {"dots with a new mode", false, "smith", DastOptions::APPROX, "...", false,
       DastOptions::EXACT, DareSessionField::MODE_CHANGED, 5, false},
      {"blank without type bit clears", false, "smith", DastOptions::APPROX, "-BLANK-", false,
       DastOptions::APPROX, DareSessionField::QUERY_CHANGED, 0, true},
      {"blank on a control field clears", true, "smith", DastOptions::APPROX, "-BLANK-", false,
       DastOptions::APPROX, DareSessionField::QUERY_CHANGED, 0, true},
      {"blank without old query", false, nullptr, DastOptions::APPROX, "-BLANK-", false,
       DastOptions::APPROX, 0, 0, true},
      {"mode EMPTY drops the query", false, "smith", DastOptions::APPROX, "jones", false,
       DastOptions::EMPTY, DareSessionField::QUERY_CHANGED | DareSessionField::MODE_CHANGED, 0,
       true},
      {"null query", false, "smith", DastOptions::APPROX, "", true, DastOptions::APPROX,
       DareSessionField::QUERY_CHANGED, 0, true},
      {"new query", false, "smith", DastOptions::APPROX, "jones", false, DastOptions::APPROX,
       DareSessionField::QUERY_CHANGED, std::string::npos, false},
      {"9000 bytes", false, nullptr, DastOptions::APPROX, ascii9000, false, DastOptions::APPROX,
       DareSessionField::QUERY_CHANGED, 8192, false},
      {"three bytes at 8190", false, nullptr, DastOptions::APPROX, with_char_at(8190, 3), false,
       DastOptions::APPROX, DareSessionField::QUERY_CHANGED, 8190, false},
      {"three bytes at 8189 fit", false, nullptr, DastOptions::APPROX, with_char_at(8189, 3),
       false, DastOptions::APPROX, DareSessionField::QUERY_CHANGED, 8192, false},
      {"two bytes at 8191", false, nullptr, DastOptions::APPROX, with_char_at(8191, 2), false,
       DastOptions::APPROX, DareSessionField::QUERY_CHANGED, 8191, false},
      {"four bytes at 8189", false, nullptr, DastOptions::APPROX, with_char_at(8189, 4), false,
       DastOptions::APPROX, DareSessionField::QUERY_CHANGED, 8189, false},
      {"four bytes at 8188 fit", false, nullptr, DastOptions::APPROX, with_char_at(8188, 4),
       false, DastOptions::APPROX, DareSessionField::QUERY_CHANGED, 8192, false},
      {"exactly 8192 bytes", false, nullptr, DastOptions::APPROX, std::string(8192, 'd'), false,
       DastOptions::APPROX, DareSessionField::QUERY_CHANGED, 8192, false},
  };
  for (const Case& k : cases) {
    auto f = k.control ? control_field() : bound_field("F", 0, F_LAST);
    DareHistory setup;
    if (k.old_query) f->set_query(k.old_query, &setup);
    f->set_mode(k.old_mode, nullptr);
    TeraScanGraph* g = empty_graph();
    f->set_global_graph(g, nullptr);
    f->clear_state(DareSessionField::NEED_REBUILD);
    DareHistory h;
    int got = f->sync_query(k.is_null ? nullptr : k.query.c_str(), k.mode, false, &h);
    EXPECT_EQ(got, k.expect) << k.what;
    if (k.stored_null) {
      EXPECT_EQ(f->get_query(), nullptr) << k.what;
    } else {
      ASSERT_NE(f->get_query(), nullptr) << k.what;
      std::string expect = k.stored_len == std::string::npos ? k.query
                           : k.stored_len == 5 && k.old_query ? std::string(k.old_query)
                                                               : k.query.substr(0, k.stored_len);
      EXPECT_EQ(std::string(f->get_query()), expect) << k.what;
    }
    if (k.expect == 0) {
      EXPECT_EQ(h.undoStack, nullptr) << k.what;
      EXPECT_EQ(f->get_graph(), g) << k.what;
      EXPECT_FALSE(f->has_state(DareSessionField::NEED_REBUILD)) << k.what;
    } else {
      EXPECT_EQ(f->get_graph(), nullptr) << k.what;
      EXPECT_TRUE(f->has_state(DareSessionField::NEED_REBUILD)) << k.what;
    }
  }
}

TEST(SyncQuery, FreeSearchSwitchAndInhibition) {
  ASSERT_TRUE(persons().ok) << persons().error;
  auto f = bound_field("F", 0, F_LAST);
  DareHistory h;
  EXPECT_EQ(f->sync_query("smith", DastOptions::APPROX, false, &h),
            DareSessionField::QUERY_CHANGED | DareSessionField::MODE_CHANGED);
  EXPECT_EQ(f->get_primary()->get_inhibit_eval(), 0);
  EXPECT_EQ(f->sync_query("smith", DastOptions::APPROX, true, &h),
            DareSessionField::FREE_SEARCH_CHANGED);
  EXPECT_TRUE(f->needs_free_search());
  EXPECT_EQ(f->get_primary()->get_inhibit_eval(), 1);
  EXPECT_EQ(f->sync_query("smith", DastOptions::NOOP, false, &h),
            DareSessionField::MODE_CHANGED | DareSessionField::FREE_SEARCH_CHANGED);
  EXPECT_EQ(f->get_primary()->get_inhibit_eval(), 1);
  EXPECT_EQ(f->sync_query("smith", DastOptions::EXACT, false, &h), DareSessionField::MODE_CHANGED);
  EXPECT_EQ(f->get_primary()->get_inhibit_eval(), 0);
}

TEST(QueryTransform, PartsAreTransformedOneByOne) {
  auto f = control_field();
  DareHistory h;
  ZodAttach at;
  EXPECT_EQ(f->build_query(), nullptr);
  f->set_query("abcdef|gh|ijklm", &h);
  EXPECT_STREQ(f->build_query(), "abcdef|gh|ijklm");
  f->set_query_transform(TeraTransform::factory("USE_PREFIX_3", nullptr));
  // The cached string stays until the query changes.
  EXPECT_STREQ(f->build_query(), "abcdef|gh|ijklm");
  f->set_query("abcdef|gh|ijklm|", &h);
  EXPECT_STREQ(f->build_query(), "abc|gh|ijk|");
  EXPECT_STREQ(f->build_fs_query(), "abc gh ijk ");
  EXPECT_STREQ(f->build_query(), "abc gh ijk ");
  f->set_query("wxyzzy", &h);
  EXPECT_STREQ(f->build_query(), "wxy");
  EXPECT_EQ(f->query_transform(nullptr, &at), nullptr);
}

// 255 parts are transformed; 256 and more are refused with a report and
// build_query then has no recall string.
TEST(QueryTransform, TooManyPartsAreRefused) {
  auto parts = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "|" : "") + std::string("abcd");
    return s;
  };
  auto f = control_field("NAME");
  DareHistory h;
  ZodAttach at;
  // Without a transformation the query is used as it is.
  f->set_query(parts(300).c_str(), &h);
  EXPECT_EQ(std::string(f->build_query()), parts(300));
  f->set_query_transform(TeraTransform::factory("USE_PREFIX_3", nullptr));
  std::string expect255;
  for (int i = 0; i < 255; ++i) expect255 += (i ? "|" : "") + std::string("abc");
  char* t = f->query_transform(parts(255).c_str(), &at);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t), expect255);
  for (int n : {256, 300}) {
    zod_test::ScopedCollect quiet;
    f->set_query(parts(n).c_str(), &h);
    EXPECT_EQ(f->query_transform(parts(n).c_str(), &at), nullptr) << n;
    EXPECT_EQ(f->build_query(), nullptr) << n;
    EXPECT_EQ(f->build_fs_query(), nullptr) << n;
    EXPECT_TRUE(quiet.collect.has("Query of session field 'NAME' has " + std::to_string(n) +
                                  " parts separated by '|'; at most 255 are allowed"))
        << quiet.collect.joined();
    EXPECT_GT(quiet.collect.errors(), 0);
  }
}

TEST(ModeCode, OneTokenPerMode) {
  auto f = control_field();
  const std::string tokens = "-#!>?<0123456789+*";
  for (int m = 0; m < DastOptions::NUM_CALLS; ++m) {
    f->set_mode(static_cast<Call>(m), nullptr);
    EXPECT_EQ(f->get_mode_code(), tokens[(size_t)m]) << m;
  }
  f->set_mode(DastOptions::APPROX, nullptr);
  EXPECT_EQ(f->get_mode_code(), '?');
  f->set_mode(DastOptions::NOOP, nullptr);
  EXPECT_EQ(f->get_mode_code(), ' ');
}

// ---------------------------------------------------------------- result strings

TEST(ResultTransform, ValuesAreRenderedAndEmptyOnesDropped) {
  auto f = bound_field("F", 0, F_LAST);
  ZodAttach at;
  EXPECT_EQ(f->result_transform(nullptr, &at, 1, -1), nullptr);
  // Without display query and transformation: a copy.
  const char* src = "ab|cd";
  char* copy = f->result_transform(src, &at, 1, -1);
  EXPECT_STREQ(copy, "ab|cd");
  EXPECT_NE(copy, src);
  f->set_result_transform(TeraTransform::factory("DEL_PREFIX_3", nullptr));
  struct Case {
    const char* in;
    int use_alias;
    int best;
    DastOptions::AliasDisplay display;
    const char* out;
  } cases[] = {
      {"abcd|xyz|pqrst", 1, -1, DastOptions::ALL, "d|st"},
      {"abcd|xyz|pqrst", 0, -1, DastOptions::ALL, "d|xyz|pqrst"},
      {"abcd|xyz|pqrst", 1, 2, DastOptions::ALL, "d|st"},  // ALL ignores the best alias
      {"abcd|xyz|pqrst", 1, 2, DastOptions::BEST, "st"},
      {"abcd|xyz|pqrst", 1, 1, DastOptions::HIT, ""},
      {"abcd|xyz|pqrst", 1, 0, DastOptions::FIRST, "d"},
      {"abcdef", 1, -1, DastOptions::ALL, "def"},
      {"", 1, -1, DastOptions::ALL, ""},
  };
  for (const Case& k : cases) {
    f->set_alias_display(k.display);
    EXPECT_STREQ(f->result_transform(k.in, &at, k.use_alias, k.best), k.out)
        << k.in << " " << k.use_alias << " " << k.best;
  }
}

TEST(ResultStrings, ControlAndBoundFields) {
  ASSERT_TRUE(persons().ok) << persons().error;
  const PersonEvalBase& b = persons();
  ZodAttach at;
  auto c = control_field();
  EXPECT_STREQ(c->get_string(3, 0, -1, &at), "");
  EXPECT_EQ(c->get_entry(3, &at, nullptr, nullptr, 0), nullptr);
  auto f = bound_field("F", 0, F_LAST);
  f->set_result_transform(TeraTransform::factory("ADD_ELLIPSIS", nullptr));
  for (Large r = 1; r < 6; ++r) {
    std::string v = b.joined(r, F_LAST);
    EXPECT_EQ(str(f->get_string((unsigned)r, 1, -1, &at)), v) << r;
    EXPECT_EQ(str(f->get_string((unsigned)r, 0, -1, &at)), v + "...") << r;
    EXPECT_EQ(str(f->get_entry((unsigned)r, &at, nullptr, nullptr, 0)), v) << r;
  }
}

TEST(Lookups, TotalCountCollationAndCopyableResults) {
  ASSERT_TRUE(persons().ok) << persons().error;
  auto c = control_field("CTRL");
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(c->get_total_count("x", &quiet.collect), -2);
  EXPECT_TRUE(quiet.collect.has("Session field 'CTRL' is a control field but get_total_count "
                                "requires an underlying base field"));
  EXPECT_LT(c->compare_collation(nullptr, "a", 0), 0);
  EXPECT_EQ(c->compare_collation(nullptr, "", 0), 0);
  EXPECT_TRUE(c->is_parallelizable());

  DareHistory h;
  auto a = bound_field("A", 0, F_LAST);
  auto b = bound_field("B", 1, F_LAST);
  auto other = bound_field("C", 2, F_CITY);
  auto c2 = control_field("D", 3);
  EXPECT_FALSE(a->can_copy_result(b.get()));  // no queries
  a->set_query("smith", &h);
  EXPECT_FALSE(a->can_copy_result(b.get()));
  EXPECT_FALSE(b->can_copy_result(a.get()));
  b->set_query("smith", &h);
  other->set_query("smith", &h);
  c2->set_query("smith", &h);
  EXPECT_TRUE(a->can_copy_result(b.get()));
  EXPECT_FALSE(a->can_copy_result(other.get()));
  EXPECT_FALSE(c2->can_copy_result(c2.get()));
  b->set_query("smyth", &h);
  EXPECT_FALSE(a->can_copy_result(b.get()));
}

// ---------------------------------------------------------------- graphs and history

TEST(Graphs, SharedGraphsLoseOneReference) {
  auto f = control_field();
  DareHistory h;
  TeraScanGraph* g = empty_graph();
  g->incr_ref();  // a second holder
  f->set_global_graph(g, &h);
  EXPECT_EQ(f->get_primary()->get_field_graph(), g);
  f->clear_result(&h);
  EXPECT_EQ(g->refCount, 0);
  EXPECT_EQ(f->get_primary()->get_field_graph(), nullptr);
  g->incr_ref();
  f->set_local_graph(g, GrandMask::mask_i(3));
  EXPECT_EQ(f->get_volatile_pattern(), GrandMask::mask_i(3));
  TeraScanGraph* d = f->detach_graph();
  EXPECT_EQ(d, g);
  EXPECT_TRUE(f->get_volatile_pattern().is_empty());
  EXPECT_EQ(f->get_graph(), nullptr);
  f->set_local_graph(g, GrandMask::mask_i(3));
  f->clear_field_graph();
  EXPECT_EQ(g->refCount, 0);
  g->unref();
}

TEST(History, ClearWithoutQueryRecordsNoQueryChange) {
  auto f = control_field();
  DareHistory h;
  f->set_mode(DastOptions::APPROX, nullptr);
  h.stamp(0);
  EXPECT_EQ(f->clear(&h), 0);
  EXPECT_EQ(top_changes(h), (std::vector<DareHistory::EventType>{DareHistory::MODE}));
  // Nothing to change: the history drops both elements.
  DareHistory none;
  f->clear(&none);
  EXPECT_EQ(none.undoStack, nullptr);
  // With a query and a result: all three.
  DareHistory full;
  f->set_query("q", &full);
  f->set_mode(DastOptions::EXACT, nullptr);
  f->set_global_graph(empty_graph(), nullptr);
  full.stamp(0);
  f->clear(&full);
  EXPECT_EQ(top_changes(full), (std::vector<DareHistory::EventType>{
                                   DareHistory::QUERY, DareHistory::MODE, DareHistory::HAS_RESULT}));
  EXPECT_EQ(f->get_status(), DareSessionField::EMPTY);
  EXPECT_EQ(f->set_query("x", nullptr), -1);  // a history is needed
  EXPECT_STREQ(str(f->get_query()).c_str(), "<null>");
  EXPECT_EQ(f->set_event(1, nullptr), -1);
}

// What undo must restore.
struct FieldState {
  std::optional<std::string> query;
  int mode = DastOptions::EMPTY;
  int event = 0;
  bool freeSearch = false;
  bool hasResult = false;
  bool operator==(const FieldState& o) const {
    return query == o.query && mode == o.mode && event == o.event && freeSearch == o.freeSearch &&
           hasResult == o.hasResult;
  }
};

std::ostream& operator<<(std::ostream& os, const FieldState& s) {
  return os << "{" << (s.query ? *s.query : "<null>") << ", mode " << s.mode << ", event "
            << s.event << ", fs " << s.freeSearch << ", graph " << s.hasResult << "}";
}

FieldState state_of(const DareSessionField& f) {
  FieldState s;
  if (f.get_query() != nullptr) s.query = f.get_query();
  s.mode = f.get_mode();
  s.event = f.get_event();
  s.freeSearch = f.needs_free_search();
  s.hasResult = f.get_graph() != nullptr;
  return s;
}

// Applies one recorded change in the direction given (old values for undo).
void apply(DareSessionField* f, DareHistory* h, const DareHistory::Elem* e, bool back) {
  const DareHistory::Value& v = back ? e->oldValue : e->newValue;
  switch (e->paramType) {
    case DareHistory::QUERY: f->set_query(v.str, h); break;
    case DareHistory::MODE: f->set_mode(v.mode, h); break;
    case DareHistory::EVENT: f->set_event(v.num, h); break;
    case DareHistory::FREE_SEARCH: f->set_free_search(v.num != 0, h); break;
    case DareHistory::HAS_RESULT:
      if (v.num)
        f->set_global_graph(empty_graph(), h);
      else
        f->clear_field_graph();
      break;
    default: ADD_FAILURE() << "unexpected change " << e->paramType;
  }
}

// Undoes (back) or redoes one command as a session does: the history sleeps
// while the changes are applied.
void step_command(DareSessionField* f, DareHistory* h, bool back) {
  h->sleep();
  h->stamp(back ? 1 : 0);
  while (DareHistory::Elem* e = h->step(back ? 1 : 0)) apply(f, h, e, back);
  h->wake_up();
}

TEST(History, RandomSettersUndoAndRedoAgainstModel) {
  const char* queries[] = {nullptr, "a", "b", "m\xC3\xBCller", "...", "-BLANK-"};
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    dare_test::Rng rng(seed);
    auto f = control_field("F", 7);
    DareHistory h;
    FieldState model;
    std::vector<FieldState> before;  // per recorded command, the state before it
    std::vector<FieldState> after;
    for (int cmd = 0; cmd < 60; ++cmd) {
      FieldState start = model;
      h.stamp(0);
      DareHistory::Elem* top = h.undoStack;
      const char* q = queries[rng.below(6)];
      Call mode = static_cast<Call>((int)rng.below(19) - 1);
      bool fs = rng.below(2) != 0;
      switch (rng.below(8)) {
        case 0:
          f->set_query(q, &h);
          model.query = q ? std::optional<std::string>(q) : std::nullopt;
          break;
        case 1:
          f->set_mode(mode, &h);
          model.mode = mode;
          break;
        case 2: {
          int e = (int)rng.below(3);
          f->set_event(e, &h);
          model.event = e;
          break;
        }
        case 3:
          f->set_free_search(fs, &h);
          model.freeSearch = fs;
          break;
        case 4:
          f->set_global_graph(empty_graph(), &h);
          model.hasResult = true;
          break;
        case 5:
          f->clear_result(&h);
          model.hasResult = false;
          break;
        case 6: {
          f->sync_query(q, mode, fs, &h);
          std::optional<std::string> nq = model.query;
          if (mode == DastOptions::EMPTY || q == nullptr || strcmp(q, "-BLANK-") == 0)
            nq.reset();
          else if (strcmp(q, "...") != 0)
            nq = q;
          bool changed = nq != model.query || mode != model.mode || fs != model.freeSearch;
          model.query = nq;
          model.mode = mode;
          model.freeSearch = fs;
          if (changed) model.hasResult = false;
          break;
        }
        default:
          f->clear(&h);
          model.query.reset();
          model.mode = DastOptions::EMPTY;
          model.hasResult = false;
          break;
      }
      ASSERT_EQ(state_of(*f), model) << "seed " << seed << " command " << cmd;
      if (h.undoStack != top) {  // the command recorded something
        before.push_back(start);
        after.push_back(model);
      } else {
        EXPECT_EQ(start, model) << "an unrecorded change, seed " << seed << " command " << cmd;
      }
    }
    ASSERT_LT(h.stackSize, DareHistory::TRIM_LIMIT);
    // A last command without changes leaves only its marker on top.
    if (h.undoStack != nullptr && h.undoStack->is_stop()) h.step(1);
    for (size_t k = before.size(); k-- > 0;) {
      step_command(f.get(), &h, true);
      ASSERT_EQ(state_of(*f), before[k]) << "undo, seed " << seed << " command " << k;
    }
    EXPECT_FALSE(h.can_undo());
    for (size_t k = 0; k < after.size(); ++k) {
      step_command(f.get(), &h, false);
      ASSERT_EQ(state_of(*f), after[k]) << "redo, seed " << seed << " command " << k;
    }
  }
}

// ---------------------------------------------------------------- context status

// A context confined to `ids` (ascending); the list array must outlive it.
std::unique_ptr<DastContext> context_of(const std::vector<Large>& ids) {
  auto c = std::make_unique<DastContext>(base()->get_num_records() - 1);
  EXPECT_EQ(c->add_logic(nullptr), 0);
  DastInfoList l((int)ids.size(), ids.data(), nullptr);
  EXPECT_EQ(c->set_default_context(&l), 0);
  return c;
}

// The records holding each string of a field.
std::set<Large> records_with(const PersonEvalBase& b, int f, const std::string& s) {
  std::set<Large> out;
  for (Large r = 1; r < b.num_records(); ++r)
    for (int k = 0; k < b.values[(size_t)f].count(r); ++k)
      if (b.values[(size_t)f].value(r, k) == s) out.insert(r);
  return out;
}

// The status by its definition: a candidate whose records (by its string)
// meet the context is in it; else a candidate without records makes
// NO_CONTEXT; else OUT_CONTEXT.
int brute_status(const PersonEvalBase& b, int f, TeraScanGraph* g, const std::set<Large>& ctx) {
  if (g->get_num_candidates() == 0) return DareSessionField::NOTHING;
  bool empty = false;
  for (int n = 0; n < g->get_num_nodes(); ++n)
    for (auto* e = g->get_node(n)->get_first_edge(); e; e = e->get_next())
      for (auto* grp = e->get_result() ? e->get_result()->get_first_group() : nullptr; grp;
           grp = grp->nextGroup)
        for (const TeraCand* c = grp->candList; c; c = c->nextCand) {
          std::set<Large> recs = records_with(b, f, c->repString ? c->repString : "");
          if (recs.empty()) empty = true;
          for (Large r : recs)
            if (ctx.count(r)) return DareSessionField::IN_CONTEXT;
        }
  return empty ? DareSessionField::NO_CONTEXT : DareSessionField::OUT_CONTEXT;
}

TEST(ContextStatus, MatchesBruteForceOverPersonBase) {
  ASSERT_TRUE(persons().ok) << persons().error;
  const PersonEvalBase& b = persons();
  dare_test::Rng rng(99);
  int seen[6] = {0};
  for (int k = 0; k < 40; ++k) {
    const int bf = k % 2 ? F_LAST : F_CITY;
    std::vector<std::string> q = dare_test::person_query(b, rng);
    auto f = bound_field("F", 0, bf);
    DareHistory h;
    f->sync_query(q[(size_t)bf].c_str(), DastOptions::APPROX, false, &h);
    TeraScanGraph* g = base()->get_field(bf)->full_scan_resolve(
        DastOptions::APPROX, f->build_query(), nullptr, 0, 0, ZodReporter::null());
    ASSERT_NE(g, nullptr);
    f->set_global_graph(g, &h);
    for (int round = 0; round < 6; ++round) {
      std::vector<Large> ids;
      const size_t size = 1 + rng.below(round < 3 ? 4 : 60);
      std::set<Large> chosen;
      while (chosen.size() < size) chosen.insert(1 + rng.below((uint32_t)b.num_records() - 1));
      ids.assign(chosen.begin(), chosen.end());
      auto ctx = context_of(ids);
      int got = f->update_status(base(), ctx.get(), DareSessionField::NEW);
      EXPECT_EQ(got, brute_status(b, bf, g, chosen)) << q[(size_t)bf] << " round " << round;
      EXPECT_EQ(f->get_status(), got);
      ++seen[got];
    }
    // An unrestricted context: in context whenever something was found.
    DastContext open(base()->get_num_records() - 1);
    int expect = g->get_num_candidates() ? DareSessionField::IN_CONTEXT : DareSessionField::NOTHING;
    EXPECT_EQ(f->update_status(base(), &open, DareSessionField::NEW), expect);
  }
  EXPECT_GT(seen[DareSessionField::IN_CONTEXT], 0);
  EXPECT_GT(seen[DareSessionField::OUT_CONTEXT], 0);
}

// Candidates whose ids are records (no base field): the three answers.
TEST(ContextStatus, CandidatesWithoutRecords) {
  static const Large in_ids[] = {4, 9};
  static const Large out_ids[] = {20, 21};
  struct Case {
    const char* what;
    bool with_empty, with_in, with_out;
    int expect;
  } cases[] = {
      {"in", false, true, true, DareSessionField::IN_CONTEXT},
      {"out", false, false, true, DareSessionField::OUT_CONTEXT},
      {"empty and out", true, false, true, DareSessionField::NO_CONTEXT},
      {"empty then in", true, true, false, DareSessionField::IN_CONTEXT},
  };
  std::vector<Large> ctx_ids = {3, 9, 12};
  DastInfoList ctx((int)ctx_ids.size(), ctx_ids.data(), nullptr);
  for (const Case& k : cases) {
    auto* r = new TeraResult("q", 0, 100, 255, nullptr);
    if (k.with_out) r->add(200, new TeraCand(2, out_ids, "out"));
    if (k.with_in) r->add(150, new TeraCand(2, in_ids, "in"));
    if (k.with_empty) r->add(250, TeraCand::create_frequent_cand("frequent"));
    TeraScanGraph* g = new TeraScanGraph(r, "q", 0);
    EXPECT_EQ(DareSessionField::compute_context_status(g, &ctx, nullptr), k.expect) << k.what;
    g->unref();
  }
  EXPECT_EQ(DareSessionField::compute_context_status(nullptr, &ctx, nullptr),
            DareSessionField::OUT_CONTEXT);
}

// The early answers and which context changes keep a rebuilt field's status.
TEST(ContextStatus, KeptAndRecomputedStatus) {
  ASSERT_TRUE(persons().ok) << persons().error;
  static const Large in_ids[] = {4, 9};
  auto make = [](int status, bool rebuilt) {
    auto f = control_field();
    DareHistory h;
    f->set_query("q", &h);
    f->set_mode(DastOptions::APPROX, &h);
    auto* r = new TeraResult("q", 0, 100, 255, nullptr);
    r->add(200, new TeraCand(2, in_ids, "in"));
    f->set_global_graph(new TeraScanGraph(r, "q", 0), &h);
    f->set_status(status);
    if (rebuilt) f->set_state(DareSessionField::WAS_REBUILT);
    return f;
  };
  std::vector<Large> ids = {9};
  auto ctx = context_of(ids);  // holds the candidate: recomputing gives IN_CONTEXT
  struct Case {
    int status;
    bool rebuilt;
    int changed;
    int expect;
  } cases[] = {
      {DareSessionField::OUT_CONTEXT, true, DareSessionField::SAME, DareSessionField::OUT_CONTEXT},
      {DareSessionField::OUT_CONTEXT, true, DareSessionField::NARROWED,
       DareSessionField::OUT_CONTEXT},
      {DareSessionField::IN_CONTEXT, true, DareSessionField::NARROWED, DareSessionField::IN_CONTEXT},
      {DareSessionField::NO_CONTEXT, true, DareSessionField::WIDENED, DareSessionField::NO_CONTEXT},
      {DareSessionField::OUT_CONTEXT, true, DareSessionField::WIDENED, DareSessionField::IN_CONTEXT},
      {DareSessionField::OUT_CONTEXT, true, DareSessionField::NEW, DareSessionField::IN_CONTEXT},
      {DareSessionField::OUT_CONTEXT, false, DareSessionField::SAME, DareSessionField::IN_CONTEXT},
  };
  for (const Case& k : cases) {
    auto f = make(k.status, k.rebuilt);
    EXPECT_EQ(f->update_status(base(), ctx.get(), k.changed), k.expect)
        << k.status << " " << k.rebuilt << " " << k.changed;
    bool recomputed = !(k.rebuilt && k.expect == k.status && k.status != DareSessionField::IN_CONTEXT);
    if (recomputed) {
      EXPECT_FALSE(f->has_state(DareSessionField::WAS_REBUILT));
    }
  }
  // Early answers.
  auto f = make(DareSessionField::OUT_CONTEXT, false);
  DareHistory h;
  f->set_event(2, &h);
  EXPECT_EQ(f->update_status(base(), ctx.get(), DareSessionField::SAME), DareSessionField::IS_CONTEXT);
  f->set_event(0, &h);
  f->set_mode(DastOptions::FS_DETECT, &h);
  EXPECT_EQ(f->update_status(base(), ctx.get(), DareSessionField::SAME), DareSessionField::NO_CONTEXT);
  ZodTracer::set("DISPLAY_FLEX_CONTEXT_STATUS", 1);
  EXPECT_EQ(f->update_status(base(), ctx.get(), DareSessionField::SAME), DareSessionField::IN_CONTEXT);
  ZodTracer::set("DISPLAY_FLEX_CONTEXT_STATUS", 0);
  f->set_mode(DastOptions::APPROX, &h);
  ZodTracer::set("NO_CONTEXT_STATUS_COUNT", 1);
  f->update_status(base(), ctx.get(), DareSessionField::NEW);
  EXPECT_EQ(f->get_primary()->get_num_records(), 1);
  ZodTracer::set("NO_CONTEXT_STATUS_COUNT", 0);
  // A local graph already in context keeps its status.
  f->set_local_graph(f->detach_graph(), GrandMask::mask_i(1));
  f->set_status(DareSessionField::IN_CONTEXT);
  std::vector<Large> far = {250};
  auto other = context_of(far);
  EXPECT_EQ(f->update_status(base(), other.get(), DareSessionField::NEW), DareSessionField::IN_CONTEXT);
  f->set_local_graph(f->detach_graph(), GrandMask());
  EXPECT_EQ(f->update_status(base(), other.get(), DareSessionField::NEW), DareSessionField::OUT_CONTEXT);
  f->clear_result(&h);
  EXPECT_EQ(f->update_status(base(), other.get(), DareSessionField::NEW), DareSessionField::EMPTY);
}

TEST(FieldStatus, FillCopiesNameQueryAndBestCandidate) {
  auto f = control_field("CTRL");
  DareHistory h;
  f->set_query("abc", &h);
  f->set_mode(DastOptions::EXACT, &h);
  f->set_status(DareSessionField::OUT_CONTEXT);
  ZodAttach at;
  DastStatus s;
  ASSERT_EQ(f->fill_status(&s, &at), 0);
  EXPECT_STREQ(s.fieldName, "CTRL");
  EXPECT_STREQ(s.queryString, "abc");
  EXPECT_NE(s.queryString, f->get_query());
  EXPECT_EQ(s.matchStatus, DareSessionField::OUT_CONTEXT);
  EXPECT_EQ(s.queryMode, (char)DastOptions::EXACT);
  EXPECT_EQ(s.bestCand, 0);

  // A bound field: the quality cache answers before the graph.
  static const Large ids[] = {4};
  auto b = std::make_unique<DareSessionField>("B", 1, 5, nullptr, -1);
  auto* r = new TeraResult("q", 0, 100, 255, nullptr);
  r->add(201, new TeraCand(1, ids, "x"));
  TeraScanGraph* g = new TeraScanGraph(r, "q", 5);
  b->set_global_graph(g, &h);
  EXPECT_EQ(b->get_best_cand(5), 201);
  EXPECT_EQ(b->get_best_cand(6), 0);
  b->get_primary()->qualCache = new DastQualityCache(100);
  b->get_primary()->qualCache->insert(3, 90, 90);
  EXPECT_EQ(b->get_best_cand(5), 90);
  DastStatus bs;
  ASSERT_EQ(b->fill_status(&bs, &at), 0);
  EXPECT_EQ(bs.bestCand, 90);
}

}  // namespace
