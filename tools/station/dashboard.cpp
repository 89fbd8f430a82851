// SPDX-License-Identifier: Apache-2.0
// The snapshot, the messages of the event streams, and the command hand-over.
#include "dashboard.h"

#include <cjson/cJSON.h>

#include <memory>

#include "event_writers.h"
#include "json_text.h"

namespace Station {
namespace {

using Clock = std::chrono::steady_clock;
using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// At most this many streams; each holds one HTTP thread.
constexpr size_t kMaxStreams = 256;
// Messages kept for streams that are behind.
constexpr size_t kBacklog = 4096;
// Progress of one port is sent at most this often (and always at 100 %).
constexpr auto kProgressGap = std::chrono::milliseconds(250);
// Progress held back is looked for at most this often (the main thread
// calls Tick at every turn of its loop).
constexpr auto kTickGap = std::chrono::milliseconds(50);
// How long a page's command may wait for the main thread.
constexpr auto kCommandLimit = std::chrono::seconds(120);

// busy is tested before last, so a result still held there does not show while the port burns.
// Code 0 counts as "ok" only when the job was not stopped.
const char* StateOf(const PortLine& line) {
    if (line.busy) return "burning";
    if (!line.last) return "waiting";
    return line.last->code == 0 && !line.last->stopped ? "ok" : "failed";
}

// The caller owns the object returned; StateJsonLocked passes it on to its array.
cJSON* PortJson(unsigned port, const PortLine& line, Clock::time_point now) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "port", ComName(port).c_str());
    cJSON_AddStringToObject(item, "socket", line.socket.c_str());
    cJSON_AddStringToObject(item, "state", StateOf(line));
    cJSON_AddBoolToObject(item, "up", line.up);
    cJSON_AddNumberToObject(item, "percent", line.percent);
    cJSON_AddStringToObject(item, "file", line.file.c_str());
    cJSON_AddStringToObject(item, "action", line.action.c_str());
    cJSON_AddStringToObject(item, "uid", line.uid.c_str());
    // started counts only while the port is busy; an idle port reports 0.
    const double elapsed = line.busy ? std::chrono::duration<double>(now - line.started).count() : 0;
    cJSON_AddNumberToObject(item, "elapsed", Rounded(elapsed, 1));
    if (!line.last) {
        cJSON_AddNullToObject(item, "last");
        return item;
    }
    cJSON* last = cJSON_AddObjectToObject(item, "last");
    cJSON_AddBoolToObject(last, "ok", line.last->code == 0);
    cJSON_AddNumberToObject(last, "code", line.last->code);
    cJSON_AddStringToObject(last, "text", line.last->text.c_str());
    cJSON_AddStringToObject(last, "operator_text", line.last->operatorText.c_str());
    cJSON_AddBoolToObject(last, "stopped", line.last->stopped);
    cJSON_AddBoolToObject(last, "verified", line.last->verified);
    cJSON_AddNumberToObject(last, "seconds", Rounded(line.last->seconds, 1));
    // error_text, like identity below, is left out when there is nothing to tell, so a reader must
    // allow for a missing key.
    if (!line.last->errorText.empty()) cJSON_AddStringToObject(last, "error_text", line.last->errorText.c_str());
    cJSON_AddStringToObject(last, "serial", line.last->identity.serial.c_str());
    if (!line.last->identity.fields.empty()) cJSON_AddItemToObject(last, "identity", IdentityJson(line.last->identity));
    return item;
}

// The pace tells the stream's side how to treat the message: progress may be paced, while the
// start or end of a job and the start of a file reset that. Other kinds keep the pace a
// StreamMessage begins with.
StreamMessage EventMessage(const StationEvent& event) {
    StreamMessage message{"", EventJson(event)};
    message.port = event.port;
    if (event.kind == StationEvent::kProgress) message.pace = StreamMessage::Pace::kProgress;
    if (event.kind == StationEvent::kJobStart || event.kind == StationEvent::kFileStart ||
        event.kind == StationEvent::kJobEnd) {
        message.pace = StreamMessage::Pace::kReset;
    }
    return message;
}

