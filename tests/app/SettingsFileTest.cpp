// MQTT.ini without a window: what a file loads into the settings (the designed values a
// key replaces or keeps, the flags, the numbers, the opt-in keys), and what a save writes.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>

#include "app/Errors.h"
#include "app/IniFile.h"
#include "app/Settings.h"
#include "app/SettingsFile.h"
#include "support/AppFiles.h"

using namespace vuvedid;
using namespace vuvedid::test;

namespace {

// A fresh temporary folder per use keeps one case's file from reaching another. Members initialise
// in declaration order, so exeDir, ending in '/', exists before SettingsFile takes it.
struct Folder {
  QTemporaryDir dir;
  QString exeDir = dir.path() + '/';
  SettingsFile file{exeDir};
};

// What a file without keys gives: the designed texts, an empty heartbeat text, every flag
// off, nothing opt-in.
Settings noKeys() {
  Settings s;
  // A missing heartbeat key leaves the text empty, although the designed Settings holds one.
  s.e_con_act.clear();
  // Both log flags read as off when their keys are missing, although the designed Settings saves
  // them as 1.
  s.log = s.protokol = false;
  return s;
}

// Field by field, so a failure names the field; portNumber() and ducking() check the values
// derived from port and duck as well.
void expectSame(const Settings& got, const Settings& want) {
  EXPECT_EQ(got.ip, want.ip);
  EXPECT_EQ(got.login, want.login);
  EXPECT_EQ(got.password, want.password);
  EXPECT_EQ(got.topic, want.topic);
  EXPECT_EQ(got.eTopicSend, want.eTopicSend);
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.portNumber(), want.portNumber());
  EXPECT_EQ(got.e_con_act, want.e_con_act);
  EXPECT_EQ(got.UID, want.UID);
  EXPECT_EQ(got.chbx_act, want.chbx_act);
  EXPECT_EQ(got.povtor, want.povtor);
  EXPECT_EQ(got.reconnect, want.reconnect);
  EXPECT_EQ(got.folder_m, want.folder_m);
  EXPECT_EQ(got.folder_s, want.folder_s);
  EXPECT_EQ(got.confine, want.confine);
  EXPECT_EQ(got.vol_default, want.vol_default);
  EXPECT_EQ(got.vol_default_text, want.vol_default_text);
  EXPECT_EQ(got.log, want.log);
  EXPECT_EQ(got.protokol, want.protokol);
  EXPECT_EQ(got.shufle, want.shufle);
  EXPECT_EQ(got.tls.enabled, want.tls.enabled);
  EXPECT_EQ(got.tls.cafile, want.tls.cafile);
  EXPECT_EQ(got.failover, want.failover);
  EXPECT_EQ(got.launchAllow, want.launchAllow);
  EXPECT_EQ(got.audioDevice, want.audioDevice);
  EXPECT_EQ(got.audioDriver, want.audioDriver);
  EXPECT_EQ(got.audioBuffer, want.audioBuffer);
  EXPECT_EQ(got.audioIdleSuspend, want.audioIdleSuspend);
  EXPECT_EQ(got.duck, want.duck);
  EXPECT_EQ(got.ducking(), want.ducking());
  EXPECT_EQ(got.routes, want.routes);
}

struct LoadCase {
  const char* name;
  std::optional<QByteArray> file;              // nothing: no file at all
  // Applied to a noKeys() baseline, so each case lists only what its file changes.
  std::function<void(Settings&)> differences;  // from noKeys()
};

