// QFilePickerCtrl under a real window: the browse button's dialogs answered by typing, the
// path and its change signal, and dropped files.
#include "AppTestHome.h"
#include "GuiTestUtil.h"
#include "app/AppPaths.h"
#include "app/widgets/QFilePickerCtrl.h"

#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace ztvo_test;

namespace
{

// Each test gets its own picker, resized to 400 x 40, shown and exposed before it is touched.
// lineEdit and button return the first child of each type that findChild finds, which the tests
// treat as the path field and the browse button.
struct ShownPicker
{
    ShownPicker()
    {
        picker.resize(400, 40);
        picker.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&picker));
    }
    QLineEdit* lineEdit() { return picker.findChild<QLineEdit*>(); }
    QPushButton* button() { return picker.findChild<QPushButton*>(); }
    QFilePickerCtrl picker;
};

// What the browse dialog showed before it was answered.
struct DialogSeen
{
    // Stays false when no dialog opened, so callers can assert that the click really opened one
    // before they trust the other fields.
    bool opened = false;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QStringList filters;
    QString directory;
    QString title;
    bool dirsOnly = false;
};

// Clicks the browse button; the dialog that opens is answered by typing `typed` into its
// file name field and pressing Enter, or by Escape when typed is empty.
DialogSeen browse(ShownPicker& p, const QString& typed)
{
    // The handler captures seen by reference, so the test relies on it running during the click
    // below, while the modal dialog is still open.
    DialogSeen seen;
    whenModalOpens<QFileDialog>([&](QFileDialog* dialog) {
        seen.opened = true;
        seen.fileMode = dialog->fileMode();
        seen.acceptMode = dialog->acceptMode();
        seen.filters = dialog->nameFilters();
        seen.directory = dialog->directory().absolutePath();
        seen.title = dialog->windowTitle();
        seen.dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        // Gives the dialog's event loop a moment before any key is sent to it.
        QTest::qWait(50);
        if (typed.isEmpty())
        {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        // fileNameEdit is the name field of Qt's own file dialog; selecting its text first lets
        // the typed path replace any name already filled in. The ASSERT returns only from this
        // handler, not from browse.
        QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(nullptr, name);
        name->selectAll();
        QTest::keyClicks(name, typed);
        QTest::keyClick(name, Qt::Key_Return);
    });
    QTest::mouseClick(p.button(), Qt::LeftButton);
    return seen;
}

// Fakes a drag by sending a drag-enter and then a drop straight to the target. The drop is sent
// even when the enter was refused. enterAccepted is optional and reports whether the enter was
// accepted.
void drop(QWidget* target, const QList<QUrl>& urls, bool* enterAccepted = nullptr)
{
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (enterAccepted)
        *enterAccepted = enter.isAccepted();
    QDropEvent dropEvent(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropEvent);
}

} // namespace

