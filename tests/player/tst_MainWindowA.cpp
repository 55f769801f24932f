/*
 * Drives a real MainWindowA through key presses, menu actions, dialogs and slots, and reads the
 * results back from its widgets, settings and controller. Settings live in a temporary directory
 * and are cleared before every test, while the media and playlist files share one directory for
 * the whole run, so their names must not clash. Message boxes and dialogs run inside the call that
 * opens them, so a catcher or handler has to be armed before that call. Playlist contents are
 * compared only after the list has finished its background checks. The last test starts the built
 * program as a process of its own and watches its settings file.
 */
#include "player/AudioEffectGL.h"
#include "player/ClickableSlider.h"
#include "player/MainWindowA.h"
#include "player/OpenGLVideoWidget.h"
#include "player/PlayControlWnd.h"
#include "player/PlayListWnd.h"
#include "player/PlayerController.h"
#include "player/PlayerSettings.h"
#include "player/VideoState.h"
#include "tests/common/TestHelpers.h"
#include "tests/player/GlTestMain.h"
#include "tests/player/ModalHelper.h"
#include "tests/player/PictureCheck.h"
#include "tests/player/PlayerTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTableView>
#include <QUuid>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

// Folds the fields from left to right, so it reads both minutes:seconds and hours:minutes:seconds.
// "01:00" gives 0 * 60 + 1 = 1, then 1 * 60 + 0 = 60.
int shownSeconds(const QLabel *label)
{
    int seconds = 0;
    for (const QString &part : label->text().split(QLatin1Char(':')))
        seconds = seconds * 60 + part.toInt();
    return seconds;
}

// Playlist files are read, and local entries checked, away from the GUI
// thread: wait for the playlist to be complete.
bool settled(const PlayListWnd *list)
{
    return TestHelpers::waitFor([list] { return !list->checking(); }, 20000);
}

// Hidden actions are left out, so a menu that holds more actions than it has entries still gives
// just what the user would see, in menu order.
QStringList visibleEntries(const QList<QAction *> &actions)
{
    QStringList texts;
    for (QAction *a : actions) {
        if (a->isVisible())
            texts << a->text();
    }
    return texts;
}

} // namespace

class tst_MainWindowA : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void keyboardHelp();
    void keys_data();
    void keys();
    void windowSlots();
    void recentFiles();
    void missingRecentFileIsReportedNotPlayed();
    void failedFileStaysOutOfRecentFiles_data();
    void failedFileStaysOutOfRecentFiles();
    void savedPlaylistsKeepFive();
    void clearingDeletesOnlyListedPlaylistFiles();
    void openSavedPlaylist();
    void growingPlaylistKeepsItsView();
    void unreadableSavedPlaylist_data();
    void unreadableSavedPlaylist();
    void listsSurviveRestart();
    void urlDialog();
    void playsStreamFromUrlDialog();
    void playsFileThroughTheWindow();
    void programPlaysFileAndKeepsItsSettings();

private:
    QString touch(const QString &name, const QByteArray &bytes = QByteArray());
    QTemporaryDir m_config;
    QTemporaryDir m_dir;
    QString m_clip;
};

void tst_MainWindowA::initTestCase()
{
    quietPlayerLogs();
    QVERIFY(m_config.isValid() && m_dir.isValid());
    // Has to come before the first window is made: from here on, user settings in this process go
    // to the temporary directory and not to the real configuration.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
}

// Runs before each test function and each data row, so every first window of a test starts with
// empty recent and saved lists. The store is opened under the window's own organization and
// application names, otherwise another file would be cleared.
void tst_MainWindowA::init()
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, MainWindowA::kSettingsOrganization,
                    MainWindowA::kSettingsApplication);
    store.clear();
    // Writes the cleared state to disk at once, before a window reads it.
    store.sync();
}

