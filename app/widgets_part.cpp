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

// One of the part's runs; says why and gives none when it cannot be loaded.
void* partsRun(const char* name)
{
    const std::string path = widgetsPartPath();
    void* part = dlopen(path.c_str(), RTLD_NOW);
    void* run = part ? dlsym(part, name) : nullptr;
    if (!run)
        std::fprintf(stderr, "Kavri: its windows cannot be loaded: %s\n", dlerror());
    return run;
}

}  // namespace

int runWithWidgets(int& argc, char** argv, const CommandLine::Options* commandLine)
{
    auto* run = reinterpret_cast<WidgetsRun*>(partsRun(kWidgetsRunName));
    return run ? run(argc, argv, commandLine) : CommandLine::kFailure;
}

int runNotificationSender(int& argc, char** argv)
{
    auto* run = reinterpret_cast<NotificationSenderRun*>(partsRun(kNotificationSenderRunName));
    return run ? run(argc, argv) : CommandLine::kFailure;
}
