// SPDX-License-Identifier: Apache-2.0
// The operations that burn one port's device, one per step ("HandshakeROM",
// "Download32", "DumpFlash", "BackupCali", ...), run by the job with the
// current entry of its burn list. Each answers true or false; on false the
// reason is the command layer's LastResult() (its code and step).
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "burn/burn_cmd.h"
#include "burn/burn_plan.h"
#include "burn/burn_steps.h"
#include "burn/job_values.h"
#include "connection/connection.h"
#include "burn/burn_file_item.h"
#include "burn/progress_observer.h"

namespace Burn {

class BurnAction {
public:
    BurnAction() = default;
    BurnAction(const BurnAction&) = delete;
    BurnAction& operator=(const BurnAction&) = delete;

    // plan and values belong to the port's job, which outlives this. The
    // line rate and the UART flag are the plan's.
    [[nodiscard]] bool Init(int port, std::shared_ptr<const BurnPlan> plan, JobValues& values,
                            std::shared_ptr<Connections::Connection> connection, Burn::IProcObserver* observer);
    // Opens the link and starts the receive thread; clears the stop request.
    [[nodiscard]] bool Start();
    // Any thread, any number of times: ends a pending request and the link.
    void Stop();
    bool Stopped() const { return _stop; }

    // Opens the entry's image for the actions (entries without a file need
    // none): positioned at offset, size set to the whole file when offset is
    // 0. False when the file is missing, empty or shorter than offset + size.
    // The identity partition's image is the device's own, from TakeIdentity;
    // without it the entry fails (277) rather than write the bare template.
    [[nodiscard]] bool OpenImage(BurnFileItem& item);
    void CloseImage() { _image.reset(); }

    // The action of a step.
    [[nodiscard]] bool Perform(Step step, BurnFileItem& item);

    BurnCmd& Cmd() { return _cmd; }
    // Read-back files go to a folder per port (jobs of several ports at once).
    void SetDumpDirPerPort(bool perPort);
    // Every partition written is read back and compared with its image.
    void SetVerify(bool verify) { _verify = verify; }
    // Partitions read back as written in this job by its verify.
    unsigned VerifiedPartitions() const { return _verified_partitions; }

    // The actions.
    [[nodiscard]] bool HandshakeROM(BurnFileItem& item);
    [[nodiscard]] bool HandshakeMDL(BurnFileItem& item);
    [[nodiscard]] bool Download32(BurnFileItem& item);
    [[nodiscard]] bool Download64x(BurnFileItem& item);
    [[nodiscard]] bool Download64(BurnFileItem& item);
    [[nodiscard]] bool DownloadFS(BurnFileItem& item);
    [[nodiscard]] bool LaunchMDL(BurnFileItem& item);
    [[nodiscard]] bool LaunchPatch(BurnFileItem& item);
    [[nodiscard]] bool Reset(BurnFileItem& item);
    [[nodiscard]] bool Sysoff(BurnFileItem& item);
    [[nodiscard]] bool PowerOff(BurnFileItem& item);
    [[nodiscard]] bool ReadUID(BurnFileItem& item);
    [[nodiscard]] bool DumpFlash(BurnFileItem& item);
    [[nodiscard]] bool ChangeBaud(BurnFileItem& item);
    [[nodiscard]] bool UpdatePtable(BurnFileItem& item);
    [[nodiscard]] bool Erase(BurnFileItem& item);
    [[nodiscard]] bool Dummy(BurnFileItem& item);
    [[nodiscard]] bool EndProcess(BurnFileItem& item);
    [[nodiscard]] bool CheckPtable(BurnFileItem& item);
    [[nodiscard]] bool BackupCali(BurnFileItem& item);
    [[nodiscard]] bool ErasePart(BurnFileItem& item);
    [[nodiscard]] bool SendSsp(BurnFileItem& item);
    [[nodiscard]] bool TakeIdentity(BurnFileItem& item);

private:
    void Report(unsigned type, uint64_t value, std::string text = {});
    // A report that names the entry.
    void ReportItem(unsigned type, const BurnFileItem& item);
    // Sets 258 and answers true when a stop was requested.
    [[nodiscard]] bool StopRequested();
    // One request with the time-out of wait, logged with text.
    [[nodiscard]] bool SimpleRequest(uint16_t code, const uint8_t* payload, uint16_t len, Wait wait, const char* text);
    [[nodiscard]] bool Handshake(BurnFileItem& item, bool fromRom);
    // Gives the device whose UID was just read its row in the UID log and
    // reports the UID; false (273) when the row cannot be written.
    [[nodiscard]] bool RecordUid();
    // "Reset" and "Sysoff": the request with the entry's 32-bit parameter.
    [[nodiscard]] bool EndDeviceRun(uint16_t code, unsigned progress, const BurnFileItem& item, const char* text);
    [[nodiscard]] bool Download(BurnFileItem& item, bool byPartition, bool wide);
    // The open image, positioned at the entry's offset.
    [[nodiscard]] bool SeekImage(const BurnFileItem& item);
    // The data and end requests of a download whose start was acknowledged.
    [[nodiscard]] bool SendImage(BurnFileItem& item, bool byPartition, uint16_t dataCode, uint16_t endCode);
    [[nodiscard]] bool DumpOne(const BurnFileItem& entry, BurnFileItem& item);
    // Reads size bytes of partition partId whose read was started, in chunks
    // of maxLen, handing each to sink (false from sink ends the read);
    // answers the bytes read. A chunk of another length than asked ends the
    // read with 276 (step names the action).
    using ChunkSink = std::function<bool(const uint8_t* data, uint32_t length)>;
    uint64_t ReadChunks(const char* step, const std::string& partId, bool fileSystem, uint64_t size, uint32_t maxLen,
                        uint32_t timeout, const ChunkSink& sink);
    [[nodiscard]] bool EndReadBack(bool fileSystem, Wait wait);
    // Reads back the partition just written and compares its CRC-32 with the
    // image's; a mismatch ends with 272.
    [[nodiscard]] bool VerifyPartition(const BurnFileItem& item, bool fileSystem, uint32_t imageCrc);

    std::shared_ptr<const BurnPlan> _plan;
    JobValues* _values = nullptr;
    bool _skip_ptable_update = false;
    bool _dump_dir_per_port = false;
    bool _verify = false;
    unsigned _verified_partitions = 0;
    BurnCmd _cmd;
    Burn::IProcObserver* _observer = nullptr;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::shared_ptr<Connections::Connection> _conn;
    std::unique_ptr<std::istream> _image;  // the current entry's image, while it is worked on
    std::mutex _mutex;
};

}  // namespace Burn