// Creates or overwrites a file in the shared directory and returns its path, or an empty string
// when opening or writing fails. With no bytes given the result is an empty file, enough where
// only its existence counts.
QString tst_MainWindowA::touch(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

void tst_MainWindowA::keyboardHelp()
{
    MainWindowA w;
    MessageBoxCatcher box;
    // Armed before the key press, because the help box opens and closes within it; the count is
    // already checked on the next line.
    box.arm();
    QTest::keyClick(w.videoWidget(), Qt::Key_H);
    QCOMPARE(box.count, 1);
    QCOMPARE(box.title, QStringLiteral("Keyboard Control"));
    // The whole text is compared, tabs included, so a key that is added or reworded in the window
    // has to be changed here too.
    QCOMPARE(box.text, QStringLiteral("A\t\tVideo aspect ratio\n"
                                      "F\t\tFulllscreen/Unfullscreen\n"
                                      "H\t\tShow help\n"
                                      "L\t\tShow playlist\n"
                                      "M\t\tMute/Unmute\n"
                                      "O\t\tKeep video original size\n"
                                      "Space\t\tPause/Play\n"
                                      "Up\t\tVolume up\n"
                                      "Down\t\tVolume down\n"
                                      "Left\t\tPlay back\n"
                                      "Right\t\tPlay forward\n"
                                      "<\t\tSpeed down\n"
                                      ">\t\tSpeed up\n"));
}

void tst_MainWindowA::keys_data()
{
    QTest::addColumn<int>("key");
    // The effect is more than a label: keys() picks its checks by this string, and one it does not
    // know fails the test.
    QTest::addColumn<QString>("effect");
    QTest::newRow("M") << int(Qt::Key_M) << "muted";
    QTest::newRow(">") << int(Qt::Key_Greater) << "speed 1.25x";
    QTest::newRow("<") << int(Qt::Key_Less) << "speed 0.75x";
    // One step down from the volume a new window starts with.
    QTest::newRow("Down") << int(Qt::Key_Down) << "volume 95";
    QTest::newRow("L") << int(Qt::Key_L) << "playlist";
    QTest::newRow("F") << int(Qt::Key_F) << "full screen";
}

void tst_MainWindowA::keys()
{
    QFETCH(int, key);
    QFETCH(QString, effect);
    MainWindowA w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A real key press goes to the widget with the focus, so this shows that the keys sent below
    // arrive where a user's would.
    QCOMPARE(w.focusWidget(), w.videoWidget());
    PlayControlWnd *bar = w.playControl();
    QTest::keyClick(w.videoWidget(), Qt::Key(key));
    if (effect == QLatin1String("muted")) {
        QVERIFY(bar->muteBox()->isChecked());
        QVERIFY(!bar->volumeSlider()->isEnabled());
        // The same key again must undo the effect; the playlist and full screen branches check
        // this too.
        QTest::keyClick(w.videoWidget(), Qt::Key(key));
        QVERIFY(!bar->muteBox()->isChecked());
    } else if (effect.startsWith(QLatin1String("speed"))) {
        // Drops the six characters of "speed ", which leaves the label's text, such as "1.25x".
        QCOMPARE(bar->speedLabel()->text(), effect.mid(6));
    } else if (effect == QLatin1String("volume 95")) {
        QCOMPARE(bar->volumeSlider()->value(), 95);
    } else if (effect == QLatin1String("playlist")) {
        QVERIFY(w.playList()->isVisible());
        // The menu's check mark has to follow the playlist window when a key opens it.
        QVERIFY(w.findChild<QAction *>("actionPlayList")->isChecked());
        QTest::keyClick(w.videoWidget(), Qt::Key(key));
        QVERIFY(!w.playList()->isVisible());
    } else if (effect == QLatin1String("full screen")) {
        // The window state is a set of flags, so the full screen bit is tested by itself.
        QVERIFY(w.windowState() & Qt::WindowFullScreen);
        QTest::keyClick(w.videoWidget(), Qt::Key(key));
        QVERIFY(!(w.windowState() & Qt::WindowFullScreen));
    } else {
        QFAIL("unknown effect");
    }
}

void tst_MainWindowA::windowSlots()
{
    MainWindowA w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // A failed file is named with the platform's separators ("/" here).
    MessageBoxCatcher box;
    box.arm();
    w.play_failed(QStringLiteral("/media/a.mp4"));
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.text, QStringLiteral("File play failed, file: /media/a.mp4"));

    // Looping without a playback changes nothing and fails nothing.
    w.findChild<QAction *>("actionLoop_Play")->trigger();
    QCOMPARE(w.controller()->state(), Idle);

    // Hiding the status bar keeps the central area: the window shrinks by it.
    QStatusBar *bar = w.statusBar();
    // Both heights are taken while the bar is still shown; they are what the hidden and the
    // restored window are measured against.
    const int barHeight = bar->height();
    const int height = w.height();
    QVERIFY(barHeight > 0);
    w.onRequestHideStatusBar(true);
    QVERIFY(bar->isHidden());
    // The window system may apply a resize later, so the height is polled.
    QTRY_COMPARE(w.height(), height - barHeight);
    w.onRequestHideStatusBar(false);
    QTRY_COMPARE(w.height(), height);

    // Frames: only a frame with a picture reaches the video widget, as a
    // reference of its own; the controller's frame stays the emitter's.
    AVFrame *frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = 4;
    frame->height = 4;
    // The buffer is allocated for the real 4x4 size, so format, width and height have to be set
    // first.
    QCOMPARE(av_frame_get_buffer(frame, 0), 0);
    // Zeroed only after the allocation: the frame now has data but no picture area, and the window
    // must not pass it on.
    frame->width = 0;
    emit w.controller()->frameReady(frame);
    QVERIFY(!w.videoWidget()->hasPicture());
    frame->width = 4;
    emit w.controller()->frameReady(frame);
    QVERIFY(w.videoWidget()->hasPicture());
    // Frees the emitter's reference only, which must not disturb the one the widget holds.
    av_frame_free(&frame);
}

