/*
 * Mixes up to kMaxVoices voices, each read from its FrameRing, into clamped stereo blocks, with
 * gain ramps, short fading tails for cut voices, and ducking of voices marked ducked while other
 * sound plays here, in another mixer sharing the DuckCue, or as speech. The engine side (add,
 * play, silence, remove, sweep) talks to the render side only through each voice's want_ word, the
 * changed_ flag and the slots_ pointers. The render side (begin, render, rewind, commit, end)
 * brackets its work with enter/leave, whose rendering_ flag and epoch_ count tell sweep when a
 * removed voice may be freed. With history, each block start is saved so an output that rewrites
 * queued audio can rewind and render again; only committed positions report ends and retire
 * removed voices.
 */
#include "audio/Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/Trace.h"

namespace vuvedid {

namespace {

// From `from` toward `to` by `step` per frame, after `frames` frames.
inline float approach(float from, float to, float step, std::size_t frames) noexcept {
  // A linear move clamped at the target: from 0 toward 1 with step 0.01, 50 frames give 0.5 and
  // 200 frames give 1.
  const float moved = step * static_cast<float>(frames);
  return from > to ? std::max(to, from - moved) : std::min(to, from + moved);
}

// A render that has not come for this long means no output pulls: removed voices are let go
// without waiting for their fade.
constexpr std::int64_t kIdleNs = 200'000'000;

}  // namespace

// The index is clamped into the cue's table. rampFrames_ is the fade length in frames, at least 1,
// and tailFrames_ holds kTails fade buffers of that many stereo frames each.
Mixer::Mixer(int rate, DuckCue& cue, int index)
    : rate_(rate),
      cue_(cue),
      index_(std::clamp(index, 0, DuckCue::kMaxMixers - 1)),
      rampFrames_(std::max<std::size_t>(
          1, static_cast<std::size_t>(std::lround(kRampSeconds * static_cast<double>(rate))))),
      tailFrames_(std::make_unique<float[]>(kTails * rampFrames_ * 2)) {
  // Reserved so that sweep() can usually park a voice without allocating.
  graves_.reserve(kMaxVoices);
}

Mixer::~Mixer() = default;

void Mixer::setHistory(std::size_t frames) {
  // One snapshot per block start; the 2 extra cover a span that begins and ends mid-block. Zero
  // frames leaves no history, and begin() then turns rewrites off.
  const std::size_t blocks = frames == 0 ? 0 : frames / kBlockFrames + 2;
  history_.assign(blocks, Snapshot{});
  histNext_ = histCount_ = 0;
}

// ---- The engine's side ------------------------------------------------------------------

bool Mixer::add(const std::shared_ptr<Voice>& v) noexcept {
  // A voice already held counts as added. Sweeping first frees places of retired voices, and false
  // means all kMaxVoices places are taken.
  if (!v) return false;
  if (holds(*v)) return true;
  sweep();
  for (std::size_t i = 0; i < kMaxVoices; ++i) {
    if (owned_[i]) continue;
    // owned_ keeps the voice alive while the render side sees it only through the raw pointer in
    // slots_.
    owned_[i] = v;
    slots_[i].store(v.get(), std::memory_order_seq_cst);
    return true;
  }
  return false;
}

bool Mixer::holds(const Voice& v) const noexcept {
  for (const auto& o : owned_)
    if (o.get() == &v) return true;
  return false;
}

void Mixer::setWant(Voice& v, std::uint32_t flags) noexcept {
  // The generation in the bits above the 8 flag bits makes every call a new word, so applyChanges
  // sees even a repeated command as a change.
  ++v.wantGen_;
  v.want_.store((v.wantGen_ << 8) | flags, std::memory_order_release);
  changed_.store(true, std::memory_order_release);
}

void Mixer::play(Voice& v) noexcept { setWant(v, kSound); }

void Mixer::silence(Voice& v, bool hard) noexcept { setWant(v, hard ? kHard : 0u); }

void Mixer::remove(Voice& v) noexcept {
  // The hard flag of the last command is kept, so a voice silenced hard is also removed without a
  // fade.
  const bool hard = (v.want_.load(std::memory_order_relaxed) & kHard) != 0;
  setWant(v, kRemoved | (hard ? kHard : 0u));
}

void Mixer::sweep() noexcept {
  // A voice taken out of its place may still be in the hands of a render that started before:
  // it goes once that render is over (the count moved on) or none runs.
  graves_.erase(std::remove_if(graves_.begin(), graves_.end(),
                               [this](const Grave& g) {
                                 // A parked voice goes once the render that may hold it has left
                                 // (the epoch moved on) or no render is running.
                                 return epoch_.load(std::memory_order_seq_cst) != g.epoch ||
                                        !rendering_.load(std::memory_order_seq_cst);
                               }),
                graves_.end());
  const std::int64_t now = trace::nowNs();
  const std::uint64_t e = epoch_.load(std::memory_order_seq_cst);
  // The first call, or an epoch that moved, restarts the clock; an epoch unchanged for more than
  // kIdleNs means no output is pulling.
  if (e != lastEpochSeen_ || epochSeenNs_ == 0) {
    lastEpochSeen_ = e;
    epochSeenNs_ = now;
  }
  const bool idle = now - epochSeenNs_ > kIdleNs;
  for (std::size_t i = 0; i < kMaxVoices; ++i) {
    Voice* v = owned_[i].get();
    if (!v || (v->want_.load(std::memory_order_relaxed) & kRemoved) == 0) continue;
    // A removed voice waits for commitUpTo to retire it, that is, for its fade to be rendered and
    // committed, unless the mixer is idle.
    if (!v->retired_.load(std::memory_order_acquire) && !idle) continue;
    slots_[i].store(nullptr, std::memory_order_seq_cst);
    // Pairs with the fence in enter(): either a starting render sees the cleared slot, or this
    // check sees rendering_ true and parks the voice.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (rendering_.load(std::memory_order_seq_cst)) {
      try {
        graves_.push_back({std::move(owned_[i]), epoch_.load(std::memory_order_seq_cst)});
      } catch (...) {
        // Keeps it where it is: tried again at the next sweep.
        slots_[i].store(v, std::memory_order_seq_cst);
        continue;
      }
    }
    // Drops the engine's reference; a parked voice is held by its grave instead.
    owned_[i].reset();
  }
}

