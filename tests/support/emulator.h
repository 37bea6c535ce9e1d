// In a cross build the test programs run in the emulator CMake was given
// (CMAKE_CROSSCOMPILING_EMULATOR); a test that starts one of our own programs puts the same emulator
// in front of it rather than count on the kernel to run the foreign format. Natively both are empty.
#pragma once

#include <string>
#include <vector>

namespace fltest {

// The emulator's command words, to go before our program's path in an argument vector.
inline std::vector<std::string> emulatorWords() { return {FL_EMULATOR_WORDS}; }

// The same for a shell command line: each word in single quotes, each followed by a space.
inline std::string emulatorPrefix() {
  std::string prefix;
  for (const std::string& word : emulatorWords()) prefix += "'" + word + "' ";
  return prefix;
}

}  // namespace fltest
