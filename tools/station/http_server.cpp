// SPDX-License-Identifier: Apache-2.0
// Routes, limits and errors of the dashboard's HTTP side.
#include "http_server.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "http_workers.h"
#include "json_text.h"
#include "stream_pacer.h"
#include "stream_text.h"
#include "web_files.h"

namespace Station {
namespace {

// Requests carry no bodies worth more.
constexpr size_t kMaxBody = 4096;
// A declared body over kMaxBody but up to this is read and dropped before
// the refusal, so that the client, still sending, gets to read it; a longer
// one is refused at once and its connection closed (a client still sending
// it may then see the connection reset instead).
constexpr size_t kMaxDrained = 1 << 20;
// Header fields of a request, all together. (The library itself refuses a
// single line over 8 KiB with 400 and a target over 8 KiB with 414.)
constexpr size_t kMaxHeaders = 16384;
// Streams, plus threads for other connections while they are open: slow or
// idle ones hold theirs until the read time-out, and must not make a
// request wait for a thread.
constexpr size_t kMaxThreads = 256 + 768;
// Connections waiting to be taken: a room of pages that all (re)connect at
// once must not see SYNs dropped and retried seconds later.
constexpr int kListenBacklog = 1024;
// A stream with nothing to send writes a comment this often, which also
// finds readers that went away (and gives back their threads).
constexpr auto kKeepAlive = std::chrono::seconds(5);

// The methods each path answers; anything else is 405, an unknown path 404.
const std::map<std::string, std::string> kRoutes = {
    {"/", "GET, HEAD"},
    {"/dashboard.css", "GET, HEAD"},
    {"/dashboard.js", "GET, HEAD"},
    {"/api/state", "GET, HEAD"},
    {"/events", "GET"},
    {"/metrics", "GET, HEAD"},
    {"/api/stop", "POST"},
    {"/api/start", "POST"},
};

bool Allows(const std::string& methods, const std::string& method) {
    size_t at = 0;
    while ((at = methods.find(method, at)) != std::string::npos) {
        const size_t end = at + method.size();
        if ((at == 0 || methods[at - 1] == ' ') && (end == methods.size() || methods[end] == ',')) return true;
        at = end;
    }
    return false;
}

// A refusal ends its connection once the answer is out, so that nothing
// more of the request (a body it may still be sending) is read.
void Refuse(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_header("Connection", "close");
    auto body = std::make_shared<std::string>(text + "\n");
    response.set_content_provider(body->size(), "text/plain; charset=utf-8",
                                  [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                      sink.write(body->data() + offset, length);
                                      return false;  // the connection's end
                                  });
}

// The length of the body a request declares in Content-Length (0 without
// one, SIZE_MAX for one that is not a number of at most 9 digits); nullopt
// for a chunked body, whose length is only known once it is read.
std::optional<size_t> DeclaredBody(const httplib::Request& request) {
    if (request.has_header("Transfer-Encoding")) return std::nullopt;
    const std::string length = request.get_header_value("Content-Length");
    if (length.empty()) return 0;
    if (length.size() > 9 || length.find_first_not_of("0123456789") != std::string::npos) return SIZE_MAX;
    return std::stoul(length);
}

// Releases an event stream's claim when the last copy of its provider goes.
struct StreamClaim {
    StreamClaim(Dashboard& dashboard, const StreamPacer::Pacing& pacing) : dashboard(dashboard), pacer(pacing) {}
    ~StreamClaim() { dashboard.CloseStream(); }
    Dashboard& dashboard;
    std::string first;
    uint64_t position = 0;
    StreamPacer pacer;
};

}  // namespace

HttpServer::HttpServer(Dashboard& dashboard, HttpAccess access) : _dashboard(dashboard), _access(std::move(access)) {
    _server.new_task_queue = [] { return new HttpWorkers(kMaxThreads); };
    // The listening socket, kept to deepen its backlog once bound.
    _server.set_socket_options([this](socket_t socket) {
        httplib::default_socket_options(socket);
        _socket = socket;
    });
    _server.set_payload_max_length(kMaxBody);
    _server.set_read_timeout(5);
    _server.set_write_timeout(5);
    _server.set_keep_alive_timeout(5);
    _server.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    });
    Route();
}

