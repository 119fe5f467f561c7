#include "run_files.h"

#include "messages.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <cstring>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void cannot_open(const char* message)
{
    print_message("%s", message);
    std::exit(EXIT_FAILURE);
}

bool is_regular(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// The unfinished JPEG. The path is kept as a plain pointer as well, for the
// signal handler, which may touch nothing else.
std::string unfinished_path;
const char* volatile unfinished = nullptr;
std::string final_path;
// The empty file a dangling link's target was made as, until replaced.
std::string made_path;
const char* volatile made_through_link = nullptr;

void remove_unfinished()
{
    if (unfinished)
        unlink(unfinished);
    if (made_through_link)
        unlink(made_through_link);
    unfinished = nullptr;
    made_through_link = nullptr;
}

void remove_unfinished_and_die(int signal_number)
{
    if (unfinished)
        unlink(unfinished);
    if (made_through_link)
        unlink(made_through_link);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Holds the ending signals back while a new file is made and named as
// unfinished, so none can end the run with the file made but not named.
class ending_signals_held {
public:
    ending_signals_held()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : ending_signals)
            sigaddset(&held, signal_number);
        pthread_sigmask(SIG_BLOCK, &held, &before);
    }
    ~ending_signals_held() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }

private:
    sigset_t before;
};

void remove_unfinished_on_every_exit()
{
    std::atexit(remove_unfinished);
    for (int signal_number : ending_signals) {
        struct sigaction action = {}, before = {};
        action.sa_handler = remove_unfinished_and_die;
        sigaction(signal_number, nullptr, &before);
        if (before.sa_handler != SIG_IGN)  // keep what nohup and the like asked for
            sigaction(signal_number, &action, nullptr);
    }
}

