// SPDX-License-Identifier: Apache-2.0
// tarn_pack: makes package files from images, and shows, checks and extracts
// them, with the library's own reader and writer.
#include <cjson/cJSON.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "buildpkg/pkg_reader.h"
#include "buildpkg/trust_store.h"
#include "buildpkg/unpacker.h"
#include "pack_manifest.h"
#include "setting/burn_setting.h"
#include "support/hex_text.h"
#include "support/path_text.h"
#include "support/regular_file.h"
#include "support/replacing_file.h"
#include "support/signature.h"

namespace fs = std::filesystem;

namespace {

// Usage() sends this text to stderr after a bad command line, and main sends the same text to
// stdout for --help. The commands and options it names are matched separately in main and Create,
// so a change here needs its counterpart there.
const char kUsage[] =
    "usage: tarn_pack create MANIFEST.json OUT.pkg [--auth none|md5|crc16] [--composition FILE]\n"
    "       tarn_pack info PKG\n"
    "       tarn_pack verify PKG [--trusted=DIR]\n"
    "       tarn_pack sign --key=KEY.pem PKG\n"
    "       tarn_pack extract PKG DIR [--trusted=DIR]\n"
    "       tarn_pack --help | --version\n"
    "  create   write a package from a manifest of images (--auth: the package check;\n"
    "           --composition: a JSON file appended as the composition trailer)\n"
    "  info     the head and the member table as JSON, with \"check\": true or false\n"
    "  verify   run the reader's checks; exit status 0 when every one passes, else 1\n"
    "           (--trusted: also check PKG.sig against the keys in DIR and print the signer's id)\n"
    "  sign     write PKG.sig, KEY.pem's ECDSA P-256 signature of PKG (as openssl dgst -sha256 -sign)\n"
    "  extract  unpack as the library does (--trusted: only what verify --trusted passes;\n"
    "           nothing is left in DIR when it is refused)\n"
    "Exit status: 0 on success, 1 when the work failed, 2 for a bad command line.\n";

// Returns the exit status as well as printing, so that a caller can end with "return Usage();" and
// keep 2 apart from the 1 that means the work failed.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Takes main's whole argv, so the manifest is argv[2], the output argv[3] and the options start at
// index 4. All options are parsed before the manifest is read, so a bad command line writes
// nothing.
int Create(int argc, char** argv) {
    if (argc < 4) return Usage();
    BuildPkg::PkgWriteOptions options;
    // Options are name and value pairs: the body steps over the value and the loop over the name.
    // With "--auth md5" argc is 6, i goes from 4 to 5 inside the body, then to 6, which ends the
    // loop. When an option is repeated the last one holds.
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        // Must come before the argv[++i] below, which would otherwise take the null that ends argv
        // as a string.
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (option == "--composition") {
            options.composition = Support::PathFromText(value);
        } else if (option == "--auth" && (value == "none" || value == "md5" || value == "crc16")) {
            // The condition above admits three words only, so the last arm means "none". A new
            // kind must be added to both, or it would be refused there or written as kAuthNone
            // here.
            options.auth_type = value == "md5"     ? BuildPkg::kAuthMd5
                                : value == "crc16" ? BuildPkg::kAuthCrc16
                                                   : BuildPkg::kAuthNone;
        } else {
            return Usage();
        }
    }
    BuildPkg::PkgInfo info;
    std::string error;
    if (!PackTool::LoadManifest(Support::PathFromText(argv[2]), info, error)) {
        std::fprintf(stderr, "tarn_pack: %s\n", error.c_str());
        return 1;
    }
    if (Errors::Failure failure = BuildPkg::Unpacker().WritePackage(Support::PathFromText(argv[3]), info, options)) {
        std::fprintf(stderr, "tarn_pack: %s\n", failure.Message().c_str());
        return 1;
    }
    return 0;
}

using Support::EscapeControlBytes;

// What info and verify say of a package whose auth type the reader does not know.
std::string NotChecked(const BuildPkg::PkgReader& reader) {
    // Both callers use this only after OpenAndCheck has reported no error, so it qualifies a
    // success and does not change the exit status.
    return "auth type " + std::to_string(reader.Head().auth_type) + " is unknown: the package was not checked";
}

