// SPDX-License-Identifier: Apache-2.0
// A failure as it travels up through the layers: the code it began with (0
// for a set-up failure known by its words alone) and one frame per layer that
// passed it on, "where: what". An empty Failure is success and holds nothing;
// a failure is one pointer to move.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Errors {

class Failure {
public:
    Failure() = default;
    // The first frame: the words of the layer where the failure began.
    explicit Failure(std::string message, uint32_t code = 0);
    Failure(const Failure& other);
    Failure& operator=(const Failure& other);
    Failure(Failure&&) noexcept = default;
    Failure& operator=(Failure&&) noexcept = default;
    ~Failure() = default;

    // True for a failure, false for success.
    explicit operator bool() const { return _chain != nullptr; }
    // 0 for success or a failure without a code.
    uint32_t Code() const { return _chain ? _chain->code : 0; }
    // The words it began with, as the layer that made it logged them; empty
    // for success.
    const std::string& Message() const;
    // Adds the frame of a layer passing the failure on: "where: what", or
    // "where" alone when what is empty. Success stays success.
    Failure& Within(const std::string& where, const std::string& what = {}) &;
    Failure&& Within(const std::string& where, const std::string& what = {}) &&;
    // The whole chain on one line, the outermost layer first, ending with the
    // code and its text when it has a code ("job COM3: entry app: Send data
    // (total 0x1000 of app): 263 TIMEOUT"); empty for success.
    std::string Text() const;

private:
    struct Chain {
        uint32_t code;
        std::vector<std::string> frames;  // innermost first
    };
    std::unique_ptr<Chain> _chain;
};

}  // namespace Errors
