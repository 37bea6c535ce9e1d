// The example hosts and the installed tree, run as a user would run them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "emulator.h"
#include "loaded_library.h"

namespace {

std::string artifact(const std::string& name) { return std::string(FL_TEST_ARTIFACTS_DIR) + "/" + name; }

// Runs a shell command; returns its exit status and what it wrote to standard error.
int runCommand(const std::string& command, std::string* errorText = nullptr) {
  const std::string errorFile = artifact("hosts_stderr_" + std::to_string(getpid()) + ".txt");
  const int status = std::system(("(" + command + ") >/dev/null 2>'" + errorFile + "'").c_str());
  std::ifstream in(errorFile);
  std::stringstream text;
  text << in.rdbuf();
  if (errorText != nullptr) *errorText = text.str();
  std::remove(errorFile.c_str());
  return status;
}

// The photo as a binary PPM with a comment in its header, as many tools write them.
std::string photoAsPpm() {
  const std::string path = artifact("hosts_photo_" + std::to_string(getpid()) + ".ppm");
  const cv::Mat photo = fltest::loadPhoto("5.jpg");
  cv::Mat rgb;
  cv::cvtColor(photo, rgb, cv::COLOR_BGR2RGB);
  FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return path;
  std::fprintf(file, "P6\n# written by the host test\n%d %d\n# eight bits\n255\n", rgb.cols, rgb.rows);
  for (int row = 0; row < rgb.rows; ++row) std::fwrite(rgb.ptr(row), 3, static_cast<size_t>(rgb.cols), file);
  std::fclose(file);
  return path;
}

// What a host that reads the record correctly reports: the same call made here, formatted alike.
std::string expectedReport() {
  fltest::LoadedLibrary library;
  library.init("");
  const cv::Mat frame = fltest::hostFrame(fltest::loadPhoto("5.jpg"));
  struct Block {
    const char* name;
    int word;
    int count;
  };
  const Block blocks[] = {{"points", FL_RECORD_POINTS, FL_POINT_COUNT},
                          {"contour", FL_RECORD_CONTOUR, FL_CONTOUR_COUNT},
                          {"leftBrow", FL_RECORD_LEFT_BROW, FL_LEFT_BROW_COUNT},
                          {"rightBrow", FL_RECORD_RIGHT_BROW, FL_RIGHT_BROW_COUNT},
                          {"leftEye", FL_RECORD_LEFT_EYE, FL_LEFT_EYE_COUNT},
                          {"rightEye", FL_RECORD_RIGHT_EYE, FL_RIGHT_EYE_COUNT},
                          {"leftEyeArea", FL_RECORD_LEFT_EYE_AREA, FL_LEFT_EYE_AREA_COUNT},
                          {"rightEyeArea", FL_RECORD_RIGHT_EYE_AREA, FL_RIGHT_EYE_AREA_COUNT},
                          {"nose", FL_RECORD_NOSE, FL_NOSE_COUNT},
                          {"lips", FL_RECORD_LIPS, FL_LIPS_COUNT}};
  std::string text;
  char line[256];
  auto describe = [&](const char* form, const std::vector<float>& record) {
    std::snprintf(line, sizeof line, "%s.score %.9g\n%s.faceRect %d %d %d %d\n", form, record[0], form,
                  flRecordInt(record.data(), 8), flRecordInt(record.data(), 9), flRecordInt(record.data(), 10),
                  flRecordInt(record.data(), 11));
    text += line;
    for (const Block& block : blocks) {
      for (const int index : {0, block.count - 1}) {
        const float* p = &record[static_cast<size_t>(block.word + 3 * index)];
        std::snprintf(line, sizeof line, "%s.%s[%d] %.9g %.9g %.9g\n", form, block.name, index, p[0], p[1], p[2]);
        text += line;
      }
    }
  };
  std::vector<float> record(FL_RECORD_WORDS, 0.0f);
  int32_t result = 0;
  fltest::captureStdout([&] { result = library.getAllPoints3d(frame.data, frame.cols, frame.rows, record.data()); });
  text += "pixels.result " + std::to_string(result) + "\n";
  describe("pixels", record);
  std::fill(record.begin(), record.end(), 0.0f);
  const float score = library.getNomalizedPoints3d(frame.data, frame.cols, frame.rows, record.data());
  std::snprintf(line, sizeof line, "normalized.result %.9g\n", score);
  text += line;
  describe("normalized", record);
  return text;
}

// Our own programs, started through a shell, behind the emulator when the test runs in one.
std::string ours(const std::string& program) { return fltest::emulatorPrefix() + "'" + program + "'"; }

bool sanitizedBuild() {
#ifdef FL_SANITIZED
  return true;
#else
  return false;
#endif
}

TEST(Hosts, CHostReadsTheRecordByTheHeaderOffsets) {
  const std::string photo = photoAsPpm();
  std::string report;
  // Leak checking of the unload is the memory checker's job; libcpuinfo's process-wide tables go
  // with it when the host closes our library, which LeakSanitizer reports as lost.
  ASSERT_EQ(runCommand("ASAN_OPTIONS=detect_leaks=0 " + ours(FL_C_HOST_PATH) + " '" + FL_LIBRARY_PATH + "' '" +
                           photo + "'",
                       &report),
            0)
      << report;
  EXPECT_EQ(report, expectedReport());
  std::remove(photo.c_str());
}

// The host linked against both libraries (as tools/check_install.sh builds it from an install)
// finds the face through each of them; a file that is no PPM is refused before either is called.
TEST(Hosts, LinkedHostFindsTheFaceThroughBothLibraries) {
  const std::string photo = photoAsPpm();
  std::string report;
  ASSERT_EQ(runCommand(ours(FL_LINKED_HOST_PATH) + " '" + photo + "'", &report), 0) << report;
  EXPECT_NE(report.find("facelandmarks: face score "), std::string::npos) << report;
  EXPECT_NE(report.find("facetracker: face id 1, "), std::string::npos) << report;
  std::remove(photo.c_str());
  const int refused = runCommand(ours(FL_LINKED_HOST_PATH) + " '" + FL_PHOTOS_DIR + "/5.jpg'", &report);
  EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 2) << report;
}

