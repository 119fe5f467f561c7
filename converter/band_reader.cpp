#include "band_reader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace {

// How far beyond the band being read the kernel is asked to fetch: deep
// enough to keep a disk's queue busy and to ride out a stall of a shared
// disk's tens of milliseconds, and page cache, not our memory.
constexpr uint64_t read_ahead_bytes = 32 << 20;

// What the kernel reads around a fault in a mapping marked for huge pages:
// the huge page that holds the faulting page, as one folio.
constexpr uint64_t fetch_chunk_bytes = 2 << 20;

uint64_t page_bytes()
{
    static const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    return page;
}

// The highest page of the file in [bottom, top) that is not in the page
// cache; `top` when all are. Mapping the pages to ask does not read them.
uint64_t highest_page_not_cached(int fd, uint64_t bottom, uint64_t top)
{
    uint64_t page = page_bytes(), first = bottom / page * page, length = top - first;
    std::vector<unsigned char> cached((length + page - 1) / page, 0);
    void* view = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(first));
    if (view != MAP_FAILED) {
        if (mincore(view, length, cached.data()) != 0)
            std::fill(cached.begin(), cached.end(), 0);
        munmap(view, length);
    }
    for (std::size_t i = cached.size(); i-- > 0;)
        if (!(cached[i] & 1))
            return first + i * page;
    return top;
}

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

bool fetch_into_page_cache(int fd, uint64_t bottom, uint64_t top)
{
    uint64_t page = page_bytes(), fault_at = highest_page_not_cached(fd, bottom, top);
    if (fault_at >= top)
        return true;
    void* window = mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(fault_at));
    if (window == MAP_FAILED)
        return false;
    bool fetched =
        madvise(window, page, MADV_HUGEPAGE) == 0 && madvise(window, page, MADV_POPULATE_READ) == 0;
    munmap(window, page);
    return fetched;
}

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
        if (plan.stored_rows_fd < 0)  // pages still being written are in memory
            advisor = std::thread([this] { advise_all(); });
    } catch (const std::system_error&) {
        // No reading thread: next() reads each band itself. No advising
        // one: the kernel fetches each band when it is read.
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
    if (advisor.joinable())
        advisor.join();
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

// One band per hint, in the order they are needed: the kernel fetches a
// hint from its lowest page up, so a hint of many bands would bring the
// one needed next in last.
void band_reader::advise_bands(uint64_t bottom, uint64_t top) const
{
    while (top > bottom) {
        uint64_t size = std::min<uint64_t>(top - bottom, plan.band_bytes());
        posix_fadvise(plan.fd, static_cast<off_t>(top - size), static_cast<off_t>(size), POSIX_FADV_WILLNEED);
        top -= size;
    }
}

uint64_t band_reader::pixel_start() const { return plan.end - uint64_t(plan.rows) * plan.row_length; }

// Where the reading thread has got to: the start of the last band it read.
uint64_t band_reader::read_down_to() const
{
    uint64_t rows_read = std::min<uint64_t>(plan.rows, uint64_t(bands_read) * plan.rows_per_band);
    return plan.end - rows_read * plan.row_length;
}

// How far below the band last read the kernel is asked to fetch. A disk
// serves a burst of requests in no set order, so the next band comes soon
// only when few are asked for at once: the distance starts at a chunk and
// grows by a chunk with each band read.
uint64_t band_reader::ahead() const
{
    return std::min<uint64_t>(read_ahead_bytes, fetch_chunk_bytes * (uint64_t(bands_read) + 1));
}

// The first band was asked for with the headers (advise_end_of_file). The
// rest is fetched a chunk at a time, from the top down, once it lies less
// than ahead() below the band last read.
void band_reader::advise_all()
{
    uint64_t top = plan.end - std::min<uint64_t>(plan.end - pixel_start(), plan.band_bytes());
    bool large_folios = true;
    while (top > pixel_start()) {
        uint64_t chunk = (top - 1) / fetch_chunk_bytes * fetch_chunk_bytes;
        {
            std::unique_lock<std::mutex> guard(lock);
            band_was_read.wait(
                guard, [&] { return stopping || finished || chunk + ahead() >= read_down_to(); });
            if (stopping || finished)
                return;
        }
        uint64_t bottom = std::max(chunk, pixel_start());
        large_folios = large_folios && fetch_into_page_cache(plan.fd, bottom, top);
        if (!large_folios)
            advise_bands(bottom, top);
        top = chunk;
    }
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
