// Fetching a chunk of a file from a cold disk: it is in the page cache
// when the fetch says so, and a file cut short under it is a failed fetch,
// not a SIGBUS. Where the file system keeps its files in memory (tmpfs)
// nothing is cold and the first case is skipped.

#include "test_support.h"

#include "band_reader.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint64_t chunk = 2 << 20;
const uint64_t page = page_size();

class page_cache_test : public morvel_test {
protected:
    // A file of `size` bytes, open for reading and writing, not cached.
    int cold_file(const std::string& name, uint64_t size)
    {
        write_file(path(name), bytes(size, 0x5A));
        int fd = open(path(name).c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        if (fd >= 0 && !drop_from_cache(fd))
            cold = false;
        return fd;
    }
    bool cold = true;
};

TEST_F(page_cache_test, a_fetched_chunk_is_in_the_page_cache)
{
    int fd = cold_file("cold.bin", 2 * chunk);
    if (!cold)
        GTEST_SKIP() << "this file system keeps its files in memory";
    // Part of the second chunk asked for, as the reading does: the chunk
    // around it comes in whole.
    bool fetched = fetch_into_page_cache(fd, chunk + 3 * page, 2 * chunk - page);
    if (!fetched) {
        close(fd);
        GTEST_SKIP() << "no huge pages for files here: the reading falls back to hints";
    }
    EXPECT_EQ(cached_pages(fd, chunk, chunk), chunk / page);
    EXPECT_TRUE(fetch_into_page_cache(fd, chunk, 2 * chunk)) << "a chunk already cached is fetched";
    close(fd);
}

TEST_F(page_cache_test, a_file_cut_short_fails_the_fetch_instead_of_ending_the_run)
{
    int fd = cold_file("short.bin", 2 * chunk);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    EXPECT_FALSE(fetch_into_page_cache(fd, chunk, 2 * chunk));
    close(fd);
}

}  // namespace
