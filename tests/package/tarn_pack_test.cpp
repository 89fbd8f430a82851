// SPDX-License-Identifier: Apache-2.0
// tarn_pack through its real binary: create from a manifest, info, verify, extract.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>

#include "common/signing_keys.h"
#include "common/spawn.h"
#include "common/special_files.h"
#include "package_fixture.h"

namespace PackageTest {
namespace {

class TarnPackTest : public ::testing::Test {
protected:
    // The manifest mixes JSON numbers with hex strings, and nv has no file. The file sizes, 10 and
    // 3000 bytes plus 15 for the composition, return in the size sum checked below.
    void SetUp() override {
        fs::create_directories(dir / "images");
        WriteFile(dir / "images" / "fdl.bin", "downloader");
        WriteFile(dir / "images" / "boot.img", std::string(3000, 'b'));
        WriteFile(dir / "composition.json", R"({"tool":"test"})");
        WriteFile(dir / "manifest.json", R"({
  "project": "demo",
  "members": [
    {"id": "fdl", "type": "DL", "file": "images/fdl.bin", "base": "0x80000000"},
    {"id": "boot", "type": "CODE", "file": "images/boot.img", "base": 4096, "size": "0x100000", "part_id": "boot"},
    {"id": "nv", "type": "ERASEPART", "part_id": "nv", "erase": 2, "select": 0}
  ]
})");
    }

    // Spawn takes the argument vector as the program will see it, so the program's own name goes
    // in front. No shell is named, so arguments are passed without quoting.
    TestSupport::ProcessResult Tool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "tarn_pack");
        return TestSupport::Spawn(TARN_BIN_DIR "/tarn_pack", arguments, dir.Path());
    }

    TempDir dir;
};

// The tool runs in the test directory, so relative names resolve there.
TEST_F(TarnPackTest, CreatesPackagesThatCheckAndExtract) {
    for (const std::string auth : {"none", "md5", "crc16"}) {
        SCOPED_TRACE(auth);
        const std::string pkg = auth + ".pkg";
        auto created = Tool({"create", "manifest.json", pkg, "--auth", auth, "--composition", "composition.json"});
        ASSERT_EQ(created.ExitCode(), 0) << created.err;

        auto info = Tool({"info", pkg});
        ASSERT_EQ(info.ExitCode(), 0) << info.out << info.err;
        // Frees the tree even when an ASSERT leaves the test early. head, boot and nv below point
        // into this tree and must not be deleted or outlive it.
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(info.out.c_str()), cJSON_Delete);
        ASSERT_TRUE(json) << info.out;
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(json.get(), "check")));
        const cJSON* head = cJSON_GetObjectItem(json.get(), "head");
        EXPECT_STREQ(cJSON_GetObjectItem(head, "project")->valuestring, "demo");
        // A 136-byte header, three table entries of 464 bytes, then the two files and the
        // composition: 136 + 1392 + 3025 = 4553, whichever auth type is used. nv adds an entry but
        // no data.
        EXPECT_EQ(cJSON_GetObjectItem(head, "pac_size")->valuedouble, 136 + 3 * 464 + 10 + 3000 + 15);
        // Members keep the order of the manifest, so index 1 is boot and index 2 is nv.
        const cJSON* boot = cJSON_GetArrayItem(cJSON_GetObjectItem(json.get(), "members"), 1);
        EXPECT_EQ(cJSON_GetObjectItem(boot, "base")->valuedouble, 4096);
        // size is the manifest's "0x100000", read as 1048576. code_size is the length of the file,
        // and the two need not agree.
        EXPECT_EQ(cJSON_GetObjectItem(boot, "size")->valuedouble, 0x100000);
        EXPECT_EQ(cJSON_GetObjectItem(boot, "code_size")->valuedouble, 3000);
        EXPECT_EQ(cJSON_GetObjectItem(boot, "flag")->valuedouble, 1) << "a member with a file defaults to flag 1";
        const cJSON* nv = cJSON_GetArrayItem(cJSON_GetObjectItem(json.get(), "members"), 2);
        // nv names no file and no flag, so its flag is 0 where boot's is 1.
        EXPECT_EQ(cJSON_GetObjectItem(nv, "flag")->valuedouble, 0);
        EXPECT_EQ(cJSON_GetObjectItem(nv, "erase")->valuedouble, 2);

        EXPECT_EQ(Tool({"verify", pkg}).ExitCode(), 0);
        auto extracted = Tool({"extract", pkg, "out_" + auth});
        ASSERT_EQ(extracted.ExitCode(), 0) << extracted.err;
        EXPECT_EQ(ReadFile(dir / ("out_" + auth) / "boot.img"), std::string(3000, 'b'));
        // The composition is not one of the manifest's members, but it is extracted with them
        // under a fixed name.
        EXPECT_TRUE(fs::exists(dir / ("out_" + auth) / "pkg_composition.json"));
        SaveFuzzSeed(dir / pkg, "tool_" + pkg);
    }

    std::string bytes = ReadFile(dir / "md5.pkg");
    // Offset 136 + 1392 + 5 = 1533 lies past the header and the table, in the data. The structure
    // stays valid and the md5 check is what has to notice.
    bytes[136 + 3 * 464 + 5] ^= 1;
    WriteFile(dir / "md5.pkg", bytes);
    auto verify = Tool({"verify", "md5.pkg"});
    // verify reports a failed check on standard output, so the text is looked for in out and not
    // in err.
    EXPECT_EQ(verify.ExitCode(), 1);
    EXPECT_NE(verify.out.find("check pkg auth fail"), std::string::npos) << verify.out;
    auto info = Tool({"info", "md5.pkg"});
    // info still prints its JSON for a damaged package. The failure shows in the check field and
    // in the exit status.
    EXPECT_EQ(info.ExitCode(), 1);
    EXPECT_NE(info.out.find("\"check\":\tfalse"), std::string::npos) << info.out;
    EXPECT_EQ(Tool({"extract", "md5.pkg", "x"}).ExitCode(), 1);
}

