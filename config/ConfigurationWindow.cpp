/*
 * Builds the Configuration dialog at fixed pixel positions, maps each ConfigView Control to its
 * widget, and turns clicks, Escape and close into calls on the subscribed listener. Each tab holds
 * group-box pages that placePages positions after every tab change and after the window is shown.
 * The debug text is kept twice: debugLog_ holds the raw lines with their "\r\n" under a character
 * limit and answers text(), while the plain-text edit shows the same newest lines one per block.
 * With no listener subscribed, clicks do nothing and Escape or close only hide the window.
 */
#include "config/ConfigurationWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>

#include "config/Ipv4Field.h"

namespace vkr::config {

namespace {

// CW and CH are the fixed client size; TW and TH are the tab control's, with a 5-pixel margin on
// each side, so 334 by 294.
constexpr int CW = ConfigurationWindow::kClientWidth;
constexpr int CH = ConfigurationWindow::kClientHeight;
constexpr int TW = CW - 10;
constexpr int TH = CH - 10;

// Sets the object name and hands back the same pointer, so a widget can be created and named in
// one expression.
template <typename W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Right-aligned labels end where their field begins: {5, 50, 85, 16} ends at x 90, the left edge
// of the field beside it.
QLabel* makeLabel(QWidget* parent, const char* text, QRect geometry, bool right) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setGeometry(geometry);
    label->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return label;
}

QLineEdit* makeField(QWidget* parent, const char* name, QRect geometry) {
    auto* field = named(new QLineEdit(parent), name);
    field->setGeometry(geometry);
    return field;
}

Ipv4Field* makeAddressField(QWidget* parent, const char* name, QRect geometry) {
    auto* field = named(new Ipv4Field(parent), name);
    field->setGeometry(geometry);
    return field;
}

QCheckBox* makeCheckBox(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* box = named(new QCheckBox(QString::fromLatin1(text), parent), name);
    box->setGeometry(geometry);
    return box;
}

// Shown on one line per block; the text itself keeps the bytes as sent.
QString displayLine(const std::string& line) {
    QString text = QString::fromStdString(line);
    // A carriage return or line feed inside a line becomes a space, so "a\rb" shows as "a b" in a
    // single block.
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

}  // namespace

ConfigurationWindow::ConfigurationWindow(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Configuration"));
    setObjectName(QStringLiteral("ConfigurationWindow"));
    // The client size never changes, which is what lets every geometry below be absolute.
    setFixedSize(CW, CH);
    // The layout is in pixels for a small dialog font; the application's
    // family at that pixel size keeps every text inside its control.
    QFont dialogFont = font();
    dialogFont.setPixelSize(11);
    setFont(dialogFont);
    setModal(false);

    tabControl_ = named(new QTabWidget(this), "tabControl");
    tabControl_->setGeometry(5, 5, TW, TH);
    // The tab strip is no tab stop; Tab moves through the page's controls.
    tabControl_->tabBar()->setFocusPolicy(Qt::NoFocus);
    tabControl_->setUsesScrollButtons(false);
    // All five tabs on one strip within the fixed width.
    tabControl_->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 3px 7px; }"));
    const char* const titles[] = {"Information", "Network", "System", "Broadcast", "Syslog"};
    // addTab takes each parentless page widget into the tab control; the order of titles fixes the
    // indices that buildPages and showPage(0) rely on.
    for (int i = 0; i < 5; ++i) {
        tabs_[i] = new QWidget;
        tabControl_->addTab(tabs_[i], QString::fromLatin1(titles[i]));
    }
    // Must come before the connections below, which use the check boxes and the button that
    // buildPages creates.
    buildPages();

    // Save and Cancel are children of the tab control, not of a page, so they stay on every tab:
    // Save spans x 159 to 234 and Cancel 244 to 319, both at y 254. As the default button, Save
    // also answers Enter.
    saveButton_ = named(new QPushButton(QStringLiteral("Save"), tabControl_), "saveButton");
    saveButton_->setGeometry(CW - 185, CH - 50, 75, 25);
    saveButton_->setDefault(true);
    cancelButton_ = named(new QPushButton(QStringLiteral("Cancel"), tabControl_), "cancelButton");
    cancelButton_->setGeometry(CW - 100, CH - 50, 75, 25);

