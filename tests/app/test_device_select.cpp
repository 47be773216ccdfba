// The capture-device wizard in a real window over the real device listing with the virtual
// rig: the modes offered are those every ticked camera supports, the audio list, the warning
// without cameras, and what the wizard leaves in the settings.
#ifndef QTEST_QPA_MOUSE_HANDLING
#define QTEST_QPA_MOUSE_HANDLING
#endif

#include "AppTestHome.h"
#include "GuiTestUtil.h"
#include "WizardTestUtil.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/DeviceInfoTabelView.h"
#include "app/DeviceSelect.h"
#include "avp/devices/CaptureDeviceProvider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace ztvo_test;

namespace
{

// Builds a capability range; with equal minimum and maximum sizes it covers a single size.
avp::VideoDeviceCaps range(int w0, int h0, int w1, int h1, double f0, double f1)
{
    avp::VideoDeviceCaps c;
    c.minWidth = w0;
    c.minHeight = h0;
    c.maxWidth = w1;
    c.maxHeight = h1;
    c.minFps = f0;
    c.maxFps = f1;
    return c;
}

// All entry texts of the combo in their order, so a whole list compares with a single EXPECT_EQ.
QStringList items(const QComboBox* combo)
{
    QStringList list;
    for (int i = 0; i < combo->count(); i++)
        list << combo->itemText(i);
    return list;
}

QCheckBox* rowBox(DeviceSelect& wizard, int row)
{
    // The tick box lives inside a cell widget in column 1. Null when a row has no cell widget,
    // which callers assert against.
    QWidget* cell = wizard.deviceTable->table->cellWidget(row, 1);
    return cell ? cell->findChild<QCheckBox*>() : nullptr;
}

// Chooses combo entry index with the keyboard, as a user tabbing through would.
void chooseEntry(QComboBox* combo, int index)
{
    // Home selects entry 0, and each Down press moves one entry, so the combo gets the same key
    // events a user would send rather than having its index set directly.
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < index; i++)
        QTest::keyClick(combo, Qt::Key_Down);
}

// Mode texts as the wizard formats them: the size in parentheses, then the frame rate with four
// decimals. The test rebuilds this format from selectedVideoMode to compare.
const char* const k1080p30 = "(1920x1080)@ 30.0000FPS";
const char* const k1080p15 = "(1920x1080)@ 15.0000FPS";
const char* const k720p30 = "(1280x720)@ 30.0000FPS";
const char* const k720p15 = "(1280x720)@ 15.0000FPS";

// Each test gets its own TestHome, a RigGuard and a fresh AppConfig. The config is made in SetUp,
// after the program folder exists.
class DeviceWizard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        makeFolder(programFolder());
        config = std::make_unique<AppConfig>();
    }

    // A new wizard over the rig as it is now, shown on page 1.
    std::unique_ptr<DeviceSelect> open()
    {
        // The wizard works on the fixture's config, which outlives every wizard a test opens.
        auto wizard = std::make_unique<DeviceSelect>(config.get());
        wizard->setWindowTitle("Input Devices");
        wizard->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));
        return wizard;
    }

    // Ticks exactly the virtual cameras of the given device numbers, by clicking the boxes.
    void tick(DeviceSelect& wizard, const std::set<int>& cameras)
    {
        const auto& devices = wizard.deviceTable->devices;
        for (int row = 0; row < static_cast<int>(devices.size()); row++)
        {
            // Every row that is not a virtual camera, or whose number is not in the set, ends up
            // unticked.
            const bool wanted = devices[row].name == avp::virtualCameraName &&
                                cameras.count(std::stoi(devices[row].deviceNumber));
            QCheckBox* box = rowBox(wizard, row);
            ASSERT_TRUE(box);
            // Only boxes whose state differs are clicked, after scrolling their row into view so
            // the click lands on a visible box.
            if (box->isChecked() != wanted)
            {
                wizard.deviceTable->table->scrollToItem(wizard.deviceTable->table->item(row, 0));
                QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
            }
            ASSERT_EQ(box->isChecked(), wanted) << row;
        }
    }

    void click(DeviceSelect& wizard, QWizard::WizardButton which)
    {
        QAbstractButton* button = wizard.button(which);
        // A button the wizard hides or disables fails the test here, instead of the click silently
        // doing nothing.
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << which;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    TestHome home;
    RigGuard rig;
    std::unique_ptr<AppConfig> config;
};

} // namespace

