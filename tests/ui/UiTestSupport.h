#pragma once

#include "UiBase.h"
#include "UiResources.h"
#include "UiStatic.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

namespace uitest {

// Colours far apart, so a pixel test cannot mistake one for another.
inline const QColor kRed(200, 0, 0);
inline const QColor kGreen(0, 180, 0);
inline const QColor kBlue(0, 0, 210);
inline const QColor kMagenta(255, 0, 255);

// A top-level window whose background is one solid colour, which it may also paint itself.
class Host : public QWidget {
public:
    explicit Host(QColor background, QSize size = {200, 120}) {
        SetBackground(background);
        setAutoFillBackground(true);
        setFixedSize(size);
    }
    void SetBackground(QColor background) {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, background);
        setPalette(pal);
    }
    std::function<void(QPainter&)> paint;

protected:
    void paintEvent(QPaintEvent*) override {
        if (paint) {
            QPainter p(this);
            paint(p);
        }
    }
};

// Counts the paints that reach a control, so a test can wait for the one it caused.
template <class Control> class Counted : public Control {
public:
    int paints = 0;
    void WaitForPaint(int before) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return paints > before; }, 5000));
    }
    // Invalidates without erasing, as SetText does, and waits until the paint has happened.
    void RepaintWithoutErase() {
        const int before = paints;
        this->update();
        WaitForPaint(before);
    }
    using Control::OnEraseBkgnd;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        Control::paintEvent(event);
    }
};

// A CUiBase that draws nothing of its own: it shows its background snapshot.
class PlainControl : public CUiBase {
public:
    void DrawUi(QPainter*, QRect) override {}
};

inline void ShowAndWait(QWidget& host) {
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
}

// What the window shows on the screen now, without painting anything anew.
inline QImage ScreenImage(QWidget& host) {
    return host.screen()->grabWindow(host.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Bitmap resources written as 24-bit BMP files into a temporary folder and registered.
class Bitmaps {
public:
    void Add(UINT nID, const QImage& image) {
        const QString path = m_dir.filePath(QString::number(nID) + ".bmp");
        ASSERT_TRUE(image.convertToFormat(QImage::Format_RGB888).save(path, "BMP"));
        CUiResources::SetBitmap(nID, path);
        m_ids.push_back(nID);
    }
    void Add(UINT nID, QSize size, QColor color) {
        QImage image(size, QImage::Format_RGB888);
        image.fill(color);
        Add(nID, image);
    }
    ~Bitmaps() {
        for (UINT nID : m_ids) {
            CUiResources::RemoveBitmap(nID);
        }
    }

private:
    QTemporaryDir m_dir;
    std::vector<UINT> m_ids;
};

// Bounding box of the pixels of one exact colour within area.
inline QRect BoxOf(const QImage& image, QColor color, QRect area = {}) {
    if (area.isNull()) {
        area = image.rect();
    }
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) == color) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// Pixels that are neither of the background colour given: where something was drawn.
inline QRect InkBox(const QImage& image, QColor background) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != background) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// A gtest name from a case's description: "left, top" becomes "LeftTop", "parent's" "Parents".
inline std::string TestNameOf(const char* description) {
    std::string name;
    bool wordStart = true;
    for (const char* c = description; *c != '\0'; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (std::isalnum(ch)) {
            name += static_cast<char>(wordStart ? std::toupper(ch) : ch);
            wordStart = false;
        } else if (ch != '\'') {
            wordStart = true;
        }
    }
    return name;
}

} // namespace uitest
