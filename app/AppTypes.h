// The integer vocabulary the program's handlers are written in, with the Windows meanings.
#pragma once

#include <cstdint>

using UINT = unsigned int;
using BOOL = int;
using DWORD_PTR = std::uintptr_t;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
