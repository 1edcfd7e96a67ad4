// The one writer of a file's catalog record, shared by the scan and the import: the lookup of
// the record an identity names, the write of the record at its location, and the
// discovered/modified activity with its origin. Works inside the caller's transaction on the
// caller's connection; never takes a store lock and never reads the file itself.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "activity_origin.h"
#include "frames.h"
#include "hollyfern/model.h"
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

// The records of a scan batch, written together: one read of the previous record of every
// file's identity and of every record standing at a file's location, the rules of `Writer`
// applied file after file to those in memory, and then only the rows that change, new records
// in the order of their files. What the rows hold afterwards is what `find`, `write` and
// `record_change` give when run for each file in turn. Borrows the frame, which must outlive it.
class BatchWriter {
  enum Slot { of_batch, insert_record, update_record, update_values, insert_activity, slots };

 public:
  // The writer's statements and its origin recorder's, prepared on first use: a caller that
  // writes batch after batch on one connection keeps them across its writers, so that no
  // batch prepares them again.
  struct Statements {
    explicit Statements(sql::Connection& connection);
    sql::StatementCache<slots> own;
    activity_origin::OriginRecorder::Statements origins;
  };

  explicit BatchWriter(const Writing& db);
  // On statements of the frame's connection that the caller keeps, and which must outlive it.
  BatchWriter(const Writing& db, Statements& kept);
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;

  // Writes the files' records; the record id of each file, in order. `now` gives each file's
  // time (a new record's creation, its activity).
  Result<std::vector<std::string>> write(std::span<const FileValues> files,
                                         const std::function<double()>& now);
  // The discovered/modified activities of the files written, with their origins, in the
  // files' order. Called once the caller's own rows for the files are written.
  Result<void> record_changes();

  // After `write`: whether the record of the files' `i`th (`file`, as given to `write`) is
  // left as an available file record holding exactly the file's values, and the identities
  // of the records whose rows the batch changed (their previous values no longer hold).
  bool left_holding(std::size_t i, const FileValues& file) const;
  std::vector<std::string_view> changed_identities() const;

 private:
  // A record as the batch leaves it, and as it was read.
  struct Record {
    std::string id;
    bool is_file = true;
    std::string identity;
    std::string name;
    std::string location;
    double modified_at = 0;
    double size = 0;
    std::string status;
    double created_at = 0;
    bool stored = true;  // false: made by this batch
    std::string stored_name;
    std::string stored_location;
    double stored_modified_at = 0;
    double stored_size = 0;
    std::string stored_status;
    bool touched = false;  // in `order_` already
  };
  // The activity one file leads to.
  struct Change {
    ActivityKind kind;
    std::size_t record;
    std::string name;
    std::string location;
    double modified_at = 0;
    double at = 0;
  };

  Result<void> read_previous(std::span<const FileValues> files);
  Record& add(Record record);
  void touch(std::size_t index);
  Result<void> write_rows();

  std::optional<Statements> own_;
  Statements& statements_;
  activity_origin::OriginRecorder origins_;
  std::deque<Record> records_;  // stable: the maps below view its texts
  std::unordered_map<std::string_view, std::size_t> by_id_;
  std::unordered_map<std::string_view, std::size_t> by_identity_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_stored_location_;
  std::vector<std::size_t> order_;    // records to write, in the order the batch first changed them
  std::vector<std::size_t> targets_;  // the record of each file written, in the files' order
  std::vector<Change> changes_;
};

}  // namespace hollyfern::file_record
