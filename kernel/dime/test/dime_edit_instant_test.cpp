// Instant updates of the EDIT and NUMBER methods: values of records added to
// a served field go into the extension's file map, and recall over the built
// dictionary plus the extension answers what a method built over all values
// at once answers (same candidates, qualities and records) in every call
// mode, and what a plain comparison of every value finds; a second map
// object attached to the same files answers the same; a snapshot hides the
// values added after it; the from limit hides records below it. Also the
// extension's own steps: values already in the dictionary, the text of an
// added record, enabling, refused loads and a map that has no more space.
#include "kernel/dime/dime_edit_method_extension.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_number_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_snapshot.h"

using namespace dime_test;

namespace {

const char kAlphabet[] = "abcdef";
constexpr Large kMapSize = 1u << 14;

// ---------------------------------------------------------------- values

// Built values, then added ones of three kinds: new values, values the
// dictionary holds, and new values added a second time.
struct Values {
  Lines built;
  Lines added;  // ids continue after the built ones

  Lines all() const {
    Lines out = built;
    out.insert(out.end(), added.begin(), added.end());
    return out;
  }
  // The built values and the first `n` added ones.
  Lines prefix(size_t n) const {
    Lines out = built;
    out.insert(out.end(), added.begin(), added.begin() + (long)n);
    return out;
  }
  Large first_added() const { return (Large)built.size() + 1; }
};

Values make_values(unsigned seed, const char* alphabet, int max_len, int num_built, int num_added) {
  Values v;
  v.built = tera_edit_test::generated_words(num_built, max_len, seed, alphabet);
  std::set<std::string> known;
  for (const auto& line : v.built) known.insert(line.first);
  std::vector<std::string> fresh;
  for (const auto& line : tera_edit_test::generated_words(num_built * 3, max_len, seed + 1, alphabet))
    if (known.count(line.first) == 0) fresh.push_back(line.first);
  std::mt19937 rng(seed);
  std::vector<std::string> added_new;
  size_t next_fresh = 0;
  Large id = v.first_added();
  while ((int)v.added.size() < num_added) {
    const unsigned kind = rng() % 3;
    std::string text;
    if (kind == 1)
      text = v.built[rng() % v.built.size()].first;
    else if (kind == 2 && !added_new.empty())
      text = added_new[rng() % added_new.size()];
    else if (next_fresh < fresh.size())
      added_new.push_back(text = fresh[next_fresh++]);
    else
      continue;
    v.added.emplace_back(text, id++);
  }
  return v;
}

const Values& edit_values() {
  static const Values v = make_values(31, kAlphabet, 8, 400, 160);
  return v;
}

// ---------------------------------------------------------------- candidates

// One candidate as a recall answers it: its edge, quality, text and records.
typedef std::tuple<int, int, int, std::string, std::vector<Large>> Cand;

std::multiset<Cand> cands_of(const TeraScanGraph* g) {
  std::multiset<Cand> out;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) {
          std::vector<Large> ids;
          if (c->is_inline())
            ids.push_back(c->infoValue);
          else if (c->infoArray != nullptr)
            ids.assign(c->infoArray, c->infoArray + c->entryNumber);
          // A value whose records are all hidden leaves a candidate without
          // records; a method built without them has none.
          if (ids.empty()) continue;
          out.emplace(i, e->get_target(), grp->candValue, TeraCand::shown(c->repString), ids);
        }
    }
  return out;
}

std::string show_cands(const std::multiset<Cand>& cands) {
  std::string out;
  for (const auto& [from, to, q, text, ids] : cands) {
    out += std::to_string(from) + "-" + std::to_string(to) + " " + text + ":" + std::to_string(q) + "{";
    for (Large id : ids) out += std::to_string(id) + ",";
    out += "} ";
  }
  return out;
}

// The candidates of one lookup; `*null` tells a null answer.
std::multiset<Cand> lookup_cands(DastBaseMethod* m, const std::string& q, DastOptions::Call mode, bool* null) {
  TeraScanGraph* g = m->lookup(q.c_str(), mode, ZodReporter::null());
  *null = g == nullptr;
  if (g == nullptr) return {};
  std::multiset<Cand> out = cands_of(g);
  g->unref();
  return out;
}

