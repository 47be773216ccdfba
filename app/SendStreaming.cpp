/*
 * Builds and drives the live and recording page: a preview of stitched frames, a frame-rate and
 * log panel, three tabs of settings and two toggle buttons that start and stop the task's live
 * stream and disk recording. Each control's slot copies its value into a member and into the
 * shared settings record, and the start paths read those members when they open the task's
 * outputs. sendandsaveSignals tells the window when an output starts or stops, and stopForError
 * lets the window reset the buttons after a task failure. A 30 ms timer paints frames, a
 * one-second timer shows the frame rate and the task log, and the image tab edits per-camera
 * exposures.
 */
#include "app/SendStreaming.h"

#include "app/AppConfig.h"
#include "app/OutputSizes.h"
#include "app/SpinBoxDelegate.h"
#include "app/UserGuide.h"
#include "app/DialogLook.h"
#include "app/widgets/ImageViewer.h"
#include "app/widgets/QFilePickerCtrl.h"
#include "avp/AudioVideoWriter3.h"
#include "avp/StreamUrl.h"
#include "avp/VideoEncoders.h"
#include "task/PanoramaLiveStreamTask2.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegExpValidator>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace
{

const char* presetName(int index)
{
    // Maps the quality index to an encoder preset: 0 is fast, 2 is slow, and 1 or any other value
    // is medium.
    switch (index)
    {
    case 0:
        return "fast";
    case 2:
        return "slow";
    default:
        return "medium";
    }
}

// Projection combo index -> panoType code: 0 sphere, 2 cube 3:2, 3 compressed cube.
int panoTypeCode(int index)
{
    // Code 1 is skipped: index 0 gives 0, 1 gives 2 and 2 gives 3.
    return index + (index > 0 ? 1 : 0);
}

// A warning without a title: texts of the task.
void showTaskMessage(const std::string& text)
{
    showWarningBox(QString(), QString::fromLocal8Bit(text.c_str()));
}

QLabel* label(const QString& text, QWidget* parent)
{
    return new QLabel(text, parent);
}

QComboBox* combo(const QStringList& items, const QString& name, QWidget* parent)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->addItems(items);
    return c;
}

QLineEdit* lineEdit(const QString& name, int width, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    // Zero leaves the width to the layout.
    if (width > 0)
        e->setFixedWidth(width);
    return e;
}

} // namespace

// The encoder check for code 3 runs once here and is cached in nvencAvailable, which chooseEncoder
// reads for index 2.
SendStreaming::SendStreaming(PanoramaLiveStreamTask2* liveTask, AppConfig* config, QWidget* parent)
    : QWidget(parent), settings(config), liveQualityIndex(config->CodecQualify), task(liveTask),
      saveWidth(config->stitchPanoWidth), saveHeight(config->stitchPanoHeight),
      saveBitRate(boundedBitRate(config->CodecRate)), saveQualityIndex(config->Qualify),
      saveFolder(config->SaveFilePath), nvencAvailable(avp::isEncoderSupported(3))
{
    frameTimer = new QTimer(this);
    textTimer = new QTimer(this);
    // setupUi must finish before connectSignals wires its widgets, so the saved values setupUi
    // writes into the fields do not pass through the slots.
    setupUi();
    connectSignals();
    // These run after the connections exist, so any text they set, such as the automatic bit rate
    // or a moved scale index, goes through the slots into the members and settings.
    resStateChanged(settings->sendResAutoCheck ? Qt::Checked : Qt::Unchecked);
    codecFrameStateChanged(settings->codecRateAutoCheck ? Qt::Checked : Qt::Unchecked);
    // These are read again after setup, and saveFolder takes the path as the picker now holds it.
    saveBitRate = boundedBitRate(settings->CodecRate);
    saveQualityIndex = settings->Qualify;
    saveFolder = pSaveParaLineEdit->filePath();
    // Frames are polled about 33 times a second, and text once a second.
    frameTimer->start(30);
    textTimer->start(1000);
}

SendStreaming::~SendStreaming()
{
    frameTimer->stop();
}

