// SPDX-License-Identifier: Apache-2.0
// Reading requests and making replies of the JSON-message exports: the three
// reply shapes, member look-up without regard to letter case, and numbers
// read for the fields they fill.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/failure.h"

namespace Api {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

extern const char kInvalidMessage[];     // "Invalid message: can't be parsed! "
extern const char kInvalidErrorValue[];  // "Invalid error_value: can't be parsed! "

// The request parsed; empty for a null or unparsable text, or one that is
// not well-formed UTF-8.
JsonPtr ParseRequest(const char* request);

// {"Error": text}, printed compactly into *reply.
void ReplyError(char** reply, const std::string& text);
// {"Error": the failure's first words, "ErrorText": its whole chain with
// entry (the export) outermost}; the failure is kept for
// TARN_API_GetLastErrorText(0, ...).
void ReplyFailure(char** reply, const char* entry, Errors::Failure failure);
// {"Error": "", "Data": data}: the start of a data reply, the payload's
// members are added behind.
JsonPtr DataReply(const char* data);
// Any object, printed compactly into *reply.
void ReplyObject(char** reply, const cJSON* object);

// The text of a member that must be a JSON string; null when the member is
// missing or of another kind.
const char* TextMember(const cJSON* object, const char* name);
// A number member for a field of `bits` bits (32 or 64) that replies print
// as unsigned: a whole number from -2^31 (widened with its sign, as front
// ends that send 32-bit values give an address of 2^31 or more) up to the
// field's unsigned limit. Empty for a number with a fraction or beyond that
// range: it is refused, never held at a limit. A member of another kind
// keeps its integer view (0).
std::optional<uint64_t> FieldValue(const cJSON* item, unsigned bits);

// A number member written from an unsigned value, every digit exact.
void AddUnsigned(cJSON* object, const char* name, uint64_t value);

// JSON carries a path in UTF-8, the library holds it as 8-bit text in the
// system's code page (see support/path_text.h): from a request, to a reply.
std::string PathTextOfJson(const char* utf8);
std::string JsonOfPathText(const std::string& text);

}  // namespace Api
