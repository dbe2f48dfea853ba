#pragma once
// Reading the configuration: the "env" option, the KEY=value file and the
// environment (which wins over the file).
#include <string>
#include <vector>

#include "config/config.hpp"

namespace config {

// What the command line asked for.
struct CommandLine {
  std::string env_path;
  int exit_code = -1;  // >= 0: print usage and end the process with this code
  std::string message; // what to print on standard error before exiting
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string Usage(const std::string& program);

// Sets each KEY=value of the file as an environment variable unless that
// variable is already set. Returns an error text, empty on success.
std::string LoadEnvFile(const std::string& path);

// Reads every key from the environment into the record. Returns an error text
// (empty on success) when a value the process cannot run with is present.
std::string FromEnvironment(Config& out);

// Value forms shared with tests.
bool ParseFlag(const std::string& v);
long long ParseInt(const std::string& v);

// The configuration as start-up reads it: command line, file, environment.
// On failure `error` holds the fatal line's text.
struct Loaded {
  Config config;
  CommandLine cmd;
  std::string error;
};
Loaded GetConfig(int argc, char** argv);

}  // namespace config
