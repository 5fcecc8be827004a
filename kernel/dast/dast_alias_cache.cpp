#include "kernel/dast/dast_alias_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

namespace {

const int kMaxAliases = (DastAliasGenCache::kMaxFields - 1) / 2;

// The length of the file up to and including its last line end: a line the
// writer did not finish (a full disk, a crash) is not a line of the cache.
// -1 when the file cannot be read.
Huge complete_length(int fd, Huge size) {
    char block[4096];
    Huge end = size;
    while (end > 0) {
        Huge start = end > (Huge)sizeof(block) ? end - (Huge)sizeof(block) : 0;
        size_t want = (size_t)(end - start);
        ssize_t got = pread(fd, block, want, (off_t)start);
        if (got != (ssize_t)want) return -1;
        for (size_t i = want; i > 0; --i)
            if (block[i - 1] == '\n' || block[i - 1] == '\r') return start + (Huge)i;
        end = start;
    }
    return 0;
}

// Undoes the writer's escapes in place; any other backslash stays as it is,
// so texts of files written without escapes read as before.
void unescape(char* text) {
    char* from = strchr(text, '\\');
    if (from == nullptr) return;
    char* to = from;
    while (*from) {
        if (*from != '\\' || from[1] == 0) {
            *to++ = *from++;
            continue;
        }
        switch (from[1]) {
        case '\\': *to++ = '\\'; break;
        case 't': *to++ = '\t'; break;
        case 'n': *to++ = '\n'; break;
        case 'r': *to++ = '\r'; break;
        default:
            *to++ = from[0];
            *to++ = from[1];
            break;
        }
        from += 2;
    }
    *to = 0;
}

void escape_into(std::string* out, const char* text) {
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '\\': out->append("\\\\"); break;
        case '\t': out->append("\\t"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        default: out->push_back(*p); break;
        }
    }
}

// A penalty as the writer puts it: decimal digits of a number 0 .. INT_MAX.
bool read_penalty(const char* text, int* penalty) {
    if (*text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != 0 || value > INT_MAX) return false;
    *penalty = (int)value;
    return true;
}

int compare_aliases(GeneratedAlias* a, GeneratedAlias* b) { return GeneratedAlias::compare(a, b); }

}  // namespace

// ---------------------------------------------------------------- cache

DastAliasGenCache::DastAliasGenCache() : cacheTree(new ZodBigTree<AliasCacheResult*>) {}

DastAliasGenCache::~DastAliasGenCache() {
    if (cacheFile != nullptr && fclose(cacheFile) != 0)
        zod_error("dast_alias_cache", __LINE__, "fclose(cacheFile)", errno, 0, -1);
    delete cacheTree;
}

char* DastAliasGenCache::file_name(const char* dir, const char* stem, ZodAttach* at) {
    if (dir == nullptr || !dast_path_component_ok(stem))
        return static_cast<char*>(
            zod_error("dast_alias_cache", __LINE__, "dast_path_component_ok(cache_stem)", -1, 0,
                      static_cast<void*>(nullptr)));
    ZodAttach scratch;
    return ZodFile::join_path(dir, ZodFile::join_ext(stem, "alias.cache", &scratch), at);
}

