// Rounded lookups in a field's string storage: its table leaves entry 0 (the
// empty value) unset, and a value must be found at its own id whatever the
// rounding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_string_storage.h"
#include "kernel/zod/zod_alloc.h"

TEST(DastStringStorageSearch, EveryRoundingFindsAValueAtItsOwnId) {
  const std::vector<std::string> values = {"anna", "bert", "carl"};
  std::unique_ptr<DastStringStorage> s(DastStringStorage::create_array_storage("ascii"));
  ASSERT_NE(s, nullptr);
  for (size_t k = 0; k < values.size(); ++k) ASSERT_EQ(s->add_entry((Large)k + 1, values[k].c_str()), 0);
  ZodAttach at;
  EXPECT_STREQ(s->get_string(0, &at), "");
  for (size_t k = 0; k < values.size(); ++k)
    for (int round : {-1, 0, 1})
      EXPECT_EQ(s->get_id(values[k].c_str(), round, 0), (VInt)k + 1) << values[k] << " " << round;
  // Between two values: the one before or the one after.
  EXPECT_EQ(s->get_id("b", -1, 0), 1);
  EXPECT_EQ(s->get_id("b", 1, 0), 2);
  EXPECT_EQ(s->get_id("b", 0, 0), -1);
}