// Control bytes in text read from a package are escaped before they reach the output. cJSON copies
// the string, so the temporary may die at the end of the statement.
void AddText(cJSON* object, const char* key, const std::string& text) {
    cJSON_AddStringToObject(object, key, EscapeControlBytes(text).c_str());
}

// Prints JSON whether or not the checks pass: a failure that still left a member table shows the
// head and table as read, with the error after them.
int Info(const char* path) {
    BuildPkg::PkgReader reader;
    BuildPkg::StreamBuffer buffer;
    const Errors::Failure error = reader.OpenAndCheck(Support::PathFromText(path), buffer);
    // root owns the whole tree. json, h and members only point into it and must not be deleted on
    // their own.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(), cJSON_Delete);
    cJSON* json = root.get();
    // Both conditions matter: a package that passes with no members still goes to the other branch
    // and shows its head and an empty array.
    if (error && reader.Table().empty()) {
        cJSON_AddBoolToObject(json, "check", false);
        AddText(json, "error", error.Message());
    } else {
        const BuildPkg::PacHead_t& head = reader.Head();
        cJSON* h = cJSON_AddObjectToObject(json, "head");
        cJSON_AddNumberToObject(h, "magic", head.magic);
        cJSON_AddNumberToObject(h, "format", head.format);
        // cJSON keeps numbers as double, hence the casts here and below; a double holds integers
        // exactly up to 2^53.
        cJSON_AddNumberToObject(h, "pac_size", static_cast<double>(head.pac_size));
        AddText(h, "project", head.project);
        AddText(h, "version", head.version);
        cJSON_AddNumberToObject(h, "table_offset", head.table_offset);
        cJSON_AddNumberToObject(h, "file_count", head.file_count);
        cJSON_AddNumberToObject(h, "auth_type", head.auth_type);
        cJSON_AddNumberToObject(h, "crc", head.crc);
        AddText(h, "md5", head.md5);
        cJSON* members = cJSON_AddArrayToObject(json, "members");
        for (const BuildPkg::PkgFileInfo& entry : reader.Table()) {
            cJSON* m = cJSON_CreateObject();
            AddText(m, "id", entry.id);
            AddText(m, "type", entry.type);
            AddText(m, "file", entry.file);
            cJSON_AddNumberToObject(m, "code_offset", static_cast<double>(entry.code_offset));
            cJSON_AddNumberToObject(m, "code_size", static_cast<double>(entry.code_size));
            cJSON_AddNumberToObject(m, "base", static_cast<double>(entry.base));
            cJSON_AddNumberToObject(m, "size", static_cast<double>(entry.size));
            AddText(m, "part_id", entry.part_id);
            cJSON_AddNumberToObject(m, "flag", entry.flag);
            cJSON_AddNumberToObject(m, "select", entry.select);
            cJSON_AddNumberToObject(m, "erase", entry.erase);
            // Only from here does the tree own m; a return added between its creation and this
            // line would leak it.
            cJSON_AddItemToArray(members, m);
        }
        cJSON_AddBoolToObject(json, "check", !error);
        if (error) AddText(json, "error", error.Message());
        // An unknown auth type is no failure: "check" stays true and the status 0, and the warning
        // says that nothing was compared.
        if (!error && !reader.AuthTypeKnown()) AddText(json, "warning", NotChecked(reader));
    }
    // The text comes from cJSON's own allocator, so it goes back through cJSON_free and not
    // delete.
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(json), cJSON_free);
    std::puts(text.get());
    return error ? 1 : 0;
}

// The trust store of --trusted=DIR; nothing, with the reason, when DIR is
// not there: given on the command line, a mistyped directory would
// otherwise pass every package as unsigned.
std::optional<BuildPkg::TrustStore> GivenStore(const char* trusted, std::string& error) {
    // Load returns a store even for a directory that is absent, so Exists() has to be asked before
    // the store is used. The error is set only when nothing is returned.
    BuildPkg::TrustStore store = BuildPkg::TrustStore::Load(Support::PathFromText(trusted));
    if (store.Exists()) return store;
    error = "store unreadable: " + EscapeControlBytes(trusted) + " is not there";
    return std::nullopt;
}

