// Whether the user has a high-contrast scheme on: then the program draws in the scheme's
// colours only.
#pragma once

namespace WinApp {

// The question, asked anew on every change of the system's colours or settings.
using HighContrastQuery = bool (*)();

// The system's answer: SPI_GETHIGHCONTRAST's HCF_HIGHCONTRASTON; false when it gives none.
bool SystemHighContrast();

} // namespace WinApp
