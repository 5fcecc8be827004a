// dast_base_wizard_corr.cpp: joint entropy and mutual information of pairs of
// columns, from the frequency lists and one more data pass.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kernel/dast/dast_base_wizard.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_string.h"

// ---- loaded frequency lists ----

VInt DastBaseWizard::Field::load_frequency_list(VUint threshold) {
    ZodReporter* rep = wiz->zodRep;
    if (ZodReporter::printf(rep, "Loading frequency list for field %s (f >= %lud)\n", name,
                            (unsigned long)threshold) < 0)
        return ZOD_ERROR("zodRep->printf(\"Loading frequency list\")", -1, -1);
    free_frequency_set();
    free_frequency_list();
    freq_short = new ZodBigTree<long>();
    ZodFile list;
    if (frqList == nullptr || list.prep(frqList, nullptr) != 0) {
        ZodReporter::ev_wprintf(rep, "Unable to load frequency list for field %s: error opening %s\n", name,
                                frqList ? frqList : "");
        return -1;
    }
    bool with_entropy = threshold <= 2 && entropy != nullptr;
    if (with_entropy)
        entropy->sumEntropy = 0;
    ZodAttach lineAt;
    VInt lines = 0;
    try {
        char* line;
        for (; list.get_line(&line, &lineAt) >= 0; lineAt.release()) {
            lines++;
            char* value;
            long count = strtol(line, &value, 10);
            if (*value == '\t')
                value++;
            if (count < (long)threshold)
                break;
            *freq_short->insert(value) = count;
            if (with_entropy)
                entropy->update((VUint)count);
        }
    } catch (const ZodException& e) {
        e.print(rep);
        throw ZodException(e.get_cond(), "%s\nError on line %ld\n", e.get_info() ? e.get_info() : "", (long)lines);
    }
    ZodReporter::printf(rep, "Read %ld lines from frequency list.\n", (long)lines);
    if (threshold == 2 && entropy != nullptr) {
        if (numEmpty > 0)
            entropy->update(numEmpty);
        entropy->calculate();
    }
    return lines;
}

// ---- pairs ----

DastBaseWizard::CorrelationMatrix::FieldPair::FieldPair(CorrelationMatrix* matrix, int a, int b)
    : m(matrix), A(a), B(b), fieldA(matrix->wiz->fieldStats[a]), fieldB(matrix->wiz->fieldStats[b]) {
    ZodAttach at;
    ZodString prefix;
    prefix.print("%s/%s.%s.corr", matrix->wiz->tmpDirName, fieldA->name, fieldB->name);
    pairfreq = new ZodBoundedSet(prefix.string(&at), TOTAL_SET_MEMORY / matrix->matrixPairs);
}

DastBaseWizard::CorrelationMatrix::FieldPair::~FieldPair() {
    delete pairfreq;  // removes its spill files
    delete entropy;
}

int DastBaseWizard::CorrelationMatrix::FieldPair::update(const char* s1, const char* s2, VUint c1, VUint c2) {
    // A pair holding a value seen once is itself seen once: counted, not stored.
    if (c1 == 1 || c2 == 1) {
        numPairs++;
        return 0;
    }
    char buf[2 * MAX_VALUE_LENGTH + 8];
    snprintf(buf, sizeof buf, "%s%c%s", s1, m->wiz->fieldSep, s2);
    return pairfreq->update(buf, 1) < 0 ? ZOD_ERROR("pairfreq->update(pair, 1)", -1, -1) : 0;
}

int DastBaseWizard::CorrelationMatrix::FieldPair::accumulate() {
    ZodReader* reader = pairfreq->create_reader();
    if (reader == nullptr)
        return ZOD_ERROR("pairfreq->create_reader()", -1, -1);
    const char* pair;
    VInt count = 0;
    while (reader->read_line(&pair, &count) != 0 && pair != nullptr)
        if (*pair != '\0' && count > 0)
            entropy->update((VUint)count);
    delete reader;
    return 0;
}

