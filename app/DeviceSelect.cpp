/*
 * Two-page wizard. The constructor copies the lens type and field of view from the settings into
 * members, builds both pages and connects the combos and the edit to slots that only record
 * indices and values. Entering the second page queries the ticked cameras, keeps the candidate
 * modes every one of them supports and rebuilds the audio list. The getters check the recorded
 * indices against those lists, and done writes the lens choice back only when the wizard is
 * accepted.
 */
#include "app/DeviceSelect.h"

#include "app/AppConfig.h"
#include "app/DeviceInfoTabelView.h"
#include "app/DialogLook.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWizardPage>

#include <algorithm>

namespace
{

const char* const buttonStyle =
    "QPushButton{background-color:rgb(80,80,80); color:rgb(255,255,255); border:none}"
    "QPushButton:hover{background-color:rgb(19,188,158)}";
const char* const pageStyle = "border-color: rgb(68, 68, 68);background:rgb(68,68,68)";
const char* const comboStyle =
    "QComboBox{background:rgb(80,80,80); color:rgb(255,255,255); border:1px solid rgb(110,110,110)}"
    "QComboBox QAbstractItemView{background:rgb(80,80,80); color:rgb(255,255,255);"
    " selection-background-color:rgb(19,188,158)}";

// The camera modes the wizard offers, in combo order.
const DeviceSelect::VideoMode candidateModes[] = {
    {1920, 1080, 30}, {1920, 1080, 15}, {1280, 720, 30}, {1280, 720, 15}};

QFont pageFont()
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPointSize(12);
    return font;
}

// The size is in pixels, so these labels do not scale with the font's point setting.
QFont largeFont()
{
    QFont font;
    font.setPixelSize(20);
    return font;
}

} // namespace

DeviceSelect::DeviceSelect(AppConfig* config, QWidget* parent)
    : QWizard(parent), settings(config), lensType(config->LensType), fov(config->LensFov)
{
    // Blocks input to the parent window and its ancestors only, not to the whole application.
    setWindowModality(Qt::WindowModal);
    setWizardStyle(QWizard::ClassicStyle);
    resize(600, 450);
    setStyleSheet("background-color: rgb(68, 68, 68);");

    createSrcVideoPage();
    createVideoParamPage();
    // page2Id is what videoDevicesSelected compares against to detect entry to the second page.
    page1Id = addPage(page1);
    page2Id = addPage(page2);

    // These connections follow the page building because the widgets are created there, and follow
    // the lens combo's initial setCurrentIndex, which therefore does not reach the slot.
    connect(lensCombo, SIGNAL(currentIndexChanged(int)), this, SLOT(deviceIndexChanged(int)));
    connect(videoModeCombo, SIGNAL(currentIndexChanged(int)), this, SLOT(videoParamIndexChanged(int)));
    // Fires on every page change, including a move back to the first page.
    connect(this, SIGNAL(currentIdChanged(int)), this, SLOT(videoDevicesSelected(int)));
    connect(fovEdit, SIGNAL(textChanged(const QString&)), this, SLOT(lensFovChanged(const QString&)));
    connect(audioCombo, SIGNAL(currentIndexChanged(int)), this, SLOT(audioParamIndexChanged(int)));

    // Closing the wizard does not end the application, even when it is the last window open.
    setAttribute(Qt::WA_QuitOnClose, false);
}

void DeviceSelect::showEvent(QShowEvent* event)
{
    QWizard::showEvent(event);
    // 600 x 450, or more where the page needs it at this machine's fonts.
    QWizardPage* page = currentPage();
    if (!page)
        return;
    // Example: a page hint of 620x430 against a page size of 580x400 leaves 40x30 missing, so the
    // window grows by 40 and 30; a negative component stays 0.
    const QSize missing = page->minimumSizeHint() - page->size();
    if (missing.width() > 0 || missing.height() > 0)
        resize(width() + std::max(0, missing.width()), height() + std::max(0, missing.height()));
}

