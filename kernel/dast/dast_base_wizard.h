// The analysis side of the base configuration wizard: reads a delimited data
// file before a base is configured and reports, per column, how the values
// are distributed (frequency statistics) and how strongly pairs of columns
// depend on each other (correlation statistics).
//
// Results go to a statistics file of keyed lines ("<column>.<KEY>\t<value>")
// and to one frequency list per column ("<tmp>/<column>.freq.txt", count TAB
// value, most frequent first). Counting sets are bounded in memory (2 GiB in
// all) and spill to files in the temporary directory; the spill files go
// with the sets.
//
// Failures answer -1 after a message on the wizard's reporter (a missing or
// unwritable statistics file included); "No correlation statistics required"
// is not a failure and answers 0.
//
// Threads: one caller at a time drives a wizard.
#ifndef DAST_BASE_WIZARD_H
#define DAST_BASE_WIZARD_H

#include <cstdio>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_types.h"

class DastBaseWizard : public ZodAttach {
public:
    enum Action { FREQUENCY = 0, CORRELATION = 1 };
    // Column flags.
    enum : int {
        FLAG_FREQUENCY = 0x01,    // build the frequency list
        FLAG_CORRELATION = 0x02,  // take part in correlations (implies the list)
    };
    enum : int {
        MAX_VALUE_LENGTH = 1024,  // longer values of analysed columns are clipped
        MAX_CORRELATION_FIELDS = 16,
    };
    static constexpr Huge TOTAL_SET_MEMORY = 2147483648LL;

    // Entropy in bits of a distribution of counts over N values, from the sum
    // S of n*log2(n); extended precision throughout.
    class Entropy {
    public:
        Entropy(long double n_words, long double sum_entropy, long double value)
            : nWords(n_words), sumEntropy(sum_entropy), entropyValue(value) {}
        virtual ~Entropy() = default;
        void update(VUint n);
        void coll_update(VUint n, VUint times);
        long double calculate();
        void set(long double v) { entropyValue = v; }
        long double get();
        // "<field>.<id>\t<entropy>\n"; a negative answer when the write fails.
        int print(FILE* stream, const char* field_name, const char* id);

        long double nWords;
        long double sumEntropy;
        long double entropyValue;  // -1: not yet computed
    };

    class Field {
    public:
        // Statistics of the lowest frequencies: the levels whose values are
        // written straight from the set instead of being sorted.
        class FrqLowestStat {
        public:
            FrqLowestStat() = default;
            virtual ~FrqLowestStat() = default;
            FrqLowestStat(const FrqLowestStat&) = delete;
            FrqLowestStat& operator=(const FrqLowestStat&) = delete;
            int fill(ZodBSInterface* set, VUint size, ZodReporter* rep);
            int get_lowest_frequency_values(ZodBSInterface* set);
            VUint get_lowest_threshold(VUint frequency, VUint n_values);
            VUint min_key() const;
            VUint max_key() const;
            double coverage() const;

            AVLTree<VInt, VInt> lowest{avl_cmp_vint};  // frequency -> distinct values, ascending
            VUint nLowest = 20;
            VUint lowestThreshold = 0;
            VInt nRemaining = 0;
            VInt lowestCovered = 0;
        };

        // The coverage curve of one dump: how many of the most frequent
        // values cover how many percent of the records.
        class CoverageStat {
        public:
            explicit CoverageStat(Field* field) : f(field) {}
            virtual ~CoverageStat() = default;
            int update(VUint n);
            int coll_update(VUint n, VUint times);
            int finish();

            Field* f;
            VUint c = 0;
            VUint c_ne = 0;
            int buf_cvg = 0;
            int buf_cvg_ne = 0;
            bool empty_counted = false;
            int counter = 0;

        private:
            int write_total(int p);
        };

        struct FrqEntry {
            VUint count;
            char* value;
        };

        Field(DastBaseWizard* wizard, int field_index, const char* field_name);
        virtual ~Field();
        Field(const Field&) = delete;
        Field& operator=(const Field&) = delete;

        // Clips `text` in place to at most `max` bytes ending in "...",
        // never inside a UTF-8 character when `utf`.
        static void clip(bool utf, char* text, int max);

