// Fuzz target: completer tables through a whole completion. Byte 0 holds the
// options (bits 0-1: join type, bit 2: a slave table, bit 3: the relation
// read into its tree, bits 4-5: master columns - 1, bits 6-7: relation
// columns - 2), byte 1 the slave columns - 1 (bits 0-1) and the key columns
// (bit 2: master key in master column 1, bit 3: master key in relation column
// 1, bit 4: slave key in the last relation column). The rest is cut at lines
// "==" into the master, relation and slave tables. Every run must end; every
// output line has its table's column count, and every key of a relation
// output line has a line in the dimension outputs.
// Bit 5 of byte 1 makes the run an update of a fixed base (master NAME MID,
// relation MID STREET CITY SID, slave SID PHONE MAIL; bytes 0 and 1 give
// only the join type): sections 4 to 6 are the master, relation and slave
// deletion files, and the deletion set written after the run must be one
// the base reads, with the file size its count promises.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/damo/damo_complete.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"

namespace {

const std::string& work_dir() {
  static const std::string dir = [] {
    std::string pattern = "/tmp/zandrel_damo_complete_fuzz_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    zod_fuzz::check(mkdtemp(buf.data()) != nullptr, "mkdtemp");
    static std::string to_remove;
    to_remove = buf.data();
    std::atexit([] { std::system(("rm -rf " + to_remove).c_str()); });
    return to_remove;
  }();
  return dir;
}

std::string path(const std::string& name) { return work_dir() + "/" + name; }

void write_file(const std::string& name, const std::string& text) {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out << text;
}

typedef std::vector<std::string> Row;

std::vector<Row> read_rows(const std::string& name) {
  std::ifstream in(path(name), std::ios::binary);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    Row r(1);
    for (char c : line) {
      if (c == '\t')
        r.emplace_back();
      else
        r.back() += c;
    }
    rows.push_back(r);
  }
  return rows;
}

std::vector<std::string> sections_of(const std::string& text) {
  std::vector<std::string> out(1);
  size_t from = 0;
  while (from < text.size()) {
    size_t lf = text.find('\n', from);
    std::string line = text.substr(from, lf == std::string::npos ? std::string::npos : lf - from);
    if (line == "==")
      out.emplace_back();
    else
      out.back() += line + "\n";
    from = lf == std::string::npos ? text.size() : lf + 1;
  }
  return out;
}

// The keys in column `col` of the rows, each row checked for `width` columns.
std::set<std::string> keys_of(const std::vector<Row>& rows, size_t width, size_t col) {
  std::set<std::string> keys;
  for (const Row& r : rows) {
    zod_fuzz::check(r.size() == width, "an output line of the wrong width");
    keys.insert(r[col]);
  }
  return keys;
}

// The base of the update mode, built once from a fixed first delivery.
DastBase* update_base() {
  static DastBase* base = [] {
    static const char* const names[] = {"NAME", "MID", "STREET", "CITY", "SID", "PHONE", "MAIL"};
    static const char* const types[] = {
        "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|NONE|ORIGINAL",
        "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|OPTIMIZED|FULL|ORIGINAL",
        "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|FULL|ORIGINAL",
        "BASIC|CHANGING|NONE|ORIGINAL"};
    write_file("base_m", "Anna\tM1\nBert\tM2\nCarl\tM3\n");
    write_file("base_r", "M1\tMain\tC1\tS1\nM1\tSide\tC1\tS2\nM2\tHigh\tC2\tS2\nM3\tLow\tC3\tS1\n");
    write_file("base_s", "S1\t111\ta@x\nS2\t222\tb@x\n");
    auto* b = new DastBase(7, names, nullptr, "multi", work_dir().c_str(), "utf-8", 0, 0, "v1", 0,
                           0);
    for (int i = 0; i < 7; ++i)
      zod_fuzz::check(b->assign(names[i], types[i], 0, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(),
                                0) == 0,
                      "assign a base field");
    zod_fuzz::check(b->make_multi_table("MID", 2, path("base_r").c_str(), 4, "SID",
                                        path("base_s").c_str(), 4, path("base_m").c_str(), "NONE",
                                        path("multi.base").c_str(), nullptr, nullptr) == 0,
                    "build the base");
    return b;
  }();
  return base;
}

// Checks the deletion set of an update: its size is the one its count
// promises and the base reads it as that many records.
void check_delset(int count, DastBase* base) {
  zod_fuzz::check(count >= 0, "dumping the deletion set failed");
  std::ifstream in(path("delset"), std::ios::binary | std::ios::ate);
  long size = (long)in.tellg();
  zod_fuzz::check(size == (count > 0 ? 8 + 4L * count : 4), "a deletion set of the wrong size");
  ZodAttach at;
  DastInfoList* list = base->load_delset(path("delset").c_str(), &at);
  zod_fuzz::check(list != nullptr && list->get_size() == count,
                  "the base refused the deletion set");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size < 2) return 0;
  static const char* const joins[] = {"inner", "left_outer", "right_outer", "full_outer"};
  const char* join = joins[data[0] & 3];
  bool update = (data[1] >> 5) & 1;
  bool slave = update || ((data[0] >> 2) & 1);
  int consolidate = (data[0] >> 3) & 1;
  int num_master = update ? 2 : 1 + ((data[0] >> 4) & 3);
  int num_relation = update ? 4 : 2 + ((data[0] >> 6) & 3);
  int num_slave = update ? 3 : 1 + (data[1] & 3);
  int mm = update || ((data[1] >> 2 & 1) && num_master > 1) ? 1 : 0;
  int mr = !update && (data[1] >> 3 & 1) && num_relation > 2 ? 1 : 0;
  int sr = update || (data[1] >> 4 & 1) ? num_relation - 1 : (mr == 0 ? 1 : 0);
  int ss = 0;

  std::vector<std::string> sections = sections_of(std::string((const char*)data + 2, size - 2));
  sections.resize(6);
  write_file("m", sections[0]);
  write_file("r", sections[1]);
  write_file("s", sections[2]);
  write_file("md", sections[3]);
  write_file("rd", sections[4]);
  write_file("sd", sections[5]);
  try {
    DamoTableCompleter tc(path("m").c_str(), path("r").c_str(), slave ? path("s").c_str() : nullptr,
                          mm, mr, sr, ss, num_master, num_relation, num_slave, join, nullptr, 0,
                          nullptr, consolidate);
    if (update) {
      tc.set_main_base(update_base());
      zod_fuzz::check(tc.delete_entries(path("md").c_str(), path("rd").c_str(),
                                        path("sd").c_str(), nullptr) == 0,
                      "deletion files over a main base failed");
    }
    zod_fuzz::check(tc.run(nullptr) == 0, "a run over existing tables failed");
    if (update) check_delset(tc.dump_delset(path("delset").c_str(), nullptr), update_base());
  } catch (const ZodException&) {
    return 0;  // a reader refused the text
  }
  std::set<std::string> masters = keys_of(read_rows("m.comp"), (size_t)num_master, (size_t)mm);
  std::set<std::string> slaves;
  if (slave) slaves = keys_of(read_rows("s.comp"), (size_t)num_slave, (size_t)ss);
  for (const Row& r : read_rows("r.comp")) {
    zod_fuzz::check(r.size() == (size_t)num_relation, "a relation line of the wrong width");
    zod_fuzz::check(masters.count(r[(size_t)mr]) > 0, "a master key without its line");
    if (slave) zod_fuzz::check(slaves.count(r[(size_t)sr]) > 0, "a slave key without its line");
  }
  return 0;
}