int DastBaseWizard::CorrelationMatrix::FieldPair::finish() {
    if (accumulated)
        return 0;
    accumulated = true;
    entropy = new Entropy((long double)m->wiz->numRecords, 0, -1);
    int distinct = pairfreq->exact_size();
    if (distinct < 0)
        return ZOD_ERROR("pairfreq->exact_size()", distinct, -1);
    numPairs += distinct > 0 ? distinct - 1 : 0;
    return accumulate();
}

long double DastBaseWizard::CorrelationMatrix::FieldPair::MI() {
    return fieldA->entropy->get() + fieldB->entropy->get() - entropy->get();
}

long double DastBaseWizard::CorrelationMatrix::FieldPair::normMI() {
    long double ha = fieldA->entropy->get();
    long double hb = fieldB->entropy->get();
    long double most = ha > hb ? ha : hb;
    if (most == 0)
        return 0;
    long double v = 1 - MI() / most;
    return v < 0 ? 0 : v;
}

int DastBaseWizard::CorrelationMatrix::FieldPair::print() {
    DastBaseWizard* wiz = m->wiz;
    if (ZodReporter::printf(wiz->zodRep, "Calculating correlation between fields %s and %s\n", fieldA->name,
                            fieldB->name) < 0)
        return ZOD_ERROR("zodRep->printf(\"Calculating correlation\")", -1, -1);
    if (finish() < 0)
        return -1;
    FILE* out = wiz->statsStream;
    const char* a = fieldA->name;
    const char* b = fieldB->name;
    if (fprintf(out, "\n# Correlation statistics for fields No. %d and %d (%s - %s)\n", A, B, a, b) < 0 ||
        fprintf(out, "%s.CORREL.%s.NUM_PAIRS\t%lu\n", a, b, (unsigned long)numPairs) < 0 ||
        fprintf(out, "%s.CORREL.%s.ENTROPY\t%.12Lf\n", a, b, entropy->get()) < 0 ||
        fprintf(out, "%s.CORREL.%s.MUTUAL_INFORMATION\t%.12Lf\n", a, b, MI()) < 0 ||
        fprintf(out, "%s.CORREL.%s.NORMALIZED_MUTUAL_INFORMATION\t%.12Lf\n", a, b, normMI()) < 0)
        return ZOD_ERROR("fprintf(statsStream, pair)", errno, -1);
    return 1;
}

// ---- the matrix ----

DastBaseWizard::CorrelationMatrix::CorrelationMatrix(DastBaseWizard* wizard) : wiz(wizard) {
    int skipped = 0;
    for (int i = 0; i < wiz->numFields; i++) {
        Field* f = wiz->fieldStats[i];
        if (!f->generateCorrelationStats)
            continue;
        if (matrixSize < MAX_CORRELATION_FIELDS) {
            matrixMap[matrixSize++] = i;
            continue;
        }
        if (skipped++ == 0)
            ZodReporter::printf(wiz->zodRep, "Max. number of fields for correlation statistics (max %d fields) reached!\n",
                                (int)MAX_CORRELATION_FIELDS);
        ZodReporter::printf(wiz->zodRep, "Skipped field %s from correlation statistics\n", f->name);
    }
    ZodReporter::printf(wiz->zodRep, "%2d fields are skipped from correlation statistics!\n", skipped);
    matrixPairs = matrixSize * (matrixSize - 1) / 2;
    if (matrixSize < 2)
        return;
    matrix = new FieldPair**[matrixSize - 1];
    for (int j = 0; j < matrixSize - 1; j++) {
        matrix[j] = new FieldPair*[matrixSize]();
        for (int i = j + 1; i < matrixSize; i++)
            matrix[j][i] = new FieldPair(this, matrixMap[j], matrixMap[i]);
    }
}

