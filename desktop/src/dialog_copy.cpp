// The dialog texts' tables in both languages and the builders of the relink messages.
#include "dialog_copy.h"

#include "hollyfern/text.h"

namespace hollyfern {
namespace {

// The views point at string literals, which last for the whole program, so the tables can be
// constexpr and hold no strings of their own.
struct Pair {
  std::string_view zh;
  std::string_view en;
};

// Returns an own copy, so callers can append to it or keep it. A value outside the two languages
// gets the English text.
std::string pick(const Pair& pair, UiLanguage language) {
  switch (language) {
    case UiLanguage::zh:
      return std::string(pair.zh);
    case UiLanguage::en:
      return std::string(pair.en);
  }
  return std::string(pair.en);
}

// The kind is not searched for at run time; it is there so that copies_in_order can compare it
// with the row's position.
struct CopyRow {
  MessageKind kind;
  Pair title;
  Pair body;
  Pair confirm_label;
  Pair cancel_label;
};

constexpr Pair kCancel = {"取消", "Cancel"};

// In the order of MessageKind.
constexpr CopyRow kCopies[] = {
    {MessageKind::authorize,
     {"授权所选文件", "Authorize selected files"},
     {"仅授权这次选中的文件，不扫描它们所在的目录。加入工作区不会移动或修改原文件。",
      "Authorize only these selected files. Their folders will not be scanned. Adding them to a "
      "workspace does not move or modify the originals."},
     {"授权文件", "Authorize files"},
     kCancel},
    {MessageKind::relink,
     {"重新指向原件", "Relink original"},
     {"重新指向会更新这份资源在所有工作区和收藏中的引用。请在接下来的文件选择器中明确选择原件。"
      "若原件已在资料库中，后续将另行确认是否合并引用。",
      "Relinking updates this resource in every workspace and in favorites. Choose the original "
      "in the next file picker. If it already has a separate record, you will be asked to "
      "confirm merging the references."},
     {"选择原件", "Choose original"},
     kCancel},
    {MessageKind::merge,
     {"合并原件引用", "Merge original references"},
     {"所选原件已有独立记录。是否合并两份记录的所有工作区关联与收藏？此操作只合并应用引用，"
      "原文件不变。取消将保留现状。",
      "The selected original already has a separate record. Merge both records' workspace "
      "references and favorites? Only app references are merged; the original file stays "
      "unchanged. Cancel keeps the current records."},
     {"合并引用", "Merge references"},
     kCancel},
    {MessageKind::restore,
     {"恢复本地备份", "Restore local backup"},
     {"恢复会替换当前工作区与收藏。恢复前自动备份当前数据；恢复后需重新选择管理位置。"
      "源文件不会被改变。",
      "Restoring replaces the current workspaces and favorites. Current data is backed up "
      "automatically first. You must reauthorize locations or individual files afterward. "
      "Original files are not changed."},
     {"选择备份", "Choose backup"},
     kCancel},
};

// The purpose has the same part as the kind in CopyRow: it lets the compile-time check prove the
// position.
struct TitleRow {
  FilePurpose purpose;
  Pair title;
};

// In the order of FilePurpose.
constexpr TitleRow kTitles[] = {
    {FilePurpose::pick_root, {"选择管理位置", "Choose a managed location"}},
    {FilePurpose::pick_files, {"选择本地文件", "Choose local files"}},
    {FilePurpose::pick_relink, {"选择原件", "Choose the original file"}},
    {FilePurpose::backup, {"保存本地备份", "Save local backup"}},
    {FilePurpose::restore, {"选择本地备份", "Choose a local backup"}},
};

// Each row's enumerator must equal its index: relink stands second in kCopies, so its number has
// to be 1. Look-ups use the number directly and would otherwise show another dialog's text.
constexpr bool copies_in_order() {
  for (std::size_t i = 0; i < std::size(kCopies); ++i) {
    if (static_cast<std::size_t>(kCopies[i].kind) != i) return false;
  }
  for (std::size_t i = 0; i < std::size(kTitles); ++i) {
    if (static_cast<std::size_t>(kTitles[i].purpose) != i) return false;
  }
  return true;
}
static_assert(copies_in_order(), "the tables are indexed by their kind's number");

// The impact lines' own words.
constexpr Pair kFile = {"资料：", "File: "};
// Takes the place of the file's name when the impact is not authorized, so the name itself stays
// out of the message.
constexpr Pair kUnauthorized = {"未授权的文件", "Unauthorized file"};
// The number of workspaces is appended directly after this label, also when it is 0.
constexpr Pair kAffected = {"受影响工作区：", "Affected workspaces: "};
constexpr Pair kNoWorkspace = {"（未加入工作区）", "(Not in a workspace)"};
constexpr Pair kFavorite = {"已收藏，收藏将保留", "Favorited; the favorite will be kept"};
constexpr Pair kNotFavorite = {"未收藏", "Not favorited"};
constexpr Pair kSelected = {"所选原件：", "Selected original: "};
constexpr Pair kRepaired = {"正在修复的记录", "Record being repaired"};
constexpr Pair kExisting = {"所选原件的已有记录", "Existing record for the selected file"};
constexpr std::string_view kBullet = "\u2022 ";

// The embeddings, overrides and isolates (U+202A–U+202E, U+2066–U+2069) reorder the text after
// them: "invoice" U+202E "fdp.sh" reads "invoicehs.pdf". A native message is plain text and its
// names already stand at the ends of their lines, so isolating them would leave the disguise
// inside the name; a message shows each of these controls as its code instead. The marks
// (U+200E, U+200F, U+061C) reverse nothing themselves, like any right-to-left letter, and stay.
// The one that starts at `pos`, if one does: each is three bytes, E2 80 xx or E2 81 xx.
std::optional<char32_t> direction_control_at(std::string_view text, std::size_t pos) {
  // All three bytes must be there before the next two are read. A sequence cut off at the end of
  // the text is therefore no control and is copied as it stands.
  if (pos + 3 > text.size() || text[pos] != '\xE2') return std::nullopt;
  const auto second = static_cast<unsigned char>(text[pos + 1]);
  const auto third = static_cast<unsigned char>(text[pos + 2]);
  // The third byte must be a continuation byte, 10xxxxxx; otherwise its low six bits could add up
  // to a control that the text does not contain.
  if ((second != 0x80 && second != 0x81) || (third & 0xC0) != 0x80) return std::nullopt;
  // The lead byte E2 gives 0x2000 and the other two give six bits each. E2 80 AE yields 0x2000 + 0
  // + 0x2E = U+202E, and E2 81 A6 yields 0x2000 + 0x40 + 0x26 = U+2066.
  const char32_t c = 0x2000 | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
  // The other characters with these lead bytes stay as they are: the bullet, E2 80 A2, decodes to
  // U+2022 and falls below the first range.
  if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return c;
  return std::nullopt;
}

// Walks by bytes, which is enough in UTF-8: E2 is never a continuation byte, so a match cannot
// start inside another character. The result can outgrow the reserved size, since three bytes
// become eight.
std::string with_visible_controls(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (const auto control = direction_control_at(text, pos)) {
      out += "[U+";
      // Shifts of 12, 8, 4 and 0 take the four hex digits from the highest down, so U+202E is
      // written as [U+202E].
      for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(kHex[(*control >> shift) & 0xF]);
      out += ']';
      pos += 3;
    } else {
      // Copies one byte; the rest of a longer character follows in the next rounds, unchanged.
      out.push_back(text[pos++]);
    }
  }
  return out;
}

// A name or path as a message line shows it: on one line, its direction controls visible.
std::string shown_line(std::string_view text) {
  // Folding to one line keeps a line break in a name from starting what looks like another line of
  // the message.
  return with_visible_controls(dialog_copy::single_line(text));
}

}  // namespace