void SendStreaming::setupUi()
{
    setFont(QFont("微软雅黑"));
    setStyleSheet("QWidget{color:rgb(255,255,255);} QLineEdit,QComboBox,QTextBrowser,QTableWidget{background:rgb(68,68,"
                  "68);} QLineEdit:disabled,QComboBox:disabled{color:rgb(160,160,160);} "
                  "QTabBar::tab:disabled{color:rgb(110,110,110);}");
    auto* pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);

    // Top row: the stitched preview and the frame rate with the task log.
    auto* pTopContentHLayout = new QHBoxLayout;
    pTopContentHLayout->setObjectName("pTopContentHLayout");
    stitchedView = new ImageViewer(this, true, false);
    stitchedView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pTopContentHLayout->addWidget(stitchedView, 1);
    mTextBrowerGroupBox = new QGroupBox(tr("Live Info Output"), this);
    mTextBrowerGroupBox->setObjectName("mTextBrowerGroupBox");
    mTextBrowerGroupBox->setFixedWidth(300);
    auto* infoLayout = new QVBoxLayout(mTextBrowerGroupBox);
    pFrameRateShowLabel = new QLabel(" 0 fps", mTextBrowerGroupBox);
    pFrameRateShowLabel->setObjectName("pFrameRateShowLabel");
    pFrameRateShowLabel->setFixedHeight(80);
    textBrowser = new QTextBrowser(mTextBrowerGroupBox);
    textBrowser->setObjectName("textBrowser");
    infoLayout->addWidget(pFrameRateShowLabel);
    infoLayout->addWidget(textBrowser);
    pTopContentHLayout->addWidget(mTextBrowerGroupBox);
    pageLayout->addLayout(pTopContentHLayout, 1);

    // Bottom row: the three tabs and the two buttons.
    auto* pBottomContentLayout = new QHBoxLayout;
    pBottomContentLayout->setObjectName("pBottomContentLayout");
    tabWidget = new QTabWidget(this);
    tabWidget->setFixedHeight(260);
    pBottomContentLayout->addWidget(tabWidget, 1);
    auto* buttonColumn = new QVBoxLayout;
    buttonColumn->addSpacing(20);
    const QString toggleStyle = "QToolButton{background:rgb(68,68,68);color:rgb(255,255,255);border:2px groove "
                                "rgb(110,110,110);} QToolButton:checked,QToolButton:hover{background:rgb(19,188,158);}";
    pSendStreaming = new QToolButton(this);
    pSendStreaming->setObjectName("pSendStreaming");
    pSendStreaming->setText(tr("Live"));
    pSendStreaming->setIcon(QIcon(":/images/start_Live.png"));
    pStopStreaming = new QToolButton(this);
    pStopStreaming->setObjectName("pStopStreaming");
    pStopStreaming->setText(tr("Local Disk"));
    pStopStreaming->setIcon(QIcon(":/images/start_save.png"));
    for (QToolButton* b : {pSendStreaming, pStopStreaming})
    {
        b->setCheckable(true);
        b->setFixedSize(100, 110);
        b->setIconSize(QSize(64, 64));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setStyleSheet(toggleStyle);
        buttonColumn->addWidget(b);
    }
    buttonColumn->addStretch(1);
    pBottomContentLayout->addLayout(buttonColumn);
    pageLayout->addLayout(pBottomContentLayout);

    // "Live Parameter"
    liveTab = new QWidget;
    liveTab->setObjectName("nLiveParamterGroupBox");
    auto* pleftVBox = new QGridLayout(liveTab);
    pleftVBox->setObjectName("pleftVBox");
    pleftVBox->addWidget(label(tr("Sever Address"), liveTab), 0, 0);
    pSendStreamingLineEdit = lineEdit("pSendStreamingLineEdit", 0, liveTab);
    pSendStreamingLineEdit->setFixedHeight(33);
    pleftVBox->addWidget(pSendStreamingLineEdit, 0, 1, 1, 7);
    pServerAdress = new QPushButton(liveTab);
    pServerAdress->setObjectName("pServerAdress");
    pServerAdress->setFixedSize(32, 32);
    pServerAdress->setIcon(QIcon(":/images/web.png"));
    pServerAdress->setToolTip(tr("more information ..."));
    pleftVBox->addWidget(pServerAdress, 0, 8);
    const QStringList projections = {tr("Sphere"), tr("Cubic 3:2"), tr("Cubic Compressed")};
    const QStringList scales = {tr("Scale 1"), tr("Scale 0.5"), tr("Scale 0.25"), tr("Scale 0.125")};
    const QStringList encoders = {tr("X264"), tr("Intel Quick Sync Video"), tr("Nvidia NVENC")};
    const QStringList qualities = {tr("Low"), tr("Medium"), tr("High")};
    pleftVBox->addWidget(label(tr("Projection"), liveTab), 1, 0);
    pPanoTypeCombox1 = combo(projections, "pPanoTypeCombox1", liveTab);
    pleftVBox->addWidget(pPanoTypeCombox1, 1, 1, 1, 3);
    pResolutionLabel = label(tr("Resolution"), liveTab);
    pleftVBox->addWidget(pResolutionLabel, 2, 0);
    pResolutionCombox = combo(scales, "pResolutionCombox", liveTab);
    // A saved index outside 0..3 is pinned to the nearest end.
    pResolutionCombox->setCurrentIndex(qBound(0, settings->sendResIndex, 3));
    pleftVBox->addWidget(pResolutionCombox, 2, 1, 1, 3);
    pleftVBox->addWidget(label(tr("Width"), liveTab), 2, 4);
    pPanoWidthLineEdit = lineEdit("pPanoWidthLineEdit", 60, liveTab);
    // The width is never typed; it follows the projection, the scale or the stitch size.
    pPanoWidthLineEdit->setEnabled(false);
    pPanoWidthLineEdit->setText(QString::number(settings->sendPanoWidth));
    pleftVBox->addWidget(pPanoWidthLineEdit, 2, 5);
    pPanoHeightLabel = label(tr("Height"), liveTab);
    pleftVBox->addWidget(pPanoHeightLabel, 2, 6);
    pPanoHeightLineEdit = lineEdit("pPanoHeightLineEdit", 60, liveTab);
    pPanoHeightLineEdit->setText(QString::number(settings->sendPanoHeight));
    pleftVBox->addWidget(pPanoHeightLineEdit, 2, 7);
    // The fields were filled before any connection existed, so the live size members are set here
    // by hand.
    liveWidth = settings->sendPanoWidth;
    liveHeight = settings->sendPanoHeight;
    pleftVBox->addWidget(label(tr("Codec"), liveTab), 3, 0);
    pCodecFormatComboBox = combo(encoders, "pCodecFormatComboBox", liveTab);
    pleftVBox->addWidget(pCodecFormatComboBox, 3, 1);
    info = new QPushButton(liveTab);
    info->setObjectName("info");
    info->setText("?");
    info->setFixedWidth(32);
    pleftVBox->addWidget(info, 3, 2);
    pleftVBox->addWidget(label(tr("Quality"), liveTab), 3, 3);
    pCodecQualifyCombox = combo(qualities, "pCodecQualifyCombox", liveTab);
    pCodecQualifyCombox->setCurrentIndex(qBound(0, settings->CodecQualify, 2));
    pleftVBox->addWidget(pCodecQualifyCombox, 3, 4);
    pCodecLabel = label(tr("Codec Rate"), liveTab);
    pleftVBox->addWidget(pCodecLabel, 3, 5);
    pCodecLineEdit = lineEdit("pCodecLineEdit", 60, liveTab);
    pCodecLineEdit->setText(QString::number(boundedBitRate(settings->mcodecRate)));
    pleftVBox->addWidget(pCodecLineEdit, 3, 6);
    pleftVBox->addWidget(label(tr("kb/s"), liveTab), 3, 7);
    tabWidget->addTab(liveTab, tr("Live Parameter"));

    // "Local Disk Parameter"
    diskTab = new QWidget;
    auto* pVBox = new QGridLayout(diskTab);
    pVBox->setObjectName("pVBox");
    pVBox->addWidget(label(tr("Save Path"), diskTab), 0, 0);
    pSaveParaLineEdit = new QFilePickerCtrl(diskTab);
    pSaveParaLineEdit->setObjectName("pSaveParaLineEdit");
    pSaveParaLineEdit->openMode = false;
    pSaveParaLineEdit->directoryMode = true;
    pSaveParaLineEdit->setFixedHeight(33);
    pSaveParaLineEdit->setFilePath(settings->SaveFilePath);
    pVBox->addWidget(pSaveParaLineEdit, 0, 1, 1, 7);
    pVBox->addWidget(label(tr("Projection"), diskTab), 1, 0);
    pPanoTypeCombox2 = combo(projections, "pPanoTypeCombox2", diskTab);
    pVBox->addWidget(pPanoTypeCombox2, 1, 1, 1, 3);
    pVBox->addWidget(label(tr("Resolution"), diskTab), 2, 0);
    pResolutionCombox1 = combo(scales, "pResolutionCombox1", diskTab);
    pVBox->addWidget(pResolutionCombox1, 2, 1, 1, 3);
    pVBox->addWidget(label(tr("Width"), diskTab), 2, 4);
    pPanoWidthLineEdit1 = lineEdit("pPanoWidthLineEdit1", 60, diskTab);
    pPanoWidthLineEdit1->setText(QString::number(saveWidth));
    pPanoWidthLineEdit1->setEnabled(false);
    pVBox->addWidget(pPanoWidthLineEdit1, 2, 5);
    pVBox->addWidget(label(tr("Height"), diskTab), 2, 6);
    pPanoHeightLineEdit1 = lineEdit("pPanoHeightLineEdit1", 60, diskTab);
    pPanoHeightLineEdit1->setText(QString::number(saveHeight));
    pPanoHeightLineEdit1->setEnabled(false);
    pVBox->addWidget(pPanoHeightLineEdit1, 2, 7);
    pVBox->addWidget(label(tr("Codec"), diskTab), 3, 0);
    pCodecFormatComboBox1 = combo(encoders, "pCodecFormatComboBox1", diskTab);
    pVBox->addWidget(pCodecFormatComboBox1, 3, 1, 1, 2);
    pVBox->addWidget(label(tr("Quality"), diskTab), 3, 3);
    pCodecQualifyCombox1 = combo(qualities, "pCodecQualifyCombox1", diskTab);
    pCodecQualifyCombox1->setCurrentIndex(qBound(0, settings->Qualify, 2));
    pVBox->addWidget(pCodecQualifyCombox1, 3, 4);
    pVBox->addWidget(label(tr("Codec Rate"), diskTab), 3, 5);
    pCodecLineEdit1 = lineEdit("pCodecLineEdit1", 60, diskTab);
    pCodecLineEdit1->setText(QString::number(boundedBitRate(settings->CodecRate)));
    pVBox->addWidget(pCodecLineEdit1, 3, 6);
    QLabel* kbps = label(tr("kb/s"), diskTab);
    kbps->setFixedWidth(35);
    pVBox->addWidget(kbps, 3, 7);
    tabWidget->addTab(diskTab, tr("Local Disk Parameter"));

    // Bit rates: digits only, so that no sign and no value beyond 32 bits (times 1000) fits.
    auto* rateValidator = new QRegExpValidator(QRegExp("[0-9]{1,7}"), this);
    pCodecLineEdit->setValidator(rateValidator);
    pCodecLineEdit1->setValidator(rateValidator);
    // Up to four digits are allowed; heightChanging then clamps the value to 16..4096 and makes it
    // even.
    pPanoHeightLineEdit->setValidator(new QRegExpValidator(QRegExp("[0-9]{1,4}"), this));

    // "Image Parameter"
    imageTab = new QWidget;
    auto* imageLayout = new QHBoxLayout(imageTab);
    exposureTable = new QTableWidget(imageTab);
    exposureTable->setItemDelegate(new SpinBoxDelegate(exposureTable));
    imageLayout->addWidget(exposureTable, 1);
    auto* exposureButtons = new QVBoxLayout;
    auto makeButton = [this, exposureButtons](const QString& name, const char* icon, const QString& tip) {
        auto* b = new QToolButton(imageTab);
        b->setObjectName(name);
        b->setFixedSize(50, 50);
        b->setIconSize(QSize(40, 40));
        b->setIcon(QIcon(icon));
        b->setToolTip(tip);
        exposureButtons->addWidget(b);
        return b;
    };
    pCalcBtn = makeButton("pCalcBtn", ":/images/autocalc.png", tr("Automatically calculate"));
    pApplyBtn = makeButton("pApplyBtn", ":/images/apply.png", tr("Apply"));
    // Apply starts disabled and is enabled by an edit, a reset or a successful calculation.
    pApplyBtn->setEnabled(false);
    pResetBtn = makeButton("pResetBtn", ":/images/reset.png", tr("Reset"));
    imageLayout->addLayout(exposureButtons);
    tabWidget->addTab(imageTab, tr("Image Parameter"));

    auto* panel = new QFrame(this);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setFixedHeight(220);
    panel->setStyleSheet("background:rgb(68,68,68)");
    pageLayout->addWidget(panel);

    // The stream url: masked while its field is not being edited.
    showAddressMasked(true);
    // The filter lets eventFilter switch between masked and full text as focus changes.
    pSendStreamingLineEdit->installEventFilter(this);

    // The saved encoders, through their slots: one the machine lacks warns and becomes X264.
    pCodecFormatIndexChanged(settings->mcodecFormat);
    pCodecFormatIndexChanged1(settings->CodecFormat);
}

