// The typed field methods DATE, DOUBLE, DIRECT and UUID against plain
// scorers: random fields (dates of every precision, doubles, dense and
// sparse integer keys, identifiers in several spellings) and queries in
// every call mode, recalled from a built method, from its saved and re-read
// copy, from a served method that got part of its records as instant
// records (also under an earlier snapshot and a from limit), and from the
// fields of a record base; each answer must hold the records, with the
// qualities, that the method's own quality rule gives every stored value
// under the same result limits. The query objects of `eval` must rate every
// record as the recall did.
//
// The methods are taken from the registry by name: a method that is not
// registered skips its cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/dime/test/dime_typed_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_parallel.h"

using namespace dime_typed_test;
using dime_instant_test::InstantFile;
using dime_instant_test::Snapshots;

namespace {

constexpr Large kFirstBase = 100000;
constexpr int kPrimaryInIndex = FIELD_INDEXED | FIELD_IN_INDEX;

// One query of a case and what the recall must answer over the records
// that are visible.
struct Probe {
  Probe(std::string q, DastOptions::Call m, Hits w) : query(std::move(q)), mode(m), want(std::move(w)) {}

  std::string query;
  DastOptions::Call mode;
  Hits want;
  // The recall holds no records, only a frequent-entry candidate.
  bool open = false;
  // When set, what `eval` must rate each record's text.
  std::function<int(const std::string&)> evalWant;
  // A detecting mode: the answer holds at least `want`, and any other
  // record it holds passes `extra` when that is set.
  bool superset = false;
  std::function<bool(Large)> extra;
  // The method answers no graph for this mode.
  bool noGraph = false;
  // `eval` rates a held record by its quality and any other below `evalMin`.
  bool evalAgrees = true;
};

typedef std::function<bool(Large)> Visible;

// The records a recall may see, and how they got into the method.
struct View {
  Visible visible = [](Large) { return true; };
  // Records from kFirstBase on were added as instant records.
  bool served = false;
  // The references without the limits on candidates and distance.
  bool unlimited = false;
};

// One field: its method, options, records and the probes over any set of
// visible records.
struct TypedCase {
  std::string label;
  const char* method;
  std::string buildOpts;
  std::string recallOpts;
  std::vector<std::pair<std::string, Large>> records;  // ids ascending
  std::function<std::vector<Probe>(const View&)> probes;
  int evalMin = 190;
  // The result limits cut below the minimum: `eval` rates more records.
  bool limited = false;
  // The value a record holds and the value a shown text gives, both in one
  // canonical text; "" for none.
  std::function<std::string(Large)> valueOf;
  std::function<std::string(const std::string&)> shownValue;
  // Records whose texts `eval` reads as the build read them.
  std::function<bool(const std::string&)> evalReads = [](const std::string&) { return true; };
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.label; }

std::string mode_name(DastOptions::Call mode) {
  const char* s = DastOptions::get_call_string(mode);
  return s ? s : std::to_string((int)mode);
}

// ---- the recall checked against the probes

// `loose`: the recall holds a part of the records the unlimited scorer
// holds (best first, with their qualities), as a served method groups its
// candidates otherwise than a built one.
void check_probe(DastBaseMethod* m, const Probe& p, bool loose = false) {
  SCOPED_TRACE("query '" + p.query + "' mode " + mode_name(p.mode));
  TeraScanGraph* g = m->lookup(p.query.c_str(), p.mode, ZodReporter::null());
  if (p.noGraph) {
    EXPECT_EQ(g, nullptr);
    if (g) g->unref();
    return;
  }
  ASSERT_NE(g, nullptr);
  int frequent = 0;
  Hits got = record_hits(g, &frequent);
  g->unref();
  if (p.open) {
    // One frequent-entry candidate of the date; the query object rates.
    EXPECT_TRUE(got.empty()) << show(got);
    EXPECT_GE(frequent, 1);
    return;
  }
  if (p.superset) {
    // Unlimited references say nothing of what a limited detection holds.
    if (loose) return;
    for (const auto& [id, q] : p.want) {
      auto it = got.find(id);
      EXPECT_TRUE(it != got.end() && it->second >= q) << "record " << id << " quality " << q;
    }
    if (p.extra) {
      for (const auto& [id, q] : got) {
        if (!p.want.count(id)) {
          EXPECT_TRUE(p.extra(id)) << "record " << id << " held";
        }
      }
    }
    return;
  }
  if (!loose) {
    EXPECT_EQ(show(got), show(p.want));
    return;
  }
  for (const auto& [id, q] : got) {
    auto it = p.want.find(id);
    EXPECT_TRUE(it != p.want.end() && it->second == q) << "record " << id << " quality " << q;
  }
  auto best = [](const Hits& h) {
    int b = -1;
    for (const auto& [id, q] : h) b = std::max(b, q);
    return b;
  };
  EXPECT_EQ(best(got), best(p.want));
}

void check_all(DastBaseMethod* m, const std::vector<Probe>& probes, int* nonempty, bool loose = false) {
  for (const Probe& p : probes) {
    check_probe(m, p, loose);
    *nonempty += !p.want.empty();
  }
}

// Every record's text rated by the query object of each probe.
void check_eval(DastBaseMethod* m, const TypedCase& c, const std::vector<Probe>& probes) {
  for (const Probe& p : probes) {
    if (p.noGraph || p.superset) continue;
    SCOPED_TRACE("eval '" + p.query + "' mode " + mode_name(p.mode));
    TeraQuery* q = m->eval(p.mode, p.query.c_str(), ZodReporter::null());
    if (q == nullptr) {
      EXPECT_TRUE(p.want.empty());
      continue;
    }
    int wrong = 0;
    for (const auto& [text, id] : c.records) {
      if (!c.evalReads(text)) continue;
      const int v = q->compare(text.c_str());
      bool ok;
      if (p.evalWant) {
        ok = v == p.evalWant(text);
      } else if (!p.evalAgrees || c.limited) {
        ok = true;
      } else {
        auto it = p.want.find(id);
        ok = it != p.want.end() ? v == it->second : v < c.evalMin;
      }
      if (!ok && ++wrong <= 3) ADD_FAILURE() << "record " << id << " '" << text << "' rated " << v;
    }
    q->unref();
  }
}

std::unique_ptr<DastBaseMethod> build_case(const TypedCase& c,
                                           const std::vector<std::pair<std::string, Large>>& lines) {
  return built(c.method, lines, c.buildOpts.c_str(), c.recallOpts.c_str(), kPrimaryInIndex);
}

bool registered(const char* name) { return method_named(name) != nullptr; }

class TypedCompare : public ::testing::TestWithParam<TypedCase> {
protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    if (!registered(GetParam().method))
      GTEST_SKIP() << "method " << GetParam().method << " is not registered";
  }
  // Warnings of generated values that do not read stay out of the log.
  zod_test::ScopedCollect quiet;
};

