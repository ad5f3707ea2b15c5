// What the user's data folder may hold after a bad day: missing and
// unwritable folders, a full disk under every writer, and damaged input.
// Each case checks that the user is told clearly, that the program goes on
// (the next command works), and that no file the user had is damaged.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "app/input_callbacks.h"
#include "app/startup.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

class FaultsTest : public TremolaTest {
protected:
    // A small cache: every pulse peaks at 0.245 V at sample 3 with a flat
    // tail to sample 29, low on even pulses (ratio row 38, inside the photon
    // window of key 'n') and high on odd ones (row 94, the neutron window).
    static void write_small_cache()
    {
        std::string text;
        text.reserve(SAMPLE_COUNT * 8);
        for (int i = 0; i < SAMPLE_COUNT; i++) {
            int j = i % SAMPLES_PER_PULSE;
            bool odd = (i / SAMPLES_PER_PULSE) % 2;
            text += j == 3                       ? "-24500\n"
                    : j == 2 || j == 4           ? "-12000\n"
                    : j > 4 && j < 30            ? (odd ? "-10000\n" : "-1000\n")
                                                 : "0\n";
        }
        write_file("data/_data_200.awd", text);
    }
    static Console start()
    {
        capture_console();
        start_session(2.0f);
        return take_console();
    }
    static Console key(unsigned char k)
    {
        capture_console();
        on_keyboard(k, 0, 0);
        return take_console();
    }
    // A folder in which nothing can be created, even by root: a read-only
    // folder for an ordinary user, a link into /proc for root, who ignores
    // permission bits.
    static void make_unwritable(const char* folder)
    {
        fs::remove_all(folder);
        if (geteuid() == 0) {
            fs::create_directory_symlink("/proc/self/fdinfo", folder);
        } else {
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        }
    }
};

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Missing and unwritable folders: each writer names its failure, the run
// goes on to its last line, and the next key still works.
TEST_F(FaultsTest, MissingAndUnwritableFolders)
{
    struct Case {
        const char* folder;
        bool unwritable;  // else missing
        const char* message;
    };
    const Case cases[] = {
        {"output_full", false, "Can't open output file!\n"},
        {"output", false, "Can't open input file!\n"},
        {"output_full", true, "Can't open output file!\n"},
        {"output", true, "Can't open input file!\n"},
    };
    write_small_cache();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + (c.unwritable ? " unwritable" : " missing"));
        reset_app_state();
        for (const char* dir : {"output", "output_full"})
            if (!fs::is_directory(dir) || fs::is_symlink(dir)) {
                fs::remove(dir);
                fs::create_directory(dir);
            }
        if (c.unwritable)
            make_unwritable(c.folder);
        else
            fs::remove_all(c.folder);
        Console out = start();
        EXPECT_TRUE(has(out.err, c.message)) << out.err;
        EXPECT_TRUE(has(out.out, "Pocet vadnych pulsu: 0\n"));
        EXPECT_TRUE(has(out.out, "Rozsah mereni: 2.00 V\r\n"));
        // The program goes on: the next analysis key runs and reports again.
        out = key('i');
        EXPECT_TRUE(has(out.out, "zpracovani_integrace\n"));
        EXPECT_TRUE(has(out.err, c.message));
        EXPECT_EQ(app.integration_offset, 17);
        // A click over the map with no usable output folder says so.
        if (std::string(c.folder) == "output") {
            capture_console();
            on_mouse(0, 0, 700, 500);
            out = take_console();
            EXPECT_EQ(out.out, "Tl0 - SAVE 0.\r\n");
            EXPECT_TRUE(has(out.err, "Can't open output file!\n")) << out.err;
        }
        fs::remove(c.folder);
        if (fs::exists(c.folder))
            fs::remove_all(c.folder);
    }
}

// Runs `action` in a child process whose console comes back through pipes.
// As root, who ignores permission bits, the child first becomes user
// nobody, so that a read-only folder stops it as it stops a user.
Console run_unprivileged(const std::function<void()>& action)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return {"", "pipe failed"};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        constexpr int NOBODY = 65534;
        if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
            _exit(2);
        action();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Console c;
    for (auto [fd, text] : {std::pair{out_pipe[0], &c.out}, std::pair{err_pipe[0], &c.err}}) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text->append(buffer, static_cast<std::size_t>(n));
        close(fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return c;
}

