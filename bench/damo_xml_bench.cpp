// XML extraction: a generated file of records (an id and a kind as
// attributes, a name with entities and accented letters, an address with a
// zip attribute, zero to three tags, a note as text or CDATA, and content
// that is not extracted) turned into a TAB-separated record file of seven
// fields by DamoExtract, and the same lines by `xmlstarlet sel`.
//
// Each size runs in its own child processes, so each peak is that size's
// alone: our extraction re-executes this binary (the child reports its own
// high-water mark; a forked parent's pages would count otherwise) and
// xmlstarlet's peak comes from wait4 (which adds the few MiB of this
// process's own pages at the fork). Figures are the best time and the
// largest peak of the rounds. The first round checks that both outputs have
// the same lines. Budgets: extract/xmlstarlet <= 1, and our peak at the
// largest size <= 1.2 x the peak at the smallest.
//
// DAMO_XML_BENCH_MB: sizes in MB (10^6 bytes), comma-separated, "20,200" by
// default; DAMO_XML_BENCH_ROUNDS: rounds per size, 3 by default. Without
// xmlstarlet only our figures are reported.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_peak.h"
#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_input.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"

namespace {

constexpr int kFields = 7;
const char* const kRecordPath = "/records/record";
const char* const kFieldPaths[kFields] = {"@id", "@kind", "name", "address/@zip", "address/city", "tags/tag", "note"};
// The field of several nodes.
constexpr int kTagsField = 5;

// The child's environment: the source, the output and where the child
// writes its peak in KiB.
const char* const kChildInput = "DAMO_XML_BENCH_CHILD_INPUT";
const char* const kChildOutput = "DAMO_XML_BENCH_CHILD_OUTPUT";
const char* const kChildReport = "DAMO_XML_BENCH_CHILD_REPORT";

std::vector<int> sizes_mb() {
  std::vector<int> out;
  const char* env = std::getenv("DAMO_XML_BENCH_MB");
  std::string list = env && *env ? env : "20,200";
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    int mb = std::atoi(list.substr(from, comma - from).c_str());
    if (mb > 0) out.push_back(mb);
    from = comma + 1;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.empty()) out.push_back(20);
  return out;
}

int rounds() {
  const char* env = std::getenv("DAMO_XML_BENCH_ROUNDS");
  int n = env ? std::atoi(env) : 3;
  return n > 0 ? n : 1;
}

const std::string& work_dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/zandrel_damo_xml_bench_XXXXXX";
    std::string out = mkdtemp(pattern) ? pattern : "/tmp";
    static std::string to_remove;
    to_remove = out;
    std::atexit([] { std::system(("rm -rf '" + to_remove + "'").c_str()); });
    return out;
  }();
  return dir;
}

struct XmlFile {
  std::string path;
  long bytes = 0;
  long records = 0;
};

