#include "CliProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

namespace vintrel::test {

CliProcess::CliProcess(std::vector<std::string> args) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // The test runs under umockdev-wrapper already; a program started otherwise gets the preload.
    const char* old = std::getenv("LD_PRELOAD");
    if (old == nullptr || std::string(old).find("libumockdev-preload") == std::string::npos) {
      const std::string preload = std::string("libumockdev-preload.so.0") + (old && *old ? std::string(":") + old : "");
      setenv("LD_PRELOAD", preload.c_str(), 1);
    }
    std::vector<char*> argv;
    std::string program = VINTREL_CLI_PROGRAM;
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  outReader_ = std::thread([this, fd = out[0]] { Pump(fd, out_); });
  errReader_ = std::thread([this, fd = err[0]] { Pump(fd, err_); });
}

CliProcess::~CliProcess() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void CliProcess::Pump(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    into.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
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
