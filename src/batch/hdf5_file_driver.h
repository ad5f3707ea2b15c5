// A libhdf5 file driver for the pulse table that never tells the library
// of a failed write. libhdf5 1.10 keeps its cache in a state it cannot
// leave once a write of its own has failed (on a full disk, say): the file
// then fails to close, stays in the library's table of open files although
// it was freed, and the library's clean-up at exit crashes on it. With this
// driver every write the library makes succeeds as far as it can tell: the
// first one the system refuses is noted for the caller, and it and every
// later one is kept in memory instead (and read back from there), so the
// library stays consistent and closes the file; the caller then gives the
// file up. Until a write fails the file's bytes are those of the library's
// own POSIX driver. Reads and writes no AppState field.
#pragma once

#include <hdf5.h>

// Sets the driver on the file access property list `access`. *error (which
// must outlive every file opened with the list) is set to the errno of the
// first write the system refused, 0 while none was. Returns false when the
// driver cannot be registered or set.
bool use_reporting_file_driver(hid_t access, int* error);
