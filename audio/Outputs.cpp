#include "audio/Outputs.h"

#include <cstdlib>

#include "audio/PipeWireOutput.h"
#include "audio/PulseOutput.h"
#include "audio/SdlOutput.h"

namespace vuvedid {

bool knownOutputKind(const QString& kind) noexcept {
  return kind == QLatin1String("pipewire") || kind == QLatin1String("pulse") ||
         kind == QLatin1String("sdl");
}

QStringList outputCandidates(const QString& forced) {
  if (knownOutputKind(forced)) return {forced};
  const char* sdlDriver = std::getenv("SDL_AUDIODRIVER");
  if (sdlDriver && *sdlDriver) return {QStringLiteral("sdl")};
  // A server that is there answers in a few ms; one that is not refuses at once. The limit
  // only covers a server that accepts and then hangs.
  constexpr std::chrono::milliseconds kAsk{300};
  QStringList kinds;
  if (PipeWireOutput::serverAnswers(kAsk)) kinds << QStringLiteral("pipewire");
  if (PulseOutput::serverAnswers(kAsk)) kinds << QStringLiteral("pulse");
  kinds << QStringLiteral("sdl");
  return kinds;
}

std::unique_ptr<AudioOutput> makeOutput(const QString& kind) {
  if (kind == QLatin1String("pipewire")) return std::make_unique<PipeWireOutput>();
  if (kind == QLatin1String("pulse")) return std::make_unique<PulseOutput>();
  if (kind == QLatin1String("sdl")) return std::make_unique<SdlOutput>();
  return nullptr;
}

}  // namespace vuvedid
