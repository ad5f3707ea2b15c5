// The live page's server over real sockets: what each method and path gets,
// answers of one refresh while refreshes are published, the address it
// binds, a port in use, the module's lookup and errors, and a prompt stop
// with a browser's connection left open. The module is the build tree's
// (TREMOLA_LIVE_MODULE, its path, is set by tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "batch/live_server.h"
#include "support/test_support.h"

namespace {

// Wraps the compile-time definition in a std::string so callers take c_str() of it the same way as
// of paths built at run time.
std::string module_path()
{
    return TREMOLA_LIVE_MODULE;
}

// A connected socket to address:port, or -1 with *error set.
int connect_to(const char* address, int port, int* error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A five-second receive timeout bounds every recv on this socket, so a server that never
    // answers or never closes fails the test instead of hanging it.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Zero-initialised so the address's unused padding is zero before connect.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address, &where.sin_addr);
    // errno is copied before close, which may itself change errno, so the caller sees the connect
    // failure, e.g. ECONNREFUSED for a port nobody listens on.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    *error = 0;
    return fd;
}

// status stays 0 when the connection failed or the reply didn't begin with an HTTP/1.1 status
// line, which tells those cases apart from any status the server can send.
struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Sends one whole request and reads the reply until the server closes.
Reply send_request(int port, const std::string& request)
{
    Reply reply;
    int error = 0;
    const int fd = connect_to("127.0.0.1", port, &error);
    if (fd < 0)
        return reply;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string raw;
    char buffer[16384];
    // Reads until recv returns 0 (the server closed) or -1 (an error or the five-second timeout),
    // so the "Connection: close" that request() sends is what normally ends this loop.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        raw.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    // The blank line between head and body; without it the reply is treated as unreadable and
    // keeps status 0.
    const std::size_t head_end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || head_end == std::string::npos)
        return reply;
    // atoi stops at the space before the reason phrase: "HTTP/1.1 404 Not Found" gives 404.
    reply.status = std::atoi(raw.c_str() + 9);
    // The head is cut before the blank line, so its last header has no trailing CR; the first
    // getline drops the status line.
    std::istringstream head(raw.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    while (std::getline(head, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // Names are lower-cased so a lookup such as "content-type" matches however the server
        // spells the header.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        // Leading spaces after the colon are dropped, and the CR that getline leaves because it
        // splits on LF only.
        while (!value.empty() && (value.front() == ' '))
            value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r'))
            value.pop_back();
        // A repeated header keeps only its last value.
        reply.headers[name] = value;
    }
    // The four bytes skipped are the CR LF CR LF that end the head.
    reply.body = raw.substr(head_end + 4);
    return reply;
}

// "Connection: close" makes the server close after its reply, which is what ends send_request's
// read loop; a body adds its type and length, e.g. "pulses=0" gives Content-Length: 8.
Reply request(int port, const std::string& method, const std::string& path, const std::string& body = "")
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.empty())
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
    // The lone CR LF ends the head before any body.
    return send_request(port, text + "\r\n" + body);
}

// Every number follows from the refresh so a page can be matched to its refresh: refresh 7 gives
// pulses 700, files 7 and picture bytes ending "of 7"; 100 × refresh always reads as the refresh
// followed by "00".
LiveSnapshot snapshot_at(std::uint64_t refresh)
{
    LiveSnapshot s;
    s.refresh = refresh;
    s.data_dir = "data";
    s.pulses = 100 * refresh;
    s.files = refresh;
    s.pictures.push_back(LivePicture{"psd", "PSD heat map",
                                     std::make_shared<const std::string>("\x89PNG of " + std::to_string(refresh))});
    return s;
}

// Each test gets its own server, asked for port 0; SetUp requires a nonzero port afterwards, and
// the tests connect to server.port.
class LiveServerTest : public TremolaTest {
protected:
    LiveServer server;
    void SetUp() override
    {
        TremolaTest::SetUp();
        std::string error;
        // A failed assertion here ends SetUp but TearDown still runs, so stop may be called on a
        // server that never started, which the port-in-use test shows stop accepts.
        ASSERT_TRUE(live_server_start(&server, 0, module_path().c_str(), &error)) << error;
        ASSERT_GT(server.port, 0);
    }
    void TearDown() override
    {
        // The server is stopped before the base class tears down, the reverse of SetUp's order.
        live_server_stop(&server);
        TremolaTest::TearDown();
    }
};

}  // namespace

