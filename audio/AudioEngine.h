#pragma once
// The audio library the room plays through: streams from files, decoded ahead on a thread of
// the engine, mixed by a lock-free mixer into whatever buffer the output hands over.
//
// Threads: the GUI thread makes every call; one decoding thread keeps a ring of decoded
// frames (about 0.7 s) ahead of each playing stream and reports ends; a scanning thread
// measures exact lengths, which needs a whole MPEG file read; the output's thread (a sound
// server's real-time thread where the server offers one) renders the mix without locks,
// allocation or file access.
//
// Every cut (stop, pause, free, restart) and every volume change fades over about 5 ms, and a
// start or resume fades in the same way, so the speakers never get a step; what the engine
// reports changes at once.
//
// The output: PipeWire's own protocol when a PipeWire daemon answers, else PulseAudio's,
// else SDL's (the fallback on ALSA-only systems, and what an SDL_AUDIODRIVER set in the
// environment asks for); setOutputKind forces one. Each output connects, notices a lost
// server and opens again by itself; Init waits for it at most 2 s and the streams start
// sounding when it comes.
//
// Environment: VUVEDID_AUDIO_BUFFER sets the output's buffer in frames (the settings' value
// wins over it); VUVEDID_AUDIO_TRACE=1 notes when each stream was played and first mixed.
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/AudioLibrary.h"
#include "audio/AudioOutput.h"

namespace vuvedid {

class AudioEngine final : public IAudioLibrary {
 public:
  AudioEngine();
  ~AudioEngine() override;
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  std::uint32_t GetVersion() noexcept override;
  // device: -1 the default (or the named) output; 1.. an SDL output by its place in SDL's list.
  bool Init(int device, int freq) noexcept override;
  HSTREAM StreamCreateFile(const QString& path) noexcept override;
  bool ChannelPlay(HSTREAM h, bool restart) noexcept override;
  bool ChannelPause(HSTREAM h) noexcept override;
  bool ChannelStop(HSTREAM h) noexcept override;
  bool StreamFree(HSTREAM h) noexcept override;
  bool ChannelSetVolume(HSTREAM h, float volume) noexcept override;
  std::uint64_t ChannelGetLength(HSTREAM h) noexcept override;
  // Until the length scan of the stream's file is done, the decoder's estimate (exact for
  // every format but MPEG VBR without a header tag). The first length question starts it.
  bool ChannelLengthFinal(HSTREAM h) noexcept override;
  double ChannelBytes2Seconds(HSTREAM h, std::uint64_t bytes) noexcept override;
  int ChannelIsActive(HSTREAM h) noexcept override;
  QString ChannelGetFileName(HSTREAM h) noexcept override;
  bool Stop() noexcept override;
  bool Free() noexcept override;
  // Ducking: while a stream that is not ducked, or speech, sounds, every ducked stream plays
  // at percent % of its own volume, falling in about 150 ms and rising again in about 400 ms
  // after the last one ends. Outside 0 .. 100 ducking is off (the default).
  void setDucking(int percent) noexcept override;
  void setSpeechSounding(bool sounding) noexcept override;
  bool speechSounding() const noexcept;
  void ChannelSetDucked(HSTREAM h, bool ducked) noexcept override;
  // The decoding thread looks for ended streams every 10 ms while a watched one plays; the
  // time handed over is when the output says the last frame is heard.
  void SetEndHandler(EndHandler handler) noexcept override;

  // ---- The output (read by the next Init) ----------------------------------------------
  // "pipewire", "pulse" or "sdl"; anything else (empty too): the first that answers.
  void setOutputKind(const QString& kind);
  // Device, SDL driver and buffer as the settings name them (rate is Init's).
  void setOutputSettings(const OutputSettings& settings);
  // Receives a line for the operator about the output (missing, late, lost, opened again).
  // GUI thread; cleared by Free.
  void setNotice(AudioOutput::Notice notice);

  // Routes (the [route] section): role -> sink. Roles: "music", "signals" (effects by
  // default) and the name of a folder in the effects folder (its effects). Read by Init, which
  // opens one more stream for each sink named; an empty map routes nothing.
  void setRoutes(const QMap<QString, QString>& routes);
  void ChannelSetRoute(HSTREAM h, const QString& role) noexcept override;
  // The sink a stream sounds on when it is routed there; empty for the room's own output (also
  // while its route's sink is missing and it plays on the default).
  QString ChannelGetOutput(HSTREAM h) noexcept override;

  // The outputs playing now: 0 the room's own, then one per routed sink (null outside).
  const AudioOutput* output(int index = 0) const noexcept;
  int outputCount() const noexcept;
  // The output's kind as chosen ("" before Init).
  QString outputKind() const;
  // Shortcuts to the room's own output's answers (0 / false without one); underruns of all.
  int bufferFrames() const noexcept;
  bool usedDefaultOutput() const noexcept;
  int reopenCount() const noexcept;
  bool mixerRealtime() const noexcept;
  std::uint64_t underruns() const noexcept;

  // Trace (VUVEDID_AUDIO_TRACE=1 at Init): steady-clock nanoseconds of the last ChannelPlay of
  // h, and of the first non-silent sample the mixer produced for h after it. 0 when unknown.
  bool traceEnabled() const noexcept;
  std::int64_t playCalledNs(HSTREAM h) const noexcept;
  std::int64_t firstSoundNs(HSTREAM h) const noexcept;

  // The devices of every output this machine has, as "output: name" lines.
  static QStringList listDevices();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vuvedid
