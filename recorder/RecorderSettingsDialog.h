#pragma once

#include "recorder/Settings.h"

#include <QDateTime>
#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class QTimer;
class QVBoxLayout;

// The recorder's settings dialog: five pages (audio, video, output, advanced,
// presets) over one Settings record, change tracking, validation on apply,
// a live preview of the output file name and device lists that refresh
// while the dialog is shown. Its values persist in the recorder's settings
// store (SettingsStore), read once when the dialog is made and written on
// each successful apply.
//
// Two records: the current one, which the controls are read into, and a
// snapshot of the last applied one (the defaults until the first apply),
// which Cancel puts back.
//
// GUI thread only; both timers are the dialog's children.
class RecorderSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // The device lists are filled only while `context` is not null; the
    // dialog never uses it otherwise.
    explicit RecorderSettingsDialog(QObject *context = nullptr, QWidget *parent = nullptr);
    ~RecorderSettingsDialog() override;

    Settings getSettings() const { return m_currentSettings; }
    // The defaults of the record, with the GPU choice "自动选择".
    static Settings defaultSettings();
    // Reads the store into the current record (not the snapshot).
    void loadSettings();
    // Writes the current record to the store.
    void saveSettings();
    // The output file name the current record's template gives now.
    QString previewFileName() const;
    // The time source of the file-name preview (the preview label follows at
    // once); tests pass their own.
    void setClock(Clock clock);

    bool isModified() const { return m_modified; }

signals:
    void settingsApplied(Settings settings);
    void settingsChanged();

private slots:
    void onTabChanged(int index);
    void onAudioDeviceChanged(QString device);
    void onVideoDeviceChanged(QString device);
    void onOutputDirectoryBrowse();
    void onFileNameTemplateChanged();
    void onPresetSave();
    void onPresetLoad();
    void onPresetDelete();
    void onPresetExport();
    void onPresetImport();
    void onTestAudioDevice();
    void onTestVideoDevice();
    void onResetCategory();
    void onApplySettings();
    void onOkClicked();
    void onCancelClicked();
    void updatePreview();
    void refreshDevices();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void done(int result) override;

private:
    void setupUi();
    QWidget *createAudioPage();
    QWidget *createVideoPage();
    QWidget *createOutputPage();
    QWidget *createAdvancedPage();
    QWidget *createPresetsPage();
    void setupConnections();
    void updateUiFromSettings();
    void updateSettingsFromUi();
    void updateUiState();
    void refreshAudioDevices();
    void refreshVideoDevices();
    void refillDeviceCombo(QComboBox *combo, const QStringList &entries, const QString &keep);
    // Validates, saves, reports and snapshots the current record; false when
    // a rule failed (its message has been shown).
    bool applySettings();
    void markModified();
    void showInformation(const QString &title, const QString &text);
    QWidget *firstField() const;

    QObject *m_context = nullptr;

    QTabWidget *m_tabWidget = nullptr;
    QVBoxLayout *m_mainLayout = nullptr;
    QHBoxLayout *m_buttonLayout = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_applyButton = nullptr;
    QPushButton *m_resetButton = nullptr;

    // Audio page.
    QComboBox *m_audioDeviceCombo = nullptr;
    QComboBox *m_sampleRateCombo = nullptr;
    QComboBox *m_channelsCombo = nullptr;
    QComboBox *m_bitDepthCombo = nullptr;
    QComboBox *m_audioCodecCombo = nullptr;
    QSpinBox *m_audioBitrateSpin = nullptr;
    QCheckBox *m_noiseSuppressionCheck = nullptr;
    QCheckBox *m_echoCancellationCheck = nullptr;
    QDoubleSpinBox *m_inputGainSpin = nullptr;
    QPushButton *m_testAudioButton = nullptr;

    // Video page.
    QComboBox *m_videoDeviceCombo = nullptr;
    QComboBox *m_resolutionCombo = nullptr;
    QDoubleSpinBox *m_frameRateSpin = nullptr;
    QComboBox *m_videoCodecCombo = nullptr;
    QSpinBox *m_videoBitrateSpin = nullptr;
    QComboBox *m_presetCombo = nullptr;
    QComboBox *m_profileCombo = nullptr;
    QSpinBox *m_keyFrameIntervalSpin = nullptr;
    QCheckBox *m_hardwareAccelerationCheck = nullptr;
    QPushButton *m_testVideoButton = nullptr;

    // Output page.
    QLineEdit *m_outputDirectoryEdit = nullptr;
    QPushButton *m_browseButton = nullptr;
    QLineEdit *m_fileNameTemplateEdit = nullptr;
    QLabel *m_fileNamePreviewLabel = nullptr;
    QComboBox *m_containerCombo = nullptr;
    QCheckBox *m_autoCreateDirectoryCheck = nullptr;
    QCheckBox *m_overwriteExistingCheck = nullptr;
    QSpinBox *m_maxFileSizeSpin = nullptr;
    QSpinBox *m_maxDurationSpin = nullptr;

    // Advanced page.
    QSpinBox *m_bufferSizeSpin = nullptr;
    QSpinBox *m_threadCountSpin = nullptr;
    QCheckBox *m_gpuAccelerationCheck = nullptr;
    QComboBox *m_gpuDeviceCombo = nullptr;
    QCheckBox *m_lowLatencyCheck = nullptr;
    QCheckBox *m_realTimeEncodingCheck = nullptr;
    QSlider *m_encodingPrioritySlider = nullptr;
    QLabel *m_encodingPriorityLabel = nullptr;

    // Presets page.
    QListWidget *m_presetList = nullptr;
    QPushButton *m_presetSaveButton = nullptr;
    QPushButton *m_presetLoadButton = nullptr;
    QPushButton *m_presetDeleteButton = nullptr;
    QPushButton *m_presetExportButton = nullptr;
    QPushButton *m_presetImportButton = nullptr;
    QTextEdit *m_presetDescriptionEdit = nullptr;

    Settings m_currentSettings;
    Settings m_originalSettings;  // the snapshot

    bool m_modified = false;
    bool m_updating = false;

    QTimer *m_previewTimer = nullptr;
    QTimer *m_deviceRefreshTimer = nullptr;
    Clock m_clock;
};
