// The pulse table's libhdf5 file driver: POSIX reads and writes, and after
// the first write the system refuses, writes kept in memory, so that the
// library never sees a failed write. Reads and writes no AppState field.
#include "batch/hdf5_file_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// The largest address an off_t can hold, as the library's POSIX driver has it.
constexpr haddr_t MAX_ADDRESS = (static_cast<haddr_t>(1) << (8 * sizeof(off_t) - 1)) - 1;

// What H5Pset_driver copies into the property list.
struct DriverInfo {
    int* error;
};

// Writes made after the system refused one, in the order they came: each
// later one wins where they overlap.
using KeptWrites = std::vector<std::pair<haddr_t, std::vector<unsigned char>>>;

// One open file. The library's part comes first: the library hands the
// driver a pointer to it. Plain members only, so that the pointer to the
// first member is the pointer to the whole.
struct ReportingFile {
    H5FD_t pub;
    int fd;
    haddr_t eoa;        // end of the address space the library allocated
    haddr_t eof;        // end of what was written (the file's size)
    int* error;         // the caller's: errno of the first refused write
    KeptWrites* kept;   // null until a write is refused
};
static_assert(std::is_standard_layout_v<ReportingFile>, "the library's pointer to pub is the file's pointer");

ReportingFile* of(H5FD_t* file)
{
    return reinterpret_cast<ReportingFile*>(file);
}

const ReportingFile* of(const H5FD_t* file)
{
    return reinterpret_cast<const ReportingFile*>(file);
}

// A region that fits the addresses and lies inside the allocated space.
bool region_valid(const ReportingFile* f, haddr_t address, size_t size)
{
    return address != HADDR_UNDEF && address <= MAX_ADDRESS && size <= MAX_ADDRESS - address &&
           address + size <= f->eoa;
}

H5FD_t* open_file(const char* name, unsigned flags, hid_t access, haddr_t max_address)
{
    if (name == nullptr || name[0] == '\0' || max_address == 0 || max_address == HADDR_UNDEF ||
        max_address > MAX_ADDRESS)
        return nullptr;
    const auto* info = static_cast<const DriverInfo*>(H5Pget_driver_info(access));
    if (info == nullptr || info->error == nullptr)
        return nullptr;
    int mode = (flags & H5F_ACC_RDWR) != 0 ? O_RDWR : O_RDONLY;
    if ((flags & H5F_ACC_TRUNC) != 0)
        mode |= O_TRUNC;
    if ((flags & H5F_ACC_CREAT) != 0)
        mode |= O_CREAT;
    if ((flags & H5F_ACC_EXCL) != 0)
        mode |= O_EXCL;
    constexpr mode_t FILE_MODE = 0666;  // less the umask, as every file the programs write
    const int fd = ::open(name, mode | O_CLOEXEC, FILE_MODE);
    if (fd < 0)
        return nullptr;
    struct stat status;
    ReportingFile* f = ::fstat(fd, &status) == 0 ? new (std::nothrow) ReportingFile{} : nullptr;
    if (f == nullptr) {
        ::close(fd);
        return nullptr;
    }
    f->fd = fd;
    f->eoa = 0;
    f->eof = static_cast<haddr_t>(status.st_size);
    f->error = info->error;
    f->kept = nullptr;
    return &f->pub;
}

herr_t close_file(H5FD_t* file)
{
    ReportingFile* f = of(file);
    if (::close(f->fd) != 0 && *f->error == 0)
        *f->error = errno;
    delete f->kept;
    delete f;
    return 0;
}

