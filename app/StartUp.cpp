/*
 * Starts the application and turns termination signals into an orderly quit. startApplication
 * refuses to go on when checkCudaDevices fails, and only then creates the folders and routes the
 * engine, media library and FFmpeg logs to the program log. In quitOnTerminationSignals, the
 * signal handler only writes a byte to a socket pair. A QSocketNotifier on the other end, running
 * in the Qt event loop, then calls endForTerminationSignal, where closing dialogs and quitting are
 * allowed.
 */
#include "app/StartUp.h"

#include "app/AppPaths.h"
#include "app/DialogLook.h"
#include "app/ProgramLog.h"
#include "avp/AudioVideoGlobal.h"
#include "engine/log/Log.h"
#include "platform/gpu/Device.h"
#include "task/TaskMessage.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Read end [0] is watched by the notifier and write end [1] is written by the handler; both stay
// -1 until quitOnTerminationSignals creates them.
int signalPipe[2] = {-1, -1};
bool terminating = false;

void onTerminationSignal(int)
{
    const char c = 1;
    // write is one of the few calls allowed in a signal handler; a failed write cannot be handled
    // here, so the result is dropped.
    ssize_t ignored = ::write(signalPipe[1], &c, 1);
    (void)ignored;
}

} // namespace

bool checkCudaDevices()
{
    const int count = gpu::getDeviceCount();
    if (count <= 0)
        return false;
    for (int i = 0; i < count; ++i)
    {
        // 0 when the device cannot be queried
        const unsigned long long memory = gpu::getDeviceTotalMemory(i);
        // One device below the limit rejects the whole machine, even when another device has
        // enough memory.
        if (memory < kMinDeviceMemory)
            return false;
    }
    return true;
}

QString gpuRefusalText()
{
    return QObject::tr("Nvidia Device is not found in your computer or the memory of graphics card  is less than 2G");
}

QString pluginFolder()
{
    const QString exe = executableFolder();
    return exe.isEmpty() ? QStringLiteral("./plugins") : exe + QStringLiteral("/plugins");
}

bool startApplication(QApplication& app)
{
    QCoreApplication::setApplicationName(QStringLiteral("ZTVO 360 Video Live Software"));
    app.setStyleSheet(QStringLiteral("QMessageBox {background-color:rgba(80, 80, 80, 255);color: rgb(255, 255, 255);}"));
    setMessageLanguage(false);

    if (!checkCudaDevices())
    {
        showWarningBox(QObject::tr("Warning"), gpuRefusalText());
        return false;
    }

    app.setWindowIcon(QIcon(QStringLiteral(":/images/64.ico")));
    const QString folder = programFolder();
    makeFolder(folder);
    makeFolder(appDataFolder());

    initLog(folder.toStdString(), "log.log");
    setLogPrintfCallback(&logFilePrintf);
    avp::setFFmpegLogCallback(&ffmpegLogCallback);
    avp::setLogPrintfCallback(&logFilePrintf);
    return true;
}

bool terminationRequested()
{
    return terminating;
}

void endForTerminationSignal()
{
    terminating = true;
    // Every open box and dialog is answered "no"; one that refuses to close is closed as a
    // window. Exiting the application then ends every event loop still running, and any
    // box opened later returns at once.
    while (QWidget* modal = QApplication::activeModalWidget())
    {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        if (QApplication::activeModalWidget() == modal)
            modal->hide();
        // Stop when even hiding leaves the widget modal, or the loop would spin for ever.
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    QCoreApplication::quit();
}

void quitOnTerminationSignals()
{
    // A second call does nothing; if socketpair fails, the signals keep their default action.
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char c;
        ssize_t ignored = ::read(signalPipe[0], &c, 1);
        (void)ignored;
        endForTerminationSignal();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}
