#include "kernel/tera/tera_wordlist_tools.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_rand.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_string_comp.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Word-list line buffer of the tools: 255 characters and the terminator.
constexpr int kLineBuf = 256;

// A draw source: the process-wide `rand` through tera_rand, or a generator
// of the tool's own that repeats the sequence srand(seed) would give.
class Draw {
public:
    // seed 0 with `shared_when_zero`: the process-wide generator.
    Draw(unsigned seed, bool shared_when_zero) : shared(shared_when_zero && seed == 0), own(seed) {}
    Draw(const Draw&) = delete;
    Draw& operator=(const Draw&) = delete;

    // 0 to n - 1, built as tera_rand builds it (0 for 0); ranges wider than
    // 32 bits combine two draws.
    uint64_t below(uint64_t n) {
        if (n == 0)
            return 0;
        if (n <= 0xFFFFFFFFull)
            return word() % n;
        return ((word() << 32) | word()) % n;
    }

private:
    uint64_t word() { return shared ? tera_rand(0xFFFFFFFFu) : own.word(); }

    bool shared;
    TeraRandom own;
};

// Writes one entry line with the tools' fixed line buffer; false after a
// failed write.
bool write_entry(FILE* out, Large info, const char* word) {
    char buf[kLineBuf];
    if (tera_entry_print(buf, sizeof buf, info, word) <= 0)
        return true;
    size_t len = strnlen(buf, sizeof buf - 1);
    return fwrite(buf, 1, len, out) == len && fputc('\n', out) != EOF;
}

// Closes a written file; -1 (reported) when data were lost on the way.
int finish(FILE* out, bool ok, const char* name) {
    bool flushed = fclose(out) == 0;
    if (ok && flushed)
        return 0;
    return ZOD_ERROR(name, -1, -1);
}

// The distinct non-empty lines of a file in tree order with cumulative rank
// weights (cum[0] = 0, cum[k + 1] = cum[k] + weight of line k).
struct Weighted {
    ZodBigTree<long> tree;
    std::vector<const char*> lines;
    std::vector<uint64_t> cum;

    // Throws ZodException "File not found" for a missing file.
    void read(const char* file) {
        ZodFileInput in(file, 10000, true);
        char* line = nullptr;
        long rank = 0;
        while (in.read_line(&line, nullptr) >= 0) {
            if (*line == 0)
                continue;
            ++rank;
            *tree.insert(line) += 1000000L / (10 + rank);
        }
        cum.push_back(0);
        for (ZodBigTree<long>::Iter it(&tree); it.more(); it.next()) {
            if (*it.key() == 0)
                continue;
            lines.push_back(it.key());
            cum.push_back(cum.back() + (uint64_t)*it.value());
        }
    }
    uint64_t total() const { return cum.back(); }
    // The line whose cumulative range holds r (r < total()).
    const char* pick(uint64_t r) const {
        size_t lo = 0;
        size_t hi = lines.size();  // cum[lo] <= r < cum[hi]
        while (hi - lo > 1) {
            size_t mid = (lo + hi) / 2;
            if (cum[mid] <= r)
                lo = mid;
            else
                hi = mid;
        }
        return lines[lo];
    }
};

}  // namespace

