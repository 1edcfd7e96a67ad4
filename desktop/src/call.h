// One command call that passed the bridge's checks, as the dispatcher and the command frame
// take it. Apart from bridge.h, so that the shells and whatever includes the dispatcher do
// without the JSON library's header.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "shell.h"

namespace hollyfern {

struct Call {
  std::string command;  // one of the 19 names
  nlohmann::json args;  // the argument object, as the page sent it
  Reply reply;
};

}  // namespace hollyfern
