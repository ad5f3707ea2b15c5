// The answers of the live page's server, and the interface of the module
// that serves them over HTTP. The module (tremola_live.so, cpp-httplib) is
// loaded only when the page is asked for: linking cpp-httplib into
// tremola-batch would load its OpenSSL, zlib and brotli libraries at every
// start, which made a start 2 to 3 times slower. The module and the program
// are built from the same sources and exchange these C++ types.
// Reads and writes no AppState field.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// One answer: its type and bytes.
struct LiveResource {
    std::string content_type;
    std::shared_ptr<const std::string> body;
    bool fixed = false;  // these bytes never change under this path: the browser may keep them
};

// Every answer of one refresh, by path ("/", "/status.json", ...). A site is
// never changed once published; the next refresh publishes a new one.
struct LiveSite {
    std::uint64_t refresh = 0;
    std::map<std::string, LiveResource> resources;
};

// The module's interface. `abi` and `version` must be the program's: a
// module of another build is refused.
constexpr int LIVE_HTTP_ABI = 1;
struct LiveHttpApi {
    int abi;
    const char* version;
    // Serves on host:port (port 0: a free port, put in *bound_port) from
    // threads of its own, answering GET and HEAD from the published site
    // (404 for a path it does not hold) and every other method with 405.
    // Returns null and sets *error when it cannot.
    void* (*start)(const char* host, int port, int* bound_port, std::string* error);
    // Every request from now on is answered from `site`, whole.
    void (*publish)(void* server, std::shared_ptr<const LiveSite> site);
    // Stops serving and waits for the server's threads.
    void (*stop)(void* server);
    // Pages ("/" and "/index.html") answered so far: the page's own reloads show here.
    std::uint64_t (*pages_served)(void* server);
};

// The module's one exported function, found by this name.
constexpr char LIVE_HTTP_ENTRY[] = "tremola_live_http_api";
extern "C" const LiveHttpApi* tremola_live_http_api();
