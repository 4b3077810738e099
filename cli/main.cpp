// orvikflash: the tool, in the context of the terminal it runs from.
#include "OrvikFlashTool.h"

#include <algorithm>
#include <iostream>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

int RunTool(const std::vector<std::string>& args) {
    std::atomic<bool> interrupted{false};
    return OrvikFlash::RunOrvikFlash(args, std::cout, std::cerr,
                                     OrvikFlash::ContextFromHost(interrupted));
}

#if defined(_WIN32)
std::string ToUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back(); // the terminator the conversion wrote
    return utf8;
}
#endif

} // namespace

#if defined(_WIN32)
// The tool takes its arguments in UTF-8. Windows keeps a command line in UTF-16, and its ANSI
// arguments would have lost every character outside the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int index = 1; index < argc; ++index) {
        args.push_back(ToUtf8(argv[index]));
    }
    return RunTool(args);
}
#else
int main(int argc, char** argv) {
    return RunTool(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}
#endif
