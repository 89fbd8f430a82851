// SPDX-License-Identifier: Apache-2.0
// The AT port of a device that runs its normal firmware: answers the station
// query as configured and leaves on "AT^AUTODL", after which the device shows
// its download port instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "summary.h"

namespace Sim {

class AtPort {
public:
    using Writer = std::function<bool(const uint8_t*, size_t)>;

    AtPort(std::optional<std::string> stationReply, Summary& summary, Writer write)
        : _stationReply(std::move(stationReply)), _summary(summary), _write(std::move(write)) {}

    // False once "AT^AUTODL" has arrived.
    bool Feed(const uint8_t* data, size_t size);

private:
    bool OnLine(const std::string& line);

    std::optional<std::string> _stationReply;
    Summary& _summary;
    Writer _write;
    std::string _line;
};

}  // namespace Sim
