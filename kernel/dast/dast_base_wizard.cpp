// dast_base_wizard.cpp: the wizard's columns, entropy and the data pass.
#include "kernel/dast/dast_base_wizard.h"

#include <cmath>
#include <cstring>

#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_string.h"

// ---- entropy ----

void DastBaseWizard::Entropy::update(VUint n) {
    if (n > 1)
        sumEntropy += (long double)n * log2l((long double)n);
}

void DastBaseWizard::Entropy::coll_update(VUint n, VUint times) {
    if (n > 1)
        sumEntropy += log2l((long double)n) * ((long double)n * (long double)times);
}

long double DastBaseWizard::Entropy::calculate() {
    entropyValue = nWords > 0 ? (nWords * log2l(nWords) - sumEntropy) / nWords : 0;
    return entropyValue;
}

long double DastBaseWizard::Entropy::get() {
    return entropyValue != -1 ? entropyValue : calculate();
}

int DastBaseWizard::Entropy::print(FILE* stream, const char* field_name, const char* id) {
    return fprintf(stream, "%s.%s\t%.12Lf\n", field_name, id, get());
}

// ---- columns ----

DastBaseWizard::Field::Field(DastBaseWizard* wizard, int field_index, const char* field_name)
    : wiz(wizard), index(field_index), name(field_name) {}

DastBaseWizard::Field::~Field() {
    free_frequency_set();
    free_frequency_list();
    delete entropy;
    delete coverageStat;
    if (frqlistStream)
        fclose(frqlistStream);
    delete[] frqArray;
}

void DastBaseWizard::Field::free_frequency_set() {
    delete frequency;  // removes its spill files
    frequency = nullptr;
}

void DastBaseWizard::Field::free_frequency_list() {
    delete freq_short;
    freq_short = nullptr;
}

VUint DastBaseWizard::Field::loaded_count(const char* value) {
    if (*value == '\0')
        return 0;
    long* count = freq_short ? freq_short->search(value) : nullptr;
    return count ? (VUint)*count : 1;
}

void DastBaseWizard::Field::clip(bool utf, char* text, int max) {
    if (max < 4)
        return;
    char* p = text + max;
    // Back off while the cut would leave a partial character before "...";
    // never past the value's start.
    if (utf)
        while (p - 3 > text && TeraUtf::is_continue(p[-3]))
            p--;
    *p = '\0';
    memcpy(p - 3, "...", 3);
}

// ---- the wizard ----

const char* DastBaseWizard::path_in(ZodAttach* at, const char* dir, const char* name, const char* ext) {
    ZodString path;
    path.print("%s/%s%s", dir, name, ext);
    return path.string(at);
}

