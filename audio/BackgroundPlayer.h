#pragma once
// The background music channel: a room's playlist played track after track, with its
// countdown, progress, pause and volume. It owns its state and its two one-second timers;
// what the user should see goes to a PlayerView.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "app/Timer.h"
#include "audio/AudioLibrary.h"
#include "audio/DelphiRandom.h"
#include "audio/PlaybackEvents.h"

namespace vuvedid {

class Logs;
class PlayerView;
class ProblemReporter;
struct Settings;

// Runs one event handler the way the program runs every event (exceptions reported, the
// program carrying on); the default runs it bare.
using EventRunner = std::function<void(const std::function<void()>&)>;

// The music channel's own view of itself. It can differ from what the audio layer reports:
// a countdown that reaches 0 marks the channel stopped while its last fraction of a second
// still sounds, and "reset" silences the channel but leaves a playing state as it was.
// The values are the ones the player has always been known by (0, 1, 2).
enum class MusicState : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

// The player's state at one moment, for whoever shows or reports it.
struct MusicSnapshot {
  MusicState fone_state = MusicState::Stopped;
  // Whether a listener hears music: playing, and the channel or the playlist's tick still
  // going (a reset stops both but leaves fone_state as it was).
  bool heard = false;
  HSTREAM fone_chan = 0;
  QString room;                 // of the last play command
  QStringList playlist;         // full paths in playing order
  QString track_path;           // the track the player starts
  std::int32_t track_no = 0;    // the playlist entry the next tick starts
  std::int32_t cmd_volume = 0;  // last volume command, 0 when none
  // The whole length: a venue's ambience track of seven hours is longer than 2^32 bytes.
  std::uint64_t track_len_bytes = 0;
  std::int32_t track_len_sec = 0;
  int time_left = 0;  // seconds of the countdown
  int progress = 0;   // the progress bar's position, within 0 .. progress_max
  int progress_max = 100;
};

class BackgroundPlayer {
 public:
  BackgroundPlayer(IAudioLibrary& audio, Logs& logs, ProblemReporter& problems, PlayerView& view,
                   const Settings& settings, EventRunner runEvent = {});

  DelphiRandom random;  // the shuffle's generator, seeded once at start

  // Starts the next playlist entry whenever the channel is silent. Only the player switches
  // it; it is reachable so a test can hold it still and give its ticks by hand.
  Timer Timer_playfone{1000};
  // Counts the current track's seconds down (switched by the player alone, like the tick).
  Timer timer3{1000};

  // Who hears of tracks that start and are cut short (nobody by default).
  void setEvents(PlaybackEvents& events) { events_ = &events; }

  MusicSnapshot snapshot() const;

  // ---- The verbs of the room's commands and buttons ---------------------------------------
  // "play:": the countdown stops, the channel falls silent and the room's playlist is built;
  // its tick starts the first entry. Throws FileError for a missing folder.
  void playRoom(const QString& name);
  // "pause": the pause mark, countdown and tick stop, and a playing channel pauses.
  void pause();
  // The pause button: only a playing channel pauses (the mark shown, the countdown
  // stopped); the tick stays on and finds the channel busy.
  void pauseButton();
  // "resume": the mark hidden, countdown and tick on, the track continued or restarted.
  void resume();
  // The play button: the mark hidden; unless playing, the track continued or restarted with
  // the countdown from its full length.
  void playButton();
  // The stop button: only a playing channel stops, and the player shows it stopped.
  void stopButton();
  // "next": the channel falls silent, and the tick (when on) starts the following entry.
  void next();
  // "reset": the countdown and the tick stop and the channel falls silent; the state is kept.
  void silence();
  // The end of the program: both timers stop.
  void halt();
  // The track the player starts (the user may type one).
  void setTrackPath(const QString& path) { track_path_ = path; }

  // ---- The operations of the player -------------------------------------------------------
  // Continues a paused track, otherwise (re)starts the track path.
  void Player();
  // Lists folder_m/room into the playlist (shuffled when shufle is on) and enables
  // Timer_playfone. Throws FileError when the folder does not exist.
  void playmusfoldername();
  // Background volume from a text; throws ConvertError when it is no integer.
  void setlevel1(const QString& lev1);
  // The user's volume bar.
  void setBarVolume(int percent);
  void shuffle();
  void timer3Timer();
  void Timer_playfoneTimer();

 private:
  enum class Outcome { Played, Missing, LoadFailed, PlayFailed };
  // fromTick: the playlist tick shows the missing-file box once per playlist and only logs
  // further missing entries.
  Outcome play(bool fromTick);
  // Reads the new track's length and starts the countdown (a paused track only resumes
  // it); withProgress also restarts the progress bar.
  void countdownStart(bool withProgress);
  // Countdown off, progress and seconds at zero.
  void countdownReset();
  void stopChannel();
  // The countdown's seconds and the progress bar's position, kept and shown.
  void setTimeLeft(int seconds);
  void setProgress(int value);
  // The length of fone_chan into track_len_bytes and track_len_sec.
  void readTrackLength();
  // While the layer's length of the track is still an estimate, each countdown tick asks
  // again; the exact one moves the countdown (and the bar the countdown start set) by the
  // difference.
  void refineTrackLength();

  IAudioLibrary& audio_;
  Logs& logs_;
  ProblemReporter& problems_;
  PlayerView& view_;
  const Settings& settings_;

  HSTREAM fone_chan_ = 0;
  MusicState fone_state_ = MusicState::Stopped;
  std::int32_t track_no_ = 0;
  std::int32_t cmd_volume_ = 0;
  QString room_;
  std::uint64_t track_len_bytes_ = 0;
  std::int32_t track_len_sec_ = 0;
  QStringList playlist_;
  QString track_path_;
  int time_left_ = 0;
  int progress_ = 0;
  int progress_max_ = 100;

  // Entries in a row the tick could not start; a whole round of them stops the tick
  // instead of retrying (and logging) every second for as long as nobody looks.
  int failed_in_row_ = 0;
  bool length_pending_ = false;  // track_len_sec came from an estimate
  HSTREAM progress_chan_ = 0;    // the stream whose length set progress_max
  PlaybackEvents* events_ = &PlaybackEvents::none();
};

}  // namespace vuvedid
