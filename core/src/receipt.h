// Operation receipts as text: the written JSON form of a Mutation (the payload, compared byte
// for byte on replay) and of a MutationResponse (the result), the strict reader of a stored
// result, and the operation-id check. Pure text work; the store keeps the receipts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hollyfern/model.h"

namespace hollyfern::receipt {

// At most 100 bytes, and a UUID as 32 hex digits, hyphenated 8-4-4-4-12, hyphenated inside
// braces, or hyphenated after "urn:uuid:" (prefix in any case). Digits in either case.
bool valid_operation_id(std::string_view operation_id);

// No white space, "type" first, then the kind's fields in declared order. Absent
// `resource_ids` of create_workspace and `workspace_id` of save_web are left out; an absent
// `id` of save_web is written as null. Empty when a text is not valid UTF-8.
std::optional<std::string> payload(const Mutation& mutation);

// {"id":...,"changed":...}: id as a string or null, changed in decimal.
std::optional<std::string> result(const MutationResponse& response);

// Reads a stored result: an object (members in any order, "id" a string or null or missing,
// "changed" an integer from 0 to 4294967295, other members ignored, no member repeated) or an
// array [id, changed]; white space around it, nothing else. Empty when it does not read.
std::optional<MutationResponse> read_result(std::string_view text);

}  // namespace hollyfern::receipt
