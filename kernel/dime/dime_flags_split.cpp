// Split, merge and pre-split buckets of flag domains.
#include <algorithm>
#include <cstring>

#include "kernel/dime/dime_flags.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

// ---------------------------------------------------------------- CorrMatrix

CorrMatrix::CorrMatrix()
    : reservedSpace(1), usedSpace(0), corrArray(nullptr), singleFreq(nullptr), numCombinations(0) {}

int CorrMatrix::size(int n) {
    if (n < 0)
        return ZOD_ERROR("n >= 0", -1, -1);
    if (n >= reservedSpace) {
        int reserve = n + 10;
        int** rows = static_cast<int**>(memAt.calloc(static_cast<size_t>(reserve) * sizeof(int*)));
        double* singles = static_cast<double*>(memAt.calloc(static_cast<size_t>(reserve) * sizeof(double)));
        int kept = corrArray ? reservedSpace : 0;
        for (int r = 0; r < kept; ++r)
            rows[r] = corrArray[r];
        for (int r = std::max(kept, 1); r < reserve; ++r)
            rows[r] = static_cast<int*>(memAt.calloc(static_cast<size_t>(r) * sizeof(int)));
        if (singleFreq)
            memcpy(singles, singleFreq, static_cast<size_t>(reservedSpace) * sizeof(double));
        corrArray = rows;
        singleFreq = singles;
        reservedSpace = reserve;
    }
    usedSpace = std::max(usedSpace, n);
    return 0;
}

int CorrMatrix::get(int a, int b) const {
    if (a == b || !in_use(a) || !in_use(b))
        return 0;
    return corrArray[std::max(a, b)][std::min(a, b)];
}

void CorrMatrix::add(int a, int b) {
    if (a != b && in_use(a) && in_use(b))
        ++corrArray[std::max(a, b)][std::min(a, b)];
}

void CorrMatrix::set(int a, int b, int count) {
    if (a != b && in_use(a) && in_use(b))
        corrArray[std::max(a, b)][std::min(a, b)] = count;
}

void CorrMatrix::add_single(int a, double count) {
    if (in_use(a))
        singleFreq[a] += count;
}

bool CorrMatrix::is_dependent(int a, int b) const {
    if (numCombinations == 0 || !in_use(a) || !in_use(b))
        return false;
    // In doubles: the square of the count must not overflow.
    double n = numCombinations;
    return get(a, b) > n * n / (singleFreq[a] * singleFreq[b]) * 1.15;
}

int CorrMatrix::fold(int a, int b) {
    if (a == b || !in_use(a) || !in_use(b))
        return ZOD_ERROR("a != b, both in use", -1, -1);
    int hi = std::max(a, b);
    int lo = std::min(a, b);
    for (int i = 0; i < usedSpace; ++i) {
        if (i == hi || i == lo)
            continue;
        set(i, hi, std::min(get(i, hi), get(i, lo)));
        set(i, lo, 0);
    }
    singleFreq[hi] = std::min(singleFreq[hi], singleFreq[lo]);
    singleFreq[lo] = 0;
    return 0;
}

// ---------------------------------------------------------------- FlagBucket

int Freq_Label::cmp_freq_pair(const void* a, const void* b) {
    int64_t fa = (*static_cast<Freq_Label* const*>(a))->freq;
    int64_t fb = (*static_cast<Freq_Label* const*>(b))->freq;
    return fa > fb ? 1 : (fa < fb ? -1 : 0);
}