void SendStreaming::connectSignals()
{
    connect(pCodecFormatComboBox, SIGNAL(currentIndexChanged(int)), this, SLOT(pCodecFormatIndexChanged(int)));
    connect(pCodecQualifyCombox, SIGNAL(currentIndexChanged(int)), this, SLOT(pCodecQualifyIndexChanged(int)));
    connect(pPanoTypeCombox1, SIGNAL(currentIndexChanged(int)), this, SLOT(PanoTypeIndexChanged1(int)));
    connect(pResolutionCombox, SIGNAL(currentIndexChanged(int)), this, SLOT(pResolutionIndexChanged(int)));
    connect(pCodecFormatComboBox1, SIGNAL(currentIndexChanged(int)), this, SLOT(pCodecFormatIndexChanged1(int)));
    connect(pCodecQualifyCombox1, SIGNAL(currentIndexChanged(int)), this, SLOT(pCodecQualifyIndexChanged1(int)));
    connect(pPanoTypeCombox2, SIGNAL(currentIndexChanged(int)), this, SLOT(PanoTypeIndexChanged2(int)));
    connect(pResolutionCombox1, SIGNAL(currentIndexChanged(int)), this, SLOT(pResolutionIndexChanged1(int)));
    connect(pPanoWidthLineEdit, SIGNAL(textChanged(const QString&)), this, SLOT(widthChanging(const QString&)));
    connect(pPanoHeightLineEdit, SIGNAL(textChanged(const QString&)), this, SLOT(heightChanging(const QString&)));
    connect(pCodecLineEdit, SIGNAL(textChanged(const QString&)), this, SLOT(codecRateChanging(const QString&)));
    connect(pSendStreamingLineEdit, SIGNAL(textChanged(const QString&)), this,
        SLOT(pSendStreamAddress(const QString&)));
    connect(pCodecLineEdit1, SIGNAL(textChanged(const QString&)), this, SLOT(codecRateChanging1(const QString&)));
    connect(pSendStreaming, SIGNAL(clicked(bool)), this, SLOT(sendStreamingSlot(bool)));
    connect(pStopStreaming, SIGNAL(clicked(bool)), this, SLOT(saveStreamingSlot(bool)));
    connect(exposureTable, SIGNAL(cellChanged(int, int)), this, SLOT(cellChanged(int, int)));
    connect(pCalcBtn, SIGNAL(clicked(bool)), this, SLOT(AutoCalcSlot()));
    connect(pApplyBtn, SIGNAL(clicked(bool)), this, SLOT(ApplySlot()));
    connect(pResetBtn, SIGNAL(clicked(bool)), this, SLOT(ResetSlot()));
    connect(pServerAdress, SIGNAL(clicked(bool)), this, SLOT(applySerAdrSlot(bool)));
    connect(info, SIGNAL(clicked(bool)), this, SLOT(showHelpInfoSlot()));
    connect(pSaveParaLineEdit, SIGNAL(filePathChanged()), this, SLOT(pSavFilePathSlot()));
    connect(frameTimer, SIGNAL(timeout()), this, SLOT(showFrameSlot()));
    connect(textTimer, SIGNAL(timeout()), this, SLOT(showTextSlot()));
    // A typed size is shown as it is used once the field is left.
    connect(pPanoHeightLineEdit, &QLineEdit::editingFinished, this, [this] {
        // A typed 1081 was stored as 1080 by heightChanging, so the field is rewritten to 1080;
        // the rewrite fires heightChanging again, which stores the same value.
        if (pPanoHeightLineEdit->text() != QString::number(liveHeight))
            pPanoHeightLineEdit->setText(QString::number(liveHeight));
    });
}

