// The resource lists' plans: which ordered walk reads the ids of one page of `Store::resources`,
// and where a later page resumes. Every plan reads only as far as its page reaches and tests
// the visibility rule on those rows alone; all of them answer what one statement over every
// resource would (its rows, their order, the row after the page). Reads inside the caller's
// read frame; takes no lock but the page marks' own, around a look-up or an insert.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frames.h"
#include "hollyfern/model.h"

namespace hollyfern::list_plans {

// Resources on one page; a page reads one row more, which tells that more follow.
inline constexpr std::size_t kPageSize = 100;

// The resources of one page, in the list's order, with their workspace ids: visible ones only
// outside a workspace; in one, every member, those the rule no longer covers redacted.
struct ListPage {
  std::vector<Resource> items;  // at most kPageSize
  bool has_more = false;        // a resource follows the page
};

// The page at the query's offset.
Result<ListPage> page(const ReadFrame& frame, const ResourceQuery& query);

// The statement that reads the query's page, resuming at a mark or from the start of its
// list (a workspace's page never resumes), for the tests of its plan.
std::string statement_text(const ResourceQuery& query, bool resumes);

}  // namespace hollyfern::list_plans
