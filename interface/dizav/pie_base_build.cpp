// DastBase building, storage and inspection methods.
//
// A reporter argument given as None (or left out) hands the kernel the
// reporter that drops everything: the kernel would print to the default
// reporter when given none. The loading methods report to the default.
#include "interface/dizav/pie_base_methods.h"

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_text_dump.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

#include <cstdint>


namespace {

const char* kBase = "DastBase";
const char* kReportHelp = "Reporter object";

ZodReporter* quiet(ZodReporter* rep) { return rep ? rep : ZodReporter::null(); }

bool checking(const PieHandle& h) { return !h.in_help_mode() && !h.had_error(); }

// Mapping modes of ZodWrap::load: 0 read, 1 map, 2 map locked, 3 map and touch.
void check_mode(PieHandle& h, int map) {
  if (checking(h) && (map < 0 || map > 3)) {
    PyErr_Format(PyExc_ValueError, "Memory mapping mode must be 0 to 3, got %d", map);
    h.errArg = h.argPos > 0 ? h.argPos - 1 : 0;
  }
}

void require_name(PieHandle& h, const char* filename) {
  if (checking(h) && !filename) h.missing_arg("filename");
}

// ---- building and preparing ----

PyObject* base_assign(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.assign", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Assigns the type to a field.\ntype format: <featureset>|<interval>|<indexing>|<storage>\n"
                 "  featureset: BASIC or ADVANCED\n  interval:   CHANGING or OPTIMIZED\n"
                 "  indexing:   FULL, PARTIAL or NONE\n  storage:    INDEXED, ORIGINAL, NUMERIC or NOT_AT_ALL");
    const char* fieldname = h.arg<const char*>("fieldname", "The field name");
    const char* type = h.arg<const char*>("type", "The field type string, constructed by the field_type function");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    int partial_freq = h.opt_arg(-1, "partial_freq", "Threshold for partial indexing");
    const char* none = nullptr;
    const char* collation = h.opt_arg(none, "collation", "String collation");
    const char* global_alias = h.opt_arg(none, "global_alias", "Filename of global alias file");
    const char* anti_alias = h.opt_arg(none, "anti_alias", "Filename of global anti-alias file");
    const char* gen_type = h.opt_arg(none, "alias_generator_type", "Alias generator type (native or scripting)");
    const char* gen_name = h.opt_arg(none, "alias_generator_name", "Name for native generators");
    const char* gen_options = h.opt_arg(none, "alias_generator_options", "Options string for configuration");
    const char* gen_conf = h.opt_arg(none, "alias_generator_configure_cmd", "Script command for configuration");
    const char* gen_gen = h.opt_arg(none, "alias_generator_generate_cmd", "Script command for alias generation");
    int abstraction = h.opt_arg(-1, "abstraction", "Abstraction this field belongs to");
    int do_index_empty = h.opt_arg(0, "do_index_empty", "Whether the empty string should be indexed");
    PIE_ARGS_DONE(h);
    if (pie_refuse_held(base, h.funcName)) return nullptr;
    return h.call([&] {
      return base->assign(fieldname, type, partial_freq, collation, global_alias, anti_alias, gen_type, gen_name,
                          gen_options, gen_conf, gen_gen, abstraction, quiet(rep), do_index_empty);
    });
  }
}

PyObject* base_make(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.make", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Makes a DastBase.");
    const char* none = nullptr;
    const char* filename = h.arg<const char*>("filename", "Name of the data file");
    const char* sort = h.opt_arg("NONE", "sort", "Sort mode string");
    const char* copyfile = h.opt_arg(none, "copyfile", "Optional file to copy");
    const char* outfiles = h.opt_arg(none, "outfiles", "Optional output files");
    const char* cache_dir = h.opt_arg(none, "cache_dir", "Optional cache directory");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    if (pie_refuse_held(base, h.funcName)) return nullptr;
    return h.call([&] { return base->make(filename, sort, copyfile, outfiles, cache_dir, quiet(rep)); });
  }
}