bool SendStreaming::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pSendStreamingLineEdit)
    {
        if (event->type() == QEvent::FocusIn)
            showAddressMasked(false);
        else if (event->type() == QEvent::FocusOut)
            showAddressMasked(true);
    }
    // No event is consumed here, so the line edit still handles its focus changes.
    return QWidget::eventFilter(watched, event);
}

void SendStreaming::showAddressMasked(bool masked)
{
    // The full url is always kept in settings; only the field's text changes.
    const QString url = settings->strAddress;
    const QString shown = masked ? QString::fromStdString(avp::maskStreamUrl(url.toStdString())) : url;
    if (pSendStreamingLineEdit->text() == shown)
        return;
    // Signals are blocked so that textChanged does not reach pSendStreamAddress and store the
    // masked text as the address.
    const bool blocked = pSendStreamingLineEdit->blockSignals(true);
    pSendStreamingLineEdit->setText(shown);
    pSendStreamingLineEdit->blockSignals(blocked);
}

void SendStreaming::stopForError(int kind)
{
    // Kind 1 stops both outputs, 2 the live stream and 3 the recording. Calling the slots directly
    // does not change the buttons' checked state, so they are unchecked here.
    switch (kind)
    {
    case 1:
        sendStreamingSlot(false);
        saveStreamingSlot(false);
        pSendStreaming->setChecked(false);
        pStopStreaming->setChecked(false);
        break;
    case 2:
        sendStreamingSlot(false);
        pSendStreaming->setChecked(false);
        break;
    case 3:
        saveStreamingSlot(false);
        pStopStreaming->setChecked(false);
        break;
    default:
        break;
    }
}

