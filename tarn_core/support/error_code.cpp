// SPDX-License-Identifier: Apache-2.0
// Code-to-text table shared by TARN_API_TransformError and the command layer's logs.
#include "support/error_code.h"

#include <map>

namespace Errors {
namespace {

// Never destroyed: a job still running while the process exits may look up
// a text after the statics made before it are gone.
const std::map<uint32_t, const char*>& CodeTexts() {
    static const auto* texts = new std::map<uint32_t, const char*>{
        {130, "SIZE ERROR"},
        {131, "FAIL"},
        {137, "ERROR PART"},
        {138, "CRC ERROR"},
        {139, "CHECKSUM ERROR"},
        {140, "ERROR SIZE"},
        {141, "ERROR ADDR"},
        {163, "FLASH DENSITY NOT ENOUGH"},
        {164, "PSRAM DENSITY NOT ENOUGH"},
        {177, "PTABLE NOT MATCH"},
        {178, "PTABLE CORRUPTION ERR"},
        {179, "PTABLE HEAD CRC ERR"},
        {180, "PTABLE CRC ERR"},
        {181, "NOT FIND PART"},
        {182, "PTABLE SECTOR SIZE NOT MATCH"},
        {257, "ERROR PKG"},
        {258, "CANCEL"},
        {259, "UNKONWN ERROR"},
        {260, "PORT OPEN ERROR"},
        {261, "ALLOC ERROR"},
        {262, "SEND ERROR"},
        {263, "TIMEOUT"},
        {264, "DEC ERROR"},
        {265, "SIZE ERROR"},
        {266, "PORT ERROR"},
        {267, "PORT BUSY"},
        {268, "USB REMOVED"},
        {270, "CHECK STATION ERROR"},
        {271, "WRITE AT ERROR"},
        {272, "VERIFY FAIL"},
        {273, "FILE ERROR"},
        {274, "PROTOCOL ERROR"},
        {275, "PART SIZE ERROR"},
        {276, "READ LENGTH ERROR"},
        {277, "IDENTITY REFUSED"},
    };
    return *texts;
}

}  // namespace

std::string TransformErrorText(uint32_t code) {
    auto it = CodeTexts().find(code);
    if (it != CodeTexts().end()) return it->second;
    return "Unknown" + std::to_string(code);
}

std::string ErrorCodeText(int code) {
    bool console_only = code == PCK_ERR_USB_REMOVED || code == PCK_ERR_CHECK_STATION || code == PCK_ERR_WRITE_AT;
    if (code >= 0 && !console_only) {
        auto it = CodeTexts().find(static_cast<uint32_t>(code));
        if (it != CodeTexts().end()) return it->second;
    }
    return "Unknown" + std::to_string(code);
}

}  // namespace Errors