// Covers the order, the limit of 20 and the menu texts of the recent files. The paths need not
// exist, since adding an entry does not check the disk.
void tst_MainWindowA::recentFiles()
{
    MainWindowA w;
    QVERIFY(!w.recentFilesMenu()->isEnabled());
    QStringList paths;
    for (int i = 0; i < 25; ++i)
        paths << QStringLiteral("/videos/f%1.mp4").arg(i);
    for (const QString &p : paths)
        w.addRecentFile(p);
    w.addRecentFile(paths.at(10));  // moves up, not twice
    QStringList expected{paths.at(10)};
    // Builds the expected list newest first: f10 on top, then f24 down to f5 without f10, which
    // makes 1 + 19 = 20 entries. f0 to f4 have fallen off the end.
    for (int i = 24; expected.size() < 20; --i) {
        if (i != 10)
            expected << paths.at(i);
    }
    QCOMPARE(w.settings()->recentFiles(), expected);
    QVERIFY(w.recentFilesMenu()->isEnabled());
    const QStringList shown = visibleEntries(w.recentFileActions());
    QCOMPARE(shown.size(), 20);
    QCOMPARE(shown.first(), QStringLiteral("1 f10.mp4"));
    QCOMPARE(shown.at(1), QStringLiteral("2 f24.mp4"));
    // The visible text has only a number and the file name; the full path travels in the action's
    // data.
    QCOMPARE(w.recentFileActions().at(0)->data().toString(), paths.at(10));

    // A list of 25 written elsewhere: the first 20 show, in list order.
    w.settings()->setRecentFiles(paths);
    // The list was written straight to the settings, so the menu has to be told to read it again.
    w.update_recent_menu();
    QCOMPARE(visibleEntries(w.recentFileActions()).size(), 20);
    // Index 19 is the twentieth entry. A list set as a whole keeps its order, so that is f19.
    QCOMPARE(w.recentFileActions().at(19)->text(), QStringLiteral("20 f19.mp4"));

    w.clear_recentfiles();
    QVERIFY(w.settings()->recentFiles().isEmpty());
    QVERIFY(!w.recentFilesMenu()->isEnabled());
    QVERIFY(visibleEntries(w.recentFileActions()).isEmpty());
}

// Choosing a recent file that is no longer on the disk must give a warning, drop that entry alone
// and start nothing.
void tst_MainWindowA::missingRecentFileIsReportedNotPlayed()
{
    const QString kept = touch(QStringLiteral("kept.mp4"));
    const QString gone = m_dir.filePath(QStringLiteral("gone.mp4"));
    MainWindowA w;
    // The missing file goes first, so the action at index 0 is the one that triggers it.
    w.settings()->setRecentFiles({gone, kept});
    w.update_recent_menu();
    MessageBoxCatcher box;
    box.arm();
    w.recentFileActions().at(0)->trigger();
    QCOMPARE(box.count, 1);
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.text, QStringLiteral("File does not exist, file: ") + gone);
    QCOMPARE(w.settings()->recentFiles(), QStringList{kept});
    QCOMPARE(visibleEntries(w.recentFileActions()), QStringList{QStringLiteral("1 kept.mp4")});
    QCOMPARE(w.controller()->state(), Idle);
    // Without this wait an entry still being checked would not be in the list yet, and the empty
    // check would prove nothing.
    QVERIFY(settled(w.playList()));
    QVERIFY(w.playList()->files().isEmpty());
}

