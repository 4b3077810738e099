/*
 * Hands the name as UTF-8 to the flow layer's path lookup.
 */
#include "FlashJob.h"

std::filesystem::path MakeProgramFolderPath(const QString& name) {
    return Flow::ProgramFolderPath(name.toStdString());
}
