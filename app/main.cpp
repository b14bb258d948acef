// vkr7200-config: finds VKR-7200 time servers, configures them and upgrades
// their firmware.
#include <cstdio>
#include <string_view>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTableView>
#include <QTimer>

#include "app/AppShellPort.h"
#include "app/ConfigurationHook.h"
#include "app/MainWindow.h"
#include "app/MessageBox.h"
#include "devices/DeviceTable.h"
#include "devices/VendorLibrary.h"
#include "vkr_version.h"

namespace {

constexpr const char* kHelp =
    "Usage: vkr7200-config [OPTION]...\n"
    "Find VKR-7200 network time servers on the local network, configure them and\n"
    "upgrade their firmware.\n"
    "\n"
    "Options:\n"
    "  -h, --help           print this help and exit\n"
    "      --version        print the version and exit\n"
    "  -platform NAME       Qt's windowing system plug-in, e.g. offscreen\n"
    "  -style NAME          Qt's widget style\n"
    "\n"
    "Environment:\n"
    "  QT_QPA_PLATFORM      the windowing system plug-in, as -platform\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything opens a display, so that they work anywhere.
    for (int i = 1; i < argc; ++i) {
        // Any position counts, and the first of -h, --help or --version found decides; everything
        // else is left for QApplication.
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("vkr7200-config %s\n", VKR_VERSION);
            return 0;
        }
    }
    // QApplication takes argc by reference and removes the options it handles itself, such as
    // -platform and -style.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vkr7200-config"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
    QApplication::setDesktopFileName(QStringLiteral("vkr7200-config"));

    const QString iconPath = QStringLiteral(":/icons/vkr7200-config.svg");
    // The icon is a compiled-in resource; when it is missing the program stops with exit code 1
    // after a Critical Error box.
    if (!QFile::exists(iconPath)) {
        vkr::app::MessageBox::show(nullptr,
                                   QStringLiteral("Failed to load the program's resources"),
                                   QStringLiteral("Critical Error"));
        return 1;
    }
    QApplication::setWindowIcon(QIcon(iconPath));

    // Declared before the table and the window, so it is destroyed after both.
    const std::unique_ptr<vkr::devices::VendorLibrary> library =
        vkr::devices::makeSdkVendorLibrary();
    vkr::devices::DeviceTable table(*library);

    // Empty until the window has been built, so a double click before then opens nothing; the
    // lambda reads it by reference at call time.
    std::unique_ptr<vkr::app::ConfigurationHook> configuration;
    vkr::app::MainWindow window(table, [&](vkr::devices::DeviceRecord& record) {
        if (configuration) {
            configuration->openConfiguration(record);
        }
    });
    window.show();

    vkr::app::AppShellPort shell(window.busyPopup(), &window);
    configuration = vkr::app::makeConfigurationHook(&window, shell, *library);
    // Runs while the event loop is still up, before exec returns, and configuration is set by
    // then.
    QObject::connect(&app, &QApplication::aboutToQuit, [&] { configuration->shutdown(); });

    // Only for the demo's screenshot: a search right after start-up, and a
    // line on standard error once the list is filled.
    if (qEnvironmentVariableIntValue("VKR_DEMO_AUTOSEARCH") == 1) {
        // runBroadcastSearch returns only after the search and the row insertion, so the count
        // printed is that of the filled list.
        QTimer::singleShot(300, &window, [&] {
            window.controller().runBroadcastSearch();
            std::fprintf(stderr, "vkr7200-config: search listed %d appliances\n",
                         window.deviceList()->model()->rowCount());
        });
    }
    const int code = app.exec();
    // The configuration uses the shell services, which use the main window.
    configuration.reset();
    return code;
}