void HttpServer::Route() {
    _server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        size_t header_bytes = 0;
        for (const auto& [name, value] : request.headers) header_bytes += name.size() + value.size() + 4;
        if (header_bytes > kMaxHeaders) {
            Refuse(response, 431, "request header fields too large");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (const int refusal = _access.Refusal(request)) {
            if (refusal == 401) response.set_header("WWW-Authenticate", "Bearer");
            Refuse(response, refusal, refusal == 401 ? "a token is required" : "forbidden");
            return httplib::Server::HandlerResponse::Handled;
        }
        const auto route = kRoutes.find(request.path);
        if (route == kRoutes.end()) {
            Refuse(response, 404, "not found");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!Allows(route->second, request.method)) {
            response.set_header("Allow", route->second);
            Refuse(response, 405, "method not allowed");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Before a byte of the body is read. Only the commands take a body
        // (the library would read the body of any other request as the next
        // request); they read one of unknown length up to the limit, and
        // the library drops a declared one over it, kept nowhere.
        const std::optional<size_t> body = DeclaredBody(request);
        if (request.method == "POST" ? body && *body > kMaxDrained : !body || *body > 0) {
            Refuse(response, 413, "request body too large");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    _server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty() && !response.content_provider_) {
            response.set_content(std::to_string(response.status) + "\n", "text/plain");
        }
    });

    _server.Get("/", [this](const httplib::Request& request, httplib::Response& response) {
        // Opened with ?token=: the token moves into a cookie and out of the address bar.
        if (request.has_param("token")) {
            const std::string token = request.get_param_value("token");
            if (_access.IsToken(token)) {
                response.set_header("Set-Cookie", std::string(HttpAccess::kCookie) + "=" + token +
                                                      "; Path=/; HttpOnly; SameSite=Strict");
            }
            response.set_redirect("/", 303);
            return;
        }
        Serve("/index.html", response);
    });
    for (const char* path : {"/dashboard.css", "/dashboard.js"}) {
        _server.Get(path, [this, path](const httplib::Request&, httplib::Response& response) { Serve(path, response); });
    }
    _server.Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(_dashboard.StateJson(), "application/json");
    });
    _server.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(_dashboard.Metrics(), "text/plain; version=0.0.4; charset=utf-8");
    });
    _server.Get("/events",
                [this](const httplib::Request& request, httplib::Response& response) { Stream(request, response); });
    _server.Post("/api/stop", [this](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& body) {
        Control(Dashboard::Command::kStop, request, body, response);
    });
    _server.Post("/api/start", [this](const httplib::Request& request, httplib::Response& response,
                                      const httplib::ContentReader& body) {
        Control(Dashboard::Command::kStart, request, body, response);
    });
}

void HttpServer::Serve(const std::string& path, httplib::Response& response) const {
    const WebFile* file = FindWebFile(path);
    if (!file) return Refuse(response, 404, "not found");
    response.set_content(reinterpret_cast<const char*>(file->data), file->size, file->type);
}

void HttpServer::Stream(const httplib::Request& request, httplib::Response& response) {
    StreamMessage first;
    uint64_t position = 0;
    if (!_dashboard.OpenStream(first, position)) {
        response.set_header("Retry-After", "10");
        return Refuse(response, 503, "too many event streams");
    }
    const bool batched = request.get_param_value("batch") == "1";
    auto claim = std::make_shared<StreamClaim>(_dashboard, batched ? StreamPacer::kPage : StreamPacer::kPlain);
    AppendStreamText({first}, false, claim->first);
    claim->position = position;
    response.set_chunked_content_provider("text/event-stream", [this, claim](size_t, httplib::DataSink& sink) {
        std::string out;
        out.swap(claim->first);
        while (out.empty()) {
            const auto now = std::chrono::steady_clock::now();
            const auto due = std::min(claim->pacer.Due(), claim->pacer.Written() + kKeepAlive);
            if (due <= now) {
                out = claim->pacer.Write(now);
                if (out.empty()) out = ":\n\n";
                break;
            }
            std::vector<StreamMessage> messages;
            if (!_dashboard.Hub().Read(claim->position, messages,
                                       std::chrono::ceil<std::chrono::milliseconds>(due - now))) {
                sink.done();
                return true;
            }
            claim->pacer.Take(std::move(messages));
        }
        return sink.write(out.data(), out.size());
    });
}

void HttpServer::Control(Dashboard::Command command, const httplib::Request& request,
                         const httplib::ContentReader& body_reader, httplib::Response& response) {
    // The commands take no body; one is read (and dropped) up to the limit.
    size_t received = 0;
    const bool read = body_reader([&](const char*, size_t length) {
        received += length;
        return received <= kMaxBody;
    });
    if (received > kMaxBody || DeclaredBody(request).value_or(0) > kMaxBody) {
        return Refuse(response, 413, "request body too large");
    }
    if (!read) return Refuse(response, 400, "the request's body could not be read");
    const Dashboard::Outcome outcome = _dashboard.Run(command);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> body(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddBoolToObject(body.get(), "burning", outcome.burning);
    if (!outcome.error.empty()) {
        response.status = 500;
        cJSON_AddStringToObject(body.get(), "error", outcome.error.c_str());
    }
    response.set_content(JsonText(body.get()), "application/json");
}

bool HttpServer::Start(const HttpAddress& address, std::string& error) {
    errno = 0;
    if (address.port == 0) {
        _port = _server.bind_to_any_port(address.host);
    } else {
        _port = _server.bind_to_port(address.host, address.port) ? address.port : -1;
    }
    if (_port <= 0) {
        error = "cannot listen on " + address.host + ":" + std::to_string(address.port) +
                (errno ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    // The library listens with a backlog of its own (5 in Debian's build);
    // listening again sets ours. (Windows keeps the first backlog, so the
    // Windows build sets the library's instead.)
    ::listen(_socket, kListenBacklog);
    _listener = std::thread([this] {
        _server.listen_after_bind();
        _listenerEnded = true;
    });
    // The library's stop() does nothing until its loop runs: a stop that
    // came sooner (Ctrl-C at once) would leave the loop waiting forever.
    while (!_server.is_running() && !_listenerEnded) std::this_thread::yield();
    return true;
}

void HttpServer::Stop() {
    _dashboard.Close();
    if (_listener.joinable()) {
        _server.stop();
        _listener.join();
    }
}

}  // namespace Station
