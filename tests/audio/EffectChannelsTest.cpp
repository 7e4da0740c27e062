// The four effect slots' rules on a fake audio library and a recording view. (The window's
// bars and test buttons, and sound through the real layer, are in EffectChannelsWindowTest.)
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <array>
#include <string>

#include "app/Errors.h"
#include "support/AudioQtPrinters.h"
#include "support/RoomDoubles.h"

namespace vuvedid::test {
namespace {

const QString kStamp = QStringLiteral("09.12.23 14:05:07");

class EffectChannelsTest : public ::testing::Test {
 protected:
  EffectChannelsTest() {
    for (const char* name : {"bell.mp3", "gong.mp3", "insert.mp3", "Insert.mp3"})
      r.file(QStringLiteral("signals/") + QString::fromLatin1(name));
  }
  QString signal(const char* name) const {
    return r.settings.folder_s + QLatin1Char('/') + QString::fromLatin1(name);
  }
  HSTREAM chan(int n) const { return fx.slot(n).chan; }
  // Which slots sound, as "1010" for slots 1 and 3.
  QString busy() {
    QString out;
    for (int n = 1; n <= 4; ++n)
      out +=
          r.audio.ChannelIsActive(chan(n)) != ACTIVE_STOPPED ? QLatin1Char('1') : QLatin1Char('0');
    return out;
  }