void tst_MainWindowA::failedFileStaysOutOfRecentFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    // Each row fails at a different stage, and the reason shown to the user has to tell them
    // apart. For this row the test creates no file at all.
    QTest::newRow("missing") << "nowhere.mp4" << "The file does not exist.";
    QTest::newRow("not media") << "words.mkv" << "It is not a media file the player can play.";
    QTest::newRow("only its headers") << "headers.mkv" << "The file is damaged: none of its pictures could be shown.";
}

// Only a file that plays joins the recent files; one that fails is named in
// the message box with the reason.
void tst_MainWindowA::failedFileStaysOutOfRecentFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath(name);
    if (name == QLatin1String("words.mkv")) {
        QVERIFY(!touch(name, "no pictures here\n").isEmpty());
    } else if (name == QLatin1String("headers.mkv")) {
        // A Matroska file cut after its headers: its video's picture format
        // is never known.
        const QString whole = TestHelpers::makeTestClip(m_dir.path(), QStringLiteral("whole.mkv"), 1, true,
                                                       QStringLiteral("160x120"), 25);
        QFile in(whole);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QVERIFY(!touch(name, in.read(2500)).isEmpty());
    }
    MainWindowA w;
    MessageBoxCatcher box;
    box.arm();
    w.openMedia(path);
    // The failure comes from the playback some time after openMedia has returned, so the box is
    // waited for.
    QTRY_COMPARE_WITH_TIMEOUT(box.count, 1, 20000);
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.text, QStringLiteral("Playback failed: %1\n%2").arg(path, reason));
    // A failed playback must also be cleaned up, so that the controller is ready for the next
    // file.
    QCOMPARE(w.controller()->state(), Idle);
    QVERIFY(w.settings()->recentFiles().isEmpty());
    QVERIFY(!w.recentFilesMenu()->isEnabled());
}

void tst_MainWindowA::savedPlaylistsKeepFive()
{
    MainWindowA w;
    QStringList lists;
    for (int i = 0; i < 6; ++i)
        lists << touch(QStringLiteral("list%1.pl").arg(i), "/x.mp4\n");
    MessageBoxCatcher box;
    // Five saves fit the limit and expect no box, so the catcher is armed only before the sixth.
    for (int i = 0; i < 5; ++i)
        w.playlist_file_saved(lists.at(i));
    box.arm();
    w.playlist_file_saved(lists.at(5));
    QCOMPARE(box.count, 1);
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.text, QStringLiteral("You can only save 5 playlist files!"));
    // Newest first; the sixth save pushed out list0, the oldest.
    const QStringList newest{lists.at(5), lists.at(4), lists.at(3), lists.at(2), lists.at(1)};
    QCOMPARE(w.settings()->savedPlaylists(), newest);
    QVERIFY(QFile::exists(lists.at(0)));  // dropped from the list, not from the disk
    QCOMPARE(visibleEntries(w.savedPlaylistActions()).first(), QStringLiteral("1 list5.pl"));

    // Saved again: one entry, at the top, and no box.
    box.arm();
    w.playlist_file_saved(lists.at(3));
    // list3 moves from third place to the top and the others keep their order, so the limit is not
    // touched.
    QCOMPARE(w.settings()->savedPlaylists(), (QStringList{lists.at(3), lists.at(5), lists.at(4), lists.at(2), lists.at(1)}));
    QCOMPARE(visibleEntries(w.savedPlaylistActions()).size(), 5);
    // The count runs on across arm() calls, so 1 is still the box of the sixth save.
    QCOMPARE(box.count, 1);
}

