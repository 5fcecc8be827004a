// Deletion sets: records of a built base named by the values of its ID
// fields, compiled from a key file into a file of record ids, loaded as a
// record-id list, and the same key-to-record resolution for instant
// deletions.

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/tera/tera_intersect.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

// Read buffer of the key file.
constexpr int kKeyBufferSize = 1000;

bool is_blank(const char* s) { return s == nullptr || s[0] == 0; }

// Keeps the records for which `keep` holds; the new count.
template <class Pred>
int filter_records(Large* ids, int n, Pred keep) {
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (keep(ids[i])) ids[k++] = ids[i];
  return k;
}

// Writes the image as a saved file: beside the target, which it replaces
// only when complete (a link planted at the name is refused). 0, or -1.
int write_image(const char* name, const char* data, size_t size) {
  VInt rc = ZodFile::save_whole(name, nullptr, [&](ZodFile* out) {
    out->write((VInt)size, data, 1);
    return VInt(0);
  });
  return rc < 0 ? -1 : 0;
}

}  // namespace

int DastBase::get_records_by_id(int id_field, const char* id_value, Large** records,
                                ZodAttach* at, ZodReporter* rep) {
  *records = nullptr;
  if (id_field < 0 || id_field >= numFields || fieldComp[id_field] == nullptr) return -1;
  return fieldComp[id_field]->get_records_by_string(id_value, records, at, rep);
}

int DastBase::get_record_ids(const char* const* id_strings, int num_primary,
                             const int* primary_fields, int num_sec, const int* sec_fields,
                             Large** del_record_ids, ZodAttach* at, ZodReporter* rep) {
  *del_record_ids = nullptr;
  if (id_strings == nullptr || at == nullptr || num_primary <= 0 || primary_fields == nullptr ||
      num_sec < 0 || (num_sec > 0 && sec_fields == nullptr))
    return -1;
  for (int i = 0; i < num_primary + num_sec; ++i) {
    int f = i < num_primary ? primary_fields[i] : sec_fields[i - num_primary];
    if (f < 0 || f >= numFields || fieldComp[f] == nullptr) return -1;
  }
  Large* cur = nullptr;
  int n = get_records_by_id(primary_fields[0], id_strings[0] ? id_strings[0] : "", &cur, at, rep);
  if (n <= 0) return n;
  std::vector<int> empty_primary;
  for (int i = 1; i < num_primary; ++i) {
    if (is_blank(id_strings[i])) {
      empty_primary.push_back(primary_fields[i]);
      continue;
    }
    Large* recs = nullptr;
    int m = get_records_by_id(primary_fields[i], id_strings[i], &recs, at, rep);
    if (m <= 0) return m;
    Large* both = nullptr;
    n = TeraIntersect::cut_single_single(&both, n, cur, 0, m, recs, 0, at);
    if (n <= 0) return n < 0 ? -1 : 0;
    cur = both;
  }
  ZodAttach lat;
  for (int f : empty_primary)
    n = filter_records(cur, n, [&](Large r) {
      lat.release();
      const char* s = fieldComp[f]->get_string_by_recordid(r, nullptr, nullptr, &lat,
                                                           ALIAS_DISPLAY_ALL);
      return is_blank(s);
    });
  for (int i = 0; i < num_sec; ++i) {
    const char* want = id_strings[num_primary + i] ? id_strings[num_primary + i] : "";
    DastBaseField* field = fieldComp[sec_fields[i]];
    n = filter_records(cur, n, [&](Large r) {
      lat.release();
      const char* s = field->get_string_by_recordid(r, nullptr, nullptr, &lat, ALIAS_DISPLAY_ALL);
      return strcmp(s ? s : "", want) == 0;
    });
  }
  if (n == 0) return 0;
  *del_record_ids = cur;
  return n;
}

