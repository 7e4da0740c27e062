#pragma once
// Four effect slots that play short sounds over the background music.
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "audio/AudioLibrary.h"
#include "audio/PlaybackEvents.h"

namespace vuvedid {

class EffectsView;
class Logs;
struct Settings;

// The two parts of an "fx:" argument "volume!file". The volume is what lies between the
// first ":" (or the start) and the first "!"; a ":" before the "!" leaves the "!" in the
// slice, so such a text never converts. The file name is everything after the first "!",
// or the whole text without one.
struct FxArguments {
  QString volumeText;
  QString fileName;
};
FxArguments sliceFx(const QString& fx);

// The route role of an effect's file: the name of the folder of the effects folder it lies in
// (at any depth below it; lower-cased, as the routes' keys are), else "signals". A file outside
// the effects folder, or one whose folder is called "music", is an ordinary effect.
QString effectRole(const QString& effectsFolder, const QString& path);

// One effect slot. Slot n's fields are what the program has always called fx_chanN (the
// stream), fx_stateN (the started flag) and the file of its field efilenameN.
struct EffectSlot {
  HSTREAM chan = 0;
  // 1 from the slot's first successful start on; nothing clears it.
  std::uint8_t state = 0;
  QString file;     // the file the slot starts (the user may choose one too)
  int volume = 50;  // the slot's volume bar, in percent
};

class EffectChannels {
 public:
  static constexpr int kSlots = 4;

  EffectChannels(IAudioLibrary& audio, Logs& logs, EffectsView& view, const Settings& settings);

  // Who hears of effects that start and are cut short (nobody by default).
  void setEvents(PlaybackEvents& events) { events_ = &events; }

  // Slot n (1 .. 4) as it stands.
  const EffectSlot& slot(int n) const { return slots_.at(static_cast<std::size_t>(n - 1)); }

  // "volume!file": the file inside folder_s in the first free slot at that volume. All
  // four busy: dropped. Throws ConvertError when a slot is free and the volume is no
  // integer.
  void playfx(const QString& fx);
  // A slot's test button (n = 1 .. 4): starts its file unless it has started before.
  void button(int n);
  // The file slot n starts, as the user chose it.
  void setFile(int n, const QString& path) { mutableSlot(n).file = path; }
  // A slot's volume bar moved (n = 1 .. 4).
  void setVolume(int n, int percent);
  // Every slot falls silent.
  void stopAll();

 private:
  EffectSlot& mutableSlot(int n) { return slots_.at(static_cast<std::size_t>(n - 1)); }
  // Starts slot n's file; with a volume it is applied before the sound starts, so the
  // first buffer already plays at the commanded level.
  void player(int n, std::optional<float> volume = std::nullopt);

  IAudioLibrary& audio_;
  Logs& logs_;
  EffectsView& view_;
  const Settings& settings_;
  std::array<EffectSlot, kSlots> slots_;
  PlaybackEvents* events_ = &PlaybackEvents::none();
};

}  // namespace vuvedid