// ---------------------------------------------------------------- methods

template <class M>
std::unique_ptr<M> built(const Lines& lines, const char* build, const char* recall, int field_type) {
  auto m = std::make_unique<M>();
  EXPECT_EQ(m->configure_build_options(build, nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall), 0);
  VectorReader reader(lines);
  EXPECT_GT(m->make(&reader, field_type, ZodReporter::null(), nullptr), 0);
  return m;
}

// Snapshots taken of one method, cleaned with it.
class Snapshots {
public:
  explicit Snapshots(DastBaseMethod* method) : m(method) {}
  ~Snapshots() {
    m->release_snapshot();
    for (auto& s : held) {
      SnapshotIter it(s.get());
      m->clean_snapshot(&it);
    }
  }
  Snapshot* take() {
    held.push_back(std::make_unique<Snapshot>((Large)m->snapshot_len()));
    SnapshotIter it(held.back().get());
    EXPECT_EQ(m->create_snapshot(&it), m->snapshot_len());
    return held.back().get();
  }
  // A copy of another process's published words.
  Snapshot* adopt(const Snapshot* other) {
    held.push_back(std::make_unique<Snapshot>(other->get_num_items(), 0, other->get_array()));
    return held.back().get();
  }
  void activate(Snapshot* s) {
    SnapshotIter it(s);
    EXPECT_EQ(m->activate_snapshot(&it), m->snapshot_len());
  }

private:
  DastBaseMethod* m;
  std::vector<std::unique_ptr<Snapshot>> held;
};

// A method over the built values, extended into the map `name`: a new map
// gets the extension's items, an existing one is attached.
template <class M>
struct Extended {
  std::unique_ptr<ZodFileMapMem> mem;
  std::unique_ptr<M> method;

  Extended(const std::string& name, const Values& v, const char* build, const char* recall, int field_type)
      : Extended(name, v, built<M>(v.built, build, recall, field_type), field_type) {}
  // Another process reads the same saved method: entry numbers of a build
  // are its own.
  Extended(const std::string& name, const Values& v, std::unique_ptr<M> m, int field_type) {
    method = std::move(m);
    mem = std::make_unique<ZodFileMapMem>(name.c_str(), kMapSize);
    EXPECT_EQ(method->instant_extend(mem.get(), v.first_added(), (Large)field_type), 0);
    if (mem->is_new())
      EXPECT_EQ(method->instant_ext_create(), 0);
    else
      EXPECT_EQ(method->instant_ext_load(), 0);
    EXPECT_EQ(mem->commit(), 0);
    EXPECT_EQ(method->set_instant_enabled(true), 0);
  }
  void add(const Lines& lines, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      ASSERT_EQ(method->add_instant_item(lines[i].second, lines[i].first.c_str(), nullptr), lines[i].second)
          << lines[i].first;
  }
};

// Every recall of `got` equals that of `want` for the queries, in every
// call mode the method recalls (both null where it recalls nothing).
void expect_same_recalls(DastBaseMethod* got, DastBaseMethod* want, const std::vector<std::string>& queries,
                         const std::vector<DastOptions::Call>& modes) {
  for (DastOptions::Call mode : modes)
    for (const std::string& q : queries) {
      // A one-letter query is compared with every entry by the instant
      // dictionary but not by the built one; that difference is theirs.
      if (q.size() < 2) continue;
      bool got_null = false;
      bool want_null = false;
      std::multiset<Cand> g = lookup_cands(got, q, mode, &got_null);
      std::multiset<Cand> w = lookup_cands(want, q, mode, &want_null);
      EXPECT_EQ(got_null, want_null) << DastOptions::get_call_string(mode) << " " << q;
      EXPECT_EQ(g, w) << DastOptions::get_call_string(mode) << " query " << q << "\n got  " << show_cands(g)
                      << "\n want " << show_cands(w);
    }
}

std::vector<DastOptions::Call> every_mode() {
  std::vector<DastOptions::Call> modes;
  for (int m = DastOptions::ARRAYOP; m < DastOptions::NUM_CALLS; ++m) modes.push_back((DastOptions::Call)m);
  return modes;
}

