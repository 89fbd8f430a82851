// SPDX-License-Identifier: Apache-2.0
// File loggers: levels, rotation, the first creation winning, and the
// library's refusals coming back as errors.
#include "support/file_logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "common/file_contents.h"
#include "common/log_capture.h"
#include "common/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a directory of its own, so file names can repeat between tests. Logger names are
// another matter: they live in spdlog's process-wide registry, and as the first creation wins, a
// test that creates "main" needs that name to be free when it starts.
class FileLoggerTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (_dir / name).string(); }

private:
    TestSupport::TempDir _dir;
};

// What a logger with the given sink level writes of one line per level.
std::string WrittenAtSinkLevel(const std::string& path, int sink_level) {
    // The sink level is part of the name because a name already registered would hand back the
    // earlier logger, which writes to the earlier path.
    const std::string name = "levels" + std::to_string(sink_level);
    EXPECT_FALSE(Support::CreateFileLogger(name, path, sink_level, 1, 1));
    std::shared_ptr<spdlog::logger> logger = spdlog::get(name);
    // Runs from trace (0) to critical (5); off is a threshold and not a level to log at.
    for (int level = spdlog::level::trace; level < spdlog::level::off; ++level) {
        logger->log(static_cast<spdlog::level::level_enum>(level), "line {}", level);
    }
    // File output is buffered, so without the flush the read below could miss lines.
    logger->flush();
    return TestSupport::ReadFile(path);
}

// A higher setting writes more, while a higher spdlog level writes less, hence the subtraction.
// Setting 3 gives sink level 3, warn, and so three names; setting 0 gives 6, off, and an empty
// file.
TEST_F(FileLoggerTest, SinkLevelIsSixMinusTheLevelSetting) {
    struct Case {
        int level_setting;
        std::string levels;  // level names of the lines written, in order
    };
    const Case cases[] = {{0, ""},
                          {1, "critical"},
                          {2, "error critical"},
                          {3, "warning error critical"},
                          {4, "info warning error critical"},
                          {6, "info warning error critical"}};  // the logger itself drops trace and debug
    for (const Case& c : cases) {
        const std::string path = Path("level" + std::to_string(c.level_setting) + ".txt");
        const std::string text = WrittenAtSinkLevel(path, 6 - c.level_setting);
        std::istringstream lines(text);
        std::string line, levels;
        while (std::getline(lines, line)) {
            // "[date][name][thread][level] line n": the level is in the fourth brackets.
            size_t open = 0;
            // The first bracket stands at position 0, so three searches, each starting past the
            // last hit, end on the fourth. This holds while the logger name and thread id contain
            // no bracket.
            for (int i = 0; i < 3; ++i) open = line.find('[', open + 1);
            if (!levels.empty()) levels += " ";
            levels += line.substr(open + 1, line.find(']', open) - open - 1);
        }
        EXPECT_EQ(levels, c.levels) << "Level " << c.level_setting << ":\n" << text;
    }
}

TEST_F(FileLoggerTest, LinesFollowThePattern) {
    // Sink level 2 is info, the lowest that lets the line below through.
    ASSERT_FALSE(Support::CreateFileLogger("main", Path("applogs.txt"), 2, 1, 1));
    spdlog::get("main")->info("hello {}", 42);
    spdlog::get("main")->flush();
    const std::string text = TestSupport::ReadFile(Path("applogs.txt"));
    // regex_match has to cover the whole text, so an extra line or a missing newline fails as
    // well.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(
                  "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]\\[main\\]\\[\\d+\\]\\[info\\] hello 42\n")))
        << text;
}

TEST_F(FileLoggerTest, FilesRotateAtTheSizeKeepingTheCount) {
    ASSERT_FALSE(Support::CreateFileLogger("main", Path("applogs.txt"), 2, 1, 2));
    std::shared_ptr<spdlog::logger> logger = spdlog::get("main");
    const std::string line(1000, 'x');
    // 3500 lines of over 1000 bytes exceed the 3 x 1048576 bytes that the live file and two
    // rotated ones can hold, so the oldest file has to be dropped.
    for (int i = 0; i < 3500; ++i) logger->info("{} {}", i, line);  // about 3.5 MiB
    logger->flush();
    for (const char* name : {"applogs.txt", "applogs.1.txt", "applogs.2.txt"}) {
        ASSERT_TRUE(fs::exists(Path(name))) << name;
        EXPECT_LE(fs::file_size(Path(name)), 1048576u) << name;
    }
    EXPECT_FALSE(fs::exists(Path("applogs.3.txt")));
}

