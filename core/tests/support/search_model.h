// A brute-force model of the two searches, kept beside the catalog as LevelDB's tests keep
// ModelDB beside the database: every document with its normalized texts; each question reads
// all of them, keeps those the rules keep, in their plainest form, and sorts them in full.
// Whatever plan a search takes, it must answer what the model answers.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hollyfern/model.h"
#include "search.h"

namespace hollyfern::testing {

// One search document as the model holds it.
struct ModelDocument {
  std::string id;
  std::string kind;                   // "file", "web" or "workspace"
  std::string name, location;         // normalized
  std::optional<double> modified_at;  // the resource's time; none for a workspace
  bool visible = true;                // what the visibility rule says of a file now
  std::set<std::string> workspaces;   // the workspaces that hold it
};

struct SearchModel {
  std::vector<ModelDocument> documents;

  // The ids of the documents whose name or location holds the normalized query, that the
  // filters keep, in the order of the sort ("relevance", "name" or "modified"): relevance rank,
  // then name, then id; or name, then id; or newest first, undated last, then name and id.
  std::vector<std::string> order(const std::string& query, const std::string& kind,
                                 const std::string& sort,
                                 const std::optional<std::string>& workspace = std::nullopt,
                                 std::optional<double> from = std::nullopt,
                                 std::optional<double> to = std::nullopt,
                                 const std::optional<std::string>& prefix = std::nullopt) const;
  // `order` of the criteria of a paged search.
  std::vector<std::string> order(const SearchCriteria& criteria) const;

  // The quick search's ranked list for the normalized query: the first kQuickLimit + 1 matches
  // in relevance order.
  std::vector<search::SearchHit> ranked(const std::string& query,
                                        const SearchRequest& request) const;
  // The quick search's display list: the ranked list, except that for kind "all" with more
  // matches than fit, each kind's first 10 matches are shown, the best of the rest fill the
  // list up to kQuickLimit, all in relevance order, and the best match not shown follows as
  // the marker of further results.
  std::vector<search::SearchHit> shown(const std::string& query,
                                       const SearchRequest& request) const;

 private:
  std::vector<const ModelDocument*> matches(const std::string& query, const std::string& kind,
                                            SearchSort sort,
                                            const std::optional<std::string>& workspace,
                                            std::optional<double> from, std::optional<double> to,
                                            const std::optional<std::string>& prefix) const;
};

}  // namespace hollyfern::testing
