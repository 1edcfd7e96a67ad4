// What a file dialog handed back, made safe to use: the local-path check of every picked item
// (a path as it is, a file URL without a foreign host turned into its path) with each
// command's own refusal text, and the capture of picked files as import selections while
// access to them is granted. No dialog and no store call here.
#pragma once

#include <string>
#include <vector>

#include "dialog_copy.h"
#include "hollyfern/model.h"
#include "hollyfern/result.h"
#include "shell.h"

namespace hollyfern {

// The picked item as a path text (lossy UTF-8), or invalid_input with the text of the command
// that showed the dialog.
Result<std::string> local_path(const PickedItem& item, FilePurpose purpose);

// The picked files of pick_files, as path texts in the order the dialog returned them.
struct PickedFiles {
  std::vector<std::string> paths;

  // One selection per path, in order (the canonical file and its identity, or why not),
  // captured by the store through its file-system seam.
  template <class Catalog>
  std::vector<ImportSelection> capture(const Catalog& store) && {
    return store.capture_import_selections(paths);
  }
};

// Every item through the local-path check; the first that fails it fails them all.
Result<PickedFiles> picked_files(const std::vector<PickedItem>& items);

namespace errors {
// "Select a local …": the refusal of a picked item that is no local path.
AppError not_local(FilePurpose purpose);
}  // namespace errors

}  // namespace hollyfern