// trusted: the trust store's directory, or nullptr to leave the signature alone.
int Verify(const char* path, const char* trusted) {
    BuildPkg::PkgReader reader;
    BuildPkg::StreamBuffer buffer;
    // The package's own checks come first, so a damaged package is reported as such and the trust
    // store is not even loaded.
    if (Errors::Failure error = reader.OpenAndCheck(Support::PathFromText(path), buffer)) {
        std::printf("FAILED: %s\n", EscapeControlBytes(error.Message()).c_str());
        return 1;
    }
    // Stays empty without --trusted, which gives "OK: PKG"; otherwise it carries its own leading
    // comma, so both OK lines below can print it unconditionally.
    std::string signer;
    if (trusted) {
        std::string error;
        const std::optional<BuildPkg::TrustStore> store = GivenStore(trusted, error);
        if (!store) {
            std::printf("FAILED: %s\n", error.c_str());
            return 1;
        }
        // The digest is taken from the reader that has just run the checks. SignaturePath is also
        // what Sign writes to, so both agree on the signature's name.
        const BuildPkg::SignatureVerdict verdict =
            store->Check(reader.Sha256Digest(), BuildPkg::SignaturePath(Support::PathFromText(path)));
        if (!verdict.Loads()) {
            std::printf("FAILED: %s\n", EscapeControlBytes(verdict.Message()).c_str());
            return 1;
        }
        signer = ", " + verdict.Message();
    }
    if (!reader.AuthTypeKnown()) {
        std::printf("OK, NOT CHECKED (%s)%s: %s\n", NotChecked(reader).c_str(), signer.c_str(), path);
        return 0;
    }
    std::printf("OK%s: %s\n", signer.c_str(), path);
    return 0;
}

// Signs a package that passes the reader's checks: a signature vouches for
// what a station will burn, so a damaged package is not signed.
int Sign(const std::string& key_path, const char* path) {
    // The key is read before the package is opened, so a wrong key path fails early. Anything but
    // kRegular ends the command.
    std::string pem;
    if (Support::ReadRegularFile(Support::PathFromText(key_path), pem, Support::kMaxKeyFileSize) !=
        Support::FileCheck::kRegular) {
        std::fprintf(stderr, "tarn_pack: cannot read the key %s\n", EscapeControlBytes(key_path).c_str());
        return 1;
    }
    BuildPkg::PkgReader reader;
    BuildPkg::StreamBuffer buffer;
    if (Errors::Failure error = reader.OpenAndCheck(Support::PathFromText(path), buffer)) {
        std::fprintf(stderr, "tarn_pack: not signed: %s\n", EscapeControlBytes(error.Message()).c_str());
        return 1;
    }
    std::string signature;
    // SignDigest reports failure by throwing, unlike the calls around it; the catch turns that
    // into a message naming the key file and status 1.
    try {
        signature = Support::SignDigest(pem, reader.Sha256Digest());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarn_pack: %s: %s\n", EscapeControlBytes(key_path).c_str(), e.what());
        return 1;
    }
    std::fill(pem.begin(), pem.end(), '\0');
    const std::filesystem::path sig = BuildPkg::SignaturePath(Support::PathFromText(path));
    Support::ReplacingFile out(sig);
    // The order is fixed, and || stops at the first failure, so Commit is reached only after the
    // whole signature was written.
    if (!out.Open() || !out.File().Write(signature.data(), signature.size()) || !out.Commit()) {
        std::fprintf(stderr, "tarn_pack: cannot write %s\n", EscapeControlBytes(Support::TextFromPath(sig)).c_str());
        return 1;
    }
    std::printf("%s: signed, %zu bytes\n", EscapeControlBytes(Support::TextFromPath(sig)).c_str(), signature.size());
    return 0;
}

