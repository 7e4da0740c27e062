// Command texts run through the real window: the real audio layer (SDL's dummy driver)
// plays small generated mp3 files from real folders; speech and launches are recorded.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTemporaryDir>
#include <optional>

#include "audio/AudioLibrary.h"
#include "audio/BackgroundPlayer.h"
#include "audio/EffectChannels.h"
#include "commands/Room.h"
#include "support/FormFixture.h"
#include "support/SoundFiles.h"
#include "ui/TForm_player.h"

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace vuvedid::test {
namespace {

// A music folder with the rooms the rows name (a room name may itself hold a keyword),
// a signal folder and one background track.
class Sounds {
 public:
  // The constructor builds the whole tree under the temporary folder: three room folders, each
  // holding a.mp3 and b.mp3 of one second, then signals/next.mp3 of one second and track.mp3 of
  // two seconds. Each toneFile result is and-ed into ok, so once one fails, && skips every later
  // file, and run stops each row at its first assertion.
  Sounds() {
    const QString root = dir.path();
    // Two folder names hold keywords on purpose: "play:room1 volume:30" must open the folder
    // "room1 volume:30", since the argument runs to the end of the text, and "play:pause" must
    // open a room called "pause".
    for (const QString& room :
         {QStringLiteral("room1"), QStringLiteral("room1 volume:30"), QStringLiteral("pause")}) {
      QDir().mkpath(root + "/music/" + room);
      ok = ok && toneFile(root + "/music/" + room + "/a.mp3", 1.0) &&
           toneFile(root + "/music/" + room + "/b.mp3", 1.0);
    }
    QDir().mkpath(root + "/signals");
    // next.mp3 is the file the fx row plays from effect slot 1; track.mp3 is what the Idle state
    // puts into the file name field.
    ok = ok && toneFile(root + "/signals/next.mp3", 1.0) && toneFile(root + "/track.mp3", 2.0);
  }
  QString music() const { return dir.path() + "/music"; }
  QString signalFolder() const { return dir.path() + "/signals"; }
  QString track() const { return dir.path() + "/track.mp3"; }
  // The folder and its files live exactly as long as this object, which the suite creates once, so
  // every row reads the same files.
  QTemporaryDir dir;
  bool ok = true;
};

// Fresh: no track was ever named; Idle: a track is named but not playing; Playing: the
// room "room1" plays its first track (countdown and tick on); Paused: then the pause button
// (the tick still on).
enum class Before { Fresh, Idle, Playing, Paused };

// One expected process start, compared field by field and in order with the calls the fixture's
// starter recorded.
struct Launch {
  QString program;
  QStringList arguments;
  QString workingDirectory;  // empty: the current directory
};

struct Row {
  const char* name;
  Before before;
  QStringList texts;  // run one after another, each as its own event
  // What must hold afterwards; unset fields are not looked at.
  std::optional<MusicState> foneState = {};
  std::optional<bool> timer3 = {}, playfone = {}, stopMark = {};
  std::optional<bool> backgroundSounding = {};  // the background channel playing or paused
  std::optional<QString> room = {};
  std::optional<int> playlist = {};
  std::optional<int> commandVolume = {};
  std::optional<QString> effect1 = {};  // file of effect slot 1, relative to the signal folder
  std::optional<QString> speakField = {};
  // Always compared (empty = none happened).
  QStringList spoken = {};
  std::vector<Launch> launches = {};
  QStringList boxes = {};
};

class CommandsRun : public testing::Test {
 protected:
  // The sound files are made once for the whole suite rather than once per row, and deleted in
  // TearDownTestSuite.
  static void SetUpTestSuite() { sounds = new Sounds; }
  static void TearDownTestSuite() {
    delete sounds;
    sounds = nullptr;
  }
  static Sounds* sounds;

  // Each row gets a fresh FormFixture, so no form, timer or recorder state carries over from the
  // previous row. The steps are: point the form at the shared folders, bring it to row.before, run
  // the texts, then check the optional fields that are set and the lists that are always compared.
  void run(const Row& row) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(sounds->ok) << "sox/lame could not make the sound files";
    FormFixture f;
    TForm_player& form = f.form();
    // These references point into f's form and stay valid only until f is destroyed at the end of
    // run.
    BackgroundPlayer& bg = form.room->background;
    IAudioLibrary& audio = *form.host.services.audio;
    form.folder_m->setText(sounds->music());
    form.folder_s->setText(sounds->signalFolder());
    if (row.before == Before::Playing || row.before == Before::Paused) {
      // No tick is due while a row runs: the first one is given here.
      form.room->play(QStringLiteral("room1"));
      bg.Timer_playfoneTimer();
      ASSERT_EQ(bg.snapshot().fone_state, MusicState::Playing);
      // A countdown that is not "0" shows that the first track really started and timer3 is
      // counting.
      ASSERT_NE(form.l_time->text(), QStringLiteral("0"));
    }
    if (row.before == Before::Paused) {
      // The state is reached through the button, which per the Before comment leaves the tick
      // enabled; the pause command would also stop it.
      form.btn_pauseClick();
      ASSERT_EQ(bg.snapshot().fone_state, MusicState::Paused);
    }
    // Idle only fills the file name field; nothing is started, so no channel is active.
    if (row.before == Before::Idle) form.efilename->setText(sounds->track());
    // The mark is read after the starting state is set up, so a row without stopMark expects its
    // texts to leave the mark exactly as they found it.
    const bool markBefore = !form.l_stoped->isHidden();

    // Each text is a separate CommandsRun call wrapped in guarded; a failing command is expected
    // to end up as a text in f.boxes, not as an escaped exception.
    for (const QString& text : row.texts) form.guarded([&] { form.CommandsRun(text); });

    if (row.foneState) {
      EXPECT_EQ(bg.snapshot().fone_state, *row.foneState);
    }
    if (row.timer3) {
      EXPECT_EQ(bg.timer3.enabled(), *row.timer3);
    }
    if (row.playfone) {
      EXPECT_EQ(bg.Timer_playfone.enabled(), *row.playfone);
    }
    EXPECT_EQ(!form.l_stoped->isHidden(), row.stopMark.value_or(markBefore));
    // A paused channel counts as sounding; only ACTIVE_STOPPED counts as silent.
    if (row.backgroundSounding) {
      EXPECT_EQ(audio.ChannelIsActive(bg.snapshot().fone_chan) != ACTIVE_STOPPED,
                *row.backgroundSounding);
    }
    // A room change must also reset the view. For example, "play:room1" gives room "room1" and
    // l_komnata "room1", time "0", progress 0, and a playlist of 2 (a.mp3 and b.mp3).
    if (row.room) {
      EXPECT_EQ(bg.snapshot().room, *row.room);
      EXPECT_EQ(form.l_komnata->text(), *row.room);
      EXPECT_EQ(form.l_time->text(), QStringLiteral("0"));
      EXPECT_EQ(form.pb1->value(), 0);
    }
    if (row.playlist) {
      EXPECT_EQ(form.ListBox1->count(), *row.playlist);
    }
    if (row.commandVolume) {
      EXPECT_EQ(bg.snapshot().cmd_volume, *row.commandVolume);
    }
    if (row.effect1) {
      // The full path is compared. For "fx:30!next.mp3" that is the signal folder + "/next.mp3",
      // and slot 1's channel must still be active.
      EXPECT_EQ(form.efilename1->text(), sounds->signalFolder() + "/" + *row.effect1);
      EXPECT_NE(audio.ChannelIsActive(form.room->effects.slot(1).chan), ACTIVE_STOPPED);
    }
    if (row.speakField) {
      EXPECT_EQ(form.e_speak->text(), *row.speakField);
    }
    // These three lists are always compared, so a row that leaves them empty asserts that nothing
    // was spoken, launched or shown in a box.
    EXPECT_EQ(f.speech.spoken, row.spoken);
    // This is an ASSERT so the indexed loop below never reads past the recorded calls.
    ASSERT_EQ(f.starter.calls.size(), row.launches.size());
    for (size_t i = 0; i < row.launches.size(); ++i) {
      EXPECT_EQ(f.starter.calls[i].program, row.launches[i].program);
      EXPECT_EQ(f.starter.calls[i].arguments, row.launches[i].arguments);
      const QString wd = row.launches[i].workingDirectory;
      // An empty expected directory means the current one. For example, "cmdstr:/bin/true" has no
      // blank, so it expects program "", argument "cmdstr:/bin/true" and QDir::currentPath(),
      // while "cmdstr:/opt/tools/show -f 1" expects "/opt/tools/".
      EXPECT_EQ(f.starter.calls[i].workingDirectory, wd.isEmpty() ? QDir::currentPath() : wd);
    }
    EXPECT_EQ(f.boxes.texts(), row.boxes);
  }
};
// The pointer is null outside the suite's lifetime.
Sounds* CommandsRun::sounds = nullptr;

// This box text is expected when play: names a room folder that does not exist, as in
// "play:nowhere volume:30", where the volume part is never reached and cmd_volume stays 0.
const QString kNoFolder = QStringLiteral("The specified file was not found.");

TEST_F(CommandsRun, TextsAndTheirActions) {
  // Rows run in this order, each on its own fixture. The "volume:30 next" row shows that the
  // volume argument takes "30 next" whole: the integer parse fails, one box appears, and the
  // playing music is untouched.
  const Row rows[] = {
      // "reset" is the whole text after trimming, and only that.
      {.name = "reset with blanks and line breaks",
       .before = Before::Playing,
       .texts = {" \treset\r\n"},
       .foneState = MusicState::Playing,
       .timer3 = false,
       .playfone = false,
       .backgroundSounding = false},
      {.name = "Reset",
       .before = Before::Playing,
       .texts = {"Reset"},
       .timer3 = true,
       .playfone = true,
       .backgroundSounding = true},
      {.name = "please reset",
       .before = Before::Playing,
       .texts = {"please reset"},
       .timer3 = true,
       .playfone = true,
       .backgroundSounding = true},
      // An argument runs to the end of the text, keywords in it included.
      {.name = "play:room1",
       .before = Before::Playing,
       .texts = {"play:room1"},
       .foneState = MusicState::Stopped,
       .timer3 = false,
       .playfone = true,
       .backgroundSounding = false,
       .room = "room1",
       .playlist = 2},
      {.name = "play:room1 volume:30",
       .before = Before::Idle,
       .texts = {"play:room1 volume:30"},
       .foneState = MusicState::Stopped,
       .playfone = true,
       .room = "room1 volume:30",
       .playlist = 2,
       .commandVolume = 30},
      {.name = "a failing command ends the text",
       .before = Before::Idle,
       .texts = {"play:nowhere volume:30"},
       .room = "nowhere volume:30",
       .commandVolume = 0,
       .boxes = {kNoFolder}},
      {.name = "volume:30 next",
       .before = Before::Playing,
       .texts = {"volume:30 next"},
       .foneState = MusicState::Playing,
       .backgroundSounding = true,
       .commandVolume = 0,
       .boxes = {"'30 next' is not a valid integer value."}},
      {.name = "volume: 45 ",
       .before = Before::Playing,
       .texts = {"volume: 45 "},
       .backgroundSounding = true,
       .commandVolume = 45},
      {.name = "play: with nothing after",
       .before = Before::Playing,
       .texts = {"play:"},
       .foneState = MusicState::Stopped,
       .playfone = true,
       .backgroundSounding = false,
       .room = "",
       .playlist = 0},
      {.name = "play:pause",
       .before = Before::Idle,
       .texts = {"play:pause"},
       .foneState = MusicState::Stopped,
       .timer3 = false,
       .playfone = false,
       .stopMark = true,
       .room = "pause",
       .playlist = 2},
      {.name = "fx:30!next.mp3",
       .before = Before::Playing,
       .texts = {"fx:30!next.mp3"},
       .foneState = MusicState::Playing,
       .timer3 = true,
       .backgroundSounding = false,
       .effect1 = "next.mp3"},
      {.name = "speak:please resume",
       .before = Before::Paused,
       .texts = {"speak:please resume"},
       .foneState = MusicState::Playing,
       .timer3 = true,
       .playfone = true,
       .stopMark = false,
       .backgroundSounding = true,
       .spoken = {"please resume"}},
      {.name = "speak keeps its blanks",
       .before = Before::Idle,
       .texts = {"speak:  hi "},
       .speakField = "  hi ",
       .spoken = {"  hi "}},
      // The playlist is built, its first track not started yet.
      {.name = "pause while nothing plays",
       .before = Before::Idle,
       .texts = {"play:room1", "pause"},
       .foneState = MusicState::Stopped,
       .timer3 = false,
       .playfone = false,
       .stopMark = true},
      {.name = "pause, then resume with no file",
       .before = Before::Fresh,
       .texts = {"pause", "resume"},
       .timer3 = true,
       .playfone = true,
       .stopMark = false,
       .boxes = {"Файл не существует"}},
      {.name = "pause, then next",
       .before = Before::Playing,
       .texts = {"pause", "next"},
       .foneState = MusicState::Paused,
       .timer3 = false,
       .playfone = false,
       .stopMark = true,
       .backgroundSounding = false},
      // The program runs to the first blank of the whole text; the rest are parameters.
      {.name = "cmdstr: program and parameters",
       .before = Before::Idle,
       .texts = {"cmdstr:/opt/tools/show -f 1"},
       .launches = {{"/opt/tools/show", {"-f", "1"}, "/opt/tools/"}}},
      {.name = "cmdstr: no blank at all",
       .before = Before::Idle,
       .texts = {"cmdstr:/bin/true"},
       .launches = {{"", {"cmdstr:/bin/true"}, ""}}},
      {.name = "cmdstr: blank before the keyword",
       .before = Before::Idle,
       .texts = {" cmdstr:/bin/true x"},
       .launches = {{"", {"cmdstr:/bin/true", "x"}, ""}}},
      {.name = "cmdstr: path with a blank",
       .before = Before::Idle,
       .texts = {"cmdstr:/opt/My Tools/show -f"},
       .launches = {{"/opt/My", {"Tools/show", "-f"}, "/opt/"}}},
      {.name = "cmdstr: shell characters are plain text",
       .before = Before::Idle,
       .texts = {"cmdstr:/bin/echo a;b|c $(x)"},
       .launches = {{"/bin/echo", {"a;b|c", "$(x)"}, "/bin/"}}},
      {.name = "empty text",
       .before = Before::Playing,
       .texts = {""},
       .foneState = MusicState::Playing,
       .timer3 = true,
       .playfone = true,
       .backgroundSounding = true},
      {.name = "blanks only",
       .before = Before::Playing,
       .texts = {"   \r\n"},
       .foneState = MusicState::Playing,
       .timer3 = true,
       .playfone = true,
       .backgroundSounding = true},
  };
  // A fatal assertion inside run returns only from run, so the remaining rows still execute;
  // SCOPED_TRACE tags every failure with the row name.
  for (const Row& row : rows) run(row);
}

}  // namespace
}  // namespace vuvedid::test
