#include "audio/Outputs.h"

#include <cstdlib>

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
  QStringList kinds;
  kinds << QStringLiteral("sdl");
  return kinds;
}

std::unique_ptr<AudioOutput> makeOutput(const QString& kind) {
  if (kind == QLatin1String("sdl")) return std::make_unique<SdlOutput>();
  return nullptr;
}

}  // namespace vuvedid
