#pragma once

// Helpers of the main-window tests: clicks and choices as a user makes them, the device
// wizard answered with the virtual rig, files picked through the picker's dialog, and the
// settings of an earlier run.

#include "AppTestHome.h"
#include "GuiTestUtil.h"
#include "PageTestUtil.h"
#include "app/AppPaths.h"
#include "app/DeviceInfoTabelView.h"
#include "app/DeviceSelect.h"
#include "app/widgets/ImageViewer.h"
#include "app/widgets/QFilePickerCtrl.h"
#include "avp/devices/CaptureDeviceProvider.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace ztvo_test
{

inline void click(QAbstractButton* button)
{
    ASSERT_TRUE(button->isVisible()) << button->toolTip().toStdString() << button->text().toStdString();
    ASSERT_TRUE(button->isEnabled()) << button->toolTip().toStdString() << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

inline void chooseText(QComboBox* combo, const QString& text)
{
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    chooseEntry(combo, index);
}

inline bool showsPicture(ImageViewer* viewer)
{
    QLabel* label = viewer->findChild<QLabel*>();
    return label && !label->pixmap(Qt::ReturnByValue).isNull();
}

// Picks a file through the picker's browse dialog, typing its path.
inline void pickFile(QFilePickerCtrl* picker, const QString& path)
{
    answerModal<QFileDialog>([path](QFileDialog* dialog) { chooseInFileDialog(dialog, path); },
        [picker] { click(picker->findChild<QPushButton*>()); });
    ASSERT_EQ(picker->filePath(), path);
}

// Answers the device wizard: the four virtual cameras, 1280x720 at 15 fps, the microphone.
inline void answerDeviceWizard(DeviceSelect* wizard)
{
    QTest::qWait(50);
    const auto& devices = wizard->deviceTable->devices;
    for (int row = 0; row < static_cast<int>(devices.size()); row++)
    {
        QWidget* cell = wizard->deviceTable->table->cellWidget(row, 1);
        QCheckBox* box = cell ? cell->findChild<QCheckBox*>() : nullptr;
        ASSERT_TRUE(box);
        if (box->isChecked() != (devices[row].name == avp::virtualCameraName))
        {
            wizard->deviceTable->table->scrollToItem(wizard->deviceTable->table->item(row, 0));
            QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        }
    }
    click(wizard->button(QWizard::NextButton));
    chooseText(wizard->videoModeCombo, "(1280x720)@ 15.0000FPS");
    chooseText(wizard->audioCombo, avp::virtualMicrophoneName);
    click(wizard->button(QWizard::FinishButton));
}

// Gives the window the focus back after a dialog closed, as a window manager does.
inline void activate(QWidget* window)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

inline std::string programFolderPath()
{
    return programFolder().toStdString();
}

// Software encoders and the recording folder, as a user set them in an earlier run.
inline void seedSettings(const std::string& recordingFolder)
{
    ASSERT_TRUE(makeFolder(programFolder()));
    writeFile(programFolderPath() + "Zentravo.conf",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zentravo-360Video Version=\"1.0\">"
        "<StichParam><isZTVOCheck>1</isZTVOCheck><mergIndex>0</mergIndex></StichParam>"
        "<SendStream><resIndex>1</resIndex><mcodecFormat>0</mcodecFormat><CodecQualify>0</CodecQualify>"
        "<mcodecRate>400</mcodecRate></SendStream>"
        "<SaveLocal><CodecFormat>0</CodecFormat><Qualify>0</Qualify><CodecRate>800</CodecRate><SaveFilePath>" +
            recordingFolder + "</SaveFilePath></SaveLocal></Zentravo-360Video>\n");
}

} // namespace ztvo_test
