// The SIGINT handler of a whole batch run: it only notes the signal.
#include "batch/run_interrupt.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> interrupt_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "written by a signal handler");

extern "C" void on_run_interrupt(int)
{
    interrupt_seen.store(true);
}

}  // namespace

void watch_run_interrupt()
{
    std::signal(SIGINT, on_run_interrupt);
}

bool run_interrupt_seen()
{
    return interrupt_seen.load();
}
