// The two pages on their own, driven through their widgets with the real task (no cameras
// open): the live output size for every projection and scale, encoders the machine lacks,
// bounded bit rates and sizes, the masked stream address, and the source page's stitch size
// and refusals.
#ifndef QTEST_QPA_MOUSE_HANDLING
#define QTEST_QPA_MOUSE_HANDLING
#endif

#include "AppTestHome.h"
#include "GuiTestUtil.h"
#include "PageTestUtil.h"
#include "WizardTestUtil.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/OutputSizes.h"
#include "app/SendStreaming.h"
#include "app/SourceVideo.h"
#include "app/UserGuide.h"
#include "app/widgets/QFilePickerCtrl.h"
#include "avp/AudioVideoWriter3.h"
#include "task/PanoramaLiveStreamTask2.h"
#include "task/TaskMessage.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace ztvo_test;

namespace
{

// Chooses an entry from the combo's open list with the mouse.
void pickEntry(QComboBox* combo, int index)
{
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const QRect r = view->visualRect(view->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    QTest::qWait(20);
}

// Clicks the round indicator of a radio button.
void clickRadio(QRadioButton* radio)
{
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
    ASSERT_TRUE(radio->isChecked()) << radio->objectName().toStdString();
}

// Records the urls the program hands to the desktop instead of opening a browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class Pages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setMessageLanguage(false);
        makeFolder(programFolder());
        config = std::make_unique<AppConfig>();
        // software encoders, as a machine without hardware encoders leaves them
        config->mcodecFormat = 0;
        config->CodecFormat = 0;
    }

    std::unique_ptr<SendStreaming> livePage()
    {
        auto page = std::make_unique<SendStreaming>(&task, config.get());
        page->resize(1200, 700);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
        return page;
    }

    void expectFallbackToX264(int type, int entry, const char* message);

    TestHome home;
    std::unique_ptr<AppConfig> config;
    PanoramaLiveStreamTask2 task;
};

} // namespace

TEST_F(Pages, LiveOutputSizeForEveryProjectionAndScale)
{
    struct Case
    {
        int stitchResIndex, stitchedWidth, stitchedHeight;
        int projection, scale;  // combo entries
        int width, height;
    };
    const Case cases[] = {
        // the examples: 4K sphere at half, 3K cube 3:2 at a quarter, 1.5K compressed cube at an eighth
        {3, 4096, 2048, 0, 1, 2048, 1024},
        {2, 3072, 1536, 1, 2, 576, 384},
        {0, 1440, 720, 2, 3, 120, 72},
        // 2K, every projection at every scale
        {1, 2048, 1024, 0, 0, 2048, 1024},
        {1, 2048, 1024, 0, 1, 1024, 512},
        {1, 2048, 1024, 0, 2, 512, 256},
        {1, 2048, 1024, 0, 3, 256, 128},
        {1, 2048, 1024, 1, 0, 1536, 1024},
        {1, 2048, 1024, 1, 1, 768, 512},
        {1, 2048, 1024, 1, 2, 384, 256},
        {1, 2048, 1024, 1, 3, 192, 128},
        {1, 2048, 1024, 2, 0, 1280, 768},
        {1, 2048, 1024, 2, 1, 640, 384},
        {1, 2048, 1024, 2, 2, 320, 192},
        {1, 2048, 1024, 2, 3, 160, 96},
        // the cube sizes follow the resolution choice, not the stitched size
        {3, 1000, 500, 1, 0, 3072, 2048},
        {2, 1000, 500, 2, 1, 960, 576},
        // a typed stitch size whose eighth is odd stays 2:1 and even
        {1, 1000, 500, 0, 3, 124, 62},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.stitchedWidth << "x" << c.stitchedHeight << " res " << c.stitchResIndex
                                        << " projection " << c.projection << " scale " << c.scale);
        config = std::make_unique<AppConfig>();
        config->mcodecFormat = config->CodecFormat = 0;
        config->stitchResIndex = c.stitchResIndex;
        config->stitchedWidth = c.stitchedWidth;
        config->stitchedHeight = c.stitchedHeight;
        auto page = livePage();
        chooseEntry(page->pPanoTypeCombox1, c.projection);
        // the scale chosen last always changes, so the size is computed with both choices
        chooseEntry(page->pResolutionCombox, (c.scale + 1) % 4);
        chooseEntry(page->pResolutionCombox, c.scale);
        EXPECT_EQ(page->pPanoWidthLineEdit->text(), QString::number(c.width));
        EXPECT_EQ(page->pPanoHeightLineEdit->text(), QString::number(c.height));
        EXPECT_EQ(config->sendPanoWidth, c.width);
        EXPECT_EQ(config->sendPanoHeight, c.height);
        EXPECT_EQ(config->sendResIndex, c.scale);
        EXPECT_EQ(config->livePanoType, c.projection == 0 ? 0 : c.projection + 1);
        // the recording's size is its own
        EXPECT_EQ(page->pPanoWidthLineEdit1->text(), QString::number(config->stitchPanoWidth));
    }
}