FlagBucket::FlagBucket(int nbuckets, int nlabels, int max_size, Type type)
    : bucketType(type), numBuckets(std::max(nbuckets, 1)), availBuckets(2 * std::max(nbuckets, 1)),
      flagBuckets(nullptr), maxSize(static_cast<unsigned int>(std::max(max_size, 0))), currBucket(0),
      numLabels(std::max(nlabels, 0)), freqPairs(nullptr) {
    flagBuckets = static_cast<DynArray<FlagLabel*>**>(
        memAt.calloc(static_cast<size_t>(availBuckets) * sizeof(DynArray<FlagLabel*>*)));
    for (int i = 0; i < availBuckets; ++i)
        flagBuckets[i] = new DynArray<FlagLabel*>(0);
    if (type == BUCKET_FREQ)
        freqPairs = static_cast<Freq_Label**>(memAt.calloc(static_cast<size_t>(std::max(numLabels, 1)) * sizeof(Freq_Label*)));
}

FlagBucket::~FlagBucket() {
    for (int i = 0; i < availBuckets; ++i)
        delete flagBuckets[i];
}

int FlagBucket::bucket_size(int i) const {
    if (i < 0 || i >= availBuckets)
        return 0;
    return static_cast<int>(flagBuckets[i]->get_fill());
}

FlagLabel* FlagBucket::bucket_label(int i, int j) const {
    if (j < 0 || j >= bucket_size(i))
        return nullptr;
    return (*flagBuckets[i])[j];
}

int FlagBucket::append(int i, FlagLabel* label) {
    DynArray<FlagLabel*>* b = flagBuckets[i];
    Large n = b->get_fill();
    if (b->size(n + 1) < 0)
        return ZOD_ERROR("bucket->size(n + 1)", -1, -1);
    (*b)[n] = label;
    return i;
}

int FlagBucket::bucket(FlagDomain* dom, FlagDomain*** domains, ZodBulk* bulk) {
    if (bucketType != BUCKET_RANDOM) {
        int labels = 0, values = 0, combis = 0;
        dom->assign_ids(&labels, &values, &combis);
        labelCorr.size(labels);
        dom->fill_correlation(&labelCorr);
        labelCorr.numCombinations = combis;
        // Room for every label id, whatever count the caller announced.
        if (freqPairs && labels > numLabels) {
            freqPairs = static_cast<Freq_Label**>(memAt.calloc(static_cast<size_t>(labels) * sizeof(Freq_Label*)));
            numLabels = labels;
        }
    }
    dom->fill_buckets(this, bucketType);
    int k = create_domains(bulk, domains);
    dom->fold_combinations(bulk);
    return k;
}

int FlagBucket::bucket_random(FlagLabel* label) {
    int b = currBucket;
    append(b, label);
    if (++currBucket >= numBuckets)
        currBucket = 0;
    return b;
}

int FlagBucket::bucket_coocurrence(FlagLabel* label) {
    int n = numBuckets;
    int l = label->labelID;
    long start = currBucket;
    for (long k = 0; k < n; ++k) {
        int b = static_cast<int>((start + 2 * k) % n);
        ++currBucket;
        for (int j = 0; j < bucket_size(b); ++j) {
            if (labelCorr.is_dependent(l, bucket_label(b, j)->labelID))
                return append(b, label);
        }
    }
    int smallest = 0;
    for (int b = 1; b < n; ++b)
        if (bucket_size(b) < bucket_size(smallest))
            smallest = b;
    return append(smallest, label);
}

int FlagBucket::collect_frequency(FlagLabel* label) {
    int id = label->labelID;
    if (freqPairs == nullptr || id < 0 || id >= numLabels)
        return ZOD_ERROR("0 <= labelID < numLabels", -1, -1);
    Freq_Label* f = static_cast<Freq_Label*>(memAt.alloc(sizeof(Freq_Label)));
    f->freq = id < labelCorr.usedSpace ? static_cast<int64_t>(labelCorr.singleFreq[id]) : 0;
    f->label = label;
    freqPairs[id] = f;
    return 0;
}

