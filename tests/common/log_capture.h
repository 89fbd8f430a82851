// SPDX-License-Identifier: Apache-2.0
// Makes an in-memory logger the default for the lifetime of the object, so a
// test can read the lines the library logged ("[level] message" each), also
// while other threads still log.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>

namespace TestSupport {

class LogCapture {
public:
    LogCapture() : _sink(std::make_shared<Sink>()), _previous(spdlog::default_logger()) {
        _sink->set_pattern("[%l] %v");
        auto logger = std::make_shared<spdlog::logger>("capture", _sink);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return _sink->Text(); }
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    // Occurrences of text that do not overlap.
    size_t Count(const std::string& text) const {
        const std::string all = Text();
        size_t count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
        return count;
    }

private:
    // Reads take the lock that spdlog holds while it writes a line.
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string Text() {
            std::lock_guard<std::mutex> lock(mutex_);
            return _text;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t line;
            formatter_->format(msg, line);
            _text.append(line.data(), line.size());
        }
        void flush_() override {}

    private:
        std::string _text;
    };

    std::shared_ptr<Sink> _sink;
    std::shared_ptr<spdlog::logger> _previous;
};

}  // namespace TestSupport
