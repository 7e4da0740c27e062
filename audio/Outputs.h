#pragma once
// Which output a room plays through, and making one by its kind.
#include <QString>
#include <QStringList>
#include <memory>

#include "audio/AudioOutput.h"

namespace vuvedid {

// The kinds to try, best first. `forced` ("pipewire", "pulse" or "sdl", from [audio] output)
// is the only one when set. Otherwise an SDL_AUDIODRIVER set in the environment keeps SDL's
// output (tools and tests that capture the mix through SDL's disk driver rely on it), and
// else: PipeWire's own protocol when a PipeWire daemon answers, PulseAudio's when a pulse
// server answers, and SDL's last. Asks the servers, each for at most a few hundred ms.
QStringList outputCandidates(const QString& forced);

// The output of that kind; null for a kind this program does not know.
std::unique_ptr<AudioOutput> makeOutput(const QString& kind);

// Whether `kind` names an output ("pipewire", "pulse", "sdl").
bool knownOutputKind(const QString& kind) noexcept;

}  // namespace vuvedid
