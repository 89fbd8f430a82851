// Events as JSON lines, one object per line, for a line-control system.
#pragma once

#include <cstdio>

#include "station_event.h"

namespace Station {

class JsonEvents : public EventSink {
public:
    // Writes to out, flushing after every line.
    explicit JsonEvents(std::FILE* out) : _out(out) {}
    void Write(const StationEvent& event) override;
    void WriteTotals(const Totals& totals) override;

private:
    std::FILE* _out;
};

}  // namespace Station