int DastAliasGenCache::read(const char* file, ZodAttach* owner) {
    if (file == nullptr || owner == nullptr) return cacheTree->size();
    int fd = open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return cacheTree->size();  // no cache yet
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return zod_error("dast_alias_cache", __LINE__, "S_ISREG(cache file)", -1, 0,
                         cacheTree->size());
    }
    Huge usable = complete_length(fd, (Huge)st.st_size);
    FILE* stream = usable > 0 ? fdopen(fd, "rb") : nullptr;
    if (stream == nullptr) {
        close(fd);
        return cacheTree->size();
    }
    ZodFileInput input;
    try {
        input.init(file, 10000, true, stream);
    } catch (const ZodException&) {
        return zod_error("dast_alias_cache", __LINE__, "input.init(file)", -1, 0,
                         cacheTree->size());
    }
    char* fields[kMaxFields + 1];
    int penalties[kMaxAliases];
    char* line = nullptr;
    VInt len;
    while ((len = input.read_line(&line, nullptr)) >= 0 && input.get_pos() <= usable) {
        // A NUL byte or too many fields: not a line of the writer.
        if ((VInt)strlen(line) != len) continue;
        int n = strsplit(line, '\t', fields, kMaxFields + 1);
        // The writer never writes an empty value: such a line (an empty one
        // as well) is no cache entry.
        if (n > kMaxFields || n % 2 == 0 || *fields[0] == 0) continue;
        int num = (n - 1) / 2;
        bool good = true;
        for (int i = 0; i < num && good; ++i) good = read_penalty(fields[2 + 2 * i], &penalties[i]);
        if (!good) continue;
        auto* entry = new (owner->alloc(sizeof(AliasCacheResult))) AliasCacheResult;
        entry->numAlias = num;
        if (num > 0) {
            entry->aliasPenalties = static_cast<int*>(owner->alloc(sizeof(int) * (size_t)num));
            entry->aliasStrings = static_cast<char**>(owner->alloc(sizeof(char*) * (size_t)num));
        }
        for (int i = 0; i < num; ++i) {
            unescape(fields[1 + 2 * i]);
            entry->aliasStrings[i] = owner->attach(fields[1 + 2 * i]);
            entry->aliasPenalties[i] = penalties[i];
        }
        unescape(fields[0]);
        *cacheTree->insert(fields[0]) = entry;
    }
    return cacheTree->size();
}

int DastAliasGenCache::lookup(const char* string, DastAliasResult* result) {
    if (string == nullptr || result == nullptr) return -1;
    AliasCacheResult** found = cacheTree->search(string);
    // The tree's own empty key carries no result.
    if (found == nullptr || *found == nullptr) return -1;
    const AliasCacheResult* entry = *found;
    for (int i = 0; i < entry->numAlias; ++i)
        result->add_alias(entry->aliasStrings[i], entry->aliasPenalties[i]);
    return 0;
}

int DastAliasGenCache::add(const char* string, DastAliasResult* result) {
    if (cacheFile == nullptr) return 0;
    if (string == nullptr || result == nullptr) return -1;
    // What the reader would refuse is not written: the value is generated
    // again next time instead of being cached wrongly. An empty value would
    // make an empty line, which the reader passes over.
    if (*string == 0) return 0;
    int count = 0;
    for (const GeneratedAlias* a = result->get_aliases(); a; a = a->next)
        if (++count > kMaxAliases || a->aliasString == nullptr || a->aliasPenalty < 0) return 0;
    std::string line;
    escape_into(&line, string);
    for (const GeneratedAlias* a = result->get_aliases(); a; a = a->next) {
        line.push_back('\t');
        escape_into(&line, a->aliasString);
        line.push_back('\t');
        line.append(std::to_string(a->aliasPenalty));
    }
    line.push_back('\n');
    if (fwrite(line.data(), 1, line.size(), cacheFile) != line.size()) {
        int code = errno;
        // Stop writing: a torn line must stay the last one of the file.
        fclose(cacheFile);
        cacheFile = nullptr;
        return zod_error("dast_alias_cache", __LINE__, "fwrite(line, cacheFile)", code, 0, -1);
    }
    return 1;
}

