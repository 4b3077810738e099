// The double-buffered child window the program's custom-drawn controls derive from. Every paint
// composes the control off-screen, over a cached picture of what lies beneath it, and reaches
// the screen in one block transfer; the cached picture is taken once per size.
#pragma once

#include "WinHandles.h"

#include <windows.h>

#include <commctrl.h>

#include <memory>

class CUiBase {
public:
    CUiBase() = default;
    virtual ~CUiBase();
    CUiBase(const CUiBase&) = delete;
    CUiBase& operator=(const CUiBase&) = delete;

    virtual BOOL CreateUi(HWND pParent, UINT nID, RECT rect, DWORD dwStyle);
    virtual DWORD GetUiStyle() const { return m_dwUiStyle; }
    virtual void ModifyUiStyle(DWORD dwRemove, DWORD dwAdd);
    virtual void OnUiSize() {}
    // Draws the control's content onto the paint's memory DC, which holds the background.
    virtual void DrawUi(HDC pDC, RECT rect) = 0;

    HWND GetSafeHwnd() const { return m_wnd.get(); }
    // Composes the control as a paint would, into `target` (a paint DC or a print's DC).
    void PaintTo(HDC target);

    COLORREF m_crBackground = CLR_NONE;
    HBRUSH m_pBackgroundBrush = nullptr; // not owned
    UINT m_nBackgroundBitmap = 0;
    COLORREF m_crBackgroundKey = CLR_NONE;

protected:
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    RECT ClientRect() const;

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    void OnSize();
    BOOL OnEraseBkgnd(HDC pDC);
    void OnPaint();
    void LayBackground(HDC dc, const RECT& rect) const;

    WinApp::UniqueWindow m_wnd;
    // The background snapshot: what lay beneath the control, with the background laid over it.
    std::unique_ptr<WinApp::MemoryCanvas> m_dcBackground;
    bool m_bBackgroundCached = false;
    DWORD m_dwUiStyle = 0;
};
