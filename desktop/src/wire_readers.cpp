// The readers of the values the field tables are made of (texts, numbers, enumerations) and of
// the tagged Mutation, with the texts for what does not read.
#include "wire_readers.h"

#include "wire_writers.h"

namespace hollyfern::wire {
namespace read_error {

// Texts, numbers and booleans are quoted with their value, while arrays and objects are named by
// kind alone, so the message doesn't grow with a container's contents.
std::string describe(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  std::string out;
  switch (value.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Read through the unsigned type so that a value above the signed 64-bit range, such as
    // 18446744073709551615, prints as itself.
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
      out = "floating-point number `";
      append_number(out, value.get<double>());
      return out + "`";
    case Type::string:
      out = "string ";
      append_text(out, value.get_ref<const std::string&>());
      return out;
    case Type::array:
      return "array";
    case Type::object:
      return "object";
    case Type::binary:
    case Type::discarded:
      return "value";
  }
  return "value";
}

ReadError wrong_type(const nlohmann::json& value, std::string_view expected) {
  return {"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

ReadError out_of_range(const nlohmann::json& value, std::string_view expected) {
  return {"invalid value: " + describe(value) + " is out of range, expected " +
          std::string(expected)};
}

ReadError missing_field(std::string_view key) {
  return {"missing field `" + std::string(key) + "`"};
}

// `given` leaves out the elements before the first field: a mutation array holding just its kind
// name reports length 0, not 1.
ReadError too_short(std::size_t given, std::string_view expected_what, std::size_t expected) {
  return {"invalid length " + std::to_string(given) + ", expected " + std::string(expected_what) +
          " with " + std::to_string(expected) + " elements"};
}

// The field count is unnamed but has to stay: read_elements takes this function and `trailing`
// through the same pointer type.
ReadError too_long(std::size_t given, std::size_t) {
  return {"invalid length " + std::to_string(given) + ", expected fewer elements in the array"};
}

ReadError trailing(std::size_t given, std::size_t read) {
  return {"invalid length " + std::to_string(given) + ", expected " + std::to_string(read) +
          " field elements after the kind name"};
}

// `given` goes between the backquotes as it came, without the escaping that describe leaves to
// append_text.
ReadError unknown_name(std::string_view given, std::span<const std::string_view> names) {
  std::string out = "unknown name `" + std::string(given) + "`, expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return {std::move(out)};
}

// An empty object ends here too, with 0 entries.
ReadError not_single_key(std::size_t entries) {
  return {"invalid value: object with " + std::to_string(entries) +
          " entries, expected a map with a single key"};
}

}  // namespace read_error

namespace {

constexpr std::string_view kCount = "an unsigned 32-bit integer";
constexpr std::string_view kSmallCount = "an unsigned 8-bit integer";

// `out` is written before the limit is checked, so after an out-of-range failure it holds the
// refused value. Callers therefore pass a local and narrow it once the read has succeeded.
ReadStatus read_unsigned(const nlohmann::json& value, std::uint64_t limit,
                         std::string_view expected, std::uint64_t& out) {
  // This test comes first because is_number_integer is also true for unsigned values. With limit
  // 255, 255 is returned, 256 and -1 are out of range, and 2.0 is a wrong type.
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    if (out > limit) return read_error::out_of_range(value, expected);
    return {};
  }
  // The parser keeps negative integers apart from the unsigned ones.
  if (value.is_number_integer()) return read_error::out_of_range(value, expected);
  return read_error::wrong_type(value, expected);
}

// ---- the tagged union ----

constexpr std::size_t kKinds = std::variant_size_v<Mutation>;

// Entry i is the `type` text of the variant's alternative i, so a position in this table is also
// the alternative's index.
template <std::size_t... I>
constexpr std::array<std::string_view, kKinds> tags(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Mutation>::type...};
}
constexpr std::array<std::string_view, kKinds> kTags = tags(std::make_index_sequence<kKinds>());

// The kind named by a tag value, or why it names none.
Result<std::size_t, ReadError> read_tag(const nlohmann::json& tag) {
  // The check must precede get_ref, which throws when the value is not a string.
  if (!tag.is_string()) return read_error::wrong_type(tag, "a kind name");
  const std::string& text = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kKinds; ++i) {
    if (kTags[i] == text) return i;
  }
  return read_error::unknown_name(text, kTags);
}

using KindReader = ReadStatus (*)(const nlohmann::json& value, Mutation& out);

// One instance exists per alternative. The fields are read into a local that is moved to `out` at
// the end, so a failed read leaves the caller's mutation as it was.
template <std::size_t I>
ReadStatus read_kind(const nlohmann::json& value, Mutation& out) {
  using Kind = std::variant_alternative_t<I, Mutation>;
  Kind kind{};
  if (value.is_object()) {
    // `type` is no field of any kind, so it is skipped like every other unknown key.
    HF_TRY(detail::read_object(value, kind));
  } else {
    const std::string expected = "tuple variant " + std::string(Kind::type);
    // Reading starts at 1 because element 0 is the kind name. The array must not be empty, or the
    // size minus 1 would wrap around; read_into checks that before it gets here.
    HF_TRY(detail::read_elements(value, 1, kind, expected, read_error::trailing));
  }
  out = std::move(kind);
  return {};
}

template <std::size_t... I>
constexpr std::array<KindReader, kKinds> kind_readers(std::index_sequence<I...>) {
  return {&read_kind<I>...};
}
// Built from the same index sequence as kTags, so the index read_tag finds at run time picks the
// reader for that very type, even after Mutation's alternatives are reordered.
constexpr std::array<KindReader, kKinds> kKindReaders =
    kind_readers(std::make_index_sequence<kKinds>());

}  // namespace

