#pragma once
// The mix of every sounding stream into whatever buffer an output hands over.
//
// Threads: the engine (GUI thread, and the decoding thread for a voice's frames) says what it
// wants of each voice through atomics; the output's thread renders, and only it touches the
// mixer's own state (gains, ramps, the fading tails of cut voices, the ducking). Nothing on the
// render side takes a lock, allocates, logs or does I/O, so an output may call it from a sound
// server's real-time thread. A change the engine asks for is applied at the start of the next
// block the output renders; what the engine reports (playing, paused, stopped) changes at once.
//
// Rewrites: an output that keeps a long queue on the server may render again from an earlier
// position. The mixer then keeps every frame it read until the output commits it, and a copy
// of its own state at each block start, so rendering again from a block gives what would have
// been heard had the change come in before it. Changes already applied are never undone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/AudioOutput.h"
#include "audio/FrameRing.h"

namespace vuvedid {

// One play of a stream: its decoded frames and what the mixer does with them. A stream played
// again from its start gets a new voice, so nothing of the old play can leak into the new.
class Voice {
 public:
  Voice(std::uint64_t id, std::size_t ringFrames) : id(id), ring(ringFrames) {}
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  const std::uint64_t id;
  FrameRing ring;  // the decoding side writes, the mixer reads

  // Set by the engine.
  std::atomic<float> volume{1.0f};
  std::atomic<bool> ducked{false};      // gives way to the other voices and to speech
  std::atomic<bool> sourceDone{false};  // every frame of the file is in the ring
  std::atomic<bool> endWatch{false};    // its end is to be reported

  // Set by the mixer.
  std::atomic<bool> ended{false};      // its last frame is out (and will not be rendered again)
  std::atomic<bool> stalled{false};    // the ring ran dry before the file's end
  std::atomic<std::int64_t> endNs{0};  // when its last frame is heard (steady clock)
  std::atomic<std::int64_t> firstSoundNs{0};  // trace: when its first sound was mixed

 private:
  friend class Mixer;
  std::atomic<std::uint32_t> want_{0};  // engine -> mixer: generation << 8 | Want flags
  std::atomic<bool> retired_{false};    // the mixer will not touch it again
  std::uint32_t wantGen_ = 0;           // engine only

  // The mixer's own state of the voice (its thread only; saved with each block).
  struct State {
    std::uint64_t voiceId = 0;   // whose state this is (0: none)
    std::size_t readPos = 0;     // the ring's read position
    std::uint64_t endPos = 0;    // render position after its last frame (drained only)
    std::int64_t endNs = 0;      // when that frame is heard
    std::uint32_t seenWant = 0;  // the last want applied
    float gain = 0.0f;           // of the last frame mixed
    float rampTarget = -1.0f;    // the volume the ramp heads for (-1: start a new one)
    float rampStep = 0.0f;       // gain change per frame
    bool mixing = false;
    bool drained = false;  // its last frame is rendered
    bool removed = false;  // freed: waits for its commit to be retired
    std::uint64_t removedAt = 0;
  };
  State st_;
};

// The state every mixer shares: the ducking level and whether anything that ducks the music
// sounds, on any output, or speech.
struct DuckCue {
  static constexpr int kMaxMixers = 8;
  std::atomic<int> percent{-1};  // the level the music drops to; below 0: no ducking
  std::atomic<bool> speech{false};
  std::atomic<bool> sounding[kMaxMixers] = {};
};

class Mixer final : public RenderSource {
 public:
  static constexpr std::size_t kMaxVoices = 32;
  // Fading ends of cut voices the mixer plays at once; more cuts within a ramp are cut hard.
  static constexpr std::size_t kTails = 16;
  // Changes are applied, and the state kept for rewrites, at block starts.
  static constexpr std::size_t kBlockFrames = 64;
  // A cut waveform clicks on speakers: stops, pauses and volume jumps fade over this long
  // instead, and a start or resume fades in the same way.
  static constexpr double kRampSeconds = 0.005;
  // Music giving way to an effect or speech: down quickly enough that the first word is clear,
  // back up slowly enough that the return is not heard as a jump.
  static constexpr double kDuckDownSeconds = 0.150;
  static constexpr double kDuckUpSeconds = 0.400;

  // index: this mixer's place in the shared cue (0 .. DuckCue::kMaxMixers - 1).
  Mixer(int rate, DuckCue& cue, int index);
  ~Mixer() override;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  int rate() const noexcept { return rate_; }