bool is_link(const std::string& name)
{
    struct stat info;
    return lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Where the kernel's following of links ended for an open descriptor.
std::string real_path_of(int fd)
{
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::string real(PATH_MAX, '\0');
    ssize_t size = readlink(self.c_str(), real.data(), real.size());
    if (size <= 0 || std::size_t(size) >= real.size())
        return {};
    real.resize(std::size_t(size));
    return real;
}

// A new file in the target's folder, created exclusively so nothing another
// user placed there is written through. Mode 0666 lets the umask and the
// folder's default ACL decide, as for any new file; a replacement starts
// readable by its maker alone and gets the replaced file's mode later.
int create_file_beside(const std::string& target, mode_t mode)
{
    fs::path path(target);
    std::string stem = path.parent_path().string();
    stem += (stem.empty() ? "." : "/.") + path.filename().string().substr(0, 200) + ".";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06x", random() & 0xFFFFFFu);
        unfinished_path = stem + suffix;
        int fd;
        {
            ending_signals_held held;
            fd = open(unfinished_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0)
                unfinished = unfinished_path.c_str();
        }
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Owner and group where this user may give them: root may give both, an
// owner a group of the user's own. Otherwise the file stays the user's.
bool give_owner_and_group(int fd, const struct stat& replaced)
{
    return fchown(fd, replaced.st_uid, replaced.st_gid) == 0 || fchown(fd, uid_t(-1), replaced.st_gid) == 0;
}

// The new file stands in for the old one, so whoever could read the old
// one, and no one else, can read it. A set-id bit stays only with the
// owner or group it was set for.
void take_place_of(int fd, const struct stat& replaced)
{
    give_owner_and_group(fd, replaced);
    struct stat now;
    if (fstat(fd, &now) != 0)
        return;
    mode_t mode = replaced.st_mode & 07777;
    if (now.st_uid != replaced.st_uid)
        mode &= ~mode_t(S_ISUID);
    if (now.st_gid != replaced.st_gid)
        mode &= ~mode_t(S_ISGID);
    fchmod(fd, mode);
}

// Links are followed by the kernel alone, as an open() follows them, so
// one it refuses to follow (fs.protected_symlinks: another user's link in
// a sticky folder) is refused here too; the new file is made beside the
// file the link leads to.
int open_target(const std::string& name)
{
    int probe = open(name.c_str(), O_PATH | O_CLOEXEC);
    if (probe < 0) {
        if (errno != ENOENT)
            return -1;
        if (!is_link(name)) {
            final_path = name;
            return create_file_beside(name, 0666);
        }
        // A dangling link: the kernel makes the file it points at, which
        // the new one replaces; it goes again if the run fails.
        probe = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (probe < 0)
            return -1;
        {
            ending_signals_held held;
            made_path = real_path_of(probe);
            if (!made_path.empty())
                made_through_link = made_path.c_str();
        }
        close(probe);
        if (made_path.empty())
            return -1;
        final_path = made_path;
        return create_file_beside(final_path, 0666);
    }
    struct stat info;
    const bool known = fstat(probe, &info) == 0;
    // A device or a pipe gets the stream itself: it cannot be replaced by
    // a file, and must not be. So does a file that no folder names (a
    // descriptor handed down as /proc/self/fd/N): there is no name to
    // replace, and its owner discards it when the run fails.
    const bool in_place = known && (!S_ISREG(info.st_mode) || info.st_nlink == 0);
    final_path = in_place || !is_link(name) ? name : real_path_of(probe);
    close(probe);
    if (!known || final_path.empty())
        return -1;
    if (in_place)
        return open(name.c_str(), O_WRONLY | O_CLOEXEC | (S_ISREG(info.st_mode) ? O_TRUNC : 0));
    // A file that could not be written to before is not replaced either.
    if (faccessat(AT_FDCWD, final_path.c_str(), W_OK, AT_EACCESS) != 0)
        return -1;
    int fd = create_file_beside(final_path, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        take_place_of(fd, info);
    return fd;
}

}  // namespace

FILE* open_input(const converter_settings& settings)
{
    // Never opened when it is no regular file, and opened without waiting,
    // so a pipe without a writer is refused instead of waited for.
    const char* name = settings.input_name.c_str();
    struct stat info;
    int fd =
        stat(name, &info) == 0 && S_ISREG(info.st_mode) ? open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    FILE* input = nullptr;
    if (fd >= 0 && is_regular(fd) && fcntl(fd, F_SETFL, 0) == 0)
        input = fdopen(fd, "rb");
    if (!input) {
        if (fd >= 0)
            close(fd);
        cannot_open("Can't open input_file.\n");
    }
    return input;
}

int stored_rows_descriptor()
{
    const char* value = std::getenv("MORVEL_STORED_ROWS_FD");
    if (!value || !*value || std::strspn(value, "0123456789") != std::strlen(value) || std::strlen(value) > 9)
        return -1;
    int fd = std::atoi(value);
    struct stat info;
    if (fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
        return -1;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

void refuse_output_that_is_input(FILE* input, const converter_settings& settings)
{
    struct stat input_file, output_file;
    if (fstat(fileno(input), &input_file) != 0 || stat(settings.output_name.c_str(), &output_file) != 0)
        return;
    if (input_file.st_dev == output_file.st_dev && input_file.st_ino == output_file.st_ino) {
        std::fprintf(stderr, "Output file is the input file: %s\n", settings.output_name.c_str());
        std::exit(EXIT_FAILURE);
    }
}

FILE* open_output(const converter_settings& settings)
{
    remove_unfinished_on_every_exit();
    int fd = open_target(settings.output_name);
    FILE* output = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!output) {
        if (fd >= 0)
            close(fd);
        remove_unfinished();
        cannot_open("Can't open output_file.\n");
    }
    return output;
}

void finish_output(FILE* output)
{
    // The sync costs one flush per picture and makes sure the name never
    // points at a file the disk does not hold yet; late write errors of
    // network file systems show up here too.
    bool written = std::fflush(output) == 0 && (!unfinished || fsync(fileno(output)) == 0);
    written = std::fclose(output) == 0 && written;
    if (!written)
        fatal_error("Output file write error");
    if (unfinished && std::rename(unfinished, final_path.c_str()) != 0)
        fatal_error("Output file write error");
    unfinished = nullptr;
    made_through_link = nullptr;
}
