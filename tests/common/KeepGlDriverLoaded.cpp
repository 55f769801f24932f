// Linked into every test program of a sanitizer build.
//
// Mesa's GLX unloads the software GL driver when the X connection closes, which
// happens before LeakSanitizer runs at exit. The driver keeps one allocation
// made in a pthread_once for the life of the process; once its code is
// unmapped, the leak report cannot name the module and no suppression can
// match it. Loading the driver here with RTLD_NODELETE keeps it mapped to the
// end, so the report names "swrast_dri" and tests/lsan.supp covers it.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

struct KeepGlDriverLoaded {
  KeepGlDriverLoaded() {
    std::string dirs = "/usr/lib/x86_64-linux-gnu/dri";
    if (const char *env = std::getenv("LIBGL_DRIVERS_PATH"); env && *env) dirs = std::string(env) + ":" + dirs;
    std::size_t start = 0;
    while (start <= dirs.size()) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const std::string path = dirs.substr(start, end - start) + "/swrast_dri.so";
      if (dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE)) return;
      start = end + 1;
    }
  }
} keepGlDriverLoaded;

}  // namespace
