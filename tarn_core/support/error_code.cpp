// SPDX-License-Identifier: Apache-2.0
// The one code-to-text table: TARN_API_TransformError, the command layer's
// log lines and the text of a failure all read it.
#include "support/error_code.h"

#include <map>

namespace Errors {
namespace {

struct CodeEntry {
    const char* text;
    bool inLogs;  // the log lines name it too (268, 270 and 271 they leave unnamed)
};

// Never destroyed: a job still running while the process exits may look up
// a text after the statics made before it are gone.
const std::map<uint32_t, CodeEntry>& CodeTexts() {
    static const auto* texts = new std::map<uint32_t, CodeEntry>{
        {130, {"SIZE ERROR", true}},
        {131, {"FAIL", true}},
        {137, {"ERROR PART", true}},
        {138, {"CRC ERROR", true}},
        {139, {"CHECKSUM ERROR", true}},
        {140, {"ERROR SIZE", true}},
        {141, {"ERROR ADDR", true}},
        {163, {"FLASH DENSITY NOT ENOUGH", true}},
        {164, {"PSRAM DENSITY NOT ENOUGH", true}},
        {177, {"PTABLE NOT MATCH", true}},
        {178, {"PTABLE CORRUPTION ERR", true}},
        {179, {"PTABLE HEAD CRC ERR", true}},
        {180, {"PTABLE CRC ERR", true}},
        {181, {"NOT FIND PART", true}},
        {182, {"PTABLE SECTOR SIZE NOT MATCH", true}},
        {257, {"ERROR PKG", true}},
        {258, {"CANCEL", true}},
        {259, {"UNKONWN ERROR", true}},
        {260, {"PORT OPEN ERROR", true}},
        {261, {"ALLOC ERROR", true}},
        {262, {"SEND ERROR", true}},
        {263, {"TIMEOUT", true}},
        {264, {"DEC ERROR", true}},
        {265, {"SIZE ERROR", true}},
        {266, {"PORT ERROR", true}},
        {267, {"PORT BUSY", true}},
        {268, {"USB REMOVED", false}},
        {270, {"CHECK STATION ERROR", false}},
        {271, {"WRITE AT ERROR", false}},
        {272, {"VERIFY FAIL", true}},
        {273, {"FILE ERROR", true}},
        {274, {"PROTOCOL ERROR", true}},
        {275, {"PART SIZE ERROR", true}},
        {276, {"READ LENGTH ERROR", true}},
        {277, {"IDENTITY REFUSED", true}},
    };
    return *texts;
}

}  // namespace

const char* CodeName(uint32_t code) {
    auto it = CodeTexts().find(code);
    return it == CodeTexts().end() ? nullptr : it->second.text;
}

std::string TransformErrorText(uint32_t code) {
    const char* name = CodeName(code);
    return name ? name : "Unknown" + std::to_string(code);
}

std::string ErrorCodeText(int code) {
    if (code >= 0) {
        auto it = CodeTexts().find(static_cast<uint32_t>(code));
        if (it != CodeTexts().end() && it->second.inLogs) return it->second.text;
    }
    return "Unknown" + std::to_string(code);
}

}  // namespace Errors
