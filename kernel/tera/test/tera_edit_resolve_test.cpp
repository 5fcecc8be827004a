// Resolution of dictionary results through the hit lists and the string
// table: a result recalled without resolution resolves later to the record
// ids of its entries and keeps the entries' texts, not their token strings.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/zod_report.h"

using namespace tera_edit_test;

namespace {

typedef std::map<std::string, std::set<Large>> Found;  // text -> record ids

Found found_of(const TeraResult& result) {
    Found found;
    for (const TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c; c = c->nextCand)
            for (TeraCand::Info it(c); it.infoArray; it.next())
                found[TeraCand::shown(c->repString)].insert(it.get());
    return found;
}

TEST(EditResolve, LaterResolutionGivesTheRecordIdsAndTextsOfTheEntries) {
    // Tokens 1..4 stand for the four characters: a text and its token
    // string differ in every byte.
    tera_test::MapBuilder builder;
    builder.tokens("ab\u20ac\u00e4");
    TeraMap& map = builder.build();
    const std::string euro = "\u20ac", uml = "\u00e4";
    const Lines lines = {{"ab" + euro, 3}, {"ab" + uml, 5}, {"ab" + euro, 9}, {"ba", 11}, {"ab", 20}};
    const Found model = {{"ab" + euro, {3, 9}}, {"ab" + uml, {5}}, {"ba", {11}}, {"ab", {20}}};
    for (int build : {0, (int)TeraEdit::NO_STRINGS}) {
        VectorReader reader(lines);
        TeraEdit edit(&map, nullptr);
        ASSERT_GT(edit.make(&reader, nullptr, 0, 0, build, 0, ZodReporter::null(), nullptr), 0);
        ASSERT_EQ(edit.stringHandle != nullptr, build == 0);
        // The segment recall leaves its candidates without texts until
        // they are resolved.
        for (int recall : {0, (int)TeraEdit::USE_SEGMENT}) {
            SCOPED_TRACE(std::to_string(build) + "/" + std::to_string(recall));
            const std::string query = "ab" + euro;
            TeraResult later(query.c_str(), 0, 100, 255, nullptr);
            ASSERT_EQ(edit.recall(&later, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0,
                                  recall | TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100, ZodReporter::null()),
                      0);
            EXPECT_FALSE(later.is_resolved());
            ASSERT_EQ(edit.resolve(&later), 0);
            EXPECT_TRUE(later.is_resolved());
            const Found found = found_of(later);
            EXPECT_EQ(edit.resolve(&later), -1);  // resolved once only
            EXPECT_EQ(found_of(later), found);

            TeraResult at_once(query.c_str(), 0, 100, 255, nullptr);
            ASSERT_EQ(edit.recall(&at_once, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0,
                                  recall | TeraEval::NO_ALIAS, 100, ZodReporter::null()),
                      0);
            EXPECT_EQ(found_of(at_once), found);
            if (build != 0) continue;
            ASSERT_EQ(found.count(query), 1u);
            for (const auto& [text, ids] : found) {
                ASSERT_EQ(model.count(text), 1u) << text;
                EXPECT_EQ(ids, model.at(text)) << text;
            }
        }
    }
    EXPECT_EQ(TeraEdit(&map, nullptr).resolve(nullptr), -1);
}

}  // namespace