ReadStatus read_into(const nlohmann::json& value, std::string& out) {
  if (!value.is_string()) return read_error::wrong_type(value, "a string");
  out = value.get_ref<const std::string&>();
  return {};
}

ReadStatus read_into(const nlohmann::json& value, std::uint32_t& out) {
  std::uint64_t wide = 0;
  // The limit is checked at 64 bits, before narrowing: 4294967296 is refused instead of becoming
  // 0.
  HF_TRY(read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), kCount, wide));
  out = static_cast<std::uint32_t>(wide);
  return {};
}

ReadStatus read_into(const nlohmann::json& value, std::uint8_t& out) {
  std::uint64_t wide = 0;
  HF_TRY(read_unsigned(value, std::numeric_limits<std::uint8_t>::max(), kSmallCount, wide));
  out = static_cast<std::uint8_t>(wide);
  return {};
}

ReadStatus read_into(const nlohmann::json& value, double& out) {
  // Integers pass as well; one beyond 2^53 may lose its low digits in the conversion.
  if (!value.is_number()) return read_error::wrong_type(value, "a number");
  out = value.get<double>();
  return {};
}

ReadStatus read_into(const nlohmann::json& value, bool& out) {
  // Neither 0 and 1 nor the texts "true" and "false" are converted.
  if (!value.is_boolean()) return read_error::wrong_type(value, "a boolean");
  out = value.get<bool>();
  return {};
}

ReadStatus read_into(const nlohmann::json& value, Mutation& out) {
  if (value.is_object()) {
    // First pass: only the tag is looked at; the other entries wait for the second pass.
    auto tag = value.find("type");
    // Only an absent key counts as missing; a `type` of null goes on to read_tag and fails there
    // as a wrong type.
    if (tag == value.end()) return read_error::missing_field("type");
    HF_ASSIGN(std::size_t kind, read_tag(*tag));
    // The index needs no bounds check, since read_tag returns only positions below kKinds.
    return kKindReaders[kind](value, out);
  }
  if (value.is_array()) {
    if (value.empty()) return read_error::missing_field("type");
    HF_ASSIGN(std::size_t kind, read_tag(value.front()));
    return kKindReaders[kind](value, out);
  }
  return read_error::wrong_type(value, "a tagged mutation");
}

}  // namespace hollyfern::wire
