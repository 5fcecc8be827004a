// The scan of a filtered dictionary reads the token strings of the blocks it
// places from the string table, each table block once per scan: whatever the
// table's layout (plain or compressed, blocks of 1 to 32 strings, smaller or
// larger than the filter's blocks), the edges stay those of the table as built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/test/tera_edit_support.h"

using namespace tera_edit_test;

namespace {

// Every edge of the scans of `queries` as text: span, quality and slot.
std::string scan_all(const TeraEdit& edit, const std::vector<std::string>& queries, int min_value) {
    std::string out;
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::RAW, 0);
    for (const std::string& q : queries) {
        TeraSplitResult split(q.c_str(), TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, &edit.mapConfig, "", nullptr);
        TeraScanGraph graph(0, q.c_str(), min_value, TeraResult::MAX_NUM_CANDS, 255, 0);
        EXPECT_EQ(graph.init(&split, TeraScanGraph::NO_ORIGIN, 0), split.numNodes);
        EXPECT_EQ(edit.full_scan(&graph, &split, eval, 0), 0) << q;
        out += q + ":";
        for (int i = 0; i < graph.numNodes; ++i)
            for (const TeraScanGraph::Edge* e = graph.get_node(i)->edgeList; e; e = e->nextEdge)
                for (TeraCandGroup* g = e->hitResult->candGroups; g; g = g->nextGroup)
                    for (TeraCand* c = g->candList; c; c = c->nextCand)
                        out += " " + std::to_string(i) + "-" + std::to_string(e->toTarget) + "/" +
                               std::to_string(g->candValue) + "/" + std::to_string(c->single_entry());
        out += "\n";
    }
    return out;
}

// Rebuilds the dictionary's string table with the same strings in another layout.
void relayout(TeraEdit* edit, bool compress, int block_log) {
    TeraIndex* table = edit->stringHandle;
    std::vector<std::string> copies;
    ZodAttach at;
    for (Large i = 0; i < table->numEntry; ++i) {
        const char* s = table->get_line(i, &at);
        copies.push_back(s ? s : "");
    }
    std::vector<const char*> strings;
    for (const std::string& s : copies) strings.push_back(s.c_str());
    ASSERT_EQ(table->make((Large)strings.size(), strings.data(), compress, block_log, ZodReporter::null()), 0);
    ASSERT_EQ(table->numEntry, (Large)copies.size());
}

}  // namespace

TEST(EditScanLayout, EdgesDoNotDependOnTheStringTableLayout) {
    for (int filter : {1, 2, 3}) {
        const Lines lines = generated_words(900, 7, 23);
        TeraEdit edit;
        VectorReader reader(lines);
        ASSERT_GT(edit.make(&reader, nullptr, filter, 0, 0, 0, ZodReporter::null(), nullptr), 0);
        ASSERT_NE(edit.stringHandle, nullptr);
        ASSERT_GT(edit.filterLog, 0);

        std::vector<std::string> queries;
        srand(5);
        for (int round = 0; round < 10; ++round) {
            std::string query;
            for (int w = 0, words = 2 + rand() % 4; w < words; ++w) {
                std::string word = lines[(size_t)rand() % lines.size()].first;
                if (rand() % 2 && word.size() > 2) word[(size_t)rand() % word.size()] = "abcd"[rand() % 4];
                query += (w ? " " : "") + word;
            }
            queries.push_back(query);
        }
        const std::string built = scan_all(edit, queries, 200);
        ASSERT_NE(built.find('/'), std::string::npos) << "the queries find nothing";
        for (bool compress : {false, true})
            for (int block_log = compress ? 1 : 0; block_log <= 5; ++block_log) {
                relayout(&edit, compress, block_log);
                EXPECT_EQ(scan_all(edit, queries, 200), built)
                    << "filter " << filter << " compress " << compress << " block_log " << block_log;
            }
    }
}
