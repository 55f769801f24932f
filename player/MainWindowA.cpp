/*
 * Builds the player's main window and joins its widgets, menus and keys to a PlayerController,
 * which does the playing. Requests to play a medium end in startMedia, which hands it to the
 * controller; signals then bring back pictures, sound data, times and messages. A local file
 * becomes a recent one only after its first output, passed on through m_awaitingFirstOutput and
 * m_recentCandidate. Recent files and saved playlists live in PlayerSettings, and each change
 * there is followed by a rebuild of its menu. Pictures come in on the controller's emitting
 * thread, so frameReady queues whatever touches the window.
 */
#include "player/MainWindowA.h"

#include "player/AudioEffectGL.h"
#include "player/CenteredMessageBox.h"
#include "player/NetworkUrlDlg.h"
#include "player/OpenGLVideoWidget.h"
#include "player/PlayControlWnd.h"
#include "player/PlayListWnd.h"
#include "player/PlayerController.h"
#include "player/PlayerSettings.h"
#include "player/VideoState.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

// These two names tell QSettings where the user's settings are stored. With other names the window
// would start with empty recent and playlist menus, since the old entries would no longer be
// found.
const char *const MainWindowA::kSettingsOrganization = "LiveClass";
const char *const MainWindowA::kSettingsApplication = "liveclass-player";

namespace {

constexpr double kSeekStepSeconds = 10.0;

bool isLocalPath(const QString &media)
{
    return QUrl::fromUserInput(media).isLocalFile();
}

} // namespace

// The order of the steps matters. createMenus places the actions that createActions made,
// connectSlotsByName needs those actions to exist with their object names, and the two menu
// updates fill the entries that createMenus reserved. The controller comes last: the lambdas
// connected before it reach it through m_controller when they run, not when they are connected.
MainWindowA::MainWindowA(QWidget *parent)
    : QMainWindow(parent)
    , m_store(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                          QString::fromLatin1(kSettingsOrganization),
                                          QString::fromLatin1(kSettingsApplication)))
    , m_settings(std::make_unique<PlayerSettings>(m_store.get()))
{
    setWindowTitle(tr("LiveClass Player"));
    resize(960, 640);

    auto *central = new QWidget(this);
    m_videoWidget = new OpenGLVideoWidget(central);
    // The picture takes the keyboard, so the window's keys work from the start.
    m_videoWidget->setFocusPolicy(Qt::StrongFocus);
    m_playControl = new PlayControlWnd(central);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch factor of 1 gives all spare height to the picture; the control bar keeps the
    // height it asks for.
    layout->addWidget(m_videoWidget, 1);
    layout->addWidget(m_playControl);
    setCentralWidget(central);
    // The first call creates the status bar, so it already takes its share of the window's height
    // before a message or a hide request arrives.
    statusBar();

    m_audioEffect = new AudioEffectGL(this);
    m_audioEffect->hide();
    m_playList = new PlayListWnd(this);
    m_playList->hide();

    createActions();
    createMenus();
    QMetaObject::connectSlotsByName(this);
    update_recent_menu();
    update_playlist_menu();

    // After a stop, play starts the last file again.
    connect(m_playControl, &PlayControlWnd::playPauseClicked, this, [this] {
        // stopPlay leaves m_playingFile set, which is what makes the restart possible. The file is
        // passed with false so that it is not added to the playlist a second time.
        if (m_controller->state() == Idle && !m_playingFile.isEmpty())
            startMedia(m_playingFile, false);
        else
            m_controller->togglePause();
    });
    // The button triggers the menu action instead of calling the controller, so both ways of
    // stopping run on_actionStop_triggered and reset the bar alike.
    connect(m_playControl, &PlayControlWnd::stopClicked, m_actionStop, &QAction::trigger);
    connect(m_playControl, &PlayControlWnd::seekRequested, this,
            [this](int value, int maximum) { m_controller->videoSeekEx(value, maximum); });
    connect(m_playControl, &PlayControlWnd::speedFactorChanged, this,
            [this](double factor) { m_controller->setSpeed(factor); });
    connect(m_playControl, &PlayControlWnd::volumeChanged, this,
            [this](float volume) { m_controller->setVolume(volume); });

    // The file was picked in the playlist itself, so it is not added there again.
    connect(m_playList, &PlayListWnd::play_file, this, [this](const QString &file) { startMedia(file, false); });
    connect(m_playList, &PlayListWnd::playlist_file_saved, this, &MainWindowA::playlist_file_saved);
    // setChecked emits toggled but not triggered, so unchecking the action here does not run
    // on_actionPlayList_triggered again.
    connect(m_playList, &PlayListWnd::hiden, this, [this] { m_actionPlayList->setChecked(false); });
    connect(m_playList, &PlayListWnd::playlistFileRead, this, &MainWindowA::onPlaylistFileRead);
    // Here the toggled handler from createActions is meant to run: unchecking the action also
    // tells the controller to stop sending audio data.
    connect(m_audioEffect, &AudioEffectGL::hiden, this, [this] { m_actionAudioVisualization->setChecked(false); });

    m_controller = std::make_unique<PlayerController>();
    // The connections need the controller object, so this must follow its creation. A new
    // controller object would have to be bound again.
    bindController();
    m_videoWidget->setFocus();
}

