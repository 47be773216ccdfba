/*
 * Shared dialog-look helpers: the dark warning box, icon-only wizard buttons, and a combo minimum
 * width that fits every entry at the current font and style.
 */
#include "app/DialogLook.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWizard>

#include <algorithm>

const char* const messageBoxStyle = "background-color:rgba(80,80,80); color: rgb(255, 255, 255); QPushButton { "
                                    "background-color: rgb(150, 150,150); color: rgb(255, 255, 255); }";

void showWarningBox(const QString& title, const QString& text, const QString& detail)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    // Without detail, the box shows only the main text.
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.setStyleSheet(messageBoxStyle);
    // Runs a local event loop and returns once the box is closed.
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
        // Empty texts leave only the resource icons on the buttons.
        wizard->setButtonText(b.which, QString());
        QAbstractButton* button = wizard->button(b.which);
        button->setIconSize(QSize(80, 25));
        button->setFixedSize(80, 25);
        button->setStyleSheet(styleSheet);
        button->setIcon(QIcon(b.icon));
    }
}

void fitComboToEntries(QComboBox* combo, int minimumWidth)
{
    // Polishing first applies the style sheet, so the font metrics and style geometry below match
    // what is drawn.
    combo->ensurePolished();
    const QFontMetrics metrics = combo->fontMetrics();
    int widest = 0;
    for (int i = 0; i < combo->count(); i++)
        widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    // The text is drawn in the edit field, a little inside it.
    const int needed = widest + 8;
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.subControls = QStyle::SC_All;
    // Example: a widest entry of 120 gives needed 128; at a width of 100 with an 80-pixel edit
    // field, the minimum becomes 100 + 48 = 148.
    option.rect = QRect(0, 0, std::max(minimumWidth, combo->sizeHint().width()), combo->sizeHint().height());
    const int field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
    combo->setMinimumWidth(option.rect.width() + std::max(0, needed - field));
}
