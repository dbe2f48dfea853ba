#pragma once
// The page record of every paged list and the one place that turns a
// requested page into the SQL window and the page numbers.
//
// How a list service uses it:
//
//   dto::PageWindow w = dto::PageWindow::Of(req.page, req.per_page);  // default size 35
//   rows  = SELECT ... OFFSET w.offset LIMIT w.limit;
//   total = SELECT COUNT(*) ... (same conditions);
//   dto::Pagination<Row> page = w.Page(total, std::move(rows));
//
// Lists whose "to" is the number of rows on the page (not offset + rows) pass
// dto::ToRule::kRowsOnPage to Page(). A page below 1 is read as page 1 and a
// size below 1 as the list's default size, so no request can divide by zero
// or ask for a negative offset; "current_page" and "per_page" echo the values
// actually used.
#include <boost/describe.hpp>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace dto {

template <class T>
struct Pagination {
  std::int64_t per_page = 0;
  std::int64_t current_page = 0;
  std::int64_t last_page = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t total = 0;
  std::vector<T> data;  // [] when the page is empty

  // The same page numbers over other rows (records mapped to answer rows).
  template <class U>
  Pagination<U> WithData(std::vector<U> rows) const {
    return Pagination<U>{per_page, current_page, last_page, from, to, total, std::move(rows)};
  }

  BOOST_DESCRIBE_CLASS(Pagination, (), (per_page, current_page, last_page, from, to, total, data), (), ())
};

// The request form of a page ("page", "perPage").
struct PaginationReq {
  std::int64_t page = 0;
  std::int64_t perPage = 0;
};
BOOST_DESCRIBE_STRUCT(PaginationReq, (), (page, perPage))

inline constexpr std::int64_t kDefaultPerPage = 35;

enum class ToRule {
  kOffsetPlusRows,  // "to" = offset + rows on this page (position of the last row)
  kRowsOnPage,      // "to" = rows on this page
};

struct PageWindow {
  std::int64_t page = 1;
  std::int64_t per_page = kDefaultPerPage;
  std::int64_t offset = 0;  // SQL OFFSET
  std::int64_t limit = kDefaultPerPage;  // SQL LIMIT

  static PageWindow Of(std::int64_t page, std::int64_t per_page, std::int64_t default_per_page = kDefaultPerPage) {
    PageWindow w;
    w.page = page < 1 ? 1 : page;
    w.per_page = per_page < 1 ? (default_per_page < 1 ? kDefaultPerPage : default_per_page) : per_page;
    // Absurd page numbers from the query string must not overflow the offset.
    const std::int64_t max_page = (std::numeric_limits<std::int64_t>::max() / 2) / w.per_page + 1;
    if (w.page > max_page) w.page = max_page;
    w.offset = (w.page - 1) * w.per_page;
    w.limit = w.per_page;
    return w;
  }

  // Ceiling of total / per_page; 0 for an empty list.
  std::int64_t LastPage(std::int64_t total) const {
    if (total <= 0) return 0;
    return (total - 1) / per_page + 1;
  }
  std::int64_t From() const { return offset + 1; }
  std::int64_t To(std::int64_t rows_on_page, ToRule rule = ToRule::kOffsetPlusRows) const {
    return rule == ToRule::kRowsOnPage ? rows_on_page : offset + rows_on_page;
  }

  template <class T>
  Pagination<T> Page(std::int64_t total, std::vector<T> rows, ToRule rule = ToRule::kOffsetPlusRows) const {
    Pagination<T> p;
    p.per_page = per_page;
    p.current_page = page;
    p.last_page = LastPage(total);
    p.from = From();
    p.to = To(static_cast<std::int64_t>(rows.size()), rule);
    p.total = total;
    p.data = std::move(rows);
    return p;
  }
};

}  // namespace dto
