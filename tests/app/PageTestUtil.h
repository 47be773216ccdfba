#pragma once

// Helpers of the window tests: choosing combo entries, typing into fields and showing tabs
// as a user does, with the keyboard and the mouse.

#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace ztvo_test
{

// Chooses combo entry index with the keyboard (every entry on the way is chosen in turn).
inline void chooseEntry(QComboBox* combo, int index)
{
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < index; i++)
        QTest::keyClick(combo, Qt::Key_Down);
}

// Clicks into the field, selects what it holds and types text over it.
inline void typeInto(QLineEdit* edit, const QString& text)
{
    QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
}

// Clicks the tab of page, again if a slow run let the first click go unseen.
inline void showTab(QTabWidget* tabs, QWidget* page)
{
    QTabBar* bar = tabs->tabBar();
    for (int attempt = 0; attempt < 3 && tabs->currentWidget() != page; attempt++)
    {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tabs->indexOf(page)).center());
        for (int i = 0; i < 20 && tabs->currentWidget() != page; i++)
            QTest::qWait(10);
    }
}

} // namespace ztvo_test