// Every file the window program writes is replaced whole or not at all: with
// the disk full under its temporary file, or its folder (and the file)
// read-only, the earlier file stays byte for byte, no temporary file is
// left, the console says what it said before such a failure, and the
// writer's success line does not follow.
TEST_F(FaultsTest, FailedWritesLeaveTheEarlierFileAsItWas)
{
    struct Case {
        const char* path;
        unsigned char key;  // the command that writes it; 0 for a click
        const char* full_disk_error;  // the whole stderr of each failure
        const char* unwritable_error;
        const char* success_line;  // "" for none
    };
    const Case cases[] = {
        {"output_full/interpolace__17_2.csv", 'i',
         "Can't write output file output_full/interpolace__17_2.csv! (No space left on device)\n",
         "Can't open output file!\n", ""},
        {"output/interpolace__17__2_c.csv", 'i',
         "Can't write output file output/interpolace__17__2_c.csv! (No space left on device)\n",
         "Can't open input file!\n", "Pocet ulozenych pulsu"},
        {"spektrum.csv", 'b', "Can't write output file spektrum.csv! (No space left on device)\n",
         "Can't open output file!\n", ""},
        {"fotony.awd", 'n', "Can't write output file fotony.awd! (No space left on device)\n",
         "Can't open output file!\nCan't open output file!\nCan't open output file!\n", ""},
        {"neutrony.awd", 'n', "Can't write output file neutrony.awd! (No space left on device)\n",
         "Can't open output file!\nCan't open output file!\nCan't open output file!\n", ""},
        {"output/vystup_0_x90_y1440_count0.csv", 0,
         "Can't write output file output/vystup_0_x90_y1440_count0.csv! (No space left on device)\n",
         "Can't open output file!\n", ""},
        {"data/_data_200.awd", 'm',
         "Can't write output file data/_data_200.awd.tmp! (No space left on device)\n"
         "The pulse cache was not saved; data/_data_200.awd is unchanged.\n",
         "Can't open input file!\n", "Data ulozena."},
    };
    write_small_cache();
    for (const Case& c : cases) {
        for (const bool full_disk : {true, false}) {
            SCOPED_TRACE(std::string(c.path) + (full_disk ? ", full disk" : ", read-only folder"));
            reset_app_state();
            for (const char* dir : {"output", "output_full"}) {
                fs::remove_all(dir);
                fs::create_directory(dir);
            }
            write_small_cache();
            start();
            const std::string earlier = std::string("earlier ") + c.path + "\n\x01\xff";
            write_file(c.path, earlier);
            const fs::path folder = fs::path(c.path).parent_path().empty() ? fs::path(".")
                                                                            : fs::path(c.path).parent_path();
            const std::string temp = std::string(c.path) + ".tmp";
            fs::remove(temp);
            if (full_disk) {
                fs::create_symlink("/dev/full", temp);
            } else {
                fs::permissions(c.path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
            }
            const auto command = [&] {
                if (c.key)
                    on_keyboard(c.key, 0, 0);
                else
                    on_mouse(0, 0, 700, 500);
            };
            Console out;
            if (full_disk) {
                capture_console();
                command();
                out = take_console();
            } else {
                out = run_unprivileged(command);
            }
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
            fs::permissions(c.path, fs::perms::owner_write, fs::perm_options::add);

            EXPECT_EQ(read_file(c.path), earlier);
            EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << temp << " was left";
            // The other writers of the command ran as always.
            const std::string lines = full_disk ? c.full_disk_error : c.unwritable_error;
            if (c.key == 'i' || c.key == 'n') {
                EXPECT_TRUE(has(out.err, lines)) << out.err;
            } else {
                EXPECT_EQ(out.err, lines);
            }
            if (*c.success_line) {
                EXPECT_FALSE(has(out.out, c.success_line)) << out.out;
            }
        }
    }
}

// Killed at a random moment while it writes (SIGKILL: no clean-up runs),
// fifty times over the cache save, key 'n' and an analysis key: after each
// kill every file under its real name is whole, either what a complete
// write gives or the earlier file. A temporary file a kill left behind is
// replaced by the next write and never read.
TEST_F(FaultsTest, KilledWhileWritingLeavesEveryFileWhole)
{
    struct Command {
        unsigned char key;
        std::vector<std::string> files;
    };
    const Command commands[] = {
        {'m', {"data/_data_200.awd"}},
        {'n', {"fotony.awd", "neutrony.awd", "spektrum.csv"}},
        {'i', {"output_full/interpolace__17_2.csv", "output/interpolace__17__2_c.csv"}},
    };
    write_small_cache();
    start();
    const auto run_child = [](unsigned char key) {
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            on_keyboard(key, 0, 0);
            std::fflush(stdout);
            _exit(0);
        }
        return pid;
    };
    // What each file holds before (its earlier content) and after a complete
    // write, and how long the complete command takes.
    std::map<std::string, std::string> earlier, complete;
    std::map<unsigned char, double> seconds;
    for (const Command& c : commands) {
        for (const std::string& f : c.files)
            write_file(f, earlier[f] = read_file(f) + "earlier " + f + "\n");
        const auto begin = std::chrono::steady_clock::now();
        int status = 0;
        waitpid(run_child(c.key), &status, 0);
        seconds[c.key] = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (const std::string& f : c.files) {
            complete[f] = read_file(f);
            ASSERT_NE(complete[f], earlier[f]) << f;
            write_file(f, earlier[f]);
        }
    }

    std::mt19937 rng(13);
    int inside_write = 0;  // kills that left a new temporary file behind
    for (int kill_number = 0; kill_number < 50; kill_number++) {
        const Command& c = commands[kill_number % 3];
        SCOPED_TRACE("kill " + std::to_string(kill_number) + ", key " + std::string(1, static_cast<char>(c.key)));
        std::vector<bool> temp_before;
        for (const std::string& f : c.files)
            temp_before.push_back(fs::exists(fs::symlink_status(f + ".tmp")));
        std::uniform_int_distribution<long> moment(0, static_cast<long>(seconds[c.key] * 1e6));
        const pid_t pid = run_child(c.key);
        usleep(static_cast<useconds_t>(moment(rng)));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        bool new_temp = false;
        for (std::size_t i = 0; i < c.files.size(); i++) {
            const std::string& f = c.files[i];
            const std::string now = read_file(f);
            EXPECT_TRUE(now == complete[f] || now == earlier[f]) << f << " holds " << now.size() << " bytes";
            new_temp = new_temp || (!temp_before[i] && fs::exists(fs::symlink_status(f + ".tmp")));
            write_file(f, earlier[f]);
        }
        inside_write += new_temp;
    }
    // Many kills fall inside a write, where a temporary file is left.
    EXPECT_GT(inside_write, 0);
    std::printf("kill test: 50 kills, %d of them inside a write\n", inside_write);

    // The next complete write replaces any temporary file and is whole.
    for (const Command& c : commands) {
        int status = 0;
        waitpid(run_child(c.key), &status, 0);
        for (const std::string& f : c.files) {
            EXPECT_EQ(read_file(f), complete[f]) << f;
            EXPECT_FALSE(fs::exists(fs::symlink_status(f + ".tmp"))) << f;
        }
    }
}