// Put together by hand because the value can only be true or false, which needs no escaping.
std::string BurningJson(bool burning) { return std::string("{\"burning\":") + (burning ? "true" : "false") + "}"; }

}  // namespace

Dashboard::Dashboard(std::string package, std::string project, std::string signature, std::function<void()> wake)
    : _package(std::move(package)),
      _project(std::move(project)),
      _signature(std::move(signature)),
      _wake(std::move(wake)),
      _hub(kMaxStreams, kBacklog) {}

void Dashboard::Update(const Board& board, const std::set<unsigned>& changed, const std::vector<StationEvent>& events,
                       Clock::time_point now) {
    std::vector<StreamMessage> messages;
    std::lock_guard<std::mutex> guard(_lock);
    // Every port in changed must be on the board, as at() looks it up. The line is kept here so
    // that HTTP threads read it under _lock and never touch the board.
    for (unsigned port : changed) _ports[port] = board.Ports().at(port);
    // Kept because StateJson has no board to ask; the rate stays as it was at the latest Update.
    _devicesPerHour = board.TotalsAt(now).devicesPerHour;
    bool ended = false;
    for (const StationEvent& event : events) {
        if (event.kind == StationEvent::kJobEnd) {
            _shift.Record(event);
            ended = true;
        }
        Queue(event, now, messages);
    }
    // One summary per round, after the round's events: three jobs ending in one call give three
    // event messages and a single "shift" message.
    if (ended) {
        JsonPtr shift(cJSON_CreateObject(), cJSON_Delete);
        _shift.AddSummary(shift.get(), _devicesPerHour);
        messages.push_back({"shift", JsonText(shift.get())});
    }
    // Under the snapshot's lock: a stream opened meanwhile sees either both or neither.
    _hub.Publish(std::move(messages));
}

// Sends an event on or holds it back; the caller holds _lock. With progress sent at 0 ms, 40 % at
// 100 ms is held, 45 % at 200 ms replaces it, and a Tick at 260 ms sends the 45 %.
void Dashboard::Queue(const StationEvent& event, Clock::time_point now, std::vector<StreamMessage>& out) {
    Throttle& throttle = _throttles[event.port];
    if (event.kind == StationEvent::kProgress && event.percent < 100 && now - throttle.sent < kProgressGap) {
        throttle.held = event;
        return;
    }
    // Whatever comes next supersedes progress held back.
    throttle.held.reset();
    // Only progress moves this time, so a job or file event neither waits for the gap nor delays
    // the next progress.
    if (event.kind == StationEvent::kProgress) throttle.sent = now;
    out.push_back(EventMessage(event));
}

// Without this, the last progress before a pause would stay held until the port's next event.
// Progress falls due 250 ms after the one sent before it and goes out at the first Tick that looks
// after that.
void Dashboard::Tick(Clock::time_point now) {
    if (now - _ticked < kTickGap) return;
    _ticked = now;
    std::vector<StreamMessage> messages;
    std::lock_guard<std::mutex> guard(_lock);
    for (auto& [port, throttle] : _throttles) {
        if (!throttle.held || now - throttle.sent < kProgressGap) continue;
        messages.push_back(EventMessage(*throttle.held));
        throttle.held.reset();
        throttle.sent = now;
    }
    _hub.Publish(std::move(messages));
}

// Taking the command clears it, so one request is handed out once, however often the main loop
// asks.
std::optional<Dashboard::Command> Dashboard::TakeCommand() {
    std::lock_guard<std::mutex> guard(_lock);
    std::optional<Command> command = _command;
    _command.reset();
    return command;
}

// The second half of Run: the outcome stored here ends its wait. The "control" message tells every
// open stream, not just the page that asked.
void Dashboard::CommandDone(bool burning, std::string error) {
    {
        std::lock_guard<std::mutex> guard(_lock);
        _burning = burning;
        _outcome = Outcome{burning, std::move(error)};
        _hub.Publish({{"control", BurningJson(burning)}});
    }
    // Two kinds of waiters share this condition, those waiting for their turn and the one waiting
    // for its answer. Waking just one could pick the wrong one.
    _commandChanged.notify_all();
}