MainWindowA::~MainWindowA()
{
    // The controller first: its destructor stops the playback and joins
    // every worker, after which nothing calls into the widgets.
    m_controller.reset();
}

// Creates the actions as named children of the window. The names are part of the wiring:
// connectSlotsByName joins actionLoop_Play to on_actionLoop_Play_triggered by comparing strings,
// so an action and its slot must be renamed together. A mismatch still compiles, but the menu
// entry then does nothing.
void MainWindowA::createActions()
{
    auto make = [this](const char *name, const QString &text, bool checkable = false) {
        auto *action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(checkable);
        return action;
    };
    m_actionOpen = make("actionOpen", tr("&Open..."));
    m_actionOpen->setShortcut(QKeySequence::Open);
    m_actionOpenNetworkUrl = make("actionOpenNetworkUrl", tr("Open Network &URL..."));
    m_actionOpenNetworkUrl->setShortcut(QKeySequence(tr("Ctrl+U")));
    m_actionStop = make("actionStop", tr("&Stop"));
    m_actionQuit = make("actionQuit", tr("&Quit"));
    m_actionQuit->setShortcut(QKeySequence::Quit);
    m_actionFullscreen = make("actionFullscreen", tr("&Fullscreen"), true);
    m_actionHidePlayControl = make("actionHide_Play_Ctronl", tr("&Hide Play Control"), true);
    m_actionLoopPlay = make("actionLoop_Play", tr("&Loop Play"), true);
    m_actionPlayList = make("actionPlayList", tr("Play&list"), true);
    m_actionAudioVisualization = make("actionAudio_Visualization", tr("Audio &Visualization"), true);
    m_actionAspectRatio = make("actionAspect_Ratio", tr("&Aspect Ratio"));
    m_actionOriginalSize = make("actionOriginalSize", tr("&Original Size"));
    m_actionMediaInfo = make("actionMedia_Info", tr("&Media Info"));
    m_actionKeyboardUsage = make("actionKeyboard_Usage", tr("&Keyboard Usage"));
    m_actionHelp = make("actionHelp", tr("&Help"));
    m_actionAbout = make("actionAbout", tr("&About"));
    m_actionGray = make("actionGray", tr("&Gray"), true);
    m_actionThreshold = make("actionThreshold", tr("&Threshold"), true);
    m_actionBlur = make("actionBlur", tr("&Blur"), true);
    m_actionReverse = make("actionReverse", tr("&Reverse"), true);
    m_actionColorReduce = make("actionColorReduce", tr("&Color Reduce"), true);
    m_actionGamma = make("actionGamma", tr("G&amma"), true);
    m_actionContrastBright = make("actionContrastBright", tr("C&ontrast/Brightness"), true);
    m_actionMirror = make("actionMirror", tr("&Mirror"), true);
    // The effects use toggled and share one slot, which reads the state of all of them, so it
    // needs no hint about which one changed.
    for (QAction *effect : {m_actionGray, m_actionThreshold, m_actionBlur, m_actionReverse, m_actionColorReduce,
                            m_actionGamma, m_actionContrastBright, m_actionMirror})
        connect(effect, &QAction::toggled, this, &MainWindowA::onCvActionToggled);
    // Connected to toggled rather than triggered, so it also runs when the visualization reports
    // that it was hidden and the action is unchecked by code.
    connect(m_actionAudioVisualization, &QAction::toggled, this, [this](bool on) {
        m_audioEffect->setVisible(on);
        m_controller->startSendData(on);
    });
}