// Detection queries: three values in a row.
std::vector<std::string> detect_queries(const Lines& lines, int num, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < num; ++i)
    out.push_back(lines[rng() % lines.size()].first + " " + lines[rng() % lines.size()].first + " " +
                  lines[rng() % lines.size()].first);
  return out;
}

class EditInstantTest : public testing::Test {
protected:
  zod_test::TempDir dir;
  std::string map_name() { return dir.file("edit"); }
};

// ---------------------------------------------------------------- recall

struct BuildCase {
  const char* build;
  const char* recall;
  int fieldType;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << "{" << c.build << "} {" << c.recall << "}"; }

class EditInstantRecall : public testing::TestWithParam<BuildCase> {};

// Built values plus added ones recall as a method built over all of them,
// in every call mode, detection included.
TEST_P(EditInstantRecall, EqualsAMethodBuiltFromAllValues) {
  const BuildCase& c = GetParam();
  zod_test::TempDir dir;
  const Values& v = edit_values();
  Extended<DimeEditMethod> ext(dir.file("edit"), v, c.build, c.recall, c.fieldType);
  ext.add(v.added, 0, v.added.size());
  Snapshots snaps(ext.method.get());
  snaps.activate(snaps.take());
  auto whole = built<DimeEditMethod>(v.all(), c.build, c.recall, c.fieldType);
  const Lines all = v.all();
  std::vector<std::string> queries = typo_queries(all, 40, 7, kAlphabet);
  for (size_t i = 0; i < v.added.size(); i += 16) queries.push_back(v.added[i].first);
  std::vector<DastOptions::Call> modes = every_mode();
  expect_same_recalls(ext.method.get(), whole.get(), queries, modes);
  expect_same_recalls(ext.method.get(), whole.get(), detect_queries(all, 15, 3),
                      {DastOptions::FS_DETECT, DastOptions::FS_COMPLETE});
}

INSTANTIATE_TEST_SUITE_P(Builds, EditInstantRecall,
                         testing::Values(BuildCase{"-filter 0", "", 0}, BuildCase{"", "", FIELD_IN_INDEX},
                                         BuildCase{"", "-no_transpose -min_value 160", 0},
                                         BuildCase{"-filter 0", "-eval_model MAXIMUM -max_dist 30", 0},
                                         BuildCase{"", "-no_glob -eval_model LONG", FIELD_IN_INDEX}));

// With a phonetic transformation the instant dictionary keeps the phonetic
// codes of its entries too: every added record is found by its own value,
// and the built records by theirs. (The blending of phonetic qualities is
// the dictionaries' own and differs between the built and the instant one.)
TEST(EditInstantPhonetics, AddedValuesAreFoundByTheirText) {
  zod_test::TempDir dir;
  const Values& v = edit_values();
  Extended<DimeEditMethod> ext(dir.file("edit"), v, "-phonetics SOUNDEX", "", FIELD_IN_INDEX);
  ASSERT_NE(ext.method->editStruct.get_phonetics(), nullptr);
  ext.add(v.added, 0, v.added.size());
  Snapshots snaps(ext.method.get());
  snaps.activate(snaps.take());
  for (size_t i = 0; i < v.added.size(); i += 3) {
    const Hits hits = lookup_hits(ext.method.get(), v.added[i].first, DastOptions::APPROX);
    ASSERT_EQ(hits.count(v.added[i].second), 1u) << v.added[i].first;
    EXPECT_EQ(hits.at(v.added[i].second), 255) << v.added[i].first;
  }
  for (size_t i = 0; i < v.built.size(); i += 17)
    EXPECT_EQ(lookup_hits(ext.method.get(), v.built[i].first, DastOptions::APPROX).count(v.built[i].second), 1u);
}

