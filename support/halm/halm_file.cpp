// HalmFile: tests, copies, lists, clears and removes files and directories.
//
// Trees are walked through directory descriptors (openat, fstatat, unlinkat)
// opened with O_NOFOLLOW: the working directory stays where it is, and a link
// met on the way is removed as a link.
#include "support/halm/halm_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_string.h"
#include "support/halm/halm_log.h"

namespace {

typedef AVLSet<const char*> NameSet;

const int kBlockSize = 4096;
const int kNameSize = 1024;
const int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int compare_names(const char* a, const char* b) { return strcmp(a, b); }

bool is_dot_entry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

int remove_at(int dir_fd, const char* name);

// Removes every entry of the directory open as `fd` other than "." and ".."
// and the names of `keep` (may be null); takes over `fd`. 0, or -1 at the
// first failure.
int clear_open_dir(int fd, NameSet* keep) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return -1;
    }
    int rc = 0;
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0)
                rc = -1;
            break;
        }
        if (is_dot_entry(entry->d_name) || (keep && keep->contains(entry->d_name)))
            continue;
        if (remove_at(dirfd(dir), entry->d_name) != 0) {
            rc = -1;
            break;
        }
    }
    closedir(dir);
    return rc;
}

// Removes the entry `name` of the directory `dir_fd`: a directory with
// everything below it, anything else (a link included) by unlinking.
int remove_at(int dir_fd, const char* name) {
    struct stat status;
    if (fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
        int fd = openat(dir_fd, name, kDirFlags);
        if (fd < 0 || clear_open_dir(fd, nullptr) != 0)
            return -1;
        return unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 ? 0 : -1;
    }
    if (unlinkat(dir_fd, name, 0) == 0)
        return 0;
    // An unreadable status hid a directory: as remove(3) would, try rmdir.
    return errno == EISDIR && unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 ? 0 : -1;
}

// The directory with the glob metacharacters escaped, so that only the
// pattern is expanded.
char* escape_glob(const char* directory, ZodAttach* at) {
    char* out = static_cast<char*>(at->alloc(2 * strlen(directory) + 1));
    char* p = out;
    for (const char* s = directory; *s; s++) {
        if (strchr("*?[]\\", *s))
            *p++ = '\\';
        *p++ = *s;
    }
    *p = '\0';
    return out;
}

const char* error_text(int err, char* buf, size_t size) { return zod_strerror(err, buf, size); }

ssize_t write_all(int fd, const char* data, ssize_t len) {
    ssize_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += n;
    }
    return done;
}