void MainWindowA::createMenus()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->addAction(m_actionOpen);
    file->addAction(m_actionOpenNetworkUrl);
    m_recentMenu = file->addMenu(tr("&Recent Files"));
    // The entries are created once, hidden and without text. rebuildFileMenu later fills and shows
    // as many as there are files, so the separator and the clear entry below them stay in place.
    for (int i = 0; i < kRecentFileCount; ++i) {
        auto *action = m_recentMenu->addAction(QString(), this, &MainWindowA::open_recentFile);
        action->setVisible(false);
        m_recentActions.append(action);
    }
    m_recentMenu->addSeparator();
    m_recentMenu->addAction(tr("&Clear Recent Files"), this, &MainWindowA::clear_recentfiles);
    m_playlistMenu = file->addMenu(tr("Saved &Playlists"));
    for (int i = 0; i < kSavedPlaylistCount; ++i) {
        auto *action = m_playlistMenu->addAction(QString(), this, &MainWindowA::open_playlist);
        action->setVisible(false);
        m_playlistActions.append(action);
    }
    m_playlistMenu->addSeparator();
    m_playlistMenu->addAction(tr("&Clear Saved Playlists"), this, &MainWindowA::clear_savedPlaylists);
    file->addSeparator();
    file->addAction(m_actionQuit);

    QMenu *play = menuBar()->addMenu(tr("&Play"));
    play->addAction(m_actionStop);
    play->addAction(m_actionLoopPlay);

    QMenu *view = menuBar()->addMenu(tr("&View"));
    view->addAction(m_actionFullscreen);
    view->addAction(m_actionHidePlayControl);
    view->addAction(m_actionPlayList);
    view->addAction(m_actionAudioVisualization);
    view->addSeparator();
    view->addAction(m_actionAspectRatio);
    view->addAction(m_actionOriginalSize);
    view->addAction(m_actionMediaInfo);

    QMenu *effects = menuBar()->addMenu(tr("&Effects"));
    for (QAction *effect : {m_actionGray, m_actionThreshold, m_actionBlur, m_actionReverse, m_actionColorReduce,
                            m_actionGamma, m_actionContrastBright, m_actionMirror})
        effects->addAction(effect);

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    help->addAction(m_actionKeyboardUsage);
    help->addAction(m_actionHelp);
    help->addAction(m_actionAbout);
}

void MainWindowA::bindController()
{
    // frameReady is connected directly because the frame is lent for the length of the signal: a
    // queued call would find it gone. It therefore runs on the thread that emits it. The
    // connections without an explicit type are delivered on the window's thread when the signal
    // comes from another one, so their slots may touch widgets.
    PlayerController *c = m_controller.get();
    connect(c, &PlayerController::frameReady, this, &MainWindowA::frameReady, Qt::DirectConnection);
    connect(c, &PlayerController::subtitleReady, this, &MainWindowA::subtitle_ready);
    connect(c, &PlayerController::audioData, this, &MainWindowA::audio_data);
    connect(c, &PlayerController::updatePlayTime, this, &MainWindowA::update_play_time);
    // Queued: a failed start reports from inside the controller's set-up,
    // which must not wait for the user to close the box.
    connect(c, &PlayerController::showMessage, this, &MainWindowA::onShowMessage, Qt::QueuedConnection);
    // A pause, seek or speed request with no playback to act on (none, or
    // one still being opened): said for a few seconds rather than dropped.
    connect(c, &PlayerController::requestRefused, this,
            [this](const QString &message) { statusBar()->showMessage(message, 5000); });
    connect(c, &PlayerController::requestFullscreen, this, &MainWindowA::onRequestFullscreen);
    connect(c, &PlayerController::requestHideStatusBar, this, &MainWindowA::onRequestHideStatusBar);
    connect(c, &PlayerController::startToPlaySignal, this, &MainWindowA::onPlaybackStarted);
    // The signal carries no state; the bar is set from what the controller says when the signal is
    // handled.
    connect(c, &PlayerController::updatePlayControlStatus, this,
            [this] { m_playControl->setPaused(m_controller->isPaused()); });
    // The sound output is open now: it takes the bar's volume, and the
    // visualization gets samples again if it is shown.
    connect(c, &PlayerController::updatePlayControlVolume, this, [this] {
        m_controller->setVolume(m_playControl->volume());
        m_controller->startSendData(m_actionAudioVisualization->isChecked());
    });
    // Stopped by the user (or switching): no picture of that playback stays.
    connect(c, &PlayerController::videoStopped, this, [this] {
        // If another playback has begun by the time this is handled, the state is no longer Idle
        // and the picture is left alone.
        if (m_controller->state() == Idle)
            m_videoWidget->clearFrame();
    });
}