TEST_F(FileLoggerTest, FirstCreationWins) {
    ASSERT_FALSE(Support::CreateFileLogger("main", Path("first.txt"), 2, 1, 1));
    // The second call reports no error although its path and limits differ; it leaves the first
    // logger in place and does not even create its file.
    ASSERT_FALSE(Support::CreateFileLogger("main", Path("second.txt"), 6, 5, 5));
    spdlog::get("main")->info("still here");
    spdlog::get("main")->flush();
    EXPECT_NE(TestSupport::ReadFile(Path("first.txt")).find("still here"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("second.txt")));
}

TEST_F(FileLoggerTest, RefusedLimitsAndFilesComeBackAsErrors) {
    fs::create_directory(Path("is_a_dir"));
    struct Case {
        int size_mib;
        int file_count;
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {0, 5, "a.txt", "rotating sink constructor: max_size arg cannot be zero"},
        {2048, 5, "a.txt", "[CreateFileLogger] log file size out of range (1..2047 MiB): 2048"},
        {-1, 5, "a.txt", "[CreateFileLogger] log file size out of range (1..2047 MiB): -1"},
        {1, -1, "a.txt", "rotating sink constructor: max_files arg cannot exceed 200000"},
        {1, 200001, "a.txt", "rotating sink constructor: max_files arg cannot exceed 200000"},
        {1, 1, "is_a_dir", "Failed opening file " + Path("is_a_dir") + " for writing"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each row, made before the call, so that an error line from an
        // earlier row cannot satisfy the check.
        TestSupport::LogCapture log;
        Errors::Failure error = Support::CreateFileLogger("main", Path(c.file), 2, c.size_mib, c.file_count);
        ASSERT_TRUE(error) << c.size_mib << "/" << c.file_count;
        // Matches at position 0 only, which leaves room for the system's reason after "for
        // writing".
        EXPECT_EQ(error.Message().rfind(c.message, 0), 0u) << error.Message();
        EXPECT_TRUE(log.Contains("[error] ")) << log.Text();
        // A refused logger must not stay registered: the next row uses the same name and would
        // then succeed as a repeated creation.
        EXPECT_FALSE(spdlog::get("main"));
    }
    // Limits at the edges of the range are taken.
    EXPECT_FALSE(Support::CreateFileLogger("main", Path("b.txt"), 2, 2047, 200000));
}

TEST_F(FileLoggerTest, DefaultLoggerIsSetOnlyToARegisteredOne) {
    // Nothing is registered under the name yet, so the call has to answer false.
    EXPECT_FALSE(Support::SetDefaultLogger("main"));
    ASSERT_FALSE(Support::CreateFileLogger("main", Path("applogs.txt"), 2, 1, 1));
    ASSERT_TRUE(Support::SetDefaultLogger("main"));
    SPDLOG_WARN("through the default");
    // The macro wrote through the default logger, so the line must be flushed before the file is
    // read.
    Support::FlushLoggers();
    EXPECT_NE(TestSupport::ReadFile(Path("applogs.txt")).find("[warning] through the default"), std::string::npos);
}

// The logger passes info lines whatever its sink keeps; asking must look at both.
TEST_F(FileLoggerTest, DefaultLoggerKeepsALevelOnlyWhereASinkWritesIt) {
    ASSERT_FALSE(Support::CreateFileLogger("quiet", Path("quiet.txt"), 3, 1, 1));    // "Level" 3
    ASSERT_FALSE(Support::CreateFileLogger("chatty", Path("chatty.txt"), 2, 1, 1));  // "Level" 4
    ASSERT_TRUE(Support::SetDefaultLogger("quiet"));
    // Sink level 3 is warn, so info is not kept here, though the logger itself would pass it on.
    EXPECT_FALSE(Support::DefaultLoggerKeeps(spdlog::level::info));
    EXPECT_TRUE(Support::DefaultLoggerKeeps(spdlog::level::warn));
    ASSERT_TRUE(Support::SetDefaultLogger("chatty"));
    EXPECT_TRUE(Support::DefaultLoggerKeeps(spdlog::level::info));
    EXPECT_FALSE(Support::DefaultLoggerKeeps(spdlog::level::debug));  // the logger itself drops it
}

}  // namespace