        int dump();
        int dump_frequency_list_sorted();
        int fill_frequency_array(VUint n, VUint min_count);
        void sort_frq_array();
        int print_frequency_line(VUint count, const char* value);
        int dump_frequency();
        int dump_frequency_at_f(VUint f, VUint v);
        VInt load_frequency_list(VUint threshold);
        void free_frequency_set();
        void free_frequency_list();
        bool has_entropy() const { return entropy != nullptr && entropy->entropyValue != -1; }
        // The count of `value` in the loaded list: 0 for the empty value, 1 when absent.
        VUint loaded_count(const char* value);

        DastBaseWizard* wiz;
        FrqLowestStat lowestStat;
        CoverageStat* coverageStat = nullptr;
        int index;
        const char* name;
        bool generateFrequencyStats = false;
        bool generateCorrelationStats = false;
        VUint maxMemory = 0;
        int clipped = 0;
        Entropy* entropy = nullptr;
        VUint numEmpty = 0;
        VUint numNotEmpty = 0;
        ZodBoundedSet* frequency = nullptr;
        ZodBigTree<long>* freq_short = nullptr;
        FrqEntry* frqArray = nullptr;
        VUint frqArraySize = 0;
        const char* frqList = nullptr;
        const char* tmpPrfx = nullptr;
        FILE* frqlistStream = nullptr;
        VUint tmpLevel = 0;
        ZodAttach arrayAt;  // the copied values of frqArray
    };

    class CorrelationMatrix {
    public:
        class FieldPair {
        public:
            FieldPair(CorrelationMatrix* matrix, int a, int b);
            virtual ~FieldPair();
            FieldPair(const FieldPair&) = delete;
            FieldPair& operator=(const FieldPair&) = delete;
            int update(const char* s1, const char* s2, VUint c1, VUint c2);
            int finish();
            int accumulate();
            long double MI();
            long double normMI();
            int print();

            CorrelationMatrix* m;
            int A, B;
            Field* fieldA;
            Field* fieldB;
            Entropy* entropy = nullptr;
            bool accumulated = false;
            ZodBoundedSet* pairfreq = nullptr;
            VUint numPairs = 0;
        };

        explicit CorrelationMatrix(DastBaseWizard* wizard);
        virtual ~CorrelationMatrix();
        CorrelationMatrix(const CorrelationMatrix&) = delete;
        CorrelationMatrix& operator=(const CorrelationMatrix&) = delete;
        int update(char* const* values);
        int print();

        DastBaseWizard* wiz;
        int matrixSize = 0;
        int matrixPairs = 0;
        int matrixMap[MAX_CORRELATION_FIELDS] = {};
        FieldPair*** matrix = nullptr;
    };

    // Prints the column list. Column names that cannot name a file in the
    // temporary directory ('/', control characters, "." or "..") are refused:
    // the wizard is then not usable (is_usable() false, every pass -1).
    DastBaseWizard(const char* data_file, bool skip_header, bool is_utf, char separator, int num_fields,
                   const char* const* field_names, const int* field_flags, const char* stats_file,
                   const char* tmp_dir, ZodReporter* reporter);
    ~DastBaseWizard() override;
    DastBaseWizard(const DastBaseWizard&) = delete;
    DastBaseWizard& operator=(const DastBaseWizard&) = delete;

    bool is_usable() const { return namesValid; }

    // Records accepted, or -1.
    VInt collect_frequency_stats() { return collect_stats(FREQUENCY); }
    VInt collect_stats(Action action);
    // 1, or -1 for a column out of range.
    int set_frequency_stats(int field, VUint n_records, VUint num_empty, long double entropy);
    // 0, or -1.
    int dump_frequency_stats();
    // Records read by the pass, 0 when no correlation is asked for, -1 on failure.
    VInt collect_correlation_stats();
    // 0, or -1.
    int dump_correlation_stats();

    FILE* statsStream = nullptr;
    VUint numRecords = 0;
    int numFields;
    bool skipHeader;
    bool isUtf8;
    char fieldSep;
    const char* dataFileName;
    const char* statsFileName;
    const char* tmpDirName;
    ZodReporter* zodRep;
    ZodFile dataFile;
    Field** fieldStats = nullptr;
    CorrelationMatrix* corrStats = nullptr;

private:
    bool namesValid = true;
    bool dataOpened = false;

    static bool valid_column_name(const char* name);
    static const char* path_in(ZodAttach* at, const char* dir, const char* name, const char* ext);
    int open_stats(const char* mode);
    int close_stats();
    // One record of the data pass split in `values`; the fields found, or
    // -1 when the record is rejected.
    int split_record(char* line, char** values);
    void reject_record(VInt accepted, int found, char** values, int num_values);
    int take_record(Action action, char** values);
};

#endif