// ---------------------------------------------------------------------------
// Playback

void MainWindowA::openMedia(const QString &media)
{
    startMedia(media, true);
}

// Starts a medium and records it as the current one. addToPlaylist is false when the file comes
// from the playlist or is being restarted. A local path becomes the recent candidate; a network
// address leaves the candidate empty and m_awaitingFirstOutput false, so it never reaches the
// recent files this way.
void MainWindowA::startMedia(const QString &media, bool addToPlaylist)
{
    if (!m_controller)
        return;
    // A request made while the controller is still starting is dropped by
    // it; nothing of it is recorded then.
    const bool accepted = m_controller->state() != Initializing;
    // The state was read before this call because startPlay may itself move the controller to
    // Initializing, after which an accepted request would look like a dropped one.
    m_controller->startPlay(media);
    if (!accepted || media.isEmpty())
        return;
    m_playingFile = media;
    // Recent only once it plays (onFirstOutput): a file that fails to open,
    // or opens and shows nothing, stays out.
    m_recentCandidate = isLocalPath(media) ? media : QString();
    m_awaitingFirstOutput = !m_recentCandidate.isEmpty();
    if (addToPlaylist && m_playList)
        m_playList->add_files({media});
}

// Sets the bar up for a new playback: total time, normal speed, position zero, not paused. Without
// a known duration (FFmpeg's marker for that is negative) the total stays at 0:00:00.
void MainWindowA::onPlaybackStarted()
{
    qint64 duration = 0;
    m_controller->withVideoState([&duration](VideoState &is) {
        AVFormatContext *ic = is.format_ctx.load();
        if (ic && ic->duration > 0)
            duration = ic->duration;
    });
    // The duration is in microseconds. Adding 5000 lets a value up to 5 ms short of a full second
    // count as that second: 59,995,000 gives 60. A duration of 3,725,400,000 gives 3725 seconds,
    // shown as 1 hour, 2 minutes and 5 seconds.
    const qint64 seconds = (duration + 5000) / 1000000;
    m_playControl->setTotalTime(seconds / 3600, seconds % 3600 / 60, seconds % 60);
    m_playControl->resetSpeed();
    m_playControl->update_play_time(0);
    m_playControl->setPaused(false);
}

// Moves the candidate into the recent files once the controller is really playing it. It runs on
// the window's thread, queued by frameReady or called by update_play_time, and clears the
// candidate so that one start is recorded once.
void MainWindowA::onFirstOutput()
{
    if (m_recentCandidate.isEmpty())
        return;
    // A picture of the playback being replaced may still come: wait on for
    // the candidate's own.
    if (m_controller->currentMedia() != m_recentCandidate || m_controller->state() != Playing) {
        // Raising the flag again makes the next picture, or the next time update of a medium
        // without video, try once more.
        m_awaitingFirstOutput = true;
        return;
    }
    addRecentFile(m_recentCandidate);
    m_recentCandidate.clear();
}

// m_playingFile outlives a stop, so the controller is asked whether anything plays; otherwise the
// answer is an empty string.
QString MainWindowA::playing_file()
{
    return m_controller && m_controller->isPlaying() ? m_playingFile : QString();
}

