/*
 * Runs the first setup page: a step bar, a stitching-parameter panel and a grid of camera
 * previews, swapped by the prev and next buttons. Opening devices goes through a DeviceSelect
 * dialog, reopens the task's sources and builds one viewer per camera. frameTimer then fills those
 * viewers from the task's latest frames, and hands a snapshot to the parameter dialog when that
 * dialog asks for one. The parameter panel picks a ZTVO or PTGUI file and a 2:1 panorama size,
 * writing each choice straight into the shared AppConfig; completing it restarts stitching in the
 * task and emits clickComplete. Reopening devices also makes the live page stop its outputs and
 * retime its own timer.
 */
#include "app/SourceVideo.h"

#include "app/AppConfig.h"
#include "app/DeviceSelect.h"
#include "app/OutputSizes.h"
#include "app/SendStreaming.h"
#include "app/UserGuide.h"
#include "app/VRCompParamDlg.h"
#include "app/DialogLook.h"
#include "app/widgets/ImageViewer.h"
#include "app/widgets/QFilePickerCtrl.h"
#include "avp/devices/DeviceListing.h"
#include "calib/driver/ConvertImage.h"
#include "task/PanoramaLiveStreamTask2.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExpValidator>
#include <QSpacerItem>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

namespace
{

// Panorama sizes for the resolution combo, in item order 1.5K, 2K, 3K, 4K. Each is 2:1, so index 1
// gives 2048 by 1024.
const int stitchSizes[][2] = {{1440, 720}, {2048, 1024}, {3072, 1536}, {4096, 2048}};

// The frame as an image matrix over its pixels (no copy); empty for other pixel types.
cv::Mat frameMat(const avp::AudioVideoFrame& frame)
{
    // A frame without plane data yields an empty matrix, which showFramesSlot skips.
    if (!frame.data[0])
        return cv::Mat();
    // The matrix borrows the frame's buffer, so it is usable only while the frame's data is.
    // steps[0] is passed as the row stride so padded rows line up. BGR24 maps to three channels
    // and BGR32 to four.
    if (frame.pixelType == avp::PixelTypeBGR24)
        return cv::Mat(frame.height, frame.width, CV_8UC3, frame.data[0], static_cast<size_t>(frame.steps[0]));
    if (frame.pixelType == avp::PixelTypeBGR32)
        return cv::Mat(frame.height, frame.width, CV_8UC4, frame.data[0], static_cast<size_t>(frame.steps[0]));
    return cv::Mat();
}

} // namespace

