// The XDG user directories as GLib reads them.
#include "user_folders.h"

#include <glib.h>

namespace hollyfern {

// Maps the three suggested locations to GLib's special directories and returns a copy of the path
// GLib owns, or empty when GLib has none or the path is not a directory at this moment.
std::optional<std::string> xdg_user_folder(SuggestedLocation location) {
  GUserDirectory directory = G_USER_DIRECTORY_DESKTOP;
  switch (location) {
    case SuggestedLocation::desktop:
      directory = G_USER_DIRECTORY_DESKTOP;
      break;
    case SuggestedLocation::downloads:
      directory = G_USER_DIRECTORY_DOWNLOAD;
      break;
    case SuggestedLocation::documents:
      directory = G_USER_DIRECTORY_DOCUMENTS;
      break;
  }
  const gchar* folder = g_get_user_special_dir(directory);
  if (!folder || !g_file_test(folder, G_FILE_TEST_IS_DIR)) return std::nullopt;
  return std::string(folder);
}

}  // namespace hollyfern
