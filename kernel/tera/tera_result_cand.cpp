// Candidates and candidate groups of word results.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_search.h"
#include "kernel/zod/zod_sort.h"
#include "kernel/zod/zod_time.h"

namespace {

// The interval 1 .. 0xFFFFFFFF: every record.
const Large ALWAYS_HITS[3] = {0, 1, 0xFFFFFFFFU};

// {0} (every record) or an interval list: neither joins a plain id list.
bool is_filter_list(int n, const Large* ids) {
    return n >= 1 && ids != nullptr && ids[0] == 0 && (n == 1 || n >= 3);
}

// Sorted and duplicate-free; the new count. Requires: n <= INT_MAX.
int sort_unique(Large* ids, VInt n) {
    qsort<Large>(ids, n);
    return dedup(ids, static_cast<int>(n));
}

std::atomic<int> alias_overlap{0};

}  // namespace

int set_alias_overlap(int percent) {
    if (percent < 0 || percent > 100)
        return -1;
    alias_overlap.store(percent, std::memory_order_relaxed);
    return 0;
}

int get_alias_overlap() {
    return alias_overlap.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- TeraCand

TeraCand::TeraCand(int num, const Large* array, const char* string)
    : repString(string), infoArray(array), entryNumber(num) {}

TeraCand::TeraCand(Large value, const char* string) : repString(string), infoArray(nullptr), entryNumber(-1) {
    infoValue = value;
}

TeraCand* TeraCand::for_entry(Large entry, const char* string) {
    if (entry <= static_cast<Large>(INT_MAX))
        return new TeraCand(static_cast<int>(entry), nullptr, string);
    return new TeraCand(entry, string);
}

VInt TeraCand::single_entry() const {
    if (entryNumber < 0)
        return infoValue;
    if (infoArray == nullptr || entryNumber == 0)
        return entryNumber;
    return -1;
}

TeraCand::Info::Info(const TeraCand* cand) {
    const Large* array = nullptr;
    int n = cand->get(&array);
    infoArray = n > 0 ? array : nullptr;
    posCount = infoArray ? n : 0;
}

TeraCand::Info::Info(int count, const Large* array) {
    infoArray = count > 0 ? array : nullptr;
    posCount = infoArray ? count : 0;
}

Large TeraCand::Info::next() {
    if (infoArray == nullptr)
        return INVALID_ID;
    if (--posCount <= 0) {
        infoArray = nullptr;
        posCount = 0;
        return INVALID_ID;
    }
    ++infoArray;
    return 0;
}

TeraCand* TeraCand::create_frequent_cand(const char* rep) {
    return new TeraCand(INVALID_ID, rep);
}

TeraCand* TeraCand::create_collection_cand(const char* rep, int num, const Large* ids) {
    TeraCand* c = num == 1 ? new TeraCand(ids[0], rep) : new TeraCand(num, num > 0 ? ids : nullptr, rep);
    c->stateFlags = IS_ARTIFICIAL | IS_COLLECTION;
    return c;
}

TeraCand* TeraCand::create_null_cand(const char* rep) {
    return new TeraCand(0, nullptr, rep);
}

TeraCand* TeraCand::create_always_hits_cand(const char* rep) {
    return new TeraCand(3, ALWAYS_HITS, rep);
}

int TeraCand::get(const Large** array) const {
    if (entryNumber < 0) {
        if (array)
            *array = &infoValue;
        return 1;
    }
    if (array)
        *array = infoArray;
    return entryNumber;
}

int TeraCand::set(int num, const Large* array, const char* string) {
    repString = string;
    return set_info(num, array);
}

int TeraCand::set(Large value, const char* string) {
    repString = string;
    return set_info(value);
}

int TeraCand::set_info(int num, const Large* array) {
    entryNumber = num;
    infoArray = array;
    return 0;
}

int TeraCand::set_info(Large value) {
    infoArray = nullptr;
    infoValue = value;
    entryNumber = -1;
    return 0;
}

int TeraCand::sub_info(const TeraCand* other, const char* string) {
    if (other->entryNumber < 0)
        set_info(other->infoValue);
    else
        set_info(other->entryNumber, other->infoArray);
    if (string)
        repString = string;
    return 0;
}

int TeraCand::skip_char() {
    // Stepping over the terminator would leave the string pointing past it.
    if (repString == nullptr || *repString == 0)
        return -1;
    ++repString;
    return 0;
}

int TeraCand::skip_info() {
    if (entryNumber <= 0 || infoArray == nullptr)
        return -1;
    ++infoArray;
    --entryNumber;
    return 0;
}

int TeraCand::set_entry(int e) {
    if (e < 0)
        return -1;
    if (entryNumber < 0) {
        // The inline value shares its storage with the array pointer, so no
        // count but 0 or 1 can be told without inventing an array.
        if (e == 0)
            set_info(0, nullptr);
        return e <= 1 ? 0 : -1;
    }
    if (infoArray == nullptr || e > entryNumber)
        return -1;
    entryNumber = e;
    return 0;
}

bool TeraCand::has_info(Large id) const {
    for (Info it(this); it.infoArray; it.next())
        if (it.get() == id)
            return true;
    return false;
}

Large TeraCand::get_resolved() const {
    Info it(this);
    return it.infoArray ? it.get() + shiftVal : INVALID_ID;
}

char* TeraCand::identify(ZodAttach* at) const {
    std::string s = repString ? repString : "<NULL>";
    s += '#';
    s += std::to_string(entryNumber);
    s += '#';
    if (entryNumber < 0)
        s += std::to_string(infoValue);
    else if (infoArray != nullptr && entryNumber > 0)
        s += std::to_string(infoArray[0]);
    else
        s += "<NULL>";
    return at->attach(s.c_str(), static_cast<long>(s.size()));
}

int TeraCand::add_string(ZodAttach* at, const TeraIndex* table) {
    if (table != nullptr && repString == nullptr)
        repString = table->get_line(static_cast<Large>(entryNumber), at);
    return 0;
}

int TeraCand::action(const std::function<Large(Large)>& func, ZodAttach* at) {
    if (entryNumber < 0) {
        infoValue = func(infoValue);
        return 1;
    }
    if (infoArray == nullptr) {
        Large e = func(static_cast<Large>(entryNumber));
        if (e > static_cast<Large>(INT_MAX))
            return -1;
        entryNumber = static_cast<int>(e);
        return 1;
    }
    if (entryNumber == 0)
        return 0;
    Large* mapped = static_cast<Large*>(at->alloc(static_cast<size_t>(entryNumber) * sizeof(Large)));
    for (int i = 0; i < entryNumber; ++i)
        mapped[i] = func(infoArray[i]);
    infoArray = mapped;
    return entryNumber;
}

int TeraCand::resolve(const GetInfoArray& lookup, ZodAttach* at, const TeraIndex* table) {
    bool fill = table != nullptr && repString == nullptr;
    if (entryNumber < 0) {
        if (fill)
            repString = table->get_line(infoValue, at);
        return resolve_single(infoValue, lookup);
    }
    if (infoArray == nullptr) {
        if (fill)
            repString = table->get_line(static_cast<Large>(entryNumber), at);
        return resolve_single(static_cast<Large>(entryNumber), lookup);
    }
    if (entryNumber == 0)
        return -1;
    if (entryNumber == 1) {
        if (fill)
            repString = table->get_line(infoArray[0], at);
        return resolve_single(infoArray[0], lookup);
    }
    if (fill) {
        for (int i = 0; i < entryNumber; ++i) {
            const char* line = table->get_line(infoArray[i], at);
            if (line != nullptr && (repString == nullptr || *line != 0))
                repString = line;
            if (line != nullptr && *line != 0)
                break;
        }
    }
    return resolve_multi(lookup, at);
}

int TeraCand::resolve_single(Large entry, const GetInfoArray& lookup) {
    if (entry == 0 && repString != nullptr && repString[0] == '|') {
        set_info(Large(0));
        return 1;
    }
    const Large* ids = nullptr;
    int n = lookup(entry, &ids);
    if (n < 0 || (n > 0 && ids == nullptr))
        return -1;
    set_info(n, n > 0 ? ids : nullptr);
    return n;
}

int TeraCand::resolve_multi(const GetInfoArray& lookup, ZodAttach* at) {
    const int n = entryNumber;
    const Large* entries = infoArray;
    VInt cap = 10 * static_cast<VInt>(n);
    VInt fill = 0;
    Large* ids = static_cast<Large*>(at->alloc(static_cast<size_t>(cap) * sizeof(Large)));
    for (int i = 0; i < n; ++i) {
        const Large* list = nullptr;
        int k = lookup(entries[i], &list);
        if (k < 0 || (k > 0 && list == nullptr))
            return -1;
        if (k == 0)
            continue;
        if (list[0] == 0) {
            // {0} (every record) swallows the rest; an interval list cannot
            // be merged with plain ids.
            if (k > 1)
                return -1;
            set_info(Large(0));
            return 1;
        }
        // The joined list must stay countable by entryNumber.
        if (fill + k > INT_MAX)
            return -1;
        if (fill + k > cap) {
            while (cap < fill + k)
                cap *= 2;
            Large* grown = static_cast<Large*>(at->alloc(static_cast<size_t>(cap) * sizeof(Large)));
            std::memcpy(grown, ids, static_cast<size_t>(fill) * sizeof(Large));
            ids = grown;
        }
        std::memcpy(ids + fill, list, static_cast<size_t>(k) * sizeof(Large));
        fill += k;
    }
    int m = sort_unique(ids, fill);
    set_info(m, m > 0 ? ids : nullptr);
    return m;
}

int TeraCand::print(int rank, int quality, const TeraIndex* table) const {
    int printed = 0;
    ZodAttach at;
    for (const TeraCand* c = this; c != nullptr; c = c->nextCand, ++rank, ++printed) {
        const char* s = shown(c->repString);
        for (Info it(c); it.infoArray; it.next()) {
            if (table != nullptr) {
                std::printf("%4d: Qual:%3d String:`%s' Info:`%s'\n", rank, quality, s,
                            shown(table->get_line(it.get(), &at)));
                at.release();
            } else {
                std::printf("%4d: Info:%08x Qual:%3d String:`%s'\n", rank, it.get(), quality, s);
            }
        }
    }
    std::fflush(stdout);
    return printed;
}

bool TeraCand::equals(const TeraCand* a, const TeraCand* b) {
    if (a == nullptr || b == nullptr || a->repString == nullptr || b->repString == nullptr)
        return false;
    if (std::strcmp(a->repString, b->repString) != 0 || a->entryNumber != b->entryNumber ||
        a->stateFlags != b->stateFlags || a->shiftVal != b->shiftVal)
        return false;
    if (a->entryNumber < 0)
        return a->infoValue == b->infoValue;
    if (a->infoArray == nullptr || b->infoArray == nullptr)
        return a->infoArray == b->infoArray;
    return std::memcmp(a->infoArray, b->infoArray, static_cast<size_t>(a->entryNumber) * sizeof(Large)) == 0;
}

int TeraCand::cmp_cand(const TeraCand* left, const TeraCand* right) {
    // A frequent candidate lists no records.
    auto values = [](const TeraCand* c, const Large** array) {
        *array = nullptr;
        if (c->is_frequent())
            return 0;
        int n = c->get(array);
        if (n <= 0 || *array == nullptr)
            *array = nullptr;
        return n;
    };
    const Large* la;
    const Large* ra;
    int ln = values(left, &la);
    int rn = values(right, &ra);
    if (ln != rn)
        return rn - ln;  // both counts lie in 0 .. INT_MAX
    if ((la != nullptr) != (ra != nullptr))
        return la != nullptr ? 1 : -1;
    if (la != nullptr) {
        // Ids are unsigned 32-bit: their difference as an int may carry the
        // wrong sign, so only the comparison decides.
        if (left->shiftVal != right->shiftVal)
            return right->shiftVal > left->shiftVal ? 1 : -1;
        for (int i = 0; i < ln; ++i)
            if (la[i] != ra[i])
                return ra[i] > la[i] ? 1 : -1;
    }
    return std::strcmp(shown(left->repString), shown(right->repString));
}

int TeraCand::entry_values(const Large** array, Large* single) const {
    if (entryNumber < 0) {
        *single = infoValue;
        *array = single;
        return 1;
    }
    if (infoArray == nullptr) {
        *single = static_cast<Large>(entryNumber);
        *array = single;
        return 1;
    }
    *array = infoArray;
    return entryNumber;
}

// ---------------------------------------------------------------- TeraCandGroup

void TeraCand::delete_chain(TeraCand* c) {
    ZodSlabFrees frees(sizeof(TeraCand));
    while (c != nullptr) {
        TeraCand* next = c->nextCand;
        delete_into(c, &frees);
        c = next;
    }
}

TeraCandGroup::~TeraCandGroup() { TeraCand::delete_chain(candList); }

int TeraCandGroup::add_cand(TeraCand* cand) {
    cand->nextCand = candList;
    candList = cand;
    return ++numCands;
}

TeraCand* TeraCandGroup::detach_cand_list() {
    TeraCand* list = candList;
    candList = nullptr;
    numCands = 0;
    return list;
}

TeraCand* TeraCandGroup::detach_duplicate(int entry) {
    for (TeraCand** pp = &candList; *pp != nullptr; pp = &(*pp)->nextCand) {
        TeraCand* c = *pp;
        if (c->entryNumber == entry) {
            *pp = c->nextCand;
            c->nextCand = nullptr;
            --numCands;
            return c;
        }
    }
    return nullptr;
}

VInt TeraCandGroup::get_num_infos() const {
    VInt n = 0;
    for (const TeraCand* c = candList; c != nullptr; c = c->nextCand)
        n += std::llabs(static_cast<VInt>(c->entryNumber));
    return n;
}

int TeraCandGroup::recount_low_first() {
    int total = 0;
    for (const TeraCandGroup* g = this; g != nullptr; g = g->nextGroup)
        total += g->numCands;
    int rest = total;
    for (TeraCandGroup* g = this; g != nullptr; g = g->nextGroup) {
        rest -= g->numCands;
        g->betterCands = rest;
    }
    return total;
}

int TeraCandGroup::recount_high_first(int better) {
    int running = better;
    for (TeraCandGroup* g = this; g != nullptr; g = g->nextGroup) {
        g->betterCands = running;
        running += g->numCands;
    }
    return betterCands + numCands;
}

int TeraCandGroup::print(int rank, const TeraIndex* table) const {
    int first = 0;
    for (const TeraCandGroup* g = this; g != nullptr; g = g->nextGroup) {
        int n = g->candList != nullptr ? g->candList->print(rank, g->candValue, table) : 0;
        if (g == this)
            first = n;
        rank += n;
    }
    return first;
}

int TeraCandGroup::deduplicate(ZodAttach* at) {
    for (TeraCand* keep = candList; keep != nullptr; keep = keep->nextCand) {
        const char* s = TeraCand::shown(keep->repString);
        TeraCand* dups = nullptr;
        TeraCand** tail = &dups;
        for (TeraCand** pp = &keep->nextCand; *pp != nullptr;) {
            TeraCand* c = *pp;
            if (std::strcmp(TeraCand::shown(c->repString), s) == 0) {
                *pp = c->nextCand;
                c->nextCand = nullptr;
                *tail = c;
                tail = &c->nextCand;
            } else {
                pp = &c->nextCand;
            }
        }
        if (dups == nullptr)
            continue;
        // An unresolved single entry brings its entry number, as resolution
        // reads it; the null candidate brings nothing.
        Large single;
        const Large* vals;
        VInt total = 0;
        for (const TeraCand* c = keep; c != nullptr; c = c == keep ? dups : c->nextCand)
            if (c->entryNumber != 0)
                total += c->entry_values(&vals, &single);
        if (total > INT_MAX) {
            // Too many to count in one candidate: the duplicates stay apart.
            *tail = keep->nextCand;
            keep->nextCand = dups;
            continue;
        }
        Large* ids = static_cast<Large*>(at->alloc(static_cast<size_t>(total) * sizeof(Large)));
        VInt fill = 0;
        for (TeraCand* c = keep; c != nullptr;) {
            TeraCand* next = c == keep ? dups : c->nextCand;
            if (c->entryNumber != 0) {
                int n = c->entry_values(&vals, &single);
                std::memcpy(ids + fill, vals, static_cast<size_t>(n) * sizeof(Large));
                fill += n;
            }
            if (c != keep)
                delete c;
            c = next;
        }
        qsort<Large>(ids, fill);
        keep->set_info(static_cast<int>(fill), fill > 0 ? ids : nullptr);
    }
    numCands = 0;
    for (const TeraCand* c = candList; c != nullptr; c = c->nextCand)
        ++numCands;
    return numCands;
}

int TeraCandGroup::compress_unresolved(ZodAttach* at, int biggest_group) {
    if (numCands < biggest_group && betterCands < biggest_group)
        return 0;
    Large single;
    const Large* vals;
    VInt total = 0;
    for (const TeraCand* c = candList; c != nullptr; c = c->nextCand)
        total += c->entry_values(&vals, &single);
    if (total > INT_MAX)
        return -1;
    time_analysis_print(0, 0, "Quality = %i", candValue);
    TimerScope compressing("COMPRESSING_GROUP", 1);
    time_analysis_print(0, 0, "No. candidates = %i, Better Cands = %i", numCands, betterCands);
    Large* ids = static_cast<Large*>(at->calloc(static_cast<size_t>(total) * sizeof(Large)));
    VInt fill = 0;
    {
        TimerScope combine("COMBINE", 1);
        TeraCand* c = detach_cand_list();
        while (c != nullptr) {
            TeraCand* next = c->nextCand;
            int n = c->entry_values(&vals, &single);
            std::memcpy(ids + fill, vals, static_cast<size_t>(n) * sizeof(Large));
            fill += n;
            delete c;
            c = next;
        }
    }
    finish_compression(at, ids, fill);
    return 1;
}

int TeraCandGroup::compress_resolved(ZodAttach* at, int biggest_group) {
    if (numCands < biggest_group && betterCands < biggest_group)
        return 0;
    // What cannot join a plain id list stays beside the collection: frequent
    // candidates, {0}, interval lists and candidates left unresolved.
    auto joins = [](const TeraCand* c, const Large** vals) {
        int n = c->get(vals);
        if (c->is_frequent() || (c->entryNumber > 0 && *vals == nullptr) || is_filter_list(n, *vals))
            return -1;
        return *vals != nullptr ? n : 0;
    };
    const Large* vals;
    time_analysis_print(0, 0, "Quality = %i", candValue);
    TimerScope compressing("COMPRESSING_GROUP", 1);
    time_analysis_print(0, 0, "No. candidates = %i, Better Cands = %i", numCands, betterCands);
    VInt total = 0;
    {
        TimerScope calculate("CALCULATE_LENGTH", 1);
        for (const TeraCand* c = candList; c != nullptr; c = c->nextCand)
            total += std::max(joins(c, &vals), 0);
        time_analysis_print(0, 0, "Length of hit list = %i", static_cast<int>(std::min<VInt>(total, INT_MAX)));
    }
    if (total > INT_MAX)
        return -1;
    Large* ids = static_cast<Large*>(at->alloc(static_cast<size_t>(total) * sizeof(Large)));
    VInt fill = 0;
    {
        TimerScope combine("COMBINE", 1);
        TeraCand* c = detach_cand_list();
        while (c != nullptr) {
            TeraCand* next = c->nextCand;
            int n = joins(c, &vals);
            if (n < 0) {
                add_cand(c);
            } else {
                std::memcpy(ids + fill, vals, static_cast<size_t>(n) * sizeof(Large));
                fill += n;
                delete c;
            }
            c = next;
        }
    }
    finish_compression(at, ids, fill);
    return 1;
}

void TeraCandGroup::finish_compression(ZodAttach* at, Large* ids, VInt num_ids) {
    TimerScope finalize("FINALIZE_COMPRESSION", 1);
    int n = sort_unique(ids, num_ids);
    char text[50];
    std::snprintf(text, sizeof text, "<COLLECTION num=%i />", n);
    add_cand(TeraCand::create_collection_cand(at->attach(text), n, ids));
}
