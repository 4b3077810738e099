// The program's side of the flash job: where the package lies. The job, its checks, its texts
// and its progress live in the flow layer and the dialog logic.
#pragma once

#include <flow/FlowTexts.h>
#include <flow/HostSystem.h>

#include <QString>

#include <filesystem>

// The canonical full path of `name` in the folder of the program's executable, with a trailing
// separator when it names a directory; empty when the program's own path cannot be read.
std::filesystem::path MakeProgramFolderPath(const QString& name);
