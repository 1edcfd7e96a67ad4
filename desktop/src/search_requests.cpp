// The registry's decisions on sessions, lanes and request ids.
#include "search_requests.h"

#include "hollyfern/store/ids.h"

namespace hollyfern {

std::string SearchRequests::begin_session() {
  withdraw(quick_);
  withdraw(page_);
  session_ = new_id();
  return *session_;
}

Result<SearchCancellation> SearchRequests::begin(const std::string& session, SearchLane lane,
                                                 std::uint32_t request_id) {
  HF_TRY(same_session(session));
  Slot& held = slot(lane);
  // The registered search goes on when the newcomer is not newer.
  if (held && held->request_id >= request_id) return search_cancelled();
  withdraw(held);
  held = Registration{request_id, SearchCancellation()};
  return held->cancellation;
}

Result<bool> SearchRequests::cancel(const std::string& session, SearchLane lane,
                                    std::uint32_t request_id) {
  HF_TRY(same_session(session));
  Slot& held = slot(lane);
  if (held) {
    if (request_id < held->request_id) return false;
    if (request_id == held->request_id) {
      held->cancellation.cancel();
      return true;
    }
    withdraw(held);
  }
  // Registered already cancelled, so the search with this id is refused when it arrives.
  held = Registration{request_id, SearchCancellation()};
  held->cancellation.cancel();
  return true;
}

Result<void> SearchRequests::same_session(const std::string& session) const {
  if (!session_ || *session_ != session) return search_cancelled();
  return {};
}

SearchRequests::Slot& SearchRequests::slot(SearchLane lane) {
  switch (lane) {
    case SearchLane::quick:
      return quick_;
    case SearchLane::page:
      return page_;
  }
  return quick_;
}

void SearchRequests::withdraw(Slot& slot) {
  if (slot) slot->cancellation.cancel();
  slot.reset();
}

}  // namespace hollyfern