// Runs on the controller's emitting thread. av_frame_clone makes a new reference to the same
// picture data rather than copying the pixels; if it fails, this picture is skipped.
// exchange(false) lets one frame alone take the flag, so a stream of frames does not queue
// onFirstOutput over and over, and the queued call moves the menu work to the window's thread.
void MainWindowA::frameReady(AVFrame *frame)
{
    // The controller's frame is lent for this call; the widget gets (and
    // frees) a reference of its own.
    if (!frame || !frame->data[0] || frame->width <= 0 || frame->height <= 0 || !m_videoWidget)
        return;
    if (AVFrame *copy = av_frame_clone(frame))
        m_videoWidget->Render(copy);
    // Dropped with the window, which the controller never outlives.
    if (m_awaitingFirstOutput.exchange(false))
        QMetaObject::invokeMethod(this, &MainWindowA::onFirstOutput, Qt::QueuedConnection);
}

void MainWindowA::subtitle_ready(QString text)
{
    m_subtitle = text;
    qDebug() << "subtitle received:" << text;
}

void MainWindowA::audio_data(AudioData data)
{
    if (m_audioEffect)
        m_audioEffect->setAudioData(data);
}

// Shows the position taken from the audio clock. withVideoState returns false when there is no
// playback state to read, and the bar is then left as it is. The values are copied out inside the
// callback, so the widgets are updated after it has returned.
void MainWindowA::update_play_time()
{
    if (!m_playControl || !m_controller)
        return;
    double clock = 0;
    bool hasVideo = false;
    if (!m_controller->withVideoState([&](VideoState &is) {
            clock = is.audio_clock;
            hasVideo = is.video_st.load() != nullptr;
        }))
        return;
    // Sound counts as playing only without video: a file whose pictures
    // cannot be shown fails, whatever sound it holds.
    if (!hasVideo && m_awaitingFirstOutput.exchange(false))
        onFirstOutput();
    // This has to come before the limits below: with a NaN clock, min hands back the NaN and max
    // then picks -1e12, so the bar would get a huge negative time instead of zero.
    if (!std::isfinite(clock))
        clock = 0;
    // Far beyond any media, and safe to convert.
    clock = std::max(-1e12, std::min(clock, 1e12));
    m_playControl->update_play_time(static_cast<qint64>(clock));
}

// Seeks relative to the master clock, which is NaN while no position is known; nothing happens
// then. At 42.5 seconds the Left key asks for videoSeek(32.5, -10), the second value giving the
// step and its direction. The target is not limited here, so at 4 seconds the request is for -6.
void MainWindowA::seekBy(double seconds)
{
    double position = NAN;
    if (!m_controller->withVideoState([&position](VideoState &is) { position = master_clock(&is); }))
        return;
    if (std::isnan(position))
        return;
    m_controller->videoSeek(position + seconds, seconds);
}

void MainWindowA::play_failed(QString file)
{
    onShowMessage(tr("File play failed, file: %1").arg(QDir::toNativeSeparators(file)), tr("Warning"), QString());
}

void MainWindowA::onShowMessage(QString message, QString windowTitle, QString styleSheet)
{
    runCenteredMessageBox(message, windowTitle, styleSheet, this);
}

// ---------------------------------------------------------------------------
// Menu actions

void MainWindowA::on_actionOpen_triggered()
{
    QFileDialog dialog(this, QString(), QString(), QString());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Videos (*.mp4 *.avi *.mkv)"), QStringLiteral("Audios (*.mp3 *.wav *.wma)"),
                           QStringLiteral("Any files (*)")});
    dialog.setViewMode(QFileDialog::List);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList files = dialog.selectedFiles();
    // The check keeps first() from being called on an empty list, which Qt does not allow.
    if (!files.isEmpty())
        startMedia(files.first(), true);
}

void MainWindowA::on_actionOpenNetworkUrl_triggered()
{
    NetworkUrlDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString url = dialog.get_url();
    if (url.isEmpty()) {
        onShowMessage(QStringLiteral("Please input a valid youtube url. "), tr("Warning"), QString());
        return;
    }
    startMedia(url, true);
}

