// The measurement range argument of both programs.
// Reads and writes no AppState field.
#include "core/command_line.h"

#include "core/format.h"

bool parse_range_argument(const char* argument, float* range)
{
    // Only the first character counts. 0 would make every amplitude channel
    // a division by zero, and signs and letters give no range at all.
    const char first = argument[0];
    if (first < '1' || first > '9') {
        console_error("Invalid measurement range \"%s\": give one digit from 1 to 9 (volts), "
                      "or no argument for 2 V.\n", argument);
        return false;
    }
    *range = static_cast<float>(first - '0');
    // "10" reads as 1 V: a user who meant ten volts must hear of it.
    if (argument[1] != '\0')
        console_error("Note: the measurement range \"%s\" is read by its first character only: %c V.\n",
                      argument, first);
    return true;
}