// The records a plain comparison of every value finds, with the mode's
// settings.
TEST_F(EditInstantTest, MatchesBruteForceReference) {
  const Values& v = edit_values();
  Extended<DimeEditMethod> ext(map_name(), v, "", "", 0);
  ext.add(v.added, 0, v.added.size());
  const Lines all = v.all();
  for (DastOptions::Call mode : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::ARRAYOP, DastOptions::DETECT0}) {
    const DimeEditRecallOptions& o = ext.method->recallOpts;
    Settings s{o.get_eval_algorithm(mode), o.get_eval_model(mode),
               (o.noGlob ? TeraEval::NO_GLOB : 0) | (o.get_no_transpose(mode) ? 0 : TeraEval::TRANSPOSE),
               o.get_min_value(mode), o.get_max_dist(mode)};
    for (const std::string& q : typo_queries(all, 40, 9, kAlphabet)) {
      Hits want = reference(all, q.c_str(), ext.method->get_map(), s);
      Hits got = lookup_hits(ext.method.get(), q, mode);
      EXPECT_EQ(got, want) << DastOptions::get_call_string(mode) << " query " << q << "\n got  " << show(got)
                           << "\n want " << show(want);
    }
  }
}

// Without instant recall enabled the added records stay out of recall.
TEST_F(EditInstantTest, DisabledRecallAnswersTheBuiltValuesOnly) {
  const Values& v = edit_values();
  Extended<DimeEditMethod> ext(map_name(), v, "", "", 0);
  ext.add(v.added, 0, v.added.size());
  auto plain = built<DimeEditMethod>(v.built, "", "", 0);
  ASSERT_EQ(ext.method->set_instant_enabled(false), 0);
  expect_same_recalls(ext.method.get(), plain.get(), typo_queries(v.all(), 20, 4, kAlphabet),
                      {DastOptions::APPROX, DastOptions::EXACT});
}

// ---------------------------------------------------------------- processes and snapshots

// A second map object over the same files (as another process maps them)
// attaches the items and, under the writer's published snapshot, recalls
// exactly what the writer recalls.
TEST_F(EditInstantTest, ASecondMapObjectRecallsTheSame) {
  const Values& v = edit_values();
  Extended<DimeEditMethod> writer(map_name(), v, "", "", FIELD_IN_INDEX);
  writer.add(v.added, 0, v.added.size() / 2);
  Snapshots writer_snaps(writer.method.get());
  Snapshot* published = writer_snaps.take();
  writer.add(v.added, v.added.size() / 2, v.added.size());
  writer_snaps.activate(published);

  // The image outlives the method read from it, which may point into it.
  const std::string image = section_image(*writer.method);
  std::unique_ptr<DastBaseMethod> copy = reread(image);
  ASSERT_NE(dynamic_cast<DimeEditMethod*>(copy.get()), nullptr);
  Extended<DimeEditMethod> reader(map_name(), v,
                                  std::unique_ptr<DimeEditMethod>(static_cast<DimeEditMethod*>(copy.release())),
                                  FIELD_IN_INDEX);
  ASSERT_FALSE(reader.mem->is_new());
  Snapshots reader_snaps(reader.method.get());
  reader_snaps.activate(reader_snaps.adopt(published));
  auto half = built<DimeEditMethod>(v.prefix(v.added.size() / 2), "", "", FIELD_IN_INDEX);
  const std::vector<std::string> queries = typo_queries(v.all(), 40, 13, kAlphabet);
  expect_same_recalls(reader.method.get(), writer.method.get(), queries, every_mode());
  expect_same_recalls(reader.method.get(), half.get(), queries, {DastOptions::APPROX, DastOptions::EXACT});
  // The record texts are shared as well.
  ZodAttach at;
  for (const auto& [text, id] : v.added) {
    const char* s = reader.method->show(id, &at);
    ASSERT_NE(s, nullptr) << id;
    EXPECT_EQ(s, text);
  }
}

