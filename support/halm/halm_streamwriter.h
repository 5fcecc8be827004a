// Sinks of the process logger (halm_log.h).
//
// A sink takes finished log lines through `print`. The logger calls it under
// its recursive lock, so a sink sees one line at a time but must tolerate
// being entered again from within its own `print` on the same thread.
//
// `HalmFileWriter` appends lines to a file. A failed write closes the file;
// lines are then dropped until it is opened again (by rotation).
#ifndef HALM_STREAMWRITER_H
#define HALM_STREAMWRITER_H

#include <cstdio>

struct stat;

class HalmStreamWriter {
public:
    HalmStreamWriter() = default;
    HalmStreamWriter(const HalmStreamWriter&) = delete;
    HalmStreamWriter& operator=(const HalmStreamWriter&) = delete;
    virtual ~HalmStreamWriter();
    // Takes one finished line; 0 when it was written, -1 when not.
    virtual int print(const char* text) = 0;

    // "[%d/%m/%y %H:%M:%S.mmm][pid:N] " in local time, cut to size - 1
    // characters; the number of characters written.
    static int create_time_string(char* buffer, int size);
};

class HalmFileWriter : public HalmStreamWriter {
public:
    // Copies the name and opens the file; a null name leaves it closed.
    explicit HalmFileWriter(const char* filename);
    ~HalmFileWriter() override;

    int print(const char* text) override;
    // Opens for appending when not open; 0, or -1 (a warning event through
    // the default reporter) when the file cannot be opened.
    int open();
    int close();
    bool is_opened() const { return fileHandle != nullptr; }
    const char* get_filename() const { return itsFilename; }
    // Closes, renames the file to `new_name`, opens the original name again
    // (a new, empty file). -1 when the file was not open; otherwise the
    // rename's result: 0, or the system error number.
    int savefile(const char* new_name);
    // 1 when the file is not open, else the result of fstat on it.
    int fstat(struct stat* status);

private:
    FILE* fileHandle;   // null when closed
    char* itsFilename;  // owned (zod_alloc); null when none was given
};

#endif
