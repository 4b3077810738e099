// What the tool says about coolers and jobs: one line for a person, an object for a script.
#pragma once

#include <flow/CoolerReport.h>
#include <flow/FlowCheck.h>
#include <flow/FlowInstall.h>
#include <flow/FlowJob.h>

#include <nlohmann/json.hpp>

#include <string>

namespace OrvikFlash {

// The coolers' JSON, which the flows build for the diagnostics bundle too.
using Flow::AccessName;
using Flow::CoolerJson;
using Flow::FailureJson;
using Flow::JsonText;
using Flow::NamedCoolerJson;
using Flow::ProductText;

// "cooler 0x7A4D: firmware F1.5, 1073741824 bytes free, update to F1.6 available"
std::string CoolerLine(const Flow::CoolerState& cooler);

// What a user can do about a cooler that did not open; empty when there is nothing to add.
std::string RefusalDetail(const Flow::CoolerState& cooler);
// Why the job failed where it did, beyond its banner text; empty when there is nothing to add
// (a job that was sent or stopped by the user).
std::string JobDetail(const Flow::JobOutcome& outcome, const std::string& package);
// "sent", "package-lost", …: the job's end for scripts.
const char* JobEndName(Flow::JobEnd end);
// "installed", "not-installed", "no-answer", "not-back", "interrupted": the wait's end.
const char* InstallEndName(Flow::InstallEnd end);

} // namespace OrvikFlash
