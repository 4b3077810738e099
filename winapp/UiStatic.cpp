#include "UiStatic.h"

#include "StaticTextAccessible.h"

#include <utility>

namespace {

WinApp::UniqueBitmap LoadBitmapResource(UINT id) {
    return WinApp::UniqueBitmap(static_cast<HBITMAP>(LoadImageW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR)));
}

} // namespace

CUiStaticParam::CUiStaticParam(HWND pParentIn, int left, int top, int right, int bottom,
                               std::wstring strTextIn, UINT nBitmapIn, COLORREF crBitmapKeyIn,
                               DWORD dwStyleIn)
    : pParent(pParentIn), nID(IDC_UI_STATIC), rect{left, top, right, bottom}, dwStyle(dwStyleIn),
      strText(std::move(strTextIn)), nBitmap(nBitmapIn), crBitmapKey(crBitmapKeyIn) {}

void CUiStatic::CreateFromParam(CUiStaticParam param) {
    // The window comes first because SetText writes to it; the bitmap and key are stored before
    // SetText asks for the repaint.
    CreateUi(param.pParent, param.nID, param.rect, param.dwStyle);
    m_nBitmap = param.nBitmap;
    m_crBitmapKey = param.crBitmapKey;
    SetText(std::move(param.strText));
}

void CUiStatic::SetText(std::wstring text) {
    m_strText = std::move(text);
    // The window's own text is what assistive technology reads out.
    SetWindowTextW(GetSafeHwnd(), m_strText.c_str());
    Invalidate();
}

void CUiStatic::ModifyUiStyle(DWORD dwRemove, DWORD dwAdd) {
    CUiBase::ModifyUiStyle(dwRemove, dwAdd);
    const DWORD style = GetUiStyle();
    // Rebuilt from the style bits alone, so the first call drops the centred default: adding just
    // UIS_RIGHT gives right-aligned text at the top. DrawTextW honours DT_VCENTER and DT_BOTTOM
    // with DT_SINGLELINE only.
    UINT format = DT_NOPREFIX | DT_EXPANDTABS | DT_WORDBREAK;
    if (style & UIS_CENTER)
        format |= DT_CENTER;
    if (style & UIS_RIGHT)
        format |= DT_RIGHT;
    if (style & UIS_VCENTER)
        format |= DT_VCENTER;
    if (style & UIS_BOTTOM)
        format |= DT_BOTTOM;
    if (style & UIS_SINGLELINE)
        format |= DT_SINGLELINE;
    m_nDrawFormat = format;
    Invalidate();
}

void CUiStatic::DrawUi(HDC pDC, RECT rect) {
    if (m_crFill != CLR_NONE) {
        SetBkColor(pDC, m_crFill);
        ExtTextOutW(pDC, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    }
    if (m_nBitmap != 0)
        DrawBitmap(pDC, rect);
    if (m_strText.empty())
        return;
    // A null m_pFont leaves the DC's own font in use. The borrowed one is taken out again below,
    // since a font should not be deleted by its owner while still selected.
    const HGDIOBJ previousFont = m_pFont != nullptr ? SelectObject(pDC, m_pFont) : nullptr;
    if (m_crText != CLR_NONE)
        SetTextColor(pDC, m_crText);
    SetBkMode(pDC, TRANSPARENT);
    DrawTextW(pDC, m_strText.c_str(), static_cast<int>(m_strText.size()), &rect, m_nDrawFormat);
    if (previousFont != nullptr)
        SelectObject(pDC, previousFont);
}

// The whole bitmap over rect, keyed or not. The label takes the size the window's DPI gives it,
// which the bitmap has at 96 DPI only: stretched, it is smoothed (HALFTONE) rather than made of
// repeated pixels.
void CUiStatic::DrawBitmap(HDC dc, const RECT& rect) const {
    const WinApp::UniqueBitmap bitmap = LoadBitmapResource(m_nBitmap);
    BITMAP info{};
    if (!bitmap || GetObjectW(bitmap.get(), sizeof(info), &info) == 0)
        return;
    const WinApp::UniqueMemoryDc source(CreateCompatibleDC(dc));
    const WinApp::Selection selected(source.get(), bitmap.get());
    // Width and height scale apart: a 200 by 40 bitmap in a 300 by 80 label grows 1.5 times across
    // and twice down.
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (m_crBitmapKey == CLR_NONE) {
        const int previousMode = SetStretchBltMode(dc, HALFTONE);
        // HALFTONE needs the brush origin set after the mode.
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchBlt(dc, rect.left, rect.top, width, height, source.get(), 0, 0, info.bmWidth,
                   info.bmHeight, SRCCOPY);
        SetStretchBltMode(dc, previousMode);
    } else {
        TransparentBlt(dc, rect.left, rect.top, width, height, source.get(), 0, 0, info.bmWidth,
                       info.bmHeight, m_crBitmapKey);
    }
}

void CUiStatic::Invalidate() const {
    // No erase is asked for: PaintTo covers the whole label from the snapshot.
    InvalidateRect(GetSafeHwnd(), nullptr, FALSE);
}

LRESULT CUiStatic::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Clicks and moves go to whatever lies beneath the label.
    if (message == WM_NCHITTEST)
        return HTTRANSPARENT;
    // Static text, to screen readers and to the dialog manager, which gives it no keys.
    if (message == WM_GETDLGCODE)
        return DLGC_STATIC;
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
        if (const LRESULT object = WinApp::StaticTextObject(GetSafeHwnd(), wParam))
            return object;
    }
    return CUiBase::OnMessage(message, wParam, lParam);
}
