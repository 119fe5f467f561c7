// run_timed SECONDS REPORT COMMAND [ARG...]
// Runs COMMAND, its output and errors inherited, killed after SECONDS;
// writes "microseconds peakKB" of that run to REPORT and exits with the
// command's status (124 when killed, 127 when it could not start), like
// `timeout SECONDS /usr/bin/time -f %M -o REPORT COMMAND` but timing from
// the spawn to the reaping, in microseconds, and costing no programs of
// its own inside that time.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

volatile sig_atomic_t timedOut = 0;
pid_t child = 0;

void onAlarm(int)
{
    timedOut = 1;
    kill(child, SIGKILL);
}

long long nowMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: run_timed SECONDS REPORT COMMAND [ARG...]\n");
        return 2;
    }
    const unsigned seconds = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    struct sigaction alarmAction { };
    alarmAction.sa_handler = onAlarm;
    sigaction(SIGALRM, &alarmAction, nullptr);

    const long long start = nowMicroseconds();
    if (const int failed = posix_spawnp(&child, argv[3], nullptr, nullptr, argv + 3, environ)) {
        std::fprintf(stderr, "run_timed: %s: cannot start (%s)\n", argv[3], std::strerror(failed));
        return 127;
    }
    alarm(seconds);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR) {
            std::perror("run_timed: wait4");
            return 125;
        }
    const long long end = nowMicroseconds();
    alarm(0);

    FILE* report = std::fopen(argv[2], "w");
    if (!report || std::fprintf(report, "%lld %ld\n", end - start, usage.ru_maxrss) < 0 ||
        std::fclose(report)) {
        std::perror("run_timed: report");
        return 125;
    }
    if (timedOut)
        return 124;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