PyObject* base_make_sorted(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.make_sorted", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Makes a DastBase from presorted data files.");
    const char* none = nullptr;
    int n = 0;
    const char** files = h.arg_array<const char*>(&n, "filenames", "List of presorted input file names");
    const char* outfiles = h.opt_arg(none, "outfiles", "Optional output files");
    const char* cache_dir = h.opt_arg(none, "cache_dir", "Optional cache directory");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    if (pie_refuse_held(base, h.funcName)) return nullptr;
    return h.call([&] { return base->make_sorted(files, n, outfiles, cache_dir, quiet(rep)); });
  }
}

PyObject* base_make_multi_table(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.make_multi_table", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Makes a DastBase from a multi-table setup.");
    const char* none = nullptr;
    const char* master = h.arg<const char*>("master_filename", "Name of the master data file");
    const char* sort = h.opt_arg("NONE", "sort", "Sort mode string");
    const char* outfiles = h.opt_arg(none, "outfiles", "Optional output files");
    const char* cache_dir = h.opt_arg(none, "cache_dir", "Optional cache directory");
    const char* master_id = h.opt_arg(none, "master_id_field", "Name of the master ID field");
    int num_master = h.opt_arg(0, "num_master", "Number of master records");
    const char* relation = h.opt_arg(none, "relation_file", "File describing the relation");
    int num_relation = h.opt_arg(2, "num_relation", "Number of relation columns");
    const char* slave_id = h.opt_arg(none, "slave_id_field", "Name of the slave ID field");
    const char* slave_file = h.opt_arg(none, "slave_file", "Name of the slave data file");
    int slave_offset = h.opt_arg(0, "slave_offset", "Offset into the slave file");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    if (pie_refuse_held(base, h.funcName)) return nullptr;
    return h.call([&] {
      return base->make_multi_table(master_id, num_master, relation, num_relation, slave_id, slave_file,
                                    slave_offset, master, sort, outfiles, cache_dir, quiet(rep));
    });
  }
}

PyObject* base_sort(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.sort", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Sorts a DastBase.");
    const char* none = nullptr;
    const char* filename = h.arg<const char*>("filename", "Name of the data file");
    const char* sort = h.opt_arg("NONE", "sort", "Sort mode string");
    const char* copyfile = h.opt_arg(none, "copyfile", "Optional file to copy");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->sort(filename, sort, copyfile, quiet(rep)); });
  }
}

PyObject* base_split(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.split", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Sorts into multiple smaller files for staged building.");
    const char* filename = h.arg<const char*>("filename", "Name of the input file");
    const char* stem = h.opt_arg(static_cast<const char*>(nullptr), "split_stem", "Stem for the output split file names");
    int splits = h.opt_arg(0, "splits", "Number of output split files");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->split(filename, stem, splits, quiet(rep)); });
  }
}

PyObject* base_compile_delset(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.compile_delset", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Reads a textual deletion set and dumps the compiled binary file.");
    const char* filename = h.arg<const char*>("filename", "Output binary file name");
    int np = 0, ns = 0;
    const char** ids = h.arg_array<const char*>(&np, "id_fields", "List of primary ID field names");
    const char** secs = h.arg_array<const char*>(&ns, "sec_fields", "List of secondary ID field names");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->compile_delset(filename, np, ids, ns, secs, quiet(rep)); });
  }
}

// ---- instant updates ----

PyObject* base_load_instant_extension(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.load_instant_extension", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Loads the instant extension.");
    const char* filename = h.arg<const char*>("filename", "File to load the instant extension from");
    int dels_only = h.kw_flag(0, "dels_only", nullptr);
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->load_instant_extension(filename, dels_only != 0); });
  }
}

PyObject* base_apply_instant_diff_snapshotted(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.apply_instant_diff_snapshotted", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Applies a snapshotted instant diff to the base.");
    int n = 0;
    const char** strs = h.arg_array<const char*>(&n, "field_strs", "List of field strings for the record");
    if (checking(h) && n != base->get_num_fields()) {
      PyErr_Format(PyExc_ValueError, "Expected %d field strings for argument 'field_strs', got %d",
                   base->get_num_fields(), n);
      h.errArg = h.argPos - 1;
    }
    int block_id = h.opt_arg(1, "block_id", "Block id");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    return h.call([&] {
      return base->apply_instant_diff_snapshotted(strs, static_cast<Huge>(static_cast<int64_t>(block_id)), quiet(rep));
    });
  }
}

