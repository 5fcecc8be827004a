// Prepares the thefuzz peer comparison of the Python search benchmark: the
// persons, session file and queries of the Java search benchmark
// (bench/session_persons.h, same seeds), plus what a peer without our base
// needs and what recall is judged by:
//   persons.zdd   the saved base
//   session.cfg   the session configuration text
//   queries.tsv   one query a line, the seven base fields' values by TAB
//   truth.tsv     one line per query: the record id the query was made from
//   records.tsv   one line per record: its id, then its seven values by TAB
//   stamp         the record and query counts, written last.
// Usage: python_peer_prepare <dir> <persons> <queries>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/session_persons.h"
#include "kernel/dare/test/dare_person_eval.h"

namespace {

int fail(const std::string& why) {
  fprintf(stderr, "python_peer_prepare: %s\n", why.c_str());
  return 1;
}

std::string tsv(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t f = 0; f < fields.size(); ++f) line += (f ? "\t" : "") + fields[f];
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: python_peer_prepare <dir> <persons> <queries>");
  const std::string dir = argv[1];
  const long persons = atol(argv[2]), num_queries = atol(argv[3]);
  if (persons < 2 || num_queries < 1) return fail("persons must be 2 or more, queries 1 or more");
  dare_test::PersonEvalBase built((size_t)persons, 42, session_persons::kFields);
  if (!built.ok) return fail("base not built: " + built.error);
  if (built.base->dump((dir + "/persons.zdd").c_str(), nullptr) < 0) return fail("base not saved");
  std::ofstream ses(dir + "/session.cfg", std::ios::binary);
  ses << session_persons::session_text();
  std::ofstream queries(dir + "/queries.tsv", std::ios::binary), truth(dir + "/truth.tsv", std::ios::binary);
  dare_test::Rng rng(11);
  for (long i = 0; i < num_queries; ++i) {
    const session_persons::Query q = session_persons::make_query(built, rng);
    queries << tsv(q.fields) << '\n';
    truth << q.record << '\n';
  }
  std::ofstream records(dir + "/records.tsv", std::ios::binary);
  for (Large r = 1; r < built.num_records(); ++r) {
    std::vector<std::string> values;
    for (int f = 0; f < session_persons::kNumBaseFields; ++f)
      values.push_back(session_persons::value_of(built, r, f));
    records << r << '\t' << tsv(values) << '\n';
  }
  ses.close();
  queries.close();
  truth.close();
  records.close();
  if (!ses || !queries || !truth || !records) return fail("a session, query, truth or record file not written");
  std::ofstream stamp(dir + "/stamp", std::ios::binary);
  stamp << persons << ' ' << num_queries << '\n';
  stamp.close();
  return stamp ? 0 : fail("stamp not written");
}
