// Operation receipts: operation ids checked, a mutation's payload written, a stored result read.
#include "receipt.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "hollyfern/json_text.h"
#include "hollyfern/mutation_fields.h"

namespace hollyfern::receipt {
namespace {

// ---- operation ids ----

constexpr std::size_t kMaxOperationIdBytes = 100;
constexpr std::string_view kUrnPrefix = "urn:uuid:";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// 8-4-4-4-12 hex digits joined by hyphens.
bool hyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// ---- written form ----

// Collects one JSON object member by member; any text without a JSON form spoils the whole.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string_view type) {
    out_ = "{\"type\":";
    ok_ = json_text::append_string(out_, type);
  }

  void text(std::string_view key, std::string_view value) {
    open(key);
    if (ok_) ok_ = json_text::append_string(out_, value);
  }
  void null(std::string_view key) {
    open(key);
    out_ += "null";
  }
  void boolean(std::string_view key, bool value) {
    open(key);
    out_ += value ? "true" : "false";
  }
  void list(std::string_view key, const std::vector<std::string>& values) {
    open(key);
    out_.push_back('[');
    for (std::size_t i = 0; i < values.size() && ok_; ++i) {
      if (i > 0) out_.push_back(',');
      ok_ = json_text::append_string(out_, values[i]);
    }
    out_.push_back(']');
  }

  std::optional<std::string> finish() && {
    if (!ok_) return std::nullopt;
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  void open(std::string_view key) {
    out_.push_back(',');
    if (ok_) ok_ = json_text::append_string(out_, key);
    out_.push_back(':');
  }

  std::string out_;
  bool ok_ = true;
};

// One overload per value type a mutation field holds: a field of another type does not compile.
void put(ObjectWriter& w, std::string_view key, const std::string& value) {
  w.text(key, value);
}
void put(ObjectWriter& w, std::string_view key, bool value) {
  w.boolean(key, value);
}
void put(ObjectWriter& w, std::string_view key, const std::vector<std::string>& value) {
  w.list(key, value);
}
template <class Value>
void put(ObjectWriter& w, std::string_view key, const std::optional<Value>& value, unsigned flags) {
  if (value) {
    put(w, key, *value);
  } else if ((flags & record::kOmittedWhenAbsent) == 0) {
    w.null(key);
  }
}
template <class Value>
void put(ObjectWriter& w, std::string_view key, const Value& value, unsigned) {
  put(w, key, value);
}

// The kind's fields, in the order of its one field list.
template <class Kind>
void write_fields(ObjectWriter& w, const Kind& kind) {
  record::for_each_field(mutation::Fields<Kind>::fields, [&](const auto& field) {
    put(w, field.key, kind.*field.member, field.flags);
  });
}

// ---- read form of a stored result ----

using json = nlohmann::json;

// Sees every token, so that a repeated member is noticed (the DOM parser keeps the last one
// silently) and wrong types stop the parse at once.
class ResultReader final : public nlohmann::json_sax<json> {
 public:
  std::optional<MutationResponse> response() const {
    if (failed_ || !done_) return std::nullopt;
    if (form_ == Form::object && !changed_) return std::nullopt;
    if (form_ == Form::array && elements_ != 2) return std::nullopt;
    return MutationResponse{id_, changed_.value_or(0)};
  }

  bool null() override { return scalar(Token::null); }
  bool boolean(bool) override { return scalar(Token::other); }
  bool number_integer(number_integer_t value) override {
    // Only "-0" reaches here in range; every other negative number is out of range.
    if (value != 0) return scalar(Token::other);
    return count(0);
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > std::numeric_limits<std::uint32_t>::max()) return scalar(Token::other);
    return count(value);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Token::other); }
  bool string(string_t& value) override {
    text_ = std::move(value);
    return scalar(Token::text);
  }
  bool binary(binary_t&) override { return fail(); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      form_ = Form::object;
      ++depth_;
      return true;
    }
    return nested();
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      form_ = Form::array;
      ++depth_;
      return true;
    }
    return nested();
  }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;  // inside an ignored member
    if (!keys_.insert(name).second) return fail();
    member_ = name == "id" ? Member::id : name == "changed" ? Member::changed : Member::other;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return fail();
  }

 private:
  enum class Form { none, object, array };
  enum class Member { id, changed, other };
  enum class Token { null, text, other };

  bool fail() {
    failed_ = true;
    return false;
  }

  // The place of the value that starts now, at the top level of the result.
  Member place() const {
    if (form_ == Form::object) return member_;
    if (elements_ == 0) return Member::id;
    if (elements_ == 1) return Member::changed;
    return Member::other;
  }

  bool scalar(Token token) {
    if (depth_ == 0) return fail();  // a bare value is no result
    if (depth_ > 1) return true;     // inside an ignored member
    switch (place()) {
      case Member::id:
        if (token == Token::null) {
          id_.reset();
        } else if (token == Token::text) {
          id_ = std::move(text_);
        } else {
          return fail();
        }
        return next();
      case Member::changed:
        return fail();
      case Member::other:
        return next();
    }
    return fail();
  }

  bool count(std::uint64_t value) {
    if (depth_ == 0) return fail();
    if (depth_ > 1) return true;
    switch (place()) {
      case Member::changed:
        changed_ = static_cast<std::uint32_t>(value);
        return next();
      case Member::id:
        return fail();
      case Member::other:
        return next();
    }
    return fail();
  }

  // An object or array below the top level: only an ignored member may hold one.
  bool nested() {
    if (depth_ == 1 && place() != Member::other) return fail();
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 0) done_ = true;
    if (depth_ == 1) return next();
    return true;
  }

  // One top-level value has been read.
  bool next() {
    if (form_ == Form::array && ++elements_ > 2) return fail();
    return true;
  }

  Form form_ = Form::none;
  int depth_ = 0;
  bool failed_ = false;
  bool done_ = false;
  std::set<std::string> keys_;
  Member member_ = Member::other;
  std::size_t elements_ = 0;
  std::string text_;
  std::optional<std::string> id_;
  std::optional<std::uint32_t> changed_;
};

}  // namespace

bool valid_operation_id(std::string_view id) {
  if (id.size() > kMaxOperationIdBytes) return false;
  switch (id.size()) {
    case 32:
      return all_hex(id);
    case 36:
      return hyphenated(id);
    case 38:
      return id.front() == '{' && id.back() == '}' && hyphenated(id.substr(1, 36));
    case 45:
      return ascii_iequal(id.substr(0, kUrnPrefix.size()), kUrnPrefix) &&
             hyphenated(id.substr(kUrnPrefix.size()));
    default:
      return false;
  }
}

std::optional<std::string> payload(const Mutation& mutation) {
  ObjectWriter writer(mutation_type(mutation));
  std::visit([&](const auto& kind) { write_fields(writer, kind); }, mutation);
  return std::move(writer).finish();
}

std::optional<std::string> result(const MutationResponse& response) {
  std::string out = "{\"id\":";
  if (response.id) {
    if (!json_text::append_string(out, *response.id)) return std::nullopt;
  } else {
    out += "null";
  }
  out += ",\"changed\":";
  out += std::to_string(response.changed);
  out.push_back('}');
  return out;
}

std::optional<MutationResponse> read_result(std::string_view text) {
  ResultReader reader;
  try {
    json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                    /*strict=*/true);
  } catch (...) {
    // The parser reports its own errors through the reader; anything else (memory) reads as
    // a damaged receipt, not as an escaped exception.
    return std::nullopt;
  }
  return reader.response();
}

}  // namespace hollyfern::receipt
