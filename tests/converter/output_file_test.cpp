// Where the JPEG lands: a new file beside the output that takes its place
// only once complete, written where a link points, with the mode, owner
// and group of the file it replaces; a disk that fills up leaves the
// earlier output as it was.

#include "test_support.h"

#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <fstream>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const bytes earlier_output = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
using names = std::vector<std::string>;

// Pixels with no pattern, so the JPEG stays large even at low quality.
bmp_fixture noise_picture(uint16_t width, uint16_t height)
{
    bmp_fixture picture{.width = width, .height = height, .bit_count = 24};
    uint32_t state = 12345;
    for (unsigned i = 0; i < unsigned(width) * height; ++i) {
        state = state * 1664525u + 1013904223u;
        picture.pixels.push_back(state >> 8);
    }
    return picture;
}

mode_t mode_of(const fs::path& file)
{
    struct stat info;
    return stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

class output_file : public morvel_test {
protected:
    void TearDown() override
    {
        for (const fs::path& disk : disks)
            umount2(disk.c_str(), MNT_DETACH);
        morvel_test::TearDown();
    }
    // A tmpfs of its own under the test folder; false where mounting is not
    // allowed.
    bool mount_disk(const std::string& name, const char* options)
    {
        fs::create_directory(path(name));
        if (mount("tmpfs", path(name).c_str(), "tmpfs", 0, options) != 0)
            return false;
        disks.push_back(path(name));
        return true;
    }
    void put_input(const bmp_fixture& picture = block_picture(40, 24, 24)) const
    {
        write_file(path("in.bmp"), picture.file_bytes());
    }
    std::vector<fs::path> disks;
};

TEST_F(output_file, full_disk_leaves_the_earlier_output)
{
    if (!mount_disk("disk", "size=64k,mode=0755"))
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    put_input(noise_picture(256, 256));  // about 190 KB as JPEG at quality 100
    write_file(path("disk/out.jpg"), earlier_output);

    for (const std::string output : {"disk/out.jpg", "disk/new.jpg"}) {
        SCOPED_TRACE(output);
        run_result result = run({"-Q100", "in.bmp", output});
        EXPECT_EQ(result.err.rfind("Output file write error", 0), 0u) << result.err;
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out.find("Success"), std::string::npos);
        EXPECT_EQ(folder_entries(path("disk")), names{"out.jpg"});
        EXPECT_EQ(read_file(path("disk/out.jpg")), earlier_output);
    }

    put_input();
    run_result small = run({"in.bmp", "disk/out.jpg"});
    ASSERT_EQ(small.status, 0) << small.err;
    EXPECT_TRUE(decode_jpeg(path("disk/out.jpg")).ok);
    EXPECT_EQ(folder_entries(path("disk")), names{"out.jpg"});
}

