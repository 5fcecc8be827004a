// The stemming transformation over libstemmer, and its prototype.
#include "kernel/tera/tera_stem.h"

#include <libstemmer.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_uni_maps.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

struct StemKeyword {
  const char* keyword;
  const char* algorithm;
  bool needsUtf8;
};

const StemKeyword kKeywords[] = {
    {"STEM_DA", "da", false}, {"STEM_NL", "nl", false}, {"STEM_EN", "en", false},
    {"STEM_FI", "fi", false}, {"STEM_FR", "fr", false}, {"STEM_DE", "de", false},
    {"STEM_HU", "hu", false}, {"STEM_IT", "it", false}, {"STEM_NO", "no", false},
    {"STEM_PT", "pt", false}, {"STEM_RO", "ro", true},  {"STEM_RU", "ru", true},
    {"STEM_ES", "es", false}, {"STEM_SV", "sv", false}, {"STEM_TR", "tr", true},
    {"STEM_PORTER", "porter", false},
};

constexpr int kCapitalI = 0x49;
constexpr int kDotlessI = 0x131;

struct StemmerDeleter {
  void operator()(sb_stemmer* s) const { sb_stemmer_delete(s); }
};
using Stemmer = std::unique_ptr<sb_stemmer, StemmerDeleter>;

// Null for a missing name, an unknown algorithm, an algorithm without that
// encoding, or no memory.
Stemmer open_stemmer(const char* language, const char* encoding) {
  if (language == nullptr || *language == 0 || encoding == nullptr || *encoding == 0)
    return nullptr;
  return Stemmer(sb_stemmer_new(language, encoding));
}

bool is_utf8(const char* encoding) { return strcmp(encoding, SnowballTransform::UTF_8) == 0; }

int lower(int uni, bool turkish) {
  if (turkish && uni == kCapitalI) return kDotlessI;
  return tera_uni_to_lower(uni);
}

// Characters whose lower case is themselves keep their bytes, so code points
// the encoder would refuse (above U+10FFFF) pass unchanged.
std::string lower_utf8(const char* query, bool turkish) {
  std::string out;
  for (const char* p = query; *p;) {
    int uni;
    int len = TeraUtf::to_uni(&uni, p);
    int low = lower(uni, turkish);
    if (low == uni) {
      out.append(p, len);
    } else {
      char buf[4];
      out.append(buf, TeraUtf::from_uni(low, buf));
    }
    p += len;
  }
  return out;
}

// A lower-case letter the charset cannot hold is left out.
std::string lower_latin1(const char* query, bool turkish) {
  static const int* const charset = tera_get_charset_map("iso8859-1");
  std::string out;
  for (const unsigned char* p = (const unsigned char*)query; *p; ++p) {
    int uni = charset[*p];
    if (uni < 0) continue;
    int low = lower(uni, turkish);
    if (low <= 127) {
      out += (char)low;
      continue;
    }
    for (int b = 128; b < 256; ++b) {
      if (charset[b] == low) {
        out += (char)b;
        break;
      }
    }
  }
  return out;
}

}  // namespace

SnowballTransform::SnowballTransform() : language(nullptr), encoding(nullptr) {}

SnowballTransform::SnowballTransform(const char* language_name, const char* encoding_name)
    : language(memAt.attach(language_name)), encoding(memAt.attach(encoding_name)) {}

char* SnowballTransform::code(const char* query, ZodAttach* at) {
  if (query == nullptr) return nullptr;
  if (*query == 0) return at->attach("");
  Stemmer stemmer = open_stemmer(language, encoding);
  if (!stemmer)
    throw ZodException(nullptr, "Unsupported language and/or encoding (%s/%s)!",
                       language ? language : "", encoding ? encoding : "");
  bool turkish = strcmp(language, "tr") == 0;
  std::string text = is_utf8(encoding) ? lower_utf8(query, turkish) : lower_latin1(query, turkish);
  // libstemmer counts in int; a word this long has no stem worth finding.
  if (text.size() > (size_t)INT_MAX) return nullptr;
  const sb_symbol* stem =
      sb_stemmer_stem(stemmer.get(), (const sb_symbol*)text.data(), (int)text.size());
  if (stem == nullptr) return nullptr;
  return at->attach((const char*)stem, sb_stemmer_length(stemmer.get()));
}

int SnowballTransform::read(ZodFile* file) {
  ZodAttach temp;
  char* language_name = file->get_string(&temp);
  char* encoding_name = file->get_string(&temp);
  if (file->has_failed() || !open_stemmer(language_name, encoding_name)) return -1;
  memAt.release();
  language = memAt.attach(language_name);
  encoding = memAt.attach(encoding_name);
  return 0;
}

int SnowballTransform::save(ZodFile* file) const {
  file->put_string(language);
  file->put_string(encoding);
  return 0;
}

int SnowballTransform::magic() const {
  static const int code = magic_number("SNWBX");
  return code;
}

TeraTransform* SnowballTransform::make(const char* description, const char* encoding_name) const {
  if (description == nullptr) return new SnowballTransform();
  const StemKeyword* hit = nullptr;
  for (const StemKeyword& k : kKeywords)
    if (strcmp(description, k.keyword) == 0) hit = &k;
  if (hit == nullptr) return nullptr;
  const char* enc =
      encoding_name != nullptr && strcmp(encoding_name, "utf-8") != 0 ? ISO_8859_1 : UTF_8;
  if (hit->needsUtf8 && !is_utf8(enc))
    throw ZodException(nullptr, "Language '%s' doesn't work without UTF-8 encoding!",
                       hit->algorithm);
  // Refused here rather than at every later call of `code`.
  if (!open_stemmer(hit->algorithm, enc)) {
    if (!is_utf8(enc))
      throw ZodException(nullptr, "Language '%s' doesn't work without UTF-8 encoding!",
                         hit->algorithm);
    throw ZodException(nullptr, "Unsupported language and/or encoding (%s/%s)!", hit->algorithm,
                       enc);
  }
  return new SnowballTransform(hit->algorithm, enc);
}

TeraTransform* SnowballTransform::copy() const {
  return new SnowballTransform(language, encoding);
}

// ---- registration ----

int init_snowball() { return 1; }

namespace {

SnowballTransform snowball_prototype;
TeraTransform::Factory snowball_record(&snowball_prototype, TeraTransform::BUILTIN_PRIORITY,
                                       TeraTransform::RANK_SNOWBALL);

}  // namespace
