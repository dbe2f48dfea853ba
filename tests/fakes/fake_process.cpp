/*
 * Forks and executes a test's Python helper, then kills and reaps it. The pid from StartFake is
 * the only handle, and its holder passes it to StopFake once.
 */
#include "fakes/fake_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/harness.hpp"

namespace qvtest {

pid_t StartFake(const std::string& script, const std::vector<std::string>& args, int stdout_fd) {
  const std::string python = "/usr/bin/python3";
  const std::string path = std::string(QV_SOURCE_DIR) + "/tests/fakes/" + script;
  std::vector<char*> argv{const_cast<char*>(python.c_str()), const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    DieWithParent(parent);
    if (stdout_fd >= 0) ::dup2(stdout_fd, 1);
    ::execv(python.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

void StopFake(pid_t pid) {
  // A failed fork yields -1, and kill with -1 or 0 would signal many processes instead of one
  // child.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace qvtest
