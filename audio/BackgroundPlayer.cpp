#include "audio/BackgroundPlayer.h"

#include <QDir>
#include <algorithm>
#include <limits>

#include "app/Errors.h"
#include "app/IntConvert.h"
#include "app/Logs.h"
#include "app/Problems.h"
#include "app/Settings.h"
#include "app/Trace.h"
#include "audio/FolderConfinement.h"
#include "audio/PlaybackFailures.h"
#include "audio/PlayerView.h"
#include "audio/PlaylistFolder.h"

namespace vuvedid {

namespace {

const QString kMissingFile = QStringLiteral("Файл не существует");
const QString kEmptyPlaylist = QStringLiteral("Плейлист пуст ");
const QString kNothingPlayable = QStringLiteral("Нет воспроизводимых файлов в плейлисте ");
// Missing playlist files must not stack modal boxes on an unattended machine (one per
// tick, or one per round of a room with a missing file): the tick shows the box once per
// playlist build and only logs the rest.
const QString kMissingInPlaylist = QStringLiteral("playlist: missing file");

QString fileNamePart(const QString& path) {
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace

BackgroundPlayer::BackgroundPlayer(IAudioLibrary& audio, Logs& logs, ProblemReporter& problems,
                                   PlayerView& view, const Settings& settings, EventRunner runEvent)
    : audio_(audio), logs_(logs), problems_(problems), view_(view), settings_(settings) {
  random.randomize();
  timer3.setObjectName(QStringLiteral("timer3"));
  Timer_playfone.setObjectName(QStringLiteral("Timer_playfone"));
  if (!runEvent) runEvent = [](const std::function<void()>& handler) { handler(); };
  QObject::connect(&timer3, &QTimer::timeout, &timer3,
                   [this, runEvent] { runEvent([this] { timer3Timer(); }); });
  QObject::connect(&Timer_playfone, &QTimer::timeout, &Timer_playfone, [this, runEvent] {
    runEvent([this] {
      const std::int64_t t0 = trace::on() ? trace::nowNs() : 0;
      Timer_playfoneTimer();
      if (t0 != 0) trace::mark("tick", t0, trace::nowNs() - t0);
    });
  });
}

void BackgroundPlayer::Player() { play(false); }

BackgroundPlayer::Outcome BackgroundPlayer::play(bool fromTick) {
  const QString path = track_path_;
  if (fone_state_ != MusicState::Paused) {
    if (!soundFileExists(path)) {
      problems_.report(BoxIcon::None, QStringLiteral("Vuvedid"), kMissingFile,
                       fromTick ? kMissingInPlaylist : QString());
      logs_.playbackFailure(kMissingFileLine);
      return Outcome::Missing;
    }
    reportCut(*events_, audio_, fone_chan_);
    audio_.ChannelStop(fone_chan_);
    audio_.StreamFree(fone_chan_);
    fone_chan_ = audio_.StreamCreateFile(path);
    if (fone_chan_ == 0) {
      logs_.playbackFailure(kLoadFailedLine);
      return Outcome::LoadFailed;
    }
    audio_.ChannelSetDucked(fone_chan_, true);  // the music gives way to effects and speech
    audio_.ChannelSetRoute(fone_chan_, QStringLiteral("music"));
  }
  view_.showTitle(fileNamePart(path));
  if (!audio_.ChannelPlay(fone_chan_, false)) {
    logs_.playbackFailure(kPlayFailedLine);
    return Outcome::PlayFailed;
  }
  audio_.ChannelSetVolume(fone_chan_, static_cast<float>(settings_.vol_default) / 100.0f);
  if (fone_state_ != MusicState::Paused) events_->trackStarted(fone_chan_, path);
  fone_state_ = MusicState::Playing;
  failed_in_row_ = 0;
  return Outcome::Played;
}

void BackgroundPlayer::setTimeLeft(int seconds) {
  time_left_ = seconds;
  view_.showTimeLeft(seconds);
}

void BackgroundPlayer::setProgress(int value) {
  progress_ = value;
  view_.showProgress(progress_, progress_max_);
}

void BackgroundPlayer::readTrackLength() {
  const std::uint64_t length = audio_.ChannelGetLength(fone_chan_);
  track_len_bytes_ = length;
  if (length == std::numeric_limits<std::uint64_t>::max()) {
    // No stream (a failed creation, or none yet): nothing to count down, and a negative
    // length must never reach the progress bar.
    track_len_sec_ = 0;
  } else if (track_len_bytes_ != 0) {
    const double seconds = audio_.ChannelBytes2Seconds(fone_chan_, track_len_bytes_);
    if (!(seconds >= 0))
      track_len_sec_ = 0;
    else
      track_len_sec_ = static_cast<std::int32_t>(std::min(seconds, 2147483647.0));
  }
}

void BackgroundPlayer::countdownStart(bool withProgress) {
  if (fone_state_ == MusicState::Paused) {
    timer3.setEnabled(true);
    return;
  }
  // Asked before the length, so a length read as final is never an older estimate.
  length_pending_ = !audio_.ChannelLengthFinal(fone_chan_);
  readTrackLength();
  setTimeLeft(track_len_sec_);
  timer3.setEnabled(true);
  if (withProgress) {
    // A zero maximum would turn the bar into a busy indicator; an empty bar says "0".
    progress_max_ = std::max(track_len_sec_, 1);
    progress_chan_ = fone_chan_;
    setProgress(0);
  }
}

void BackgroundPlayer::refineTrackLength() {
  if (!length_pending_ || !audio_.ChannelLengthFinal(fone_chan_)) return;
  length_pending_ = false;
  const std::int32_t before = track_len_sec_;
  readTrackLength();
  if (track_len_sec_ == before) return;
  const std::int64_t left = std::int64_t{time_left_} + track_len_sec_ - before;
  time_left_ = static_cast<int>(std::clamp<std::int64_t>(left, 0, 2147483647));
  if (progress_chan_ == fone_chan_ && progress_chan_ != 0) {
    progress_max_ = std::max(track_len_sec_, 1);
    setProgress(std::min(progress_, progress_max_));
  }
}

void BackgroundPlayer::countdownReset() {
  timer3.setEnabled(false);
  setProgress(0);
  setTimeLeft(0);
}

void BackgroundPlayer::timer3Timer() {
  refineTrackLength();
  setTimeLeft(time_left_ - 1);
  if (progress_ < progress_max_) setProgress(progress_ + 1);
  if (time_left_ <= 0) {
    countdownReset();
    fone_state_ = MusicState::Stopped;
  }
}

void BackgroundPlayer::Timer_playfoneTimer() {
  if (audio_.ChannelIsActive(fone_chan_) != ACTIVE_STOPPED) return;
  const int count = static_cast<int>(playlist_.size());
  if (count == 0) {
    // Nothing to play (an empty room, or resume before any playlist): say so once and
    // stop ticking until a play or resume command enables the tick again.
    Timer_playfone.setEnabled(false);
    logs_.playbackFailure(kEmptyPlaylist);
    return;
  }
  if (track_no_ < 0 || track_no_ >= count) track_no_ = 0;
  track_path_ = playlist_.at(track_no_);
  view_.showTrack(track_path_);
  view_.showTrackNumber(QString::number(track_no_ + 1));
  ++track_no_;
  if (track_no_ > count - 1) track_no_ = 0;

  // The library reports the channel idle, so a paused state is stale (the paused track was
  // stopped by "next"): the new entry must be loaded, not the old track continued.
  if (fone_state_ == MusicState::Paused) fone_state_ = MusicState::Stopped;
  const Outcome outcome = play(true);
  countdownStart(true);
  const int volume = cmd_volume_ != 0 ? cmd_volume_ : settings_.vol_default;
  audio_.ChannelSetVolume(fone_chan_, static_cast<float>(volume) / 100.0f);

  if (outcome != Outcome::Played && ++failed_in_row_ >= playlist_.size()) {
    // Every entry has failed in a row: retrying each second would only fill the log.
    failed_in_row_ = 0;
    Timer_playfone.setEnabled(false);
    logs_.playbackFailure(kNothingPlayable);
  }
}

void BackgroundPlayer::playmusfoldername() {
  track_no_ = 0;
  // A room outside the music folder is, for a confined room, no room at all.
  if (settings_.confine && !staysInFolder(settings_.folder_m, room_))
    throw FileError(std::string("The specified file was not found"));
  const FolderListing listing = listMp3Folder(settings_.folder_m + QLatin1Char('/') + room_);
  view_.showListing(listing.folder, listing.names);
  const QDir dir(listing.folder);
  playlist_.clear();
  for (const QString& name : listing.names) playlist_ << dir.filePath(name);
  view_.showPlaylist(playlist_);
  problems_.rearm(kMissingInPlaylist);
  failed_in_row_ = 0;
  if (settings_.shufle) shuffle();
  Timer_playfone.setEnabled(true);
}

void BackgroundPlayer::shuffle() {
  // Entries drawn one by one from what is left, so every order is reachable and the same
  // seed gives the same order.
  QStringList left = playlist_;
  QStringList order;
  order.reserve(left.size());
  while (!left.isEmpty()) {
    const int r = static_cast<int>(random.next(static_cast<std::uint32_t>(left.size())));
    order << left.takeAt(r);
  }
  view_.showShuffled(order);
  playlist_ = order;
  view_.showPlaylist(playlist_);
}

void BackgroundPlayer::setlevel1(const QString& lev1) {
  const int volume = StrToInt(lev1);
  cmd_volume_ = volume;
  view_.showVolume(std::clamp(volume, 0, 100), lev1);
  audio_.ChannelSetVolume(fone_chan_, static_cast<float>(volume) / 100.0f);
}

void BackgroundPlayer::setBarVolume(int percent) {
  audio_.ChannelSetVolume(fone_chan_, static_cast<float>(percent) / 100.0f);
}

void BackgroundPlayer::stopChannel() {
  reportCut(*events_, audio_, fone_chan_);
  audio_.ChannelStop(fone_chan_);
}

// ---- Verbs --------------------------------------------------------------------------------

MusicSnapshot BackgroundPlayer::snapshot() const {
  MusicSnapshot s;
  s.fone_state = fone_state_;
  const int channel = audio_.ChannelIsActive(fone_chan_);
  s.heard = fone_state_ == MusicState::Playing &&
            (Timer_playfone.enabled() || channel == ACTIVE_PLAYING || channel == ACTIVE_STALLED);
  s.fone_chan = fone_chan_;
  s.room = room_;
  s.playlist = playlist_;
  s.track_path = track_path_;
  s.track_no = track_no_;
  s.cmd_volume = cmd_volume_;
  s.track_len_bytes = track_len_bytes_;
  s.track_len_sec = track_len_sec_;
  s.time_left = time_left_;
  s.progress = progress_;
  s.progress_max = progress_max_;
  return s;
}

void BackgroundPlayer::playRoom(const QString& name) {
  countdownReset();
  stopChannel();
  fone_state_ = MusicState::Stopped;
  room_ = name;
  view_.showRoom(room_);
  playmusfoldername();
}

void BackgroundPlayer::pause() {
  view_.showPaused(true);
  timer3.setEnabled(false);
  Timer_playfone.setEnabled(false);
  if (fone_state_ != MusicState::Playing) return;
  audio_.ChannelPause(fone_chan_);
  fone_state_ = MusicState::Paused;
}

void BackgroundPlayer::pauseButton() {
  if (fone_state_ != MusicState::Playing) return;
  view_.showPaused(true);
  audio_.ChannelPause(fone_chan_);
  fone_state_ = MusicState::Paused;
  timer3.setEnabled(false);
}

void BackgroundPlayer::resume() {
  view_.showPaused(false);
  timer3.setEnabled(true);
  Player();
  Timer_playfone.setEnabled(true);
}

void BackgroundPlayer::playButton() {
  view_.showPaused(false);
  if (fone_state_ == MusicState::Playing) return;
  Player();
  countdownStart(false);
}

void BackgroundPlayer::stopButton() {
  if (fone_state_ != MusicState::Playing) return;
  view_.showPaused(false);
  stopChannel();
  fone_state_ = MusicState::Stopped;
  view_.showTrackNumber(QStringLiteral("_"));
  countdownReset();
  Timer_playfone.setEnabled(false);
}

void BackgroundPlayer::next() { stopChannel(); }

void BackgroundPlayer::silence() {
  countdownReset();
  Timer_playfone.setEnabled(false);
  stopChannel();
}

void BackgroundPlayer::halt() {
  timer3.setEnabled(false);
  Timer_playfone.setEnabled(false);
}

}  // namespace vuvedid
