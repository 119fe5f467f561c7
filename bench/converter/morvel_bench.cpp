// Compares morvel with its peers on the same BMP files, all in one run and
// interleaved, and prints medians of the wall time and the peak resident
// memory:
//   cached    morvel, cjpeg -quality 75 and libjpeg-turbo's bare compression
//             (tjbench -componly, quality 75, 4:2:0, BGR rows as the BMP
//             holds them: no file reading or writing in its time)
//   uncached  morvel and cjpeg, each run after the file was written out and
//             dropped from the page cache (fdatasync, POSIX_FADV_DONTNEED),
//             checked with fincore; beside them morvel with the file cached
//             and the bare compression, interleaved with the cold runs
//   heights   morvel's peak memory on pictures of several heights
// With MORVEL_BASELINE=path/to/morvel another build's morvel runs among
// them, cached and cold, for a change weighed in the same run.
// Usage: morvel_bench MORVEL RUNS [--cached F...] [--uncached F...] [--heights F...]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using command = std::vector<std::string>;

struct measurement {
    double ms = 0;
    long peak_kib = 0;
};

// Runs a command with its output thrown away, or kept in `captured`.
measurement run_command(const command& words, std::string* captured = nullptr)
{
    int pipe_ends[2] = {-1, -1};
    if (captured && pipe(pipe_ends) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(captured ? pipe_ends[1] : null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : words)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (captured) {
        close(pipe_ends[1]);
        char buffer[4096];
        ssize_t got;
        while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
            captured->append(buffer, std::size_t(got));
        close(pipe_ends[0]);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", words[0].c_str());
        std::exit(1);
    }
    return {elapsed.count(), usage.ru_maxrss};
}

struct summary {
    double median_ms = 0;
    long peak_kib = 0;
};

summary summarize(std::vector<measurement> runs)
{
    if (runs.empty())
        return {};
    std::sort(
        runs.begin(), runs.end(), [](const measurement& a, const measurement& b) { return a.ms < b.ms; });
    long peak = 0;
    for (const measurement& m : runs)
        peak = std::max(peak, m.peak_kib);
    return {runs[runs.size() / 2].ms, peak};
}

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

struct conversion {
    command words;
    std::string output;
};

conversion morvel_conversion(const std::string& morvel, const std::string& bmp)
{
    return {{morvel, bmp, bmp + ".morvel.jpg"}, bmp + ".morvel.jpg"};
}

// Another build's morvel, or empty.
const std::string baseline = std::getenv("MORVEL_BASELINE") ? std::getenv("MORVEL_BASELINE") : "";

conversion baseline_conversion(const std::string& bmp)
{
    return {{baseline, bmp, bmp + ".base.jpg"}, bmp + ".base.jpg"};
}

conversion cjpeg_conversion(const std::string& bmp)
{
    return {{"cjpeg", "-quality", "75", "-outfile", bmp + ".cjpeg.jpg", bmp}, bmp + ".cjpeg.jpg"};
}

// Each run writes a new file, as a save under a new name does: freeing the
// blocks of the file a run replaces is the file system's work, and takes
// it tens of milliseconds for a large one here, in whichever run meets it.
measurement convert(const conversion& job)
{
    std::remove(job.output.c_str());
    return run_command(job.words);
}

// tjbench times compression alone from a picture already in memory and
// reports megapixels per second; that turns back into milliseconds here.
measurement bare_compression(const std::string& bmp)
{
    std::string report;
    measurement run = run_command({"tjbench", bmp, "75", "-subsamp", "420", "-componly", "-quiet", "-nowrite",
                                      "-benchtime", "0.5", "-warmup", "0.1"},
        &report);
    // Last line: BGR (TD) 4:2:0 75 WIDTH HEIGHT COMP-MPIXELS/S RATIO N/A
    std::istringstream lines(report);
    std::string line, last;
    while (std::getline(lines, line))
        if (line.find("4:2:0") != std::string::npos)
            last = line;
    std::istringstream fields(last);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
    if (words.size() < 7) {
        std::fprintf(stderr, "unexpected tjbench report: %s\n", report.c_str());
        std::exit(1);
    }
    double pixels = std::stod(words[4]) * std::stod(words[5]);
    return {pixels / std::stod(words[6]) / 1000.0, run.peak_kib};
}

bool same_contents(const std::string& a, const std::string& b)
{
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(first), {}, std::istreambuf_iterator<char>(second), {});
}

long long cached_bytes(const std::string& file)
{
    std::string resident;
    run_command({"fincore", "--bytes", "--noheadings", "--output", "RES", file}, &resident);
    return std::atoll(resident.c_str());
}

// Drops the file from the page cache; returns the bytes fincore still
// finds. Dirty pages are not dropped, so a file just made is written out
// first.
long long evict(const std::string& file)
{
    long long left = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(file.c_str(), O_RDONLY);
        if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
            std::perror(file.c_str());
            std::exit(1);
        }
        close(fd);
        left = cached_bytes(file);
        if (left == 0)
            break;
    }
    return left;
}

void load_into_cache(const std::string& file) { run_command({"cat", file}); }

// The baseline's line under a file's row: its time, morvel's against it.
void print_baseline(const summary& morvel, const summary& base, const std::string& bmp)
{
    std::printf("%-22s %8.1f ms, morvel/baseline %.2f, peak %.1f MB, same file as morvel's: %s\n",
        "  baseline", base.median_ms, morvel.median_ms / base.median_ms, base.peak_kib / 1024.0,
        same_contents(bmp + ".morvel.jpg", bmp + ".base.jpg") ? "yes" : "NO");
}