TEST_F(FaultsTest, MissingDataFolderImportsNothingAndGoesOn)
{
    fs::remove_all("data");
    Console out = start();
    EXPECT_TRUE(has(out.err, " Can't open input file!\n"));
    EXPECT_TRUE(has(out.out, "Celkovy pocet nactenych souboru: 0\n"));
    EXPECT_TRUE(has(out.out, "Rozsah mereni: 2.00 V\r\n"));
    out = key('m');  // saving has nowhere to go
    EXPECT_EQ(out.err, "Can't open input file!\n");
    EXPECT_EQ(out.out, "");
}

// A full disk under every writer, one at a time: the failure is reported,
// the writer's success line does not follow, the next command works, and
// the files the user had (the cache, an earlier spectrum) are untouched.
TEST_F(FaultsTest, FullDiskUnderEveryWriter)
{
    struct Case {
        const char* path;  // made a link to /dev/full
        unsigned char key;  // the command that writes it; 0 for a click
        const char* success_line;  // must not follow the failure ("" for none)
    };
    const Case cases[] = {
        {"output_full/interpolace__17_2.csv", 'i', ""},
        {"output/interpolace__17__2_c.csv", 'i', "Pocet ulozenych pulsu"},
        {"spektrum.csv", 'b', ""},
        {"fotony.awd", 'n', ""},
        {"neutrony.awd", 'n', ""},
        {"output/vystup_0_x90_y1440_count0.csv", 0, ""},
        {"data/_data_200.awd.tmp", 'm', "Data ulozena."},
    };
    write_small_cache();
    const std::string cache = read_file("data/_data_200.awd");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        reset_app_state();
        fs::remove_all("output");
        fs::remove_all("output_full");
        fs::create_directory("output");
        fs::create_directory("output_full");
        write_file("spektrum.csv", "earlier spectrum\n");
        start();
        if (std::string(c.path) != "spektrum.csv")
            write_file("spektrum.csv", "earlier spectrum\n");
        fs::remove(c.path);
        fs::create_symlink("/dev/full", c.path);

        Console out;
        if (c.key) {
            out = key(c.key);
        } else {
            capture_console();
            on_mouse(0, 0, 700, 500);
            out = take_console();
        }
        EXPECT_TRUE(has(out.err, std::string("Can't write output file ") + c.path + "!")) << out.err;
        EXPECT_TRUE(has(out.err, "No space left on device")) << out.err;
        if (*c.success_line) {
            EXPECT_FALSE(has(out.out, c.success_line)) << out.out;
        }
        // The cache the user had is whole, whatever failed.
        EXPECT_EQ(read_file("data/_data_200.awd"), cache);
        if (std::string(c.path) != "spektrum.csv" && c.key != 'n') {
            EXPECT_EQ(read_file("spektrum.csv"), "earlier spectrum\n");
        }
        // The program goes on.
        fs::remove(c.path);
        out = key('k');
        EXPECT_TRUE(has(out.out, "Pocet vadnych pulsu: 0\n"));
    }
}

