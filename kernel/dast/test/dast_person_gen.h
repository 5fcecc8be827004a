// Deterministic person records for the base build tests and benchmarks: one
// record a line, fields separated by TAB, some values empty, some records
// repeated, some first names carrying '|' aliases ("Bob|Robert"), and cities,
// postcodes and streets clustered so that many persons share them (what makes
// interval fields worth having). The same seed gives the same records on every
// platform (own generator, no library distributions).
//
// Header-only, test and bench code; a generator is used by one thread.
#ifndef DAST_PERSON_GEN_H
#define DAST_PERSON_GEN_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dast_test {

// Field order of a person record; a generator of n fields writes the first n.
inline constexpr int kPersonMaxFields = 8;
inline const char* const kPersonFieldNames[kPersonMaxFields] = {
    "FIRST", "LAST", "STREET", "HOUSE", "POSTCODE", "CITY", "BIRTH", "PHONE"};

class PersonGen {
public:
  // num_fields is clamped to 1..8.
  explicit PersonGen(uint64_t seed = 1, int num_fields = kPersonMaxFields)
      : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull),
        numFields_(num_fields < 1 ? 1 : (num_fields > kPersonMaxFields ? kPersonMaxFields : num_fields)) {}

  int num_fields() const { return numFields_; }

  // The next record line, without its line feed.
  std::string next() {
    // About 3% of the records repeat one of the last records exactly.
    if (!recent_.empty() && below(100) < 3) return recent_[below((uint32_t)recent_.size())];
    std::string line;
    const uint32_t city = skewed(kNumCities);
    for (int f = 0; f < numFields_; ++f) {
      if (f) line += '\t';
      // Every field but the last name is sometimes missing.
      if (f != 1 && below(100) < 4) continue;
      append_field(line, f, city);
    }
    if (recent_.size() < 64)
      recent_.push_back(line);
    else
      recent_[below(64)] = line;
    return line;
  }

private:
  static constexpr uint32_t kNumCities = 40;

  uint64_t state_;
  int numFields_;
  std::vector<std::string> recent_;

  // splitmix64
  uint64_t raw() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return (uint32_t)(raw() % n); }
  // Small values far more often than large ones (roughly 1/x).
  uint32_t skewed(uint32_t n) {
    uint32_t a = below(n), b = below(n);
    return a < b ? a : b;
  }

  void append_field(std::string& line, int f, uint32_t city) {
    static const char* const first[] = {
        "Anna", "Bob", "Carl", "Dora", "Emil", "Frida", "Gustav", "Hanna", "Ida", "Jonas",
        "Karl", "Lena", "Max", "Nina", "Otto", "Paula", "Quirin", "Rosa", "Sven", "Tina",
        "Uwe", "Vera", "Walter", "Xenia", "Yara", "Zoe", "Bill", "Liz", "Kate", "Jim"};
    static const char* const first_alias[][2] = {
        {"Bob", "Robert"}, {"Bill", "William"}, {"Liz", "Elizabeth"},
        {"Kate", "Katherine"}, {"Jim", "James"}, {"Max", "Maximilian"}};
    static const char* const syll[] = {"ber", "ko", "man", "sch", "mid", "ler", "wa", "gner",
                                       "hof", "fi", "scher", "we", "ber", "mey", "er",
                                       "bau", "kra", "us", "wolf", "rich"};
    static const char* const street[] = {
        "Main Street", "Oak Avenue", "Mill Road", "Church Lane", "High Street", "Park Road",
        "Station Road", "Garden Way", "Hill Street", "Lake View", "School Lane", "Bridge Street"};
    static const char* const city_name[] = {
        "Aberdeen", "Bristol", "Cambridge", "Dover", "Exeter", "Falmouth", "Glasgow", "Hull",
        "Inverness", "Jarrow"};
    switch (f) {
      case 0:
        if (below(100) < 6) {
          const auto& a = first_alias[below(6)];
          line += a[0];
          line += '|';
          line += a[1];
        } else {
          line += first[skewed(30)];
        }
        break;
      case 1: {
        uint32_t n = 2 + below(2);
        for (uint32_t i = 0; i < n; ++i) line += syll[skewed(20)];
        // Capitalise the first letter of the name (the field starts after the last TAB).
        size_t at = line.rfind('\t');
        at = (at == std::string::npos) ? 0 : at + 1;
        if (at < line.size() && line[at] >= 'a' && line[at] <= 'z') line[at] = (char)(line[at] - 'a' + 'A');
        break;
      }
      case 2:
        line += street[(city + skewed(12)) % 12];
        break;
      case 3:
        line += std::to_string(1 + skewed(120));
        if (below(10) == 0) line += (char)('a' + below(3));
        break;
      case 4: {
        // A few postcodes per city.
        char buf[16];
        snprintf(buf, sizeof buf, "%05u", 10000 + city * 100 + below(4) * 7);
        line += buf;
        break;
      }
      case 5:
        line += city_name[city % 10];
        if (city >= 10) {
          line += ' ';
          line += std::to_string(city / 10);
        }
        break;
      case 6: {
        char buf[16];
        snprintf(buf, sizeof buf, "%04u-%02u-%02u", 1930 + below(80), 1 + below(12), 1 + below(28));
        line += buf;
        break;
      }
      default: {
        char buf[24];
        snprintf(buf, sizeof buf, "0%u %06u", 30 + city, (unsigned)below(1000000));
        line += buf;
        break;
      }
    }
  }
};

// n records of the generator (seed, num_fields), one string a line.
inline std::vector<std::string> person_lines(size_t n, uint64_t seed = 1,
                                             int num_fields = kPersonMaxFields) {
  PersonGen gen(seed, num_fields);
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(gen.next());
  return out;
}

// Writes n records, each ended by a line feed, to `path`; false when the file
// cannot be written completely.
inline bool write_person_file(const std::string& path, size_t n, uint64_t seed = 1,
                              int num_fields = kPersonMaxFields) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  PersonGen gen(seed, num_fields);
  bool ok = true;
  for (size_t i = 0; i < n && ok; ++i) {
    std::string line = gen.next();
    line += '\n';
    ok = fwrite(line.data(), 1, line.size(), f) == line.size();
  }
  return (fclose(f) == 0) && ok;
}

// Writes the given lines, each ended by a line feed; false on any failure.
inline bool write_lines_file(const std::string& path, const std::vector<std::string>& lines) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  for (const std::string& l : lines) {
    ok = ok && fwrite(l.data(), 1, l.size(), f) == l.size() && fputc('\n', f) != EOF;
  }
  return (fclose(f) == 0) && ok;
}

}  // namespace dast_test

#endif