// Clearing the menu deletes files, so each listed entry stands for one case: a regular .pl file
// that may go, a file with another suffix, a directory and a symbolic link that must stay. A
// further .pl file that is not listed must stay as well.
void tst_MainWindowA::clearingDeletesOnlyListedPlaylistFiles()
{
    QTemporaryDir elsewhere;
    const QString victim = QDir(elsewhere.path()).filePath(QStringLiteral("victim.pl"));
    {
        // The inner block closes the file before anything links to it.
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString a = touch(QStringLiteral("clear-a.pl"), "/a.mp4\n");
    const QString notes = touch(QStringLiteral("notes.txt"), "keep me\n");
    const QString dir = m_dir.filePath(QStringLiteral("folder.pl"));
    QVERIFY(QDir().mkpath(dir));
    // A file inside the directory would show a recursive delete.
    QVERIFY(QFile::copy(notes, dir + QStringLiteral("/inside.txt")));
    const QString link = m_dir.filePath(QStringLiteral("link.pl"));
    QVERIFY(QFile::link(victim, link));
    const QString unlisted = touch(QStringLiteral("unlisted.pl"), "/b.mp4\n");

    MainWindowA w;
    w.settings()->setSavedPlaylists({a, notes, dir, link});
    w.update_playlist_menu();
    w.clear_savedPlaylists();
    QVERIFY(!QFile::exists(a));
    QVERIFY(QFile::exists(notes));
    QVERIFY(QFileInfo(dir).isDir());
    QVERIFY(QFile::exists(dir + QStringLiteral("/inside.txt")));
    // QFile::exists follows a link, so the link itself is checked with isSymLink and its target
    // separately on the next line.
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFile::exists(victim));
    QVERIFY(QFile::exists(unlisted));
    // The list is emptied even for the entries whose files were kept.
    QVERIFY(w.settings()->savedPlaylists().isEmpty());
    QVERIFY(!w.savedPlaylistsMenu()->isEnabled());
}

// Entries added while the user looks further down the list: the view stays
// where it was (the selection follows the playing entry without scrolling
// to it).
void tst_MainWindowA::growingPlaylistKeepsItsView()
{
    MainWindowA w;
    PlayListWnd *list = w.playList();
    QStringList entries;
    // Stream addresses serve as entries, so no 500 files have to be made.
    for (int i = 0; i < 500; ++i)
        entries << QStringLiteral("rtmp://127.0.0.1/stream/V1/view-%1").arg(i);
    list->add_files(entries);
    QVERIFY(settled(list));
    list->show();
    QVERIFY(QTest::qWaitForWindowExposed(list));
    QTableView *table = list->table();
    // The table's model may take in the entries a little later than the list, so its row count is
    // polled.
    QTRY_COMPARE(table->model()->rowCount(), 500);
    QScrollBar *scroll = table->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    const int bottom = scroll->value();
    // Makes sure that the list is long enough to scroll; with everything in view the last
    // comparison would hold whatever the code did.
    QVERIFY(bottom > 0);
    list->add_files({QStringLiteral("rtmp://127.0.0.1/stream/V1/view-last")});
    QVERIFY(settled(list));
    QTRY_COMPARE(table->model()->rowCount(), 501);
    // The new row raises the scroll maximum, so a view that jumped to the new end would show a
    // larger value here.
    QCOMPARE(scroll->value(), bottom);
}

void tst_MainWindowA::openSavedPlaylist()
{
    const QString x = touch(QStringLiteral("open-x.mp4"));
    const QString y = touch(QStringLiteral("open-y.mp4"));
    // The file names y first, then a blank line, then x. The playlist must come out as x, y: the
    // blank line makes no entry, and the order is not simply that of the file.
    const QString list = touch(QStringLiteral("open.pl"), (y + "\n\n" + x + "\n").toUtf8());
    const QString gone = m_dir.filePath(QStringLiteral("gone.pl"));
    MainWindowA w;
    w.settings()->setSavedPlaylists({list, gone});
    w.update_playlist_menu();

    w.savedPlaylistActions().at(0)->trigger();
    QVERIFY(settled(w.playList()));
    QCOMPARE(w.playList()->files(), (QStringList{x, y}));
    QVERIFY(w.playList()->isVisible());
    QVERIFY(w.findChild<QAction *>("actionPlayList")->isChecked());

    // A playlist file that is gone is reported and leaves the menu.
    MessageBoxCatcher box;
    box.arm();
    // The menu still offers the missing file, as nothing looks for it until it is chosen.
    w.savedPlaylistActions().at(1)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(box.count, 1, 10000);
    QCOMPARE(box.text, QStringLiteral("Playlist file does not exist, file: ") + gone);
    QCOMPARE(w.settings()->savedPlaylists(), QStringList{list});
    // The failed opening must not clear what the first playlist brought in.
    QCOMPARE(w.playList()->files(), (QStringList{x, y}));
}

