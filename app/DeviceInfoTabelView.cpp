/*
 * Builds a frame holding a two-column table of video devices, listed once at construction. Each
 * row shows a device name and a centred check box. checkedDevices walks the rows back, finds each
 * row's box inside its cell widget and returns the entry of devices with the same index. Row order
 * must therefore match the order of devices.
 */
#include "app/DeviceInfoTabelView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

const char* const scrollBarStyle =
    "QTableWidget{background:rgb(50,50,50); color:rgb(255,255,255); gridline-color:rgb(88,88,88);"
    " border:1px solid rgb(88,88,88)}"
    "QHeaderView::section{background:rgb(80,80,80); color:rgb(255,255,255); border:1px solid rgb(68,68,68)}"
    "QScrollBar:vertical{background:rgb(88,88,88); width:15px; margin:15px 0 15px 0}"
    "QScrollBar::handle:vertical{background:rgb(130,130,130); border-radius:2px; min-height:20px}"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{height:15px; border:2px solid rgb(88,88,88);"
    " background:rgb(88,88,88)}"
    "QScrollBar:horizontal{background:rgb(88,88,88); height:5px; margin:0 20px 0 20px}"
    "QScrollBar::handle:horizontal{background:rgb(130,130,130); border-radius:2px}"
    "QScrollBar::add-page, QScrollBar::sub-page{background:none}";

} // namespace

DeviceInfoTabelView::DeviceInfoTabelView(QWidget* parent) : QFrame(parent)
{
    buildDeviceTable();
}

void DeviceInfoTabelView::buildDeviceTable()
{
    std::vector<DeviceRecord> all;
    avp::listDirectShowDevices(all);
    // devices is filled from the full listing here; the table rows follow its order.
    avp::selectVideoDevices(all, devices);

    // The row count is fixed when the table is built; an empty device list gives a table with no
    // rows.
    table = new QTableWidget(static_cast<int>(devices.size()), 2, this);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table);
    table->setStyleSheet(scrollBarStyle);
    table->setFocusPolicy(Qt::NoFocus);
    table->setHorizontalHeaderLabels({tr("Device Info"), tr("Checked")});
    // Row numbers would push the check boxes out of a 600-pixel wizard.
    table->verticalHeader()->hide();
    table->setColumnWidth(0, 500);
    table->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for both columns whole: the first at its width, the last at its header's
    // (the stretched last column does not shrink below its first width).
    const int lastColumn = std::max(table->horizontalHeader()->sectionSizeHint(1), table->columnWidth(1));
    // Example: with a header hint of 70, a frame of 1 and a scroll bar 15 wide, the minimum is 500
    // + 70 + 2 + 15 = 587 pixels.
    table->setMinimumWidth(500 + lastColumn + 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width());
    // Device names are shown read-only.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    for (int row = 0; row < static_cast<int>(devices.size()); row++)
    {
        table->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(devices[row].name)));
        // Centred in its cell.
        QWidget* cell = new QWidget(table);
        QHBoxLayout* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        QCheckBox* box = new QCheckBox(cell);
        box->setChecked(true);
        cellLayout->addWidget(box, 0, Qt::AlignCenter);
        table->setCellWidget(row, 1, cell);
    }
}

void DeviceInfoTabelView::checkedDevices(std::vector<DeviceRecord>& out) const
{
    out.clear();
    for (int row = 0; row < static_cast<int>(devices.size()); row++)
    {
        QWidget* cell = table->cellWidget(row, 1);
        // The box is found among the cell's children; a row without a cell widget or box counts as
        // unticked.
        QCheckBox* box = cell ? cell->findChild<QCheckBox*>() : nullptr;
        if (box && box->isChecked())
            out.push_back(devices[row]);
    }
}
