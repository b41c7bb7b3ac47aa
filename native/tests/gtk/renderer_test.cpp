// software_gl_only over device folders made for each case: the web view gives up GL compositing
// only where GL could not be anything but Mesa's software rasteriser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gtk/renderer.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  std::vector<std::string> nodes;  // files in the device folder; "-" before a name: no access
  const char* libgl_always_software;
  bool software;
};

TEST(Renderer, SoftwareOnlyWithoutAUsableRenderNodeOrWhenMesaIsTold) {
  const Case cases[] = {
      {"no device folder at all", {}, nullptr, true},
      {"a card but no render node", {"card0"}, nullptr, true},
      {"a render node", {"card0", "renderD128"}, nullptr, false},
      {"a render node that cannot be opened", {"card0", "-renderD128"}, nullptr, true},
      {"a second render node that can", {"-renderD128", "renderD129"}, nullptr, false},
      {"Mesa told to use software", {"renderD128"}, "1", true},
      {"Mesa told so in words", {"renderD128"}, "true", true},
      {"the variable set to no", {"renderD128"}, "0", false},
      {"the variable empty", {"renderD128"}, "", false},
  };
  const fs::path root = fs::temp_directory_path() / ("renderer-test-" + std::to_string(getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    const fs::path dri = root / "dri";
    if (!c.nodes.empty()) fs::create_directories(dri);
    for (std::string node : c.nodes) {
      const bool closed = node.starts_with("-");
      if (closed) node.erase(0, 1);
      std::ofstream(dri / node).put('\n');
      if (closed) chmod((dri / node).c_str(), 0);
    }
    // Root opens anything: the closed node would read as usable.
    if (geteuid() == 0 && c.name == std::string("a render node that cannot be opened")) continue;
    EXPECT_EQ(tolvane::platform::gtk::software_gl_only(c.libgl_always_software, dri), c.software);
  }
  fs::remove_all(root);
}

}  // namespace
