// SPDX-License-Identifier: Apache-2.0
// Loading the trust store and judging one signature against it.
#include "buildpkg/trust_store.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>

#include "support/hex_text.h"
#include "support/path_text.h"
#include "support/regular_file.h"
#include "support/trimmed.h"

namespace fs = std::filesystem;

namespace BuildPkg {
namespace {

// The revocation list is a few lines; a file beyond this is not one.
constexpr uint64_t kMaxRevokedFileSize = 1024 * 1024;
// The error text in ReadRevoked spells out this length as "16 hex digits", so the two change
// together.
constexpr size_t kKeyIdLength = 16;

// The lambda takes unsigned char because std::isxdigit is undefined for negative values, which a
// plain char can hold for bytes above 127.
bool IsKeyId(const std::string& text) {
    return text.size() == kKeyIdLength &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Load compares ids as exact text, so an id typed in capitals, such as "AB12...", is stored as
// "ab12..." before that comparison.
std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An empty result means the file was read; otherwise the words follow a file name in the caller's
// message. The return after the switch treats a value outside the enumerators as unreadable.
std::string ReadProblem(Support::FileCheck check) {
    switch (check) {
        case Support::FileCheck::kRegular: return {};
        case Support::FileCheck::kCannotOpen: return "cannot be read";
        case Support::FileCheck::kNotRegular: return "is not a regular file";
        case Support::FileCheck::kTooLarge: return "is too large";
    }
    return "cannot be read";
}

// The ids of the revocation list: one per line; blank lines and lines
// starting with '#' are skipped. A line that is not an id makes the list
// unusable: a mistyped revocation must not quietly revoke nothing.
std::string ReadRevoked(const fs::path& path, std::vector<std::string>& ids) {
    std::string text;
    if (const std::string problem = ReadProblem(Support::ReadRegularFile(path, text, kMaxRevokedFileSize));
        !problem.empty()) {
        return problem;
    }
    size_t line_number = 0;
    // A missing final newline makes find return npos, which min turns into text.size(). For
    // "ab\ncd" (5 bytes) the first line ends at 2 and the next starts at 3 and ends at 5; at then
    // becomes 6 and the loop stops. Empty text gives one blank line, which is skipped.
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = Tools::Trimmed(text.substr(at, end - at));
        // Counted before blank and '#' lines are skipped, so the number in the error is the line's
        // place in the file.
        ++line_number;
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (!IsKeyId(line)) return "line " + std::to_string(line_number) + " is not a key id (16 hex digits)";
        ids.push_back(Lowered(line));
    }
    return {};
}

}  // namespace

const char* SignatureCheckText(SignatureCheck check) {
    switch (check) {
        case SignatureCheck::kSigned: return "signed";
        case SignatureCheck::kUnsigned: return "unsigned";
        case SignatureCheck::kNotChecked: return "signature not checked";
        case SignatureCheck::kNoSignature: return "no signature file";
        case SignatureCheck::kMismatch: return "signature does not match";
        case SignatureCheck::kNotTrusted: return "key not trusted";
        case SignatureCheck::kRevoked: return "key revoked";
        case SignatureCheck::kStoreUnreadable: return "store unreadable";
    }
    return "signature check failed";
}

std::string SignatureVerdict::Message() const {
    if (check == SignatureCheck::kSigned) return "signed by " + key_id;
    if (check == SignatureCheck::kUnsigned) return "unsigned";
    std::string text = SignatureCheckText(check);
    if (!key_id.empty()) text += " " + key_id;
    if (!detail.empty()) text += ": " + detail;
    return text;
}

// Appends to the file name itself, so "a.pkg" becomes "a.pkg.sig"; operator/= would add a path
// component instead.
fs::path SignaturePath(const fs::path& package) {
    fs::path sig = package;
    sig += kSignatureSuffix;
    return sig;
}

// Problems are not returned but kept in _unreadable, and the first one ends the loading. Keys read
// before it stay in _keys, which is harmless only because Check looks at _unreadable before it
// uses them.
TrustStore TrustStore::Load(const fs::path& dir) {
    TrustStore store;
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    // The type is tested before ec, since status() may set ec for a missing path too, and that
    // case must stay "no store".
    if (status.type() == fs::file_type::not_found) return store;
    // From here on the store is there: what cannot be read refuses, it is never skipped.
    store._exists = true;
    const std::string shown = Support::EscapeControlBytes(Support::TextFromPath(dir));
    if (ec) {
        store._unreadable = shown + " cannot be read";
        return store;
    }
    if (!fs::is_directory(status)) {
        store._unreadable = shown + " is not a directory";
        return store;
    }
    std::vector<std::string> revoked;
    std::vector<fs::path> entries;
    // increment(ec) reports an error through ec instead of throwing; the test after the loop keeps
    // a listing that broke off from passing as a complete one.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) {
        store._unreadable = shown + " cannot be listed";
        return store;
    }
    // Directory order is unspecified; sorting makes the same entry the first reported problem on
    // each run.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& path : entries) {
        const std::string name = Support::EscapeControlBytes(Support::TextFromPath(path.filename()));
        // Any other entry must load as a public key, so a subdirectory or a stray note makes the
        // whole store unusable.
        if (path.filename() == kRevokedFileName) {
            if (const std::string problem = ReadRevoked(path, revoked); !problem.empty()) {
                store._unreadable = name + ": " + problem;
                return store;
            }
            continue;
        }
        std::string pem;
        if (const std::string problem = ReadProblem(Support::ReadRegularFile(path, pem, Support::kMaxKeyFileSize));
            !problem.empty()) {
            store._unreadable = name + " " + problem;
            return store;
        }
        try {
            store._keys.push_back(Key{std::make_shared<const Support::PublicKey>(pem)});
        } catch (const std::exception& e) {
            store._unreadable = name + ": " + e.what();
            return store;
        }
    }
    // Marked only after all entries are read, because key files can sort before the list:
    // "new.pem" comes ahead of "revoked".
    for (Key& key : store._keys) {
        key.revoked = std::find(revoked.begin(), revoked.end(), key.key->Id()) != revoked.end();
    }
    return store;
}