int FlagBucket::bucket_by_frequency() {
    if (freqPairs == nullptr)
        return ZOD_ERROR("freqPairs", -1, -1);
    int n = 0;
    for (int i = 0; i < numLabels; ++i)
        if (freqPairs[i])
            freqPairs[n++] = freqPairs[i];
    for (int i = n; i < numLabels; ++i)
        freqPairs[i] = nullptr;
    qsort(freqPairs, static_cast<size_t>(n), sizeof(Freq_Label*), Freq_Label::cmp_freq_pair);
    int64_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum += freqPairs[i]->freq;
    int64_t target = sum / numBuckets;
    int64_t acc = 0;
    currBucket = 0;
    for (int i = n - 1; i >= 0; --i) {
        append(currBucket, freqPairs[i]->label);
        acc += freqPairs[i]->freq;
        unsigned int held = static_cast<unsigned int>(bucket_size(currBucket));
        if ((acc > target || held > maxSize) && held >= 18 && currBucket < availBuckets - 1) {
            ++currBucket;
            acc = 0;
        }
    }
    numBuckets = availBuckets;
    return 0;
}

int FlagBucket::create_domains(ZodAttach* at, FlagDomain*** domains) {
    FlagDomain** arr = static_cast<FlagDomain**>(at->calloc(static_cast<size_t>(numBuckets) * sizeof(FlagDomain*)));
    for (int i = 0; i < numBuckets; ++i) {
        arr[i] = new FlagDomain("", at);
        for (int j = 0; j < bucket_size(i); ++j)
            arr[i]->add_label(bucket_label(i, j));
    }
    *domains = arr;
    return numBuckets;
}

int FlagBucket::fold_combinations(FlagRef* combi, ZodBulk* bulk) {
    Large* ids = nullptr;
    int n = combi->get_hitlist(&ids);
    int pieces = 0;
    for (FlagRef* r = combi; r; r = r->nextValue) {
        FlagDomain* d = r->get_domain();
        if (d == nullptr)
            continue;
        bool handled = false;
        for (FlagRef* p = combi; p != r && !handled; p = p->nextValue)
            handled = p->get_domain() == d;
        if (handled)
            continue;
        FlagRef* head = nullptr;
        FlagRef** tail = &head;
        for (FlagRef* q = r; q; q = q->nextValue) {
            if (q->get_domain() == d) {
                *tail = new FlagRef(q, -1);
                tail = &(*tail)->nextValue;
            }
        }
        d->add_combination(head, ids, n, bulk);
        ++pieces;
    }
    return pieces;
}

int FlagDomain::fill_buckets(FlagBucket* bucketer, int type) {
    switch (type) {
    case FlagBucket::BUCKET_COOC:
        return labelSet.for_each([bucketer](FlagLabel* l) { return bucketer->bucket_coocurrence(l); });
    case FlagBucket::BUCKET_RANDOM:
        return labelSet.for_each([bucketer](FlagLabel* l) { return bucketer->bucket_random(l); });
    case FlagBucket::BUCKET_FREQ: {
        int sum = labelSet.for_each([bucketer](FlagLabel* l) { return bucketer->collect_frequency(l); });
        if (sum < 0)
            return sum;
        return bucketer->bucket_by_frequency();
    }
    default:
        ZodReporter::printf(ZodReporter::use_default(), "Unknown bucket type in FlagDomain::fill_buckets\n");
        labelSet.for_each([bucketer](FlagLabel* l) { return bucketer->bucket_random(l); });
        return -1;
    }
}

// ---------------------------------------------------------------- split

