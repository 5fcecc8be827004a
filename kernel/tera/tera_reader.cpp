// Word-list readers: the reader interface and its tree filling and dumping,
// the standard, mapped, transforming and single-word readers, the function
// runner, and the writers of word-list lines.
#include "kernel/tera/tera_reader.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/tera/tera_bigtree_template.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

// ---------------------------------------------------------------- interface

TeraReader::~TeraReader() = default;

int TeraReader::rewind() {
    return -1;
}

VInt TeraReader::get_estimate() {
    return -3000000;
}

int TeraReader::fill_tree(ListTree* tree, ZodBulk* bulk, int* max_length, int with_index,
                          int no_alt, ZodReporter* rep) {
    if (!tree || !bulk)
        return ZOD_ERROR("fill_tree(tree, bulk)", -1, -1);
    ZodReporter::print(rep, "Reading strings\n");
    TimerScope reading("TERA_READING", 1);
    int num_different = 0;
    int num_entered = 0;
    const char* string = nullptr;
    Large info = 0;
    VInt line_num = 0;
    int rc;
    // A failed entry (-1) is skipped; only 0 ends the input.
    while ((rc = get_line(&string, &info, &line_num)) != 0) {
        if (rc < 0 || !string || !*string)
            continue;
        if (with_index)
            info = (Large)line_num;
        if (max_length) {
            int len = no_alt ? (int)strlen(string) : tera_real_len(string, nullptr);
            if (len > *max_length)
                *max_length = len;
        }
        ZodBulk::List** slot = tree->insert(string);
        if (*slot == nullptr)
            ++num_different;
        if (bulk->inc(*slot, info) == nullptr)
            return ZOD_ERROR("bulk->inc(*slot, info)", -1, -1);
        ++num_entered;
    }
    if (ZodReporter::printf(rep, "READ %d different strings\n", num_different) < 0)
        return ZOD_ERROR("rep->printf(\"READ %d different strings\\n\")", -1, -1);
    if (ZodReporter::printf(rep, "After %d scanned strings\n", num_entered) < 0)
        return ZOD_ERROR("rep->printf(\"After %d scanned strings\\n\")", -1, -1);
    return 0;
}

int TeraReader::dump_file(const char* filename) {
    rewind();
    FILE* raw = filename ? ZodFile::open(filename, "wb") : nullptr;
    if (!raw)
        return ZOD_ERROR("ZodFile::open(filename, \"wb\")", -1, -1);
    // Closed also when a short write throws.
    std::unique_ptr<FILE, int (*)(FILE*)> stream(raw, fclose);
    const char* string = nullptr;
    Large info = 0;
    VInt line_num = 0;
    int rc;
    while ((rc = get_line(&string, &info, &line_num)) != 0) {
        if (rc > 0)
            tera_simple_print(stream.get(), info, string);
    }
    // Buffered lines reach the file only here; a failed flush loses them.
    if (fclose(stream.release()) != 0)
        return ZOD_ERROR("fclose(stream)", -1, -1);
    return 0;
}

TeraAliasReader::~TeraAliasReader() = default;

int TeraAliasReader::rewind() {
    return -1;
}

int TeraAliasReader::add_to_tree(TeraBigTree<ZodBulk::List*>* tree, ZodReporter* rep) {
    if (!tree)
        return ZOD_ERROR("add_to_tree(tree)", -1, -1);
    if (rep)
        rep->pscale(-5000, "");
    const char* to = nullptr;
    const char* from = nullptr;
    VInt line_num = 0;
    int rc;
    while ((rc = read_entry(&to, &from, nullptr, &line_num)) != 0) {
        if (rc < 0)
            throw ZodException("Error in alias reader", "Line %ld", (long)line_num);
        if (rep)
            rep->ppset(line_num, "");
        if (to && !tree->search(to))
            tree->insert(to);
        if (from)
            tree->insert(from);
    }
    return 0;
}

// ---------------------------------------------------------------- standard

TeraStandardReader::TeraStandardReader(ZodReader* reader, int numeric_base)
    : numericBase(numeric_base), estLines(-1000000), inputReader(reader) {}

TeraStandardReader::~TeraStandardReader() = default;

const char* TeraStandardReader::scan(const char* line, Large* info, int base) {
    const char* tab = strchr(line, '\t');
    if (!tab) {
        *info = 0;
        return line;
    }
    // The number is read from the field before the TAB only: strtoul would
    // pass over the TAB as white space and read the string's digits for an
    // empty field.
    size_t len = (size_t)(tab - line);
    char small[64];
    std::string large;
    char* field = small;
    if (len < sizeof small) {
        memcpy(small, line, len);
        small[len] = 0;
    } else {
        large.assign(line, len);
        field = large.data();
    }
    *info = (Large)strtoul(field, nullptr, base);
    return tab + 1;
}

int TeraStandardReader::get_line(const char** string, Large* info, VInt* line_num) {
    if (!inputReader)
        return 0;
    const char* line = nullptr;
    VInt num = 0;
    if (inputReader->read_line(&line, &num) < 0)
        return 0;
    if (num > estLines)
        estLines = num;
    Large value = 0;
    *string = scan(line, &value, numericBase);
    if (value == 0 || value == 0xFFFFFFFFu)
        value = (Large)num;
    *info = value;
    *line_num = num;
    return 1;
}

int TeraStandardReader::rewind() {
    return inputReader ? inputReader->rewind() : 0;
}

// ---------------------------------------------------------------- mapped

