// SPDX-License-Identifier: Apache-2.0
// Reading identity.json. Every member is checked by name and type; the
// first fault found is the one reported, named by its field.
#include "identity_layout.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "mac_address.h"
#include "support/digest.h"
#include "support/path_text.h"
#include "support/regular_file.h"

namespace Identity {
namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Numbers of a layout are offsets, sizes and counters: whole, not negative,
// and exact in a JSON number.
constexpr double kLargestWhole = 9007199254740992.0;  // 2^53
constexpr unsigned kMostDigits = 19;                   // 10^19 still fits 64 bits

// A kind and the members it may have. A new kind needs a row here and a branch in ReadField, where
// whatever is neither text nor mac is read as crc32.
struct Members {
    const char* kind;
    std::set<std::string> allowed;
};

const Members kMembersOf[] = {
    {"text", {"name", "kind", "offset", "size", "prefix", "digits", "first", "last"}},
    {"mac", {"name", "kind", "offset", "count", "first", "last"}},
    {"crc32", {"name", "kind", "offset", "from", "to"}},
};

// Fails a parse with its message; every check returns through it.
class FieldReader {
public:
    // Keeps the object as a plain pointer and the error as a reference, so both must outlive the
    // reader. The where text goes in front of each message.
    FieldReader(const cJSON* object, std::string where, std::string& error)
        : _object(object), _where(std::move(where)), _error(error) {}

    // Returns false so that a check can set the message and leave in one return statement.
    bool Fail(const std::string& what) {
        _error = _where + what;
        return false;
    }

    // Only the allowed members, each once.
    bool OnlyMembers(const std::set<std::string>& allowed) {
        std::set<std::string> seen;
        for (const cJSON* member = _object->child; member; member = member->next) {
            const std::string name = member->string ? member->string : "";
            if (!allowed.count(name)) return Fail("unknown member " + Quoted(name));
            // cJSON keeps both members of the same name and a lookup finds the first, so without
            // this check the second value would be silently ignored.
            if (!seen.insert(name).second) return Fail("member " + Quoted(name) + " is given twice");
        }
        return true;
    }

    bool Text(const char* name, std::string& value, bool required = true) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(_object, name);
        // A missing optional member counts as success and leaves value as it was; one that is
        // present with another type still fails below.
        if (!item) return !required || Fail(std::string("\"") + name + "\" is missing");
        if (!cJSON_IsString(item)) return Fail(std::string("\"") + name + "\" is not a string");
        value = item->valuestring;
        return true;
    }

    bool Whole(const char* name, uint64_t& value) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(_object, name);
        if (!item) return Fail(std::string("\"") + name + "\" is missing");
        // A member that is not a number becomes -1 and so falls to the same message as a negative
        // one.
        const double number = cJSON_IsNumber(item) ? item->valuedouble : -1;
        // Above 2^53 a double can no longer tell neighbouring whole numbers apart. The bound also
        // keeps later sums such as offset + size far from wrapping in 64 bits.
        if (number < 0 || number > kLargestWhole || std::floor(number) != number) {
            return Fail(std::string("\"") + name + "\" is not a whole number from 0 to 2^53");
        }
        value = static_cast<uint64_t>(number);
        return true;
    }

    bool Mac(const char* name, uint64_t& value) {
        std::string text;
        if (!Text(name, text)) return false;
        const auto mac = ParseMac(text);
        if (!mac) return Fail(std::string("\"") + name + "\" is not a MAC address like 02:00:00:00:00:00");
        value = *mac;
        return true;
    }

private:
    const cJSON* _object;
    const std::string _where;
    std::string& _error;
};

// Reads a fixed prefix followed by a number of a set width. The members are read in a
// short-circuit chain, so the first fault keeps its message, and the checks after it can rely on
// each value being there.
bool ReadText(FieldReader& in, Field& field) {
    uint64_t digits = 0;
    if (!in.Whole("size", field.size) || !in.Text("prefix", field.prefix, false) || !in.Whole("digits", digits) ||
        !in.Whole("first", field.first) || !in.Whole("last", field.last)) {
        return false;
    }
    if (digits < 1 || digits > kMostDigits) return in.Fail("\"digits\" must be 1 to " + std::to_string(kMostDigits));
    field.digits = static_cast<unsigned>(digits);
    // The text may be shorter than its space but not longer: a prefix of 2 bytes with 8 digits
    // needs a size of at least 10.
    if (field.prefix.size() + field.digits > field.size) {
        return in.Fail("the prefix and " + std::to_string(field.digits) + " digits take " +
                       std::to_string(field.prefix.size() + field.digits) + " bytes, more than its size " +
                       std::to_string(field.size));
    }
    if (field.first > field.last) return in.Fail("the range is reversed: first is above last");
    uint64_t limit = 1;
    // With 3 digits limit becomes 1000, so a last of 999 passes and 1000 does not. The bound on
    // digits must come before this loop, as 10^20 would overflow. Testing last is enough, since
    // first is not above it.
    for (unsigned i = 0; i < field.digits; ++i) limit *= 10;
    if (field.last >= limit) {
        return in.Fail("last (" + std::to_string(field.last) + ") has more than " + std::to_string(field.digits) +
                       " digits");
    }
    return true;
}