// Reached from the menu and from the bar's stop button. m_playingFile is kept, so that the play
// button can start the same file again.
void MainWindowA::on_actionStop_triggered()
{
    m_controller->stopPlay();
    m_playControl->update_play_time(0);
    m_playControl->setPaused(true);
}

void MainWindowA::on_actionQuit_triggered()
{
    close();
}

void MainWindowA::on_actionFullscreen_triggered()
{
    // A checkable action flips before triggered is emitted, so isChecked already gives the wanted
    // state, whether the menu or the F key caused it.
    onRequestFullscreen(m_actionFullscreen->isChecked());
}

void MainWindowA::onRequestFullscreen(bool fullscreen)
{
    // Keeps the menu's check mark right when the request comes from the controller. It does not
    // loop back, because setChecked does not emit triggered.
    m_actionFullscreen->setChecked(fullscreen);
    if (fullscreen)
        showFullScreen();
    else
        showNormal();
}

void MainWindowA::onRequestHideStatusBar(bool bHide)
{
    QStatusBar *bar = statusBar();
    // Without this test, a repeated request would change the window's height again although the
    // bar had not changed.
    if (bar->isHidden() == bHide)
        return;
    bar->setVisible(!bHide);
    if (isFullScreen())
        return;
    // The central area keeps its size.
    const int h = bar->height();
    // With a bar 22 pixels high, hiding it takes a window from 640 to 618 and showing it brings
    // back 640. A full-screen window has a fixed size, so it returned above.
    resize(width(), bHide ? height() - h : height() + h);
}

void MainWindowA::on_actionLoop_Play_triggered()
{
    const bool loop = m_actionLoopPlay->isChecked();
    m_controller->withVideoState([loop](VideoState &is) { is.loop_playback = loop ? 1 : 0; });
}

void MainWindowA::on_actionPlayList_triggered()
{
    if (!m_playList)
        return;
    if (m_actionPlayList->isChecked()) {
        m_playList->show();
        m_playList->raise();
        m_playList->activateWindow();
        m_playList->select_playing();
    } else {
        m_playList->hide();
    }
}

// Sends every effect's state to the widget on each change, so switching one leaves the others as
// they are and several can be on together. The numbers are fixed strengths, passed whether the
// effect is on or off.
void MainWindowA::onCvActionToggled()
{
    if (!m_videoWidget)
        return;
    auto on = [](QAction *a) { return a && a->isChecked(); };
    m_videoWidget->setGray(on(m_actionGray));
    m_videoWidget->setThreshold(on(m_actionThreshold), 0.5f);
    m_videoWidget->setBlur(on(m_actionBlur), 1.0f);
    m_videoWidget->setReverse(on(m_actionReverse));
    m_videoWidget->setColorReduce(on(m_actionColorReduce), 8);
    m_videoWidget->setGamma(on(m_actionGamma), 1.2f);
    m_videoWidget->setContrastBright(on(m_actionContrastBright), 1.2f, 0.1f);
    m_videoWidget->setMirror(on(m_actionMirror));
}

void MainWindowA::on_actionKeyboard_Usage_triggered()
{
    // This table is text for the message box only. The keys themselves are handled in
    // keyPressEvent, so a change to one needs the same change in the other.
    static const char *const keys[][2] = {
        {"A", "Video aspect ratio"}, {"F", "Fulllscreen/Unfullscreen"}, {"H", "Show help"},
        {"L", "Show playlist"},      {"M", "Mute/Unmute"},              {"O", "Keep video original size"},
        {"Space", "Pause/Play"},     {"Up", "Volume up"},               {"Down", "Volume down"},
        {"Left", "Play back"},       {"Right", "Play forward"},         {"<", "Speed down"},
        {">", "Speed up"},
    };
    QString text;
    for (const auto &row : keys)
        text += QString::fromLatin1(row[0]) + QStringLiteral("\t\t") + QString::fromLatin1(row[1]) + QLatin1Char('\n');
    onShowMessage(text, QStringLiteral("Keyboard Control"), QString());
}

