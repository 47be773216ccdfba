#include "app/DialogLook.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QWizard>

void showWarningBox(const QString& title, const QString& text, const QString& detail)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.setStyleSheet("background-color:rgba(80,80,80); color: rgb(255, 255, 255); QPushButton { background-color: "
                      "rgb(150, 150,150); color: rgb(255, 255, 255); }");
    box.exec();
}

void styleWizardButtons(QWizard* wizard, const char* styleSheet)
{
    const struct
    {
        QWizard::WizardButton which;
        const char* icon;
    } buttons[] = {{QWizard::BackButton, ":/images/back.png"},
                   {QWizard::NextButton, ":/images/next.png"},
                   {QWizard::FinishButton, ":/images/finish.png"},
                   {QWizard::CancelButton, ":/images/cancel.png"}};
    for (const auto& b : buttons)
    {
        wizard->setButtonText(b.which, QString());
        QAbstractButton* button = wizard->button(b.which);
        button->setIconSize(QSize(80, 25));
        button->setFixedSize(80, 25);
        button->setStyleSheet(styleSheet);
        button->setIcon(QIcon(b.icon));
    }
}
