/*
 * Checks how read<T> turns parsed JSON into typed values, and which message it gives when it
 * refuses. Scalars, enumerations and resource queries go through check, which takes a JSON text
 * and the expected value or message part; mutations are compared through their receipt payload and
 * cursors with ==. Two tests close the loop with the writing side: what receipt::payload or
 * to_json produces is parsed and must read back as the same value. The tests depend on no order
 * among themselves, since the one table outside them is constant.
 */
#include "wire_readers.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "receipt.h"
#include "wire_writers.h"

namespace hollyfern {
// Found by argument-dependent lookup from the checks below.
static bool operator==(const ResourceQuery& a, const ResourceQuery& b) {
  // Covers the four fields that the query rows set. A field missing from this comparison could be
  // misread without failing a row.
  return a.kind == b.kind && a.mode == b.mode && a.offset == b.offset &&
         a.workspace_id == b.workspace_id;
}
}  // namespace hollyfern

namespace hollyfern::wire {
namespace {

using nlohmann::json;

// A read value and a failure side by side: exactly one of them is set.
template <class T>
struct Expect {
  // Set means the read must succeed with an equal value, unset means it must fail. When T is
  // itself an optional, reads(std::nullopt) yields a set outer value around an empty inner one, so
  // null reading as none still counts as an expected success.
  std::optional<T> value;
  std::string failure;  // a part of the message
};

// T can be deduced from an enumeration or a query, but a plain literal needs it spelled out:
// reads(0) would give an Expect<int>, which does not convert to Expect<std::uint32_t>.
template <class T>
Expect<T> reads(T value) {
  return {std::move(value), ""};
}
// T occurs only in the return type here, so the caller has to name it.
template <class T>
Expect<T> fails(std::string part) {
  return {std::nullopt, std::move(part)};
}

// T is deduced from the expectation, which thereby picks the reader under test: the text 1 is
// refused when an Expect<bool> is passed and would be tried as a number with an Expect<double>.
// The text must be well-formed JSON, because json::parse throws otherwise and the case never
// reaches the reader.
template <class T>
void check(const char* what, const std::string& text, const Expect<T>& expect) {
  // Rows of a table share the source position of their assertions, so this trace is what tells
  // which row failed.
  SCOPED_TRACE(std::string(what) + ": " + text);
  auto read_value = read<T>(json::parse(text));
  if (expect.value) {
    // A failed ASSERT returns from check only, so the caller goes on with its next case. It also
    // keeps the dereference below from running on a failed read.
    ASSERT_TRUE(read_value.ok()) << read_value.error().message;
    EXPECT_TRUE(*read_value == *expect.value);
  } else {
    ASSERT_FALSE(read_value.ok());
    // The part may stand anywhere in the message. An empty part would be found in every message,
    // so a failing case has to give some text to prove more than the failure itself.
    EXPECT_NE(read_value.error().message.find(expect.failure), std::string::npos)
        << read_value.error().message;
  }
}

// ---- value kinds ----

TEST(WireReaders, CountsAreExactUnsignedIntegers) {
  struct Case {
    const char* what;
    std::string text;
    Expect<std::uint32_t> expect;
  };
  // The kind of the JSON number decides, not its value: 2.0 is refused although it is whole, and
  // 1e2 parses as a float, which is why the message shows 100.0. At the upper edge 4294967295 is
  // accepted, while 4294967296 must be reported and not wrap round to 0.
  const Case cases[] = {
      {"zero", "0", reads<std::uint32_t>(0)},
      {"the largest", "4294967295", reads<std::uint32_t>(4294967295u)},
      {"one above", "4294967296", fails<std::uint32_t>("integer `4294967296` is out of range")},
      {"negative", "-1", fails<std::uint32_t>("integer `-1` is out of range")},
      {"a fraction", "2.5",
       fails<std::uint32_t>("floating-point number `2.5`, expected an unsigned")},
      {"a whole value written as a float", "2.0",
       fails<std::uint32_t>("floating-point number `2.0`, expected an unsigned 32-bit")},
      {"an exponent", "1e2", fails<std::uint32_t>("floating-point number `100.0`")},
      {"a digit string", R"("0")", fails<std::uint32_t>(R"(invalid type: string "0")")},
      {"null", "null", fails<std::uint32_t>("invalid type: null")},
  };
  for (const auto& c : cases)
    check(c.what, c.text, c.expect);

  // The limit follows the target type: 256 is refused here although it would fit the 32-bit counts
  // of the table above.
  check("a rank of 255", "255", reads<std::uint8_t>(255));
  check("a rank of 256", "256",
        fails<std::uint8_t>("integer `256` is out of range, expected an "
                            "unsigned 8-bit integer"));
}

// A double accepts both kinds of JSON number, so 1700000000000 and 1700000000000.0 give the same
// value, where a count refuses the second form. Nothing else is converted: the string "1" is no
// number, and the number 1 is neither a text nor a boolean.
TEST(WireReaders, NumbersTextsAndBooleansTakeOnlyTheirJsonKind) {
  check("an integer is a number", "1700000000000", reads<double>(1700000000000.0));
  check("the same with .0", "1700000000000.0", reads<double>(1700000000000.0));
  check("a string is no number", R"("1")", fails<double>("expected a number"));
  check("an empty text", R"("")", reads<std::string>(""));
  check("a text is not trimmed", R"(" a ")", reads<std::string>(" a "));
  check("a number is no text", "1",
        fails<std::string>("invalid type: integer `1`, expected a string"));
  check("true", "true", reads<bool>(true));
  check("1 is no boolean", "1", fails<bool>("invalid type: integer `1`, expected a boolean"));
  check("an empty list", "[]", reads<std::vector<double>>({}));
  // One bad element fails the whole list, and the message describes that element instead of the
  // array.
  check("a bad element", R"([1,"x"])",
        fails<std::vector<double>>(R"(string "x", expected a number)"));
  check("a list must be an array", "{}",
        fails<std::vector<std::string>>("object, expected an array"));
  check("null is none", "null", reads<std::optional<std::string>>(std::nullopt));
}

// A name may come bare, as "en", or as the only key of an object whose value is null, as
// {"en":null}. Each way of missing this has its own message: {"en":1} is faulted for its payload,
// {} and a two-key object for their number of entries, and 7 for being neither string nor map.
TEST(WireReaders, EnumerationsReadANameOrASingleKeyMapWithANullPayload) {
  check("zh", R"("zh")", reads(UiLanguage::zh));
  check("a single-key map", R"({"en":null})", reads(UiLanguage::en));
  check("names are case-sensitive", R"("EN")",
        fails<UiLanguage>("unknown name `EN`, expected one of `zh`, `en`"));
  check("a payload other than null", R"({"en":1})",
        fails<UiLanguage>("invalid type: integer `1`, expected null"));
  check("an empty map", "{}",
        fails<UiLanguage>("object with 0 entries, expected a map with a single"));
  check("two keys", R"({"zh":null,"en":null})", fails<UiLanguage>("object with 2 entries"));
  check("a number", "7", fails<UiLanguage>("integer `7`, expected a string or a map"));
  check("null", "null", fails<UiLanguage>("invalid type: null"));
  // Null fails for a bare enumeration but reads as none once the type is optional. Only null has
  // that effect: a wrong name inside the optional still fails with the message of the enumeration.
  check("optional null", "null", reads<std::optional<SuggestedLocation>>(std::nullopt));
  check("a shortened name", R"("desk")",
        fails<std::optional<SuggestedLocation>>(
            "unknown name `desk`, expected one of `desktop`, `downloads`, `documents`"));
  check("a lane in capitals", R"("QUICK")", fails<SearchLane>("expected one of `quick`, `page`"));
}

// ---- the Mutation union and MutationRequest ----

bool same(const Mutation& a, const Mutation& b) {
  // The receipt payload is the written form in declared order: equal payloads, equal kinds.
  return receipt::payload(a) == receipt::payload(b);
}

struct MutationCase {
  const char* what;
  std::string text;
  // Unset for a text that must be refused; failure then holds the part of the message to look for,
  // and stays empty in the other rows.
  std::optional<Mutation> mutation;
  std::string failure;
};

// Lengths in the messages leave out the tag: ["delete_workspace","a","b"] has three elements but
// is reported as length 2. An array may stop before a trailing optional, so
// ["create_workspace","A"] reads with no list. An optional at the front needs its place:
// ["save_web","N","u"] is refused, and a missing id has to be written as null. An absent or null
// resource_ids gives nullopt, which is a different value from the empty vector given by [].
const MutationCase kMutationCases[] = {
    {"tag first", R"({"type":"delete_workspace","id":"w1"})", mutation::DeleteWorkspace{"w1"}, ""},
    {"tag last", R"({"id":"w1","type":"delete_workspace"})", mutation::DeleteWorkspace{"w1"}, ""},
    {"array form", R"(["delete_workspace","w1"])", mutation::DeleteWorkspace{"w1"}, ""},
    {"a repeated key keeps the last value", R"({"type":"delete_workspace","id":"w0","id":"w1"})",
     mutation::DeleteWorkspace{"w1"}, ""},
    {"unknown keys are ignored", R"({"type":"delete_workspace","id":"w1","extra":[1]})",
     mutation::DeleteWorkspace{"w1"}, ""},
    {"rebuild_search alone", R"({"type":"rebuild_search"})", mutation::RebuildSearch{}, ""},
    {"rebuild_search ignores an id", R"({"type":"rebuild_search","id":"x"})",
     mutation::RebuildSearch{}, ""},
    {"rebuild_search array", R"(["rebuild_search"])", mutation::RebuildSearch{}, ""},
    {"rebuild_search array with one more", R"(["rebuild_search",1])", std::nullopt,
     "invalid length 1, expected 0 field elements"},
    {"no type", R"({"id":"w1"})", std::nullopt, "missing field `type`"},
    {"an empty array", "[]", std::nullopt, "missing field `type`"},
    {"type as a number", R"({"type":3})", std::nullopt,
     "invalid type: integer `3`, expected a kind name"},
    {"tags are case-sensitive", R"({"type":"Link"})", std::nullopt,
     "unknown name `Link`, expected one of `create_workspace`, `reorder_workspaces`, "
     "`rename_workspace`, `delete_workspace`, `link`, `unlink`, `transfer`, `favorite`, "
     "`save_web`, `delete_web`, `revoke_file`, `revoke_root`, `set_paused`, `exclude`, "
     "`include`, `rebuild_search`"},
    {"an unknown tag wins over a bad field", R"({"id":5,"type":"nope"})", std::nullopt,
     "unknown name `nope`"},
    {"a field of the wrong type", R"({"type":"delete_workspace","id":5})", std::nullopt,
     "invalid type: integer `5`, expected a string"},
    {"a missing field", R"({"type":"delete_workspace"})", std::nullopt, "missing field `id`"},
    {"create without resources", R"({"type":"create_workspace","name":"A"})",
     mutation::CreateWorkspace{"A", std::nullopt}, ""},
    {"create with null resources", R"({"type":"create_workspace","name":"A","resource_ids":null})",
     mutation::CreateWorkspace{"A", std::nullopt}, ""},
    {"create with no resources", R"({"type":"create_workspace","name":"A","resource_ids":[]})",
     mutation::CreateWorkspace{"A", std::vector<std::string>{}}, ""},
    {"create with a string for the list",
     R"({"type":"create_workspace","name":"A","resource_ids":"r1"})", std::nullopt,
     R"(invalid type: string "r1", expected an array)"},
    {"create with a bad list element",
     R"({"type":"create_workspace","name":"A","resource_ids":["r1",2]})", std::nullopt,
     "invalid type: integer `2`, expected a string"},
    {"create array leaves the list off", R"(["create_workspace","A"])",
     mutation::CreateWorkspace{"A", std::nullopt}, ""},
    {"create array of the tag alone", R"(["create_workspace"])", std::nullopt,
     "invalid length 0, expected tuple variant create_workspace with 2 elements"},
    {"save_web with name and url only", R"({"type":"save_web","name":"N","url":"u"})",
     mutation::SaveWeb{std::nullopt, "N", "u", std::nullopt}, ""},
    {"save_web with nulls", R"({"type":"save_web","id":null,"name":"N","url":"u",
      "workspace_id":null})",
     mutation::SaveWeb{std::nullopt, "N", "u", std::nullopt}, ""},
    {"save_web array with a null id", R"(["save_web",null,"N","u"])",
     mutation::SaveWeb{std::nullopt, "N", "u", std::nullopt}, ""},
    {"save_web array without the id element", R"(["save_web","N","u"])", std::nullopt,
     "invalid length 2, expected tuple variant save_web with 4 elements"},
    {"favorite with 1", R"({"type":"favorite","id":"r","value":1})", std::nullopt,
     "invalid type: integer `1`, expected a boolean"},
    {"set_paused", R"(["set_paused","root1",false])", mutation::SetPaused{"root1", false}, ""},
    {"delete array with two texts", R"(["delete_workspace","a","b"])", std::nullopt,
     "invalid length 2, expected 1 field elements"},
    {"transfer array with one more", R"(["transfer","a","b",[],1])", std::nullopt,
     "invalid length 4, expected 3 field elements"},
    {"transfer in order", R"(["transfer","a","b",["r1","r2"]])",
     mutation::Transfer{"a", "b", {"r1", "r2"}}, ""},
    {"neither object nor array", R"("delete_workspace")", std::nullopt,
     R"(invalid type: string "delete_workspace", expected a tagged mutation)"},
};

