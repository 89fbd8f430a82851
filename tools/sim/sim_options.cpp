// SPDX-License-Identifier: Apache-2.0
// Parsing tarn_sim's command line.
#include "sim_options.h"

#include <getopt.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace Sim {
namespace {

// Turns the command line into an Options value, or prints a reason with the usage text and answers
// nothing. A getopt_long loop stores each value and checks those with a fixed form as they come.
// Checks and defaults that involve the port names wait until the loop is over, because options may
// come in any order. Fault rules and replug gaps add up over repeated options, while a repeated
// plain value replaces the earlier one. Help and version end the process from inside the loop.
const char* const kUsage =
    "usage: tarn_sim --config-dir=DIR --com=COMn [options]\n"
    "  --config-dir=DIR          configuration directory (must exist); the port is attached in DIR/ports.d\n"
    "  --com=COMn                COM name of the download port\n"
    "  --friendly-name=TEXT      friendly name (default \"Sim USB Download Port (COMn)\")\n"
    "  --hardware-id=TEXT        hardware ID (default USB\\VID_0000&PID_0001&MI_00)\n"
    "  --flash=FILE              flash description (JSON); default: a built-in layout\n"
    "  --flash-dir=DIR           keep partitions as DIR/<id>.bin between runs\n"
    "  --stage=rom|downloader    stage to start in (default rom)\n"
    "  --uid=TEXT                UID answered to the UID request\n"
    "  --ptable=CODE             answer to the partition-table check: 0x80, 0xB0 or 0xB1\n"
    "  --at-com=COMn             start as the AT port COMn of a device in normal mode\n"
    "  --at-friendly-name=TEXT   its friendly name (default \"Sim USB AT Port (COMn)\")\n"
    "  --at-hardware-id=TEXT     its hardware ID (default USB\\VID_0000&PID_0001&MI_02)\n"
    "  --station-reply=TEXT      answer to AT^STATION=... (default: no answer)\n"
    "  --drop=CODE[:N]           drop the reply to the Nth request of CODE (N 0: every one)\n"
    "  --delay=CODE[:N]:MS       delay that reply by MS milliseconds\n"
    "  --corrupt=CODE[:N]        corrupt that reply's checksum\n"
    "  --error=CODE[:N]:REPLY    answer that request with the reply code REPLY\n"
    "  --extra=CODE[:N]:REPLY[:PLACE]\n"
    "                            send a second reply REPLY with that request's own: PLACE after (default:\n"
    "                            behind it, in one write), before (ahead of it), after-apart or before-apart\n"
    "                            (in two writes, 2 ms apart)\n"
    "  --split=BYTES[:GAP_MS]    write replies in pieces of BYTES, GAP_MS apart (default 5)\n"
    "  --unplug-after=BYTES      disappear after receiving BYTES bytes\n"
    "  --unplug-at=CODE[:N]      disappear when the Nth request of CODE arrives, unanswered\n"
    "  --erased-calibration      the calibration partition reads back all 0xFF\n"
    "  --no-factory              there is no factory partition (requests naming it get 0xB5)\n"
    "  --lose-writes             acknowledge every partition write but store nothing\n"
    "  --summary=FILE            JSON summary of what the device received\n"
    "  --ready-file=FILE         written with the port's path once its ports.d entry exists\n"
    "  --wine-prefix=DIR         attach the port to the Wine prefix DIR too: DIR/dosdevices/comN links to\n"
    "                            the pseudo-terminal, and the ports.d entry names it as Windows sees it\n"
    "  --exit-on-close[=MS]      exit when the host has closed the port for MS ms (default 2000)\n"
    "  --replug=GAP_MS[,GAP_MS...] once the host has closed the port, unplug and plug in again as a fresh\n"
    "                            device (new pseudo-terminal, new ports.d entry) GAP_MS later, once per gap\n"
    "  --baud=N                  pace the line at N bps: every byte received and sent takes 10 bits of\n"
    "                            wire time, each direction on its own (default: unpaced)\n"
    "  --verbose                 log every request to stderr\n"
    "  --help                    this text\n"
    "  --version                 the program's version\n";

// Numbering starts at 256, above every character code, so no id can equal the '?' that getopt_long
// returns for a bad option. A new option needs an id here, a row in kLongOptions, a case in
// ParseOptions and a line in kUsage.
enum OptionId {
    kConfigDir = 256,
    kCom,
    kFriendlyName,
    kHardwareId,
    kFlash,
    kFlashDir,
    kStage,
    kUid,
    kPtable,
    kAtCom,
    kAtFriendlyName,
    kAtHardwareId,
    kStationReply,
    kDrop,
    kDelay,
    kCorrupt,
    kError,
    kExtra,
    kLoseWrites,
    kSplit,
    kUnplugAfter,
    kUnplugAt,
    kErasedCalibration,
    kNoFactory,
    kSummary,
    kReadyFile,
    kWinePrefix,
    kExitOnClose,
    kReplug,
    kBaud,
    kVerbose,
    kHelp,
    kVersion,
};

// The null third field makes getopt_long return the id in the fourth, and the all-zero row ends
// the table. With optional_argument the value must be joined by '=': in "--exit-on-close 500" the
// 500 is a stray argument, which ParseOptions refuses.
const option kLongOptions[] = {
    {"config-dir", required_argument, nullptr, kConfigDir},
    {"com", required_argument, nullptr, kCom},
    {"friendly-name", required_argument, nullptr, kFriendlyName},
    {"hardware-id", required_argument, nullptr, kHardwareId},
    {"flash", required_argument, nullptr, kFlash},
    {"flash-dir", required_argument, nullptr, kFlashDir},
    {"stage", required_argument, nullptr, kStage},
    {"uid", required_argument, nullptr, kUid},
    {"ptable", required_argument, nullptr, kPtable},
    {"at-com", required_argument, nullptr, kAtCom},
    {"at-friendly-name", required_argument, nullptr, kAtFriendlyName},
    {"at-hardware-id", required_argument, nullptr, kAtHardwareId},
    {"station-reply", required_argument, nullptr, kStationReply},
    {"drop", required_argument, nullptr, kDrop},
    {"delay", required_argument, nullptr, kDelay},
    {"corrupt", required_argument, nullptr, kCorrupt},
    {"error", required_argument, nullptr, kError},
    {"extra", required_argument, nullptr, kExtra},
    {"lose-writes", no_argument, nullptr, kLoseWrites},
    {"split", required_argument, nullptr, kSplit},
    {"unplug-after", required_argument, nullptr, kUnplugAfter},
    {"unplug-at", required_argument, nullptr, kUnplugAt},
    {"erased-calibration", no_argument, nullptr, kErasedCalibration},
    {"no-factory", no_argument, nullptr, kNoFactory},
    {"summary", required_argument, nullptr, kSummary},
    {"ready-file", required_argument, nullptr, kReadyFile},
    {"wine-prefix", required_argument, nullptr, kWinePrefix},
    {"exit-on-close", optional_argument, nullptr, kExitOnClose},
    {"replug", required_argument, nullptr, kReplug},
    {"baud", required_argument, nullptr, kBaud},
    {"verbose", no_argument, nullptr, kVerbose},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The whole name must match, in upper case and without leading zeros: COM1 to COM99999 pass, while
// COM0, COM07 and com3 do not. PortMapEntry relies on the three-letter prefix when it cuts the
// number out for the Wine link.
bool IsComName(const std::string& name) {
    static const std::regex pattern("COM[1-9][0-9]{0,4}");
    return std::regex_match(name, pattern);
}

// Returns the empty result itself, so a caller can report and leave in one statement.
std::optional<Options> Fail(const std::string& reason) {
    std::fprintf(stderr, "tarn_sim: %s\n%s", reason.c_str(), kUsage);
    return std::nullopt;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    // Held apart until the loop ends, because options.at is filled only if --at-com was given.
    // Without it, the AT friendly name and hardware ID have no effect.
    std::string atCom, atFriendly, atHardware;
    // optind is a global of getopt; setting it back to 1 lets a second call scan its arguments
    // from the start.
    optind = 1;
    // The empty short-option string means that something like -v comes back as '?' and ends in the
    // default case.
    for (int id; (id = getopt_long(argc, argv, "", kLongOptions, nullptr)) != -1;) {
        // optarg is null for an option without a value, and a std::string must not be built from a
        // null pointer.
        std::string value = optarg ? optarg : "";
        std::string error;
        FaultKind kind = FaultKind::Drop;
        switch (id) {
            case kConfigDir: options.configDir = value; break;
            case kCom: options.download.name = value; break;
            case kFriendlyName: options.download.friendlyName = value; break;
            case kHardwareId: options.download.hardwareId = value; break;
            case kFlash: options.flashFile = value; break;
            case kFlashDir: options.flashDir = value; break;
            case kStage:
                if (value != "rom" && value != "downloader") return Fail("--stage must be rom or downloader");
                options.startInDownloader = value == "downloader";
                break;
            case kUid: options.uid = value; break;
            case kPtable: {
                auto code = ParseNumber(value, 0xFF);
                if (!code || (*code != 0x80 && *code != 0xB0 && *code != 0xB1))
                    return Fail("--ptable must be 0x80, 0xB0 or 0xB1");
                // The check above leaves three possible values, all within 16 bits, so the cast
                // loses nothing.
                options.ptableAnswer = static_cast<uint16_t>(*code);
                break;
            }
            case kAtCom: atCom = value; break;
            case kAtFriendlyName: atFriendly = value; break;
            case kAtHardwareId: atHardware = value; break;
            case kStationReply: options.stationReply = value; break;
            case kDrop:
            case kDelay:
            case kCorrupt:
            case kError:
            case kExtra:
            case kUnplugAt: {
                // Six options share this path and differ in the kind alone: --delay gives
                // FaultKind::Delay, and --unplug-at falls through to the last choice.
                kind = id == kDrop      ? FaultKind::Drop
                       : id == kDelay   ? FaultKind::Delay
                       : id == kCorrupt ? FaultKind::Corrupt
                       : id == kError   ? FaultKind::Error
                       : id == kExtra   ? FaultKind::Extra
                                        : FaultKind::Unplug;
                auto rule = ParseFaultRule(kind, value, error);
                if (!rule) return Fail("fault '" + value + "': " + error);
                // Rules are kept in command-line order, and repeating an option adds a rule
                // instead of replacing one.
                options.faults.rules.push_back(*rule);
                break;
            }
            case kSplit: {
                // For "64:20" colon is 2, giving 64 bytes and a gap of 20. For "64" it is npos,
                // and substr(0, npos) takes the whole text.
                size_t colon = value.find(':');
                auto bytes = ParseNumber(value.substr(0, colon), 0xFFFFFFFF);
                // Without a colon the gap already in options stays. That is the default or the one
                // from an earlier --split: "--split=64:20 --split=32" ends with 32 bytes and 20
                // ms.
                auto gap = colon == std::string::npos ? std::optional<uint64_t>(options.faults.splitGapMs)
                                                      : ParseNumber(value.substr(colon + 1), 60000);
                if (!bytes || *bytes == 0 || !gap) return Fail("--split expects BYTES[:GAP_MS]");
                options.faults.splitBytes = static_cast<uint32_t>(*bytes);
                options.faults.splitGapMs = static_cast<uint32_t>(*gap);
                break;
            }
            case kUnplugAfter: {
                auto bytes = ParseNumber(value, UINT64_MAX);
                // Zero is refused rather than taken as "at once", since a zero unplugAfter in
                // PortSession means no unplugging.
                if (!bytes || *bytes == 0) return Fail("--unplug-after expects a positive byte count");
                options.faults.unplugAfter = *bytes;
                break;
            }
            case kErasedCalibration: options.faults.erasedCalibration = true; break;
            case kNoFactory: options.faults.noFactory = true; break;
            case kLoseWrites: options.faults.loseWrites = true; break;
            case kSummary: options.summaryFile = value; break;
            case kReadyFile: options.readyFile = value; break;
            case kWinePrefix: options.winePrefix = value; break;
            case kExitOnClose: {
                // This tests optarg, not value, to tell a bare --exit-on-close, which gets 2000,
                // from "--exit-on-close=", whose empty text goes to ParseNumber.
                auto ms = optarg ? ParseNumber(value, 3600000) : std::optional<uint64_t>(2000);
                if (!ms) return Fail("--exit-on-close expects milliseconds");
                options.exitOnCloseMs = static_cast<int>(*ms);
                break;
            }
            case kReplug: {
                // Walks the pieces between commas. For "100,250" (size 7) the first comma is at 3,
                // giving 100 and start 4; the next search finds none, so min caps it at 7, giving
                // 250 and start 8, which ends the loop. The <= lets an empty piece after a
                // trailing comma reach ParseNumber instead of being dropped silently.
                for (size_t start = 0; start <= value.size();) {
                    const size_t comma = std::min(value.find(',', start), value.size());
                    auto gap = ParseNumber(value.substr(start, comma - start), 60000);
                    if (!gap) return Fail("--replug expects milliseconds, separated by commas");
                    options.replugGapsMs.push_back(static_cast<uint32_t>(*gap));
                    start = comma + 1;
                }
                break;
            }
            case kBaud: {
                // Zero is no way to switch pacing off; leaving the option out does that.
                auto baud = ParseNumber(value, 100000000);
                if (!baud || *baud == 0) return Fail("--baud expects a positive rate in bits per second");
                options.lineBaud = static_cast<uint32_t>(*baud);
                break;
            }
            case kVerbose: options.verbose = true; break;
            // Exits before the required options are checked, so --help works on its own. A bad
            // option ahead of it is still reported first.
            case kHelp: std::fputs(kUsage, stdout); std::exit(0);
            // The version is joined to the text by literal concatenation, so TARN_VERSION must be
            // defined as a quoted string.
            case kVersion: std::puts("tarn_sim (tarn) " TARN_VERSION); std::exit(0);
            // Also reached when a required value is missing, since getopt_long returns '?' for
            // that too.
            default: return Fail("unknown option");
        }
    }
    // After the loop optind is the index of the first argument that belongs to no option.
    if (optind < argc) return Fail(std::string("unexpected argument '") + argv[optind] + "'");
    if (options.configDir.empty()) return Fail("--config-dir is required");
    // A mistyped directory must not grow a tree of its own: only ports.d is made.
    std::error_code ec;
    // The error_code form does not throw: a path that is absent or cannot be examined answers
    // false. The check matters because PortMapEntry::Attach calls create_directories, which would
    // also make the missing parents.
    if (!std::filesystem::is_directory(options.configDir, ec)) {
        return Fail("--config-dir " + options.configDir + " is not a directory");
    }
    // A missing --com is caught here as well, as the empty name does not match the pattern.
    if (!IsComName(options.download.name)) return Fail("--com must be COM followed by a number");
    // Built after the loop because it needs the final name: COM7 gives "Sim USB Download Port
    // (COM7)". A text given as empty counts as not given.
    if (options.download.friendlyName.empty())
        options.download.friendlyName = "Sim USB Download Port (" + options.download.name + ")";
    if (options.download.hardwareId.empty()) options.download.hardwareId = "USB\\VID_0000&PID_0001&MI_00";
    if (!atCom.empty()) {
        // The names must differ because PortMapEntry derives the ports.d file name from the port's
        // name, so equal names would share one entry.
        if (!IsComName(atCom) || atCom == options.download.name)
            return Fail("--at-com must be COM followed by a number, other than --com");
        options.at = PortIdentity{atCom, atFriendly.empty() ? "Sim USB AT Port (" + atCom + ")" : atFriendly,
                                  atHardware.empty() ? "USB\\VID_0000&PID_0001&MI_02" : atHardware};
    }
    return options;
}

}  // namespace Sim
