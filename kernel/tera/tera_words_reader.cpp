#include "kernel/tera/tera_words_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_index.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"

WordsReader::~WordsReader() = default;

// ---------------------------------------------------------------- file

FileWordsReader::FileWordsReader(const char* filename) {
    fileName = memAt.attach(filename);
    openResult = fileName ? file.prep(fileName, nullptr) : -1;
}

FileWordsReader::~FileWordsReader() { file.discard(); }

Large FileWordsReader::chop_info(char** string) {
    char* s = *string;
    if (!s) return 0;
    Large value = 0;
    int i = 0;
    for (int digit; (digit = num_from_hex((unsigned char)s[i])) >= 0; ++i) value = (value << 4) | (Large)digit;
    if (s[i] != '\t') return 0;
    *string = s + i + 1;
    return value;
}

static int clamp_length(VInt len) { return len > INT32_MAX ? INT32_MAX : (int)len; }

int FileWordsReader::get_line(char** line, Large* info, ZodAttach* at) {
    VInt len = file.get_line(line, at, -1);
    if (len < 0) return -1;
    char* start = *line;
    *info = chop_info(line);
    return clamp_length(len - (*line - start));
}

int FileWordsReader::get_line(char** line, Large* info, ZodAttach* at, Huge offset) {
    if (offset < 0) return -1;
    VInt len = file.get_line(line, at, offset);
    if (len < 0) return -1;
    char* start = *line;
    *info = chop_info(line);
    return clamp_length(len - (*line - start));
}

int FileWordsReader::rewind() { return file.rewind(); }

int FileWordsReader::prep() {
    openResult = fileName ? file.prep(fileName, nullptr) : -1;
    return openResult < 0 ? -1 : 0;
}

int FileWordsReader::close() {
    file.discard();
    return 0;
}

int FileWordsReader::map(ZodReporter* rep) {
    if (!fileName) return -1;
    return file.map(fileName, nullptr, nullptr, 0, nullptr, rep) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- spool

// Bytes a line takes in the spool: info, text, NUL.
static Huge spool_bytes(size_t len) { return (Huge)len + 5; }

ReaderWordsReader::ReaderWordsReader(TeraReader* reader, const char* filename)
    : inputReader(reader), chunkSize(0), currentOffset(0), mappedArray(nullptr) {
    fileName = memAt.attach(filename);
}

ReaderWordsReader::~ReaderWordsReader() { remove_spool(); }

void ReaderWordsReader::remove_spool() {
    if (mappedArray) munmap(mappedArray, (size_t)chunkSize);
    mappedArray = nullptr;
    if (spoolFile >= 0) ::close(spoolFile);
    spoolFile = -1;
    if (spoolCreated && fileName) unlink(fileName);
    spoolCreated = false;
}

int ReaderWordsReader::create_spool() {
    if (!fileName) return ZOD_ERROR("fileName", -1, -1);
    // Exclusive and never through a link: a planted file or symbolic link
    // must neither be overwritten nor receive the records.
    spoolFile = ::open(fileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (spoolFile < 0) return ZOD_ERROR("open(fileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW)", errno, -1);
    spoolCreated = true;
    if (ftruncate(spoolFile, (off_t)chunkSize) != 0) {
        int err = errno;
        remove_spool();
        return ZOD_ERROR("ftruncate(spoolFile, chunkSize)", err, -1);
    }
    void* address = mmap(nullptr, (size_t)chunkSize, PROT_READ | PROT_WRITE, MAP_SHARED, spoolFile, 0);
    if (address == MAP_FAILED) {
        int err = errno;
        remove_spool();
        return ZOD_ERROR("mmap(spoolFile, chunkSize)", err, -1);
    }
    mappedArray = static_cast<char*>(address);
    return 0;
}

int ReaderWordsReader::get_line(char** line, Large* info, ZodAttach* at) {
    if (!inputReader) return -1;
    const char* string = nullptr;
    Large in_info = 0;
    VInt line_num = 0;
    int rc;
    // A failed entry of the source is skipped, as every consumer of readers does.
    while ((rc = inputReader->get_line(&string, &in_info, &line_num)) < 0) {
    }
    if (rc == 0) return -1;
    if (!string) string = "";
    size_t len = strlen(string);
    if (!mappedArray) {
        if (countingPass) chunkSize += spool_bytes(len);
    } else {
        // The source must give the lines it was counted with.
        if (currentOffset > chunkSize || spool_bytes(len) > chunkSize - currentOffset)
            return ZOD_ERROR("currentOffset + line length + 5 <= chunkSize", -1, -1);
        memcpy(mappedArray + currentOffset, &in_info, 4);
        memcpy(mappedArray + currentOffset + 4, string, len + 1);
        currentOffset += spool_bytes(len);
    }
    *info = in_info;
    *line = at->attach(string, (long)len);
    return rc;
}

int ReaderWordsReader::get_line(char** line, Large* info, ZodAttach* at, Huge offset) {
    if (offset < 0 || !mappedArray || offset > chunkSize || chunkSize - offset < 5) return -1;
    const char* text = mappedArray + offset + 4;
    const void* end = memchr(text, '\0', (size_t)(chunkSize - offset - 4));
    if (!end) return -1;
    memcpy(info, mappedArray + offset, 4);
    *line = at->attach(text, (long)(static_cast<const char*>(end) - text));
    return 0;
}

int ReaderWordsReader::rewind() {
    int rc = inputReader ? inputReader->rewind() : -1;
    if (!mappedArray && countingPass && chunkSize > 0) {
        countingPass = false;
        if (create_spool() < 0) return -1;
    }
    currentOffset = 0;
    return rc < 0 ? rc : 0;
}

// ---------------------------------------------------------------- lookups' readers

TeraIndexReader::~TeraIndexReader() = default;

int TeraIndexReader::get_line(const char** string, Large* info, VInt* line_num) {
    memAt.release();
    if (!stringIndex || curPos >= stringIndex->numEntry) return 0;
    const char* text = stringIndex->get_line_copy(curPos, &memAt);
    *string = text ? text : "";
    *info = curPos;
    *line_num = curPos;
    ++curPos;
    return 1;
}

BigTreeReader::BigTreeReader(ZodBigTree<long>* tree) : bigTree(tree), lineNum(0) { rewind(); }

BigTreeReader::~BigTreeReader() = default;

int BigTreeReader::rewind() {
    treeIter = bigTree ? std::make_unique<ZodBigTree<long>::Iter>(bigTree) : nullptr;
    lineNum = 0;
    return 0;
}

int BigTreeReader::get_line(const char** string, Large* info, VInt* line_num) {
    if (!treeIter || !treeIter->more()) return 0;
    *string = treeIter->key();
    *info = (Large)*treeIter->value();
    *line_num = lineNum++;
    treeIter->next();
    return 1;
}