void SendStreaming::setFrameDisplay(bool display)
{
    // showFrameSlot keeps fetching frames while this is false; it only stops painting them.
    displayFlag = display;
}

void SendStreaming::restartFrameTimer(int milliseconds)
{
    // Calling start on a running QTimer restarts it with the new interval.
    frameTimer->start(milliseconds);
}

void SendStreaming::applySerAdrSlot(bool)
{
    // No streaming service of our own exists: the guide's page on streaming servers.
    openUserGuide("streaming");
}

void SendStreaming::resStateChanged(int state)
{
    // When on, the scale combo decides the live size and the height field is locked; when off, the
    // height is typed and the combo is locked.
    const bool on = state != 0;
    if (on)
    {
        pResolutionLabel->setEnabled(true);
        pResolutionCombox->setEnabled(true);
        // If this moves the combo, pResolutionIndexChanged recomputes the live size.
        pResolutionCombox->setCurrentIndex(qBound(0, settings->sendResIndex, 3));
        pPanoHeightLabel->setEnabled(false);
        pPanoHeightLineEdit->setEnabled(false);
    }
    else
    {
        pPanoHeightLabel->setEnabled(true);
        pPanoHeightLineEdit->setEnabled(true);
        pResolutionLabel->setEnabled(false);
        pResolutionCombox->setEnabled(false);
    }
    settings->sendResAutoCheck = on;
}

void SendStreaming::codecFrameStateChanged(int state)
{
    const bool on = state != 0;
    if (on)
    {
        // The product is computed in double so it cannot overflow int. For example, rateFrameCount
        // 30 at 1920x960 gives 30*1920*960*0.05/1024 = 2700 kb/s.
        const double product = double(rateFrameCount) * liveWidth * liveHeight;
        liveBitRate = boundedBitRate(static_cast<int>(product * 0.05 / 1024));
        // Setting the text runs codecRateChanging, which stores the same value in liveBitRate and
        // mcodecRate.
        pCodecLineEdit->setText(QString::number(liveBitRate));
    }
    // The rate field is editable only while the automatic rate is off.
    pCodecLineEdit->setEnabled(!on);
    pCodecLabel->setEnabled(!on);
    settings->codecRateAutoCheck = on;
}

void SendStreaming::updateLiveSize()
{
    int w = liveWidth, h = liveHeight;
    // On an index outside the tables, the fields keep their values.
    if (!outputSize(settings->livePanoType, liveScaleIndex, settings->stitchResIndex, settings->stitchedWidth,
            settings->stitchedHeight, w, h))
        return;
    // Only the fields are set here; widthChanging and heightChanging, reached through textChanged,
    // update liveWidth and liveHeight, with the height bounded and even.
    pPanoWidthLineEdit->setText(QString::number(w));
    pPanoHeightLineEdit->setText(QString::number(h));
}

