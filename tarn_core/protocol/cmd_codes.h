// SPDX-License-Identifier: Apache-2.0
// Request and reply codes of the device protocol (the frame's cmd field).
#pragma once

#include <cstdint>

namespace Package {

// Numbers the requests and replies that share the frame's 16-bit cmd field. WrapPackage sends a
// request code as it stands, except 0x7E, which becomes a bare run of 0x7E bytes with no frame
// around it, and FitOf judges a reply code against the request that waits for it.
enum RequestCode : uint16_t {
    PCK_CMD_CONNECT = 0x00,
    PCK_CMD_START_BURN = 0x01,
    PCK_CMD_MIDST_BURN = 0x02,
    PCK_CMD_END_BURN = 0x03,
    PCK_CMD_LAUNCH_MDL = 0x04,
    PCK_CMD_LAUNCH_PATCH = 0x05,
    PCK_CMD_CHANGE_BAUD = 0x08,
    PCK_CMD_ERASE = 0x09,
    PCK_CMD_ERASE_PART = 0x0A,
    PCK_CMD_UPDATE_PTABLE = 0x0E,
    PCK_CMD_CHECK_PTABLE = 0x0F,
    PCK_CMD_RESET = 0x10,
    PCK_CMD_POWER_OFF = 0x11,
    PCK_CMD_READ_UID = 0x12,
    PCK_CMD_SYSOFF = 0x13,
    PCK_CMD_START_BACKUP = 0x20,
    PCK_CMD_READ = 0x21,
    PCK_CMD_END_READ = 0x22,
    PCK_CMD_START_BURN_FS = 0x30,
    PCK_CMD_MIDST_BURN_FS = 0x31,
    PCK_CMD_END_BURN_FS = 0x32,
    PCK_CMD_START_DUMP_FS = 0x33,
    PCK_CMD_READ_FS = 0x34,
    PCK_CMD_END_READ_FS = 0x35,
    PCK_CMD_SSP = 0x36,
    PCK_CMD_END_PROCESS = 0x37,
    PCK_CMD_HANDSHAKE = 0x7E,
};

// A code without its own case in FitOf, such as 0x8C or 181 (0xB5), counts as Failure.
enum ReplyCode : uint16_t {
    PCK_REP_ACK = 0x80,
    PCK_REP_HANDSHAKE = 0x81,
    PCK_REP_DATA = 0x82,
    PCK_REP_UID = 0x83,
    PCK_REP_DATA_ALT = 0x84,
    PCK_REP_OK_ALT = 0x85,
    PCK_REP_INVALID_SIZE = 0x8C,
    PCK_REP_PTABLE_MATCH = 0xB0,
    PCK_REP_PTABLE_NOT_MATCH = 0xB1,
    PCK_REP_NO_PARTITION = 181,  // the device has no partition of that id
};

}  // namespace Package
