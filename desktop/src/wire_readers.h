// The JSON readers of everything the page sends as command arguments: the request records
// (object form or array form, driven by the field tables), the tagged Mutation and the small
// enumerations. Objects keep the last value of a repeated key and are visited in ascending
// byte order of their keys (the parser's std::map does both). Pure functions: they check the
// JSON shape only, never the content of a text; the store checks that.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "hollyfern/model.h"
#include "hollyfern/result.h"
#include "wire_schema.h"

namespace hollyfern::wire {

// Why a value did not read, in one English line (the command layer puts it in its argument
// rejection).
struct ReadError {
  std::string message;
};

using ReadStatus = Result<void, ReadError>;

// ---- messages: one place for every reader failure ----
namespace read_error {
// "null", "boolean `true`", "integer `5`", "floating-point number `2.5`", "string \"a\"",
// "array", "object".
std::string describe(const nlohmann::json& value);
ReadError wrong_type(const nlohmann::json& value, std::string_view expected);
ReadError out_of_range(const nlohmann::json& value, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError too_short(std::size_t given, std::string_view expected_what, std::size_t expected);
// More elements than a record has fields (the count of fields is not named).
ReadError too_long(std::size_t given, std::size_t fields);
// More field elements after a mutation's kind name than the kind has fields.
ReadError trailing(std::size_t given, std::size_t read);
ReadError unknown_name(std::string_view given, std::span<const std::string_view> names);
ReadError not_single_key(std::size_t entries);
}  // namespace read_error

// ---- plain values ----

ReadStatus read_into(const nlohmann::json& value, std::string& out);
// A JSON integer 0..4294967295; 2.0 is a float and refused.
ReadStatus read_into(const nlohmann::json& value, std::uint32_t& out);
// A JSON integer 0..255.
ReadStatus read_into(const nlohmann::json& value, std::uint8_t& out);
// Any JSON number, as the nearest double.
ReadStatus read_into(const nlohmann::json& value, double& out);
ReadStatus read_into(const nlohmann::json& value, bool& out);
// The tagged union: {"type": tag, fields...} or [tag, fields...].
ReadStatus read_into(const nlohmann::json& value, Mutation& out);

template <class T>
ReadStatus read_into(const nlohmann::json& value, std::optional<T>& out);
template <class T>
ReadStatus read_into(const nlohmann::json& value, std::vector<T>& out);
template <Described Record>
ReadStatus read_into(const nlohmann::json& value, Record& out);
template <Enumerated E>
ReadStatus read_into(const nlohmann::json& value, E& out);

// The value read as T, or why it did not read.
template <class T>
Result<T, ReadError> read(const nlohmann::json& value) {
  T out{};
  if (auto status = read_into(value, out); !status) return std::move(status).error();
  return out;
}

// ---- templates ----

template <class T>
ReadStatus read_into(const nlohmann::json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  return read_into(value, out.emplace());
}

template <class T>
ReadStatus read_into(const nlohmann::json& value, std::vector<T>& out) {
  if (!value.is_array()) return read_error::wrong_type(value, "an array");
  out.clear();
  out.reserve(value.size());
  for (const nlohmann::json& element : value) {
    HF_TRY(read_into(element, out.emplace_back()));
  }
  return {};
}

namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class Record, class Visit>
void for_each_field(Visit&& visit) {
  std::apply(
      [&](const auto&... fields) {
        std::size_t index = 0;
        (visit(index++, fields), ...);
      },
      Schema<Record>::fields);
}

template <class Record>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::decay_t<decltype(Schema<Record>::fields)>>;

// Object form: entries in key order, known keys converted at once (the first failure ends the
// reading), unknown keys skipped unread, then the first absent required field reported.
template <class Record>
ReadStatus read_object(const nlohmann::json& object, Record& out) {
  std::array<bool, field_count<Record>> seen{};
  std::optional<ReadError> failure;
  for (auto entry = object.begin(); entry != object.end() && !failure; ++entry) {
    for_each_field<Record>([&](std::size_t index, const auto& field) {
      if (failure || field.key != entry.key()) return;
      seen[index] = true;
      if (auto status = read_into(entry.value(), out.*field.member); !status) {
        failure = std::move(status).error();
      }
    });
  }
  for_each_field<Record>([&](std::size_t index, const auto& field) {
    using Value = std::decay_t<decltype(out.*field.member)>;
    if (!failure && !seen[index] && !is_optional<Value>) {
      failure = read_error::missing_field(field.key);
    }
  });
  if (failure) return *std::move(failure);
  return {};
}

// Array form from element `first` on: element i is field i; a missing element fails unless
// the field may be left off; elements after the last field fail. `expected` names the record
// in the too-short message.
template <class Record>
ReadStatus read_elements(const nlohmann::json& array, std::size_t first, Record& out,
                         std::string_view expected,
                         ReadError (*extra)(std::size_t given, std::size_t fields)) {
  const std::size_t given = array.size() - first;
  std::optional<ReadError> failure;
  for_each_field<Record>([&](std::size_t index, const auto& field) {
    if (failure) return;
    if (index < given) {
      if (auto status = read_into(array[first + index], out.*field.member); !status) {
        failure = std::move(status).error();
      }
    } else if ((field.flags & kMayBeLeftOff) == 0) {
      failure = read_error::too_short(given, expected, field_count<Record>);
    }
  });
  if (failure) return *std::move(failure);
  if (given > field_count<Record>) return extra(given, field_count<Record>);
  return {};
}

}  // namespace detail

template <Described Record>
ReadStatus read_into(const nlohmann::json& value, Record& out) {
  const std::string expected = "struct " + std::string(Schema<Record>::name);
  if (value.is_object()) return detail::read_object(value, out);
  if (value.is_array()) return detail::read_elements(value, 0, out, expected, read_error::too_long);
  return read_error::wrong_type(value, expected);
}

template <Enumerated E>
ReadStatus read_into(const nlohmann::json& value, E& out) {
  constexpr const auto& values = Names<E>::values;
  std::array<std::string_view, std::tuple_size_v<std::decay_t<decltype(values)>>> names{};
  for (std::size_t i = 0; i < values.size(); ++i)
    names[i] = values[i].first;
  const nlohmann::json* name = &value;
  if (value.is_object()) {
    // The one-entry map form: the key is the name, the payload must be null.
    if (value.size() != 1) return read_error::not_single_key(value.size());
    name = nullptr;
  } else if (!value.is_string()) {
    return read_error::wrong_type(value, "a string or a map");
  }
  const std::string& text = name ? name->get_ref<const std::string&>() : value.begin().key();
  for (const auto& [known, enumerator] : values) {
    if (known != text) continue;
    if (!name && !value.begin().value().is_null()) {
      return read_error::wrong_type(value.begin().value(), "null");
    }
    out = enumerator;
    return {};
  }
  return read_error::unknown_name(text, names);
}

}  // namespace hollyfern::wire
