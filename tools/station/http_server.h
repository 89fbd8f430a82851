// SPDX-License-Identifier: Apache-2.0
// The dashboard over HTTP: the page, /api/state, /events, /metrics and the
// page's commands, served by cpp-httplib on threads of its own while the
// main thread burns.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

#include "dashboard.h"
#include "http_access.h"
#include "station_options.h"

namespace Station {

class HttpServer {
public:
    HttpServer(Dashboard& dashboard, HttpAccess access);
    ~HttpServer() { Stop(); }

    // Listens on address (port 0: any free one) from a thread of its own;
    // false with the reason in error.
    bool Start(const HttpAddress& address, std::string& error);
    int Port() const { return _port; }
    // Ends the streams, then the server; waits for its threads.
    void Stop();

private:
    void Route();
    void Serve(const std::string& path, httplib::Response& response) const;
    void Stream(const httplib::Request& request, httplib::Response& response);
    void Control(Dashboard::Command command, const httplib::Request& request, const httplib::ContentReader& body,
                 httplib::Response& response);

    Dashboard& _dashboard;
    const HttpAccess _access;
    httplib::Server _server;
    std::thread _listener;
    std::atomic<bool> _listenerEnded{false};
    socket_t _socket = INVALID_SOCKET;
    int _port = 0;
};

}  // namespace Station
