/*
 * Pins the wording that the dialog_copy functions produce in English and Chinese. The tests build
 * plain values, pass them to single_line, impact_text, relink_body or merge_body, and compare
 * whole strings or their beginnings. The longer texts are built from the shorter ones: relink_body
 * opens with the impact text of its file, and merge_body holds the chosen path and up to two
 * impact blocks. The last tests check the fixed titles, buttons and bodies from dialog_copy_for
 * and the titles from file_dialog_title. The tests share nothing but constant fixtures, so their
 * order does not matter.
 */
#include "dialog_copy.h"

#include <gtest/gtest.h>

namespace hollyfern {
namespace {

using dialog_copy::ImpactLines;
using dialog_copy::MergeLines;

// A table row with one input string and one expected string. In the SingleLine test `out` is the
// whole result; in the direction control test it is the fragment expected inside larger messages.
// `what` goes to SCOPED_TRACE, so a failure names its row.
struct LineCase {
  const char* what;
  std::string in;
  std::string out;
};

// A run becomes one space whatever it is made of, and a run at either end disappears, so
// "report\n\nfinal" gives "report final" and white space alone gives an empty string. A check for
// ASCII spaces alone would fail the rows with U+3000, U+00A0 and U+2028.
TEST(SingleLine, CollapsesEveryRunOfUnicodeWhiteSpace) {
  const LineCase cases[] = {
      {"leading spaces, a tab, an empty line and trailing spaces", "  Quarterly\treport\n\nfinal  ",
       "Quarterly report final"},
      {"only white space", " \t\r\n\u3000", ""},
      {"no-break, ideographic and line separator spaces", "a\u00a0b\u3000c\u2028d", "a b c d"},
      {"a line break inside a workspace name", "Drafts\nQ3", "Drafts Q3"},
      {"markup stays text", " <b>&amp; ", "<b>&amp;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dialog_copy::single_line(c.in), c.out);
  }
}

// The fields are the name, whether the file is visible, whether it is a favorite, and its
// workspaces. The two spaces in the name come out as one in the expected texts, so names pass
// through white space collapsing too.
const ImpactLines kReport = {"Report  Q3.pdf", true, true, {"Drafts", "Finance"}};
// The empty workspace list selects the "(Not in a workspace)" line in place of bullets, and the
// markup characters must come out unescaped.
const ImpactLines kLoose = {"<b>&", true, false, {}};
// With the visible flag false the name must give way to the placeholder, while the workspaces are
// still listed. The line break in "Team\nA" has to become a space, or one workspace would spill
// over two lines.
const ImpactLines kHidden = {"secret.pdf", false, false, {"Team\nA"}};

// Whole strings are compared, so the order of the lines, the count and the lack of a final line
// break are all fixed. Two workspaces give "2" and two bullets; none gives "0" and the line in
// brackets. The language changes the labels but not the names.
TEST(ImpactText, GoldenLinesInBothLanguages) {
  struct Case {
    const char* what;
    ImpactLines impact;
    UiLanguage language;
    std::string text;
  };
  const Case cases[] = {
      {"a favorite in two workspaces", kReport, UiLanguage::en,
       "File: Report Q3.pdf\nAffected workspaces: 2\n\u2022 Drafts\n\u2022 Finance\n"
       "Favorited; the favorite will be kept"},
      {"the same in Chinese", kReport, UiLanguage::zh,
       "资料：Report Q3.pdf\n受影响工作区：2\n\u2022 Drafts\n\u2022 Finance\n已收藏，收藏将保留"},
      {"in no workspace, a name holding markup shown as text", kLoose, UiLanguage::en,
       "File: <b>&\nAffected workspaces: 0\n(Not in a workspace)\nNot favorited"},
      {"in no workspace, Chinese", kLoose, UiLanguage::zh,
       "资料：<b>&\n受影响工作区：0\n（未加入工作区）\n未收藏"},
      {"not visible: the placeholder, whatever the name", kHidden, UiLanguage::en,
       "File: Unauthorized file\nAffected workspaces: 1\n\u2022 Team A\nNot favorited"},
      {"not visible, Chinese", kHidden, UiLanguage::zh,
       "资料：未授权的文件\n受影响工作区：1\n\u2022 Team A\n未收藏"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dialog_copy::impact_text(c.impact, c.language), c.text);
  }
}

// The impact text has no line break at its end, so the "\n\n" after it makes exactly one empty
// line before the relink wording.
TEST(RelinkBody, ImpactThenAnEmptyLineThenTheRelinkBody) {
  EXPECT_EQ(dialog_copy::relink_body(kLoose, UiLanguage::en),
            "File: <b>&\nAffected workspaces: 0\n(Not in a workspace)\nNot favorited\n\n"
            "Relinking updates this resource in every workspace and in favorites. Choose the "
            "original in the next file picker. If it already has a separate record, you will be "
            "asked to confirm merging the references.");
}

TEST(MergeBody, GoldenTextsInBothLanguages) {
  // The order is the chosen path, the record being repaired, then the existing record. Swapping
  // the last two would put kLoose under the wrong heading. The tab in the path is shown as one
  // space.
  const MergeLines merge = {"/home/u/<b>&\tnew.pdf", kReport, kLoose};
  EXPECT_EQ(dialog_copy::merge_body(merge, UiLanguage::en),
            "Selected original: /home/u/<b>& new.pdf\n\n"
            "Record being repaired\n"
            "File: Report Q3.pdf\nAffected workspaces: 2\n\u2022 Drafts\n\u2022 Finance\n"
            "Favorited; the favorite will be kept\n\n"
            "Existing record for the selected file\n"
            "File: <b>&\nAffected workspaces: 0\n(Not in a workspace)\nNot favorited\n\n"
            "The selected original already has a separate record. Merge both records' workspace "
            "references and favorites? Only app references are merged; the original file stays "
            "unchanged. Cancel keeps the current records.");
  EXPECT_EQ(dialog_copy::merge_body(merge, UiLanguage::zh),
            "所选原件：/home/u/<b>& new.pdf\n\n"
            "正在修复的记录\n"
            "资料：Report Q3.pdf\n受影响工作区：2\n\u2022 Drafts\n\u2022 Finance\n"
            "已收藏，收藏将保留\n\n"
            "所选原件的已有记录\n"
            "资料：<b>&\n受影响工作区：0\n（未加入工作区）\n未收藏\n\n"
            "所选原件已有独立记录。是否合并两份记录的所有工作区关联与收藏？此操作只合并应用引用，"
            "原文件不变。取消将保留现状。");
}

// A missing value does not remove its heading: without a path, the label with its trailing space
// remains, and without an existing record its block is an empty string between the usual
// separators.
TEST(MergeBody, WithoutChosenPathOrExistingRecordTheirPlacesStayEmpty) {
  const MergeLines merge = {std::nullopt, kLoose, std::nullopt};
  const std::string text = dialog_copy::merge_body(merge, UiLanguage::en);
  EXPECT_TRUE(text.starts_with("Selected original: \n\nRecord being repaired\nFile: <b>&\n"));
  // Three line breaks follow the heading: one ends the heading's own line, the empty block adds
  // nothing, and two more separate it from the closing question.
  EXPECT_NE(text.find("\n\nExisting record for the selected file\n\n\nThe selected original"),
            std::string::npos);
}

TEST(MergeBody, InvalidUtf8InThePickedPathBecomesReplacementCharacters) {
  // The byte FF cannot occur in valid UTF-8, so it alone becomes U+FFFD and its neighbours stay.
  // The dot ends the hex escape; a hex digit in that place would be read as part of it.
  const MergeLines merge = {std::string("/tmp/a\xff.pdf"), kLoose, std::nullopt};
  EXPECT_TRUE(dialog_copy::merge_body(merge, UiLanguage::en)
                  .starts_with("Selected original: /tmp/a\uFFFD.pdf\n"));
}

// Names and paths stay as stored; the messages show their direction controls as codes, so
// "invoice" U+202E "fdp.sh" cannot read as "invoicehs.pdf".
TEST(DialogTexts, DirectionControlsInNamesAndPathsShowAsTheirCodes) {
  // The codes cover U+202A to U+202E and U+2066 to U+2069, ends included. U+2065 and U+206A lie
  // just outside the second range and catch a bound that is off by one. In the last row the
  // control becomes visible text, so the spaces on either side of it are two separate runs and
  // both survive as one space.
  const LineCase cases[] = {
      {"a right-to-left override", "invoice\u202Efdp.sh", "invoice[U+202E]fdp.sh"},
      {"every embedding, override and isolate",
       "a\u202A\u202B\u202C\u202D\u202Eb\u2066\u2067\u2068\u2069c",
       "a[U+202A][U+202B][U+202C][U+202D][U+202E]b[U+2066][U+2067][U+2068][U+2069]c"},
      {"the marks and the neighbours of both ranges stay", "\u200Ea\u200Fb\u061Cc\u2065d\u206Ae",
       "\u200Ea\u200Fb\u061Cc\u2065d\u206Ae"},
      {"right-to-left letters stay", "\u05D0\u05D1.txt", "\u05D0\u05D1.txt"},
      {"white space around a control still collapses", " ws \u202E\tgnp.exe ",
       "ws [U+202E] gnp.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same string serves as file name and workspace name, so one comparison covers both the
    // file line and the bullet.
    const ImpactLines impact = {c.in, true, false, {c.in}};
    EXPECT_EQ(dialog_copy::impact_text(impact, UiLanguage::en),
              "File: " + c.out + "\nAffected workspaces: 1\n\u2022 " + c.out + "\nNot favorited");
    EXPECT_TRUE(
        dialog_copy::relink_body(impact, UiLanguage::zh).starts_with("资料：" + c.out + "\n"));
    const MergeLines merge = {c.in, impact, impact};
    const std::string body = dialog_copy::merge_body(merge, UiLanguage::en);
    EXPECT_TRUE(body.starts_with("Selected original: " + c.out + "\n\n")) << body;
    // The body holds the string as the path and inside both impact blocks, so searching all of it
    // shows that no raw override is left in any of these places.
    EXPECT_EQ(body.find("\u202E"), std::string::npos) << body;
  }
  // A control cut short at the end is no control: its bytes stay.
  const ImpactLines cut = {"x\xE2\x80", true, false, {}};
  // E2 80 are the first two of the three bytes of U+202E (E2 80 AE). In a name they are kept as
  // they are, not turned into U+FFFD as the stray byte in the picked path of merge_body is.
  EXPECT_TRUE(dialog_copy::impact_text(cut, UiLanguage::en).starts_with("File: x\xE2\x80\n"));
}

// The rows compare titles and buttons in full but just the beginning of each body. They also check
// that message() without an argument carries the copy's own body into the dialog.
TEST(DialogCopy, TheFourMessagesInBothLanguages) {
  struct Case {
    MessageKind kind;
    UiLanguage language;
    const char* title;
    const char* confirm;
    const char* cancel;
    const char* body_start;
  };
  const Case cases[] = {
      {MessageKind::authorize, UiLanguage::zh, "授权所选文件", "授权文件", "取消",
       "仅授权这次选中的文件，不扫描它们所在的目录。"},
      {MessageKind::authorize, UiLanguage::en, "Authorize selected files", "Authorize files",
       "Cancel", "Authorize only these selected files. Their folders will not be scanned."},
      {MessageKind::relink, UiLanguage::zh, "重新指向原件", "选择原件", "取消",
       "重新指向会更新这份资源"},
      {MessageKind::relink, UiLanguage::en, "Relink original", "Choose original", "Cancel",
       "Relinking updates this resource"},
      {MessageKind::merge, UiLanguage::zh, "合并原件引用", "合并引用", "取消",
       "所选原件已有独立记录。"},
      {MessageKind::merge, UiLanguage::en, "Merge original references", "Merge references",
       "Cancel", "The selected original already has a separate record."},
      {MessageKind::restore, UiLanguage::zh, "恢复本地备份", "选择备份", "取消",
       "恢复会替换当前工作区与收藏。"},
      {MessageKind::restore, UiLanguage::en, "Restore local backup", "Choose backup", "Cancel",
       "Restoring replaces the current workspaces and favorites."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const DialogCopy copy = dialog_copy_for(c.kind, c.language);
    EXPECT_EQ(copy.title, c.title);
    EXPECT_EQ(copy.buttons(), (DialogButtons{c.confirm, c.cancel}));
    EXPECT_TRUE(copy.body.starts_with(c.body_start)) << copy.body;
    const MessageDialog shown = copy.message();
    EXPECT_EQ(shown.body, copy.body);
    EXPECT_EQ(shown.buttons.confirm_label, c.confirm);
  }
  // The loop would miss a change late in a body, so these two bodies are compared to their last
  // character.
  EXPECT_EQ(dialog_copy_for(MessageKind::authorize, UiLanguage::en).body,
            "Authorize only these selected files. Their folders will not be scanned. Adding them "
            "to a workspace does not move or modify the originals.");
  EXPECT_EQ(dialog_copy_for(MessageKind::restore, UiLanguage::zh).body,
            "恢复会替换当前工作区与收藏。恢复前自动备份当前数据；恢复后需重新选择管理位置。"
            "源文件不会被改变。");
}

// Passing a text to message() replaces the body alone; the title and both labels still come from
// the kind and language.
TEST(DialogCopy, AComposedMessageKeepsTitleAndButtons) {
  const MessageDialog shown =
      dialog_copy_for(MessageKind::merge, UiLanguage::en).message("composed");
  EXPECT_EQ(shown, (MessageDialog{
                       "Merge original references", "composed", {"Merge references", "Cancel"}}));
}

// Purpose and language alone decide the title. A failure prints the expected title, which
// identifies the row without a trace.
TEST(FileDialogTitle, EveryPurposeInBothLanguages) {
  struct Case {
    FilePurpose purpose;
    const char* zh;
    const char* en;
  };
  const Case cases[] = {
      {FilePurpose::pick_root, "选择管理位置", "Choose a managed location"},
      {FilePurpose::pick_files, "选择本地文件", "Choose local files"},
      {FilePurpose::pick_relink, "选择原件", "Choose the original file"},
      {FilePurpose::backup, "保存本地备份", "Save local backup"},
      {FilePurpose::restore, "选择本地备份", "Choose a local backup"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_dialog_title(c.purpose, UiLanguage::zh), c.zh);
    EXPECT_EQ(file_dialog_title(c.purpose, UiLanguage::en), c.en);
  }
}

}  // namespace
}  // namespace hollyfern