int tera_random_file(const char* name, int num_entries, unsigned seed, int min_length,
                     int max_length, const char* token_string) {
    if (num_entries < 0 || min_length < 0 || max_length > TERA_TOOL_MAX_WORD + 1)
        return ZOD_ERROR("tera_random_file(lengths)", max_length, -1);
    // The length draw needs a positive range.
    if (max_length <= min_length)
        return ZOD_ERROR("max_length > min_length", max_length - min_length, -1);
    char set[ZOD_STRSET_SIZE];
    int num_tokens = token_string ? strset(token_string, set, (int)sizeof set) : -1;
    if (num_tokens <= 0)
        return ZOD_ERROR("strset(token_string, set)", num_tokens, -1);
    FILE* out = name ? ZodFile::open(name, "wb") : nullptr;
    if (!out)
        return ZOD_ERROR("ZodFile::open(name, \"wb\")", -1, -1);

    std::vector<char> distrib;
    try {
        for (int i = 0; i < num_tokens; ++i)
            distrib.insert(distrib.end(), (size_t)(1000 / (i + 2)), set[i]);
    } catch (const std::bad_alloc&) {
        fclose(out);
        return ZOD_ERROR("at.malloc(distrib, num_dist)", -1, -1);
    }

    Draw draw(seed, false);
    char word[TERA_TOOL_MAX_WORD + 1];
    long total = 0;
    bool ok = true;
    for (int i = 0; i < num_entries && ok; ++i) {
        int len = min_length + (int)draw.below((uint64_t)(max_length - min_length));
        for (int j = 0; j < len; ++j)
            word[j] = distrib[draw.below(distrib.size())];
        word[len] = 0;
        // An empty word has no word-list line.
        if (len == 0)
            continue;
        ok = write_entry(out, (Large)i, word);
        total += len;
    }
    if (finish(out, ok, name) < 0)
        return -1;
    if (total > INT32_MAX)
        return ZOD_ERROR("total length fits an int", -1, -1);
    return (int)total;
}

int64_t tera_template_file(const char* infile, const char* outfile, int num_entries, unsigned seed) {
    if (num_entries < 0 || !infile || !outfile)
        return ZOD_ERROR("tera_template_file(arguments)", num_entries, -1);
    FILE* in = ZodFile::open(infile, "rb");
    if (!in)
        return ZOD_ERROR("ZodFile::open(infile, \"rb\")", -1, -1);
    StringStats stats(StringComp::NUM_SLOTS);
    // Pieces of at most 254 characters: a field never passes the 256-byte
    // buffer the random words are drawn into.
    char piece[kLineBuf - 1];
    int fields = 0;
    while (fgets(piece, sizeof piece, in) != nullptr) {
        char* rest = piece;
        for (char* field; (field = strsep(&rest, "\t\r\n")) != nullptr;) {
            if (*field == 0)
                continue;
            stats.insert(field);
            ++fields;
        }
    }
    fclose(in);
    if (fields == 0)
        return ZOD_ERROR("stats.insert(field)", 0, -1);
    std::unique_ptr<StringComp> comp(stats.make(ZodReporter::null()));
    if (!comp)
        return ZOD_ERROR("comp = stats.make(rep)", -1, -1);
    srand(seed);
    FILE* out = ZodFile::open(outfile, "wb");
    if (!out)
        return ZOD_ERROR("ZodFile::open(outfile, \"wb\")", -1, -1);
    char word[kLineBuf];
    int64_t total = 0;
    bool ok = true;
    for (int i = 0; i < num_entries && ok; ++i) {
        VInt len = comp->random(word);
        if (len <= 0)
            continue;
        ok = write_entry(out, (Large)i, word);
        total += len;
    }
    if (finish(out, ok, outfile) < 0)
        return -1;
    return total;
}

int tera_mix_files(const char* file1, const char* file2, const char* fileout, int lines,
                   unsigned seed) {
    if (lines < 0 || !file1 || !file2 || !fileout)
        return ZOD_ERROR("tera_mix_files(arguments)", lines, -1);
    Draw draw(seed, true);
    Weighted in1;
    in1.read(file1);
    Weighted in2;
    in2.read(file2);
    if (in1.lines.empty() || in2.lines.empty())
        return -1;
    FILE* out = ZodFile::open(fileout, "wb");
    if (!out)
        return ZOD_ERROR("ZodFile::open(fileout, \"wb\")", -1, -1);
    bool ok = true;
    for (int i = 0; i < lines && ok; ++i) {
        const char* l1 = in1.pick(draw.below(in1.total()));
        const char* l2 = in2.pick(draw.below(in2.total()));
        ok = fprintf(out, "%s %s\n", l1, l2) > 0;
    }
    return finish(out, ok, fileout);
}

