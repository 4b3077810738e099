// What the tool says about coolers and jobs: one line for a person, an object for a script.
#pragma once

#include <flow/FlowCheck.h>
#include <flow/FlowInstall.h>
#include <flow/FlowJob.h>

#include <nlohmann/json.hpp>

#include <string>

namespace OrvikFlash {

// "0x7A4D"
std::string ProductText(unsigned int productId);
// "ready", "no-permission", "busy", "unusable" or "absent".
const char* AccessName(Flow::Access access);

// "cooler 0x7A4D: firmware F1.5, 1073741824 bytes free, update to F1.6 available"
std::string CoolerLine(const Flow::CoolerState& cooler);
nlohmann::ordered_json CoolerJson(const Flow::CoolerState& cooler);
// A cooler's object (CoolerJson) with its names: `port` and `serial` after its `productId`, and
// its `node` where the platform told one.
nlohmann::ordered_json NamedCoolerJson(const Flow::CoolerNames& names,
                                       const nlohmann::ordered_json& cooler);

// What a user can do about a cooler that did not open; empty when there is nothing to add.
std::string RefusalDetail(const Flow::CoolerState& cooler);
// Why the job failed where it did, beyond its banner text; empty when there is nothing to add
// (a job that was sent or stopped by the user).
std::string JobDetail(const Flow::JobOutcome& outcome, const std::string& package);
// "sent", "package-lost", …: the job's end for scripts.
const char* JobEndName(Flow::JobEnd end);
// "installed", "not-installed", "no-answer", "not-back", "interrupted": the wait's end.
const char* InstallEndName(Flow::InstallEnd end);
// The failure's cause; null when nothing failed.
nlohmann::ordered_json FailureJson(const Cooler::Failure& failure);

// Text for JSON output that never throws on bytes that are not UTF-8 (a file name, say).
std::string JsonText(const nlohmann::ordered_json& value);

} // namespace OrvikFlash
