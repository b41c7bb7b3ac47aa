#pragma once
// Whether the web view's compositor would run on a real GPU or on Mesa's software rasteriser.

#include <filesystem>

namespace tolvane::platform::gtk {

// True when OpenGL here can only be software: no GPU render node this process may open, or Mesa
// told to rasterise in software. Decided from the device folder and the environment, without
// creating a GL context (that alone would cost start-up more than the answer saves).
bool software_gl_only(const char* libgl_always_software, const std::filesystem::path& dri_dir);

// The same for this process: LIBGL_ALWAYS_SOFTWARE and /dev/dri.
bool software_gl_only();

}  // namespace tolvane::platform::gtk