namespace {

typedef StrAvlTree<int> SkipList;

void read_skip_list(const char* filename, SkipList* skip) {
    FILE* stream = ZodFile::open(filename, "rb");
    if (!stream) {
        ZOD_ERROR("stream= ZodFile::open(filename,\"rb\")", -1, 0);
        return;
    }
    char buf[kLineBuf];
    while (fgets(buf, sizeof buf, stream)) {
        if (buf[0] == 0 || buf[0] == '#')
            continue;
        size_t len = strlen(buf);
        while (len > 0 && (buf[len - 1] == '\r' || buf[len - 1] == '\n'))
            buf[--len] = 0;
        if (len > 0)
            skip->insert(buf) = 1;
    }
    fclose(stream);
}

bool write_pair(FILE* out, Large info, const char* w1, const char* w2) {
    char pair[kLineBuf];
    snprintf(pair, sizeof pair, "%s %s", w1, w2);
    return write_entry(out, info, pair);
}

// Every N-th processed line (N the value of "TERA_PROGRESS"), a progress
// line when 0.2 seconds passed since the last one.
void progress(int line_count, ZodReporter* rep) {
    static int interval = ZodTracer::announce("TERA_PROGRESS", &interval, __FILE__, __LINE__);
    static int processed = 0;
    if (interval == 0 || ++processed % interval != 0)
        return;
    static ZodTimer* timer = ZodTimer::get("TERA_PROGRESS");
    if (!timer)
        return;
    if (!timer->is_running()) {
        timer->start();
        return;
    }
    if (timer->get_sec() > 0.2) {
        timer->reset();
        timer->start();
        rep->printf("%d lines read\n", line_count);
    }
}

}  // namespace

int tera_extract_words(FILE* streamin, FILE* streamout, FILE* streamindex, const char* skip_file,
                       int bi_word, const char* lead, ZodReporter* rep) {
    if (!streamin || !streamout || !streamindex)
        return ZOD_ERROR("tera_extract_words(streams)", -1, -1);
    if (!rep)
        rep = ZodReporter::use_default();
    SkipList skip(0);
    if (skip_file)
        read_skip_list(skip_file, &skip);
    fputs(" \n", streamindex);

    size_t lead_len = lead ? strlen(lead) : 0;
    int line_count = 1;
    char buf[4096];
    const int kMaxWords = 256;
    const char* words[kMaxWords];
    bool kept[kMaxWords];
    while (fgets(buf, sizeof buf, streamin)) {
        if (buf[strspn(buf, "\r\n")] == 0 || buf[0] == '#')
            continue;
        if (lead_len > 0 && strncmp(buf, lead, lead_len) != 0)
            continue;
        char* text = buf + lead_len;
        if (lead_len > 0 && *text == '#')
            *text = '*';
        size_t len = strlen(text);
        fputs(text, streamindex);
        // A piece cut by the buffer still takes one index line of its own.
        if (len == 0 || text[len - 1] != '\n')
            fputc('\n', streamindex);
        while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n'))
            text[--len] = 0;

        ZodAttach at;
        int n = tera_decompose(text, words, kMaxWords, ' ', 0, 0, 0, &at);
        for (int i = 0; i < n; ++i)
            kept[i] = strlen(words[i]) != 1 && skip.search(words[i]) != 1;
        for (int i = 0; i < n; ++i) {
            if (!kept[i])
                continue;
            const char* w = words[i];
            if (strlen(w) > 3)
                write_entry(streamout, (Large)line_count, w);
            bool pairable = i + 1 < n && kept[i + 1];
            if (pairable && strtol(w, nullptr, 10) != 0 && strlen(words[i + 1]) <= 3)
                write_pair(streamout, (Large)line_count, w, words[i + 1]);
            else if (pairable && bi_word)
                write_pair(streamout, (Large)line_count, w, words[i + 1]);
        }
        ++line_count;
        progress(line_count, rep);
    }
    return line_count;
}
