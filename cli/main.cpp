// orvikflash: the tool, in the context of the terminal it runs from.
#include "OrvikFlashTool.h"

#include <flow/HostSystem.h>

#include <algorithm>
#include <iostream>

#if defined(_WIN32)
#include <flow/HostWideText.h>
#endif

namespace {

int RunTool(const std::vector<std::string>& args) {
    const Host::ConsoleSession console;
    std::atomic<bool> interrupted{false};
    OrvikFlash::ToolContext context = OrvikFlash::ContextFromHost(interrupted);
    context.terminalEscapes = console.Escapes();
    return OrvikFlash::RunOrvikFlash(args, std::cout, std::cerr, context);
}

} // namespace

#if defined(_WIN32)
// The tool takes its arguments in UTF-8. Windows keeps a command line in UTF-16, and its ANSI
// arguments would have lost every character outside the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int index = 1; index < argc; ++index) {
        args.push_back(Host::Utf8FromUtf16(argv[index]));
    }
    return RunTool(args);
}
#else
int main(int argc, char** argv) {
    return RunTool(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}
#endif
