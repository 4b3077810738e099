// The application object: starts Qt and runs the main dialog.
#pragma once

#include "AppTypes.h"

#include <string>

class COrvikFlasherApp {
public:
    // Runs the main dialog modally; FALSE: the program ends when the dialog has closed.
    BOOL InitInstance(int& argc, char** argv);
};

// The message box of the cooler protocol ("Open file failed."): a warning with OK only, shown
// on the UI thread whichever thread asks, and returning once the user has closed it.
void ShowMessageBox(const std::string& text);