// trusted: as for Verify; the signature is checked over the read that unpacks.
int Extract(const char* path, const char* dir, const char* trusted) {
    // Left as constructed when --trusted is not given, so that one Unpack call serves both forms.
    // A missing store directory returns before anything is unpacked.
    BuildPkg::TrustStore store;
    if (trusted) {
        std::string why;
        std::optional<BuildPkg::TrustStore> given = GivenStore(trusted, why);
        if (!given) {
            std::fprintf(stderr, "tarn_pack: %s\n", why.c_str());
            return 1;
        }
        store = std::move(*given);
    }
    BuildPkg::PkgInfo info;
    Errors::Failure error;
    // Covers reading the stations as well as unpacking. A filesystem exception becomes a Failure,
    // so both kinds of error leave through the one report below.
    try {
        // The factory record comes from Factory.json in the current directory.
        const BuildPkg::StationList stations = [] { return Setting::BurnSetting().Stations(); };
        error = BuildPkg::Unpacker().Unpack(Support::PathFromText(path), info, Support::PathFromText(dir), stations,
                                            store);
    } catch (const fs::filesystem_error& e) {
        error = Errors::Failure(e.what());
    }
    if (error) {
        std::fprintf(stderr, "tarn_pack: %s\n", EscapeControlBytes(error.Message()).c_str());
        return 1;
    }
    // Reached only after a successful unpack, from the info that Unpack was given. The widths pad
    // but never cut: an id of 4 characters gets 12 spaces and the separator, a longer one pushes
    // its line to the right.
    for (const BuildPkg::PkgFileInfo& member : info.files) {
        std::printf("%-16s %-10s %s\n", EscapeControlBytes(member.id).c_str(), EscapeControlBytes(member.type).c_str(),
                    EscapeControlBytes(member.file).c_str());
    }
    return 0;
}

// DIR of "--trusted=DIR"; null for any other argument.
const char* TrustedOption(const char* argument) {
    // 10 is the length of "--trusted=". "--trusted=keys" gives "keys", while "--trusted=" alone
    // gives null, which main treats as a bad command line. The result points into the argument and
    // is not a copy.
    return std::strncmp(argument, "--trusted=", 10) == 0 && argument[10] ? argument + 10 : nullptr;
}

}  // namespace

// Commands are matched by name and, except for create, by exact argument count, so a surplus
// argument is refused instead of ignored. What the command's function returns is the exit status.
int main(int argc, char** argv) {
    // The library logs through the default logger; keep stdout for the tool's own output.
    auto logger = spdlog::stderr_color_mt("tarn_pack");
    logger->set_level(spdlog::level::warn);
    spdlog::set_default_logger(logger);

    if (argc < 2) return Usage();
    const std::string command = argv[1];
    // The comparison is the exit status: 0 when the text was written, 1 when fputs reports an
    // error.
    if (command == "--help" && argc == 2) return std::fputs(kUsage, stdout) < 0;
    if (command == "--version" && argc == 2) return std::puts("tarn_pack (tarn) " TARN_VERSION) < 0;
    // The number of options varies, so Create checks the count itself.
    if (command == "create") return Create(argc, argv);
    if (command == "info" && argc == 3) return Info(argv[2]);
    if (command == "verify" && argc == 3) return Verify(argv[2], nullptr);
    if (command == "verify" && argc == 4 && TrustedOption(argv[3])) return Verify(argv[2], TrustedOption(argv[3]));
    // 6 is the length of "--key=": "--key=k.pem" passes on "k.pem", and an empty path falls
    // through to the usage text.
    if (command == "sign" && argc == 4 && std::strncmp(argv[2], "--key=", 6) == 0 && argv[2][6]) {
        return Sign(argv[2] + 6, argv[3]);
    }
    if (command == "extract" && argc == 4) return Extract(argv[2], argv[3], nullptr);
    if (command == "extract" && argc == 5 && TrustedOption(argv[4])) {
        return Extract(argv[2], argv[3], TrustedOption(argv[4]));
    }
    // Unknown commands, wrong counts and empty option values all end here.
    return Usage();
}