    // Every forwarder checks listener_, so a click while nobody is subscribed does nothing.
    connect(saveButton_, &QPushButton::clicked, this, [this] {
        if (listener_) {
            listener_->notifySave();
        }
    });
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (listener_) {
            listener_->notifyCancel();
        }
    });
    // clicked fires only for the operator's clicks, not for setChecked, so filling the window from
    // the workflow raises no notification.
    connect(dhcpCheckBox_, &QCheckBox::clicked, this, [this] {
        if (listener_) {
            listener_->notifyDhcpClicked();
        }
    });
    connect(syslogCheckBox_, &QCheckBox::clicked, this, [this] {
        if (listener_) {
            listener_->notifySyslogClicked();
        }
    });
    connect(saveToFileButton_, &QPushButton::clicked, this, [this] {
        if (listener_) {
            listener_->notifySaveToFile();
        }
    });
    // A tab change re-places the pages; the window starts on the first tab.
    connect(tabControl_, &QTabWidget::currentChanged, this, [this] { placePages(); });
    showPage(0);
}

ConfigurationWindow::~ConfigurationWindow() = default;

void ConfigurationWindow::buildPages() {
    // Each page is a group box; placePages() puts it where the tab strip ends.
    auto page = [this](int tab, const char* name, const char* title) {
        auto* box = named(new QGroupBox(QString::fromLatin1(title), tabs_[tab]), name);
        box->resize(TW - 15, TH - 30);
        return box;
    };

    informationPage_ = page(0, "informationPage", "Information");
    currentTimeLabel_ = named(
        makeLabel(informationPage_, "Current Time: ", {15, 20, 75, 16}, false), "currentTimeLabel");
    timeField_ = makeField(informationPage_, "timeField", {90, 20, 200, 16});
    timeField_->setText(QStringLiteral("---"));
    timeField_->setReadOnly(true);
    timeField_->setFrame(false);
    // Frameless, read-only and outside the focus chain, the time field reads as plain text.
    timeField_->setFocusPolicy(Qt::NoFocus);
    // This label shares its rectangle with the current-time label; showTimeLabel makes one of the
    // two visible.
    lastContactLabel_ = named(
        makeLabel(informationPage_, "Last Contact: ", {15, 20, 75, 16}, false), "lastContactLabel");
    lastContactLabel_->hide();
    debugCheckBox_ =
        makeCheckBox(informationPage_, "debugCheckBox", "Enable Debug", {15, 42, 125, 16});
    // The debug view takes focus only by click, so it can be selected and copied without being a
    // Tab stop; with undo off, appended text builds no undo history.
    debugTextField_ = named(new QPlainTextEdit(informationPage_), "debugTextField");
    debugTextField_->setGeometry(15, 64, TW - 50, TH - 130);
    debugTextField_->setReadOnly(true);
    debugTextField_->setFocusPolicy(Qt::ClickFocus);
    debugTextField_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    debugTextField_->setUndoRedoEnabled(false);
    saveToFileButton_ = named(new QPushButton(QStringLiteral("Save to file"), informationPage_),
                              "saveToFileButton");
    // Sits at y 229 (TH - 65), just below the debug view, which ends at y 228.
    saveToFileButton_->setGeometry(10, TH - 65, 75, 25);

    networkPage_ = page(1, "networkPage", "Network Settings");
    // Rows are 25 pixels apart, and each 16-pixel label sits 3 pixels below its 22-pixel field's
    // top so both share one centre: label 50 to 66 and field 47 to 69 both centre at 58.
    dhcpCheckBox_ = makeCheckBox(networkPage_, "dhcpCheckBox", "Use DHCP", {15, 20, 150, 16});
    makeLabel(networkPage_, "IP Address: ", {5, 50, 85, 16}, true);
    ipAddressField_ = makeAddressField(networkPage_, "ipAddressField", {90, 47, 150, 22});
    makeLabel(networkPage_, "Subnet Mask: ", {5, 75, 85, 16}, true);
    netmaskField_ = makeAddressField(networkPage_, "netmaskField", {90, 72, 150, 22});
    makeLabel(networkPage_, "Gateway: ", {5, 100, 85, 16}, true);
    gatewayField_ = makeAddressField(networkPage_, "gatewayField", {90, 97, 150, 22});

    systemPage_ = page(2, "systemPage", "System Settings");
    makeLabel(systemPage_, "Hostname: ", {5, 20, 85, 16}, true);
    hostnameField_ = makeField(systemPage_, "hostnameField", {90, 17, 150, 22});
    // What the appliance's name buffer holds; a longer name could not be kept whole.
    hostnameField_->setMaxLength(40);
    makeLabel(systemPage_, "Password: ", {5, 45, 85, 16}, true);
    passwordField_ = makeField(systemPage_, "passwordField", {90, 42, 150, 22});
    makeLabel(systemPage_, "Confirm: ", {5, 70, 85, 16}, true);
    confirmField_ = makeField(systemPage_, "confirmField", {90, 67, 150, 22});
    // Both password fields hide what is typed; the style sheet sets the character drawn in its
    // place.
    for (auto* field : {passwordField_, confirmField_}) {
        field->setEchoMode(QLineEdit::Password);
        field->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    }
    makeLabel(systemPage_, "Serial: ", {5, 95, 85, 16}, true);
    serialField_ = makeField(systemPage_, "serialField", {90, 92, 150, 22});
    // The serial is shown, not edited.
    serialField_->setReadOnly(true);

    // The Broadcast tab has two group boxes instead of one page: the 50-pixel frequency box on top
    // and the addresses below it.
    broadcastFrequencyGroup_ =
        named(new QGroupBox(QStringLiteral("Broadcast Frequency (secs)"), tabs_[3]),
              "broadcastFrequencyGroup");
    broadcastFrequencyGroup_->resize(TW - 15, 50);
    frequencyField_ = makeField(broadcastFrequencyGroup_, "frequencyField", {10, 17, 150, 22});
    // Digits only, and the pattern also allows an empty text, so this field can come back empty.
    frequencyField_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]*")), frequencyField_));
    broadcastAddressesGroup_ = named(new QGroupBox(QStringLiteral("Broadcast Addresses"), tabs_[3]),
                                     "broadcastAddressesGroup");
    broadcastAddressesGroup_->resize(TW - 15, TH - 80);
    // The first five fields form the left column at x 10 and later ones the right column at x 165,
    // in rows 30 apart. Field 7 is row 2, at x 165, y 77, named broadcastAddressField7.
    for (std::size_t i = 0; i < kBroadcastFieldCount; ++i) {
        const int row = static_cast<int>(i % 5);
        const int x = i < 5 ? 10 : 165;
        const QByteArray name = "broadcastAddressField" + QByteArray::number(static_cast<int>(i));
        broadcastAddressFields_[i] = makeAddressField(broadcastAddressesGroup_, name.constData(),
                                                      {x, 17 + 30 * row, 135, 22});
    }

    syslogPage_ = page(4, "syslogPage", "Syslog Configuration");
    syslogCheckBox_ =
        makeCheckBox(syslogPage_, "syslogCheckBox", "Enable syslog", {15, 20, 150, 16});
    makeLabel(syslogPage_, "Syslog Server: ", {10, 50, 80, 16}, false);
    syslogServerField_ = makeAddressField(syslogPage_, "syslogServerField", {90, 47, 150, 22});
}