FlagDomain** FlagDomain::create_sub_domains(ZodAttach* at, ZodBulk* bulk, ZodReporter* rep) {
    if (rep == nullptr)
        rep = ZodReporter::use_default();
    int n = labelSet.numElements;
    const char* name = domainName && *domainName ? domainName : "default domain";
    ZodReporter::printf(rep, "Splitting domain '%s' containing %i labels\n", name, n);
    ZodReporter::pscale(rep, n, "Splitting domain");
    DomainCreator creator;
    creator.eAt = at;
    creator.domArray = static_cast<FlagDomain**>(at->calloc(static_cast<size_t>(std::max(n, 1)) * sizeof(FlagDomain*)));
    creator.arrSize = n;
    creator.bulkMem = bulk;
    creator.rep = rep;
    // The references this domain held on its labels pass to the new domains.
    labelSet.remove([&creator](FlagLabel* l) { return create_sub_domains_static(l, &creator); });
    combinationSet.remove([&creator](FlagRef* c) { return distribute_combinations(c, &creator); });
    for (int i = 0; i < creator.arrPos; ++i) {
        FlagDomain* d = creator.domArray[i];
        d->combinationSet.for_each([](FlagRef* c) { return c->sort_infos(); });
        d->compute_longest_hitlists();
        ZodReporter::pstep(rep, 1, "Splitting domain");
    }
    return creator.domArray;
}

int FlagDomain::create_sub_domains_static(FlagLabel* label, DomainCreator* creator) {
    if (creator->arrPos >= creator->arrSize)
        return ZOD_ERROR("arrPos < arrSize", -1, -1);
    FlagDomain* d = new FlagDomain(label, label->labelID, creator->eAt);
    creator->domArray[creator->arrPos++] = d;
    creator->domainSet.insert(label->labelName) = d;
    return 1;
}

int FlagDomain::distribute_combinations(FlagRef* combi, DomainCreator* creator) {
    ++creator->processedCombis;
    Large* ids = nullptr;
    int n = combi->get_hitlist(&ids);
    for (FlagRef* run = combi; run;) {
        FlagLabel* label = run->get_label();
        FlagRef* end = run;
        while (end && end->get_label() == label)
            end = end->nextValue;
        FlagDomain* d = creator->domainSet.search(label->labelName);
        if (d) {
            int id = d->get_num_combinations();
            FlagRef* head = nullptr;
            FlagRef** tail = &head;
            for (FlagRef* q = run; q != end; q = q->nextValue) {
                *tail = new FlagRef(q, id);
                tail = &(*tail)->nextValue;
            }
            d->add_combination(head, ids, n, creator->bulkMem);
        }
        run = end;
    }
    delete combi;
    return 0;
}

// ---------------------------------------------------------------- merge

int DomainHitIterator::cmp(DomainHitIterator* a, DomainHitIterator* b) {
    Large x = a->current();
    Large y = b->current();
    return x > y ? 1 : (x < y ? -1 : 0);
}

int HitlistCollector::operator()(FlagRef* combi) {
    int id = nextID++;
    refArr[id] = combi;
    Large* ids = nullptr;
    int n = combi->get_hitlist(&ids);
    // A combination without items takes part in no key.
    if (n > 0)
        heap->push(new DomainHitIterator{ids, n, 0, id});
    return 0;
}

int cmp_combi_pair(Tuple<int, int>* a, Tuple<int, int>* b) {
    if (a->first != b->first)
        return a->first > b->first ? 1 : -1;
    if (a->second != b->second)
        return a->second > b->second ? 1 : -1;
    return 0;
}

namespace {

typedef AVLTree<Tuple<int, int>*, FlagRef*> KeyTree;

// The combinations of one merge side by walk position, and the cursor heap.
struct MergeSide {
    FlagRef** combis;
    DynHeap<DomainHitIterator*> heap;

