// Following a data folder: inotify (or a listing every 0.5 s) says what
// changed, the record rule says which record file is complete, and the
// growing files' offsets say where each file's unread hits start.
// Reads and writes no AppState field.
#include "input/folder_watch.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Room for inotify's events of one read: many at once, and always at least
// one event with the longest name.
constexpr std::size_t INOTIFY_READ_BYTES = 64 * 1024;
static_assert(INOTIFY_READ_BYTES >= sizeof(inotify_event) + NAME_MAX + 1);
// Names remembered between two looks; beyond them the folder is listed
// instead (a writer that floods the queue costs one listing, not memory).
constexpr std::size_t CHANGED_NAMES_MAX = 4096;
// The largest number a record file's name carries: nine digits.
constexpr int RECORD_NUMBER_LARGEST = 999999999;
constexpr char RECORD_SUFFIX[] = ".awd";

constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                                     IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string describe_errno(int error)
{
    return error != 0 ? std::strerror(error) : "unknown reason";
}

// The number a name carries when it is "<prefix><N>.awd" with N as "%d"
// writes it (no sign, no leading zero, 1..RECORD_NUMBER_LARGEST); else 0.
int record_number_in(const char* name, const std::string& prefix)
{
    const std::size_t length = std::strlen(name);
    const std::size_t suffix = sizeof RECORD_SUFFIX - 1;
    if (length <= prefix.size() + suffix || std::memcmp(name, prefix.data(), prefix.size()) != 0 ||
        std::memcmp(name + length - suffix, RECORD_SUFFIX, suffix) != 0)
        return 0;
    const char* first = name + prefix.size();
    const char* last = name + length - suffix;
    if (*first < '1' || *first > '9' || last - first > 9)
        return 0;
    int number = 0;
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last || number < 1 || number > RECORD_NUMBER_LARGEST)
        return 0;
    return number;
}