TEST_F(TarnPackTest, RejectsBadManifestsAndArguments) {
    // Each expected text is searched for in standard error, so it may be a part of the message. A
    // misspelt key such as "fiel" has to be an error: if it were ignored, the package would be
    // built without the member's file. The long id has 34 characters.
    struct {
        const char* name;
        std::string manifest;
        std::string expected;
    } cases[] = {
        {"unknown key", R"({"project":"p","members":[{"id":"a","type":"CODE","fiel":"x"}]})",
         "unknown member key \"fiel\""},
        {"missing file", R"({"project":"p","members":[{"id":"a","type":"CODE","file":"nope.img"}]})", "cannot read"},
        {"bad number", R"({"project":"p","members":[{"id":"a","type":"CODE","base":"12kb"}]})",
         "\"base\" is not a valid number"},
        {"negative", R"({"project":"p","members":[{"id":"a","type":"CODE","size":-1}]})",
         "\"size\" is not a valid number"},
        {"no type", R"({"project":"p","members":[{"id":"a"}]})", "\"id\" and \"type\""},
        {"not json", "members:", "is not a JSON object"},
        {"id too long", R"({"project":"p","members":[{"id":"0123456789012345678901234567890123","type":"CODE"}]})",
         "text too long for id:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "bad.json", c.manifest);
        auto result = Tool({"create", "bad.json", "bad.pkg"});
        // A manifest or package that cannot be used exits with 1, as the missing none.pkg does
        // below. A command line that is itself wrong, such as an unknown auth type or subcommand,
        // exits with 2.
        EXPECT_EQ(result.ExitCode(), 1);
        EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    }
    EXPECT_EQ(Tool({"create", "manifest.json", "x.pkg", "--auth", "sha1"}).ExitCode(), 2);
    EXPECT_EQ(Tool({"frobnicate"}).ExitCode(), 2);
    EXPECT_EQ(Tool({"verify", "none.pkg"}).ExitCode(), 1);
}

// verify runs the checks that extract and the library's load run: what one
// refuses, the others refuse with the same words.
TEST_F(TarnPackTest, VerifyRefusesWhatExtractRefuses) {
    MakePackage(dir.Path(), dir / "base.pkg", {{"a", "CODE", "a.img", "AAAA"}, {"b", "CODE", "b.img", "BB"}});
    const std::string base = ReadFile(dir / "base.pkg");
    // The offsets follow the layout: the table offset is at byte 80 of the header, and a file name
    // starts 64 bytes into its 464-byte entry. So a.img is at 136 + 64 = 200 and b.img at 136 +
    // 464 + 64 = 664. In "\x1b/a.img" the slash ends the hex escape, being no hex digit.
    const struct {
        const char* name;
        size_t offset;  // where text goes in the package
        std::string text;
        std::string error;
    } cases[] = {
        {"table offset 0", 80, std::string(4, '\0'), "[Unpack() Error] invalid table offset:0"},
        {"same file name, other data", 136 + 464 + 64, "a.img", "[Unpack() Error] invalid file name:a.img"},
        {"name leaving the directory", 136 + 64, "../a.img", "[Unpack() Error] invalid file name:../a.img"},
        {"name with a control byte", 136 + 64, "\x1b/a.img", "[Unpack() Error] invalid file name:\\x1b/a.img"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = base;
        // Replaces as many bytes as it inserts, so the package keeps its length and the other
        // offsets stay right.
        bytes.replace(c.offset, c.text.size(), c.text);
        WriteFile(dir / "bad.pkg", bytes);
        auto verify = Tool({"verify", "bad.pkg"});
        EXPECT_EQ(verify.ExitCode(), 1);
        // The whole output is compared, so the reason must be the same text that extract prints.
        // verify puts "FAILED: " before it on standard output, extract "tarn_pack: " on standard
        // error.
        EXPECT_EQ(verify.out, "FAILED: " + c.error + "\n");
        auto extract = Tool({"extract", "bad.pkg", "out"});
        EXPECT_EQ(extract.ExitCode(), 1);
        EXPECT_NE(extract.err.find("tarn_pack: " + c.error + "\n"), std::string::npos) << extract.err;
        // The refusal must come before the output directory is made, and this also leaves the next
        // case a clean start.
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

// sign writes what openssl checks, and verify --trusted checks what either
// of them wrote, naming the signer or the check that failed; extract
// --trusted unpacks just what verify --trusted passes, and leaves nothing
// of what it refuses.
TEST_F(TarnPackTest, SignsAndVerifiesAgainstATrustStore) {
    TestSupport::SigningKeys keys(dir.Path());
    keys.Make("release");
    keys.Make("old");
    fs::create_directories(dir / "store");
    // Only release goes into the store for now. old can sign but is unknown to the store.
    fs::copy_file(keys.Public("release"), dir / "store" / "release.pem");
    ASSERT_EQ(Tool({"create", "manifest.json", "demo.pkg", "--auth", "md5"}).ExitCode(), 0);

    // Writes demo.pkg.sig next to the package. openssl then checks that file against the package
    // with the public key.
    auto signed_ = Tool({"sign", "--key=" + keys.Key("release").string(), "demo.pkg"});
    ASSERT_EQ(signed_.ExitCode(), 0) << signed_.err;
    keys.Run({"openssl", "dgst", "-sha256", "-verify", keys.Public("release").string(), "-signature", "demo.pkg.sig",
              "demo.pkg"});
    // extract --trusted=store into a fresh directory: its exit status, and
    // the check it names when it refuses.
    int extracts = 0;
    // An empty refusal means the extraction has to succeed.
    auto extract = [&](const std::string& store, const std::string& refusal) {
        // A new name for each call, out1, out2 and so on: the check on the directory's existence
        // would mean nothing if an earlier success had left one behind.
        const std::string out = "out" + std::to_string(++extracts);
        const auto extracted = Tool({"extract", "demo.pkg", out, "--trusted=" + store});
        EXPECT_EQ(extracted.ExitCode(), refusal.empty() ? 0 : 1) << extracted.err;
        EXPECT_EQ(fs::exists(dir / out), refusal.empty()) << out;
        if (!refusal.empty()) {
            EXPECT_NE(extracted.err.find("tarn_pack: " + refusal), std::string::npos) << extracted.err;
        }
    };
    auto verified = Tool({"verify", "demo.pkg", "--trusted=store"});
    EXPECT_EQ(verified.ExitCode(), 0) << verified.out;
    EXPECT_EQ(verified.out, "OK, signed by " + keys.Id("release") + ": demo.pkg\n");
    extract("store", "");
    EXPECT_EQ(Tool({"verify", "demo.pkg"}).out, "OK: demo.pkg\n") << "without --trusted the signature is not looked at";

    // Overwrites demo.pkg.sig. The signature is genuine, but with old.pem not in the store it can
    // only be reported as not matching.
    keys.Sign("old", dir / "demo.pkg");
    auto untrusted = Tool({"verify", "demo.pkg", "--trusted=store"});
    EXPECT_EQ(untrusted.ExitCode(), 1);
    EXPECT_EQ(untrusted.out.rfind("FAILED: signature does not match", 0), 0u) << untrusted.out;
    extract("store", "package refused, signature does not match");
    EXPECT_EQ(Tool({"extract", "demo.pkg", "plain"}).ExitCode(), 0) << "without --trusted the signature is not looked at";
    // With the key in the store the same signature can be put down to old, so the verdict turns
    // from a mismatch into a revoked key that is named.
    fs::copy_file(keys.Public("old"), dir / "store" / "old.pem");
    WriteFile(dir / "store" / "revoked", keys.Id("old") + "\n");
    EXPECT_EQ(Tool({"verify", "demo.pkg", "--trusted=store"}).out, "FAILED: key revoked " + keys.Id("old") + "\n");
    extract("store", "package refused, key revoked " + keys.Id("old"));
    // A store asked for by name has to exist. TrustStore::Load accepts a missing one and lets the
    // package through unchecked, so the tool must treat this case as an error itself.
    auto no_store = Tool({"verify", "demo.pkg", "--trusted=missing"});
    EXPECT_EQ(no_store.ExitCode(), 1);
    EXPECT_EQ(no_store.out, "FAILED: store unreadable: missing is not there\n");
    // The text has no "package refused" in front, as the fault lies with the store and not with
    // the package.
    extract("missing", "store unreadable: missing is not there");

    // A key that cannot sign, and a package that fails its own checks, leave no .sig.
    fs::remove(dir / "demo.pkg.sig");
    extract("store", "package refused, no signature file");
    auto public_key = Tool({"sign", "--key=" + keys.Public("release").string(), "demo.pkg"});
    EXPECT_EQ(public_key.ExitCode(), 1);
    EXPECT_NE(public_key.err.find("not a PEM private key"), std::string::npos) << public_key.err;
    std::string bytes = ReadFile(dir / "demo.pkg");
    // The package was created with --auth md5, so one changed bit is enough for its own check to
    // fail, and sign runs that check before it writes anything.
    bytes.back() ^= 1;
    WriteFile(dir / "demo.pkg", bytes);
    auto damaged = Tool({"sign", "--key=" + keys.Key("release").string(), "demo.pkg"});
    EXPECT_EQ(damaged.ExitCode(), 1);
    EXPECT_NE(damaged.err.find("not signed: check pkg auth fail"), std::string::npos) << damaged.err;
    EXPECT_FALSE(fs::exists(dir / "demo.pkg.sig"));
    // Without --key the command line is incomplete, which is exit status 2 and not 1.
    EXPECT_EQ(Tool({"sign", "demo.pkg"}).ExitCode(), 2);
}

TEST_F(TarnPackTest, UnknownAuthTypeLoadsButIsSaidNotToBeChecked) {
    BuildPkg::PkgWriteOptions auth7;
    auth7.auth_type = 7;
    // The dot ends the hex escape, so the name holds the single byte 7. A hex digit in its place
    // would be taken into the escape.
    MakePackage(dir.Path(), dir / "a7.pkg", {{"a", "CODE", "a\x07.img", "AAAA"}}, auth7);
    const std::string not_checked = "auth type 7 is unknown: the package was not checked";
    auto verify = Tool({"verify", "a7.pkg"});
    // An unknown auth type is no failure, so the exit status is 0. The missing check shows in the
    // OK line and in a warning on standard error.
    EXPECT_EQ(verify.ExitCode(), 0);
    EXPECT_EQ(verify.out, "OK, NOT CHECKED (" + not_checked + "): a7.pkg\n");
    EXPECT_NE(verify.err.find("[warning]"), std::string::npos) << verify.err;
    auto info = Tool({"info", "a7.pkg"});
    EXPECT_EQ(info.ExitCode(), 0);
    EXPECT_NE(info.out.find("\"warning\":\t\"" + not_checked + "\""), std::string::npos) << info.out;
    // Two escapes in a row: the tool writes the byte as \x07, then JSON doubles the backslash. The
    // plain listing of extract below has just the one.
    EXPECT_NE(info.out.find("\"file\":\t\"a\\\\x07.img\""), std::string::npos) << "control bytes escaped";
    auto extract = Tool({"extract", "a7.pkg", "out"});
    EXPECT_EQ(extract.ExitCode(), 0);
    EXPECT_NE(extract.out.find("/a\\x07.img\n"), std::string::npos) << extract.out;
    // Only the printed name is escaped. The file on disk keeps the raw byte.
    EXPECT_EQ(ReadFile(dir / "out" / "a\x07.img"), "AAAA");
}

// Neither a special file as manifest nor a link sitting where a member goes
// holds the tool up or is written through.
TEST_F(TarnPackTest, SpecialFilesAndLinksAreNotFollowed) {
    for (const TestSupport::SpecialFile& special : TestSupport::SpecialFiles()) {
        SCOPED_TRACE(special.kind);
        // Each kind is made under the same name, so it has to be removed again before the next
        // round.
        special.make(dir / "special.json");
        auto created = Tool({"create", "special.json", "x.pkg"});
        EXPECT_EQ(created.ExitCode(), 1);
        EXPECT_NE(created.err.find("not a regular file: special.json"), std::string::npos) << created.err;
        fs::remove(dir / "special.json");
    }

    ASSERT_EQ(Tool({"create", "manifest.json", "p.pkg"}).ExitCode(), 0);
    fs::create_directory(dir / "out");
    WriteFile(dir / "elsewhere", "keep me");
    // The link sits where boot.img will be unpacked. Opening it in the usual way would follow it
    // and overwrite elsewhere, so extract must fail on this name, and the content read back shows
    // that nothing went through.
    fs::create_symlink(dir / "elsewhere", dir / "out" / "boot.img");
    auto extract = Tool({"extract", "p.pkg", "out"});
    EXPECT_EQ(extract.ExitCode(), 1);
    EXPECT_NE(extract.err.find("Can't open file:out/boot.img"), std::string::npos) << extract.err;
    EXPECT_EQ(ReadFile(dir / "elsewhere"), "keep me");
}

}  // namespace
}  // namespace PackageTest
