// The digitizer's record files in a folder, "DC440 Ch<channel>_<number>.awd":
// their names, the numbers a channel's files carry, and the gaps between
// them. The only place such a name is built or taken apart; the window's
// import, the start-up notes and the measurement take theirs from here.
// Reads and writes no AppState field.
#pragma once

#include <cstddef>
#include <vector>

// The window program's record files: channel 1 in the folder "data".
constexpr char WINDOW_RECORD_FOLDER[] = "data";
constexpr int WINDOW_RECORD_CHANNEL = 1;

// What a record file's path needs beyond its folder's name: "/DC440 Ch", a
// channel and a number of up to eleven characters each (any int), "_",
// ".awd" and the terminating zero.
constexpr std::size_t RECORD_NAME_ROOM = 64;

// The largest number a record file's name carries: nine digits.
constexpr int RECORD_NUMBER_MAX = 999999999;

// "DIR/DC440 Ch<channel>_<number>.awd" into buffer (of `size` bytes). Returns
// false when it does not fit; the cut text must not be used.
bool record_file_path(char* buffer, std::size_t size, const char* dir, int channel, int number);

// "DC440 Ch<channel>_N.awd": the names of a channel's files, for messages.
bool record_name_pattern(char* buffer, std::size_t size, int channel);

// Numbers from..to of a channel missing in `dir`, as messages name them:
// "DIR/DC440 Ch1_5.awd", or "DIR/DC440 Ch1_5.awd to _9.awd" for several.
bool record_gap_text(char* buffer, std::size_t size, const char* dir, int channel, int from, int to);

// The number a file name (without its folder) carries when it is a record
// file of the channel, written as "%d" writes it (no sign, no leading zero,
// 1..RECORD_NUMBER_MAX); 0 for any other name.
int record_number_of(const char* name, int channel);

// The numbers of the channel's record files in `dir`, in increasing order.
// Returns false when the folder cannot be listed.
bool list_record_numbers(const char* dir, int channel, std::vector<int>* numbers);

// The numbers missing before numbers[i] of a listing, counting from 1:
// from..to, none when to < from.
struct RecordGap {
    int from;
    int to;
};
RecordGap record_gap_before(const std::vector<int>& numbers, std::size_t i);
