// What assistive technology reads from a label. That a change of the text is announced shows only
// through a platform bridge, which the offscreen platform lacks: the program's accessibility test
// (app.accessible_status) hears it through AT-SPI.
#include "UiTestSupport.h"

#include <QAccessible>

using namespace uitest;

namespace {

// The accessible name takes over Name, so the text has to stay reachable through Description and
// Value, and the tooltip through Help.
TEST(UiStaticAccessibleTest, NamedLabelGivesItsNameAndItsTextAsDescriptionAndValue) {
    Host host(kBlue);
    CUiStatic label;
    label.CreateFromParam(CUiStaticParam(&host, 0, 0, 200, 40, "Device was not found.", 0, CLR_NONE,
                                         WS_CHILD | WS_VISIBLE));
    label.setToolTip("Package: /tmp/ITEPKG03.PKG");
    label.setAccessibleName("Status");
    label.SetAccessibleRole(QAccessible::StatusBar);
    ShowAndWait(host);

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&label);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::StatusBar);
    EXPECT_EQ(iface->text(QAccessible::Name), "Status");
    EXPECT_EQ(iface->text(QAccessible::Description), "Device was not found.");
    EXPECT_EQ(iface->text(QAccessible::Value), "Device was not found.");
    EXPECT_EQ(iface->text(QAccessible::Help), "Package: /tmp/ITEPKG03.PKG");
    EXPECT_FALSE(iface->state().focusable) << "Tab passes the label by";
    EXPECT_EQ(iface->parent()->object(), &host);

    // The interface obtained before the change is asked again, so the description has to follow
    // the label's current text; a copy kept from the first query would still say "Device was not
    // found."
    label.SetText("Firmware was newest.");
    EXPECT_EQ(iface->text(QAccessible::Name), "Status");
    EXPECT_EQ(iface->text(QAccessible::Description), "Firmware was newest.");
}

// With neither an accessible name nor a role set, the text serves as both Name and Description,
// and the role is StaticText. This label goes through CreateUi and gets its text afterwards, where
// the test above passes the text in the creation record.
TEST(UiStaticAccessibleTest, UnnamedLabelIsAPlainLabelNamedByItsText) {
    Host host(kBlue);
    CUiStatic label;
    label.CreateUi(&host, 1000, QRect(0, 0, 200, 40), WS_CHILD | WS_VISIBLE);
    label.SetText("Firmware was newest.");

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&label);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::StaticText);
    EXPECT_EQ(iface->text(QAccessible::Name), "Firmware was newest.");
    EXPECT_EQ(iface->text(QAccessible::Description), "Firmware was newest.");
}

} // namespace
