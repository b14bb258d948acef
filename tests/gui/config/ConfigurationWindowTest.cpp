/*
 * Tests the Configuration window and its IPv4 address field on their own, with no appliance. Each
 * test gets a fresh window, created in init and deleted in cleanup, with a RecordingListener
 * subscribed that logs every notify call as a word. The tests drive the window with simulated keys
 * and clicks or with its setters, then check widgets found by objectName and the listener's log.
 * They cover the texts of the controls, the frame and tabs, routing of Enter, Escape and close,
 * focus order, the size limit of the debug text, the swap of the time labels, the mapping from
 * Control to widget, and address input.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>

#include "config/ConfigurationWindow.h"
#include "config/Ipv4Field.h"

using vkr::config::ConfigurationWindow;
using vkr::config::ConfigViewListener;
using vkr::config::Control;
using vkr::config::Ipv4Field;
using vkr::config::TimeLabel;

namespace {

// Each notification appends one word, so a test can compare the exact sequence and the count of
// what was reported.
class RecordingListener : public ConfigViewListener {
public:
    QStringList events;
    void notifySave() override { events << "save"; }
    void notifyCancel() override { events << "cancel"; }
    void notifyClose() override { events << "close"; }
    void notifyDhcpClicked() override { events << "dhcp"; }
    void notifySyslogClicked() override { events << "syslog"; }
    void notifySaveToFile() override { events << "saveToFile"; }
};

}  // namespace

class ConfigurationWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The log is cleared after subscribing, so nothing reported while subscribing is counted
    // against the test.
    void init() {
        window = new ConfigurationWindow;
        window->subscribe(&listener);
        listener.events.clear();
    }
    void cleanup() {
        // The window is created with new and no parent, so it is deleted here to keep one test
        // from affecting the next.
        delete window;
        window = nullptr;
    }

    // Each row gives an objectName and the text the widget starts with. An empty text means the
    // control starts blank or has no text of its own.
    void controlsExistWithTheirTexts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("tabs") << "tabControl"
                              << "";
        QTest::newRow("currentTimeLabel") << "currentTimeLabel"
                                          << "Current Time: ";
        QTest::newRow("lastContactLabel") << "lastContactLabel"
                                          << "Last Contact: ";
        QTest::newRow("timeField") << "timeField"
                                   << "---";
        QTest::newRow("debugCheckBox") << "debugCheckBox"
                                       << "Enable Debug";
        QTest::newRow("debugTextField") << "debugTextField"
                                        << "";
        QTest::newRow("saveToFileButton") << "saveToFileButton"
                                          << "Save to file";
        QTest::newRow("informationPage") << "informationPage"
                                         << "Information";
        QTest::newRow("networkPage") << "networkPage"
                                     << "Network Settings";
        QTest::newRow("dhcpCheckBox") << "dhcpCheckBox"
                                      << "Use DHCP";
        QTest::newRow("ipAddressField") << "ipAddressField"
                                        << "";
        QTest::newRow("netmaskField") << "netmaskField"
                                      << "";
        QTest::newRow("gatewayField") << "gatewayField"
                                      << "";
        QTest::newRow("systemPage") << "systemPage"
                                    << "System Settings";
        QTest::newRow("hostnameField") << "hostnameField"
                                       << "";
        QTest::newRow("passwordField") << "passwordField"
                                       << "";
        QTest::newRow("confirmField") << "confirmField"
                                      << "";
        QTest::newRow("serialField") << "serialField"
                                     << "";
        QTest::newRow("frequencyGroup") << "broadcastFrequencyGroup"
                                        << "Broadcast Frequency (secs)";
        QTest::newRow("frequencyField") << "frequencyField"
                                        << "";
        QTest::newRow("addressesGroup") << "broadcastAddressesGroup"
                                        << "Broadcast Addresses";
        // Rows for the ten broadcast address fields, broadcastAddressField0 to
        // broadcastAddressField9, all starting empty.
        for (int i = 0; i < 10; ++i) {
            const QByteArray name = "broadcastAddressField" + QByteArray::number(i);
            QTest::newRow(name.constData()) << QString::fromLatin1(name) << "";
        }
        QTest::newRow("syslogPage") << "syslogPage"
                                    << "Syslog Configuration";
        QTest::newRow("syslogCheckBox") << "syslogCheckBox"
                                        << "Enable syslog";
        QTest::newRow("syslogServerField") << "syslogServerField"
                                           << "";
        QTest::newRow("saveButton") << "saveButton"
                                    << "Save";
        QTest::newRow("cancelButton") << "cancelButton"
                                      << "Cancel";
    }
    // The text is read according to the widget's kind: a label's text, a button's text, a group's
    // title, or the contents of an edit field. A widget of none of these kinds, such as the tab
    // widget, leaves actual empty, which is why the tabs row expects "".
    void controlsExistWithTheirTexts() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        auto* w = window->findChild<QWidget*>(name);
        QVERIFY2(w != nullptr, qPrintable(name));
        QString actual;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            actual = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            actual = button->text();
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            actual = group->title();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            actual = edit->text();
        } else if (auto* field = qobject_cast<Ipv4Field*>(w)) {
            actual = field->text();
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            actual = plain->toPlainText();
        }
        QCOMPARE(actual, text);
    }

    void windowFrameTabsAndFieldKinds() {
        QCOMPARE(window->windowTitle(), QStringLiteral("Configuration"));
        // An equal minimum and maximum size means that the window cannot be resized.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        auto* tabs = window->tabControl();
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i) {
            titles << tabs->tabText(i);
        }
        QCOMPARE(titles, (QStringList{"Information", "Network", "System", "Broadcast", "Syslog"}));
        QVERIFY(window->saveButton()->isDefault());
        for (const char* name : {"passwordField", "confirmField"}) {
            QCOMPARE(window->findChild<QLineEdit*>(name)->echoMode(), QLineEdit::Password);
        }
        QVERIFY(window->findChild<QLineEdit*>("serialField")->isReadOnly());
        QVERIFY(window->findChild<QLineEdit*>("timeField")->isReadOnly());
        QVERIFY(window->findChild<QPlainTextEdit*>("debugTextField")->isReadOnly());
        QVERIFY(window->findChild<QLabel*>("lastContactLabel")->isHidden());
        auto* frequency = window->findChild<QLineEdit*>("frequencyField");
        frequency->setFocus();
        // Typing "3a0-0" leaves "300": the letter and the dash are refused, and only the digits
        // get through.
        QTest::keyClicks(frequency, "3a0-0");
        QCOMPARE(frequency->text(), QStringLiteral("300"));
        // Left column 0-4 top to bottom, right column 5-9 in the same rows.
        auto pos = [&](int i) {
            return window->findChild<Ipv4Field*>(QStringLiteral("broadcastAddressField%1").arg(i))
                ->pos();
        };
        // Field 5 sits level with field 0 and to its right, and field 9 sits level with field 4,
        // which confirms the two-column layout.
        QCOMPARE(pos(5).y(), pos(0).y());
        QVERIFY(pos(5).x() > pos(0).x());
        QVERIFY(pos(1).y() > pos(0).y());
        QCOMPARE(pos(9).y(), pos(4).y());
    }

    void everyShowStartsOnTheInformationTab() {
        window->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->showPage(3);
        QCOMPARE(window->tabControl()->currentIndex(), 3);
        QVERIFY(window->findChild<QGroupBox*>("broadcastFrequencyGroup")->isVisible());
        QVERIFY(window->findChild<QGroupBox*>("broadcastAddressesGroup")->isVisible());
        QVERIFY(!window->findChild<QGroupBox*>("informationPage")->isVisible());
        window->showPage(7);  // no such tab: nothing changes
        QCOMPARE(window->tabControl()->currentIndex(), 3);
        window->hideWindow();
        // Hiding and showing again must go back to tab 0, whichever tab was open before.
        window->showWindow();
        QCOMPARE(window->tabControl()->currentIndex(), 0);
        QVERIFY(window->findChild<QGroupBox*>("informationPage")->isVisible());
        QVERIFY(!window->findChild<QGroupBox*>("syslogPage")->isVisible());
    }

    void enterSavesEscapeCancelsAndClosingOnlyHides() {
        window->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->showPage(2);
        auto* hostname = window->findChild<QLineEdit*>("hostnameField");
        hostname->setFocus();
        // Enter in a line edit triggers Save because Save is the default button; the listener sees
        // "save".
        QTest::keyClick(hostname, Qt::Key_Return);
        QCOMPARE(listener.events, QStringList{"save"});
        QTest::keyClick(hostname, Qt::Key_Escape);
        QCOMPARE(listener.events, (QStringList{"save", "cancel"}));
        QVERIFY(window->isVisible());  // the workflow hides it, not the window

        window->showPage(1);
        auto* address = window->findChild<Ipv4Field*>("ipAddressField");
        address->setFocus();
        QTest::keyClicks(address->lineEdit(), "10.0.0");  // incomplete: Enter still reaches Save
        QTest::keyClick(address->lineEdit(), Qt::Key_Enter);
        QCOMPARE(listener.events.last(), QStringLiteral("save"));

        listener.events.clear();
        // While a listener is subscribed, close() returns false, reports "close" and leaves the
        // window on screen.
        QVERIFY(!window->close());  // refused: the window lives on
        QCOMPARE(listener.events, QStringList{"close"});
        QVERIFY(window->isVisible());

        window->subscribe(nullptr);  // with nobody listening, closing just hides
        window->close();
        QVERIFY(!window->isVisible());
    }

    void clicksAreReported() {
        window->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->showPage(1);
        QTest::mouseClick(window->findChild<QAbstractButton*>("dhcpCheckBox"), Qt::LeftButton);
        window->showPage(4);
        QTest::mouseClick(window->findChild<QAbstractButton*>("syslogCheckBox"), Qt::LeftButton);
        window->showPage(0);
        QTest::mouseClick(window->findChild<QAbstractButton*>("debugCheckBox"), Qt::LeftButton);
        QTest::mouseClick(window->findChild<QAbstractButton*>("saveToFileButton"), Qt::LeftButton);
        // The expected log has no entry for the Enable Debug box, so clicking it reports nothing
        // to the listener.
        QTest::mouseClick(window->saveButton(), Qt::LeftButton);
        QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
        QCOMPARE(listener.events, (QStringList{"dhcp", "syslog", "saveToFile", "save", "cancel"}));
        // Set from the workflow: no click is reported.
        window->setChecked(Control::dhcpCheckBox, false);
        QCOMPARE(listener.events.size(), 5);
    }

    // Each row gives a tab and the widgets that hold focus after each Tab press, starting from
    // Cancel. The chain wraps to the page's first control and ends back at Cancel.
    void tabMovesThroughTheVisiblePageAndTheButtons_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("chain");
        QTest::newRow("information")
            << 0 << QStringList{"debugCheckBox", "saveToFileButton", "saveButton", "cancelButton"};
        QTest::newRow("network") << 1
                                 << QStringList{"dhcpCheckBox", "ipAddressField", "netmaskField",
                                                "gatewayField", "saveButton",     "cancelButton"};
        QTest::newRow("system") << 2
                                << QStringList{"hostnameField", "passwordField", "confirmField",
                                               "serialField",   "saveButton",    "cancelButton"};
        QStringList broadcast{"frequencyField"};
        for (int i = 0; i < 10; ++i) {
            broadcast << QStringLiteral("broadcastAddressField%1").arg(i);
        }
        QTest::newRow("broadcast") << 3
                                   << (broadcast << "saveButton"
                                                 << "cancelButton");
        QTest::newRow("syslog") << 4
                                << QStringList{"syslogCheckBox", "syslogServerField", "saveButton",
                                               "cancelButton"};
    }
    void tabMovesThroughTheVisiblePageAndTheButtons() {
        QFETCH(int, tab);
        QFETCH(QStringList, chain);
        window->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        window->showPage(tab);
        // Walks up from the focused widget to the first ancestor whose objectName is set and does
        // not start with "qt_". Focus on an address field's inner edit is then reported under the
        // field's name.
        auto owner = [](QWidget* w) -> QString {
            for (; w != nullptr; w = w->parentWidget()) {
                if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_")) {
                    return w->objectName();
                }
            }
            return {};
        };
        // Starting on Cancel means the first Tab press lands on the first control of the visible
        // page.
        window->cancelButton()->setFocus();
        QStringList seen;
        for (int i = 0; i < chain.size(); ++i) {
            // Each key goes to whichever widget has focus now, so the loop follows the real focus
            // chain.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << owner(QApplication::focusWidget());
        }
        QCOMPARE(seen, chain);
    }

    void debugTextKeepsLineEndsAndDropsTheOldestWhenFull() {
        window->appendDebugLine("one");
        window->appendDebugLine("two");
        // text() ends every line with "\r\n", including the last, while the widget shows the lines
        // joined by "\n" with nothing after the last.
        QCOMPARE(window->text(Control::debugTextField), std::string("one\r\ntwo\r\n"));
        auto* edit = window->findChild<QPlainTextEdit*>("debugTextField");
        QCOMPARE(edit->toPlainText(), QStringLiteral("one\ntwo"));
        window->setText(Control::debugTextField, "");
        QCOMPARE(edit->toPlainText(), QString());
        QCOMPARE(window->text(Control::debugTextField), std::string());

        // Fill to the limit with 128-character lines, then one more.
        const std::string line(126, 'x');
        // 126 characters plus "\r\n" make 128 per line. 40960 such lines fill the limit exactly,
        // so one more line must push out the first.
        for (int i = 0; i < 40960; ++i) {
            window->appendDebugLine(i == 0 ? std::string(126, 'a') : line);
        }
        QCOMPARE(edit->document()->blockCount(), 40960);
        window->appendDebugLine("newest");
        QCOMPARE(edit->document()->blockCount(), 40960);
        // The first block is now an "x" line, so exactly one line, the "a" line, was dropped.
        QCOMPARE(edit->document()->firstBlock().text(), QString::fromStdString(line));
        QCOMPARE(edit->document()->lastBlock().text(), QStringLiteral("newest"));
        const std::string text = window->text(Control::debugTextField);
        QVERIFY(text.size() <= vkr::config::kDebugTextLimit);
        // The stored text keeps its "\r\n" endings: the last 8 characters are "newest" followed by
        // "\r\n".
        QCOMPARE(text.substr(text.size() - 8), std::string("newest\r\n"));
    }

    // A batch shows exactly what appending its lines one by one would: the
    // newest lines within the limit, oldest dropped first, in order.
    void debugBatchMatchesLineByLine_data() {
        // shown is the number of lines appended before the batch, and batch is the number appended
        // together in one call.
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("batch");
        QTest::newRow("into an empty text") << 0 << 3;
        QTest::newRow("onto shown lines") << 2 << 3;
        QTest::newRow("past the limit") << 40950 << 20;
        // 40965 lines of 128 characters are more than the limit alone, so the batch itself must be
        // cut from its oldest lines.
        QTest::newRow("batch alone over the limit") << 5 << 40965;
    }
    void debugBatchMatchesLineByLine() {
        QFETCH(int, shown);
        QFETCH(int, batch);
        // 128 characters with "\r\n": the limit holds exactly 40960 of them.
        auto line = [](int i) {
            std::string text = std::to_string(i);
            // For example, i = 42 gives "42" followed by 124 dots. Every i with i % 7 == 3 (3, 10,
            // 17, ...) gives an empty line that takes only 2 characters, so more lines than 40960
            // can fit.
            return i % 7 == 3 ? std::string() : text + std::string(126 - text.size(), '.');
        };
        std::vector<std::string> first, second, all;
        for (int i = 0; i < shown; ++i) {
            first.push_back(line(i));
        }
        for (int i = shown; i < shown + batch; ++i) {
            second.push_back(line(i));
        }
        // The first call fills the text with the earlier lines; the second call is the batch under
        // test.
        window->appendDebugLines(first);
        window->appendDebugLines(second);

        // A DebugLog fed one line at a time is the reference: its lineCount says how many of the
        // newest lines survive, and its text is what the window must return.
        vkr::config::DebugLog reference;
        all = first;
        all.insert(all.end(), second.begin(), second.end());
        for (const auto& l : all) {
            reference.append(l);
        }
        QStringList shownLines;
        // The surviving lines are the last lineCount entries of all, kept in their original order.
        for (std::size_t i = all.size() - reference.lineCount(); i < all.size(); ++i) {
            shownLines << QString::fromStdString(all[i]);
        }
        auto* edit = window->findChild<QPlainTextEdit*>("debugTextField");
        QCOMPARE(edit->document()->blockCount(), static_cast<int>(reference.lineCount()));
        QCOMPARE(edit->toPlainText(), shownLines.join(QLatin1Char('\n')));
        QCOMPARE(window->text(Control::debugTextField), reference.text());
    }

    void timeLabelsSwapInPlace() {
        window->showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* current = window->findChild<QLabel*>("currentTimeLabel");
        auto* last = window->findChild<QLabel*>("lastContactLabel");
        // Both labels share one geometry, so showing one and hiding the other swaps them in place.
        QCOMPARE(current->geometry(), last->geometry());
        window->showTimeLabel(TimeLabel::lastContact);
        QVERIFY(!current->isVisible());
        QVERIFY(last->isVisible());
        window->showTimeLabel(TimeLabel::currentTime);
        QVERIFY(current->isVisible());
        QVERIFY(!last->isVisible());
    }

    void controlOperationsReachTheRightWidgets() {
        // A Control value must reach the widget with the matching objectName, here the last
        // address field.
        window->setText(Control::broadcastAddressField9, "10.0.0.9");
        QCOMPARE(window->findChild<Ipv4Field*>("broadcastAddressField9")->text(),
                 QStringLiteral("10.0.0.9"));
        window->setText(Control::serialField, "513");
        QCOMPARE(window->text(Control::serialField), std::string("513"));
        window->setEnabled(Control::syslogServerField, false);
        QVERIFY(!window->findChild<QWidget*>("syslogServerField")->isEnabled());
        window->setChecked(Control::syslogCheckBox, true);
        QVERIFY(window->isChecked(Control::syslogCheckBox));
        window->setText(Control::hostnameField, std::string(45, 'h'));
        // A 45-character hostname is cut to 40 characters.
        QCOMPARE(window->text(Control::hostnameField).size(), std::size_t(40));
    }

    // --- the IPv4 field ----------------------------------------------------
    void ipv4FieldTyping_data() {
        // Each row gives the keys typed one by one, the text left in the field, and whether that
        // text is a complete address.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("complete") << "192.168.1.10"
                                  << "192.168.1.10" << true;
        // The final 6 would make the part 256, so that key is refused and 25 stays.
        QTest::newRow("256 refused") << "192.168.1.256"
                                     << "192.168.1.25" << true;
        // 300 is out of range, so the last 0 is refused. "30" alone is not a complete address, so
        // the field is not acceptable.
        QTest::newRow("300 refused") << "300"
                                     << "30" << false;
        QTest::newRow("letters refused") << "10.a0.0.1"
                                         << "10.0.0.1" << true;
        // The fourth dot is refused, so the 5 joins the last part, which becomes 45.
        QTest::newRow("fifth part refused") << "1.2.3.4.5"
                                            << "1.2.3.45" << true;
        // A fourth digit is refused, so "1000" stops at "100".
        QTest::newRow("four digits refused") << "1000.1.1.1"
                                             << "100.1.1.1" << true;
        QTest::newRow("incomplete") << "10.0."
                                    << "10.0." << false;
        // Leading zeros are dropped from each part: 010 is shown as 10 and 001 as 1.
        QTest::newRow("leading zeros") << "010.001.0.9"
                                       << "10.1.0.9" << true;
    }
    void ipv4FieldTyping() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, acceptable);
        Ipv4Field field;
        QTest::keyClicks(field.lineEdit(), typed);
        QCOMPARE(field.text(), shown);
        QCOMPARE(field.hasAcceptableInput(), acceptable);
        // An incomplete address is marked and explained.
        QCOMPARE(field.lineEdit()->toolTip().isEmpty(), acceptable);
    }

    void ipv4FieldSetText() {
        Ipv4Field field;
        QVERIFY(field.setText("0.0.0.0"));
        QCOMPARE(field.text(), QStringLiteral("0.0.0.0"));
        QVERIFY(field.setText("255.255.255.255"));
        // A failed setText empties the field rather than keeping the last good address, and an
        // empty field counts as acceptable.
        QVERIFY(!field.setText("1.2.3"));
        QCOMPARE(field.text(), QString());
        QVERIFY(field.isEmpty());
        QVERIFY(field.hasAcceptableInput());
        QVERIFY(!field.setText("300.1.1.1"));
        // The empty string is accepted as a valid value.
        QVERIFY(field.setText(""));
    }

private:
    // Created in init and deleted in cleanup, so it is valid only while a test function runs.
    ConfigurationWindow* window = nullptr;
    RecordingListener listener;
};

QTEST_MAIN(ConfigurationWindowTest)
#include "ConfigurationWindowTest.moc"
