// SPDX-License-Identifier: Apache-2.0
// Package signatures: the platform layer against the openssl command line
// in both directions, the trust store's verdicts, and a package load that
// keeps only what a trusted key signed, from the very bytes it checked.
#include "support/signature.h"

#include <gtest/gtest.h>

#include <functional>

#include "buildpkg/trust_store.h"
#include "buildpkg/unpacker.h"
#include "common/signing_keys.h"
#include "common/sparse_file.h"
#include "controller/controller.h"
#include "package_fixture.h"
#include "support/digest.h"

namespace PackageTest {
namespace {

using BuildPkg::SignatureCheck;

// The raw digest bytes, not hex. Verifies, SignDigest and TrustStore::Check take this in place of
// the package, while openssl is handed the file and hashes it itself.
std::string Sha256(const std::string& bytes) {
    Support::Digest digest(Support::Digest::kSha256);
    digest.Update(bytes.data(), bytes.size());
    return digest.Bytes();
}

// Takes its own copy, so the caller's string stays intact, and bit must be below 8 * bytes.size().
// Bit 40003 is bit 3 of byte 5000: in the package that turns an 'x' (0x78) into a 'p' (0x70).
std::string FlipBit(std::string bytes, size_t bit) {
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    return bytes;
}

class SignatureTest : public ::testing::Test {
protected:
    // Leaves pkg signed by a, with the signature beside it in pkg.sig. Key b exists but has signed
    // nothing yet.
    void SetUp() override {
        keys.Make("a");
        keys.Make("b");
        WriteFile(dir / "pkg", package);
        keys.Sign("a", dir / "pkg");
    }

