/*
 * Declares the page widget with its state in public fields, so other code can read the chosen
 * resolution, blend, stitch size and CUDA choice directly. The constructor takes the task, the
 * live page and the settings. The slots answer the step bar, the parameter panel controls and the
 * preview refresh. The private helpers build the parts of the page and wire them up. The two
 * signals report that the parameter step was completed and that the number of video devices
 * changed.
 */
#pragma once

#include <QList>
#include <QWidget>

class AppConfig;
class ImageViewer;
class PanoramaLiveStreamTask2;
class QCheckBox;
class QComboBox;
class QDialog;
class QFilePickerCtrl;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;
class SendStreaming;
class VRCompParamDlg;

// Page 0 of the main window: opens the capture devices through the device wizard, shows one
// preview per camera, chooses or computes the parameter file, the stitch size and blending,
// and starts stitching.
class SourceVideo : public QWidget
{
    Q_OBJECT
public:
    SourceVideo(PanoramaLiveStreamTask2* task, SendStreaming* livePage, AppConfig* settings,
        QWidget* parent = nullptr);
    ~SourceVideo() override;

    AppConfig* settings;
    // Both combo indices start at 1, the second entry, not the first.
    int resolutionIndex = 1;
    int blendIndex = 1;
    // The default stitch size is 2048 by 1024, twice as wide as high.
    int width = 2048;
    int height = 1024;
    // CUDA is on by default; the program does not start without a GPU that passes
    // checkCudaDevices.
    bool cudaFlag = true;
    QFrame* stepBar = nullptr;
    QWidget* paramPanel = nullptr;
    QWidget* previewArea = nullptr;
    QList<ImageViewer*> viewers;
    QGridLayout* previewGrid = nullptr;
    QTimer* frameTimer = nullptr;
    PanoramaLiveStreamTask2* task;
    SendStreaming* livePage;
    bool snapshotPending = false;
    VRCompParamDlg* paramWizard = nullptr;
    bool previewFlag = true;  // the camera previews are refreshed only while set
    QDialog* initDialog = nullptr;

    // Step bar.
    QToolButton* openDevicesBtn = nullptr;
    QToolButton* prevStepBtn = nullptr;
    QToolButton* nextStepBtn = nullptr;
    QToolButton* helpBtn = nullptr;
    QToolButton* aboutBtn = nullptr;
    // Parameter panel (object names as set).
    QGroupBox* pStitchParaSetGpx = nullptr;
    QRadioButton* pZTVORadio = nullptr;
    QFilePickerCtrl* pUsParmeterLine = nullptr;
    QPushButton* pReCompParaBtn = nullptr;
    QRadioButton* pPTGUIRadio = nullptr;
    QFilePickerCtrl* pPTGUIParaLine = nullptr;
    QGroupBox* pPanoVideoResGpx = nullptr;
    QLabel* pResolutionLabel = nullptr;
    QComboBox* pResolutionCombox = nullptr;
    QCheckBox* pResolutionCheckBox = nullptr;
    QLabel* nPanoWidthLabel = nullptr;
    QLineEdit* pPanoWidthLineEdit = nullptr;
    QLabel* nPanoHeightLabel = nullptr;
    QLineEdit* pPanoHeightLineEdit = nullptr;
    QComboBox* pMergAlgrithmCombox = nullptr;
    QCheckBox* pCudaSpeedCheckBox = nullptr;
    QPushButton* pCompleteBtn = nullptr;

signals:
    void clickComplete();
    void VideoDeviceNumChanged();

public slots:
    void widthChanging(const QString& text);
    void heightChanging(const QString& text);
    void cudaStateChanged(int state);
    void resStateChanged(int state);
    void pResolutionIndexChanged(int index);
    void pMergAlgrithmIndexChanged(int index);
    // The default false lets each of these slots be connected to either clicked(bool) or
    // clicked(), because moc also registers the signature without the argument.
    void preStepSlot(bool checked = false);
    void nextStepSlot(bool checked = false);
    void helpSlot(bool checked = false);
    void aboutSlot(bool checked = false);
    void completeParaStepSlot(bool checked = false);
    void inputVideoData(bool checked = false);
    // The two radio slots take the checked state without a default, so they need a signal that
    // carries a bool, such as toggled(bool).
    void ztVORadio_enable_slot(bool checked);
    void ptGUIRadio_enable_slot(bool checked);
    void pUsParam_Path_slot();
    void ptGUI_Path_slot();
    void pReCompParaBtnSlot(bool checked = false);
    void snapImage();
    void showFramesSlot();

private:
    void setupStepBar();
    void setupParamPanel();
    void setupPreview();
    void connectSignals();
    void removeViewers();
};
