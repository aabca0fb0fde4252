// The OpenGL driver of a test or benchmark process. Header-only: the benchmarks that
// draw link no test support.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

// Keeps every OpenGL driver the process has loaded (Mesa's *_dri.so, and its GLX library)
// loaded until the process ends. Mesa unloads its driver when the display closes: the
// leak check at the exit then cannot scan the driver's globals (what they hold shows as
// leaked from an unknown module), and under the thread sanitizer a library that a
// "called_from_lib" entry matched must not go away. Call it once a GL context was made;
// again is harmless.
inline void keepLoadedGLDriversLoaded() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            const size_t slash = name.rfind('/');
            const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
            const bool driver = file.size() > 7 && file.compare(file.size() - 7, 7, "_dri.so") == 0;
            if (driver || file.rfind("libGLX_mesa.so", 0) == 0)
                static_cast<std::vector<std::string>*>(data)->push_back(name);
            return 0;
        },
        &drivers);
    // RTLD_NOLOAD: only what is loaded already; RTLD_NODELETE: no dlclose unloads it now.
    for (const std::string& path : drivers) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
