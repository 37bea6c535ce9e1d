// The command-line tool run as a user runs it: its own process, arguments passed as they are (no
// shell in between, so that any byte of a file name reaches it), standard output and error kept.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator.h"

extern char** environ;

namespace fltest {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct CliRun {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// The tool's argument vector, behind the emulator in a cross build.
inline std::vector<std::string> cliCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = emulatorWords();
  all.push_back(FL_CLI_PATH);
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

inline CliRun runCli(const std::vector<std::string>& arguments, const std::string& scratch) {
  const std::string outPath = scratch + ".stdout", errPath = scratch + ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = cliCommand(arguments);
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + all[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  CliRun run{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, readFile(outPath), readFile(errPath)};
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}

// The same with standard output and error on a terminal; returns what the terminal showed.
inline CliRun runCliOnTerminal(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = cliCommand(arguments);
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  CliRun run;
  char buffer[4096];
  ssize_t count;
  // Read until the child has gone (EIO once the terminal's last writer closed it).
  while ((count = read(terminal, buffer, sizeof buffer)) > 0) run.err.append(buffer, static_cast<size_t>(count));
  close(terminal);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

inline std::string freshDir(const std::string& name) {
  const std::string dir = std::string(FL_TEST_ARTIFACTS_DIR) + "/" + name + "_" + std::to_string(getpid());
  if (std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()) != 0) {
    throw std::runtime_error("cannot make " + dir);
  }
  return dir;
}

// Every line of a JSON lines text, parsed on its own (throws on a line that is not JSON).
inline std::vector<nlohmann::json> jsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

}  // namespace fltest
