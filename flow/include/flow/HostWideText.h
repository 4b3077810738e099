// Windows only: the program's texts are UTF-8, the Windows API's are UTF-16 (command lines,
// paths, window texts). Implemented in HostWideText.cpp, which only the Windows build compiles.
#pragma once

#include <string>
#include <string_view>

namespace Host {

// An ill-formed piece of the input becomes U+FFFD and the conversion goes on, so nothing around
// the fault is lost: in UTF-16 a lone surrogate; in UTF-8 each maximal piece that begins a
// character but cannot end it (cut short, overlong, an encoded surrogate, above U+10FFFF), and
// each byte that begins none.
std::wstring Utf16FromUtf8(std::string_view utf8);
std::string Utf8FromUtf16(std::wstring_view utf16);

} // namespace Host
