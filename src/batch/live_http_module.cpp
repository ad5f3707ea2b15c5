// The live page's HTTP server, built as the module tremola_live.so that
// tremola-batch loads only when the page is asked for (batch/live_http.h
// says why). cpp-httplib answers from the site published last: GET and HEAD
// of a path the site holds, 404 for any other path, 405 for any other
// method. Nothing a request holds changes anything. Reads and writes no
// AppState field.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "batch/live_http.h"

namespace {

// A page, its numbers and three pictures load at once; a few threads are
// enough, and the measurement keeps the cores.
constexpr std::size_t SERVER_THREADS = 4;
// Requests carry no body worth reading.
constexpr std::size_t BODY_MAX = 1024;
// A browser's idle connection is closed after this, so stopping never waits long.
constexpr int KEEP_ALIVE_S = 1;
constexpr int READ_TIMEOUT_S = 2;
constexpr int WRITE_TIMEOUT_S = 5;
// How long start waits for the server's thread to take requests.
constexpr int READY_WAIT_MS = 5000;

struct Server {
    httplib::Server http;
    std::thread thread;
    std::mutex mutex;  // guards site
    std::shared_ptr<const LiveSite> site;
    std::atomic<std::uint64_t> pages{0};
};

void answer(Server* server, const httplib::Request& request, httplib::Response& response)
{
    response.set_header("X-Content-Type-Options", "nosniff");
    if (request.method != "GET" && request.method != "HEAD") {
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
        response.set_content("405 Method Not Allowed: this page takes no input.\n", "text/plain");
        return;
    }
    std::shared_ptr<const LiveSite> site;
    {
        std::lock_guard<std::mutex> lock(server->mutex);
        site = server->site;
    }
    if (site) {
        const auto found = site->resources.find(request.path);
        if (found != site->resources.end() && found->second.body) {
            const LiveResource& resource = found->second;
            response.status = 200;
            response.set_header("Cache-Control", resource.fixed ? "max-age=3600, immutable" : "no-store");
            response.set_content(*resource.body, resource.content_type.c_str());
            if (request.path == "/" || request.path == "/index.html")
                server->pages++;
            return;
        }
    }
    response.status = 404;
    response.set_header("Cache-Control", "no-store");
    response.set_content("404 Not Found\n", "text/plain");
}

void* start(const char* host, int port, int* bound_port, std::string* error)
{
    auto* server = new Server;
    server->http.new_task_queue = [] { return new httplib::ThreadPool(SERVER_THREADS); };
    server->http.set_keep_alive_timeout(KEEP_ALIVE_S);
    server->http.set_read_timeout(READ_TIMEOUT_S, 0);
    server->http.set_write_timeout(WRITE_TIMEOUT_S, 0);
    server->http.set_payload_max_length(BODY_MAX);
    // The library's default also sets SO_REUSEPORT, with which a second
    // program binds the same port and the two share the requests at random.
    // SO_REUSEADDR alone lets a new run take a port its last run just left.
    server->http.set_socket_options([](socket_t socket) {
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    // Every request is answered here, before the library's routing: no
    // handler of its own (files, uploads) is ever reached.
    server->http.set_pre_routing_handler([server](const httplib::Request& request, httplib::Response& response) {
        answer(server, request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    errno = 0;
    int port_taken = port;
    bool bound;
    if (port == 0) {
        port_taken = server->http.bind_to_any_port(host);
        bound = port_taken > 0;
    } else {
        bound = server->http.bind_to_port(host, port);
    }
    if (!bound) {
        const int reason = errno;
        *error = std::string("Can't serve on ") + host + ":" + std::to_string(port) + ": " +
                 (reason != 0 ? std::strerror(reason) : "the port cannot be bound");
        delete server;
        return nullptr;
    }
    server->thread = std::thread([server] { server->http.listen_after_bind(); });
    // stop() before the server runs would not reach it: wait until it does.
    for (int waited = 0; !server->http.is_running() && waited < READY_WAIT_MS; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *bound_port = port_taken;
    return server;
}

void publish(void* handle, std::shared_ptr<const LiveSite> site)
{
    auto* server = static_cast<Server*>(handle);
    std::lock_guard<std::mutex> lock(server->mutex);
    server->site = std::move(site);
}

void stop(void* handle)
{
    auto* server = static_cast<Server*>(handle);
    if (server == nullptr)
        return;
    server->http.stop();
    if (server->thread.joinable())
        server->thread.join();
    delete server;
}

std::uint64_t pages_served(void* handle)
{
    return static_cast<Server*>(handle)->pages.load();
}

const LiveHttpApi API = {LIVE_HTTP_ABI, TREMOLA_VERSION, start, publish, stop, pages_served};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LiveHttpApi* tremola_live_http_api()
{
    return &API;
}
