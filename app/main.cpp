#include "OrvikFlasherApp.h"

// The one application object, constructed before main runs.
static COrvikFlasherApp theApp;

int main(int argc, char** argv) {
    theApp.InitInstance(argc, argv);
    return theApp.ExitInstance();
}
