// SPDX-License-Identifier: Apache-2.0
// One compact JSON object per event; docs/station.md describes the schema.
#include <cjson/cJSON.h>

#include <memory>
#include <string>

#include "event_writers.h"
#include "json_text.h"

namespace Station {
namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a name here.
const char* KindName(StationEvent::Kind kind) {
    switch (kind) {
        case StationEvent::kPortUp: return "port_up";
        case StationEvent::kJobStart: return "job_start";
        case StationEvent::kFileStart: return "file_start";
        case StationEvent::kProgress: return "progress";
        case StationEvent::kUid: return "uid";
        case StationEvent::kJobEnd: return "job_end";
        case StationEvent::kPortDown: return "port_down";
    }
    // Reached only by a value outside the enumerators; the object then carries an empty event
    // name.
    return "";
}

// The head shared by all the objects written as lines: event first, then time, since cJSON prints
// keys in the order they were added. The returned pointer owns the whole tree, so whatever a
// caller adds is freed with it on every way out.
JsonPtr Start(const char* name, std::chrono::system_clock::time_point time) {
    JsonPtr object(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(object.get(), "event", name);
    cJSON_AddStringToObject(object.get(), "time", IsoTime(time).c_str());
    return object;
}

// Adds the outcome of a finished job to an object the caller keeps owning. Keys added without a
// condition are there even when their text is empty; a reader has to expect the others to be
// missing.
void AddResult(cJSON* object, const StationEvent& event) {
    const DeviceResult& result = event.result;
    cJSON_AddStringToObject(object, "uid", event.uid.c_str());
    // ok is derived from the code alone: code 0 gives true, any other value false, whatever
    // stopped and verified say.
    cJSON_AddBoolToObject(object, "ok", result.code == 0);
    cJSON_AddNumberToObject(object, "code", result.code);
    cJSON_AddStringToObject(object, "text", result.text.c_str());
    cJSON_AddBoolToObject(object, "stopped", result.stopped);
    cJSON_AddBoolToObject(object, "verified", result.verified);
    cJSON_AddNumberToObject(object, "seconds", Rounded(result.seconds, 3));
    if (!result.errorText.empty()) cJSON_AddStringToObject(object, "error_text", result.errorText.c_str());
    // The parent takes over the tree that IdentityJson returns, so it must not be deleted here as
    // well.
    if (!result.identity.fields.empty()) cJSON_AddItemToObject(object, "identity", IdentityJson(result.identity));
    if (!result.identity.serial.empty()) cJSON_AddStringToObject(object, "serial", result.identity.serial.c_str());
    // These three keys come together or not at all; the popup identifier alone decides.
    if (!result.popup.empty()) {
        cJSON_AddStringToObject(object, "popup", result.popup.c_str());
        cJSON_AddStringToObject(object, "popup_style", result.popupStyle.c_str());
        cJSON_AddStringToObject(object, "operator_text", result.operatorText.c_str());
    }
}

}  // namespace

// The caller owns the returned object and has to attach it to a parent or delete it. Without
// fields it is an empty object, which AddResult avoids by checking first.
cJSON* IdentityJson(const GivenIdentity& identity) {
    cJSON* object = cJSON_CreateObject();
    // cJSON copies both the key and the value, so the tree does not depend on identity afterwards.
    for (const auto& [field, text] : identity.fields) cJSON_AddStringToObject(object, field.c_str(), text.c_str());
    return object;
}

// Common keys come first, then those of the kind. A progress event at 40 percent ends with file,
// action and "percent":40.
std::string EventJson(const StationEvent& event) {
    JsonPtr object = Start(KindName(event.kind), event.time);
    cJSON_AddStringToObject(object.get(), "port", ComName(event.port).c_str());
    if (!event.socket.empty()) cJSON_AddStringToObject(object.get(), "socket", event.socket.c_str());
    switch (event.kind) {
        case StationEvent::kFileStart: cJSON_AddStringToObject(object.get(), "file", event.file.c_str()); break;
        case StationEvent::kProgress:
            cJSON_AddStringToObject(object.get(), "file", event.file.c_str());
            cJSON_AddStringToObject(object.get(), "action", event.action.c_str());
            cJSON_AddNumberToObject(object.get(), "percent", event.percent);
            break;
        case StationEvent::kUid: cJSON_AddStringToObject(object.get(), "uid", event.uid.c_str()); break;
        case StationEvent::kJobEnd: AddResult(object.get(), event); break;
        // Port up, port down and job start say all they have to say in the common keys.
        default: break;
    }
    return JsonText(object.get());
}

// The time is taken here, at writing, while a StationEvent brings its own.
void JsonEvents::WriteStart(const RunStart& start) {
    JsonPtr object = Start("start", std::chrono::system_clock::now());
    cJSON_AddStringToObject(object.get(), "package", start.package.c_str());
    cJSON_AddStringToObject(object.get(), "project", start.project.c_str());
    cJSON_AddNumberToObject(object.get(), "members", start.members);
    cJSON_AddStringToObject(object.get(), "signature", start.signature.c_str());
    cJSON_AddStringToObject(object.get(), "port_filter", start.portFilter.c_str());
    cJSON_AddStringToObject(object.get(), "records", start.records.c_str());
    _out.Line(JsonText(object.get()));
}

void JsonEvents::Write(const StationEvent& event) { _out.Line(EventJson(event)); }

void JsonEvents::WriteTotals(const Totals& totals) {
    JsonPtr object = Start("totals", std::chrono::system_clock::now());
    cJSON_AddNumberToObject(object.get(), "burned", totals.burned);
    cJSON_AddNumberToObject(object.get(), "failed", totals.failed);
    cJSON_AddNumberToObject(object.get(), "stopped", totals.stopped);
    cJSON_AddNumberToObject(object.get(), "devices_per_hour", Rounded(totals.devicesPerHour, 1));
    cJSON_AddNumberToObject(object.get(), "seconds", Rounded(totals.seconds, 3));
    _out.Line(JsonText(object.get()));
}

// about becomes the value of the event key, so it should differ from the names in KindName and
// from start and totals, or a reader cannot tell the lines apart by that key.
void JsonEvents::WriteNotice(const char* about, bool ok, const std::string& text) {
    JsonPtr object = Start(about, std::chrono::system_clock::now());
    cJSON_AddBoolToObject(object.get(), "ok", ok);
    cJSON_AddStringToObject(object.get(), "text", text.c_str());
    _out.Line(JsonText(object.get()));
}

}  // namespace Station
