// HalmFile: tests, copies, lists, clears and removes files and directories.
//
// Every operation is class-wide and reports by its result; failures are
// logged through HalmLog at error level. No operation changes the process's
// working directory, and removals never follow a symbolic link: a link is
// removed itself, never what it points to.
//
// Ownership: texts and arrays returned through a `ZodAttach*` belong to that
// owner. Threads: the operations keep no state; two calls on the same tree
// at the same time see each other's changes as the file system does.
#ifndef HALM_FILE_H
#define HALM_FILE_H

class ZodAttach;
class ZodString;

class HalmFile {
public:
    // 1 when the file can be opened for reading, else 0.
    static int file_exists(const char* name);
    // 1 when `name` (links followed) is a directory, else 0.
    static int directory_exists(const char* name);
    // mkdir with mode 0755: 0, or -1.
    static int create_directory(const char* name);
    // rmdir: 0, or -1.
    static int remove_empty_dir(const char* name);
    // Removes a file, a link, or a directory with everything below it: 0, or -1.
    static int remove(const char* name);
    // Removes every entry of `directory` except the names of `keep` (a
    // null-terminated list, may be null). 0; -2 when the directory's status
    // cannot be read; -1 when it is no directory (a link to one included),
    // cannot be opened, or an entry cannot be removed.
    static int clear_directory(const char* directory, const char* const* keep);
    // Removes a directory tree. 0 when there is no such directory; -1 for a
    // symbolic link (neither it nor its target is touched); else the result
    // of removing the emptied directory (0, or -1).
    static int remove_directory(const char* directory);
    // The names (without directory) of the entries matching the shell
    // pattern, in sorted order, as an array owned by `at`; their number. 0
    // when nothing matches or the directory cannot be read (`names` is then
    // left unchanged).
    static int list_directory(const char* directory, const char* pattern, char*** names, ZodAttach* at);
    // Copies through the temporary name "<target>~", renamed to the target
    // when complete. 0 on success; 1 when the target exists (nothing copied);
    // minus the system error number on failure (the target is not created).
    static int copy_file(const char* source, const char* target);
    // Appends the file's text to `text`: 0, or -1 when it cannot be opened.
    static int read_file(const char* name, ZodString* text);
    // "../../run", owned by `at`.
    static char* get_default_runtime(ZodAttach* at);
    // "No version info" for every file (a constant text; `at` is not used).
    static const char* get_version(const char* name, ZodAttach* at);
};

#endif
