#pragma once

// Window-system vocabulary of the custom-drawn controls: colour values, window-style bits,
// control style bits and text-layout flags, over the integer types of WindowsTypes.h.
// The numeric values are those of the Windows API, so formats and styles read the same here.

#include "WindowsTypes.h"

#include <QColor>

#include <cstdint>

using COLORREF = std::uint32_t; // 0x00BBGGRR

// The "no colour" value of every colour member; as a COLORREF it is 0xFFFFFFFF.
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFFu;

constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// The opaque colour a COLORREF names; only meaningful when the value is not CLR_NONE.
inline QColor ColorFromColorRef(COLORREF cr) {
    return QColor(static_cast<int>(cr & 0xFF), static_cast<int>((cr >> 8) & 0xFF),
                  static_cast<int>((cr >> 16) & 0xFF));
}

// Window style bits that CUiBase::CreateUi acts on.
inline constexpr DWORD WS_CHILD = 0x40000000u;
inline constexpr DWORD WS_VISIBLE = 0x10000000u;
inline constexpr DWORD WS_DISABLED = 0x08000000u;

// Control style bits of CUiStatic (CUiBase::ModifyUiStyle); separate from the window style.
inline constexpr DWORD UIS_LEFT = 0x01;
inline constexpr DWORD UIS_TOP = 0x02;
inline constexpr DWORD UIS_CENTER = 0x04;
inline constexpr DWORD UIS_RIGHT = 0x08;
inline constexpr DWORD UIS_VCENTER = 0x10;
inline constexpr DWORD UIS_BOTTOM = 0x20;
inline constexpr DWORD UIS_SINGLELINE = 0x40;

// Text-layout flags of UiDrawText, with DrawTextW's values and meaning.
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004; // only with DT_SINGLELINE
inline constexpr UINT DT_BOTTOM = 0x0008;  // only with DT_SINGLELINE
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_EXPANDTABS = 0x0040;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_EXTERNALLEADING = 0x0200;
inline constexpr UINT DT_NOPREFIX = 0x0800;

// Control ID of the status banner and of every CUiStaticParam.
inline constexpr UINT IDC_UI_STATIC = 1000;