void DeviceSelect::createSrcVideoPage()
{
    styleWizardButtons(this, buttonStyle);

    page1 = new QWizardPage(this);
    page1->setStyleSheet(pageStyle);
    const QFont font = pageFont();

    lensTypeLabel = new QLabel(tr("Lens Type"), page1);
    lensTypeLabel->setObjectName("pLensTypeLabel");
    lensTypeLabel->setFont(font);
    // The sizes of the design are minimums: the texts at the machine's fonts decide.
    lensTypeLabel->setMinimumWidth(80);

    lensCombo = new QComboBox(page1);
    lensCombo->setObjectName("comboBox");
    lensCombo->setStyleSheet(comboStyle);
    lensCombo->setFont(font);
    // The entries in the order of the settings' numbers.
    lensCombo->addItem(tr("FullFrame"));
    lensCombo->addItem(tr("Circle Fisheye"));
    // The entry index is the settings' lens number, which relies on the entries having been added
    // in that order.
    lensCombo->setCurrentIndex(settings->LensType);
    fitComboToEntries(lensCombo, 100);

    fovLabel = new QLabel("FOV", page1);
    fovLabel->setObjectName("mFov");
    fovLabel->setFont(font);
    fovLabel->setMinimumWidth(60);

    fovEdit = new QLineEdit(page1);
    fovEdit->setObjectName("mFov");
    fovEdit->setAlignment(Qt::AlignCenter);
    fovEdit->setFont(font);
    fovEdit->setText(QString::number(settings->LensFov, 'g', 6));
    // Accepts only an optional minus followed by digits, such as "-12" or "190".
    fovEdit->setValidator(new QRegExpValidator(QRegExp("[-]{0,1}[0-9]+"), fovEdit));
    fovEdit->setStyleSheet("QLineEdit{border:1px solid rgb(255,255,255,80)}");

    QHBoxLayout* row = new QHBoxLayout;
    row->addWidget(lensTypeLabel);
    row->addWidget(lensCombo);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(fovLabel);
    row->addWidget(fovEdit);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    deviceTable = new DeviceInfoTabelView(page1);
    deviceTable->setObjectName("inputSel");

    QVBoxLayout* layout = new QVBoxLayout(page1);
    layout->addLayout(row);
    layout->addWidget(deviceTable);
}

void DeviceSelect::createVideoParamPage()
{
    page2 = new QWizardPage(this);
    page2->setStyleSheet(pageStyle);
    const QFont font = largeFont();

    gridLayout = new QGridLayout(page2);
    gridLayout->setObjectName("gridLayout");

    videoParamLabel = new QLabel(tr("Video Parameter"), page2);
    videoParamLabel->setObjectName("pSaveParmLabel");
    videoParamLabel->setFont(font);
    videoModeCombo = new QComboBox(page2);
    videoModeCombo->setObjectName("pInputVideoParamCombox");
    videoModeCombo->setMinimumWidth(300);
    videoModeCombo->setFont(font);
    videoModeCombo->setStyleSheet(comboStyle);

    audioLabel = new QLabel(tr("Audio Device"), page2);
    audioLabel->setObjectName("pAudioLabel");
    audioLabel->setFont(font);
    audioCombo = new QComboBox(page2);
    audioCombo->setObjectName("pInputAudioParamCombox");
    audioCombo->setMinimumWidth(300);
    audioCombo->setFont(font);
    audioCombo->setStyleSheet(comboStyle);

    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 2);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    gridLayout->addWidget(videoParamLabel, 1, 1);
    gridLayout->addWidget(videoModeCombo, 1, 2);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 3);
    gridLayout->addWidget(audioLabel, 2, 1);
    gridLayout->addWidget(audioCombo, 2, 2);
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 2);
}

void DeviceSelect::deviceIndexChanged(int index)
{
    lensType = index;
}

void DeviceSelect::lensFovChanged(const QString& text)
{
    bool ok = false;
    const float value = text.toFloat(&ok);
    // Empty text or a lone "-" does not convert, so fov becomes 0 until valid digits follow.
    fov = ok ? value : 0.0f;
}

