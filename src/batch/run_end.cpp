// The end of a batch run: the result set put in place with the record, or
// given up. Reads and writes no AppState field.
#include "batch/run_end.h"

#include "batch/batch_run.h"
#include "batch/measurement_run.h"
#include "batch/interrupt.h"
#include "batch/run_record.h"
#include "core/command_line.h"
#include "core/format.h"
#include "core/text_file.h"

namespace {

void say_abandoned(const char* why)
{
    console_error("%s: no result file of this run was put in place; the files of the run before are as they were.\n",
                  why);
}

}  // namespace

int finish_run(const BatchOptions& o, const FomScan& scan, int status)
{
    if (status == EXIT_INTERRUPTED || interrupt_requested()) {
        result_set_abandon();
        if (status != EXIT_INTERRUPTED)
            say_abandoned("Interrupted");
        return EXIT_INTERRUPTED;
    }
    if (status == EXIT_BAD_ARGUMENTS) {
        result_set_abandon();
        return status;
    }
    if (status == EXIT_WRITE_FAILED || result_set_failed()) {
        result_set_abandon();
        say_abandoned("A result file could not be written");
        return EXIT_WRITE_FAILED;
    }
    if (!write_run_record(o, scan, status)) {
        result_set_abandon();
        say_abandoned("The run's record could not be written");
        return EXIT_WRITE_FAILED;
    }
    // Ctrl-C up to here still leaves the run before whole; the renames that
    // follow are not stopped half way.
    if (interrupt_requested()) {
        result_set_abandon();
        say_abandoned("Interrupted");
        return EXIT_INTERRUPTED;
    }
    if (!result_set_commit()) {
        console_error("The result files of this run are only partly in place and %s is missing: run it again.\n",
                      run_record_path(o).c_str());
        return EXIT_WRITE_FAILED;
    }
    return status;
}