void MainWindowA::on_actionMedia_Info_triggered()
{
    m_controller->isPlaying();
}

void MainWindowA::on_actionHelp_triggered() {}
void MainWindowA::on_actionAbout_triggered() {}
void MainWindowA::on_actionAspect_Ratio_triggered() {}
void MainWindowA::on_actionOriginalSize_triggered() {}
void MainWindowA::on_actionHide_Play_Ctronl_triggered() {}

// Handles the window's single-key commands. Those with a menu entry go through trigger(), which
// flips a checkable action and runs its slot just as a click would, so the menu stays in step with
// the keys.
void MainWindowA::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_A: m_actionAspectRatio->trigger(); break;
    case Qt::Key_F: m_actionFullscreen->trigger(); break;
    case Qt::Key_H: m_actionKeyboardUsage->trigger(); break;
    case Qt::Key_L: m_actionPlayList->trigger(); break;
    case Qt::Key_M: m_playControl->volume_muted(m_playControl->isMuted() ? 0 : 1); break;
    case Qt::Key_O: m_actionOriginalSize->trigger(); break;
    case Qt::Key_Space: m_controller->togglePause(); break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // While muted, Up and Down are accepted but leave the slider where it is.
        if (!m_playControl->isMuted())
            m_playControl->volumeSlider()->triggerAction(event->key() == Qt::Key_Up
                                                             ? QAbstractSlider::SliderSingleStepAdd
                                                             : QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Left: seekBy(-kSeekStepSeconds); break;
    case Qt::Key_Right: seekBy(kSeekStepSeconds); break;
    case Qt::Key_Less: m_playControl->speedSlider()->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Greater: m_playControl->speedSlider()->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    // Other keys go to the base class, and the return skips accept() below, so that Qt can pass
    // them on.
    default: QMainWindow::keyPressEvent(event); return;
    }
    event->accept();
}

// ---------------------------------------------------------------------------
// Recent files and saved playlists

void MainWindowA::rebuildFileMenu(QMenu *menu, const QList<QAction *> &actions, const QStringList &files)
{
    // Fits a list of files to the menu's fixed entries. With 3 files and 5 entries, the first
    // three are filled and shown and the last two hidden; files beyond the number of entries are
    // not shown. An empty list disables the whole menu, its clear entry included.
    menu->setEnabled(!files.isEmpty());
    const int shown = std::min<int>(files.size(), actions.size());
    for (int i = 0; i < shown; ++i) {
        // The name is put in last, so percent signs in it are not taken for markers: for 50%1.mp4
        // the text goes from "1 %2" to "1 50%1.mp4".
        const QString text = tr("%1 %2").arg(i + 1).arg(QFileInfo(files.at(i)).fileName());
        actions.at(i)->setText(QApplication::translate("MainWindowA", text.toUtf8().constData()));
        // The text shows just the file name; the full path travels in the action's data, where
        // open_recentFile and open_playlist read it back.
        actions.at(i)->setData(files.at(i));
        actions.at(i)->setVisible(true);
    }
    for (int i = shown; i < actions.size(); ++i)
        actions.at(i)->setVisible(false);
}

void MainWindowA::update_recent_menu()
{
    rebuildFileMenu(m_recentMenu, m_recentActions, m_settings->recentFiles());
}

void MainWindowA::update_playlist_menu()
{
    rebuildFileMenu(m_playlistMenu, m_playlistActions, m_settings->savedPlaylists());
}

// Works on its own copy of the list. Removing the file before putting it first prevents
// duplicates: a, b, c with b becomes b, a, c.
QStringList MainWindowA::withFileFirst(QStringList files, const QString &file)
{
    files.removeAll(file);
    files.prepend(file);
    return files;
}

void MainWindowA::addRecentFile(const QString &file)
{
    QStringList files = withFileFirst(m_settings->recentFiles(), file);
    // The newest file is in front, so cutting the end drops the ones unused for longest.
    if (files.size() > kRecentFileCount)
        files.erase(files.begin() + kRecentFileCount, files.end());
    m_settings->setRecentFiles(files);
    update_recent_menu();
}

