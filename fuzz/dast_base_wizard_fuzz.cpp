// Fuzz target: the analysis wizard's passes over an arbitrary data file. The
// first byte chooses the column count (1-4), the header switch and UTF-8
// clipping; every column is analysed and correlated. The frequency pass, its
// dump, the correlation pass and its dump must not crash, hang or leak, and
// leave no file behind in the private temporary directory once the wizard is
// deleted but the lists and the statistics file.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_base_wizard.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size < 1) return 0;
  int columns = 1 + (data[0] & 3);
  bool header = (data[0] & 4) != 0;
  bool utf = (data[0] & 8) != 0;
  const char* path = zod_fuzz::mem_file().set(data + 1, size - 1);

  char tmpl[] = "/tmp/dast_base_wizard_fuzz.XXXXXX";
  zod_fuzz::check(mkdtemp(tmpl) != nullptr, "mkdtemp");
  std::string dir = tmpl;
  std::string stats = dir + "/stats.txt";
  const char* names[] = {"A", "B", "C", "D"};
  int flags[] = {3, 3, 3, 3};
  {
    DastBaseWizard wiz(path, header, utf, '\t', columns, names, flags, stats.c_str(), dir.c_str(),
                       ZodReporter::null());
    try {
      if (wiz.collect_frequency_stats() >= 0 && wiz.dump_frequency_stats() == 0 &&
          wiz.collect_correlation_stats() >= 0)
        wiz.dump_correlation_stats();
    } catch (const ZodException&) {
      // A read error leaves the pass; the wizard must still clean up.
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    zod_fuzz::check(name == "stats.txt" || (name.size() > 9 && name.compare(name.size() - 9, 9, ".freq.txt") == 0),
                    "a spill file outlived the wizard");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
