// A page message on any bytes: the depth-bounded parse every call goes through, then the
// readers of every request the page sends. A mutation that reads writes a receipt payload that
// reads back as the same mutation; a cursor that reads writes back to JSON that reads the same
// (the page hands cursors back bit for bit).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "call_message.h"
#include "fuzz_check.h"
#include "receipt.h"
#include "wire_readers.h"
#include "wire_writers.h"

namespace {

using hollyfern::fuzz::require;
using nlohmann::json;
namespace wire = hollyfern::wire;

std::optional<std::string> payload_of(const json& value) {
  auto mutation = wire::read<hollyfern::Mutation>(value);
  if (!mutation) return std::nullopt;
  auto written = hollyfern::receipt::payload(*mutation);
  require(written.has_value(), "a mutation read from JSON has a payload");
  return written;
}

void check_mutation(const json& value) {
  const auto payload = payload_of(value);
  if (!payload) return;
  // The payload is the object form of the wire union, so the reader must take it.
  const auto reparsed = hollyfern::parse_message(*payload);
  require(reparsed.ok(), "a payload is a JSON message");
  require(payload_of(*reparsed) == payload, "a payload reads back as the same mutation");
}

template <class T>
void check_written_back(const T& record) {
  std::string out;
  wire::write_value(out, record);
  const auto reparsed = hollyfern::parse_message(out);
  require(reparsed.ok(), "a written record is a JSON message");
  const auto again = wire::read<T>(*reparsed);
  require(again.ok(), "a written record reads");
  require(*again == record, "a written record reads as the same record");
}

template <class T>
std::optional<T> read_as(const json& value) {
  auto read = wire::read<T>(value);
  if (!read) {
    require(!read.error().message.empty(), "a refusal says why");
    return std::nullopt;
  }
  return std::move(read).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = hollyfern::parse_message(hollyfern::fuzz::text_of(data, size));
  if (!parsed) return 0;
  const json& value = *parsed;

  check_mutation(value);
  if (auto request = read_as<hollyfern::MutationRequest>(value)) {
    require(hollyfern::receipt::payload(request->mutation).has_value(), "a request has a payload");
  }
  if (auto cursor = read_as<hollyfern::SearchCursor>(value)) check_written_back(*cursor);
  if (auto cursor = read_as<hollyfern::TimelineCursor>(value)) check_written_back(*cursor);
  if (auto request = read_as<hollyfern::SearchPageRequest>(value); request && request->cursor) {
    check_written_back(*request->cursor);
  }
  if (auto request = read_as<hollyfern::TimelineRequest>(value); request && request->cursor) {
    check_written_back(*request->cursor);
  }
  (void)read_as<hollyfern::SearchRequest>(value);
  (void)read_as<hollyfern::ResourceQuery>(value);
  (void)read_as<hollyfern::UiLanguage>(value);
  (void)read_as<std::optional<hollyfern::SuggestedLocation>>(value);
  (void)read_as<hollyfern::SearchLane>(value);
  (void)read_as<std::uint32_t>(value);
  // The arguments of a call arrive as one object: each member is read on its own as well.
  if (value.is_object()) {
    for (const json& member : value) {
      check_mutation(member);
      (void)read_as<hollyfern::SearchPageRequest>(member);
      (void)read_as<hollyfern::TimelineRequest>(member);
      (void)read_as<hollyfern::MutationRequest>(member);
    }
  }
  return 0;
}
