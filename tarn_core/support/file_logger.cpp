// SPDX-License-Identifier: Apache-2.0
// Rotating file loggers kept in a process-wide container keyed by name.
#include "support/file_logger.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "support/console.h"
#include "support/logged_error.h"

namespace Support {
namespace {

// Creates named spdlog loggers that write through size-rotated file sinks, and picks which of them
// is the default. CreateFileLogger checks spdlog's registry, has CreateLoggerSinks store a sink
// list in the container, then reads that list back and registers a logger over it. Creation and
// SetDefaultLogger share the container's lock, while DefaultLoggerKeeps and FlushLoggers work on
// spdlog's own state without it.
constexpr int kMaxSizeMib = 2047;  // the byte limit must fit a signed 32-bit number
constexpr const char kDefaultLogPath[] = "logs/app.log";

struct LoggerContainer {
    std::mutex lock;
    std::map<std::string, std::vector<spdlog::sink_ptr>> sinks;
};

LoggerContainer& Container() {
    static LoggerContainer container;
    return container;
}

}  // namespace

void CreateLoggerSinks(const std::string& name, const std::string& file_path, int sink_level, int size_mib,
                       int file_count) {
    std::vector<spdlog::sink_ptr> sinks;
    Support::PrintLine("Init loggers container, Init capability is " + std::to_string(sinks.capacity()) + ", Size " +
                       std::to_string(sinks.size()));

    const std::string path = file_path.empty() ? kDefaultLogPath : file_path;
    // A negative count becomes a huge one, which the library refuses with its own message.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        path, static_cast<std::size_t>(size_mib) * 1048576u, static_cast<std::size_t>(file_count));
    Support::PrintLine("Rotating file sink ");

    sink->set_pattern(kLogPattern);
    // Out-of-range levels are held at the ends: below trace logs everything, above off nothing.
    sink->set_level(static_cast<spdlog::level::level_enum>(std::clamp(sink_level, 0, 6)));
    sinks.push_back(sink);

    // Reached only once the sink exists, so a constructor that throws leaves no entry behind.
    // emplace keeps a list already stored under this name.
    Container().sinks.emplace(name, sinks);
    Support::PrintLine("Loggers container, Capability is " + std::to_string(sinks.capacity()) + ", Size " +
                       std::to_string(sinks.size()));
}

Errors::Failure CreateFileLogger(const std::string& name, const std::string& file_path, int sink_level, int size_mib,
                                  int file_count) {
    // Held from the lookup to the registration, so two threads asking for one name cannot both
    // register it; spdlog throws on a duplicate. The mutex is not recursive, so CreateLoggerSinks
    // must not take it again.
    std::lock_guard<std::mutex> guard(Container().lock);
    if (spdlog::get(name)) return {};

    // 2047 MiB is 2146435072 bytes, just under 2^31; 2048 MiB would reach it. Zero passes here and
    // is left to the sink's constructor, whose exception is caught below.
    if (size_mib < 0 || size_mib > kMaxSizeMib) {
        std::string message = "[CreateFileLogger] log file size out of range (1.." + std::to_string(kMaxSizeMib) +
                              " MiB): " + std::to_string(size_mib);
        return Errors::LoggedFailure(message);
    }
    try {
        CreateLoggerSinks(name, file_path, sink_level, size_mib, file_count);
    } catch (const spdlog::spdlog_ex& e) {
        SPDLOG_ERROR("[CreateFileLogger] {}", e.what());
        return Errors::Failure(e.what());
    }

    auto found = Container().sinks.find(name);
    if (found == Container().sinks.end()) return Errors::Failure("Init logger failed, " + name);

    auto logger = std::make_shared<spdlog::logger>(name, found->second.begin(), found->second.end());
    // This level filters before the sink's own: with sink_level 1 (debug) the file still starts at
    // info, with 4 (error) it drops info and warnings.
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::off);
    spdlog::register_logger(logger);
    return {};
}

bool SetDefaultLogger(const std::string& name) {
    std::lock_guard<std::mutex> guard(Container().lock);
    std::shared_ptr<spdlog::logger> logger = spdlog::get(name);
    if (!logger) return false;
    spdlog::set_default_logger(logger);
    return true;
}

bool DefaultLoggerKeeps(spdlog::level::level_enum level) {
    spdlog::logger* logger = spdlog::default_logger_raw();
    if (!logger->should_log(level)) return false;
    const auto& sinks = logger->sinks();
    return std::any_of(sinks.begin(), sinks.end(),
                       [level](const spdlog::sink_ptr& sink) { return sink->should_log(level); });
}

void PrepareLoggers() {
    static_cast<void>(Container());
    static_cast<void>(spdlog::default_logger_raw());
}

void FlushLoggers() {
    // apply_all holds the registry's mutex during the callback, so the callback must not look up
    // or register loggers.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
}

}  // namespace Support