// An encoder the machine lacks, chosen for either output, warns and falls back to x264.
void Pages::expectFallbackToX264(int type, int entry, const char* message)
{
    if (avp::isEncoderSupported(type))
        GTEST_SKIP() << "this machine has the encoder (" << message << " cannot be shown): nothing to fall back from";
    auto page = livePage();
    for (bool live : {true, false})
    {
        SCOPED_TRACE(live ? "live" : "recording");
        QComboBox* combo = live ? page->pCodecFormatComboBox : page->pCodecFormatComboBox1;
        showTab(page->tabWidget, live ? page->liveTab : page->diskTab);
        WarningCatcher catcher;
        pickEntry(combo, entry);
        ASSERT_TRUE(waitFor([&] { return !catcher.boxes.empty(); }));
        EXPECT_EQ(catcher.boxes[0].title, "Warning");
        EXPECT_EQ(catcher.boxes[0].text, message);
        EXPECT_EQ(combo->currentIndex(), 0);
        EXPECT_EQ(live ? config->mcodecFormat : config->CodecFormat, 0);
    }
}

TEST_F(Pages, QuickSyncTheMachineLacksWarnsAndFallsBackToX264)
{
    expectFallbackToX264(4, 1, "Sorry, Intel Quick Sync Video is not supported by this computer!");
    if (IsSkipped() || HasFatalFailure())
        return;
    // A saved encoder the machine lacks warns while the page is built.
    config->mcodecFormat = 1;
    WarningCatcher catcher;
    SendStreaming built(&task, config.get());
    EXPECT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(built.pCodecFormatComboBox->currentIndex(), 0);
    EXPECT_EQ(config->mcodecFormat, 0);
}

TEST_F(Pages, NvencTheMachineLacksWarnsAndFallsBackToX264)
{
    expectFallbackToX264(3, 2, "Sorry, Nvidia NVENC is not supported by this computer!");
}

