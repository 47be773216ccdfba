#pragma once

// Helpers of the widget tests: screenshots under the build folder, answering modal
// dialogs from inside their own event loop, and mouse events with their button state.

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>
#include <QWidget>

#include <functional>
#include <string>

namespace ztvo_test
{

// Saves a picture of the widget as screenshots/<name>.png in the test's working folder
// (the build folder of the tests).
inline void saveScreenshot(QWidget* widget, const QString& name)
{
    QDir().mkpath("screenshots");
    widget->grab().save("screenshots/" + name + ".png");
}

// Calls answer with the first modal widget of type T that opens, from inside its event
// loop. Gives up after timeoutMs.
template <typename T>
void whenModalOpens(std::function<void(T*)> answer, int timeoutMs = 10000)
{
    auto* timer = new QTimer;
    auto* waited = new int(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, answer, timeoutMs] {
        *waited += 20;
        T* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (modal || *waited > timeoutMs)
        {
            timer->stop();
            timer->deleteLater();
            delete waited;
            if (modal)
                answer(modal);
        }
    });
    timer->start();
}

// A wheel turn over point p of w, delivered to the widget under the cursor (which passes it
// on to its parents while they ignore it), as the window system does. Mouse presses, moves
// and releases go through QTest, which feeds them to the window system layer
// (QTEST_QPA_MOUSE_HANDLING), so buttons held and mouse grabs are real.
inline void wheel(QWidget* w, QPoint p, int delta)
{
    QWidget* target = w->childAt(p);
    if (!target)
        target = w;
    const QPoint local = target->mapFrom(w, p);
    QWheelEvent event(QPointF(local), QPointF(w->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event); // lets the application pass it to the parents
    qApp->notify(target, &event);
}

} // namespace ztvo_test
