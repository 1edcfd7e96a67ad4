// The field descriptor of a record's tables: a JSON key, the member it names and the flags on
// how an absent value is written and whether a reader lets it be left off. Data only; the
// readers and writers that walk the tables live with their formats.
#pragma once

#include <string_view>
#include <tuple>

namespace hollyfern::record {

// An absent optional value is written as null unless its field says otherwise.
inline constexpr unsigned kOmittedWhenAbsent = 1;
// In the read array form the field's element may be missing at the end (it reads as none).
inline constexpr unsigned kMayBeLeftOff = 2;

template <class Record, class Value>
struct Field {
  std::string_view key;
  Value Record::*member;
  unsigned flags;
};

template <class Record, class Value>
constexpr Field<Record, Value> field(std::string_view key, Value Record::*member,
                                     unsigned flags = 0) {
  return {key, member, flags};
}

// Calls `visit(field)` for each field of a tuple of them, in order.
template <class Fields, class Visit>
constexpr void for_each_field(const Fields& fields, Visit&& visit) {
  std::apply([&](const auto&... each) { (visit(each), ...); }, fields);
}

}  // namespace hollyfern::record