TEST(WireReaders, MutationsReadByTagInObjectOrArrayForm) {
  for (const auto& c : kMutationCases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.text);
    auto read_value = read<Mutation>(json::parse(c.text));
    if (c.mutation) {
      // This ASSERT sits in the test body, so its failure ends the test and skips the remaining
      // rows, unlike the one in check.
      ASSERT_TRUE(read_value.ok()) << read_value.error().message;
      // Equal payloads already imply equal kinds; comparing the index as well makes a mix-up of
      // kinds show as two numbers.
      EXPECT_EQ(read_value->index(), c.mutation->index());
      EXPECT_TRUE(same(*read_value, *c.mutation)) << *receipt::payload(*read_value);
    } else {
      ASSERT_FALSE(read_value.ok());
      EXPECT_NE(read_value.error().message.find(c.failure), std::string::npos)
          << read_value.error().message;
    }
  }
}

// The receipt payload and the page reader walk one field list per kind: every stored payload
// reads back as the mutation it was written from (a key, order or absence rule of one side
// only would break this).
TEST(WireReaders, EveryKindReadsBackFromItsReceiptPayload) {
  // Has at least one entry for each of the sixteen tags listed in the unknown-name message above.
  // CreateWorkspace appears with an absent, an empty and a filled list, and SaveWeb with its
  // optionals absent and set, because those states must not merge on the way. Nothing ties this
  // array to the variant, so a new kind has to be added by hand to be covered.
  const Mutation kinds[] = {
      mutation::CreateWorkspace{"W", std::nullopt},
      mutation::CreateWorkspace{"W", std::vector<std::string>{}},
      mutation::CreateWorkspace{"W", std::vector<std::string>{"r1", "r2"}},
      mutation::ReorderWorkspaces{{"w2", "w1"}},
      mutation::RenameWorkspace{"w1", "N"},
      mutation::DeleteWorkspace{"w1"},
      mutation::Link{"w1", {"r1"}},
      mutation::Unlink{"w1", {"r1", "r2"}},
      mutation::Transfer{"a", "b", {"r1"}},
      mutation::Favorite{"r1", true},
      mutation::SaveWeb{std::nullopt, "N", "https://example.org/", std::nullopt},
      mutation::SaveWeb{"l1", "N", "https://example.org/", "w1"},
      mutation::DeleteWeb{"l1"},
      mutation::RevokeFile{"r1"},
      mutation::RevokeRoot{"root1"},
      mutation::SetPaused{"root1", true},
      mutation::Exclude{"root1", "a/b"},
      mutation::Include{"root1", "a/b"},
      mutation::RebuildSearch{},
  };
  for (const auto& written : kinds) {
    const auto payload = receipt::payload(written);
    // The payload is tested before it is dereferenced for the trace and for the parse.
    ASSERT_TRUE(payload);
    SCOPED_TRACE(*payload);
    auto read_back = read<Mutation>(json::parse(*payload));
    ASSERT_TRUE(read_back.ok()) << read_back.error().message;
    EXPECT_EQ(read_back->index(), written.index());
    // Writing the read mutation a second time and comparing the texts covers every field the
    // payload carries, without a comparison of its own for each kind.
    EXPECT_EQ(receipt::payload(*read_back), payload);
  }
}

