#pragma once
// The fake outside services of the tests are Python scripts in this folder,
// each run as a child process of the test that started it.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qvtest {

// Runs tests/fakes/<script> with these arguments; the child dies with the
// test. With `stdout_fd` given, the script's output goes there.
pid_t StartFake(const std::string& script, const std::vector<std::string>& args, int stdout_fd = -1);

// Kills and reaps a fake (nothing when `pid` is not a child's).
void StopFake(pid_t pid);

}  // namespace qvtest
