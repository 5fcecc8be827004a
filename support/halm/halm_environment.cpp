// Environment variables, read into memory owners.
#include "support/halm/halm_environment.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"

namespace {

// The whole content of `file_name` with a NUL behind it, owned by `at`; its
// length through `size_out`. Read until the end, so that pipes and devices
// work as well as plain files. Throws when the file cannot be opened or read.
// The content is never put into a message (it is often a secret), and
// blocks left behind while growing are wiped.
char* read_whole_file(const char* file_name, const char* companion, ZodAttach* at, size_t* size_out) {
    ZodFile file;
    if (file.prep(file_name, nullptr, ZodFile::ANY_FILE) != 0)
        throw ZodException("File cannot be opened", "File referenced by %s could not be opened", companion);
    // Only a plain file's size is a useful hint (directories and devices
    // answer arbitrary sizes to a seek).
    size_t capacity = 4096;
    struct stat status;
    if (fstat(fileno(file.streamObj), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        capacity = (size_t)status.st_size + 1;
    size_t len = 0;
    char* content = static_cast<char*>(at->alloc(capacity));
    for (;;) {
        if (len + 1 >= capacity) {
            char* larger = static_cast<char*>(at->alloc(2 * capacity));
            memcpy(larger, content, len);
            explicit_bzero(content, len);
            content = larger;
            capacity *= 2;
        }
        size_t n = fread(content + len, 1, capacity - 1 - len, file.streamObj);
        len += n;
        if (n == 0)
            break;
    }
    if (ferror(file.streamObj)) {
        explicit_bzero(content, len);
        throw ZodException("File cannot be opened", "File referenced by %s could not be opened", companion);
    }
    content[len] = '\0';
    *size_out = len;
    return content;
}

}  // namespace

char* halm_getenv(const char* name, ZodAttach* at) {
    const char* value = getenv(name);
    return value ? at->attach(value) : nullptr;
}

char* halm_fileenv(const char* name, ZodAttach* at) {
    ZodAttach local;
    char* companion = static_cast<char*>(local.alloc(strlen(name) + sizeof "_FILE"));
    strcpy(companion, name);
    strcat(companion, "_FILE");
    char* value = halm_getenv(name, &local);
    char* file_name = halm_getenv(companion, &local);
    if (value) {
        if (file_name)
            throw ZodException("Cannot read environment variable",
                               "Both %s and %s are set (but are exclusive)", name, companion);
        return at->attach(value);
    }
    if (file_name == nullptr || *file_name == '\0')
        return nullptr;
    struct stat status;
    if (stat(file_name, &status) != 0 && (errno == ENOENT || errno == ENOTDIR))
        throw ZodException("File does not exist", "File referenced by %s does not exist", companion);
    // Read into a local block first, so that the caller's owner receives
    // nothing when the read fails; the local copy is wiped before it is freed.
    size_t size = 0;
    char* content = read_whole_file(file_name, companion, &local, &size);
    char* result = static_cast<char*>(at->alloc(size + 1));
    memcpy(result, content, size + 1);
    explicit_bzero(content, size);
    return result;
}

int halm_setenv(const char* name, const char* value, int overwrite) { return setenv(name, value, overwrite); }

int halm_usetenv(const char* name) { return unsetenv(name); }
