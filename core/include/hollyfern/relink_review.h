// Relink review: what relinking one file record touches (its impact) and the review the relink
// command carries between its dialogs, re-checked by every later step and by the write itself
// (the operations review_relink and review_relink_selection; the write is in relink.h). Reads
// only: nothing here writes the catalog, and only the two reviews take the state lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hollyfern/model.h"

namespace hollyfern {

class Locked;
class StoreContext;

// One workspace the record belongs to.
struct RelinkWorkspace {
  std::string id;
  std::string name;

  bool operator==(const RelinkWorkspace&) const = default;
};

// What a relink of one record touches, as one snapshot showed it.
struct RelinkImpact {
  std::string resource_id;
  std::string shown_name;  // the visibility-aware name: the placeholder when hidden
  bool authorized = false;
  bool favorite = false;
  std::vector<RelinkWorkspace> workspaces;  // ordered by workspace id
  std::optional<std::string> identity;
  std::string location;
  std::string name;  // as stored
  std::optional<std::string> latest_relink;

  bool operator==(const RelinkImpact&) const = default;
};

// The file the user picked: its canonical path and its file identity.
struct RelinkSelection {
  std::string path;
  std::string identity;

  bool operator==(const RelinkSelection&) const = default;
};

// One review, held by the relink command between its steps; never stored.
struct RelinkReview {
  RelinkImpact impact;
  std::optional<RelinkImpact> merge_target;  // the other record that holds the picked file
  std::optional<RelinkSelection> selection;
  std::uint32_t permission_version = 0;

  // Succeeds while the counter, the record's impact and (after a pick) the other record that
  // holds the picked file are as reviewed; else permission_changed. Runs inside the caller's
  // frame.
  Result<void> validate(const Locked& db) const;
};

// The impact of the file record; conflict when there is no such file record.
Result<RelinkImpact> impact_db(const Locked& db, std::string_view resource_id);
// The id of the other record that holds the identity, if any.
Result<std::optional<std::string>> other_holder_db(const Locked& db, std::string_view resource_id,
                                                   std::string_view identity);
// The impact of the other record that holds the identity, if any.
Result<std::optional<RelinkImpact>> target_db(const Locked& db, std::string_view resource_id,
                                              std::string_view identity);

namespace relink_review {

// See `Store::review_relink`.
Result<RelinkReview> review_relink(const StoreContext& store, std::string_view resource_id);
// See `Store::review_relink_selection`.
Result<RelinkReview> review_relink_selection(const StoreContext& store, const RelinkReview& first,
                                             const ImportSelection& selection);

AppError changed();
AppError resource_gone();
AppError selection_unconfirmed();
AppError selection_replaced();

}  // namespace relink_review

}  // namespace hollyfern