TEST_F(output_file, folder_that_cannot_take_a_file)
{
    if (!mount_disk("disk", "size=64k,mode=0755"))
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    write_file(path("disk/out.jpg"), earlier_output);
    ASSERT_EQ(mount("tmpfs", path("disk").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    fs::create_directory(path("folder.jpg"));
    put_input();

    for (const std::string output : {"disk/out.jpg", "disk/new.jpg", "folder.jpg", "gone/out.jpg"}) {
        SCOPED_TRACE(output);
        run_result result = run({"in.bmp", output});
        EXPECT_EQ(
            result.out, banner_line() + "in.bmp -> " + output + " (Quality:75%)\nCan't open output_file.\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 1);
    }
    EXPECT_EQ(read_file(path("disk/out.jpg")), earlier_output);
    EXPECT_TRUE(fs::is_empty(path("folder.jpg")));
    EXPECT_EQ(folder_entries(folder), (names{"disk", "folder.jpg", "in.bmp"}));
}

// Links stay links: the picture goes where they point, relative targets
// counted from the link's own folder, and a dangling link creates its file.
TEST_F(output_file, links_are_written_through)
{
    put_input();
    fs::create_directories(path("pics"));
    fs::create_directories(path("hop"));
    write_file(path("pics/old.jpg"), earlier_output);
    fs::create_symlink("pics/old.jpg", path("old.jpg"));
    fs::create_symlink("pics/fresh.jpg", path("dangling.jpg"));
    fs::create_symlink("../pics/far.jpg", path("hop/second"));
    fs::create_symlink("hop/second", path("chain.jpg"));

    for (const std::string output : {"old.jpg", "dangling.jpg", "chain.jpg"}) {
        SCOPED_TRACE(output);
        run_result result = run({"in.bmp", output});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(fs::is_symlink(path(output)));
        EXPECT_TRUE(decode_jpeg(path(output)).ok);
    }
    EXPECT_EQ(folder_entries(path("pics")), (names{"far.jpg", "fresh.jpg", "old.jpg"}));
    EXPECT_EQ(folder_entries(path("hop")), names{"second"});

    fs::create_symlink("loop.jpg", path("loop.jpg"));
    run_result loop = run({"in.bmp", "loop.jpg"});
    EXPECT_NE(loop.out.find("Can't open output_file.\n"), std::string::npos);
    EXPECT_EQ(loop.status, 1);

    write_file(path("pics/old.jpg"), earlier_output);
    write_file(path("in.bmp"), bytes{'B', 'M'});
    run_result refused = run({"in.bmp", "old.jpg"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(read_file(path("pics/old.jpg")), earlier_output);
    EXPECT_EQ(folder_entries(path("pics")), (names{"far.jpg", "fresh.jpg", "old.jpg"}));
}

std::string sysctl_text(const char* path)
{
    bytes text = read_file(path);
    std::string value(text.begin(), text.end());
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    return value;
}

// fs.protected_symlinks on for the test's life, where it can be.
class protected_links {
public:
    protected_links() : before(sysctl_text(file))
    {
        if (before != "1")
            std::ofstream(file) << "1";
        on = sysctl_text(file) == "1";
    }
    ~protected_links()
    {
        if (!before.empty() && before != "1")
            std::ofstream(file) << before;
    }
    static constexpr const char* file = "/proc/sys/fs/protected_symlinks";
    std::string before;
    bool on = false;
};

// Links are followed only where the kernel follows them: one another user
// planted in a sticky folder (as /tmp is) is refused, and what it points
// at is kept; the user's own link there is still written through.
TEST_F(output_file, a_link_another_user_planted_in_a_sticky_folder_is_refused)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's link";
    protected_links kernel_guard;
    if (!kernel_guard.on)
        GTEST_SKIP() << "fs.protected_symlinks cannot be turned on here";
    put_input();
    fs::create_directories(path("sticky"));
    fs::create_directories(path("pics"));
    ASSERT_EQ(chmod(path("sticky").c_str(), 01777), 0);
    for (const auto& [owner_uid, followed] : {std::pair{uid_t(65534), false}, {uid_t(0), true}}) {
        SCOPED_TRACE(owner_uid);
        write_file(path("pics/target.jpg"), earlier_output);
        fs::remove(path("sticky/link.jpg"));
        fs::create_symlink(path("pics/target.jpg"), path("sticky/link.jpg"));
        ASSERT_EQ(lchown(path("sticky/link.jpg").c_str(), owner_uid, owner_uid), 0);
        run_result result = run({"in.bmp", "sticky/link.jpg"});
        EXPECT_EQ(result.status, followed ? 0 : 1) << result.out << result.err;
        if (followed)
            EXPECT_TRUE(decode_jpeg(path("pics/target.jpg")).ok);
        else
            EXPECT_EQ(read_file(path("pics/target.jpg")), earlier_output);
        EXPECT_TRUE(fs::is_symlink(path("sticky/link.jpg")));
        EXPECT_EQ(folder_entries(path("sticky")), names{"link.jpg"});
        EXPECT_EQ(folder_entries(path("pics")), names{"target.jpg"});
    }
}

struct owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

owner owner_of(const fs::path& file)
{
    struct stat info;
    if (stat(file.c_str(), &info) != 0)
        return {uid_t(-1), gid_t(-1), mode_t(-1)};
    return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

bool operator==(const owner& a, const owner& b)
{
    return a.uid == b.uid && a.gid == b.gid && a.mode == b.mode;
}

std::ostream& operator<<(std::ostream& out, const owner& o)
{
    return out << o.uid << ":" << o.gid << " " << std::oct << o.mode << std::dec;
}

// A new output has the mode any new file gets; a replaced one keeps the
// mode it had, so a private picture stays private whatever the umask.
TEST_F(output_file, replaced_file_keeps_its_mode)
{
    put_input();
    const mode_t umask_before = umask(027);
    run_result fresh = run({"in.bmp", "new.jpg"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(mode_of(path("new.jpg")), 0640u);
    for (mode_t mode : {0600, 0604, 0666, 0700, 0755, 02640, 04700}) {
        SCOPED_TRACE(::testing::Message() << std::oct << mode);
        write_file(path("old.jpg"), earlier_output);
        ASSERT_EQ(chmod(path("old.jpg").c_str(), mode), 0);
        run_result replaced = run({"in.bmp", "old.jpg"});
        EXPECT_EQ(replaced.status, 0) << replaced.err;
        EXPECT_TRUE(decode_jpeg(path("old.jpg")).ok);
        EXPECT_EQ(mode_of(path("old.jpg")), mode);
    }
    umask(umask_before);
    EXPECT_EQ(folder_entries(folder), (names{"in.bmp", "new.jpg", "old.jpg"}));
}

// Owner and group go over where the user may give them: root gives both.
// A user who may give neither makes the file their own, and then a set-id
// bit of the old owner's must not come along.
TEST_F(output_file, replaced_file_keeps_owner_and_group_the_user_may_give)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to own files as other users";
    constexpr uid_t other = 65534;
    put_input();
    write_file(path("theirs.jpg"), earlier_output);
    ASSERT_EQ(chown(path("theirs.jpg").c_str(), other, other), 0);
    ASSERT_EQ(chmod(path("theirs.jpg").c_str(), 0640), 0);
    run_result by_root = run({"in.bmp", "theirs.jpg"});
    EXPECT_EQ(by_root.status, 0) << by_root.err;
    EXPECT_EQ(owner_of(path("theirs.jpg")), (owner{other, other, 0640}));

    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    for (const auto& [mode, left] : {std::pair{06777, 0777}, {0666, 0666}, {0646, 0646}}) {
        SCOPED_TRACE(::testing::Message() << std::oct << mode);
        write_file(path("roots.jpg"), earlier_output);
        ASSERT_EQ(chown(path("roots.jpg").c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(path("roots.jpg").c_str(), mode_t(mode)), 0);
        run_result by_other = run_morvel_as({other, other}, folder, {"in.bmp", "roots.jpg"});
        EXPECT_EQ(by_other.status, 0) << by_other.out << by_other.err;
        EXPECT_TRUE(decode_jpeg(path("roots.jpg")).ok);
        EXPECT_EQ(owner_of(path("roots.jpg")), (owner{other, other, mode_t(left)}));
    }
}

// A device takes the stream itself; it is never replaced by a file.
TEST_F(output_file, devices_are_written_to_not_replaced)
{
    put_input();
    fs::create_symlink("/dev/null", path("null.jpg"));
    for (const std::string output : {"/dev/null", "null.jpg"}) {
        SCOPED_TRACE(output);
        run_result result = run({"in.bmp", output});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("Compression : Success.\n"), std::string::npos);
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
    EXPECT_EQ(folder_entries(folder), (names{"in.bmp", "null.jpg"}));
}

// Killed while it converts, morvel takes its unfinished file with it. Its
// standard output is a pipe with room for the first two lines only, so the
// BITMAP INFO line holds it there with the new file made and not yet done.
TEST_F(output_file, a_killed_run_leaves_the_earlier_output)
{
    put_input();
    write_file(path("out.jpg"), earlier_output);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const int room = fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(room, 0);
    const std::string first_lines = banner_line() + "in.bmp -> out.jpg (Quality:75%)\n";
    const std::string filler(std::size_t(room) - first_lines.size(), 'x');
    ASSERT_EQ(write(pipe_ends[1], filler.data(), filler.size()), ssize_t(filler.size()));

    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        execl(MORVEL_PATH, MORVEL_PATH, "in.bmp", "out.jpg", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    auto unfinished_file_made = [&] {
        for (const std::string& name : folder_entries(folder))
            if (name.starts_with("."))
                return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!unfinished_file_made() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(unfinished_file_made());
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_ends[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(folder_entries(folder), (names{"in.bmp", "out.jpg"}));
    EXPECT_EQ(read_file(path("out.jpg")), earlier_output);
}

}  // namespace
