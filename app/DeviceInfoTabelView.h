#pragma once

#include "avp/devices/DeviceListing.h"

#include <QFrame>

#include <vector>

class QTableWidget;

// One row per video capture device with a check box; every box is ticked at the start.
// The devices are listed once, when the table is built.
class DeviceInfoTabelView : public QFrame
{
    Q_OBJECT
public:
    explicit DeviceInfoTabelView(QWidget* parent = nullptr);

    // The devices of the ticked rows, in row order.
    void checkedDevices(std::vector<DeviceRecord>& out) const;

    std::vector<DeviceRecord> devices;
    QTableWidget* table = nullptr;

private:
    void buildDeviceTable();
};
