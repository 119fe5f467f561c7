#pragma once
// Reads a BMP's pixel data from its end towards its start, a band of whole
// rows at a time, on a thread of its own: while the compressor works on one
// band the next ones are read. It holds a few bands, whatever the picture's
// size.
//
// Only the constructor, next() and the destructor are called from outside,
// all from one thread; a fatal error may leave by a jump from between
// them, so next() holds no lock when it returns.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

struct band_plan {
    int fd = -1;
    // While the file is still being written: a pipe or stream socket on
    // which its writer sends, as 4-byte little-endian counts, how many rows
    // from the top are stored so far; -1 for a file that is whole.
    int stored_rows_fd = -1;
    uint8_t* memory = nullptr;  // the caller's, room for band_slots bands of band_bytes()
    uint64_t end = 0;  // just past the top row, the last one stored
    uint32_t row_length = 0;
    uint32_t rows_per_band = 1;
    uint32_t rows = 0;  // the picture's height
    std::size_t band_bytes() const { return std::size_t(rows_per_band) * row_length; }
};

struct band {
    uint8_t* rows = nullptr;  // stored rows in file order: the top row last
    uint32_t row_count = 0;
    bool complete = false;  // every byte of it was read
    int error = 0;  // errno of a failed read, 0 after a short one
};

// A BMP's top rows, read first, end the file unless something follows
// them: asked for before the headers are read, they are on their way while
// the headers come in.
void advise_end_of_file(int fd, std::size_t bytes);

class band_reader {
public:
    // Nothing is read before the constructor returns; a system that gives
    // no thread gets its bands read when they are asked for.
    explicit band_reader(const band_plan& plan);
    ~band_reader();
    band_reader(const band_reader&) = delete;
    band_reader& operator=(const band_reader&) = delete;

    // The next band down, once read; the band handed out before goes back.
    band next();

    // Slack for a reading thread that waits for a core on a busy machine:
    // 4 MiB of bands measured clearly better than 1.5.
    static constexpr int band_slots = 32;

private:
    band read(uint32_t index);
    bool wait_until_stored(uint32_t rows);
    void read_all();
    void read_bands_in_turn();

    band_plan plan;
    uint32_t band_count;
    band read_bands[band_slots];
    uint32_t rows_stored = 0;  // as the writer last said
    uint8_t count_bytes[4] = {};  // of a count not yet read whole
    unsigned count_bytes_read = 0;

    std::mutex lock;
    std::condition_variable band_was_read;
    std::condition_variable band_was_taken;
    uint32_t bands_read = 0;
    uint32_t bands_taken = 0;
    bool stopping = false;
    bool finished = false;  // the reading thread read its last band
    std::thread reader;
};