int DastBase::compile_delset(const char* file_name, int num_primary,
                             const char* const* id_fields, int num_sec,
                             const char* const* sec_ids, ZodReporter* rep) {
  if (num_primary <= 0 || id_fields == nullptr) {
    ZodReporter::ev_wprintf(rep, "Cannot compile deletion set without ID fields");
    return -1;
  }
  if (num_sec < 0 || (num_sec > 0 && sec_ids == nullptr) || file_name == nullptr) return -1;
  std::vector<int> prim((size_t)num_primary), sec((size_t)num_sec);
  for (int i = 0; i < num_primary; ++i) {
    prim[i] = get_field_index(id_fields[i]);
    if (prim[i] < 0) {
      ZodReporter::ev_wprintf(rep, "Cannot compile deletion set: Primary ID field '%s' does not exist",
                              id_fields[i] ? id_fields[i] : "");
      return -2;
    }
  }
  for (int i = 0; i < num_sec; ++i) {
    sec[i] = get_field_index(sec_ids[i]);
    if (sec[i] < 0) {
      ZodReporter::ev_wprintf(rep,
                              "Cannot compile deletion set: Secondary ID field '%s' does not exist",
                              sec_ids[i] ? sec_ids[i] : "");
      return -3;
    }
  }
  ZodReporter::printf(rep, "Processing deletion set file '%s'\n", file_name);

  FILE* channel = ZodFile::open(file_name, "rb");
  if (channel == nullptr) return ZOD_ERROR("ZodFile::open(file_name, \"rb\")", -1, -1);
  const int expected = num_primary + num_sec;
  std::vector<Large> found;
  try {
    // Empty lines are skipped here, so that line numbers stay those of the file.
    ZodFileInput input(nullptr, kKeyBufferSize, false, channel);
    std::vector<char*> values((size_t)expected + 1);
    char* line;
    VInt before = 0;
    ZodAttach lat;
    for (VInt len; (len = input.read_line(&line, &before)) >= 0;) {
      if (len == 0) continue;
      long line_num = (long)before + 1;
      int n = strsplit(line, '\t', values.data(), expected + 1);
      if (n != expected) {
        ZodReporter::ev_wprintf(rep,
                                "Skipping line %ld in deletion set. Expected %d fields but found %d",
                                line_num, expected, n);
        continue;
      }
      lat.release();
      Large* ids = nullptr;
      int k = get_record_ids(values.data(), num_primary, prim.data(), num_sec, sec.data(), &ids,
                             &lat, rep);
      if (k < 0) {
        ZodReporter::ev_wprintf(rep,
                                "Skipping line %ld in deletion set: its records cannot be looked up",
                                line_num);
        continue;
      }
      found.insert(found.end(), ids, ids + k);
    }
  } catch (const ZodException&) {
    return ZOD_ERROR("input.read_line(&line, &before)", -1, -1);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.size() > (size_t)INT32_MAX) return ZOD_ERROR("found.size() <= INT_MAX", -1, -1);

  // The image: count, zero padding when there are ids, the ids.
  const int count = (int)found.size();
  size_t size = count > 0 ? 8 + 4 * found.size() : 4;
  std::vector<char> image(size);
  ZodFile out;
  out.init_write(image.data(), size);
  out.put_int(count);
  if (count > 0) out.write((VInt)(4 * found.size()), found.data(), 8);
  out.close();
  ZodAttach nat;
  char* bin_name = ZodFile::join_ext(file_name, "bin", &nat);
  if (write_image(bin_name, image.data(), size) < 0)
    return ZOD_ERROR("write_image(bin_name, image, size)", -1, -1);
  ZodReporter::printf(rep,
                      "Successfully read deletion file '%s' with a total of %i actually deleted "
                      "records\n",
                      file_name, count);
  return 0;
}

