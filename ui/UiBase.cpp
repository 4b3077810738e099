#include "UiBase.h"

#include "UiResources.h"

#include <QBrush>
#include <QPainter>
#include <QResizeEvent>

namespace {

// Renders into dc (origin at area's top-left) what the parent of w shows in area, given in
// the parent's coordinates: the parent's own drawing, over what lies beneath the parent when
// it is not a window, and the parent's children stacked below w. w and everything above it
// stay out, so the control's own earlier drawing never ends up in its background.
void RenderBeneath(QPainter& dc, const QWidget& w, const QRect& area) {
    QWidget* parent = w.parentWidget();
    if (parent == nullptr || w.isWindow()) {
        return;
    }
    if (!parent->isWindow()) {
        RenderBeneath(dc, *parent, area.translated(parent->pos()));
    }
    // A window fills its background; a child fills its own only when it has one.
    const QWidget::RenderFlags flags =
        parent->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags();
    parent->render(&dc, QPoint(), QRegion(area), flags);
    for (QObject* child : parent->children()) {
        if (child == &w) {
            break;
        }
        auto* sibling = qobject_cast<QWidget*>(child);
        if (sibling == nullptr || sibling->isWindow() || sibling->isHidden()) {
            continue;
        }
        const QRect overlap = sibling->geometry() & area;
        if (!overlap.isEmpty()) {
            sibling->render(&dc, overlap.topLeft() - area.topLeft(),
                            QRegion(overlap.translated(-sibling->pos())), QWidget::DrawChildren);
        }
    }
}

} // namespace

CUiBase::CUiBase() {
    // Every paint covers the whole control with the composed pixmap, so Qt need not draw
    // the parent beneath it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CUiBase::~CUiBase() = default;

bool CUiBase::CreateUi(QWidget* pParent, UINT nID, QRect rect, DWORD dwStyle) {
    if (pParent == nullptr) {
        return false;
    }
    setParent(pParent);
    m_nID = nID;
    setGeometry(rect);
    setEnabled((dwStyle & WS_DISABLED) == 0);
    setVisible((dwStyle & WS_VISIBLE) != 0);
    return true;
}

DWORD CUiBase::GetUiStyle() {
    return m_dwUiStyle;
}

void CUiBase::ModifyUiStyle(DWORD dwRemove, DWORD dwAdd) {
    m_dwUiStyle = (m_dwUiStyle & ~dwRemove) | dwAdd;
}

void CUiBase::OnUiSize() {}

bool CUiBase::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (auto* target = dynamic_cast<CUiMessageTarget*>(parentWidget())) {
        target->OnCommand(wParam, lParam);
    }
    return true;
}

bool CUiBase::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* /*pResult*/) {
    if (auto* target = dynamic_cast<CUiMessageTarget*>(parentWidget())) {
        LRESULT parentResult = 0;
        target->OnNotify(wParam, lParam, &parentResult);
    }
    return true;
}

void CUiBase::resizeEvent(QResizeEvent* event) {
    OnSize();
    QWidget::resizeEvent(event);
}

void CUiBase::paintEvent(QPaintEvent* /*event*/) {
    OnPaint();
}

void CUiBase::OnSize() {
    m_bBackgroundCached = false;
    OnUiSize();
}

bool CUiBase::OnEraseBkgnd() {
    if (m_bBackgroundCached) {
        return true;
    }
    m_bBackgroundCached = true;
    const QRect client = rect();
    m_dcBackground = QPixmap();
    if (client.isEmpty()) {
        return true;
    }
    const qreal dpr = devicePixelRatioF();
    m_dcBackground = QPixmap(client.size() * dpr);
    m_dcBackground.setDevicePixelRatio(dpr);
    m_dcBackground.fill(palette().color(QPalette::Window));
    QPainter dc(&m_dcBackground);
    RenderBeneath(dc, *this, geometry());
    LayBackground(dc, client);
    return true;
}

void CUiBase::LayBackground(QPainter& dc, const QRect& rect) const {
    if (m_nBackgroundBitmap != 0) {
        const QPixmap bitmap = CUiResources::LoadBitmap(m_nBackgroundBitmap);
        if (bitmap.isNull()) {
            return;
        }
        if (m_crBackgroundKey == CLR_NONE) {
            dc.drawPixmap(rect.topLeft(), bitmap);
        } else {
            dc.drawImage(rect, UiKeyOutColor(bitmap, m_crBackgroundKey));
        }
    } else if (m_pBackgroundBrush != nullptr) {
        dc.fillRect(rect, *m_pBackgroundBrush);
    } else if (m_crBackground != CLR_NONE) {
        dc.fillRect(rect, ColorFromColorRef(m_crBackground));
    }
}

void CUiBase::OnPaint() {
    // Qt sends no erase message: the paint asks for the erase itself, which does nothing
    // while the snapshot is valid for the current size.
    const bool opaque = IsDrawnOpaque();
    if (!opaque)
        OnEraseBkgnd();
    const QRect client = rect();
    if (client.isEmpty()) {
        return;
    }
    const qreal dpr = devicePixelRatioF();
    QPixmap memory(client.size() * dpr);
    memory.setDevicePixelRatio(dpr);
    {
        QPainter memDC(&memory);
        if (!opaque) {
            memDC.setCompositionMode(QPainter::CompositionMode_Source);
            memDC.drawPixmap(0, 0, m_dcBackground);
            memDC.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        memDC.setFont(font());
        memDC.setPen(palette().color(foregroundRole()));
        DrawUi(&memDC, client);
    }
    QPainter dc(this);
    dc.setCompositionMode(QPainter::CompositionMode_Source);
    dc.drawPixmap(0, 0, memory);
}
