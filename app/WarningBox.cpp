/*
 * Shows the modal warning with one Ok button in a dark grey style and blocks until it is closed.
 */
#include "app/WarningBox.h"

#include <QMessageBox>

void showWarningBox(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.setStyleSheet("background-color:rgba(80,80,80); color: rgb(255, 255, 255); QPushButton { background-color: "
                      "rgb(150, 150,150); color: rgb(255, 255, 255); }");
    box.exec();
}
