// TeraAutoData: accessors, entry enumeration and the saved block.
#include "kernel/tera/tera_auto_data.h"

#include <climits>
#include <cstring>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

TeraAutoData::TeraAutoData(const TeraMap* map_config, int is_mapped)
    : TeraAutoDataInterface(map_config),
      longestPath(0),
      loadFactor(0),
      numPaths(0),
      numNodes(0),
      numCompressed(0),
      dictSize(0),
      arrSize(0),
      transArray(nullptr),
      numExtra(0),
      extraArray(nullptr),
      extraLimit(0),
      seqSize(0),
      seqHeap(nullptr),
      isMapped(is_mapped),
      hasWildcard(true) {}

TeraAutoData::~TeraAutoData() {
    clean();
}

int TeraAutoData::clean() {
    if (!isMapped) {
        zod_delete(transArray);
        zod_delete(extraArray);
        zod_delete(seqHeap);
    }
    transArray = nullptr;
    extraArray = nullptr;
    seqHeap = nullptr;
    longestPath = 0;
    loadFactor = 0;
    numPaths = 0;
    numNodes = 0;
    numCompressed = 0;
    dictSize = 0;
    arrSize = 0;
    numExtra = 0;
    extraLimit = 0;
    seqSize = 0;
    isMapped = 0;
    hasWildcard = true;
    return 0;
}

Token TeraAutoData::seq_token(Large* state) const {
    Large p = *state - arrSize;
    Token t = seqHeap[p];
    if (seqHeap[p + 1] != 0) {
        ++*state;
    } else {
        uint32_t next;
        std::memcpy(&next, seqHeap + p + 2, sizeof(next));
        *state = next;
    }
    return t;
}

int TeraAutoData::print(ZodReporter* rep) const {
    ZodReporter::printf(rep, "LONGEST\t%d\n", longestPath);
    ZodReporter::printf(rep, "SIZE\t%ld\n", (long)dictSize);
    ZodReporter::printf(rep, "SPACE\t%u\n", arrSize);
    ZodReporter::printf(rep, "LOADED\t%u\n", loadFactor);
    ZodReporter::printf(rep, "PATHS\t%u\n", numPaths);
    ZodReporter::printf(rep, "NODES\t%u\n", numNodes);
    ZodReporter::printf(rep, "LARGE\t%u\n", numExtra);
    ZodReporter::printf(rep, "COMPRESS\t%d\n", (int)seqSize);
    return 0;
}

int TeraAutoData::get_capacity() const {
    if (arrSize == 0)
        return 0;
    return (int)(100.0 / arrSize * loadFactor);
}

// ---------------------------------------------------------------- for_each

namespace {

// One array state whose transitions are being listed.
struct EachFrame {
    Large base;  // slot of the state's accept transition
    int pos;     // depth of the state's tokens in the buffer
    Large path;  // path index accumulated up to the state
    Token tok;   // transition still to list (0: done)
    VInt sum;
};

}  // namespace

int TeraAutoData::for_each(const GetEntry& func) const {
    if (numPaths == 0 || arrSize == 0 || longestPath < 0)
        return 0;
    int longest = longestPath;
    std::vector<Token> buf((size_t)longest + 1, 0);
    std::vector<EachFrame> stack;
    stack.reserve((size_t)longest + 1);

    // Opens state s at depth p; answers true with a frame pushed, or false
    // with the state's whole result in *result.
    auto open = [&](Large s, int p, Large e, VInt* result) -> bool {
        while (is_sequence(s)) {
            buf[(size_t)p] = seq_token(&s);
            if (p >= longest) {
                *result = 0;
                return false;
            }
            ++p;
        }
        const TeraAutoTrans& slot = transArray[s];
        EachFrame f{s - slot.transToken, p, e, slot.transToken, 0};
        if (slot.transToken == 0) {
            buf[(size_t)p] = 0;
            if (p != 0)
                f.sum = func(buf.data(), (int)e);
            f.tok = slot.nextToken;
            if (f.tok == 0) {
                *result = f.sum;
                return false;
            }
        }
        stack.push_back(f);
        return true;
    };

    VInt result = 0;
    if (!open(0, 0, 0, &result))
        return (int)result;
    while (!stack.empty()) {
        EachFrame& f = stack.back();
        if (f.tok == 0) {
            VInt done = f.sum;
            stack.pop_back();
            if (stack.empty())
                return (int)done;
            EachFrame& up = stack.back();
            if (done < 0) {
                ZOD_ERROR("rc=for_each_impl(base[token].nextState, tokenstr, loc+1, maxloc,next_entry,f)",
                          (int)done, -1);
                up.sum = -1;
                up.tok = 0;
                // The level above reports again, as each level does.
                continue;
            }
            up.sum += done;
            continue;
        }
        const TeraAutoTrans* rec = transArray + f.base + f.tok;
        buf[(size_t)f.pos] = f.tok;
        f.tok = rec->nextToken;
        if (f.pos < longest) {
            VInt sub = 0;
            int p = f.pos + 1;
            Large e = f.path + (Large)get_index(rec);
            if (!open(rec->nextState, p, e, &sub)) {
                EachFrame& cur = stack.back();
                if (sub < 0) {
                    ZOD_ERROR("rc=for_each_impl(base[token].nextState, tokenstr, loc+1, maxloc,next_entry,f)",
                              (int)sub, -1);
                    cur.sum = -1;
                    cur.tok = 0;
                } else {
                    cur.sum += sub;
                }
            }
        }
    }
    return (int)result;
}

