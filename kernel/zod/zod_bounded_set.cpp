#include "kernel/zod/zod_bounded_set.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

// Spill files are read as lines by ZodInput, which also ends a line at a
// carriage return: both line ends and the escape character itself are
// escaped, which strunescape undoes.
int put_key(FILE* out, const char* key) {
    if (strpbrk(key, "\\\n\r") == nullptr)
        return fputs(key, out) < 0 ? -1 : 0;
    for (const char* p = key; *p; ++p) {
        int rc;
        switch (*p) {
        case '\\':
            rc = fputs("\\\\", out);
            break;
        case '\n':
            rc = fputs("\\n", out);
            break;
        case '\r':
            rc = fputs("\\r", out);
            break;
        default:
            rc = fputc(*p, out);
            break;
        }
        if (rc < 0)
            return -1;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- ZodBoundedSet

ZodBoundedSet::ZodBoundedSet(const char* prefix, Huge limit)
    : filePrefix(memAt.attach(prefix ? prefix : "")),
      memoryLimit(limit < MIN_MEMORY_LIMIT ? (Huge)MIN_MEMORY_LIMIT : limit) {}

ZodBoundedSet::~ZodBoundedSet() { remove_files(0, numFiles); }

char* ZodBoundedSet::spill_name(const char* prefix, int n, ZodAttach* at) {
    size_t size = strlen(prefix) + 32;
    char* name = static_cast<char*>(at->alloc(size));
    snprintf(name, size, "%s.%d.bset", prefix, n);
    return name;
}

int ZodBoundedSet::update(const char* key, VUint count) {
    if (key == nullptr)
        return 0;
    *currentTree.insert(key) += count;
    if (currentTree.get_memory_usage() >= memoryLimit && flush() < 0)
        return -1;
    return 0;
}

int ZodBoundedSet::flush() {
    int entries = currentTree.size();
    if (entries == 1 && *currentTree.search("") == 0)
        return 0;
    ZodAttach at;
    char* name = spill_name(filePrefix, numFiles, &at);
    ZodReporter* rep = ZodReporter::use_default();
    ZodReporter::ev_iprintf(rep, "Flushing bounded set to file '%s'", name);
    if (ZodFile::exists(name))
        ZodReporter::ev_wprintf(
            rep, "Target file '%s' does already exist and will be overwritten. Did the previous build exit cleanly?",
            name);
    FILE* out = ZodFile::open(name, "wb");
    if (out == nullptr)
        return -1;
    // The tree is emptied only once the file is complete: a failed write
    // (a full disk) must not lose the counts.
    int failed = 0;
    currentTree.const_action([out, &failed](const char* key, const unsigned long* count) -> long {
        if (!failed && (fprintf(out, "%ld\t", (long)*count) < 0 || put_key(out, key) < 0 || fputc('\n', out) < 0))
            failed = 1;
        return 0;
    });
    if (fclose(out) != 0)
        failed = 1;
    if (failed) {
        ::remove(name);
        return ZOD_ERROR("fprintf(out, \"%ld\\t%s\\n\", count, key)", errno, -1);
    }
    dumpedMemory += currentTree.get_memory_usage();
    currentTree.remove();
    ++numFiles;
    estimatedSize += entries;
    return 0;
}

int ZodBoundedSet::estimated_size() { return currentTree.size() + estimatedSize; }

int ZodBoundedSet::estimate_heap(Huge* size) {
    *size = currentTree.get_memory_usage() + dumpedMemory;
    return estimated_size();
}

int ZodBoundedSet::exact_size() {
    if (numFiles == 0)
        return currentTree.size();
    BoundedSetReader reader(filePrefix, numFiles, &currentTree);
    int n = 0;
    const char* key = nullptr;
    while (reader.read_line(&key, nullptr) != 0)
        ++n;
    return n;
}

ZodReader* ZodBoundedSet::create_reader() { return new BoundedSetReader(filePrefix, numFiles, &currentTree); }

int ZodBoundedSet::remove() {
    remove_files(0, numFiles);
    currentTree.remove();
    numFiles = 0;
    return 0;
}

int ZodBoundedSet::remove_files(int from, int to) {
    ZodAttach at;
    int removed = 0;
    for (int n = from; n < to; ++n)
        if (::remove(spill_name(filePrefix, n, &at)) == 0)
            ++removed;
    return removed;
}

// ---------------------------------------------------------------- MultiBoundedSet

MultiBoundedSet::MultiBoundedSet(int num_sets, ZodBSInterface* const* part_sets)
    : numSets(num_sets > 0 && part_sets ? num_sets : 0), partSets(nullptr) {
    if (numSets > 0) {
        partSets = static_cast<ZodBSInterface**>(zod_alloc((size_t)numSets * sizeof(ZodBSInterface*)));
        memcpy(partSets, part_sets, (size_t)numSets * sizeof(ZodBSInterface*));
    }
}

MultiBoundedSet::~MultiBoundedSet() {
    for (int i = 0; i < numSets; ++i)
        delete partSets[i];
    zod_delete(partSets);
}

int MultiBoundedSet::update(const char* key, VUint count) {
    if (numSets == 0 || partSets[0] == nullptr)
        return -1;
    return partSets[0]->update(key, count);
}

int MultiBoundedSet::estimated_size() {
    int sum = 0;
    for (int i = 0; i < numSets; ++i)
        if (partSets[i])
            sum += partSets[i]->estimated_size();
    return sum;
}

int MultiBoundedSet::estimate_heap(Huge* size) {
    int sum = 0;
    for (int i = 0; i < numSets; ++i) {
        if (partSets[i]) {
            sum += partSets[i]->estimated_size();
            *size += partSets[i]->get_dumped_mem();
        }
    }
    return sum;
}

int MultiBoundedSet::exact_size() {
    MultiBoundedSetReader reader(numSets, partSets);
    int n = 0;
    const char* key = nullptr;
    while (reader.read_line(&key, nullptr) != 0)
        ++n;
    return n;
}

ZodReader* MultiBoundedSet::create_reader() { return new MultiBoundedSetReader(numSets, partSets); }

int MultiBoundedSet::flush() {
    for (int i = 0; i < numSets; ++i)
        if (partSets[i])
            partSets[i]->flush();
    return 0;
}

Huge MultiBoundedSet::get_current_memory() {
    Huge sum = 0;
    for (int i = 0; i < numSets; ++i)
        if (partSets[i])
            sum += partSets[i]->get_current_memory();
    return sum;
}

Huge MultiBoundedSet::get_dumped_mem() {
    Huge sum = 0;
    for (int i = 0; i < numSets; ++i)
        if (partSets[i])
            sum += partSets[i]->get_dumped_mem();
    return sum;
}

// ---------------------------------------------------------------- readers

ZodSetReader::Stream::~Stream() {
    delete fileInput;
    delete treeIter;
}

void ZodSetReader::Stream::advance() {
    memAt.release();
    curKey = nullptr;
    curCount = 0;
    if (fileInput != nullptr) {
        char* line = nullptr;
        if (fileInput->read_line(&line, nullptr) < 0)
            return;
        char* end = line;
        curCount = (VUint)strtoll(line, &end, 10);
        // The key follows the one character after the number; a line cut
        // short right after its number holds the empty key.
        curKey = strunescape(*end ? end + 1 : end, &memAt);
        return;
    }
    if (treeIter != nullptr && treeIter->more()) {
        curKey = memAt.attach(treeIter->key());
        curCount = *treeIter->value();
        treeIter->next();
    }
}

int ZodSetReader::Stream::cmp(Stream* a, Stream* b) {
    if (a->curKey == nullptr || b->curKey == nullptr) {
        if (a->curKey != nullptr)
            return -1;
        if (b->curKey != nullptr)
            return 1;
    } else {
        int c = strcmp(a->curKey, b->curKey);
        if (c != 0)
            return c;
    }
    return a->fileIndex < b->fileIndex ? -1 : a->fileIndex > b->fileIndex ? 1 : 0;
}

ZodSetReader::ZodSetReader() : streamHeap(Stream::cmp, 0) {}

ZodSetReader::~ZodSetReader() {
    Stream** streams = nullptr;
    Large n = streamHeap.get_array(&streams);
    for (Large i = 0; i < n; ++i)
        delete streams[i];
}

void ZodSetReader::add_set(const char* prefix, int num_files, ZodBigTree<unsigned long>* tree) {
    ZodAttach at;
    for (int n = 0; n < num_files; ++n) {
        Stream* s = new Stream;
        s->fileIndex = n;
        // Inserted first, so that the destructor frees it whatever follows.
        streamHeap.insert(s);
        s->fileInput = new ZodFileInput(ZodBoundedSet::spill_name(prefix, n, &at), 10240, true);
        s->advance();
        streamHeap.update();
    }
    Stream* s = new Stream;
    streamHeap.insert(s);
    s->treeIter = new ZodBigTree<unsigned long>::Iter(tree);
    s->advance();
    streamHeap.update();
}

VInt ZodSetReader::read_line(const char** string, VInt* count) {
    Stream* root = streamHeap.get_size() > 0 ? streamHeap.get_min() : nullptr;
    if (root == nullptr || root->curKey == nullptr) {
        *string = nullptr;
        return 0;
    }
    memAt.release();
    char* key = memAt.attach(root->curKey);
    VUint total = root->curCount;
    root->advance();
    streamHeap.demote_min();
    for (root = streamHeap.get_min(); root->curKey != nullptr && strcmp(root->curKey, key) == 0;
         root = streamHeap.get_min()) {
        total += root->curCount;
        root->advance();
        streamHeap.demote_min();
    }
    if (count != nullptr)
        *count = (VInt)total;
    *string = key;
    return (VInt)(intptr_t)key;
}

BoundedSetReader::BoundedSetReader(const char* prefix, int num_files, ZodBigTree<unsigned long>* tree) {
    add_set(prefix, num_files, tree);
}

MultiBoundedSetReader::MultiBoundedSetReader(int num_sets, ZodBSInterface* const* sets) {
    for (int i = 0; i < num_sets; ++i) {
        ZodBoundedSet* set = dynamic_cast<ZodBoundedSet*>(sets[i]);
        if (set != nullptr)
            add_set(set->get_prefix(), set->get_num_files(), set->get_tree());
    }
}