TEST_F(Pages, BitRatesSizesAndTheStreamAddress)
{
    auto page = livePage();
    // bit rates: positive, and times 1000 within 32 bits; the two outputs keep their own
    const int liveRate = config->mcodecRate;
    showTab(page->tabWidget, page->diskTab);
    typeInto(page->pCodecLineEdit1, "5000");
    EXPECT_EQ(config->CodecRate, 5000);
    EXPECT_EQ(config->mcodecRate, liveRate);
    typeInto(page->pCodecLineEdit1, "-99999999999");
    EXPECT_EQ(page->pCodecLineEdit1->text(), "9999999") << "digits only, seven at most";
    EXPECT_EQ(config->CodecRate, 2147483);
    showTab(page->tabWidget, page->liveTab);
    typeInto(page->pCodecLineEdit, "0");
    EXPECT_EQ(config->mcodecRate, 1);

    // the address, masked whenever its field is left
    const QString url = "rtmp://127.0.0.1:1935/live/KEY123?pass=word";
    typeInto(page->pSendStreamingLineEdit, url);
    EXPECT_EQ(config->strAddress, url);
    QTest::mouseClick(page->pCodecLineEdit, Qt::LeftButton);
    EXPECT_FALSE(page->pSendStreamingLineEdit->text().contains("KEY123"));
    EXPECT_FALSE(page->pSendStreamingLineEdit->text().contains("word"));
    EXPECT_EQ(config->strAddress, url) << "masking is only what is shown";
    QTest::mouseClick(page->pSendStreamingLineEdit, Qt::LeftButton);
    EXPECT_EQ(page->pSendStreamingLineEdit->text(), url) << "edited in the clear";

    // an empty address is refused before the task is asked
    WarningCatcher catcher;
    typeInto(page->pSendStreamingLineEdit, "");
    QTest::keyClick(page->pSendStreamingLineEdit, Qt::Key_Backspace);
    EXPECT_EQ(config->strAddress, "");
    QTest::mouseClick(page->pSendStreaming, Qt::LeftButton);
    EXPECT_EQ(catcher.take(), QStringList{"The Address of Sever can not be empty!"});
    EXPECT_FALSE(page->pSendStreaming->isChecked());
    EXPECT_EQ(page->pSendStreaming->text(), "Send Stream");
    EXPECT_FALSE(page->startFailed);

    // a start the task refuses: its message, the toggle back, the start-failed flag
    typeInto(page->pSendStreamingLineEdit, url);
    QTest::mouseClick(page->pSendStreaming, Qt::LeftButton);
    EXPECT_EQ(catcher.take(), QStringList{QString::fromStdString(getTaskMessage(31))});
    EXPECT_FALSE(page->pSendStreaming->isChecked());
    EXPECT_TRUE(page->startFailed);
    QTest::mouseClick(page->pStopStreaming, Qt::LeftButton);
    EXPECT_EQ(catcher.take(), QStringList{QString::fromStdString(getTaskMessage(40))});
    EXPECT_FALSE(page->pStopStreaming->isChecked());
    EXPECT_EQ(page->pStopStreaming->text(), "Local Disk");
    EXPECT_TRUE(page->tabWidget->isTabEnabled(page->tabWidget->indexOf(page->diskTab)));
}

TEST_F(Pages, SourcePageStitchSizeAndRefusals)
{
    auto live = livePage();
    SourceVideo page(&task, live.get(), config.get());
    page.resize(1200, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    // no devices yet: no previews, no steps
    EXPECT_TRUE(page.viewers.isEmpty());
    EXPECT_FALSE(page.nextStepBtn->isEnabled());
    page.nextStepSlot(); // the panel as "Next Step" shows it once devices are open
    ASSERT_TRUE(page.paramPanel->isVisible());

    // "Auto": the resolution choice sets the size
    ASSERT_TRUE(page.pResolutionCheckBox->isChecked());
    chooseEntry(page.pResolutionCombox, 3);
    EXPECT_EQ(config->stitchPanoWidth, 4096);
    EXPECT_EQ(config->stitchPanoHeight, 2048);
    EXPECT_EQ(page.pPanoWidthLineEdit->text(), "4096");
    // typed: width twice the height, made even and positive
    QTest::mouseClick(page.pResolutionCheckBox, Qt::LeftButton);
    ASSERT_TRUE(page.pPanoHeightLineEdit->isEnabled());
    struct Typed
    {
        const char* text;
        int height;
    };
    for (const Typed& t : {Typed{"1000", 1000}, Typed{"1001", 1000}, Typed{"0", 16}, Typed{"9999", 4096}})
    {
        SCOPED_TRACE(t.text);
        typeInto(page.pPanoHeightLineEdit, t.text);
        QTest::keyClick(page.pPanoHeightLineEdit, Qt::Key_Return);
        EXPECT_EQ(page.pPanoHeightLineEdit->text(), QString::number(t.height));
        EXPECT_EQ(page.pPanoWidthLineEdit->text(), QString::number(2 * t.height));
        EXPECT_EQ(config->stitchPanoHeight, t.height);
        EXPECT_EQ(config->stitchPanoWidth, 2 * t.height);
    }
    typeInto(page.pPanoHeightLineEdit, "-8");
    EXPECT_EQ(page.pPanoHeightLineEdit->text(), "8") << "no sign";

    // "Stitch Video" without a usable file: the format prefix and the message
    WarningCatcher catcher;
    clickRadio(page.pPTGUIRadio);
    ASSERT_FALSE(config->isZTVOCheck);
    EXPECT_FALSE(page.pReCompParaBtn->isEnabled());
    EXPECT_FALSE(page.pUsParmeterLine->isEnabled());
    QTest::mouseClick(page.pCompleteBtn, Qt::LeftButton);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, "Warning");
    EXPECT_EQ(catcher.boxes[0].text, "Your Selection is PTGUI format\nThe file is empty, check it again ,please!");
    catcher.take();
    clickRadio(page.pZTVORadio);
    ASSERT_TRUE(config->isZTVOCheck);
    EXPECT_TRUE(page.pReCompParaBtn->isEnabled());
    // an existing file with no cameras open: the task refuses, nothing starts
    writeFile(home.path() + "/rig.ztvo", "<Root/>");
    page.pUsParmeterLine->setFilePath(QString::fromStdString(home.path() + "/rig.ztvo"));
    QTest::mouseClick(page.pCompleteBtn, Qt::LeftButton);
    EXPECT_EQ(catcher.take(), QStringList{QString::fromStdString(getTaskMessage(26))});
    EXPECT_TRUE(page.paramPanel->isVisible());
}

