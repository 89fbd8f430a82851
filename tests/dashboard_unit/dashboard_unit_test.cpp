// SPDX-License-Identifier: Apache-2.0
// The shift's counts (yield, median, histogram, causes), the socket labels
// found through ports.d and a sysfs tree made for the test, and the event
// streams' two forms and their pace.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "common/file_contents.h"
#include "common/temp_dir.h"
#include "shift_stats.h"
#include "socket_labels.h"
#include "stream_pacer.h"
#include "stream_text.h"

namespace fs = std::filesystem;

namespace {

using Station::ShiftStats;
using Station::StationEvent;

StationEvent End(const std::string& uid, uint32_t code, double seconds, const std::string& text = "",
                 bool stopped = false) {
    StationEvent event;
    event.kind = StationEvent::kJobEnd;
    event.port = 3;
    event.uid = uid;
    event.result.code = code;
    event.result.text = text;
    event.result.seconds = seconds;
    event.result.stopped = stopped;
    return event;
}

double Number(const cJSON* object, const char* name) { return cJSON_GetObjectItem(object, name)->valuedouble; }

TEST(ShiftStats, CountsYieldMedianBucketsAndCauses) {
    ShiftStats stats;
    stats.Record(End("A", 268, 4, "USB REMOVED"));  // A fails first ...
    stats.Record(End("A", 0, 12));                  // ... and passes on the second try
    stats.Record(End("B", 0, 8));
    stats.Record(End("", 131, 50, "say \"no\"\\"));  // no UID: a unit of its own
    stats.Record(End("C", 258, 2, "CANCEL", true));  // stopped: not a result of the device
    cJSON* summary = cJSON_CreateObject();
    stats.AddSummary(summary, 40);
    EXPECT_EQ(Number(summary, "devices"), 4);
    EXPECT_EQ(Number(summary, "passed"), 2);
    EXPECT_EQ(Number(summary, "failed"), 2);
    EXPECT_EQ(Number(summary, "stopped"), 1);
    EXPECT_DOUBLE_EQ(Number(summary, "first_pass_yield"), 33.3);  // B of A, B and the one without UID
    EXPECT_DOUBLE_EQ(Number(summary, "units_per_hour"), 20);      // the passed half of 40 devices an hour
    EXPECT_DOUBLE_EQ(Number(summary, "median_seconds"), 10);      // of 4, 8, 12, 50
    const cJSON* buckets = cJSON_GetObjectItem(summary, "cycle_buckets");
    EXPECT_EQ(Number(cJSON_GetArrayItem(buckets, 0), "count"), 1);  // <= 5: 4
    EXPECT_EQ(Number(cJSON_GetArrayItem(buckets, 1), "count"), 1);  // <= 10: 8
    EXPECT_EQ(Number(cJSON_GetArrayItem(buckets, 2), "count"), 1);  // <= 20: 12
    EXPECT_EQ(Number(cJSON_GetArrayItem(buckets, 5), "count"), 1);  // <= 60: 50
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(summary, "failures")), 2);
    cJSON_Delete(summary);

    const std::string metrics = stats.Metrics(1, true);
    for (const char* line : {"tarn_jobs_total{result=\"passed\"} 2\n", "tarn_jobs_total{result=\"stopped\"} 1\n",
                             "tarn_devices_total 3\n",  // A, B and the one without UID
                             "tarn_failures_total{code=\"131\",cause=\"say \\\"no\\\"\\\\\"} 1\n",
                             "tarn_failures_total{code=\"268\",cause=\"USB REMOVED\"} 1\n",
                             "tarn_failures_total{code=\"272\",cause=\"VERIFY FAIL\"} 0\n",  // there before it happens
                             "tarn_failures_total{code=\"277\",cause=\"IDENTITY REFUSED\"} 0\n",  // the last code
                             "tarn_build_info{version=\"",
                             "tarn_cycle_seconds_bucket{le=\"10\"} 2\n", "tarn_cycle_seconds_bucket{le=\"+Inf\"} 4\n",
                             "tarn_cycle_seconds_sum 74\n", "tarn_cycle_seconds_count 4\n", "tarn_ports_burning 1\n"}) {
        EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;
    }
    cJSON* recent = stats.RecentJson();
    EXPECT_EQ(cJSON_GetArraySize(recent), 5);
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(recent, 0), "uid")->valuestring, "C");  // newest first
    cJSON_Delete(recent);
}