TEST_F(DeviceWizard, ListsEveryCameraTickedAndOffersTheModesAllTickedCamerasSupport)
{
    struct Case
    {
        const char* what;
        // One capability list per virtual camera; a camera with no entry, or an empty list, keeps
        // the default ranges.
        std::vector<std::vector<avp::VideoDeviceCaps>> caps;  // per virtual camera
        std::set<int> ticked;
        QStringList modes;
    };
    const avp::VideoDeviceCaps upTo25At1080 = range(1920, 1080, 1920, 1080, 5, 25);
    const avp::VideoDeviceCaps any720 = range(1280, 720, 1280, 720, 5, 30);
    // The modes offered are those every ticked camera supports. For example, camera 2 capped at 25
    // fps for 1920x1080 drops the 1080p 30 fps mode but keeps 15 fps. A camera limited to 29.97 to
    // 30 fps drops both 15 fps modes. One limited to 640x480 leaves no mode at all.
    const Case cases[] = {
        {"default ranges", {}, {0, 1, 2, 3}, {k1080p30, k1080p15, k720p30, k720p15}},
        {"camera 2 stops at 25 fps for 1920x1080", {{}, {}, {upTo25At1080, any720}}, {0, 1, 2, 3},
         {k1080p15, k720p30, k720p15}},
        {"that camera unticked", {{}, {}, {upTo25At1080, any720}}, {0, 1, 3}, {k1080p30, k1080p15, k720p30, k720p15}},
        {"one camera from 29.97 to 30 fps", {{}, {range(1280, 720, 1920, 1080, 29.97, 30.0)}}, {0, 1, 2, 3},
         {k1080p30, k720p30}},
        {"one camera only 640x480", {{range(640, 480, 640, 480, 1, 60)}}, {0, 1, 2, 3}, {}},
        {"one camera ticked", {}, {3}, {k1080p30, k1080p15, k720p30, k720p15}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        avp::VirtualRigConfig virtualRig;
        virtualRig.cameraCaps = c.caps;
        // The virtual rig is set before the wizard opens, so the device listing the wizard builds
        // reflects it.
        avp::setVirtualRig(virtualRig);
        auto wizard = open();

        // Every virtual camera has a row, every row starts ticked.
        const auto& devices = wizard->deviceTable->devices;
        ASSERT_EQ(wizard->deviceTable->table->rowCount(), static_cast<int>(devices.size()));
        int virtualCameras = 0;
        for (int row = 0; row < static_cast<int>(devices.size()); row++)
        {
            EXPECT_EQ(wizard->deviceTable->table->item(row, 0)->text().toStdString(), devices[row].name);
            EXPECT_TRUE(rowBox(*wizard, row)->isChecked()) << row;
            virtualCameras += devices[row].name == avp::virtualCameraName;
        }
        EXPECT_EQ(virtualCameras, 4);

        tick(*wizard, c.ticked);
        if (c.caps.empty() && c.ticked.size() == 4)
            saveScreenshot(wizard.get(), "device_wizard_cameras");
        click(*wizard, QWizard::NextButton);
        ASSERT_EQ(wizard->currentId(), wizard->page2Id);
        EXPECT_EQ(items(wizard->videoModeCombo), c.modes);
        ASSERT_EQ(wizard->videoModes.size(), static_cast<size_t>(c.modes.size()));

        std::vector<DeviceRecord> chosen;
        wizard->selectedVideoDevices(chosen);
        // The chosen devices come out in ascending device number, which is the order in which the
        // std::set of ticked numbers iterates.
        ASSERT_EQ(chosen.size(), c.ticked.size());
        auto number = c.ticked.begin();
        for (const DeviceRecord& d : chosen)
        {
            EXPECT_EQ(d.name, avp::virtualCameraName);
            EXPECT_EQ(d.deviceNumber, std::to_string(*number++));
        }

        int width = -1, height = -1;
        double fps = -1;
        // With no mode offered, selectedVideoMode reports zero size and zero fps.
        if (c.modes.isEmpty())
        {
            wizard->selectedVideoMode(width, height, fps);
            EXPECT_EQ(width, 0);
            EXPECT_EQ(height, 0);
            EXPECT_EQ(fps, 0);
            continue;
        }
        // The last entry chosen is the mode handed back.
        chooseEntry(wizard->videoModeCombo, c.modes.size() - 1);
        EXPECT_EQ(wizard->videoModeCombo->currentIndex(), c.modes.size() - 1);
        wizard->selectedVideoMode(width, height, fps);
        const DeviceSelect::VideoMode& last = wizard->videoModes.back();
        EXPECT_EQ(QString("(%1x%2)@ %3FPS").arg(width).arg(height).arg(fps, 0, 'f', 4), c.modes.back());
        EXPECT_EQ(width, last.width);
        EXPECT_EQ(fps, last.fps);

        // Back and forward again rebuilds the lists, which start at their first entry.
        click(*wizard, QWizard::BackButton);
        click(*wizard, QWizard::NextButton);
        EXPECT_EQ(items(wizard->videoModeCombo), c.modes);
        wizard->selectedVideoMode(width, height, fps);
        EXPECT_EQ(QString("(%1x%2)@ %3FPS").arg(width).arg(height).arg(fps, 0, 'f', 4), c.modes.front());
        if (c.caps.empty() && c.ticked.size() == 4)
            saveScreenshot(wizard.get(), "device_wizard_modes");
    }
}

TEST_F(DeviceWizard, AudioListStartsWithNoAudio)
{
    for (bool microphone : {true, false})
    {
        SCOPED_TRACE(microphone ? "with the virtual microphone" : "without it");
        avp::VirtualRigConfig virtualRig;
        virtualRig.microphone = microphone;
        avp::setVirtualRig(virtualRig);
        auto wizard = open();
        click(*wizard, QWizard::NextButton);

        // "No Audio", then every audio device of the listing in its order.
        std::vector<DeviceRecord> all;
        // The expected list comes from the same device listing the wizard uses, so the wizard must
        // keep that listing's order. A record of type 0 counts as audio here.
        avp::listDirectShowDevices(all);
        QStringList expected{"No Audio"};
        int microphoneEntry = -1;
        for (const DeviceRecord& d : all)
        {
            if (d.type != 0)
                continue;
            // The index counts the leading "No Audio" entry, so the first audio device is entry 1.
            if (d.name == avp::virtualMicrophoneName)
                microphoneEntry = expected.size();
            expected << QString::fromStdString(d.name);
        }
        EXPECT_EQ(items(wizard->audioCombo), expected);
        EXPECT_EQ(microphoneEntry != -1, microphone);

        DeviceRecord audio;
        // Before anything is chosen, the wizard hands back the pseudo-device, with type -1.
        wizard->selectedAudioDevice(audio);
        EXPECT_EQ(audio.type, -1);
        EXPECT_EQ(audio.name, "No Audio");
        if (microphone)
        {
            chooseEntry(wizard->audioCombo, microphoneEntry);
            wizard->selectedAudioDevice(audio);
            EXPECT_EQ(audio.type, 0);
            EXPECT_EQ(audio.name, avp::virtualMicrophoneName);
            EXPECT_EQ(audio.deviceNumber, "0");
        }
        else if (expected.size() == 1)
        {
            // No audio device at all: only the pseudo-device is offered.
            EXPECT_EQ(wizard->audioDevices.size(), 1u);
        }
    }
}

TEST_F(DeviceWizard, NoCameraTickedWarnsAndGoesBackToTheCameras)
{
    // The first visit to page 2 fills both lists, so the test can see that the warning empties
    // them again.
    auto wizard = open();
    click(*wizard, QWizard::NextButton);
    ASSERT_GT(wizard->videoModeCombo->count(), 0);
    click(*wizard, QWizard::BackButton);
    tick(*wizard, {});

    WarningCatcher warnings;
    click(*wizard, QWizard::NextButton);
    // Waits until the box is caught instead of assuming it appears during the click, then checks
    // that only one box appeared.
    ASSERT_TRUE(waitFor([&] { return !warnings.boxes.empty(); }));
    ASSERT_EQ(warnings.boxes.size(), 1u);
    EXPECT_EQ(warnings.boxes[0].title, "Warning");
    EXPECT_EQ(warnings.boxes[0].text, "You didn't select any Device!\n Back to select!");
    EXPECT_EQ(warnings.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(wizard->currentId(), wizard->page1Id);
    EXPECT_EQ(wizard->videoModeCombo->count(), 0);
    EXPECT_EQ(wizard->audioCombo->count(), 0);
    int width = -1, height = -1;
    double fps = -1;
    wizard->selectedVideoMode(width, height, fps);
    EXPECT_EQ(width, 0);

    // Ticking a camera again leads on.
    tick(*wizard, {1});
    click(*wizard, QWizard::NextButton);
    EXPECT_EQ(wizard->currentId(), wizard->page2Id);
    EXPECT_EQ(wizard->videoModeCombo->count(), 4);
    EXPECT_EQ(warnings.boxes.size(), 1u);
}

TEST_F(DeviceWizard, LensChoiceReachesTheSettingsOnlyWhenAccepted)
{
    struct Case
    {
        const char* what;
        // An index into the lens combo, chosen with the keyboard. Entry 0 reads "FullFrame", the
        // entry shown while LensType is 0.
        int lensEntry;     // -1: untouched
        const char* fov;   // typed into the field; nullptr: untouched
        bool accept;
        int lensType;      // expected in the settings afterwards
        float lensFov;
    };
    // With untouched values, Finish writes back LensType 0 and FOV 190. A lone minus sign is
    // stored as 0, and the refused letters of "2x1" leave the field at 21.
    const Case cases[] = {
        {"accepted untouched", -1, nullptr, true, 0, 190},
        {"changed, then cancelled", 1, "200", false, 0, 190},
        {"changed and accepted", 1, "200", true, 1, 200},
        {"a lone minus sign", -1, "-", true, 0, 0},
        {"letters are refused", -1, "2x1", true, 0, 21},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        config->LensType = 0;
        config->LensFov = 190;
        auto wizard = open();
        EXPECT_EQ(wizard->lensCombo->currentText(), "FullFrame");
        EXPECT_EQ(wizard->fovEdit->text(), "190");
        if (c.lensEntry >= 0)
            chooseEntry(wizard->lensCombo, c.lensEntry);
        if (c.fov)
        {
            wizard->fovEdit->setFocus();
            // Select-all followed by Delete empties the field, so the typed text replaces the 190
            // instead of adding to it.
            QTest::keyClick(wizard->fovEdit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(wizard->fovEdit, Qt::Key_Delete);
            QTest::keyClicks(wizard->fovEdit, c.fov);
        }
        if (c.lensEntry >= 0 && c.accept)
            saveScreenshot(wizard.get(), "device_wizard_lens");
        // Nothing reaches the settings while the wizard is open.
        EXPECT_EQ(config->LensType, 0);
        EXPECT_EQ(config->LensFov, 190);
        if (c.accept)
        {
            click(*wizard, QWizard::NextButton);
            click(*wizard, QWizard::FinishButton);
            EXPECT_EQ(wizard->result(), QDialog::Accepted);
        }
        else
        {
            // Cancel leaves the settings exactly as they were before the wizard opened.
            click(*wizard, QWizard::CancelButton);
            EXPECT_EQ(wizard->result(), QDialog::Rejected);
        }
        EXPECT_FALSE(wizard->isVisible());
        EXPECT_EQ(config->LensType, c.lensType);
        EXPECT_EQ(config->LensFov, c.lensFov);
        // The source page reads the choice from the wizard as well.
        if (c.accept)
        {
            // These wizard members are only checked after Finish; after Cancel the test makes no
            // claim about them.
            EXPECT_EQ(wizard->lensType, c.lensType);
            EXPECT_EQ(wizard->fov, c.lensFov);
        }
    }
}