// A snapshot hides the values added after it, in recall and detection.
TEST_F(EditInstantTest, ASnapshotHidesLaterValues) {
  const Values& v = edit_values();
  Extended<DimeEditMethod> ext(map_name(), v, "", "", 0);
  Snapshots snaps(ext.method.get());
  const size_t steps[] = {0, v.added.size() / 3, v.added.size()};
  std::vector<Snapshot*> taken;
  size_t done = 0;
  for (size_t n : steps) {
    ext.add(v.added, done, n);
    done = n;
    taken.push_back(snaps.take());
  }
  const std::vector<std::string> queries = typo_queries(v.all(), 25, 17, kAlphabet);
  // Later snapshots first: activation moves the view back as well as forward.
  for (int k = 2; k >= 0; --k) {
    SCOPED_TRACE(steps[k]);
    snaps.activate(taken[(size_t)k]);
    auto want = built<DimeEditMethod>(v.prefix(steps[k]), "", "", 0);
    expect_same_recalls(ext.method.get(), want.get(), queries, {DastOptions::APPROX, DastOptions::EXACT});
    expect_same_recalls(ext.method.get(), want.get(), detect_queries(v.all(), 8, 5), {DastOptions::FS_DETECT});
  }
  // Released, the view is open again.
  ASSERT_EQ(ext.method->release_snapshot(), 0);
  auto whole = built<DimeEditMethod>(v.all(), "", "", 0);
  expect_same_recalls(ext.method.get(), whole.get(), queries, {DastOptions::APPROX});
}

// Records below the from limit are hidden (the rebuilt base that is read
// with the extension holds them); built records and later ones stay.
TEST_F(EditInstantTest, TheFromLimitHidesRecordsBelowIt) {
  const Values& v = edit_values();
  Extended<DimeEditMethod> ext(map_name(), v, "", "", 0);
  ext.add(v.added, 0, v.added.size());
  const size_t cut = v.added.size() / 2;
  const Large limit = v.added[cut].second;
  ext.method->set_from_limit(limit);
  Lines visible = v.built;
  visible.insert(visible.end(), v.added.begin() + (long)cut, v.added.end());
  const std::vector<std::string> queries = typo_queries(v.all(), 40, 19, kAlphabet);
  for (const std::string& q : queries) {
    const Hits got = lookup_hits(ext.method.get(), q, DastOptions::APPROX);
    for (const auto& [id, quality] : got)
      EXPECT_TRUE(id < v.first_added() || id >= limit) << "record " << id << " below the limit, query " << q;
  }
  // Against a method built over the visible values (candidates without
  // visible records are left out of the comparison).
  auto want = built<DimeEditMethod>(visible, "", "", 0);
  expect_same_recalls(ext.method.get(), want.get(), queries, {DastOptions::APPROX, DastOptions::EXACT});
  // Back at the first added record, every record shows again.
  ext.method->set_from_limit(v.first_added());
  auto whole = built<DimeEditMethod>(v.all(), "", "", 0);
  expect_same_recalls(ext.method.get(), whole.get(), queries, {DastOptions::APPROX});
}

// Eight threads recall through one reader object under a fixed snapshot
// while a writer (another map object, as another process) keeps adding
// values: every thread answers what the reader answered alone before.
TEST_F(EditInstantTest, EightReadersUnderASnapshotWhileAWriterAdds) {
  const Values& v = edit_values();
  Extended<DimeEditMethod> writer(map_name(), v, "", "", FIELD_IN_INDEX);
  const size_t half = v.added.size() / 2;
  writer.add(v.added, 0, half);
  Snapshots writer_snaps(writer.method.get());
  Snapshot* published = writer_snaps.take();

  const std::string image = section_image(*writer.method);
  std::unique_ptr<DastBaseMethod> copy = reread(image);
  ASSERT_NE(dynamic_cast<DimeEditMethod*>(copy.get()), nullptr);
  Extended<DimeEditMethod> reader(map_name(), v,
                                  std::unique_ptr<DimeEditMethod>(static_cast<DimeEditMethod*>(copy.release())),
                                  FIELD_IN_INDEX);
  Snapshots reader_snaps(reader.method.get());
  reader_snaps.activate(reader_snaps.adopt(published));
  ASSERT_TRUE(reader.method->is_parallelizable());

  std::vector<std::string> queries;
  for (const std::string& q : typo_queries(v.all(), 60, 29, kAlphabet))
    if (q.size() >= 2) queries.push_back(q);
  std::thread adding([&] {
    ZodThreadSafe registered;
    writer.add(v.added, half, v.added.size());
  });
  const std::vector<int> mismatches = threaded_mismatches(
      reader.method.get(), queries, {DastOptions::APPROX, DastOptions::EXACT, DastOptions::FS_DETECT}, 8);
  adding.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[(size_t)t], 0) << "thread " << t;
  // Still the published view: what a method of the first half answers.
  auto want = built<DimeEditMethod>(v.prefix(half), "", "", FIELD_IN_INDEX);
  expect_same_recalls(reader.method.get(), want.get(), queries, {DastOptions::APPROX});
}

