#pragma once
// Starting this same program again (a helper mode of Kavri's own): nothing
// to find or keep in step, whatever path we were started by.

#include <sys/types.h>

#include <initializer_list>

namespace Runtime {

// The standard descriptors a restarted Kavri gets: each one ours, or
// /dev/null where -1.
struct StandardStreams {
    int input = -1;
    int output = -1;
    int error = -1;
};

// A descriptor of ours handed over as a number above the standard ones
// (not the number it has here: dup2 onto itself would keep close-on-exec).
struct Handed {
    int fd = -1;
    int as = -1;
};

// Starts /proc/self/exe with the arguments (after the program's name) in a
// session of its own, so that it has no controlling terminal and no
// hang-up reaches it when ours closes, with no signal blocked or ignored;
// besides its standard streams it keeps only the descriptor handed, if
// any. The process id, or -1.
pid_t startOurselvesAgain(
    std::initializer_list<const char*> arguments, const StandardStreams& streams, Handed handed = {});

}  // namespace Runtime
