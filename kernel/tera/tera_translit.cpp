// Transliteration by rule tables and pinyin, and the registration of their
// prototypes. The tables themselves are generated (tera_translit_data_*.cpp).
#include "kernel/tera/tera_translit.h"

#include <cstring>
#include <string>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_uni_maps.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

extern const RuleDefinition tera_translit_rules_general[];
extern const RuleDefinition tera_translit_rules_cantonese[];
extern const RuleDefinition tera_translit_rules_mandarin[];
extern const RuleDefinition tera_translit_rules_korean[];
extern const RuleDefinition tera_translit_rules_japanese[];
extern const RuleDefinition tera_translit_rules_hindi[];
extern const ConvertMap tera_uni_pinyin_map[];

namespace {

struct LanguageTable {
  const char* keyword;
  const RuleDefinition* table;
};

// Indexed by TranslitTransform::Language.
const LanguageTable kLanguages[TranslitTransform::NUM_LANGUAGES] = {
    {"TRANSLIT", tera_translit_rules_general},   {"CANTONESE", tera_translit_rules_cantonese},
    {"MANDARIN", tera_translit_rules_mandarin},  {"KOREAN", tera_translit_rules_korean},
    {"JAPANESE", tera_translit_rules_japanese},  {"HINDI", tera_translit_rules_hindi},
};

bool valid_language(int language) {
  return language >= 0 && language < TranslitTransform::NUM_LANGUAGES;
}

}  // namespace

// ---- TranslitTransform ----

TranslitTransform::TranslitTransform(int language)
    : languageType(valid_language(language) ? language : TRANSLIT),
      ruleSet(kLanguages[languageType].table) {}

const char* TranslitTransform::keyword(int language) {
  return valid_language(language) ? kLanguages[language].keyword : nullptr;
}

const RuleDefinition* TranslitTransform::rule_table(int language) {
  return valid_language(language) ? kLanguages[language].table : nullptr;
}

const RuleDefinition* TranslitTransform::locate(int codepoint, const RuleDefinition* table) {
  if (table == nullptr || table[0].rule != RuleType::HEAD) return nullptr;
  int64_t lo = 1, hi = table[0].info.value;  // rows lo..hi-1 are left
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    int at = table[mid].codepoint;
    if (at == codepoint) return &table[mid];
    if (at < codepoint)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

char* TranslitTransform::code(const char* query, ZodAttach* at) {
  if (query == nullptr) return nullptr;
  std::string out;
  // Room for a Latin reading of every character; longer readings grow it.
  out.reserve(4 * (size_t)TeraUtf::length(query) + 1);
  for (const char* p = query; *p;) {
    int uni;
    int bytes = TeraUtf::to_uni(&uni, p);
    const RuleDefinition* row = locate(uni, ruleSet);
    const char* next = p + bytes;
    if (row == nullptr || row->rule == RuleType::NONE || row->string == nullptr) {
      out.append(p, bytes);
    } else if (row->rule == RuleType::LOOKAHEAD && *next) {
      int follow;
      int follow_bytes = TeraUtf::to_uni(&follow, next);
      const RuleDefinition* pair = locate(follow, row->info.pointer);
      if (pair && pair->rule != RuleType::SUBSTITUTE) throw ZodException(LOOKAHEAD_ERROR);
      if (pair) {
        out += pair->string;
        next += follow_bytes;
      } else {
        out += row->string;
      }
    } else {
      out += row->string;
    }
    p = next;
  }
  return at->attach(out.data(), (long)out.size());
}

int TranslitTransform::read(ZodFile* file) {
  int language = file->get_int();
  if (file->has_failed() || !valid_language(language)) return -1;
  languageType = language;
  ruleSet = kLanguages[language].table;
  return 0;
}

int TranslitTransform::save(ZodFile* file) const {
  file->put_int(languageType);
  return 0;
}

int TranslitTransform::magic() const {
  static const int code = magic_number("TRLIT");
  return code;
}

TeraTransform* TranslitTransform::make(const char* description, const char* encoding) const {
  if (description == nullptr) return new TranslitTransform(TRANSLIT);
  if (encoding != nullptr && strcmp(encoding, "utf-8") != 0) return nullptr;
  for (int language = 0; language < NUM_LANGUAGES; ++language)
    if (strcmp(description, kLanguages[language].keyword) == 0)
      return new TranslitTransform(language);
  return nullptr;
}

TeraTransform* TranslitTransform::copy() const { return new TranslitTransform(languageType); }

// ---- PinyinTransform ----

const ConvertMap* get_uni_pinyin_map() { return tera_uni_pinyin_map; }

char* PinyinTransform::code(const char* query, ZodAttach* at) {
  return ConvertMap::convert(query, tera_uni_pinyin_map, TERA_UNI_PINYIN_ROWS, at);
}

int PinyinTransform::magic() const {
  static const int code = magic_number("PINYX");
  return code;
}

TeraTransform* PinyinTransform::make(const char* description, const char*) const {
  if (description != nullptr && strcmp(description, "PINYIN") != 0) return nullptr;
  return new PinyinTransform();
}

TeraTransform* PinyinTransform::copy() const { return new PinyinTransform(); }

// ---- registration ----

int init_translit() { return 1; }

namespace {

// Each prototype is constructed before its record, which points at it.
TranslitTransform translit_prototype;
TeraTransform::Factory translit_record(&translit_prototype, TeraTransform::BUILTIN_PRIORITY,
                                       TeraTransform::RANK_TRANSLIT);
PinyinTransform pinyin_prototype;
TeraTransform::Factory pinyin_record(&pinyin_prototype, TeraTransform::BUILTIN_PRIORITY,
                                     TeraTransform::RANK_PINYIN);

}  // namespace
