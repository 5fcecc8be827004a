// dast_base_wizard_freq.cpp: frequency lists, their summary lines, coverage
// curve and entropy.
#include <algorithm>
#include <cstring>

#include "kernel/dast/dast_base_wizard.h"
#include "kernel/zod/zod_error.h"

namespace {

// Reads every non-empty value of a counting set with its count.
template <class Fn>
int for_each_value(ZodBSInterface* set, Fn fn) {
    ZodReader* reader = set->create_reader();
    if (reader == nullptr)
        return ZOD_ERROR("set->create_reader()", -1, -1);
    const char* value;
    VInt count = 0;
    int rc = 0;
    // The end is a null key.
    while (rc == 0 && reader->read_line(&value, &count) != 0 && value != nullptr)
        if (*value != '\0' && count >= 1)
            rc = fn(value, (VUint)count);
    delete reader;
    return rc;
}

}  // namespace

// ---- lowest frequencies ----

VUint DastBaseWizard::Field::FrqLowestStat::min_key() const {
    auto* n = lowest.minimum();
    return n ? (VUint)n->avlKey : 0;
}

VUint DastBaseWizard::Field::FrqLowestStat::max_key() const {
    auto* n = lowest.maximum();
    return n ? (VUint)n->avlKey : 0;
}

double DastBaseWizard::Field::FrqLowestStat::coverage() const {
    VInt total = lowestCovered + nRemaining;
    return total > 0 ? (double)lowestCovered / (double)total : 0;
}

int DastBaseWizard::Field::FrqLowestStat::get_lowest_frequency_values(ZodBSInterface* set) {
    return for_each_value(set, [this](const char*, VUint n) {
        if (auto* level = lowest.search((VInt)n)) {
            level->avlValue++;
        } else if ((VUint)lowest.num_elements() < nLowest) {
            lowest[(VInt)n] = 1;
        } else if (n < max_key()) {
            auto* highest = lowest.maximum();
            nRemaining += highest->avlValue;
            lowestCovered -= highest->avlValue;
            lowest.del(highest);
            lowest[(VInt)n] = 1;
        } else {
            nRemaining++;
            return 0;
        }
        lowestCovered++;
        return 0;
    });
}

VUint DastBaseWizard::Field::FrqLowestStat::get_lowest_threshold(VUint frequency, VUint n_values) {
    if (lowestThreshold == 0) {
        double total = (double)(lowestCovered + nRemaining);
        if (n_values > 2000 || ((double)n_values / total >= 0.01 && n_values > 200))
            lowestThreshold = frequency;
    }
    return lowestThreshold != 0 ? n_values : 0;
}

int DastBaseWizard::Field::FrqLowestStat::fill(ZodBSInterface* set, VUint size, ZodReporter* rep) {
    nLowest = std::max(nLowest, size / 20000);
    if (get_lowest_frequency_values(set) < 0)
        return -1;
    if (coverage() < 0.05)
        return 0;
    VInt covered = 0;
    lowest.back([&](VInt f, VInt v) {
        covered += (VInt)get_lowest_threshold((VUint)f, (VUint)v);
        return 0;
    });
    lowestCovered = covered;
    nRemaining = (VInt)size - lowestCovered;
    ZodReporter::printf(rep,
                        "Dumping frequencies <= %lu directly (covered %ld unique values out of %ld total values = "
                        "%.1f%%)\n",
                        (unsigned long)lowestThreshold, (long)lowestCovered, (long)size, 100 * coverage());
    return 0;
}

// ---- coverage curve ----

int DastBaseWizard::Field::CoverageStat::write_total(int p) {
    if (p == buf_cvg)
        return 0;
    buf_cvg = p;
    return fprintf(f->wiz->statsStream, "%s.FREQUENCY_COVERAGE_PERCENT.%d\t%d\n", f->name, p, counter) < 0 ? -1 : 0;
}

int DastBaseWizard::Field::CoverageStat::update(VUint n) {
    FILE* out = f->wiz->statsStream;
    VUint all = f->numNotEmpty + f->numEmpty;
    counter++;
    c += n;
    c_ne += n;
    int p_ne = f->numNotEmpty > 0 ? (int)((double)c_ne * 100.0 / (double)f->numNotEmpty) : 0;
    if (p_ne != buf_cvg_ne &&
        fprintf(out, "%s.FREQUENCY_COVERAGE_PERCENT_NOT_EMPTY.%d\t%d\n", f->name, p_ne, counter) < 0)
        return -1;
    buf_cvg_ne = p_ne;
    // The empty values join the curve where they rank by their count.
    if (f->numEmpty > 0 && !empty_counted && n < f->numEmpty) {
        c += f->numEmpty;
        if (write_total((int)(c * 100 / all)) < 0)
            return -1;
        counter++;
        empty_counted = true;
    }
    return write_total((int)(c * 100 / all));
}

