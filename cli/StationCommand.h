// `orvikflash station`: every cooler present, and every one plugged in while it runs, flashed
// several at once; what it shows and writes of each is StationReports.h's.
#pragma once

#include "ToolCommon.h"

namespace OrvikFlash {

// Runs the station on the package the command line names, until Ctrl-C or, with --once, until
// the coolers present at its start are done; its exit code.
int Station(const Io& io, const Options& options, const ToolContext& context);

} // namespace OrvikFlash