// A method built from all records answers as the scorer over all records,
// and its query objects rate every record alike.
TEST_P(TypedCompare, BuiltMethodAnswersAsTheScorer) {
  const TypedCase& c = GetParam();
  auto m = build_case(c, c.records);
  ASSERT_NE(m, nullptr);
  const std::vector<Probe> probes = c.probes(View());
  int nonempty = 0;
  check_all(m.get(), probes, &nonempty);
  EXPECT_GT(nonempty, (int)probes.size() / 4);
  check_eval(m.get(), c, probes);
}

// The saved and re-read method answers the same.
TEST_P(TypedCompare, RereadMethodAnswersAsTheScorer) {
  const TypedCase& c = GetParam();
  auto m = build_case(c, c.records);
  ASSERT_NE(m, nullptr);
  const std::string image = section_of(*m);
  std::unique_ptr<DastBaseMethod> again = read_section(image);
  ASSERT_NE(again, nullptr);
  const std::string image_again = section_of(*again);
  EXPECT_TRUE(image_again == image) << "saved again: " << image_again.size() << " bytes of " << image.size();
  int nonempty = 0;
  check_all(again.get(), c.probes(View()), &nonempty);
  // Read as a stream, the arrays are copied.
  zod_test::TempDir dir;
  const std::string name = dir.file("section");
  zod_test::spit(name, image);
  ZodFile in;
  ASSERT_EQ(in.prep(name.c_str(), nullptr), 0);
  std::unique_ptr<DastBaseMethod> streamed = read_section(&in);
  ASSERT_NE(streamed, nullptr);
  in.close();
  EXPECT_TRUE(section_of(*streamed) == image);
  check_all(streamed.get(), c.probes(View()), &nonempty);
}

// A method built from the first 60% of the records and given the rest as
// instant records answers as the scorer over the records it may see: all
// of them, those of an earlier snapshot, those at or above a from limit;
// and so does a second method that loads the same map.
TEST_P(TypedCompare, ServedMethodAnswersAsTheScorer) {
  const TypedCase& c = GetParam();
  const size_t num_built = c.records.size() * 3 / 5;
  std::vector<std::pair<std::string, Large>> built_part(c.records.begin(), c.records.begin() + (long)num_built);
  auto m = build_case(c, built_part);
  ASSERT_NE(m, nullptr);
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, kPrimaryInIndex));
  std::set<Large> refused;
  Snapshots snaps(m.get());
  Snapshot* half = nullptr;
  const size_t num_added = c.records.size() - num_built;
  for (size_t i = num_built; i < c.records.size(); ++i) {
    const auto& [text, id] = c.records[i];
    ASSERT_GE(id, kFirstBase);
    Large rc = m->add_instant_item(id, text.c_str(), ZodReporter::null());
    if (rc != id) refused.insert(id);
    if (i == num_built + num_added / 2) half = snaps.take();
  }
  auto added_and_kept = [&](Large id, Large limit) { return id < kFirstBase || (id >= limit && !refused.count(id)); };
  auto view = [&](Visible visible) {
    View v;
    v.visible = std::move(visible);
    v.served = true;
    v.unlimited = c.limited;
    return v;
  };
  int nonempty = 0;
  {
    SCOPED_TRACE("every record");
    snaps.take_and_activate();
    check_all(m.get(), c.probes(view([&](Large id) { return added_and_kept(id, 0); })), &nonempty, c.limited);
  }
  {
    SCOPED_TRACE("the earlier snapshot");
    ASSERT_NE(half, nullptr);
    snaps.activate(half);
    const Large last = c.records[num_built + num_added / 2].second;
    check_all(m.get(), c.probes(view([&](Large id) { return added_and_kept(id, 0) && id <= last; })), &nonempty,
              c.limited);
  }
  {
    const Large limit = c.records[num_built + num_added / 3].second;
    SCOPED_TRACE("from limit " + std::to_string(limit));
    EXPECT_EQ(m->set_from_limit(limit), 0);
    snaps.take_and_activate();
    check_all(m.get(), c.probes(view([&](Large id) { return added_and_kept(id, limit); })), &nonempty, c.limited);
  }
  {
    // Another method of the same build on its own object of the map, as
    // another process would attach it: it loads the items and sees them all.
    SCOPED_TRACE("loaded by a second method");
    auto other = build_case(c, built_part);
    ASSERT_NE(other, nullptr);
    auto other_mem = file.open();
    ASSERT_FALSE(other_mem->is_new());
    ASSERT_TRUE(dime_instant_test::extend(other.get(), other_mem.get(), kFirstBase, kPrimaryInIndex));
    Snapshots other_snaps(other.get());
    other_snaps.take_and_activate();
    check_all(other.get(), c.probes(view([&](Large id) { return added_and_kept(id, 0); })), &nonempty, c.limited);
  }
  EXPECT_GT(nonempty, 0);
  // Refused appends are the texts that are no value of the method.
  for (Large id : refused) {
    EXPECT_STREQ(c.method, "UUID") << "record " << id << " refused";
  }
}