// ---- saving, loading and access indexes ----

PyObject* base_dump(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.dump", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Serializes this object to a file.");
    const char* filename = h.arg<const char*>("filename", "Output file name");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    return h.call([&] { return static_cast<int64_t>(base->dump(filename, quiet(rep))); });
  }
}

PyObject* base_load(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.load", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Loads a serialized DastBase from file.");
    const char* filename = h.arg<const char*>("filename", "Input file name");
    int map = h.opt_arg(0, "map", "Memory mapping mode");
    check_mode(h, map);
    PIE_ARGS_DONE(h);
    if (pie_refuse_held(base, h.funcName)) return nullptr;
    return h.call([&] { return static_cast<int64_t>(base->load(filename, map, ZodReporter::use_default())); });
  }
}

PyObject* base_make_access(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.make_access", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Makes the index for the specified field.");
    int field = h.arg<int>("field", "Field index for which the index will be built");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->make_access(field, quiet(rep)); });
  }
}

PyObject* base_make_all_access(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.make_all_access", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Makes the indexes for all fields and detectors.");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->make_all_access(quiet(rep)); });
  }
}

PyObject* base_dump_access(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.dump_access", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Serializes the index for the specified field.");
    int field = h.arg<int>("field", "Field index for which the index will be dumped");
    const char* filename = h.opt_arg(static_cast<const char*>(nullptr), "filename", "Output file name");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    return h.call([&] { return static_cast<int64_t>(base->dump_access(field, filename, quiet(rep))); });
  }
}

PyObject* base_load_field_access(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.load_field_access", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Loads the index for the specified field.");
    const char* name = h.arg<const char*>("name", "Field name for which the index will be loaded");
    const char* filename = h.arg<const char*>("filename", "Input file name");
    int map = h.opt_arg(0, "map", "Memory mapping mode");
    check_mode(h, map);
    PIE_ARGS_DONE(h);
    return h.call([&] {
      return static_cast<int64_t>(base->load_field_access(name, filename, map, ZodReporter::use_default()));
    });
  }
}

PyObject* base_make_detector(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.make_detector", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Builds a detector index from the tera files of its configured fields.");
    int idx = h.arg<int>("idx", "Detector index to build");
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->make_detector(idx, quiet(rep)); });
  }
}

PyObject* base_dump_detector(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.dump_detector", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Serializes a detector method and dumps it to file.");
    int idx = h.arg<int>("idx", "Detector index to serialize");
    const char* filename = h.opt_arg(static_cast<const char*>(nullptr), "filename", "Output file name");
    require_name(h, filename);
    ZodReporter* rep = h.opt_arg<ZodReporter>(nullptr, "report", kReportHelp);
    PIE_ARGS_DONE(h);
    return h.call([&] { return static_cast<int64_t>(base->dump_detector(idx, filename, quiet(rep))); });
  }
}

PyObject* base_load_detector(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.load_detector", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Loads the index for the specified detector.");
    int idx = h.arg<int>("idx", "Detector index to load");
    const char* filename = h.opt_arg(static_cast<const char*>(nullptr), "filename", "Input file name");
    require_name(h, filename);
    int map = h.opt_arg(0, "map", "Memory mapping mode");
    check_mode(h, map);
    PIE_ARGS_DONE(h);
    return h.call([&] {
      return static_cast<int64_t>(base->load_detector(idx, filename, map, ZodReporter::use_default()));
    });
  }
}

PyObject* base_load_detector_access(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.load_detector_access", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Loads the index for the specified detector.");
    const char* name = h.arg<const char*>("name", "Detector name for which the index will be loaded");
    const char* filename = h.arg<const char*>("filename", "Input file name");
    int map = h.opt_arg(0, "map", "Memory mapping mode");
    check_mode(h, map);
    PIE_ARGS_DONE(h);
    return h.call([&] {
      return static_cast<int64_t>(base->load_detector_access(name, filename, map, ZodReporter::use_default()));
    });
  }
}

