#pragma once

#include "UiDefs.h"

#include <QPixmap>
#include <QRect>
#include <QWidget>

class QBrush;
class QPainter;

// Receiver of the command and notification messages that a control hands up to its parent.
// A parent widget that wants them implements this interface; CUiBase implements it too, so
// nested controls pass them on upwards.
class CUiMessageTarget {
public:
    virtual ~CUiMessageTarget() = default;
    virtual bool OnCommand(WPARAM wParam, LPARAM lParam) = 0;
    virtual bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) = 0;
};

// Double-buffered child control. Every paint composes the control in an off-screen pixmap,
// first the cached background snapshot, then DrawUi, and copies it to the widget in one
// transfer. The snapshot is what the parent shows beneath the control, taken at the first
// paint after creation or a resize (that paint runs OnEraseBkgnd first) with the background
// bitmap, brush or colour laid over it; every other paint reuses it.
class CUiBase : public QWidget, public CUiMessageTarget {
    Q_OBJECT

public:
    CUiBase();
    ~CUiBase() override;

    // Makes the control a child of pParent at rect (parent coordinates) with control ID nID.
    // dwStyle: WS_VISIBLE shows it, WS_DISABLED disables it. False without a parent.
    virtual bool CreateUi(QWidget* pParent, UINT nID, QRect rect, DWORD dwStyle);
    virtual DWORD GetUiStyle();
    virtual void ModifyUiStyle(DWORD dwRemove, DWORD dwAdd);
    virtual void OnUiSize();
    virtual void DrawUi(QPainter* pDC, QRect rect) = 0;

    // Hand the message to the parent when it is a CUiMessageTarget, drop its answer, and
    // report the message as handled.
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

    UINT GetDlgCtrlID() const { return m_nID; }

    // The current background snapshot (null before the first one) and whether it is valid
    // for the current size.
    const QPixmap& GetBackgroundSnapshot() const { return m_dcBackground; }
    bool IsBackgroundCached() const { return m_bBackgroundCached; }

    // Background laid over the snapshot, by the first rule that applies: bitmap resource
    // (CUiResources ID; unkeyed at its own size at the top-left, keyed stretched over the
    // control with pixels of the key colour left out), else brush (not owned), else colour.
    COLORREF m_crBackground = CLR_NONE;
    const QBrush* m_pBackgroundBrush = nullptr;
    UINT m_nBackgroundBitmap = 0;
    COLORREF m_crBackgroundKey = CLR_NONE;

protected:
    void OnSize();
    bool OnEraseBkgnd();
    void OnPaint();
    // Whether DrawUi covers every pixel of the control with opaque paint: the paint then takes
    // no snapshot of what lies beneath, which nothing would show.
    virtual bool IsDrawnOpaque() const { return false; }

    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    DWORD m_dwUiStyle = 0;

private:
    void LayBackground(QPainter& dc, const QRect& rect) const;

    UINT m_nID = 0;
    QPixmap m_dcBackground;
    bool m_bBackgroundCached = false;
};
