// Which files --data names and what their pulses look like. Reads and
// writes no AppState field.
#include "batch/format_input.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#include "input/record_folder.h"

namespace {

namespace fs = std::filesystem;

// The extension's format (in any case), FORMAT_UNKNOWN for none of them.
FormatId format_of_extension(const fs::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension.empty())
        return FORMAT_UNKNOWN;
    for (int id = FORMAT_COMPASS_BIN; id < FORMAT_COUNT; id++)
        if (extension == format_info(static_cast<FormatId>(id)).extension)
            return static_cast<FormatId>(id);
    return FORMAT_UNKNOWN;
}

// The regular files of a folder, in name order (byte order of the names).
bool folder_files(const char* dir, std::vector<fs::path>* files)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return false;
    for (const fs::directory_entry& entry : it) {
        std::error_code file_ec;
        if (entry.is_regular_file(file_ec))
            files->push_back(entry.path());
    }
    std::sort(files->begin(), files->end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return true;
}

// Opens the files in turn, up to the first that can be read, to learn the
// pulses' shape: a damaged first file does not stop the others (the pass
// reports it in its place).
bool settle_shape(FormatInput* input, std::string* problem)
{
    const auto reader = std::make_unique<FormatReader>();
    if (!format_reader_init(reader.get())) {
        *problem = "No memory for the reader's buffers.";
        return false;
    }
    for (const std::string& path : input->paths) {
        const bool opened = format_open_path(reader.get(), path.c_str(), input->format, input->settings);
        const FormatReport report = format_report(*reader);
        format_close(reader.get());
        if (!opened) {
            if (problem->empty()) {
                const std::vector<std::string> lines = format_report_lines(report, path.c_str());
                *problem = lines.empty() ? path + ": not read." : lines.front();
            }
            continue;
        }
        input->content = reader->content;
        input->format = report.format;
        input->shape_file = path;
        input->samples = reader->samples;
        input->slots = format_slots(*reader);
        problem->clear();
        return true;
    }
    return false;
}

}  // namespace

InputKind find_measurement_input(const char* data, FormatId asked, int record_channel,
                                 const FormatSettings& settings, FormatInput* input, std::string* problem)
{
    *input = FormatInput{};
    input->settings = settings;
    std::error_code ec;
    const bool folder = fs::is_directory(data, ec);
    if (!folder) {
        if (!fs::exists(data, ec)) {
            // A missing folder of record files keeps its message.
            if (asked == FORMAT_UNKNOWN || asked == FORMAT_AWD)
                return INPUT_RECORD_FILES;
            *problem = std::string("Can't read the data file \"") + data + "\".";
            return INPUT_REFUSED;
        }
        if (asked == FORMAT_AWD) {
            *problem = std::string("--data \"") + data +
                       "\" is a file: the DC440 record files are read from their folder, by number.";
            return INPUT_REFUSED;
        }
        input->paths.push_back(data);
        input->format = asked;
        return settle_shape(input, problem) ? INPUT_FORMAT_FILES : INPUT_REFUSED;
    }
    if (asked == FORMAT_AWD)
        return INPUT_RECORD_FILES;
    std::vector<fs::path> files;
    if (!folder_files(data, &files))
        return INPUT_RECORD_FILES;  // the record listing says it cannot be read
    FormatId take = asked;
    if (asked == FORMAT_UNKNOWN) {
        for (const fs::path& f : files)
            if (record_number_of(f.filename().string().c_str(), record_channel) > 0)
                return INPUT_RECORD_FILES;
        for (const fs::path& f : files)
            if ((take = format_of_extension(f)) != FORMAT_UNKNOWN)
                break;
        if (take == FORMAT_UNKNOWN)
            return INPUT_RECORD_FILES;  // nothing of another format: said as no record files
    }
    for (const fs::path& f : files)
        if (format_of_extension(f) == take)
            input->paths.push_back(f.string());
    if (input->paths.empty()) {
        *problem = std::string("No ") + format_info(take).name + " files (" + format_info(take).extension +
                   ") in the data folder \"" + data + "\": nothing to measure.";
        return INPUT_REFUSED;
    }
    input->format = take;
    return settle_shape(input, problem) ? INPUT_FORMAT_FILES : INPUT_REFUSED;
}

std::string format_input_description(const FormatInput& input, const char* data)
{
    const std::size_t n = input.paths.size();
    return std::to_string(n) + " " + format_info(input.format).name + (n == 1 ? " file" : " files") +
           (n == 1 ? std::string(" ") + input.paths.front() : std::string(" in ") + data);
}