// The pages stand 5, 25 from the tab control's corner, over the tab strip's
// lower edge; a page widget starts below the strip, so the offset depends on
// the style's strip height.
void ConfigurationWindow::placePages() {
    QWidget* current = tabControl_->currentWidget();
    // With no tabs there is no page to measure.
    if (current == nullptr) {
        return;
    }
    // origin is the current page's corner in tab-control coordinates; subtracting it puts each box
    // at 5, 25 of the tab control. If the page starts at 2, 23, a box goes at 3, 2 within the
    // page.
    const QPoint origin = current->mapTo(tabControl_, QPoint(0, 0));
    const int x = 5 - origin.x();
    // Clamped at 0 so that a strip taller than 25 pixels never pushes a box above its page; the
    // height is what remains of the page less 2, and at most 264.
    const int y = std::max(0, 25 - origin.y());
    const int height = std::min(TH - 30, current->height() - y - 2);
    // All pages in the tab widget's stack share one size and position, so the offset measured on
    // the current page holds for every box.
    for (QGroupBox* box : {informationPage_, networkPage_, systemPage_, syslogPage_}) {
        box->setGeometry(x, y, TW - 15, height);
    }
    broadcastFrequencyGroup_->setGeometry(x, y, TW - 15, 50);
    // The addresses box takes whatever is left under the 50-pixel frequency box.
    broadcastAddressesGroup_->setGeometry(x, y + 50, TW - 15, height - 50);
}

