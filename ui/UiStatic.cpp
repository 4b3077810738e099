#include "UiStatic.h"

#include "UiResources.h"
#include "UiText.h"

#include <QAccessibleWidget>
#include <QPainter>

#include <cmath>
#include <utility>

namespace {

// The label as assistive technology sees it. Screen readers read a label's name; a label whose
// owner named it for what it shows ("Status") has a text that changes, so the text is also the
// description and the value, which they read and announce on change.
class CUiStaticAccessible : public QAccessibleWidget {
public:
    explicit CUiStaticAccessible(CUiStatic* label) : QAccessibleWidget(label) {}

    // Read each time: the object is cached, and the owner may set the role after it was made.
    QAccessible::Role role() const override {
        return static_cast<const CUiStatic*>(widget())->GetAccessibleRole();
    }

    QString text(QAccessible::Text t) const override {
        const auto* label = static_cast<const CUiStatic*>(widget());
        switch (t) {
        case QAccessible::Name:
            return label->accessibleName().isEmpty() ? label->GetText() : label->accessibleName();
        case QAccessible::Description:
        case QAccessible::Value:
            return label->GetText();
        case QAccessible::Help:
            // A tooltip or description of the owner's is no longer the description here.
            return QAccessibleWidget::text(QAccessible::Description);
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface* CreateLabelAccessible(const QString&, QObject* object) {
    if (auto* label = dynamic_cast<CUiStatic*>(object))
        return new CUiStaticAccessible(label);
    return nullptr;
}

void AnnounceTextChange(CUiStatic* label) {
    if (label->accessibleName().isEmpty()) {
        QAccessibleEvent nameChanged(label, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&nameChanged);
    }
    QAccessibleEvent descriptionChanged(label, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&descriptionChanged);
}

} // namespace

CUiStaticParam::CUiStaticParam(QWidget* pParentIn, int left, int top, int right, int bottom,
                               QString strTextIn, UINT nBitmapIn, COLORREF crBitmapKeyIn,
                               DWORD dwStyleIn)
    : pParent(pParentIn), nID(IDC_UI_STATIC), rect(left, top, right - left, bottom - top),
      dwStyle(dwStyleIn), strText(std::move(strTextIn)), nBitmap(nBitmapIn),
      crBitmapKey(crBitmapKeyIn) {}

CUiStatic::CUiStatic() {
    // A label is never hit: clicks and moves go to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Before the first label is asked for its accessible object.
    [[maybe_unused]] static const bool factoryInstalled = [] {
        QAccessible::installFactory(&CreateLabelAccessible);
        return true;
    }();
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
    const bool changed = text != m_strText;
    m_strText = std::move(text);
    update();
    // The same text again, as every device check sets it, is no news to a listener.
    if (changed)
        AnnounceTextChange(this);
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

bool CUiStatic::IsDrawnOpaque() const {
    const qreal ratio = devicePixelRatioF();
    if (m_nBitmap == 0 || m_crBitmapKey != CLR_NONE || ratio != std::floor(ratio)) {
        return false;
    }
    const QPixmap bitmap = CUiResources::LoadBitmap(m_nBitmap);
    return !bitmap.isNull() && !bitmap.hasAlphaChannel() && bitmap.width() >= width() &&
           bitmap.height() >= height();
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