    // Must stay ahead of keys, whose initializer uses dir.Path(): members are built in the order
    // they are declared.
    TempDir dir;
    TestSupport::SigningKeys keys{dir.Path()};
    const std::string package = "a package's bytes, " + std::string(100000, 'x');
};

TEST_F(SignatureTest, OpensslAndOurSignaturesVerifyBothWays) {
    const Support::PublicKey a(ReadFile(keys.Public("a")));
    // Later tests expect keys.Id() as the signer a verdict names, so both sides must derive the
    // same id from one key.
    EXPECT_EQ(a.Id(), keys.Id("a"));
    EXPECT_EQ(Support::PublicKey(ReadFile(keys.Public("b"))).Id(), keys.Id("b"));
    EXPECT_TRUE(a.Verifies(Sha256(package), ReadFile(dir / "pkg.sig")));

    // The other direction: our code signs the digest, first checked by our own verifier and then
    // by openssl, which reads the package file itself.
    const std::string ours = Support::SignDigest(ReadFile(keys.Key("a")), Sha256(package));
    EXPECT_TRUE(a.Verifies(Sha256(package), ours));
    WriteFile(dir / "ours.sig", ours);
    keys.Run({"openssl", "dgst", "-sha256", "-verify", keys.Public("a").string(), "-signature",
              (dir / "ours.sig").string(), (dir / "pkg").string()});
}

TEST_F(SignatureTest, RefusesEverySignatureThatIsNotThisKeysOverTheseBytes) {
    const Support::PublicKey a(ReadFile(keys.Public("a")));
    const std::string signature = ReadFile(dir / "pkg.sig");
    const std::string digest = Sha256(package);
    // A genuine signature by the right key, but over a package one byte longer.
    WriteFile(dir / "other", package + "!");
    keys.Sign("a", dir / "other");
    // The third argument sends b's signature to its own file, so a's pkg.sig is not overwritten.
    keys.Sign("b", dir / "pkg", dir / "by_b.sig");
    // Each case changes either the digest or the signature and keeps the other one valid, so a
    // refusal can be put down to that one change. The two padded signatures start with the
    // complete valid one: trailing bytes must be refused, not ignored.
    const struct {
        const char* name;
        std::string digest;
        std::string signature;
    } cases[] = {
        {"one flipped bit in the package", Sha256(FlipBit(package, 8 * 5000 + 3)), signature},
        {"an empty signature", digest, ""},
        {"a signature of another package", digest, ReadFile(dir / "other.sig")},
        {"another key's signature", digest, ReadFile(dir / "by_b.sig")},
        {"a signature with bytes after it", digest, signature + '\0'},
        {"a signature longer than any", digest, signature + std::string(100, '\0')},
    };
    for (const auto& c : cases) EXPECT_FALSE(a.Verifies(c.digest, c.signature)) << c.name;
    // Covers the bits of the DER wrapping (tags and lengths) as well as those of the two numbers
    // inside it. A P-256 signature takes at most 72 bytes, so this is at most 576 verifications.
    for (size_t bit = 0; bit < 8 * signature.size(); ++bit) {
        EXPECT_FALSE(a.Verifies(digest, FlipBit(signature, bit))) << "bit " << bit << " of the signature flipped";
    }
}

TEST_F(SignatureTest, TakesOnlyP256PublicKeys) {
    // The plain file names work because Run starts the command in the test directory, where the
    // results are read back from below.
    keys.Run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", "p384.key"});
    keys.Run({"openssl", "pkey", "-in", "p384.key", "-pubout", "-out", "p384.pub"});
    // In turn: no text, a PEM frame around something that is no key, a sound key on another curve,
    // and a private key where a public one belongs.
    for (const std::string& pem :
         {std::string(), std::string("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"),
          ReadFile(dir / "p384.pub"), ReadFile(keys.Key("a"))}) {
        // The variable needs its name: a bare Support::PublicKey(pem); would be parsed as
        // declaring a new variable pem, and the text would not be passed in.
        EXPECT_THROW(Support::PublicKey key(pem), std::runtime_error) << pem;
    }
    // Signing is as strict: a private key on the wrong curve and a public key both throw instead
    // of giving a signature.
    EXPECT_THROW(Support::SignDigest(ReadFile(dir / "p384.key"), Sha256(package)), std::runtime_error);
    EXPECT_THROW(Support::SignDigest(ReadFile(keys.Public("a")), Sha256(package)), std::runtime_error);
}

// A store laid out by each case, then one package judged against it.
TEST_F(SignatureTest, TrustStoreNamesWhichCheckFailed) {
    keys.Make("c");
    // Just a path here. The loop below creates the directory, except for the cases whose name
    // starts with "no store".
    const fs::path store = dir / "trusted_keys";
    auto trust = [&](const std::string& name) { fs::copy_file(keys.Public(name), store / (name + ".pem")); };
    auto write = [&](const std::string& name, const std::string& text) { WriteFile(store / name, text); };
    const std::string id_a = keys.Id("a");
    // The setups capture by reference and run later, one per pass of the loop, after it has put
    // the files back. signer is empty unless the verdict names a key, which a revoked key's
    // verdict does too.
    const struct {
        const char* name;
        std::function<void()> setup;
        SignatureCheck expected;
        std::string signer;
    } cases[] = {
        {"no store, unsigned", [&] { fs::remove(dir / "pkg.sig"); }, SignatureCheck::kUnsigned, ""},
        {"no store, signed", [] {}, SignatureCheck::kNotChecked, ""},
        {"signed by the trusted key", [&] { trust("a"); }, SignatureCheck::kSigned, id_a},
        {"signed by the old key while rotating",
         [&] {
             // The loop has signed with a, so a's signature must be found good although b is in
             // the store as well.
             trust("a");
             trust("b");
         },
         SignatureCheck::kSigned, id_a},
        {"signed by the new key while rotating",
         [&] {
             trust("a");
             trust("b");
             // Overwrites the signature by a that the loop made.
             keys.Sign("b", dir / "pkg");
         },
         SignatureCheck::kSigned, keys.Id("b")},
        {"no signature file",
         [&] {
             trust("a");
             fs::remove(dir / "pkg.sig");
         },
         SignatureCheck::kNoSignature, ""},
        {"a directory for the signature",
         [&] {
             trust("a");
             // The file has to go first: create_directory cannot make a directory where a file of
             // that name stands.
             fs::remove(dir / "pkg.sig");
             fs::create_directory(dir / "pkg.sig");
         },
         SignatureCheck::kNoSignature, ""},
        {"one flipped bit in the package",
         [&] {
             trust("a");
             // Bit 77 is bit 5 of byte 9, the apostrophe, which goes from 0x27 to 0x07. pkg.sig
             // still belongs to the unflipped bytes.
             WriteFile(dir / "pkg", FlipBit(package, 77));
         },
         SignatureCheck::kMismatch, ""},
        {"one flipped bit in the signature",
         [&] {
             trust("a");
             WriteFile(dir / "pkg.sig", FlipBit(ReadFile(dir / "pkg.sig"), 300));
         },
         SignatureCheck::kMismatch, ""},
        {"a key not in the store",
         [&] {
             // The signature by a is sound, but no key here can confirm it. The verdict is
             // therefore the same mismatch that damaged bytes give, and it names no signer.
             trust("b");
             trust("c");
         },
         SignatureCheck::kMismatch, ""},
        {"the signature of another package",
         [&] {
             trust("a");
             WriteFile(dir / "other", "other");
             keys.Sign("a", dir / "other", dir / "pkg.sig");
         },
         SignatureCheck::kMismatch, ""},
        {"an empty signature",
         [&] {
             trust("a");
             // A signature file that exists but is empty counts as a mismatch, unlike a missing
             // one, which is kNoSignature.
             WriteFile(dir / "pkg.sig", "");
         },
         SignatureCheck::kMismatch, ""},
        {"a huge signature, not read",
         [&] {
             trust("a");
             // 2^40 bytes is one tebibyte, sparse so that the disk need not hold it. The 64-bit
             // type is needed because an int cannot be shifted by 40.
             TestSupport::MakeSparseFile(dir / "pkg.sig", uint64_t{1} << 40);
         },
         SignatureCheck::kMismatch, ""},
        {"a revoked key",
         [&] {
             trust("a");
             trust("b");
             // The id is listed below a # line, which has to be skipped. With b still trusted the
             // store has a usable key left, yet the verdict is kRevoked and names a.
             write("revoked", "# left the company\n" + id_a + "\n");
         },
         SignatureCheck::kRevoked, id_a},
        {"a revoked key in capitals, its file under two names",
         [&] {
             trust("a");
             fs::copy_file(keys.Public("a"), store / "copy.pem");
             std::string upper = id_a;
             // toupper is undefined for negative values, hence the step through unsigned char.
             for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             // Blank lines, CRLF endings, spaces around the id and capitals must not keep the
             // entry from matching, nor may the key's second file get round it.
             write("revoked", "\r\n  " + upper + "  \r\n");
         },
         SignatureCheck::kRevoked, id_a},
        {"every key revoked, signed by another",
         [&] {
             trust("b");
             // The id ends without a newline and must still count. It revokes the one key in the
             // store, so nothing is left to check against and the verdict is that of an empty
             // store, not a mismatch.
             write("revoked", keys.Id("b"));
         },
         SignatureCheck::kNotTrusted, ""},
        {"an empty store", [] {}, SignatureCheck::kNotTrusted, ""},
        {"a key file that is not a key",
         [&] {
             trust("a");
             // One stray file makes the whole store unreadable, even though the key that signed is
             // in it.
             write("notes.txt", "rotate in May");
         },
         SignatureCheck::kStoreUnreadable, ""},
        {"a key file that is a directory",
         [&] {
             trust("a");
             fs::create_directory(store / "old.pem");
         },
         SignatureCheck::kStoreUnreadable, ""},
        {"a huge key file",
         [&] {
             trust("a");
             TestSupport::MakeSparseFile(store / "big.pem", 1 << 30);
         },
         SignatureCheck::kStoreUnreadable, ""},
        {"a revocation list with a mistyped id",
         [&] {
             trust("a");
             // Without its first character the id matches no key. The store is refused for it,
             // because skipping the line would leave the key it was meant for trusted.
             write("revoked", id_a.substr(1) + "\n");
         },
         SignatureCheck::kStoreUnreadable, ""},
        {"a store that is a file",
         [&] {
             fs::remove(store);
             WriteFile(store, "");
         },
         SignatureCheck::kStoreUnreadable, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case. The package is rewritten before it is signed, as a case may
        // have flipped a bit in it, and pkg.sig goes through remove_all because it may be missing
        // or a directory.
        fs::remove_all(store);
        WriteFile(dir / "pkg", package);
        fs::remove_all(dir / "pkg.sig");
        keys.Sign("a", dir / "pkg");
        // rfind from position 0 can match only at the start, so this is a starts-with test.
        if (std::string(c.name).rfind("no store", 0) != 0) fs::create_directory(store);
        c.setup();
        // The digest is taken from the file on disk, not from the package member, so that a setup
        // which changed the file is seen.
        const BuildPkg::SignatureVerdict verdict =
            BuildPkg::TrustStore::Load(store).Check(Sha256(ReadFile(dir / "pkg")), dir / "pkg.sig");
        EXPECT_EQ(verdict.check, c.expected) << verdict.Message();
        EXPECT_EQ(verdict.key_id, c.signer);
        // Three verdicts let a package load: a good signature, or a missing store with or without
        // a signature file. The rest refuse it.
        EXPECT_EQ(verdict.Loads(), c.expected == SignatureCheck::kSigned || c.expected == SignatureCheck::kUnsigned ||
                                       c.expected == SignatureCheck::kNotChecked);
        const std::string words = BuildPkg::SignatureCheckText(c.expected);
        if (!verdict.Loads()) {
            EXPECT_EQ(verdict.Message().rfind(words, 0), 0u) << verdict.Message();
        }
    }
}

// A package load with a trust store: only a trusted signature loads, and a
// refused package leaves no member list and nothing unpacked.
TEST_F(SignatureTest, LoadKeepsOnlyWhatATrustedKeySigned) {
    const std::vector<Member> members = {{"boot", "CODE", "boot.img", std::string(5000, 'b'), "boot"}};
    MakePackage(dir.Path(), dir / "in.pkg", members);
    Controller::TarnController controller;
    controller.SetConfigPath((dir / "tarn_cmd").string(), "COMS/COM_1");
    // A Failure converts to true when something went wrong, so ASSERT_FALSE(load()) expects the
    // load to succeed.
    auto load = [&] { return controller.LoadPackage((dir / "in.pkg").string(), 0); };
    auto unpacked = [&] {
        size_t files = 0;
        // The iterator throws if tmp is missing, so call this after a load has made it. Lock files
        // are left out of the count because they are not unpacked members.
        for (const auto& entry : fs::recursive_directory_iterator(dir / "COMS" / "COM_1" / "tmp")) {
            files += entry.is_regular_file() && entry.path().extension() != ".lock";
        }
        return files;
    };

    ASSERT_FALSE(load()) << "without a store an unsigned package loads";
    EXPECT_EQ(controller.PackageSignature().Message(), "unsigned");
    // No call tells the controller about the store: creating it here is enough for the next load
    // to apply it.
    fs::create_directory(dir / "trusted_keys");
    fs::copy_file(keys.Public("a"), dir / "trusted_keys" / "a.pem");

    const Errors::Failure unsigned_ = load();
    ASSERT_TRUE(unsigned_);
    EXPECT_EQ(unsigned_.Message().rfind("package refused, no signature file", 0), 0u) << unsigned_.Message();
    // The first load had filled the list, so this shows that a refusal clears it and does not keep
    // the previous package's members.
    EXPECT_TRUE(controller.PkgFiles().empty());
    EXPECT_EQ(unpacked(), 0u);

    keys.Sign("a", dir / "in.pkg");
    ASSERT_FALSE(load());
    EXPECT_EQ(controller.PackageSignature().key_id, keys.Id("a"));
    EXPECT_EQ(controller.PkgFiles().size(), 1u);

    std::string bytes = ReadFile(dir / "in.pkg");
    bytes[bytes.size() - 10] ^= 0x40;  // member data, under no package check
    // in.pkg.sig is left as it was, so it now covers bytes that differ by one bit from the file.
    WriteFile(dir / "in.pkg", bytes);
    const Errors::Failure changed = load();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed.Message().rfind("package refused, signature does not match", 0), 0u) << changed.Message();
    EXPECT_TRUE(controller.PkgFiles().empty());
    EXPECT_EQ(unpacked(), 0u);
    ASSERT_FALSE(controller.Exit());
}

// The members come from the read the signature was checked over: once that
// read has passed, the package on the disk may be rewritten in place or
// replaced, and what is unpacked (and so burned) is still the signed bytes.
TEST_F(SignatureTest, PackageSwappedAfterTheCheckIsNotWhatIsUnpacked) {
    // Equal lengths make two packages of the same size, so a look at the file size could not
    // reveal the swap.
    const std::string good(300000, 'g'), evil(300000, 'e');
    MakePackage(dir.Path(), dir / "in.pkg", {{"app", "CODE", "app.img", good, "app"}});
    fs::create_directories(dir / "other");
    MakePackage(dir / "other", dir / "other" / "in.pkg", {{"app", "CODE", "app.img", evil, "app"}});
    keys.Sign("a", dir / "in.pkg");
    fs::create_directory(dir / "trusted_keys");
    fs::copy_file(keys.Public("a"), dir / "trusted_keys" / "a.pem");
    const BuildPkg::TrustStore store = BuildPkg::TrustStore::Load(dir / "trusted_keys");
    const std::string signed_bytes = ReadFile(dir / "in.pkg");
    const std::string evil_bytes = ReadFile(dir / "other" / "in.pkg");
    ASSERT_EQ(signed_bytes.size(), evil_bytes.size());

    // The two swaps differ for a reader that keeps the file open: a rewrite changes the bytes
    // under it, a rename leaves it the old file. The rename comes last because it uses up
    // other/in.pkg.
    const std::vector<std::pair<const char*, std::function<void()>>> swaps = {
        {"rewritten in place", [&] { WriteFile(dir / "in.pkg", evil_bytes); }},
        {"replaced by a rename", [&] { fs::rename(dir / "other" / "in.pkg", dir / "in.pkg"); }},
    };
    for (const auto& [name, swap] : swaps) {
        SCOPED_TRACE(name);
        WriteFile(dir / "in.pkg", signed_bytes);
        fs::remove_all(dir / "out");
        BuildPkg::Unpacker unpacker;
        // Runs the swap after the signature has been checked and before the members are written
        // out.
        unpacker.SetCheckedHook(swap);
        BuildPkg::PkgInfo info;
        ASSERT_FALSE(unpacker.Unpack(dir / "in.pkg", info, dir / "out", StationsIn(dir.Path()), store));
        EXPECT_EQ(info.signature.check, SignatureCheck::kSigned);
        EXPECT_EQ(ReadFile(dir / "out" / "app.img"), good);
        EXPECT_EQ(ReadFile(dir / "in.pkg"), evil_bytes) << "the swap took place";
    }
    // The swapped package itself, under the signed one's .sig, is refused.
    BuildPkg::PkgInfo info;
    // The last swap left the other package in in.pkg. The output of the loop is removed so that
    // the existence check below speaks for this call alone.
    fs::remove_all(dir / "out");
    EXPECT_TRUE(BuildPkg::Unpacker().Unpack(dir / "in.pkg", info, dir / "out", StationsIn(dir.Path()), store));
    EXPECT_FALSE(fs::exists(dir / "out")) << "a refused package leaves no output directory it made";
}

}  // namespace
}  // namespace PackageTest