int compare_files(const H5FD_t* a, const H5FD_t* b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

herr_t query_features(const H5FD_t*, unsigned long* flags)
{
    // As the library's POSIX driver, so the file is laid out as it lays it out.
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA | H5FD_FEAT_DEFAULT_VFD_COMPATIBLE;
    return 0;
}

haddr_t get_eoa(const H5FD_t* file, H5FD_mem_t)
{
    return of(file)->eoa;
}

herr_t set_eoa(H5FD_t* file, H5FD_mem_t, haddr_t address)
{
    of(file)->eoa = address;
    return 0;
}

haddr_t get_eof(const H5FD_t* file, H5FD_mem_t)
{
    return of(file)->eof;
}

herr_t get_handle(H5FD_t* file, hid_t, void** handle)
{
    *handle = &of(file)->fd;
    return 0;
}

herr_t read_file(H5FD_t* file, H5FD_mem_t, hid_t, haddr_t address, size_t size, void* buffer)
{
    ReportingFile* f = of(file);
    if (!region_valid(f, address, size))
        return -1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(f->fd, bytes + done, size - done, static_cast<off_t>(address + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0) {  // beyond the end of the file: zeros, as the library expects
            std::memset(bytes + done, 0, size - done);
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (f->kept != nullptr) {
        for (const auto& [at, kept] : *f->kept) {
            const haddr_t from = at > address ? at : address;
            const haddr_t to = at + kept.size() < address + size ? at + kept.size() : address + size;
            if (from < to)
                std::memcpy(bytes + (from - address), kept.data() + (from - at), to - from);
        }
    }
    return 0;
}

herr_t write_file(H5FD_t* file, H5FD_mem_t, hid_t, haddr_t address, size_t size, const void* buffer)
{
    ReportingFile* f = of(file);
    if (!region_valid(f, address, size))
        return -1;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (f->kept == nullptr && done < size) {
        const ssize_t n = ::pwrite(f->fd, bytes + done, size - done, static_cast<off_t>(address + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (*f->error == 0)
                *f->error = n < 0 ? errno : EIO;
            f->kept = new KeptWrites;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (f->kept != nullptr)
        f->kept->emplace_back(address, std::vector<unsigned char>(bytes, bytes + size));
    if (address + size > f->eof)
        f->eof = address + size;
    return 0;
}

herr_t truncate_file(H5FD_t* file, hid_t, hbool_t)
{
    ReportingFile* f = of(file);
    if (f->eoa == f->eof)
        return 0;
    if (f->kept == nullptr && ::ftruncate(f->fd, static_cast<off_t>(f->eoa)) != 0 && *f->error == 0)
        *f->error = errno;
    f->eof = f->eoa;
    return 0;
}

const H5FD_class_t REPORTING_DRIVER = {
    "tremola_reporting",  // name
    MAX_ADDRESS,          // maxaddr
    H5F_CLOSE_WEAK,       // fc_degree
    nullptr,              // terminate
    nullptr,              // sb_size: no driver information in the superblock
    nullptr,              // sb_encode
    nullptr,              // sb_decode
    sizeof(DriverInfo),   // fapl_size: copied as it is
    nullptr,              // fapl_get
    nullptr,              // fapl_copy
    nullptr,              // fapl_free
    0,                    // dxpl_size
    nullptr,              // dxpl_copy
    nullptr,              // dxpl_free
    open_file,            // open
    close_file,           // close
    compare_files,        // cmp
    query_features,       // query
    nullptr,              // get_type_map
    nullptr,              // alloc
    nullptr,              // free
    get_eoa,              // get_eoa
    set_eoa,              // set_eoa
    get_eof,              // get_eof
    get_handle,           // get_handle
    read_file,            // read
    write_file,           // write
    nullptr,              // flush
    truncate_file,        // truncate
    nullptr,              // lock
    nullptr,              // unlock
    H5FD_FLMAP_DICHOTOMY  // fl_map
};

}  // namespace

bool use_reporting_file_driver(hid_t access, int* error)
{
    // Registered once per library session: the id lasts until libhdf5 ends.
    static hid_t driver = H5I_INVALID_HID;
    if (driver < 0 || H5Iis_valid(driver) <= 0)
        driver = H5FDregister(&REPORTING_DRIVER);
    if (driver < 0)
        return false;
    *error = 0;
    const DriverInfo info{error};
    return H5Pset_driver(access, driver, &info) >= 0;
}