DastInfoList* DastBase::load_delset(const char* file_name, ZodAttach* at) {
  if (file_name == nullptr || at == nullptr) return nullptr;
  ZodFile file;
  int rc = file.prep(file_name, nullptr);
  if (rc < 0) return (DastInfoList*)ZOD_ERROR("file.prep(file_name)", rc, (void*)nullptr);
  Huge size = file.get_size();
  int n = size >= 4 ? file.get_int() : -1;
  Huge expected = n > 0 ? 8 + 4 * (Huge)n : 4;
  if (n < 0 || size != expected || file.has_failed())
    return (DastInfoList*)ZOD_ERROR("size == 8 + 4 * n", n, (void*)nullptr);
  Large* ids = nullptr;
  if (n > 0) {
    if (file.get_int() != 0 || file.get_arr(n, &ids, at) < 0 || file.has_failed())
      return (DastInfoList*)ZOD_ERROR("file.get_arr(n, &ids, at)", -1, (void*)nullptr);
    const Large limit = get_num_records();
    for (int i = 0; i < n; ++i)
      if (ids[i] == 0 || ids[i] >= limit || (i > 0 && ids[i] <= ids[i - 1]))
        return (DastInfoList*)ZOD_ERROR("ids ascending within the records", (int)i,
                                        (void*)nullptr);
  } else {
    ids = (Large*)at->alloc(sizeof(Large));
  }
  return DastInfoList::create(at, DastInfoList(n, ids, nullptr));
}

int DastBase::get_del_ids(const char* const* id_strs, Large** infos, ZodAttach* at,
                          ZodReporter* rep) {
  *infos = nullptr;
  if (id_strs == nullptr || at == nullptr || numPrimIndexFields <= 0) return 0;
  auto field_at = [&](int f) -> DastBaseField* {
    return f >= 0 && f < numFields ? fieldComp[f] : nullptr;
  };
  ZodAttach lat;
  DastInfoList current;
  bool any = false;
  for (int i = 0; i < numPrimIndexFields; ++i) {
    int f = primIndexFields[i];
    DastBaseField* field = field_at(f);
    if (field == nullptr) return -1;
    if (is_blank(id_strs[f])) continue;
    const DastInfoList* list = nullptr;
    DastInfoList single;
    if (instDelOnly) {
      Large* recs = nullptr;
      int m = field->get_records_by_string(id_strs[f], &recs, &lat, rep);
      if (m < 0) return -1;
      single = DastInfoList(m, recs, nullptr);
      list = &single;
    } else {
      list = field->get_records_by_string_ext(id_strs[f], &lat, rep);
      if (list == nullptr) return 0;
    }
    if (!any) {
      current = *list;
      any = true;
    } else if (current.intersect_with(list, &lat) < 0) {
      return -1;
    }
    if (current.get_size() <= 0) return 0;
  }
  if (!any) return 0;
  Large* ids = nullptr;
  VInt n = current.get_single(&ids, at);
  if (n <= 0) return n < 0 ? -1 : 0;
  // A record holding no value counts as holding the empty one.
  auto record_has = [&](DastBaseField* field, Large r, auto match) {
    Large buf[256];
    Large* bids = nullptr;
    ZodAttach rat;
    VInt k = field->get_base_ids(r, &bids, &rat, buf, 256, nullptr, nullptr, 0);
    if (k <= 0) return match("");
    for (VInt j = 0; j < k; ++j) {
      const char* s = field->get_string_by_baseid(bids[j], &rat);
      if (s != nullptr && match(s)) return true;
    }
    return false;
  };
  int count = (int)n;
  for (int i = 0; i < numPrimIndexFields; ++i) {
    int f = primIndexFields[i];
    if (!is_blank(id_strs[f])) continue;
    DastBaseField* field = fieldComp[f];
    count = filter_records(ids, count, [&](Large r) {
      return record_has(field, r, [](const char* s) { return s[0] == 0; });
    });
  }
  for (int i = 0; i < numSecIndexFields; ++i) {
    int f = secIndexFields[i];
    DastBaseField* field = field_at(f);
    if (field == nullptr) return -1;
    const char* want = id_strs[f] ? id_strs[f] : "";
    count = filter_records(ids, count, [&](Large r) {
      return record_has(field, r,
                        [&](const char* s) { return field->compare_collation(s, want, 0) == 0; });
    });
    if (count == 0) return 0;
  }
  if (count == 0) return 0;
  *infos = ids;
  return count;
}

DastInfoList* DastBase::make_instant_delset(ZodAttach* at) {
  if (!instExtEnabled || instBaseExt == nullptr || at == nullptr) return nullptr;
  return instBaseExt->make_delset(at);
}