// why must not be empty, since StateJsonLocked reports an empty text as null, the same as not
// halted.
void Dashboard::Halt(const std::string& why) {
    std::lock_guard<std::mutex> guard(_lock);
    _halted = why;
    JsonPtr halt(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(halt.get(), "text", why.c_str());
    _hub.Publish({{"halt", JsonText(halt.get())}});
}

// For HTTP threads only: the main thread would wait here for an answer that it alone can give.
// Both waits release _lock, which lets TakeCommand and CommandDone in.
Dashboard::Outcome Dashboard::Run(Command command) {
    std::unique_lock<std::mutex> lock(_lock);
    // One command at a time: a second page waits for the first.
    _commandChanged.wait(lock, [&] { return !_commandBusy || _closed; });
    if (_closed) return Outcome{_burning, "the station is ending"};
    _commandBusy = true;
    _command = command;
    // An answer left from an earlier command would end the wait below at once.
    _outcome.reset();
    // Called with _lock held, so _wake must not call back into a method that takes it.
    _wake();
    const bool answered =
        _commandChanged.wait_for(lock, kCommandLimit, [&] { return _outcome.has_value() || _closed; });
    // An outcome wins even if Close came at the same time. Without one, answered tells the two
    // other endings apart: true means closed, false means that the 120 seconds ran out.
    Outcome outcome = _outcome ? *_outcome : Outcome{_burning, answered ? "the station is ending" : "no answer"};
    // Withdraws a command that was not taken, so that the main thread does not carry it out after
    // its page was told "no answer".
    _command.reset();
    _commandBusy = false;
    lock.unlock();
    _commandChanged.notify_all();
    return outcome;
}

std::string Dashboard::StateJson() const {
    std::lock_guard<std::mutex> guard(_lock);
    return StateJsonLocked();
}

// The caller holds _lock. OpenStream already has it when it needs the snapshot, and a std::mutex
// cannot be locked twice by one thread.
std::string Dashboard::StateJsonLocked() const {
    // Read afresh rather than taken from the last Update, so elapsed keeps growing between
    // reports.
    const Clock::time_point now = Clock::now();
    JsonPtr state(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(state.get(), "package", _package.c_str());
    cJSON_AddStringToObject(state.get(), "project", _project.c_str());
    cJSON_AddStringToObject(state.get(), "signature", _signature.c_str());
    cJSON_AddBoolToObject(state.get(), "burning", _burning);
    if (_halted.empty()) {
        cJSON_AddNullToObject(state.get(), "halted");
    } else {
        cJSON_AddStringToObject(state.get(), "halted", _halted.c_str());
    }
    cJSON* ports = cJSON_AddArrayToObject(state.get(), "ports");
    for (const auto& [port, line] : _ports) cJSON_AddItemToArray(ports, PortJson(port, line, now));
    _shift.AddSummary(cJSON_AddObjectToObject(state.get(), "shift"), _devicesPerHour);
    cJSON_AddItemToObject(state.get(), "recent", _shift.RecentJson());
    return JsonText(state.get());
}

// burning counts the ports at work; _burning is the state given by the latest CommandDone, and
// true before the first.
std::string Dashboard::Metrics() const {
    std::lock_guard<std::mutex> guard(_lock);
    unsigned burning = 0;
    for (const auto& entry : _ports) burning += entry.second.busy ? 1 : 0;
    return _shift.Metrics(burning, _burning);
}

// After true the caller owes one CloseStream, which gives the claim back. The claim comes first,
// so a refused stream costs no snapshot.
bool Dashboard::OpenStream(StreamMessage& first, uint64_t& position) {
    if (!_hub.Open()) return false;
    std::lock_guard<std::mutex> guard(_lock);
    first = {"state", StateJsonLocked()};
    // Every Publish in this class runs under _lock, so nothing can slip in between snapshot and
    // position: the snapshot covers what came before, the stream reads what comes after.
    position = _hub.Position();
    return true;
}

void Dashboard::Close() {
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Set under the lock; otherwise a Run that had just tested _closed could miss the wake-up
        // and wait out its limit.
        _closed = true;
    }
    _hub.Close();
    _commandChanged.notify_all();
}

}  // namespace Station
