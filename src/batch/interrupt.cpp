// Ctrl-C during a measurement's pass: a flag the signal handler sets.
// Reads and writes no AppState field.
#include "batch/interrupt.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written by a signal handler");

// The handler in place before watch_for_interrupt, put back by the stop.
void (*previous_handler)(int) = SIG_DFL;

extern "C" void on_interrupt(int)
{
    requested.store(true);
}

}  // namespace

void watch_for_interrupt()
{
    requested.store(false);
    previous_handler = std::signal(SIGINT, on_interrupt);
}

void stop_watching_for_interrupt()
{
    std::signal(SIGINT, previous_handler == SIG_ERR ? SIG_DFL : previous_handler);
}

bool interrupt_requested()
{
    return requested.load();
}
