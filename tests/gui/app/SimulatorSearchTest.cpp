// The shell against a real simulator through libvuza_sdk: a search at one
// loopback address (127.0.50.x) and a firmware upgrade.
#include <QTableView>
#include <QtTest>

#include "app/FileDialog.h"
#include "app/MainWindow.h"
#include "app/MessageBox.h"
#include "app/PasswordDialog.h"
#include "devices/DeviceTable.h"
#include "simulator/FirmwareImage.h"
#include "tests/support/SimProcess.h"

using vkr::app::MainWindow;
using vkr::app::MessageBox;

class SimulatorSearchTest : public QObject {
    Q_OBJECT

private:
    // Made once per test object and shared by the test functions. Each function builds its own
    // DeviceTable over it.
    std::unique_ptr<vkr::devices::VendorLibrary> library_ = vkr::devices::makeSdkVendorLibrary();

    // Reads the display text of every column in row r, in column order, so a whole row can be
    // compared against one list.
    static QStringList row(MainWindow& window, int r) {
        QStringList texts;
        auto* model = window.deviceList()->model();
        for (int column = 0; column < model->columnCount(); ++column) {
            texts << model->index(r, column).data().toString();
        }
        return texts;
    }

private slots:
    // Runs before each test function, so the counts of recorded boxes in each test start at zero
    // and any question box gets Ok.
    void init() {
        MessageBox::clearShown();
        MessageBox::setDefaultAnswer(QMessageBox::Ok);
    }

    void searchAtOneAddressThenUpgrade() {
        vkr::test::SimProcess sim;
        // If start fails, QVERIFY2 reports sim.error().
        QVERIFY2(sim.start({"--address", "127.0.50.11", "--version", "259", "--debug", "--hostname",
                            "hall-clock", "--mac", "02:50:0a:0b:0c:0d", "--password", "pw"}),
                 sim.error().c_str());

        vkr::devices::DeviceTable table(*library_);
        MainWindow window(table, {});
        window.show();
        window.controller().runAddressSearch("127.0.50.11");

        QCOMPARE(window.deviceList()->model()->rowCount(), 1);
        // The MAC is shown in uppercase although it was given in lowercase, and the --debug flag
        // shows up as "Debug" in the last column.
        QCOMPARE(row(window, 0), (QStringList{"VKR-7200", "hall-clock", "127.0.50.11",
                                              "02:50:0A:0B:0C:0D", "259", "Debug"}));
        QVERIFY(MessageBox::shown().isEmpty());

        vkr::test::TempDir dir;
        const std::string image = dir.file("v412.frm");
        std::string error;
        // Builds an image for version 412, 64 KiB long with no corruption, in a temporary
        // directory; on failure, error explains why.
        QVERIFY2(vkr::sim::writeImage(image, {412, 64 * 1024, vkr::sim::Corruption::None}, error),
                 error.c_str());
        // Upgrade acts on the selected row, so row 0 must be selected before it is dispatched.
        window.deviceList()->selectRow(0);

        // A wrong password fails in words; the right one upgrades.
        vkr::app::PasswordDialog::setNextResult(vkr::app::DialogResult::Ok, "wrong");
        vkr::app::FileDialog::setNextFileName(QString::fromStdString(image));
        window.controller().dispatch(vkr::app::CommandId::Upgrade);
        // The wrong password must produce exactly one box, an error whose text begins with
        // "Upgrade failed. (".
        QCOMPARE(MessageBox::shown().size(), 1);
        QVERIFY(MessageBox::shown()[0].text.startsWith("Upgrade failed. ("));
        QCOMPARE(MessageBox::shown()[0].caption, QString("Error"));

        vkr::app::PasswordDialog::setNextResult(vkr::app::DialogResult::Ok, "pw");
        vkr::app::FileDialog::setNextFileName(QString::fromStdString(image));
        window.controller().dispatch(vkr::app::CommandId::Upgrade);
        QCOMPARE(MessageBox::shown().size(), 2);
        QCOMPARE(MessageBox::shown()[1].text, QString("Upgrade completed successfully."));
        QCOMPARE(MessageBox::shown()[1].caption, QString("Upgrade complete"));

        // A second search refreshes the row, and the version column (index 4) now reads 412
        // instead of 259.
        window.controller().runAddressSearch("127.0.50.11");
        QCOMPARE(row(window, 0).at(4), QString("412"));
        QVERIFY(window.close());
        // Closing the window must leave the table with no devices.
        QCOMPARE(table.count(), 0u);
        // Zero is the exit status expected from the simulator.
        QCOMPARE(sim.stop(), 0);
    }

    void nobodyAtTheAddress() {
        vkr::devices::DeviceTable table(*library_);
        MainWindow window(table, {});
        window.controller().runAddressSearch("127.0.50.19");
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown()[0].text, QString("No VKR-7200 servers found"));
        QCOMPARE(window.deviceList()->model()->rowCount(), 0);
    }
};

QTEST_MAIN(SimulatorSearchTest)
#include "SimulatorSearchTest.moc"
