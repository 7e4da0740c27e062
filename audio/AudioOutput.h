#pragma once
// The seam between the mixing engine and the sound server: the engine mixes, an output pulls.
//
// An output owns a thread (or a sound server's real-time thread) that asks the engine's
// RenderSource for the next frames whenever the server wants them, and everything else about
// the server: connecting, the device, the buffer, losing the server and opening again, the
// operator's notices, the thread's priority, counting underruns. The engine knows nothing of
// any server; an output knows nothing of streams or files.
//
// Format everywhere: interleaved stereo 32-bit float at the rate the output was opened with.
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vuvedid {

// What an output pulls its sound from. Every call comes from the output's own thread (never
// two at once for one output), which may be a sound server's real-time thread: these calls
// take no lock another thread holds, allocate nothing, do no I/O and log nothing.
class RenderSource {
 public:
  virtual ~RenderSource() = default;

  // Before the first render of a stream (also after a lost one was opened again): positions
  // count from 0 again and nothing earlier can be rendered again. rewrites: the output may
  // call rewind() and commit(); otherwise every frame rendered counts as committed.
  virtual void begin(bool rewrites) noexcept = 0;
  // After the last render of a stream: the output calls nothing more until the next begin().
  virtual void end() noexcept = 0;

  // Overwrites out with the next `frames` frames, starting at renderPosition(), and advances
  // it. heardNs: steady-clock nanoseconds at which out's first frame will be heard (the
  // moment end events are reported for); 0 when the output cannot tell.
  virtual void render(float* out, std::size_t frames, std::int64_t heardNs) noexcept = 0;

  // ---- For outputs that keep a long queue on the server and write over its tail ----------
  // Frames rendered since begin(): the position of the next render.
  virtual std::uint64_t renderPosition() const noexcept = 0;
  // Moves the render position back to `pos`, or to the nearest later position the source
  // can render again from (it never undoes a change it has already applied, and never goes
  // before the last commit); returns the position the next render starts at.
  virtual std::uint64_t rewind(std::uint64_t pos) noexcept = 0;
  // Frames before `pos` will never be asked for again (they are heard, or are the server's
  // for good): the source releases what it kept to render them again.
  virtual void commit(std::uint64_t pos) noexcept = 0;
  // True when a stream was started, stopped, paused, its volume changed or the ducking
  // moved since the last render: what is queued no longer says what should be heard. The next
  // render applies it at its own start, so an output that rewrites rewinds first.
  virtual bool changePending() const noexcept = 0;
  // While held, renders leave new changes pending for a rewrite to place near the front.
  // An output's ordinary top-up at the end of its queue would otherwise apply a change
  // there, a whole queue late, and rewind() never goes back before an applied change.
  virtual void holdChanges(bool hold) noexcept { (void)hold; }

  // True when the last render mixed nothing (no stream sounding, no fade running) and no
  // change waited: an output may stop asking until its changed() is called, which the engine
  // does for every start.
  virtual bool quiet() const noexcept { return false; }
};

// What the room's settings say about its output; each output takes what concerns it.
struct OutputSettings {
  int rate = 44100;
  QString device;        // the server's name for the sink or device; empty: the default
  QString driver;        // SDL's audio driver ("pulseaudio", "alsa", ...); SDL output only
  int deviceIndex = -1;  // SDL output only: 1.. the device at that place in SDL's list
  // Frames per render asked for, and kept; 0: the output's own default (on PipeWire a cycle
  // that lengthens while the machine falls behind and shortens again once it keeps up).
  int bufferFrames = 0;
  // A named device that is missing, or goes away while playing, is waited for: the output
  // plays on the default meanwhile (one notice) and goes back to it once it is there (another).
  // Outputs that cannot watch for devices play on the default as without it.
  bool followDevice = false;
  // PipeWire output only ([audio] idle_suspend=1): the stream rests (the graph stops calling
  // it) after 2 s in which nothing sounded, and wakes when the engine starts a sound. A
  // resting stream saves the room and the daemon about 1.5 % of a core each, but the first
  // sound after the rest waits for the graph: for the cycle of whatever else runs on it (52-76
  // ms on the sink against 8 ms awake, with a recorder at a long quantum beside us), or for a
  // suspended sink to start again (bench/pw_idle.sh). So it is off unless asked for.
  bool idleSuspend = false;
};

class AudioOutput {
 public:
  // A line for the operator: the output missing, late, lost, opened again.
  using Notice = std::function<void(const QString&)>;

  virtual ~AudioOutput() = default;

  // "pipewire", "pulse" or "sdl": what [audio] output= names it.
  virtual const char* kind() const noexcept = 0;

  // Starts playing from `source` (GUI thread). Connecting may take the server a while: it
  // happens on the output's own thread, and open waits for it at most `wait`. Returns true
  // when the output plays, and also when it is still waiting for the server (the notice
  // "Audio output not ready yet, waiting for the sound server" has then been given and the
  // output starts by itself once the server answers); false when this output cannot be used
  // here at all (its library or server is missing), which lets the engine try another.
  virtual bool open(RenderSource& source, const OutputSettings& settings,
                    std::chrono::milliseconds wait) noexcept = 0;
  // Stops for good: no render call is running or will run once this returns. GUI thread.
  virtual void close() noexcept = 0;
  // Stops pulling (silence at once, the engine's Stop) or pulls again. GUI thread.
  virtual void setPaused(bool paused) noexcept = 0;
  // Called often from the GUI thread (every player tick); cheap. Hands over notices, notices a
  // lost output and opens it again, adopts an open that finished late.
  virtual void poll() noexcept = 0;
  // The source has a change pending (any thread): an output that queues far ahead writes it
  // over its queue now instead of waiting for the queue to drain. Others ignore it.
  virtual void changed() noexcept {}
  // Receives the operator's notices, always on the GUI thread (from poll or open).
  virtual void setNotice(Notice notice) = 0;

  // ---- What the output can say about itself (GUI thread) ---------------------------------
  virtual bool playing() const noexcept = 0;             // the server takes our sound now
  virtual int bufferFrames() const noexcept = 0;         // frames per render; 0 when not playing
  virtual std::uint64_t underruns() const noexcept = 0;  // times the server ran dry since open
  virtual int reopenCount() const noexcept = 0;          // lost outputs opened again since open
  virtual bool usedDefaultDevice() const noexcept = 0;   // the named device was not there
  virtual bool realtime() const noexcept = 0;            // its thread runs under a real-time policy
  // The devices this output can open by name (what [audio] device= takes for it).
  virtual QStringList devices() noexcept = 0;
};

}  // namespace vuvedid
