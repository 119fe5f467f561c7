// A BMP still being written, its writer telling morvel through
// MORVEL_STORED_ROWS_FD how many rows from the top are stored: morvel reads
// each band only once it is stored, so the JPEG is the one the finished
// file gives, and a writer that stops early makes a short file.

#include "test_support.h"

#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Whether what was sent to this end of a socket has been read from it
// (by the other holder of the end), within a limit.
bool read_from(int end)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int queued = 0;
    while (ioctl(end, FIONREAD, &queued) == 0 && queued > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return queued == 0;
}

class stored_rows : public morvel_test {
protected:
    // Tall enough for several of morvel's bands.
    bmp_fixture picture = block_picture(640, 1200, 24);

    bytes whole_file_jpeg()
    {
        write_file(path("whole.bmp"), picture.file_bytes());
        const run_result result = run({"whole.bmp", "whole.jpg"});
        EXPECT_EQ(result.status, 0) << result.err;
        return read_file(path("whole.jpg"));
    }

    // The file as its writer starts it: headers, and pixels still zero.
    int start_growing_file()
    {
        const bytes file = picture.file_bytes();
        bytes headers(file.begin(), file.begin() + picture.pixel_offset());
        headers.resize(file.size(), 0);
        write_file(path("growing.bmp"), headers);
        return open(path("growing.bmp").c_str(), O_WRONLY | O_CLOEXEC);
    }

    // Stores the top `rows` rows (the file's last) in pieces, telling each;
    // `after_first` runs once the first count is told.
    void store_top_rows(int file, int teller, uint32_t rows, const std::function<void()>& after_first)
    {
        const bytes whole = picture.file_bytes();
        const uint32_t length = picture.row_length();
        for (uint32_t done = 0; done < rows;) {
            const uint32_t now = std::min(rows, done + 97);
            const std::size_t start = picture.pixel_offset() + std::size_t(picture.height - now) * length;
            ASSERT_EQ(pwrite(file, whole.data() + start, std::size_t(now - done) * length, off_t(start)),
                ssize_t(std::size_t(now - done) * length));
            const uint8_t count[4] = {
                uint8_t(now), uint8_t(now >> 8), uint8_t(now >> 16), uint8_t(now >> 24)};
            ASSERT_EQ(send(teller, count, sizeof count, MSG_NOSIGNAL), 4);
            if (done == 0)
                after_first();
            done = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // morvel on the growing file while `rows` rows are stored, then the end.
    run_result convert_while_storing(uint32_t rows)
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        fcntl(ends[1], F_SETFD, 0);  // morvel's end
        const int file = start_growing_file();
        run_result result;
        {
            scoped_env told("MORVEL_STORED_ROWS_FD", std::to_string(ends[1]).c_str());
            std::future<run_result> running = std::async(std::launch::async, [&] {
                return run({"growing.bmp", "out.jpg"});
            });
            // Once morvel has read the first count it holds its own copy
            // of its end, which then alone keeps that end open.
            bool ours_closed = false;
            store_top_rows(file, ends[0], rows, [&] {
                EXPECT_TRUE(read_from(ends[1])) << "morvel never read the first count";
                close(ends[1]);
                ours_closed = true;
            });
            if (!ours_closed)
                close(ends[1]);
            close(ends[0]);
            result = running.get();
        }
        close(file);
        return result;
    }
};

TEST_F(stored_rows, rows_read_as_they_are_stored_give_the_finished_files_jpeg)
{
    const bytes expected = whole_file_jpeg();
    const run_result result = convert_while_storing(picture.height);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(read_file(path("out.jpg")), expected);
}

TEST_F(stored_rows, a_writer_that_ends_early_leaves_a_short_file_and_no_jpeg)
{
    const run_result result = convert_while_storing(picture.height / 2);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Can'n read BITMAPFILE."), std::string::npos) << result.out << result.err;
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"growing.bmp"}));
}

TEST_F(stored_rows, a_variable_naming_no_pipe_or_socket_is_left_aside)
{
    const bytes expected = whole_file_jpeg();
    const int regular = open(path("whole.bmp").c_str(), O_RDONLY);
    for (const std::string& value : {std::to_string(regular), std::string("x7"), std::string("999")}) {
        SCOPED_TRACE(value);
        fs::remove(path("out.jpg"));
        scoped_env told("MORVEL_STORED_ROWS_FD", value.c_str());
        const run_result result = run({"whole.bmp", "out.jpg"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(path("out.jpg")), expected);
    }
    close(regular);
}

}  // namespace