SignatureVerdict TrustStore::Check(const std::string& digest, const fs::path& sig) const {
    SignatureVerdict verdict;
    std::string signature;
    // Read before the store is considered, because without a store the verdict still depends on
    // whether a signature file is there.
    const Support::FileCheck read = Support::ReadRegularFile(sig, signature, Support::kMaxSignatureSize);
    const std::string sig_name = Support::EscapeControlBytes(Support::TextFromPath(sig.filename()));
    if (!_exists) {
        verdict.check =
            read == Support::FileCheck::kCannotOpen ? SignatureCheck::kUnsigned : SignatureCheck::kNotChecked;
        if (verdict.check == SignatureCheck::kNotChecked)
            verdict.detail = "no " + std::string(kTrustStoreDirName) + "/";
        return verdict;
    }
    if (!_unreadable.empty()) {
        verdict.check = SignatureCheck::kStoreUnreadable;
        verdict.detail = _unreadable;
        return verdict;
    }
    if (read == Support::FileCheck::kCannotOpen || read == Support::FileCheck::kNotRegular) {
        verdict.check = SignatureCheck::kNoSignature;
        verdict.detail = sig_name + " " + ReadProblem(read);
        return verdict;
    }
    if (read == Support::FileCheck::kTooLarge || signature.empty()) {
        verdict.check = SignatureCheck::kMismatch;
        verdict.detail = sig_name + (signature.empty() ? " is empty" : " is longer than any signature");
        return verdict;
    }
    // Revocation outranks everything: a revoked key's signature never loads,
    // even when a trusted key's file holds the same key under another name.
    const Key* signer = nullptr;
    // The loop doesn't stop at the first match, as a later match may be revoked. A trusted match
    // followed by a revoked one ends with the revoked one; in the opposite order the revoked one
    // stays.
    for (const Key& key : _keys) {
        if (key.key->Verifies(digest, signature) && (!signer || key.revoked)) signer = &key;
    }
    if (signer) {
        verdict.check = signer->revoked ? SignatureCheck::kRevoked : SignatureCheck::kSigned;
        verdict.key_id = signer->key->Id();
        return verdict;
    }
    // No key verified the signature. With an empty store, or one whose keys are all revoked,
    // any_of is false and the verdict is kNotTrusted; one unrevoked key is enough to make it
    // kMismatch.
    const bool any_trusted = std::any_of(_keys.begin(), _keys.end(), [](const Key& key) { return !key.revoked; });
    verdict.check = any_trusted ? SignatureCheck::kMismatch : SignatureCheck::kNotTrusted;
    verdict.detail = any_trusted ? "no trusted key signed this package as it is (it changed after it was signed, "
                                   "or its key is not in " +
                                       std::string(kTrustStoreDirName) + "/)"
                                 : std::string(kTrustStoreDirName) + "/ holds no key that is not revoked";
    return verdict;
}

}  // namespace BuildPkg