bool ReadMac(FieldReader& in, Field& field) {
    uint64_t count = 0;
    if (!in.Whole("count", count) || !in.Mac("first", field.first) || !in.Mac("last", field.last)) return false;
    if (count < 1 || count > 256) return in.Fail("\"count\" must be 1 to 256");
    field.count = static_cast<unsigned>(count);
    // The size follows from the count, 6 bytes per address, which is why "size" is not an allowed
    // member of this kind.
    field.size = 6 * count;
    if (field.first > field.last) return in.Fail("the range is reversed: first is above last");
    // Both ends belong to the range: first ending in 00 and last in 03 hold 4 addresses, enough
    // for a count of 4 but not 5. The reversed case must be refused before this, or the unsigned
    // difference would wrap.
    if (field.last - field.first + 1 < field.count) {
        return in.Fail("the range is empty: it holds fewer than " + std::to_string(field.count) +
                       " addresses, one device's block");
    }
    return true;
}

bool ReadCrc(FieldReader& in, Field& field) {
    if (!in.Whole("from", field.from) || !in.Whole("to", field.to)) return false;
    // Set before the overlap test below and before CheckTogether and FitsImage, which all use the
    // size.
    field.size = 4;
    if (field.from == field.to) return in.Fail("the range is empty: from equals to");
    if (field.from > field.to) return in.Fail("the range is reversed: from is above to");
    // The range runs from "from" up to but without "to". For a value at offset 100, a range of 0
    // to 100 passes, while 0 to 101 would include the value's own first byte.
    if (field.from < field.offset + field.size && field.offset < field.to) {
        return in.Fail("its range covers its own bytes");
    }
    return true;
}

// Reads the common members, then leaves the rest to the reader of the kind. On failure the field
// may be half filled; ParseLayout drops it.
bool ReadField(const cJSON* object, size_t index, Field& field, std::string& error) {
    std::string where = "field " + std::to_string(index + 1) + ": ";
    if (!cJSON_IsObject(object)) {
        error = where + "is not an object";
        return false;
    }
    // Until the name is known, messages give the position counted from 1; the second reader below
    // replaces that with the name.
    FieldReader in(object, where, error);
    std::string kind;
    if (!in.Text("name", field.name)) return false;
    if (field.name.empty()) return in.Fail("\"name\" is empty");
    FieldReader named(object, "field " + Quoted(field.name) + ": ", error);
    if (!named.Text("kind", kind)) return false;
    const auto members = std::find_if(std::begin(kMembersOf), std::end(kMembersOf),
                                      [&](const Members& m) { return kind == m.kind; });
    if (members == std::end(kMembersOf)) return named.Fail("unknown kind " + Quoted(kind) + " (text, mac or crc32)");
    // The members can be checked only once the kind is known, as each kind has its own set. The
    // offset has to be read before ReadCrc, which compares the range with it.
    if (!named.OnlyMembers(members->allowed) || !named.Whole("offset", field.offset)) return false;
    if (kind == "text") {
        field.kind = FieldKind::kText;
        return ReadText(named, field);
    }
    if (kind == "mac") {
        field.kind = FieldKind::kMac;
        return ReadMac(named, field);
    }
    field.kind = FieldKind::kCrc32;
    return ReadCrc(named, field);
}