// nlohmann::json keeps object keys sorted, and of two bad values the one under the smaller key is
// reported: with operation_id 7 and mutation type x, the message is about x. The 7 is reported
// only once the mutation is good. Absent fields follow another order, as {} names operation_id
// first.
TEST(WireReaders, MutationRequestsReadMutationBeforeOperationId) {
  struct Case {
    const char* what;
    std::string text;
    std::string failure;  // empty: reads as operation "op" deleting w1
  };
  // Object and array forms combine freely between the request and the mutation inside it. Lengths
  // count both elements here, as a request has no tag: ["op"] is length 1. For the repeated key,
  // the JSON parse has already kept the last value before the reader runs.
  const Case cases[] = {
      {"object", R"({"operation_id":"op","mutation":{"type":"delete_workspace","id":"w1"}})", ""},
      {"array of id and mutation object", R"(["op",{"type":"delete_workspace","id":"w1"}])", ""},
      {"array of id and mutation array", R"(["op",["delete_workspace","w1"]])", ""},
      {"repeated operation_id keeps the last",
       R"({"operation_id":"x","mutation":["delete_workspace","w1"],"operation_id":"op"})", ""},
      {"no operation_id", R"({"mutation":["delete_workspace","w1"]})",
       "missing field `operation_id`"},
      {"no mutation", R"({"operation_id":"op"})", "missing field `mutation`"},
      {"neither", R"({})", "missing field `operation_id`"},
      {"mutation sorts before operation_id", R"({"operation_id":7,"mutation":{"type":"x"}})",
       "unknown name `x`"},
      {"a bad operation_id after a good mutation",
       R"({"operation_id":7,"mutation":["delete_workspace","w1"]})",
       "invalid type: integer `7`, expected a string"},
      {"a string", R"("op")", R"(string "op", expected struct MutationRequest)"},
      {"array too short", R"(["op"])",
       "invalid length 1, expected struct MutationRequest with 2 elements"},
      {"array too long", R"(["op",["rebuild_search"],3])",
       "invalid length 3, expected fewer elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.text);
    auto request = read<MutationRequest>(json::parse(c.text));
    // An empty failure marks a row that must read successfully, so a refused row must always give
    // a message part.
    if (c.failure.empty()) {
      ASSERT_TRUE(request.ok()) << request.error().message;
      EXPECT_EQ(request->operation_id, "op");
      EXPECT_TRUE(same(request->mutation, mutation::DeleteWorkspace{"w1"}));
    } else {
      ASSERT_FALSE(request.ok());
      EXPECT_NE(request.error().message.find(c.failure), std::string::npos)
          << request.error().message;
    }
  }
}

// ---- query, cursor and request records ----

TEST(WireReaders, ResourceQueriesReadInObjectOrArrayForm) {
  // The struct takes its workspace last, but the array form has it first: this value corresponds
  // to [null,"all","recent",0].
  const ResourceQuery recent{"all", "recent", 0, std::nullopt};
  // Changes its own copy of the query, so recent stays without a workspace for the other rows.
  auto with = [](ResourceQuery q, std::string w) {
    q.workspace_id = std::move(w);
    return q;
  };
  struct Case {
    const char* what;
    std::string text;
    Expect<ResourceQuery> expect;
  };
  // ["all","recent",0] is refused for an element and not for its length: "all" lands in the
  // optional workspace, "recent" in kind, and 0 in mode, which needs a string. In [null,"all"]
  // both elements fit their places, so there the length 2 is reported. The offset follows the
  // rules of a 32-bit count, hence the refusals of 2.0, -1 and 4294967296.
  const Case cases[] = {
      {"no workspace", R"({"kind":"all","mode":"recent","offset":0})", reads(recent)},
      {"a null workspace", R"({"kind":"all","mode":"recent","offset":0,"workspace_id":null})",
       reads(recent)},
      {"a workspace", R"({"workspace_id":"w1","kind":"all","mode":"recent","offset":0})",
       reads(with(recent, "w1"))},
      {"an unknown key", R"({"kind":"all","mode":"recent","offset":0,"zzz":{"x":[]}})",
       reads(recent)},
      {"the array form", R"([null,"all","recent",0])", reads(recent)},
      {"an array without the workspace element", R"(["all","recent",0])",
       fails<ResourceQuery>("invalid type: integer `0`, expected a string")},
      {"no offset", R"({"kind":"all","mode":"recent"})",
       fails<ResourceQuery>("missing field `offset`")},
      {"only a mode", R"({"mode":"recent"})", fails<ResourceQuery>("missing field `kind`")},
      {"the first bad key in byte order", R"({"mode":2,"kind":1,"offset":0})",
       fails<ResourceQuery>("integer `1`, expected a string")},
      {"a negative offset", R"({"kind":"all","mode":"recent","offset":-1})",
       fails<ResourceQuery>("integer `-1` is out of range")},
      {"an offset above 32 bits", R"({"kind":"all","mode":"recent","offset":4294967296})",
       fails<ResourceQuery>("integer `4294967296` is out of range")},
      {"a float offset", R"({"kind":"all","mode":"recent","offset":2.0})",
       fails<ResourceQuery>("floating-point number `2.0`")},
      {"a string offset", R"({"kind":"all","mode":"recent","offset":"0"})",
       fails<ResourceQuery>(R"(string "0", expected an unsigned 32-bit integer)")},
      {"an array too long", R"([null,"all","recent",0,1])",
       fails<ResourceQuery>("invalid length 5, expected fewer elements")},
      {"an array too short", R"([null,"all"])",
       fails<ResourceQuery>("invalid length 2, expected struct ResourceQuery with 4 elements")},
      {"null", "null", fails<ResourceQuery>("invalid type: null, expected struct ResourceQuery")},
  };
  for (const auto& c : cases)
    check(c.what, c.text, c.expect);
}

TEST(WireReaders, SearchAndTimelineRequestsLetTheTrailingOptionalsBeLeftOff) {
  // The outer array stops after sort, so the cursor, both time limits and the path prefix must
  // come out absent. The search request inside it is in array form too.
  auto page = read<SearchPageRequest>(json::parse(R"([[1,"q",null,"all"],0,"name"])"));
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(page->request.request_id, 1u);
  EXPECT_EQ(page->sort, "name");
  EXPECT_FALSE(page->cursor || page->modified_from || page->modified_to || page->path_prefix);
  // A required record given as null is refused by the reader of that record; it is not reported as
  // a missing field.
  auto no_request =
      read<SearchPageRequest>(json::parse(R"({"request":null,"offset":0,"sort":"x"})"));
  ASSERT_FALSE(no_request.ok());
  EXPECT_NE(no_request.error().message.find("invalid type: null, expected struct SearchRequest"),
            std::string::npos);

  // The criteria a cursor carries back name their order as a text, which the reader never
  // checks: the search answers an order it does not know as a stale cursor.
  auto by_time = read<CursorCriteria>(json::parse(R"(["q",null,"all","modified",null,null,null])"));
  ASSERT_TRUE(by_time.ok()) << by_time.error().message;
  EXPECT_EQ(by_time->sort, "modified");
  auto by_date = read<CursorCriteria>(json::parse(R"({"query":"q","kind":"all","sort":"date"})"));
  ASSERT_TRUE(by_date.ok()) << by_date.error().message;
  EXPECT_EQ(by_date->sort, "date");
  auto by_number = read<CursorCriteria>(json::parse(R"(["q",null,"all",1,null,null,null])"));
  ASSERT_FALSE(by_number.ok());
  EXPECT_NE(by_number.error().message.find("invalid type: integer `1`, expected a string"),
            std::string::npos)
      << by_number.error().message;

  // The criteria array must have its full length, unlike the page request: six of seven elements
  // are refused even though the seventh could be null. The message calls the record SearchCriteria
  // while the type read is CursorCriteria, so the expected text follows the message.
  auto six = read<CursorCriteria>(json::parse(R"(["q",null,"all","name",null,null])"));
  ASSERT_FALSE(six.ok());
  EXPECT_NE(six.error().message.find("invalid length 6, expected struct SearchCriteria with 7"),
            std::string::npos);

  // The array ends with the offset and leaves off the tenth element, the cursor. The integers in
  // the nested day list read as doubles.
  auto nine = read<TimelineRequest>(
      json::parse(R"([null,null,0,86400000,[0,86400000],"all","observed",null,0])"));
  ASSERT_TRUE(nine.ok()) << nine.error().message;
  EXPECT_FALSE(nine->cursor);
  EXPECT_EQ(nine->day_boundaries, (std::vector<double>{0.0, 86400000.0}));
  // The same months written with .0, now with an explicit null as the tenth element. The
  // comparison of month_to can be exact because 86400000 and 86400000.0 give the same double.
  auto written_as_float = read<TimelineRequest>(
      json::parse(R"([null,null,0.0,86400000.0,[],"all","observed",null,0,null])"));
  ASSERT_TRUE(written_as_float.ok()) << written_as_float.error().message;
  EXPECT_EQ(written_as_float->month_to, nine->month_to);
  EXPECT_TRUE(written_as_float->day_boundaries.empty());
  // The two raw strings are joined into one object before parsing. The bad list element fails the
  // whole request and is itself named in the message.
  auto bad_boundary = read<TimelineRequest>(
      json::parse(R"({"month_from":0,"month_to":1,"day_boundaries":[0,"1"],"filter":"all",)"
                  R"("basis":"observed","offset":0})"));
  ASSERT_FALSE(bad_boundary.ok());
  EXPECT_NE(bad_boundary.error().message.find(R"(string "1", expected a number)"),
            std::string::npos);
  // Seven elements are given where the record has eight, so the criteria are refused for their
  // length.
  auto eight = read<TimelineCriteria>(json::parse(R"([null,null,0,1,[0,1],"all","observed"])"));
  ASSERT_FALSE(eight.ok());
  EXPECT_NE(eight.error().message.find("expected struct TimelineCriteria with 8 elements"),
            std::string::npos);
}

// Each cursor is written with to_json, parsed, read and compared as a whole, so a field that only
// one side knows, or that changes on the way, breaks the equality.
TEST(WireReaders, EveryWrittenCursorReadsBackUnchanged) {
  SearchCursor search;
  search.session = "0b7f3c1e-5d0a-4c55-9b8e-0a1b2c3d4e5f";
  search.permission_version = 3;
  search.revision = 4294967295u;
  search.next_offset = 200;
  // The quotes only survive if the writer escapes them, and the non-ASCII text has to come back
  // unchanged. The doubles compare equal only if enough digits are written to restore them
  // exactly; 1e16 also lies above 2^53, the end of the range in which a double holds every
  // integer.
  search.criteria = {"报告 \"v2\"", "w1", "file", "modified", 0.1, 1e16, "/home/u"};
  search.modified_position = SearchModifiedPosition{1700000000123.0, "名", "r9"};
  auto search_back = read<SearchCursor>(json::parse(to_json(search)));
  ASSERT_TRUE(search_back.ok()) << search_back.error().message;
  EXPECT_EQ(*search_back, search);
  // Only the modified position was set, so the other two must read back as absent and not as
  // records with default values.
  EXPECT_FALSE(search_back->name_position || search_back->rank_position);

  // Cleared first, so that the cursor again carries a single position, this time the rank. Its 255
  // is the largest value an eight-bit rank can hold.
  search.modified_position.reset();
  search.rank_position = SearchRankPosition{255, "a", "b"};
  auto rank_back = read<SearchCursor>(json::parse(to_json(search)));
  ASSERT_TRUE(rank_back.ok()) << rank_back.error().message;
  EXPECT_EQ(*rank_back, search);

  TimelineCursor timeline;
  timeline.session = "s";
  timeline.next_offset = 100;
  // The numbers cover a small exponent, a negative fraction and whole values, each of which must
  // return as the identical double, also inside the list of day boundaries.
  timeline.criteria = {std::nullopt,
                       5e-7,
                       -86400000.5,
                       2764800000.0,
                       {-86400000.5, 0.0, 2764800000.0},
                       "modified",
                       "file_modified",
                       "w"};
  // This value needs 16 significant digits: written with 15 it would come back as 123456789012346
  // and the cursors would differ.
  timeline.before = {123456789012345.6, "a1"};
  auto timeline_back = read<TimelineCursor>(json::parse(to_json(timeline)));
  ASSERT_TRUE(timeline_back.ok()) << timeline_back.error().message;
  EXPECT_EQ(*timeline_back, timeline);

  // The eight-bit limit holds for a rank inside a record as well, so 256 fails the whole position.
  check("a rank of 256 in a position", R"({"rank":256,"name":"a","id":"b"})",
        fails<SearchRankPosition>("integer `256` is out of range"));
  check("a null cursor", "null", reads<std::optional<SearchCursor>>(std::nullopt));
}

}  // namespace
}  // namespace hollyfern::wire
