// The program's texts are UTF-8 below the window and UTF-16 in it.
#pragma once

#include <string>
#include <string_view>

namespace WinApp {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

} // namespace WinApp
