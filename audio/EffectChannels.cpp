/*
 * Plays short effect sounds in four slots. playfx splits a "volume!file" command and, with povtor
 * on, first cuts any slot already playing that file. It then takes the first stopped slot and
 * hands it to player, which replaces the slot's stream, routes it by its subfolder and reports the
 * start to the PlaybackEvents listener. Buttons, volume bars and stopAll act on the same slots.
 */
#include "audio/EffectChannels.h"

#include <cmath>

#include "app/IntConvert.h"
#include "app/Logs.h"
#include "app/Settings.h"
#include "app/Text.h"
#include "audio/EffectsView.h"
#include "audio/FolderConfinement.h"
#include "audio/PlaybackFailures.h"

namespace vuvedid {

EffectChannels::EffectChannels(IAudioLibrary& audio, Logs& logs, EffectsView& view,
                               const Settings& settings)
    : audio_(audio), logs_(logs), view_(view), settings_(settings) {}

FxArguments sliceFx(const QString& fx) {
  // Both positions are 1-based with 0 for absent, so fx.mid(bang) starts just after the '!':
  // "80!door.wav" gives bang 3, the file "door.wav" and the volume "80".
  const qsizetype colon = fx.indexOf(QLatin1Char(':')) + 1;  // 1-based, 0 when none
  const qsizetype bang = fx.indexOf(QLatin1Char('!')) + 1;
  return {copy(fx, colon + 1, bang - 1), bang > 0 ? fx.mid(bang) : fx};
}

QString effectRole(const QString& effectsFolder, const QString& path) {
  const QString ordinary = QStringLiteral("signals");
  // Appending the '/' keeps a sibling folder that merely begins with the same text from matching.
  // Under "fx", "fx/Alarm/bell.wav" gives "alarm" and "fx/bell.wav" gives "signals".
  if (effectsFolder.isEmpty() || !path.startsWith(effectsFolder + QLatin1Char('/')))
    return ordinary;
  const QStringList parts =
      path.mid(effectsFolder.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // The last part is the file itself; "." and ".." name no folder of the effects folder.
  if (parts.size() < 2 || parts.front() == QLatin1String(".") ||
      parts.front() == QLatin1String(".."))
    return ordinary;
  const QString role = parts.front().toLower();
  return role == QLatin1String("music") ? ordinary : role;
}

void EffectChannels::playfx(const QString& fx) {
  const auto [volumeText, fileName] = sliceFx(fx);
  const QString fullPath = settings_.folder_s + QLatin1Char('/') + fileName;

  // Every slot already sounding this exact path is cut and stopped, so the same sound does not
  // overlap itself; a slot stopped here counts as free in the search below.
  if (settings_.povtor) {
    for (int n = 1; n <= kSlots; ++n) {
      const HSTREAM h = slot(n).chan;
      if (h != 0 && audio_.ChannelGetFileName(h) == fullPath) {
        reportCut(*events_, audio_, h);
        audio_.ChannelStop(h);
      }
    }
  }
  int chosen = 0;
  for (int n = 1; n <= kSlots && chosen == 0; ++n)
    if (audio_.ChannelIsActive(slot(n).chan) == ACTIVE_STOPPED) chosen = n;
  if (chosen == 0) return;  // all four busy: the sound is dropped

  // Converted only once a slot was found, which is why a bad volume throws only then; "80" becomes
  // 0.8.
  const float volume = static_cast<float>(StrToInt(volumeText)) / 100.0f;
  EffectSlot& s = mutableSlot(chosen);
  s.file = fullPath;
  view_.showEffectFile(chosen, fullPath);
  // Outside the effects folder: for a confined room the file is not there.
  if (settings_.confine && !staysInFolder(settings_.folder_s, fileName))
    logs_.playbackFailure(kMissingFileLine);
  else
    player(chosen, volume);
  audio_.ChannelSetVolume(s.chan, volume);
}

void EffectChannels::player(int n, std::optional<float> volume) {
  EffectSlot& s = mutableSlot(n);
  const QString path = s.file;
  // A missing file leaves the slot's previous stream and its state as they were.
  if (!soundFileExists(path)) {
    logs_.playbackFailure(kMissingFileLine);
    return;
  }
  reportCut(*events_, audio_, s.chan);
  audio_.ChannelStop(s.chan);
  audio_.StreamFree(s.chan);
  s.chan = audio_.StreamCreateFile(path);
  if (s.chan == 0) {
    logs_.playbackFailure(kLoadFailedLine);
    return;
  }
  audio_.ChannelSetRoute(s.chan, effectRole(settings_.folder_s, path));
  if (volume) audio_.ChannelSetVolume(s.chan, *volume);
  if (!audio_.ChannelPlay(s.chan, false)) {
    logs_.playbackFailure(kPlayFailedLine);
    return;
  }
  // Set only after a successful start. The reported volume turns the fraction back into a
  // percentage, so 0.8 reports 80.
  s.state = 1;
  // A button starts the stream at the layer's full volume.
  events_->effectStarted(n, s.chan, path,
                         volume ? static_cast<int>(std::lround(*volume * 100.0f)) : 100);
}

void EffectChannels::button(int n) {
  if (slot(n).state != 1) player(n);
}

void EffectChannels::setVolume(int n, int percent) {
  EffectSlot& s = mutableSlot(n);
  s.volume = percent;
  audio_.ChannelSetVolume(s.chan, static_cast<float>(percent) / 100.0f);
}

// Streams are stopped but not freed, and each slot's state stays 1, so button() will not restart
// them.
void EffectChannels::stopAll() {
  for (const EffectSlot& s : slots_) {
    reportCut(*events_, audio_, s.chan);
    audio_.ChannelStop(s.chan);
  }
}

}  // namespace vuvedid
