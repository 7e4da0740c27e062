#pragma once
// The settings' output part handed to the real audio engine: one place for every entry point
// and the tests that build rooms like them.
#include <functional>

#include "app/Settings.h"
#include "audio/AudioEngine.h"

namespace vuvedid {

inline std::function<void(const Settings&, std::function<void(const QString&)>)>
audioOutputConfigurator(AudioEngine& engine) {
  return [&engine](const Settings& s, std::function<void(const QString&)> notice) {
    OutputSettings out;
    out.device = s.audioDevice;
    out.driver = s.audioDriver;
    out.bufferFrames = s.audioBuffer;
    engine.setOutputKind(s.audioOutput);
    engine.setOutputSettings(out);
    engine.setNotice(std::move(notice));
  };
}

}  // namespace vuvedid
