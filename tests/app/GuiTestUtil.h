#pragma once

// Helpers of the widget tests: screenshots under the build folder, answering modal
// dialogs from inside their own event loop, and mouse events with their button state; Qt
// texts print as texts (QtTextPrinting.h).
//
// Modal dialogs that run their own event loop (exec) are watched (support_gui_main.cpp):
// each goes to the first answer armed for it and is answered from inside its loop. One that
// no answer takes fails the running test at once, naming its class and title, and is
// closed; so is one that its answer left open. Answers armed in a test end with it, and an
// answer that never got its dialog fails the test.

#include "QtTextPrinting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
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

// Runs events until done() holds or timeoutMs of real time pass; the result of done(). The
// default is for a state that must come: a passing test waits only until it holds, and a
// loaded machine may take long to show it.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done())
    {
        if (deadline.hasExpired())
            return done();
        QTest::qWait(10);
    }
    return true;
}

// Arms an answer for the modal dialogs that matches accepts: a standing one answers each
// of them until disarmed, another the first one only. what names the dialogs in messages.
int armModalAnswer(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> answer, bool standing,
    const std::string& what);
// Whether the answer got a dialog.
bool modalAnswerTaken(int id);
// Disarms an answer; one that never got its dialog is no failure then.
void disarmModalAnswer(int id);

template <typename T>
int armModalAnswerFor(std::function<void(T*)> answer, bool standing)
{
    return armModalAnswer([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
        [answer](QWidget* w) { answer(static_cast<T*>(w)); }, standing, T::staticMetaObject.className());
}

// Calls answer with the first modal dialog of type T that opens from now on, from inside its
// event loop. Armed until the test ends, so it cannot run out before the dialog opens; the
// test fails if none opened by then.
// (A time-out, as earlier callers give, is not needed and not used.)
template <typename T>
void whenModalOpens(std::function<void(T*)> answer, int = 0)
{
    armModalAnswerFor<T>(std::move(answer), false);
}

// Runs action, which opens a modal dialog of type T, and answers the dialog from inside its
// event loop. A dialog that opens after action returned is waited for until timeoutMs have
// passed; false, and a failure, when none opened.
template <typename T>
bool answerModal(std::function<void(T*)> answer, const std::function<void()>& action, int timeoutMs = 30000)
{
    const int id = armModalAnswerFor<T>(std::move(answer), false);
    action();
    const bool taken = waitFor([id] { return modalAnswerTaken(id); }, timeoutMs);
    disarmModalAnswer(id);
    if (!taken)
        ADD_FAILURE() << "no " << T::staticMetaObject.className() << " opened within " << timeoutMs << " ms";
    return taken;
}

// Clicks into a file dialog's name field, types path and confirms it with Return, as a user
// does; again while the completer's list took the key instead of the dialog, and types the
// path again where the field no longer holds it. Fails, and closes the dialog, when the
// dialog does not take it.
// The field must have the focus first: typed without it, each folder on the way (/, /tmp,
// ...) stays selected in the dialog's list, and the selection wins over the typed name, so
// Return opens a folder and empties the field. On a slow machine the dialog becomes the
// active window a while after it shows.
inline void chooseInFileDialog(QFileDialog* dialog, const QString& path)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog, 60000)) << "the file dialog never became the active window";
    QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(nullptr, name);
    QTest::mouseClick(name, Qt::LeftButton, {}, name->rect().center());
    ASSERT_TRUE(waitFor([name] { return name->hasFocus(); })) << "the file dialog's name field never took the focus";
    QDeadlineTimer deadline(30000);
    bool typed = false;
    while (dialog->isVisible() && !deadline.hasExpired())
    {
        if (name->text() != path)
        {
            if (typed)
                std::printf("[file dialog] the name field held '%s', not the path typed: typing it again\n",
                    name->text().toStdString().c_str());
            name->selectAll();
            QTest::keyClicks(name, path);
            typed = true;
        }
        if (name->completer() && name->completer()->popup()->isVisible())
            name->completer()->popup()->hide();
        QTest::keyClick(name, Qt::Key_Return);
        waitFor([dialog] { return !dialog->isVisible(); }, 2000);
    }
    if (dialog->isVisible())
    {
        const QWidget* modal = QApplication::activeModalWidget();
        const QWidget* focus = QApplication::focusWidget();
        ADD_FAILURE() << "the file dialog did not take " << path.toStdString() << "; its name field holds '"
                      << name->text().toStdString() << "', it shows "
                      << dialog->directory().absolutePath().toStdString() << ", selected '"
                      << dialog->selectedFiles().join("', '").toStdString() << "', top modal "
                      << (modal ? modal->metaObject()->className() : "none") << ", focus on "
                      << (focus ? focus->metaObject()->className() : "nothing");
        dialog->reject();
    }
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
