#pragma once
// What the players tell about their sounds, for a room that reports back to its
// controllers: a track or effect that starts, and one that a command or button cuts short
// while it still sounds. (A sound that plays to its end is reported by the audio layer's
// end handler, with the moment it is heard to end.) The default does nothing.
#include <QString>

#include "audio/AudioLibrary.h"

namespace vuvedid {

class PlaybackEvents {
 public:
  virtual ~PlaybackEvents() = default;
  // A new stream of the playlist plays (not a paused one continuing).
  virtual void trackStarted(HSTREAM /*h*/, const QString& /*path*/) {}
  // An effect slot (1 .. 4) plays a new stream at volume percent.
  virtual void effectStarted(int /*slot*/, HSTREAM /*h*/, const QString& /*path*/, int /*volume*/) {
  }
  // A stream still sounding (or paused) is stopped or freed: the layer reports no end for it.
  virtual void soundCut(HSTREAM /*h*/) {}

  // The one that does nothing, for players nobody listens to.
  static PlaybackEvents& none() {
    static PlaybackEvents quiet;
    return quiet;
  }
};

// Called just before h is stopped or freed: tells events when that cuts a sound short (it
// plays, waits for data, or is paused). Asks the layer nothing when nobody listens.
inline void reportCut(PlaybackEvents& events, IAudioLibrary& audio, HSTREAM h) {
  if (&events == &PlaybackEvents::none() || h == 0) return;
  if (audio.ChannelIsActive(h) != ACTIVE_STOPPED) events.soundCut(h);
}

}  // namespace vuvedid
