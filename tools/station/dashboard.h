// SPDX-License-Identifier: Apache-2.0
// The station as the dashboard sees it: a snapshot of the ports and the
// shift that the main thread keeps up to date and the HTTP threads read, the
// event streams, and the page's Stop and Start handed to the main thread,
// the only one that calls the library.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board.h"
#include "event_hub.h"
#include "shift_stats.h"

namespace Station {

class Dashboard {
public:
    enum class Command { kStop, kStart };
    struct Outcome {
        bool burning = false;
        std::string error;  // "" when the command was carried out
    };

    // package, project and signature ("signed by <key id>" or "unsigned")
    // are shown on the page; wake rouses the main thread.
    Dashboard(std::string package, std::string project, std::string signature, std::function<void()> wake);

    // Main thread: the board after a round of reports, the ports whose lines
    // it changed, and the events it made.
    void Update(const Board& board, const std::set<unsigned>& changed, const std::vector<StationEvent>& events,
                std::chrono::steady_clock::time_point now);
    // Main thread: hands out progress that was held back and is now due.
    void Tick(std::chrono::steady_clock::time_point now);
    // Main thread: a command from the page, if one waits; then its outcome.
    std::optional<Command> TakeCommand();
    void CommandDone(bool burning, std::string error);
    // Main thread: the station takes no new device, and why.
    void Halt(const std::string& why);

    // Any thread.
    std::string StateJson() const;
    std::string Metrics() const;
    // Waits until the main thread has carried the command out.
    Outcome Run(Command command);
    // Claims an event stream: its first message (the snapshot) and where it
    // reads on from. False when every stream is taken.
    bool OpenStream(StreamMessage& first, uint64_t& position);
    void CloseStream() { _hub.Release(); }
    EventHub& Hub() { return _hub; }
    // Ends every stream and every wait for a command.
    void Close();

private:
    struct Throttle {
        std::chrono::steady_clock::time_point sent;
        std::optional<StationEvent> held;  // the newest progress not yet sent
    };

    std::string StateJsonLocked() const;
    void Queue(const StationEvent& event, std::chrono::steady_clock::time_point now, std::vector<StreamMessage>& out);

    const std::string _package;
    const std::string _project;
    const std::string _signature;
    const std::function<void()> _wake;
    EventHub _hub;

    mutable std::mutex _lock;
    std::map<unsigned, PortLine> _ports;
    double _devicesPerHour = 0;
    ShiftStats _shift;
    bool _burning = true;
    std::string _halted;  // why no new device is taken; "" while they are
    std::map<unsigned, Throttle> _throttles;
    std::chrono::steady_clock::time_point _ticked;  // main thread only

    std::condition_variable _commandChanged;
    std::optional<Command> _command;    // waiting for the main thread
    std::optional<Outcome> _outcome;    // the main thread's answer
    bool _commandBusy = false;          // a command is on its way
    bool _closed = false;
};

}  // namespace Station
