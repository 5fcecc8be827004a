// The token strings of base ids that re-evaluation keeps: what a slot tells
// for short, long, empty and unknown texts, the tables of built person
// fields against their texts, a field whose texts are replaced, and threads
// filling and reading one table together.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_id_tokens.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_parallel.h"

namespace {

using State = DastBaseIdTokens::State;

// What a slot filled with `text` must tell: the state, and the tokens.
State expected(const TeraMap* map, const char* text, std::string* tokens) {
  tokens->clear();
  if (text == nullptr || text[0] == 0) return DastBaseIdTokens::NO_TEXT;
  ZodAttach at;
  const Token* t = map->convert(text, true, &at);
  *tokens = reinterpret_cast<const char*>(t);
  if (tokens->size() <= size_t(DastBaseIdTokens::MAX_TOKENS)) return DastBaseIdTokens::TOKENS;
  // A long one is not kept: nothing to read.
  tokens->clear();
  return DastBaseIdTokens::LONG;
}

std::string read(const DastBaseIdTokens& table, Large id, State* state) {
  DastBaseIdTokens::Tokens out;
  *state = table.get(id, &out);
  return *state == DastBaseIdTokens::TOKENS ? std::string(reinterpret_cast<const char*>(out.text)) : "";
}

TEST(DastBaseIdTokens, ASlotTellsWhatItsTextConvertsTo) {
  const TeraMap* map = TeraMap::get_ident_map();
  DastBaseIdTokens table(8, map);
  const std::string fifteen(15, 'x'), sixteen(16, 'y');
  struct Case {
    Large id;
    const char* text;
  } cases[] = {
      {1, "anna"}, {2, nullptr}, {3, ""}, {4, fifteen.c_str()}, {5, sixteen.c_str()},
      // Glob characters are plain tokens here, as the measures read texts.
      {6, "an*a?"}, {7, "1975-03-12"},
  };
  State state;
  for (const Case& c : cases) {
    read(table, c.id, &state);
    EXPECT_EQ(state, DastBaseIdTokens::UNKNOWN) << c.id;
    table.put(c.id, c.text);
    std::string want;
    const State want_state = expected(map, c.text, &want);
    EXPECT_EQ(read(table, c.id, &state), want) << c.id;
    EXPECT_EQ(state, want_state) << c.id;
  }
  // A slot of the table's last id and past it.
  read(table, 0, &state);
  EXPECT_EQ(state, DastBaseIdTokens::UNKNOWN);
  table.put(8, "anna");
  read(table, 8, &state);
  EXPECT_EQ(state, DastBaseIdTokens::UNKNOWN);
  read(table, Large(-1), &state);
  EXPECT_EQ(state, DastBaseIdTokens::UNKNOWN);
}

// Every base id of the built fields with stored texts, filled from
// get_string_by_baseid, reads back as its text converts.
TEST(DastBaseFieldIdTokens, AnswersTheTextsOfTheBaseIds) {
  dast_test::BuiltPersons persons(1500, 17);
  ASSERT_TRUE(persons.built);
  const TeraMap* map = TeraMap::get_ident_map();
  int tables = 0;
  for (int f = 0; f < dast_test::kPersonMaxFields; ++f) {
    const DastBaseField* field = persons.base->get_base_field(f);
    ASSERT_NE(field, nullptr);
    DastBaseIdTokens* table = field->base_id_tokens(map);
    if (table == nullptr) continue;
    ++tables;
    EXPECT_EQ(field->base_id_tokens(map), table) << f;
    // Made for the first map asked.
    EXPECT_EQ(field->base_id_tokens(TeraMap::get_nospace_map()), nullptr) << f;
    ZodAttach at;
    for (Large id = 1; id < table->size(); ++id) {
      const char* text = field->get_string_by_baseid(id, &at);
      table->put(id, text);
      std::string want;
      const State want_state = expected(map, text, &want);
      State state;
      ASSERT_EQ(read(*table, id, &state), want) << "field " << f << " id " << id;
      ASSERT_EQ(state, want_state) << "field " << f << " id " << id;
    }
  }
  EXPECT_GE(tables, 4);
  EXPECT_EQ(persons.base->get_base_field(dast_test::FIRST)->base_id_tokens(nullptr), nullptr);
}

// A field that takes another's texts reads them from a new table.
TEST(DastBaseFieldIdTokens, ReplacedTextsMakeANewTable) {
  dast_test::BuiltPersons persons(800, 19);
  ASSERT_TRUE(persons.built);
  const TeraMap* map = TeraMap::get_ident_map();
  const DastBaseField* last = persons.base->get_base_field(dast_test::LAST);
  const DastBaseField* first = persons.base->get_base_field(dast_test::FIRST);
  DastBaseField shared(last);
  DastBaseIdTokens* old_table = shared.base_id_tokens(map);
  ASSERT_NE(old_table, nullptr);
  ZodAttach at;
  old_table->put(1, shared.get_string_by_baseid(1, &at));
  shared.copy(first);
  DastBaseIdTokens* table = shared.base_id_tokens(map);
  ASSERT_NE(table, nullptr);
  EXPECT_NE(table, old_table);
  State state;
  read(*table, 1, &state);
  EXPECT_EQ(state, DastBaseIdTokens::UNKNOWN);
  shared.isDestroyed = true;
}

// Parallel parts fill the slots they meet while others read them: a reader
// sees a slot whole or not at all.
TEST(DastBaseFieldIdTokens, ThreadsFillingOneTableReadWholeSlots) {
  dast_test::BuiltPersons persons(2000, 23);
  ASSERT_TRUE(persons.built);
  const TeraMap* map = TeraMap::get_ident_map();
  const DastBaseField* field = persons.base->get_base_field(dast_test::LAST);
  std::vector<std::string> want;
  std::vector<State> want_state;
  Large ids = 0;
  {
    ZodAttach at;
    DastBaseIdTokens* table = field->base_id_tokens(map);
    ASSERT_NE(table, nullptr);
    ids = table->size();
    for (Large id = 0; id < ids; ++id) {
      want.emplace_back();
      want_state.push_back(expected(map, field->get_string_by_baseid(id, &at), &want.back()));
    }
  }
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ZodThreadSafe registered;
      ZodAttach at;
      DastBaseIdTokens* table = field->base_id_tokens(map);
      for (int round = 0; round < 3; ++round)
        for (Large id = Large(t); id < ids; id += 2) {
          State state;
          const std::string got = read(*table, id, &state);
          if (state == DastBaseIdTokens::UNKNOWN) {
            table->put(id, field->get_string_by_baseid(id, &at));
            continue;
          }
          if (state != want_state[id] || got != want[id]) ++wrong[size_t(t)];
        }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
}

}  // namespace
