// SPDX-License-Identifier: Apache-2.0
// The lines the library prints on the console beside its log (constructor
// traces, "datalink is nullptr ", "Exception caught: ..."). They all pass
// through here, so that they can be found in one place and captured in tests.
#pragma once

#include <functional>
#include <string>

namespace Support {

enum class ConsoleStream { Out, Err };

// Writes text and a line feed to standard output, flushed at once.
void PrintLine(const std::string& text);
// The same on standard error.
void PrintErrorLine(const std::string& text);

// While a sink is set, every line goes to it instead of the streams; an
// empty function restores the streams. Meant for tests.
using ConsoleSink = std::function<void(ConsoleStream stream, const std::string& line)>;
void SetConsoleSink(ConsoleSink sink);

}  // namespace Support
