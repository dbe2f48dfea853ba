/*
 * Exercises the collection's queries on a small in-memory row set: listing and de-duplicating
 * strings, indexing and grouping by key, and filtering. The rows hold a repeated id and two empty
 * parents on purpose, so the results show how duplicates and empty keys are treated. A second test
 * runs the queries on a default-constructed collection, where each must give an empty result.
 */
#include <gtest/gtest.h>

#include "collection/collection.hpp"

namespace unit_collection {

namespace {
struct Row {
  std::string id;
  std::string parent;
  int n = 0;
};
auto Id = [](const Row& r) { return r.id; };
auto Parent = [](const Row& r) { return r.parent; };
}  // namespace

TEST(Collection, Operations) {
  std::vector<Row> rows = {{"a", "x", 1}, {"b", "", 2}, {"a", "y", 3}, {"c", "x", 4}, {"d", "", 5}};
  collection::Collection<Row> c(rows);

  EXPECT_EQ(c.Size(), 5u);
  EXPECT_EQ(c.GetString(Parent), (std::vector<std::string>{"x", "", "y", "x", ""}));
  // Unique strings keep the order of first appearance, and the empty string counts as a value.
  EXPECT_EQ(c.GetUniqueString(Parent), (std::vector<std::string>{"x", "", "y"}));
  EXPECT_EQ(c.GetUniqueString(Id), (std::vector<std::string>{"a", "b", "c", "d"}));

  auto byId = c.WithKeyString(Id);
  EXPECT_EQ(byId.size(), 4u);
  EXPECT_EQ(byId.at("a").n, 3);  // the last of a shared key wins

  // Groups keep source order: "x" holds n 1, then 4. Rows b and d share the empty key rather than
  // being dropped.
  auto groups = c.GroupKeyString(Parent);
  ASSERT_EQ(groups.size(), 3u);
  ASSERT_EQ(groups.at("x").size(), 2u);
  EXPECT_EQ(groups.at("x")[0].n, 1);
  EXPECT_EQ(groups.at("x")[1].n, 4);
  EXPECT_EQ(groups.at("").size(), 2u);

  auto odd = c.Filter([](const Row& r) { return r.n % 2 == 1; });
  EXPECT_EQ(odd.GetString(Id), (std::vector<std::string>{"a", "a", "d"}));
  EXPECT_EQ(c.Filter([](const Row&) { return true; }).GetString(Id), c.GetString(Id));
  EXPECT_EQ(c.Filter([](const Row&) { return false; }).Size(), 0u);

  // Results are copies: changing the source afterwards changes nothing.
  rows[0].n = 99;
  EXPECT_EQ(c.WithKeyString(Id).at("a").n, 3);
  // The index owns its rows, so writing to b here must leave the collection's second row at 2.
  byId.at("b").n = 42;
  EXPECT_EQ(c.Items()[1].n, 2);
}

TEST(Collection, Empty) {
  collection::Collection<Row> c;
  EXPECT_EQ(c.Size(), 0u);
  EXPECT_TRUE(c.GetString(Id).empty());
  EXPECT_TRUE(c.GetUniqueString(Id).empty());
  EXPECT_EQ(c.Filter([](const Row&) { return true; }).Size(), 0u);
  EXPECT_TRUE(c.WithKeyString(Id).empty());
  EXPECT_TRUE(c.GroupKeyString(Id).empty());
}

}  // namespace unit_collection
