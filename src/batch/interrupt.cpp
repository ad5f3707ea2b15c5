// The SIGINT (and, while following, SIGTERM) handler of a batch run: it
// only notes the signal. Reads and writes no AppState field.
#include "batch/interrupt.h"

#include <csignal>

namespace {

std::atomic<bool> requested{false};
std::atomic<bool> following_ends{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written by a signal handler");

extern "C" void on_interrupt(int)
{
    requested.store(true);
}

// The first signal ends following, the next one interrupts.
extern "C" void on_end_of_following(int)
{
    if (following_ends.exchange(true))
        requested.store(true);
}

}  // namespace

void watch_for_interrupt()
{
    std::signal(SIGINT, on_interrupt);
}

bool interrupt_requested()
{
    return requested.load();
}

void watch_for_end_of_following()
{
    std::signal(SIGINT, on_end_of_following);
    std::signal(SIGTERM, on_end_of_following);
}

const std::atomic<bool>* following_end_flag()
{
    return &following_ends;
}
