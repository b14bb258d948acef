// The device list's rows: row i shows table slot i, each cell produced on
// demand from the record. The model holds no data of its own.
#pragma once

#include <QAbstractTableModel>

namespace vkr::devices {
class DeviceRecord;
class DeviceTable;
}  // namespace vkr::devices

namespace vkr::app {

class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ModelName, Hostname, IpAddress, MacAddress, SoftwareVersion, OperationMode };
    static constexpr int kColumnCount = 6;
    static constexpr int kColumnWidths[kColumnCount] = {100, 100, 100, 120, 100, 100};

    explicit DeviceListModel(const devices::DeviceTable& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void clearRows();
    // A row for slot index; past the end it is appended, as the list did.
    void insertRow(int index);

    // The text of one cell; empty for a missing record or an unknown column.
    static QString cellText(const devices::DeviceRecord* record, int column);

private:
    const devices::DeviceTable& table_;
    int rows_ = 0;
};

}  // namespace vkr::app