void tst_MainWindowA::unreadableSavedPlaylist_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << "directory";
    QTest::newRow("fifo") << "fifo";  // a read would block the window
}

// A path that exists but cannot be read as a playlist gets its own message and, unlike a missing
// one, stays in the saved list.
void tst_MainWindowA::unreadableSavedPlaylist()
{
    QFETCH(QString, kind);
    const QString path = m_dir.filePath(QStringLiteral("unreadable-%1.pl").arg(kind));
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(path));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const QString media = touch(QStringLiteral("shown.mp4"));
    MainWindowA w;
    // Something is already in the playlist, so the last check can show that the failed opening
    // left it alone.
    w.playList()->add_files({media});
    QVERIFY(settled(w.playList()));
    w.settings()->setSavedPlaylists({path});
    w.update_playlist_menu();
    MessageBoxCatcher box;
    box.arm();
    w.savedPlaylistActions().at(0)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(box.count, 1, 10000);
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.text, QStringLiteral("Cannot read playlist file, file: ") + path);
    QCOMPARE(w.settings()->savedPlaylists(), QStringList{path});
    QCOMPARE(w.playList()->files(), QStringList{media});
}

// Fills both lists in one window, looks at the settings file on the disk, then checks that a
// second window picks the lists up and can load the saved playlist.
void tst_MainWindowA::listsSurviveRestart()
{
    const QString media = touch(QStringLiteral("restart.mp4"));
    const QString saved = m_dir.filePath(QStringLiteral("restart.pl"));
    {
        // The scope destroys the first window before the file is read, so all it had to save has
        // been written by then.
        MainWindowA w;
        w.addRecentFile(media);
        w.playList()->add_files({media, QStringLiteral("rtmp://127.0.0.1/stream/V1/r")});
        QVERIFY(settled(w.playList()));
        ModalHandler dialog;
        // The handler works the file dialog while saveBtn_clicked() waits in it, so it is armed
        // first.
        dialog.arm<QFileDialog>([&](QFileDialog *d) {
            d->selectFile(saved);
            static_cast<QDialog *>(d)->accept();  // QFileDialog hides it
        });
        QVERIFY(w.playList()->saveBtn_clicked());
    }
    // On the disk, where the README says.
    QFile conf(m_config.filePath(QStringLiteral("LiveClass/liveclass-player.conf")));
    QVERIFY(conf.open(QIODevice::ReadOnly));
    const QByteArray text = conf.readAll();
    // The section names are part of the check: renaming one would lose the lists of existing
    // users.
    QVERIFY2(text.contains("[RecentFiles]") && text.contains(media.toUtf8()), text.constData());
    QVERIFY2(text.contains("[SavedPlaylistFiles]") && text.contains(saved.toUtf8()), text.constData());

    MainWindowA again;
    QCOMPARE(again.recentFileActions().at(0)->data().toString(), media);
    QCOMPARE(again.savedPlaylistActions().at(0)->data().toString(), saved);
    // Loads the playlist from the file written by the first window, so this covers saving and
    // reading together.
    again.savedPlaylistActions().at(0)->trigger();
    QVERIFY(settled(again.playList()));
    QCOMPARE(again.playList()->files(), (QStringList{media, QStringLiteral("rtmp://127.0.0.1/stream/V1/r")}));
}

