/*
 * Maps the settings file MQTT.ini, kept in the executable's folder, to and from the fields of
 * Settings. load reads the file once, or uses nothing when it is absent, and then gives each field
 * one of three rules. Text fields keep their designed value unless the stored one is non-empty,
 * flags tick only on "1", and a few fields take whatever was read, even if empty. save writes the
 * fields back one key at a time, but the TLS keys are written only if the last load found them, so
 * load must run before save.
 */
#include "app/SettingsFile.h"

#include <QFileInfo>

#include "app/IniFile.h"

namespace vuvedid {

namespace {

const QString kFileName = QStringLiteral("MQTT.ini");
const QString kMqtt = QStringLiteral("MQTT");
const QString kFolder = QStringLiteral("folder");
const QString kVolume = QStringLiteral("volume");
const QString kProtokol = QStringLiteral("protokol");
const QString kPlayer = QStringLiteral("player");
const QString kAudio = QStringLiteral("audio");
const QString kStatus = QStringLiteral("status");
const char* const kTlsKeys[4] = {"tls", "cafile", "certfile", "keyfile"};

// An absent key gives the default ss, but a key that is present yet empty gives an empty string,
// not ss.
QString readValue(const IniFile& ini, const QString& mykey, const QString& ww, const QString& ss) {
  const std::optional<QString> v = ini.value(mykey, ww);
  if (!v) return ss;
  return trimBlanksAndControls(*v);
}

// Rule T: a non-empty stored value replaces the designed text; empty or absent keeps it.
void ruleT(QString& field, const QString& value) {
  if (!value.isEmpty()) field = value;
}

// Rule B: only "1" ticks; anything else, an absent key included, unticks.
bool ruleB(const QString& value) { return value == QLatin1String("1"); }

// Writes the only form that ruleB reads back as ticked.
QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

// This is plain concatenation, so exe_dir must already end in a separator, as in "/opt/app/" +
// "MQTT.ini".
QString SettingsFile::iniPath() const { return exe_dir + kFileName; }

bool SettingsFile::exists() const { return QFileInfo::exists(iniPath()); }

QString SettingsFile::readstrini(const QString& fname, const QString& mykey, const QString& ww,
                                 const QString& ss) const {
  // The test is on the settings file itself, whatever fname names.
  if (!exists()) return {};
  // fname is read exactly as given, while writestrini puts exe_dir in front of its fname.
  return readValue(IniFile::readFile(fname), mykey, ww, ss);
}

void SettingsFile::writestrini(const QString& fname, const QString& mykey, const QString& ss,
                               const QString& ww) {
  // The parameters come in the order section, value, key, unlike readstrini's section, key,
  // default.
  IniFile::writeValue(exe_dir + fname, mykey, ww, ss);
}

void SettingsFile::load(Settings& s) {
  const bool present = exists();
  const IniFile ini = present ? IniFile::readFile(iniPath()) : IniFile();
  auto read = [&](const QString& section, const char* key, const QString& def = QString()) {
    // def applies only when the file exists but the key is missing. With no file, every read is
    // empty.
    return present ? readValue(ini, section, QString::fromLatin1(key), def) : QString();
  };
  const QString zero = QStringLiteral("0");

  ruleT(s.ip, read(kMqtt, "ip"));
  ruleT(s.login, read(kMqtt, "login"));
  ruleT(s.password, read(kMqtt, "password"));
  ruleT(s.topic, read(kMqtt, "topic"));
  ruleT(s.port, read(kMqtt, "port"));
  ruleT(s.UID, read(kMqtt, "UID"));
  s.e_con_act = read(kMqtt, "e_con_act");  // rule A: even an empty value
  ruleT(s.folder_m, read(kFolder, "folder_m"));
  ruleT(s.folder_s, read(kFolder, "folder_s"));
  ruleT(s.eTopicSend, read(kMqtt, "EtopicSend"));
  s.log = ruleB(read(kProtokol, "log", zero));
  s.protokol = ruleB(read(kProtokol, "protokol", zero));
  // An empty or absent value leaves the designed volume untouched.
  if (const QString v = read(kVolume, "vol_default"); !v.isEmpty()) s.setVolDefault(v);
  s.chbx_act = ruleB(read(kMqtt, "chbx_act", zero));
  s.povtor = ruleB(read(kMqtt, "povtor", zero));
  s.reconnect = ruleB(read(kMqtt, "reconnect", zero));
  s.shufle = ruleB(read(kPlayer, "shufle", zero));
  // tlsKeys_ tells an absent key (nullopt) apart from an empty one. It is reset on every load so
  // that save never writes back a key that has since been removed.
  for (int i = 0; i < 4; ++i) {
    tlsKeys_[i].reset();
    if (present) {
      if (const std::optional<QString> v = ini.value(kMqtt, QString::fromLatin1(kTlsKeys[i])))
        tlsKeys_[i] = trimBlanksAndControls(*v);
    }
  }
  s.tls.enabled = tlsKeys_[0].value_or(QString()) == QLatin1String("1");
  s.tls.cafile = tlsKeys_[1].value_or(QString());
  s.tls.certfile = tlsKeys_[2].value_or(QString());
  s.tls.keyfile = tlsKeys_[3].value_or(QString());
  s.failover = read(kMqtt, "failover");
  s.launchAllow.reset();
  if (present) {
    // An absent key leaves launchAllow unset, while a present one gives a list, possibly empty.
    // For example, "a; ;b;" yields ["a", "b"].
    if (const std::optional<QString> v =
            ini.value(QStringLiteral("launch"), QStringLiteral("allow"))) {
      QStringList patterns;
      for (const QString& p : v->split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString t = p.trimmed();
        if (!t.isEmpty()) patterns << t;
      }
      s.launchAllow = patterns;
    }
  }
  s.audioOutput = read(kAudio, "output").trimmed().toLower();
  s.audioDevice = read(kAudio, "device");
  s.audioDriver = read(kAudio, "driver").trimmed();
  bool ok = false;
  const int frames = read(kAudio, "buffer").trimmed().toInt(&ok);
  // An unparsable buffer such as "abc" leaves ok false and gives 0. ok is reused by the duck
  // parse, whose failure gives -1 instead.
  s.audioBuffer = ok ? frames : 0;
  s.audioIdleSuspend = ruleB(read(kAudio, "idle_suspend").trimmed());
  const int duck = read(kVolume, "duck").trimmed().toInt(&ok);
  s.duck = ok ? duck : -1;
  s.confine = ruleB(read(kFolder, "confine", zero));
  s.status = StatusSettings{};
  s.status.topic = read(kStatus, "topic");
  // "room/1/" would give "room/1//state": the separator is added here.
  while (s.status.topic.endsWith(QLatin1Char('/'))) s.status.topic.chop(1);
  s.status.discovery = ruleB(read(kStatus, "discovery", zero));
  ruleT(s.status.discoveryPrefix, read(kStatus, "discovery_prefix"));
  // Route keys are lowercased, so "Music" and "music" end up as one entry. Routes with an empty
  // sink are dropped.
  s.routes.clear();
  if (present) {
    for (const auto& [key, sink] : ini.keys(QStringLiteral("route")))
      if (!sink.isEmpty()) s.routes.insert(key.toLower(), sink);
  }
}

void SettingsFile::save(const Settings& s) {
  auto write = [&](const QString& section, const char* key, const QString& value) {
    // Only the fields listed below are written. Failover, audio, status, routes and launch keep
    // whatever the file already holds.
    writestrini(kFileName, section, value, QString::fromLatin1(key));
  };
  write(kMqtt, "ip", s.ip);
  write(kMqtt, "login", s.login);
  write(kMqtt, "password", s.password);
  write(kMqtt, "topic", s.topic);
  write(kMqtt, "eTopicSend", s.eTopicSend);
  write(kMqtt, "port", s.port);
  write(kMqtt, "e_con_act", s.e_con_act);
  write(kMqtt, "UID", s.UID);
  write(kFolder, "folder_m", s.folder_m);
  write(kFolder, "folder_s", s.folder_s);
  write(kVolume, "vol_default", s.vol_default_text);
  write(kProtokol, "log", flag(s.log));
  write(kProtokol, "protokol", flag(s.protokol));
  write(kMqtt, "chbx_act", flag(s.chbx_act));
  write(kMqtt, "povtor", flag(s.povtor));
  write(kMqtt, "reconnect", flag(s.reconnect));
  write(kPlayer, "shufle", flag(s.shufle));
  for (int i = 0; i < 4; ++i) {
    // An empty TLS value that was present at load is written back as empty.
    if (tlsKeys_[i]) write(kMqtt, kTlsKeys[i], *tlsKeys_[i]);
  }
}

}  // namespace vuvedid
