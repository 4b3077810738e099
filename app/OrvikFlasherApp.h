// The application object: starts Qt and runs the main dialog.
#pragma once

#include "ThreadMailbox.h"

#include <WindowsTypes.h>
#include <cooler/Cooler.h>

#include <string>

class COrvikFlasherApp {
public:
    // Runs the main dialog modally; FALSE: the program ends when the dialog has closed.
    BOOL InitInstance(int& argc, char** argv);
};

// The message handler of the cooler protocol ("Open file failed."): a warning box with OK only,
// shown on the UI thread whichever thread asks, returning once the user has closed it.
Cooler::MessageHandler MakeMessageBoxHandler(ThreadMailbox& uiThread);
