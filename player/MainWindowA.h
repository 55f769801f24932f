#pragma once

#include "player/AudioData.h"
#include "player/PlayListWnd.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <atomic>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

class AudioEffectGL;
class OpenGLVideoWidget;
class PlayControlWnd;
class PlayerController;
class PlayerSettings;
class QAction;
class QMenu;
class QSettings;

// The standalone media player window: local files and network streams
// around one playback controller, with a control bar, a playlist window,
// the audio visualization window, recent files and saved playlists.
//
// Threads: everything runs on the GUI thread except frameReady, which the
// controller calls directly on its video play thread; it touches only
// m_videoWidget, set before the controller exists and deleted after it.
class MainWindowA : public QMainWindow
{
    Q_OBJECT
public:
    // Where the settings store lives: ~/.config/<organisation>/<application>.conf.
    static const char *const kSettingsOrganization;
    static const char *const kSettingsApplication;
    static constexpr int kRecentFileCount = 20;
    static constexpr int kSavedPlaylistCount = 5;

    explicit MainWindowA(QWidget *parent = nullptr);
    ~MainWindowA() override;

    // Plays a local file or a network URL, as the command line and the open
    // dialogs do: it also enters the playlist and, for a file, the recent files.
    void openMedia(const QString &media);
    // The file last started while the controller plays; empty otherwise.
    QString playing_file();
    void update_recent_menu();
    void update_playlist_menu();
    // Newest first; a file already listed moves to the top; at most 20 kept.
    void addRecentFile(const QString &file);

    PlayerController *controller() const { return m_controller.get(); }
    OpenGLVideoWidget *videoWidget() const { return m_videoWidget; }
    PlayControlWnd *playControl() const { return m_playControl; }
    PlayListWnd *playList() const { return m_playList; }
    AudioEffectGL *audioEffect() const { return m_audioEffect; }
    PlayerSettings *settings() const { return m_settings.get(); }
    QMenu *recentFilesMenu() const { return m_recentMenu; }
    QMenu *savedPlaylistsMenu() const { return m_playlistMenu; }
    QList<QAction *> recentFileActions() const { return m_recentActions; }
    QList<QAction *> savedPlaylistActions() const { return m_playlistActions; }
    QString subtitleText() const { return m_subtitle; }

public slots:
    void frameReady(AVFrame *frame);
    void subtitle_ready(QString text);
    void audio_data(AudioData data);
    void update_play_time();
    void play_failed(QString file);
    void on_actionOpen_triggered();
    void on_actionOpenNetworkUrl_triggered();
    void on_actionStop_triggered();
    void on_actionQuit_triggered();
    void on_actionFullscreen_triggered();
    void onRequestFullscreen(bool fullscreen);
    void onRequestHideStatusBar(bool bHide);
    void on_actionLoop_Play_triggered();
    void on_actionPlayList_triggered();
    void onCvActionToggled();
    void onShowMessage(QString message, QString windowTitle, QString styleSheet);
    void on_actionKeyboard_Usage_triggered();
    void on_actionMedia_Info_triggered();
    void on_actionHelp_triggered();
    void on_actionAbout_triggered();
    void on_actionAspect_Ratio_triggered();
    void on_actionOriginalSize_triggered();
    void on_actionHide_Play_Ctronl_triggered();
    void open_recentFile();
    void clear_recentfiles();
    void playlist_file_saved(QString file);
    void open_playlist();
    void clear_savedPlaylists();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void createActions();
    void createMenus();
    void bindController();
    void startMedia(const QString &media, bool addToPlaylist);
    void onPlaybackStarted();
    // The first picture or sound of a playback has been presented: the
    // file that was waiting for it joins the recent files.
    void onFirstOutput();
    void onPlaylistFileRead(const QString &file, PlayListWnd::ReadResult result);
    void seekBy(double seconds);
    // A listed file that is gone leaves its list (a PlayerSettings section)
    // and menu; message names it (%1).
    void forgetMissingFile(int section, const QString &file, const QString &message);
    static QStringList withFileFirst(QStringList files, const QString &file);
    static void rebuildFileMenu(QMenu *menu, const QList<QAction *> &actions, const QStringList &files);

    std::unique_ptr<QSettings> m_store;
    std::unique_ptr<PlayerSettings> m_settings;
    OpenGLVideoWidget *m_videoWidget = nullptr;
    PlayControlWnd *m_playControl = nullptr;
    AudioEffectGL *m_audioEffect = nullptr;
    PlayListWnd *m_playList = nullptr;
    QString m_playingFile;
    QString m_subtitle;
    // A local file joins the recent files only once it really plays (its
    // first picture, or without video its first sound): the file started
    // last (GUI thread), and whether that is still awaited (set here, taken
    // by the video play thread's frameReady or the GUI thread's play time).
    QString m_recentCandidate;
    std::atomic<bool> m_awaitingFirstOutput{false};

    QAction *m_actionOpen = nullptr;
    QAction *m_actionOpenNetworkUrl = nullptr;
    QAction *m_actionStop = nullptr;
    QAction *m_actionQuit = nullptr;
    QAction *m_actionFullscreen = nullptr;
    QAction *m_actionHidePlayControl = nullptr;
    QAction *m_actionLoopPlay = nullptr;
    QAction *m_actionPlayList = nullptr;
    QAction *m_actionAudioVisualization = nullptr;
    QAction *m_actionAspectRatio = nullptr;
    QAction *m_actionOriginalSize = nullptr;
    QAction *m_actionMediaInfo = nullptr;
    QAction *m_actionKeyboardUsage = nullptr;
    QAction *m_actionHelp = nullptr;
    QAction *m_actionAbout = nullptr;
    QAction *m_actionGray = nullptr;
    QAction *m_actionThreshold = nullptr;
    QAction *m_actionBlur = nullptr;
    QAction *m_actionReverse = nullptr;
    QAction *m_actionColorReduce = nullptr;
    QAction *m_actionGamma = nullptr;
    QAction *m_actionContrastBright = nullptr;
    QAction *m_actionMirror = nullptr;
    QMenu *m_recentMenu = nullptr;
    QMenu *m_playlistMenu = nullptr;
    QList<QAction *> m_recentActions;
    QList<QAction *> m_playlistActions;

    // Last: deleted first by the destructor, so no frame or sample block
    // reaches a widget that is already gone.
    std::unique_ptr<PlayerController> m_controller;
};
