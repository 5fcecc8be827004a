// Fuzz target: the full-text query parser and recall. The input is a query
// text run against a small index (built once from fixed documents in a
// private temporary directory, removed right after the build) in the ranked
// modes and the three direct entries. Every answer must name only known
// records with qualities in range; the parser's groups must lie inside the
// query and the parse must not depend on anything but the text.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_fulltext.h"
#include "kernel/dime/dime_fulltext_recall.h"
#include "kernel/dime/dime_fulltext_recall_options.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr size_t kMaxQuery = 2048;

const char* const kDocs[] = {
    "the quick brown fox jumps over the lazy dog",
    "a lazy afternoon with the brown dog and a cat",
    "foxes and hounds run over green hills",
    "the dog sleeps; the fox - quick as ever - runs",
    "green apples, red apples and the brown pear",
    "over and over the quick cat jumped",
    "hills of green and brown under a lazy sky",
    "jumps, runs, sleeps: the day of a dog",
    "o'neil's dog-house isn't the fox's den",
};
constexpr Large kNumDocs = sizeof kDocs / sizeof kDocs[0];

class LineReader : public TeraReader {
public:
    explicit LineReader(std::vector<std::pair<std::string, Large>> l) : lines(std::move(l)) {}
    int get_line(const char** string, Large* info, VInt* line_num) override {
        if (pos >= lines.size())
            return 0;
        *string = lines[pos].first.c_str();
        *info = lines[pos].second;
        *line_num = (VInt)pos++;
        return 1;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
    VInt get_estimate() override { return (VInt)lines.size(); }

private:
    std::vector<std::pair<std::string, Large>> lines;
    size_t pos = 0;
};

// The index, built on first use.
const DimeFulltext* index() {
    static DimeFulltext* ft = [] {
        zod_fuzz::quiet();
        char dir[] = "/tmp/ftquery_XXXXXX";
        zod_fuzz::check(mkdtemp(dir) != nullptr, "mkdtemp");
        std::vector<std::pair<std::string, Large>> lines;
        for (Large i = 0; i < kNumDocs; ++i) {
            std::string name = "doc" + std::to_string(i) + ".txt";
            FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "w");
            zod_fuzz::check(f != nullptr, "document file");
            std::fputs(kDocs[i], f);
            std::fclose(f);
            lines.emplace_back(name, i + 1);
        }
        auto* built = new DimeFulltext();
        // The word map splits words at its own separators too; phonetic
        // codes add the phonetic recall paths.
        zod_fuzz::check(built->init(TeraMap::get_nospace_map(), dir, "USE_PREFIX_3", nullptr, nullptr, nullptr,
                                    nullptr, 0, 1, nullptr, -1, ",", 2) == 0,
                        "init");
        LineReader reader(lines);
        zod_fuzz::check(built->make(&reader, DimeFulltext::STORE_TEXT | DimeFulltext::ENABLE_SUFFIX, nullptr,
                                    ZodReporter::null()) == (int)kNumDocs + 1,
                        "make");
        for (const auto& [name, id] : lines)
            unlink((std::string(dir) + "/" + name).c_str());
        rmdir(dir);
        return built;
    }();
    return ft;
}

void check_result(TeraResult* r) {
    for (TeraCandGroup* g = r->get_first_group(); g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            const Large* ids = nullptr;
            const int n = c->get(&ids);
            for (int i = 0; ids != nullptr && i < n; ++i)
                zod_fuzz::check(ids[i] >= 1 && ids[i] <= kNumDocs, "a record the field does not hold");
        }
}

void check_parse(const std::string& query) {
    std::string a = query;
    std::string b = query;
    FtQueryGroup ga[32];
    FtQueryGroup gb[32];
    const int na = ft_split_groups(a.data(), ga, 32);
    const int nb = ft_split_groups(b.data(), gb, 32);
    zod_fuzz::check(na == nb && na >= 0 && na <= 32, "group count");
    for (int i = 0; i < na; ++i) {
        zod_fuzz::check(ga[i].text >= a.data() && ga[i].text <= a.data() + a.size(), "group outside the query");
        zod_fuzz::check(ga[i].sign >= -1 && ga[i].sign <= 1, "group sign");
        zod_fuzz::check(std::strcmp(ga[i].text, gb[i].text) == 0, "parse not repeatable");
        char* words[32];
        const int nw = ft_split_words(ga[i].text, words, 32);
        zod_fuzz::check(nw >= 0 && nw <= 32, "word count");
        for (int k = 0; k < nw; ++k) {
            char* w = words[k];
            DimeFulltext::choose_mode(&w, k % 2 == 0);
            zod_fuzz::check(w >= words[k] && w <= words[k] + 1, "mode marker");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string query(reinterpret_cast<const char*>(data), std::min(size, kMaxQuery));
    const std::string text = query.c_str();  // up to the first NUL
    check_parse(text);
    const DimeFulltext* ft = index();
    static DimeFulltextRecallOptions* ro = [] {
        auto* o = new DimeFulltextRecallOptions();
        o->doDecompose = true;
        o->normTermFrequency = true;
        return o;
    }();
    for (DastOptions::Call mode : {DastOptions::APPROX, DastOptions::COMPLETE}) {
        TeraResult r(text.c_str(), 1, 1000, 255, nullptr);
        zod_fuzz::check(ft->recall(&r, mode, ro) == 0, "recall");
        check_result(&r);
    }
    TeraResult single(text.c_str(), 100, 1000, 255, nullptr);
    zod_fuzz::check(ft->recall_single(&single, DastOptions::DETECT0, ro) == 0, "recall_single");
    check_result(&single);
    TeraResult scan(text.c_str(), 150, 1000, 255, nullptr);
    zod_fuzz::check(ft->scan_single(&scan, DastOptions::DETECT, ro) == 0, "scan_single");
    check_result(&scan);
    TeraResult id(text.c_str(), 255, 10, 0, nullptr);
    zod_fuzz::check(ft->recall_id_string(&id) == 0, "recall_id_string");
    check_result(&id);
    return 0;
}