void ConfigurationWindow::showPage(int index) {
    if (index < 0 || index >= tabControl_->count()) {
        return;
    }
    // Selecting a different index emits currentChanged, which re-places the pages.
    tabControl_->setCurrentIndex(index);
}

QWidget* ConfigurationWindow::widget(Control control) const {
    // Named controls are answered directly; any other value falls through to the broadcast range
    // below.
    switch (control) {
        case Control::timeField:
            return timeField_;
        case Control::debugCheckBox:
            return debugCheckBox_;
        case Control::debugTextField:
            return debugTextField_;
        case Control::dhcpCheckBox:
            return dhcpCheckBox_;
        case Control::ipAddressField:
            return ipAddressField_;
        case Control::netmaskField:
            return netmaskField_;
        case Control::gatewayField:
            return gatewayField_;
        case Control::hostnameField:
            return hostnameField_;
        case Control::passwordField:
            return passwordField_;
        case Control::confirmField:
            return confirmField_;
        case Control::serialField:
            return serialField_;
        case Control::frequencyField:
            return frequencyField_;
        case Control::syslogCheckBox:
            return syslogCheckBox_;
        case Control::syslogServerField:
            return syslogServerField_;
        default:
            break;
    }
    // Broadcast fields are consecutive Control values from broadcastAddressField0, so
    // broadcastAddressField3 gives index 3; a value outside that range gives nullptr, which the
    // callers below treat as no control.
    const int index = static_cast<int>(control) - static_cast<int>(Control::broadcastAddressField0);
    if (index >= 0 && index < static_cast<int>(kBroadcastFieldCount)) {
        return broadcastAddressFields_[static_cast<std::size_t>(index)];
    }
    return nullptr;
}

std::string ConfigurationWindow::text(Control control) const {
    // The debug text comes from debugLog_, not the widget, so it keeps the "\r\n" line ends and
    // the bytes as sent rather than the spaces shown.
    if (control == Control::debugTextField) {
        return debugLog_.text();
    }
    QWidget* w = widget(control);
    // The Ipv4Field test comes before the plain line edit; a check box answers with its label, and
    // an unknown control with an empty string.
    if (auto* field = qobject_cast<Ipv4Field*>(w)) {
        return field->text().toStdString();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        return edit->text().toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        return button->text().toStdString();
    }
    return {};
}

