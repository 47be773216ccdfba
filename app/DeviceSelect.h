#pragma once

#include "avp/devices/DeviceListing.h"

#include <QWizard>

#include <vector>

class AppConfig;
class DeviceInfoTabelView;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QWizardPage;

// Two-page wizard: the rig's lens type and field of view and the cameras to capture, then
// one video mode every ticked camera supports and an optional audio device. The settings'
// LensType and LensFov take the choice only when the wizard is accepted.
class DeviceSelect : public QWizard
{
    Q_OBJECT
public:
    struct VideoMode
    {
        int width;
        int height;
        double fps;
    };

    explicit DeviceSelect(AppConfig* settings, QWidget* parent = nullptr);

    // The ticked cameras, in table order.
    void selectedVideoDevices(std::vector<DeviceRecord>& out);
    // The chosen mode; 0, 0, 0 when none is chosen.
    void selectedVideoMode(int& width, int& height, double& fps);
    // The chosen audio device; type -1 and name "No Audio" for none.
    void selectedAudioDevice(DeviceRecord& out);

    void done(int result) override;

    AppConfig* settings;
    int lensType;  // a SettingsLensType, the lens entry's index
    float fov;     // degrees
    QComboBox* lensCombo = nullptr;
    QLabel* lensTypeLabel = nullptr;
    QLabel* fovLabel = nullptr;
    QLineEdit* fovEdit = nullptr;
    DeviceInfoTabelView* deviceTable = nullptr;
    QWizardPage* page1 = nullptr;
    QWizardPage* page2 = nullptr;
    int page1Id = -1;
    int page2Id = -1;
    QGridLayout* gridLayout = nullptr;
    QComboBox* videoModeCombo = nullptr;
    QLabel* videoParamLabel = nullptr;
    std::vector<VideoMode> videoModes;
    int videoModeIndex = 0;
    std::vector<DeviceRecord> audioDevices;
    int audioIndex = 0;
    QComboBox* audioCombo = nullptr;
    QLabel* audioLabel = nullptr;

public slots:
    void deviceIndexChanged(int index);
    void lensFovChanged(const QString& text);
    void videoDevicesSelected(int id);
    void videoParamIndexChanged(int index);
    void audioParamIndexChanged(int index);
    void createSrcVideoPage();
    void createVideoParamPage();

protected:
    // Grows the window where the page does not fit at this machine's fonts.
    void showEvent(QShowEvent* event) override;
};
