// orvikflash: the tool, in the context of the terminal it runs from.
#include "OrvikFlashTool.h"

#include <algorithm>
#include <iostream>

int main(int argc, char** argv) {
    std::atomic<bool> interrupted{false};
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    return OrvikFlash::RunOrvikFlash(args, std::cout, std::cerr,
                                     OrvikFlash::ContextFromHost(interrupted));
}
