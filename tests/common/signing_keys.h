// SPDX-License-Identifier: Apache-2.0
// Signing keys made at run time with the openssl command line, in a
// directory of the test's own, and signatures made by it: what a release
// engineer does without our tools. Nothing of a key is kept in the tree.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/spawn.h"

namespace TestSupport {

class SigningKeys {
public:
    explicit SigningKeys(std::filesystem::path dir) : _dir(std::move(dir)) {}

    // Makes NAME.key (private, PEM) and NAME.pub (its SubjectPublicKeyInfo,
    // PEM); the two ways of making one are used alternately, as both are common.
    void Make(const std::string& name) {
        static int made = 0;
        if (made++ % 2 == 0) {
            Run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                 Key(name).string()});
        } else {
            Run({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", Key(name).string()});
        }
        Run({"openssl", "pkey", "-in", Key(name).string(), "-pubout", "-out", Public(name).string()});
    }

    std::filesystem::path Key(const std::string& name) const { return _dir / (name + ".key"); }
    std::filesystem::path Public(const std::string& name) const { return _dir / (name + ".pub"); }

    // `openssl dgst -sha256 -sign` of file into out (file.sig by default).
    void Sign(const std::string& name, const std::filesystem::path& file, std::filesystem::path out = {}) const {
        if (out.empty()) out = file.string() + ".sig";
        Run({"openssl", "dgst", "-sha256", "-sign", Key(name).string(), "-out", out.string(), file.string()});
    }

    // The key id as the openssl command line sees it: the SubjectPublicKeyInfo
    // in DER, hashed by sha256sum.
    std::string Id(const std::string& name) const {
        const std::string der = (_dir / (name + ".der")).string();
        Run({"openssl", "pkey", "-pubin", "-in", Public(name).string(), "-outform", "DER", "-out", der});
        const ProcessResult sum = Spawn("/usr/bin/sha256sum", {"sha256sum", der}, _dir.string());
        if (sum.ExitCode() != 0 || sum.out.size() < 16) throw std::runtime_error("sha256sum failed");
        return sum.out.substr(0, 16);
    }

    // Runs `openssl ARGS...` in the directory; throws when it fails, as a
    // test without its keys would fail later for a reason that does not show.
    void Run(const std::vector<std::string>& args) const {
        const ProcessResult result = Spawn("/usr/bin/openssl", args, _dir.string());
        if (result.ExitCode() != 0) throw std::runtime_error("openssl failed: " + result.err);
    }

private:
    std::filesystem::path _dir;
};

}  // namespace TestSupport
