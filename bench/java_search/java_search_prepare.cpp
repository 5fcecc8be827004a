// Prepares the Java search benchmark: generated persons built into a base
// with the fields, session configuration and query recipe of the C++ session
// benchmark (bench/session_persons.h), saved into a directory that the Java
// program and its C++ twin both read:
//   persons.zdd   the saved base
//   session.cfg   the session configuration text
//   queries.tsv   one query a line, the seven base fields' values separated
//                 by TAB ("" for a missing field)
//   stamp         the record and query counts, written last: a directory
//                 with a stamp is complete.
// With "peer" also what a peer without our base needs (the Python search
// benchmark's thefuzz comparison) and what recall is judged by:
//   truth.tsv     one line per query: the record id the query was made from
//   records.tsv   one line per record: its id, then its seven values by TAB
// Usage: java_search_prepare <dir> <persons> <queries> [peer]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/session_persons.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/zod/zod_report.h"

namespace {

std::string tsv(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t f = 0; f < fields.size(); ++f) line += (f ? "\t" : "") + fields[f];
  return line;
}

int fail(const std::string& why) {
  fprintf(stderr, "java_search_prepare: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool peer = argc == 5 && std::string(argv[4]) == "peer";
  if (argc != 4 && !peer) return fail("usage: java_search_prepare <dir> <persons> <queries> [peer]");
  const std::string dir = argv[1];
  const long persons = atol(argv[2]), num_queries = atol(argv[3]);
  if (persons < 2 || num_queries < 1) return fail("persons must be 2 or more, queries 1 or more");
  dare_test::PersonEvalBase built((size_t)persons, 42, session_persons::kFields);
  if (!built.ok) return fail("base not built: " + built.error);
  if (built.base->dump((dir + "/persons.zdd").c_str(), nullptr) < 0) return fail("base not saved");
  std::ofstream ses(dir + "/session.cfg", std::ios::binary);
  ses << session_persons::session_text();
  std::ofstream queries(dir + "/queries.tsv", std::ios::binary);
  std::ofstream truth;
  if (peer) truth.open(dir + "/truth.tsv", std::ios::binary);
  dare_test::Rng rng(11);
  for (long i = 0; i < num_queries; ++i) {
    const session_persons::Query q = session_persons::make_query(built, rng);
    queries << tsv(q.fields) << '\n';
    if (peer) truth << q.record << '\n';
  }
  ses.close();
  queries.close();
  if (!ses || !queries) return fail("session or query file not written");
  if (peer) {
    std::ofstream records(dir + "/records.tsv", std::ios::binary);
    for (Large r = 1; r < built.num_records(); ++r) {
      std::vector<std::string> values;
      for (int f = 0; f < session_persons::kNumBaseFields; ++f)
        values.push_back(session_persons::value_of(built, r, f));
      records << r << '\t' << tsv(values) << '\n';
    }
    truth.close();
    records.close();
    if (!truth || !records) return fail("truth or record file not written");
  }
  std::ofstream stamp(dir + "/stamp", std::ios::binary);
  stamp << persons << ' ' << num_queries << '\n';
  stamp.close();
  return stamp ? 0 : fail("stamp not written");
}
