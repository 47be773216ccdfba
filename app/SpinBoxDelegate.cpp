/*
 * Gives table cells a double spin box editor: Qt creates it with createEditor, fills it from the
 * cell's edit value with setEditorData, writes it back with setModelData and sizes it to the cell
 * with updateEditorGeometry.
 */
#include "app/SpinBoxDelegate.h"

#include <QDoubleSpinBox>

SpinBoxDelegate::SpinBoxDelegate(QObject* parent) : QItemDelegate(parent) {}

QWidget* SpinBoxDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* editor = new QDoubleSpinBox(parent);
    editor->setFrame(false);
    editor->setDecimals(5);
    // The spin box clamps what it is given, so a cell holding 20 opens as 10 and is saved as 10.
    editor->setRange(0.1, 10);
    editor->setStyleSheet("QDoubleSpinBox{color:rgb(255,255,255);} QDoubleSpinBox:disabled{color:rgb(118,116,108);}");
    return editor;
}

void SpinBoxDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    static_cast<QDoubleSpinBox*>(editor)->setValue(index.model()->data(index, Qt::EditRole).toDouble());
}

void SpinBoxDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* spinBox = static_cast<QDoubleSpinBox*>(editor);
    // Parses text still being typed, so a value entered without pressing Enter is not lost.
    spinBox->interpretText();
    model->setData(index, spinBox->value(), Qt::EditRole);
}

void SpinBoxDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
    const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}
