/*
 * Spawns and supervises child processes with posix_spawn and uses them to run a real mosquitto
 * broker, mosquitto_pub and mosquitto_sub for tests. ChildProcess keeps the pid, this process's
 * ends of the optional pipes and a cached exit status. running() reaps the child without blocking
 * and fills that status, and signal(), wait() and the destructor all go through it. Broker writes
 * a config into its temporary directory, spawns mosquitto and polls until the port accepts TCP
 * connections, retrying on fresh ports. Subscriber waits for the broker's SUBACK log line and then
 * parses the lines mosquitto_sub prints.
 */
#include "support/Broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>
#include <string>
#include <vector>

#include "support/FormFixture.h"

namespace vuvedid::test {

namespace {

// True only when a blocking TCP connect to the loopback port succeeds; the socket is closed in
// either case.
bool acceptsConnections(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace

ChildProcess::ChildProcess(const QString& program, const QStringList& args, bool pipeStdin,
                           bool pipeStdout, const QStringList& env) {
  // argv points into argStrings, so argStrings must stay unchanged until posix_spawn returns;
  // argv[0] is the program path itself.
  std::vector<std::string> argStrings{program.toStdString()};
  for (const QString& a : args) argStrings.push_back(a.toStdString());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  // Copies the inherited environment, dropping each name that env sets. Matching on "NAME=" keeps
  // a name from catching longer ones: env "HOME=/x" drops an inherited "HOME=..." but not
  // "HOMEDIR=...", and "HOME=/x" is then appended.
  for (char** e = environ; *e; ++e) {
    const QString entry = QString::fromLocal8Bit(*e);
    const QString name = entry.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
    // A name given in env replaces the inherited one.
    bool replaced = false;
    for (const QString& mine : env) replaced = replaced || mine.startsWith(name);
    if (!replaced) envStrings.emplace_back(*e);
  }
  for (const QString& e : env) envStrings.push_back(e.toStdString());
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // In the child, stdin and stdout are either a pipe end placed by dup2 or /dev/null, and stderr
  // is always /dev/null. If pipe2 fails, that stream falls back to /dev/null and both pipe
  // descriptors stay -1.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  // With O_CLOEXEC the original pipe descriptors close at exec in the child, while the dup2 copies
  // on 0 and 1 do not carry the flag and survive.
  if (pipeStdin && ::pipe2(inPipe, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (pipeStdout && ::pipe2(outPipe, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // On failure pid_ stays -1, so started() is false.
  if (::posix_spawn(&pid, argStrings[0].c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
    pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // Closes the child's ends here, so the child sees end of input once in_ closes, and reads on
  // out_ see end of file once the child's copy is gone.
  if (inPipe[0] >= 0) ::close(inPipe[0]);
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  // Non-blocking, so the read loop in readAvailable stops with -1 instead of waiting when the
  // child has written nothing new.
  if (out_ >= 0) ::fcntl(out_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (running()) {
    signal(SIGKILL);
    wait(3000);
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

bool ChildProcess::running() {
  // A status_ of 0 or more means the child was already reaped; returning early keeps waitpid and
  // kill away from that pid.
  if (pid_ <= 0 || status_ >= 0) return false;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    // A normal exit gives its exit code; a death by signal gives 128 plus the signal, e.g. SIGKILL
    // (9) gives 137. Every reaped status is thus 0 or more, and -1 keeps meaning not yet reaped.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

void ChildProcess::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

// Polls every 2 ms. It returns -1 when the child is still running at the deadline or was never
// started.
int ChildProcess::wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (running() && t.elapsed() < ms) ::usleep(2000);
  return status_;
}

// Writes until all of data is out or a write fails, then closes stdin so the child sees end of
// input; later calls do nothing because in_ is -1.
void ChildProcess::writeAndClose(const QByteArray& data) {
  if (in_ < 0) return;
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n =
        ::write(in_, data.constData() + done, static_cast<size_t>(data.size() - done));
    if (n <= 0) break;
    done += n;
  }
  ::close(in_);
  in_ = -1;
}

QByteArray ChildProcess::readAvailable() {
  QByteArray got;
  if (out_ < 0) return got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out_, buf, sizeof buf)) > 0) got.append(buf, n);
  return got;
}

// False when the program is not on PATH, the spawn fails, it is still running after ms (wait gives
// -1) or it exits non-zero.
bool runTool(const QString& program, const QStringList& args, int ms) {
  const QString path = QStandardPaths::findExecutable(program);
  if (path.isEmpty()) return false;
  ChildProcess p(path, args);
  return p.started() && p.wait(ms) == 0;
}

// Binding port 0 lets the kernel pick a free port, which getsockname reads back before the socket
// is closed.
int freeLocalPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// -c creates the password file with the one account before the first launch, because the config
// that launch writes names that file.
Broker::Broker(BrokerOptions options) : options_(std::move(options)) {
  if (options_.requirePassword) {
    ChildProcess pw(QStringLiteral("/usr/bin/mosquitto_passwd"),
                    {QStringLiteral("-c"), QStringLiteral("-b"),
                     dir_.filePath(QStringLiteral("pw")), options_.user, options_.password});
    pw.wait(5000);
  }
  // A port can be taken between the probe and the broker's bind: try another.
  for (int attempt = 0; attempt < 20; ++attempt) {
    port_ = freeLocalPort();
    if (launch()) return;
  }
  // port() reads 0 when all 20 attempts failed.
  port_ = 0;
}

Broker::~Broker() { stop(); }

// Rewrites broker.conf on every call so it carries the current port_, spawns mosquitto and polls
// up to 400 times, 5 ms apart, for the port to accept connections.
bool Broker::launch() {
  QFile conf(dir_.filePath(QStringLiteral("broker.conf")));
  conf.open(QIODevice::WriteOnly | QIODevice::Truncate);
  QByteArray text = "listener " + QByteArray::number(port_) + " 127.0.0.1\n";
  text += "persistence false\nlog_type all\nlog_dest file " +
          dir_.filePath(QStringLiteral("broker.log")).toUtf8() + "\n";
  // Only certFile decides whether the TLS lines are written; caFile and keyFile go in beside it.
  if (!options_.certFile.isEmpty())
    text += "cafile " + options_.caFile.toUtf8() + "\ncertfile " + options_.certFile.toUtf8() +
            "\nkeyfile " + options_.keyFile.toUtf8() + "\n";
  if (options_.requirePassword)
    text += "allow_anonymous false\npassword_file " + dir_.filePath(QStringLiteral("pw")).toUtf8() +
            "\n";
  else
    text += "allow_anonymous true\n";
  if (::geteuid() == 0) text += "user root\n";
  for (const QString& line : options_.extraConfig) text += line.toUtf8() + "\n";
  conf.write(text);
  conf.close();
  process_ = std::make_unique<ChildProcess>(QStringLiteral("/usr/sbin/mosquitto"),
                                            QStringList{QStringLiteral("-c"), conf.fileName()});
  if (!process_->started()) return false;
  for (int i = 0; i < 400; ++i) {
    // The broker ended before accepting, and the caller then tries again.
    if (!process_->running()) return false;  // e.g. address in use
    if (acceptsConnections(port_)) return true;
    QThread::msleep(5);
  }
  return false;
}

bool Broker::running() const { return process_ && process_->running(); }

// SIGTERM first; SIGKILL follows only when the child is not reaped within 3 s. port_ is kept, so
// start() reuses the same port.
void Broker::stop() {
  if (!process_) return;
  process_->signal(SIGTERM);
  if (process_->wait(3000) < 0) {
    process_->signal(SIGKILL);
    process_->wait(3000);
  }
  process_.reset();
}

void Broker::kill() {
  if (!process_) return;
  process_->signal(SIGKILL);
  process_->wait(3000);
  process_.reset();
}

// Without -c the existing password file is updated in place; the broker reads it only after
// reload().
void Broker::setPassword(const QString& password) {
  ChildProcess pw(
      QStringLiteral("/usr/bin/mosquitto_passwd"),
      {QStringLiteral("-b"), dir_.filePath(QStringLiteral("pw")), options_.user, password});
  pw.wait(5000);
}

// SIGHUP makes mosquitto reread its configuration, including the password file.
void Broker::reload() {
  if (process_) process_->signal(SIGHUP);
}

// Up to 100 launches 20 ms apart on the unchanged port_, each one polling on its own as launch
// does.
void Broker::start() {
  stop();
  // The old socket may linger for a moment.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (launch()) return;
    QThread::msleep(20);
  }
}

QString Broker::log() const {
  QFile f(dir_.filePath(QStringLiteral("broker.log")));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// Rereads the whole log file on each poll of waitFor.
bool Broker::waitForLog(const QString& text, int ms) const {
  return waitFor([&] { return log().contains(text); }, ms);
}

QStringList Broker::logLines(const QString& text) const {
  QStringList out;
  for (const QString& line : log().split(QLatin1Char('\n')))
    if (line.contains(text)) out << line;
  return out;
}

int mosquittoPub(const Broker& broker, const QStringList& args, const QByteArray& stdinData) {
  return mosquittoPub(broker.port(), args, stdinData);
}

// stdin is always piped, so an empty stdinData still closes it at once and the tool sees end of
// input. The result is -1 when the tool did not start or ran past 10 s.
int mosquittoPub(int port, const QStringList& args, const QByteArray& stdinData) {
  ChildProcess p(QStringLiteral("/usr/bin/mosquitto_pub"),
                 QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("-p"), QString::number(port)} +
                     args,
                 true);
  if (!p.started()) return -1;
  p.writeAndClose(stdinData);
  return p.wait(10000);
}

// The client id is "sub-" plus 12 hex digits of a random UUID, so the SUBACK log line waited for
// names this subscriber alone. -F prints one line per message, and the timeout of that wait is not
// checked.
Subscriber::Subscriber(const Broker& broker, const QString& topic, int qos) {
  const QString id = QStringLiteral("sub-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
  process_ = std::make_unique<ChildProcess>(
      QStringLiteral("/usr/bin/mosquitto_sub"),
      QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                  QString::number(broker.port()), QStringLiteral("-i"), id, QStringLiteral("-q"),
                  QString::number(qos), QStringLiteral("-V"), QStringLiteral("mqttv5"),
                  QStringLiteral("--retain-as-published"), QStringLiteral("-t"), topic,
                  QStringLiteral("-F"), QStringLiteral("%t|%q|%r|%l|%p\\n")},
      false, true);
  // Ready once the broker has answered its subscription.
  broker.waitForLog(QStringLiteral("Sending SUBACK to ") + id);
}

Subscriber::~Subscriber() = default;

// buffer_ keeps every byte ever read, so each call returns all messages since the start. With
// buffer "a|0|0|1|x\nb|0", split gives two entries and removeLast drops the unfinished "b|0"; an
// empty buffer gives [""] and then nothing.
QStringList Subscriber::messages() {
  buffer_ += process_->readAvailable();
  QStringList out = QString::fromUtf8(buffer_).split(QLatin1Char('\n'));
  out.removeLast();  // the unfinished rest after the last line feed
  out.removeAll(QString());
  return out;
}

// Returns messages() even after a timeout, so the caller checks the count.
QStringList Subscriber::waitForMessages(int count, int ms) {
  waitFor([&] { return messages().size() >= count; }, ms);
  return messages();
}

}  // namespace vuvedid::test
