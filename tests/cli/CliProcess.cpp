#include "CliProcess.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace vintrel::test {

CliProcess::CliProcess(std::vector<std::string> args, Setup setup) {
  // The emulated modems never leave the bus after a load: no 10 s watch for their return
  // unless a test asks for one.
  const bool asked =
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--return-wait", 0) == 0; });
  if (!args.empty() && args[0] == "load" && !asked) args.insert(args.begin() + 1, "--return-wait=0");
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  // The smallest pipe: a stalled reader holds the writer after a page, not after 64 KiB.
  if (setup.StallOutputAfterLines >= 0 || setup.NonBlockingOutput) fcntl(out[1], F_SETPIPE_SZ, 4096);
  if (setup.NonBlockingOutput) fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
  if (setup.StallErrorAfterLines >= 0) fcntl(err[1], F_SETPIPE_SZ, 4096);
  if (setup.ErrorReaderGone) {
    close(err[0]);
    err[0] = -1;
  }
  if (setup.OutputReaderGone) {
    close(out[0]);
    out[0] = -1;
  }
  // Everything the child needs is made here: between fork and exec it may only make system
  // calls. Another thread of this process (a simulated modem, a pipe's reader) can hold the
  // allocator's lock at the fork, and the child would wait for it forever.
  std::string program = VINTREL_CLI_PROGRAM;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The test runs under umockdev-wrapper already; a program started otherwise gets the preload.
  std::vector<std::string> environment;
  bool preloaded = false;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      preloaded = true;
      if (entry.find("libumockdev-preload") == std::string::npos) {
        const std::string old = entry.substr(11);
        entry = "LD_PRELOAD=libumockdev-preload.so.0" + (old.empty() ? std::string() : ":" + old);
      }
    }
    environment.push_back(std::move(entry));
  }
  if (!preloaded) environment.emplace_back("LD_PRELOAD=libumockdev-preload.so.0");
  for (const auto& [name, value] : setup.Environment) {
    std::erase_if(environment, [&name](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
    environment.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The files are opened here, not in the child: the preload's open and close take a lock of
  // its own, which a simulated modem's thread may hold at the fork, and the child would wait
  // for it forever. -2: no file; -1: it could not be opened.
  const int redirectFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (setup.Truncate ? O_TRUNC : O_APPEND);
  std::pair<int, int> redirects[] = {{-2, STDOUT_FILENO}, {-2, STDERR_FILENO}};
  if (!setup.OutputToFile.empty()) redirects[0].first = open(setup.OutputToFile.c_str(), redirectFlags, 0644);
  if (!setup.ErrorToFile.empty()) redirects[1].first = open(setup.ErrorToFile.c_str(), redirectFlags, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (const auto& [file, fd] : redirects) {
      if (file == -2) continue;
      if (file < 0 || dup2(file, fd) < 0) _exit(127);  // the copy is left open across the exec
    }
    if (setup.FileSizeLimit > 0) {
      const rlimit limit{static_cast<rlim_t>(setup.FileSizeLimit), RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // As from a login shell, whatever this process inherited (a runner may ignore SIGPIPE).
    for (const int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) signal(s, SIG_DFL);
    for (const int s : setup.IgnoredSignals) signal(s, SIG_IGN);
    if (setup.FreeDescriptors > 0) {
      // Every descriptor number below the limit is taken but for that many: the program
      // starts with exactly so much room, whatever this process hands down to it.
      int top = 0;
      for (int fd = 3; fd < 4096; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) != 0) close(fd);  // the exec would free it
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) top = fd + 1;
      }
      const rlim_t n = static_cast<rlim_t>(top) + 64;
      const rlimit limit{n, n};
      setrlimit(RLIMIT_NOFILE, &limit);
      int last = -1;
      for (int fd; (fd = dup(STDIN_FILENO)) >= 0;) last = fd;
      for (int i = 0; i < setup.FreeDescriptors && last >= 0; ++i) close(last--);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  for (const auto& [file, fd] : redirects) {
    if (file >= 0) close(file);
  }
  if (out[0] >= 0) {
    outReader_ = std::thread([this, fd = out[0], n = setup.CloseOutputAfterLines, s = setup.StallOutputAfterLines,
                              pause = setup.OutputReadPause] { Pump(fd, out_, n, s, pause); });
  }
  if (err[0] >= 0) {
    errReader_ = std::thread([this, fd = err[0], s = setup.StallErrorAfterLines] { Pump(fd, err_, -1, s); });
  }
}

CliProcess::~CliProcess() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  ResumeReading();
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void CliProcess::Pump(int fd, std::string& into, int closeAfterLines, int stallAfterLines,
                      std::chrono::milliseconds pause) {
  char buffer[4096];
  int lines = 0;
  for (;;) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    if (stallAfterLines >= 0 && lines >= stallAfterLines) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return resumed_; });
    }
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    into.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
    for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n' ? 1 : 0;
    if (closeAfterLines >= 0 && lines >= closeAfterLines) break;
  }
  close(fd);
}

bool CliProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return out_.find(text) != std::string::npos; });
}

std::optional<int> CliProcess::Wait(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ResumeReading();  // what the program left in its pipes is read to their end
      if (outReader_.joinable()) outReader_.join();
      if (errReader_.joinable()) errReader_.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      status_ = 128 + SIGKILL;
      return std::nullopt;
    }
    // Only the test waits here, for a child that has no other way to say it ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void CliProcess::ResumeReading() {
  std::lock_guard lock(mutex_);
  resumed_ = true;
  changed_.notify_all();
}

void CliProcess::Signal(int signal) {
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

std::string CliProcess::Out() {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string CliProcess::Err() {
  std::lock_guard lock(mutex_);
  return err_;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    auto end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

}  // namespace vintrel::test
