// Events as plain text lines, for output that is not a terminal (a log
// file, a pipe): one line per event, never redrawn.
#pragma once

#include <cstdio>

#include "station_event.h"

namespace Station {

class PlainEvents : public EventSink {
public:
    explicit PlainEvents(std::FILE* out) : _out(out) {}
    void Write(const StationEvent& event) override;
    void WriteTotals(const Totals& totals) override;

private:
    std::FILE* _out;
};

}  // namespace Station
