// How an "fx:" argument is cut into its volume text and file name (no sound involved).
#include <gtest/gtest.h>

#include "audio/EffectChannels.h"

namespace vuvedid::test {
namespace {

TEST(FxArguments, VolumeBeforeFirstBangFileAfterIt) {
  struct Case {
    const char* fx;
    const char* volume;
    const char* file;
  } cases[] = {
      {"50!bell.mp3", "50", "bell.mp3"},
      {"bell.mp3", "", "bell.mp3"},  // no "!": the whole text is the file
      {"!bell.mp3", "", "bell.mp3"},
      {"50!", "50", ""},
      {"1!2!3.mp3", "1", "2!3.mp3"},    // only the first "!" divides
      {"c:50!a.mp3", "50!a", "a.mp3"},  // ":" first: the "!" stays in the volume
      {"50!c:x.mp3", "x.", "c:x.mp3"},  // ":" after the "!": slice starts past it
      {"громко!звон.mp3", "громко", "звон.mp3"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const FxArguments a = sliceFx(QString::fromUtf8(c.fx));
    EXPECT_EQ(a.volumeText, QString::fromUtf8(c.volume)) << c.fx;
    EXPECT_EQ(a.fileName, QString::fromUtf8(c.file)) << c.fx;
  }
}

// Which route an effect's file takes: the folder of the effects folder it lies in, whatever the
// "fx:" name or the slot's own file picker made of the path.
TEST(FxArguments, AnEffectsRouteIsTheFolderItLiesIn) {
  const QString folder = QStringLiteral("/srv/fx");
  struct Case {
    const char* path;
    const char* role;
  } cases[] = {
      {"/srv/fx/ring.mp3", "signals"},         {"/srv/fx/phone/ring.mp3", "phone"},
      {"/srv/fx/Phone/old/ring.mp3", "phone"},  // any depth; keys are lower-case
      {"/srv/fx//phone//ring.mp3", "phone"},    // "fx:" names glued with doubled slashes
      {"/srv/fx/./phone/ring.mp3", "signals"}, {"/srv/fx/../fx/phone/ring.mp3", "signals"},
      {"/srv/fx/music/ring.mp3", "signals"},  // "music" is the music's route, never an effect's
      {"/srv/fxphone/ring.mp3", "signals"},   // beside the folder, not in it
      {"/home/me/phone/ring.mp3", "signals"},  {"/srv/fx/звонок/ring.mp3", "звонок"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(effectRole(folder, QString::fromUtf8(c.path)), QString::fromUtf8(c.role)) << c.path;
  EXPECT_EQ(effectRole(QString(), QStringLiteral("/phone/ring.mp3")), QStringLiteral("signals"));
}

}  // namespace
}  // namespace vuvedid::test
