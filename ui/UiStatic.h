#pragma once

#include "UiBase.h"

#include <QAccessible>
#include <QFont>
#include <QRect>
#include <QString>

// Creation record of a CUiStatic.
struct CUiStaticParam {
    // rect from left, top, right and bottom (right and bottom exclusive); nID is 1000.
    CUiStaticParam(QWidget* pParentIn, int left, int top, int right, int bottom, QString strTextIn,
                   UINT nBitmapIn, COLORREF crBitmapKeyIn, DWORD dwStyleIn);

    QWidget* pParent;
    UINT nID;
    QRect rect;
    DWORD dwStyle;
    QString strText;
    UINT nBitmap;
    COLORREF crBitmapKey;
};

// Label drawn through CUiBase's double buffer: over the cached background an optional fill
// colour, an optional bitmap (at its own size, optionally keyed) and one text laid out by
// UiDrawText with the format that the control style bits give. It never takes mouse input:
// clicks and moves go to whatever lies beneath it.
//
// Drawn by hand, the text is invisible to assistive technology unless the label tells it: the
// label's accessible object has the label's role, its accessible name (or, without one, its
// text) as name, and its text as description and value; every change of the text is announced.
class CUiStatic : public CUiBase {
public:
    CUiStatic();
    ~CUiStatic() override;

    // Creates the control; with a bitmap, sizes it to the bitmap keeping its top-left corner.
    void CreateFromParam(CUiStaticParam param);
    // Sizes the control to m_nBitmap, keeping its top-left corner, and repaints it.
    void FitToBitmap();
    // Stores the text and repaints from the cached background (no new snapshot). A text that
    // differs from the last is announced to assistive technology.
    void SetText(QString text);
    const QString& GetText() const { return m_strText; }

    // Sets the style bits and rebuilds the text format from all of them:
    // DT_NOPREFIX | DT_EXPANDTABS | DT_WORDBREAK, plus DT_CENTER for UIS_CENTER, DT_RIGHT for
    // UIS_RIGHT, DT_VCENTER for UIS_VCENTER, DT_BOTTOM for UIS_BOTTOM and DT_SINGLELINE for
    // UIS_SINGLELINE. Repaints without a new snapshot.
    void ModifyUiStyle(DWORD dwRemove, DWORD dwAdd) override;
    UINT GetDrawFormat() const { return m_nDrawFormat; }

    // What the label is to assistive technology; a plain label (StaticText) unless set.
    void SetAccessibleRole(QAccessible::Role role) { m_nAccessibleRole = role; }
    QAccessible::Role GetAccessibleRole() const { return m_nAccessibleRole; }

    void DrawUi(QPainter* pDC, QRect rect) override;

    UINT m_nBitmap = 0;
    COLORREF m_crBitmapKey = CLR_NONE;
    COLORREF m_crText = CLR_NONE;   // CLR_NONE: the widget's foreground colour
    COLORREF m_crFill = CLR_NONE;   // filled over the whole control before the bitmap
    const QFont* m_pFont = nullptr; // borrowed; null: the widget's font

protected:
    // An unkeyed bitmap without alpha that covers the control, at a whole device pixel ratio.
    bool IsDrawnOpaque() const override;

private:
    void DrawBitmap(QPainter* pDC, const QRect& rect) const;

    QString m_strText;
    UINT m_nDrawFormat = DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;
    QAccessible::Role m_nAccessibleRole = QAccessible::StaticText;
};
