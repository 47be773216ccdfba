#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLineEdit;
class QPushButton;

// A read-only path field with a browse button (file, save or folder dialog) that also
// accepts dropped files.
class QFilePickerCtrl : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)

public:
    explicit QFilePickerCtrl(QWidget* parent = nullptr);

    QString filePath() const;
    // An empty path becomes the user's Documents folder.
    void setFilePath(const QString& path);

    // Set by the owner after construction.
    bool openMode = true;        // browse opens an existing file
    bool directoryMode = false;  // browse picks a folder (when openMode is false)
    bool ownFormatFilter = false; // open mode: "File(*.ztvo)" instead of "File(*.pts)"

Q_SIGNALS:
    void filePathChanged();

public Q_SLOTS:
    void Browse();
    void editingFinished();
    void textModifyed(const QString& text);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QHBoxLayout* layout;
    QLineEdit* lineEdit;
    QPushButton* button;
    QString m_strPath;
};
