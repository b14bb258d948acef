// The busy popup, the three dialogs, the test seams and the shell services
// that the Configuration workflow uses.
#include <thread>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "app/AboutDialog.h"
#include "app/AppShellPort.h"
#include "app/BusyPopup.h"
#include "app/MessageBox.h"
#include "app/PasswordDialog.h"
#include "app/SearchByIpDialog.h"
#include "config/Ipv4Field.h"

using vkr::app::AboutDialog;
using vkr::app::AppShellPort;
using vkr::app::BusyPopup;
using vkr::app::DialogResult;
using vkr::app::MessageBox;
using vkr::app::PasswordDialog;
using vkr::app::SearchByIpDialog;

namespace {

// Records, at each change of its enabled state, whether the popup was visible.
class WatchedWindow : public QMainWindow {
public:
    // Set only after the popup is built; while it is null the override records nothing, so enabled
    // changes during setup never reach the log.
    BusyPopup* popup = nullptr;
    // Holds one entry per enabled-state change, such as "disabled popup visible".
    // busyPopupShowsAndHidesInOrder compares the whole list, so any extra disable or enable, or a
    // different order of disable, show, enable and hide, makes it fail.
    QStringList log;

protected:
    // Qt sends EnabledChange after the enabled flag has changed, so isEnabled() here already gives
    // the new state, while the popup's visibility is read as it is at that moment.
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && popup) {
            log << QString("%1 popup %2")
                       .arg(isEnabled() ? "enabled" : "disabled",
                            popup->window()->isVisible() ? "visible" : "hidden");
        }
        // Hands the event on so the base window still does its own handling of every change event.
        QMainWindow::changeEvent(event);
    }
};

}  // namespace