bool DastBaseWizard::valid_column_name(const char* name) {
    // Names become file names in the temporary directory.
    if (name == nullptr || *name == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    for (const unsigned char* p = (const unsigned char*)name; *p; p++)
        if (*p == '/' || *p < 0x20 || *p == 0x7F)
            return false;
    return true;
}

DastBaseWizard::DastBaseWizard(const char* data_file, bool skip_header, bool is_utf, char separator,
                               int num_fields, const char* const* field_names, const int* field_flags,
                               const char* stats_file, const char* tmp_dir, ZodReporter* reporter)
    : numFields(num_fields < 0 ? 0 : num_fields),
      skipHeader(skip_header),
      isUtf8(is_utf),
      fieldSep(separator),
      dataFileName(data_file ? attach(data_file) : nullptr),
      statsFileName(stats_file ? attach(stats_file) : nullptr),
      tmpDirName(attach(tmp_dir ? tmp_dir : ".")),
      zodRep(reporter) {
    fieldStats = new Field*[numFields > 0 ? numFields : 1];
    for (int i = 0; i < numFields; i++) {
        const char* name = field_names && field_names[i] ? field_names[i] : "";
        fieldStats[i] = new Field(this, i, attach(name));
        if (!valid_column_name(name)) {
            ZodReporter::ev_wprintf(zodRep, "Column %d: the name '%s' cannot name a frequency list file\n", i,
                                    name);
            namesValid = false;
        }
    }
    dataOpened = dataFileName && dataFile.prep(dataFileName, nullptr) == 0;

    int analysed = 0;
    for (int i = 0; i < numFields; i++)
        if (field_flags && (field_flags[i] & FLAG_FREQUENCY))
            analysed++;
    Huge bound = analysed < 2 ? TOTAL_SET_MEMORY : TOTAL_SET_MEMORY / analysed;

    ZodReporter::printf(zodRep, "Base fields to analyze:\n");
    for (int i = 0; i < numFields; i++) {
        Field* f = fieldStats[i];
        int flags = field_flags ? field_flags[i] : 0;
        ZodReporter::printf(zodRep, " %2i %-24s :%s%s%s\n", i, f->name, (flags & FLAG_FREQUENCY) ? " +frequency" : "",
                            (flags & FLAG_CORRELATION) ? " +correlation" : "",
                            (flags & FLAG_FREQUENCY) ? "" : " (not analyzed)");
        f->generateFrequencyStats = (flags & (FLAG_FREQUENCY | FLAG_CORRELATION)) != 0;
        f->generateCorrelationStats = (flags & FLAG_CORRELATION) != 0;
        if (f->generateFrequencyStats && namesValid) {
            f->maxMemory = (VUint)bound;
            f->frqList = path_in(this, tmpDirName, f->name, ".freq.txt");
            f->tmpPrfx = path_in(this, tmpDirName, f->name, ".freq");
            f->frequency = new ZodBoundedSet(f->tmpPrfx, bound);
        }
    }
}

DastBaseWizard::~DastBaseWizard() {
    for (int i = 0; i < numFields; i++)
        delete fieldStats[i];
    delete[] fieldStats;
    dataFile.close();
    delete corrStats;
    close_stats();
}

int DastBaseWizard::open_stats(const char* mode) {
    close_stats();
    if (statsFileName == nullptr || *statsFileName == '\0') {
        ZodReporter::ev_wprintf(zodRep, "ERROR No statistics file given\n");
        return -1;
    }
    statsStream = fopen(statsFileName, mode);
    if (statsStream == nullptr) {
        ZodReporter::ev_wprintf(zodRep, "ERROR: Could not open file %s\n", statsFileName);
        return -1;
    }
    return 0;
}

int DastBaseWizard::close_stats() {
    if (statsStream == nullptr)
        return 0;
    int rc = fclose(statsStream);
    statsStream = nullptr;
    return rc == 0 ? 0 : ZOD_ERROR("fclose(statsStream)", errno, -1);
}

int DastBaseWizard::set_frequency_stats(int field, VUint n_records, VUint num_empty, long double entropy) {
    if (field < 0 || field >= numFields) {
        ZodReporter::ev_wprintf(zodRep, "No field %d: the data has %d fields\n", field, numFields);
        return -1;
    }
    Field* f = fieldStats[field];
    numRecords = n_records;
    ZodReporter::printf(zodRep, "Setting frequency statistics values for field %2i (%s)", field, f->name);
    ZodReporter::printf(zodRep, "  num records = %lu", (unsigned long)n_records);
    ZodReporter::printf(zodRep, "  num empty   = %lu", (unsigned long)num_empty);
    ZodReporter::printf(zodRep, "  entropy     = %Lf", entropy);
    f->numEmpty = num_empty;
    delete f->entropy;
    f->entropy = new Entropy((long double)n_records, 0, entropy);
    return 1;
}

// ---- the data pass ----

int DastBaseWizard::split_record(char* line, char** values) {
    int found = 0;
    values[found++] = line;
    for (char* p = line; *p; p++) {
        if (*p != fieldSep)
            continue;
        if (found == numFields) {
            values[found++] = p + 1;  // one too many: the rest of the line
            return -(found);
        }
        *p = '\0';
        values[found++] = p + 1;
    }
    return found == numFields ? found : -found;
}

void DastBaseWizard::reject_record(VInt accepted, int found, char** values, int num_values) {
    // Put the separators back so the record prints as read.
    for (int i = 0; i + 1 < num_values && i + 1 < numFields; i++)
        values[i][strlen(values[i])] = fieldSep;
    ZodReporter::ev_wprintf(zodRep, "Incorrect number of fields in record %d (%d fields, expected %d):\n%s\n",
                            (int)accepted, found, numFields, values[0]);
}

int DastBaseWizard::take_record(Action action, char** values) {
    for (int i = 0; i < numFields; i++) {
        Field* f = fieldStats[i];
        if (f->generateFrequencyStats && strlen(values[i]) > MAX_VALUE_LENGTH) {
            Field::clip(isUtf8, values[i], MAX_VALUE_LENGTH);
            f->clipped++;
        }
    }
    if (action == CORRELATION)
        return corrStats ? corrStats->update(values) : 0;
    for (int i = 0; i < numFields; i++) {
        Field* f = fieldStats[i];
        if (*values[i] == '\0') {
            f->numEmpty++;
            continue;
        }
        f->numNotEmpty++;
        if (f->generateFrequencyStats && f->frequency && f->frequency->update(values[i], 1) < 0)
            return ZOD_ERROR("frequency->update(value, 1)", -1, -1);
    }
    return 0;
}

VInt DastBaseWizard::collect_stats(Action action) {
    if (!namesValid || numFields <= 0) {
        ZodReporter::ev_wprintf(zodRep, "ERROR The wizard has no usable columns\n");
        return -1;
    }
    if (!dataOpened) {
        ZodReporter::ev_wprintf(zodRep, "ERROR The data file %s is not open\n", dataFileName ? dataFileName : "");
        return -1;
    }
    Huge size = dataFile.get_size();
    if (size < 0)
        size = 2147483647;
    ZodReporter::pscale(zodRep, size, "\n");
    ZodReporter::printf(zodRep, action == FREQUENCY ? "Reading data to collect frequency statistics\n"
                                                    : "Reading data to collect correlation statistics\n");
    ZodAttach lineAt;
    char** values = new char*[numFields + 1];
    VInt accepted = 0;
    Huge bytes = 0;
    int rc = 0;
    try {
        char* line;
        if (skipHeader) {
            dataFile.get_line(&line, &lineAt);
            lineAt.release();
        }
        for (VInt len; rc == 0 && (len = dataFile.get_line(&line, &lineAt)) >= 0; lineAt.release()) {
            if (len == 0)
                continue;
            int found = split_record(line, values);
            if (found < 0) {
                reject_record(accepted, -found, values, -found);
                continue;
            }
            if (take_record(action, values) < 0) {
                rc = -1;
                break;
            }
            accepted++;
            bytes += len + 1;
            if (accepted % 10000 == 0) {
                char msg[128];
                snprintf(msg, sizeof msg, "Read %d records\n", (int)accepted);
                if (ZodReporter::pset(zodRep, bytes, msg) < 0)
                    rc = ZOD_ERROR("zodRep->pset(bytes, msg)", -1, -1);
            }
        }
    } catch (const ZodException& e) {
        delete[] values;
        e.print(zodRep);
        throw ZodException(e.get_cond(), "%s\nError on line %d\n", e.get_info() ? e.get_info() : "",
                           (int)accepted);
    }
    delete[] values;
    if (rc < 0)
        return rc;
    ZodReporter::pset(zodRep, size, "\n");
    if (accepted > 0) {
        ZodReporter::printf(zodRep, "Read %d records.\n", (int)accepted);
        numRecords = (VUint)accepted;
    } else {
        ZodReporter::ev_wprintf(zodRep, "No records within the data file.\n");
    }
    dataFile.rewind();
    for (int i = 0; i < numFields; i++)
        if (fieldStats[i]->clipped > 0)
            ZodReporter::printf(zodRep, "%d overlong entries in field %d (%s) clipped\n", fieldStats[i]->clipped, i,
                                fieldStats[i]->name);
    return accepted;
}
