#pragma once

#include <QImage>
#include <QPointF>
#include <QString>
#include <QVector>
#include <QWizard>
#include <QWizardPage>

#include <functional>

class AdjustmentView;
class AppConfig;
class ImageViewer;
class QCheckBox;
class QFilePickerCtrl;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class StitchingParamCalculation;
class VRCompParamDlg;

// Image circle of one snapshot, in snapshot pixels.
struct ImageCircle
{
    QPointF center;
    int radius = 0;
};

// Page 1: catches one snapshot per camera and shows them one at a time with the image
// circle over them.
class SrcWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit SrcWizardPage(QWidget* parent = nullptr);
    bool validatePage() override;

    QFrame* topBar = nullptr;
    QHBoxLayout* subUpHLayout = nullptr;
    QLabel* imageNumShow = nullptr;
    QPushButton* pSnapCatchBtn = nullptr;
    QCheckBox* PApplyAll = nullptr;
    ImageViewer* imageViewer = nullptr;
    QPushButton* pLeftBtn = nullptr;
    QPushButton* pRightBtn = nullptr;
    bool snapped = false;  // a snapshot was requested
};

// Page 2: runs the calculation and shows the preview, which the user turns by dragging.
class PanoWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit PanoWizardPage(QWidget* parent = nullptr);
    bool validatePage() override;

    QFrame* topBar = nullptr;
    QHBoxLayout* subUpHLayout = nullptr;
    QPushButton* pComputeParam = nullptr;
    AdjustmentView* adjustView = nullptr;
    bool computed = false;  // the last calculation gave a preview
};

// Page 3: the parameter file's path; finishing writes the file there.
class SaveWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit SaveWizardPage(VRCompParamDlg* owner, QWidget* parent = nullptr);
    bool validatePage() override;

    QGridLayout* gridLayout = nullptr;
    QFilePickerCtrl* pSaveParaLineEdit = nullptr;
    QLabel* pSaveParmLabel = nullptr;

private:
    VRCompParamDlg* dialog;
};

// The parameter wizard: snapshots of the open cameras, the calculation with its preview and
// the parameter file. The source page answers clickSnapCatch with setImages and, once the
// wizard is accepted, takes savePath as its parameter file.
class VRCompParamDlg : public QWizard
{
    Q_OBJECT
public:
    VRCompParamDlg(AppConfig* config, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~VRCompParamDlg() override;

    // The snapshots, one per camera in camera order; an empty list changes nothing.
    void setImages(const QVector<QImage>& list);

    // Writes the calculation's result, turned by the preview's angles, to path. False, with a
    // warning, when there is no result or the file cannot be written; the result is kept.
    bool exportParameters(const QString& path);

    SrcWizardPage* srcPage = nullptr;
    PanoWizardPage* panoPage = nullptr;
    SaveWizardPage* savePage = nullptr;
    AppConfig* config;
    QVector<QImage> images;
    QVector<ImageCircle> circles;
    int currentIndex = 0;
    QString savePath;  // the written parameter file once the wizard is accepted
    StitchingParamCalculation* calculation = nullptr;

signals:
    void clickSnapCatch();
    void savePathChanged(QString path);

public slots:
    void preStepSlot(bool checked = false);
    void nextStepSlot(bool checked = false);
    void snapCatchSlot(bool checked = false);
    void curIndexCenterPointSlot(QPointF center);
    void curIndexRadiusSlot(int radius);
    void pSaveParamPathSlot();
    void computeParamSlot(bool checked = false);

private:
    void setupPages();
    void connectSignals();
    // Shows snapshot currentIndex with its circle and updates the arrows and the label.
    void showCurrentImage();
    // The current circle, or every circle with "Apply All" ticked.
    void changeCircles(const std::function<void(ImageCircle&)>& change);

    bool computing = false;
};