// Bytes the field's method takes in a saved base, its magic code included
// (the method's save answers 0 or more on success);
// 0 (reported) on failure.
int64_t field_index_size(const DastBase* base, int idx) {
  ZodFile file;
  int rc = file.scan();
  if (rc < 0) return zod_error("pie_base", __LINE__, "file.scan()", rc, 0, 0);
  DastBaseMethod* method = idx >= 0 && idx < base->get_num_fields() ? base->get_method(idx) : nullptr;
  if (!method) return zod_error("pie_base", __LINE__, "method = obj->get_method(idx)", -1, 0, 0);
  rc = file.put_int(method->magic());
  if (rc < 0) return zod_error("pie_base", __LINE__, "file.put_int(method->magic())", rc, 0, 0);
  VInt saved = method->save(&file);
  if (saved < 0) return zod_error("pie_base", __LINE__, "method->save(&file)", static_cast<int>(saved), 0, 0);
  return static_cast<int64_t>(file.get_pos());
}

PyObject* base_field_index_size(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.field_index_size", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Returns the index size of the specified field.");
    int idx = h.arg<int>("idx", "Field index");
    PIE_ARGS_DONE(h);
    return h.call([&] { return field_index_size(base, idx); });
  }
}

PyObject* base_lv_base_dump(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.lv_base_dump", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Dumps all base records as tab-separated text file.");
    const char* name = h.arg<const char*>("name", "Output file name");
    PIE_ARGS_DONE(h);
    return h.guard([&]() -> PyObject* {
      DastTextDumpRefusal where;
      const int rc = dast_text_dump(base, name, &where);
      if (rc == -2) {
        if (where.record == 0) {
          PyErr_Format(PyExc_ValueError,
                       "the name of field %d holds a TAB or a line end; nothing was written to '%.500s'", where.field,
                       name);
        } else {
          const char* field = base->get_field_name(where.field);
          PyErr_Format(PyExc_ValueError,
                       "record %lu, field '%.200s' holds a TAB or a line end; nothing was written to '%.500s'",
                       static_cast<unsigned long>(where.record), field ? field : "", name);
        }
        return nullptr;
      }
      return h.result(rc);
    });
  }
}

PyObject* base_print(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.print", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Prints out some basic information about this object.");
    ZodReporter* rep = h.arg<ZodReporter>(nullptr, "report", "Reporter object to print to");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->print(rep); });
  }
}

// ---- inspection ----

PyObject* base_get_num_records(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_num_records", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Returns the number of static records in the database.");
    PIE_ARGS_DONE(h);
    return h.call([&] { return static_cast<int64_t>(base->get_num_records()); });
  }
}

PyObject* base_get_num_fields(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_num_fields", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Returns the number of fields in base.");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->get_num_fields(); });
  }
}

PyObject* base_get_encoding(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_encoding", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Returns a string containing the project encoding.");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->get_encoding(); });
  }
}

PyObject* base_get_version_string(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_version_string", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Returns a string containing the current Zandrel version.");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.call([&] { return static_cast<const char*>(base->versionString); });
  }
}

PyObject* base_get_preSort(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_preSort", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Returns the number of presort files.");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->preSort; });
  }
}

PyObject* base_get_sort(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_sort", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Returns the sort level (0-100).");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->sortLevel; });
  }
}

PyObject* base_get_field_index(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_field_index", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Get the index number from a fieldname.");
    const char* fieldname = h.arg<const char*>("fieldname", "Field name to look up");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->get_field_index(fieldname); });
  }
}

PyObject* base_get_field_name(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_field_name", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Gets the name of the specified field.");
    int field = h.arg<int>("field", "Field index for which the name will be returned");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->get_field_name(field); });
  }
}

PyObject* base_get_field_type(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_field_type", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Gets the field type for the specified field as a combination of DastFieldFlags.");
    int field = h.arg<int>("field", "Field index for which the type will be returned");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->get_field_type(field); });
  }
}

