// Which renderer the window's drawing policy takes the machine to have: a GPU only with a render
// node and without Mesa's software renderer forced.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "gtk_shell.h"
#include "support/temp_dir.h"

namespace hollyfern {
namespace {

using testing::TempDir;

struct RendererCase {
  const char* what;
  std::vector<std::string> devices;  // files in the device folder; none: the folder is missing
  std::optional<std::string> forced_software;
  Renderer expected;
};

TEST(MachineRenderer, NeedsARenderNodeAndNoForcedSoftware) {
  const RendererCase cases[] = {
      {"no device folder (a virtual display, a container)", {}, std::nullopt, Renderer::software},
      {"a display card without a render node", {"card0"}, std::nullopt, Renderer::software},
      {"a render node", {"card0", "renderD128"}, std::nullopt, Renderer::gpu},
      {"a render node, software forced", {"renderD128"}, "1", Renderer::software},
      {"a render node, the software switch off", {"renderD128"}, "0", Renderer::gpu},
      {"a render node, the software switch empty", {"renderD128"}, "", Renderer::gpu},
  };
  for (const RendererCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string devices = dir / "dri";
    for (const std::string& device : c.devices)
      testing::write_file(devices + "/" + device);
    if (c.forced_software) {
      setenv("LIBGL_ALWAYS_SOFTWARE", c.forced_software->c_str(), 1);
    } else {
      unsetenv("LIBGL_ALWAYS_SOFTWARE");
    }
    EXPECT_EQ(machine_renderer(devices), c.expected);
  }
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

}  // namespace
}  // namespace hollyfern