TeraMappedReader::TeraMappedReader(TeraReader* reader, const TeraMap* map, bool no_glob)
    : unMapped(reader), mapConfig(map), noGlob(no_glob) {}

TeraMappedReader::~TeraMappedReader() = default;

int TeraMappedReader::get_line(const char** string, Large* info, VInt* line_num) {
    if (!unMapped)
        return 0;
    int rc = unMapped->get_line(string, info, line_num);
    if (rc < 1 || !mapConfig)
        return rc;
    release();
    *string = reinterpret_cast<const char*>(mapConfig->convert(*string, noGlob, this));
    return 1;
}

int TeraMappedReader::rewind() {
    return unMapped ? unMapped->rewind() : 0;
}

VInt TeraMappedReader::get_estimate() {
    return unMapped ? unMapped->get_estimate() : TeraReader::get_estimate();
}

// ---------------------------------------------------------------- transforming

TeraTransformReader::TeraTransformReader(TeraReader* reader, TeraTransform* transformation,
                                         bool skip_aliases)
    : skipAliases(skip_aliases),
      internalReader(reader),
      trafoObject(transformation),
      pendingLine(nullptr),
      pendingInfo(0),
      pendingLNum(0) {}

TeraTransformReader::~TeraTransformReader() = default;

int TeraTransformReader::get_line(const char** string, Large* info, VInt* line_num) {
    char* text = nullptr;
    if (!skipAliases && pendingLine) {
        text = pendingLine;
    } else {
        if (!internalReader)
            return 0;
        pendingLine = nullptr;
        const char* in = nullptr;
        int rc = internalReader->get_line(&in, &pendingInfo, &pendingLNum);
        // A failed inner entry fails this entry only.
        if (rc <= 0)
            return rc;
        memAt.release();
        text = trafoObject && in ? trafoObject->code(in, &memAt) : nullptr;
        if (!text)
            return -1;
    }
    char* bar = strchr(text, '|');
    if (bar) {
        *bar = 0;
        pendingLine = bar + 1;
    } else {
        pendingLine = nullptr;
    }
    *string = text;
    *info = pendingInfo;
    *line_num = pendingLNum;
    return 1;
}

int TeraTransformReader::rewind() {
    pendingLine = nullptr;
    pendingInfo = 0;
    pendingLNum = 0;
    return internalReader ? internalReader->rewind() : 0;
}

VInt TeraTransformReader::get_estimate() {
    return internalReader ? internalReader->get_estimate() : TeraReader::get_estimate();
}

// ---------------------------------------------------------------- single words

namespace {

constexpr int kFirstWordSpace = 256;

}  // namespace

SingleWordReader::SingleWordReader(ZodReader* int_reader, const char* add_seps)
    : intReader(int_reader),
      singleArray(nullptr),
      singleSpace(kFirstWordSpace),
      numSingles(0),
      curWord(0),
      sepMap(),
      curLine(0),
      wordInfo(1) {
    sepMap[(Token)' '] = 1;
    for (const char* p = add_seps; p && *p; ++p)
        sepMap[(Token)*p] = 1;
}

SingleWordReader::~SingleWordReader() = default;

int SingleWordReader::get_line(const char** string, Large* info, VInt* line_num) {
    if (curWord >= numSingles) {
        if (!intReader)
            return 0;
        const char* line = nullptr;
        VInt len = intReader->read_line(&line, &curLine);
        // Only the end of input ends the reader; an empty line is one
        // empty word.
        if (len < 0)
            return 0;
        memAt.release();
        char* copy = memAt.attach(line, (long)len);
        VInt words = 1;
        for (const char* p = copy; *p; ++p)
            words += sepMap[(Token)*p] != 0;
        while (singleSpace < words && singleSpace <= INT_MAX / 2)
            singleSpace *= 2;
        singleArray = static_cast<char**>(memAt.alloc(sizeof(char*) * (size_t)singleSpace));
        numSingles = strsplit(copy, sepMap, singleArray, singleSpace);
        curWord = 0;
    }
    *string = singleArray[curWord++];
    *info = wordInfo++;
    *line_num = curLine;
    return 1;
}

int SingleWordReader::rewind() {
    curWord = numSingles;
    return intReader ? intReader->rewind() : 0;
}

// ---------------------------------------------------------------- function runner

VInt TeraReaderStream::for_each(const std::function<int(const char*, Large)>& fn) {
    if (!delegate)
        return ZOD_ERROR("for_each(delegate)", -1, -1);
    int rc = delegate->rewind();
    if (rc < 0)
        return ZOD_ERROR("delegate->rewind()", rc, -1);
    VInt sum = 0;
    const char* string = nullptr;
    Large info = 0;
    VInt line_num = 0;
    while ((rc = delegate->get_line(&string, &info, &line_num)) != 0) {
        if (rc > 0)
            sum += fn(string, info);
    }
    return sum;
}

// ---------------------------------------------------------------- lines

int tera_entry_print(char* buf, VUint buf_size, Large info, const char* string) {
    if (!string || !*string)
        return 0;
    return snprintf(buf, (size_t)buf_size, "%08x\t%s", (unsigned)info, string);
}

int tera_simple_print(FILE* stream, Large info, const char* string) {
    if (!string || !*string)
        return 0;
    int expected = (int)strlen(string) + 10;
    int written = stream ? fprintf(stream, "%08x\t%s\n", (unsigned)info, string) : -1;
    if (written != expected)
        throw ZodException("Error writing into .tera file!", "Only %d of %d bytes written (%08x %s)",
                           written, expected, (unsigned)info, string);
    return written;
}
