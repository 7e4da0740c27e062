// The background channel's rules on a fake audio library that keeps streams as records and
// a view that keeps what each control was told: the playlist, the countdown, the volume and
// the failure reports, without a window or a sound card. (What needs the real layer, a
// track's real end and a paused position, is in BackgroundPlayerWindowTest.)
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string>

#include "app/Errors.h"
#include "support/AudioQtPrinters.h"
#include "support/RoomDoubles.h"

namespace vuvedid::test {
namespace {

const QString kStamp = QStringLiteral("09.12.23 14:05:07");

QString line(const char* text) { return QString::fromUtf8(text) + kStamp; }

class BackgroundPlayerTest : public ::testing::Test {
 protected:
  const FakeAudioLibrary::Stream* music() const { return r.audio.stream(bg.snapshot().fone_chan); }
  // The track sounding now ends by itself.
  void finish() { r.audio.finish(bg.snapshot().fone_chan); }

  RoomRig r;
  BackgroundPlayer& bg = r.bg;
  RecordingRoomView& view = r.view;
};

TEST_F(BackgroundPlayerTest, ListsPlainMp3FilesInCaseInsensitiveNameOrder) {
  enum Kind { File, Folder, Link };
  struct Entry {
    const char* name;
    Kind kind;
    int listedAt;  // -1: not listed
  };
  const Entry entries[] = {{"B.mp3", File, 1},       {"a.mp3", File, 0},
                           {"track10.mp3", File, 3}, {"track2.mp3", File, 4},
                           {"c.MP3", File, 2},       {"notes.txt", File, -1},
                           {".y.mp3", File, -1},     {"x.mp3", Folder, -1},
                           {"gone.mp3", Link, -1},   {"song.mp3.bak", File, -1}};
  const QString dir = r.settings.folder_m + QStringLiteral("/hall");
  QDir().mkpath(dir);
  QStringList expected(5);
  for (const Entry& e : entries) {
    const QString path = dir + QLatin1Char('/') + QString::fromUtf8(e.name);
    if (e.kind == Folder) QDir().mkpath(path);
    if (e.kind == File) r.file(QStringLiteral("music/hall/") + QString::fromUtf8(e.name));
    if (e.kind == Link) {
      ASSERT_TRUE(QFile::link(dir + QStringLiteral("/nowhere"), path));
    }
    if (e.listedAt >= 0) expected[e.listedAt] = QString::fromUtf8(e.name);
  }
  // Doubled and trailing separators in the setting do not reach the playlist's paths.
  r.settings.folder_m += QStringLiteral("//");
  r.room.play(QStringLiteral("hall"));

  EXPECT_EQ(view.listedNames, expected);
  EXPECT_EQ(view.listedFolder, dir);
  QStringList paths;
  for (const QString& name : expected) paths << dir + QLatin1Char('/') + name;
  EXPECT_EQ(view.playlist, paths);
  EXPECT_EQ(bg.snapshot().playlist, paths);
  EXPECT_EQ(bg.snapshot().track_no, 0);
  EXPECT_TRUE(bg.Timer_playfone.enabled());
}

TEST_F(BackgroundPlayerTest, ConfinedRoomNamesStayInTheMusicFolder) {
  // Beside the music folder: a folder of mp3 files a publisher must not reach, and a link
  // inside the music folder that the installer made to such a folder.
  const QString elsewhere = r.file(QStringLiteral("elsewhere/x.mp3"));
  r.roomFolder(QStringLiteral("hall"), {"a.mp3"});
  ASSERT_TRUE(QFile::link(r.dir.filePath(QStringLiteral("elsewhere")),
                          r.settings.folder_m + QStringLiteral("/linked")));
  struct Case {
    const char* room;
    bool confine;
    bool found;  // false: as for a missing room folder
  };
  const Case cases[] = {
      {"../elsewhere", false, true},  // without the key, as always
      {"../elsewhere", true, false},
      {"hall/../../elsewhere", true, false},
      {"/../elsewhere", true, false},
      {"hall/../hall", true, true},
      {"../music/hall", true, true},  // leaves and comes back: still inside
      {"linked", true, true},         // a link in the folder is followed
      {"", true, true},               // the music folder itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.room) + (c.confine ? " confined" : ""));
    RoomRig rig;
    rig.settings.folder_m = r.settings.folder_m;
    rig.settings.confine = c.confine;
    if (c.found) {
      EXPECT_NO_THROW(rig.room.play(QString::fromUtf8(c.room)));
      EXPECT_TRUE(rig.bg.Timer_playfone.enabled());
      continue;
    }
    try {
      rig.room.play(QString::fromUtf8(c.room));
      ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
      EXPECT_STREQ(e.what(), "The specified file was not found");
    }
    EXPECT_TRUE(rig.view.listedFolder.isEmpty());
    EXPECT_TRUE(rig.music().playlist.isEmpty());
    EXPECT_EQ(rig.view.room, QString::fromUtf8(c.room));
  }
  EXPECT_TRUE(QFileInfo::exists(elsewhere));
}

TEST_F(BackgroundPlayerTest, TickWalksThePlaylistInNameOrderAndWraps) {
  const QStringList paths = r.roomFolder(QStringLiteral("hall"), {"b.mp3", "a.mp3", "c.mp3"});
  const QStringList sorted{paths[1], paths[0], paths[2]};
  r.room.play(QStringLiteral("hall"));
  EXPECT_EQ(view.room, QStringLiteral("hall"));
  EXPECT_EQ(bg.snapshot().room, QStringLiteral("hall"));

  for (int expected : {0, 1, 2, 0}) {
    SCOPED_TRACE(expected);
    bg.Timer_playfoneTimer();
    ASSERT_NE(music(), nullptr);
    EXPECT_EQ(music()->path, sorted[expected]);
    EXPECT_EQ(music()->state, ACTIVE_PLAYING);
    EXPECT_TRUE(music()->ducked);
    EXPECT_EQ(view.track, sorted[expected]);
    EXPECT_EQ(view.trackNumber, QString::number(expected + 1));
    EXPECT_EQ(view.title, sorted[expected].section('/', -1));
    EXPECT_EQ(bg.snapshot().track_no, (expected + 1) % 3);
    EXPECT_EQ(bg.snapshot().fone_state, MusicState::Playing);
    // While the track sounds the tick leaves it alone.
    const int created = r.audio.created;
    bg.Timer_playfoneTimer();
    EXPECT_EQ(r.audio.created, created);
    finish();
  }
  // Only the current stream is held.
  EXPECT_EQ(r.audio.streams.size(), 1);
  EXPECT_TRUE(r.boxes.empty());
}

TEST_F(BackgroundPlayerTest, MissingRoomFolderKeepsThePreviousPlaylistFromItsStart) {
  r.roomFolder(QStringLiteral("hall"), {"a.mp3", "b.mp3"});
  r.room.play(QStringLiteral("hall"));
  bg.Timer_playfoneTimer();
  const QStringList before = bg.snapshot().playlist;
  ASSERT_EQ(bg.snapshot().track_no, 1);

  try {
    r.room.play(QStringLiteral("cellar"));
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "The specified file was not found");
  }
  EXPECT_EQ(bg.snapshot().playlist, before);
  EXPECT_EQ(view.playlist, before);
  EXPECT_EQ(bg.snapshot().track_no, 0);  // the old playlist starts again from its first entry
  EXPECT_TRUE(bg.Timer_playfone.enabled());
}

TEST_F(BackgroundPlayerTest, ShuffleFollowsTheGeneratorsDrawsAndKeepsTheIndex) {
  // Worked by hand from state' = state * 134775813 + 1 (mod 2^32), draw = (state' * n) >> 32:
  //  seed 1: 134775814*3>>32 = 0 (A); 3698175007*2>>32 = 1 (C of B,C); then B.
  //  seed 7: 943430692*4>>32 = 0 (A); 3603733685*3>>32 = 2 (D of B,C,D);
  //          1081369482*2>>32 = 0 (B); then C.
  struct Case {
    std::uint32_t seed;
    QStringList in, out;
  };
  const Case cases[] = {
      {1, {"A.mp3", "B.mp3", "C.mp3"}, {"A.mp3", "C.mp3", "B.mp3"}},
      {7, {"A.mp3", "B.mp3", "C.mp3", "D.mp3"}, {"A.mp3", "D.mp3", "B.mp3", "C.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    RoomRig rig;
    const QStringList paths = rig.roomFolder(QStringLiteral("hall"), c.in);
    rig.room.play(QStringLiteral("hall"));
    for (int i = 0; i < 2; ++i) {
      rig.bg.Timer_playfoneTimer();
      rig.audio.finish(rig.bg.snapshot().fone_chan);
    }
    rig.bg.random.setSeed(c.seed);
    rig.room.shuffle();
    QStringList expected;
    for (const QString& name : c.out) expected << paths.at(c.in.indexOf(name));
    EXPECT_EQ(rig.view.playlist, expected);
    EXPECT_EQ(rig.view.shuffled, expected);
    EXPECT_EQ(rig.bg.snapshot().track_no, 2);
  }

  // With shufle on, every new playlist comes shuffled.
  const QStringList paths = r.roomFolder(QStringLiteral("hall"), {"a.mp3", "b.mp3", "c.mp3"});
  r.settings.shufle = true;
  bg.random.setSeed(1);
  r.room.play(QStringLiteral("hall"));
  EXPECT_EQ(bg.snapshot().playlist, (QStringList{paths[0], paths[2], paths[1]}));
}

TEST_F(BackgroundPlayerTest, CountdownStartsAtTheTrackLengthAndEndsAtZero) {
  struct Case {
    const char* name;
    std::uint64_t bytes;  // 0: the file does not load
    int seconds;
    int progressMax;
  };
  const Case cases[] = {
      {"three seconds", 3 * FakeAudioLibrary::kBytesPerSecond, 3, 3},
      {"a part second is cut", FakeAudioLibrary::kBytesPerSecond * 5 / 2, 2, 2},
      {"unloadable file", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomRig rig;
    const QString path = rig.roomFolder(QStringLiteral("hall"), {"a.mp3"}).first();
    if (c.bytes == 0)
      rig.audio.broken.insert(path);
    else
      rig.audio.lengths.insert(path, c.bytes);
    BackgroundPlayer& p = rig.bg;
    rig.room.play(QStringLiteral("hall"));
    p.Timer_playfoneTimer();
    EXPECT_EQ(rig.view.timeLeft, c.seconds);
    EXPECT_EQ(rig.view.progress, 0);
    EXPECT_EQ(rig.view.progressMax, c.progressMax);
    EXPECT_TRUE(p.timer3.enabled());
    if (c.bytes == 0) {
      EXPECT_EQ(rig.protocol().value(0), line("Ошибка загрузки файла "));
      EXPECT_EQ(p.snapshot().fone_chan, 0u);
    }

    for (int left = c.seconds - 1; left > 0; --left) {
      p.timer3Timer();
      EXPECT_EQ(rig.view.timeLeft, left);
      EXPECT_EQ(rig.view.progress, c.seconds - left);
      EXPECT_TRUE(p.timer3.enabled());
    }
    p.timer3Timer();
    EXPECT_EQ(rig.view.timeLeft, 0);
    EXPECT_EQ(rig.view.progress, 0);
    EXPECT_GE(rig.view.progressMax, 1);
    EXPECT_FALSE(p.timer3.enabled());
    EXPECT_EQ(p.snapshot().fone_state, MusicState::Stopped);
    // Only the mark is reset: the last fraction of a second still sounds.
    if (c.bytes != 0) {
      EXPECT_EQ(rig.audio.ChannelIsActive(p.snapshot().fone_chan), ACTIVE_PLAYING);
    }
  }
}

TEST_F(BackgroundPlayerTest, LengthBeyondFourGigabytesCountsDownWhole) {
  // 16-bit stereo at 44.1 kHz passes 2^32 bytes after 6 h 45 min: a venue's looped ambience
  // track may be longer, and its countdown must not be cut to the low 32 bits.
  constexpr std::uint64_t k4G = std::uint64_t{1} << 32;
  struct Case {
    const char* name;
    std::uint64_t bytes;
    int seconds;
  };
  const Case cases[] = {
      {"just below 2^32 bytes", k4G - 4, 24347},
      {"exactly 2^32 bytes", k4G, 24347},
      {"seven hours", 7 * 3600 * FakeAudioLibrary::kBytesPerSecond, 25200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomRig rig;
    const QString path = rig.roomFolder(QStringLiteral("hall"), {"ambience.mp3"}).first();
    rig.audio.lengths.insert(path, c.bytes);
    rig.room.play(QStringLiteral("hall"));
    rig.bg.Timer_playfoneTimer();
    EXPECT_EQ(rig.music().track_len_bytes, c.bytes);
    EXPECT_EQ(rig.music().track_len_sec, c.seconds);
    EXPECT_EQ(rig.view.timeLeft, c.seconds);
    EXPECT_EQ(rig.view.progressMax, c.seconds);
    rig.bg.timer3Timer();
    EXPECT_EQ(rig.view.timeLeft, c.seconds - 1);
  }
}

TEST_F(BackgroundPlayerTest, CountdownTakesUpTheExactLengthOnceTheLayerHasMeasuredIt) {
  // The layer answers with an estimate first; the countdown must still end when the track
  // does, and the bar's maximum must be the real length.
  struct Case {
    const char* name;
    int estimate;
    int exact;
    int ticksBefore;  // countdown ticks while the length is still an estimate
  };
  const Case cases[] = {
      {"estimate too short", 200, 215, 3},
      {"estimate too long", 230, 215, 3},
      {"measured before the first tick", 230, 215, 0},
      {"estimate right", 215, 215, 2},
  };
  constexpr std::uint64_t kSecond = FakeAudioLibrary::kBytesPerSecond;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomRig rig;
    const QString path = rig.roomFolder(QStringLiteral("hall"), {"a.mp3"}).first();
    rig.audio.lengths.insert(path, c.exact * kSecond + kSecond / 2);
    rig.audio.estimates.insert(path, c.estimate * kSecond);
    BackgroundPlayer& p = rig.bg;
    rig.room.play(QStringLiteral("hall"));
    p.Timer_playfoneTimer();
    EXPECT_EQ(rig.view.timeLeft, c.estimate);
    EXPECT_EQ(rig.view.progressMax, c.estimate);
    for (int i = 0; i < c.ticksBefore; ++i) p.timer3Timer();
    EXPECT_EQ(rig.view.timeLeft, c.estimate - c.ticksBefore);

    rig.audio.measured(path);
    p.timer3Timer();
    int ticks = c.ticksBefore + 1;
    EXPECT_EQ(p.snapshot().track_len_sec, c.exact);
    EXPECT_EQ(rig.view.timeLeft, c.exact - ticks);
    EXPECT_EQ(rig.view.progressMax, c.exact);
    EXPECT_EQ(rig.view.progress, ticks);
    while (p.timer3.enabled() && ticks < 1000) {
      p.timer3Timer();
      ++ticks;
    }
    EXPECT_EQ(ticks, c.exact) << "the countdown ends with the track's whole seconds";
    EXPECT_EQ(p.snapshot().fone_state, MusicState::Stopped);
  }
}

TEST_F(BackgroundPlayerTest, MissingTrackFromTheButtonShowsTheBoxAndALogLineEachTime) {
  const QString folder = r.settings.folder_m;
  for (const QString& path : {QString(), folder + QStringLiteral("/none.mp3"), folder}) {
    SCOPED_TRACE(path.toStdString());
    RoomRig rig;
    rig.bg.setTrackPath(path);
    rig.room.playButton();
    rig.room.playButton();  // a person asking: each press is answered
    EXPECT_EQ(rig.boxTexts(), QStringList(2, QStringLiteral("Файл не существует")));
    EXPECT_EQ(rig.boxes.at(0).caption, QStringLiteral("Vuvedid"));
    EXPECT_EQ(rig.boxes.at(0).icon, BoxIcon::None);
    EXPECT_EQ(rig.protocol(), QStringList(2, line("Файл не существует ")));
    EXPECT_EQ(rig.bg.snapshot().fone_chan, 0u);
    EXPECT_EQ(rig.bg.snapshot().fone_state, MusicState::Stopped);
    EXPECT_EQ(rig.view.timeLeft, 0);
  }
}

TEST_F(BackgroundPlayerTest, PlaylistOfMissingFilesShowsOneBoxAndStops) {
  const QStringList paths = r.roomFolder(QStringLiteral("hall"), {"a.mp3", "b.mp3", "c.mp3"});
  r.room.play(QStringLiteral("hall"));
  for (const QString& p : paths) QFile::remove(p);
  // The box is modal: ticks go on while it is open.
  r.onBox = [this] {
    bg.Timer_playfoneTimer();
    bg.Timer_playfoneTimer();
  };
  for (int i = 0; i < 10 && bg.Timer_playfone.enabled(); ++i) bg.Timer_playfoneTimer();

  EXPECT_EQ(r.boxTexts(), QStringList{QStringLiteral("Файл не существует")});
  EXPECT_EQ(r.protocol(), (QStringList{line("Файл не существует "), line("Файл не существует "),
                                       line("Файл не существует "),
                                       line("Нет воспроизводимых файлов в плейлисте ")}));
  EXPECT_FALSE(bg.Timer_playfone.enabled());
  EXPECT_GE(view.progressMax, 0);

  // The tick on again (as "resume" turns it on) tries the round again, quietly: the box
  // was shown for this playlist.
  bg.Timer_playfone.setEnabled(true);
  for (int i = 0; i < 10 && bg.Timer_playfone.enabled(); ++i) bg.Timer_playfoneTimer();
  EXPECT_EQ(r.boxes.size(), 1u);
  EXPECT_FALSE(bg.Timer_playfone.enabled());
}

TEST_F(BackgroundPlayerTest, MissingEntryAmongGoodOnesShowsItsBoxOncePerPlaylistBuild) {
  for (int build = 1; build <= 2; ++build) {
    SCOPED_TRACE(build);
    const QStringList paths = r.roomFolder(QStringLiteral("hall"), {"a.mp3", "b.mp3"});
    r.room.play(QStringLiteral("hall"));
    QFile::remove(paths[1]);
    for (int round = 0; round < 3; ++round) {
      bg.Timer_playfoneTimer();  // a.mp3 plays
      EXPECT_EQ(music()->state, ACTIVE_PLAYING);
      finish();
      bg.Timer_playfoneTimer();  // b.mp3 is gone
    }
    EXPECT_EQ(r.boxes.size(), std::size_t(build));
    EXPECT_TRUE(bg.Timer_playfone.enabled());  // the room still plays what it has
  }
  EXPECT_EQ(r.protocol().count(line("Файл не существует ")), 6);
}

TEST_F(BackgroundPlayerTest, EmptyPlaylistStopsTheTickWithOneLine) {
  struct Case {
    const char* what;
    bool build;
  };
  for (const Case c : {Case{"room without mp3 files", true}, Case{"no playlist yet", false}}) {
    SCOPED_TRACE(c.what);
    RoomRig rig;
    rig.roomFolder(QStringLiteral("empty"), {});
    if (c.build)
      rig.room.play(QStringLiteral("empty"));
    else
      rig.bg.Timer_playfone.setEnabled(true);  // as "resume" turns it on
    for (int i = 0; i < 5 && rig.bg.Timer_playfone.enabled(); ++i) rig.bg.Timer_playfoneTimer();
    EXPECT_FALSE(rig.bg.Timer_playfone.enabled());
    EXPECT_EQ(rig.protocol(), QStringList{line("Плейлист пуст ")});
    EXPECT_TRUE(rig.boxes.empty());
  }
}

TEST_F(BackgroundPlayerTest, VolumeCommandSetsTheChannelAndTheNextTrackKeepsIt) {
  struct Case {
    const char* text;
    int bar;
    float volume;
  };
  r.roomFolder(QStringLiteral("hall"), {"a.mp3", "b.mp3"});
  r.settings.setVolDefault(QStringLiteral("60"));
  r.room.play(QStringLiteral("hall"));
  bg.Timer_playfoneTimer();
  EXPECT_FLOAT_EQ(music()->volume, 0.60f);

  for (const Case& c : {Case{"30", 30, 0.30f}, Case{"150", 100, 1.50f}, Case{"-5", 0, -0.05f}}) {
    SCOPED_TRACE(c.text);
    r.room.volume(QString::fromLatin1(c.text));
    EXPECT_EQ(bg.snapshot().cmd_volume, QString::fromLatin1(c.text).toInt());
    EXPECT_EQ(view.volumeBar, c.bar);
    EXPECT_EQ(view.volumeText, QString::fromLatin1(c.text));
    EXPECT_FLOAT_EQ(music()->volume, c.volume);
  }
  // No integer: nothing changes.
  for (const char* text : {"loud", "", "30 next", "1.5", "99999999999"}) {
    SCOPED_TRACE(text);
    try {
      r.room.volume(QString::fromUtf8(text));
      ADD_FAILURE() << "no error";
    } catch (const ConvertError& e) {
      EXPECT_EQ(e.text(), QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
    EXPECT_EQ(bg.snapshot().cmd_volume, -5);
    EXPECT_EQ(view.volumeText, QStringLiteral("-5"));
    EXPECT_FLOAT_EQ(music()->volume, -0.05f);
  }

  // Pause and play bring back the default; the next track plays at the commanded level,
  // and after a command of 0 at the default again.
  r.room.volume(QStringLiteral("30"));
  r.room.pauseButton();
  r.room.playButton();
  EXPECT_FLOAT_EQ(music()->volume, 0.60f);
  finish();
  bg.Timer_playfoneTimer();
  EXPECT_FLOAT_EQ(music()->volume, 0.30f);
  r.room.volume(QStringLiteral("0"));
  finish();
  bg.Timer_playfoneTimer();
  EXPECT_FLOAT_EQ(music()->volume, 0.60f);
}

TEST_F(BackgroundPlayerTest, StopButtonShowsThePlayerStopped) {
  const QString path = r.roomFolder(QStringLiteral("hall"), {"a.mp3"}).first();
  r.audio.lengths.insert(path, 3 * FakeAudioLibrary::kBytesPerSecond);
  r.room.play(QStringLiteral("hall"));
  bg.Timer_playfoneTimer();
  bg.timer3Timer();
  ASSERT_EQ(view.progress, 1);

  r.room.stopButton();
  EXPECT_EQ(music()->state, ACTIVE_STOPPED);
  EXPECT_EQ(view.trackNumber, QStringLiteral("_"));
  EXPECT_EQ(view.timeLeft, 0);
  EXPECT_EQ(view.progress, 0);
}

TEST_F(BackgroundPlayerTest, NextWhilePausedStartsTheFollowingEntry) {
  const QStringList paths = r.roomFolder(QStringLiteral("hall"), {"a.mp3", "b.mp3"});
  r.room.play(QStringLiteral("hall"));
  bg.Timer_playfoneTimer();
  r.room.pauseButton();
  EXPECT_EQ(bg.snapshot().fone_state, MusicState::Paused);
  EXPECT_EQ(music()->state, ACTIVE_PAUSED);
  EXPECT_TRUE(view.paused);

  r.room.next();
  bg.Timer_playfoneTimer();
  EXPECT_EQ(music()->path, paths[1]);
  EXPECT_EQ(music()->state, ACTIVE_PLAYING);
  EXPECT_EQ(view.title, QStringLiteral("b.mp3"));
  EXPECT_EQ(bg.snapshot().fone_state, MusicState::Playing);
}

}  // namespace
}  // namespace vuvedid::test
