// Test main of the desktop application's tests: starts a private X server (Xvfb) for the
// run, then one QApplication on it, and watches its modal dialogs (GuiTestUtil.h). Listing
// the tests needs neither.
#include "GuiTestUtil.h"
#include "support/TestWatchdog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

class PrivateXServer
{
public:
    ~PrivateXServer()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    // True once the server accepts clients; DISPLAY then names it.
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            // The server reports every display number it finds taken; keep that quiet.
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0)
                dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

private:
    pid_t pid = -1;
};

// Modal dialogs and the answers the tests arm for them (GuiTestUtil.h).
struct Answer
{
    int id;
    std::function<bool(QWidget*)> matches;
    std::function<void(QWidget*)> answer;
    bool standing;
    std::string what;
    bool taken = false;
};

// A dialog seen; left open by its answer, it gets until closeBy to close.
struct Seen
{
    QPointer<QWidget> widget;
    bool answering = false;
    QDeadlineTimer closeBy = QDeadlineTimer(QDeadlineTimer::Forever);
};

std::string describe(QWidget* w)
{
    std::string text = std::string(w->metaObject()->className()) + " \"" + w->windowTitle().toStdString() + "\"";
    if (auto* box = qobject_cast<QMessageBox*>(w))
        text += " saying \"" + box->text().toStdString() + "\"";
    return text;
}

void closeDialog(QWidget* w)
{
    if (auto* dialog = qobject_cast<QDialog*>(w))
        dialog->done(QDialog::Rejected);
    else
        w->close();
}

// Hands each modal window to its answer, and fails the test for one that nothing answers.
class ModalWatcher : public QObject
{
public:
    ModalWatcher()
    {
        qApp->installEventFilter(this);
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, this, [this] { check(); });
        poll.start();
    }
    ~ModalWatcher() override { qApp->removeEventFilter(this); }

    int arm(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> answer, bool standing,
        const std::string& what)
    {
        answers.push_back({++lastId, std::move(matches), std::move(answer), standing, what});
        return lastId;
    }

    Answer* find(int id)
    {
        for (Answer& a : answers)
            if (a.id == id)
                return &a;
        return nullptr;
    }

    void disarm(int id)
    {
        answers.remove_if([id](const Answer& a) { return a.id == id; });
    }

private:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (!object->isWidgetType() || !static_cast<QWidget*>(object)->isWindow())
            return false;
        auto* w = static_cast<QWidget*>(object);
        if (event->type() == QEvent::Show && w->isModal())
        {
            // A dialog's exec shows it, then runs its own event loop, one level deeper.
            w->setProperty(shownAtLevel, QThread::currentThread()->loopLevel());
            later(w);
        }
        else if (event->type() == QEvent::Hide)
        {
            seenDialogs.erase(std::remove_if(seenDialogs.begin(), seenDialogs.end(),
                                  [w](const Seen& s) { return s.widget == w; }),
                seenDialogs.end());
        }
        return false;
    }

    // Considers w from the next round of events: a dialog's own loop runs them.
    void later(QWidget* w)
    {
        QTimer::singleShot(0, w, [this, w] { consider(w); });
    }

    Seen* seen(QWidget* w)
    {
        for (Seen& s : seenDialogs)
            if (s.widget == w)
                return &s;
        return nullptr;
    }

    // A modal window showing: its answer, or a failure when it runs a loop of its own that
    // nothing will end. One a test shows itself (show(), no loop of its own) it drives itself.
    void consider(QWidget* w)
    {
        if (!w->isVisible() || !w->isModal() || seen(w))
            return;
        const QVariant level = w->property(shownAtLevel);
        const bool ownLoop = level.isValid() && QThread::currentThread()->loopLevel() > level.toInt() &&
                             QApplication::activeModalWidget() == w;
        auto answer = std::find_if(answers.begin(), answers.end(),
            [w](const Answer& a) { return !a.standing && !a.taken && a.matches(w); });
        if (answer == answers.end())
            answer = std::find_if(answers.begin(), answers.end(),
                [w](const Answer& a) { return a.standing && a.matches(w); });
        if (answer == answers.end())
        {
            if (!ownLoop)
                return;
            seenDialogs.push_back({w});
            ADD_FAILURE() << "a modal " << describe(w) << " opened that no answer of the test takes; closed it";
            closeDialog(w);
            return;
        }
        answer->taken = true;
        const std::function<void(QWidget*)> reply = answer->answer;
        ztvo_test::noteLog("answering the modal " + describe(w) + "\n");
        seenDialogs.push_back({w, true});
        reply(w);
        Seen* s = seen(w);
        if (s)
        {
            s->answering = false;
            s->closeBy = QDeadlineTimer(leftOpenMs);
        }
    }

    void check()
    {
        seenDialogs.erase(std::remove_if(seenDialogs.begin(), seenDialogs.end(),
                              [](const Seen& s) { return !s.widget || !s.widget->isVisible(); }),
            seenDialogs.end());
        for (Seen& s : seenDialogs)
        {
            if (!s.answering && s.closeBy.hasExpired())
            {
                ADD_FAILURE() << "the answer left the modal " << describe(s.widget) << " open; closed it";
                s.closeBy = QDeadlineTimer(QDeadlineTimer::Forever);
                closeDialog(s.widget);
            }
        }
        // windows whose show went unseen
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isModal() && !seen(w))
                later(w);
    }

