// The platform-independent part of the download port: the hex dump of every
// block sent or received.
#include "os_wrapper/serial/serial.h"

#include <spdlog/spdlog.h>

#include "support/file_logger.h"
#include "support/hex_text.h"

namespace OSWrapper::Serials {

void SerialPort::LogBufData(bool isSend, const uint8_t* data, uint64_t size) {
    // Building the dump of a large block costs more than sending it, so skip
    // it entirely when no sink keeps info lines.
    if (!Support::DefaultLoggerKeeps(spdlog::level::info)) return;

    std::string text = fmt::format("[{}] : {} {} Bytes\n", _portName, isSend ? "Send" : "Recv", size);
    text.reserve(text.size() + (size / 16 + 1) * 68);
    for (uint64_t offset = 0; offset < size; offset += 16) {
        // Eleven spaces, the row number and a literal "0h: " read as the row's offset.
        fmt::format_to(std::back_inserter(text), "           {:07X}0h: ", offset / 16);
        const uint64_t row_end = std::min(size, offset + 16);
        for (uint64_t i = offset; i < row_end; ++i) {
            Support::AppendHexByte(text, data[i], Support::HexCase::Upper);
            text += ' ';
        }
        if (row_end - offset == 16) text += '\n';
    }
    SPDLOG_INFO("{}", text);
}

}  // namespace OSWrapper::Serials
