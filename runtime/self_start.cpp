#include "self_start.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Runtime {

namespace {
void attach(posix_spawn_file_actions_t& files, int ours, int number, int nullMode)
{
    if (ours < 0)
        posix_spawn_file_actions_addopen(&files, number, "/dev/null", nullMode, 0);
    else
        posix_spawn_file_actions_adddup2(&files, ours, number);
}
}  // namespace

pid_t startOurselvesAgain(
    std::initializer_list<const char*> arguments, const StandardStreams& streams, Handed handed)
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    attach(files, streams.input, 0, O_RDONLY);
    attach(files, streams.output, 1, O_WRONLY);
    attach(files, streams.error, 2, O_WRONLY);
    if (handed.fd >= 0)
        posix_spawn_file_actions_adddup2(&files, handed.fd, handed.as);
    posix_spawn_file_actions_addclosefrom_np(&files, handed.fd >= 0 ? handed.as + 1 : 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigfillset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &mask);
    // posix_spawn takes writable strings.
    std::vector<std::string> words{"Kavri"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", &files, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

}  // namespace Runtime
