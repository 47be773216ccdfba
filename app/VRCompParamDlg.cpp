/*
 * Builds a three-page wizard that turns camera snapshots into a stitching parameter file. The
 * source page shows each snapshot with an editable image circle. The second page runs
 * StitchingParamCalculation on the snapshots and shows its preview for angle adjustment, and the
 * save page writes the file when the wizard is finished. Snapshots come from outside:
 * snapCatchSlot clears the old state and emits clickSnapCatch, and setImages installs the list
 * with one circle per image. Each page's validatePage checks a flag or the save path before the
 * wizard moves on. The wizard owns calculation and deletes it on new snapshots, before each run,
 * after export and in the destructor.
 */
#include "app/VRCompParamDlg.h"

#include "app/widgets/AdjustmentView.h"
#include "app/AppConfig.h"
#include "app/widgets/ImageViewer.h"
#include "app/widgets/QFilePickerCtrl.h"
#include "app/DialogLook.h"
#include "calib/circle/CircleDetector.h"
#include "calib/driver/StitchingParamCalculation.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cstring>
#include <vector>

namespace
{

const char* const pageStyleSheet = "border-color: rgb(68, 68, 68);background:rgb(50,50,50)";
const char* const wizardButtonStyle =
    "QPushButton{background-color:rgb(68,68,68); color:rgb(255,255,255); border:none}"
    "QPushButton:hover{background-color:rgb(19,188,158)}";

// Using half the button size as the radius makes the button a circle: a 60 pixel button gets
// radius 30.
QString roundButtonStyle(int radius)
{
    return QString("QPushButton{background-color:rgb(19,188,158); border-radius:%1px; border:none}"
                   "QPushButton:hover{background-color:rgb(23,214,180)}"
                   "QPushButton:pressed, QPushButton:checked{background-color:rgb(14,150,126)}"
                   "QPushButton:disabled{background-color:rgb(90,90,90)}")
        .arg(radius);
}

QPushButton* roundButton(QWidget* parent, const char* name, const char* icon, int size, int iconSize)
{
    QPushButton* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(size, size);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setStyleSheet(roundButtonStyle(size / 2));
    return button;
}

QFrame* topBar(QWidget* parent, const char* style)
{
    QFrame* bar = new QFrame(parent);
    bar->setFrameShape(QFrame::Panel);
    bar->setFrameShadow(QFrame::Raised);
    // Fixed at 66 pixels, just above the 60 pixel round buttons it holds.
    bar->setFixedHeight(66);
    bar->setStyleSheet(style);
    return bar;
}

QSpacerItem* horizontalSpacer()
{
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// The image circle of a snapshot, found in its R, G, B pixels.
ImageCircle detectCircle(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // Scanlines of an RGB888 image are padded to four bytes, so rows are copied one by one into a
    // packed buffer: a width of 1001 needs 3003 bytes per row, while its scanline holds 3004.
    const int rowBytes = rgb.width() * 3;
    std::vector<unsigned char> pixels(static_cast<size_t>(rowBytes) * rgb.height());
    for (int y = 0; y < rgb.height(); y++)
        std::memcpy(pixels.data() + static_cast<size_t>(y) * rowBytes, rgb.constScanLine(y), rowBytes);
    CircleDetector detector(rgb.width(), rgb.height());
    detector.detect(pixels.data(), 12);
    ImageCircle circle;
    const std::pair<int, int> center = detector.getCenter();
    circle.center = QPointF(center.first, center.second);
    // The detector's radius is truncated to whole pixels.
    circle.radius = static_cast<int>(detector.getRadius());
    return circle;
}

} // namespace

// ---- Pages ----------------------------------------------------------------------------

SrcWizardPage::SrcWizardPage(QWidget* parent) : QWizardPage(parent)
{
    setStyleSheet(pageStyleSheet);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    topBar = ::topBar(this, "background:rgba(68,68,68,255)");
    subUpHLayout = new QHBoxLayout(topBar);
    subUpHLayout->setObjectName("subUpHLayout");
    subUpHLayout->setContentsMargins(0, 0, 0, 0);

    imageNumShow = new QLabel(topBar);
    imageNumShow->setObjectName("imageNumShow");
    imageNumShow->setAlignment(Qt::AlignCenter);
    imageNumShow->setMinimumWidth(120);
    QFont numberFont;
    numberFont.setPixelSize(30);
    imageNumShow->setFont(numberFont);
    imageNumShow->setStyleSheet("color:rgb(255,255,255)");

    pSnapCatchBtn = roundButton(topBar, "pSnapCatchBtn", ":/images/snap.png", 60, 40);
    pSnapCatchBtn->setCheckable(true);
    pSnapCatchBtn->setToolTip(tr("Catch Image"));

    PApplyAll = new QCheckBox(tr("Apply All"), topBar);
    PApplyAll->setObjectName("PApplyAll");
    QFont applyFont;
    applyFont.setPixelSize(20);
    PApplyAll->setFont(applyFont);
    PApplyAll->setStyleSheet("color:rgb(255,255,255)");
    // Checked by default, so moving the circle changes the circle of every snapshot, not only the
    // one shown.
    PApplyAll->setChecked(true);

    subUpHLayout->addWidget(imageNumShow);
    subUpHLayout->addItem(horizontalSpacer());
    subUpHLayout->addWidget(pSnapCatchBtn);
    subUpHLayout->addWidget(PApplyAll);
    subUpHLayout->addItem(horizontalSpacer());
    layout->addWidget(topBar);

    imageViewer = new ImageViewer(this, false, true);
    QVBoxLayout* viewerLayout = new QVBoxLayout(imageViewer);
    QHBoxLayout* arrows = new QHBoxLayout;
    pLeftBtn = roundButton(imageViewer, "pLeftBtn", ":/images/arrow-left.png", 80, 60);
    pRightBtn = roundButton(imageViewer, "pRightBtn", ":/images/arrow-right.png", 80, 60);
    arrows->addWidget(pLeftBtn);
    arrows->addItem(horizontalSpacer());
    arrows->addWidget(pRightBtn);
    viewerLayout->addStretch();
    viewerLayout->addLayout(arrows);
    viewerLayout->addStretch();
    layout->addWidget(imageViewer);

    // Clicking snap makes the wizard ask the page again whether it is complete.
    connect(pSnapCatchBtn, SIGNAL(clicked(bool)), this, SIGNAL(completeChanged()));
    // The arrows stay off until showCurrentImage has snapshots to step through.
    pLeftBtn->setEnabled(false);
    pRightBtn->setEnabled(false);
}

bool SrcWizardPage::validatePage()
{
    // snapped is set by snapCatchSlot when the button is pressed, before any image has arrived.
    if (!snapped)
    {
        showWarningBox(tr("Warning"), tr("Image Data is empty. You need click above fetch button to get images!"));
        return false;
    }
    return true;
}

PanoWizardPage::PanoWizardPage(QWidget* parent) : QWizardPage(parent)
{
    setStyleSheet(pageStyleSheet);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    topBar = ::topBar(this, "background:rgb(68,68,68)");
    subUpHLayout = new QHBoxLayout(topBar);
    subUpHLayout->setObjectName("subUpHLayout");
    subUpHLayout->setContentsMargins(0, 0, 0, 0);
    pComputeParam = roundButton(topBar, "pComputeParam", ":/images/comParam.png", 60, 40);
    pComputeParam->setCheckable(true);
    pComputeParam->setToolTip(tr("Computing Images Parameter"));
    subUpHLayout->addItem(horizontalSpacer());
    subUpHLayout->addWidget(pComputeParam);
    subUpHLayout->addItem(horizontalSpacer());
    layout->addWidget(topBar);

    adjustView = new AdjustmentView(this);
    // Stretch 1 gives the adjustment view all the height left below the bar.
    layout->addWidget(adjustView, 1);

    connect(pComputeParam, SIGNAL(clicked(bool)), this, SIGNAL(completeChanged()));
}

bool PanoWizardPage::validatePage()
{
    // computed is set only after a run that produced a preview, and new snapshots clear it.
    if (!computed)
    {
        showWarningBox(tr("Warning"), tr("You need get the image parameter by click above button!"));
        return false;
    }
    return true;
}

SaveWizardPage::SaveWizardPage(VRCompParamDlg* owner, QWidget* parent) : QWizardPage(parent), dialog(owner)
{
    setStyleSheet(pageStyleSheet);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName("gridLayout");

    pSaveParaLineEdit = new QFilePickerCtrl(this);
    pSaveParaLineEdit->setObjectName("pSaveParaLineEdit");
    pSaveParaLineEdit->openMode = false;

    pSaveParmLabel = new QLabel(tr("Save Parameter"), this);
    pSaveParmLabel->setObjectName("pSaveParmLabel");
    QFont font;
    font.setPixelSize(28);
    pSaveParmLabel->setFont(font);
    pSaveParmLabel->setStyleSheet("color:rgb(255,255,255)");

    gridLayout->addItem(new QSpacerItem(20, 220, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
    gridLayout->addItem(new QSpacerItem(239, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    gridLayout->addWidget(pSaveParmLabel, 1, 1);
    gridLayout->addWidget(pSaveParaLineEdit, 1, 2);
    gridLayout->addItem(new QSpacerItem(239, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 3);
    gridLayout->addItem(new QSpacerItem(20, 219, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
}

bool SaveWizardPage::validatePage()
{
    const QString path = pSaveParaLineEdit->filePath();
    if (path.isEmpty())
    {
        showWarningBox(tr("Warning"), tr("Path can not be empty!"));
        return false;
    }
    // QWizard calls this when Finish is pressed on the last page, so the file is written only
    // then, and a failed write keeps the wizard open.
    return dialog->exportParameters(path);
}

// ---- Wizard ---------------------------------------------------------------------------

VRCompParamDlg::VRCompParamDlg(AppConfig* settings, QWidget* parent, Qt::WindowFlags flags)
    : QWizard(parent, flags), config(settings)
{
    setWindowTitle(tr("Photo Parameter  Computing"));
    setStyleSheet(pageStyleSheet);
    setFixedSize(1000, 580);
    setWizardStyle(QWizard::ClassicStyle);
    setupPages();
    connectSignals();
    // Closing the wizard does not quit the application, even when it is the last window left.
    setAttribute(Qt::WA_QuitOnClose, false);
    currentIndex = 0;
}

VRCompParamDlg::~VRCompParamDlg()
{
    delete calculation;
}

void VRCompParamDlg::setupPages()
{
    styleWizardButtons(this, wizardButtonStyle);
    srcPage = new SrcWizardPage(this);
    panoPage = new PanoWizardPage(this);
    // The page gets the wizard as owner so that its validatePage can call exportParameters.
    savePage = new SaveWizardPage(this, this);
    addPage(srcPage);
    addPage(panoPage);
    addPage(savePage);
}

void VRCompParamDlg::connectSignals()
{
    connect(srcPage->pLeftBtn, SIGNAL(clicked(bool)), this, SLOT(preStepSlot(bool)));
    connect(srcPage->pRightBtn, SIGNAL(clicked(bool)), this, SLOT(nextStepSlot(bool)));
    connect(srcPage->pSnapCatchBtn, SIGNAL(clicked(bool)), this, SLOT(snapCatchSlot(bool)));
    connect(srcPage->imageViewer, SIGNAL(radiusChanged(int)), this, SLOT(curIndexRadiusSlot(int)));
    connect(srcPage->imageViewer, SIGNAL(centerPointChanged(QPointF)), this, SLOT(curIndexCenterPointSlot(QPointF)));
    connect(savePage->pSaveParaLineEdit, SIGNAL(filePathChanged()), this, SLOT(pSaveParamPathSlot()));
    connect(panoPage->pComputeParam, SIGNAL(clicked(bool)), this, SLOT(computeParamSlot(bool)));
}

void VRCompParamDlg::snapCatchSlot(bool)
{
    srcPage->snapped = true;
    images.clear();
    // New snapshots need a new calculation; the old one points at the old snapshots.
    delete calculation;
    calculation = nullptr;
    // Clearing computed makes the second page refuse to advance until the new snapshots are
    // computed.
    panoPage->computed = false;
    // The arrows come back when setImages shows the first snapshot.
    srcPage->pLeftBtn->setEnabled(false);
    srcPage->pRightBtn->setEnabled(false);
    emit clickSnapCatch();
}

void VRCompParamDlg::setImages(const QVector<QImage>& list)
{
    // A running calculation reads the snapshots in place.
    if (list.isEmpty() || computing)
        return;
    currentIndex = 0;
    images = list;
    circles.clear();
    ImageCircle circle;
    const LensKind lens = lensKindOfSettingsLensType(config->LensType);
    // Full-frame fisheye skips detection and keeps ImageCircle's default circle.
    if (lens != LensKindFullFrameFishEye)
        circle = detectCircle(images[0]);
    for (int i = 0; i < images.size(); i++)
        circles.push_back(circle);
    // The circle is drawn only for circular fisheye lenses; for other lenses the circles are still
    // used by computeParamSlot.
    srcPage->imageViewer->drawCircle = lens == LensKindCircularFishEye;
    showCurrentImage();
}

void VRCompParamDlg::showCurrentImage()
{
    if (currentIndex < 0 || currentIndex >= images.size())
        return;
    ImageViewer* viewer = srcPage->imageViewer;
    // For circular fisheye, the shown snapshot's own circle is loaded into the viewer before its
    // image.
    if (lensKindOfSettingsLensType(config->LensType) == LensKindCircularFishEye && currentIndex < circles.size())
    {
        viewer->circleCenter[0] = circles[currentIndex].center.x();
        viewer->circleCenter[1] = circles[currentIndex].center.y();
        viewer->circleRadius = circles[currentIndex].radius;
    }
    viewer->setImagePixmap(QPixmap::fromImage(images[currentIndex]));
    // With three snapshots, index 0 turns on only the right arrow and index 2 only the left, and
    // the label reads from 1/3 to 3/3.
    srcPage->pLeftBtn->setEnabled(currentIndex > 0);
    srcPage->pRightBtn->setEnabled(currentIndex < images.size() - 1);
    srcPage->imageNumShow->setText(QString::number(currentIndex + 1) + "/" + QString::number(images.size()));
}

void VRCompParamDlg::nextStepSlot(bool)
{
    // With three snapshots at index 2, 3 >= 3 returns and the index stays in range.
    if (currentIndex + 1 >= images.size())
        return;
    currentIndex++;
    showCurrentImage();
}

void VRCompParamDlg::preStepSlot(bool)
{
    // This also refuses an index past the list, which images.clear in snapCatchSlot can leave
    // behind.
    if (currentIndex <= 0 || currentIndex > images.size())
        return;
    currentIndex--;
    showCurrentImage();
}

void VRCompParamDlg::changeCircles(const std::function<void(ImageCircle&)>& change)
{
    // There is nothing to change before setImages has run.
    if (circles.isEmpty())
        return;
    // With Apply All checked, one drag on the viewer moves the circle of every snapshot.
    if (srcPage->PApplyAll->isChecked())
    {
        for (ImageCircle& c : circles)
            change(c);
    }
    else if (currentIndex >= 0 && currentIndex < circles.size())
        change(circles[currentIndex]);
}

void VRCompParamDlg::curIndexCenterPointSlot(QPointF center)
{
    // The lambda captures center by reference, which holds because changeCircles calls it before
    // returning.
    changeCircles([&](ImageCircle& c) { c.center = center; });
}

void VRCompParamDlg::curIndexRadiusSlot(int radius)
{
    changeCircles([&](ImageCircle& c) { c.radius = radius; });
}

void VRCompParamDlg::computeParamSlot(bool)
{
    // The calculation runs events under its progress dialog; one run at a time.
    if (computing)
        return;
    // At least two snapshots are needed; a single one is refused with a warning.
    if (images.size() < 2)
    {
        showWarningBox(tr("Warning"), tr("sorry, the num of image must be greater than 2!"));
        return;
    }
    computing = true;
    // The button stays off during the run, so a second click cannot start another.
    panoPage->pComputeParam->setEnabled(false);
    panoPage->computed = false;

    std::vector<std::string> names;
    QVector<QRect> rects;
    for (int i = 0; i < circles.size(); i++)
    {
        // Snapshots are named by index: "0", "1" and so on.
        names.push_back(std::to_string(i));
        // The circle's whole square.
        const ImageCircle& c = circles[i];
        const int left = static_cast<int>(c.center.x() - c.radius);
        const int top = static_cast<int>(c.center.y() - c.radius);
        // A circle centred at (500, 400) with radius 300 gives left 200 and top 100, with the far
        // corner at (799, 699): a 600 by 600 square.
        rects.push_back(QRect(QPoint(left, top), QPoint(left + 2 * c.radius - 1, top + 2 * c.radius - 1)));
    }

    delete calculation;
    QVector<QImage*> pointers;
    // The calculation gets pointers into images, so images must not change while it lives;
    // setImages returns while computing, and snapCatchSlot deletes the calculation when it clears
    // them.
    for (QImage& image : images)
        pointers.push_back(&image);
    // Full-frame fisheye: the calculation uses the whole snapshots.
    calculation = new StitchingParamCalculation(pointers, ImageTypeFullFrameFishEye, rects);
    calculation->imageNames = names;
    calculation->calculate(this);

    // A null preview means the calculation failed.
    const QImage preview = calculation->getPreviewImage();
    panoPage->adjustView->setImage(preview);
    panoPage->pComputeParam->setEnabled(true);
    computing = false;
    if (preview.isNull())
    {
        // Why, when the calculation can tell.
        showWarningBox(tr("Warning"), tr("There builds no image! \n Turn back to Catch Image again!"),
                       calculation->getFailureReason());
        // back returns to the source page so that new snapshots can be taken.
        back();
        return;
    }
    panoPage->computed = true;
}

void VRCompParamDlg::pSaveParamPathSlot()
{
    // The file is written when the wizard is finished, to the path shown then.
    savePath = savePage->pSaveParaLineEdit->filePath();
}

bool VRCompParamDlg::exportParameters(const QString& path)
{
    if (!calculation)
    {
        showWarningBox(tr("Warning"), tr("You need get the image parameter by click above button!"));
        return false;
    }
    double yaw = 0, pitch = 0, roll = 0;
    // The angles set on the adjustment view are applied to the parameters as they are written.
    panoPage->adjustView->getAngles(yaw, pitch, roll);
    if (!calculation->updateParameters(static_cast<float>(yaw), static_cast<float>(pitch), static_cast<float>(roll),
                                       path))
    {
        showWarningBox(tr("Warning"), tr("The parameter file can not be written:\n%1").arg(path));
        return false;
    }
    // After a successful write the calculation is freed, so exporting again needs a new
    // computation.
    savePath = path;
    delete calculation;
    calculation = nullptr;
    return true;
}
