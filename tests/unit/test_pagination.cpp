/*
 * Checks how a requested page becomes a window, and how that window, a total and the rows found
 * become a page of results. Of settles page and size first and gives offset and limit; Page then
 * works out the last page and the from and to numbers. The JSON test compares exact text, so a
 * reordered key fails it.
 */
#include <gtest/gtest.h>

#include "dto/pagination.hpp"
#include "util/json_record.hpp"

namespace unit_pagination {

TEST(Pagination, WindowAndPageNumbers) {
  struct Case {
    std::int64_t page, per_page, total, rows;
    // Decides how the to number is counted: kOffsetPlusRows gives 35 + 5 = 40, while kRowsOnPage
    // gives the bare row count, 10, even where from is 71.
    dto::ToRule rule;
    // from is offset + 1 even without rows, so an empty result reads 1 to 0. The last page rounds
    // up: 80 rows at 35 make 3.
    std::int64_t want_page, want_per, want_offset, want_last, want_from, want_to;
  } cases[] = {
      {3, 35, 80, 10, dto::ToRule::kRowsOnPage, 3, 35, 70, 3, 71, 10},
      {2, 35, 40, 5, dto::ToRule::kOffsetPlusRows, 2, 35, 35, 2, 36, 40},
      {1, 35, 0, 0, dto::ToRule::kOffsetPlusRows, 1, 35, 0, 0, 1, 0},
      {0, 0, 80, 35, dto::ToRule::kOffsetPlusRows, 1, 35, 0, 3, 1, 35},      // both 0: first page, default size
      {-4, -10, 80, 35, dto::ToRule::kOffsetPlusRows, 1, 35, 0, 3, 1, 35},   // negatives likewise
      {2, 0, 36, 1, dto::ToRule::kOffsetPlusRows, 2, 35, 35, 2, 36, 36},
      {1, 1, 1, 1, dto::ToRule::kOffsetPlusRows, 1, 1, 0, 1, 1, 1},
  };
  for (const auto& c : cases) {
    auto w = dto::PageWindow::Of(c.page, c.per_page);
    EXPECT_EQ(w.offset, c.want_offset) << c.page << "/" << c.per_page;
    EXPECT_EQ(w.limit, c.want_per);
    auto p = w.Page(c.total, std::vector<int>(static_cast<std::size_t>(c.rows)), c.rule);
    EXPECT_EQ(p.current_page, c.want_page);
    EXPECT_EQ(p.per_page, c.want_per);
    EXPECT_EQ(p.last_page, c.want_last);
    EXPECT_EQ(p.from, c.want_from);
    EXPECT_EQ(p.to, c.want_to);
    EXPECT_EQ(p.total, c.total);
  }
  EXPECT_GE(dto::PageWindow::Of(INT64_MAX, 35).offset, 0);  // no overflow from a huge page
}

TEST(Pagination, JsonForm) {
  auto p = dto::PageWindow::Of(1, 10).Page<std::string>(0, {});
  EXPECT_EQ(util::Dump(util::ToJson(p)),
            R"({"per_page":10,"current_page":1,"last_page":0,"from":1,"to":0,"total":0,"data":[]})");
  dto::PaginationReq req;
  ASSERT_TRUE(util::FromJsonText(R"({"page":2,"perPage":5})", req));
  EXPECT_EQ(req.page, 2);
  EXPECT_EQ(req.perPage, 5);
}

}  // namespace unit_pagination
