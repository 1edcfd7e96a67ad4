#include "bookmark.h"

namespace hollyfern {
namespace {

AppError create_failed() {
  return {ErrorCode::bookmark_create_failed, "无法创建文件定位信息",
          "File location information could not be created."};
}
AppError resolve_failed() {
  return {ErrorCode::bookmark_resolve_failed, "无法恢复文件位置，请重新指向",
          "The file location could not be restored. Relink the file."};
}

// Placeholder until the record format lands: refuses everything.
class UnavailableBookmarks final : public BookmarkService {
 public:
  Result<std::vector<std::uint8_t>> create(const std::string&) const override {
    return create_failed();
  }
  Result<ResolvedBookmark> resolve(const std::vector<std::uint8_t>&) const override {
    return resolve_failed();
  }
};

}  // namespace

std::shared_ptr<BookmarkService> system_bookmarks(std::shared_ptr<FileSystem>) {
  return std::make_shared<UnavailableBookmarks>();
}

}  // namespace hollyfern