// ---------------------------------------------------------------- saved block

VInt TeraAutoData::save(ZodFile* file) const {
    file->mem_info("Automaton with %d paths and %d nodes", (int)numPaths, (int)numNodes);
    file->put_int(loadFactor);
    file->put_int(numPaths);
    file->put_int(numNodes);
    file->put_int(numCompressed);
    file->put_int(longestPath);
    file->put_vint(dictSize);
    file->put_int(arrSize);
    file->put_int(numExtra);
    file->put_int(extraLimit);
    file->put_int(seqSize);
    file->mem_info("Transition Array: %d transitions, load %d", (int)arrSize, (int)loadFactor);
    if (arrSize > 0)
        file->write((VInt)arrSize * (VInt)sizeof(TeraAutoTrans), transArray, 8);
    file->mem_info("Extra Array: %d transitions", (int)numExtra);
    if (numExtra > 0)
        file->write((VInt)numExtra * (VInt)sizeof(Large), extraArray, 8);
    file->mem_info("Compressed Transition Array: %d Segments", (int)numCompressed);
    if (seqSize > 0)
        file->write((VInt)seqSize, seqHeap, 8);
    return 0;
}

VInt TeraAutoData::read(ZodFile* file) {
    clean();
    try {
        loadFactor = file->get_large();
        numPaths = file->get_large();
        numNodes = file->get_large();
        numCompressed = file->get_large();
        longestPath = file->get_int();
        dictSize = file->get_vint();
        arrSize = file->get_large();
        numExtra = file->get_large();
        extraLimit = file->get_large();
        seqSize = file->get_large();
        if (file->has_failed()) {
            clean();
            return ZOD_ERROR("seqSize = file->get_int()", -1, -1);
        }
        // Arrays of one block lie at multiples of 8 of one memory: all in
        // place or all copies.
        int in_place = 0;
        int any_copy = 0;
        auto take = [&](VUint bytes) -> void* {
            int here = 0;
            void* p = zod_take_array(file, bytes, 8, &here);
            if (p != nullptr) {
                if (here)
                    in_place = 1;
                else
                    any_copy = 1;
            }
            return p;
        };
        bool ok = true;
        if (arrSize > 0)
            ok = (transArray = static_cast<TeraAutoTrans*>(take((VUint)arrSize * sizeof(TeraAutoTrans)))) != nullptr;
        if (ok && numExtra > 0)
            ok = (extraArray = static_cast<Large*>(take((VUint)numExtra * sizeof(Large)))) != nullptr;
        if (ok && seqSize > 0)
            ok = (seqHeap = static_cast<Token*>(take((VUint)seqSize))) != nullptr;
        if (in_place && any_copy) {
            // Cannot happen for one memory; refuse rather than free a view.
            transArray = nullptr;
            extraArray = nullptr;
            seqHeap = nullptr;
            isMapped = 1;
            clean();
            return ZOD_ERROR("transArray = file->read(arrSize*sizeof(TeraAutoTrans), 8)", -1, -1);
        }
        isMapped = in_place;
        if (!ok) {
            clean();
            return ZOD_ERROR("transArray = file->read(arrSize*sizeof(TeraAutoTrans), 8)", -1, -1);
        }
    } catch (const ZodException&) {
        clean();
        return ZOD_ERROR("numPaths = file->get_int()", -1, -1);
    }
    bool wildcard = true;
    int rc = check_block(&wildcard);
    if (rc < 0) {
        clean();
        return ZOD_ERROR("check_block()", rc, -1);
    }
    hasWildcard = wildcard;
    return numPaths;
}

// ---------------------------------------------------------------- check

namespace {

constexpr Large kUnseen = 0;
constexpr Large kOpen = 1;
constexpr Large kDone = 2;

}  // namespace