TEST(SocketLabels, ByComNameOrByTheUsbPathBehindIt) {
#ifdef _WIN32
    GTEST_SKIP() << "USB paths come from Linux's sysfs";
#endif
    TestSupport::TempDir dir;
    const fs::path sys = dir.Path() / "sys";
    // Two USB serial devices as sysfs shows them: the tty's device is its interface.
    for (const auto& [tty, usb] : {std::pair<std::string, std::string>{"ttyACM0", "1-2.3"}, {"ttyUSB1", "1-2.4"}}) {
        const fs::path interface = sys / "devices" / "usb1" / "1-2" / usb / (usb + ":1.0");
        fs::create_directories(interface);
        TestSupport::WriteFile(interface / "bInterfaceNumber", "00\n");
        fs::create_directories(sys / "class" / "tty" / tty);
        fs::create_directory_symlink(interface, sys / "class" / "tty" / tty / "device");
    }
    // COM7 is pinned to ttyUSB1 through a link, as a line does it.
    fs::create_directories(dir.Path() / "dev");
    TestSupport::WriteFile(dir.Path() / "dev" / "ttyUSB1", "");
    fs::create_symlink(dir.Path() / "dev" / "ttyUSB1", dir.Path() / "dev" / "by-path-1-2.4");
    fs::create_directories(dir.Path() / "ports.d");
    TestSupport::WriteFile(dir.Path() / "ports.d" / "COM7.json",
                           R"({"name": "COM7", "path": ")" + (dir.Path() / "dev" / "by-path-1-2.4").string() + "\"}");

    const Station::SocketLabels labels({{"COM3", "A1"}, {"1-2.3", "B1"}, {"1-2.4", "B2"}}, dir.Path().string(),
                                       (sys / "class" / "tty").string());
    EXPECT_EQ(labels.LabelOf(3), "A1");    // by name
    EXPECT_EQ(labels.LabelOf(100), "B1");  // ttyACM0, unpinned
    EXPECT_EQ(labels.LabelOf(7), "B2");    // pinned through ports.d
    EXPECT_EQ(labels.LabelOf(201), "B2");  // ttyUSB1 unpinned: the same socket
    EXPECT_EQ(labels.LabelOf(101), "");    // ttyACM1: no such device
    EXPECT_EQ(labels.LabelOf(4), "");      // neither a label nor a device
}

TEST(SocketLabels, FileThatIsNotAnObjectOfTextsIsRefused) {
    TestSupport::TempDir dir;
    std::string error;
    EXPECT_TRUE(Station::SocketLabels::Load(dir.Path().string(), error)) << "no file, no labels";
    for (const char* text : {"[1]", R"({"COM1": 5})", R"({"COM1": "a label much longer than thirty-two bytes"})"}) {
        TestSupport::WriteFile(dir.Path() / "sockets.json", text);
        EXPECT_FALSE(Station::SocketLabels::Load(dir.Path().string(), error)) << text;
        EXPECT_NE(error.find("sockets.json"), std::string::npos) << error;
    }
}