TEST_F(LiveServerTest, EachMethodAndPathGetsItsAnswer)
{
    // Before the first refresh the page says it waits.
    EXPECT_NE(request(server.port, "GET", "/").body.find("Waiting for the first files."), std::string::npos);

    // The expected page and status are rendered from the same snapshot that is published, so the
    // server's answers must equal them byte for byte.
    const LiveSnapshot s = snapshot_at(7);
    live_server_publish(&server, s);
    const std::string page = live_page_html(s);
    const std::string json = live_status_json(s);
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* type;  // null: not looked at
        std::string body;
    } cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8", page},
        {"GET", "/index.html", 200, "text/html; charset=utf-8", page},
        {"GET", "/status.json", 200, "application/json", json},
        {"GET", "/status.json?pulses=0&refresh=1", 200, "application/json", json},  // queries change nothing
        {"GET", "/psd.png", 200, "image/png", "\x89PNG of 7"},
        {"GET", "/r7/psd.png", 200, "image/png", "\x89PNG of 7"},
        {"HEAD", "/", 200, "text/html; charset=utf-8", ""},
        {"GET", "/r6/psd.png", 404, nullptr, "404 Not Found\n"},
        {"GET", "/spectrum.png", 404, nullptr, "404 Not Found\n"},
        {"GET", "/../../etc/passwd", 404, nullptr, "404 Not Found\n"},
        {"GET", "/status.json/", 404, nullptr, "404 Not Found\n"},
        {"HEAD", "/nothing", 404, nullptr, ""},
        {"POST", "/", 405, nullptr, "405 Method Not Allowed: this page takes no input.\n"},
        {"PUT", "/status.json", 405, nullptr, "405 Method Not Allowed: this page takes no input.\n"},
        {"DELETE", "/psd.png", 405, nullptr, "405 Method Not Allowed: this page takes no input.\n"},
        {"PATCH", "/", 405, nullptr, "405 Method Not Allowed: this page takes no input.\n"},
        {"OPTIONS", "/", 405, nullptr, "405 Method Not Allowed: this page takes no input.\n"},
        {"TRACE", "/", 405, nullptr, "405 Method Not Allowed: this page takes no input.\n"},
        {"FOO", "/", 400, nullptr, ""},  // not a method at all: the library refuses the request
    };
    // Each case opens a fresh connection, so one case's reply cannot run into the next.
    for (const Case& c : cases) {
        Reply r = request(server.port, c.method, c.path);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
        if (c.type != nullptr) {
            EXPECT_EQ(r.headers["content-type"], c.type) << c.method << " " << c.path;
        }
        // Every 405 lists the methods that are answered.
        if (c.status == 405) {
            EXPECT_EQ(r.headers["allow"], "GET, HEAD") << c.method;
        }
        // Every reply but the 400 refusal carries nosniff, 404s and 405s included.
        if (c.status != 400) {
            EXPECT_EQ(r.headers["x-content-type-options"], "nosniff") << c.method << " " << c.path;
        }
    }
    // HEAD says how long the page is; a fixed picture may be kept, the rest not.
    EXPECT_EQ(request(server.port, "HEAD", "/").headers["content-length"], std::to_string(page.size()));
    // A picture under its refresh's path never changes, so it may be kept for an hour; the status
    // changes each refresh, so it is never stored.
    EXPECT_EQ(request(server.port, "GET", "/r7/psd.png").headers["cache-control"], "max-age=3600, immutable");
    EXPECT_EQ(request(server.port, "GET", "/status.json").headers["cache-control"], "no-store");
    // A form sent anyway changes nothing.
    EXPECT_EQ(request(server.port, "POST", "/status.json", "pulses=0").status, 405);
    // The status after the refused POST still equals the one rendered before it.
    EXPECT_EQ(request(server.port, "GET", "/status.json").body, json);
    // Pages counted: the first, "/" and "/index.html" of the table and the two HEADs of "/".
    EXPECT_EQ(live_server_pages(server), 5u);
}

