// The application object: starts Qt and runs the main dialog.
#pragma once

#include <WindowsTypes.h>
#include <flow/Recorder.h>

#include <QString>

class COrvikFlasherApp {
public:
    // Runs the main dialog modally; FALSE: the program ends when the dialog has closed.
    BOOL InitInstance(int& argc, char** argv);
    // The program's exit code once InitInstance has returned: 2 for a command line it refused,
    // else 0.
    int ExitInstance() const { return m_nExitCode; }

private:
    int m_nExitCode = 0;
};

// Ends the recording made with --record at `path`, and warns (category orvik.app) when it could
// not be written whole.
void EndRecording(Flow::Recorder& recording, const QString& path);