// A section cut short fails to read; one with damaged bytes reads or fails,
// and what reads still answers its queries. Never outside the bytes.
TEST_P(TypedCompare, DamagedSectionsFailCleanly) {
  const TypedCase& c = GetParam();
  auto m = build_case(c, {c.records.begin(), c.records.begin() + 80});
  ASSERT_NE(m, nullptr);
  const std::string image = section_of(*m);
  const int magic = m->magic();
  const std::vector<Probe> probes = c.probes(View());
  // Read in place from `copy`, exactly the bytes given, so a read past them
  // is seen; the method's arrays may point into it.
  auto read_bytes = [&](const std::string& bytes, std::vector<char>* copy, VInt* rc) {
    std::unique_ptr<DastBaseMethod> fresh(MagicConstructor<DastBaseMethod>::produce(magic));
    copy->assign(bytes.begin(), bytes.end());
    ZodFile in;
    *rc = -1;
    if (fresh == nullptr || in.init_read(copy->data(), (VInt)copy->size()) != 0) return fresh;
    *rc = dime_test::guarded_read(fresh.get(), &in);
    return fresh;
  };
  const size_t body = sizeof(int);  // the magic a field writes first
  const size_t step = std::max<size_t>(1, image.size() / 400);
  int cut_read = 0;
  for (size_t cut = body; cut + 8 < image.size(); cut += step) {
    VInt rc = 0;
    std::vector<char> copy;
    read_bytes(image.substr(body, cut - body), &copy, &rc);
    cut_read += rc >= 0;
  }
  EXPECT_EQ(cut_read, 0) << "sections cut short that read";
  std::mt19937 rng(7);
  for (int k = 0; k < 200; ++k) {
    std::string bytes = image.substr(body);
    const size_t at = rng() % bytes.size();
    for (size_t i = at; i < std::min(bytes.size(), at + 4); ++i) bytes[i] = (char)(k % 2 ? 0xFF : rng());
    VInt rc = 0;
    std::vector<char> copy;
    auto damaged = read_bytes(bytes, &copy, &rc);
    if (rc < 0 || damaged == nullptr) continue;
    for (size_t j = 0; j < probes.size(); j += 7) {
      TeraScanGraph* g = damaged->lookup(probes[j].query.c_str(), probes[j].mode, ZodReporter::null());
      if (g) g->unref();
    }
  }
}

// Every record shows the value it holds, built or added while served.
TEST_P(TypedCompare, RecordsShowTheirValues) {
  const TypedCase& c = GetParam();
  const size_t num_built = c.records.size() * 3 / 5;
  auto check = [&c](DastBaseMethod* m, size_t from, size_t to) {
    int wrong = 0, shown = 0;
    for (size_t i = from; i < to; ++i) {
      const Large id = c.records[i].second;
      ZodAttach at;
      const char* text = m->show(id, &at);
      const std::string got = text ? c.shownValue(text) : "";
      shown += text != nullptr;
      if (got != c.valueOf(id) && ++wrong <= 3)
        ADD_FAILURE() << "record " << id << " '" << c.records[i].first << "' shows '" << (text ? text : "(none)")
                      << "'";
    }
    EXPECT_GT(shown, (int)(to - from) / 2);
  };
  {
    SCOPED_TRACE("built");
    auto m = build_case(c, c.records);
    ASSERT_NE(m, nullptr);
    check(m.get(), 0, c.records.size());
  }
  {
    SCOPED_TRACE("served");
    auto m = build_case(c, {c.records.begin(), c.records.begin() + (long)num_built});
    ASSERT_NE(m, nullptr);
    InstantFile file;
    auto mem = file.open();
    ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, kPrimaryInIndex));
    for (size_t i = num_built; i < c.records.size(); ++i)
      m->add_instant_item(c.records[i].second, c.records[i].first.c_str(), ZodReporter::null());
    check(m.get(), 0, c.records.size());
  }
}

