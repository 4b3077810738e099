// The coolers as a script reads them: the objects of `orvikflash list --json`, which the
// diagnostics bundle of both front ends holds too, built in one place so they never differ.
#pragma once

#include <flow/FlowCheck.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace Flow {

// The codes a look at every cooler ends with: `orvikflash list` exits with them and its JSON
// carries them, and the tool's own table (cli/OrvikFlashTool.h) takes these values.
inline constexpr int kListDone = 0;
inline constexpr int kListNoCooler = 3;
inline constexpr int kListNoAccess = 4;

// "0x7A4D"
std::string ProductText(unsigned int productId);
// "ready", "no-permission", "busy", "unusable" or "absent".
const char* AccessName(Access access);

nlohmann::ordered_json CoolerJson(const CoolerState& cooler);
// A cooler's object (CoolerJson) with its names: `port` and `serial` after its `productId`, and
// its `node` where the platform told one.
nlohmann::ordered_json NamedCoolerJson(const CoolerNames& names,
                                       const nlohmann::ordered_json& cooler);
// The failure's cause; null when nothing failed.
nlohmann::ordered_json FailureJson(const Cooler::Failure& failure);

// kListDone when one cooler can be used; otherwise the code of the most promising one.
int ListExitCode(const std::vector<CheckedCooler>& coolers);
// What `list --json` prints: every cooler, and the exit code `code`.
nlohmann::ordered_json ListJson(const std::vector<CheckedCooler>& coolers, int code);

// Text for JSON output that never throws on bytes that are not UTF-8 (a file name, say).
std::string JsonText(const nlohmann::ordered_json& value);

} // namespace Flow
