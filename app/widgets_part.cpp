#include "widgets_part.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace {

// Installed: <prefix>/lib/kavri/modules beside <prefix>/bin; in a build
// folder the same, below it. A folder of its own below lib/kavri: CPack
// takes a shared object right in /usr/lib/<folder> for a library the
// linker finds, and calls ldconfig for it.
std::string widgetsPartPath()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return (program.parent_path() / ".." / "lib" / "kavri" / "modules" / "kavri-widgets.so")
        .lexically_normal()
        .string();
}

}  // namespace

int runWithWidgets(int& argc, char** argv, const CommandLine::Options* commandLine)
{
    const std::string path = widgetsPartPath();
    void* part = dlopen(path.c_str(), RTLD_NOW);
    auto* run = part ? reinterpret_cast<WidgetsRun*>(dlsym(part, kWidgetsRunName)) : nullptr;
    if (!run) {
        std::fprintf(stderr, "Kavri: its windows cannot be loaded: %s\n", dlerror());
        return CommandLine::kFailure;
    }
    return run(argc, argv, commandLine);
}