// Presence decides, not content: an empty string given here still replaces the body. The given
// text replaces it entirely, which is why relink_body and merge_body append the standard body
// themselves.
MessageDialog DialogCopy::message(std::optional<std::string> shown_body) const {
  return {title, shown_body ? std::move(*shown_body) : body, buttons()};
}

// Indexes by the kind's number, which copies_in_order has matched to the rows. The result owns its
// four strings in one language.
DialogCopy dialog_copy_for(MessageKind kind, UiLanguage language) {
  const CopyRow& row = kCopies[static_cast<std::size_t>(kind)];
  return {pick(row.title, language), pick(row.body, language), pick(row.confirm_label, language),
          pick(row.cancel_label, language)};
}

std::string file_dialog_title(FilePurpose purpose, UiLanguage language) {
  return pick(kTitles[static_cast<std::size_t>(purpose)].title, language);
}

namespace dialog_copy {

// The space goes before each piece once there is text, so none leads: a tab, "a", a line break and
// "b" become "a b".
std::string single_line(std::string_view text) {
  std::string out;
  for (std::string_view piece : text::split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    out += piece;
  }
  return out;
}

// Each line but the last ends in a line break; the callers add the blank line that separates this
// block from what follows.
std::string impact_text(const ImpactLines& impact, UiLanguage language) {
  std::string out = pick(kFile, language);
  out += impact.authorized ? shown_line(impact.shown_name) : pick(kUnauthorized, language);
  out += '\n';
  out += pick(kAffected, language);
  out += std::to_string(impact.workspace_names.size());
  out += '\n';
  // With no names the loop below adds nothing, so this line stands where the list would be, under
  // a count of 0.
  if (impact.workspace_names.empty()) {
    out += pick(kNoWorkspace, language);
    out += '\n';
  }
  for (const std::string& name : impact.workspace_names) {
    out += kBullet;
    out += shown_line(name);
    out += '\n';
  }
  out += pick(impact.favorite ? kFavorite : kNotFavorite, language);
  return out;
}

// The impact comes first and the standard explanation after it, so the user sees which resource is
// meant before reading what relinking does.
std::string relink_body(const ImpactLines& impact, UiLanguage language) {
  return impact_text(impact, language) + "\n\n" +
         dialog_copy_for(MessageKind::relink, language).body;
}

std::string merge_body(const MergeLines& merge, UiLanguage language) {
  std::string out = pick(kSelected, language);
  // The path is made valid UTF-8 before it is split and searched for controls, because a file path
  // can hold arbitrary bytes. Without a path the label stands alone.
  if (merge.chosen_path) out += shown_line(text::lossy_utf8(*merge.chosen_path));
  out += "\n\n";
  out += pick(kRepaired, language);
  out += '\n';
  // Both records use the same block, told apart only by the heading above each.
  out += impact_text(merge.repaired, language);
  out += "\n\n";
  out += pick(kExisting, language);
  out += '\n';
  // The heading is already written, so a missing record leaves it with nothing below.
  // pick_relink_body builds this text only when has_merge_target says there is one.
  if (merge.existing) out += impact_text(*merge.existing, language);
  out += "\n\n";
  out += dialog_copy_for(MessageKind::merge, language).body;
  return out;
}

}  // namespace dialog_copy

}  // namespace hollyfern