// Setting the same path twice emits filePathChanged once. An empty path falls back to Documents
// under the test home, and the test first checks that QStandardPaths agrees with that folder.
TEST(QFilePickerCtrl, SetFilePathShowsThePathAndEmptyMeansDocuments)
{
    TestHome home;
    ShownPicker p;
    QSignalSpy changed(&p.picker, &QFilePickerCtrl::filePathChanged);

    p.picker.setFilePath("/data/rig.pts");
    EXPECT_EQ("/data/rig.pts", p.picker.filePath());
    EXPECT_EQ("/data/rig.pts", p.lineEdit()->text());
    EXPECT_EQ(1, changed.count());
    p.picker.setFilePath("/data/rig.pts");
    EXPECT_EQ(1, changed.count()) << "the same path again changes nothing";

    p.picker.setFilePath(QString());
    const QString documents = QString::fromStdString(home.path()) + "/Documents";
    EXPECT_EQ(documents, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    EXPECT_EQ(documents, p.picker.filePath());
    EXPECT_EQ(documents, p.lineEdit()->text());
    EXPECT_EQ(Qt::NoFocus, p.lineEdit()->focusPolicy()) << "the field cannot be typed into";
    EXPECT_EQ(QApplication::applicationName(), p.picker.windowTitle());
    saveScreenshot(&p.picker, "file_picker");
}

// Each case sets the picker's three mode flags, starts it at the temp folder and browses to the
// chosen entry. The spy is created after setFilePath(folder), so only the emissions from browsing
// are counted.
TEST(QFilePickerCtrl, BrowseOpensTheDialogOfItsModeAndTakesTheChosenPath)
{
    TempDir dir;
    writeFile(dir.file("rig.pts"), "ptGui project file\n");
    writeFile(dir.file("rig.ztvo"), "<Root/>\n");
    ASSERT_TRUE(makeFolder(QString::fromStdString(dir.file("recordings"))));
    const QString folder = QString::fromStdString(dir.path());
    const struct
    {
        const char* what;
        bool openMode, directoryMode, ownFormat;
        QFileDialog::FileMode fileMode;
        QFileDialog::AcceptMode acceptMode;
        const char* filter; // empty: no filter shown
        std::string chosen;
    } cases[] = {
        {"PTGui project", true, false, false, QFileDialog::ExistingFile, QFileDialog::AcceptOpen, "File(*.pts)",
         dir.file("rig.pts")},
        {"own format", true, false, true, QFileDialog::ExistingFile, QFileDialog::AcceptOpen, "File(*.ztvo)",
         dir.file("rig.ztvo")},
        {"folder", false, true, false, QFileDialog::Directory, QFileDialog::AcceptOpen, "", dir.file("recordings")},
        {"save", false, false, false, QFileDialog::AnyFile, QFileDialog::AcceptSave, "File(*.ztvo)",
         dir.file("new.ztvo")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ShownPicker p;
        p.picker.openMode = c.openMode;
        p.picker.directoryMode = c.directoryMode;
        p.picker.ownFormatFilter = c.ownFormat;
        p.picker.setFilePath(folder);
        QSignalSpy changed(&p.picker, &QFilePickerCtrl::filePathChanged);

        const DialogSeen seen = browse(p, QString::fromStdString(c.chosen));
        ASSERT_TRUE(seen.opened);
        EXPECT_EQ(c.acceptMode, seen.acceptMode);
        if (c.fileMode == QFileDialog::Directory)
        {
            // Qt picks its folder mode itself; it shows folders only
            EXPECT_TRUE(seen.dirsOnly);
            EXPECT_TRUE(seen.fileMode != QFileDialog::ExistingFile && seen.fileMode != QFileDialog::AnyFile);
        }
        else
        {
            EXPECT_EQ(c.fileMode, seen.fileMode);
            EXPECT_FALSE(seen.dirsOnly);
        }
        // Tests that the C string is not empty, so the folder case skips the filter check.
        if (*c.filter)
        {
            EXPECT_EQ(QStringList{c.filter}, seen.filters);
        }
        // The dialog opens in the folder the picker holds, not in a default location.
        EXPECT_EQ(folder, seen.directory) << "starts at the current path";
        EXPECT_EQ(QApplication::applicationName(), seen.title);

        const QString chosen = QString::fromStdString(c.chosen);
        EXPECT_EQ(chosen, p.picker.filePath());
        EXPECT_EQ(chosen, p.lineEdit()->text());
        EXPECT_EQ(2, changed.count()) << "once from the text, once from the browse";
    }
}

// Both Escape and picking the path already held leave the spy at zero.
TEST(QFilePickerCtrl, CancelOrTheSamePathChangesNothing)
{
    TempDir dir;
    writeFile(dir.file("rig.pts"), "ptGui project file\n");
    ShownPicker p;
    const QString current = QString::fromStdString(dir.file("rig.pts"));
    p.picker.setFilePath(current);
    QSignalSpy changed(&p.picker, &QFilePickerCtrl::filePathChanged);

    ASSERT_TRUE(browse(p, QString()).opened); // Escape
    EXPECT_EQ(current, p.picker.filePath());
    EXPECT_EQ(current, p.lineEdit()->text());
    ASSERT_TRUE(browse(p, current).opened); // the current file again
    EXPECT_EQ(current, p.picker.filePath());
    EXPECT_EQ(0, changed.count());
}

TEST(QFilePickerCtrl, DroppedLocalFileBecomesThePathOthersAreIgnored)
{
    ShownPicker p;
    p.picker.setFilePath("/data/old.pts");
    QSignalSpy changed(&p.picker, &QFilePickerCtrl::filePathChanged);

    bool accepted = false;
    // A URL that is not a local file passes the drag-enter, because the data carries URLs, but the
    // drop leaves the path and the signal alone.
    drop(&p.picker, {QUrl("https://example.org/rig.pts")}, &accepted);
    EXPECT_TRUE(accepted) << "data with URLs is accepted";
    EXPECT_EQ("/data/old.pts", p.picker.filePath()) << "not a local file";
    EXPECT_EQ(0, changed.count());

    // No filter applies to dropped files.
    drop(&p.picker, {QUrl::fromLocalFile("/data/any name.txt"), QUrl::fromLocalFile("/data/second.pts")});
    // With two files dropped, the first one becomes the path. One drop counts as two signals, the
    // same as one browse.
    EXPECT_EQ("/data/any name.txt", p.picker.filePath());
    EXPECT_EQ("/data/any name.txt", p.lineEdit()->text());
    EXPECT_EQ(2, changed.count());

    // Data with text but no URLs is refused at the drag-enter, even when the text looks like a
    // path.
    QMimeData text;
    text.setText("/data/text.pts");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&p.picker, &enter);
    EXPECT_FALSE(enter.isAccepted()) << "plain text is not a file";
}
