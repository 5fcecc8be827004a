// Fuzz target: word-list lines through the record sources of the multi-word
// build and a small build over them. The file reader must give every line
// again by its position, from the stream and from the mapping; the spooling
// reader must give the same lines, infos and positional reads; a build that
// succeeds must decode every record and keep every hit list ordered.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_words_reader.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace {

struct Line {
    Huge pos;
    Large info;
    std::string text;
};

// A private directory for the spool files, made once per process and
// removed at its exit (every spool inside is removed by its reader).
struct SpoolDir {
    std::string path;
    SpoolDir() {
        char pattern[] = "/tmp/zandrel_words_fuzz_XXXXXX";
        zod_fuzz::check(mkdtemp(pattern) != nullptr, "mkdtemp");
        path = pattern;
    }
    ~SpoolDir() { rmdir(path.c_str()); }
};

const std::string& spool_dir() {
    static SpoolDir dir;
    return dir.path;
}

class LinesSource : public TeraReader {
public:
    explicit LinesSource(const std::vector<Line>* l) : lines(l) {}
    int get_line(const char** string, Large* info, VInt* line_num) override {
        if (pos >= lines->size()) return 0;
        *string = (*lines)[pos].text.c_str();
        *info = (*lines)[pos].info;
        *line_num = (VInt)pos++;
        return 1;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
    const std::vector<Line>* lines;
    size_t pos = 0;
};

std::vector<Line> read_file(const char* path) {
    FileWordsReader reader(path);
    zod_fuzz::check(reader.is_open(), "the file reader does not open");
    std::vector<Line> lines;
    ZodAttach at;
    for (;;) {
        Huge pos = reader.get_pos();
        char* text = nullptr;
        Large info = 0;
        if (reader.get_line(&text, &info, &at) < 0) break;
        lines.push_back({pos, info, text});
    }
    for (int mapped = 0; mapped < 2; ++mapped) {
        if (mapped && reader.map(nullptr) < 0) break;  // an empty file is not mapped
        for (const Line& l : lines) {
            char* text = nullptr;
            Large info = 0;
            zod_fuzz::check(reader.get_line(&text, &info, &at, l.pos) >= 0, "a position does not read");
            zod_fuzz::check(info == l.info && l.text == text, "a positional read differs");
        }
    }
    return lines;
}

void spool_lines(const std::vector<Line>& lines) {
    LinesSource source(&lines);
    static int counter = 0;
    std::string name = spool_dir() + "/spool" + std::to_string(counter++);
    {
        ReaderWordsReader reader(&source, name.c_str());
        ZodAttach at;
        char* text = nullptr;
        Large info = 0;
        size_t n = 0;
        while (reader.get_line(&text, &info, &at) >= 0) ++n;
        zod_fuzz::check(n == lines.size(), "the counting pass lost lines");
        zod_fuzz::check(reader.rewind() == 0, "the spool is not made");
        std::vector<Huge> positions;
        for (;;) {
            Huge pos = reader.get_pos();
            if (reader.get_line(&text, &info, &at) < 0) break;
            positions.push_back(pos);
        }
        zod_fuzz::check(positions.size() == lines.size(), "the spooling pass lost lines");
        for (size_t i = positions.size(); i-- > 0;) {
            zod_fuzz::check(reader.get_line(&text, &info, &at, positions[i]) == 0, "a spool position does not read");
            zod_fuzz::check(info == lines[i].info && lines[i].text == text, "a spooled line differs");
        }
        zod_fuzz::check(reader.get_line(&text, &info, &at, reader.chunkSize) < 0, "a read past the spool");
    }
    struct stat st;
    zod_fuzz::check(lstat(name.c_str(), &st) != 0, "the spool stays behind");
}

void small_build(const char* path, const std::vector<Line>& lines, uint8_t flags) {
    static const int kOptions[] = {TeraMulti::UNIQUIFY, TeraMulti::OPTIMIZE_HITS, TeraMulti::USE_AUTO,
                                   TeraMulti::FAST_SINGLE};
    int options = TeraMulti::MAKE_INFO;
    for (int i = 0; i < 4; ++i)
        if (flags & (1 << i)) options |= kOptions[i];
    const TeraMap* map = TeraMap::get_nospace_map();
    TeraMulti multi(map, ' ', nullptr, (options & TeraMulti::USE_AUTO) ? 1 : 0);
    const char* add_sep = (flags & 16) ? "-" : nullptr;
    int freq_limit = (flags & 32) ? 50 : 100;
    if (multi.make(path, map, ' ', -1, 0, options, add_sep, 1, 50, freq_limit, nullptr, nullptr, nullptr,
                   ZodReporter::null(), 0) < 0)
        return;
    // The same lines through the spooling source build the same heap.
    {
        LinesSource source(&lines);
        std::string name = spool_dir() + "/build";
        ReaderWordsReader reader(&source, name.c_str());
        TeraMulti spooled(map, ' ', nullptr, (options & TeraMulti::USE_AUTO) ? 1 : 0);
        zod_fuzz::check(spooled.make_reader(&reader, map, ' ', -1, 0, options, add_sep, 1, 50, freq_limit, nullptr,
                                            nullptr, nullptr, ZodReporter::null(), 0) == 0,
                        "the spooled build fails where the file build did not");
        zod_fuzz::check(spooled.compSize == multi.compSize &&
                            memcmp(spooled.compHeap, multi.compHeap, (size_t)multi.compSize) == 0,
                        "the spooled build codes other records");
    }
    std::vector<char> buf((size_t)multi.get_max_line() + 2);
    for (Large r = 1; r < multi.numRecords; ++r)
        zod_fuzz::check(multi.decode_record(r, buf.data(), 0) >= 0, "a built record does not decode");
    for (Large w = 0; w < (Large)multi.numWords; ++w) {
        const Large* values = nullptr;
        Large n = multi.singleInfo->get_array(w, &values);
        for (Large i = 1; i < n; ++i)
            zod_fuzz::check(values[i - 1] < values[i] || (i == 1 && values[0] == 0), "a hit list is not ordered");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zod_fuzz::quiet();
    if (size > 16384) return 0;
    const char* path = zod_fuzz::mem_file().set(data, size);
    std::vector<Line> lines = read_file(path);
    spool_lines(lines);
    if (lines.size() <= 300) small_build(path, lines, size > 0 ? data[size - 1] : 0);
    return 0;
}
