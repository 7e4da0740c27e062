#pragma once
// Small sound files made at test time with sox and lame.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vuvedid::test {

// A sine tone of `seconds` at `freq` Hz and amplitude `amplitude`, written to `path`.
// The format follows the extension: .wav/.flac/.ogg/.aiff through sox, .mp3 through
// sox + lame (CBR 128 kbit/s, or VBR without a header tag when vbrNoTag is set).
// Returns false (and the test should fail) when a tool is missing or fails.
bool makeTone(const QString& path, double seconds, int rate = 44100, double freq = 440,
              double amplitude = 0.5, bool vbrNoTag = false);

// Cached copies: the first call per set of parameters generates, later ones copy the file
// (lame is slow enough to matter across a suite).
bool toneFile(const QString& path, double seconds, int rate = 44100, double freq = 440,
              double amplitude = 0.5, bool vbrNoTag = false);

// The 44-byte header of a 16-bit stereo 44.1 kHz PCM WAV whose data chunk holds dataBytes.
QByteArray wavHeader(std::uint32_t dataBytes);

// RMS of a raw 32-bit float stereo 44.1 kHz file (what SDL's disk driver writes), over
// frames [fromSec, toSec).
double rmsOfRawFloat(const QString& path, double fromSec, double toSec);

// ---- Reading what an output played: interleaved stereo float frames at 44.1 kHz ----

struct Burst {
  std::size_t from;  // frames
  std::size_t to;
  // Frames inside [from, to) in silent spells of 2 ms or more: a sound's own waveform never
  // rests that long, so they are cycles a server played without it (a dropout).
  std::size_t gapFrames = 0;
  double seconds() const { return double(to - from) / 44100; }
  // The sound's own length: what a dropout stretched it by left out.
  double soundSeconds() const { return double(to - from - gapFrames) / 44100; }
};

// Stretches of sound separated by at least gapFrames (20 ms) of silence: samples no louder
// than floor (0, exact silence, for the mix itself; a little more for a server's recording,
// which may carry a resampler's last ripples).
std::vector<Burst> bursts(const std::vector<float>& s, float floor = 0.0f,
                          std::size_t gapFrames = 882);

// RMS of both channels over frames [fromFrame, toFrame).
double rms(const std::vector<float>& s, std::size_t fromFrame, std::size_t toFrame);

// Largest difference between neighbouring samples of one channel.
float largestStep(const std::vector<float>& s);

// Amplitude of a sine at freq in the left channel over frames [from, from + n).
double amplitudeAt(const std::vector<float>& s, std::size_t from, std::size_t n, double freq);

}  // namespace vuvedid::test
