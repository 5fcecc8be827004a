// Instant updates of a served base seen from several processes and threads.
// A base of generated persons with a field of every method that takes new
// strings (EDIT, NUMBER, AUTO, POSTCODE, STREET, WORDS; ADVANCED and BASIC,
// one with a first-name alias generator, one interval field) and an ID field
// with implicit deletes takes random additions, changes and deletions. The
// diffs come from a seeded workload, so every process can replay it: the
// writer notes for each published sign how many diffs it holds, and a reader
// rebuilds that sign's model (the live records) and checks that the base
// answers exactly it. Every child is bounded.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_hitlist.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_multi_base.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_snapshot.h"

namespace {


enum Field { PID, FIRST, LAST, STREET, HOUSE, POSTCODE, CITY, NUM_FIELDS };
const char* const kNames[NUM_FIELDS] = {"PID", "FIRST", "LAST", "STREET", "HOUSE", "POSTCODE", "CITY"};
const char* const kMethods[NUM_FIELDS] = {"EDIT", "EDIT", "AUTO", "STREET", "NUMBER", "POSTCODE", "WORDS"};
const char* const kTypes[NUM_FIELDS] = {
    "ADVANCED|CHANGING|FULL|ORIGINAL",   // PID, the ID field
    "ADVANCED|CHANGING|FULL|ORIGINAL",   // FIRST, generated aliases
    "BASIC|CHANGING|FULL|ORIGINAL",      // LAST
    "ADVANCED|OPTIMIZED|FULL|ORIGINAL",  // STREET, record intervals
    "BASIC|CHANGING|FULL|ORIGINAL",      // HOUSE
    "ADVANCED|CHANGING|FULL|ORIGINAL",   // POSTCODE
    "ADVANCED|CHANGING|FULL|ORIGINAL",   // CITY
};

using Record = std::vector<std::string>;

std::set<std::string> values_of(const std::string& text) {
  std::set<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t bar = text.find('|', at);
    if (bar == std::string::npos) bar = text.size();
    if (bar > at) out.insert(text.substr(at, bar - at));
    at = bar + 1;
  }
  return out;
}

