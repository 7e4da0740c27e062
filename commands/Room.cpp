/*
 * Routes the room commands and buttons to the background player, the effects, speech and the
 * program launcher, which it builds from the shared audio, logs and settings. Most methods hand
 * straight to one part; speak also shows its text first, and reset and close reach more than one
 * part. close must come last: it halts the background, stops the audio library, frees the
 * background's stream and then the library.
 */
#include "commands/Room.h"

#include "app/Journal.h"
#include "app/Logs.h"
#include "commands/SpeechView.h"

namespace vuvedid {

Room::Room(IAudioLibrary& audio, ISpeech& speechService, IProcessStarter& starter, Logs& logs,
           ProblemReporter& problems, RoomViews views, const Settings& settings,
           EventRunner runEvent)
    : background(audio, logs, problems, views.player, settings, std::move(runEvent)),
      effects(audio, logs, views.effects, settings),
      speech(speechService),
      launcher(starter),
      audio_(audio),
      speechView_(views.speech) {
  // logs is held by reference, so it must outlive this Room, or a refused launch writes to a dead
  // object.
  launcher.refused = [&logs](const QString& line) {
    logs.AddSysLog(line);
    journalLine(line);
  };
}

void Room::play(const QString& roomName) { background.playRoom(roomName); }

void Room::volume(const QString& level) { background.setlevel1(level); }

void Room::fx(const QString& argument) { effects.playfx(argument); }

void Room::next() { background.next(); }

void Room::shuffle() { background.shuffle(); }

void Room::speak(const QString& text) {
  speechView_.showSpeechText(text);
  speech.speak(text);
}

void Room::launch(const QByteArray& program, const QByteArray& parameters) {
  launcher.RunProgram(program, parameters);
}

void Room::reset() {
  background.silence();
  effects.stopAll();
}

void Room::pause() { background.pause(); }

void Room::pauseButton() { background.pauseButton(); }

void Room::resume() { background.resume(); }

void Room::playButton() { background.playButton(); }

void Room::stopButton() { background.stopButton(); }

// Unlike speak, the text is spoken without being shown in the speech view.
void Room::speakButton(const QString& text) { speech.speak(text); }

void Room::effectButton(int slot) { effects.button(slot); }

void Room::effectVolume(int slot, int percent) { effects.setVolume(slot, percent); }

void Room::musicVolume(int percent) { background.setBarVolume(percent); }

void Room::close() {
  background.halt();
  audio_.Stop();
  // The stream is freed only after playback is halted and stopped, and before the library itself
  // is freed.
  audio_.StreamFree(background.snapshot().fone_chan);
  audio_.Free();
}

}  // namespace vuvedid