// ---------------------------------------------------------------- the extension's steps

// A value the dictionary holds gains the record under its built entry; the
// instant dictionary stays as it was.
TEST_F(EditInstantTest, AValueTheDictionaryHoldsOnlyGainsARecord) {
  const Values& v = edit_values();
  Extended<DimeEditMethod> ext(map_name(), v, "", "", FIELD_IN_INDEX);
  DimeEditMethodExt* e = ext.method->get_extension();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->get_first_method_id(), (Large)ext.method->editStruct.get_num_entries());
  EXPECT_EQ(e->get_first_base_id(), v.first_added());
  Snapshots snaps(ext.method.get());
  Snapshot* before = snaps.take();
  const Large id = v.first_added();
  const std::string& text = v.built[5].first;
  ASSERT_EQ(ext.method->add_instant_item(id, text.c_str(), nullptr), id);
  Snapshot* after = snaps.take();
  // Only the two words of the entry-to-records lists moved.
  const int n = ext.method->snapshot_len();
  for (int w = 0; w < n - 2; ++w) EXPECT_EQ(before->get_array()[w], after->get_array()[w]) << w;
  EXPECT_NE(before->get_array()[n - 2], after->get_array()[n - 2]);
  EXPECT_LT(e->get_item(id), e->get_first_method_id());
  // The built entry answers both records.
  snaps.activate(after);
  TeraScanGraph* g = ext.method->lookup(text.c_str(), DastOptions::EXACT, nullptr);
  ASSERT_NE(g, nullptr);
  const Hits hits = hits_of(g);
  g->unref();
  EXPECT_EQ(hits.at(v.built[5].second), 255);
  EXPECT_EQ(hits.at(id), 255);
  // A new value gets an instant entry.
  ASSERT_EQ(ext.method->add_instant_item(id + 1, "fedcbafed", nullptr), id + 1);
  EXPECT_GE(e->get_item(id + 1), e->get_first_method_id());
}

// The text of a record: built ones through the dictionary, added ones
// through the record-to-entry array (with the strings kept in the index).
TEST_F(EditInstantTest, ShowReadsAddedRecords) {
  const Values& v = edit_values();
  Extended<DimeEditMethod> ext(map_name(), v, "", "", FIELD_IN_INDEX);
  ext.add(v.added, 0, v.added.size());
  ZodAttach at;
  for (const auto& [text, id] : v.all()) {
    const char* s = ext.method->show(id, &at);
    ASSERT_NE(s, nullptr) << id;
    EXPECT_EQ(s, text) << id;
  }
  const Large beyond = v.added.back().second + 1;
  EXPECT_EQ(ext.method->get_extension()->get_item(beyond), FM_NONE);
  EXPECT_EQ(ext.method->get_extension()->get_item(beyond + 5000), FM_NONE);
  EXPECT_EQ(ext.method->show(beyond, &at), nullptr);
  // A record inside a stored block that was never set.
  ASSERT_EQ(ext.method->add_instant_item(beyond + 3, "abcabc", nullptr), beyond + 3);
  EXPECT_EQ(ext.method->get_extension()->get_item(beyond + 1), FM_NONE);
  EXPECT_EQ(ext.method->show(beyond + 1, &at), nullptr);
  EXPECT_STREQ(ext.method->show(beyond + 3, &at), "abcabc");
}

