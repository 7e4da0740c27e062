#pragma once
// The room's settings as one value: what MQTT.ini holds (app/SettingsFile loads and saves
// it), what the settings tab shows and edits, and what the logic reads. The defaults are
// the designed texts of the settings tab, which a file's keys replace at the load.
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace vuvedid {

// [MQTT] tls, cafile, certfile, keyfile: TLS to the broker, off unless tls=1.
struct TlsSettings {
  bool enabled = false;
  QString cafile;    // empty: the system's CA certificates
  QString certfile;  // client certificate and its key, both or neither
  QString keyfile;
};

// [status] topic, discovery, discovery_prefix: what the room reports back to its controllers
// over MQTT; nothing without a topic.
struct StatusSettings {
  QString topic;           // <topic>/state, /event and /availability; empty: nothing is reported
  bool discovery = false;  // discovery=1: the Home Assistant discovery configs too
  QString discoveryPrefix = QStringLiteral("homeassistant");
};

struct Settings {
  // [MQTT]
  QString ip;
  QString login;
  QString password;
  QString topic = QStringLiteral("recive");
  QString eTopicSend = QStringLiteral("send");
  // The port as typed: any text is kept (and saved) as it is; portNumber() is what a
  // connect uses.
  QString port = QStringLiteral("1883");
  QString e_con_act = QStringLiteral("ping?MAC=DO3VEZEZO");
  QString UID = QStringLiteral("ID1");
  bool chbx_act = false;
  bool povtor = false;
  bool reconnect = false;
  // [folder]
  QString folder_m;
  QString folder_s;
  // [folder] confine=1: a name from "fx:" or "play:" that leaves its folder is treated as
  // missing. Read, never written by a save.
  bool confine = false;
  // [volume] vol_default: the music's starting volume (1 .. 100), and the text it was
  // taken from, which is what a save writes back. Set both through setVolDefault.
  int vol_default = 60;
  QString vol_default_text = QStringLiteral("60");
  // [protokol]
  bool log = true;
  bool protokol = true;
  // [player]
  bool shufle = false;

  // Read, never written by a save (the TLS keys a file had are written back as they were).
  TlsSettings tls;
  // [MQTT] failover: further nodes of the broker (HOST:PORT;HOST:PORT…) the room moves on to
  // when the one it is on cannot be reached; empty (absent), only ip/port. Read, never
  // written by a save (the file keeps the line).
  QString failover;
  // [launch] allow: the programs "cmdstr:" may start (paths or shell patterns separated by
  // ";"); nothing when the key is absent, and then every program starts.
  std::optional<QStringList> launchAllow;
  // [audio] output: "pipewire", "pulse" or "sdl" forces that output; anything else (absent
  // too), the first of them that answers.
  QString audioOutput;
  // [audio] device: the sink or device by the name its output lists; empty, the default.
  QString audioDevice;
  // [audio] driver: SDL's audio driver by name ("pipewire"); empty, SDL's own choice.
  QString audioDriver;
  // [audio] buffer: frames per render; 0 (absent or no whole number), the output's default.
  int audioBuffer = 0;
  // [audio] idle_suspend=1: the PipeWire output's stream rests while nothing plays (less CPU
  // idle, a later first sound after quiet); anything else, it runs all the time.
  bool audioIdleSuspend = false;
  // [volume] duck: the music's level in percent while an effect or speech sounds; -1
  // (absent, or no whole number) the music never gives way. Values outside 0 .. 100 are
  // kept as read and mean the same as absent.
  int duck = -1;
  // [status]: read, never written by a save.
  StatusSettings status;
  // [route]: which output a sound plays on, as role -> sink name. Roles: "music" (the
  // background music), "signals" (effects by default) and the name of a folder in the effects
  // folder (the effects whose file lies in it). Keys are lower-cased, since the file's keys
  // compare without regard to case; keys without a value route nothing. Empty (no section, or
  // nothing in it): everything plays on the room's one output. Read, never written by a save.
  QMap<QString, QString> routes;

  // The integer a number field's text stands for: the minimum when it is no integer,
  // limited to minimum .. maximum when they differ.
  static int numberOf(const QString& text, int minimum, int maximum);
  int portNumber() const { return numberOf(port, 0, 0); }
  void setVolDefault(const QString& text) {
    vol_default_text = text;
    vol_default = numberOf(text, 1, 100);
  }
  bool ducking() const { return duck >= 0 && duck <= 100; }
};

}  // namespace vuvedid
