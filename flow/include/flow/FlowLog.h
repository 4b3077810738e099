// How the flows tell what they did and why something failed, without knowing where it goes.
#pragma once

#include <functional>
#include <string>

namespace Flow {

enum class Severity {
    Detail,  // for a bug report: off unless asked for
    Info,    // what the flow did
    Warning, // why something failed
};

// Takes the flows' lines: the program files them in its log categories, the command-line tool
// on standard error. May be empty.
using LogSink = std::function<void(Severity severity, const std::string& line)>;

// Hands `line` to `log`, if there is one.
inline void Log(const LogSink& log, Severity severity, const std::string& line) {
    if (log) {
        log(severity, line);
    }
}

} // namespace Flow
