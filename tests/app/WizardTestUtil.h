#pragma once

// Helpers of the wizard tests: warning boxes answered and recorded from inside their own
// event loop, waiting for a condition while events run, and the virtual rig restored.

#include "avp/devices/CaptureDeviceProvider.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

namespace ztvo_test
{

// While alive, every message box that opens is recorded and closed with its Ok button, as a
// user reading it would.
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
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }

    std::vector<Box> boxes;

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
    void poll()
    {
        QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (!ok)
            return;
        boxes.push_back({box->windowTitle(), box->text(), box->informativeText(), box->icon()});
        QTest::mouseClick(ok, Qt::LeftButton);
    }

    QTimer timer;
};

// Runs events until done() holds or timeoutMs pass; the result of done().
inline bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done())
    {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Restores the default virtual rig after a test changed it.
struct RigGuard
{
    RigGuard() : saved(avp::getVirtualRig()) {}
    ~RigGuard() { avp::setVirtualRig(saved); }
    avp::VirtualRigConfig saved;
};

} // namespace ztvo_test