// Two fields may not write the same byte, and a check value may not cover
// another one that is computed after it (they are computed in file order).
bool CheckTogether(const Layout& layout, std::string& error) {
    const auto& fields = layout.fields;
    for (size_t i = 0; i < fields.size(); ++i) {
        for (size_t j = i + 1; j < fields.size(); ++j) {
            const Field& a = fields[i];
            const Field& b = fields[j];
            if (a.name == b.name) {
                error = "two fields are named " + Quoted(a.name);
                return false;
            }
            // Two half-open spans meet when each starts before the other ends, so a field at 0
            // with size 4 and one at 4 are neighbours, not an overlap.
            if (a.offset < b.offset + b.size && b.offset < a.offset + a.size) {
                error = "fields " + Quoted(a.name) + " and " + Quoted(b.name) + " overlap";
                return false;
            }
            // As i is below j, a is computed before b, and a range over b would take in bytes that
            // change afterwards. A later check value may cover an earlier one, and text and mac
            // fields may be covered freely.
            if (a.kind == FieldKind::kCrc32 && b.kind == FieldKind::kCrc32 && a.from < b.offset + b.size &&
                b.offset < a.to) {
                error = "field " + Quoted(a.name) + ": its range covers " + Quoted(b.name) +
                        ", which is computed after it";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Printing the name as a JSON string escapes quotes and control characters, so a strange name
// cannot break up the message. If cJSON cannot allocate, the result is an empty pair of quotes.
std::string Quoted(const std::string& name) {
    const JsonPtr text(cJSON_CreateString(name.c_str()), cJSON_Delete);
    char* printed = text ? cJSON_PrintUnformatted(text.get()) : nullptr;
    std::string quoted = printed ? printed : "\"\"";
    // The printed text belongs to the caller and is freed here, after quoted has taken its copy.
    cJSON_free(printed);
    return quoted;
}

// Goes from syntax to the top-level members, then field by field, and last to the rules between
// fields. The first fault sets error and gives no layout, so a caller does not see a partial one.
std::optional<Layout> ParseLayout(const std::string& text, std::string& error) {
    const char* end = nullptr;
    // The length is passed and no terminating NUL is demanded, so end shows where the parser
    // stopped, whether it finished a value or met a fault.
    const JsonPtr root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false), cJSON_Delete);
    // Only blanks may follow the object (a NUL byte or a second value is a fault).
    const size_t at = end && end >= text.data() ? static_cast<size_t>(end - text.data()) : 0;
    if (!root || text.find_first_not_of(" \t\r\n", at) != std::string::npos) {
        error = "not JSON (the fault is near byte " + std::to_string(at) + ")";
        return std::nullopt;
    }
    if (!cJSON_IsObject(root.get())) {
        error = "not a JSON object";
        return std::nullopt;
    }
    Layout layout;
    FieldReader top(root.get(), "", error);
    if (!top.OnlyMembers({"partition", "fields"}) || !top.Text("partition", layout.partition)) return std::nullopt;
    if (layout.partition.empty()) {
        top.Fail("\"partition\" is empty");
        return std::nullopt;
    }
    const cJSON* fields = cJSON_GetObjectItemCaseSensitive(root.get(), "fields");
    // An empty list is refused too, so a layout that parses has at least one field.
    if (!cJSON_IsArray(fields) || cJSON_GetArraySize(fields) == 0) {
        error = "\"fields\" is missing or not a list of fields";
        return std::nullopt;
    }
    for (const cJSON* item = fields->child; item; item = item->next) {
        Field field;
        // The number of fields read so far is the index of this one, as each is added once it has
        // been read.
        if (!ReadField(item, layout.fields.size(), field, error)) return std::nullopt;
        layout.fields.push_back(std::move(field));
    }
    if (!CheckTogether(layout, error)) return std::nullopt;
    return layout;
}

// Reads the file once, and the same bytes are digested, judged by the store and parsed, so a
// change on disk in between cannot slip in other content. The verdict comes before the parse: a
// refused file is not interpreted at all.
std::optional<Layout> ReadLayoutFile(const std::filesystem::path& path, std::string& error,
                                     const BuildPkg::TrustStore& store) {
    std::string bytes;
    const Support::FileCheck read = Support::ReadRegularFile(path, bytes);
    if (read != Support::FileCheck::kRegular) {
        error = Support::TextFromPath(path) + (read == Support::FileCheck::kCannotOpen ? ": cannot be read" : ": not a regular file");
        return std::nullopt;
    }
    Support::Digest sha256(Support::Digest::kSha256);
    sha256.Update(bytes.data(), bytes.size());
    const BuildPkg::SignatureVerdict verdict = store.Check(sha256.Bytes(), BuildPkg::SignaturePath(path));
    if (!verdict.Loads()) {
        error = Support::TextFromPath(path) + ": refused, " + verdict.Message();
        return std::nullopt;
    }
    auto layout = ParseLayout(bytes, error);
    // ParseLayout knows no path, so it is put in front of its message here.
    if (!layout) error = Support::TextFromPath(path) + ": " + error;
    return layout;
}

bool FitsImage(const Layout& layout, uint64_t imageSize, std::string& error) {
    for (const Field& field : layout.fields) {
        // A check value also needs the whole range it reads: at offset 512 with a range up to 1024
        // it reaches byte 1024, not 516. An end equal to the image size still fits.
        const uint64_t end = std::max(field.offset + field.size, field.kind == FieldKind::kCrc32 ? field.to : 0);
        if (end > imageSize) {
            error = "field " + Quoted(field.name) + " reaches byte " + std::to_string(end) + " of partition " +
                    Quoted(layout.partition) + ", whose template has " + std::to_string(imageSize) + " bytes";
            return false;
        }
    }
    return true;
}

}  // namespace Identity