// The block must describe what make builds: every state reachable from the
// start has its chain inside the array (base + 255 included, so that any
// direct lookup stays inside), owns exactly the slots that name its base,
// leads only to states, and stores hash indexes that sum up to ranks; the
// automaton is acyclic, its language has numPaths entries and its longest
// entry longestPath tokens. Work and memory are linear in the block.
int TeraAutoData::check_block(bool* wildcard) const {
    *wildcard = false;
    if (arrSize == 0)
        return numPaths == 0 && seqSize == 0 && longestPath == 0 ? 0 : -2;
    if (arrSize < 256 || numPaths == 0 || longestPath < 0 || extraLimit > 0xFFFF)
        return -3;
    if (extraLimit == 0xFFFF && numExtra < arrSize)
        return -4;
    if (transArray[0].transToken != 0)
        return -5;
    VUint total = (VUint)arrSize + seqSize;

    // Slots claimed by each base: a state must own all of them.
    std::vector<uint8_t> claims(arrSize, 0);
    for (Large p = 0; p < arrSize; ++p) {
        Token t = transArray[p].transToken;
        if (t != 0 && p >= t)
            ++claims[p - t];
    }

    auto decode = [&](Large slot, VUint* h) -> bool {
        const TeraAutoTrans& r = transArray[slot];
        if (r.hashIndex < extraLimit) {
            *h = r.hashIndex;
            return true;
        }
        if (extraLimit == 0xFFFF) {
            *h = extraArray[slot];
            return true;
        }
        Large k = r.hashIndex - extraLimit;
        if (k >= numExtra)
            return false;
        *h = extraArray[k];
        return true;
    };
    // Target of a sequence position, or `total` when it leaves the heap.
    auto seq_next = [&](VUint s) -> VUint {
        VUint p = s - arrSize;
        if (seqHeap[p] == 0 || p + 1 >= seqSize)
            return total;
        if (seqHeap[p + 1] != 0)
            return s + 1;
        if (p + 6 > seqSize)
            return total;
        uint32_t next;
        std::memcpy(&next, seqHeap + p + 2, sizeof(next));
        return next;
    };

    std::vector<uint8_t> color(total, (uint8_t)kUnseen);
    std::vector<uint32_t> lang(total, 0);
    std::vector<uint32_t> depth(total, 0);
    std::vector<VUint> stack;
    stack.push_back(0);
    while (!stack.empty()) {
        VUint s = stack.back();
        if (color[s] == kUnseen) {
            color[s] = (uint8_t)kOpen;
            // Structure first; children pushed for a post-order visit.
            if (s >= arrSize) {
                VUint n = seq_next(s);
                if (n >= total)
                    return -6;
                if (seqHeap[s - arrSize] == TeraToken::WILDCARD)
                    *wildcard = true;
                if (color[n] == kOpen)
                    return -7;
                if (color[n] == kUnseen)
                    stack.push_back(n);
                continue;
            }
            Token t0 = transArray[s].transToken;
            if (s < t0)
                return -8;
            VUint base = s - t0;
            if (base + 255 >= arrSize)
                return -9;
            Token tok = t0 == 0 ? transArray[s].nextToken : t0;
            int count = 0;
            int prev = 0;
            while (tok != 0) {
                if (tok <= prev)
                    return -10;
                const TeraAutoTrans& r = transArray[base + tok];
                if (r.transToken != tok)
                    return -11;
                if (tok == TeraToken::WILDCARD)
                    *wildcard = true;
                VUint h;
                if (!decode((Large)(base + tok), &h))
                    return -12;
                VUint n = r.nextState;
                if (n >= total)
                    return -13;
                if (color[n] == kOpen)
                    return -14;
                if (color[n] == kUnseen)
                    stack.push_back(n);
                ++count;
                prev = tok;
                tok = r.nextToken;
            }
            if (count != claims[base])
                return -15;
            continue;
        }
        stack.pop_back();
        if (color[s] == kDone)
            continue;
        color[s] = (uint8_t)kDone;
        if (s >= arrSize) {
            VUint n = seq_next(s);
            if (depth[n] >= (uint32_t)INT_MAX)
                return -16;
            lang[s] = lang[n];
            depth[s] = depth[n] + 1;
            continue;
        }
        Token t0 = transArray[s].transToken;
        VUint base = s - t0;
        VUint h = t0 == 0 ? 1 : 0;
        Token tok = t0 == 0 ? transArray[s].nextToken : t0;
        uint32_t deep = 0;
        while (tok != 0) {
            const TeraAutoTrans& r = transArray[base + tok];
            VUint stored = 0;
            decode((Large)(base + tok), &stored);
            if (stored != h)
                return -17;
            h += lang[r.nextState];
            if (h > 0xFFFFFFFFULL)
                return -18;
            if (depth[r.nextState] >= (uint32_t)INT_MAX)
                return -16;
            if (depth[r.nextState] + 1 > deep)
                deep = depth[r.nextState] + 1;
            tok = r.nextToken;
        }
        lang[s] = (uint32_t)h;
        depth[s] = deep;
    }
    if (lang[0] != numPaths || depth[0] != (uint32_t)longestPath)
        return -19;
    return 0;
}
