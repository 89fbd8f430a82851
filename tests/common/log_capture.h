// Makes an in-memory logger the default for the lifetime of the object, so a
// test can read the lines the library logged ("[level] message" each).
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

namespace TestSupport {

class LogCapture {
public:
    LogCapture() : _previous(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(_stream);
        sink->set_pattern("[%l] %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return _stream.str(); }
    bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }

private:
    std::shared_ptr<spdlog::logger> _previous;
    std::ostringstream _stream;
};

}  // namespace TestSupport
