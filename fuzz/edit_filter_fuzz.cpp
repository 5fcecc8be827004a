// A dictionary filter's saved block read from untrusted bytes, then searched:
// the bytes after the block become a query for the plain, wildcard, segment
// and split-query recalls. A corrupt block must give an error or a usable
// filter, never a crash, a hang or an unbounded allocation.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/tera/tera_edit_segment.h"
#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_filter.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

void use_filter(const TeraFilter& filter, const uint8_t* rest, size_t size) {
    filter.print(ZodReporter::null());
    // A query of plain tokens (at least two positions, as the kernels need).
    std::vector<Token> query;
    for (size_t i = 0; i < size && query.size() < 24; ++i) {
        Token t = rest[i] % 64 + 1;
        query.push_back(t);
    }
    while (query.size() < 2) query.push_back('a');
    query.push_back(0);
    const int max_len = filter.maxLength - 1;
    if (max_len < 1) return;
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::QUERY, 0);
    const int bits = TeraProc::count_levels(static_cast<int>(query.size()) + filter.maxLength, 0);
    EditTableau* kernel = nullptr;
    select_edit_tableau(TeraEval::LEVENSHTEIN, 0, &kernel);
    {
        ZodAttach at;
        filter.recall(query.data(), bits, eval, 150, 1, max_len, 4, kernel, &at);
    }
    {
        ZodAttach at;
        std::vector<Token> wild(query);
        wild[wild.size() / 2] = TeraToken::WILDSEQUENCE;
        int len_min = 0, len_max = 0;
        filter.wildcard(wild.data(), &at, &len_min, &len_max);
    }
    {
        ZodAttach at;
        filter.segment(query.data(), bits, eval, 150, 1, max_len, edit_leven_segment, &at);
    }
    {
        std::vector<char> text(query.begin(), query.end());
        for (size_t i = 3; i + 1 < text.size(); i += 4) text[i] = ' ';
        TeraSplitResult split(text.data(), 0, TeraMap::get_ident_map(), nullptr, nullptr);
        if (split.logLen >= 0 && split.numNodes > 0) {
            std::vector<VBit*> pmarks(split.numNodes, nullptr);
            ZodAttach at;
            filter.scan(bits, 0, 1, max_len, eval, 150, &split, pmarks.data(), &at);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZodReporter::clear_default(), true);
    (void)quiet;
    if (size == 0) return 0;
    // Word-aligned, as a mapped file is.
    std::vector<uint64_t> buf(size / 8 + 1);
    memcpy(buf.data(), data, size);
    ZodFile file;
    if (file.init_read(reinterpret_cast<const char*>(buf.data()), static_cast<VInt>(size)) != 0) return 0;
    TeraFilter filter;
    if (filter.read(&file) < 0) return 0;
    size_t pos = static_cast<size_t>(file.get_pos());
    use_filter(filter, data + pos, size - pos);
    return 0;
}