void SendStreaming::updateSaveSize()
{
    int w = saveWidth, h = saveHeight;
    if (!outputSize(settings->diskPanoType, saveScaleIndex, settings->stitchResIndex, settings->stitchedWidth,
            settings->stitchedHeight, w, h))
        return;
    // The recording fields have no textChanged slots, so the members are set here directly.
    saveWidth = w;
    saveHeight = h;
    pPanoWidthLineEdit1->setText(QString::number(w));
    pPanoHeightLineEdit1->setText(QString::number(h));
}

void SendStreaming::pResolutionIndexChanged(int index)
{
    liveScaleIndex = index;
    // The live scale index is saved in settings, which paraConfigComplete reads back.
    settings->sendResIndex = index;
    updateLiveSize();
}

void SendStreaming::pResolutionIndexChanged1(int index)
{
    saveScaleIndex = index;
    updateSaveSize();
}

void SendStreaming::PanoTypeIndexChanged1(int index)
{
    // Stored as the task's projection code, which updateLiveSize and startLiveStream read.
    settings->livePanoType = panoTypeCode(index);
    updateLiveSize();
}

void SendStreaming::PanoTypeIndexChanged2(int index)
{
    settings->diskPanoType = panoTypeCode(index);
    updateSaveSize();
}

void SendStreaming::pCodecQualifyIndexChanged(int index)
{
    liveQualityIndex = index;
    settings->CodecQualify = index;
}

void SendStreaming::pCodecQualifyIndexChanged1(int index)
{
    saveQualityIndex = index;
    settings->Qualify = index;
}

int SendStreaming::chooseEncoder(int index, QComboBox* box)
{
    // Index 1 is checked against the encoder list on each choice, and index 2 against the cached
    // result. An unsupported choice warns and falls back to 0, and an index outside 0..2 falls
    // back without a warning. For example, a saved index 2 on a machine without that encoder warns
    // at startup, and both the combo and settings become 0.
    if (index == 1 && !avp::isEncoderSupported(4))
    {
        showWarningBox(tr("Warning"), tr("Sorry, Intel Quick Sync Video is not supported by this computer!"));
        index = 0;
    }
    else if (index == 2 && !nvencAvailable)
    {
        showWarningBox(tr("Warning"), tr("Sorry, Nvidia NVENC is not supported by this computer!"));
        index = 0;
    }
    else if (index < 0 || index > 2)
        index = 0;
    if (box->currentIndex() != index)
    {
        // Blocked so that the corrected index does not re-enter the slot that called this.
        const bool blocked = box->blockSignals(true);
        box->setCurrentIndex(index);
        box->blockSignals(blocked);
    }
    return index;
}

void SendStreaming::pCodecFormatIndexChanged(int index)
{
    liveEncoderIndex = chooseEncoder(index, pCodecFormatComboBox);
    settings->mcodecFormat = liveEncoderIndex;
}

void SendStreaming::pCodecFormatIndexChanged1(int index)
{
    saveEncoderIndex = chooseEncoder(index, pCodecFormatComboBox1);
    settings->CodecFormat = saveEncoderIndex;
}

void SendStreaming::widthChanging(const QString& text)
{
    // Text that is not a number gives 0.
    liveWidth = text.toInt();
    settings->sendPanoWidth = liveWidth;
}

void SendStreaming::heightChanging(const QString& text)
{
    liveHeight = boundedEvenHeight(text.toInt());
    settings->sendPanoHeight = liveHeight;
}

void SendStreaming::codecRateChanging(const QString& text)
{
    liveBitRate = boundedBitRate(text.toInt());
    settings->mcodecRate = liveBitRate;
}

void SendStreaming::codecRateChanging1(const QString& text)
{
    saveBitRate = boundedBitRate(text.toInt());
    settings->CodecRate = saveBitRate;
}

void SendStreaming::pSendStreamAddress(const QString& text)
{
    // Reached only by typing, because showAddressMasked blocks the signal when it sets text.
    settings->strAddress = text;
}

void SendStreaming::startLiveStream()
{
    // The button shows that nothing runs before the box tells why.
    const auto refuse = [this] {
        pSendStreaming->setText(tr("Send Stream"));
        pSendStreaming->setChecked(false);
    };
    // An address made only of spaces is refused too.
    if (settings->strAddress.trimmed().isEmpty())
    {
        refuse();
        showWarningBox(tr("Warning"), tr("The Address of Sever can not be empty!"));
        return;
    }
    // Encoder index 2 cannot serve both outputs at once, so the stream is refused while the
    // recording already uses it.
    if (liveEncoderIndex == 2 && pStopStreaming->isChecked() && saveEncoderIndex == 2)
    {
        refuse();
        showWarningBox(QString(), tr("NVIDIA's NVENC cannot be used in live stream and saving to disk simultaneously"));
        return;
    }
    // Any stream still open is closed before a new one is opened.
    task->closeLiveStream();
    // The kb/s value is multiplied by 1000, and bounding it first keeps the product within int:
    // 2147483*1000 = 2147483000, below 2147483647.
    const bool opened = task->openLiveStream(settings->strAddress.toUtf8().toStdString(), settings->livePanoType,
        liveWidth, liveHeight, boundedBitRate(settings->mcodecRate) * 1000, avp::chosenVideoEncoder(liveEncoderIndex),
        presetName(liveQualityIndex), 96000);
    if (opened)
    {
        // While streaming, the live settings and the image tab are locked until enableTab unlocks
        // them.
        liveTab->setEnabled(false);
        tabWidget->setTabEnabled(tabWidget->indexOf(liveTab), false);
        tabWidget->setTabEnabled(tabWidget->indexOf(imageTab), false);
        startFailed = false;
        // With startFailed false and on true, the window disables its source button.
        emit sendandsaveSignals(true);
        return;
    }
    refuse();
    // The window's acceptSending reads this to keep the source button usable.
    startFailed = true;
    std::string text;
    // The detail comes from the task's last synchronous error.
    task->getLastSyncErrorMessage(text);
    showTaskMessage(text);
}

