// SPDX-License-Identifier: Apache-2.0
// tarn_sim: a device on a pseudo-terminal, attached through ports.d, that
// plays the boot ROM and the downloader (and optionally the AT port of the
// device in normal mode), with faults on request, optionally at the pace of a
// serial line, and a JSON summary.
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "at_port.h"
#include "device.h"
#include "flash.h"
#include "serve_port.h"
#include "signals.h"
#include "sim_options.h"
#include "summary.h"

namespace {

constexpr int kReplyWriteTimeoutMs = 2000;
// On a paced line the host gets a long reply piece by piece, each piece once
// its last byte would have arrived.
constexpr size_t kPacedPieceBytes = 1024;

void SetUpLogging(bool verbose) {
    auto logger = spdlog::stderr_color_mt("tarn_sim");
    logger->set_level(verbose ? spdlog::level::info : spdlog::level::warn);
    logger->set_pattern("[%H:%M:%S.%e][tarn_sim][%^%l%$] %v");
    spdlog::set_default_logger(logger);
}

std::optional<Sim::Flash> LoadFlash(const Sim::Options& options) {
    std::string error;
    auto flash = Sim::Flash::Load(options.flashFile, options.flashDir, error);
    if (!flash) {
        SPDLOG_CRITICAL("flash: {}", error);
        return std::nullopt;
    }
    if (options.faults.noFactory) flash->Remove("factory");
    if (options.faults.erasedCalibration) {
        if (Sim::Partition* cali = flash->Find("calibration")) flash->Erase(*cali);
    }
    return flash;
}

int ExitStatus(Sim::PortEnd end) { return end == Sim::PortEnd::Failed ? 1 : 0; }

bool WriteToHost(Sim::PtyPort& port, Sim::LinePacer* pacer, const uint8_t* data, size_t size) {
    if (!pacer) return port.WriteAll(data, size, kReplyWriteTimeoutMs);
    for (size_t piece = 0; size > 0; data += piece, size -= piece) {
        piece = std::min(size, kPacedPieceBytes);
        if (!pacer->AwaitSent(piece) || !port.WriteAll(data, piece, kReplyWriteTimeoutMs)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = Sim::ParseOptions(argc, argv);
    if (!options) return 2;
    SetUpLogging(options->verbose);
    Sim::InstallSignalHandlers();
    auto flash = LoadFlash(*options);
    if (!flash) return 1;
    Sim::Summary summary(options->summaryFile);

    std::unique_ptr<Sim::LinePacer> pacer;
    if (options->lineBaud) pacer = std::make_unique<Sim::LinePacer>(options->lineBaud);
    Sim::PtyPort* current = nullptr;
    auto write = [&current, &pacer](const uint8_t* data, size_t size) {
        return current && WriteToHost(*current, pacer.get(), data, size);
    };
    auto pause = [&pacer](uint32_t ms) {
        const bool slept = Sim::PauseMs(ms);
        if (pacer) pacer->MarkPause();
        return slept;
    };
    // --replug makes one device of several plug-ins: a fresh boot ROM on a
    // fresh port each time, writing into the same flash.
    std::optional<Sim::Device> device;
    device.emplace(*options, *flash, summary, write, pause);
    auto writeSummary = [&] { device->WriteSummary(); };
    writeSummary();

    if (options->at) {
        Sim::AtPort at(options->stationReply, summary, write);
        Sim::PortSession session;
        session.onBytes = [&at](const uint8_t* data, size_t size) { return at.Feed(data, size); };
        session.onSummaryRequest = writeSummary;
        session.onReady = [&current](Sim::PtyPort& port) { current = &port; };
        session.pacer = pacer.get();
        Sim::PortEnd end = Sim::ServePort(*options, *options->at, session);
        current = nullptr;
        writeSummary();
        if (end != Sim::PortEnd::Left) return ExitStatus(end);
    }

    Sim::PortSession session;
    session.onBytes = [&](const uint8_t* data, size_t size) {
        device->Feed(data, size);
        if (device->Unplugged()) return false;
        if (auto baud = device->TakeBaudChange(); baud && current && !current->SetBaud(*baud))
            SPDLOG_WARN("cannot set {} bps on our side", *baud);
        return true;
    };
    session.onSummaryRequest = writeSummary;
    session.onReady = [&current, &summary](Sim::PtyPort& port) {
        summary.MarkAttached();
        summary.Count("plugs");
        current = &port;
    };
    session.silenceLimitMs = [&device] {
        return device->HoldsPartialFrame() ? Sim::Device::kPartialFrameSilenceMs : -1;
    };
    session.onSilence = [&device] { device->AbandonPartialFrame(); };
    session.unplugAfter = options->faults.unplugAfter;
    session.pacer = pacer.get();
    // --replug: once the host has closed the port, the device is taken out
    // and plugged in again GAP ms later, once per gap.
    Sim::Options replugged = *options;
    replugged.exitOnCloseMs = 0;
    const std::vector<uint32_t>& gaps = options->replugGapsMs;
    Sim::PortEnd end = Sim::ServePort(gaps.empty() ? *options : replugged, options->download, session);
    for (size_t plug = 0; plug < gaps.size() && end == Sim::PortEnd::HostGone; ++plug) {
        if (!Sim::PauseMs(gaps[plug])) break;
        device.emplace(*options, *flash, summary, write, pause);
        end = Sim::ServePort(plug + 1 < gaps.size() ? replugged : *options, options->download, session);
    }
    // The download port is only left when an --unplug-at rule met its request.
    if (end == Sim::PortEnd::Left) end = Sim::PortEnd::Unplugged;
    current = nullptr;
    flash->PersistAll();
    writeSummary();
    return ExitStatus(end);
}
