/*
 * Builds the main window: a navigation bar with two exclusive buttons beside a two-page stack,
 * with the source page at index 0 and the live page at index 1. Both pages get pointers to the
 * window's liveTask and settings members. The live button stays disabled until the source page
 * signals clickComplete. After that, the buttons, the stack and pageIndexChanged keep the visible
 * page, the checked button and the page that draws frames in step. A one-second timer asks the
 * task for errors raised by its threads, resets the live page and stops the failed parts before
 * warning the user.
 */
#include "app/Orbicast.h"

#include "app/SendStreaming.h"
#include "app/SourceVideo.h"
#include "app/DialogLook.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

Orbicast::Orbicast(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    // createPages runs first because it creates the bar, the pages and errorTimer, which
    // connectSignals and the timer start both use.
    createPages();
    connectSignals();
    errorTimer->start(1000);
    setStyleSheet("background:rgb(50,50,50)");
    setWindowTitle(tr("ZTVO-360 Video Live Software (Zentravo)"));
    setContentsMargins(0, 0, 0, 0);
    setAttribute(Qt::WA_QuitOnClose, true);
}

Orbicast::~Orbicast()
{
    errorTimer->stop();
    // Members go in reverse order: the task first (it closes everything), then the error
    // text, then the settings (saved); the pages, which only point at both, go last with the
    // QWidget base.
}

