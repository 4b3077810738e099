// A label drawn through CUiBase: an optional fill, an optional bitmap (optionally keyed) stretched
// over the whole label, and one text in a given font and colour, laid out by DrawTextW. It never
// takes the mouse, and its window's text is the text it shows, which a screen reader reads as
// static text.
#pragma once

#include "UiBase.h"

#include <string>

// Control style bits: how the text is laid out. Without any, it is left and top aligned and
// wraps between words.
inline constexpr DWORD UIS_CENTER = 0x04;
inline constexpr DWORD UIS_RIGHT = 0x08;
inline constexpr DWORD UIS_VCENTER = 0x10;
inline constexpr DWORD UIS_BOTTOM = 0x20;
inline constexpr DWORD UIS_SINGLELINE = 0x40;

inline constexpr UINT IDC_UI_STATIC = 1000;

struct CUiStaticParam {
    CUiStaticParam(HWND pParentIn, int left, int top, int right, int bottom, std::wstring strTextIn,
                   UINT nBitmapIn, COLORREF crBitmapKeyIn, DWORD dwStyleIn);

    HWND pParent;
    UINT nID;
    RECT rect;
    DWORD dwStyle;
    std::wstring strText;
    UINT nBitmap;
    COLORREF crBitmapKey;
};

class CUiStatic : public CUiBase {
public:
    void CreateFromParam(CUiStaticParam param);
    void SetText(std::wstring text);
    const std::wstring& GetText() const { return m_strText; }
    UINT GetDrawFormat() const { return m_nDrawFormat; }
    void ModifyUiStyle(DWORD dwRemove, DWORD dwAdd) override;
    void DrawUi(HDC pDC, RECT rect) override;

    UINT m_nBitmap = 0;
    COLORREF m_crBitmapKey = CLR_NONE;
    COLORREF m_crText = CLR_NONE;
    COLORREF m_crFill = CLR_NONE;
    HFONT m_pFont = nullptr; // borrowed: the owner keeps it alive while the label paints

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void DrawBitmap(HDC dc, const RECT& rect) const;
    void Invalidate() const;

    std::wstring m_strText;
    UINT m_nDrawFormat = DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;
};