bool stamp_of(const char* path, FileStamp* stamp)
{
    struct stat info;
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    stamp->device = static_cast<std::uint64_t>(info.st_dev);
    stamp->inode = static_cast<std::uint64_t>(info.st_ino);
    stamp->size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    stamp->mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

std::string path_in(const Follower& f, const std::string& name)
{
    return f.setup.dir + "/" + name;
}

std::string record_path(const Follower& f, int number)
{
    return path_in(f, f.record_prefix + std::to_string(number) + RECORD_SUFFIX);
}

bool in_missing(const Follower& f, int number)
{
    for (const MissingRange& r : f.missing)
        if (number >= r.first && number <= r.last)
            return true;
    return false;
}

void remove_missing(Follower* f, int number)
{
    for (std::size_t i = 0; i < f->missing.size(); i++) {
        MissingRange& r = f->missing[i];
        if (number < r.first || number > r.last)
            continue;
        if (r.first == r.last) {
            f->missing.erase(f->missing.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (number == r.first) {
            r.first++;
        } else if (number == r.last) {
            r.last--;
        } else {
            const MissingRange upper{number + 1, r.last};
            r.last = number - 1;
            f->missing.insert(f->missing.begin() + static_cast<std::ptrdiff_t>(i) + 1, upper);
        }
        return;
    }
}

FollowEvent record_event(const Follower& f, FollowEventKind kind, int number)
{
    FollowEvent e;
    e.kind = kind;
    e.number = number;
    e.last_number = number;
    e.path = record_path(f, number);
    return e;
}

// A file of a missing number: reported once whole (at the end, as it stands).
void look_at_late_file(Follower* f, int number, bool final, std::vector<FollowEvent>* events)
{
    RecordFileCheck check;
    const std::string path = record_path(*f, number);
    check_record_file(path.c_str(), f->setup.layout, &f->check_samples, &check);
    const bool whole = record_file_completeness(f->setup.layout, check, false) == RECORD_WHOLE;
    if (!whole && !(final && check.opened))
        return;
    events->push_back(record_event(*f, whole ? FOLLOW_LATE : FOLLOW_AT_END, number));
    remove_missing(f, number);
}

// The index of the growing file of this name, found now when it is new.
int growing_index(Follower* f, const std::string& name)
{
    const auto known =
        std::find_if(f->files.begin(), f->files.end(), [&](const GrowingFile& g) { return g.name == name; });
    if (known != f->files.end())
        return static_cast<int>(known - f->files.begin());
    f->files.push_back(GrowingFile{});
    f->files.back().name = name;
    return static_cast<int>(f->files.size() - 1);
}

// Only the count of a file's sample lines matters: one slot a sample line is room enough.
RecordLayout counting_layout(const RecordLayout& layout)
{
    RecordLayout counting = layout;
    counting.slots_per_pulse = layout.samples_per_segment;
    return counting;
}

bool list_failed(Follower* f, int error)
{
    f->error = "Can't list the folder " + f->setup.dir + ": " + describe_errno(error);
    return false;
}

// Lists the folder: the record numbers from `next` on, and files of missing
// numbers; or the growing files the setup accepts, each looked at.
bool list_folder(Follower* f, bool final, std::vector<FollowEvent>* events, std::vector<int>* growing_seen)
{
    DIR* dir = ::opendir(f->setup.dir.c_str());
    if (dir == nullptr)
        return list_failed(f, errno);
    std::set<int> ahead;
    std::vector<int> late;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_DIR)
            continue;
        if (f->setup.kind == FOLLOW_RECORD_FILES) {
            const int number = record_number_in(entry->d_name, f->record_prefix);
            if (number >= f->next)
                ahead.insert(number);
            else if (number > 0 && in_missing(*f, number))
                late.push_back(number);
        } else if (f->setup.accept == nullptr || f->setup.accept(entry->d_name, f->setup.accept_context)) {
            growing_seen->push_back(growing_index(f, entry->d_name));
        }
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        return list_failed(f, error);
    f->ahead.swap(ahead);
    std::sort(late.begin(), late.end());
    for (int number : late)
        look_at_late_file(f, number, final, events);
    f->list_due = false;
    f->next_listing = FollowClock::now() + std::chrono::milliseconds(f->inotify ? WATCH_RESCAN_MS : WATCH_POLL_MS);
    return true;
}

// How complete the record file `number` is; reads it only when it changed
// since it was last found incomplete, and not sooner than that reading's
// cost allows (unless following ends).
RecordCompleteness record_completeness_now(Follower* f, int number, bool final, bool* present)
{
    *present = true;
    if (f->ahead.size() > 1)
        return RECORD_LATER_FILE;
    const std::string path = record_path(*f, number);
    FileStamp stamp;
    if (!stamp_of(path.c_str(), &stamp)) {
        *present = false;
        return RECORD_INCOMPLETE;
    }
    const FollowClock::time_point now = FollowClock::now();
    if (!final && f->checked_number == number && (f->checked == stamp || now < f->check_due))
        return RECORD_INCOMPLETE;
    RecordFileCheck check;
    check_record_file(path.c_str(), f->setup.layout, &f->check_samples, &check);
    const RecordCompleteness rule = record_file_completeness(f->setup.layout, check, false);
    if (rule == RECORD_INCOMPLETE) {
        const FollowClock::time_point after = FollowClock::now();
        f->checked_number = number;
        f->checked = stamp;
        f->check_due = after + (after - now) * WATCH_RECHECK_COST_FACTOR;
    }
    return rule;
}

// Reports record files from `next` on while they are complete; at the end,
// every file present.
bool advance_records(Follower* f, bool final, std::vector<FollowEvent>* events)
{
    bool listed = false;
    while (!f->ahead.empty()) {
        const int first = *f->ahead.begin();
        bool present = true;
        const RecordCompleteness rule = record_completeness_now(f, first, final, &present);
        if (!present) {
            // Removed since it was seen.
            f->ahead.erase(f->ahead.begin());
            continue;
        }
        if (rule == RECORD_INCOMPLETE && !final)
            return true;
        if (first > f->next) {
            // Gaps the first look finds are old: the files around them were
            // there before following began.
            if (!final && f->looked) {
                const FollowClock::time_point now = FollowClock::now();
                if (f->gap_before != first) {
                    f->gap_before = first;
                    f->gap_since = now;
                }
                if (now - f->gap_since < std::chrono::milliseconds(WATCH_GAP_GRACE_MS))
                    return true;
                // One fresh listing before a number is given up: a file
                // moved in may have escaped the watch.
                if (!listed) {
                    std::vector<int> unused;
                    if (!list_folder(f, final, events, &unused))
                        return false;
                    listed = true;
                    continue;
                }
            }
            FollowEvent gap = record_event(*f, FOLLOW_MISSING, f->next);
            gap.last_number = first - 1;
            events->push_back(gap);
            f->missing.push_back(MissingRange{f->next, first - 1});
        }
        FollowEvent done = record_event(*f, rule == RECORD_INCOMPLETE ? FOLLOW_AT_END : FOLLOW_COMPLETE, first);
        done.why = rule;
        events->push_back(done);
        f->ahead.erase(f->ahead.begin());
        f->gap_before = 0;
        f->checked_number = 0;
        if (first == RECORD_NUMBER_LARGEST) {
            // No name carries a later number.
            f->next = RECORD_NUMBER_LARGEST;
            f->ahead.clear();
            return true;
        }
        f->next = first + 1;
    }
    return true;
}

// Looks at growing files by index (each once) and reports their growth, in
// the natural order of their names.
void look_at_growing(Follower* f, std::vector<int>* seen, bool final, std::vector<FollowEvent>* events)
{
    std::sort(seen->begin(), seen->end(), [&](int a, int b) {
        return natural_name_less(f->files[static_cast<std::size_t>(a)].name,
                                 f->files[static_cast<std::size_t>(b)].name);
    });
    seen->erase(std::unique(seen->begin(), seen->end()), seen->end());
    for (int index : *seen) {
        GrowingFile& g = f->files[static_cast<std::size_t>(index)];
        if (g.dead)
            continue;
        FollowEvent e;
        e.file = index;
        e.path = path_in(*f, g.name);
        FileStamp stamp;
        if (!stamp_of(e.path.c_str(), &stamp))
            continue;  // removed for now; a file made again under the name counts as replaced
        const bool known = g.stamp.mtime_ns >= 0;
        const bool replaced = known && (stamp.device != g.stamp.device || stamp.inode != g.stamp.inode);
        g.stamp = stamp;
        e.offset = g.consumed;
        e.size = stamp.size;
        if (replaced || stamp.size < g.consumed) {
            g.dead = true;
            e.kind = FOLLOW_SHRANK;
        } else if (final && stamp.size > g.consumed) {
            e.kind = FOLLOW_AT_END;
            g.reported = stamp.size;
        } else if (!final && stamp.size > g.reported) {
            e.kind = FOLLOW_GREW;
            g.reported = stamp.size;
        } else {
            continue;
        }
        events->push_back(e);
    }
}

// Takes what inotify has queued, without waiting. False when the folder
// itself was removed or moved away.
bool drain_inotify(Follower* f)
{
    for (;;) {
        const ssize_t got = ::read(f->inotify_fd, f->event_bytes.data(), f->event_bytes.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return true;  // EAGAIN: nothing more
        }
        if (got == 0)
            return true;
        std::size_t at = 0;
        const std::size_t length = static_cast<std::size_t>(got);
        while (at + sizeof(inotify_event) <= length) {
            inotify_event event;
            std::memcpy(&event, f->event_bytes.data() + at, sizeof event);
            const char* name = f->event_bytes.data() + at + sizeof event;
            at += sizeof event + event.len;
            if (at > length)
                break;
            if (event.mask & IN_Q_OVERFLOW) {
                f->list_due = true;
                f->changed.clear();
                continue;
            }
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                f->error = "The folder " + f->setup.dir + " was removed or moved away";
                return false;
            }
            if (event.len == 0 || f->list_due)
                continue;
            const bool removed = (event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
            const std::size_t name_length = strnlen(name, event.len);
            if (!f->changed.empty() && f->changed.back().removed == removed &&
                f->changed.back().name.compare(0, std::string::npos, name, name_length) == 0)
                continue;
            if (f->changed.size() >= CHANGED_NAMES_MAX) {
                f->list_due = true;
                f->changed.clear();
                continue;
            }
            f->changed.push_back(ChangedName{std::string(name, name_length), removed});
        }
    }
}

// One look: the names inotify gave (or a listing when one is due), then the
// files that became complete or grew.
bool look(Follower* f, bool final, std::vector<FollowEvent>* events)
{
    if (f->inotify && !drain_inotify(f))
        return false;
    if (FollowClock::now() >= f->next_listing)
        f->list_due = true;
    std::vector<int> growing_seen;
    if (f->list_due) {
        f->changed.clear();
        if (!list_folder(f, final, events, &growing_seen))
            return false;
    }
    for (const ChangedName& c : f->changed) {
        if (f->setup.kind == FOLLOW_RECORD_FILES) {
            const int number = record_number_in(c.name.c_str(), f->record_prefix);
            if (number == 0)
                continue;
            if (c.removed)
                f->ahead.erase(number);
            else if (number >= f->next)
                f->ahead.insert(number);
            else if (in_missing(*f, number))
                look_at_late_file(f, number, final, events);
        } else if (!c.removed &&
                   (f->setup.accept == nullptr || f->setup.accept(c.name.c_str(), f->setup.accept_context))) {
            growing_seen.push_back(growing_index(f, c.name));
        }
    }
    f->changed.clear();
    bool fine = true;
    if (f->setup.kind == FOLLOW_RECORD_FILES)
        fine = advance_records(f, final, events);
    else
        look_at_growing(f, &growing_seen, final, events);
    f->looked = true;
    return fine;
}

// Sleeps until inotify has news, `ms` passed or a signal came.
void wait_for_news(Follower* f, int ms)
{
    if (f->inotify) {
        pollfd watch{f->inotify_fd, POLLIN, 0};
        ::poll(&watch, 1, ms);
        return;
    }
    timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

}  // namespace

RecordCompleteness record_file_completeness(const RecordLayout& layout, const RecordFileCheck& check,
                                            bool later_file_exists)
{
    if (later_file_exists)
        return RECORD_LATER_FILE;
    if (!check.opened)
        return RECORD_INCOMPLETE;
    const long long lines = static_cast<long long>(layout.samples_per_segment) * layout.segments_per_file;
    if (lines < 1 || check.samples_placed < lines)
        return RECORD_INCOMPLETE;
    return check.ends_with_line_end || check.dropped > 0 ? RECORD_WHOLE : RECORD_INCOMPLETE;
}

bool check_record_file(const char* path, const RecordLayout& layout, std::vector<float>* samples,
                       RecordFileCheck* check)
{
    *check = RecordFileCheck{};
    const RecordLayout counting = counting_layout(layout);
    if (!record_layout_valid(counting))
        return false;
    const std::size_t need = static_cast<std::size_t>(counting.segments_per_file) *
                             static_cast<std::size_t>(counting.slots_per_pulse);
    if (samples->size() < need)
        samples->resize(need);
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    struct stat info;
    if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        return false;
    }
    RecordCarry carry;
    const RecordFileResult result = read_record_file(file, counting, samples->data(), samples->size(), &carry);
    char last = 0;
    const bool last_read = result.bytes > 0 && result.bytes <= static_cast<std::uint64_t>(INT64_MAX) &&
                           ::pread(::fileno(file), &last, 1, static_cast<off_t>(result.bytes - 1)) == 1;
    std::fclose(file);
    check->opened = result.opened && !result.read_error;
    check->samples_placed = result.samples_placed;
    check->dropped = result.dropped;
    check->ends_with_line_end = last_read && last == '\n';
    return check->opened;
}

bool natural_name_less(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digit_a = a[i] >= '0' && a[i] <= '9';
        const bool digit_b = b[j] >= '0' && b[j] <= '9';
        if (!digit_a || !digit_b) {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            i++;
            j++;
            continue;
        }
        // Two runs of digits: without their leading zeros, the shorter is
        // the smaller, else the first differing digit decides.
        std::size_t end_a = i, end_b = j;
        while (end_a < a.size() && a[end_a] >= '0' && a[end_a] <= '9')
            end_a++;
        while (end_b < b.size() && b[end_b] >= '0' && b[end_b] <= '9')
            end_b++;
        std::size_t start_a = i, start_b = j;
        while (start_a + 1 < end_a && a[start_a] == '0')
            start_a++;
        while (start_b + 1 < end_b && b[start_b] == '0')
            start_b++;
        if (end_a - start_a != end_b - start_b)
            return end_a - start_a < end_b - start_b;
        const int order = a.compare(start_a, end_a - start_a, b, start_b, end_b - start_b);
        if (order != 0)
            return order < 0;
        i = end_a;
        j = end_b;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;  // the same but for leading zeros: any fixed order
}

bool follower_open(Follower* follower, const FollowSetup& setup)
{
    follower_close(follower);
    *follower = Follower{};
    Follower* f = follower;
    f->setup = setup;
    f->record_prefix = "DC440 Ch" + std::to_string(setup.channel) + "_";
    f->next = std::clamp(setup.first_number, 1, RECORD_NUMBER_LARGEST);
    if (setup.kind == FOLLOW_RECORD_FILES) {
        if (!record_layout_valid(counting_layout(setup.layout))) {
            f->error = "The record layout is refused";
            return false;
        }
    }
    struct stat info;
    if (::stat(setup.dir.c_str(), &info) != 0) {
        f->error = "Can't follow the folder " + setup.dir + ": " + describe_errno(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        f->error = "Can't follow " + setup.dir + ": not a folder";
        return false;
    }
    if (!setup.polling) {
        // The watch comes first: what changes from here on is either queued
        // or seen by the listing that follows.
        f->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (f->inotify_fd < 0) {
            f->note = "inotify is not available (" + describe_errno(errno) + ")";
        } else if (::inotify_add_watch(f->inotify_fd, setup.dir.c_str(), WATCH_MASK) < 0) {
            f->note = "inotify cannot watch " + setup.dir + " (" + describe_errno(errno) + ")";
            ::close(f->inotify_fd);
            f->inotify_fd = -1;
        } else {
            f->inotify = true;
            f->event_bytes.resize(INOTIFY_READ_BYTES);
        }
    }
    std::vector<FollowEvent> none;
    std::vector<int> seen;
    if (!list_folder(f, false, &none, &seen)) {
        follower_close(f);
        return false;
    }
    // The listing is looked at again by the first wait, with the files it saw.
    f->list_due = true;
    return true;
}

FollowWait follower_wait(Follower* f, int timeout_ms, const std::atomic<bool>* stop,
                         std::vector<FollowEvent>* events)
{
    const std::size_t before = events->size();
    const FollowClock::time_point deadline =
        FollowClock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        if (stop != nullptr && stop->load())
            return FOLLOW_STOPPED;
        if (!look(f, false, events))
            return FOLLOW_ERROR;
        if (events->size() > before)
            return FOLLOW_EVENTS;
        const FollowClock::time_point now = FollowClock::now();
        if (now >= deadline)
            return FOLLOW_TIMEOUT;
        FollowClock::time_point wake = std::min(deadline, now + std::chrono::milliseconds(WATCH_STOP_SLICE_MS));
        wake = std::min(wake, std::max(f->next_listing, now));
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        wait_for_news(f, static_cast<int>(std::clamp<long long>(ms, 0, WATCH_STOP_SLICE_MS)));
    }
}

void follower_consumed(Follower* f, int file, std::uint64_t offset)
{
    if (file < 0 || static_cast<std::size_t>(file) >= f->files.size())
        return;
    GrowingFile& g = f->files[static_cast<std::size_t>(file)];
    g.consumed = std::clamp(offset, g.consumed, std::max(g.consumed, g.reported));
}

bool follower_finish(Follower* f, std::vector<FollowEvent>* events)
{
    f->list_due = true;
    return look(f, true, events);
}

void follower_close(Follower* f)
{
    if (f->inotify_fd >= 0)
        ::close(f->inotify_fd);
    f->inotify_fd = -1;
    f->inotify = false;
}
