// The floor clients' triggers: every message on a topic of the local broker counts one, on
// libmosquitto's own thread; the client takes them from pendingTriggers() as it plays them.
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <cstdio>

inline std::atomic<int>& pendingTriggers() {
  static std::atomic<int> pending{0};
  return pending;
}

// Called on libmosquitto's thread after each trigger is counted (a client whose player waits
// to be told, rather than looking on every chunk); none by default.
inline std::atomic<void (*)()>& triggerHook() {
  static std::atomic<void (*)()> hook{nullptr};
  return hook;
}

// Subscribes to topic on 127.0.0.1:port (again after every reconnect); false, with a line on
// stderr under the tool's name, when the broker cannot be reached.
inline bool subscribeTriggers(const char* tool, int port, char* topic) {
  mosquitto_lib_init();
  mosquitto* m = mosquitto_new("floor", true, topic);
  if (!m) return false;
  mosquitto_connect_callback_set(m, [](mosquitto* mq, void* t, int rc) {
    if (rc == 0) mosquitto_subscribe(mq, nullptr, static_cast<const char*>(t), 0);
  });
  mosquitto_message_callback_set(
      m, [](mosquitto*, void*, const mosquitto_message*) {
        pendingTriggers().fetch_add(1);
        if (auto hook = triggerHook().load()) hook();
      });
  if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
    std::fprintf(stderr, "%s: cannot reach 127.0.0.1:%d\n", tool, port);
    return false;
  }
  return true;
}