  RoomRig r;
  EffectChannels& fx = r.fx;
};

TEST_F(EffectChannelsTest, SoundsTakeTheFirstFreeSlotAndAFifthIsDropped) {
  for (int n = 1; n <= 4; ++n) {
    r.room.fx(QStringLiteral("40!bell.mp3"));
    EXPECT_EQ(r.audio.ChannelIsActive(chan(n)), ACTIVE_PLAYING) << n;
    EXPECT_EQ(r.audio.ChannelGetFileName(chan(n)), signal("bell.mp3"));
    EXPECT_EQ(r.view.effectFiles.at(size_t(n - 1)), signal("bell.mp3"));
    EXPECT_FLOAT_EQ(r.audio.stream(chan(n))->volume, 0.40f);
    EXPECT_EQ(fx.slot(n).state, 1);
  }
  // All busy: dropped before the volume is even read, so a bad one raises nothing.
  const int created = r.audio.created;
  for (const char* text : {"40!gong.mp3", "loud!gong.mp3", "gong.mp3"})
    EXPECT_NO_THROW(r.room.fx(QString::fromLatin1(text))) << text;
  EXPECT_EQ(r.audio.created, created);
  EXPECT_EQ(r.view.effectFiles[0], signal("bell.mp3"));

  // A slot whose sound ended is free again, the first one first.
  r.audio.finish(chan(3));
  r.audio.finish(chan(2));
  r.room.fx(QStringLiteral("70!gong.mp3"));
  EXPECT_EQ(r.audio.ChannelGetFileName(chan(2)), signal("gong.mp3"));
  EXPECT_EQ(busy(), QStringLiteral("1101"));
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_TRUE(r.protocol().isEmpty());
}

TEST_F(EffectChannelsTest, RepeatCheckStopsEverySlotPlayingTheSamePath) {
  struct Case {
    const char* what;
    bool repeatCheck;
    std::array<const char*, 3> playing;  // slots 1..3 before the command
    const char* command;
    const char* busyAfter;
    int slotOfNewSound;
  };
  const Case cases[] = {
      {"same file in slots 1 and 3",
       true,
       {"insert.mp3", "gong.mp3", "insert.mp3"},
       "30!insert.mp3",
       "1100",
       1},
      {"letter case differs",
       true,
       {"insert.mp3", "gong.mp3", nullptr},
       "30!Insert.mp3",
       "1110",
       3},
      {"check off", false, {"insert.mp3", nullptr, nullptr}, "30!insert.mp3", "1100", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int n = 1; n <= 4; ++n) r.audio.finish(chan(n));
    r.settings.povtor = false;
    for (const char* name : c.playing)
      if (name) r.room.fx(QStringLiteral("50!") + QString::fromUtf8(name));
    r.settings.povtor = c.repeatCheck;

    r.room.fx(QString::fromUtf8(c.command));
    EXPECT_EQ(busy(), QString::fromUtf8(c.busyAfter));
    EXPECT_EQ(r.audio.ChannelGetFileName(chan(c.slotOfNewSound)),
              r.settings.folder_s + QLatin1Char('/') +
                  QString::fromUtf8(c.command).section(QLatin1Char('!'), 1));
  }

  // Streams made under an earlier signal folder never match, even one naming the same file.
  for (int n = 1; n <= 4; ++n) r.audio.finish(chan(n));
  r.room.fx(QStringLiteral("30!insert.mp3"));
  r.settings.povtor = true;
  r.settings.folder_s += QStringLiteral("/.");
  r.room.fx(QStringLiteral("30!insert.mp3"));
  EXPECT_EQ(busy(), QStringLiteral("1100"));
}

TEST_F(EffectChannelsTest, VolumeThatIsNoIntegerEndsTheCommandBeforePlaying) {
  struct Case {
    const char* argument;
    const char* error;
  };
  // The volume is the slice between the first ":" (or the start) and the first "!"; a ":"
  // before the "!" leaves the "!" in it.
  const Case cases[] = {{"bell.mp3", "'' is not a valid integer value"},
                        {"x!bell.mp3", "'x' is not a valid integer value"},
                        {"!bell.mp3", "'' is not a valid integer value"},
                        {"a:30!bell.mp3", "'30!b' is not a valid integer value"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    try {
      r.room.fx(QString::fromLatin1(c.argument));
      ADD_FAILURE() << "no error";
    } catch (const ConvertError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(busy(), QStringLiteral("0000"));
    EXPECT_TRUE(r.view.effectFiles[0].isEmpty());
  }
}

TEST_F(EffectChannelsTest, FailuresAreLoggedWithoutABoxAndTheSlotStaysUnstarted) {
  r.audio.broken.insert(signal("gong.mp3"));
  QDir().mkpath(signal("folder.mp3"));
  struct Case {
    const char* argument;
    const char* line;
  };
  const Case cases[] = {{"50!none.mp3", "Файл не существует "},
                        {"50!folder.mp3", "Файл не существует "},
                        {"50!", "Файл не существует "},
                        {"50!gong.mp3", "Ошибка загрузки файла "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const qsizetype before = r.protocol().size();
    EXPECT_NO_THROW(r.room.fx(QString::fromLatin1(c.argument)));
    ASSERT_EQ(r.protocol().size(), before + 1);
    EXPECT_EQ(r.protocol().last(), QString::fromUtf8(c.line) + kStamp);
    EXPECT_EQ(fx.slot(1).state, 0);
    EXPECT_EQ(busy(), QStringLiteral("0000"));
  }
  EXPECT_TRUE(r.boxes.empty());
}

TEST_F(EffectChannelsTest, ConfinedNamesStayInTheEffectsFolder) {
  // Beside the effects folder: a file a publisher must not reach, and a link inside the
  // effects folder that the installer made to a file elsewhere.
  const QString secret = r.file(QStringLiteral("secret.mp3"));
  const QString shared = r.file(QStringLiteral("shared/chime.mp3"));
  r.file(QStringLiteral("signals/sub/deep.mp3"));
  ASSERT_TRUE(QFile::link(shared, signal("chime.mp3")));
  struct Case {
    const char* argument;
    bool confine;
    QString plays;  // empty: logged as a missing file
  };
  const Case cases[] = {
      {"50!../secret.mp3", false, signal("../secret.mp3")},  // without the key, as always
      {"50!../secret.mp3", true, {}},
      {"50!sub/../../secret.mp3", true, {}},
      {"50!/../secret.mp3", true, {}},
      {"50!sub/deep.mp3", true, signal("sub/deep.mp3")},
      {"50!../signals/bell.mp3", true, signal("../signals/bell.mp3")},  // comes back in
      {"50!chime.mp3", true, signal("chime.mp3")},  // a link in the folder is followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.argument) + (c.confine ? " confined" : ""));
    for (int n = 1; n <= 4; ++n) r.audio.finish(chan(n));
    r.settings.confine = c.confine;
    const QStringList before = r.protocol();
    r.room.fx(QString::fromUtf8(c.argument));
    if (c.plays.isEmpty()) {
      EXPECT_EQ(busy(), QStringLiteral("0000"));
      EXPECT_EQ(r.protocol(), before + QStringList{QStringLiteral("Файл не существует ") + kStamp});
    } else {
      EXPECT_EQ(busy(), QStringLiteral("1000"));
      EXPECT_EQ(r.audio.ChannelGetFileName(chan(1)), c.plays);
      EXPECT_EQ(r.protocol(), before);
    }
  }
  EXPECT_TRUE(r.boxes.empty());
}

TEST_F(EffectChannelsTest, TestButtonStartsASlotOnlyUntilItHasSounded) {
  // A failed start leaves the button armed.
  fx.setFile(2, signal("none.mp3"));
  r.room.effectButton(2);
  EXPECT_EQ(fx.slot(2).state, 0);
  fx.setFile(2, signal("bell.mp3"));
  r.room.effectButton(2);
  EXPECT_EQ(r.audio.ChannelIsActive(chan(2)), ACTIVE_PLAYING);
  EXPECT_FLOAT_EQ(r.audio.stream(chan(2))->volume, 1.0f);  // the layer's own level
  r.audio.finish(chan(2));
  const int created = r.audio.created;
  r.room.effectButton(2);
  EXPECT_EQ(r.audio.created, created);

  // The bar sets the slot's level at once; the next command's sound plays at its own.
  r.room.effectVolume(2, 80);
  EXPECT_EQ(fx.slot(2).volume, 80);
  EXPECT_FLOAT_EQ(r.audio.stream(chan(2))->volume, 0.80f);

  // A command's start sets the flag too, and commands go on using the slot.
  r.room.fx(QStringLiteral("20!gong.mp3"));
  EXPECT_EQ(fx.slot(1).state, 1);
  r.audio.finish(chan(1));
  r.room.fx(QStringLiteral("20!gong.mp3"));
  EXPECT_EQ(r.audio.ChannelGetFileName(chan(1)), signal("gong.mp3"));
  EXPECT_FLOAT_EQ(r.audio.stream(chan(1))->volume, 0.20f);
}

}  // namespace
}  // namespace vuvedid::test
