// Output fields of an extraction: the values of one field for one record.
#include <cmath>
#include <cstring>

#include "kernel/damo/damo_extract.h"
#include "kernel/damo/damo_extract_impl.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_str_util.h"

namespace {

// Line ends and the field's separator become blanks, in place.
void clean(char* text, int field_sep) {
  for (char* p = text; p && *p; ++p)
    if (*p == '\n' || *p == '\r' || *p == (char)field_sep) *p = ' ';
}

// A growing array of texts owned by `at`: room 10, then the next power of ten.
class TextList {
public:
  explicit TextList(ZodAttach* owner) : at(owner), room(10), count(0) {
    texts = (char**)at->alloc(sizeof(char*) * (size_t)room);
  }
  void add(char* text) {
    if (count == room) {
      int grown = (int)powf(10.0f, ceilf(log10f((float)(count + 1))));
      if (grown <= count) grown = count * 10;
      char** more = (char**)at->alloc(sizeof(char*) * (size_t)grown);
      memcpy(more, texts, sizeof(char*) * (size_t)count);
      texts = more;
      room = grown;
    }
    texts[count++] = text;
  }
  ZodAttach* at;
  int room;
  int count;
  char** texts;
};

}  // namespace

DamoField::DamoField(const char* name) : data(new _DamoField) {
  data->strName = data->memAt.attach(name ? name : "");
  data->sepStr = data->memAt.attach("");
}

DamoField::~DamoField() {
  for (int i = 0; i < data->subCount; ++i) delete data->subFields[i];
  delete data->normObj;
  delete data->statObj;
  delete data;
}

int DamoField::add_subfield(DamoField* subfield) {
  if (data->subCount >= MAX_SUBFIELDS) return -1;
  data->subFields[data->subCount++] = subfield;
  return 0;
}

int DamoField::set_source(int index) {
  data->fieldSource = index;
  return 0;
}

int DamoField::set_concat(const char* sep) {
  data->sepStr = data->memAt.attach(sep ? sep : "");
  return 0;
}

int DamoField::set_transform(TeraTransform* norm) {
  if (norm != data->normObj) delete data->normObj;
  data->normObj = norm;
  return 0;
}

int DamoField::set_statistic(TeraTransform* norm) {
  if (norm != data->statObj) delete data->statObj;
  data->statObj = norm;
  return 0;
}

int DamoField::set_use_cache() {
  data->useCache = 1;
  return 1;
}

int DamoField::set_use_control() {
  data->useControl = 1;
  return 1;
}

int DamoField::set_field_sep(int sep) {
  data->fieldSep = sep;
  return 0;
}

const char* DamoField::get_name() const { return data->strName; }

int DamoField::transform(const char* const* source, int count, char*** output, ZodAttach* at) {
  _DamoField* f = data;
  *output = nullptr;
  // The raw values: the combined sub-fields, or one source column.
  const char* const* values;
  int num_values;
  char** combined = nullptr;
  const char* single;
  if (f->subCount > 0) {
    int* counts = (int*)at->alloc(sizeof(int) * (size_t)f->subCount);
    char*** repeats = (char***)at->alloc(sizeof(char**) * (size_t)f->subCount);
    for (int j = 0; j < f->subCount; ++j) {
      counts[j] = f->subFields[j]->transform(source, count, &repeats[j], at);
      if (counts[j] < 1 || repeats[j] == nullptr) return 0;
    }
    num_values = combine_repeats(f->subCount, counts, repeats, f->sepStr, &combined, at);
    values = combined;
  } else {
    if (f->fieldSource >= count)
      throw ZodException("Field source out of range", "Count %d, Source %d", count, f->fieldSource);
    single = f->fieldSource < 0 ? "" : source[f->fieldSource];
    if (single == nullptr) single = "";
    values = &single;
    num_values = 1;
  }

  if (f->statObj) {
    ZodAttach scratch;
    for (int i = 0; i < num_values; ++i)
      if (values[i]) f->statObj->code(values[i], &scratch);
  }

  TextList out(at);
  if (f->useControl && f->normObj) {
    for (int i = 0; i < num_values; ++i) {
      char** list = nullptr;
      int n = f->normObj->code(values[i], &list, at);
      if (n == 0) return 0;
      for (int k = 0; k < n; ++k) {
        char* text = list[k] ? list[k] : at->attach("");
        clean(text, f->fieldSep);
        out.add(text);
      }
    }
  } else if (f->normObj == nullptr) {
    for (int i = 0; i < num_values; ++i) {
      char* text = at->attach(values[i] ? values[i] : "");
      clean(text, f->fieldSep);
      out.add(text);
    }
  } else {
    for (int i = 0; i < num_values; ++i) {
      const char* value = values[i] ? values[i] : "";
      if (f->useCache) {
        char** slot = f->cacheSet.insert(value);
        if (*slot == nullptr) {
          char* result = f->normObj->code(value, &f->memAt);
          *slot = result ? result : f->memAt.attach("");
          clean(*slot, f->fieldSep);
        }
        out.add(*slot);
      } else {
        char* text = f->normObj->code(value, at);
        if (text == nullptr) text = at->attach("");
        clean(text, f->fieldSep);
        out.add(text);
      }
    }
  }
  *output = out.texts;
  return out.count;
}

namespace {

template <class Sep>
int combine(int num_fields, const int* num_repeats, char** const* repeats, Sep sep, char*** output,
            ZodAttach* at) {
  int lines = 0;
  for (int j = 0; j < num_fields; ++j)
    if (num_repeats[j] > lines) lines = num_repeats[j];
  char** out = (char**)at->alloc(sizeof(char*) * (size_t)(lines > 0 ? lines : 1));
  const char** parts = (const char**)at->alloc(sizeof(char*) * (size_t)(num_fields > 0 ? num_fields : 1));
  for (int i = 0; i < lines; ++i) {
    for (int j = 0; j < num_fields; ++j) parts[j] = repeats[j][i < num_repeats[j] ? i : num_repeats[j] - 1];
    out[i] = strjoin(num_fields, parts, sep, at);
  }
  *output = out;
  return lines;
}

}  // namespace

int DamoField::combine_repeats(int num_fields, const int* num_repeats, char** const* repeats, char sep,
                               char*** output, ZodAttach* at) {
  return combine(num_fields, num_repeats, repeats, sep, output, at);
}

int DamoField::combine_repeats(int num_fields, const int* num_repeats, char** const* repeats, const char* sep,
                               char*** output, ZodAttach* at) {
  return combine(num_fields, num_repeats, repeats, sep ? sep : "", output, at);
}