// Eight threads recall and re-evaluate with one method at once; every
// answer equals the answer of one thread.
TEST_P(TypedCompare, EightThreadsAnswerAsOne) {
  const TypedCase& c = GetParam();
  auto m = build_case(c, c.records);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->is_parallelizable());
  const std::vector<Probe> probes = c.probes(View());
  // One answer: the recalled records, then the rating of every record.
  auto answer = [&](const Probe& p) {
    std::string out;
    TeraScanGraph* g = m->lookup(p.query.c_str(), p.mode, ZodReporter::null());
    if (g) {
      out = show(record_hits(g));
      g->unref();
    }
    if (TeraQuery* q = m->eval(p.mode, p.query.c_str(), ZodReporter::null())) {
      for (size_t k = 0; k < c.records.size(); k += 3) out += " " + std::to_string(q->compare(c.records[k].first.c_str()));
      q->unref();
    }
    return out;
  };
  // Queries that do not read report from every thread: not into the
  // fixture's collector, which keeps one thread's lines.
  zod_test::ScopedDefault silent(ZodReporter::null());
  std::vector<std::string> single;
  for (const Probe& p : probes) single.push_back(answer(p));
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ZodThreadSafe registered;
      for (size_t k = 0; k < probes.size(); ++k) {
        const size_t j = (k + (size_t)t * 5) % probes.size();
        wrong[(size_t)t] += answer(probes[j]) != single[j];
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// ---------------------------------------------------------------- cases

// Records 1.. and, for the part a served method gets as instant records,
// ids from kFirstBase on.
template <class V>
std::vector<Value<V>> with_served_ids(std::vector<Value<V>> values) {
  const size_t num_built = values.size() * 3 / 5;
  for (size_t i = num_built; i < values.size(); ++i) values[i].id = kFirstBase + (Large)(i - num_built);
  return values;
}

template <class V>
std::vector<Value<V>> visible_only(const std::vector<Value<V>>& values, const Visible& visible) {
  std::vector<Value<V>> out;
  for (const auto& v : values)
    if (visible(v.id)) out.push_back(v);
  return out;
}

// The options of a case, without result limits for an unlimited view.
template <class O>
O unlimited(O o, const View& view) {
  if (view.unlimited) {
    o.lim.numCands = 1000000;
    o.lim.maxDist = 255;
  }
  return o;
}

// The value of option `name` ("-min_value") in an option string; `def`
// when it is not named.
std::string option_of(const std::string& options, const std::string& name, const std::string& def) {
  const size_t at = options.find(name + " ");
  if (at == std::string::npos) return def;
  const size_t from = at + name.size() + 1, to = options.find(' ', from);
  return options.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The common limits an option string sets.
Limits limits_of(const std::string& options) {
  Limits lim;
  lim.minValue = std::stoi(option_of(options, "-min_value", "190"));
  lim.maxDist = std::stoi(option_of(options, "-max_dist", "255"));
  lim.numCands = std::stoi(option_of(options, "-num_cands", "2500"));
  return lim;
}

// ---- DATE

// The parts of a text the generator wrote.
DateParts parse_date(const std::string& text, DateStyle style) {
  int a = 0, b = 0, d = 0;
  if (text.size() <= 4) return {atoi(text.c_str()), 0, 0};
  if (style == STYLE_SIMPLE) {
    int n = sscanf(text.c_str(), "%d-%d-%d", &a, &b, &d);
    return {a, b, n == 3 ? d : 0};
  }
  int n = sscanf(text.c_str(), "%d.%d.%d", &a, &b, &d);
  return n == 3 ? DateParts{d, b, a} : DateParts{b, a, 0};
}

DateOpts date_opts(const std::string& recall) {
  DateOpts o;
  o.lim = limits_of(recall);
  o.penalty = std::stoi(option_of(recall, "-switch_penalty", "20"));
  o.scale = std::stof(option_of(recall, "-scale_factor", "1.0"));
  o.switched = recall.find("-switched") != std::string::npos;
  const std::string model = option_of(recall, "-dist", "LINEAR");
  o.model = model == "LOG" ? DATE_LOG : model == "SQUARED" ? DATE_SQUARED : DATE_LINEAR;
  return o;
}

TypedCase date_case(const std::string& label, DateStyle style, const std::string& recall, int n,
                    unsigned seed) {
  const auto values = with_served_ids(date_values(n, seed, style));
  const DateOpts o = date_opts(recall);
  TypedCase c;
  c.label = label;
  c.method = "DATE";
  c.buildOpts = style == STYLE_SIMPLE ? "-mode SIMPLE" : "-mode OFFICIAL_EUR";
  c.recallOpts = recall;
  c.records = lines_of(values);
  c.evalMin = o.lim.minValue;
  c.limited = o.lim.numCands < 2500 || o.lim.maxDist < 255;
  c.valueOf = [values](Large id) {
    for (const auto& v : values)
      if (v.id == id) return v.value ? std::to_string(v.value) : std::string();
    return std::string();
  };
  // An added record whose text is no date holds the value 0, shown "---".
  c.shownValue = [style](const std::string& text) {
    if (text == "---") return std::string();
    const DateParts p = parse_date(text, style);
    return std::to_string(make_time(p.day, p.month, p.year));
  };
  c.probes = [values, limited_opts = o, style, seed](const View& view) {
    const DateOpts o = unlimited(limited_opts, view);
    const DateIndex idx = date_index(visible_only(values, view.visible));
    std::mt19937 rng(seed * 7 + 1);
    std::vector<Probe> out;
    // The query objects compare dates without their precision.
    auto stored_of = [values](const std::string& text) {
      for (const auto& v : values)
        if (v.text == text) return v.value;
      return 0;
    };
    auto approx = [&](const DateQuery& q, DastOptions::Call mode) {
      Probe p{q.text, mode, date_approx_reference(idx, q, o)};
      if (mode != DastOptions::APPROX)
        p.evalWant = [](const std::string&) { return 0; };
      else if (q.rangeEnd >= 0)
        p.evalWant = [q, o, stored_of](const std::string& text) {
          const int mask = ~(DATE_NO_DAY | DATE_NO_MONTH);
          int from = q.first & mask, to = q.rangeEnd & mask, c = stored_of(text) & mask;
          if (from > to) std::swap(from, to);
          if (c <= 0 || from <= 0) return 0;
          if (from <= c && c <= to) return 255;
          return date_relation_quality(c < from ? from : to, c, 0, o);
        };
      else
        p.evalWant = [q, o, stored_of](const std::string& text) {
          const int stored = stored_of(text);
          int q1 = date_relation_quality(q.first, stored, 0, o);
          if (!o.switched || q.switched <= 0) return q1;
          int q2 = date_relation_quality(q.switched, stored, 0, o);
          return q1 >= 255 - o.penalty ? q1 : std::max(q1, q2 - o.penalty);
        };
      out.push_back(p);
    };
    for (int k = 0; k < 24; ++k) {
      // A stored text and a random date of any precision.
      const auto& rec = values[rng() % values.size()];
      if (rec.value != 0) {
        const DateQuery q = date_query(parse_date(rec.text, style), style);
        out.push_back({rec.text, DastOptions::EXACT, date_exact_reference(idx, q)});
        approx(q, k % 3 == 0 ? DastOptions::DETECT3 : DastOptions::APPROX);
      }
      const DateQuery r = date_query(random_date(rng), style);
      out.push_back({r.text, DastOptions::EXACT, date_exact_reference(idx, r)});
      approx(r, DastOptions::APPROX);
    }
    // Exact queries with unknown digits of day, month or year.
    for (int k = 0; k < 10; ++k) {
      const auto& rec = values[rng() % values.size()];
      const DateParts p = parse_date(rec.text, style);
      if (rec.value == 0 || p.day == 0 || p.month == 0) continue;
      char dd[8], mm[8];
      snprintf(dd, sizeof dd, "%02d", p.day);
      snprintf(mm, sizeof mm, "%02d", p.month);
      std::string day = dd, month = mm, year = std::to_string(p.year);
      switch (k % 8) {
      case 0: day[1] = '?'; break;
      case 1: day[0] = '?'; break;
      case 2: month = "??"; break;
      case 3: year[2] = year[3] = '?'; break;
      case 4: day = "??", year[3] = '?'; break;
      case 5: month[1] = '?'; break;
      case 6: month[0] = '?'; break;
      default: year = "????", day[1] = '?';
      }
      const std::string text = style == STYLE_SIMPLE ? year + "-" + month + "-" + day : day + "." + month + "." + year;
      out.push_back({text, DastOptions::EXACT, date_wildcard_reference(idx, day, month, year)});
      // Normalised, a text with unknown digits is no date.
      out.back().evalAgrees = false;
    }
    // Ranges, in both orders.
    for (int k = 0; k < 6; ++k) {
      DateParts a = random_date(rng), b = a;
      if (a.day == 0) a.day = 1;
      if (a.month == 0) a.month = 1;
      b = a;
      b.month = 1 + (int)(rng() % 12);
      b.day = 1 + (int)(rng() % 28);
      approx(date_range_query(a, b, style), DastOptions::APPROX);
      approx(date_range_query(b, a, style), DastOptions::APPROX);
    }
    // Texts that are no date, and the empty mode.
    out.push_back({"nothing", DastOptions::APPROX, {}});
    out.push_back({"nothing", DastOptions::EXACT, {}});
    // Normalised, a text that is no date equals every other such text.
    out.back().evalAgrees = false;
    out.push_back({date_text(random_date(rng), style), DastOptions::EMPTY, {}});
    out.back().evalWant = [](const std::string&) { return 0; };
    // Open-ended: one frequent-entry candidate, the query object rates.
    for (int k = 0; k < 4; ++k) {
      DateParts p = random_date(rng);
      const DateQuery q = date_query(p, style);
      for (DastOptions::Call mode : {DastOptions::COMPLETE, DastOptions::DETECT, DastOptions::ARRAYOP}) {
        Probe pr{q.text, mode, {}};
        pr.open = true;
        const int relation = mode == DastOptions::COMPLETE ? 1 : mode == DastOptions::DETECT ? -1 : 0;
        const bool rates = mode != DastOptions::ARRAYOP;
        pr.evalWant = [q, o, relation, rates, values](const std::string& text) {
          if (!rates) return 0;
          int stored = 0;
          for (const auto& v : values)
            if (v.text == text) stored = v.value;
          int q1 = date_relation_quality(q.first, stored, relation, o);
          if (!o.switched || q.switched <= 0) return q1;
          int q2 = date_relation_quality(q.switched, stored, relation, o);
          return q1 >= 255 - o.penalty ? q1 : std::max(q1, q2 - o.penalty);
        };
        out.push_back(pr);
      }
    }
    // A day date inside a text (the detector's patterns find day dates and
    // bare years): at least what the date alone finds.
    for (int k = 0; k < 8; ++k) {
      const auto& rec = values[rng() % values.size()];
      if (style != STYLE_SIMPLE || std::count(rec.text.begin(), rec.text.end(), '-') != 2) continue;
      DateQuery q = date_query(parse_date(rec.text, style), style);
      Probe pr{"seen on " + rec.text + " twice", k % 2 ? DastOptions::FS_COMPLETE : DastOptions::FS_DETECT,
               date_approx_reference(idx, q, o)};
      pr.superset = true;
      out.push_back(pr);
    }
    return out;
  };
  return c;
}

// ---- DOUBLE

DoubleOpts double_opts(const std::string& recall) {
  DoubleOpts o;
  o.lim = limits_of(recall);
  o.scale = std::stoi(option_of(recall, "-factor", "10000")) / 100.0;
  const std::string mode = option_of(recall, "-function", "LINEAR");
  o.mode = mode == "DIFF_OF_LOGS" ? DOUBLE_DIFF_OF_LOGS : mode == "SQRT_OF_DIFF" ? DOUBLE_SQRT_OF_DIFF : DOUBLE_LINEAR;
  return o;
}

std::string number_text(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

TypedCase double_case(const std::string& label, const std::string& recall, int n, unsigned seed) {
  const auto values = with_served_ids(double_values(n, seed));
  const DoubleOpts o = double_opts(recall);
  TypedCase c;
  c.label = label;
  c.method = "DOUBLE";
  c.recallOpts = recall;
  c.records = lines_of(values);
  c.evalMin = o.lim.minValue;
  c.limited = o.lim.numCands < 2500 || o.lim.maxDist < 255;
  c.valueOf = [values](Large id) {
    for (const auto& v : values)
      if (v.id == id) return number_text(v.value);
    return std::string();
  };
  c.shownValue = [](const std::string& text) { return number_text(strtod(text.c_str(), nullptr)); };
  c.probes = [values, limited_opts = o, seed](const View& view) {
    const DoubleOpts o = unlimited(limited_opts, view);
    const DoubleIndex idx = index_of(visible_only(values, view.visible));
    std::mt19937 rng(seed * 5 + 3);
    std::vector<Probe> out;
    // Every mode but these four grades both sides like APPROX.
    const DastOptions::Call modes[] = {DastOptions::EXACT,    DastOptions::APPROX,    DastOptions::COMPLETE,
                                       DastOptions::DETECT,   DastOptions::DETECT2,   DastOptions::FS_DETECT,
                                       DastOptions::EXACT,    DastOptions::APPROX,    DastOptions::COMPLETE,
                                       DastOptions::DETECT,   DastOptions::EMPTY,     DastOptions::ARRAYOP,
                                       DastOptions::DETECT9,  DastOptions::FS_COMPLETE};
    for (int k = 0; k < 42; ++k) {
      const DastOptions::Call mode = modes[k % 14];
      // The bounds as the query texts give them.
      const double a = strtod(number_text(k % 2 ? values[rng() % values.size()].value
                                                : (double)(rng() % 40000) / 100.0).c_str(), nullptr);
      if (k % 5 == 4) {
        const double b = strtod(number_text(a + (double)(rng() % 400) / 16.0).c_str(), nullptr);
        const bool reversed = rng() % 2;
        const std::string text = reversed ? number_text(b) + ";" + number_text(a)
                                          : number_text(a) + " ; " + number_text(b);
        out.push_back({text, mode, double_reference(idx, a, b, mode, o)});
      } else {
        out.push_back({number_text(a), mode, double_reference(idx, a, a, mode, o)});
      }
    }
    // Queries that read no number recall nothing.
    for (const char* bad : {"abc", "nan", "", ";"}) out.push_back({bad, DastOptions::APPROX, {}});
    return out;
  };
  return c;
}

// ---- DIRECT

DirectOpts direct_opts(const std::string& recall) {
  DirectOpts o;
  o.lim = limits_of(recall);
  o.factor = std::stoi(option_of(recall, "-factor", "100"));
  o.logMax = std::stoi(option_of(recall, "-log_max", "0"));
  return o;
}

TypedCase direct_case(const std::string& label, bool dense, const std::string& recall, int n, unsigned seed) {
  const auto values = with_served_ids(direct_values(n, seed, dense));
  const DirectOpts o = direct_opts(recall);
  TypedCase c;
  c.label = label;
  c.method = "DIRECT";
  c.recallOpts = recall;
  c.records = lines_of(values);
  c.evalMin = o.lim.minValue;
  // `eval` reads a text as an unsigned number, without the build's clamping.
  c.evalReads = [](const std::string& t) {
    return !t.empty() && t[0] != '-' && strtoull(t.c_str(), nullptr, 10) <= (unsigned long long)kDirectMaxKey;
  };
  c.limited = o.lim.numCands < 2500 || o.lim.maxDist < 255;
  c.valueOf = [values](Large id) {
    for (const auto& v : values)
      if (v.id == id) return std::to_string(v.value);
    return std::string();
  };
  c.shownValue = [](const std::string& text) { return text; };
  c.probes = [values, limited_opts = o, seed, dense](const View& view) {
    const DirectOpts o = unlimited(limited_opts, view);
    const DirectIndex idx = index_of(visible_only(values, view.visible));
    std::mt19937 rng(seed * 3 + 11);
    std::vector<Probe> out;
    const DastOptions::Call modes[] = {DastOptions::EXACT,    DastOptions::APPROX,   DastOptions::COMPLETE,
                                       DastOptions::DETECT,   DastOptions::DETECT7,  DastOptions::EMPTY,
                                       DastOptions::EXACT,    DastOptions::APPROX,   DastOptions::COMPLETE,
                                       DastOptions::DETECT,   DastOptions::ARRAYOP,  DastOptions::FS_DETECT,
                                       DastOptions::DETECT0,  DastOptions::FS_COMPLETE};
    for (int k = 0; k < 42; ++k) {
      const DastOptions::Call mode = modes[k % 14];
      long long a = values[rng() % values.size()].value;
      if (k % 3 == 0) a += (long long)(rng() % 9) - 4;
      if (!dense && k % 3 == 1) a += (long long)(rng() % 2000000) - 1000000;
      a = std::max(a, 0LL);
      if (k % 5 == 4) {
        long long b = a + (long long)(rng() % (dense ? 12 : 3000000));
        // Reversed bounds are ordered.
        const std::string text = std::to_string(b) + ";" + std::to_string(a);
        out.push_back({text, mode, direct_reference(idx, a, b, mode, o)});
      } else if (k % 7 == 6) {
        out.push_back({std::to_string(a) + ".5", mode, direct_reference(idx, a, a, mode, o)});
      } else {
        out.push_back({std::to_string(a), mode, direct_reference(idx, a, a, mode, o)});
      }
    }
    for (const char* bad : {"12x", "abc", "7 "}) out.push_back({bad, DastOptions::APPROX, {}});
    return out;
  };
  return c;
}

// ---- UUID

TypedCase uuid_case(const std::string& label, const std::string& build, const std::string& recall, int n,
                    unsigned seed) {
  const bool invalid = build.find("skip_invalid") != std::string::npos;
  const auto values = with_served_ids(uuid_values(n, seed, invalid));
  TypedCase c;
  c.label = label;
  c.method = "UUID";
  c.buildOpts = build;
  c.recallOpts = recall;
  c.records = lines_of(values);
  c.evalMin = 255;
  // The nil value and entries without a value show nothing.
  c.valueOf = [values](Large id) {
    for (const auto& v : values)
      if (v.id == id && v.value != UuidValue{0, 0} && v.value != kNoUuid) return uuid_text(v.value, 1);
    return std::string();
  };
  c.shownValue = [](const std::string& text) {
    std::string hex;
    for (char ch : text)
      if (isxdigit((unsigned char)ch)) hex += (char)tolower((unsigned char)ch);
    return hex;
  };
  c.probes = [values, seed, invalid](const View& view) {
    // Instant records are never stored for a text that does not read.
    std::vector<Value<UuidValue>> seen;
    for (const auto& v : visible_only(values, view.visible))
      if (v.value != kNoUuid && (!view.served || v.id < kFirstBase || v.value != UuidValue{0, 0}))
        seen.push_back(v);
    const auto idx = index_of(seen);
    auto equal = [&idx](const UuidValue& v) {
      Hits h;
      auto it = idx.find(v);
      if (it != idx.end())
        for (Large id : it->second) h[id] = 255;
      return h;
    };
    std::mt19937_64 rng(seed * 13 + 5);
    std::vector<Probe> out;
    for (int k = 0; k < 30; ++k) {
      const DastOptions::Call mode = (DastOptions::Call)(k % 18);
      const auto& rec = values[rng() % values.size()];
      UuidValue v = k % 4 == 3 ? random_uuid(rng) : rec.value;
      if (v == UuidValue{0, 0} || v == kNoUuid) v = random_uuid(rng);
      Probe p{uuid_text(v, (int)(rng() % 4)), mode, equal(v)};
      p.noGraph = mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE;
      out.push_back(p);
    }
    if (invalid) {
      // Texts that did not read hold the nil value. So do entries without a
      // value that the dense map covers: they may come too, records of a
      // value never.
      std::set<Large> valued;
      for (const auto& v : values)
        if (v.value != UuidValue{0, 0} && v.value != kNoUuid) valued.insert(v.id);
      Probe p{"00000000-0000-0000-0000-000000000000", DastOptions::EXACT, equal({0, 0})};
      p.superset = true;
      p.extra = [valued](Large id) { return !valued.count(id); };
      out.push_back(p);
    }
    for (const char* bad : {"1234", "0123456789abcdef0123456789abcdef0"})
      out.push_back({bad, DastOptions::EXACT, {}});
    return out;
  };
  return c;
}

std::vector<TypedCase> cases() {
  std::vector<TypedCase> out;
  out.push_back(date_case("date_default", STYLE_SIMPLE, "", 400, 1));
  out.push_back(date_case("date_low_min", STYLE_SIMPLE, "-min_value 120", 500, 2));
  out.push_back(date_case("date_switched_eur", STYLE_OFFICIAL_EUR, "-switched -switch_penalty 20", 400, 3));
  out.push_back(date_case("date_log", STYLE_SIMPLE, "-dist LOG -min_value 200", 300, 4));
  out.push_back(date_case("date_squared_scaled", STYLE_SIMPLE, "-dist SQUARED -scale_factor 0.25", 400, 5));
  out.push_back(date_case("date_scaled_linear", STYLE_OFFICIAL_EUR, "-scale_factor 3.5 -min_value 100", 400, 6));
  out.push_back(date_case("date_exact_scale", STYLE_SIMPLE, "-scale_factor 0", 300, 7));
  out.push_back(date_case("date_few_cands", STYLE_SIMPLE, "-num_cands 3 -max_dist 30", 400, 8));
  out.push_back(double_case("double_default", "", 400, 11));
  out.push_back(double_case("double_coarse", "-factor 800 -min_value 100", 400, 12));
  out.push_back(double_case("double_logs", "-function DIFF_OF_LOGS -factor 20000", 400, 13));
  out.push_back(double_case("double_sqrt", "-function SQRT_OF_DIFF -factor 5000 -min_value 120", 400, 14));
  out.push_back(double_case("double_few_cands", "-factor 500 -min_value 1 -num_cands 4 -max_dist 40", 400, 15));
  out.push_back(direct_case("direct_dense", true, "", 500, 21));
  out.push_back(direct_case("direct_dense_width3", true, "-log_max 1000 -min_value 150", 500, 22));
  out.push_back(direct_case("direct_dense_width2", true, "-log_max 300 -factor 250", 500, 23));
  out.push_back(direct_case("direct_sparse", false, "-log_max 2000000000 -min_value 100", 500, 24));
  out.push_back(direct_case("direct_sparse_width4", false, "-log_max 100000 -factor 40 -min_value 1", 500, 25));
  out.push_back(direct_case("direct_few_cands", true, "-min_value 1 -num_cands 5 -max_dist 20", 500, 26));
  out.push_back(uuid_case("uuid_linear", "", "", 400, 31));
  out.push_back(uuid_case("uuid_sorted", "-sorted", "-capital", 400, 32));
  out.push_back(uuid_case("uuid_sorted_skip", "-sorted -skip_invalid", "-no_sep", 400, 33));
  out.push_back(uuid_case("uuid_skip", "-skip_invalid", "", 400, 34));
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fields, TypedCompare, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<TypedCase>& info) { return info.param.label; });

}  // namespace

// ---------------------------------------------------------------- a record base

namespace {

// The four typed fields of one base, their records aligned line by line.
std::vector<TypedCase> base_cases() {
  return {date_case("date", STYLE_SIMPLE, "-min_value 150", 600, 41),
          double_case("double", "-factor 2000 -min_value 120", 600, 42),
          direct_case("direct", false, "-log_max 2000000000 -min_value 100", 600, 43),
          uuid_case("uuid", "-sorted", "", 600, 44)};
}

// Base record r holds line r - 1 of every case; the cases number their
// later records from kFirstBase on.
Large case_id(Large record, size_t num_built) {
  return record <= (Large)num_built ? record : kFirstBase + (record - (Large)num_built - 1);
}

struct BaseDeleter {
  void operator()(DastBase* b) const { b->destroy(); }
};

typedef std::unique_ptr<DastBase, BaseDeleter> BasePtr;
const char* const kBaseFields[] = {"DAY", "AMOUNT", "KEY", "TAG"};

// The field strings of record line `i`.
std::vector<std::string> line_of(const std::vector<TypedCase>& cs, size_t i) {
  std::vector<std::string> out;
  for (const TypedCase& c : cs) out.push_back(c.records[i].first);
  return out;
}

// A base of the first `num_built` lines of the cases, one field each.
BasePtr typed_base(const zod_test::TempDir& dir, const std::vector<TypedCase>& cs, size_t num_built,
                   ZodReporter* rep) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < num_built; ++i) {
    std::string l;
    for (const std::string& v : line_of(cs, i)) l += (l.empty() ? "" : "\t") + v;
    lines.push_back(l);
  }
  const std::string src = dir.file("typed.txt");
  EXPECT_TRUE(dast_test::write_lines_file(src, lines));
  BasePtr b(new DastBase(4, kBaseFields, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b->assign(kBaseFields[i], "ADVANCED|CHANGING|FULL|ORIGINAL", 0, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
              0);
    DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create(cs[(size_t)i].method);
    EXPECT_NE(m, nullptr);
    if (m == nullptr) return nullptr;
    EXPECT_EQ(m->configure_build_options(cs[(size_t)i].buildOpts.c_str(), nullptr), 0);
    EXPECT_EQ(m->configure_recall_options(cs[(size_t)i].recallOpts.c_str()), 0);
    EXPECT_EQ(b->configure_field(kBaseFields[i], m), i);
  }
  EXPECT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, rep), 0);
  EXPECT_EQ(b->make_all_access(rep), 0);
  return b;
}

