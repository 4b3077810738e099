#include "UiStatic.h"

#include "UiResources.h"
#include "UiText.h"

#include <QPainter>

#include <utility>

CUiStaticParam::CUiStaticParam(QWidget* pParentIn, int left, int top, int right, int bottom,
                               QString strTextIn, UINT nBitmapIn, COLORREF crBitmapKeyIn,
                               DWORD dwStyleIn)
    : pParent(pParentIn), nID(IDC_UI_STATIC), rect(left, top, right - left, bottom - top),
      dwStyle(dwStyleIn), strText(std::move(strTextIn)), nBitmap(nBitmapIn),
      crBitmapKey(crBitmapKeyIn) {}

CUiStatic::CUiStatic() {
    // A label is never hit: clicks and moves go to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

CUiStatic::~CUiStatic() = default;

void CUiStatic::CreateFromParam(CUiStaticParam param) {
    CreateUi(param.pParent, param.nID, param.rect, param.dwStyle);
    if (param.nBitmap != 0) {
        m_nBitmap = param.nBitmap;
        m_crBitmapKey = param.crBitmapKey;
        FitToBitmap();
    }
    SetText(std::move(param.strText));
}

void CUiStatic::FitToBitmap() {
    const QPixmap bitmap = CUiResources::LoadBitmap(m_nBitmap);
    if (!bitmap.isNull()) {
        resize(bitmap.size());
    }
    update();
}

void CUiStatic::SetText(QString text) {
    m_strText = std::move(text);
    update();
}

void CUiStatic::ModifyUiStyle(DWORD dwRemove, DWORD dwAdd) {
    CUiBase::ModifyUiStyle(dwRemove, dwAdd);
    const DWORD style = GetUiStyle();
    UINT format = DT_NOPREFIX | DT_EXPANDTABS | DT_WORDBREAK;
    if (style & UIS_CENTER) {
        format |= DT_CENTER;
    }
    if (style & UIS_RIGHT) {
        format |= DT_RIGHT;
    }
    if (style & UIS_VCENTER) {
        format |= DT_VCENTER;
    }
    if (style & UIS_BOTTOM) {
        format |= DT_BOTTOM;
    }
    if (style & UIS_SINGLELINE) {
        format |= DT_SINGLELINE;
    }
    m_nDrawFormat = format;
    update();
}

void CUiStatic::DrawUi(QPainter* pDC, QRect rect) {
    if (m_crFill != CLR_NONE) {
        pDC->fillRect(rect, ColorFromColorRef(m_crFill));
    }
    if (m_nBitmap != 0) {
        DrawBitmap(pDC, rect);
    }
    if (m_strText.isEmpty()) {
        return;
    }
    const QFont previousFont = pDC->font();
    if (m_pFont != nullptr) {
        pDC->setFont(*m_pFont);
    }
    if (m_crText != CLR_NONE) {
        pDC->setPen(ColorFromColorRef(m_crText));
    }
    UiDrawText(pDC, m_strText, rect, m_nDrawFormat);
    if (m_pFont != nullptr) {
        pDC->setFont(previousFont);
    }
}

// The part of the bitmap at rect's coordinates, never stretched, keyed or not.
void CUiStatic::DrawBitmap(QPainter* pDC, const QRect& rect) const {
    const QPixmap bitmap = CUiResources::LoadBitmap(m_nBitmap);
    if (bitmap.isNull()) {
        return;
    }
    if (m_crBitmapKey == CLR_NONE) {
        pDC->drawPixmap(rect.topLeft(), bitmap, rect);
    } else {
        pDC->drawImage(rect.topLeft(), UiKeyOutColor(bitmap, m_crBitmapKey), rect);
    }
}