// ---- The render side --------------------------------------------------------------------

void Mixer::enter() noexcept {
  rendering_.store(true, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void Mixer::leave() noexcept {
  // The epoch moves before rendering_ falls, so a grave stamped with this render's epoch is never
  // freed while it runs.
  epoch_.fetch_add(1, std::memory_order_seq_cst);
  rendering_.store(false, std::memory_order_seq_cst);
}

void Mixer::begin(bool rewrites) noexcept {
  enter();
  // What the last stream rendered and never had heard is gone with it: ends and removals it
  // held back count as done, and kept frames go back to the decoding side.
  commitUpTo(pos_);
  for (auto& slot : slots_) {
    Voice* v = slot.load(std::memory_order_seq_cst);
    if (v) v->ring.release(v->ring.position());
  }
  rewrites_ = rewrites && !history_.empty();
  hold_ = false;
  // Positions restart at 0 for the new stream, so stored end and removal positions drop to 0 to
  // stay within any later commit.
  pos_ = committed_ = lastApplied_ = 0;
  for (auto& slot : slots_) {
    Voice* v = slot.load(std::memory_order_seq_cst);
    if (!v) continue;
    v->st_.endPos = 0;
    v->st_.removedAt = 0;
  }
  histNext_ = histCount_ = 0;
  leave();
}

void Mixer::end() noexcept {
  enter();
  commitUpTo(pos_);
  leave();
}

void Mixer::render(float* out, std::size_t frames, std::int64_t heardNs) noexcept {
  enter();
  const std::int64_t mixNs = trace_.load(std::memory_order_relaxed) ? trace::nowNs() : 0;
  std::size_t done = 0;
  while (done < frames) {
    // Pieces never cross a block boundary, so changes apply and snapshots are taken only at block
    // starts: 3 frames short of a boundary, the first piece is 3 frames.
    const std::size_t n =
        std::min(frames - done, kBlockFrames - static_cast<std::size_t>(pos_ % kBlockFrames));
    if (!hold_) applyChanges();
    if (rewrites_) save(pos_);
    // The piece's offset in nanoseconds, e.g. 480 frames at 48000 Hz is 10 ms; a time of 0 means
    // unknown and stays 0.
    const std::int64_t offsetNs = static_cast<std::int64_t>(done) * 1'000'000'000 / rate_;
    renderBlock(out + 2 * done, n, heardNs != 0 ? heardNs + offsetNs : 0,
                mixNs != 0 ? mixNs + offsetNs : 0);
    pos_ += n;
    done += n;
  }
  blocks_.fetch_add(1, std::memory_order_relaxed);
  // Without rewrites nothing can be rendered again, so every frame counts as heard at once.
  if (!rewrites_) commitUpTo(pos_);
  // Quiet only when no voice is mixing undrained and no tail remains to play.
  quiet_ = true;
  for (auto& slot : slots_) {
    const Voice* v = slot.load(std::memory_order_seq_cst);
    if (v && v->st_.voiceId == v->id && v->st_.mixing && !v->st_.drained) quiet_ = false;
  }
  for (const TailState& t : tails_)
    if (t.played < t.length) quiet_ = false;
  leave();
}

void Mixer::applyChanges() noexcept {
  // A drop request ends every tail at once.
  if (dropTails_.exchange(false, std::memory_order_acq_rel))
    for (TailState& t : tails_) t.played = t.length;
  // Cleared before the voices are read: a change made meanwhile sets it again.
  changed_.store(false, std::memory_order_seq_cst);
  bool any = false;
  for (auto& slot : slots_) {
    Voice* v = slot.load(std::memory_order_seq_cst);
    if (!v) continue;
    Voice::State& s = v->st_;
    // A voice new to this place starts from fresh state, reading from where its ring stands.
    if (s.voiceId != v->id) {
      s = Voice::State{};
      s.voiceId = v->id;
      s.readPos = v->ring.position();
    }
    const std::uint32_t w = v->want_.load(std::memory_order_acquire);
    // Only a new want word is acted on; the generation bits make each command distinct.
    if (w == s.seenWant) continue;
    s.seenWant = w;
    any = true;
    const bool fade = (w & kHard) == 0;
    if (w & kRemoved) {
      if (!s.removed) {
        cut(*v, fade);
        s.removed = true;
        // Remembered so commitUpTo retires the voice only once this point has been committed.
        s.removedAt = pos_;
      }
    } else if (w & kSound) {
      if (!s.mixing) {
        s.mixing = true;
        s.gain = 0.0f;
        // A target of -1 matches no volume, so renderBlock computes a ramp up from gain 0, a
        // fade-in.
        s.rampTarget = -1.0f;
      }
    } else {
      cut(*v, fade);
    }
  }
  // rewind never goes back before this block, where a change was applied.
  if (any) lastApplied_ = pos_;
}

// Takes the next frames of a sounding voice into a fading tail and leaves the voice silent.
void Mixer::cut(Voice& v, bool fade) noexcept {
  Voice::State& s = v.st_;
  // A fade needs an audible voice and a free tail; otherwise the voice simply stops. The tail
  // takes up to rampFrames_ of its next frames and fades them from the voice's gain.
  if (fade && s.mixing && !s.drained && s.gain > 0.0f) {
    for (std::size_t k = 0; k < kTails; ++k) {
      TailState& t = tails_[k];
      if (t.played < t.length) continue;
      float* dst = tailFrames_.get() + k * rampFrames_ * 2;
      std::size_t n = 0;
      v.ring.consume(
          rampFrames_,
          [&](const float* p, std::size_t m, std::size_t at) noexcept {
            std::memcpy(dst + at * 2, p, m * 2 * sizeof(float));
            n = at + m;
          },
          rewrites_);
      t.length = static_cast<std::uint32_t>(n);
      t.played = 0;
      t.gain = s.gain;
      t.ducked = v.ducked.load(std::memory_order_relaxed);
      break;
    }
  }
  s.mixing = false;
  s.gain = 0.0f;
  s.rampTarget = -1.0f;
}

void Mixer::renderBlock(float* out, std::size_t frames, std::int64_t heardNs,
                        std::int64_t mixNs) noexcept {
  std::memset(out, 0, frames * 2 * sizeof(float));

  // The music's ducking gain for this block: down while anything else sounds.
  const int duck = cue_.percent.load(std::memory_order_relaxed);
  float duckFrom = 1.0f, duckTo = 1.0f, duckStep = 0.0f;
  // Ducking is off at a negative percent, but a gain not yet back at 1 still ramps home.
  if (duck >= 0 || duckGain_ != 1.0f) {
    bool local = false;
    for (auto& slot : slots_) {
      const Voice* v = slot.load(std::memory_order_seq_cst);
      if (v && !local && v->st_.voiceId == v->id && v->st_.mixing && !v->st_.drained &&
          !v->ducked.load(std::memory_order_relaxed))
        local = true;
    }
    for (const TailState& t : tails_)
      if (!local && !t.ducked && t.played < t.length) local = true;
    // Published so the other mixers sharing the cue duck for what sounds here.
    cue_.sounding[index_].store(local, std::memory_order_relaxed);
    speechSeen_ = cue_.speech.load(std::memory_order_relaxed);
    bool any = local || (duck >= 0 && speechSeen_);
    for (int k = 0; k < DuckCue::kMaxMixers && !any; ++k)
      if (k != index_ && cue_.sounding[k].load(std::memory_order_relaxed)) any = true;
    const float level = duck >= 0 ? static_cast<float>(duck) / 100.0f : 1.0f;
    duckFrom = duckGain_;
    duckTo = any && duck >= 0 ? level : 1.0f;
    // The whole depth takes kDuckDownSeconds going down and kDuckUpSeconds coming up; the floor
    // keeps the step above 0 when level is 1.
    const float depth = std::max(std::fabs(1.0f - level), 1e-3f);
    const double secs = duckTo < duckFrom ? kDuckDownSeconds : kDuckUpSeconds;
    duckStep = depth / static_cast<float>(secs * rate_);
    duckGain_ = approach(duckFrom, duckTo, duckStep, frames);
  }
  // The duck gain at frame i of this block; a step of 0 means ducking was skipped and the gain
  // stays at 1.
  auto duckAt = [&](std::size_t i) noexcept {
    return duckStep == 0.0f ? duckFrom : approach(duckFrom, duckTo, duckStep, i + 1);
  };

  for (auto& slot : slots_) {
    Voice* v = slot.load(std::memory_order_seq_cst);
    if (!v) continue;
    Voice::State& s = v->st_;
    if (s.voiceId != v->id || !s.mixing || s.drained) continue;
    const float target = v->volume.load(std::memory_order_relaxed);
    // A new target is reached in rampFrames_ frames: from 0 to 0.8 the step is 0.8 / rampFrames_.
    if (target != s.rampTarget) {
      s.rampTarget = target;
      s.rampStep = std::fabs(target - s.gain) / static_cast<float>(rampFrames_);
    }
    const float g0 = s.gain;
    const float step = s.rampStep;
    const bool steady = g0 == target;
    const bool ducked = v->ducked.load(std::memory_order_relaxed);
    // When tracing, the time of the voice's first audible frame is stored once.
    bool watch = mixNs != 0 && v->firstSoundNs.load(std::memory_order_relaxed) == 0;
    const std::size_t got = v->ring.consume(
        frames,
        [&](const float* p, std::size_t n, std::size_t at) noexcept {
          float* o = out + at * 2;
          for (std::size_t j = 0; j < n; ++j) {
            float g = steady ? g0 : approach(g0, target, step, at + j + 1);
            if (ducked) g *= duckAt(at + j);
            const float l = g * p[2 * j];
            const float r = g * p[2 * j + 1];
            o[2 * j] += l;
            o[2 * j + 1] += r;
            if (watch && (l != 0.0f || r != 0.0f)) {
              const auto frame = static_cast<std::int64_t>(at + j);
              v->firstSoundNs.store(mixNs + frame * 1'000'000'000 / rate_,
                                    std::memory_order_relaxed);
              watch = false;
            }
          }
        },
        rewrites_);
    if (got > 0) s.gain = approach(g0, target, step, got);
    // A short read ends the voice only if its source is done and the ring is empty; its end time
    // is the block's time plus the frames it gave. Otherwise it is marked stalled until a full
    // read.
    if (got < frames) {
      if (v->sourceDone.load(std::memory_order_acquire) && v->ring.available() == 0) {
        // Its last frame is in this block.
        const std::int64_t lastNs = heardNs != 0 ? heardNs : trace::nowNs();
        s.drained = true;
        s.endPos = pos_ + got;
        s.endNs = lastNs + static_cast<std::int64_t>(got) * 1'000'000'000 / rate_;
      } else {
        v->stalled.store(true, std::memory_order_relaxed);
      }
    } else if (v->stalled.load(std::memory_order_relaxed)) {
      v->stalled.store(false, std::memory_order_relaxed);
    }
  }

  for (std::size_t k = 0; k < kTails; ++k) {
    TailState& t = tails_[k];
    if (t.played >= t.length) continue;
    const std::size_t n = std::min<std::size_t>(frames, t.length - t.played);
    const float* p = tailFrames_.get() + (k * rampFrames_ + t.played) * 2;
    const float len = static_cast<float>(t.length);
    for (std::size_t j = 0; j < n; ++j) {
      // Linear fade to 0 over the tail: a 4-frame tail at gain 1 plays at 0.75, 0.5, 0.25 and 0.
      float g = t.gain * (1.0f - static_cast<float>(t.played + j + 1) / len);
      if (t.ducked) g *= duckAt(j);
      out[2 * j] += g * p[2 * j];
      out[2 * j + 1] += g * p[2 * j + 1];
    }
    t.played += static_cast<std::uint32_t>(n);
  }
  for (std::size_t i = 0; i < frames * 2; ++i) {
    const float v = out[i];
    // Clamped to -1 .. 1; NaN, the only value not equal to itself, becomes 0.
    out[i] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : (v == v ? v : 0.0f));
  }
}

void Mixer::save(std::uint64_t pos) noexcept {
  // Taken at a block start: the duck gain, the tails, and each applied voice's state with its ring
  // position; a voice id of 0 marks an empty place.
  Snapshot& s = history_[histNext_];
  s.pos = pos;
  s.duckGain = duckGain_;
  std::copy(std::begin(tails_), std::end(tails_), std::begin(s.tails));
  for (std::size_t i = 0; i < kMaxVoices; ++i) {
    Voice* v = slots_[i].load(std::memory_order_seq_cst);
    if (v && v->st_.voiceId == v->id) {
      v->st_.readPos = v->ring.position();
      s.voices[i] = v->st_;
    } else {
      s.voices[i].voiceId = 0;
    }
  }
  histNext_ = (histNext_ + 1) % history_.size();
  histCount_ = std::min(histCount_ + 1, history_.size());
}

void Mixer::restore(const Snapshot& s) noexcept {
  duckGain_ = s.duckGain;
  std::copy(std::begin(s.tails), std::end(s.tails), std::begin(tails_));
  for (std::size_t i = 0; i < kMaxVoices; ++i) {
    Voice* v = slots_[i].load(std::memory_order_seq_cst);
    if (!v) continue;
    // A voice present then gets its state back and its ring seeks to the saved read position. A
    // voice not applied at either time is left as it is.
    if (s.voices[i].voiceId == v->id) {
      v->st_ = s.voices[i];
      v->ring.seek(v->st_.readPos);
    } else if (v->st_.voiceId == v->id) {
      // Taken in after that block and never applied: it starts as new.
      v->st_ = Voice::State{};
      v->st_.voiceId = v->id;
      v->st_.readPos = v->ring.position();
    }
  }
}

std::uint64_t Mixer::rewind(std::uint64_t pos) noexcept {
  enter();
  std::uint64_t at = pos_;
  if (rewrites_ && histCount_ > 0) {
    // The target is the oldest saved block start at or after pos, lastApplied_ and committed_, so
    // the returned position may be later than pos. If none lies before pos_, pos_ is returned
    // unchanged.
    const std::uint64_t lo = std::max({pos, lastApplied_, committed_});
    if (lo < pos_) {
      // The oldest block start at or after lo.
      const std::size_t size = history_.size();
      for (std::size_t k = 0; k < histCount_; ++k) {
        const std::size_t idx = (histNext_ + size - histCount_ + k) % size;
        if (history_[idx].pos < lo) continue;
        if (history_[idx].pos >= pos_) break;
        restore(history_[idx]);
        pos_ = at = history_[idx].pos;
        // Blocks after it are rendered again; its own start is saved again with the change.
        histCount_ -= histCount_ - k;
        histNext_ = idx;
        break;
      }
    }
  }
  leave();
  return at;
}

void Mixer::commit(std::uint64_t pos) noexcept {
  enter();
  commitUpTo(std::min(pos, pos_));
  leave();
}

void Mixer::commitUpTo(std::uint64_t c) noexcept {
  // Commits only move forward; a smaller position is ignored.
  if (c < committed_) return;
  committed_ = c;
  if (rewrites_ && histCount_ > 0) {
    // The newest block start at or before c tells how far each voice's ring was read there.
    const std::size_t size = history_.size();
    for (std::size_t k = histCount_; k-- > 0;) {
      const Snapshot& s = history_[(histNext_ + size - histCount_ + k) % size];
      // The newest snapshot at or before c tells where each voice's ring may be released up to,
      // since a rewind can no longer go before c.
      if (s.pos > c) continue;
      for (std::size_t i = 0; i < kMaxVoices; ++i) {
        Voice* v = slots_[i].load(std::memory_order_seq_cst);
        if (v && s.voices[i].voiceId == v->id) v->ring.release(s.voices[i].readPos);
      }
      break;
    }
  }
  for (auto& slot : slots_) {
    Voice* v = slot.load(std::memory_order_seq_cst);
    if (!v || v->st_.voiceId != v->id) continue;
    const Voice::State& s = v->st_;
    // Ends and removals within the committed span become visible to the engine; retired_ lets
    // sweep free the place.
    if (s.drained && s.endPos <= c && !v->ended.load(std::memory_order_relaxed)) {
      v->endNs.store(s.endNs, std::memory_order_relaxed);
      v->ended.store(true, std::memory_order_release);
    }
    if (s.removed && s.removedAt <= c && !v->retired_.load(std::memory_order_relaxed))
      v->retired_.store(true, std::memory_order_release);
  }
}

}  // namespace vuvedid
