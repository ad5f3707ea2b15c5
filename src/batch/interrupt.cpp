// The SIGINT handler of a batch run: it only notes the signal.
// Reads and writes no AppState field.
#include "batch/interrupt.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written by a signal handler");

extern "C" void on_interrupt(int)
{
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