public:
    void endTest()
    {
        for (const Answer& a : answers)
            if (!a.standing && !a.taken)
                ADD_FAILURE() << "an answer for a modal " << a.what << " was armed, and none opened";
        answers.clear();
        seenDialogs.clear();
    }

private:
    static constexpr const char* shownAtLevel = "ztvoTestShownAtLoopLevel";
    static constexpr int leftOpenMs = 20000;
    std::list<Answer> answers;
    std::vector<Seen> seenDialogs;
    int lastId = 0;
    QTimer poll;
};

ModalWatcher* watcher = nullptr;

// Ends the answers of each test with it.
class TestEnd : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo&) override
    {
        if (watcher)
            watcher->endTest();
    }
};

QtMessageHandler qtPrinter = nullptr;

// Qt's messages, kept for the watchdog's report too.
void noteQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    ztvo_test::noteLog(message.toStdString() + "\n");
    if (qtPrinter)
        qtPrinter(type, context, message);
}

} // namespace

int ztvo_test::armModalAnswer(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> answer,
    bool standing, const std::string& what)
{
    return watcher ? watcher->arm(std::move(matches), std::move(answer), standing, what) : 0;
}

bool ztvo_test::modalAnswerTaken(int id)
{
    const Answer* a = watcher ? watcher->find(id) : nullptr;
    return a && a->taken;
}

void ztvo_test::disarmModalAnswer(int id)
{
    if (watcher)
        watcher->disarm(id);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // Qt wants a private runtime folder; keep it out of the user's one.
    char runtime[] = "/tmp/ztvo-test-runtime-XXXXXX";
    if (!std::getenv("XDG_RUNTIME_DIR") && mkdtemp(runtime))
        setenv("XDG_RUNTIME_DIR", runtime, 1);

    PrivateXServer server;
    if (server.start())
    {
        qputenv("QT_QPA_PLATFORM", "xcb");
        // Nothing here draws with OpenGL. Without the GLX integration the X server's software
        // driver is never loaded: it keeps an allocation to the end and is unloaded before the
        // leak check, which then reports a leak in an unknown module.
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    else
    {
        std::fprintf(stderr, "tests: Xvfb did not start, using the offscreen platform\n");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qtPrinter = qInstallMessageHandler(noteQtMessage);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestEnd);
    int result;
    {
        QApplication app(argc, argv);
        ModalWatcher modals;
        watcher = &modals;
        result = RUN_ALL_TESTS();
        watcher = nullptr;
    }
    const char* used = std::getenv("XDG_RUNTIME_DIR");
    if (used && std::strcmp(used, runtime) == 0)
        rmdir(runtime);
    return result;
}
