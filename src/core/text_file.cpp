// Fast, exact text output for the result writers, each file replaced
// atomically, and the result set that puts a run's files in place together.
#include "core/text_file.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "core/format.h"

char* put_int(char* p, int value)
{
    return std::to_chars(p, p + 11, value).ptr;
}

// Values below this magnitude take the exact integer path of put_fixed6:
// their six-decimal count (value * 10^6, rounded) fits 64 bits.
constexpr double FIXED6_FAST_LIMIT = 1e13;
constexpr std::uint64_t MICRO = 1000000;  // units of the sixth decimal per unit

// value * 10^6 rounded to the nearest integer, ties to even, as "%f" rounds
// the exact binary value; for 0 <= value < FIXED6_FAST_LIMIT. The value is
// m * 2^e; m * 10^6 needs at most 73 bits and is kept as hi:lo halves.
static std::uint64_t micro_units(double value)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>(bits >> 52);  // the sign bit is 0
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int e;
    if (biased == 0) {
        e = -1074;  // subnormal
    } else {
        m |= std::uint64_t{1} << 52;
        e = biased - 1075;
    }
    if (e >= 0)
        return (m << e) * MICRO;  // below the limit, so no bit is lost

    // N = m * 10^6 = hi * 2^64 + lo.
    const std::uint64_t low_part = (m & 0xFFFFFFFFu) * MICRO;  // < 2^52
    const std::uint64_t high_part = (m >> 32) * MICRO;         // < 2^41
    std::uint64_t lo = low_part + (high_part << 32);
    std::uint64_t hi = (high_part >> 32) + (lo < low_part ? 1 : 0);

    const int shift = -e;
    if (shift > 74)
        return 0;  // N < 2^73 <= half of 2^shift: rounds to 0
    // q = N >> shift; rest = N mod 2^shift, compared with half = 2^(shift-1).
    std::uint64_t q, rest_hi, rest_lo, half_hi, half_lo;
    if (shift < 64) {
        q = (lo >> shift) | (hi << (64 - shift));  // fits: value < limit
        rest_hi = 0;
        rest_lo = lo & ((std::uint64_t{1} << shift) - 1);
        half_hi = 0;
        half_lo = std::uint64_t{1} << (shift - 1);
    } else if (shift == 64) {
        q = hi;
        rest_hi = 0;
        rest_lo = lo;
        half_hi = 0;
        half_lo = std::uint64_t{1} << 63;
    } else {
        q = hi >> (shift - 64);
        rest_hi = hi & ((std::uint64_t{1} << (shift - 64)) - 1);
        rest_lo = lo;
        half_hi = std::uint64_t{1} << (shift - 65);
        half_lo = 0;
    }
    const bool above_half = rest_hi > half_hi || (rest_hi == half_hi && rest_lo > half_lo);
    const bool at_half = rest_hi == half_hi && rest_lo == half_lo;
    if (above_half || (at_half && (q & 1) != 0))
        q++;
    return q;
}

char* put_fixed6(char* p, double value)
{
    // Large values, "inf" and "nan" go to to_chars, which gives the same
    // correctly rounded digits as glibc's "%f" and spells "-0.000000",
    // "inf" and "nan" alike; a NaN with the sign bit set comes out as
    // "-nan" from both.
    if (!(std::fabs(value) < FIXED6_FAST_LIMIT))
        return std::to_chars(p, p + NUMBER_TEXT_MAX, value, std::chars_format::fixed, 6).ptr;
    // The sign is printed whenever the sign bit is set, as "%f" does for
    // -0.0 and for small negatives that round to zero.
    if (std::signbit(value)) {
        *p++ = '-';
        value = -value;
    }
    const std::uint64_t units = micro_units(value);
    p = std::to_chars(p, p + NUMBER_TEXT_MAX, units / MICRO).ptr;
    *p++ = '.';
    std::uint64_t fraction = units % MICRO;
    for (int i = 5; i >= 0; i--) {
        p[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return p + 6;
}

// The temporary file's suffix; the cache writer has always used it.
constexpr char TEMP_SUFFIX[] = ".tmp";

namespace {

// A file of the result set: finished whole, waiting under its temporary name.
struct SetMember {
    std::string temp;
    std::string target;
    std::string name;  // as its writer gave it
};

// The one result set of the process. Writers on any thread finish files
// into it, so the mutex guards every field.
struct ResultSet {
    std::mutex mutex;
    bool active = false;
    bool failed = false;
    std::vector<SetMember> members;  // in the order they were finished
};
ResultSet result_set;

// The file `name` replaces: the name itself, or for a symbolic link the file
// it points to. *in_place: the name is a device or a pipe, written in place.
// Returns false, with errno set, for a directory, a dangling link's bad
// path or a name too long.
bool resolve_target(const char* name, std::string* target, bool* in_place)
{
    std::error_code ec;
    const std::filesystem::path path(name);
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) {
        errno = EISDIR;
        return false;
    }
    *target = name;
    *in_place = false;
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        *in_place = true;
    } else if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        // Replace the file the link points to, not the link.
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
        if (ec) {
            errno = ENOENT;
            return false;
        }
        *target = resolved.string();
    }
    if (target->size() >= TEXT_FILE_NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// A file of the open set was written anew: the member of that temporary
// file, if any, is no longer whole.
void forget_member(const std::string& temp)
{
    std::vector<SetMember>& members = result_set.members;
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->temp == temp) {
            members.erase(it);
            return;
        }
    }
}