// Without the strings in the index there is no record-to-entry array: no
// third item, and added records have no text.
TEST_F(EditInstantTest, WithoutStringsInTheIndexAddedRecordsHaveNoText) {
  const Values& v = edit_values();
  Extended<DimeEditMethod> ext(map_name(), v, "", "", 0);
  ext.add(v.added, 0, 10);
  EXPECT_FALSE(ext.method->get_extension()->has_reverse());
  ZodAttach at;
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(ext.method->get_extension()->get_item(v.added[i].second), FM_NONE);
    EXPECT_EQ(ext.method->show(v.added[i].second, &at), nullptr);
  }
  // A map made without the array does not attach with it.
  auto other = built<DimeEditMethod>(v.built, "", "", FIELD_IN_INDEX);
  ZodFileMapMem mem(map_name().c_str(), kMapSize);
  ASSERT_EQ(other->instant_extend(&mem, v.first_added(), FIELD_IN_INDEX), 0);
  zod_test::ScopedCollect out;
  EXPECT_EQ(other->instant_ext_load(), -1);
  EXPECT_TRUE(out.collect.has("revList->load()"));
  EXPECT_TRUE(out.collect.has("Trying to attach an item behind the last item in shared memory.\n"));
}

// A third item of another array type is refused as well.
TEST_F(EditInstantTest, AForeignThirdItemIsRefused) {
  const Values& v = edit_values();
  {
    auto plain = built<DimeEditMethod>(v.built, "", "", 0);
    ZodFileMapMem mem(map_name().c_str(), kMapSize);
    ASSERT_TRUE(mem.is_new());
    ASSERT_EQ(plain->instant_extend(&mem, v.first_added(), 0), 0);
    ASSERT_EQ(plain->instant_ext_create(), 0);
    ZodFileMapArray<unsigned char> bytes(&mem, 1024, 0);
    ASSERT_EQ(bytes.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
  }
  auto other = built<DimeEditMethod>(v.built, "", "", FIELD_IN_INDEX);
  ZodFileMapMem mem(map_name().c_str(), kMapSize);
  ASSERT_FALSE(mem.is_new());
  ASSERT_EQ(other->instant_extend(&mem, v.first_added(), FIELD_IN_INDEX), 0);
  zod_test::ScopedCollect out;
  EXPECT_EQ(other->instant_ext_load(), -1);
  EXPECT_TRUE(out.collect.has("Unexpected shared memory array type signature.\n"));
  EXPECT_TRUE(out.collect.has("revList->load()"));
}

// Instant recall needs an extension; switching it off always works.
TEST(EditInstantEnable, SwitchingOnNeedsAnExtension) {
  for (DastBaseMethod* m : {(DastBaseMethod*)new DimeEditMethod(), (DastBaseMethod*)new DimeNumberMethod()}) {
    std::unique_ptr<DastBaseMethod> owned(m);
    EXPECT_TRUE(m->is_extendable());
    zod_test::ScopedCollect out;
    EXPECT_EQ(m->set_instant_enabled(true), -1);
    EXPECT_TRUE(out.collect.has("Edit method has no instant extension.\n"));
    EXPECT_EQ(m->set_instant_enabled(false), 0);
    EXPECT_EQ(m->instant_ext_load(), -1);
    EXPECT_EQ(m->snapshot_len(), 0);
    EXPECT_EQ(m->add_instant_item(5, "abc", nullptr), FM_NONE);
  }
}

// A map with no more space fails the value that needs new space and notes
// the record nowhere; what was added before stays.
TEST_F(EditInstantTest, AFullMapFailsWithoutPublishingTheRecord) {
  const Values& v = edit_values();
  Extended<DimeEditMethod> ext(map_name(), v, "", "", FIELD_IN_INDEX);
  ext.add(v.added, 0, 20);
  ext.mem->get_header()->memNext = 0xFFFFFFFFu - ext.mem->get_ini_size();
  zod_test::ScopedCollect quiet;
  Large id = v.added[19].second + 1;
  const Large first_failed_limit = id + 20000;
  std::string failed_text;
  for (; id < first_failed_limit; ++id) {
    std::string text = "fab" + std::to_string(id);
    for (char& ch : text)
      if (ch >= '0' && ch <= '9') ch = (char)('a' + (ch - '0') % 6);
    text += "cafe";
    if (ext.method->add_instant_item(id, text.c_str(), nullptr) == FM_NONE) {
      failed_text = text;
      break;
    }
  }
  ASSERT_LT(id, first_failed_limit);
  Snapshots snaps(ext.method.get());
  snaps.activate(snaps.take());
  const Hits hits = lookup_hits(ext.method.get(), failed_text, DastOptions::APPROX);
  EXPECT_EQ(hits.count(id), 0u);
  EXPECT_EQ(ext.method->get_extension()->get_item(id), FM_NONE);
  // The values added before are all found.
  for (size_t i = 0; i < 20; ++i)
    EXPECT_EQ(lookup_hits(ext.method.get(), v.added[i].first, DastOptions::EXACT).count(v.added[i].second), 1u);
}

TEST(EditInstantCreate, AFullMapFailsCreate) {
  zod_test::TempDir dir;
  ZodFileMapMem mem(dir.file("full").c_str(), kMapSize);
  mem.get_header()->memNext = 0xFFFFFFFFu - mem.get_ini_size();
  DimeEditMethodExt ext(&mem, 10, 10, true, nullptr, nullptr);
  zod_test::ScopedCollect errors;
  EXPECT_EQ(ext.create(), -1);
  EXPECT_TRUE(errors.collect.has("instEdit.ext_create()"));
}

// ---------------------------------------------------------------- NUMBER

const Values& number_values() {
  static const Values v = make_values(41, "0123456789", 7, 300, 120);
  return v;
}

std::vector<std::string> number_queries(const Lines& lines, int num, unsigned seed) {
  return typo_queries(lines, num, seed, "0123456789");
}

// NUMBER pads added values as it pads built ones: recall over the built
// values plus added ones equals a method built over all of them.
TEST_F(EditInstantTest, NumberRecallEqualsAMethodBuiltFromAllValues) {
  const Values& v = number_values();
  for (const char* recall : {"", "-do_transpose -min_value 150"}) {
    SCOPED_TRACE(recall);
    zod_test::TempDir own;
    Extended<DimeNumberMethod> ext(own.file("number"), v, "", recall, FIELD_IN_INDEX);
    ext.add(v.added, 0, v.added.size());
    Snapshots snaps(ext.method.get());
    snaps.activate(snaps.take());
    auto whole = built<DimeNumberMethod>(v.all(), "", recall, FIELD_IN_INDEX);
    std::vector<std::string> queries = number_queries(v.all(), 40, 23);
    queries.push_back("4711");
    std::vector<DastOptions::Call> modes = every_mode();
    expect_same_recalls(ext.method.get(), whole.get(), queries, modes);
    // Added records show padded, as built ones do.
    ZodAttach at;
    for (const auto& [text, id] : v.added) {
      const char* s = ext.method->show(id, &at);
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, ext.method->add_leading(text.c_str(), &at));
    }
  }
}

