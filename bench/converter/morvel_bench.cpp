// Runs morvel and cjpeg -quality 75 on the same BMP files, alternating, and
// prints the median wall time and the peak resident memory of both.
// Usage: morvel_bench MORVEL RUNS FILE... [--heights FILE_LOW FILE_HIGH]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct measurement {
    double seconds = 0;
    long peak_kib = 0;
};

measurement run_quietly(const std::vector<std::string>& command)
{
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", command[0].c_str());
        std::exit(1);
    }
    return {elapsed.count(), usage.ru_maxrss};
}

struct summary {
    double median_seconds;
    long peak_kib;
};

summary summarize(std::vector<measurement> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const measurement& a, const measurement& b) { return a.seconds < b.seconds; });
    long peak = 0;
    for (const measurement& m : runs)
        peak = std::max(peak, m.peak_kib);
    return {runs[runs.size() / 2].seconds, peak};
}

std::vector<std::string> morvel_command(const std::string& morvel, const std::string& bmp)
{
    return {morvel, bmp, bmp + ".morvel.jpg"};
}

std::vector<std::string> cjpeg_command(const std::string& bmp)
{
    return {"cjpeg", "-quality", "75", "-outfile", bmp + ".cjpeg.jpg", bmp};
}

std::string base_name(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

void compare(const std::string& morvel, const std::string& bmp, int runs)
{
    std::vector<measurement> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        // Alternate who goes first so neither always meets a warmer cache.
        if (i % 2 == 0) {
            ours.push_back(run_quietly(morvel_command(morvel, bmp)));
            theirs.push_back(run_quietly(cjpeg_command(bmp)));
        } else {
            theirs.push_back(run_quietly(cjpeg_command(bmp)));
            ours.push_back(run_quietly(morvel_command(morvel, bmp)));
        }
    }
    summary m = summarize(ours), c = summarize(theirs);
    std::printf("%-26s %9.0f ms %9.0f ms %7.2f %10.1f MB %10.1f MB\n", base_name(bmp).c_str(),
                m.median_seconds * 1000, c.median_seconds * 1000, m.median_seconds / c.median_seconds,
                m.peak_kib / 1024.0, c.peak_kib / 1024.0);
}

void memory_by_height(const std::string& morvel, const std::string& low, const std::string& high, int runs)
{
    std::printf("\nmorvel peak memory, same width, two heights:\n");
    for (const std::string& bmp : {low, high}) {
        std::vector<measurement> samples;
        for (int i = 0; i < runs; ++i)
            samples.push_back(run_quietly(morvel_command(morvel, bmp)));
        summary s = summarize(samples);
        std::printf("%-26s %10.1f MB  (%.0f ms)\n", base_name(bmp).c_str(), s.peak_kib / 1024.0,
                    s.median_seconds * 1000);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s MORVEL RUNS FILE... [--heights LOW HIGH]\n", argv[0]);
        return 2;
    }
    std::string morvel = argv[1];
    int runs = std::max(1, std::atoi(argv[2]));
    std::printf("%d runs each, median wall time, peak resident memory (ru_maxrss)\n", runs);
    std::printf("%-26s %12s %12s %7s %13s %13s\n", "file", "morvel", "cjpeg -q75", "ratio",
                "morvel RSS", "cjpeg RSS");
    int i = 3;
    for (; i < argc && std::string(argv[i]) != "--heights"; ++i)
        compare(morvel, argv[i], runs);
    if (i + 2 < argc)
        memory_by_height(morvel, argv[i + 1], argv[i + 2], runs);
    return 0;
}
