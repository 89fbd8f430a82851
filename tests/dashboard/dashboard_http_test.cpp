// SPDX-License-Identifier: Apache-2.0
// tarn_station --http against tarn_sim devices, without a browser: what the
// machine interfaces report during a burn, who is refused and how, many
// open event streams, and Stop all / Start from the HTTP side.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/burn_fixture.h"
#include "common/file_contents.h"
#include "common/sim_process.h"
#include "common/station_process.h"
#include "support/utf8.h"

namespace fs = std::filesystem;

namespace {

using StationHarness::JsonPtr;
using StationHarness::Member;
using StationHarness::StationProcess;

constexpr const char* kToken = "d4shb0ard-t0ken-0123456789abcdef";
// Limits for a failing test, not measured times.
constexpr auto kLimit = std::chrono::seconds(60);

// A connection of its own: bytes out, everything the server sends back in.
class RawConnection {
public:
    explicit RawConnection(int port) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    ~RawConnection() {
        if (_fd >= 0) ::close(_fd);
    }
    bool Connected() const { return _fd >= 0; }
    void Send(const std::string& bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;  // the server may answer and close before all is sent
            sent += static_cast<size_t>(n);
        }
    }
    // Reads until needle has arrived (true), the peer closed or the limit passed.
    bool ReadUntil(const std::string& needle, std::chrono::milliseconds limit = kLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (_received.find(needle) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd pfd{_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[8192];
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return _received.find(needle) != std::string::npos;
            _received.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    const std::string& Received() const { return _received; }

private:
    int _fd = -1;
    std::string _received;
};

std::string Get(const std::string& path, const std::string& extra_headers = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "Connection: close\r\n\r\n";
}

// Every "event: events" message of a batched stream holds a JSON array of
// events, the job_end events included.
void ExpectEventArrays(const std::string& stream) {
    const std::string head = "event: events\ndata: ";
    size_t ends = 0;
    for (size_t at = stream.find(head); at != std::string::npos; at = stream.find(head, at)) {
        at += head.size();
        const std::string data = stream.substr(at, stream.find("\n\n", at) - at);
        const JsonPtr events(cJSON_Parse(data.c_str()), cJSON_Delete);
        ASSERT_TRUE(cJSON_IsArray(events.get())) << data;
        const cJSON* event = nullptr;
        cJSON_ArrayForEach(event, events.get()) ends += Member(event, "event") == "job_end" ? 1 : 0;
    }
    EXPECT_EQ(ends, 2u) << stream;
}

class DashboardTest : public BurnTest::BurnFixture {
protected:
    std::unique_ptr<SimHarness::SimProcess> Plug(int port, std::vector<std::string> extra = {}) {
        extra.push_back("--uid=DEVICE-" + std::to_string(port));
        return BurnFixture::Plug("COM" + std::to_string(port), extra);
    }

    // Starts the station with its dashboard on a free loopback port.
    std::unique_ptr<StationProcess> Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--pkg=burn.pkg", "--json", "--http=127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto station = std::make_unique<StationProcess>(Dir(), args);
        const std::string marker = "dashboard at http://127.0.0.1:";
        for (const auto deadline = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            const std::string err = station->Err();
            const size_t at = err.find(marker);
            if (at != std::string::npos && err.find('\n', at) != std::string::npos) {
                _port = std::stoi(err.substr(at + marker.size()));
                return station;
            }
        }
        ADD_FAILURE() << "no dashboard address; stderr:\n" << station->Err();
        return station;
    }

    httplib::Client Client(const std::string& token = "") const {
        httplib::Client client("127.0.0.1", _port);
        client.set_read_timeout(60);
        if (!token.empty()) client.set_bearer_token_auth(token.c_str());
        return client;
    }

    static JsonPtr Json(const httplib::Result& result) {
        return JsonPtr(result ? cJSON_Parse(result->body.c_str()) : nullptr, cJSON_Delete);
    }

    int _port = 0;
};

TEST_F(DashboardTest, StateMetricsAndEventsFollowTheBurn) {
    TestSupport::WriteFile(Dir() / "sockets.json", R"({"COM1": "A1"})");
    auto station = Start({"--verify=2"});  // the first device is read back, the second not
    RawConnection stream(_port);
    stream.Send(Get("/events"));
    ASSERT_TRUE(stream.ReadUntil("event: state\ndata: {")) << stream.Received();
    EXPECT_NE(stream.Received().find("Content-Type: text/event-stream"), std::string::npos);
    RawConnection batched(_port);
    batched.Send(Get("/events?batch=1"));
    ASSERT_TRUE(batched.ReadUntil("event: state\ndata: {")) << batched.Received();

    auto first = Plug(1);
    ASSERT_TRUE(station->WaitEvent("uid", "COM1"));
    auto second = Plug(2);
    // The two jobs may end in either order.
    ASSERT_TRUE(station->WaitEvent("job_end"));
    ASSERT_TRUE(station->WaitEvent("job_end"));
    // Both jobs were seen on the stream as --json writes them, the label included.
    ASSERT_TRUE(stream.ReadUntil(R"("event":"job_end","time")")) << stream.Received();
    ASSERT_TRUE(stream.ReadUntil(R"("port":"COM2","uid":"DEVICE-2","ok":true)")) << stream.Received();
    EXPECT_TRUE(stream.ReadUntil(
        R"("port":"COM1","socket":"A1","uid":"DEVICE-1","ok":true,"code":0,"text":"","stopped":false,"verified":true)"))
        << stream.Received();
    EXPECT_NE(stream.Received().find(R"("port":"COM1","socket":"A1","uid":"DEVICE-1","ok":true)"), std::string::npos);
    EXPECT_NE(stream.Received().find("event: shift\ndata: {\"devices\":"), std::string::npos);
    // The batched stream holds the same events, each write's in one array.
    ASSERT_TRUE(batched.ReadUntil(R"("port":"COM1","socket":"A1","uid":"DEVICE-1","ok":true)")) << batched.Received();
    ASSERT_TRUE(batched.ReadUntil(R"("port":"COM2","uid":"DEVICE-2","ok":true)")) << batched.Received();
    ASSERT_TRUE(batched.ReadUntil("event: shift\ndata: {\"devices\":2")) << batched.Received();
    EXPECT_EQ(batched.Received().find("data: {\"event\""), std::string::npos) << "no event in a message of its own";
    ExpectEventArrays(batched.Received());
    for (const std::string& line : station->Lines()) {
        if (line.find(R"("port":"COM1")") != std::string::npos) {
            EXPECT_NE(line.find(R"("socket":"A1")"), std::string::npos) << line;
        }
    }

    httplib::Client client = Client();
    const JsonPtr state = Json(client.Get("/api/state"));
    ASSERT_TRUE(state);
    EXPECT_EQ(Member(state.get(), "package"), "burn.pkg");
    EXPECT_EQ(Member(state.get(), "project"), "flow");
    EXPECT_EQ(Member(state.get(), "signature"), "unsigned");
    const cJSON* ports = cJSON_GetObjectItem(state.get(), "ports");
    ASSERT_EQ(cJSON_GetArraySize(ports), 2);
    const cJSON* com1 = cJSON_GetArrayItem(ports, 0);
    EXPECT_EQ(Member(com1, "port"), "COM1");
    EXPECT_EQ(Member(com1, "socket"), "A1");
    EXPECT_EQ(Member(com1, "state"), "ok");
    EXPECT_EQ(Member(com1, "uid"), "DEVICE-1");
    EXPECT_EQ(Member(cJSON_GetObjectItem(com1, "last"), "verified"), "true");
    EXPECT_EQ(Member(cJSON_GetObjectItem(cJSON_GetArrayItem(ports, 1), "last"), "verified"), "false");
    const cJSON* shift = cJSON_GetObjectItem(state.get(), "shift");
    EXPECT_EQ(Member(shift, "devices"), "2");
    EXPECT_EQ(Member(shift, "passed"), "2");
    EXPECT_EQ(Member(shift, "first_pass_yield"), "100");
    const cJSON* recent = cJSON_GetObjectItem(state.get(), "recent");
    ASSERT_EQ(cJSON_GetArraySize(recent), 2);
    for (int i = 0; i < 2; ++i) {
        const cJSON* device = cJSON_GetArrayItem(recent, i);
        EXPECT_EQ(Member(device, "verified"), Member(device, "port") == "COM1" ? "true" : "false");
    }

    const httplib::Result metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    for (const char* line : {"tarn_jobs_total{result=\"passed\"} 2\n", "tarn_devices_total 2\n", "tarn_cycle_seconds_count 2\n",
                             "tarn_ports_burning 0\n", "tarn_burning 1\n"}) {
        EXPECT_NE(metrics->body.find(line), std::string::npos) << line << metrics->body;
    }
    const httplib::Result page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<script src=\"/dashboard.js\">"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    ExpectBurned(*first);
    ExpectBurned(*second);
}

TEST_F(DashboardTest, RequestsWithoutTheTokenOrOutOfBoundsAreRefused) {
    TestSupport::WriteFile(Dir() / "token.txt", std::string(kToken) + "\n");
    auto station = Start({"--http-token=token.txt"});
    const std::string bearer = std::string("Authorization: Bearer ") + kToken + "\r\n";
    struct Case {
        std::string request;
        std::string status;  // the status line's start
        std::string header;  // a header the answer must carry, if any
    };
    const std::vector<Case> cases = {
        {Get("/api/state"), "HTTP/1.1 401", "WWW-Authenticate: Bearer"},
        {Get("/"), "HTTP/1.1 401", ""},
        {Get("/nowhere"), "HTTP/1.1 401", ""},  // no token, no hint of what exists
        {Get("/api/state", "Authorization: Bearer wrong-token-wrong-token\r\n"), "HTTP/1.1 403", ""},
        {Get("/api/state", std::string("Cookie: theme=dark; tarn_token=") + kToken + "x\r\n"), "HTTP/1.1 403", ""},
        {Get("/api/state", bearer), "HTTP/1.1 200", "Content-Type: application/json"},
        {Get("/api/state", std::string("Authorization: bearer ") + kToken + "\r\n"), "HTTP/1.1 200", ""},
        {Get("/api/state", std::string("Authorization: BEARER ") + kToken + "\r\n"), "HTTP/1.1 200", ""},
        {Get("/metrics", std::string("Cookie: theme=dark; tarn_token=") + kToken + "\r\n"), "HTTP/1.1 200", ""},
        {Get(std::string("/?token=") + kToken), "HTTP/1.1 303",
         std::string("Set-Cookie: tarn_token=") + kToken + "; Path=/; HttpOnly; SameSite=Strict"},
        {Get("/?token=guess-guess-guess-guess"), "HTTP/1.1 403", ""},
        {Get("/nowhere", bearer), "HTTP/1.1 404", ""},
        {Get("/api/stop", bearer), "HTTP/1.1 405", "Allow: POST"},
        {"POST /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer + "Content-Length: 0\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 405", "Allow: GET, HEAD"},
        {"DELETE /events HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer + "Connection: close\r\n\r\n", "HTTP/1.1 405", ""},
        {"POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1:1\r\nOrigin: http://evil.example\r\n" + bearer +
             "Content-Length: 0\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 403", ""},
        {"POST /api/start HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer + "Content-Length: 100000\r\nConnection: close\r\n\r\n" +
             std::string(100000, 'x'),
         "HTTP/1.1 413", ""},
        {"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer + "Content-Length: 10\r\n\r\n", "HTTP/1.1 413",
         "Connection: close"},
        // Refused before the body is read, the connection closed with the answer.
        {"POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n", "HTTP/1.1 401",
         "Connection: close"},
        {"POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer + "Content-Length: 100000000\r\n\r\n",
         "HTTP/1.1 413", "Connection: close"},
        {"POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer + "Transfer-Encoding: chunked\r\n\r\n" +
             "1000\r\n" + std::string(4096, 'x') + "\r\n1\r\nx\r\n0\r\n\r\n",
         "HTTP/1.1 413", "Connection: close"},
        {"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bearer + "Transfer-Encoding: chunked\r\n\r\n1\r\nx\r\n",
         "HTTP/1.1 413", ""},
        {Get("/api/state", bearer + "X-Padding: " + std::string(70000, 'p') + "\r\n"), "HTTP/1.1 400", ""},
        {Get("/api/state", bearer + [] {
             std::string many;
             for (int i = 0; i < 2000; ++i) many += "X-Field-" + std::to_string(i) + ": v\r\n";
             return many;
         }()),
         "HTTP/1.1 431", ""},
        {Get("/" + std::string(70000, 'a'), bearer), "HTTP/1.1 414", ""},
    };
    for (const Case& c : cases) {
        RawConnection connection(_port);
        ASSERT_TRUE(connection.Connected());
        connection.Send(c.request);
        connection.ReadUntil("\r\n\r\n");
        const std::string& answer = connection.Received();
        const std::string shown = c.request.substr(0, 80);
        EXPECT_EQ(answer.compare(0, c.status.size(), c.status), 0) << shown << "\n" << answer.substr(0, 300);
        if (!c.header.empty()) {
            EXPECT_NE(answer.find(c.header), std::string::npos) << shown << "\n" << answer;
        }
    }
    // No refused command was obeyed.
    const httplib::Result state = Client(kToken).Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_NE(state->body.find("\"burning\":true"), std::string::npos);
    station->Signal(SIGINT);
    EXPECT_EQ(station->WaitExit(), 0) << station->Err();
    // The token appears in nothing the station wrote.
    std::string written = station->Output() + station->Err();
    for (const auto& entry : fs::recursive_directory_iterator(Dir())) {
        if (entry.is_regular_file() && entry.path().filename() != "token.txt") written += TestSupport::ReadFile(entry.path());
    }
    EXPECT_EQ(written.find(kToken), std::string::npos);
}

TEST_F(DashboardTest, LoopbackDashboardAnswersOnlyLoopbackNames) {
    auto station = Start();
    for (const auto& [host, status] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.1:8080", "HTTP/1.1 200"}, {"localhost", "HTTP/1.1 200"}, {"[::1]:80", "HTTP/1.1 200"},
             {"127.1", "HTTP/1.1 200"}, {"rebound.example:8080", "HTTP/1.1 403"},
             {"127.0.0.1:1@evil.example", "HTTP/1.1 403"}, {"[::1]@evil.example", "HTTP/1.1 403"},
             {"127.0.0.1:80:81", "HTTP/1.1 403"}}) {
        RawConnection connection(_port);
        connection.Send("GET /api/state HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        connection.ReadUntil("\r\n\r\n");
        EXPECT_EQ(connection.Received().compare(0, status.size(), status), 0) << host << "\n" << connection.Received();
    }
}

TEST_F(DashboardTest, ShortLoopbackFormIsLoopback) {
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json", "--http=127.1:0"});
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (station.Err().find("dashboard at http://127.1:") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    station.Signal(SIGINT);
    EXPECT_EQ(station.WaitExit(), 0) << station.Err();
}

// Bytes that are not UTF-8 in a UID reach every output as U+EF80..U+EFFF,
// one character per byte, and every line stays well-formed.
TEST_F(DashboardTest, UidBytesThatAreNotUtf8KeepEveryOutputValid) {
    auto station = Start();
    RawConnection stream(_port);
    stream.Send(Get("/events"));
    ASSERT_TRUE(stream.ReadUntil("event: state"));
    auto device = BurnFixture::Plug("COM1", {"--uid=BAD-\xff\xfe\xc0\xaf"});
    const std::string escaped = "\"uid\":\"BAD-\xEE\xBF\xBF\xEE\xBF\xBE\xEE\xBF\x80\xEE\xBE\xAF\"";
    ASSERT_TRUE(station->WaitEvent("job_end", "COM1"));
    ASSERT_TRUE(stream.ReadUntil("\"event\":\"job_end\""));
    ASSERT_TRUE(stream.ReadUntil("event: shift"));
    const httplib::Result state = Client().Get("/api/state");
    ASSERT_TRUE(state);
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"--json", station->Output()}, {"/events", stream.Received()}, {"/api/state", state->body}};
    for (const auto& [name, text] : outputs) {
        EXPECT_TRUE(Support::IsValidUtf8(text)) << name;
        EXPECT_NE(text.find(escaped), std::string::npos) << name << "\n" << text;
    }
    ExpectBurned(*device);
}

TEST_F(DashboardTest, BadDashboardOptionsAreNamed) {
    TestSupport::WriteFile(Dir() / "short.txt", "short\n");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--http=0.0.0.0:0"}, "--http on 0.0.0.0 is reachable from other machines: give --http-token=FILE"},
        {{"--http=localhost"}, "--http needs ADDR:PORT: localhost"},
        {{"--http=:99999"}, "--http needs ADDR:PORT: :99999"},
        {{"--http-token=short.txt"}, "--http-token needs --http"},
        {{"--http=127.0.0.1:0", "--http-token=missing.txt"}, "cannot read the token file missing.txt"},
        {{"--http=127.0.0.1:0", "--http-token=short.txt"}, "the token file short.txt must hold one line of 16"},
    };
    for (const auto& [extra, message] : cases) {
        std::vector<std::string> args = {"--pkg=burn.pkg", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        StationProcess station(Dir(), args);
        EXPECT_EQ(station.WaitExit(), 2) << message;
        EXPECT_NE(station.Err().find("tarn_station: " + message), std::string::npos) << station.Err();
    }
    // A port that is taken.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string taken = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    StationProcess station(Dir(), {"--pkg=burn.pkg", "--json", "--http=" + taken});
    EXPECT_EQ(station.WaitExit(), 2);
    EXPECT_NE(station.Err().find("tarn_station: cannot listen on " + taken), std::string::npos) << station.Err();
    EXPECT_FALSE(fs::exists(Dir() / "tmp")) << "the unpacked package is removed";
    ::close(holder);
}

TEST_F(DashboardTest, TwoHundredOpenStreamsDoNotStopTheBurns) {
    auto station = Start();
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 200; ++i) {
        streams.push_back(std::make_unique<RawConnection>(_port));
        streams.back()->Send(Get("/events"));
    }
    for (auto& stream : streams) ASSERT_TRUE(stream->ReadUntil("event: state")) << stream->Received();
    // Other requests are still answered while every stream is open.
    const httplib::Result state = Client().Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);

    auto first = Plug(1);
    ASSERT_TRUE(station->WaitEvent("uid", "COM1"));
    auto second = Plug(2);
    // The two jobs may end in either order.
    std::set<std::string> ended;
    for (int i = 0; i < 2; ++i) {
        const JsonPtr end = station->WaitEvent("job_end");
        ASSERT_TRUE(end);
        EXPECT_EQ(Member(end.get(), "ok"), "true");
        ended.insert(Member(end.get(), "port"));
    }
    EXPECT_EQ(ended, (std::set<std::string>{"COM1", "COM2"}));
    for (auto& stream : streams) {
        EXPECT_TRUE(stream->ReadUntil(R"("port":"COM2","uid":"DEVICE-2","ok":true)")) << stream->Received();
    }
    ExpectBurned(*first);
    ExpectBurned(*second);
    station->Signal(SIGINT);
    EXPECT_EQ(station->WaitExit(), 0) << station->Err();
}

TEST_F(DashboardTest, StopAllEndsTheJobsAndStartBurnsAgain) {
    auto slow = Plug(1, {"--delay=0x02:8:4000", "--exit-on-close=300"});
    auto station = Start();
    ASSERT_TRUE(station->WaitEvent("progress", "COM1"));
    httplib::Client client = Client();
    const httplib::Result stopped = client.Post("/api/stop");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200);
    EXPECT_EQ(stopped->body, R"({"burning":false})");
    const JsonPtr end = station->WaitEvent("job_end", "COM1");
    ASSERT_TRUE(end);
    EXPECT_EQ(Member(end.get(), "stopped"), "true");
    const httplib::Result metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("tarn_burning 0\n"), std::string::npos);
    EXPECT_NE(metrics->body.find("tarn_jobs_total{result=\"stopped\"} 1\n"), std::string::npos);
    EXPECT_EQ(slow->WaitExit(20000), 0) << "the device saw its port closed";

    const httplib::Result started = client.Post("/api/start");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->body, R"({"burning":true})");
    auto next = Plug(2);
    const JsonPtr next_end = station->WaitEvent("job_end", "COM2");
    ASSERT_TRUE(next_end);
    EXPECT_EQ(Member(next_end.get(), "ok"), "true");
    ExpectBurned(*next);
    station->Signal(SIGINT);
    EXPECT_EQ(station->WaitExit(), 1) << "one device was stopped";
}

}  // namespace