// A short added number matches its padded form exactly; a built number
// added again only gains the record.
TEST_F(EditInstantTest, NumberPadsAddedValues) {
  const Values& v = number_values();
  Extended<DimeNumberMethod> ext(map_name(), v, "", "", FIELD_IN_INDEX);
  const Large id = v.first_added();
  ASSERT_EQ(ext.method->add_instant_item(id, "4711", nullptr), id);
  ASSERT_EQ(ext.method->add_instant_item(id + 1, v.built[3].first.c_str(), nullptr), id + 1);
  DimeEditMethodExt* e = ext.method->get_extension();
  EXPECT_GE(e->get_item(id), e->get_first_method_id());
  EXPECT_LT(e->get_item(id + 1), e->get_first_method_id());
  Snapshots snaps(ext.method.get());
  snaps.activate(snaps.take());
  EXPECT_EQ(lookup_hits(ext.method.get(), "0000004711", DastOptions::EXACT).at(id), 255);
  EXPECT_EQ(lookup_hits(ext.method.get(), "4711", DastOptions::EXACT).at(id), 255);
  const Hits built_hits = lookup_hits(ext.method.get(), v.built[3].first, DastOptions::EXACT);
  EXPECT_EQ(built_hits.at(v.built[3].second), 255);
  EXPECT_EQ(built_hits.at(id + 1), 255);
  ZodAttach at;
  EXPECT_STREQ(ext.method->show(id, &at), "0000004711");
}

}  // namespace