// Pretty-printed as a tool would write it; no TAB or line break inside a
// value, where our reader makes a blank and xmlstarlet keeps the character.
XmlFile write_xml(int mb) {
  XmlFile out;
  out.path = work_dir() + "/input_" + std::to_string(mb) + ".xml";
  FILE* f = std::fopen(out.path.c_str(), "wb");
  if (f == nullptr) return out;
  std::vector<char> buffer(1 << 20);
  std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  std::mt19937 rng(20261215u + (unsigned)mb);
  const char* first[] = {"Anna", "Ann Marie", "Bernd", "Carla", "Dieter", "Eva", "Frank", "Gisela", "J&#xFC;rgen"};
  const char* last[] = {"Schmidt", "M\xC3\xBCller &amp; S\xC3\xB6hne", "Meier", "Becker", "Wagner", "Hoffmann"};
  const char* streets[] = {"Hauptstr.", "Am Markt", "Lindenweg", "Bahnhofstr.", "Kirchgasse"};
  const char* cities[] = {"Bonn", "K\xC3\xB6ln", "Ulm", "Bad T\xC3\xB6lz", "Kiel"};
  const char* tags[] = {"new", "vip", "b2b", "dormant", "eu"};
  const long target = (long)mb * 1000000L;
  long written = std::fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<records>\n");
  while (written < target) {
    long id = 100000000L + out.records++;
    written += std::fprintf(f,
                            "  <record id=\"R%ld\" kind=\"%s\">\n"
                            "    <name>%s %s</name>\n"
                            "    <address zip=\"%05u\">\n"
                            "      <street>%s %u</street>\n"
                            "      <city>%s</city>\n"
                            "    </address>\n"
                            "    <phone>+49 %u %07u</phone>\n",
                            id, rng() % 3 ? "person" : "firm", first[rng() % 9], last[rng() % 6],
                            (unsigned)(rng() % 100000), streets[rng() % 5], (unsigned)(rng() % 200 + 1),
                            cities[rng() % 5], (unsigned)(rng() % 900 + 100), (unsigned)(rng() % 10000000));
    int num_tags = (int)(rng() % 4);
    if (num_tags == 0) {
      // No tag: a missing field, filled with the empty text.
      written += std::fprintf(f, "    <tags/>\n");
    } else {
      written += std::fprintf(f, "    <tags>");
      for (int t = 0; t < num_tags; ++t) written += std::fprintf(f, "<tag>%s</tag>", tags[rng() % 5]);
      written += std::fprintf(f, "</tags>\n");
    }
    switch (rng() % 4) {
      case 0:
        written += std::fprintf(f, "    <note><![CDATA[call <after> 17:00 & ask for %s]]></note>\n", first[rng() % 8]);
        break;
      case 1:
        written += std::fprintf(f, "    <note>prefers mail &lt;no calls&gt;</note>\n");
        break;
      default:
        written += std::fprintf(f, "    <note/>\n");
        break;
    }
    written += std::fprintf(f, "    <!-- imported batch %u -->\n  </record>\n", (unsigned)(rng() % 50));
  }
  written += std::fprintf(f, "</records>\n");
  if (std::fclose(f) != 0) return XmlFile();
  out.bytes = written;
  return out;
}

const XmlFile& xml_file(int mb) {
  static std::map<int, XmlFile> files;
  auto found = files.find(mb);
  if (found == files.end()) found = files.emplace(mb, write_xml(mb)).first;
  return found->second;
}

// The extraction itself; 0 on success.
int extract_xml(const char* input, const char* output) {
  DamoExtract job(kFields, 0, output, kFields, 0);
  job.xml_file(kRecordPath, kFieldPaths, kFields, nullptr, 0, input);
  for (int i = 0; i < kFields; ++i) {
    DamoField* f = new DamoField(kFieldPaths[i]);
    f->set_source(i);
    job.add_field(f);
  }
  return job.extract(DamoInput::FILL_FIELDS, "", 0, nullptr, nullptr, nullptr, 0, 1);
}

// In the re-executed child this runs before main: the extraction, its peak
// written to the report file, then the child ends.
const bool kChildRun = [] {
  const char* input = std::getenv(kChildInput);
  const char* output = std::getenv(kChildOutput);
  const char* report = std::getenv(kChildReport);
  if (input == nullptr || output == nullptr || report == nullptr) return false;
  int rc;
  try {
    rc = extract_xml(input, output);
  } catch (const ZodException& e) {
    ZodAttach at;
    const char* text = e.what(&at);
    std::fprintf(stderr, "extraction failed: %s\n", text ? text : "");
    rc = 1;
  }
  if (FILE* f = std::fopen(report, "w")) {
    std::fprintf(f, "%ld\n", bench_peak::status_kib("VmHWM"));
    std::fclose(f);
  }
  std::fflush(nullptr);
  _exit(rc == 0 ? 0 : 1);
}();

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  long peak_kib = 0;  // wait4's figure
};

