// The import of the digitizer's record files.
// Writes: PulseStore.
#include "input/digitizer_import.h"

void import_digitizer_files()
{
}
