// Fuzz target: difference texts through `update`. Byte 0 holds the options
// (bits 0-2: fields per record - 1, bit 3: purge, bit 4: implicit deletion,
// bits 5-6: parts - 1, bit 7: a relation diff with the wildcard index, fed
// also the cascading file of a dimension diff over the same text), byte 1
// the id columns (bit c: column c; none means column 0). The rest is cut at
// lines "==" into sections: the first ones are the input parts, the others
// difference files. Every job must end; every line written must come from
// an input or a difference text, and no temporary may be left behind.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/damo/damo_diff_dim.h"
#include "kernel/zod/zod_except.h"

namespace {

const std::string& work_dir() {
  static const std::string dir = [] {
    std::string pattern = "/tmp/zandrel_damo_diff_fuzz_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    zod_fuzz::check(mkdtemp(buf.data()) != nullptr, "mkdtemp");
    std::string d = buf.data();
    static std::string to_remove;
    to_remove = d;
    std::atexit([] { std::system(("rm -rf " + to_remove).c_str()); });
    return d;
  }();
  return dir;
}

std::string path(const std::string& name) { return work_dir() + "/" + name; }

void write_file(const std::string& name, const std::string& text) {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_file(const std::string& name) {
  std::ifstream in(path(name), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void clear_dir() {
  DIR* d = opendir(work_dir().c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' || (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")))
      names.push_back(e->d_name);
  closedir(d);
  for (const std::string& n : names) unlink(path(n).c_str());
}

int count_files() {
  DIR* d = opendir(work_dir().c_str());
  int n = 0;
  while (dirent* e = readdir(d)) n += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
  closedir(d);
  return n;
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

// Every line, and its part before a NUL byte (difference lines end there).
void add_lines(std::set<std::string>* known, const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      known->insert(line);
      known->insert(line.substr(0, line.find('\0')));
      line.clear();
    } else {
      line += c;
    }
  }
  known->insert(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size < 2) return 0;
  int num_fields = 1 + (data[0] & 7);
  int purge = (data[0] >> 3) & 1;
  int implicit = (data[0] >> 4) & 1;
  int parts = 1 + ((data[0] >> 5) & 3);
  bool relation = data[0] >> 7;
  if (relation && num_fields < 2) num_fields = 2;
  std::vector<int> ids;
  for (int c = 0; c < num_fields; ++c)
    if (data[1] >> c & 1) ids.push_back(c);
  if (ids.empty()) ids.push_back(0);

  clear_dir();
  std::vector<std::string> sections = sections_of(std::string((const char*)data + 2, size - 2));
  std::set<std::string> known;
  for (const std::string& s : sections) add_lines(&known, s);
  int files = 0;
  try {
    DamoDiff* job = nullptr;
    DamoRelationDiff* rel = nullptr;
    if (relation) {
      rel = new DamoRelationDiff(ids.data(), (int)ids.size(), num_fields, purge, implicit);
      // Master key column 0, slave key the last column.
      rel->init(nullptr, 1, 0, 2, num_fields);
      job = rel;
    } else {
      job = new DamoDiff(ids.data(), (int)ids.size(), num_fields, purge, implicit);
    }
    std::unique_ptr<DamoDiff> owned(job);
    for (int p = 0; p < parts; ++p) {
      std::string in = "in" + std::to_string(p);
      write_file(in, (size_t)p < sections.size() ? sections[(size_t)p] : "");
      job->add_file(path(in).c_str(), path("out" + std::to_string(p)).c_str());
    }
    job->set_del_file(path("del").c_str());
    job->set_explicit_del_file(path("xdel").c_str());
    files = 2 * parts + 2;  // inputs, outputs and the two deletion files
    for (size_t s = (size_t)parts; s < sections.size(); ++s) {
      std::string d = "d" + std::to_string(s);
      write_file(d, sections[s]);
      ++files;
      if (relation) {
        // The same text as master deletions: its cascade is read first.
        int key = 0;
        DamoDimensionDiff dim(&key, 1, num_fields, 0, 0);
        dim.init("MASTER", num_fields, ids.data(), (int)ids.size());
        dim.add_diff(path(d).c_str(), nullptr);
        std::string c = "c" + std::to_string(s);
        int n = dim.add_cascading_deletions(path(c).c_str());
        zod_fuzz::check(n >= 0, "a cascading file not written");
        if (n > 0) {
          ++files;
          add_lines(&known, read_file(c));
          job->add_diff(path(c).c_str(), nullptr);
        }
      }
      job->add_diff(path(d).c_str(), nullptr);
    }
    job->update(nullptr);
  } catch (const ZodException&) {
    return 0;
  }
  zod_fuzz::check(count_files() == files, "a temporary left behind or an output missing");
  for (int p = 0; p < parts; ++p) {
    std::set<std::string> lines;
    add_lines(&lines, read_file("out" + std::to_string(p)));
    for (const std::string& l : lines) zod_fuzz::check(known.count(l) > 0, "an output line from nowhere");
  }
  return 0;
}
