// The two wizards at the machine's default font: every text fits its widget whole, and the
// device wizard's table needs no horizontal scroll bar.
#ifndef QTEST_QPA_MOUSE_HANDLING
#define QTEST_QPA_MOUSE_HANDLING
#endif

#include "AppTestHome.h"
#include "GuiTestUtil.h"
#include "WizardTestUtil.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/DeviceInfoTabelView.h"
#include "app/DeviceSelect.h"
#include "app/VRCompParamDlg.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace ztvo_test;

namespace
{

// Every visible label, button and combo of the page with a text, and the headers of its
// tables: the text's width at the widget's font is within the widget's.
void expectTextsFit(QWidget* page)
{
    // Labels are measured against contentsRect, so frame and margins are not counted as room.
    // Word-wrapped labels are skipped because they may break across lines, which makes their
    // one-line width meaningless.
    for (QLabel* label : page->findChildren<QLabel*>())
    {
        if (!label->isVisible() || label->text().isEmpty() || label->wordWrap())
            continue;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
            << "label \"" << label->text().toStdString() << "\"";
    }
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>())
    {
        if (!button->isVisible() || button->text().isEmpty())
            continue;
        // A button's size hint is compared instead of its bare text width, so that any icon,
        // padding and style frame must fit as well.
        EXPECT_LE(button->sizeHint().width(), button->width()) << "button \"" << button->text().toStdString() << "\"";
    }
    for (QComboBox* combo : page->findChildren<QComboBox*>())
    {
        if (!combo->isVisible() || combo->count() == 0)
            continue;
        // every entry fits the field the text is drawn in
        QStyleOptionComboBox option;
        // The option is filled in as the style would draw this combo, so that subControlRect
        // returns the actual text field, which is narrower than the widget by the arrow and the
        // frame. Every entry is checked, not only the current one, because any of them can be
        // selected.
        option.initFrom(combo);
        option.subControls = QStyle::SC_All;
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); i++)
            EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), field.width())
                << "combo entry \"" << combo->itemText(i).toStdString() << "\"";
    }
    for (QHeaderView* header : page->findChildren<QHeaderView*>())
    {
        if (!header->isVisible() || header->orientation() != Qt::Horizontal)
            continue;
        // The header margin is counted on both sides of the text. For example, text 80 px wide
        // with a margin of 4 needs a section of at least 88 px.
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int i = 0; i < header->count(); i++)
        {
            const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
            EXPECT_LE(header->fontMetrics().horizontalAdvance(text) + 2 * margin, header->sectionSize(i))
                << "header \"" << text.toStdString() << "\"";
            // and the whole section is in view
            EXPECT_LE(header->sectionViewportPosition(i) + header->sectionSize(i), header->viewport()->width())
                << "header \"" << text.toStdString() << "\"";
        }
    }
}

// Each test gets a fresh fixture. SetUp creates the program folder first and then the AppConfig
// that both wizards are built from.
class WizardTexts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        makeFolder(programFolder());
        config = std::make_unique<AppConfig>();
    }

    // Members are built in declaration order and destroyed in reverse, so home and rig exist
    // before SetUp and outlive the config.
    TestHome home;
    RigGuard rig;
    std::unique_ptr<AppConfig> config;
};

} // namespace

TEST_F(WizardTexts, DeviceWizardShowsItsTextsWholeWithoutAHorizontalScrollBar)
{
    DeviceSelect wizard(config.get());
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    // The short wait processes pending events such as layout, so widget sizes are final before
    // anything is measured.
    QTest::qWait(100);
    EXPECT_GE(wizard.width(), 600);
    EXPECT_GE(wizard.height(), 450);
    {
        SCOPED_TRACE("devices page");
        expectTextsFit(wizard.page(wizard.page1Id));
        QTableWidget* table = wizard.deviceTable->table;
        // With no visible horizontal scroll bar and a first column of at least 500 px, the device
        // names have room without scrolling.
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        EXPECT_GE(table->columnWidth(0), 500);
    }
    saveScreenshot(&wizard, "device_wizard_devices");

    // ASSERT ends the test if Next does not reach the modes page, so nothing is measured on the
    // wrong page.
    QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
    ASSERT_EQ(wizard.currentId(), wizard.page2Id);
    QTest::qWait(100);
    {
        SCOPED_TRACE("modes page");
        expectTextsFit(wizard.page(wizard.page2Id));
    }
    saveScreenshot(&wizard, "device_wizard_modes");
}

TEST_F(WizardTexts, ParameterWizardShowsItsTextsWhole)
{
    VRCompParamDlg wizard(config.get());
    // Each page is made the start page and the wizard is restarted, which reaches every page
    // without filling in earlier ones; SCOPED_TRACE tags any failure with the page id.
    for (int id : wizard.pageIds())
    {
        SCOPED_TRACE(id);
        wizard.setStartId(id);
        wizard.restart();
        wizard.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
        QTest::qWait(100);
        ASSERT_EQ(wizard.currentId(), id);
        expectTextsFit(wizard.currentPage());
    }
}