int DastBaseWizard::Field::CoverageStat::coll_update(VUint n, VUint times) {
    for (VUint i = 0; i < times; i++)
        if (update(n) < 0)
            return -1;
    return 0;
}

int DastBaseWizard::Field::CoverageStat::finish() {
    counter++;
    if (f->numEmpty > 0 && !empty_counted) {
        c += f->numEmpty;
        empty_counted = true;
        return write_total((int)(c * 100 / (f->numNotEmpty + f->numEmpty)));
    }
    return 0;
}

// ---- frequency lists ----

int DastBaseWizard::Field::print_frequency_line(VUint count, const char* value) {
    if (*value == '\0' || count == 0)
        return 0;
    return fprintf(frqlistStream, "%ld\t%s\n", (long)count, value) < 0 ? -1 : 0;
}

int DastBaseWizard::Field::fill_frequency_array(VUint n, VUint min_count) {
    frqArraySize = 0;
    return for_each_value(frequency, [&](const char* value, VUint count) {
        if (count >= min_count && frqArraySize < n)
            frqArray[frqArraySize++] = FrqEntry{count, arrayAt.attach(value)};
        return 0;
    });
}

void DastBaseWizard::Field::sort_frq_array() {
    // Stable: values of equal count keep the set's (sorted) order.
    std::stable_sort(frqArray, frqArray + frqArraySize,
                     [](const FrqEntry& a, const FrqEntry& b) { return a.count > b.count; });
}

int DastBaseWizard::Field::dump_frequency() {
    return for_each_value(frequency, [this](const char* value, VUint count) {
        return count == tmpLevel ? print_frequency_line(count, value) : 0;
    });
}

int DastBaseWizard::Field::dump_frequency_at_f(VUint f, VUint v) {
    tmpLevel = f;
    if (ZodReporter::printf(wiz->zodRep, "Dumping %8lu values with f=%lu\n", (unsigned long)v, (unsigned long)f) < 0)
        return ZOD_ERROR("zodRep->printf(\"Dumping values\")", -1, -1);
    if (dump_frequency() < 0 || coverageStat->coll_update(f, v) < 0)
        return -1;
    entropy->coll_update(f, v);
    return 0;
}

int DastBaseWizard::Field::dump_frequency_list_sorted() {
    ZodReporter* rep = wiz->zodRep;
    FILE* out = wiz->statsStream;
    VUint n = (VUint)std::max(frequency->exact_size() - 1, 0);
    if (ZodReporter::printf(rep, "Writing frequency list for field %s (%ld values)\n", name, (long)n) < 0)
        return ZOD_ERROR("zodRep->printf(\"Writing frequency list\")", -1, -1);
    if (n > 5000 && lowestStat.fill(frequency, n, rep) < 0)
        return -1;

    VUint threshold = lowestStat.lowestThreshold;
    VUint sorted = threshold == 0 ? n : (VUint)lowestStat.nRemaining;
    VUint min_count = threshold == 0 ? 1 : threshold + 1;
    VUint min = threshold == 0 ? 0 : lowestStat.min_key();
    VUint max = 0;
    if (sorted > 0) {
        frqArray = new FrqEntry[sorted];
        if (ZodReporter::printf(rep, "Sorting frequency list by frequency\n") < 0)
            return ZOD_ERROR("zodRep->printf(\"Sorting frequency list\")", -1, -1);
        if (fill_frequency_array(sorted, min_count) < 0)
            return -1;
        sort_frq_array();
        max = frqArraySize > 0 ? frqArray[0].count : 0;
        if (threshold == 0)
            min = frqArraySize > 0 ? frqArray[frqArraySize - 1].count : 0;
    } else {
        max = lowestStat.max_key();
    }

    VUint intervals = n + (numEmpty > 0 ? 1 : 0);
    // An empty column has no average; 0 instead of a division by zero.
    double average = intervals > 0 ? (double)(numNotEmpty + numEmpty) / (double)intervals : 0;
    double average_ne = n > 0 ? (double)numNotEmpty / (double)n : 0;
    if (fprintf(out, "%s.NUM_INTERVALS_SORTED\t%ld\n", name, (long)intervals) < 0 ||
        fprintf(out, "%s.FREQUENCY_MAX_NOT_EMPTY\t%ld\n", name, (long)max) < 0 ||
        fprintf(out, "%s.FREQUENCY_MIN_NOT_EMPTY\t%ld\n", name, (long)min) < 0 ||
        fprintf(out, "%s.FREQUENCY_AVERAGE\t%.3f\n", name, average) < 0 ||
        fprintf(out, "%s.FREQUENCY_AVERAGE_NOT_EMPTY\t%.3f\n", name, average_ne) < 0)
        return ZOD_ERROR("fprintf(statsStream, summary)", errno, -1);

    delete coverageStat;
    coverageStat = new CoverageStat(this);
    delete entropy;
    entropy = new Entropy((long double)wiz->numRecords, 0, -1);
    if (numEmpty > 0)
        entropy->update(numEmpty);

    int rc = 0;
    for (VUint i = 0; rc == 0 && i < frqArraySize; i++) {
        rc = print_frequency_line(frqArray[i].count, frqArray[i].value);
        if (rc == 0)
            rc = coverageStat->update(frqArray[i].count);
        entropy->update(frqArray[i].count);
    }
    delete[] frqArray;
    frqArray = nullptr;
    frqArraySize = 0;
    arrayAt.release();
    if (rc < 0)
        return ZOD_ERROR("print_frequency_line(count, value)", errno, -1);

    if (threshold > 0) {
        // Highest level first, so the list stays in descending order.
        rc = lowestStat.lowest.back([&](VInt f, VInt v) {
            return (VUint)f > threshold ? 0 : (dump_frequency_at_f((VUint)f, (VUint)v) < 0 ? -1 : 0);
        });
        if (rc < 0)
            return -1;
    }
    if (entropy->print(out, name, "ENTROPY") < 0 || coverageStat->finish() < 0)
        return ZOD_ERROR("fprintf(statsStream, entropy)", errno, -1);
    delete coverageStat;
    coverageStat = nullptr;
    return 0;
}

