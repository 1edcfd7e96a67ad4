// The brute-force search model: matches, orders and the display list computed document by document.
#include "support/search_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace hollyfern::testing {
namespace {

// Looks the name up among the names the sorts give themselves. An unknown one fails the test,
// which then goes on with relevance.
SearchSort sort_named(const std::string& name) {
  for (SearchSort sort : {SearchSort::name, SearchSort::modified, SearchSort::relevance}) {
    if (search_sort_name(sort) == name) return sort;
  }
  ADD_FAILURE_AT(__FILE__, __LINE__);
  return SearchSort::relevance;
}

std::vector<search::SearchHit> hits(const std::vector<const ModelDocument*>& documents,
                                    std::size_t most) {
  std::vector<search::SearchHit> out;
  // The kind is unwrapped unchecked, so a model document must carry a kind that
  // `parse_resource_kind` knows.
  for (std::size_t i = 0; i < documents.size() && i < most; ++i)
    out.push_back({documents[i]->id, *parse_resource_kind(documents[i]->kind)});
  return out;
}

// Relevance order: the rank of the name for the query, then the name, then the id.
bool more_relevant(const std::string& query, const ModelDocument* a, const ModelDocument* b) {
  // A lower rank comes first. The id settles equal names, which gives one fixed order.
  auto ra = search::relevance_rank(a->name, query), rb = search::relevance_rank(b->name, query);
  return std::tie(ra, a->name, a->id) < std::tie(rb, b->name, b->id);
}

}  // namespace

std::vector<const ModelDocument*> SearchModel::matches(
    const std::string& query, const std::string& kind, SearchSort sort,
    const std::optional<std::string>& workspace, std::optional<double> from,
    std::optional<double> to, const std::optional<std::string>& prefix) const {
  // The pointers lead into `documents` and hold only until that vector changes.
  std::vector<const ModelDocument*> found;
  for (const auto& d : documents) {
    // A plain substring test on texts taken as already normalized. An empty query is found in
    // every text, so it drops nothing.
    if (d.name.find(query) == std::string::npos && d.location.find(query) == std::string::npos) {
      continue;
    }
    if (!d.visible || (kind != "all" && d.kind != kind)) continue;
    // Filtering by a workspace keeps what it holds and also the workspace's own document, which
    // need not list itself among its `workspaces`.
    if (workspace && !d.workspaces.contains(*workspace) &&
        !(d.kind == "workspace" && d.id == *workspace)) {
      continue;
    }
    // A time bound or a path filter leaves every workspace out: it has neither.
    bool is_workspace = d.kind == "workspace";
    // The range is half open: from 10 to 20 keeps a time of 10 and drops 20. A document without a
    // time falls out as soon as either bound is given.
    if (from && (is_workspace || !d.modified_at || *d.modified_at < *from)) continue;
    if (to && (is_workspace || !d.modified_at || *d.modified_at >= *to)) continue;
    if (prefix && (is_workspace || !d.location.starts_with(*prefix))) continue;
    found.push_back(&d);
  }
  auto before = [&](const ModelDocument* a, const ModelDocument* b) {
    switch (sort) {
      case SearchSort::name:
        return std::tie(a->name, a->id) < std::tie(b->name, b->id);
      case SearchSort::modified: {
        // Newest first; documents without a time last.
        double ta = a->modified_at.value_or(-1e300), tb = b->modified_at.value_or(-1e300);
        // The times are swapped between the sides and the names are not, so time runs down while
        // name and id run up. The times 5, 9 and none come out as 9, 5, none.
        return std::tie(tb, a->name, a->id) < std::tie(ta, b->name, b->id);
      }
      case SearchSort::relevance:
        return more_relevant(query, a, b);
    }
    return false;
  };
  std::sort(found.begin(), found.end(), before);
  return found;
}

std::vector<std::string> SearchModel::order(const std::string& query, const std::string& kind,
                                            const std::string& sort,
                                            const std::optional<std::string>& workspace,
                                            std::optional<double> from, std::optional<double> to,
                                            const std::optional<std::string>& prefix) const {
  std::vector<std::string> ids;
  for (const auto* d : matches(query, kind, sort_named(sort), workspace, from, to, prefix))
    ids.push_back(d->id);
  return ids;
}

std::vector<std::string> SearchModel::order(const SearchCriteria& criteria) const {
  // The sort goes out as its name and is parsed back, so both overloads take the same path.
  return order(criteria.query, criteria.kind, std::string(search_sort_name(criteria.sort)),
               criteria.workspace_id, criteria.modified_from, criteria.modified_to,
               criteria.path_prefix);
}

std::vector<search::SearchHit> SearchModel::ranked(const std::string& query,
                                                   const SearchRequest& request) const {
  // The one match past the limit tells a reader of the list that there are more.
  return hits(matches(query, request.kind, SearchSort::relevance, request.workspace_id,
                      std::nullopt, std::nullopt, std::nullopt),
              search::kQuickLimit + 1);
}

std::vector<search::SearchHit> SearchModel::shown(const std::string& query,
                                                  const SearchRequest& request) const {
  constexpr std::size_t kPerKind = 10;
  auto relevance = [&](const std::string& kind) {
    return matches(query, kind, SearchSort::relevance, request.workspace_id, std::nullopt,
                   std::nullopt, std::nullopt);
  };
  // The same list as `ranked` gives, kept as documents so that membership can be tested by
  // pointer.
  std::vector<const ModelDocument*> best = relevance(request.kind);
  if (best.size() > search::kQuickLimit + 1) best.resize(search::kQuickLimit + 1);
  if (request.kind != "all" || best.size() <= search::kQuickLimit) {
    return hits(best, best.size());
  }

  std::vector<const ModelDocument*> listed;
  auto is_listed = [&](const ModelDocument* d) {
    return std::find(listed.begin(), listed.end(), d) != listed.end();
  };
  // Each kind is matched afresh over all documents, not picked from `best`, so a kind ranked
  // wholly below the cut still gets its places. With a limit of 30, 40 files and 3 lower-ranked
  // web pages, this lists 10 files and the 3 pages.
  for (const char* kind : {"workspace", "file", "web"}) {
    auto of_kind = relevance(kind);
    for (std::size_t i = 0; i < of_kind.size() && i < kPerKind; ++i) {
      if (!is_listed(of_kind[i])) listed.push_back(of_kind[i]);
    }
  }
  // In that example 17 more files fill the list up to 30.
  for (const auto* d : best) {
    if (listed.size() >= search::kQuickLimit) break;
    if (!is_listed(d)) listed.push_back(d);
  }
  // Sorted before the marker is added: the marker stays last, though it may outrank matches that
  // are shown.
  std::sort(listed.begin(), listed.end(), [&](const ModelDocument* a, const ModelDocument* b) {
    return more_relevant(query, a, b);
  });
  // `best` holds one more than the limit here, so at least one of its matches is left over while
  // the list keeps within the limit. In the example it is the 28th file.
  for (const auto* d : best) {
    if (!is_listed(d)) {
      listed.push_back(d);  // the marker of further results
      break;
    }
  }
  return hits(listed, listed.size());
}

}  // namespace hollyfern::testing