// Outside a set: false. Inside: keeps the finished file as the set's newest
// member and returns true.
bool join_set(const char* temp, const char* target, const char* name)
{
    std::lock_guard lock(result_set.mutex);
    if (!result_set.active)
        return false;
    forget_member(temp);
    result_set.members.push_back(SetMember{temp, target, name});
    return true;
}

// Keeps errno as the failed step left it, for the caller's message.
void note_set_failure()
{
    const int error = errno;
    {
        std::lock_guard lock(result_set.mutex);
        if (result_set.active)
            result_set.failed = true;
    }
    errno = error;
}

}  // namespace

bool text_file_open(TextFile* out, const char* name)
{
    out->name = name;
    out->used = 0;
    out->failed = false;
    out->file = nullptr;
    out->in_place = false;
    std::string target;
    if (!resolve_target(name, &target, &out->in_place)) {
        note_set_failure();
        return false;
    }
    std::memcpy(out->target, target.c_str(), target.size() + 1);
    std::memcpy(out->temp, target.c_str(), target.size());
    std::memcpy(out->temp + target.size(), TEMP_SUFFIX, sizeof TEMP_SUFFIX);
    {
        // The temporary file is made anew: a member of the same name is
        // replaced when this one is finished, or lost if it fails.
        std::lock_guard lock(result_set.mutex);
        if (result_set.active)
            forget_member(out->temp);
    }
    out->file = std::fopen(out->in_place ? out->target : out->temp, "wb");
    if (out->file == nullptr)
        note_set_failure();
    return out->file != nullptr;
}

static void flush_buffer(TextFile* out)
{
    if (out->used == 0)
        return;
    if (!out->failed && std::fwrite(out->buffer, 1, out->used, out->file) != out->used)
        out->failed = true;
    out->used = 0;
}

char* text_file_reserve(TextFile* out, std::size_t need)
{
    if (TEXT_FILE_BUFFER - out->used < need)
        flush_buffer(out);
    return out->buffer + out->used;
}

void text_file_commit(TextFile* out, char* end)
{
    out->used = static_cast<std::size_t>(end - out->buffer);
}

void text_file_put(TextFile* out, const char* text, std::size_t length)
{
    while (length > 0) {
        std::size_t room = TEXT_FILE_BUFFER - out->used;
        if (room == 0) {
            flush_buffer(out);
            room = TEXT_FILE_BUFFER;
        }
        std::size_t n = length < room ? length : room;
        std::memcpy(out->buffer + out->used, text, n);
        out->used += n;
        text += n;
        length -= n;
    }
}

void text_file_puts(TextFile* out, const char* text)
{
    text_file_put(out, text, std::strlen(text));
}

void text_file_put_int(TextFile* out, int value, const char* after)
{
    std::size_t tail = std::strlen(after);
    char* p = text_file_reserve(out, 11 + tail);
    p = put_int(p, value);
    std::memcpy(p, after, tail);
    text_file_commit(out, p + tail);
}

void text_file_put_fixed6(TextFile* out, double value, const char* after)
{
    std::size_t tail = std::strlen(after);
    char* p = text_file_reserve(out, NUMBER_TEXT_MAX + tail);
    p = put_fixed6(p, value);
    std::memcpy(p, after, tail);
    text_file_commit(out, p + tail);
}

