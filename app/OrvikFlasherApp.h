// The application object: starts Qt and runs the main dialog.
#pragma once

#include <WindowsTypes.h>

class COrvikFlasherApp {
public:
    // Runs the main dialog modally; FALSE: the program ends when the dialog has closed.
    BOOL InitInstance(int& argc, char** argv);
};