TEST_F(Pages, HelpOpensTheInstalledGuideAndAboutShowsTheProjectsAddress)
{
    auto live = livePage();
    SourceVideo page(&task, live.get(), config.get());
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    UrlCatcher urls;
    QTest::mouseClick(page.helpBtn, Qt::LeftButton);
    ASSERT_EQ(urls.urls.size(), 1);
    EXPECT_TRUE(urls.urls[0].isLocalFile());
    EXPECT_TRUE(QFileInfo(urls.urls[0].toLocalFile()).isFile()) << urls.urls[0].toString().toStdString();
    EXPECT_TRUE(urls.urls[0].toLocalFile().endsWith("user-guide.html"));
    // the live page's service button: the guide's part on streaming servers
    QTest::mouseClick(live->pServerAdress, Qt::LeftButton);
    ASSERT_EQ(urls.urls.size(), 2);
    EXPECT_EQ(urls.urls[1].fragment(), "streaming");

    QString about;
    whenModalOpens<QMessageBox>([&](QMessageBox* box) {
        about = box->windowTitle() + "|" + box->text();
        EXPECT_FALSE(box->iconPixmap().isNull());
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(page.aboutBtn, Qt::LeftButton);
    EXPECT_EQ(about, "About Us|Contact Us: " + projectAddress());
    EXPECT_FALSE(projectAddress().isEmpty());
}


TEST(AudioRate, FirstFormatTheDeviceAllowsElse48000)
{
    auto range = [](int c0, int c1, int r0, int r1) {
        avp::AudioDeviceCaps c;
        c.minChannels = c0;
        c.maxChannels = c1;
        c.minSampleRate = r0;
        c.maxSampleRate = r1;
        return c;
    };
    struct Case
    {
        const char* what;
        std::vector<avp::AudioDeviceCaps> caps;
        int rate;
    };
    const Case cases[] = {
        {"stereo up to 48000", {range(1, 2, 8000, 48000)}, 48000},
        {"mono at 48000 only", {range(1, 1, 48000, 48000)}, 48000},
        {"one channel at 44100 only", {range(1, 1, 44100, 44100)}, 44100},
        {"stereo at 44100 in a second range", {range(6, 8, 96000, 96000), range(2, 2, 44100, 44100)}, 44100},
        {"nothing that fits", {range(1, 2, 8000, 32000)}, 48000},
        {"no ranges listed", {}, 48000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseAudioSampleRate(c.caps), c.rate) << c.what;
}

#include "test_pages.moc"