TEST(SettingsFileLoad, FileIntoSettings) {
  const LoadCase cases[] = {
      {"no file", std::nullopt, [](Settings&) {}},
      {"empty file", "", [](Settings&) {}},
      {"empty texts keep the design, the heartbeat text is taken even empty",
       "[MQTT]\nUID=\ntopic=\ne_con_act=\nip=10.0.0.5\n", [](Settings& s) { s.ip = "10.0.0.5"; }},
      {"only 1 sets a flag", "[protokol]\nlog=yes\nprotokol=true\n[MQTT]\nchbx_act= 1 \npovtor=2\n",
       [](Settings& s) { s.chbx_act = true; }},
      {"numbers kept as typed, used within their range",
       "[MQTT]\nport=abc\n[volume]\nvol_default=250\n",
       [](Settings& s) {
         // The port text is kept as typed; the expected volume goes through setVolDefault, the
         // same path that derives vol_default from text.
         s.port = "abc";
         s.setVolDefault("250");
       }},
      {"hand-edited: case, blanks, CRLF, byte-order mark",
       "\xEF\xBB\xBF[mqtt]\r\n  IP = 10.0.0.9 \r\nETOPICSEND=st\r\n[PLAYER]\r\nShufle=1\r\n",
       [](Settings& s) {
         s.ip = "10.0.0.9";
         s.eTopicSend = "st";
         s.shufle = true;
       }},
      {"opt-in keys",
       "[MQTT]\ntls=1\ncafile=/ca.pem\nfailover= 10.0.0.6:1883;10.0.0.7:1883 \n"
       "[launch]\nallow=/bin/true; ;/opt/*\n"
       "[audio]\ndevice=USB Audio\ndriver= pipewire \nbuffer= 512 \nidle_suspend= 1\n"
       "[volume]\nduck=30\n[folder]\nconfine=1\n",
       [](Settings& s) {
         s.tls.enabled = true;
         s.tls.cafile = "/ca.pem";
         s.failover = "10.0.0.6:1883;10.0.0.7:1883";
         s.launchAllow = QStringList{"/bin/true", "/opt/*"};
         s.audioDevice = "USB Audio";
         s.audioDriver = "pipewire";
         s.audioBuffer = 512;
         s.audioIdleSuspend = true;
         s.duck = 30;
         s.confine = true;
       }},
      {"opt-in keys present but unusable",
       "[MQTT]\ntls=yes\n[launch]\nallow=\n[audio]\nbuffer=lots\nidle_suspend=yes\n"
       "[volume]\nduck=150\n"
       "[folder]\nconfine=yes\n",
       [](Settings& s) {
         // allow= with nothing after it gives an empty list. duck=150 is kept as read, while
         // tls=yes, confine=yes, idle_suspend=yes and buffer=lots leave their values as in
         // noKeys().
         s.launchAllow = QStringList{};
         s.duck = 150;
       }},
      {"routes: roles any case, sinks as named, a key without a sink routes nothing, the first "
       "of equal keys wins even in a second section",
       "[route]\nMusic= hall \nsignals=main\nPhone=phone sink\nradio=\n[audio]\ndevice=x\n"
       "[ROUTE]\nphone=other\nshelf=radio.1\n",
       [](Settings& s) {
         s.audioDevice = "x";
         // radio= has no sink and is absent; the second section's phone=other loses to the first
         // Phone, yet its shelf entry counts; role keys are lowercased, sinks keep inner spaces.
         s.routes = {
             {"music", "hall"}, {"signals", "main"}, {"phone", "phone sink"}, {"shelf", "radio.1"}};
       }},
      {"an empty route section routes nothing", "[route]\n\n; later\n[player]\n", [](Settings&) {}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    // A case without file content writes nothing, so the load sees no file at all.
    if (c.file) writeBytes(f.file.iniPath(), *c.file);
    Settings got;
    f.file.load(got);
    Settings want = noKeys();
    c.differences(want);
    expectSame(got, want);
  }
}

// The exact bytes a save of the designed Settings writes: seventeen keys in five sections with LF
// ends, and no opt-in keys.
const QByteArray kDesignedFile =
    "[MQTT]\nip=\nlogin=\npassword=\ntopic=recive\neTopicSend=send\nport=1883\n"
    "e_con_act=ping?MAC=DO3VEZEZO\nUID=ID1\nchbx_act=0\npovtor=0\nreconnect=0\n"
    "[folder]\nfolder_m=\nfolder_s=\n[volume]\nvol_default=60\n[protokol]\nlog=1\nprotokol=1\n"
    "[player]\nshufle=0\n";

// The designed settings make the designed file, owner-only; what is saved loads back,
// numbers as typed, the TLS keys the file had, and the failover line left as it was.
TEST(SettingsFileSave, WritesTheSeventeenKeysAndReadsBack) {
  Folder f;
  f.file.save(Settings{});
  EXPECT_EQ(readBytes(f.file.iniPath()), kDesignedFile);
  // Owner read and write only.
  EXPECT_EQ(modeOf(f.file.iniPath()), 0600);

  // Opt-in keys already in the file, which the save below must carry over.
  writeBytes(f.file.iniPath(), "[MQTT]\ntls=1\ncafile=/ca.pem\nfailover=10.0.0.6:1883\n");
  Settings s;
  f.file.load(s);
  // A Cyrillic address checks the UTF-8 round trip; "x1883" and "007" check that numbers are saved
  // as typed.
  s.ip = "комната";
  s.port = "x1883";
  s.setVolDefault("007");
  s.shufle = true;
  f.file.save(s);
  const IniFile ini = IniFile::readFile(f.file.iniPath());
  EXPECT_EQ(ini.value("MQTT", "tls"), "1");
  // The save keeps the TLS keys the file had but adds none it lacked.
  EXPECT_EQ(ini.value("MQTT", "certfile"), std::nullopt);
  EXPECT_EQ(ini.value("MQTT", "failover"), "10.0.0.6:1883");
  Settings back;
  f.file.load(back);
  expectSame(back, s);
  // The typed "007" still loads back as the number 7.
  EXPECT_EQ(back.vol_default, 7);
}

// A folder standing where the file should be: the save fails with the file's name.
TEST(SettingsFileSave, FailureNamesTheFile) {
  Folder f;
  // A directory at the ini path makes the write fail.
  QDir().mkpath(f.file.iniPath());
  try {
    f.file.save(Settings{});
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), "Unable to write to " + f.file.iniPath());
  }
}

}  // namespace