// Both ways out of the dialog that must not start a playback: accepted without text, and cancelled
// with text typed.
void tst_MainWindowA::urlDialog()
{
    MainWindowA w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QAction *open = w.findChild<QAction *>("actionOpenNetworkUrl");

    // Accepted empty: the warning, and nothing starts.
    MessageBoxCatcher box;
    QString focused;
    ModalHandler dialog;
    dialog.arm<QDialog>([&](QDialog *d) {
        // Read while the dialog is open, since it cannot be asked after trigger() returns. The
        // line edit should have the focus, so that the user can type or paste at once.
        focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
        // Armed inside the handler: the warning opens during the click below, while the dialog
        // itself is still being handled.
        box.arm();
        QTest::mouseClick(d->findChild<QPushButton *>("btn_Ok"), Qt::LeftButton);
    });
    open->trigger();
    QCOMPARE(focused, QStringLiteral("lineEdit"));
    QCOMPARE(box.count, 1);
    QCOMPARE(box.title, QStringLiteral("Warning"));
    QCOMPARE(box.text, QStringLiteral("Please input a valid youtube url. "));
    QCOMPARE(w.controller()->state(), Idle);

    // Cancelled: nothing, even with a URL typed.
    dialog.arm<QDialog>([&](QDialog *d) {
        QTest::keyClicks(d->findChild<QLineEdit *>("lineEdit"), QStringLiteral("rtmp://127.0.0.1/x"));
        QTest::keyClick(d, Qt::Key_Escape);
    });
    open->trigger();
    QCOMPARE(w.controller()->state(), Idle);
    // Still the one box from the empty input; cancelling adds none.
    QCOMPARE(box.count, 1);
}

void tst_MainWindowA::playsStreamFromUrlDialog()
{
    LC_REQUIRE_RTMP();
    // A random stream name keeps test runs on the same server from playing each other's stream.
    const QString url = TestHelpers::rtmpUrl(QStringLiteral("player-window-") + QUuid::createUuid().toString(QUuid::Id128));
    QProcess publisher;
    // Set up before the publisher starts, so that it is ended on each way out, failed checks
    // included.
    auto stopPublisher = qScopeGuard([&] { TestHelpers::endProcess(publisher); });
    QVERIFY(TestHelpers::startLivePublisher(publisher, url, QStringLiteral("color=c=red:size=320x240:rate=25")));

    MainWindowA w;
    w.resize(640, 480);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ModalHandler dialog;
    dialog.arm<QDialog>([&](QDialog *d) {
        QTest::keyClicks(d->findChild<QLineEdit *>("lineEdit"), url);
        // Return in the line edit has to accept the dialog, without a click on the button.
        QTest::keyClick(d->findChild<QLineEdit *>("lineEdit"), Qt::Key_Return);
    });
    w.findChild<QAction *>("actionOpenNetworkUrl")->trigger();
    // Connecting to the server takes time, so the state is polled and not read once.
    QTRY_COMPARE_WITH_TIMEOUT(w.controller()->state(), Playing, 20000);
    QCOMPARE(w.controller()->currentMedia(), url);
    // The published red shows in the middle of the picture.
    OpenGLVideoWidget *video = w.videoWidget();
    QTRY_VERIFY_WITH_TIMEOUT(showsRed(video->picture()), 20000);
    QVERIFY(settled(w.playList()));
    // A stream's address gives no file name to show, and this exact text is what the playlist puts
    // in its place.
    QCOMPARE(w.playList()->entry(url).name, QStringLiteral("Unknow"));
    // A live stream has no duration: the time stays at its start.
    QCOMPARE(w.playControl()->totalSeconds(), qint64(0));
}