void ConfigurationWindow::setText(Control control, const std::string& text) {
    // Replaces the whole debug text: both stores are cleared, the text is split on "\r\n" and
    // shown as one batch. "a\r\nb\r\n" and "a\r\nb" both give the lines "a" and "b"; an empty text
    // leaves both stores cleared.
    if (control == Control::debugTextField) {
        debugLog_.clear();
        debugTextField_->clear();
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find("\r\n", start);
            // When no separator follows, substr with npos takes the rest of the text.
            lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
            start = end == std::string::npos ? text.size() : end + 2;
        }
        appendDebugLines(lines);
        return;
    }
    QWidget* w = widget(control);
    if (auto* field = qobject_cast<Ipv4Field*>(w)) {
        field->setText(QString::fromStdString(text));
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(QString::fromStdString(text));
        // Putting the cursor at the start makes a long value show its beginning; check boxes and
        // other widgets ignore setText.
        edit->setCursorPosition(0);
    }
}

bool ConfigurationWindow::isChecked(Control control) const {
    // Returns false for a control that is not a button or is not known.
    auto* button = qobject_cast<QAbstractButton*>(widget(control));
    return button != nullptr && button->isChecked();
}

void ConfigurationWindow::setChecked(Control control, bool checked) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget(control))) {
        button->setChecked(checked);
    }
}

void ConfigurationWindow::setEnabled(Control control, bool enabled) {
    if (QWidget* w = widget(control)) {
        w->setEnabled(enabled);
    }
}

void ConfigurationWindow::appendDebugLine(const std::string& line) {
    // A single line is a batch of one.
    appendDebugLines({line});
}

// One edit of the document for the whole batch: appending and trimming line
// by line is what limits a flooding appliance.
void ConfigurationWindow::appendDebugLines(const std::vector<std::string>& lines) {
    // An empty batch changes neither store.
    if (lines.empty()) {
        return;
    }
    for (const auto& line : lines) {
        debugLog_.append(line);
    }
    // The log keeps the newest lines of (shown + batch); so does the document.
    const std::size_t kept = debugLog_.lineCount();
    std::size_t first = 0;  // the first line of the batch that is kept
    QTextDocument* document = debugTextField_->document();
    if (kept <= lines.size()) {
        debugTextField_->clear();
        first = lines.size() - kept;
    } else {
        // The document drops its oldest blocks itself within the same edit,
        // at a fraction of the cost of removing them through a cursor.
        document->setMaximumBlockCount(static_cast<int>(kept));
    }
    // The batch goes in as one text joined by '\n', each line becoming its own block in a single
    // append.
    QString text;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i != first) {
            text += QLatin1Char('\n');
        }
        text += displayLine(lines[i]);
    }
    debugTextField_->appendPlainText(text);
    // 0 lifts the block limit again, so later edits are not trimmed.
    document->setMaximumBlockCount(0);
}

void ConfigurationWindow::showTimeLabel(TimeLabel label) {
    // Any other TimeLabel value hides both labels.
    currentTimeLabel_->setVisible(label == TimeLabel::currentTime);
    lastContactLabel_->setVisible(label == TimeLabel::lastContact);
}

void ConfigurationWindow::showWindow() {
    // raise and activateWindow bring an already open window to the front with focus.
    show();
    raise();
    activateWindow();
}

void ConfigurationWindow::hideWindow() {
    hide();
}

// Escape reaches here; the base reject is not called, so the dialog goes away only if the listener
// hides it.
void ConfigurationWindow::reject() {
    if (listener_) {
        listener_->notifyCancel();
    } else {
        hide();
    }
}

void ConfigurationWindow::closeEvent(QCloseEvent* event) {
    // Closing never destroys the window; the workflow decides what happens.
    event->ignore();
    if (listener_) {
        listener_->notifyClose();
    } else {
        hide();
    }
}

void ConfigurationWindow::showEvent(QShowEvent* event) {
    // Every show starts on the Information tab; placePages runs after the base handler, so it
    // measures the page as shown.
    showPage(0);
    QDialog::showEvent(event);
    placePages();
}

void ConfigurationWindow::hideEvent(QHideEvent* event) {
    // Hiding also returns to the first tab, so the window never reopens on another page.
    showPage(0);
    QDialog::hideEvent(event);
}

}  // namespace vkr::config