// Moves the finished copy into place without replacing a target that
// appeared meanwhile; file systems without that option get a plain rename.
int move_into_place(const char* temp_name, const char* target) {
    if (renameat2(AT_FDCWD, temp_name, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    return rename(temp_name, target);
}

}  // namespace

int HalmFile::file_exists(const char* name) { return ZodFile::exists(name); }

int HalmFile::directory_exists(const char* name) {
    struct stat status;
    if (name == nullptr || stat(name, &status) != 0)
        return 0;
    return S_ISDIR(status.st_mode) ? 1 : 0;
}

int HalmFile::create_directory(const char* name) { return mkdir(name, 0755); }

int HalmFile::remove_empty_dir(const char* name) { return rmdir(name); }

int HalmFile::remove(const char* name) {
    struct stat status;
    if (lstat(name, &status) == 0 && S_ISDIR(status.st_mode)) {
        int fd = open(name, kDirFlags);
        if (fd < 0 || clear_open_dir(fd, nullptr) != 0)
            return -1;
    }
    return ::remove(name);
}

int HalmFile::clear_directory(const char* directory, const char* const* keep) {
    NameSet names(compare_names);
    names.insert(".");
    names.insert("..");
    for (const char* const* k = keep; k && *k; k++)
        names.insert(*k);
    struct stat status;
    if (lstat(directory, &status) != 0) {
        HalmLog::instance()->eprintf("Cannot read directory '%s'. Error code = %i\n", directory, errno);
        return -2;
    }
    if (!S_ISDIR(status.st_mode))
        return -1;
    int fd = open(directory, kDirFlags);
    if (fd < 0)
        return -1;
    return clear_open_dir(fd, &names);
}

int HalmFile::remove_directory(const char* directory) {
    if (directory_exists(directory) == 0)
        return 0;
    struct stat status;
    if (lstat(directory, &status) != 0 || !S_ISDIR(status.st_mode))
        return -1;  // a link to a directory: neither it nor its target is touched
    // Clearing walks the whole tree through descriptors; what it could not
    // remove makes the final rmdir fail.
    clear_directory(directory, nullptr);
    return remove_empty_dir(directory);
}

int HalmFile::list_directory(const char* directory, const char* pattern, char*** names, ZodAttach* at) {
    if (directory == nullptr || pattern == nullptr || names == nullptr || at == nullptr)
        return 0;
    ZodAttach local;
    char* path = ZodFile::join_path(escape_glob(directory, &local), pattern, &local);
    glob_t found = {};
    int rc = glob(path, GLOB_ERR, nullptr, &found);
    int count = rc == 0 ? (int)found.gl_pathc : 0;
    if (count > 0) {
        const char** base = static_cast<const char**>(local.alloc(count * sizeof(char*)));
        for (int i = 0; i < count; i++)
            base[i] = ZodFile::get_filename(found.gl_pathv[i]);
        *names = at->attach_arr(base, count);
    }
    globfree(&found);
    return count;
}

int HalmFile::copy_file(const char* source, const char* target) {
    struct stat status;
    if (lstat(target, &status) == 0)
        return 1;
    char temp_name[kNameSize];
    if (snprintf(temp_name, sizeof temp_name, "%s~", target) >= (int)sizeof temp_name)
        return -ENAMETOOLONG;
    HalmLog* log = HalmLog::instance();
    char text[256];
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        int err = errno;
        log->eprintf("opening source file %s failed (%s)\n", source, error_text(err, text, sizeof text));
        return -err;
    }
    // A leftover temporary file is emptied; a link in its place is refused.
    int out = open(temp_name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        int err = errno;
        log->eprintf("opening destination file %s failed (%s)\n", temp_name,
                     error_text(err, text, sizeof text));
        close(in);
        return -err;
    }
    enum { NONE, READING, WRITING } failure = NONE;
    char block[kBlockSize];
    int err = 0;
    for (;;) {
        ssize_t n = read(in, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            break;
        if (n < 0) {
            err = errno;
            failure = READING;
            break;
        }
        if (write_all(out, block, n) < 0) {
            err = errno;
            failure = WRITING;
            break;
        }
    }
    close(in);
    // Delayed write errors (a full disk on a network file system) show at close.
    if (close(out) != 0 && failure == NONE) {
        err = errno;
        failure = WRITING;
    }
    if (failure == NONE) {
        if (move_into_place(temp_name, target) == 0)
            return 0;
        err = errno;
        unlink(temp_name);
        return err == EEXIST ? 1 : -err;
    }
    if (failure == READING)
        log->eprintf("copying file %s to %s failed while reading (%s)\n", source, temp_name,
                     error_text(err, text, sizeof text));
    else
        log->eprintf("copying file %s to %s failed while writing (%s)\n", source, temp_name,
                     error_text(err, text, sizeof text));
    unlink(temp_name);
    return -err;
}

int HalmFile::read_file(const char* name, ZodString* text) {
    FILE* file = fopen(name, "re");
    if (file == nullptr) {
        char buf[256];
        HalmLog::instance()->eprintf("Could not open '%s': %s\n", name, error_text(errno, buf, sizeof buf));
        return -1;
    }
    char piece[kNameSize];
    while (fgets(piece, sizeof piece, file))
        text->append(piece);
    fclose(file);
    return 0;
}

char* HalmFile::get_default_runtime(ZodAttach* at) {
    return ZodFile::join_path(ZodFile::join_path("..", "..", at), "run", at);
}

const char* HalmFile::get_version(const char*, ZodAttach*) { return "No version info"; }