void SendStreaming::enableTab(QWidget* tab)
{
    tabWidget->setTabEnabled(tabWidget->indexOf(tab), true);
    tab->setEnabled(true);
    // The image tab is usable only when neither output has locked its tab, that is, when nothing
    // runs.
    const bool idle = tabWidget->isTabEnabled(tabWidget->indexOf(liveTab)) &&
                      tabWidget->isTabEnabled(tabWidget->indexOf(diskTab));
    tabWidget->setTabEnabled(tabWidget->indexOf(imageTab), idle);
    // With every tab disabled the tab bar keeps a disabled one current, and does not move
    // off it when another comes back: the tab that can be used again is selected, so that
    // the page below is always the selected tab's.
    if (!tabWidget->isTabEnabled(tabWidget->currentIndex()))
        tabWidget->setCurrentWidget(tab);
}

void SendStreaming::sendStreamingSlot(bool on)
{
    if (on)
    {
        // The button reads Stop Stream before the start; startLiveStream's refusals set it back.
        pSendStreaming->setText(tr("Stop Stream"));
        startLiveStream();
        return;
    }
    pSendStreaming->setText(tr("Send Stream"));
    // Stopping closes the stream, tells the window, then unlocks the live tab.
    task->closeLiveStream();
    emit sendandsaveSignals(false);
    enableTab(liveTab);
}

void SendStreaming::pSavFilePathSlot()
{
    saveFolder = pSaveParaLineEdit->filePath();
    settings->SaveFilePath = saveFolder;
}

void SendStreaming::saveStreamingSlot(bool on)
{
    if (on)
    {
        // Any recording in progress is stopped first, even if the check below refuses the new one.
        task->stopSaveToDisk();
        if (saveEncoderIndex == 2 && pSendStreaming->isChecked() && liveEncoderIndex == 2)
        {
            // The button is unchecked so that it does not show a recording that never began.
            pStopStreaming->setChecked(false);
            showWarningBox(QString(),
                tr("NVIDIA's NVENC cannot be used in live stream and saving to disk simultaneously"));
            return;
        }
        pStopStreaming->setText(tr("Stop Writing"));
        saveFolder = pSaveParaLineEdit->filePath();
        // The folder is passed in the local 8-bit encoding, and the kb/s rate is bounded and
        // multiplied by 1000 as for the live stream.
        const bool started = task->beginSaveToDisk(saveFolder.toLocal8Bit().toStdString(), settings->diskPanoType,
            saveWidth, saveHeight, boundedBitRate(saveBitRate) * 1000, avp::chosenVideoEncoder(saveEncoderIndex),
            presetName(saveQualityIndex), 128000, 300);
        if (started)
        {
            tabWidget->setTabEnabled(tabWidget->indexOf(diskTab), false);
            diskTab->setEnabled(false);
            tabWidget->setTabEnabled(tabWidget->indexOf(imageTab), false);
            emit sendandsaveSignals(true);
            return;
        }
        pStopStreaming->setText(tr("Local Disk"));
        pStopStreaming->setChecked(false);
        // As in startLiveStream, this lets the window keep the source button usable.
        startFailed = true;
        std::string text;
        task->getLastSyncErrorMessage(text);
        showTaskMessage(text);
        return;
    }
    pStopStreaming->setText(tr("Local Disk"));
    task->stopSaveToDisk();
    emit sendandsaveSignals(false);
    enableTab(diskTab);
}

void SendStreaming::showFrameSlot()
{
    avp::AudioVideoFrame frame;
    // A frame is fetched on every tick, even when nothing is painted.
    if (!task->getStitchedVideoFrame(frame))
        return;
    // Only 32-bit BGR frames with a first data plane are shown. The QImage wraps the frame's bytes
    // with its row step, and QPixmap::fromImage copies them before the frame goes out of scope.
    if (displayFlag && frame.pixelType == avp::PixelTypeBGR32 && frame.data[0])
    {
        QImage image(frame.data[0], frame.width, frame.height, frame.steps[0], QImage::Format_RGB32);
        stitchedView->setImagePixmap(QPixmap::fromImage(image));
    }
}

void SendStreaming::showFrameRate(double fps)
{
    // Shows six decimals, for example 29.970000 fps.
    pFrameRateShowLabel->setText(QString::asprintf("%.6f", fps) + " fps");
}

