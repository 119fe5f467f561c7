#include "band_reader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Reads all of [position, position + size) unless the file ends first.
// Returns the bytes read, or -1 with errno set.
ssize_t read_at(int fd, uint8_t* buffer, std::size_t size, uint64_t position)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = pread(fd, buffer + done, size - done, static_cast<off_t>(position + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

void advise_end_of_file(int fd, std::size_t bytes)
{
    struct stat file;
    if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size == 0)
        return;
    off_t start = std::max<off_t>(0, file.st_size - static_cast<off_t>(bytes));
    posix_fadvise(fd, start, file.st_size - start, POSIX_FADV_WILLNEED);
}

band_reader::band_reader(const band_plan& given)
    : plan(given), band_count(plan.rows ? (plan.rows - 1) / plan.rows_per_band + 1 : 0)
{
    try {
        reader = std::thread([this] { read_all(); });
    } catch (const std::system_error&) {
        // No reading thread: next() reads each band itself.
    }
}

band_reader::~band_reader()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    band_was_read.notify_all();
    band_was_taken.notify_all();
    if (reader.joinable())
        reader.join();
}

// Waits until the writer says the top `rows` rows are stored; false when
// it ended, or its descriptor failed, before.
bool band_reader::wait_until_stored(uint32_t rows)
{
    while (plan.stored_rows_fd >= 0 && rows_stored < rows) {
        uint8_t bytes[256];
        ssize_t got = ::read(plan.stored_rows_fd, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        for (ssize_t i = 0; i < got; ++i) {
            count_bytes[count_bytes_read++] = bytes[i];
            if (count_bytes_read == sizeof count_bytes) {
                count_bytes_read = 0;
                rows_stored = std::max(rows_stored,
                    uint32_t(count_bytes[0]) | uint32_t(count_bytes[1]) << 8 |
                        uint32_t(count_bytes[2]) << 16 | uint32_t(count_bytes[3]) << 24);
            }
        }
    }
    return true;
}

// Band 0 holds the top rows, at the end of the file.
band band_reader::read(uint32_t index)
{
    uint32_t first_row = index * plan.rows_per_band;
    band result;
    result.row_count = std::min(plan.rows_per_band, plan.rows - first_row);
    result.rows = plan.memory + (index % band_slots) * plan.band_bytes();
    if (!wait_until_stored(first_row + result.row_count))
        return result;  // never stored: a short file
    std::size_t size = std::size_t(result.row_count) * plan.row_length;
    uint64_t start = plan.end - (uint64_t(first_row) * plan.row_length + size);
    ssize_t got = read_at(plan.fd, result.rows, size, start);
    result.error = got < 0 ? errno : 0;
    result.complete = got == static_cast<ssize_t>(size);
    return result;
}

void band_reader::read_all()
{
    read_bands_in_turn();
    {
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
    }
    band_was_read.notify_all();
}

void band_reader::read_bands_in_turn()
{
    for (uint32_t index = 0; index < band_count; ++index) {
        {
            // A slot is free once the band read band_slots before it was
            // handed back: the one handed out last is still in use.
            std::unique_lock<std::mutex> guard(lock);
            band_was_taken.wait(guard, [&] { return stopping || index < bands_taken + band_slots - 1; });
            if (stopping)
                return;
        }
        band result = read(index);
        {
            std::lock_guard<std::mutex> guard(lock);
            read_bands[index % band_slots] = result;
            bands_read = index + 1;
        }
        band_was_read.notify_all();
        if (!result.complete)
            return;  // the run ends at this band
    }
}

band band_reader::next()
{
    uint32_t index = bands_taken;
    if (!reader.joinable()) {
        ++bands_taken;
        return read(index);
    }
    band result;  // none: the thread ended on an earlier band
    {
        std::unique_lock<std::mutex> guard(lock);
        bands_taken = index + 1;
        band_was_taken.notify_one();
        band_was_read.wait(guard, [&] { return bands_read > index || finished; });
        if (bands_read > index)
            result = read_bands[index % band_slots];
    }
    return result;
}
