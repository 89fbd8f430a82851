// SPDX-License-Identifier: Apache-2.0
// The station's run: set-up, the burn on every port with its live view,
// and the stop on Ctrl-C or after --count devices.
#include "station.h"

#include <cjson/cJSON.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "board.h"
#include "dashboard.h"
#include "event_writers.h"
#include "http_server.h"
#include "live_table.h"
#include "operator_texts.h"
#include "report_queue.h"
#include "setup.h"
#include "socket_labels.h"
#include "station_console.h"
#include "station_identity.h"
#include "station_records.h"
#include "support/path_text.h"

namespace Station {
namespace {

using Clock = std::chrono::steady_clock;

// The library's progress callback and the stop request reach the run
// through these two.
std::atomic<ReportQueue*> g_queue{nullptr};
std::atomic<bool> g_stop{false};
static_assert(std::atomic<ReportQueue*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler uses them");

void OnProgress(unsigned port, unsigned type, const char* text) {
    if (ReportQueue* queue = g_queue.load()) queue->Push(port, type, text);
}

// Rouses the main thread; async-signal-safe.
void OnWake() {
    if (ReportQueue* queue = g_queue.load()) queue->Wake();
}

// Only async-signal-safe work: two lock-free atomics and the wake-up.
void OnStop() {
    g_stop = true;
    OnWake();
}

// Where things go. Standard output belongs to the station (events, table,
// totals); the library's own console lines go to standard error, or, while
// the table owns the terminal, to a file so that they cannot tear it.
struct Output {
    std::FILE* out = nullptr;      // the station's standard output
    std::FILE* messages = stderr;  // the station's own messages
    std::unique_ptr<EventSink> events;
    std::unique_ptr<TerminalTable> table;
};

Output SetUpOutput(const Options& options, const std::string& config_dir) {
    Output output;
    const int out_fd = ::dup(STDOUT_FILENO);
    output.out = ::fdopen(out_fd, "w");
    const bool terminal = !options.json && TakesControlSequences(out_fd);
    if (terminal && ::isatty(STDERR_FILENO)) {
        output.messages = ::fdopen(::dup(STDERR_FILENO), "w");
        const int console = OpenForAppend(config_dir + "/station_console.txt");
        if (console >= 0) {
            ::dup2(console, STDOUT_FILENO);
            ::dup2(console, STDERR_FILENO);
            ::close(console);
        }
    } else {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    if (options.json) {
        output.events = std::make_unique<JsonEvents>(output.out);
    } else if (terminal) {
        output.table = std::make_unique<TerminalTable>(out_fd);
    } else {
        output.events = std::make_unique<PlainEvents>(output.out);
    }
    return output;
}

// The library's words for a failed device, through TRANSFORM_ERROR.
DeviceResult Explain(const JsonFamily& api, unsigned port, uint32_t code) {
    const std::string request = "{\"port_value\":\"" + std::to_string(port) + "\",\"error_value\":\"" +
                                std::to_string(static_cast<int32_t>(code)) + "\"}";
    const Reply reply = api.TransformError(request.c_str());
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> parsed(cJSON_Parse(reply.text.c_str()), cJSON_Delete);
    auto text = [&](const char* name) {
        const cJSON* item = cJSON_GetObjectItem(parsed.get(), name);
        return std::string(cJSON_IsString(item) ? item->valuestring : "");
    };
    DeviceResult result;
    result.code = code;
    result.text = text("error_code");
    if (result.text.empty()) result.text = "error " + std::to_string(code);
    result.popupStyle = text("error_popup_style");
    result.popup = text("error_popup_message");
    result.operatorText = OperatorText(result.popup);
    result.errorText = api.LastErrorText(port);
    return result;
}

// The live table is redrawn at most this often while reports come in, and
// once a second for the clocks.
constexpr auto kFrameGap = std::chrono::milliseconds(200);
constexpr auto kClockTick = std::chrono::seconds(1);
// Held records are tried again this often.
constexpr auto kRecordRetryGap = std::chrono::seconds(2);

class StationRun {
public:
    // identity, when the station provisions, is asked what each job gave its device.
    StationRun(const Options& options, const JsonFamily& api, const Prepared& prepared, Output& output,
               SocketLabels labels, StationRecords& records, StationIdentity* identity)
        : _options(options),
          _api(api),
          _prepared(prepared),
          _output(output),
          _records(records),
          _identity(identity),
          _board([&api](unsigned port, uint32_t code) { return Explain(api, port, code); }, Clock::now(),
                 [labels = std::move(labels)](unsigned port) { return labels.LabelOf(port); },
                 identity ? Board::Given([identity](unsigned port, const std::string& uid) {
                     return identity->TakeGiven(port, uid);
                 })
                          : nullptr) {}

    // Burning starts on every port that shows up; false with the library's
    // reason, or while no new device can be given an identity.
    bool Start(std::string& error) {
        if (!_poolOut.empty()) {
            error = _poolOut;
            return false;
        }
        const Reply started = _api.BurnStart(_prepared.burnRequest.c_str(), OnProgress);
        if (started.kind != Reply::kNone) {
            error = started.kind == Reply::kText ? started.text : "the library caught a fault";
            return false;
        }
        _board.Resumed();
        _burning = true;
        return true;
    }

    // Burns until a stop signal or until --count devices have finished.
    void Burn() {
        Clock::time_point drawn{};
        bool changed = true;
        // Events that cannot be written end the burn: whoever reads them
        // would not learn of the devices burned from then on.
        while (!g_stop && !CountReached() && OutputLost().empty()) {
            _queue.Wait(static_cast<int>(std::chrono::milliseconds(kFrameGap).count()));
            changed |= Handle(_queue.Take());
            ShowNotices();
            if (_identity) changed |= WatchPools();
            if (_holding) changed |= Hold();
            const Clock::time_point now = Clock::now();
            if (_dashboard) Serve(now);
            if (_output.table && ((changed && now - drawn >= kFrameGap) || now - drawn >= kClockTick)) {
                Draw(now);
                drawn = now;
                changed = false;
            }
        }
    }

    // BURN_STOP ends every job; what was still on its way is shown, then the
    // jobs it ended, counted as stopped.
    void StopBurn() {
        _board.Stopping();
        static_cast<void>(_api.BurnStop());  // always null: every job is ended and joined
        _burning = false;
        EndStopped();
    }

    // The end of the run: the burn stopped, the records held, the table's last frame.
    void Close() {
        if (_burning) StopBurn();
        if (_records.Holding() && !_records.Retry()) {
            Tell(false, "records of ended jobs could not be written and are lost: " + _records.Reason());
        }
        if (_output.table) {
            Draw(Clock::now());
            _output.table->Finish();
        }
    }

    void ShowTotals() {
        const Totals totals = _board.TotalsAt(Clock::now());
        if (_output.events) {
            _output.events->WriteTotals(totals);
        } else {
            std::fprintf(_output.out, "totals: %s\n", Describe(totals).c_str());
            std::fflush(_output.out);
        }
    }

    bool AllSucceeded() const {
        const Totals totals = _board.TotalsAt(Clock::now());
        return totals.failed == 0 && totals.stopped == 0 && (!_options.count || CountReached()) && !_records.Holding();
    }

    // The events could not be written (the reason), or empty.
    std::string OutputLost() const { return _output.events ? _output.events->Lost() : std::string(); }

    ReportQueue& Queue() { return _queue; }
    // The dashboard is shown what happens from now on.
    void ShowOn(Dashboard* dashboard) { _dashboard = dashboard; }

private:
    bool CountReached() const { return _options.count && _board.Finished() >= *_options.count; }

    bool Handle(const std::vector<Report>& reports) {
        std::vector<StationEvent> events;
        for (const Report& report : reports) _board.Apply(report, events);
        Record(events);
        Show(events);
        return !reports.empty();
    }

    // A job's end is shown once its record is written (or held).
    void Record(const std::vector<StationEvent>& events) {
        for (const StationEvent& event : events) {
            if (event.kind == StationEvent::kJobEnd && !_records.Keep(event) && !_holding) {
                _holding = true;
                Tell(false, "RECORDS CANNOT BE WRITTEN to " + _records.Where() + ": " + _records.Reason() +
                                ". No further device is started until they can; the jobs running now are stopped.");
            }
        }
    }

    // The reports still on their way after BURN_STOP, then the jobs it ended.
    void EndStopped() {
        static_cast<void>(Handle(_queue.Take()));
        std::vector<StationEvent> events;
        _board.StopRunning(std::chrono::system_clock::now(), Clock::now(), events);
        Record(events);
        Show(events);
    }

    // While a record waits to be written no device is burned: the burn is
    // stopped, and started again once every held record is written.
    bool Hold() {
        if (!_burnStopped) {
            _burnStopped = true;
            if (_burning) StopBurn();
            _retried = Clock::now();
            return true;
        }
        if (Clock::now() - _retried < kRecordRetryGap) return false;
        _retried = Clock::now();
        if (!_records.Retry()) return false;
        std::string error;
        // After a pool ran out the burn stays stopped.
        if (_poolOut.empty() && !Start(error)) {
            Tell(false, "records are written again, but the burn could not be started again: " + error);
            return true;
        }
        _holding = false;
        _burnStopped = false;
        Tell(true, "records are written again to " + _records.Where() +
                       (_poolOut.empty() ? "; burning goes on" : "; no new device is taken: " + _poolOut));
        return true;
    }

    // A pool that has run out takes no new device: the jobs running finish,
    // then the burn is stopped, and it is not started again.
    bool WatchPools() {
        if (_poolOut.empty()) {
            const std::string ranOut = _identity->RanOut();
            if (ranOut.empty()) return false;
            _poolOut = ranOut +
                       ": no new device is taken, the jobs running now finish (a new range under a new field name "
                       "in the identity layout lets the station go on once it is started again)";
            // The page first: whoever reads the event may ask it next.
            if (_dashboard) _dashboard->Halt(_poolOut);
            ShowNotice("identity", false, _poolOut);
            _banner = "NO NEW DEVICES: " + _poolOut;
        }
        if (!_burning) return false;
        for (const auto& entry : _board.Ports()) {
            if (entry.second.busy) return false;
        }
        StopBurn();
        return true;
    }

    void Tell(bool ok, const std::string& text) {
        ShowNotice("records", ok, text);
        _banner = !ok ? "RECORDS HELD: " + text : _poolOut.empty() ? "" : "NO NEW DEVICES: " + _poolOut;
    }

    void ShowNotices() {
        for (const std::string& notice : _records.Notices()) ShowNotice("records", true, notice);
        if (!_identity) return;
        for (const std::string& notice : _identity->Notices()) {
            ShowNotice("identity", notice.rfind(Identity::kConflictMark, 0) != 0, notice);
        }
    }

    void ShowNotice(const char* about, bool ok, const std::string& notice) {
        std::fprintf(_output.messages, "tarn_station: %s\n", notice.c_str());
        std::fflush(_output.messages);
        if (_output.events) _output.events->WriteNotice(about, ok, notice);
    }

    void Show(const std::vector<StationEvent>& events) {
        if (_dashboard) _dashboard->Update(_board, _board.TakeChanged(), events, Clock::now());
        if (!_output.events) return;
        for (const StationEvent& event : events) _output.events->Write(event);
    }

    // The page's Stop all and Start, and progress held back for it.
    void Serve(Clock::time_point now) {
        if (const std::optional<Dashboard::Command> command = _dashboard->TakeCommand()) {
            std::string error;
            if (*command == Dashboard::Command::kStop && _burning) {
                std::fprintf(_output.messages, "tarn_station: stopped from the dashboard\n");
                StopBurn();
            } else if (*command == Dashboard::Command::kStart && !_burning) {
                if (Start(error)) {
                    std::fprintf(_output.messages, "tarn_station: started again from the dashboard\n");
                } else {
                    std::fprintf(_output.messages, "tarn_station: the burn could not be started: %s\n", error.c_str());
                }
            }
            std::fflush(_output.messages);
            _dashboard->CommandDone(_burning, error);
        }
        _dashboard->Tick(now);
    }

    void Draw(Clock::time_point now) {
        const size_t width = _output.table->Width();
        std::vector<std::string> lines = TableLines(_board, now, width);
        if (!_banner.empty()) lines.push_back(Printable(_banner).substr(0, width));
        _output.table->Draw(lines);
    }

    const Options& _options;
    const JsonFamily& _api;
    const Prepared& _prepared;
    Output& _output;
    StationRecords& _records;
    StationIdentity* const _identity;  // null when the station does not provision
    std::string _poolOut;              // why no new device is taken since a pool ran out
    bool _holding = false;      // a record could not be written
    bool _burnStopped = false;  // ... and the burn was stopped for it
    Clock::time_point _retried;
    std::string _banner;  // under the table while records are held
    ReportQueue _queue;
    Board _board;
    bool _burning = false;
    Dashboard* _dashboard = nullptr;
};

// The dashboard's server, listening; null with the reason in error.
std::unique_ptr<HttpServer> ServeDashboard(const Options& options, Dashboard& dashboard, std::string& error) {
    std::string token;
    if (!options.httpToken.empty()) {
        const std::optional<std::string> read = ReadToken(options.httpToken, error);
        if (!read) return nullptr;
        token = *read;
    }
    auto server = std::make_unique<HttpServer>(dashboard, HttpAccess(token));
    if (!server->Start(*options.http, error)) return nullptr;
    return server;
}

}  // namespace

std::string RecordsTarget(const Options& options, const std::string& config_dir) {
    if (options.records.empty()) return Support::TextFromPath(Support::PathFromText(config_dir) / "records.db");
    if (Records::IsServerTarget(options.records)) return options.records;
    return Support::TextFromPath(std::filesystem::absolute(Support::PathFromText(options.records)));
}

int Run(const Options& options) {
    // Before any work: a stop from the first instant ends the run in order
    // (it is acted on at the next step), and a write past a file size limit
    // or into a pipe whose reader has gone fails instead of ending the station.
    IgnoreWriteSignals();
    OnStopRequest(OnStop);
    std::string error;
    const std::optional<Input> input = CheckInput(options, error);
    std::optional<SocketLabels> labels;
    if (input) labels = SocketLabels::Load(input->configDir, error);
    if (!labels) {
        std::fprintf(stderr, "tarn_station: %s\n", error.c_str());
        return 2;
    }
    // No device is burned while its record could not be written.
    const std::string records_target = RecordsTarget(options, input->configDir);
    std::unique_ptr<Records::RecordSink> sink =
        options.records == kRecordsOff
            ? nullptr
            : Records::MakeRecordSink(records_target, input->configDir + "/records_outbox.db");
    if (sink && !sink->Ready(error)) {
        std::fprintf(stderr, "tarn_station: records cannot be written: %s\n", error.c_str());
        return 2;
    }
    if (!input->identity.empty() && !sink) {
        std::fprintf(stderr,
                     "tarn_station: identities are kept in the job records: %s cannot be used with --records=%s\n",
                     input->identity.c_str(), kRecordsOff);
        return 2;
    }
    Records::RunFacts facts;
    facts.station = options.station.empty() ? Records::HostName() : options.station;
    const std::string package = Records::PackageName(input->pkg);  // UTF-8, as the records and the page are
    facts.package = package;
    if (g_stop) {
        std::fprintf(stderr, "tarn_station: stopped before the package was loaded\n");
        return 1;
    }
    // Before the library is loaded: it prints from the start.
    Output output = SetUpOutput(options, input->configDir);
    // A stop while the package loads ends the run once the load is over, so
    // that what it unpacked is removed.
    JsonFamily api;
    const std::optional<Prepared> prepared = Prepare(*input, api, error);
    if (!prepared) {
        std::fprintf(output.messages, "tarn_station: %s\n", error.c_str());
        if (api.Loaded()) static_cast<void>(api.Exit());  // removes what a failed package load unpacked
        return 2;
    }
    if (g_stop) {
        std::fprintf(output.messages, "tarn_station: stopped while the package was loading\n");
        static_cast<void>(api.Exit());  // removes the unpacked package
        return 1;
    }
    // Each device's identity is taken from the records before it is written.
    std::unique_ptr<StationIdentity> identity;
    if (!input->identity.empty()) {
        // With a trust store beside Setting.json, the layout must be signed
        // like the package: nobody widens a pool on the line PC.
        const BuildPkg::TrustStore store =
            BuildPkg::TrustStore::Load(Support::PathFromText(input->configDir) / BuildPkg::kTrustStoreDirName);
        const StationIdentity::Lease lease{input->configDir + "/identity_lease.db", options.identityLease};
        identity = StationIdentity::Open(input->identity, store, records_target, lease, facts.station,
                                         prepared->codeSizes, OnWake, error);
        if (!identity || !identity->Install(api, error)) {
            std::fprintf(output.messages, "tarn_station: the identity layout is refused, no device is burned: %s\n",
                         error.c_str());
            static_cast<void>(api.Exit());  // removes the unpacked package
            return 2;
        }
    }
    facts.project = prepared->project;
    facts.packageSha256 = prepared->packageSha256;  // read with the package's own check
    facts.signer = prepared->signer;
    if (sink) sink->StartSending();
    StationRecords records(std::move(sink), std::move(facts), input->configDir);
    StationRun run(options, api, *prepared, output, std::move(*labels), records, identity.get());
    std::unique_ptr<Dashboard> dashboard;
    std::unique_ptr<HttpServer> server;
    if (options.http) {
        dashboard = std::make_unique<Dashboard>(package, prepared->project, prepared->signature,
                                                [&run] { run.Queue().Wake(); });
        server = ServeDashboard(options, *dashboard, error);
        if (!server) {
            std::fprintf(output.messages, "tarn_station: %s\n", error.c_str());
            static_cast<void>(api.Exit());  // removes the unpacked package
            return 2;
        }
        const std::string& host = options.http->host;
        std::fprintf(output.messages, "tarn_station: dashboard at http://%s:%d/\n",
                     (host.find(':') == std::string::npos ? host : "[" + host + "]").c_str(), server->Port());
        run.ShowOn(dashboard.get());
    }
    g_queue = &run.Queue();
    std::fprintf(output.messages,
                 "tarn_station: burning %s (project %s, %d members, %s) on ports matching \"%s\", records to %s%s; "
                 "Ctrl-C stops\n",
                 options.pkg.c_str(), prepared->project.c_str(), prepared->members, prepared->signature.c_str(),
                 prepared->portFilter.c_str(), records.Where().c_str(),
                 identity ? (", identities as " + input->identity + " lays them out").c_str() : "");
    std::fflush(output.messages);
    if (output.events) {
        output.events->WriteStart({package, prepared->project, prepared->members,
                                   prepared->signature, prepared->portFilter, records.Where()});
    }

    if (!run.Start(error)) {
        std::fprintf(output.messages, "tarn_station: the burn could not be started: %s\n", error.c_str());
        static_cast<void>(api.Exit());  // removes the unpacked package
        return 2;
    }
    run.Burn();
    const std::string lost = run.OutputLost();
    if (!lost.empty()) {
        std::fprintf(output.messages,
                     "tarn_station: the events cannot be written to standard output (%s): no further device is "
                     "started, the jobs running now are stopped\n",
                     lost.c_str());
        std::fflush(output.messages);
    }
    run.Close();
    if (server) server->Stop();
    g_queue = nullptr;
    const Reply exited = api.Exit();
    if (exited.kind == Reply::kText) std::fprintf(output.messages, "tarn_station: %s\n", exited.text.c_str());
    run.ShowTotals();
    if (!lost.empty()) return kOutputLost;
    return run.AllSucceeded() ? 0 : 1;
}

}  // namespace Station
