#include "store.h"

namespace hollyfern {

// Folder identity checks arrive with the managed locations; until then there is nothing to
// verify.
Result<void> Store::verify_root_locations() const {
  return {};
}

}  // namespace hollyfern
