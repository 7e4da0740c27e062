#pragma once
// The views the room's logic talks to, held by the host so the logic exists before any
// window: each call goes to the view attached (the window), or nowhere when none is (a room
// without a window shows nothing). Whoever else wants to know that the room's state moved
// (its status report) hears it through onChange after each call of the players' views.
#include <functional>

#include "audio/EffectsView.h"
#include "audio/PlayerView.h"
#include "commands/SpeechView.h"
#include "mqtt/SessionView.h"

namespace vuvedid {

class ViewHub final : public PlayerView, public EffectsView, public SpeechView, public SessionView {
 public:
  template <class Window>
  void attach(Window& w) {
    player_ = &w;
    effects_ = &w;
    speech_ = &w;
    session_ = &w;
  }
  // Called after every call of the players', effects' and speech views.
  std::function<void()> onChange;

  void detach() {
    player_ = nullptr;
    effects_ = nullptr;
    speech_ = nullptr;
    session_ = nullptr;
  }

  void showTitle(const QString& text) override {
    if (player_) player_->showTitle(text);
    changed();
  }
  void showListing(const QString& folder, const QStringList& names) override {
    if (player_) player_->showListing(folder, names);
    changed();
  }
  void showPlaylist(const QStringList& paths) override {
    if (player_) player_->showPlaylist(paths);
    changed();
  }
  void showShuffled(const QStringList& paths) override {
    if (player_) player_->showShuffled(paths);
    changed();
  }
  void showTrack(const QString& path) override {
    if (player_) player_->showTrack(path);
    changed();
  }
  void showTrackNumber(const QString& text) override {
    if (player_) player_->showTrackNumber(text);
    changed();
  }
  void showTimeLeft(int seconds) override {
    if (player_) player_->showTimeLeft(seconds);
    changed();
  }
  void showProgress(int value, int maximum) override {
    if (player_) player_->showProgress(value, maximum);
    changed();
  }
  void showPaused(bool paused) override {
    if (player_) player_->showPaused(paused);
    changed();
  }
  void showVolume(int bar, const QString& text) override {
    if (player_) player_->showVolume(bar, text);
    changed();
  }
  void showRoom(const QString& room) override {
    if (player_) player_->showRoom(room);
    changed();
  }

  void showEffectFile(int slot, const QString& path) override {
    if (effects_) effects_->showEffectFile(slot, path);
    changed();
  }

  void showSpeechText(const QString& text) override {
    if (speech_) speech_->showSpeechText(text);
    changed();
  }

  // Without a window the debug tab's designed options hold, and there is no debug command.
  SessionOptions sessionOptions() const override {
    return session_ ? session_->sessionOptions() : SessionOptions{};
  }
  QString debugCommand() const override { return session_ ? session_->debugCommand() : QString(); }
  void showConnectEnabled(bool enabled) override {
    if (session_) session_->showConnectEnabled(enabled);
  }
  void focusField(SessionField field) override {
    if (session_) session_->focusField(field);
  }
  void showBusy(bool busy) override {
    if (session_) session_->showBusy(busy);
  }

 private:
  void changed() {
    if (onChange) onChange();
  }
  PlayerView* player_ = nullptr;
  EffectsView* effects_ = nullptr;
  SpeechView* speech_ = nullptr;
  SessionView* session_ = nullptr;
};

}  // namespace vuvedid