void MainWindowA::open_recentFile()
{
    // sender() tells which entry was chosen, as they all share this slot. It is null when the slot
    // is called directly rather than by a signal.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString file = action->data().toString();
    // Existence is checked for local paths alone; an address cannot be looked up on disk and goes
    // straight to startMedia.
    if (!file.isEmpty() && isLocalPath(file) && !QFileInfo::exists(file)) {
        forgetMissingFile(PlayerSettings::RecentFiles, file, tr("File does not exist, file: %1"));
        return;
    }
    startMedia(file, true);
}

// Serves both lists, since each section is read and written here under the same key; the section
// also picks the menu to rebuild. The message must contain %1 for the path. The entry is removed
// and the menu rebuilt before the message box appears, so both are up to date while it is open.
void MainWindowA::forgetMissingFile(int section, const QString &file, const QString &message)
{
    const QString key = QStringLiteral("files");
    QStringList files = m_settings->value(section, key).toStringList();
    files.removeAll(file);
    m_settings->setValue(section, key, files);
    if (section == PlayerSettings::RecentFiles)
        update_recent_menu();
    else
        update_playlist_menu();
    onShowMessage(message.arg(QDir::toNativeSeparators(file)), tr("Warning"), QString());
}

void MainWindowA::clear_recentfiles()
{
    m_settings->setRecentFiles(QStringList());
    update_recent_menu();
}

void MainWindowA::playlist_file_saved(QString file)
{
    // Saving a playlist that is already listed only moves it to the front, so it does not lengthen
    // the list or bring up the message. With a full list, a new one is still kept and the oldest
    // entry is dropped from the settings; its file stays on disk.
    QStringList files = withFileFirst(m_settings->savedPlaylists(), file);
    if (files.size() > kSavedPlaylistCount) {
        onShowMessage(tr("You can only save %1 playlist files!").arg(kSavedPlaylistCount), tr("Warning"), QString());
        while (files.size() > kSavedPlaylistCount)
            files.removeLast();
    }
    m_settings->setSavedPlaylists(files);
    update_playlist_menu();
}

void MainWindowA::open_playlist()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action || !m_playList)
        return;
    // Read away from this thread (a playlist may hold thousands of
    // entries); onPlaylistFileRead goes on.
    m_playList->loadPlaylistFile(action->data().toString());
}

// Finishes what open_playlist began. A missing file loses its menu entry, an unreadable one keeps
// it, and a file that was read brings the playlist window up.
void MainWindowA::onPlaylistFileRead(const QString &file, PlayListWnd::ReadResult result)
{
    switch (result) {
    case PlayListWnd::ReadResult::Missing:
        forgetMissingFile(PlayerSettings::SavedPlaylistFiles, file, tr("Playlist file does not exist, file: %1"));
        return;
    case PlayListWnd::ReadResult::Unreadable:
        // Perhaps for a while only (permissions, a device not mounted): the
        // entry stays, and so does the playlist shown.
        onShowMessage(tr("Cannot read playlist file, file: %1").arg(QDir::toNativeSeparators(file)), tr("Warning"),
                      QString());
        return;
    case PlayListWnd::ReadResult::Ok:
        break;
    }
    // Its entries are in the playlist window now, and fill it as they are
    // checked.
    m_playList->show();
    m_playList->select_playing();
    // This emits no triggered signal, so on_actionPlayList_triggered does not run; that is why the
    // window is shown and the playing entry selected directly above.
    m_actionPlayList->setChecked(true);
}

void MainWindowA::clear_savedPlaylists()
{
    // The list comes from a settings file anyone may have edited: only the
    // regular playlist files it names are deleted, never a directory, a
    // link (or what it points to) or any other file.
    for (const QString &file : m_settings->savedPlaylists()) {
        const QFileInfo info(file);
        // isFile() follows links and is true for a link to a regular file, so links need a test of
        // their own. The ending is compared with case: a name ending in .PL is left on disk.
        if (!info.isSymLink() && info.isFile() && info.fileName().endsWith(QLatin1String(".pl")))
            QFile::remove(file);
    }
    // The whole list is emptied, including entries whose files were passed over or could not be
    // removed.
    m_settings->setSavedPlaylists(QStringList());
    update_playlist_menu();
}