// Registers the two enum types with the meta-type system so that QTest::addColumn and QFETCH can
// store them in passwordRule's data table.
Q_DECLARE_METATYPE(PasswordDialog::Variant)
Q_DECLARE_METATYPE(DialogResult)

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    // The popup disables its parent while it is up and stays enabled itself. The parent is enabled
    // again before the popup hides, and the two-entry log at the end checks that order.
    void busyPopupShowsAndHidesInOrder() {
        WatchedWindow main;
        main.show();
        // The main window is the popup's parent; show() and hide() are what change the main
        // window's enabled state and so write the log.
        BusyPopup popup(&main);
        main.popup = &popup;

        popup.show("Broadcast", "Searching...");
        QCOMPARE(popup.window()->windowTitle(), QString("Broadcast"));
        QCOMPARE(popup.label()->text(), QString("Searching..."));
        // The popup size is checked exactly, at 200 by 80 pixels.
        QCOMPARE(popup.window()->size(), QSize(200, 80));
        QVERIFY(popup.window()->isVisible());
        // Disabling the main window must not disable the popup.
        QVERIFY(popup.window()->isEnabled());

        // An indeterminate bar under the message, both whole inside the popup.
        auto* bar = popup.window()->findChild<QProgressBar*>("busyProgressBar");
        QVERIFY(bar != nullptr);
        QVERIFY(bar->isVisible());
        // A maximum of 0 with the default minimum of 0 puts a QProgressBar into its busy-indicator
        // mode, which has no percentage.
        QCOMPARE(bar->maximum(), 0);
        QVERIFY(popup.window()->rect().contains(bar->geometry()));
        QVERIFY(!bar->geometry().intersects(popup.label()->geometry()));

        // A second show only replaces the texts.
        popup.show("Updating Firmware", "Please wait...");
        // Only the title is checked again, but the final log still has two entries, so this second
        // show must not disable the main window a second time.
        QCOMPARE(popup.window()->windowTitle(), QString("Updating Firmware"));

        // This hide is what produces the "enabled popup visible" entry: the main window is enabled
        // first, and only then is the popup hidden.
        popup.hide();
        QVERIFY(!popup.window()->isVisible());
        // The main window is enabled while the popup is still up.
        QCOMPARE(main.log, (QStringList{"disabled popup visible", "enabled popup visible"}));
    }

    // Every way the operator could close the popup is tried: a plain close(), Escape and Alt+F4.
    // The popup must stay visible, and its title bar must have no close button.
    void busyPopupCannotBeClosedByTheOperator() {
        QMainWindow main;
        BusyPopup popup(&main);
        popup.show("IP Search", "Searching...");
        // QWidget::close() returns false when the close event is ignored, so this shows that the
        // popup refuses it.
        QVERIFY(!popup.window()->close());
        // Escape would normally reject a dialog; here it must leave the popup up.
        QTest::keyClick(popup.window(), Qt::Key_Escape);
        QTest::keyClick(popup.window(), Qt::Key_F4, Qt::AltModifier);
        QVERIFY(popup.window()->isVisible());
        QVERIFY(!popup.window()->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        // hide() must enable the main window again even though that window was never shown.
        popup.hide();
        QVERIFY(main.isEnabled());
    }

    // Each row gives the dialog variant, the button pressed, the text typed, the stored password
    // before the run, and what the stored password must hold afterwards.
    void passwordRule_data() {
        QTest::addColumn<PasswordDialog::Variant>("variant");
        QTest::addColumn<DialogResult>("result");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const auto config = PasswordDialog::Variant::Configuration;
        const auto upgrade = PasswordDialog::Variant::Upgrade;
        QTest::newRow("config typed") << config << DialogResult::Ok << "secret"
                                      << "old"
                                      << "secret";
        // In the Configuration variant, OK on an empty field clears the stored password.
        QTest::newRow("config empty OK empties") << config << DialogResult::Ok << ""
                                                 << "old"
                                                 << "";
        QTest::newRow("config cancel keeps") << config << DialogResult::Cancel << "secret"
                                             << "old"
                                             << "old";
        QTest::newRow("upgrade typed") << upgrade << DialogResult::Ok << "secret"
                                       << "old"
                                       << "secret";
        // In the Upgrade variant, OK on an empty field leaves the previous password in place,
        // unlike Configuration.
        QTest::newRow("upgrade empty OK keeps") << upgrade << DialogResult::Ok << ""
                                                << "old"
                                                << "old";
        QTest::newRow("upgrade cancel keeps") << upgrade << DialogResult::Cancel << "secret"
                                              << "old"
                                              << "old";
        // The stored value is cut to 15 bytes, so 20 ASCII letters keep only "abcdefghijklmno".
        QTest::newRow("20 characters keep 15")
            << config << DialogResult::Ok << "abcdefghijklmnopqrst"
            << ""
            << "abcdefghijklmno";
        // 14 ASCII bytes and a two-byte character do not fit 15 bytes together.
        QTest::newRow("no half character")
            << upgrade << DialogResult::Ok << QString("abcdefghijklmn") + QChar(0xE9) << ""
            << "abcdefghijklmn";
    }
    // setNextResult queues the button and the text, so run() returns without showing a window.
    // This test covers only the rule for storing the password.
    void passwordRule() {
        QFETCH(PasswordDialog::Variant, variant);
        QFETCH(DialogResult, result);
        QFETCH(QString, typed);
        QFETCH(QString, before);
        QFETCH(QString, after);
        // The password is held as a std::string of bytes, which is where the 15-byte limit counts.
        // toStdString and fromStdString convert through UTF-8, which makes the accented character
        // two bytes.
        std::string password = before.toStdString();
        PasswordDialog::setNextResult(result, typed);
        // With no parent and a queued answer, run() must return exactly the button that was
        // queued.
        QCOMPARE(PasswordDialog::run(nullptr, variant, password), result);
        QCOMPARE(QString::fromStdString(password), after);
    }

    // Builds a real dialog, shows it and waits until it is active, so that the focus check works
    // on the offscreen platform.
    void passwordDialogOpensEmptyAndHidden() {
        PasswordDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto* field = dialog.findChild<QLineEdit*>("passwordField");
        QCOMPARE(dialog.windowTitle(), QString("Dialog"));
        QCOMPARE(dialog.findChild<QLabel*>("passwordLabel")->text(),
                 QString("Enter the password (Default - <blank>):"));
        QVERIFY(field->text().isEmpty());
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        // Focus must start in the password field, so the operator can type at once.
        QCOMPARE(QApplication::focusWidget(), field);
    }

    // The callback records the address it gets and whether the dialog was still visible at that
    // moment. Pressing Return must run the search first and only afterwards accept and hide the
    // dialog.
    void searchByIpRunsTheSearchBeforeClosing() {
        QStringList searched;
        bool openDuringSearch = false;
        // The lambda captures dialog by reference before the dialog is fully built. This works
        // because the lambda is called only later, from the key press.
        SearchByIpDialog dialog([&](const std::string& address) {
            searched << QString::fromStdString(address);
            openDuringSearch = dialog.isVisible();
        });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.windowTitle(), QString("Search by IP"));
        QCOMPARE(dialog.findChild<QLabel*>("addressLabel")->text(), QString("IP Address:"));
        auto* field = dialog.findChild<vkr::config::Ipv4Field*>("addressField");
        QVERIFY(field);
        // Focus lands on the line edit inside Ipv4Field, not on the field widget itself.
        QCOMPARE(QApplication::focusWidget(), field->lineEdit());

        QTest::keyClicks(field->lineEdit(), "10.77.0.12");
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(searched, QStringList{"10.77.0.12"});
        // This flag is set inside the callback, so its being true proves the search ran before the
        // dialog closed.
        QVERIFY(openDuringSearch);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }

    // OK on an empty field accepts without searching, and Cancel on a filled field rejects without
    // searching. Both dialogs share one counter, which must still be 0 at the end.
    void searchByIpWithEmptyFieldOrCancelDoesNotSearch() {
        int searches = 0;
        SearchByIpDialog dialog([&](const std::string&) { ++searches; });
        dialog.show();
        // No address has been typed, so OK still accepts the dialog but the search callback is
        // skipped.
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        SearchByIpDialog cancelled([&](const std::string&) { ++searches; });
        cancelled.show();
        // The text is set directly, so the test does not depend on typing into the field.
        cancelled.findChild<vkr::config::Ipv4Field*>()->setText("10.0.0.1");
        cancelled.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(cancelled.result(), int(QDialog::Rejected));
        QCOMPARE(searches, 0);
    }

    void aboutShowsOurTexts() {
        AboutDialog dialog;
        QCOMPARE(dialog.windowTitle(), QString("About"));
        QCOMPARE(dialog.findChild<QLabel*>("productLabel")->text(),
                 QString("VKR-7200 v6 Configuration Utility"));
        QCOMPARE(dialog.findChild<QLabel*>("versionLabel")->text(), QString("Version: 1.0.0.1"));
        QVERIFY(dialog.findChild<QLabel*>("copyrightLabel")->text().startsWith("Copyright"));
        // The picture must be exactly 92 by 100 pixels.
        const QPixmap picture = dialog.findChild<QLabel*>("pictureLabel")->pixmap();
        QCOMPARE(picture.size(), QSize(92, 100));
    }

    // A key of 0 means clicking the OK button instead of pressing a key; Return and OK accept the
    // dialog, Escape rejects it.
    void aboutCloses_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        QTest::newRow("enter") << int(Qt::Key_Return) << int(QDialog::Accepted);
        QTest::newRow("escape") << int(Qt::Key_Escape) << int(QDialog::Rejected);
        QTest::newRow("ok button") << 0 << int(QDialog::Accepted);
    }
    void aboutCloses() {
        QFETCH(int, key);
        QFETCH(int, result);
        AboutDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        if (key) {
            QTest::keyClick(&dialog, Qt::Key(key));
        } else {
            dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        }
        // All three ways close the dialog; the result code tells them apart.
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), result);
    }

    // With an answer queued, show() records the text and caption and returns that answer without
    // opening a box. The answer is used once, so the second show() opens a real modal box.
    void messageBoxSeamRecordsAndAnswers() {
        MessageBox::clearShown();
        MessageBox::setNextAnswer(QMessageBox::Ok);
        QCOMPARE(MessageBox::show(nullptr, "Upgrade failed. (Fail)", "Error"), QMessageBox::Ok);
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown()[0].text, QString("Upgrade failed. (Fail)"));
        QCOMPARE(MessageBox::shown()[0].caption, QString("Error"));
        // The next box runs for real again: close it as the operator would.
        QTimer::singleShot(0, [] {
            // The zero-delay timer runs inside the modal box's own event loop, so
            // activeModalWidget() finds the box, and Return presses its default OK button.
            if (QWidget* box = QApplication::activeModalWidget()) {
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        // A box that really opens is recorded as well, so the list grows to two entries.
        QCOMPARE(MessageBox::show(nullptr, "Saved", "Saved"), QMessageBox::Ok);
        QCOMPARE(MessageBox::shown().size(), 2);
    }

    // Fifty closures posted from one worker thread must all run, in posting order, on the
    // application's main thread.
    void shellPortPostsInOrderOnTheUiThread() {
        QMainWindow main;
        BusyPopup popup(&main);
        AppShellPort shell(popup, &main);

        std::vector<int> order;
        bool allOnUiThread = true;
        std::thread poster([&] {
            for (int i = 0; i < 50; ++i) {
                // i is captured by value, so each closure keeps its own index. order and
                // allOnUiThread are captured by reference and are written only inside the
                // closures.
                shell.post([&, i] {
                    order.push_back(i);
                    allOnUiThread = allOnUiThread && QThread::currentThread() == qApp->thread();
                });
            }
        });
        // join() only means that all closures have been posted; they run once the event loop spins
        // inside QTRY_COMPARE.
        poster.join();
        // QTRY_COMPARE keeps processing events until the values match or its timeout runs out.
        QTRY_COMPARE(order.size(), std::size_t(50));
        QVERIFY(std::is_sorted(order.begin(), order.end()));
        QVERIFY(allOnUiThread);
    }

    void shellPortPostDelayedWaitsWithoutBlocking() {
        QMainWindow main;
        BusyPopup popup(&main);
        AppShellPort shell(popup, &main);
        QElapsedTimer clock;
        clock.start();
        qint64 ranAfter = -1;
        bool postedRan = false;
        std::thread([&] {
            // The delayed post is made from a thread that ends at once, so the 200 ms wait must
            // happen on the receiving side and must not block anything.
            shell.postDelayed(std::chrono::milliseconds(200), [&] { ranAfter = clock.elapsed(); });
        }).join();
        // A plain post made after the delayed one must run before it.
        shell.post([&] { postedRan = true; });
        QTRY_VERIFY(postedRan);
        // Still -1 means the delayed closure had not run when the plain one did.
        QCOMPARE(ranAfter, qint64(-1));
        QTRY_VERIFY(ranAfter >= 0);
        // The lower bound is 10 ms below the requested delay, which allows for a timer that fires
        // slightly early.
        QVERIFY(ranAfter >= 190);
    }

    // showBusy and hideBusy drive the same popup and main-window state as BusyPopup.
    // runPasswordDialog gives a value for OK, even an empty one, and no value for Cancel.
    void shellPortBusyAndPassword() {
        QMainWindow main;
        main.show();
        BusyPopup popup(&main);
        AppShellPort shell(popup, &main);
        shell.showBusy("Connecting to server", "Connecting...");
        QVERIFY(!main.isEnabled());
        QCOMPARE(popup.window()->windowTitle(), QString("Connecting to server"));
        shell.hideBusy();
        QVERIFY(main.isEnabled());
        QVERIFY(!popup.window()->isVisible());

        // The answer is queued through the PasswordDialog seam, so no window opens.
        PasswordDialog::setNextResult(DialogResult::Ok, "");
        const std::optional<vkr::base::SecretString> typed = shell.runPasswordDialog();
        QVERIFY(typed.has_value());
        QCOMPARE(typed->str(), std::string());  // an empty field is the empty password
        PasswordDialog::setNextResult(DialogResult::Cancel, "secret");
        // Cancel gives no value, whatever text was queued with it.
        QVERIFY(!shell.runPasswordDialog().has_value());
    }
};

// QTEST_MAIN creates a QApplication, which these widget tests need.
QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
