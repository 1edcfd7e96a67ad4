/*
 * Checks the receipt functions mostly through tables of named rows, each put into SCOPED_TRACE so
 * that a failure tells which row it was. Operation ids are only accepted or refused, payloads are
 * compared with exact JSON text, and stored results are read from both good and damaged text.
 * Writing and reading are first tested apart against literal text and then joined in a round trip,
 * so a mistake made alike on both sides would still show.
 */
#include "receipt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace hollyfern {
namespace {

using namespace mutation;

struct OperationIdCase {
  const char* what;
  std::string id;
  bool valid;
};

// The length selects the form first: 32, 36, 38 or 45 bytes. Several bad rows have a permitted
// length on purpose, so that a later check must refuse them: the misspelt URN prefix still gives 9
// + 36 = 45 bytes, and the misplaced hyphen keeps 36 but puts a digit at index 8. The 101 letters
// are valid hex digits, so only their number is wrong.
const OperationIdCase kOperationIdCases[] = {
    {"hyphenated lower case", "6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6", true},
    {"hyphenated upper case", "6F1C2A3E-8B4D-4C5E-9F60-718293A4B5C6", true},
    {"32 digits without hyphens", "6f1c2a3e8b4d4c5e9f60718293a4b5c6", true},
    {"inside braces", "{6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6}", true},
    {"URN form", "urn:uuid:6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6", true},
    {"URN prefix in upper case", "URN:UUID:6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6", true},
    {"version digit not checked", "00000000-0000-0000-0000-000000000000", true},
    {"empty", "", false},
    {"101 bytes", std::string(101, 'a'), false},
    {"one digit short", "6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c", false},
    {"hyphen misplaced", "6f1c2a3e8-b4d-4c5e-9f60-718293a4b5c6", false},
    {"a letter that is no hex digit", "6f1c2a3e-8b4d-4c5e-9f60-718293a4b5cg", false},
    {"33 digits", "6f1c2a3e8b4d4c5e9f60718293a4b5c6a", false},
    {"braces around 32 digits", "{6f1c2a3e8b4d4c5e9f60718293a4b5c6}", false},
    {"unbalanced braces", "{6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6)", false},
    {"URN prefix misspelt", "urn:uid:-6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6", false},
    {"URN with braces", "urn:uuid:{6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6}", false},
    {"surrounding space", " 6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6", false},
    {"a plain word", "rename", false},
};

TEST(OperationId, AcceptsTheFourUuidFormsOnly) {
  for (const auto& c : kOperationIdCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(receipt::valid_operation_id(c.id), c.valid);
  }
}

// The expected payload is exact text, so member order and the absence of white space count as much
// as the values.
struct PayloadCase {
  const char* what;
  Mutation mutation;
  std::string payload;
};

// An absent optional is handled by field: resource_ids and workspace_id disappear, while the id of
// save_web becomes null. An empty list is not absent and is written as []. The expected texts are
// raw strings, so a backslash in them is part of the JSON: the real line break in the rename row
// must come out as the two characters \n, while the slash and the non-ASCII character stay as they
// are.
const PayloadCase kPayloadCases[] = {
    {"create without resource_ids leaves the member out", CreateWorkspace{"Alpha", std::nullopt},
     R"({"type":"create_workspace","name":"Alpha"})"},
    {"create with an empty list writes []", CreateWorkspace{"Alpha", std::vector<std::string>{}},
     R"({"type":"create_workspace","name":"Alpha","resource_ids":[]})"},
    {"create with ids", CreateWorkspace{"A", std::vector<std::string>{"r1", "r2"}},
     R"({"type":"create_workspace","name":"A","resource_ids":["r1","r2"]})"},
    {"reorder", ReorderWorkspaces{{"w2", "w1"}},
     R"({"type":"reorder_workspaces","ids":["w2","w1"]})"},
    {"rename escapes its texts", RenameWorkspace{"w1", "say \"hi\"\n/ 名"},
     R"({"type":"rename_workspace","id":"w1","name":"say \"hi\"\n/ 名"})"},
    {"delete workspace", DeleteWorkspace{"w1"}, R"({"type":"delete_workspace","id":"w1"})"},
    {"link", Link{"w1", {"r1"}}, R"({"type":"link","workspace_id":"w1","resource_ids":["r1"]})"},
    {"unlink", Unlink{"w1", {}}, R"({"type":"unlink","workspace_id":"w1","resource_ids":[]})"},
    {"transfer", Transfer{"w1", "w2", {"r1"}},
     R"({"type":"transfer","source":"w1","target":"w2","resource_ids":["r1"]})"},
    {"favorite", Favorite{"r1", true}, R"({"type":"favorite","id":"r1","value":true})"},
    {"save_web without id writes null and leaves the workspace out",
     SaveWeb{std::nullopt, "Site", "https://x.test/", std::nullopt},
     R"({"type":"save_web","id":null,"name":"Site","url":"https://x.test/"})"},
    {"save_web with id and workspace", SaveWeb{"r1", "Site", "https://x.test/", "w1"},
     R"({"type":"save_web","id":"r1","name":"Site","url":"https://x.test/","workspace_id":"w1"})"},
    {"delete_web", DeleteWeb{"r1"}, R"({"type":"delete_web","id":"r1"})"},
    {"revoke_file", RevokeFile{"r1"}, R"({"type":"revoke_file","id":"r1"})"},
    {"revoke_root", RevokeRoot{"s1"}, R"({"type":"revoke_root","id":"s1"})"},
    {"set_paused", SetPaused{"s1", false}, R"({"type":"set_paused","id":"s1","value":false})"},
    {"exclude keeps the text as given", Exclude{"s1", " a\\b\t"},
     R"({"type":"exclude","root_id":"s1","relative_path":" a\\b\t"})"},
    {"include", Include{"s1", "a/b"}, R"({"type":"include","root_id":"s1","relative_path":"a/b"})"},
    {"rebuild_search has only its type", RebuildSearch{}, R"({"type":"rebuild_search"})"},
};

TEST(Payload, WritesTypeFirstThenFieldsInDeclaredOrder) {
  for (const auto& c : kPayloadCases) {
    SCOPED_TRACE(c.what);
    // An empty optional equals no string, so a payload that could not be written fails here too.
    EXPECT_EQ(receipt::payload(c.mutation), c.payload);
  }
}

// The byte ff cannot occur in UTF-8, and c3 opens a two-byte sequence that the text then cuts
// short. In the Link row the first id is fine, yet one bad element leaves no payload at all rather
// than a shortened one.
TEST(Payload, TextWithoutJsonFormCannotBeWritten) {
  EXPECT_EQ(receipt::payload(RenameWorkspace{"w1", "bad \xff"}), std::nullopt);
  EXPECT_EQ(receipt::payload(Link{"w1", {"ok", "\xc3"}}), std::nullopt);
  EXPECT_EQ(receipt::result(MutationResponse{"\xff", 1}), std::nullopt);
}

TEST(Result, WritesIdAlwaysAndChangedInDecimal) {
  EXPECT_EQ(receipt::result({std::nullopt, 0}), R"({"id":null,"changed":0})");
  // The largest 32-bit count must come out in full and unsigned, and the quote inside the id must
  // be escaped.
  EXPECT_EQ(receipt::result({"w\"1", 4294967295u}), R"({"id":"w\"1","changed":4294967295})");
}

struct ReadCase {
  const char* what;
  std::string text;
  // Empty when the text must be refused. A response without an id is something else: a successful
  // read whose id is absent.
  std::optional<MutationResponse> read;
};

// Repeats are refused only at the top level: a occurs twice inside x and is ignored, but x itself
// may not come twice. Counts must be plain integers: 4294967296 is one over the limit, the
// 30-digit number fits no 64-bit integer and arrives as a float, and 1.0 is a float even though
// its value is whole. In the array with a nested value, [] is let in as a third element and
// refused when it closes, because the count of elements then passes 2.
const ReadCase kReadCases[] = {
    {"the written form", R"({"id":"w1","changed":3})", MutationResponse{"w1", 3}},
    {"members in another order", R"({"changed":3,"id":"w1"})", MutationResponse{"w1", 3}},
    {"white space around and inside", " \n{ \"id\" : null , \"changed\" : 0 }\t ",
     MutationResponse{std::nullopt, 0}},
    {"missing id reads as absent", R"({"changed":7})", MutationResponse{std::nullopt, 7}},
    {"largest count", R"({"id":null,"changed":4294967295})",
     MutationResponse{std::nullopt, 4294967295u}},
    {"unknown members of any shape are ignored",
     R"({"x":{"a":1,"a":2,"id":5},"id":"w","y":[1,[2]],"z":-1.5,"changed":1})",
     MutationResponse{"w", 1}},
    {"array form", R"(["w1",2])", MutationResponse{"w1", 2}},
    {"array form with null id", R"([null,0])", MutationResponse{std::nullopt, 0}},
    {"escaped id", R"({"id":"a\u00e9\"","changed":1})", MutationResponse{"a\xc3\xa9\"", 1}},
    {"changed missing", R"({"id":"w1"})", std::nullopt},
    {"changed repeated", R"({"changed":1,"changed":1})", std::nullopt},
    {"id repeated", R"({"id":"a","id":"a","changed":1})", std::nullopt},
    {"unknown member repeated", R"({"x":1,"x":1,"changed":1})", std::nullopt},
    {"negative count", R"({"changed":-1})", std::nullopt},
    {"count too large", R"({"changed":4294967296})", std::nullopt},
    {"count far too large", R"({"changed":123456789012345678901234567890})", std::nullopt},
    {"count as a fraction", R"({"changed":1.0})", std::nullopt},
    {"count with an exponent", R"({"changed":1e2})", std::nullopt},
    {"count as a string", R"({"changed":"1"})", std::nullopt},
    {"count as a boolean", R"({"changed":true})", std::nullopt},
    {"count null", R"({"changed":null})", std::nullopt},
    {"id as a number", R"({"id":1,"changed":1})", std::nullopt},
    {"id as an object", R"({"id":{},"changed":1})", std::nullopt},
    {"array of one value", R"(["w1"])", std::nullopt},
    {"array of three values", R"(["w1",1,2])", std::nullopt},
    {"array with a nested value", R"(["w1",1,[]])", std::nullopt},
    {"array in the wrong order", R"([1,"w1"])", std::nullopt},
    {"characters after the value", R"({"changed":1}x)", std::nullopt},
    {"a second value", R"({"changed":1}{"changed":1})", std::nullopt},
    {"a bare number", "1", std::nullopt},
    {"a bare string", R"("w1")", std::nullopt},
    {"empty text", "", std::nullopt},
    {"not JSON", "damaged", std::nullopt},
    {"cut short", R"({"id":"w1","changed":)", std::nullopt},
    {"invalid UTF-8 inside a string", "{\"id\":\"\xff\",\"changed\":1}", std::nullopt},
};

TEST(ReadResult, AcceptsTheObjectAndArrayFormsStrictly) {
  for (const auto& c : kReadCases) {
    SCOPED_TRACE(c.what);
    // Both sides are optionals, so a row that expects a refusal passes only if nothing was read.
    EXPECT_EQ(receipt::read_result(c.text), c.read);
  }
}

// The middle response carries a non-ASCII character, a quote, a backslash and a control character,
// so escaping on the way out must be undone exactly on the way in. The others cover an absent id
// with 0 and the largest count.
TEST(ReadResult, ReadsBackWhatWasWritten) {
  for (const MutationResponse& response :
       {MutationResponse{std::nullopt, 0}, MutationResponse{"名 \"\\\x01", 42},
        MutationResponse{"6f1c2a3e-8b4d-4c5e-9f60-718293a4b5c6", 4294967295u}}) {
    auto written = receipt::result(response);
    // Must stop here on failure, because the next line dereferences the text.
    ASSERT_TRUE(written);
    EXPECT_EQ(receipt::read_result(*written), response);
  }
}

}  // namespace
}  // namespace hollyfern
