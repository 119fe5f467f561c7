// Misbehaves towards whoever keeps the clipboard while a well-behaved
// client goes on pasting, and prints how long that client waited.
//   hostile_requestor flood TYPE SECONDS    one window asks for TYPE without end
//   hostile_requestor stalled TYPE SECONDS  200 windows of 10 clients ask for
//                                           TYPE and never take a chunk
// The well-behaved client asks for TARGETS and pastes image/png in full,
// INCR steps included, over and over; a paste not answered within 5 s
// counts as failed. Output: one line, "<slowest TARGETS ms> <slowest
// image/png ms> <pastes> <failed>".
#include "tests/support/clipboard_requestor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPasteTimeout = std::chrono::seconds(5);
using Client = KavriTest::ClipboardRequestor;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "flood") != 0 && std::strcmp(argv[1], "stalled") != 0)) {
        std::fprintf(stderr, "usage: %s flood|stalled TYPE SECONDS\n", argv[0]);
        return 2;
    }
    const bool flood = std::strcmp(argv[1], "flood") == 0;
    const auto length = std::chrono::seconds(std::atoi(argv[3]));
    std::vector<std::unique_ptr<Client>> hostile;
    for (int i = 0; i < (flood ? 1 : 10); ++i)
        hostile.push_back(std::make_unique<Client>());
    Client wellBehaved;
    if (!wellBehaved.connected() ||
        !std::all_of(hostile.begin(), hostile.end(), [](const auto& c) { return c->connected(); })) {
        std::fprintf(stderr, "cannot connect to the display\n");
        return 1;
    }
    const xcb_window_t floodWindow = hostile[0]->newWindow();
    const xcb_atom_t type = hostile[0]->atom(argv[2]);  // atoms are the server's, one for all clients
    long long slowestTargets = 0, slowestPng = 0;
    int pastes = 0, failed = 0, round = 0;
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < length) {
        if (flood)
            for (int i = 0; i < 500; ++i)
                hostile[0]->ask(floodWindow, type);
        else if (round++ < 20)
            for (auto& client : hostile)
                client->ask(client->newWindow(), type);
        // Read and dropped: a requestor that never reads would only grow
        // the server's queue, not the keeper's.
        int served = 0, refused = 0;
        for (auto& client : hostile) {
            client->flush();
            client->countAnswers(served, refused);
        }
        Clock::time_point t = Clock::now();
        failed += !wellBehaved.paste("TARGETS", kPasteTimeout);
        slowestTargets = std::max(slowestTargets, msSince(t));
        t = Clock::now();
        failed += !wellBehaved.paste("image/png", kPasteTimeout);
        slowestPng = std::max(slowestPng, msSince(t));
        pastes += 2;
    }
    std::printf("%lld %lld %d %d\n", slowestTargets, slowestPng, pastes, failed);
    return 0;
}