bool text_file_finish(TextFile* out, int* error)
{
    *error = 0;
    if (out->file == nullptr)
        return false;
    flush_buffer(out);
    int saved_errno = 0;
    if (!out->failed && std::fflush(out->file) != 0)
        out->failed = true;
    if (out->failed || std::ferror(out->file))
        saved_errno = errno;
    bool closed = std::fclose(out->file) == 0;
    if (!closed && saved_errno == 0)
        saved_errno = errno;
    out->file = nullptr;
    const bool written = !out->failed && closed && saved_errno == 0;
    if (out->in_place) {
        *error = saved_errno;
        if (!written)
            note_set_failure();
        return written;
    }
    if (written && text_file_place(out->temp, out->target, out->name, error))
        return true;
    std::error_code ec;
    std::filesystem::remove(out->temp, ec);
    note_set_failure();
    if (!written)
        *error = saved_errno;
    return false;
}

bool text_file_close(TextFile* out)
{
    if (out->file == nullptr)
        return false;
    int error = 0;
    if (text_file_finish(out, &error))
        return true;
    text_file_report(out->name, error);
    return false;
}

void text_file_report(const char* name, int error)
{
    console_error("Can't write output file %s! (%s)\n", name, error ? std::strerror(error) : "write failed");
}

void text_file_discard(TextFile* out)
{
    if (out->file == nullptr)
        return;
    std::fclose(out->file);
    out->file = nullptr;
    std::error_code ec;
    if (!out->in_place)
        std::filesystem::remove(out->temp, ec);
    note_set_failure();
}

bool text_file_temp_name(const char* name, std::string* target, std::string* temp)
{
    bool in_place = false;
    if (!resolve_target(name, target, &in_place))
        return false;
    if (in_place) {
        errno = ENOTSUP;
        return false;
    }
    *temp = *target + TEMP_SUFFIX;
    return true;
}

bool text_file_place(const char* temp, const char* target, const char* name, int* error)
{
    *error = 0;
    if (join_set(temp, target, name))
        return true;
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (!ec)
        return true;
    *error = ec.value();
    std::filesystem::remove(temp, ec);
    return false;
}

void result_set_begin()
{
    std::lock_guard lock(result_set.mutex);
    result_set.active = true;
    result_set.failed = false;
    result_set.members.clear();
}

bool result_set_active()
{
    std::lock_guard lock(result_set.mutex);
    return result_set.active;
}

void result_set_fail()
{
    note_set_failure();
}

bool result_set_failed()
{
    std::lock_guard lock(result_set.mutex);
    return result_set.active && result_set.failed;
}

std::vector<std::string> result_set_names()
{
    std::lock_guard lock(result_set.mutex);
    std::vector<std::string> names;
    for (const SetMember& m : result_set.members)
        names.push_back(m.name);
    return names;
}

// Takes the members out of the set and closes it.
static std::vector<SetMember> close_set(bool* failed)
{
    std::lock_guard lock(result_set.mutex);
    std::vector<SetMember> members;
    members.swap(result_set.members);
    *failed = result_set.failed;
    result_set.active = false;
    result_set.failed = false;
    return members;
}

static void remove_temporaries(const std::vector<SetMember>& members, std::size_t from)
{
    std::error_code ec;
    for (std::size_t i = from; i < members.size(); i++)
        std::filesystem::remove(members[i].temp, ec);
}

bool result_set_commit()
{
    bool failed = false;
    const std::vector<SetMember> members = close_set(&failed);
    if (failed) {
        remove_temporaries(members, 0);
        return false;
    }
    if (members.empty())
        return true;
    // The record of the run before goes first: from here until the last
    // rename no record names a set that is only partly in place.
    std::error_code ec;
    const SetMember& record = members.back();
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(record.target, ec)))
        std::filesystem::remove(record.target, ec);
    for (std::size_t i = 0; i < members.size(); i++) {
        std::filesystem::rename(members[i].temp, members[i].target, ec);
        if (ec) {
            text_file_report(members[i].name.c_str(), ec.value());
            remove_temporaries(members, i);
            return false;
        }
    }
    return true;
}

void result_set_abandon()
{
    bool failed = false;
    remove_temporaries(close_set(&failed), 0);
}
