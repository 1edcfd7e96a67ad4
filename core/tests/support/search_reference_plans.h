// The search plans as they were before the faster ones: the quick search's ranked and
// display lists and the paged search's plans, kept unchanged so that tests can compare the
// faster plans with them query by query.
#pragma once

#include <string_view>
#include <vector>

#include "search.h"

namespace hollyfern::search::reference {

Result<std::vector<SearchHit>> select_ranked_ids(sql::Connection& connection,
                                                 std::string_view query,
                                                 const SearchRequest& request);
Result<std::vector<SearchHit>> select_ids(sql::Connection& connection, std::string_view query,
                                          const SearchRequest& request);
Result<std::vector<SearchHit>> select_page_ids(sql::Connection& connection,
                                               const SearchCriteria& criteria,
                                               const SearchPosition& position);

}  // namespace hollyfern::search::reference
