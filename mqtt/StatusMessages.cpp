/*
 * Builds the compact JSON texts the room publishes: the state object, event objects, and the
 * retained Home Assistant discovery configs. stateJson and eventJson each turn their input into
 * one compact JSON document. discoveryConfigs first reduces the client id to a node id with
 * discoveryNodeId, then builds every control's config from the shared base block and adds the keys
 * that control needs. Each config becomes a RetainedMessage on
 * <prefix>/<component>/<node>/<object>/config, and every control that reads state points at
 * <statusTopic>/state, so the field names stateJson writes must match the value_json names in the
 * templates.
 */
#include "mqtt/StatusMessages.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vuvedid {

QByteArray stateJson(const RoomState& s) {
  QJsonArray fx;
  // Slots go into the array in RoomState's order, so a controller can tell slots apart by their
  // index.
  for (const FxSlotState& slot : s.fx) {
    QJsonObject o{{QStringLiteral("file"), slot.file},
                  {QStringLiteral("volume"), slot.volume},
                  {QStringLiteral("playing"), slot.playing}};
    // Only routed rooms have the field: controllers written for one output see what they saw.
    if (!slot.output.isEmpty()) o.insert(QStringLiteral("output"), slot.output);
    fx.append(o);
  }
  // QJsonObject keeps its keys sorted, so the text lists them alphabetically, not in the order
  // written here.
  const QJsonObject o{
      {QStringLiteral("online"), s.online}, {QStringLiteral("room"), s.room},
      {QStringLiteral("track"), s.track},   {QStringLiteral("track_no"), s.track_no},
      {QStringLiteral("tracks"), s.tracks}, {QStringLiteral("remaining_s"), s.remaining_s},
      {QStringLiteral("music"), s.music},   {QStringLiteral("volume"), s.volume},
      {QStringLiteral("fx"), fx},           {QStringLiteral("speaking"), s.speaking}};
  // Compact form has no spaces or line breaks, so equal states give byte-equal texts, which the
  // reporter compares to skip repeats.
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray eventJson(const QString& name, const QJsonObject& fields) {
  QJsonObject o = fields;
  // Inserted after the copy, so a caller's own "event" key is replaced by name.
  o.insert(QStringLiteral("event"), name);
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString discoveryNodeId(const QString& clientId) {
  QString id;
  // Compares UTF-16 code units against ASCII ranges, so every other character is dropped,
  // non-ASCII letters included: "room 1.ü" gives "room1".
  for (const QChar c : clientId) {
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
        u == '-')
      id += c;
  }
  // An empty id, or one with none of the kept characters, falls back to "vuvedid", so topics and
  // unique_ids never get an empty node segment.
  return id.isEmpty() ? QStringLiteral("vuvedid") : id;
}

namespace {

// What every control of the device shares: its ids, the device it belongs to, and when
// it is available.
QJsonObject base(const DiscoveryInput& in, const QString& node, const QString& object,
                 const QString& name) {
  // The room's own availability topic, where the reporter publishes retained "online" and
  // "offline".
  QJsonArray availability{
      QJsonObject{{QStringLiteral("topic"), in.statusTopic + QStringLiteral("/availability")},
                  {QStringLiteral("payload_available"), QStringLiteral("online")},
                  {QStringLiteral("payload_not_available"), QStringLiteral("offline")}}};
  if (!in.willTopic.isEmpty()) {
    // The will is published by the broker when the connection dies; the room clears it
    // (an empty retained message) on every connect, so only the will's own payload counts.
    availability.append(QJsonObject{{QStringLiteral("topic"), in.willTopic},
                                    {QStringLiteral("payload_available"), QStringLiteral("online")},
                                    {QStringLiteral("payload_not_available"), in.willPayload}});
  }
  // unique_id joins node and object, so node "room1" and object "volume" give "room1_volume". With
  // "latest", whichever availability topic received a message last decides. The device identifiers
  // are the same for every control, which groups them as one device.
  return QJsonObject{
      {QStringLiteral("name"), name},
      {QStringLiteral("unique_id"), node + QLatin1Char('_') + object},
      {QStringLiteral("availability"), availability},
      {QStringLiteral("availability_mode"), QStringLiteral("latest")},
      {QStringLiteral("device"),
       QJsonObject{{QStringLiteral("identifiers"), QJsonArray{QStringLiteral("vuvedid_") + node}},
                   {QStringLiteral("name"), QStringLiteral("Vuvedid ") + in.clientId},
                   {QStringLiteral("manufacturer"), QStringLiteral("Vuvedid")},
                   {QStringLiteral("model"), QStringLiteral("Room sound player")},
                   {QStringLiteral("sw_version"), in.version}}}};
}

}  // namespace

QList<RetainedMessage> discoveryConfigs(const DiscoveryInput& in) {
  const QString node = discoveryNodeId(in.clientId);
  const QString state = in.statusTopic + QStringLiteral("/state");
  QList<RetainedMessage> out;
  // Topic example: prefix "homeassistant", component "number", node "room1" and object "volume"
  // give "homeassistant/number/room1/volume/config".
  auto add = [&](const char* component, const QString& object, QJsonObject config) {
    out.append({in.prefix + QLatin1Char('/') + QLatin1String(component) + QLatin1Char('/') + node +
                    QLatin1Char('/') + object + QStringLiteral("/config"),
                QJsonDocument(config).toJson(QJsonDocument::Compact)});
  };

  QJsonObject music = base(in, node, QStringLiteral("music"), QStringLiteral("Music"));
  music.insert(QStringLiteral("state_topic"), state);
  // Reads the "music" field stateJson writes: "playing", "paused" or "stopped".
  music.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.music }}"));
  music.insert(QStringLiteral("json_attributes_topic"), state);
  // Builds the attributes from the same state message, keeping only room and track progress.
  music.insert(QStringLiteral("json_attributes_template"),
               QStringLiteral("{{ {'room': value_json.room, 'track': value_json.track, "
                              "'track_no': value_json.track_no, 'tracks': value_json.tracks, "
                              "'remaining_s': value_json.remaining_s} | tojson }}"));
  add("sensor", QStringLiteral("music"), music);

  QJsonObject room = base(in, node, QStringLiteral("room"), QStringLiteral("Room"));
  room.insert(QStringLiteral("command_topic"), in.commandTopic);
  // The chosen option is sent as a command, so choosing "Hall" sends "play:Hall" to the command
  // topic.
  room.insert(QStringLiteral("command_template"), QStringLiteral("play:{{ value }}"));
  // Options are the room folders as given; an empty list yields an empty options array.
  room.insert(QStringLiteral("options"), QJsonArray::fromStringList(in.rooms));
  room.insert(QStringLiteral("state_topic"), state);
  room.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.room }}"));
  add("select", QStringLiteral("room"), room);

  QJsonObject volume = base(in, node, QStringLiteral("volume"), QStringLiteral("Volume"));
  volume.insert(QStringLiteral("command_topic"), in.commandTopic);
  // The int filter turns a slider value such as 42.0 into "volume:42"; min, max and step keep it
  // to whole numbers from 0 to 100.
  volume.insert(QStringLiteral("command_template"), QStringLiteral("volume:{{ value | int }}"));
  volume.insert(QStringLiteral("min"), 0);
  volume.insert(QStringLiteral("max"), 100);
  volume.insert(QStringLiteral("step"), 1);
  volume.insert(QStringLiteral("mode"), QStringLiteral("slider"));
  volume.insert(QStringLiteral("state_topic"), state);
  volume.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.volume }}"));
  add("number", QStringLiteral("volume"), volume);

  // The room's own command words ("shufle" is how the room spells it).
  const std::pair<const char*, const char*> buttons[] = {{"pause", "Pause"},
                                                         {"resume", "Resume"},
                                                         {"next", "Next track"},
                                                         {"shufle", "Shuffle"},
                                                         {"reset", "Stop everything"}};
  // Each word serves as object id, unique_id suffix and press payload, so pressing "Next track"
  // sends exactly "next".
  for (const auto& [word, name] : buttons) {
    const QString object = QLatin1String(word);
    QJsonObject b = base(in, node, object, QLatin1String(name));
    b.insert(QStringLiteral("command_topic"), in.commandTopic);
    b.insert(QStringLiteral("payload_press"), object);
    add("button", object, b);
  }

  QJsonObject speak = base(in, node, QStringLiteral("speak"), QStringLiteral("Speak"));
  speak.insert(QStringLiteral("command_topic"), in.commandTopic);
  speak.insert(QStringLiteral("command_template"), QStringLiteral("speak:{{ value }}"));
  // Caps the typed text at 255 characters; it goes out as "speak:<text>".
  speak.insert(QStringLiteral("max"), 255);
  add("text", QStringLiteral("speak"), speak);
  // Nine configs in all: sensor, select, number, five buttons, text.
  return out;
}

}  // namespace vuvedid
