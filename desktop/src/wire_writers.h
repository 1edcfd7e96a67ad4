// The JSON writers of everything the back end sends to the page: command results, rejection
// values and event payloads. Compact UTF-8, keys in the order of the field tables, absent
// optionals as null except the few keys the tables mark as omitted, floats in their shortest
// round-trip form. Writes straight into one growing buffer; never builds a document tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hollyfern/model.h"
#include "wire_schema.h"

namespace hollyfern::wire {

// A finite float as its shortest round-trip digits: plain notation with at least one digit
// after the point while the decimal exponent lies in -5..15 (1.0, 0.00001, -0.0), otherwise
// d[.ddd]e±x (1e+16, 2.5e-7). NaN and the infinities are written as null.
void append_number(std::string& out, double value);
// A text as a JSON string (the shared escaper). Text that is not valid UTF-8 has no JSON form:
// each invalid sequence is written as U+FFFD, so the page never receives broken text.
void append_text(std::string& out, std::string_view text);

void write_value(std::string& out, const std::string& value);
void write_value(std::string& out, std::uint32_t value);
void write_value(std::string& out, std::uint8_t value);
void write_value(std::string& out, double value);
void write_value(std::string& out, bool value);
void write_value(std::string& out, ErrorCode code);
void write_value(std::string& out, ResourceKind kind);
void write_value(std::string& out, ResourceStatus status);
void write_value(std::string& out, ScanState state);
void write_value(std::string& out, ActivityKind kind);
void write_value(std::string& out, ActivitySource source);
void write_value(std::string& out, LocationStatus status);
void write_value(std::string& out, ImportStatus status);

template <class T>
void write_value(std::string& out, const std::optional<T>& value);
template <class T>
void write_value(std::string& out, const std::vector<T>& values);
template <Described Record>
void write_value(std::string& out, const Record& record);

template <class T>
void write_value(std::string& out, const std::optional<T>& value) {
  if (value) {
    write_value(out, *value);
  } else {
    out += "null";
  }
}

template <class T>
void write_value(std::string& out, const std::vector<T>& values) {
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_value(out, values[i]);
  }
  out.push_back(']');
}

namespace detail {

template <class T>
constexpr bool is_absent(const T&) {
  return false;
}
template <class T>
constexpr bool is_absent(const std::optional<T>& value) {
  return !value.has_value();
}

template <class Record, class Value>
void write_field(std::string& out, const Record& record, const Field<Record, Value>& field,
                 bool& first) {
  const Value& value = record.*field.member;
  if ((field.flags & kOmittedWhenAbsent) != 0 && is_absent(value)) return;
  if (!first) out.push_back(',');
  first = false;
  out.push_back('"');
  out += field.key;  // keys are fixed ASCII words: nothing to escape
  out += "\":";
  write_value(out, value);
}

}  // namespace detail

template <Described Record>
void write_value(std::string& out, const Record& record) {
  out.push_back('{');
  bool first = true;
  std::apply([&](const auto&... fields) { (detail::write_field(out, record, fields, first), ...); },
             Schema<Record>::fields);
  out.push_back('}');
}

// The whole value as one JSON text.
template <class T>
std::string to_json(const T& value) {
  std::string out;
  out.reserve(128);
  write_value(out, value);
  return out;
}

// The error object {"code","message","message_en"}: the rejection value of a failed command
// and the payload of "operation-error" alike.
inline std::string error_json(const AppError& error) {
  return to_json(error);
}

}  // namespace hollyfern::wire
