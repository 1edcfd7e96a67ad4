// The search request registry: the current search session and, per lane (quick, page), the
// one registered search with its cancellation handle. Decides by session text and request id
// alone; never blocks, never touches the store. Callers hold the Runtime's mutex around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hollyfern/cancellation.h"
#include "hollyfern/result.h"
#include "protocol.h"

namespace hollyfern {

class SearchRequests {
 public:
  // Cancels and forgets the registration of both lanes and starts a new session; returns its
  // id (a random version 4 UUID text).
  std::string begin_session();
  // Registers `request_id` in the lane, cancelling the search it replaces; fails with
  // search_cancelled for another session or a request id not newer than the registered one.
  Result<SearchCancellation> begin(const std::string& session, SearchLane lane,
                                   std::uint32_t request_id);
  // Withdraws the request, also ahead of its arrival; false when the lane already holds a
  // newer one. Fails with search_cancelled for another session.
  Result<bool> cancel(const std::string& session, SearchLane lane, std::uint32_t request_id);

 private:
  struct Registration {
    std::uint32_t request_id = 0;
    SearchCancellation cancellation;
  };
  using Slot = std::optional<Registration>;

  Result<void> same_session(const std::string& session) const;
  Slot& slot(SearchLane lane);
  // Cancels the slot's registration, if any, and empties it.
  static void withdraw(Slot& slot);

  std::optional<std::string> session_;
  Slot quick_;
  Slot page_;
};

}  // namespace hollyfern
