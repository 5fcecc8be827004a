// Restructuring of flag domains at build time: the label pair counts
// (`CorrMatrix`), the pre-split of a large domain into buckets
// (`FlagBucket`), and the working structures of a split into one domain per
// label (`DomainCreator`) and of the merge-join of two domains
// (`DomainHitIterator`, `HitlistCollector`). Included by dime_flags.h.
//
// Ownership: a `CorrMatrix` owns its rows; a `FlagBucket` owns its bucket
// arrays and frequency records, not the labels nor the domains it makes
// (those belong to the caller, one reference each). Cursors pushed by a
// `HitlistCollector` are freed by the merge that consumes them.
//
// Threads: build thread only; no locks.
#ifndef DIME_FLAGS_SPLIT_H
#define DIME_FLAGS_SPLIT_H

#include "kernel/dime/dime_flags.h"

// A pair of values ordered by the first, then the second.
template <class A, class B>
struct Tuple {
    A first;
    B second;
};

// Pair counts and single counts of the labels of one domain, by label id.
class CorrMatrix {
public:
    ZodAttach memAt;
    int reservedSpace;
    int usedSpace;
    int** corrArray;     // row r holds the counts of r with labels 0 .. r - 1
    double* singleFreq;  // one single count per label
    int numCombinations;

    CorrMatrix();
    CorrMatrix(const CorrMatrix&) = delete;
    CorrMatrix& operator=(const CorrMatrix&) = delete;

    // Makes room for n labels; usedSpace becomes at least n. 0, or -1 for a
    // negative n.
    int size(int n);
    // 0 for a == b or a label outside the used size.
    int get(int a, int b) const;
    // Raises the pair count of a and b (a != b, both in use) by one.
    void add(int a, int b);
    void set(int a, int b, int count);
    // Raises the single count of a (in use).
    void add_single(int a, double count);
    bool is_dependent(int a, int b) const;
    // Folds the counts of two merged labels into the larger id: each other
    // label's pair count with it becomes the smaller of its two counts, and
    // its single count the smaller of the two; the smaller id's counts
    // become 0.
    int fold(int a, int b);

private:
    int in_use(int a) const { return a >= 0 && a < usedSpace; }
};

struct Freq_Label {
    int64_t freq;
    FlagLabel* label;

    static int cmp_freq_pair(const void* a, const void* b);
};

class FlagBucket {
public:
    enum Type {
        BUCKET_FREQ = 1,    // by label frequency, about equal sums per bucket
        BUCKET_COOC = 2,    // a label joins a bucket holding a dependent label
        BUCKET_RANDOM = 4,  // round robin in label order
    };

    ZodAttach memAt;
    Type bucketType;
    int numBuckets;
    int availBuckets;
    DynArray<FlagLabel*>** flagBuckets;  // the fill of each array is its label count
    unsigned int maxSize;
    int currBucket;
    CorrMatrix labelCorr;
    int numLabels;
    Freq_Label** freqPairs;

    // A bucket count below 1 is taken as 1.
    FlagBucket(int nbuckets, int nlabels, int max_size, Type type);
    ~FlagBucket();
    FlagBucket(const FlagBucket&) = delete;
    FlagBucket& operator=(const FlagBucket&) = delete;

    // Distributes dom's labels and copies its combinations, cut by bucket,
    // into one new domain per bucket (*domains, an array of the pool). The
    // number of domains, or -1 on failure.
    int bucket(FlagDomain* dom, FlagDomain*** domains, ZodBulk* bulk);
    int bucket_random(FlagLabel* label);
    int bucket_coocurrence(FlagLabel* label);
    int collect_frequency(FlagLabel* label);
    int bucket_by_frequency();
    int create_domains(ZodAttach* at, FlagDomain*** domains);
    static int fold_combinations(FlagRef* combi, ZodBulk* bulk);

    // Labels in bucket i.
    int bucket_size(int i) const;
    FlagLabel* bucket_label(int i, int j) const;

private:
    int append(int i, FlagLabel* label);
};

// State of one split into one domain per label.
struct DomainCreator {
    ZodAttach* eAt = nullptr;
    FlagDomain** domArray = nullptr;
    int arrPos = 0;
    int arrSize = 0;  // slots of domArray
    int processedCombis = 0;
    ZodBulk* bulkMem = nullptr;
    ZodReporter* rep = nullptr;
    StrAvlTree<FlagDomain*> domainSet;
};

// A cursor over the sorted item list of one combination.
struct DomainHitIterator {
    Large* infoList;
    int infoLength;
    int currPos;
    int combinationID;

    Large current() const { return infoList[currPos]; }
    static int cmp(DomainHitIterator* a, DomainHitIterator* b);
};

// Pushes a cursor per combination and records the combination by its id.
struct HitlistCollector {
    DynHeap<DomainHitIterator*>* heap;
    FlagRef** refArr;
    int nextID = 0;  // number given to the next combination

    int operator()(FlagRef* combi);
};

int cmp_combi_pair(Tuple<int, int>* a, Tuple<int, int>* b);

#endif