Record split_line(const std::string& line) {
  Record r;
  size_t at = 0;
  for (;;) {
    size_t tab = line.find('\t', at);
    r.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  r.resize(NUM_FIELDS);
  return r;
}

std::string join(const Record& r, char sep) {
  std::string out;
  for (size_t i = 0; i < r.size(); ++i) out += (i ? std::string(1, sep) : "") + r[i];
  return out;
}

// Person values drawn from the generator, some replaced by values no built
// record holds, so that new strings reach every method.
class PersonSource {
public:
  explicit PersonSource(uint64_t seed) : gen(seed, 6), rng(seed) {}

  Record next(const std::string& pid) {
    Record p = split_line(gen.next());  // FIRST LAST STREET HOUSE POSTCODE CITY
    Record r(NUM_FIELDS);
    r[PID] = pid;
    for (int f = FIRST; f < NUM_FIELDS; ++f) r[f] = p[f - 1];
    if (rng() % 4 == 0) r[FIRST] = syllables(2) + " " + syllables(2);
    if (rng() % 3 == 0) r[LAST] = syllables(3);
    if (rng() % 4 == 0) r[STREET] = syllables(2) + " Road";
    if (rng() % 3 == 0) r[HOUSE] = std::to_string(200 + rng() % 700);
    if (rng() % 3 == 0) r[POSTCODE] = std::to_string(60000 + rng() % 30000);
    if (rng() % 4 == 0) r[CITY] = syllables(3);
    return r;
  }

private:
  std::string syllables(int n) {
    static const char* const s[] = {"ta", "ro", "mi", "vel", "dan", "kor", "lis", "pen", "ju", "sa"};
    std::string w;
    for (int i = 0; i < n; ++i) w += s[rng() % 10];
    w[0] = (char)(w[0] - 'a' + 'A');
    return w;
  }

  dast_test::PersonGen gen;
  std::mt19937_64 rng;
};

// The live records after each diff of a seeded sequence of additions,
// changes (same ID, new values) and deletions (ID value only). Record ids
// follow the base's: one per diff, from the built record count on.
class Workload {
public:
  Workload(const std::vector<Record>& built, uint64_t seed) : source(seed * 7 + 1), rng(seed) {
    for (size_t i = 0; i < built.size(); ++i) {
      live[(Large)i + 1] = built[i];
      keys.push_back(built[i][PID]);
      keyRec[built[i][PID]] = (Large)i + 1;
    }
    next = (Large)built.size() + 1;
  }

  // The next diff's field strings; the model follows it.
  std::vector<std::string> step() {
    ++applied;
    const unsigned op = keys.size() < 20 ? 0 : (unsigned)(rng() % 10);
    if (op < 4) {  // addition
      std::string key = "N" + std::to_string(applied) + "x" + std::to_string(rng() % 1000);
      Record r = source.next(key);
      keys.push_back(key);
      keyRec[key] = next;
      live[next++] = r;
      return r;
    }
    const size_t k = rng() % keys.size();
    const std::string key = keys[k];
    live.erase(keyRec[key]);
    if (op < 8) {  // change
      Record r = source.next(key);
      keyRec[key] = next;
      live[next++] = r;
      return r;
    }
    // deletion: the new record only carries it
    keys[k] = keys.back();
    keys.pop_back();
    keyRec.erase(key);
    ++next;
    Record r(NUM_FIELDS);
    r[PID] = key;
    return r;
  }
  // Replays up to `n` diffs.
  void advance(long n) {
    while (applied < n) step();
  }

  std::map<Large, Record> live;
  Large next = 0;  // the record limit
  long applied = 0;

private:
  PersonSource source;
  std::mt19937_64 rng;
  std::vector<std::string> keys;
  std::map<std::string, Large> keyRec;
};

void latin_map(TeraMap* map) {
  TeraMapConfig config("utf-8");
  config.set_tokens("A-Z0-9");
  config.map_upper();
  config.compile_map(map);
}

// The built base, saved to a file, and its records in build order.
struct BuiltBase {
  zod_test::TempDir dir;
  std::string file;
  std::vector<Record> records;  // record r is records[r - 1]
  bool ok = false;

  BuiltBase(size_t n, uint64_t seed, const std::string& pid_prefix) : file(dir.file("persons.zdb")) {
    PersonSource src(seed);
    std::vector<std::string> lines;
    for (size_t i = 0; i < n; ++i) lines.push_back(join(src.next(pid_prefix + std::to_string(i)), '\t'));
    ok = build(lines);
  }
  explicit BuiltBase(const std::vector<std::string>& lines) : file(dir.file("persons.zdb")) { ok = build(lines); }

  bool build(const std::vector<std::string>& lines) {
    const std::string src = dir.file("persons.txt"), copy = dir.file("copy.txt");
    zod_test::spit(src, zod_test::lines_text(lines));
    std::ofstream(dir.file("affixes.txt")) << "Street\nRoad\nLane\nAvenue\nWay\nView\n";
    std::ofstream(dir.file("grammar.txt")) << "STEM AFFIX\nSTEM\n";
    const std::string street_opts =
        "-affix_file " + dir.file("affixes.txt") + " -grammar_file " + dir.file("grammar.txt");
    DastBase* b = new DastBase(NUM_FIELDS, kNames, nullptr, "unset", dir.path().c_str(), "utf-8",
                               0, 0, "v1", 0, 0);
    TeraMap map;
    latin_map(&map);
    zod_test::ScopedCollect quiet;
    bool good = true;
    for (int f = 0; f < NUM_FIELDS && good; ++f) {
      const bool aliased = f == FIRST;
      good = b->assign(kNames[f], kTypes[f], 30, nullptr, nullptr, nullptr,
                       aliased ? "generic" : nullptr, aliased ? "FIRSTNAME" : nullptr,
                       aliased ? "" : nullptr, nullptr, nullptr, -1, &quiet.collect, 0) == 0;
      DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create(kMethods[f]);
      good = good && m != nullptr &&
             m->configure_build_options(f == STREET ? street_opts.c_str() : "", &map) == 0 &&
             m->configure_recall_options("") == 0 && b->configure_field(kNames[f], m) == f;
      EXPECT_TRUE(good) << kNames[f] << ": " << quiet.collect.joined();
    }
    const int ids[] = {PID};
    const char* step = "configure";
    if (good) step = b->set_index_fields(ids, 1, nullptr, 0) == 0 ? nullptr : "set_index_fields";
    if (!step) step = b->set_implicit_delete(1) == 0 ? nullptr : "set_implicit_delete";
    if (!step)
      step = b->make(src.c_str(), "FULL", copy.c_str(), nullptr, nullptr, &quiet.collect) == 0 ? nullptr : "make";
    if (!step) step = b->make_all_access(&quiet.collect) == 0 ? nullptr : "make_all_access";
    if (!step) step = b->dump(file.c_str()) >= 0 ? nullptr : "dump";
    good = step == nullptr;
    EXPECT_TRUE(good) << step;
    b->destroy();
    for (const std::string& line : zod_test::slurp_lines(copy)) records.push_back(split_line(line));
    EXPECT_EQ(records.size(), lines.size());
    return good;
  }
};

struct BaseDestroy {
  void operator()(DastBaseRecall* b) const {
    if (b) b->destroy();
  }
};
using BasePtr = std::unique_ptr<DastBase, BaseDestroy>;

// The saved base, mapped, attached to the instant file `map_name`.
BasePtr open_served(const std::string& file, const std::string& map_name) {
  BasePtr b(new DastBase());
  if (b->load(file.c_str(), ZodWrap::FROM_MAP) < 0) return BasePtr();
  if (b->load_instant_extension(map_name.c_str(), false) != 0) return BasePtr();
  return b;
}

struct GraphUnref {
  void operator()(TeraScanGraph* g) const {
    if (g) g->unref();
  }
};
using GraphPtr = std::unique_ptr<TeraScanGraph, GraphUnref>;

std::set<Large> singles(const DastInfoList* list) {
  ZodAttach at;
  Large* ids = nullptr;
  VInt n = list ? list->get_single(&ids, &at) : 0;
  return n > 0 ? std::set<Large>(ids, ids + n) : std::set<Large>();
}

// The records a hit list covers (starts open a hit, ends close it).
std::set<Large> walk(HitList* l) {
  std::set<Large> out;
  std::vector<Large> open;
  Mask flags = 0;
  for (int guard = 0; l != nullptr && !l->is_exhausted() && guard < 1000000; ++guard) {
    Large r = l->nextRecord;
    int w = l->promote(&flags);
    if (w > 0) {
      open.push_back(r);
    } else if (w < 0 && !open.empty()) {
      for (Large x = open.back(); x < r; ++x) out.insert(x);
      open.pop_back();
    }
  }
  out.insert(open.begin(), open.end());
  delete l;
  return out;
}

// Every record a recall of the field finds, through the hit lists.
std::set<Large> recalled(const DastBaseFieldRecall* f, DastOptions::Call mode, const std::string& q) {
  std::set<Large> out;
  GraphPtr g(f->full_scan_resolve(mode, q.c_str(), nullptr, 0, 0, ZodReporter::null()));
  if (!g) return out;
  for (int n = 0; n < g->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = g->get_node(n)->get_first_edge(); e; e = e->get_next()) {
      TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (TeraCandGroup* gr = r->get_first_group(); gr; gr = gr->nextGroup)
        for (TeraCand* c = gr->candList; c; c = c->nextCand) {
          if (c->is_frequent()) continue;
          int num = 0;
          for (Large rec : walk(f->create_hitlist(&num, c, gr->candValue, 1, 1, 0, 0, 0, 0, false)))
            out.insert(rec);
        }
    }
  return out;
}

// The records of a value by the field's own lookup, instant ones included.
std::set<Large> by_string(const DastBaseField* f, const std::string& v) {
  ZodAttach at;
  return singles(f->get_records_by_string_ext(v.c_str(), &at, ZodReporter::null()));
}

std::set<Large> minus(const std::set<Large>& a, const std::set<Large>& b) {
  std::set<Large> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

// The records on one side only, with their values of field f.
std::string describe(const Workload& w, const std::set<Large>& got, const std::set<Large>& want, int f) {
  std::string out;
  auto show = [&](const char* tag, const std::set<Large>& a, const std::set<Large>& b) {
    for (Large r : minus(a, b)) {
      auto it = w.live.find(r);
      out += std::string(" ") + tag + std::to_string(r) + "=" + (it == w.live.end() ? "?" : it->second[f]);
    }
  };
  show("+", got, want);
  show("-", want, got);
  return out;
}

// What a base shows under its active snapshot against a model: the record
// limit, the deletion set, and per field the records of sampled values
// (of live and of dead records) found by exact lookup and by the method's
// exact and approximate recall. The number of wrong answers; `why` gets the
// first.
int check_model(DastBaseRecall* b, const Workload& w, const std::vector<Record>& dead_samples,
                std::mt19937* rng, std::string* why) {
  int wrong = 0;
  auto fail = [&](const std::string& text) {
    if (wrong++ < 12 && why) *why += text + "\n";
  };
  if (b->get_num_records() != w.next)
    fail("record limit " + std::to_string(b->get_num_records()) + " want " + std::to_string(w.next));
  ZodAttach at;
  const std::set<Large> deleted = singles(b->make_instant_delset(&at));
  std::set<Large> want_deleted;
  for (Large r = 1; r < w.next; ++r)
    if (!w.live.count(r)) want_deleted.insert(r);
  if (deleted != want_deleted)
    fail("deletion set of " + std::to_string(deleted.size()) + " want " + std::to_string(want_deleted.size()));
  // Sample records: the newest live ones, random live ones, dead ones.
  std::vector<const Record*> samples;
  auto it = w.live.rbegin();
  for (int i = 0; i < 3 && it != w.live.rend(); ++i, ++it) samples.push_back(&it->second);
  for (int i = 0; i < 3 && !w.live.empty(); ++i) {
    auto at_rand = w.live.begin();
    std::advance(at_rand, (long)((*rng)() % w.live.size()));
    samples.push_back(&at_rand->second);
  }
  for (size_t i = 0; i < 2 && i < dead_samples.size(); ++i)
    samples.push_back(&dead_samples[dead_samples.size() - 1 - i]);
  for (int f = 0; f < NUM_FIELDS; ++f) {
    const DastBaseFieldRecall* field = b->get_field(f);
    for (const Record* s : samples)
      for (const std::string& v : values_of((*s)[f])) {
        std::set<Large> want;
        for (const auto& [r, rec] : w.live)
          if (values_of(rec[f]).count(v)) want.insert(r);
        const std::string where = std::string(kNames[f]) + " '" + v + "'";
        // A view has no lookup of its own past the recall.
        DastBase* plain = dynamic_cast<DastBase*>(b);
        std::set<Large> exact = plain ? minus(by_string(plain->get_base_field(f), v), deleted) : want;
        // Generated first-name aliases, and the number method's folding of
        // house-number letters, may find more records of a value.
        const bool more_ok = f == FIRST || f == HOUSE;
        if (more_ok ? !std::includes(exact.begin(), exact.end(), want.begin(), want.end()) : exact != want)
          fail(where + ": lookup found " + std::to_string(exact.size()) + " live, want " +
               std::to_string(want.size()) + describe(w, exact, want, f));
        // The generator's parts of a given-name list find its records too,
        // through the method's recall.
        if (f == FIRST && v.find(' ') != std::string::npos) {
          const std::string part = v.substr(v.find(' ') + 1);
          std::set<Large> with_part;
          for (const auto& [r, rec] : w.live)
            for (const std::string& x : values_of(rec[f]))
              if ((" " + x + " ").find(" " + part + " ") != std::string::npos) with_part.insert(r);
          std::set<Large> got = minus(recalled(field, DastOptions::APPROX, part), deleted);
          if (!std::includes(got.begin(), got.end(), with_part.begin(), with_part.end()))
            fail(where + ": alias '" + part + "' found " + std::to_string(got.size()) +
                 " live, missing some of " + std::to_string(with_part.size()) + describe(w, got, with_part, f));
        }
        // A misspelt value (one inner letter changed) finds its records.
        if (v.size() >= 6 && (f == FIRST || f == LAST || f == STREET || f == CITY)) {
          std::string typo = v;
          typo[v.size() / 2] = typo[v.size() / 2] == 'q' ? 'x' : 'q';
          std::set<Large> got = minus(recalled(field, DastOptions::APPROX, typo), deleted);
          if (!std::includes(got.begin(), got.end(), want.begin(), want.end()))
            fail(where + ": misspelt '" + typo + "' found " + std::to_string(got.size()) +
                 " live, missing some of " + std::to_string(want.size()) + describe(w, got, want, f));
        }
        for (DastOptions::Call mode : {DastOptions::EXACT, DastOptions::APPROX}) {
          std::set<Large> found = recalled(field, mode, v);
          if (!found.empty() && *found.rbegin() >= w.next)
            fail(where + ": recall found record " + std::to_string(*found.rbegin()) + " beyond the limit");
          std::set<Large> alive = minus(found, deleted);
          if (!std::includes(alive.begin(), alive.end(), want.begin(), want.end()))
            fail(where + (mode == DastOptions::EXACT ? ": exact" : ": approximate") + " recall found " +
                 std::to_string(alive.size()) + " live, missing some of " + std::to_string(want.size()));
        }
      }
  }
  return wrong;
}

// Counters shared with forked children.
struct Shared {
  std::atomic<long> diffsAtSign[4096];  // diffs a published sign holds; -1 unknown
  std::atomic<long> checkedSign;
  std::atomic<long> checks;
  std::atomic<int> stop;
};

Shared* map_shared() {
  void* area = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  Shared* s = new (area) Shared();
  for (auto& d : s->diffsAtSign) d = -1;
  s->checkedSign = 0;
  s->checks = 0;
  s->stop = 0;
  return s;
}

void unmap_shared(Shared* s) { munmap(s, sizeof(Shared)); }

// Applies messages of `per_message` diffs, each published once, noting
// before each publication the number of diffs it will hold. Returns 0, or
// the number of the failing step.
int write_messages(DastBase* b, Workload* w, Shared* sh, int messages, int per_message,
                   bool pace, int ack_fd = -1) {
  for (int m = 0; m < messages; ++m) {
    if (sh->stop.load()) return 0;
    if (b->set_open_snapshot_environment() != 0) return 1;
    for (int i = 0; i < per_message; ++i) {
      std::vector<std::string> d = w->step();
      std::vector<const char*> strs;
      for (const std::string& s : d) strs.push_back(s.c_str());
      if (b->apply_instant_diff(strs.data(), (Huge)(m + 1), ZodReporter::null()) != 0) return 2;
    }
    const Large sign = shared_load_acquire(&b->snapMan.snapShare->snapSign) + 1;
    if (sign >= 4096) return 3;
    sh->diffsAtSign[sign] = w->applied;
    if (b->create_and_publish_snapshot() != 0) return 4;
    if (ack_fd >= 0 && write(ack_fd, &sign, sizeof(sign)) != (ssize_t)sizeof(sign)) return 5;
    if (pace) {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (sh->checkedSign.load() < (long)sign && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return 0;
}

// Fetches, activates and checks the published snapshot of `b` until the
// sign `last` was checked or the time is up. 0, or an exit code.
int follow(DastBase* b, const std::vector<Record>& built, uint64_t seed, Shared* sh, Large last,
           int seconds, int* checks) {
  Workload w(built, seed);
  std::mt19937 rng((unsigned)getpid());
  std::vector<Record> dead;
  Large seen = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    Snapshot* s = b->get_instant_snapshot();
    if (s == nullptr) return 10;
    if (b->activate_instant_snapshot(true, s, 0) != 0) return 11;
    const Large sign = s->get_signature();
    if (sign < seen) return 12;
    const long n = sign < 4096 ? sh->diffsAtSign[sign].load() : -1;
    if (n < 0) return 13;
    while (w.applied < n) {
      const auto before = w.live;
      w.step();
      for (const auto& [r, rec] : before)
        if (!w.live.count(r)) dead.push_back(rec);
    }
    if (sign != seen) {
      std::string why;
      if (check_model(b, w, dead, &rng, &why) != 0) {
        fprintf(stderr, "sign %u: %s\n", (unsigned)sign, why.c_str());
        return 14;
      }
      ++*checks;
      ++sh->checks;
      for (long was = sh->checkedSign.load(); was < (long)sign && !sh->checkedSign.compare_exchange_weak(was, (long)sign);) {
      }
    }
    seen = sign;
    b->decr_instant_snapshot_ref_count(s);
    if (sign >= last) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return 15;
}

class DareInstantProcess : public testing::Test {
protected:
  static void SetUpTestSuite() { built = new BuiltBase(300, 5, "B"); }
  static void TearDownTestSuite() {
    delete built;
    built = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(built && built->ok); }

  static BuiltBase* built;
  zod_test::TempDir maps;
};
BuiltBase* DareInstantProcess::built = nullptr;

// The same base answers a model of its diffs in one process first: what
// every later test relies on.
TEST_F(DareInstantProcess, OneProcessAnswersTheModelAfterEachPublication) {
  zod_test::ScopedCollect quiet;
  BasePtr b = open_served(built->file, maps.file("one"));
  ASSERT_TRUE(b) << quiet.collect.joined();
  EXPECT_TRUE(b->has_implicit_delete());
  Shared* sh = map_shared();
  ASSERT_NE(sh, nullptr);
  Workload w(built->records, 11);
  std::mt19937 rng(3);
  std::vector<Record> dead;
  for (int m = 0; m < 12; ++m) {
    const auto before = w.live;
    ASSERT_EQ(write_messages(b.get(), &w, sh, 1, 4, false), 0) << quiet.collect.joined();
    for (const auto& [r, rec] : before)
      if (!w.live.count(r)) dead.push_back(rec);
    Snapshot* s = b->get_instant_snapshot();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(b->activate_instant_snapshot(true, s, 0), 0);
    std::string why;
    EXPECT_EQ(check_model(b.get(), w, dead, &rng, &why), 0) << "message " << m << ": " << why;
    // The check tells a model one message behind from the base's.
    Workload behind(built->records, 11);
    behind.advance(w.applied - 4);
    EXPECT_GT(check_model(b.get(), behind, dead, &rng, nullptr), 0) << "message " << m;
    b->decr_instant_snapshot_ref_count(s);
  }
  unmap_shared(sh);
}

// One writer process publishing every few diffs, three reader processes
// that each map the saved base and the instant file.
TEST_F(DareInstantProcess, ThreeReaderProcessesFindTheLiveRecordsOfTheirSign) {
  const uint64_t seed = 21;
  const int messages = 60, per_message = 5;
  const std::string map_name = maps.file("served");
  Shared* sh = map_shared();
  ASSERT_NE(sh, nullptr);
  {
    zod_test::ScopedCollect quiet;
    BasePtr first = open_served(built->file, map_name);
    ASSERT_TRUE(first) << quiet.collect.joined();
    ASSERT_EQ(shared_load_acquire(&first->snapMan.snapShare->snapSign), 1u);
  }
  sh->diffsAtSign[1] = 0;
  const Large last = 1 + messages;
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    zod_test::ScopedCollect quiet;
    BasePtr b = open_served(built->file, map_name);
    if (!b) _exit(90);
    Workload w(built->records, seed);
    _exit(write_messages(b.get(), &w, sh, messages, per_message, true));
  }
  std::vector<pid_t> readers;
  for (int k = 0; k < 3; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      zod_test::ScopedCollect quiet;
      BasePtr b = open_served(built->file, map_name);
      if (!b) _exit(91);
      int checks = 0;
      int rc = follow(b.get(), built->records, seed, sh, last, 55, &checks);
      _exit(rc != 0 ? rc : checks >= 1 ? 0 : 16);
    }
    readers.push_back(pid);
  }
  EXPECT_EQ(zod_test::wait_child(writer, 60), 0);
  for (pid_t pid : readers) EXPECT_EQ(zod_test::wait_child(pid, 60), 0);
  // The writer waited for every publication to be checked by a reader.
  EXPECT_EQ(sh->checkedSign.load(), (long)last);
  EXPECT_GE(sh->checks.load(), (long)messages);
  unmap_shared(sh);
}

// ---------------------------------------------------------------- threads

// Eight threads of one process, each with its own snapshot of one base
// object, take turns per command (activate, then search) while a writer on
// a second object of the same map keeps publishing: each sees the state of
// its own snapshot.
TEST_F(DareInstantProcess, EightThreadsEachSeeTheirOwnSnapshot) {
  const int kThreads = 8;
  zod_test::ScopedCollect quiet;
  const std::string map_name = maps.file("threads");
  BasePtr b = open_served(built->file, map_name);
  BasePtr writer = open_served(built->file, map_name);
  ASSERT_TRUE(b && writer) << quiet.collect.joined();
  Shared* sh = map_shared();
  ASSERT_NE(sh, nullptr);
  Workload w(built->records, 31);
  std::vector<Workload> models;
  std::vector<Snapshot*> snaps;
  for (int k = 0; k < kThreads; ++k) {
    ASSERT_EQ(write_messages(writer.get(), &w, sh, 1, 3 + k, false), 0);
    snaps.push_back(b->get_instant_snapshot());
    ASSERT_NE(snaps.back(), nullptr);
    models.push_back(w);
  }
  std::mutex turn;  // one command at a time on one base object
  std::atomic<int> wrong{0};
  std::atomic<int> done{0};
  std::thread more([&] {
    // Publishes until every reader is through (bounded).
    Workload later = w;
    for (int m = 0; m < 200 && done.load() < kThreads; ++m)
      if (write_messages(writer.get(), &later, sh, 1, 2, false) != 0) ++wrong;
  });
  std::vector<std::thread> readers;
  for (int k = 0; k < kThreads; ++k)
    readers.emplace_back([&, k] {
      std::mt19937 rng((unsigned)k);
      std::vector<Record> none;
      for (int round = 0; round < 6; ++round) {
        std::lock_guard<std::mutex> hold(turn);
        if (b->activate_instant_snapshot(true, snaps[(size_t)k], 0) != 0) {
          ++wrong;
          continue;
        }
        std::string why;
        if (check_model(b.get(), models[(size_t)k], none, &rng, &why) != 0) {
          ++wrong;
          ADD_FAILURE() << "thread " << k << ": " << why;
        }
      }
      ++done;
    });
  for (std::thread& t : readers) t.join();
  more.join();
  EXPECT_EQ(wrong.load(), 0);
  for (Snapshot* s : snaps) b->decr_instant_snapshot_ref_count(s);
  unmap_shared(sh);
}

// ---------------------------------------------------------------- view

// Persons of a base built from `records`, as lines.
std::vector<std::string> lines_of(const std::vector<Record>& records) {
  std::vector<std::string> out;
  for (const Record& r : records) out.push_back(join(r, '\t'));
  return out;
}

// The PIDs of the live records a recall of field f finds.
std::set<std::string> pids(DastBaseRecall* b, int f, DastOptions::Call mode, const std::string& v) {
  ZodAttach at;
  const std::set<Large> deleted = singles(b->make_instant_delset(&at));
  std::set<std::string> out;
  for (Large r : minus(recalled(b->get_field(f), mode, v), deleted)) {
    const char* text = nullptr;
    if (b->get_single_field(PID, r, &text, &at) == 0 && text) out.insert(text);
    else out.insert("?" + std::to_string(r));
  }
  return out;
}

// A main base (full mode) and an incremental base (deletions only) served
// as one view take the diffs through the view; the view then answers as a
// base built from the live records at once.
TEST_F(DareInstantProcess, AMainPlusIncrementalViewAnswersAsOneBaseOfTheLiveRecords) {
  BuiltBase incr(120, 8, "I");
  ASSERT_TRUE(incr.ok);
  zod_test::ScopedCollect quiet;
  BasePtr main_base(new DastBase()), incr_base(new DastBase());
  ASSERT_GE(main_base->load(built->file.c_str(), ZodWrap::FROM_MAP), 0);
  ASSERT_GE(incr_base->load(incr.file.c_str(), ZodWrap::FROM_MAP), 0);
  ASSERT_EQ(main_base->load_instant_extension(maps.file("main").c_str(), false), 0) << quiet.collect.joined();
  ASSERT_EQ(incr_base->load_instant_extension(maps.file("incr").c_str(), true), 0) << quiet.collect.joined();
  std::unique_ptr<DastMultiBase, BaseDestroy> view(DastMultiBase::create(main_base.get(), incr_base.get()));
  ASSERT_TRUE(view) << quiet.collect.joined();
  std::vector<Record> all = built->records;
  all.insert(all.end(), incr.records.begin(), incr.records.end());
  Workload w(all, 41);
  for (int m = 0; m < 6; ++m) {
    ASSERT_EQ(view->set_open_snapshot_environment(), 0);
    for (int i = 0; i < 6; ++i) {
      std::vector<std::string> d = w.step();
      std::vector<const char*> strs;
      for (const std::string& s : d) strs.push_back(s.c_str());
      ASSERT_EQ(view->apply_instant_diff(strs.data(), (Huge)(m + 1), &quiet.collect), 0) << quiet.collect.joined();
    }
    ASSERT_EQ(view->create_and_publish_snapshot(), 0);
  }
  std::vector<Record> live;
  for (const auto& [r, rec] : w.live) live.push_back(rec);
  BuiltBase ref(lines_of(live));
  ASSERT_TRUE(ref.ok);
  BasePtr one(new DastBase());
  ASSERT_GE(one->load(ref.file.c_str(), ZodWrap::FROM_MAP), 0);

  Snapshot* s = view->get_instant_snapshot();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(view->activate_instant_snapshot(true, s, 0), 0);
  ZodAttach at;
  EXPECT_EQ(view->get_num_records() - 1 - singles(view->make_instant_delset(&at)).size(), live.size());
  std::mt19937 rng(2);
  int compared = 0;
  for (int f = 0; f < NUM_FIELDS; ++f)
    for (int i = 0; i < 8; ++i) {
      const Record& rec = live[rng() % live.size()];
      for (const std::string& v : values_of(rec[f])) {
        std::set<std::string> want;
        for (const Record& l : live)
          if (values_of(l[f]).count(v)) want.insert(l[PID]);
        std::set<std::string> a = pids(view.get(), f, DastOptions::EXACT, v);
        std::set<std::string> b = pids(one.get(), f, DastOptions::EXACT, v);
        EXPECT_EQ(a, b) << kNames[f] << " '" << v << "'";
        EXPECT_TRUE(std::includes(a.begin(), a.end(), want.begin(), want.end())) << kNames[f] << " '" << v << "'";
        std::set<std::string> approx = pids(view.get(), f, DastOptions::APPROX, v);
        EXPECT_TRUE(std::includes(approx.begin(), approx.end(), want.begin(), want.end()))
            << kNames[f] << " '" << v << "'";
        ++compared;
      }
    }
  EXPECT_GT(compared, NUM_FIELDS * 4);
  view->decr_instant_snapshot_ref_count(s);
}

// ---------------------------------------------------------------- crash

// A writer killed at a random point: a reader keeps the snapshot it held,
// and a process attaching afterwards sees every message the writer had
// published and acknowledged, and nothing of the unpublished tail; a map
// left with unpublished changes refuses further diffs.
TEST_F(DareInstantProcess, AKilledWriterLeavesEveryAcknowledgedMessage) {
  std::mt19937 rng(13);
  int refused = 0;
  Large total_acked = 0;
  for (int round = 0; round < 8; ++round) {
    const uint64_t seed = 100 + (uint64_t)round;
    const std::string map_name = maps.file("crash" + std::to_string(round));
    Shared* sh = map_shared();
    ASSERT_NE(sh, nullptr);
    zod_test::ScopedCollect quiet;
    BasePtr reader = open_served(built->file, map_name);
    ASSERT_TRUE(reader) << quiet.collect.joined();
    sh->diffsAtSign[1] = 0;
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(acks[0]);
      BasePtr b = open_served(built->file, map_name);
      if (!b) _exit(90);
      Workload w(built->records, seed);
      _exit(write_messages(b.get(), &w, sh, 3000, 1 + (int)(seed % 3), false, acks[1]));
    }
    close(acks[1]);
    Large acked = 1, sign = 0;
    auto read_for = [&](std::chrono::microseconds span) {
      auto until = std::chrono::steady_clock::now() + span;
      while (std::chrono::steady_clock::now() < until && read(acks[0], &sign, sizeof(sign)) > 0) acked = sign;
    };
    read_for(std::chrono::microseconds(1000 + rng() % 20000));
    Snapshot* held = reader->get_instant_snapshot();
    ASSERT_NE(held, nullptr);
    read_for(std::chrono::microseconds(rng() % 5000));
    kill(pid, SIGKILL);
    zod_test::wait_child(pid, 20);
    while (read(acks[0], &sign, sizeof(sign)) > 0) acked = sign;
    close(acks[0]);

    // The reader's snapshot still shows its sign's records.
    std::mt19937 crng(round);
    {
      ASSERT_EQ(reader->activate_instant_snapshot(true, held, 0), 0);
      Workload w(built->records, seed);
      w.advance(sh->diffsAtSign[held->get_signature()].load());
      std::string why;
      EXPECT_EQ(check_model(reader.get(), w, {}, &crng, &why), 0) << "round " << round << ": " << why;
      reader->decr_instant_snapshot_ref_count(held);
    }
    // A new process sees what was acknowledged, and no more.
    const Large at_least = acked;
    int rc = zod_test::run_in_child([&] {
      zod_test::ScopedCollect q;
      BasePtr later = open_served(built->file, map_name);
      if (!later) return 80;
      Snapshot* s = later->get_instant_snapshot();
      if (s == nullptr || later->activate_instant_snapshot(true, s, 0) != 0) return 81;
      const Large published = s->get_signature();
      if (published < at_least) return 82;
      Workload w(built->records, seed);
      w.advance(sh->diffsAtSign[published].load());
      std::mt19937 lrng(7);
      std::string why;
      if (check_model(later.get(), w, {}, &lrng, &why) != 0) {
        fprintf(stderr, "after the kill: %s\n", why.c_str());
        return 83;
      }
      later->decr_instant_snapshot_ref_count(s);
      // Unpublished changes of the dead writer: no diff is published over them.
      std::vector<std::string> d = w.step();
      std::vector<const char*> strs;
      for (const std::string& x : d) strs.push_back(x.c_str());
      const bool valid = later->is_instant_valid();
      const int applied = later->apply_instant_diff_snapshotted(strs.data(), 100000, ZodReporter::null());
      if (valid ? applied != 0 : applied != -1) return 84;
      if (!valid && shared_load_acquire(&later->snapMan.snapShare->snapSign) != published) return 85;
      return valid ? 0 : 1;
    }, 30);
    EXPECT_TRUE(rc == 0 || rc == 1) << "round " << round << ": " << rc;
    refused += rc == 1;
    total_acked += acked - 1;
    unmap_shared(sh);
  }
  // The writers got somewhere before they were killed.
  EXPECT_GT(total_acked, 8u);
  RecordProperty("refused_rounds", refused);
}

}  // namespace