// Runs `argv` with `env_add` added to the environment and stdout to
// `stdout_file` (or /dev/null).
ChildRun run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env_add,
                   const std::string& stdout_file) {
  ChildRun out;
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const std::string& e : env_add) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const std::string target = stdout_file.empty() ? "/dev/null" : stdout_file;
  std::fflush(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return out;
  if (pid == 0) {
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
    close(fd);
    execvpe(args[0], args.data(), env.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return out;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.peak_kib = usage.ru_maxrss;
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

ChildRun run_ours(const XmlFile& x, const std::string& output) {
  std::string report = output + ".peak";
  ChildRun run = run_child({"/proc/self/exe"},
                           {std::string(kChildInput) + "=" + x.path, std::string(kChildOutput) + "=" + output,
                            std::string(kChildReport) + "=" + report},
                           "");
  // The child's own high-water mark: its image after exec only.
  std::ifstream f(report);
  long kib = 0;
  if (run.ok && (f >> kib) && kib > 0)
    run.peak_kib = kib;
  else
    run.ok = false;
  return run;
}

// The same lines: fields TAB-separated, the nodes of the multi-valued
// field joined with '|'.
ChildRun run_xmlstarlet(const XmlFile& x, const std::string& output) {
  std::vector<std::string> args = {"xmlstarlet", "sel", "-T", "-t", "-m", kRecordPath};
  for (int i = 0; i < kFields; ++i) {
    if (i > 0) args.insert(args.end(), {"-o", "\t"});
    if (i == kTagsField)
      args.insert(args.end(), {"-m", kFieldPaths[i], "-i", "position() > 1", "-o", "|", "-b", "-v", ".", "-b"});
    else
      args.insert(args.end(), {"-v", kFieldPaths[i]});
  }
  args.insert(args.end(), {"-n", x.path});
  return run_child(args, {}, output);
}

bool has_xmlstarlet() { return std::system("xmlstarlet --version >/dev/null 2>&1") == 0; }

// Empty when both files hold the same lines in the same order; otherwise
// what differs first.
std::string compare_lines(const std::string& ours, const std::string& theirs, long expected) {
  std::ifstream a(ours), b(theirs);
  std::string la, lb;
  long n = 0;
  for (;;) {
    bool ga = (bool)std::getline(a, la), gb = (bool)std::getline(b, lb);
    if (!ga && !gb) break;
    ++n;
    if (ga != gb || la != lb)
      return "line " + std::to_string(n) + ": ours '" + (ga ? la : "<end>") + "', xmlstarlet '" + (gb ? lb : "<end>") +
             "'";
  }
  if (n != expected) return std::to_string(n) + " lines for " + std::to_string(expected) + " records";
  return "";
}

struct SizeFigures {
  bool done = false;
  std::string error;
  double bytes = 0;
  double records = 0;
  double ours_s = 1e9, ours_peak_mib = 0;
  bool peer = false;
  double peer_s = 1e9, peer_peak_mib = 0;
};

const SizeFigures& measure(int mb) {
  static std::map<int, SizeFigures> done;
  SizeFigures& s = done[mb];
  if (s.done) return s;
  s.done = true;
  const XmlFile& x = xml_file(mb);
  if (x.bytes == 0) {
    s.error = "cannot write " + x.path;
    return s;
  }
  s.bytes = (double)x.bytes;
  s.records = (double)x.records;
  s.peer = has_xmlstarlet();
  std::string ours_out = work_dir() + "/ours_" + std::to_string(mb) + ".txt";
  std::string peer_out = work_dir() + "/xmlstarlet_" + std::to_string(mb) + ".txt";
  for (int round = 0; round < rounds(); ++round) {
    ChildRun ours = run_ours(x, ours_out);
    if (!ours.ok) {
      s.error = "extraction failed";
      return s;
    }
    s.ours_s = std::min(s.ours_s, ours.seconds);
    s.ours_peak_mib = std::max(s.ours_peak_mib, ours.peak_kib / 1024.0);
    if (!s.peer) continue;
    ChildRun peer = run_xmlstarlet(x, peer_out);
    if (!peer.ok) {
      s.error = "xmlstarlet failed";
      return s;
    }
    s.peer_s = std::min(s.peer_s, peer.seconds);
    s.peer_peak_mib = std::max(s.peer_peak_mib, peer.peak_kib / 1024.0);
    if (round == 0) {
      s.error = compare_lines(ours_out, peer_out, x.records);
      if (!s.error.empty()) return s;
    }
  }
  std::remove(ours_out.c_str());
  std::remove(peer_out.c_str());
  return s;
}

void BM_DamoXmlRatio(benchmark::State& state, int mb) {
  const SizeFigures* s = nullptr;
  for (auto _ : state) s = &measure(mb);
  if (!s->error.empty()) {
    state.SkipWithError(s->error.c_str());
    return;
  }
  state.counters["MB"] = s->bytes / 1e6;
  state.counters["records"] = s->records;
  state.counters["extract_s"] = s->ours_s;
  state.counters["extract_peak_MiB"] = s->ours_peak_mib;
  if (s->peer) {
    state.counters["xmlstarlet_s"] = s->peer_s;
    state.counters["xmlstarlet_peak_MiB"] = s->peer_peak_mib;
    state.counters["extract_per_xmlstarlet"] = s->ours_s / s->peer_s;
  } else {
    state.SetLabel("xmlstarlet missing: our figures only");
  }
}

// The child's peak over a file of one record: what the process holds
// before it reads (mostly the mapped libraries).
double baseline_peak_mib() {
  std::string path = work_dir() + "/one_record.xml";
  {
    std::ofstream f(path, std::ios::binary);
    f << "<records><record id=\"R1\" kind=\"firm\"><name>A</name><address zip=\"1\"/><tags/><note/></record>"
         "</records>\n";
  }
  XmlFile x;
  x.path = path;
  ChildRun run = run_ours(x, work_dir() + "/one_record.txt");
  return run.ok ? run.peak_kib / 1024.0 : 0;
}

// Our peak at the largest size over the peak at the smallest (budget 1.2),
// and what the reading added above the baseline at both sizes.
void BM_DamoXmlPeakGrowth(benchmark::State& state) {
  std::vector<int> mb = sizes_mb();
  const SizeFigures *small = nullptr, *large = nullptr;
  double base = 0;
  for (auto _ : state) {
    small = &measure(mb.front());
    large = &measure(mb.back());
    base = baseline_peak_mib();
  }
  if (!small->error.empty() || !large->error.empty()) {
    state.SkipWithError((small->error.empty() ? large->error : small->error).c_str());
    return;
  }
  state.SetLabel(std::to_string(mb.back()) + " MB over " + std::to_string(mb.front()) + " MB");
  state.counters["small_peak_MiB"] = small->ours_peak_mib;
  state.counters["large_peak_MiB"] = large->ours_peak_mib;
  state.counters["peak_large_per_small"] = large->ours_peak_mib / small->ours_peak_mib;
  state.counters["baseline_peak_MiB"] = base;
  // A ratio of the added figures would be noise: both are small.
  if (base > 0) {
    state.counters["small_added_MiB"] = small->ours_peak_mib - base;
    state.counters["large_added_MiB"] = large->ours_peak_mib - base;
  }
}

// The extraction in this process at the smallest size, for profiling.
void BM_DamoXmlExtract(benchmark::State& state) {
  const XmlFile& x = xml_file(sizes_mb().front());
  std::string out = work_dir() + "/in_process.txt";
  for (auto _ : state) {
    if (extract_xml(x.path.c_str(), out.c_str()) != 0) {
      state.SkipWithError("extraction failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * x.records);
  state.SetBytesProcessed(state.iterations() * x.bytes);
}

const bool kRegistered = [] {
  for (int mb : sizes_mb())
    benchmark::RegisterBenchmark(("BM_DamoXmlRatio/" + std::to_string(mb) + "MB").c_str(), BM_DamoXmlRatio, mb)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  benchmark::RegisterBenchmark("BM_DamoXmlPeakGrowth", BM_DamoXmlPeakGrowth)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime();
  return true;
}();

BENCHMARK(BM_DamoXmlExtract)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
