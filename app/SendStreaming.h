#pragma once

#include <QString>
#include <QWidget>

#include <string>

class AppConfig;
class ImageViewer;
class PanoramaLiveStreamTask2;
class QComboBox;
class QFilePickerCtrl;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTextBrowser;
class QTimer;
class QToolButton;

// Page 1 of the main window: the stitched panorama, the stitching rate and the task log,
// the parameters of the live stream, of the recording and the exposure gains, and the two
// buttons that start and stop the live stream and the recording.
class SendStreaming : public QWidget
{
    Q_OBJECT
public:
    SendStreaming(PanoramaLiveStreamTask2* task, AppConfig* settings, QWidget* parent = nullptr);
    ~SendStreaming() override;

    // The main window: stops the outputs of a failed kind (1 both, 2 live, 3 recording).
    void stopForError(int kind);
    // Only while set the stitched preview is refreshed.
    void setFrameDisplay(bool display);
    void restartFrameTimer(int milliseconds);
    // The recording size after stitching (re)started at a new size.
    void updateSaveSize();

    bool startFailed = false;  // the last start of an output failed; a live start clears it
    AppConfig* settings;
    int liveScaleIndex = 1;
    int saveScaleIndex = 0;
    int liveQualityIndex;
    int liveWidth = 2048;
    int liveHeight = 1024;
    int rateFrameCount = 24;
    int liveBitRate = 1500;  // kbit/s, mirror of the live bit-rate edit
    int liveEncoderIndex = 0;
    bool displayFlag = true;
    QTimer* frameTimer = nullptr;
    QTimer* textTimer = nullptr;
    std::string logText;
    PanoramaLiveStreamTask2* task;
    int saveWidth;
    int saveHeight;
    int saveBitRate;  // kbit/s
    int saveEncoderIndex = 0;
    int saveQualityIndex;
    QString saveFolder;
    bool nvencAvailable;

    // Widgets (object names as set by setupUi).
    ImageViewer* stitchedView = nullptr;
    QGroupBox* mTextBrowerGroupBox = nullptr;
    QLabel* pFrameRateShowLabel = nullptr;
    QTextBrowser* textBrowser = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* liveTab = nullptr;
    QWidget* diskTab = nullptr;
    QWidget* imageTab = nullptr;
    QToolButton* pSendStreaming = nullptr;
    QToolButton* pStopStreaming = nullptr;
    QLineEdit* pSendStreamingLineEdit = nullptr;
    QPushButton* pServerAdress = nullptr;
    QComboBox* pPanoTypeCombox1 = nullptr;
    QLabel* pResolutionLabel = nullptr;
    QComboBox* pResolutionCombox = nullptr;
    QLineEdit* pPanoWidthLineEdit = nullptr;
    QLabel* pPanoHeightLabel = nullptr;
    QLineEdit* pPanoHeightLineEdit = nullptr;
    QComboBox* pCodecFormatComboBox = nullptr;
    QPushButton* info = nullptr;
    QComboBox* pCodecQualifyCombox = nullptr;
    QLabel* pCodecLabel = nullptr;
    QLineEdit* pCodecLineEdit = nullptr;
    QFilePickerCtrl* pSaveParaLineEdit = nullptr;
    QComboBox* pPanoTypeCombox2 = nullptr;
    QComboBox* pResolutionCombox1 = nullptr;
    QLineEdit* pPanoWidthLineEdit1 = nullptr;
    QLineEdit* pPanoHeightLineEdit1 = nullptr;
    QComboBox* pCodecFormatComboBox1 = nullptr;
    QComboBox* pCodecQualifyCombox1 = nullptr;
    QLineEdit* pCodecLineEdit1 = nullptr;
    QTableWidget* exposureTable = nullptr;
    QToolButton* pCalcBtn = nullptr;
    QToolButton* pApplyBtn = nullptr;
    QToolButton* pResetBtn = nullptr;

signals:
    void sendandsaveSignals(bool on);

public slots:
    void applySerAdrSlot(bool checked = false);
    void resStateChanged(int state);
    void codecFrameStateChanged(int state);
    void pResolutionIndexChanged(int index);
    void pResolutionIndexChanged1(int index);
    void pCodecQualifyIndexChanged(int index);
    void pCodecQualifyIndexChanged1(int index);
    void pCodecFormatIndexChanged(int index);
    void pCodecFormatIndexChanged1(int index);
    void PanoTypeIndexChanged1(int index);
    void PanoTypeIndexChanged2(int index);
    void widthChanging(const QString& text);
    void heightChanging(const QString& text);
    void codecRateChanging(const QString& text);
    void codecRateChanging1(const QString& text);
    void pSendStreamAddress(const QString& text);
    void sendStreamingSlot(bool on);
    void pSavFilePathSlot();
    void saveStreamingSlot(bool on);
    void showFrameSlot();
    void showTextSlot();
    void showHelpInfoSlot();
    void VideoDeviceNumChanged();
    void AutoCalcSlot();
    void ApplySlot();
    void ResetSlot();
    void cellChanged(int row, int column);

protected:
    // Shows the stream url masked while its field is not being edited.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupUi();
    void connectSignals();
    void updateLiveSize();
    void showFrameRate(double fps);
    void startLiveStream();
    void fillExposureRow(const QStringList& values);
    // Makes tab usable again, the image tab too once both outputs are idle.
    void enableTab(QWidget* tab);
    void showAddressMasked(bool masked);
    int chooseEncoder(int index, QComboBox* combo);
};
