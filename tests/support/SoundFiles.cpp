/*
 * Builds test sound files with sox, adding lame for mp3, and measures what an output played.
 * toneFile keys a cache folder under the system temp path by every tone parameter and generates
 * through makeTone only on a miss; makeTone picks the tool chain from the file's extension. The
 * analysis functions take interleaved stereo floats at 44.1 kHz, where frame i is s[2i] (left) and
 * s[2i+1] (right). wavHeader writes a fixed 16-bit stereo PCM header in little-endian byte order.
 */
#include "support/SoundFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

#include "support/Broker.h"

namespace vuvedid::test {

namespace {

bool run(const QString& program, const QStringList& args) { return runTool(program, args); }

// The folder is shared by every test process and run, so cached tones outlive a single run; it is
// created on each call.
QString cacheDir() {
  const QString d = QDir::tempPath() + QStringLiteral("/vuvedid-test-sounds");
  QDir().mkpath(d);
  return d;
}

}  // namespace

// Each field is written little-endian a byte at a time; for one second of sound, dataBytes 176400
// gives a RIFF size of 176436, the 44-byte header minus the 8 bytes of "RIFF" and the size itself.
QByteArray wavHeader(std::uint32_t dataBytes) {
  QByteArray head;
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) head.append(char((v >> (8 * i)) & 0xff));
  };
  const auto u16 = [&](std::uint16_t v) {
    head.append(char(v & 0xff));
    head.append(char(v >> 8));
  };
  head.append("RIFF");
  u32(36 + dataBytes);
  head.append("WAVEfmt ");
  u32(16);
  u16(1);  // PCM
  u16(2);
  u32(44100);
  // Byte rate is 44100 frames × 4 bytes = 176400 per second.
  u32(44100 * 4);
  // Block align: 2 channels × 2 bytes per sample.
  u16(4);
  u16(16);
  head.append("data");
  u32(dataBytes);
  return head;
}

bool makeTone(const QString& path, double seconds, int rate, double freq, double amplitude,
              bool vbrNoTag) {
  const QString ext = QFileInfo(path).suffix().toLower();
  // `-n` gives sox no input file, so the synth effect in tail produces the whole sound.
  const QStringList synth{QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                          QStringLiteral("-c"), QStringLiteral("2")};
  // The length is written with three decimals: 1.5 seconds becomes "1.500".
  const QStringList tail{QStringLiteral("synth"), QString::number(seconds, 'f', 3),
                         QStringLiteral("sine"),  QString::number(freq),
                         QStringLiteral("vol"),   QString::number(amplitude)};
  // Anything but mp3 is written by sox directly, its format following the extension.
  if (ext != QLatin1String("mp3"))
    return run(QStringLiteral("sox"), synth + QStringList{path} + tail);
  // mp3 goes through a 16-bit WAV beside the target, which is removed once lame has run, whether
  // or not lame succeeded.
  const QString wav = path + QStringLiteral(".tmp.wav");
  if (!run(QStringLiteral("sox"),
           synth + QStringList{QStringLiteral("-b"), QStringLiteral("16"), wav} + tail))
    return false;
  QStringList lame{QStringLiteral("--quiet")};
  if (vbrNoTag)
    lame << QStringLiteral("-V2") << QStringLiteral("-t");
  else
    lame << QStringLiteral("-b") << QStringLiteral("128");
  lame << wav << path;
  const bool ok = run(QStringLiteral("lame"), lame);
  QFile::remove(wav);
  return ok;
}

bool toneFile(const QString& path, double seconds, int rate, double freq, double amplitude,
              bool vbrNoTag) {
  // The key holds every parameter plus the lowercased extension: seconds 2 at 44100 Hz, 440 Hz,
  // amplitude 0.5 and no VBR for x.MP3 give "2-44100-440-0.5-0.mp3".
  const QString key = QStringLiteral("%1-%2-%3-%4-%5.%6")
                          .arg(seconds)
                          .arg(rate)
                          .arg(freq)
                          .arg(amplitude)
                          .arg(vbrNoTag ? 1 : 0)
                          .arg(QFileInfo(path).suffix().toLower());
  const QString cached = cacheDir() + QLatin1Char('/') + key;
  if (!QFile::exists(cached)) {
    // The temporary name keeps the extension: makeTone picks the format from it.
    const QString tmp =
        cacheDir() + QStringLiteral("/part%1-").arg(QCoreApplication::applicationPid()) + key;
    if (!makeTone(tmp, seconds, rate, freq, amplitude, vbrNoTag)) return false;
    QFile::rename(tmp, cached);  // another process may have won: either copy is good
    // After a rename this finds nothing; when the rename lost to another process, it deletes this
    // process's copy.
    QFile::remove(tmp);
  }
  // QFile::copy does not overwrite an existing file, so any old file at path is removed first.
  QFile::remove(path);
  return QFile::copy(cached, path);
}

