// SPDX-License-Identifier: Apache-2.0
// The Windows platform files of the library: MD5 and SHA-256 through CNG,
// the crash guard's minidump for a processor fault and for a C++ exception,
// the work-directory lock between two holders, and paths as 8-bit text.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/crash_guard.h"
#include "support/digest.h"
#include "support/dir_lock.h"
#include "support/path_text.h"

namespace fs = std::filesystem;

namespace {

// A directory of the test's own, made the current one while it lives.
class ScratchDir {
public:
    ScratchDir() {
        _previous = fs::current_path();
        _path = fs::temp_directory_path() / ("tarn_win_" + std::to_string(::GetCurrentProcessId()) + "_" +
                                             std::to_string(++_count));
        fs::create_directories(_path);
        fs::current_path(_path);
    }
    ~ScratchDir() {
        fs::current_path(_previous);
        std::error_code ec;
        fs::remove_all(_path, ec);
    }
    const fs::path& path() const { return _path; }

private:
    static inline int _count = 0;
    fs::path _previous;
    fs::path _path;
};

std::vector<fs::path> Dumps() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it("dump", ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
    return files;
}

// The first four bytes of a minidump.
std::string Signature(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char bytes[4] = {};
    in.read(bytes, sizeof bytes);
    return std::string(bytes, static_cast<size_t>(in.gcount()));
}

TEST(WindowsDigest, Md5AndSha256FromCng) {
    const struct {
        Support::Digest::Algorithm algorithm;
        std::string input;
        const char* digest;
    } cases[] = {
        {Support::Digest::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {Support::Digest::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {Support::Digest::kMd5, std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
        {Support::Digest::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Support::Digest::kSha256, std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        Support::Digest digest(c.algorithm);
        // In two pieces, so that the digest spans updates.
        const size_t half = c.input.size() / 2;
        digest.Update(c.input.data(), half);
        digest.Update(c.input.data() + half, c.input.size() - half);
        EXPECT_EQ(digest.HexDigest(), c.digest) << c.input.size() << " bytes";
    }
}

TEST(WindowsCrashGuard, FaultWritesAMinidumpAndTheThreadGoesOn) {
    ScratchDir scratch;
    volatile int* nowhere = nullptr;
    EXPECT_FALSE(Support::RunGuarded("PlantedFault", [nowhere] { *nowhere = 1; }));
    const std::vector<fs::path> dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(Signature(dumps[0]), "MDMP");
    EXPECT_EQ(dumps[0].filename().string().rfind("Tarn-", 0), 0u);
    EXPECT_EQ(dumps[0].extension(), ".dmp");

    // The guard is whole again: a second fault is caught the same way, and
    // a body that ends normally answers true.
    EXPECT_FALSE(Support::RunGuarded("PlantedFault", [nowhere] { *nowhere = 2; }));
    EXPECT_TRUE(Support::RunGuarded("Normal", [] {}));
}

TEST(WindowsCrashGuard, FaultOnAWorkerThreadIsCaughtThere) {
    ScratchDir scratch;
    bool caught = false;
    std::thread worker([&caught] {
        volatile int* nowhere = nullptr;
        caught = !Support::RunGuarded("RunJob", [nowhere] { static_cast<void>(*nowhere); });
    });
    worker.join();
    EXPECT_TRUE(caught);
    EXPECT_EQ(Dumps().size(), 1u);
}

TEST(WindowsCrashGuard, EscapingExceptionWritesAMinidump) {
    ScratchDir scratch;
    EXPECT_FALSE(Support::RunGuarded("Throws", [] { throw std::runtime_error("planted"); }));
    const std::vector<fs::path> dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(Signature(dumps[0]), "MDMP");
}

TEST(WindowsDirLock, SecondHolderIsRefusedAndNamesTheFirst) {
    ScratchDir scratch;
    Support::DirLock first;
    Support::DirLock second;
    long holder = -1;
    ASSERT_TRUE(first.Take(scratch.path(), &holder));
    EXPECT_TRUE(first.Take(scratch.path(), &holder));  // holding it already
    EXPECT_FALSE(second.Take(scratch.path(), &holder));
    EXPECT_EQ(holder, static_cast<long>(::GetCurrentProcessId()));

    // Taking another directory lets go of the first.
    const fs::path other = scratch.path() / "other";
    fs::create_directories(other);
    ASSERT_TRUE(first.Take(other, &holder));
    EXPECT_TRUE(second.Take(scratch.path(), &holder));
}

// Paths as 8-bit text. The test's Wine prefix runs in code page 1252, which
// has letters where Latin-1 has control codes: "€" is 0x80 there, "œ" 0x9C.
bool AnsiIs1252() { return ::GetACP() == 1252; }

TEST(WindowsPathText, AnsiTextMeansWhatTheCodePageSays) {
    if (!AnsiIs1252()) GTEST_SKIP() << "ANSI code page " << ::GetACP();
    struct Case {
        const char* text;
        const wchar_t* wide;
    };
    for (const Case& c : {Case{"Pr\xFC"
                               "fstand",
                               L"Pr\u00FCfstand"},
                          Case{"Firmw\xE4re-\x80-\x9C.pkg", L"Firmw\u00E4re-\u20AC-\u0153.pkg"},
                          Case{"C:\\Stati\xF3n\\Setting.json", L"C:\\Stati\u00F3n\\Setting.json"}, Case{"", L""}}) {
        const fs::path path = Support::PathFromText(c.text);
        EXPECT_EQ(path.native(), c.wide) << c.text;
        EXPECT_EQ(Support::TextFromPath(path), c.text);
    }
    // A letter that the code page lacks cannot be said in its text.
    EXPECT_EQ(Support::TextFromPath(fs::path(L"a\u4E2Db")), "a?b");
}

TEST(WindowsPathText, Utf8TextIsReadAsUtf8) {
    const std::string text = "Firmw\xC3\xA4re-\xE2\x82\xAC-\xE4\xB8\xAD.pkg";
    const fs::path path = Support::PathFromUtf8(text);
    EXPECT_EQ(path.native(), L"Firmw\u00E4re-\u20AC-\u4E2D.pkg");
    EXPECT_EQ(Support::Utf8FromPath(path), text);
}

// The library's text of a path names the same file for the C run-time's
// narrow calls and the system's "A" functions, as a caller of the exports
// uses them.
TEST(WindowsPathText, TextNamesTheFileTheNarrowCallsOpen) {
    if (!AnsiIs1252()) GTEST_SKIP() << "ANSI code page " << ::GetACP();
    ScratchDir scratch;
    const std::string dir = Support::TextFromPath(scratch.path()) +
                            "\\Pr\xFC"
                            "f-\x80";
    ASSERT_TRUE(fs::create_directory(Support::PathFromText(dir)));
    std::ofstream(Support::PathFromText(dir + "\\Firmw\xE4re-\x9C.pkg")) << "package";

    FILE* file = std::fopen((dir + "\\Firmw\xE4re-\x9C.pkg").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 7u);
    std::fclose(file);
    const DWORD attributes = ::GetFileAttributesA(dir.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
