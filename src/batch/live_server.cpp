// The live page's server as the batch program sees it: loads the HTTP
// module when the page is asked for, and hands it the answers of each
// refresh. Reads and writes no AppState field.
#include "batch/live_server.h"

#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// Only read permission is checked, so a candidate that exists but cannot be read counts as absent.
bool readable(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

std::string running_program()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // Without a link (a failed readlink) the program is "", which find_live_module treats as a
    // program in ".", so the module is then looked for relative to the working folder.
    if (length <= 0)
        return "";
    return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

std::string find_live_module(const std::string& program)
{
    const std::size_t slash = program.rfind('/');
    // For "/opt/t/bin/tremola-batch" the folder is "/opt/t/bin", tried as
    // "/opt/t/bin/tremola_live.so" and then "/opt/t/bin/../lib/tremola/tremola_live.so"; a name
    // without '/' gives ".".
    const std::string folder = slash == std::string::npos ? "." : program.substr(0, slash);
    for (const std::string& candidate : {folder + "/" + LIVE_MODULE_NAME,
                                         folder + "/" + LIVE_MODULE_INSTALLED_DIR + "/" + LIVE_MODULE_NAME})
        if (readable(candidate))
            return candidate;
    return "";
}

bool live_server_start(LiveServer* server, int port, const char* module_path, std::string* error)
{
    // Any earlier server is stopped first, so a second start replaces it rather than leaving two;
    // the fields are then null, so a failure below leaves the server not serving.
    live_server_stop(server);
    if (port < 0 || port > LIVE_PORT_MAX) {
        *error = "Can't serve on port " + std::to_string(port) + ": a port is 0 to " + std::to_string(LIVE_PORT_MAX);
        return false;
    }
    // A path given by the caller is used as it is, with no readability check: dlopen's message
    // then says what is wrong.
    const std::string path = module_path != nullptr ? module_path : find_live_module(running_program());
    if (path.empty()) {
        *error = std::string("Can't serve the page: its module ") + LIVE_MODULE_NAME +
                 " is neither beside the program nor in " + LIVE_MODULE_INSTALLED_DIR + " from it";
        return false;
    }
    // Never closed: the module's threads and the library's state live until
    // the program ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        *error = "Can't load the page's module " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    using Entry = const LiveHttpApi* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, LIVE_HTTP_ENTRY));
    const LiveHttpApi* api = entry != nullptr ? entry() : nullptr;
    // Both the interface number and the version text must match before start is called.
    if (api == nullptr || api->abi != LIVE_HTTP_ABI || std::strcmp(api->version, TREMOLA_VERSION) != 0) {
        *error = "Can't use the page's module " + path + ": it is not of this build of Tremola";
        return false;
    }
    int bound = 0;
    // On failure the message is whatever the module's start wrote to *error; nothing is added
    // here.
    void* handle = api->start(LIVE_HOST, port, &bound, error);
    if (handle == nullptr)
        return false;
    server->api = api;
    server->server = handle;
    // The port actually bound: with port 0 it is the free port the system chose.
    server->port = bound;
    // An empty snapshot has refresh 0, so the first page says it waits; stop has just reset site,
    // so no earlier pictures carry over.
    live_server_publish(server, LiveSnapshot{});
    return true;
}

void live_server_publish(LiveServer* server, const LiveSnapshot& snapshot)
{
    if (server->server == nullptr)
        return;
    // The previous site is passed so recent refreshes' pictures stay served; site is replaced
    // before publish, so it always holds what the module last received.
    server->site = make_live_site(snapshot, server->site.get());
    server->api->publish(server->server, server->site);
}

std::uint64_t live_server_pages(const LiveServer& server)
{
    return server.server != nullptr ? server.api->pages_served(server.server) : 0;
}

void live_server_stop(LiveServer* server)
{
    // The fields are reset even when not serving, so publish then does nothing and pages gives 0.
    if (server->server != nullptr)
        server->api->stop(server->server);
    server->server = nullptr;
    server->site.reset();
    server->port = 0;
}
