// What a person sees of the text view's list and table dialogs on a real X server
// with a window manager, saved as screenshots of the whole screen (in
// $QM_SCREENSHOTS, else the build's "screenshots" folder): the list dialog beside
// a text whose first list is selected, and the table dialog beside a table.

#include "QMListInspector.h"
#include "QMTableInspector.h"
#include "QMTextView.h"
#include "QMWebSafeFonts.h"
#include "StyledTextFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTextTable>
#include <QWindow>

#include <gtest/gtest.h>

using namespace platform;
using namespace qmtest::styles;

namespace {

bool exposed(QWidget *widget)
{
    return widget->windowHandle() && widget->windowHandle()->isExposed();
}

bool grabScreen(const QString &name, std::initializer_list<QWidget *> windows)
{
    const QString folder = qEnvironmentVariableIsSet("QM_SCREENSHOTS") ? qEnvironmentVariable("QM_SCREENSHOTS")
                                                                        : qmtest::binaryPath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    for (QWidget *window : windows)
        window->repaint();
    QGuiApplication::sync();
    return QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

class QMTextDialogsRealWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QMWebSafeFonts::installFaceResolver(); }

    // A page of text with a list and a table of opening hours.
    static AttributedString page()
    {
        const QVariantMap title = font(QStringLiteral("Georgia"), QStringLiteral("Georgia-Bold"), 22, true);
        const QVariantMap body = font(QStringLiteral("Verdana"), QStringLiteral("Verdana"), 13);
        TextTable::Properties properties;
        properties.numberOfColumns = 2;
        const TextTable table(properties);
        TextBlockLayout layout;
        layout.setWidth(1, TextBlockLayout::ValueType::Absolute, TextBlockLayout::Border);
        layout.setWidth(4, TextBlockLayout::ValueType::Absolute, TextBlockLayout::Padding);
        layout.setBorderColor(QColor(120, 120, 120));
        TextBlockLayout heading = layout;
        heading.backgroundColor = QColor(220, 232, 245);
        const auto cell = [&](qint64 row, qint64 column, qint64 columns, const TextBlockLayout &cellLayout) {
            return body + inCell(TextBlock::tableCell(table, row, 1, column, columns, cellLayout));
        };
        return styled({
            {"Harbour Club\n", title},
            {"What to bring:\n", body},
            {"\t1.\tWaterproofs\n", body + list({"{decimal}."})},
            {"\t2.\tA flask of tea\n", body + list({"{decimal}."})},
            {"\t3.\tGood boots\n", body + list({"{decimal}."})},
            {"Opening hours:\n", body},
            {"Summer\n", cell(0, 0, 2, heading)},
            {"Mon\u2013Fri\n", cell(1, 0, 1, layout)},
            {"9\u201317\n", cell(1, 1, 1, layout)},
            {"Sat\n", cell(2, 0, 1, layout)},
            {"10\u201314\n", cell(2, 1, 1, layout)},
            {"See you on the water.", body},
        });
    }
};

}  // namespace

TEST_F(QMTextDialogsRealWindow, ListAndTableDialogsScreenshots)
{
    QMTextView view;
    view.setWindowTitle(QStringLiteral("Harbour Club"));
    view.resize(560, 460);
    view.move(80, 80);
    view.setAttributedString(page());
    view.show();
    ASSERT_TRUE(qmtest::waitUntil([&] { return exposed(&view); }));

    // The list's items selected, and the dialog showing their marker.
    QTextCursor cursor(view.document());
    const QString shown = view.document()->toPlainText();
    cursor.setPosition(int(shown.indexOf(QLatin1String("Waterproofs"))));
    cursor.setPosition(int(shown.indexOf(QLatin1String("Good boots"))) + 4, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    view.orderFrontListInspector(nullptr);
    QMListInspector *list = view.listInspector();
    ASSERT_TRUE(qmtest::waitUntil([&] { return exposed(list); }));
    EXPECT_EQ(list->chosenTag(), 0);  // "{decimal}." is none of the eight
    list->applyMarker(5);
    EXPECT_EQ(list->chosenTag(), 5);
    EXPECT_TRUE(grabScreen(QStringLiteral("list-dialog"), {&view, list}));
    list->hide();

    // The cursor in the table: the dialog shows its rows, columns, border and padding.
    cursor.setPosition(int(shown.indexOf(QLatin1String("Sat"))));
    view.setTextCursor(cursor);
    view.orderFrontTableInspector(nullptr);
    QMTableInspector *table = view.tableInspector();
    ASSERT_TRUE(qmtest::waitUntil([&] { return exposed(table); }));
    EXPECT_EQ(table->rowsBox()->value(), 3);
    EXPECT_FALSE(table->insertButton()->isEnabled());
    table->setBackgroundColour(QColor(255, 244, 214));
    EXPECT_TRUE(grabScreen(QStringLiteral("table-dialog"), {&view, table}));
}
