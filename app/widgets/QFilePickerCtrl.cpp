/*
 * A line edit with a browse button that keeps one path in m_strPath and reports changes with
 * filePathChanged. The path changes through the file dialog, through the text, or by dropping a
 * URL. textChanged also fires for setText, so every change, setFilePath included, reaches
 * filePathChanged through textModifyed. openMode, directoryMode and ownFormatFilter choose which
 * dialog Browse opens.
 */
#include "app/widgets/QFilePickerCtrl.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegExpValidator>
#include <QStandardPaths>
#include <QUrl>

QFilePickerCtrl::QFilePickerCtrl(QWidget* parent)
    : QWidget(parent), layout(new QHBoxLayout(this)), lineEdit(new QLineEdit(this)), button(new QPushButton(this))
{
    resize(250, 35);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lineEdit);
    layout->addWidget(button);

    lineEdit->setFixedHeight(33);
    QFont font = lineEdit->font();
    font.setPointSize(16);
    lineEdit->setFont(font);
    QPalette palette = lineEdit->palette();
    palette.setColor(QPalette::Active, QPalette::Text, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::Text, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(126, 126, 126));
    lineEdit->setPalette(palette);
    lineEdit->setStyleSheet("QLineEdit{border:1px solid rgb(255,255,255,80)}");
    // The validator refuses text with * ? " < > |; it limits user input only, not setText.
    lineEdit->setValidator(new QRegExpValidator(QRegExp("[^*?\"<>|]+$"), lineEdit));
    // With no focus and a forbidden cursor the field cannot be typed into, so paths come from the
    // button, drops or setFilePath.
    lineEdit->setFocusPolicy(Qt::NoFocus);
    lineEdit->setCursor(Qt::ForbiddenCursor);

    button->setEnabled(true);
    button->setFixedSize(32, 32);
    button->setIcon(QIcon(":/images/fileopen.png"));
    button->setIconSize(QSize(28, 28));
    button->setToolTip(tr("select the Path ..."));
    button->setFlat(true);
    button->setStyleSheet(
        "QPushButton{background-color:rgb(50,50,50); color:rgb(255,255,255); border-radius:0px;"
        " border:1px groove rgb(110,110,110);}"
        "QPushButton:hover{background-color:rgb(19,188,158);}"
        "QPushButton:checked{background-color:rgb(19,188,158);}");

    setAcceptDrops(true);
    if (windowTitle().isEmpty())
        setWindowTitle(QApplication::applicationName());

    connect(button, &QPushButton::clicked, this, &QFilePickerCtrl::Browse);
    connect(lineEdit, &QLineEdit::editingFinished, this, &QFilePickerCtrl::editingFinished);
    connect(lineEdit, &QLineEdit::textChanged, this, &QFilePickerCtrl::textModifyed);
}

QString QFilePickerCtrl::filePath() const
{
    return m_strPath;
}

void QFilePickerCtrl::setFilePath(const QString& path)
{
    // An empty path falls back to the user's documents folder.
    m_strPath = path.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : path;
    lineEdit->setText(m_strPath);
}

void QFilePickerCtrl::Browse()
{
    QString result;
    // openMode takes precedence over directoryMode; the open dialog filters *.ztvo or *.pts
    // depending on ownFormatFilter, and the save dialog always filters *.ztvo.
    if (openMode)
        result = QFileDialog::getOpenFileName(this, windowTitle(), m_strPath,
                                              ownFormatFilter ? "File(*.ztvo)" : "File(*.pts)");
    else if (directoryMode)
        result = QFileDialog::getExistingDirectory(this, windowTitle(), m_strPath, QFileDialog::ShowDirsOnly);
    else
        result = QFileDialog::getSaveFileName(this, windowTitle(), m_strPath, "File(*.ztvo)");

    // A cancelled dialog returns an empty string, so the path is kept; choosing the same path
    // emits nothing.
    if (!result.isEmpty() && result != m_strPath)
    {
        m_strPath = result;
        lineEdit->setText(m_strPath);
        Q_EMIT filePathChanged();
    }
}

void QFilePickerCtrl::editingFinished()
{
    const QString text = lineEdit->text();
    // Empty or unchanged text leaves the path and sends no signal.
    if (text != m_strPath && !text.isEmpty())
    {
        m_strPath = text;
        Q_EMIT filePathChanged();
    }
}

void QFilePickerCtrl::textModifyed(const QString& text)
{
    // There is no comparison here: every textChanged, including those from setText, stores the
    // text and emits.
    m_strPath = text;
    Q_EMIT filePathChanged();
}

void QFilePickerCtrl::dragEnterEvent(QDragEnterEvent* event)
{
    // Any drag carrying URLs is accepted; the drop then uses the first URL and ignores it if it is
    // not a local file.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void QFilePickerCtrl::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    const QString path = urls.first().toLocalFile();
    if (path.isEmpty())
        return;
    m_strPath = path;
    lineEdit->setText(m_strPath);
    // Makes the control's window active after the drop, which may have come from another
    // application.
    lineEdit->activateWindow();
    Q_EMIT filePathChanged();
}
