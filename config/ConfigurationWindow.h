// The Configuration window: five tabs of settings for one appliance, Save
// and Cancel. A passive view: every decision is the workflow's; this class
// only shows what it is told and reports the operator's clicks.
#pragma once

#include <array>

#include <QDialog>

#include "config/ConfigView.h"
#include "config/DebugLog.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace vkr::config {

class Ipv4Field;

class ConfigurationWindow : public QDialog, public ConfigView {
    Q_OBJECT
public:
    // The client area that an outer size of 350 x 330 leaves inside a
    // 3-pixel frame and a 20-pixel caption; everything is placed relative to it.
    static constexpr int kClientWidth = 344;
    static constexpr int kClientHeight = 304;

    explicit ConfigurationWindow(QWidget* owner = nullptr);
    ~ConfigurationWindow() override;

    // Shows the page(s) of that tab; any other index changes nothing.
    void showPage(int index);

    QTabWidget* tabControl() const { return tabControl_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // ConfigView
    void subscribe(ConfigViewListener* listener) override { listener_ = listener; }
    std::string text(Control control) const override;
    void setText(Control control, const std::string& text) override;
    bool isChecked(Control control) const override;
    void setChecked(Control control, bool checked) override;
    void setEnabled(Control control, bool enabled) override;
    void appendDebugLine(const std::string& line) override;
    void appendDebugLines(const std::vector<std::string>& lines) override;
    void showTimeLabel(TimeLabel label) override;
    void showWindow() override;
    void hideWindow() override;

public slots:
    // Escape: Cancel.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildPages();
    void placePages();
    QWidget* widget(Control control) const;

    ConfigViewListener* listener_ = nullptr;
    DebugLog debugLog_;

    QTabWidget* tabControl_ = nullptr;
    std::array<QWidget*, 5> tabs_{};
    QGroupBox* informationPage_ = nullptr;
    QGroupBox* networkPage_ = nullptr;
    QGroupBox* systemPage_ = nullptr;
    QGroupBox* broadcastFrequencyGroup_ = nullptr;
    QGroupBox* broadcastAddressesGroup_ = nullptr;
    QGroupBox* syslogPage_ = nullptr;

    QLabel* currentTimeLabel_ = nullptr;
    QLabel* lastContactLabel_ = nullptr;
    QLineEdit* timeField_ = nullptr;
    QCheckBox* debugCheckBox_ = nullptr;
    QPlainTextEdit* debugTextField_ = nullptr;
    QPushButton* saveToFileButton_ = nullptr;
    QCheckBox* dhcpCheckBox_ = nullptr;
    Ipv4Field* ipAddressField_ = nullptr;
    Ipv4Field* netmaskField_ = nullptr;
    Ipv4Field* gatewayField_ = nullptr;
    QLineEdit* hostnameField_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QLineEdit* confirmField_ = nullptr;
    QLineEdit* serialField_ = nullptr;
    QLineEdit* frequencyField_ = nullptr;
    std::array<Ipv4Field*, kBroadcastFieldCount> broadcastAddressFields_{};
    QCheckBox* syslogCheckBox_ = nullptr;
    Ipv4Field* syslogServerField_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace vkr::config