// Members start from the saved settings, so the panel and the slots begin with the last run's
// choices.
SourceVideo::SourceVideo(PanoramaLiveStreamTask2* liveTask, SendStreaming* page, AppConfig* config, QWidget* parent)
    : QWidget(parent), settings(config), task(liveTask), livePage(page)
{
    resolutionIndex = settings->stitchResIndex;
    blendIndex = settings->mergIndex;
    width = settings->stitchPanoWidth;
    height = settings->stitchPanoHeight;
    cudaFlag = settings->isCuda;
    // Created before connectSignals, which binds its timeout to showFramesSlot.
    frameTimer = new QTimer(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The three builders create the widgets that the layout adds below and that connectSignals
    // wires, so they must run first.
    setupStepBar();
    setupParamPanel();
    setupPreview();
    layout->addWidget(stepBar);
    layout->addWidget(paramPanel, 1);
    layout->addWidget(previewArea, 1);

    // Notice window shown by completeParaStepSlot while stitching starts.
    initDialog = new QDialog(this);
    initDialog->setFixedSize(180, 60);
    initDialog->setWindowTitle(tr("initialization"));
    initDialog->setStyleSheet("background-color: rgb(80,80,80);color: rgb(255, 255, 255);");
    auto* initLabel = new QLabel(tr("initializing..."), initDialog);
    initLabel->setFixedSize(180, 60);
    initLabel->setAlignment(Qt::AlignCenter);

    connectSignals();
    // The page opens on the preview area; the parameter panel is reached with the next-step
    // button.
    paramPanel->hide();
    // Polls every 30 ms until devices are opened; showFramesSlot returns early while the task has
    // no frames. inputVideoData later sets the period from the frame rate.
    frameTimer->start(30);
}

SourceVideo::~SourceVideo()
{
    // Stopped first so no further timeout reaches showFramesSlot while the page is torn down.
    frameTimer->stop();
}

void SourceVideo::setupStepBar()
{
    stepBar = new QFrame(this);
    stepBar->setFixedHeight(100);
    stepBar->setFrameShape(QFrame::Panel);
    stepBar->setFrameShadow(QFrame::Raised);
    stepBar->setContentsMargins(0, 0, 0, 0);
    stepBar->setStyleSheet("background:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 rgb(90,90,90), stop: 0.4 "
                           "rgb(80,80,80), stop: 1.0 rgb(70,70,70)); border: none; color:rgb(255, 255, 255);");
    QFont font("微软雅黑");
    font.setPointSize(12);
    stepBar->setFont(font);
    auto* verticalLayout = new QHBoxLayout(stepBar);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setContentsMargins(12, 0, 0, 0);
    verticalLayout->addItem(new QSpacerItem(20, 120, QSizePolicy::Expanding, QSizePolicy::Minimum));
    const QString style = "QToolButton{background:rgb(19,188,158);border-radius:40px;border:4px groove "
                          "rgb(110,110,110);} QToolButton:hover{background:rgb(29,168,148);} "
                          "QToolButton:disabled{background:rgb(108,108,108);}";
    // Each button is 80 by 80 with a 40 px border radius, half its side, so the style draws it
    // round. Buttons are added left to right after the expanding spacer.
    auto makeButton = [&](const QString& tip, const char* icon) {
        auto* b = new QToolButton(stepBar);
        b->setFixedSize(80, 80);
        b->setIconSize(QSize(50, 50));
        b->setIcon(QIcon(icon));
        b->setToolTip(tip);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setStyleSheet(style);
        verticalLayout->addWidget(b);
        return b;
    };
    openDevicesBtn = makeButton(tr("open devices"), ":/images/inputVideo_en.png");
    openDevicesBtn->setCheckable(true);
    prevStepBtn = makeButton(tr("Prev Step"), ":/images/arrow-left.png");
    // Both step buttons stay off until inputVideoData has opened devices.
    prevStepBtn->setEnabled(false);
    nextStepBtn = makeButton(tr("Next Step"), ":/images/arrow-right.png");
    nextStepBtn->setEnabled(false);
    helpBtn = makeButton(tr("Help"), ":/images/help_en.png");
    aboutBtn = makeButton(tr("About Us"), ":/images/about_en.png");
}

void SourceVideo::setupParamPanel()
{
    paramPanel = new QWidget(this);
    paramPanel->setObjectName("widget");
    QFont font = paramPanel->font();
    font.setPixelSize(25);
    paramPanel->setFont(font);
    paramPanel->setStyleSheet(
        "QWidget{color:rgb(255,255,255);font-size:25px;} QLineEdit{background:rgb(68,68,68);} "
        "QLineEdit:disabled,QComboBox:disabled,QLabel:disabled,QCheckBox:disabled{color:rgb(150,150,150);} "
        "QPushButton{background:rgb(19,188,158);border-radius:15px;border:4px groove rgb(110,110,110);} "
        "QPushButton:hover{background:rgb(29,168,148);} QPushButton:disabled{background:rgb(108,108,108);}");

    auto* pGlobalHlayout = new QHBoxLayout(paramPanel);
    pGlobalHlayout->setObjectName("pGlobalHlayout");
    auto* horizontalLayout_4 = new QHBoxLayout;
    horizontalLayout_4->setObjectName("horizontalLayout_4");
    auto* pMidVLayout = new QVBoxLayout;
    pMidVLayout->setObjectName("pMidVLayout");

    pStitchParaSetGpx = new QGroupBox(tr("Parameter Selection"), paramPanel);
    pStitchParaSetGpx->setObjectName("pStitchParaSetGpx");
    auto* paramLayout = new QVBoxLayout(pStitchParaSetGpx);
    auto* pTopHLayout = new QHBoxLayout;
    pTopHLayout->setObjectName("pTopHLayout");
    pZTVORadio = new QRadioButton(tr("ZTVO"), pStitchParaSetGpx);
    pZTVORadio->setObjectName("pZTVORadio");
    pZTVORadio->setFixedWidth(120);
    pUsParmeterLine = new QFilePickerCtrl(pStitchParaSetGpx);
    pUsParmeterLine->setObjectName("pUsParmeterLine");
    pUsParmeterLine->setMinimumSize(600, 60);
    pUsParmeterLine->ownFormatFilter = true;
    pTopHLayout->addWidget(pZTVORadio);
    pTopHLayout->addWidget(pUsParmeterLine, 1);
    paramLayout->addLayout(pTopHLayout);
    auto* pMidHlayout = new QHBoxLayout;
    pMidHlayout->setObjectName("pMidHlayout");
    pReCompParaBtn = new QPushButton(pStitchParaSetGpx);
    pReCompParaBtn->setObjectName("pReCompParaBtn");
    pReCompParaBtn->setFixedSize(100, 100);
    pReCompParaBtn->setIcon(QIcon(":/images/cparam_en.png"));
    pReCompParaBtn->setIconSize(QSize(80, 80));
    pReCompParaBtn->setToolTip(tr("Computing Parameter"));
    pMidHlayout->addSpacing(120);
    pMidHlayout->addWidget(pReCompParaBtn);
    pMidHlayout->addStretch(1);
    paramLayout->addLayout(pMidHlayout);
    auto* pBottomHLayout = new QHBoxLayout;
    pBottomHLayout->setObjectName("pBottomHLayout");
    pPTGUIRadio = new QRadioButton(tr("PTGUI"), pStitchParaSetGpx);
    pPTGUIRadio->setObjectName("pPTGUIRadio");
    pPTGUIRadio->setFixedWidth(120);
    pPTGUIParaLine = new QFilePickerCtrl(pStitchParaSetGpx);
    pPTGUIParaLine->setObjectName("pPTGUIParaLine");
    pPTGUIParaLine->setMinimumSize(600, 40);
    pBottomHLayout->addWidget(pPTGUIRadio);
    pBottomHLayout->addWidget(pPTGUIParaLine, 1);
    paramLayout->addLayout(pBottomHLayout);
    pMidVLayout->addWidget(pStitchParaSetGpx);

    pPanoVideoResGpx = new QGroupBox(tr("Panorama Video Setting"), paramPanel);
    pPanoVideoResGpx->setObjectName("pPanoVideoResGpx");
    auto* resLayout = new QHBoxLayout(pPanoVideoResGpx);
    pResolutionLabel = new QLabel(tr("Resolution"), pPanoVideoResGpx);
    pResolutionLabel->setObjectName("pResolutionLabel");
    pResolutionCombox = new QComboBox(pPanoVideoResGpx);
    pResolutionCombox->setObjectName("pResolutionCombox");
    pResolutionCombox->addItems({tr("1.5K"), tr("2K"), tr("3K"), tr("4K")});
    // A saved index is clamped to the four items, e.g. 7 selects 4K.
    pResolutionCombox->setCurrentIndex(qBound(0, settings->stitchResIndex, 3));
    pResolutionCheckBox = new QCheckBox(tr("Auto"), pPanoVideoResGpx);
    pResolutionCheckBox->setObjectName("pResolutionCheckBox");
    pResolutionCheckBox->setChecked(settings->stitchResAutoCheck);
    nPanoWidthLabel = new QLabel(tr("Width"), pPanoVideoResGpx);
    nPanoWidthLabel->setObjectName("nPanoWidthLabel");
    nPanoWidthLabel->setFixedWidth(80);
    // Width label and edit are never enabled; the width is always derived as twice the height in
    // heightChanging.
    nPanoWidthLabel->setEnabled(false);
    pPanoWidthLineEdit = new QLineEdit(QString::number(settings->stitchPanoWidth), pPanoVideoResGpx);
    pPanoWidthLineEdit->setObjectName("pPanoWidthLineEdit");
    pPanoWidthLineEdit->setFixedWidth(80);
    pPanoWidthLineEdit->setEnabled(false);
    nPanoHeightLabel = new QLabel(tr("Height"), pPanoVideoResGpx);
    nPanoHeightLabel->setObjectName("nPanoHeightLabel");
    pPanoHeightLineEdit = new QLineEdit(QString::number(settings->stitchPanoHeight), pPanoVideoResGpx);
    pPanoHeightLineEdit->setObjectName("pPanoHeightLineEdit");
    pPanoHeightLineEdit->setFixedWidth(80);
    // Digits only: a panorama size is positive (and made even when it is used).
    auto* sizeValidator = new QRegExpValidator(QRegExp("[0-9]{1,4}"), this);
    pPanoWidthLineEdit->setValidator(new QRegExpValidator(QRegExp("[0-9]{1,5}"), this));
    pPanoHeightLineEdit->setValidator(sizeValidator);
    auto* blendLabel = new QLabel(tr("Blending Algorithm"), pPanoVideoResGpx);
    blendLabel->setObjectName("pMergAlgrithmLabel");
    pMergAlgrithmCombox = new QComboBox(pPanoVideoResGpx);
    pMergAlgrithmCombox->setObjectName("pMergAlgrithmCombox");
    pMergAlgrithmCombox->addItems({tr("Simple Blending"), tr("Muti-Band Blending")});
    pMergAlgrithmCombox->setCurrentIndex(qBound(0, settings->mergIndex, 1));
    pCudaSpeedCheckBox = new QCheckBox(tr("CUDA"), pPanoVideoResGpx);
    pCudaSpeedCheckBox->setObjectName("pCudaSpeedCheckBox");
    // The CUDA box is shown checked and locked. cudaFlag still comes from settings, because
    // stateChanged is connected only later.
    pCudaSpeedCheckBox->setChecked(true);
    pCudaSpeedCheckBox->setEnabled(false);
    // The settings bar shows these widgets in this list's order; the stretch keeps them packed
    // left.
    for (QWidget* w : std::initializer_list<QWidget*>{pResolutionLabel, pResolutionCombox, pResolutionCheckBox,
             nPanoWidthLabel, pPanoWidthLineEdit, nPanoHeightLabel, pPanoHeightLineEdit, blendLabel,
             pMergAlgrithmCombox, pCudaSpeedCheckBox})
        resLayout->addWidget(w);
    resLayout->addStretch(1);
    pPanoVideoResGpx->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    pMidVLayout->addWidget(pPanoVideoResGpx);
    pMidVLayout->addStretch(1);
    horizontalLayout_4->addLayout(pMidVLayout, 1);

    pCompleteBtn = new QPushButton(paramPanel);
    pCompleteBtn->setObjectName("pCompleteBtn");
    pCompleteBtn->setFixedSize(100, 100);
    pCompleteBtn->setIcon(QIcon(":/images/stitchBtn_en.png"));
    pCompleteBtn->setIconSize(QSize(80, 80));
    pCompleteBtn->setToolTip(tr("Stitch Video"));
    horizontalLayout_4->addWidget(pCompleteBtn, 0, Qt::AlignVCenter);
    pGlobalHlayout->addLayout(horizontalLayout_4);

    // The choice of the last run, and the "Auto" state with its enabled widgets.
    const bool own = settings->isZTVOCheck;
    // The radios are exclusive siblings in the group box. The enabled picker and the compute
    // button follow the saved choice.
    pZTVORadio->setChecked(own);
    pPTGUIRadio->setChecked(!own);
    pUsParmeterLine->setEnabled(own);
    pReCompParaBtn->setEnabled(own);
    pPTGUIParaLine->setEnabled(!own);
    pUsParmeterLine->setFilePath(settings->paramFilePath);
    pPTGUIParaLine->setFilePath(settings->Pt_filePath);
    const bool autoSize = settings->stitchResAutoCheck;
    // With Auto on, the size comes from the resolution combo and the height edit is locked; with
    // Auto off it is the reverse.
    pResolutionLabel->setEnabled(autoSize);
    pResolutionCombox->setEnabled(autoSize);
    nPanoHeightLabel->setEnabled(!autoSize);
    pPanoHeightLineEdit->setEnabled(!autoSize);
}

void SourceVideo::setupPreview()
{
    previewArea = new QWidget(this);
    // inputVideoData adds viewers to this grid, two per row.
    previewGrid = new QGridLayout(previewArea);
    previewGrid->setContentsMargins(0, 0, 0, 0);
}

void SourceVideo::connectSignals()
{
    // String-based connections are resolved at run time. A renamed slot or a changed signature
    // only logs a warning, and the control then does nothing.
    connect(prevStepBtn, SIGNAL(clicked(bool)), this, SLOT(preStepSlot(bool)));
    connect(nextStepBtn, SIGNAL(clicked(bool)), this, SLOT(nextStepSlot(bool)));
    connect(helpBtn, SIGNAL(clicked(bool)), this, SLOT(helpSlot(bool)));
    connect(aboutBtn, SIGNAL(clicked(bool)), this, SLOT(aboutSlot(bool)));
    connect(pCompleteBtn, SIGNAL(clicked(bool)), this, SLOT(completeParaStepSlot(bool)));
    connect(openDevicesBtn, SIGNAL(clicked(bool)), this, SLOT(inputVideoData(bool)));
    connect(pZTVORadio, SIGNAL(clicked(bool)), this, SLOT(ztVORadio_enable_slot(bool)));
    connect(pPTGUIRadio, SIGNAL(clicked(bool)), this, SLOT(ptGUIRadio_enable_slot(bool)));
    connect(pReCompParaBtn, SIGNAL(clicked(bool)), this, SLOT(pReCompParaBtnSlot(bool)));
    connect(pUsParmeterLine, SIGNAL(filePathChanged()), this, SLOT(pUsParam_Path_slot()));
    connect(pPTGUIParaLine, SIGNAL(filePathChanged()), this, SLOT(ptGUI_Path_slot()));
    connect(pPanoWidthLineEdit, SIGNAL(textChanged(const QString&)), this, SLOT(widthChanging(const QString&)));
    connect(pPanoHeightLineEdit, SIGNAL(textChanged(const QString&)), this, SLOT(heightChanging(const QString&)));
    connect(pResolutionCombox, SIGNAL(currentIndexChanged(int)), this, SLOT(pResolutionIndexChanged(int)));
    connect(pMergAlgrithmCombox, SIGNAL(currentIndexChanged(int)), this, SLOT(pMergAlgrithmIndexChanged(int)));
    connect(pResolutionCheckBox, SIGNAL(stateChanged(int)), this, SLOT(resStateChanged(int)));
    connect(pCudaSpeedCheckBox, SIGNAL(stateChanged(int)), this, SLOT(cudaStateChanged(int)));
    connect(frameTimer, SIGNAL(timeout()), this, SLOT(showFramesSlot()));
    // A typed height is shown as it is used once the field is left.
    connect(pPanoHeightLineEdit, &QLineEdit::editingFinished, this, [this] {
        // Rewriting the text fires textChanged, so heightChanging runs again with the value in
        // use.
        if (pPanoHeightLineEdit->text() != QString::number(height))
            pPanoHeightLineEdit->setText(QString::number(height));
    });
}

void SourceVideo::widthChanging(const QString& text)
{
    // Reached mostly through heightChanging's setText, since the width edit is disabled. This is
    // where the derived width reaches settings.
    width = text.toInt();
    settings->stitchPanoWidth = width;
}

void SourceVideo::heightChanging(const QString& text)
{
    // The typed value passes through boundedEvenHeight, and width is forced to twice the result;
    // e.g. if 1000 comes back unchanged, width becomes 2000. Empty or non-numeric text gives toInt
    // 0 before bounding.
    height = boundedEvenHeight(text.toInt());
    width = 2 * height;
    // Setting the width text reaches widthChanging, which stores the width in settings.
    pPanoWidthLineEdit->setText(QString::number(width));
    settings->stitchPanoHeight = height;
}

void SourceVideo::cudaStateChanged(int state)
{
    // Any nonzero state, checked or partially checked, counts as on.
    cudaFlag = state != 0;
    settings->isCuda = cudaFlag;
}

void SourceVideo::resStateChanged(int state)
{
    const bool on = state != 0;
    if (on)
    {
        pResolutionLabel->setEnabled(true);
        pResolutionCombox->setEnabled(true);
        // Auto always starts at 2K. When index 1 is already current, setCurrentIndex would emit
        // nothing, so the slot is called directly to reapply 2048 by 1024.
        if (pResolutionCombox->currentIndex() != 1)
            pResolutionCombox->setCurrentIndex(1);
        else
            pResolutionIndexChanged(1);
        nPanoHeightLabel->setEnabled(false);
        pPanoHeightLineEdit->setEnabled(false);
    }
    else
    {
        nPanoHeightLabel->setEnabled(true);
        pPanoHeightLineEdit->setEnabled(true);
        pResolutionLabel->setEnabled(false);
        pResolutionCombox->setEnabled(false);
    }
    // Stored on every change so the next run restores the same Auto state.
    settings->stitchResAutoCheck = on;
}

void SourceVideo::pResolutionIndexChanged(int index)
{
    settings->stitchResIndex = index;
    // An index outside the table, such as -1 from a cleared combo, leaves the sizes as they are.
    if (index < 0 || index > 3)
        return;
    resolutionIndex = index;
    width = stitchSizes[index][0];
    height = stitchSizes[index][1];
    // Writing the height edit runs heightChanging, which recomputes the width and saves the
    // height.
    pPanoHeightLineEdit->setText(QString::number(height));
}

void SourceVideo::pMergAlgrithmIndexChanged(int index)
{
    blendIndex = index;
    settings->mergIndex = index;
}

void SourceVideo::preStepSlot(bool)
{
    // Back to the camera previews. Only one step button is enabled at a time: the one that leads
    // to the hidden view.
    paramPanel->hide();
    previewArea->show();
    prevStepBtn->setEnabled(false);
    nextStepBtn->setEnabled(true);
}

void SourceVideo::nextStepSlot(bool)
{
    paramPanel->show();
    previewArea->hide();
    prevStepBtn->setEnabled(true);
    nextStepBtn->setEnabled(false);
}

void SourceVideo::helpSlot(bool)
{
    openUserGuide();
}

void SourceVideo::aboutSlot(bool)
{
    // Built on the stack and run modally; the logo is shown at half its pixel size with smooth
    // scaling.
    QMessageBox box(QMessageBox::NoIcon, tr("About Us"), tr("Contact Us: ") + projectAddress(), QMessageBox::Ok, this);
    const QPixmap logo(":/images/64.ico");
    box.setIconPixmap(logo.scaled(logo.width() / 2, logo.height() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    box.setStyleSheet(messageBoxStyle);
    box.exec();
}

void SourceVideo::removeViewers()
{
    // Each viewer is taken out of the grid before it is deleted. The list is cleared so
    // showFramesSlot's index check sees no viewers.
    for (ImageViewer* v : viewers)
    {
        previewGrid->removeWidget(v);
        delete v;
    }
    viewers.clear();
}

void SourceVideo::inputVideoData(bool)
{
    DeviceSelect wizard(settings, this);
    wizard.setWindowTitle(tr("Input Devices"));
    // Cancelling leaves the running sources, viewers and settings untouched.
    if (wizard.exec() != QDialog::Accepted)
        return;
    // The lens choice is saved even when the device selection below turns out unusable.
    settings->LensType = wizard.lensType;
    settings->LensFov = wizard.fov;

    std::vector<DeviceRecord> videoDevices;
    wizard.selectedVideoDevices(videoDevices);
    int w = 0, h = 0;
    double fps = 0;
    wizard.selectedVideoMode(w, h, fps);
    // No device, or a zero or negative mode, aborts before the task is touched.
    if (videoDevices.empty() || w <= 0 || h <= 0 || fps <= 0)
        return;

    // Preview writes pause while the task is reopened and resume only once the new viewers exist,
    // so a failed open leaves them off.
    if (!viewers.isEmpty())
        previewFlag = false;
    // closeAll then initAll resets the task before new sources are opened.
    task->closeAll();
    task->initAll();
    // closeAll stopped any output: the live page's toggles say so too.
    if (livePage->pSendStreaming->isChecked() || livePage->pStopStreaming->isChecked())
        livePage->stopForError(AsyncErrorStitch);
    removeViewers();

    // Frame period in whole milliseconds, truncated: 25 fps gives 40 ms and 30 fps gives 33 ms.
    // The live page's timer gets the same period.
    const int period = static_cast<int>(1000 / fps);
    frameTimer->start(period);
    livePage->restartFrameTimer(period);

    DeviceRecord audioDevice;
    wizard.selectedAudioDevice(audioDevice);
    // Audio is opened only for a type 0 device not named "No Audio". Otherwise the 48000 default
    // is passed along with openAudio false.
    const bool openAudio = audioDevice.type == 0 && audioDevice.name != "No Audio";
    int sampleRate = 48000;
    if (openAudio)
    {
        std::vector<avp::AudioDeviceCaps> caps;
        avp::listAudioDeviceOptions(audioDevice, caps);
        sampleRate = chooseAudioSampleRate(caps);
    }

    // The fps is passed truncated to an int, e.g. 29.97 becomes 29. On failure the task's own
    // message is shown and the page keeps no viewers.
    if (!task->openAudioVideoSources(videoDevices, w, h, static_cast<int>(fps), openAudio, audioDevice, sampleRate))
    {
        std::string text;
        task->getLastSyncErrorMessage(text);
        showWarningBox(QString(), QString::fromLocal8Bit(text.c_str()));
        return;
    }
    for (size_t i = 0; i < videoDevices.size(); i++)
    {
        auto* viewer = new ImageViewer(previewArea, true, false);
        viewers.append(viewer);
        // Viewers go two per row in device order, so device 2 lands at row 1, column 0. Index i
        // matches frame i in showFramesSlot.
        previewGrid->addWidget(viewer, static_cast<int>(i) / 2, static_cast<int>(i) % 2);
    }
    paramPanel->hide();
    previewArea->show();
    nextStepBtn->setEnabled(true);
    prevStepBtn->setEnabled(false);
    previewFlag = true;
    // Emitted after the viewers exist, so listeners see the new device count.
    emit VideoDeviceNumChanged();
}

void SourceVideo::showFramesSlot()
{
    std::vector<avp::AudioVideoFrame> frames;
    if (!task->getVideoSourceFrames(frames) || frames.empty())
        return;
    // Decided once per tick: a snapshot is taken only if one was requested and the parameter
    // dialog is still open.
    const bool snapshot = snapshotPending && paramWizard;
    QVector<QImage> images;
    for (size_t i = 0; i < frames.size(); i++)
    {
        const cv::Mat mat = frameMat(frames[i]);
        // Frames of other pixel types are skipped. A snapshot may then hold fewer images than
        // there are cameras, with later images shifted down.
        if (mat.empty())
            continue;
        // Frame i always goes to viewer i; frames beyond the viewer count are not shown.
        if (previewFlag && static_cast<int>(i) < viewers.size())
            viewers[static_cast<int>(i)]->setImagePixmap(QPixmap::fromImage(cvMat2QImage(mat)));
        if (snapshot)
            images.append(cvMat2QImage(mat));
    }
    // The flag is cleared only after delivery, so a request made while no frames arrive is kept
    // for a later tick.
    if (snapshot)
    {
        paramWizard->setImages(images);
        snapshotPending = false;
    }
}

void SourceVideo::snapImage()
{
    // The next timer tick that has frames fills the request in showFramesSlot.
    snapshotPending = true;
    std::printf("snapimage\n");
    std::fflush(stdout);
}

void SourceVideo::pReCompParaBtnSlot(bool)
{
    // The dialog lives on this stack frame. paramWizard points at it only while exec runs the
    // nested event loop, during which frameTimer keeps calling showFramesSlot.
    VRCompParamDlg wizard(settings, this);
    connect(&wizard, SIGNAL(clickSnapCatch()), this, SLOT(snapImage()));
    paramWizard = &wizard;
    if (wizard.exec() == QDialog::Accepted && !wizard.savePath.isEmpty())
        pUsParmeterLine->setFilePath(wizard.savePath);
    // Cleared before the dialog is destroyed, so no later tick reaches it and any unfilled
    // snapshot request is dropped.
    paramWizard = nullptr;
    snapshotPending = false;
}

void SourceVideo::ztVORadio_enable_slot(bool checked)
{
    // Only a click that leaves the radio checked switches the source.
    if (!checked)
        return;
    // The picker's current path is saved when the choice moves to it.
    settings->paramFilePath = pUsParmeterLine->filePath();
    settings->isZTVOCheck = true;
    pUsParmeterLine->setEnabled(true);
    pUsParmeterLine->ownFormatFilter = true;
    pPTGUIParaLine->setEnabled(false);
    pReCompParaBtn->setEnabled(true);
}

void SourceVideo::ptGUIRadio_enable_slot(bool checked)
{
    if (!checked)
        return;
    settings->Pt_filePath = pPTGUIParaLine->filePath();
    pUsParmeterLine->setEnabled(false);
    pPTGUIParaLine->setEnabled(true);
    pPTGUIParaLine->ownFormatFilter = false;
    pReCompParaBtn->setEnabled(false);
    settings->isZTVOCheck = false;
}

void SourceVideo::pUsParam_Path_slot()
{
    settings->paramFilePath = pUsParmeterLine->filePath();
}

void SourceVideo::ptGUI_Path_slot()
{
    settings->Pt_filePath = pPTGUIParaLine->filePath();
}

void SourceVideo::completeParaStepSlot(bool)
{
    const bool own = settings->isZTVOCheck;
    // The file of the active choice is used, and any warning is headed with that format's name.
    const QString path = own ? pUsParmeterLine->filePath() : pPTGUIParaLine->filePath();
    const QString prefix = own ? tr("Your Selection is ZTVO format\n") : tr("Your Selection is PTGUI format\n");
    // Converted to the local 8-bit encoding because the task takes the path as a std::string.
    const std::string localPath = path.toLocal8Bit().toStdString();
    if (path.isEmpty())
    {
        showWarningBox(tr("Warning"), prefix + tr("File Path can not be empty"));
        return;
    }
    initDialog->show();
    // Lets the notice paint before the file check and the blocking stitch start.
    QApplication::processEvents();
    // A path that is not an existing regular file, such as a folder, is refused here.
    if (!QFileInfo(path).isFile())
    {
        initDialog->hide();
        showWarningBox(tr("Warning"), prefix + tr("The file is empty, check it again ,please!"));
        return;
    }
    // A size from an older settings file is brought within the bounds, 2:1.
    settings->stitchPanoHeight = boundedEvenHeight(settings->stitchPanoHeight);
    settings->stitchPanoWidth = 2 * settings->stitchPanoHeight;
    settings->stitchedWidth = settings->stitchPanoWidth;
    settings->stitchedHeight = settings->stitchPanoHeight;
    // Any running stitch is stopped so it restarts with the new file and size.
    task->stopVideoStitch();
    const bool started = task->beginVideoStitch(localPath, settings->stitchPanoWidth, settings->stitchPanoHeight,
        settings->mergIndex != 0);
    initDialog->hide();
    // On failure the task's message is shown and the panel stays open for another try.
    if (!started)
    {
        std::string text;
        task->getLastSyncErrorMessage(text);
        showWarningBox(QString(), QString::fromLocal8Bit(text.c_str()));
        return;
    }
    // Listeners are told only after stitching has started.
    emit clickComplete();
    paramPanel->hide();
    previewArea->show();
    prevStepBtn->setEnabled(false);
    nextStepBtn->setEnabled(true);
}
