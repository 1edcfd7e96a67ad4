// The writers of the values the field tables are made of: numbers, texts and enumerations.
#include "wire_writers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "hollyfern/json_text.h"
#include "hollyfern/text.h"

namespace hollyfern::wire {
namespace {

// The plain form is used while the power of ten of the first significant digit lies here.
constexpr int kLowestPlainExponent = -5;
// Both ends are inclusive: 1e-5 gives 0.00001 and 1e15 gives 1000000000000000.0, while 1e-6 and
// 1e16 take the exponent form.
constexpr int kHighestPlainExponent = 15;

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];  // holds every 64-bit value
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

// Lets std::to_chars find the shortest digits, splits them into sign, digits and exponent, and
// lays them out again in the form the page expects.
void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest digits that read back as the same value, as d.ddde±xx.
  char scientific[40];  // holds every double in this form
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                  std::chars_format::scientific)
                        .ptr;
  std::string_view text(scientific, static_cast<std::size_t>(end - scientific));
  // The sign is taken from the text, not by comparing with zero, so negative zero keeps it:
  // "-0e+00" ends as -0.0.
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view power = text.substr(e + 1);
  // std::from_chars does not accept a leading plus; left in place, the exponent would stay 0 and
  // 1e+16 would come out as 1.0.
  if (power.front() == '+') power.remove_prefix(1);
  std::from_chars(power.data(), power.data() + power.size(), exponent);

  if (exponent < kLowestPlainExponent || exponent > kHighestPlainExponent) {
    out.push_back(digits.front());
    if (digits.size() > 1) {
      out.push_back('.');
      // Copies from index 1 to the end, that is, all digits after the first.
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    // Going through an integer drops the padding zero of to_chars: 2.5e-07 becomes 2.5e-7.
    append_integer(out, std::abs(exponent));
    return;
  }
  if (exponent < 0) {
    out += "0.";
    // For 0.00123 the digits are 123 and the exponent -3, so two zeros go in after the point.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  // The count of digits before the point. 1500 has digits 15 and exponent 3: whole is 4, two zeros
  // are added, giving 1500.0. 12.5 has digits 125 and whole 2, so it is split after 12.
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    out += ".0";
  } else {
    out.append(digits, 0, whole);
    out.push_back('.');
    out.append(digits, whole);
  }
}

void append_text(std::string& out, std::string_view text) {
  if (json_text::append_string(out, text)) return;
  const bool written = json_text::append_string(out, text::lossy_utf8(text));
  (void)written;  // the lossy form is valid UTF-8 by construction
}

void write_value(std::string& out, const std::string& value) {
  append_text(out, value);
}

void write_value(std::string& out, std::uint32_t value) {
  append_integer(out, value);
}

void write_value(std::string& out, std::uint8_t value) {
  append_integer(out, static_cast<unsigned>(value));
}

// A whole number held in a double keeps its point, so 2 is written as 2.0, unlike the integer
// overloads.
void write_value(std::string& out, double value) {
  append_number(out, value);
}

void write_value(std::string& out, bool value) {
  out += value ? "true" : "false";
}

// Enumerations go out as their names, not their numbers, so reordering enumerators leaves the JSON
// unchanged.
void write_value(std::string& out, ErrorCode code) {
  append_text(out, code_name(code));
}

void write_value(std::string& out, ResourceKind kind) {
  append_text(out, resource_kind_name(kind));
}

void write_value(std::string& out, ResourceStatus status) {
  append_text(out, resource_status_name(status));
}

void write_value(std::string& out, ScanState state) {
  append_text(out, scan_state_name(state));
}

void write_value(std::string& out, ActivityKind kind) {
  append_text(out, activity_kind_name(kind));
}

void write_value(std::string& out, ActivitySource source) {
  append_text(out, activity_source_name(source));
}

void write_value(std::string& out, LocationStatus status) {
  append_text(out, location_status_name(status));
}

void write_value(std::string& out, ImportStatus status) {
  append_text(out, import_status_name(status));
}

}  // namespace hollyfern::wire