// Every field's recalls by value against its scorer over the records the
// view shows; base record r is case record case_id(r).
void check_base_fields(DastBase* b, const std::vector<TypedCase>& cs, const View& view, size_t num_built) {
  const Large num_records = b->get_num_records();
  for (int i = 0; i < 4; ++i) {
    const TypedCase& c = cs[(size_t)i];
    SCOPED_TRACE(c.label);
    const DastBaseField* f = b->get_base_field(i);
    ASSERT_NE(f, nullptr);
    int nonempty = 0, checked = 0;
    for (const Probe& p : c.probes(view)) {
      // Recall by value; the base answers the other modes on its own.
      if (p.open || p.superset || p.noGraph || (p.mode != DastOptions::EXACT && p.mode != DastOptions::APPROX))
        continue;
      SCOPED_TRACE("query '" + p.query + "' mode " + mode_name(p.mode));
      TeraScanGraph* g = f->full_scan_resolve(p.mode, p.query.c_str(), nullptr, 0, 0, ZodReporter::null());
      ASSERT_NE(g, nullptr);
      const Hits entries = record_hits(g);
      g->unref();
      Hits got;
      for (Large r = 1; r < num_records; ++r) {
        auto it = entries.find(f->get_entry_id_by_rec_id(r));
        if (it != entries.end()) got[case_id(r, num_built)] = it->second;
      }
      EXPECT_EQ(show(got), show(p.want));
      nonempty += !p.want.empty();
      ++checked;
    }
    EXPECT_GE(checked, 5);
    EXPECT_GE(nonempty, checked / 4);
  }
}

