#include "app/desktop_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace vorlin {

int run_desktop(int argc, char** argv)
{
    std::error_code ec;
    const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    const std::filesystem::path candidates[] = {bin / "libvorlin-desktop.so",
                                                bin.parent_path() / "lib" / "vorlin-reader" / "libvorlin-desktop.so"};
    std::string errors;
    for (const auto& candidate : candidates) {
        if (!std::filesystem::exists(candidate, ec)) continue;
        // The module stays loaded until the process ends.
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            errors += dlerror();
            continue;
        }
        using Entry = int (*)(int, char**);
        if (auto entry = reinterpret_cast<Entry>(dlsym(module, "vorlin_run_app"))) return entry(argc, argv);
        errors += "vorlin_run_app not found in " + candidate.string();
    }
    std::cerr << "vorlin-reader: no se pudo cargar la interfaz de escritorio. " << errors << "\n";
    return 1;
}

} // namespace vorlin