int DastBaseWizard::Field::dump() {
    if (!generateFrequencyStats)
        return 0;
    if (frequency == nullptr) {
        ZodReporter::ev_wprintf(wiz->zodRep, "ERROR The frequency statistics of field %s were dumped already\n",
                                name);
        return -1;
    }
    frqlistStream = fopen(frqList, "wb");
    if (frqlistStream == nullptr) {
        ZodReporter::printf(wiz->zodRep, "ERROR: Could not open file %s\n", frqList);
        return -1;
    }
    int rc = dump_frequency_list_sorted();
    if (fclose(frqlistStream) != 0 && rc == 0)
        rc = ZOD_ERROR("fclose(frqlistStream)", errno, -1);
    frqlistStream = nullptr;
    free_frequency_set();
    free_frequency_list();
    return rc;
}

int DastBaseWizard::dump_frequency_stats() {
    ZodReporter::printf(zodRep, "Preparing frequency statistics\n");
    if (open_stats("w") < 0)
        return -1;
    int rc = fprintf(statsStream, "\n# List of build field names with frequency statistics generated\n") < 0 ? -1 : 0;
    const char* sep = "";
    if (rc == 0 && fprintf(statsStream, "FIELD_NAMES_FREQUENCY_STATS\t{") < 0)
        rc = -1;
    for (int i = 0; rc == 0 && i < numFields; i++)
        if (fieldStats[i]->generateFrequencyStats) {
            rc = fprintf(statsStream, "%s%s", sep, fieldStats[i]->name) < 0 ? -1 : 0;
            sep = " ";
        }
    if (rc == 0 && fprintf(statsStream, "}\nNUM_LINES_FREQUENCY_STATS\t%lu\n", (unsigned long)numRecords) < 0)
        rc = -1;
    if (rc < 0) {
        close_stats();
        return ZOD_ERROR("fprintf(statsStream, header)", errno, -1);
    }
    ZodReporter::pscale(zodRep, numFields, "\n");
    for (int i = 0; i < numFields; i++) {
        Field* field = fieldStats[i];
        if (fprintf(statsStream, "\n# Frequency statistics for field No. %d (%s)\n", i, field->name) < 0)
            rc = ZOD_ERROR("fprintf(statsStream, field header)", errno, -1);
        else if (!field->generateFrequencyStats)
            continue;
        else if (ZodReporter::pstep(zodRep, 1, "\n") < 0)
            rc = ZOD_ERROR("zodRep->pstep(1, \"\\n\")", -1, -1);
        else if (ZodReporter::printf(zodRep, "Writing frequency list for field %s\n", field->name) < 0)
            rc = ZOD_ERROR("zodRep->printf(\"Writing frequency list\")", -1, -1);
        else if (int drc = field->dump(); drc < 0)
            rc = ZOD_ERROR("field->dump()", drc, -1);
        if (rc < 0) {
            close_stats();
            return rc;
        }
    }
    return close_stats();
}
