// The one writer of a file's catalog record, shared by the scan and the import: the lookup of
// the record an identity names, the write of the record at its location, and the
// discovered/modified activity with its origin. Works inside the caller's transaction on the
// caller's connection; never takes a store lock and never reads the file itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "activity_origin.h"
#include "frames.h"
#include "model.h"
#include "sqlite.h"

namespace hollyfern::file_record {

// A file as its record is written.
struct FileValues {
  std::string_view name;
  std::string_view location;  // the canonical path as stored text
  std::string_view identity;
  double modified_at = 0;
  double size = 0;
};

// What a record held before this write.
struct Previous {
  double modified_at = 0;
  double size = 0;
  std::string name;
  std::string location;
  bool available = false;
  // Another file record at the location the file is written to, not yet unconfirmed.
  bool others_at_location = false;
};

// The record a file's identity names: the one that holds it, with its values before this
// write, or a new id when none does.
struct Target {
  std::string resource_id;
  std::optional<Previous> previous;
};

// Borrows the frame, which must outlive it. Each statement is prepared once, so one writer
// serves a whole scan batch.
class Writer {
 public:
  explicit Writer(const Writing& db);

  // The record the identity names, read in one look-up together with whether another record
  // stands at `location`, the place the file is about to be written to.
  Result<Target> find(std::string_view identity, std::string_view location);
  // Writes the record as available at the file's location; every other file record at that
  // location becomes identity_unconfirmed. A record that already holds exactly these values
  // is left as it is, unwritten, so that an unchanged file dirties no page.
  Result<void> write(const Target& target, const FileValues& file, double at);
  // Records file_discovered for a new record and file_modified for one whose time or size
  // changed, with the activity's origin; nothing otherwise. Called once the caller's own rows
  // for the file (grant, memberships) are written, since the origin reads them.
  Result<void> record_change(const Target& target, const FileValues& file, double at);

 private:
  enum Slot { by_identity, mark_others, write_record, write_activity, slots };
  sql::StatementCache<slots> statements_;
  activity_origin::OriginRecorder origins_;
};

}  // namespace hollyfern::file_record