// Damaged caches never stop the start: the user is told how much was read.
TEST_F(FaultsTest, DamagedCachesStartWithAWarning)
{
    struct Case {
        std::string text;
        const char* warning;  // "" for none
    };
    std::string huge;
    for (int i = 0; i < SAMPLE_COUNT + 500000; i++)
        huge += "-1000\n";
    std::string binary(5000, '\0');
    for (size_t i = 0; i < binary.size(); i++)
        binary[i] = static_cast<char>((i * 131) % 256);
    const Case cases[] = {
        {"", "holds 0 of 2000000 values"},
        {huge, "holds more than its 2000000 values; what follows them was ignored"},
        {"1\n2\n" + binary, "holds 2 of 2000000 values"},     // NUL and garbage bytes
        {"1\n" + std::string(10000, '7') + "\n3\n", "holds 3 of 2000000 values"},  // a 10,000-byte line: inf
        {"nan\ninf\n1e400\n-0\n-1e400\n", "holds 5 of 2000000 values"},
        {std::string(10000, 'x') + "\n", "holds 0 of 2000000 values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        reset_app_state();
        write_file("data/_data_200.awd", c.text);
        Console out = start();
        EXPECT_TRUE(has(out.out, "Soubor nacten.\r\n"));
        EXPECT_TRUE(has(out.out, "Rozsah mereni: 2.00 V\r\n"));
        EXPECT_FALSE(has(out.out, "Zpracovavany soubor"));  // no import over a cache that opened
        if (*c.warning) {
            EXPECT_TRUE(has(out.err, c.warning)) << out.err;
        } else {
            EXPECT_EQ(out.err, "");
        }
    }
}

// Input that is plainly wrong is read as before, and said: one stderr line
// per file and problem, naming the file and what was done. The console
// lines and the other files are as they would be without the warning.
TEST_F(FaultsTest, InputProblemsAreSaidOncePerFileAndProblem)
{
    const auto lines = [](const std::string& line, int count) {
        std::string text = "#?Se\n# 0,1\n# 0,2\n";
        for (int i = 0; i < count; i++)
            text += line + "\r\n";
        return text;
    };
    std::string binary(3000, '\0');
    for (std::size_t i = 0; i < binary.size(); i++)
        binary[i] = static_cast<char>((i * 7919) % 256);
    struct Case {
        const char* what;
        const char* file;
        std::string text;
        const char* warning;
    };
    const char* const R = "Warning: data/DC440 Ch1_1.awd ";
    const Case cases[] = {
        {"empty", "data/DC440 Ch1_1.awd", "", "is empty; its 100 pulses are zero.\n"},
        {"headers only", "data/DC440 Ch1_1.awd", "#?Se\n# 0,1\n# x\n",
         "holds no sample line; its 100 pulses are zero.\n"},
        {"binary", "data/DC440 Ch1_1.awd", binary,
         "holds 330 bytes that are not text (a binary file?); read as text, it gave 25 of the 8300 sample"
         " lines its 100 pulses need.\n"},
        {"no number", "data/DC440 Ch1_1.awd", lines("n/a", 8300),
         "holds no number in its 8300 sample lines; they all repeat the value before them.\n"},
        {"decimal comma", "data/DC440 Ch1_1.awd", lines("-0,0123", 8300),
         "holds 8300 sample lines with text after their number (a decimal comma?); only the number before it"
         " was read.\n"},
        {"short", "data/DC440 Ch1_1.awd", lines("-0.0123", 8299),
         "holds 8299 sample lines, fewer than the 8300 its 100 pulses need; the rest of its pulses stays"
         " zero.\n"},
        {"well-formed", "data/DC440 Ch1_1.awd", lines("-0.0123", 8300), nullptr},
        {"a cache with more values", "data/_data_200.awd", std::string(SAMPLE_COUNT * 2, '0').replace(1, 1, "\n"),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_app_state();
        fs::remove_all("data");
        fs::create_directory("data");
        std::string text = c.text;
        std::string want = c.warning ? std::string(R) + c.warning : "";
        if (std::string(c.file) == "data/_data_200.awd") {
            text.clear();
            for (int i = 0; i < SAMPLE_COUNT + 3; i++)
                text += "-1000\n";
            want = "Warning: data/_data_200.awd holds more than its 2000000 values; what follows them was"
                   " ignored.\n";
        }
        write_file(c.file, text);
        const Console out = start();
        const std::string err = without_missing_file_lines(out.err);  // files 2..200
        EXPECT_EQ(err, want);
        // Standard output holds only the program's own lines.
        std::size_t start_of_line = 0;
        for (std::size_t end; (end = out.out.find('\n', start_of_line)) != std::string::npos; start_of_line = end + 1) {
            const std::string line = out.out.substr(start_of_line, end - start_of_line);
            bool known = false;
            for (const char* prefix : {"Zpracovavany soubor: ", "Last: ", "Cas mereni: ", "Soucet: ", "Prumer: ",
                                       "Cetnost: ", "Min: ", "Celkovy pocet", "Nahravani dat.", "Soubor nacten.",
                                       "zpracovani_integrace", "Maximum pro", "Pocet ulozenych", "Pocet vadnych",
                                       "Rozsah mereni"})
                known = known || line.rfind(prefix, 0) == 0;
            EXPECT_TRUE(known) << line;
        }
    }
}

// Damaged record files: the import reads what it can, says what it dropped,
// and start-up goes on.
TEST_F(FaultsTest, DamagedRecordFilesImportWhatTheyCan)
{
    std::string garbage(20000, '\0');
    for (size_t i = 0; i < garbage.size(); i++)
        garbage[i] = static_cast<char>((i * 7919) % 256);
    write_file("data/DC440 Ch1_1.awd", garbage);
    write_file("data/DC440 Ch1_2.awd", std::string(10000, '5') + "\n" + std::string(10000, '#') + "\n");
    std::string many = "# Se\n";
    for (int i = 0; i < 9000; i++)
        many += "-0.5\n";
    write_file("data/DC440 Ch1_3.awd", many);
    fs::create_directory("data/DC440 Ch1_4.awd");
    write_file("data/DC440 Ch1_5.awd", "# Se\n# 1\n# ,\n#\n-nan\ninf\n-1e400\n-0\n");
    Console out = start();
    EXPECT_TRUE(has(out.out, "Celkovy pocet nactenych souboru: 4\n")) << out.out;
    EXPECT_TRUE(has(out.err, "data/DC440 Ch1_3.awd holds 700 sample lines beyond the 8300")) << out.err;
    EXPECT_TRUE(has(out.out, "Rozsah mereni: 2.00 V\r\n"));
    EXPECT_EQ(app.PulseStore[(2 * PULSES_PER_FILE + 99) * SAMPLES_PER_PULSE + 0], 0.5f);
}

}  // namespace