TEST(StreamText, PlainWritesEachMessageBatchedJoinsEventsAndKeepsTheNewestShift) {
    using Station::StreamMessage;
    const std::vector<StreamMessage> write = {
        {"", R"({"n":1})"},           {"", R"({"n":2})"},
        {"shift", R"({"devices":1})"}, {"", R"({"n":3})"},
        {"shift", R"({"devices":2})"}, {"control", R"({"burning":false})"},
        {"", R"({"n":4})"},
    };
    const std::vector<std::tuple<std::vector<StreamMessage>, bool, std::string>> cases = {
        {write, false,
         "data: {\"n\":1}\n\ndata: {\"n\":2}\n\nevent: shift\ndata: {\"devices\":1}\n\ndata: {\"n\":3}\n\n"
         "event: shift\ndata: {\"devices\":2}\n\nevent: control\ndata: {\"burning\":false}\n\ndata: {\"n\":4}\n\n"},
        {write, true,
         "event: events\ndata: [{\"n\":1},{\"n\":2},{\"n\":3}]\n\nevent: shift\ndata: {\"devices\":2}\n\n"
         "event: control\ndata: {\"burning\":false}\n\nevent: events\ndata: [{\"n\":4}]\n\n"},
        {{{"state", R"({"ports":[]})"}}, true, "event: state\ndata: {\"ports\":[]}\n\n"},
        {{}, true, ""},
    };
    for (const auto& [messages, batched, expected] : cases) {
        std::string out;
        Station::AppendStreamText(messages, batched, out);
        EXPECT_EQ(out, expected) << (batched ? "batched" : "plain");
    }
}

// An event of a port, its data the text given.
Station::StreamMessage Event(unsigned port, Station::StreamMessage::Pace pace, const std::string& text) {
    return {"", "\"" + text + "\"", pace, port};
}

std::string Events(const std::string& texts) { return "event: events\ndata: [" + texts + "]\n\n"; }

TEST(StreamPacer, PageGetsAPortsNewestProgressAtMostTwiceASecondAndEveryOtherEventAtTheNextWrite) {
    using namespace std::chrono_literals;
    using Pace = Station::StreamMessage::Pace;
    using Station::StreamPacer;
    StreamPacer pacer(StreamPacer::kPage);
    EXPECT_EQ(pacer.Due(), StreamPacer::Clock::time_point::max());
    const StreamPacer::Clock::time_point start = StreamPacer::Clock::now();
    pacer.Take({Event(1, Pace::kProgress, "1 at 5"), Event(2, Pace::kReset, "2 starts")});
    ASSERT_LE(pacer.Due(), start);  // the first write goes at once
    EXPECT_EQ(pacer.Write(start), Events(R"("2 starts","1 at 5")"));

    pacer.Take({Event(1, Pace::kProgress, "1 at 10"), Event(1, Pace::kProgress, "1 at 15"),
                Event(2, Pace::kProgress, "2 at 5"), Event(1, Pace::kAtOnce, "1 uid")});
    EXPECT_EQ(pacer.Due(), start + 200ms);
    EXPECT_EQ(pacer.Write(start + 200ms), Events(R"("1 uid","2 at 5")"));
    // Port 1's newest progress waited for its gap.
    EXPECT_EQ(pacer.Due(), start + 500ms);
    EXPECT_EQ(pacer.Write(start + 500ms), Events(R"("1 at 15")"));

    // The job's end makes the progress before it moot; it is never held back.
    pacer.Take({Event(1, Pace::kProgress, "1 at 20"), Event(1, Pace::kReset, "1 ends")});
    EXPECT_EQ(pacer.Due(), start + 700ms);
    EXPECT_EQ(pacer.Write(start + 700ms), Events(R"("1 ends")"));
    EXPECT_EQ(pacer.Due(), StreamPacer::Clock::time_point::max());
}

TEST(StreamPacer, PlainReaderGetsEveryEventInOrder) {
    using namespace std::chrono_literals;
    using Pace = Station::StreamMessage::Pace;
    using Station::StreamPacer;
    StreamPacer pacer(StreamPacer::kPlain);
    const StreamPacer::Clock::time_point start = StreamPacer::Clock::now();
    pacer.Write(start);
    pacer.Take({Event(1, Pace::kProgress, "1 at 5"), Event(1, Pace::kProgress, "1 at 10"),
                Event(1, Pace::kReset, "1 ends")});
    EXPECT_EQ(pacer.Due(), start + 100ms);
    EXPECT_EQ(pacer.Write(start + 100ms), "data: \"1 at 5\"\n\ndata: \"1 at 10\"\n\ndata: \"1 ends\"\n\n");
}

}  // namespace
