// SPDX-License-Identifier: Apache-2.0
// The package exports of the shared library, loaded as a client loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "package_fixture.h"
#include "support/digest.h"
#include "tarn_api.h"

namespace PackageTest {
namespace {

// The exports of one dlopen'ed libtarn_core. Its controller takes the
// current directory as work directory when the library is loaded.
struct CoreLibrary {
    // The current directory belongs to the whole process, so it is switched just around dlopen and
    // then put back. A failed dlopen returns null without throwing, so the restore still runs.
    explicit CoreLibrary(const fs::path& work_dir) {
        const fs::path previous = fs::current_path();
        fs::current_path(work_dir);
        // RTLD_NOW resolves function symbols at load time, so an unresolved one gives a null
        // handle here and not a crash at a later call.
        handle = dlopen((std::string(TARN_BIN_DIR) + "/libtarn_core.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        fs::current_path(previous);
    }
    ~CoreLibrary() {
        if (handle) dlclose(handle);
    }
    // F is a function type, taken by the callers from the header's declaration through decltype,
    // so pointer and prototype cannot drift apart. A missing name yields null, and the pointers
    // are dead once the destructor has closed the library.
    template <typename F>
    F* Get(const char* name) {
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
    void* handle = nullptr;
};

TEST(ApiPackageTest, LoadBuildAndExitThroughTheExports) {
    TempDir dir;
    MakePackage(dir.Path(), dir / "in.pkg",
                {{"fdl", "DL", "md_fdl.bin", DownloaderImage("V1.0", 16)},
                 {"boot", "CODE", "boot.img", "old boot", "boot"},
                 {"system", "CODE", "system.img", "system data", "system"}},
                {}, "api-project");
    WriteFile(dir / "new.img", "new boot image");

    CoreLibrary core(dir.Path());
    // This has to be fatal: glibc's dlsym treats a null handle as a search of the global scope.
    ASSERT_NE(core.handle, nullptr) << dlerror();
    auto load = core.Get<decltype(TARN_API_LoadPkg)>("TARN_API_LoadPkg");
    auto build = core.Get<decltype(TARN_API_BuildPkg)>("TARN_API_BuildPkg");
    auto name = core.Get<decltype(TARN_API_GetPrjName)>("TARN_API_GetPrjName");
    auto get_ver = core.Get<decltype(TARN_API_GetVerInfo)>("TARN_API_GetVerInfo");
    auto release = core.Get<decltype(TARN_API_MESSAGE_RELEASE)>("TARN_API_MESSAGE_RELEASE");
    auto exit = core.Get<decltype(TARN_API_Exit)>("TARN_API_Exit");
    auto sha256 = core.Get<decltype(TARN_API_GetPkgSha256)>("TARN_API_GetPkgSha256");
    auto signer = core.Get<decltype(TARN_API_GetPkgSigner)>("TARN_API_GetPkgSigner");
    ASSERT_TRUE(load && build && name && get_ver && release && exit && sha256 && signer);

    // The buffer starts non-empty so that an empty result proves the call wrote the terminator.
    char buffer[260] = "garbage";
    ASSERT_TRUE(name(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "") << "no package loaded yet";

    ASSERT_TRUE(load((dir / "in.pkg").c_str(), ""));
    ASSERT_TRUE(name(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "api-project");
    // The size includes the terminator and a short buffer truncates without failing: 1 leaves room
    // for "" and 4 for "api".
    ASSERT_TRUE(name(buffer, 1));
    EXPECT_STREQ(buffer, "");
    ASSERT_TRUE(name(buffer, 4));
    EXPECT_STREQ(buffer, "api");
    // The digest of the load's own read, and no signer for an unsigned package.
    Support::Digest digest(Support::Digest::kSha256);
    const std::string bytes = ReadFile(dir / "in.pkg");
    digest.Update(bytes.data(), bytes.size());
    ASSERT_TRUE(sha256(buffer, sizeof buffer));
    EXPECT_EQ(buffer, digest.HexDigest());
    ASSERT_TRUE(signer(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    char* version = nullptr;
    // The string comes back through the out parameter and must be compared before release takes
    // it.
    get_ver(&version);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "V1.0");
    release(version);

    // Neither "nope" nor "a,b" names a partition of this package. Both failures must leave the
    // loaded package usable, since the next build runs without another load.
    EXPECT_FALSE(build((dir / "x.pkg").c_str(), (dir / "new.img").c_str(), "nope", "NA"));
    EXPECT_FALSE(build((dir / "x.pkg").c_str(), "", "", "a,b"));
    ASSERT_TRUE(build((dir / "out.pkg").c_str(), (dir / "new.img").c_str(), "boot", "NA"));
    BuildPkg::PkgInfo built;
    // The returned failure object converts to true on error, so false means the package unpacked.
    ASSERT_FALSE(BuildPkg::Unpacker().Unpack(dir / "out.pkg", built, dir / "check", StationsIn(dir.Path())));
    EXPECT_EQ(ReadFile(built.files[1].file), "new boot image");
    EXPECT_EQ(ReadFile(built.files[2].file), "system data");

    ASSERT_TRUE(build("", "", "", "system"));
    EXPECT_TRUE(fs::exists(dir / "temp.pkg")) << "default output in the work directory";

    // Checked before exit, so that the absence afterwards shows exit removed the directory.
    ASSERT_TRUE(fs::exists(dir / "tmp"));
    EXPECT_TRUE(exit());
    EXPECT_FALSE(fs::exists(dir / "tmp"));

    // A file where the temporary root should be: the load fails, nothing escapes.
    WriteFile(dir / "tmp", "in the way");
    EXPECT_FALSE(load((dir / "in.pkg").c_str(), ""));
    EXPECT_TRUE(exit());
}

}  // namespace
}  // namespace PackageTest
