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
// Usage: java_search_prepare <dir> <persons> <queries>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/session_persons.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/zod/zod_report.h"

namespace {

// The queries as lines: the base fields' values separated by TAB.
std::string query_line(const dare_test::PersonEvalBase& b, dare_test::Rng& rng) {
  const session_persons::Query q = session_persons::make_query(b, rng);
  std::string line;
  for (size_t f = 0; f < q.fields.size(); ++f) line += (f ? "\t" : "") + q.fields[f];
  return line;
}

int fail(const std::string& why) {
  fprintf(stderr, "java_search_prepare: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: java_search_prepare <dir> <persons> <queries>");
  const std::string dir = argv[1];
  const long persons = atol(argv[2]), num_queries = atol(argv[3]);
  if (persons < 2 || num_queries < 1) return fail("persons must be 2 or more, queries 1 or more");
  dare_test::PersonEvalBase built((size_t)persons, 42, session_persons::kFields);
  if (!built.ok) return fail("base not built: " + built.error);
  if (built.base->dump((dir + "/persons.zdd").c_str(), nullptr) < 0) return fail("base not saved");
  std::ofstream ses(dir + "/session.cfg", std::ios::binary);
  ses << session_persons::session_text();
  std::ofstream queries(dir + "/queries.tsv", std::ios::binary);
  dare_test::Rng rng(11);
  for (long i = 0; i < num_queries; ++i) queries << query_line(built, rng) << '\n';
  ses.close();
  queries.close();
  if (!ses || !queries) return fail("session or query file not written");
  std::ofstream stamp(dir + "/stamp", std::ios::binary);
  stamp << persons << ' ' << num_queries << '\n';
  stamp.close();
  return stamp ? 0 : fail("stamp not written");
}