void SendStreaming::showTextSlot()
{
    showFrameRate(task->getVideoStitchFrameRate());
    // Text is appended only when the task returned some.
    task->getLog(logText);
    if (!logText.empty())
        textBrowser->append(QString::fromLocal8Bit(logText.c_str()));
}

void SendStreaming::showHelpInfoSlot()
{
    QMessageBox box(QMessageBox::NoIcon, tr("Information"),
        tr("X264: Software encoder, and it generates the best quality compressed video among the listed video "
           "encoders. This encoder may render CPU under heavy workload and cost much more time to encode a video "
           "frame than the other two encoders. If you choose this encoder, you can have a live stream test with "
           "your desired resolution and bit rate settings before launching your formal live stream. It is not "
           "recommended to choose this encoder if the CPU workload is always above 90% in your test.\n\nIntel "
           "Quick Sync Video: Intel processor has a hardware accelerated video encoder accompanying its integrated "
           "graphics card. This encoder generates competent quality compressed video. Moreover, hardware encoding "
           "does not utilize CPU, so that CPU is freed to execute other tasks. Notice that you need to do some "
           "setup to enable this encoder if your computer has a discrete graphic card (from NVIDIA or AMD) "
           "installed:\n    Step 1, enter BIOS setup mode after you boot your computer, activate the option that "
           "enables your computer to simultaneously work with integrated and discrete graphics cards. Such setup "
           "varies from a main board vendor to another. Please refer to main board user manual. For example, for "
           "Gigabyte main board, you should choose [IGFX] in [Init Display First] in the [Peripheral] Tab in BIOS "
           "setup.\n    Step 2, plug your monitor's DVI/VGA/HDMI cable to the corresponding port on your main "
           "board interface, which ensures that Intel's integrated graphics card is in use and hardware "
           "accelerated encoder is activated.\n\nNVENC: NVIDIA's hardware video encoding solution, make sure you "
           "have an NVIDIA's graphics card installed."),
        QMessageBox::Ok, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.button(QMessageBox::Ok)->setMinimumWidth(60);
    box.setStyleSheet(messageBoxStyle);
    box.exec();
}

void SendStreaming::fillExposureRow(const QStringList& values)
{
    // Signals are blocked so that refilling does not fire cellChanged and enable Apply.
    const bool blocked = exposureTable->blockSignals(true);
    exposureTable->clear();
    exposureTable->setRowCount(1);
    // One row is built, with one column per value and columns headed 1 to n.
    exposureTable->setColumnCount(values.size());
    exposureTable->setVerticalHeaderLabels({tr("Exposure")});
    QStringList headers;
    for (int i = 0; i < values.size(); i++)
    {
        headers << QString::number(i + 1);
        auto* item = new QTableWidgetItem(values[i]);
        item->setTextAlignment(Qt::AlignCenter);
        exposureTable->setItem(0, i, item);
    }
    exposureTable->setHorizontalHeaderLabels(headers);
    exposureTable->blockSignals(blocked);
}

void SendStreaming::VideoDeviceNumChanged()
{
    QStringList ones;
    // A new number of videos resets each exposure to 1 and leaves Apply off.
    for (int i = 0; i < task->getNumVideos(); i++)
        ones << "1";
    fillExposureRow(ones);
    pApplyBtn->setEnabled(false);
}

void SendStreaming::AutoCalcSlot()
{
    std::vector<double> exposures;
    // If calculation fails, the table keeps its values and Apply its state.
    if (!task->calcExposures(exposures))
        return;
    const int n = task->getNumVideos();
    QStringList values;
    for (int i = 0; i < n; i++)
        values << (i < static_cast<int>(exposures.size()) ? QString::number(exposures[i], 'g', 6) : QString());
    fillExposureRow(values);
    pApplyBtn->setEnabled(true);
}

void SendStreaming::ApplySlot()
{
    if (exposureTable->rowCount() > 0)
    {
        std::vector<double> exposures;
        for (int c = 0; c < exposureTable->columnCount(); c++)
        {
            QTableWidgetItem* item = exposureTable->item(0, c);
            bool ok = false;
            const double v = item ? item->text().toDouble(&ok) : 0;
            // Cells that do not parse are skipped, so the count shrinks. For example, with four
            // videos and one empty cell, three values are read and nothing is applied.
            if (ok)
                exposures.push_back(v);
        }
        // Exposures reach the task only when every video has a value.
        if (static_cast<int>(exposures.size()) == task->getNumVideos())
            task->setExposures(exposures);
    }
    // Apply turns off whether or not anything was sent.
    pApplyBtn->setEnabled(false);
}

void SendStreaming::ResetSlot()
{
    QStringList ones;
    for (int i = 0; i < task->getNumVideos(); i++)
        ones << "1";
    fillExposureRow(ones);
    // Unlike a change in the number of videos, this leaves Apply on so that the ones can be sent
    // to the task.
    pApplyBtn->setEnabled(true);
}

void SendStreaming::cellChanged(int, int)
{
    // Any cell edit makes Apply available.
    pApplyBtn->setEnabled(true);
}