void DeviceSelect::videoParamIndexChanged(int index)
{
    videoModeIndex = index;
}

void DeviceSelect::audioParamIndexChanged(int index)
{
    audioIndex = index;
}

void DeviceSelect::videoDevicesSelected(int id)
{
    // Entering the first page, including after back(), does nothing.
    if (id != page2Id)
        return;

    std::vector<DeviceRecord> checked;
    deviceTable->checkedDevices(checked);
    // With nothing ticked, the lists are cleared, a warning is shown and the wizard returns to the
    // first page; that move fires this slot again with page1Id, which returns early.
    if (checked.empty())
    {
        videoModeCombo->clear();
        audioCombo->clear();
        videoModes.clear();
        audioDevices.clear();
        showWarningBox(tr("Warning"), tr("You didn't select any Device!\n Back to select!"));
        back();
        return;
    }

    // One capability list per ticked camera, in the same order.
    std::vector<std::vector<avp::VideoDeviceCaps>> caps(checked.size());
    for (size_t i = 0; i < checked.size(); i++)
        avp::listVideoDeviceOptions(checked[i], caps[i]);

    videoModes.clear();
    // Clearing the combo emits index -1, so videoModeIndex becomes -1; adding the first entry then
    // sets it to 0. When no mode survives, it stays -1.
    videoModeCombo->clear();
    for (const VideoMode& mode : candidateModes)
    {
        // A mode stays only if every camera supports it; for example, if one camera offers only
        // 1280x720 at 30 fps, that is the combo's only entry.
        bool everyDevice = true;
        for (const auto& c : caps)
            everyDevice = everyDevice && avp::supportsVideoFormat(c, mode.width, mode.height, mode.fps);
        if (!everyDevice)
            continue;
        videoModes.push_back(mode);
        // Example label: "(1920x1080)@ 30.0000FPS".
        videoModeCombo->addItem(QString("(%1x%2)@ %3FPS")
                                    .arg(mode.width)
                                    .arg(mode.height)
                                    .arg(QString::asprintf("%.4f", mode.fps)));
    }

    // The devices are listed again on each entry to the page; only records of type 0 become audio
    // choices, after a "No Audio" entry of type -1 at index 0.
    std::vector<DeviceRecord> all;
    avp::listDirectShowDevices(all);
    DeviceRecord none;
    none.type = -1;
    none.name = "No Audio";
    audioDevices.assign(1, none);
    for (const DeviceRecord& d : all)
    {
        if (d.type == 0)
            audioDevices.push_back(d);
    }
    audioCombo->clear();
    for (const DeviceRecord& d : audioDevices)
        audioCombo->addItem(QString::fromStdString(d.name));
}

void DeviceSelect::selectedVideoDevices(std::vector<DeviceRecord>& out)
{
    deviceTable->checkedDevices(out);
}

void DeviceSelect::selectedVideoMode(int& width, int& height, double& fps)
{
    // -1 after the combo has been emptied, or any stale index, gives zeros.
    if (videoModeIndex < 0 || videoModeIndex >= static_cast<int>(videoModes.size()))
    {
        width = 0;
        height = 0;
        fps = 0;
        return;
    }
    const VideoMode& mode = videoModes[videoModeIndex];
    width = mode.width;
    height = mode.height;
    fps = mode.fps;
}

void DeviceSelect::selectedAudioDevice(DeviceRecord& out)
{
    // An out-of-range index gives the same "No Audio" record that heads the list.
    if (audioIndex >= 0 && audioIndex < static_cast<int>(audioDevices.size()))
    {
        out = audioDevices[audioIndex];
        return;
    }
    out = DeviceRecord();
    out.type = -1;
    out.name = "No Audio";
}

void DeviceSelect::done(int result)
{
    // A cancelled wizard leaves the settings as they were.
    if (result == QDialog::Accepted)
    {
        // fov may be 0 here when the edit held no number.
        settings->LensType = lensType;
        settings->LensFov = fov;
    }
    QWizard::done(result);
}