    MergeSide(FlagDomain* dom, ZodAttach* at)
        : combis(static_cast<FlagRef**>(
              at->calloc(static_cast<size_t>(std::max(dom->get_num_combinations(), 1)) * sizeof(FlagRef*)))),
          heap(DomainHitIterator::cmp, dom->get_num_combinations()) {
        HitlistCollector collect{&heap, combis};
        dom->combinationSet.for_each([&collect](FlagRef* c) { return collect(c); });
    }
    ~MergeSide() {
        while (!heap.empty())
            delete heap.del_min();
    }
};

// Moves the top cursor to its next item; an exhausted cursor is freed.
void advance(DynHeap<DomainHitIterator*>* heap) {
    DomainHitIterator* it = heap->get_min();
    if (++it->currPos >= it->infoLength)
        delete heap->del_min();
    else
        heap->demote_min();
}

// Enters one item under key (x, y) of the merged domain.
void enter_item(FlagDomain* merged, KeyTree* keys, int x, int y, FlagRef** first_combis,
                FlagRef** second_combis, Large item, ZodBulk* bulk) {
    Tuple<int, int> probe{x, y};
    KeyTree::Node* n = keys->search(&probe);
    if (n) {
        n->avlValue->add_info(item, bulk);
        merged->count_records(n->avlValue, 1);
        return;
    }
    int id = merged->get_num_combinations();
    FlagRef* list;
    if (y < 0)
        list = FlagRef::copy_flags(first_combis[x], id);
    else if (x < 0)
        list = FlagRef::copy_flags(second_combis[y], id);
    else
        list = FlagRef::concat_flags(first_combis[x], second_combis[y], id);
    merged->add_combination(list, item, bulk);
    Tuple<int, int>* key = new Tuple<int, int>(probe);
    // The stored combination is the selected one of the set.
    keys->insert(key)->avlValue = *merged->combinationSet;
}

}  // namespace

FlagDomain* FlagDomain::merge(FlagDomain* other, ZodBulk* bulk) {
    FlagDomain* a = domainID >= other->domainID ? this : other;
    FlagDomain* b = a == this ? other : this;
    FlagDomain* m = new FlagDomain(strjoin(a->domainName, b->domainName, '|', bulk));
    m->domainID = a->domainID;
    a->labelSet.for_each([m](FlagLabel* l) { return copy_labels(l, &m->labelSet); });
    b->labelSet.for_each([m](FlagLabel* l) { return copy_labels(l, &m->labelSet); });

    ZodAttach work;  // side arrays of this merge only
    KeyTree keys(cmp_combi_pair, nullptr);
    MergeSide sa(a, &work);
    MergeSide sb(b, &work);
    while (!sa.heap.empty() && !sb.heap.empty()) {
        DomainHitIterator* ia = sa.heap.get_min();
        DomainHitIterator* ib = sb.heap.get_min();
        Large ra = ia->current();
        Large rb = ib->current();
        if (ra < rb) {
            enter_item(m, &keys, ia->combinationID, -1, sa.combis, sb.combis, ra, bulk);
            advance(&sa.heap);
        } else if (rb < ra) {
            enter_item(m, &keys, -1, ib->combinationID, sa.combis, sb.combis, rb, bulk);
            advance(&sb.heap);
        } else {
            enter_item(m, &keys, ia->combinationID, ib->combinationID, sa.combis, sb.combis, ra, bulk);
            advance(&sa.heap);
            advance(&sb.heap);
        }
    }
    merge_remaining(&sa.heap, sa.combis, m, bulk, &keys, 1);
    merge_remaining(&sb.heap, sb.combis, m, bulk, &keys, 0);
    keys.remove([](Tuple<int, int>* key, FlagRef*) {
        delete key;
        return 0;
    });
    m->compute_longest_hitlists();
    return m;
}

int FlagDomain::merge_remaining(DynHeap<DomainHitIterator*>* heap, FlagRef** combis, FlagDomain* result,
                                ZodBulk* bulk, AVLTree<Tuple<int, int>*, FlagRef*>* keys, int first) {
    int n = 0;
    while (!heap->empty()) {
        DomainHitIterator* it = heap->get_min();
        if (first)
            enter_item(result, keys, it->combinationID, -1, combis, nullptr, it->current(), bulk);
        else
            enter_item(result, keys, -1, it->combinationID, nullptr, combis, it->current(), bulk);
        advance(heap);
        ++n;
    }
    return n;
}