// One frame is two floats, 8 bytes, so fromSec 0.5 seeks to 22050 frames, byte 176400; the RMS
// covers both channels together. A failed open or seek gives -1, and an empty range gives 0.
double rmsOfRawFloat(const QString& path, double fromSec, double toSec) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const qint64 frameBytes = 2 * sizeof(float);
  const qint64 from = static_cast<qint64>(fromSec * 44100) * frameBytes;
  const qint64 to = static_cast<qint64>(toSec * 44100) * frameBytes;
  if (!f.seek(from)) return -1;
  // A range with toSec before fromSec reads nothing.
  const QByteArray data = f.read(std::max<qint64>(0, to - from));
  const auto* s = reinterpret_cast<const float*>(data.constData());
  const qint64 n = data.size() / static_cast<qint64>(sizeof(float));
  if (n == 0) return 0;
  double sum = 0;
  for (qint64 i = 0; i < n; ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(n));
}

// A sound frame after at least kGap silent frames opens a new burst; a shorter silence is absorbed
// into the current burst, and if it lasted 88 frames or more it is added to gapFrames. With
// gapFrames 882, sound at 0..99, 100 silent frames and sound at 200..299 give one burst {0, 300}
// with gapFrames 100; 900 silent frames would split it into two.
std::vector<Burst> bursts(const std::vector<float>& s, float floor, std::size_t gapFrames) {
  const std::size_t kGap = gapFrames;
  constexpr std::size_t kDropout = 88;  // 2 ms
  std::vector<Burst> out;
  const std::size_t frames = s.size() / 2;
  // Starting at kGap lets the very first sound frame open a burst.
  std::size_t silentRun = kGap;
  for (std::size_t i = 0; i < frames; ++i) {
    // A frame counts as sound when either channel is strictly above floor, so a floor of 0 treats
    // any nonzero sample as sound.
    const bool sound = std::fabs(s[2 * i]) > floor || std::fabs(s[2 * i + 1]) > floor;
    if (sound) {
      if (silentRun >= kGap || out.empty()) {
        out.push_back({i, i + 1});
      } else {
        // to moves only on sound, so trailing silence never lengthens a burst.
        out.back().to = i + 1;
        if (silentRun >= kDropout) out.back().gapFrames += silentRun;
      }
      silentRun = 0;
    } else {
      ++silentRun;
    }
  }
  return out;
}

double rms(const std::vector<float>& s, std::size_t fromFrame, std::size_t toFrame) {
  // toFrame is clipped to the frame count; the mean is taken over 2 × frames samples, and an empty
  // range gives 0.
  toFrame = std::min(toFrame, s.size() / 2);
  double sum = 0;
  for (std::size_t i = 2 * fromFrame; i < 2 * toFrame; ++i) sum += double(s[i]) * s[i];
  return toFrame > fromFrame ? std::sqrt(sum / double(2 * (toFrame - fromFrame))) : 0;
}

float largestStep(const std::vector<float>& s) {
  float worst = 0;
  // s[i - 2] is the same channel one frame earlier, so both channels are checked and the two are
  // never compared with each other.
  for (std::size_t i = 2; i < s.size(); ++i) worst = std::max(worst, std::fabs(s[i] - s[i - 2]));
  return worst;
}

// A single-bin DFT of the left channel at freq: 2·|sum|/n recovers the amplitude of a sine that
// fills the window, so a 0.5 sine at freq over whole cycles gives about 0.5. The sum stops at the
// end of s but is still divided by n.
double amplitudeAt(const std::vector<float>& s, std::size_t from, std::size_t n, double freq) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < n && 2 * (from + i) < s.size(); ++i) {
    const double phase = 2 * M_PI * freq * double(i) / 44100.0;
    re += s[2 * (from + i)] * std::cos(phase);
    im -= s[2 * (from + i)] * std::sin(phase);
  }
  return 2 * std::hypot(re, im) / double(n);
}

}  // namespace vuvedid::test