PyObject* base_get_field_num_unique(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_field_num_unique", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Gets the number of different entries on a field.");
    int field = h.arg<int>("field", "Field index for which the number will be returned");
    PIE_ARGS_DONE(h);
    return h.call([&] { return static_cast<int64_t>(base->get_field_num_unique(field)); });
  }
}

PyObject* base_get_detector_index(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_detector_index", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Converts a detector name into an index.");
    const char* name = h.arg<const char*>("name", "Name of the detector");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->get_detector_index(name); });
  }
}

PyObject* base_get_detector_bin_name(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.get_detector_bin_name", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Prepares a string with the detector file name.\nThe format is: [access_dir]/[detectorname].det.bin");
    int det = h.arg<int>("det", "Detector index for which the file name will be returned");
    PIE_ARGS_DONE(h);
    return h.call([&] { return base->get_detector_bin_name(det, &h); });
  }
}

PyObject* base_compare_collation(PyObject* self, PyObject* args, PyObject* kw) {
  PieHandle h("DastBase.compare_collation", args, kw);
  h.check_help_request();
  for (;;) {
    DastBase* base = h.unwrap<DastBase>(self, kBase);
    h.help_start("Compares two strings according to the collation on the specified field.");
    int idx = h.arg<int>("idx", "Field index with the collation to use");
    if (checking(h) && (idx < 0 || idx >= base->get_num_fields())) {
      PyErr_Format(PyExc_ValueError, "Field index %d is outside the base's %d fields", idx, base->get_num_fields());
      h.errArg = h.argPos - 1;
    }
    const char* s1 = h.arg<const char*>("string1", "First string to compare");
    const char* s2 = h.arg<const char*>("string2", "Second string to compare");
    PIE_ARGS_DONE(h);
    h.no_result_check();
    return h.call([&] { return base->compare_collation(idx, s1, s2); });
  }
}

PieMethodList build_methods[] = {
    pie_entry("assign", base_assign),
    pie_entry("make", base_make),
    pie_entry("make_sorted", base_make_sorted),
    pie_entry("make_multi_table", base_make_multi_table),
    pie_entry("sort", base_sort),
    pie_entry("split", base_split),
    pie_entry("compile_delset", base_compile_delset),
    pie_entry("load_instant_extension", base_load_instant_extension),
    pie_entry("apply_instant_diff_snapshotted", base_apply_instant_diff_snapshotted),
    pie_entry("dump", base_dump),
    pie_entry("load", base_load),
    pie_entry("make_access", base_make_access),
    pie_entry("make_all_access", base_make_all_access),
    pie_entry("dump_access", base_dump_access),
    pie_entry("load_field_access", base_load_field_access),
    pie_entry("make_detector", base_make_detector),
    pie_entry("dump_detector", base_dump_detector),
    pie_entry("load_detector", base_load_detector),
    pie_entry("load_detector_access", base_load_detector_access),
    pie_entry("field_index_size", base_field_index_size),
    pie_entry("lv_base_dump", base_lv_base_dump),
    pie_entry("print", base_print),
    pie_entry("get_num_records", base_get_num_records),
    pie_entry("get_num_fields", base_get_num_fields),
    pie_entry("get_encoding", base_get_encoding),
    pie_entry("get_version_string", base_get_version_string),
    pie_entry("get_preSort", base_get_preSort),
    pie_entry("get_sort", base_get_sort),
    pie_entry("get_field_index", base_get_field_index),
    pie_entry("get_field_name", base_get_field_name),
    pie_entry("get_field_type", base_get_field_type),
    pie_entry("get_field_num_unique", base_get_field_num_unique),
    pie_entry("get_detector_index", base_get_detector_index),
    pie_entry("get_detector_bin_name", base_get_detector_bin_name),
    pie_entry("compare_collation", base_compare_collation),
};

const bool registered = [] {
  DastBase_component.link_methods(build_methods, static_cast<int>(sizeof build_methods / sizeof build_methods[0]));
  return true;
}();

}  // namespace