class TypedBaseCompare : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    for (const TypedCase& c : cs)
      if (!registered(c.method)) GTEST_SKIP() << "method " << c.method << " is not registered";
  }

  const std::vector<TypedCase> cs = base_cases();
  const size_t n = cs[0].records.size();
  const size_t numBuilt = n * 3 / 5;
  zod_test::TempDir dir;
  zod_test::ScopedCollect quiet;
};

// A base built from all records.
TEST_F(TypedBaseCompare, FieldsOfABuiltBaseAnswerAsTheScorers) {
  BasePtr b = typed_base(dir, cs, n, &quiet.collect);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->get_num_records(), (Large)n + 1);
  check_base_fields(b.get(), cs, View(), numBuilt);
}

// A served base built from 60% of the records that takes the rest as
// instant records, one diff each, and is read through the last snapshot.
TEST_F(TypedBaseCompare, FieldsOfAServedBaseAnswerAsTheScorers) {
  BasePtr b = typed_base(dir, cs, numBuilt, &quiet.collect);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->load_instant_extension(dir.file("instant").c_str(), false), 0);
  for (size_t i = numBuilt; i < n; ++i) {
    const std::vector<std::string> values = line_of(cs, i);
    const char* strs[4] = {values[0].c_str(), values[1].c_str(), values[2].c_str(), values[3].c_str()};
    ASSERT_EQ(b->apply_instant_diff_snapshotted(strs, (Huge)(i + 1), &quiet.collect), 0) << "record " << i + 1;
  }
  Snapshot* s = b->get_instant_snapshot();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(b->activate_instant_snapshot(true, s, 0), 0);
  EXPECT_EQ(b->get_num_records(), (Large)n + 1);
  View view;
  view.served = true;
  check_base_fields(b.get(), cs, view, numBuilt);
  b->release_snapshot();
  b->decr_instant_snapshot_ref_count(s);
}

}  // namespace
