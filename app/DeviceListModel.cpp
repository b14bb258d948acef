/*
 * A table model over the shared DeviceTable that keeps only a row count. Each cell's text is
 * computed on request by looking up the record for the row's slot and formatting the column's
 * field. clearRows and insertRow announce changes through Qt's reset and insert notifications, so
 * views refresh while the table itself is filled elsewhere.
 */
#include "app/DeviceListModel.h"

#include "base/Ipv4.h"
#include "devices/DeviceTable.h"

namespace vkr::app {

namespace {

const char* const kHeaders[DeviceListModel::kColumnCount] = {
    "Model Name", "Hostname", "IP Address", "MAC Address", "Software Version", "Operation Mode",
};

}  // namespace

DeviceListModel::DeviceListModel(const devices::DeviceTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : rows_;
}

int DeviceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        // Every valid cell is centred, even a cell whose text is empty.
        return int(Qt::AlignCenter);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    // cellText gives an empty string when the table has no record for the row.
    return cellText(table_.lookup(index.row()), index.column());
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromLatin1(kHeaders[section]);
    }
    if (role == Qt::TextAlignmentRole) {
        return int(Qt::AlignCenter);
    }
    return {};
}

void DeviceListModel::clearRows() {
    beginResetModel();
    rows_ = 0;
    endResetModel();
}

void DeviceListModel::insertRow(int index) {
    // Example: with 3 rows, index 7 inserts at row 3 and a negative index inserts at row 0.
    const int row = std::clamp(index, 0, rows_);
    beginInsertRows(QModelIndex(), row, row);
    ++rows_;
    endInsertRows();
}

QString DeviceListModel::cellText(const devices::DeviceRecord* record, int column) {
    if (!record) {
        return {};
    }
    switch (column) {
        case ModelName:
            // The model name is fixed; no record field feeds it.
            return QStringLiteral("VKR-7200");
        case Hostname:
            return QString::fromLatin1(record->hostname());
        case IpAddress:
            return QString::fromStdString(base::formatIpv4(record->address()));
        case MacAddress:
            return QString::fromStdString(devices::formatMacAddress(record->macAddress()));
        case SoftwareVersion:
            return QString::number(record->softwareVersion());
        case OperationMode:
            return QString::fromLatin1(devices::operationModeText(record->environmentMode()));
        default:
            return {};
    }
}

}  // namespace vkr::app
