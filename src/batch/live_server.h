// tremola-batch --serve PORT: the live page on 127.0.0.1 only. The batch
// program starts the server once, publishes a snapshot after each refresh
// (every request from then on is answered from that snapshot, whole: the
// page, /status.json and the pictures of one refresh), and stops it at the
// end. The HTTP server itself is the module tremola_live.so, loaded by
// live_server_start (batch/live_http.h says why). Reads and writes no
// AppState field; one thread starts, publishes and stops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "batch/live_http.h"
#include "batch/live_page.h"

// The only address served: the page is for the machine it runs on.
constexpr char LIVE_HOST[] = "127.0.0.1";
constexpr int LIVE_PORT_MAX = 65535;

// The module's file name; looked for beside the program (the build tree),
// then in LIVE_MODULE_INSTALLED_DIR relative to the program's folder.
constexpr char LIVE_MODULE_NAME[] = "tremola_live.so";
constexpr char LIVE_MODULE_INSTALLED_DIR[] = "../lib/tremola";

struct LiveServer {
    const LiveHttpApi* api = nullptr;  // the loaded module's interface
    void* server = nullptr;            // the module's server, null when not serving
    int port = 0;                      // the port served
    std::shared_ptr<const LiveSite> site;  // published last
};

// The module's path for the program at `program` (a path, as
// /proc/self/exe gives it): the first of the two places that holds it, or
// "" when neither does.
std::string find_live_module(const std::string& program);

// Loads the module (`module_path`, or null to look for it beside the running
// program) and serves on 127.0.0.1:port (0..LIVE_PORT_MAX; 0 takes a free
// port, which server->port then says), with a page that says it waits for
// the first files. Returns false with *error set (a message for the user)
// when the module cannot be loaded or is of another build, or the port
// cannot be bound (in use, or below 1024 without the right). The module
// stays loaded until the program ends.
bool live_server_start(LiveServer* server, int port, const char* module_path, std::string* error);

// Makes the answers of the snapshot (make_live_site) and serves them from now on.
void live_server_publish(LiveServer* server, const LiveSnapshot& snapshot);

// Pages answered so far (0 when not serving).
std::uint64_t live_server_pages(const LiveServer& server);

// Stops serving: open requests are finished, then the server's threads end.
// Safe to call on a server that did not start, and twice.
void live_server_stop(LiveServer* server);
