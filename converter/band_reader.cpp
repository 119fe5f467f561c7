#include "band_reader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

// How far below the band being read the kernel is asked to fetch: deep
// enough to keep a disk's queue busy, and page cache, not our memory.
constexpr uint64_t read_ahead_bytes = 8 << 20;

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

band_reader::band_reader(const band_plan& given)
    : plan(given),
      band_count(plan.rows ? (plan.rows - 1) / plan.rows_per_band + 1 : 0),
      advise_depth(
          uint32_t(std::max<uint64_t>(2, read_ahead_bytes / std::max<std::size_t>(plan.band_bytes(), 1))))
{
    try {
        reader = std::thread([this] { read_all(); });
    } catch (const std::system_error&) {
        // No thread to be had: next() reads each band itself.
    }
}

band_reader::~band_reader()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    if (reader.joinable())
        reader.join();
}

// Band 0 holds the top rows, at the end of the file.
band band_reader::read(uint32_t index)
{
    uint32_t first_row = index * plan.rows_per_band;
    band result;
    result.row_count = std::min(plan.rows_per_band, plan.rows - first_row);
    result.rows = plan.memory + (index % band_slots) * plan.band_bytes();
    std::size_t size = std::size_t(result.row_count) * plan.row_length;
    uint64_t start = plan.end - (uint64_t(first_row) * plan.row_length + size);
    ssize_t got = read_at(plan.fd, result.rows, size, start);
    result.error = got < 0 ? errno : 0;
    result.complete = got == static_cast<ssize_t>(size);
    return result;
}

// Bands first to last, from the top down, in one hint. The kernel fetches
// a hint from its lowest page up, so a hint of many bands would bring the
// one needed next in last: after the first, one band per hint.
void band_reader::advise(uint32_t first, uint32_t last) const
{
    last = std::min(last, band_count - 1);
    if (first > last)
        return;
    uint64_t top = plan.end - uint64_t(first) * plan.rows_per_band * plan.row_length;
    uint32_t rows_below = std::min(plan.rows, (last + 1) * plan.rows_per_band);
    uint64_t bottom = plan.end - uint64_t(rows_below) * plan.row_length;
    posix_fadvise(plan.fd, static_cast<off_t>(bottom), static_cast<off_t>(top - bottom), POSIX_FADV_WILLNEED);
}

// After the read, never before: a hint queued first would delay it. Two
// bands per band read fill the window soon enough, and never hold up the
// next read for long.
void band_reader::advise_ahead_of(uint32_t index)
{
    uint32_t wanted = std::min(index + advise_depth, band_count - 1);
    for (int hints = 0; hints < 2 && advised_through < wanted; ++hints) {
        ++advised_through;
        advise(advised_through, advised_through);
    }
}

void band_reader::read_all()
{
    read_bands_in_turn();
    {
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
    }
    changed.notify_all();
}

void band_reader::read_bands_in_turn()
{
    for (uint32_t index = 0; index < band_count; ++index) {
        {
            // A slot is free once the band read band_slots before it was
            // handed back: the one handed out last is still in use.
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return stopping || index < bands_taken + band_slots - 1; });
            if (stopping)
                return;
        }
        // The first two bands in one request: the second is there as soon
        // as the first, while the disk is only starting on those after.
        if (index == 0)
            advise(0, 1);
        band result = read(index);
        {
            std::lock_guard<std::mutex> guard(lock);
            read_bands[index % band_slots] = result;
            bands_read = index + 1;
        }
        changed.notify_all();
        if (!result.complete)
            return;  // the run ends at this band
        advise_ahead_of(index);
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
        changed.notify_all();
        changed.wait(guard, [&] { return bands_read > index || finished; });
        if (bands_read > index)
            result = read_bands[index % band_slots];
    }
    return result;
}
