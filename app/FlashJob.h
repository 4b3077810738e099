// The program's side of the flash job: where the package lies and how its progress text is
// formatted. The job's checks and texts live in the flow layer.
#pragma once

#include <flow/FlowJob.h>
#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>

#include <QString>

#include <filesystem>

using Flow::kPackageName;
using Flow::kUploadMode;
using Host::SetProgramLink;

inline constexpr char kTextSending[] = "Firmware Sending: %.2f%%.";

// The canonical full path of `name` in the folder of the program's executable, with a trailing
// separator when it names a directory; empty when the program's own path cannot be read.
std::filesystem::path MakeProgramFolderPath(const QString& name);

// printf-style formatting in the C locale (a point for the decimal separator whatever the
// user's locale), cut to at most kFormatTextLimit characters.
inline constexpr int kFormatTextLimit = 1023;
QString FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