// Follows one file through the whole window: open, play, pause, resume, seek, stop and play again.
// The steps build on each other, so their order matters.
void tst_MainWindowA::playsFileThroughTheWindow()
{
    // The space in the name tests the path handling too. A minute of video leaves enough room for
    // a seek that playing on could not imitate.
    const QString clip = TestHelpers::makeTestClip(m_dir.path(), QStringLiteral("window clip.mp4"), 60, true,
                                                   QStringLiteral("320x240"), 25);
    QVERIFY(!clip.isEmpty());
    MainWindowA w;
    w.resize(800, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    PlayControlWnd *bar = w.playControl();
    PlayerController *c = w.controller();

    w.openMedia(clip);
    QTRY_COMPARE_WITH_TIMEOUT(c->state(), Playing, 20000);
    // The duration has to be known by the time the state is Playing, so it is not polled.
    QCOMPARE(bar->totalSeconds(), qint64(60));
    // Recent once it plays.
    QTRY_COMPARE_WITH_TIMEOUT(w.settings()->recentFiles(), QStringList{clip}, 20000);
    QVERIFY(settled(w.playList()));
    QCOMPARE(w.playList()->files(), QStringList{clip});
    QCOMPARE(w.playList()->entry(clip).duration, QStringLiteral("01:00"));

    // Time label and progress slider move; the picture shows.
    QTRY_VERIFY_WITH_TIMEOUT(shownSeconds(bar->timeLabel()) >= 2, 20000);
    QVERIFY(bar->progressSlider()->value() > 0);
    QVERIFY(w.videoWidget()->hasPicture());
    QTRY_COMPARE_WITH_TIMEOUT(bar->playButton()->text(), QStringLiteral("Pause"), 10000);
    QCOMPARE(w.playing_file(), clip);

    // Pause by keyboard, resume by the button.
    QTest::keyClick(w.videoWidget(), Qt::Key_Space);
    // Pausing takes effect within the key press, and the button names the next action, not the
    // current state.
    QVERIFY(c->isPaused());
    QCOMPARE(bar->playButton()->text(), QStringLiteral("Play"));
    QTest::mouseClick(bar->playButton(), Qt::LeftButton);
    QVERIFY(!c->isPaused());
    QCOMPARE(bar->playButton()->text(), QStringLiteral("Pause"));

    // Seek: a click at three quarters of the progress slider (45 s), far
    // beyond what playing on could reach within the deadline.
    ClickableSlider *slider = bar->progressSlider();
    // Shows that playback has not come near the target by itself before the click.
    QVERIFY(shownSeconds(bar->timeLabel()) < 20);
    // 60 s * 3/4 = 45 s. The check below asks for 40, which leaves room for a seek that lands a
    // little early.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, slider->height() / 2));
    QTRY_VERIFY_WITH_TIMEOUT(shownSeconds(bar->timeLabel()) >= 40, 20000);
    QVERIFY(slider->value() >= 650);

    // Stop: the playback ends, the bar and the picture go back to the start.
    QTest::mouseClick(bar->stopButton(), Qt::LeftButton);
    QCOMPARE(c->state(), Idle);
    QCOMPARE(bar->timeLabel()->text(), QStringLiteral("00:00"));
    QCOMPARE(slider->value(), 0);
    // The controller is idle at once, but the picture may be cleared later, so only this check is
    // polled.
    QTRY_VERIFY_WITH_TIMEOUT(!w.videoWidget()->hasPicture(), 10000);
    QVERIFY(w.playing_file().isEmpty());
    // Pausing with nothing to pause is refused, and the status bar says so.
    QTest::keyClick(w.videoWidget(), Qt::Key_Space);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("[togglePause] No playback, pause request ignored"));

    // Play after a stop starts the file again.
    QTest::mouseClick(bar->playButton(), Qt::LeftButton);
    // The button has to find the file again although playing_file() is empty by now.
    QTRY_COMPARE_WITH_TIMEOUT(c->state(), Playing, 20000);
}

// Runs the real executable with a file argument and waits until the path turns up in its settings
// file, which shows that start-up, playback and saving work together outside the test process.
void tst_MainWindowA::programPlaysFileAndKeepsItsSettings()
{
    const QString clip = TestHelpers::makeTestClip(m_dir.path(), QStringLiteral("program.mp4"), 10, true,
                                                   QStringLiteral("160x120"), 10);
    QVERIFY(!clip.isEmpty());
    QTemporaryDir config;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QSettings::setPath works only within this process. The child finds its configuration
    // directory through this variable, so the user's own settings stay untouched.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    program.setProcessEnvironment(env);
    // The program's errors show up in the test output, while its standard output is dropped.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setWorkingDirectory(m_dir.path());
    program.start(qEnvironmentVariable("LC_BINARY_DIR") + QStringLiteral("/bin/liveclass-player"),
                  {QStringLiteral("program.mp4")});  // relative: taken from the working directory
    QVERIFY(program.waitForStarted(10000));
    // The program does not end by itself within the test, so it is killed and waited for on each
    // way out, before the temporary directories go.
    auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(10000);
    });
    const QString conf = config.filePath(QStringLiteral("LiveClass/liveclass-player.conf"));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Opened anew on each try, as the file does not exist until the program first saves.
            // The full path is looked for although the argument was relative, so the program must
            // have resolved it.
            QFile f(conf);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains(clip.toUtf8());
        }(),
        30000);
    // The entry was saved while the program runs, not on its way out, and the program has not
    // crashed since.
    QCOMPARE(program.state(), QProcess::Running);
}

LC_GL_TEST_MAIN(tst_MainWindowA)
#include "tst_MainWindowA.moc"
