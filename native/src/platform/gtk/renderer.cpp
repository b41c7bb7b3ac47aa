#include "platform/gtk/renderer.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tolvane::platform::gtk {

namespace {

// Mesa's reading of a boolean variable: these words are true, anything else leaves it off.
bool mesa_true(const char* value) {
  if (!value) return false;
  const std::string_view v(value);
  return v == "1" || v == "true" || v == "yes" || v == "y" || v == "TRUE" || v == "YES";
}

}  // namespace

bool software_gl_only(const char* libgl_always_software, const std::filesystem::path& dri_dir) {
  if (mesa_true(libgl_always_software)) return true;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end;
       it.increment(error)) {
    // A render node is what a GPU driver offers unprivileged clients; a node this process may
    // not open (a container, a sandbox) leaves Mesa with its software rasteriser all the same.
    if (it->path().filename().string().starts_with("renderD") &&
        access(it->path().c_str(), R_OK | W_OK) == 0)
      return false;
  }
  return true;
}

bool software_gl_only() {
  return software_gl_only(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri");
}

}  // namespace tolvane::platform::gtk