int DastAliasGenCache::open_cache_file(const char* file) {
    if (file == nullptr || cacheFile != nullptr) return -1;
    // No symbolic link: a planted link must not redirect the appends. No
    // blocking on a FIFO either: only a regular file is taken.
    int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    // A torn last line would merge with the first line appended: cut it.
    if (st.st_size > 0) {
        int rfd = open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        Huge keep = rfd >= 0 ? complete_length(rfd, (Huge)st.st_size) : -1;
        if (rfd >= 0) close(rfd);
        if (keep < 0 || (keep < (Huge)st.st_size && ftruncate(fd, (off_t)keep) != 0)) {
            close(fd);
            return -1;
        }
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    cacheFile = fdopen(fd, "ab");
    if (cacheFile == nullptr) {
        close(fd);
        return -1;
    }
    return 0;
}

int DastAliasGenCache::flush() {
    if (cacheFile == nullptr) return 0;
    if (fflush(cacheFile) != 0) {
        int code = errno;
        fclose(cacheFile);
        cacheFile = nullptr;
        return zod_error("dast_alias_cache", __LINE__, "fflush(cacheFile)", code, 0, -1);
    }
    return 0;
}

// ---------------------------------------------------------------- alias set

AliasSet::AliasSet() : aliasSet(new AVLSet<GeneratedAlias*>(compare_aliases)) {}

AliasSet::~AliasSet() {
    aliasSet->remove([](GeneratedAlias* head) {
        DastAliasResult::delete_aliases(head);
        return 0;
    });
    delete aliasSet;
}

int AliasSet::add(GeneratedAlias* alias) {
    if (alias == nullptr) return -1;
    GeneratedAlias* head = aliasSet->insert(alias)->avlKey;
    if (head == alias) {
        alias->next = nullptr;
        return 1;
    }
    alias->next = head->next;
    head->next = alias;
    return 0;
}

int AliasSet::num_elements() const { return aliasSet->num_elements(); }

int AliasSet::walk(int (*fn)(GeneratedAlias*, void*), void* arg) const {
    if (aliasSet->empty()) return 0;
    int stop = 0;
    aliasSet->for_each([&](GeneratedAlias* head) {
        int rc = fn(head, arg);
        if (rc < 0) stop = rc;
        return rc < 0 ? rc : 0;
    });
    return stop;
}

ZodBulk::List** AliasSet::create_mapping(Large start_id, DastStringStorage* storage,
                                         ZodBulk* bulk, BMap<ZodBulk::List*>* alias_map) {
    if (storage == nullptr || bulk == nullptr || alias_map == nullptr)
        return static_cast<ZodBulk::List**>(zod_error("dast_alias_cache", __LINE__,
                                                      "create_mapping(storage, bulk, alias_map)",
                                                      -1, 0, static_cast<void*>(nullptr)));
    Large n = storage->numEntries;
    // One slot at least, so that an empty storage still answers an array.
    auto** lists =
        static_cast<ZodBulk::List**>(bulk->calloc(sizeof(ZodBulk::List*) * ((size_t)n + (n == 0))));
    numEntries = n;
    Large counter = start_id;
    bool failed = false;
    for_each([&](GeneratedAlias* head) {
        Large id = counter++;
        VInt e = storage->get_id(head->aliasString, 0, 0);
        if (e >= 0) {
            ZodBulk::List*& pairs = (*alias_map)[e];
            if (!bulk->inc(pairs, id) || !bulk->inc(pairs, (Large)head->aliasPenalty))
                failed = true;
        }
        for (GeneratedAlias* a = head; a; a = a->next) {
            a->aliasID = (int)id;
            VInt o = a->originalString ? storage->get_id(a->originalString, 0, 0) : -1;
            if (o >= 0 && (Large)o < n && !bulk->inc(lists[o], id)) failed = true;
        }
        return failed ? -1 : 0;
    });
    if (failed)
        return static_cast<ZodBulk::List**>(zod_error("dast_alias_cache", __LINE__,
                                                      "bulk->inc(list, id)", -1, 0,
                                                      static_cast<void*>(nullptr)));
    return lists;
}

// ---------------------------------------------------------------- results

int DastAliasResult::add_to_alias_set(AliasSet* set, ZodBSInterface* entries) {
    if (set == nullptr) return -1;
    int added = 0;
    int failed = 0;
    GeneratedAlias* list = detach_aliases();
    while (list) {
        GeneratedAlias* alias = list;
        list = list->next;
        if (set->add(alias) == 1) {
            ++added;
            if (entries && entries->update(alias->aliasString, 0) < 0) failed = 1;
        }
    }
    if (failed)
        return zod_error("dast_alias_cache", __LINE__, "entries->update(text, 0)", -1, 0, -1);
    return added;
}
