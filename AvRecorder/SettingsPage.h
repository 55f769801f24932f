#pragma once

#include <QDialog>

struct AvRecorderSettings;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The modal dialog in which the presenter sets how the panel encodes (video
// bit rate, frame rate, size and encoder; audio bit rate and encoder) and
// where recordings go. It edits the panel's settings record in place:
// "应用" writes and stays open, "确定" writes and closes, "取消" and the
// window's close button close without writing. Bit rates show as whole
// kbit/s ("kB"); the record keeps bit/s. GUI thread only.
class SettingsPage : public QDialog
{
    Q_OBJECT
public:
    // `settings` is not owned and must outlive the dialog.
    SettingsPage(AvRecorderSettings &settings, QWidget *parent = nullptr);
    ~SettingsPage() override;

    // Writes the controls' values into the record.
    void apply();

    // The largest kbit/s a spin box offers: its bit/s still fit an int.
    static int maxKiloBits();

    QSpinBox *videoBitrateBox() const { return m_videoBitrate; }
    QSpinBox *fpsBox() const { return m_fps; }
    QSpinBox *widthBox() const { return m_width; }
    QSpinBox *heightBox() const { return m_height; }
    QComboBox *videoEncoderBox() const { return m_videoEncoder; }
    QSpinBox *audioBitrateBox() const { return m_audioBitrate; }
    QComboBox *audioEncoderBox() const { return m_audioEncoder; }
    QLineEdit *outputDirEdit() const { return m_outputDir; }
    QPushButton *chooseButton() const { return m_choose; }
    QPushButton *defaultsButton() const { return m_defaults; }
    QPushButton *applyButton() const { return m_apply; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *okButton() const { return m_ok; }

private:
    void bestDefaults();
    void chooseDirectory();

    AvRecorderSettings &m_settings;
    QSpinBox *m_videoBitrate = nullptr;
    QSpinBox *m_fps = nullptr;
    QSpinBox *m_width = nullptr;
    QSpinBox *m_height = nullptr;
    QComboBox *m_videoEncoder = nullptr;
    QSpinBox *m_audioBitrate = nullptr;
    QComboBox *m_audioEncoder = nullptr;
    QLineEdit *m_outputDir = nullptr;
    QPushButton *m_choose = nullptr;
    QPushButton *m_defaults = nullptr;
    QPushButton *m_apply = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_ok = nullptr;
};