  // ---- The engine's side (GUI thread) ----------------------------------------------------
  // How far back an output may ask to render again, in frames (0: no rewrites). Only while no
  // output renders from this mixer.
  void setHistory(std::size_t frames);
  // Takes the voice into the mix, silent; false when every place is taken.
  bool add(const std::shared_ptr<Voice>& v) noexcept;
  bool holds(const Voice& v) const noexcept;
  // Sounding (fading in) or silent (fading out, or at once when hard: the output was stopped).
  void play(Voice& v) noexcept;
  void silence(Voice& v, bool hard = false) noexcept;
  // Out of the mix after its fade; the mixer lets go of it later (sweep()).
  void remove(Voice& v) noexcept;
  // Drops what the mixer no longer touches. Also lets go of removed voices when no output has
  // rendered for a while (a lost output never retires them).
  void sweep() noexcept;
  // Every fading tail stops at once (the output was stopped).
  void dropTails() noexcept { dropTails_.store(true, std::memory_order_release); }
  // Mixer trace: note when each voice's first sound was mixed.
  void setTrace(bool on) noexcept { trace_.store(on, std::memory_order_relaxed); }
  // A change that is not a voice's own (its volume or ducking).
  void touch() noexcept { changed_.store(true, std::memory_order_release); }
  // How many blocks have been rendered (any thread); a stalled count means no output pulls.
  std::uint64_t blocks() const noexcept { return blocks_.load(std::memory_order_relaxed); }

  // ---- RenderSource (the output's thread) ------------------------------------------------
  void begin(bool rewrites) noexcept override;
  void end() noexcept override;
  void render(float* out, std::size_t frames, std::int64_t heardNs) noexcept override;
  std::uint64_t renderPosition() const noexcept override { return pos_; }
  std::uint64_t rewind(std::uint64_t pos) noexcept override;
  void commit(std::uint64_t pos) noexcept override;
  // Speech that started or stopped counts too while the music ducks for it.
  bool changePending() const noexcept override {
    return changed_.load(std::memory_order_acquire) ||
           (cue_.percent.load(std::memory_order_relaxed) >= 0 &&
            cue_.speech.load(std::memory_order_relaxed) != speechSeen_);
  }
  void holdChanges(bool hold) noexcept override { hold_ = hold; }
  bool quiet() const noexcept override {
    return quiet_ && !changed_.load(std::memory_order_acquire);
  }

 private:
  enum Want : std::uint32_t { kSound = 1, kRemoved = 2, kHard = 4 };
  struct TailState {
    std::uint32_t length = 0;
    std::uint32_t played = 0;
    float gain = 0.0f;  // at the cut; falls to 0 over the tail
    bool ducked = false;
  };
  struct Snapshot {
    std::uint64_t pos = 0;
    float duckGain = 1.0f;
    Voice::State voices[kMaxVoices];
    TailState tails[kTails];
  };

  void setWant(Voice& v, std::uint32_t flags) noexcept;
  // Render side.
  void enter() noexcept;
  void leave() noexcept;
  void applyChanges() noexcept;
  void cut(Voice& v, bool fade) noexcept;
  void renderBlock(float* out, std::size_t frames, std::int64_t heardNs,
                   std::int64_t mixNs) noexcept;
  void save(std::uint64_t pos) noexcept;
  void restore(const Snapshot& s) noexcept;
  void commitUpTo(std::uint64_t pos) noexcept;

  const int rate_;
  DuckCue& cue_;
  const int index_;
  const std::size_t rampFrames_;

  // Engine side: who owns each place (GUI thread), and what the render side sees.
  std::shared_ptr<Voice> owned_[kMaxVoices];
  std::atomic<Voice*> slots_[kMaxVoices] = {};
  struct Grave {
    std::shared_ptr<Voice> voice;
    std::uint64_t epoch = 0;
  };
  std::vector<Grave> graves_;
  std::uint64_t lastEpochSeen_ = 0;
  std::int64_t epochSeenNs_ = 0;

  std::atomic<bool> changed_{false};
  std::atomic<bool> dropTails_{false};
  std::atomic<bool> trace_{false};
  std::atomic<bool> rendering_{false};
  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<std::uint64_t> blocks_{0};

  // Render side.
  bool rewrites_ = false;
  std::uint64_t pos_ = 0;
  std::uint64_t committed_ = 0;
  std::uint64_t lastApplied_ = 0;  // position of the last change applied
  float duckGain_ = 1.0f;
  bool speechSeen_ = false;  // the speech cue at the last block
  bool quiet_ = false;       // the last render mixed no voice and no tail
  bool hold_ = false;        // holdChanges: renders leave changes pending
  TailState tails_[kTails];
  std::unique_ptr<float[]> tailFrames_;  // kTails * rampFrames_ stereo frames
  std::vector<Snapshot> history_;        // a ring of block starts, oldest overwritten
  std::size_t histNext_ = 0;             // where the next one goes
  std::size_t histCount_ = 0;
};

}  // namespace vuvedid