DastBaseWizard::CorrelationMatrix::~CorrelationMatrix() {
    if (matrix == nullptr)
        return;
    for (int j = 0; j < matrixSize - 1; j++) {
        for (int i = j + 1; i < matrixSize; i++)
            delete matrix[j][i];
        delete[] matrix[j];
    }
    delete[] matrix;
}

int DastBaseWizard::CorrelationMatrix::update(char* const* values) {
    VUint counts[MAX_CORRELATION_FIELDS];
    for (int k = 0; k < matrixSize; k++)
        counts[k] = wiz->fieldStats[matrixMap[k]]->loaded_count(values[matrixMap[k]]);
    for (int i = matrixSize - 1; i >= 1; i--)
        for (int j = 0; j < i; j++)
            if (matrix[j][i]->update(values[matrixMap[j]], values[matrixMap[i]], counts[j], counts[i]) < 0)
                return -1;
    return 0;
}

int DastBaseWizard::CorrelationMatrix::print() {
    ZodReporter::pscale(wiz->zodRep, matrixPairs, "\n");
    for (int i = matrixSize - 1; i >= 1; i--)
        for (int j = 0; j < i; j++) {
            if (matrix[j][i]->print() < 0)
                return -1;
            if (ZodReporter::pstep(wiz->zodRep, 1, "\n") < 0)
                return ZOD_ERROR("zodRep->pstep(1, \"\\n\")", -1, -1);
        }
    return 0;
}

// ---- the wizard's correlation steps ----

VInt DastBaseWizard::collect_correlation_stats() {
    int selected = 0;
    for (int i = 0; i < numFields; i++)
        selected += fieldStats[i]->generateCorrelationStats ? 1 : 0;
    if (selected < 2) {
        ZodReporter::printf(zodRep, "No correlation statistics required\n");
        return 0;
    }
    bool failed = false;
    for (int i = 0; i < numFields; i++) {
        Field* f = fieldStats[i];
        if (!f->generateCorrelationStats) {
            f->free_frequency_set();
            f->free_frequency_list();
        } else if (f->entropy == nullptr || f->entropy->get() == -1) {
            ZodReporter::ev_wprintf(zodRep, "missing data from frequency statistics for field %s", f->name);
            failed = true;
        } else if (f->load_frequency_list(2) < 0) {
            failed = true;
        }
    }
    if (failed) {
        ZodReporter::ev_wprintf(zodRep, "ERROR Cannot generate correlation statistics: frequency statistics are "
                                        "missing for some of the selected fields");
        return -1;
    }
    delete corrStats;
    corrStats = new CorrelationMatrix(this);
    return collect_stats(CORRELATION);
}

int DastBaseWizard::dump_correlation_stats() {
    if (corrStats == nullptr) {
        ZodReporter::ev_wprintf(zodRep, "ERROR No correlation statistics generated.");
        return -1;
    }
    ZodReporter::printf(zodRep, "Preparing field correlation statistics\n");
    if (open_stats("a") < 0)
        return -1;
    int rc = fprintf(statsStream, "\n# List of build field names with field correlations statistics generated\n"
                                  "FIELD_NAMES_CORRELATION_STATS\t{") < 0 ? -1 : 0;
    const char* sep = "";
    for (int i = 0; rc == 0 && i < numFields; i++)
        if (fieldStats[i]->generateCorrelationStats) {
            rc = fprintf(statsStream, "%s%s", sep, fieldStats[i]->name) < 0 ? -1 : 0;
            sep = " ";
        }
    if (rc == 0 && fprintf(statsStream, "}\nNUM_LINES_CORRELATION_STATS\t%lu\n", (unsigned long)numRecords) < 0)
        rc = -1;
    if (rc < 0)
        rc = ZOD_ERROR("fprintf(statsStream, header)", errno, -1);
    else if (corrStats->print() < 0)
        rc = -1;
    int crc = close_stats();
    return rc < 0 ? rc : crc;
}