void Orbicast::createPages()
{
    createNavigationBar();
    pageStack = new QStackedWidget(this);
    pageStack->setFrameShadow(QFrame::Raised);
    pageStack->setFrameShape(QFrame::Panel);
    // The live page is built before the source page because the source page is handed its pointer.
    livePage = new SendStreaming(&liveTask, &settings, this);
    sourcePage = new SourceVideo(&liveTask, livePage, &settings, this);
    // The adding order sets the indices that playVideo, SendStreamingBtn and pageIndexChanged rely
    // on: 0 is the source page and 1 the live page.
    pageStack->addWidget(sourcePage);
    pageStack->addWidget(livePage);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(navigationBar, 0);
    // Stretch 0 keeps the bar at its buttons' width, and the stack takes the rest.
    row->addWidget(pageStack, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addLayout(row);
}

namespace
{

// The bar's icon, dimmed while its page cannot be chosen.
QIcon navigationIcon(const char* file)
{
    QIcon icon(QString::fromLatin1(file));
    const QPixmap normal(QString::fromLatin1(file));
    QPixmap dim(normal.size());
    dim.fill(Qt::transparent);
    QPainter painter(&dim);
    // Drawing at 0.3 opacity over a transparent pixmap of the same size gives the dimmed look that
    // liveBtn shows until configuration completes.
    painter.setOpacity(0.3);
    painter.drawPixmap(0, 0, normal);
    painter.end();
    icon.addPixmap(dim, QIcon::Disabled);
    return icon;
}

} // namespace

void Orbicast::createNavigationBar()
{
    navigationBar = new QFrame(this);
    navigationBar->setFrameShadow(QFrame::Raised);
    navigationBar->setFrameShape(QFrame::Panel);
    navigationBar->setLineWidth(1);
    navigationBar->setContentsMargins(0, 2, 0, 0);
    navigationBar->setStyleSheet("background:rgb(68,68,68)");
    navigationLayout = new QVBoxLayout(navigationBar);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(0);

    auto* group = new QButtonGroup(this);
    // Exclusive, so checking one button unchecks the other and the bar always marks one page.
    group->setExclusive(true);
    QFont font("微软雅黑");
    font.setPointSize(12);
    const QString style = "QToolButton{background:rgb(68,68,68);color:rgb(255,255,255);border:2px groove "
                          "rgb(110,110,110);border-radius:0px;} "
                          "QToolButton:hover,QToolButton:checked{background:rgb(19,188,158);} "
                          "QToolButton:disabled{background:rgb(68,68,68);}";
    auto makeButton = [&](const QString& tip, const char* icon) {
        auto* b = new QToolButton(navigationBar);
        b->setFixedSize(100, 100);
        b->setIconSize(QSize(100, 100));
        b->setIcon(navigationIcon(icon));
        b->setToolTip(tip);
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setFont(font);
        b->setStyleSheet(style);
        group->addButton(b);
        navigationLayout->addWidget(b);
        return b;
    };
    sourceVideoBtn = makeButton(tr("Source Video"), ":/images/videoSrc_en.png");
    sourceVideoBtn->setChecked(true);
    liveBtn = makeButton(tr("Live"), ":/images/live_en.png");
    // Live cannot be chosen until paraConfigComplete enables it.
    liveBtn->setEnabled(false);
    navigationLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // The timer is created here but only started in the constructor, after connectSignals has
    // connected its timeout.
    errorTimer = new QTimer(this);
}

void Orbicast::connectSignals()
{
    connect(sourceVideoBtn, SIGNAL(clicked(bool)), this, SLOT(playVideo(bool)));
    connect(liveBtn, SIGNAL(clicked(bool)), this, SLOT(SendStreamingBtn(bool)));
    connect(livePage, SIGNAL(sendandsaveSignals(bool)), this, SLOT(acceptSending(bool)));
    connect(sourcePage, SIGNAL(clickComplete()), this, SLOT(paraConfigComplete()));
    connect(sourcePage, SIGNAL(VideoDeviceNumChanged()), livePage, SLOT(VideoDeviceNumChanged()));
    connect(pageStack, SIGNAL(currentChanged(int)), this, SLOT(pageIndexChanged(int)));
    connect(errorTimer, SIGNAL(timeout()), this, SLOT(asyncErrorMessageSlot()));
}

void Orbicast::playVideo(bool)
{
    // Switching the stack emits currentChanged, which runs pageIndexChanged to move frame display
    // to the source page.
    pageStack->setCurrentIndex(0);
    liveBtn->setChecked(false);
    sourceVideoBtn->setChecked(true);
}

void Orbicast::SendStreamingBtn(bool)
{
    pageStack->setCurrentIndex(1);
    sourceVideoBtn->setChecked(false);
    liveBtn->setChecked(true);
}

void Orbicast::pageIndexChanged(int index)
{
    std::printf("page index %d\n", index);
    std::fflush(stdout);
    // Index 0 turns source preview on and stops the live page painting stitched frames; index 1
    // does the reverse.
    if (index == 0)
    {
        sourcePage->previewFlag = true;
        livePage->setFrameDisplay(false);
    }
    else if (index == 1)
    {
        sourcePage->previewFlag = false;
        livePage->setFrameDisplay(true);
    }
}

void Orbicast::paraConfigComplete()
{
    // Runs when the source page completes configuration: the live page is shown and its button
    // stays usable for the rest of the run.
    pageStack->setCurrentIndex(1);
    liveBtn->setEnabled(true);
    liveBtn->setChecked(true);
    sourceVideoBtn->setChecked(false);
    // Re-applying the saved scale index recomputes the live output size from the stitch size the
    // source page has just set.
    livePage->pResolutionIndexChanged(settings.sendResIndex);
    // The recording size follows the new stitch size too.
    livePage->updateSaveSize();
}

void Orbicast::acceptSending(bool on)
{
    // The source button is usable after a failed start or a stop; a successful start (on true,
    // startFailed false) disables it.
    sourceVideoBtn->setEnabled(livePage->startFailed || !on);
}

void Orbicast::asyncErrorMessageSlot()
{
    // Most ticks return here; only a pending message is read.
    if (!liveTask.hasAsyncErrorMessage())
        return;
    // Starts as AsyncErrorNone, so a kind the task leaves unset falls to the default case and
    // stops nothing.
    int kind = AsyncErrorNone;
    liveTask.getAsyncErrorMessage(errorText, kind);
    // The live page clears its buttons and tabs for this kind before the task parts are stopped
    // below.
    livePage->stopForError(kind);
    switch (kind)
    {
    case AsyncErrorCloseAll:
        liveTask.closeAll();
        break;
    // A stitch failure stops both outputs that take stitched frames, as well as stitching itself.
    case AsyncErrorStitch:
        liveTask.stopVideoStitch();
        liveTask.closeLiveStream();
        liveTask.stopSaveToDisk();
        break;
    case AsyncErrorLiveStream:
        liveTask.closeLiveStream();
        break;
    case AsyncErrorSaveToDisk:
        liveTask.stopSaveToDisk();
        break;
    default:
        break;
    }
    // Copied: a further error may arrive while the box is open.
    const QString text = QString::fromLocal8Bit(errorText.c_str());
    showWarningBox(tr("Warning"), text);
}

void Orbicast::closeEvent(QCloseEvent* event)
{
    // Preview on the source page is switched off before the modal question is shown.
    sourcePage->previewFlag = false;
    QMessageBox box(QMessageBox::Warning, tr("Warning"), tr("Are you sure exit ?"),
        QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setStyleSheet(messageBoxStyle);
    if (box.exec() == QMessageBox::Ok)
    {
        // Only on Ok is everything in the task closed and the close accepted; Cancel ignores the
        // event and the window stays open.
        liveTask.closeAll();
        event->accept();
    }
    else
        event->ignore();
}
