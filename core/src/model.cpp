#include "model.h"

namespace hollyfern {

// ---- search ----

std::string_view search_sort_name(SearchSort sort) {
  switch (sort) {
    case SearchSort::name:
      return "name";
    case SearchSort::modified:
      return "modified";
    case SearchSort::relevance:
      return "relevance";
  }
  return "relevance";
}

// ---- locations and import ----

std::string_view location_status_name(LocationStatus status) {
  switch (status) {
    case LocationStatus::legacy:
      return "legacy";
    case LocationStatus::available:
      return "available";
    case LocationStatus::unavailable:
      return "unavailable";
  }
  return "unavailable";
}

std::string_view import_status_name(ImportStatus status) {
  switch (status) {
    case ImportStatus::added:
      return "added";
    case ImportStatus::already_present:
      return "already_present";
    case ImportStatus::not_authorized:
      return "not_authorized";
    case ImportStatus::failed:
      return "failed";
  }
  return "failed";
}

}  // namespace hollyfern
