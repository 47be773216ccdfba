#pragma once

// Helpers of the wizard tests: warning boxes answered and recorded from inside their own
// event loop (by the watcher of GuiTestUtil.h), waiting for a condition while events run,
// and the virtual rig restored.

#include "GuiTestUtil.h"
#include "avp/devices/CaptureDeviceProvider.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <functional>
#include <vector>

namespace ztvo_test
{

// While alive, every message box with an Ok button that opens is recorded and closed with
// that button, as a user reading it would. With a screenshot name set, the next box is
// saved as that screenshot once drawn.
class WarningCatcher
{
public:
    struct Box
    {
        QString title;
        QString text;
        QString detail;
        QMessageBox::Icon icon;
    };

    WarningCatcher()
    {
        id = armModalAnswer(
            [](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                return box && box->button(QMessageBox::Ok);
            },
            [this](QWidget* w) {
                auto* box = static_cast<QMessageBox*>(w);
                boxes.push_back({box->windowTitle(), box->text(), box->informativeText(), box->icon()});
                if (!screenshot.isEmpty())
                {
                    if (QTest::qWaitForWindowExposed(box))
                        QTest::qWait(100);
                    saveScreenshot(box, screenshot);
                    screenshot.clear();
                }
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            },
            true, "QMessageBox with an Ok button");
    }
    ~WarningCatcher() { disarmModalAnswer(id); }
    WarningCatcher(const WarningCatcher&) = delete;
    WarningCatcher& operator=(const WarningCatcher&) = delete;

    std::vector<Box> boxes;
    QString screenshot;

    // The texts seen so far, and forgets them.
    QStringList take()
    {
        QStringList texts;
        for (const Box& b : boxes)
            texts << b.text;
        boxes.clear();
        return texts;
    }

private:
    int id;
};

// Restores the default virtual rig after a test changed it.
struct RigGuard
{
    RigGuard() : saved(avp::getVirtualRig()) {}
    ~RigGuard() { avp::setVirtualRig(saved); }
    avp::VirtualRigConfig saved;
};

} // namespace ztvo_test