// Each round starts with another of the commands, so none always meets the
// warmest cache or the quietest moment.
template <typename Run>
std::vector<std::vector<measurement>> interleave(int rounds, const std::vector<Run>& contenders)
{
    std::vector<std::vector<measurement>> results(contenders.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            std::size_t who = (i + std::size_t(round)) % contenders.size();
            results[who].push_back(contenders[who]());
        }
    return results;
}

using contender = std::function<measurement()>;

void cached(const std::string& morvel, const std::vector<std::string>& files, int runs)
{
    std::printf("\nFile in the page cache (median ms; peak RSS MB)\n");
    std::printf("%-22s %8s %8s %8s %8s %8s %8s %8s %8s  %s\n", "file", "morvel", "cjpeg", "bare", "m/cjpeg",
        "m/bare", "morvel", "cjpeg", "tjbench", "same file as cjpeg");
    for (const std::string& bmp : files) {
        load_into_cache(bmp);
        bool color = bmp.find("gray") == std::string::npos;
        std::vector<contender> contenders = {
            [&] { return convert(morvel_conversion(morvel, bmp)); },
            [&] { return convert(cjpeg_conversion(bmp)); },
        };
        if (color)  // tjbench would compress an 8-bit file as colour rows
            contenders.push_back([&] { return bare_compression(bmp); });
        const std::size_t base_at = contenders.size();
        if (!baseline.empty())
            contenders.push_back([&] { return convert(baseline_conversion(bmp)); });
        auto results = interleave(runs, contenders);
        summary m = summarize(results[0]), c = summarize(results[1]);
        summary b = color ? summarize(results[2]) : summary{};
        bool same = same_contents(bmp + ".morvel.jpg", bmp + ".cjpeg.jpg");
        auto or_dash = [](double value, const char* format) {
            char text[32] = "-";
            if (value > 0)
                std::snprintf(text, sizeof text, format, value);
            return std::string(text);
        };
        std::printf("%-22s %8.1f %8.1f %8s %8.2f %8s %8.1f %8.1f %8s  %s\n", base_name(bmp).c_str(),
            m.median_ms, c.median_ms, or_dash(b.median_ms, "%.1f").c_str(), m.median_ms / c.median_ms,
            or_dash(b.median_ms ? m.median_ms / b.median_ms : 0, "%.2f").c_str(), m.peak_kib / 1024.0,
            c.peak_kib / 1024.0, or_dash(b.peak_kib / 1024.0, "%.1f").c_str(), same ? "yes" : "NO");
        if (!baseline.empty())
            print_baseline(m, summarize(results[base_at]), bmp);
    }
}

void uncached(const std::string& morvel, const std::vector<std::string>& files, int runs)
{
    std::printf("\nFile dropped from the page cache before every cold run (median ms; peak RSS MB)\n");
    std::printf("%-22s %8s %8s %8s %8s %10s %8s %9s %8s %8s  %s\n", "file", "morvel", "cjpeg", "m/cjpeg",
        "m cached", "cold/cached", "bare", "cold/bare", "morvel", "cjpeg",
        "fincore bytes before a cold run (most)");
    for (const std::string& bmp : files) {
        long long most_left = 0;
        auto cold = [&](const conversion& job) {
            most_left = std::max(most_left, evict(bmp));
            return convert(job);
        };
        std::vector<contender> contenders = {
            [&] { return cold(morvel_conversion(morvel, bmp)); },
            [&] { return cold(cjpeg_conversion(bmp)); },
            [&] {
                load_into_cache(bmp);
                return convert(morvel_conversion(morvel, bmp));
            },
            [&] { return bare_compression(bmp); },
        };
        if (!baseline.empty())
            contenders.push_back([&] { return cold(baseline_conversion(bmp)); });
        auto results = interleave(runs, contenders);
        summary m = summarize(results[0]), c = summarize(results[1]), warm = summarize(results[2]),
                b = summarize(results[3]);
        std::printf("%-22s %8.1f %8.1f %8.2f %8.1f %10.2f %8.1f %9.2f %8.1f %8.1f  %lld\n",
            base_name(bmp).c_str(), m.median_ms, c.median_ms, m.median_ms / c.median_ms, warm.median_ms,
            m.median_ms / warm.median_ms, b.median_ms, m.median_ms / b.median_ms, m.peak_kib / 1024.0,
            c.peak_kib / 1024.0, most_left);
        if (!baseline.empty())
            print_baseline(m, summarize(results[4]), bmp);
    }
}

void heights(const std::string& morvel, const std::vector<std::string>& files, int runs)
{
    std::printf("\nmorvel's peak memory by picture size (file cached)\n");
    for (const std::string& bmp : files) {
        std::vector<measurement> samples;
        for (int i = 0; i < runs; ++i)
            samples.push_back(convert(morvel_conversion(morvel, bmp)));
        summary s = summarize(samples);
        std::printf("%-22s %8.1f MB  (%.0f ms)\n", base_name(bmp).c_str(), s.peak_kib / 1024.0, s.median_ms);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(
            stderr, "usage: %s MORVEL RUNS [--cached F...] [--uncached F...] [--heights F...]\n", argv[0]);
        return 2;
    }
    std::string morvel = argv[1];
    int runs = std::max(1, std::atoi(argv[2]));
    std::map<std::string, std::vector<std::string>> groups;
    std::string group;
    for (int i = 3; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) == 0)
            group = word.substr(2);
        else
            groups[group].push_back(word);
    }
    std::printf("%d runs of each, interleaved; medians of wall time, peak of ru_maxrss\n", runs);
    if (!groups["cached"].empty())
        cached(morvel, groups["cached"], runs);
    if (!groups["uncached"].empty())
        uncached(morvel, groups["uncached"], runs);
    if (!groups["heights"].empty())
        heights(morvel, groups["heights"], runs);
    return 0;
}