TEST(Hosts, PythonHostReadsTheRecordByTheHeaderOffsets) {
  // A sanitizer-built library cannot be loaded into an interpreter built without the sanitizer.
  if (sanitizedBuild()) GTEST_SKIP() << "sanitizer build";
  if (FL_EMULATED) GTEST_SKIP() << "emulated: this machine's Python cannot load a library built for another processor";
  const std::string photo = photoAsPpm();
  std::string report;
  ASSERT_EQ(runCommand(std::string("/usr/bin/python3 '") + FL_SOURCE_DIR + "/examples/python_host.py' '" +
                           FL_LIBRARY_PATH + "' '" + photo + "'",
                       &report),
            0)
      << report;
  EXPECT_EQ(report, expectedReport());
  std::remove(photo.c_str());
}

// A cut-off or foreign file is refused with a failure status, never read past its end or waited on.
TEST(Hosts, BothHostsRefuseFilesThatAreNoCompletePpm) {
  const std::string photo = photoAsPpm();
  std::string bytes;
  {
    std::ifstream in(photo, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(photo.c_str());
  const std::string bad = artifact("hosts_bad_" + std::to_string(getpid()) + ".ppm");
  for (const std::string& content : {bytes.substr(0, 2), bytes.substr(0, 40), bytes.substr(0, bytes.size() / 2),
                                     std::string("P5\n4 4\n255\n") + std::string(16, 'x')}) {
    {
      std::ofstream out(bad, std::ios::binary);
      out << content;
    }
    // Exit status 1 is the hosts' "cannot read"; a hang ends in timeout's 124, a crash elsewhere.
    std::string report;
    const int cStatus = runCommand("ASAN_OPTIONS=detect_leaks=0 timeout 20 " + ours(FL_C_HOST_PATH) + " '" +
                                       FL_LIBRARY_PATH + "' '" + bad + "'",
                                   &report);
    EXPECT_TRUE(WIFEXITED(cStatus) && WEXITSTATUS(cStatus) == 1) << content.size() << " bytes: " << report;
    // The Python host: not in a sanitizer build (see above), nor emulated (no foreign library in it).
    if (sanitizedBuild() || FL_EMULATED) continue;
    const int pyStatus = runCommand(std::string("timeout 20 /usr/bin/python3 '") + FL_SOURCE_DIR +
                                        "/examples/python_host.py' '" + FL_LIBRARY_PATH + "' '" + bad + "'",
                                    &report);
    EXPECT_TRUE(WIFEXITED(pyStatus) && WEXITSTATUS(pyStatus) == 1) << content.size() << " bytes: " << report;
  }
  std::remove(bad.c_str());
}

// cmake --install into a fresh prefix, then the C host built against that tree twice: with the
// flags pkg-config gives and through find_package, by the compiler (and toolchain) of this build.
TEST(Hosts, InstalledTreeBuildsAndRunsTheCHost) {
  if (sanitizedBuild()) GTEST_SKIP() << "sanitizer build";
  const std::string prefix = artifact("install_" + std::to_string(getpid()));
  std::string errors;
  ASSERT_EQ(runCommand("rm -rf '" + prefix + "' && cmake --install '" + FL_BINARY_DIR + "' --prefix '" + prefix + "'",
                       &errors),
            0)
      << errors;
  const std::string libdir = FL_INSTALL_LIBDIR;
  struct stat info;
  for (const std::string& file : {libdir + "/libfacelandmarks.so", std::string("include/facelandmarks.h"),
                                  libdir + "/cmake/facelandmarks/facelandmarksConfig.cmake",
                                  libdir + "/pkgconfig/facelandmarks.pc"}) {
    EXPECT_EQ(stat((prefix + "/" + file).c_str(), &info), 0) << file << " not installed";
  }
  // The installed command-line tool finds the installed libraries on its own.
  std::string cliOutput;
  EXPECT_EQ(runCommand("env -u LD_LIBRARY_PATH " + ours(prefix + "/bin/facelandmarks_cli") +
                           " --upright --no-overlay --out '" + prefix + "/cli_out' '" + FL_PHOTOS_DIR + "/5.jpg'",
                       &cliOutput),
            0)
      << cliOutput;
  EXPECT_NE(cliOutput.find("summary: 1 frame(s), 1 face(s)"), std::string::npos) << cliOutput;

  const std::string library = prefix + "/" + libdir + "/libfacelandmarks.so";
  const std::string photo = photoAsPpm();
  const std::string expected = expectedReport();

  const std::string viaPkgConfig = prefix + "/c_host_pkgconfig";
  ASSERT_EQ(runCommand("PKG_CONFIG_PATH='" + prefix + "/" + libdir + "/pkgconfig' && export PKG_CONFIG_PATH && " +
                           FL_C_COMPILER_COMMAND + " -o '" + viaPkgConfig + "' '" + FL_SOURCE_DIR +
                           "/examples/c_host.c' $(pkg-config --cflags --libs facelandmarks) -ldl "
                           "-Wl,-rpath,'" + prefix + "/" + libdir + "'",
                       &errors),
            0)
      << errors;
  std::string report;
  ASSERT_EQ(runCommand(ours(viaPkgConfig) + " '" + library + "' '" + photo + "'", &report), 0) << report;
  EXPECT_EQ(report, expected);

  const std::string consumer = prefix + "/consumer";
  mkdir(consumer.c_str(), 0755);
  std::ofstream(consumer + "/CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.25)\nproject(consumer C)\n"
         "find_package(facelandmarks 0.1 REQUIRED)\n"
         "add_executable(c_host \""
      << FL_SOURCE_DIR
      << "/examples/c_host.c\")\n"
         "target_link_libraries(c_host PRIVATE facelandmarks::facelandmarks ${CMAKE_DL_LIBS})\n";
  // A cross toolchain looks for packages below its roots only; the fresh prefix becomes one of them.
  const std::string toolchain = std::string(FL_CONSUMER_CMAKE_ARGS).empty()
                                    ? std::string()
                                    : std::string(FL_CONSUMER_CMAKE_ARGS) + " -DCMAKE_FIND_ROOT_PATH='" + prefix + "' ";
  ASSERT_EQ(runCommand("cmake -S '" + consumer + "' -B '" + consumer + "/build' " + toolchain + "-DCMAKE_PREFIX_PATH='" +
                           prefix + "' && cmake --build '" + consumer + "/build'",
                       &errors),
            0)
      << errors;
  ASSERT_EQ(runCommand(ours(consumer + "/build/c_host") + " '" + library + "' '" + photo + "'", &report), 0) << report;
  EXPECT_EQ(report, expected);
  std::remove(photo.c_str());
  runCommand("rm -rf '" + prefix + "'");
}

}  // namespace