// The server keeps LIVE_KEPT_REFRESHES refreshes' pictures: refresh 1's survives the publishing of
// refreshes 2 through LIVE_KEPT_REFRESHES and answers 404 once one more is published.
TEST_F(LiveServerTest, APageGetsThePicturesOfItsRefreshForTwoRefreshesMore)
{
    live_server_publish(&server, snapshot_at(1));
    const std::string page = request(server.port, "GET", "/").body;
    // A page names its pictures under its refresh's path, here /r1/.
    EXPECT_NE(page.find("src=\"/r1/psd.png\""), std::string::npos);
    for (std::uint64_t r = 2; r <= LIVE_KEPT_REFRESHES; r++) {
        live_server_publish(&server, snapshot_at(r));
        const Reply picture = request(server.port, "GET", "/r1/psd.png");
        EXPECT_EQ(picture.status, 200) << "refresh " << r;
        EXPECT_EQ(picture.body, "\x89PNG of 1") << "refresh " << r;
    }
    live_server_publish(&server, snapshot_at(LIVE_KEPT_REFRESHES + 1));
    EXPECT_EQ(request(server.port, "GET", "/r1/psd.png").status, 404);
}

TEST_F(LiveServerTest, AnswersAreWholeWhileRefreshesArePublished)
{
    // One thread publishes a refresh every millisecond while pages and the
    // pictures they name are loaded: a page's numbers are of its refresh,
    // and a picture, when its refresh is still kept, is of that refresh.
    std::atomic<bool> done{false};
    // done is atomic so the publisher thread sees the main thread's store and stops; refreshes
    // start at 1 and rise by one.
    std::thread publisher([&] {
        for (std::uint64_t r = 1; !done; r++) {
            live_server_publish(&server, snapshot_at(r));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int pictures = 0;
    for (int i = 0; i < 100; i++) {
        const std::string page = request(server.port, "GET", "/").body;
        // The first picture path on the page: at + 5 skips src=", so a page with
        // src="/r42/psd.png" gives path "/r42/psd.png" and refresh "42".
        const std::size_t at = page.find("src=\"/r");
        if (at == std::string::npos)
            continue;  // the page before the first refresh
        const std::string path = page.substr(at + 5, page.find('"', at + 5) - at - 5);
        const std::string refresh = path.substr(2, path.find('/', 2) - 2);
        // The refresh shown and the pulses cell must be of the picture's refresh: refresh 42 needs
        // pulses 4200, written as "42" followed by "00".
        EXPECT_NE(page.find("<span id=\"refresh\">" + refresh + "</span>"), std::string::npos);
        EXPECT_NE(page.find("<td id=\"pulses\">" + refresh + "00</td>"), std::string::npos);
        // The picture is fetched after the page, so its refresh may have dropped out of the kept
        // ones; then only a 404 is accepted, never another refresh's bytes.
        const Reply picture = request(server.port, "GET", path);
        if (picture.status == 200) {
            EXPECT_EQ(picture.body, "\x89PNG of " + refresh) << path;
            pictures++;
        } else {
            EXPECT_EQ(picture.status, 404) << path;
        }
    }
    done = true;
    publisher.join();
    // At least one picture must have been answered with its bytes, or the test would have checked
    // only 404s.
    EXPECT_GT(pictures, 0);
}

TEST_F(LiveServerTest, OnlyTheLoopbackAddressIsServed)
{
    int error = 0;
    // The loopback address the server binds answers.
    const int fd = connect_to("127.0.0.1", server.port, &error);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        ::close(fd);
    // Another address of this machine, loopback too, is refused.
    EXPECT_EQ(connect_to("127.0.0.2", server.port, &error), -1);
    EXPECT_EQ(error, ECONNREFUSED);
    // The kernel's table of listening sockets shows 127.0.0.1 (in its byte order).
    char port_hex[8];
    // /proc/net/tcp writes ports as four upper-case hex digits, e.g. port 8080 as 1F90; eight
    // bytes hold those and the terminator.
    std::snprintf(port_hex, sizeof port_hex, "%04X", server.port);
    const std::string tcp = read_file("/proc/net/tcp");
    EXPECT_NE(tcp.find(std::string("0100007F:") + port_hex + " 00000000:0000 0A"), std::string::npos);
    // No socket on this port is bound to 00000000, every address of the machine.
    EXPECT_EQ(tcp.find(std::string("00000000:") + port_hex + " 00000000:0000 0A"), std::string::npos);
}

TEST_F(LiveServerTest, APortInUseIsRefusedWithItsReason)
{
    // A second server on the port the fixture's server already holds.
    LiveServer second;
    std::string error;
    EXPECT_FALSE(live_server_start(&second, server.port, module_path().c_str(), &error));
    EXPECT_EQ(error, "Can't serve on 127.0.0.1:" + std::to_string(server.port) + ": Address already in use");
    // A failed start leaves no server behind.
    EXPECT_EQ(second.server, nullptr);
    live_server_stop(&second);  // harmless
    // A port beyond the 16-bit range is refused with the range in the message.
    EXPECT_FALSE(live_server_start(&second, 70000, module_path().c_str(), &error));
    EXPECT_EQ(error, "Can't serve on port 70000: a port is 0 to 65535");
}

TEST_F(LiveServerTest, StoppingDoesNotWaitForAnIdleBrowser)
{
    // A browser keeps its connection open after a page.
    int error = 0;
    const int fd = connect_to("127.0.0.1", server.port, &error);
    ASSERT_GE(fd, 0);
    // Without "Connection: close" an HTTP/1.1 connection stays open after the reply, as a
    // browser's does.
    const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    char buffer[4096];
    // The reply arrives before stopping, so the connection is idle and open when stop is called.
    EXPECT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
    const auto start = std::chrono::steady_clock::now();
    live_server_stop(&server);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    // Stop must return within three seconds although the browser's connection is still open.
    EXPECT_LT(took, 3.0);
    // After stop the port no longer accepts connections.
    EXPECT_EQ(connect_to("127.0.0.1", server.port, &error), -1);
    live_server_stop(&server);  // twice is harmless
}

TEST(LiveModule, ItIsFoundBesideTheProgramOrWhereItIsInstalled)
{
    // The process id in the folder's name keeps concurrent runs apart; remove_all clears what a
    // run with the same id left.
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("tremola-live-module-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "lib/tremola");
    // The program need not exist; only its folder is used for the lookup.
    const std::string program = (root / "bin/tremola-batch").string();
    // With neither module present the lookup gives an empty path.
    EXPECT_EQ(find_live_module(program), "");
    write_file(root / "lib/tremola/tremola_live.so", "x");
    // An installed module is found through the program's folder, and the path is returned without
    // resolving "bin/..".
    EXPECT_EQ(find_live_module(program), (root / "bin/../lib/tremola/tremola_live.so").string());
    write_file(root / "bin/tremola_live.so", "x");
    // With both present, the module beside the program is taken.
    EXPECT_EQ(find_live_module(program), (root / "bin/tremola_live.so").string());
    std::filesystem::remove_all(root);
}

TEST(LiveModule, AModuleThatCannotBeUsedSaysWhy)
{
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("tremola-live-bad-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    write_file(root / "not_a_module.so", "text, not a library");
    LiveServer server;
    std::string error;
    // A file that is not a library fails at loading.
    EXPECT_FALSE(live_server_start(&server, 0, (root / "not_a_module.so").c_str(), &error));
    // rfind at 0 checks only the prefix; the loader's own reason follows it and varies by system.
    EXPECT_EQ(error.rfind("Can't load the page's module " + (root / "not_a_module.so").string() + ": ", 0), 0u)
        << error;
    // A library without the entry is not this build's module.
    EXPECT_FALSE(live_server_start(&server, 0, "libm.so.6", &error));
    // libm.so.6 loads but lacks the module's entry, so it is refused with a different message.
    EXPECT_EQ(error, "Can't use the page's module libm.so.6: it is not of this build of Tremola");
    std::filesystem::remove_all(root);
}
